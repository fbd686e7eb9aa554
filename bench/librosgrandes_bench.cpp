// A company's books at scale: the work whose cost must follow what it touches, not what the
// books hold, on the demo company grown by SQL (tests/support/librogenerado.h) to 10,000 and
// 100,000 issued invoices (of which about 400 / 4,100 of December 2024 not sent yet):
//   - "Calcular" of a sheet of December 2024 (SII_ENVIO_CAL), with the index statistics as the
//     books grew and after fresh ones (SET STATISTICS, as after a restore);
//   - the status bar's pending count (SII_ENVIO_PENDIENTES), likewise;
//   - opening "Facturas emitidas" (it opens as the list of the book) until it is shown;
//   - Totales and the export of that list to an xlsx file.
// Wall seconds, the median of ROUNDS runs (default 3; the database work on a fresh copy of the
// grown database each run), printed one line each:
//   bench_librosgrandes_bench [SIZE...]          (default 10000 100000)
// Not part of bench/goals.sh: compare a build of the program before and after by hand.
#include "datasets/qeldatasetsinit.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/certstore/opensslinit.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "startup/qelappopt.h"
#include "support/benchdb.h"
#include "support/librogenerado.h"
#include "support/spinefixture.h"
#include "support/testdb.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/sending/formenvio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

double Segundos(const std::function<void()>& hacer) {
    const auto inicio = Reloj::now();
    hacer();
    return std::chrono::duration<double>(Reloj::now() - inicio).count();
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Carga() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

void Procesar() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The grown database, made once per size; each run works on a copy of it.
class LibroCrecido {
public:
    // isql-fb with no time limit (100,000 invoices take a minute or more).
    explicit LibroCrecido(int facturas) {
        const QString script = base_.dir() + QStringLiteral("/libro.sql");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("no script file");
        f.write(LibroGenerado(facturas).toUtf8() + "COMMIT;\n");
        f.close();
        const std::string command = "isql-fb -q -b -user SYSDBA -ch UTF8 -i '" +
                                    script.toStdString() + "' '" + base_.path().toStdString() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the book could not be generated");
    }
    // A copy of the grown database at `path`.
    void Copiar(const QString& path) const {
        QFile::remove(path);
        if (!QFile::copy(base_.path(), path))
            throw std::runtime_error("copy failed");
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

private:
    TestDatabase base_;
};

// The statements run on a copy, attached through the embedded engine.
double EnLaBase(const QString& path, bool frescas, const std::vector<QString>& antes,
                const QString& medido) {
    TIBDatabase db;
    OpenBenchConnection(db, path);
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    const auto ejecutar = [&](const QString& sql) {
        tr.StartTransaction();
        TIBSQL q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQLText(sql);
        q.ExecQuery();
        if (q.SQLType() == SQLSelect)
            while (!q.Eof())
                q.Next();
        q.Close();
        tr.Commit();
    };
    if (frescas)
        for (const char* sql : kEstadisticasFrescas)
            ejecutar(QString::fromLatin1(sql));
    for (const QString& sql : antes)
        ejecutar(sql);
    const double s = Segundos([&] { ejecutar(medido); });
    db.Close();
    return s;
}

// The program on a copy: the main window and data modules, then "Facturas emitidas" opened,
// totalled and exported; the seconds of each step.
struct Ventana {
    double abrir = 0, totales = 0, exportar = 0;
};

Ventana EnElPrograma(const QString& path) {
    Ventana t;
    auto* ui = new TQelScriptedUIService;
    TQelUIServiceScope scope{std::unique_ptr<TQelUIService>(ui)};
    SpineEnv env;
    std::unique_ptr<TInitAppBase> app = env.Start<TQelAppOptPendrel>(path);
    qobject_cast<TQelAppOptPendrel*>(app->PrgOpt())
        ->InterfazPendrel()
        ->SetEntorno(QStringLiteral("VIV240"));
    QPointer<TFormPrincipal> ventana = new TFormPrincipal();
    ventana->AfterConstruction();
    std::unique_ptr<TDMPrincipalPendrel> dm =
        TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app.get());
    ventana->show();
    Procesar();

    TFormFacturaEmitida* form = nullptr;
    t.abrir = Segundos([&] {
        form = qobject_cast<TFormFacturaEmitida*>(AbrirFormulario(
            ventana.data(), [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
            0, QString()));
        Procesar();
        QDeadlineTimer limite(600000);
        while (form && form->TimerSinc(0) && form->TimerSinc(0)->isActive() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Procesar();
    });
    if (form) {
        if (QWidget* lista = form->GridLista(); lista && form->GetModoLista())
            lista->setFocus();
        Procesar();
        t.totales = Segundos([&] { dm->EjecutarAccion(QStringLiteral("DBTotales")); });
        QTemporaryDir dir;
        app->PrgOpt()->Carpeta()->SetExport(dir.path());
        ui->ficheros = {dir.filePath(QStringLiteral("lista.xlsx"))};
        t.exportar = Segundos([&] { dm->EjecutarAccion(QStringLiteral("DBExportarExcel")); });
        // What went wrong, when something did (the timing would not be the export's).
        for (const QString& linea : ui->registro)
            if (linea.startsWith(QStringLiteral("Error")))
                std::fprintf(stderr, "%s\n", qPrintable(linea));
        if (!QFile::exists(dir.filePath(QStringLiteral("lista.xlsx"))))
            std::fprintf(stderr, "the export wrote no file\n");
    }
    // One at a time, the newest first: deleting one (the export's result) may close others.
    for (bool otra = true; otra;) {
        otra = false;
        const QList<TQelFormBase*> abiertos = TQelFormBase::Formularios();
        for (auto f = abiertos.crbegin(); f != abiertos.crend(); ++f)
            if (*f != ventana.data()) {
                delete (*f)->Ventana();
                otra = true;
                break;
            }
    }
    Procesar();
    dm.reset();
    delete ventana.data();
    Procesar();
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    TQelApplication qapp(qargc, argv);
    LoadOpenSSLProviders();
    RegisterDataSetHooks();
    RegistrarFormulariosEnvio();
    RegistrarFormulariosVentas();
    UseEngineFolders();
    std::vector<int> tamanos;
    for (int i = 1; i < argc; ++i)
        tamanos.push_back(std::atoi(argv[i]));
    if (tamanos.empty())
        tamanos = {10000, 100000};
    const int rondas = std::max(
        1, qEnvironmentVariableIntValue("ROUNDS") > 0 ? qEnvironmentVariableIntValue("ROUNDS") : 3);
    const QString hoja = QStringLiteral(
        "insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS, PERIODO_IMPOSITIVO_ANO, "
        "PERIODO_IMPOSITIVO_MES, TIPO_REG) values (900000, 'VIV240', '240_1_2', 2024, '12', 'P')");
    const QString calcular = QStringLiteral("execute procedure SII_ENVIO_CAL 900000");
    const QString pendientes =
        QStringLiteral("execute block returns (A integer, B integer) as begin execute procedure "
                       "SII_ENVIO_PENDIENTES 'VIV240' returning_values :A, :B; suspend; end");
    std::printf("%-8s %-34s %10s   load %s\n", "size", "what", "median s", Carga().c_str());
    for (const int n : tamanos) {
        const LibroCrecido libro(n);
        QTemporaryDir dir;
        const QString copia = dir.filePath(QStringLiteral("copia.fdb"));
        struct Caso {
            const char* nombre;
            bool frescas;
            std::vector<QString> antes;
            QString medido;
        };
        const Caso casos[] = {
            {"Calcular December, stats as grown", false, {hoja}, calcular},
            {"Calcular December, fresh stats", true, {hoja}, calcular},
            {"pending count, stats as grown", false, {}, pendientes},
            {"pending count, fresh stats", true, {}, pendientes},
        };
        for (const Caso& c : casos) {
            std::vector<double> s;
            for (int r = 0; r < rondas; ++r) {
                libro.Copiar(copia);
                s.push_back(EnLaBase(copia, c.frescas, c.antes, c.medido));
            }
            std::printf("%-8d %-34s %10.3f\n", n, c.nombre, Mediana(s));
            std::fflush(stdout);
        }
        std::vector<double> abrir, totales, exportar;
        for (int r = 0; r < rondas; ++r) {
            libro.Copiar(copia);
            const Ventana v = EnElPrograma(copia);
            abrir.push_back(v.abrir);
            totales.push_back(v.totales);
            exportar.push_back(v.exportar);
        }
        std::printf("%-8d %-34s %10.3f\n", n, "open Facturas emitidas (list)", Mediana(abrir));
        std::printf("%-8d %-34s %10.3f\n", n, "Totales of the list", Mediana(totales));
        std::printf("%-8d %-34s %10.3f\n", n, "export the list to xlsx", Mediana(exportar));
        std::fflush(stdout);
    }
    return 0;
}
