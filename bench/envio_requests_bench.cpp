// Sending 1000 records to the local tax service against a python requests client that posts the
// same bodies to the same service over one session: the CPU time of each, measured in one run
// and interleaved in pairs, with their ratio and the machine's load.
//   build/bench/bench_envio_requests_bench [RONDAS] [--http] [--solo ticketbai|verifactu]
// Two cases: TicketBAI (the demo's VIV240 sending its chained book through the TicketBAI service:
// one request per signed record) and Verifactu (one 1000-record sheet, one request of some
// 2.5 MB). The service is the tests' stand-in (the code of tools/qeltaxservice) in a process of
// its own on 127.0.0.1, over HTTPS (plain HTTP with --http), with its document checks off so that
// it answers at once. Each round makes and confirms 1000 new invoices (not timed), then times the
// program's sending of the sheet (the CPU time of this process, the embedded engine's writes
// included; the database writes asynchronously); python then posts the bodies and header lines
// the program sent, read back from the exchange records, and reports its own CPU time around
// the posting loop. Prints every pair, the medians, the ratios and /proc/loadavg. The allocator
// is set as the program sets it.
// To profile the timed sending alone: BENCH_PERF_CTL=FIFO with
//   perf record --control=fifo:FIFO -D -1 ... (the program enables perf around each sending).
// To compare the bodies two builds post: `--guardar-hoja FILE` keeps a copy of the company
// database with the first Verifactu sheet made and confirmed, before it is sent; `--hoja FILE`
// sends that sheet from a copy of FILE instead of making one (one round).
//
// ENVIO_BENCH_RESUMEN=1 fixes the records' generation time and the signing time, and the service
// prints, as it ends, the SHA-256 of every request body it received, in order: two builds that
// print the same digest for the same case and rounds posted the same bodies byte for byte. The
// tests' certificate is made anew by every process: ENVIO_BENCH_P12 names a PKCS#12 file (with the
// tests' password) to sign with instead, so that TicketBAI digests compare across runs.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/opensslinit.h"
#include "startup/memoriaproceso.h"
#include "support/benchdb.h"
#include "support/benchenvio.h"
#include "support/localtaxservice.h"
#include "support/testcerts.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFacturas = 1000;

const bool kResumen = qEnvironmentVariableIntValue("ENVIO_BENCH_RESUMEN") != 0;

QDateTime HoraFirmaFija() {
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
}

double CpuSegundos() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Switches a waiting `perf record --control=fifo:...` on and off around the timed part.
void PerfControl(const char* orden) {
    static const QByteArray fifo = qgetenv("BENCH_PERF_CTL");
    if (fifo.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(fifo));
    if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        f.write(orden);
}

double RelojSegundos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The posting loop of the peer: reads the requests the program sent (NNNN.head: the request line
// and header lines; NNNN.body: the body), then posts them in order over one session and prints
// its CPU and wall seconds around the loop.
const char kPython[] = R"PY(
import os, sys, time
import requests, urllib3
urllib3.disable_warnings()
folder, base = sys.argv[1], sys.argv[2].rstrip('/')
skip = {'host', 'content-length', 'expect', 'accept', 'connection', 'user-agent'}
reqs = []
for name in sorted(n for n in os.listdir(folder) if n.endswith('.head')):
    with open(os.path.join(folder, name), 'rb') as f:
        lines = f.read().decode('utf-8').split('\r\n')
    method, path = lines[0].split(' ')[:2]
    headers = {}
    for line in lines[1:]:
        if ':' in line:
            k, v = line.split(':', 1)
            if k.strip().lower() not in skip:
                headers[k.strip()] = v.strip()
    with open(os.path.join(folder, name[:-5] + '.body'), 'rb') as f:
        body = f.read()
    reqs.append((base + path, headers, body))
s = requests.Session()
s.verify = False
c0, w0 = time.process_time(), time.perf_counter()
for url, headers, body in reqs:
    r = s.post(url, data=body, headers=headers, verify=False)
    r.content
    if r.status_code != 200:
        sys.exit('status %d for %s' % (r.status_code, url))
c1, w1 = time.process_time(), time.perf_counter()
print('%.4f %.4f %d' % (c1 - c0, w1 - w0, len(reqs)))
)PY";

struct Caso {
    const char* nombre;
    const char* entorno;
    const char* ws;
};

struct Fixture {
    CompanyFile file;
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> entorno;
    TQelCert cert;
    int lote = 0;
    QString ws;

    QString codEntorno;
    QString guardar;      // --guardar-hoja: where the first sheet's database goes
    int hojaGuardada = 0; // --hoja: the saved sheet to send

    Fixture(const Caso& caso, const QString& base, const QString& desde)
        : ws(QString::fromLatin1(caso.ws)), codEntorno(QString::fromLatin1(caso.entorno)) {
        if (!desde.isEmpty()) {
            QFile id(desde + QStringLiteral(".id"));
            if (!id.open(QIODevice::ReadOnly) || !QFile::remove(file.path) ||
                !QFile::copy(desde, file.path))
                throw std::runtime_error("cannot copy the saved sheet");
            hojaGuardada = id.readAll().trimmed().toInt();
        }
        {
            TIBDatabase d;
            d.Params().Add(QStringLiteral("force_write=0"));
            OpenBenchConnection(d, file.path);
            d.Close();
        }
        Abrir();
        const QString p12 = qEnvironmentVariable("ENVIO_BENCH_P12");
        cert.SetFileName(p12.isEmpty() ? TestCerts::Get().ModernP12() : p12);
        cert.SetPassword(TestCerts::Password());
        // A saved sheet's database has it already (and its invoices are confirmed).
        if (desde.isEmpty())
            Exec(QStringLiteral(
                     "update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where COD_ENTORNO = '%1'")
                     .arg(entorno->CodEntorno()));
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'VERIFACTU'")
                 .arg(base + QStringLiteral("verifactu")));
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'TICKETBAI'")
                 .arg(base + QStringLiteral("tbai")));
        // The chained book through the TicketBAI service, one request per record (the demo
        // sends it through Bizkaia's LROE, one request per sheet).
        if (ws == QLatin1String("TICKETBAI"))
            Exec(QStringLiteral("update SII_ENVIO_CONFIG set COD_WS = 'TICKETBAI', COD_WS_OP = "
                                "'ENVIO_HOJA' where COD_ENTORNO = '%1' and COD_LIBRO = '240_1_1' "
                                "and TIPO_OPER = 'A00'")
                     .arg(entorno->CodEntorno()));
    }
    void Abrir() {
        db = std::make_unique<TQelDB>(file.path, QStringLiteral("SYSDBA"), QString(), QString(),
                                      QString(), true, false);
        entorno = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                    QStringLiteral("1.0"));
        entorno->CargarEntorno(codEntorno);
    }
    // A copy of the database as it is now, with the sheet's identifier beside it.
    void Guardar(int id) {
        entorno.reset();
        db.reset();
        QFile::remove(guardar);
        QFile idFile(guardar + QStringLiteral(".id"));
        if (!QFile::copy(file.path, guardar) || !idFile.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot save the sheet");
        idFile.write(QByteArray::number(id));
        guardar.clear();
        Abrir();
    }
    void Exec(const QString& text) { EjecutarBench(*db, text); }
    int Entero(const QString& text) { return EnteroBench(*db, text); }
    TContextoEnvio Contexto() const { return ContextoBench(*db, *entorno, modo, cert); }
    // 1000 new invoices of the environment in a computed, confirmed sheet: its identifier.
    int Hoja() {
        if (hojaGuardada > 0)
            return std::exchange(hojaGuardada, -1);
        if (hojaGuardada < 0)
            throw std::runtime_error("a saved sheet is sent once");
        ++lote;
        InsertarFacturasBench(*db, kFacturas, lote, entorno->CodEntorno());
        const int id =
            Entero(QStringLiteral("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE"));
        Exec(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, '%2', "
                            "'240_1_1')")
                 .arg(id)
                 .arg(entorno->CodEntorno()));
        Exec(QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id));
        TIBTransaction* tr = db->RWTransaction();
        if (kResumen) {
            // The records' generation time, read by the confirmation in this transaction.
            if (!tr->Active())
                tr->StartTransaction();
            TIBSQL sql;
            sql.SetDatabase(db->Connection());
            sql.SetTransaction(tr);
            sql.SetSQLText(QStringLiteral("select rdb$set_context('USER_TRANSACTION', "
                                          "'FECHA_HORA_HUSO', '2024-05-01T10:00:00+02:00') "
                                          "from RDB$DATABASE"));
            sql.ExecQuery();
            sql.Close();
        }
        TCuentasEnvio cuentas;
        const int total = TEnvioHoja::ConfirmarEnviar(Contexto(), nullptr, tr, id, true, false,
                                                      cuentas, false, !kResumen);
        if (db->RWTransaction()->Active())
            db->RWTransaction()->Commit();
        if (total != kFacturas)
            throw std::runtime_error("the sheet holds " + std::to_string(total) +
                                     " records, not the 1000 invoices");
        if (!guardar.isEmpty())
            Guardar(id);
        return id;
    }
    // Sends the sheet: CPU and wall seconds.
    std::pair<double, double> Enviar(int id) {
        TCuentasEnvio cuentas;
        PerfControl("enable\n");
        const double c0 = CpuSegundos(), w0 = RelojSegundos();
        TEnvioHoja::ConfirmarEnviar(Contexto(), nullptr, db->RWTransaction(), id, false, true,
                                    cuentas, false, true);
        if (db->RWTransaction()->Active())
            db->RWTransaction()->Commit();
        const double c1 = CpuSegundos(), w1 = RelojSegundos();
        PerfControl("disable\n");
        if (cuentas.RegsEnvOK != kFacturas)
            throw std::runtime_error("not every record was accepted: " +
                                     std::to_string(cuentas.RegsEnvOK));
        return {c1 - c0, w1 - w0};
    }
    // Writes the requests of the exchanges after `desde` into `carpeta` for the peer.
    int Volcar(int desde, const QString& carpeta) {
        QDir(carpeta).removeRecursively();
        QDir().mkpath(carpeta);
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(QStringLiteral("select DATOS_ENVIO, COM_ENVIO from WS_RESULTADO where ID > "
                                      "%1 and COD_WS = '%2' and TIPO = 'OK' order by ID")
                           .arg(desde)
                           .arg(ws));
        sql.ExecQuery();
        int n = 0;
        for (; !sql.Eof(); sql.Next(), ++n) {
            const QString com = sql.Fields(1).AsString();
            const QString nombre = carpeta + QStringLiteral("/%1").arg(n, 6, 10, QLatin1Char('0'));
            QFile head(nombre + QStringLiteral(".head"));
            QFile body(nombre + QStringLiteral(".body"));
            if (!head.open(QIODevice::WriteOnly) || !body.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the requests");
            head.write(com.left(com.indexOf(QStringLiteral("\r\n\r\n"))).toUtf8());
            body.write(sql.Fields(0).AsString().toUtf8());
        }
        sql.Close();
        tr->Commit();
        return n;
    }
};

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

QString Carga() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2)
                                       : QStringLiteral("?");
}

int Servicio(bool tls) {
    LocalTaxService servicio(0, tls);
    servicio.SetComprobarDocumentos(false);
    std::printf("%s\n", qPrintable(servicio.Url(QString())));
    std::fflush(stdout);
    std::string linea;
    while (std::getline(std::cin, linea)) {
    }
    if (kResumen) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const QList<TestRequest> requests = servicio.Requests();
        for (const TestRequest& r : requests) {
            std::fprintf(
                stderr, "body received: sha256 %s, %lld bytes\n",
                QCryptographicHash::hash(r.Body, QCryptographicHash::Sha256).toHex().constData(),
                static_cast<long long>(r.Body.size()));
            hash.addData(r.Body);
            hash.addData(QByteArray(1, '\0'));
        }
        std::printf("bodies received %lld, sha256 %s\n", qlonglong(requests.size()),
                    hash.result().toHex().constData());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The program's setting of the allocator, as its main sets it (QEL_BENCH_SIN_AJUSTE=1 leaves
    // the library's defaults, to see what it brings).
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_SIN_AJUSTE"))
        AjustarMemoriaDelProceso();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool http = args.removeAll(QStringLiteral("--http")) > 0;
    // --solo ticketbai|verifactu: one case only (to profile it).
    QString solo;
    if (const qsizetype i = args.indexOf(QStringLiteral("--solo")); i > 0 && i + 1 < args.size()) {
        solo = args.at(i + 1).toLower();
        args.remove(i, 2);
    }
    QString guardar, hojaDesde;
    if (const qsizetype i = args.indexOf(QStringLiteral("--guardar-hoja"));
        i > 0 && i + 1 < args.size()) {
        guardar = args.at(i + 1);
        args.remove(i, 2);
    }
    if (const qsizetype i = args.indexOf(QStringLiteral("--hoja")); i > 0 && i + 1 < args.size()) {
        hojaDesde = args.at(i + 1);
        args.remove(i, 2);
        solo = QStringLiteral("verifactu");
    }
    if (args.value(1) == QLatin1String("--servicio"))
        return Servicio(!http);
    const int rondas =
        hojaDesde.isEmpty() ? std::max(1, args.value(1, QStringLiteral("3")).toInt()) : 1;
    if (kResumen)
        TQelFirmaCK::SetSigningClock(&HoraFirmaFija);
    try {
        LoadOpenSSLProviders();
        SetVar(QStringLiteral("SSL_SIN_VERIFICAR"), QStringLiteral("S"));
        QProcess servicio;
        servicio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        servicio.start(app.applicationFilePath(),
                       http ? QStringList{QStringLiteral("--servicio"), QStringLiteral("--http")}
                            : QStringList{QStringLiteral("--servicio")});
        if (!servicio.waitForStarted() || !servicio.waitForReadyRead(30000))
            throw std::runtime_error("the local tax service did not start");
        const QString base = QString::fromLatin1(servicio.readLine()).trimmed();
        QTemporaryDir temp;
        const QString script = temp.filePath(QStringLiteral("peer.py"));
        {
            QFile f(script);
            if (!f.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the python peer");
            f.write(kPython);
        }
        const QString origen = QUrl(base).adjusted(QUrl::RemovePath).toString();

        const Caso casos[] = {{"TicketBAI 1000 records", "VIV240", "TICKETBAI"},
                              {"Verifactu 1000-record sheet", "VERIFACTU_PRUEBA", "VERIFACTU"}};
        std::vector<std::unique_ptr<Fixture>> fixtures;
        for (const Caso& caso : casos) {
            const bool verifactu = QLatin1String(caso.ws) == QLatin1String("VERIFACTU");
            fixtures.push_back(
                std::make_unique<Fixture>(caso, base, verifactu ? hojaDesde : QString()));
            if (verifactu)
                fixtures.back()->guardar = guardar;
        }
        std::vector<double> programa[2], python[2];
        std::printf("service %s, %d rounds, load %s\n", qPrintable(base), rondas,
                    qPrintable(Carga()));
        std::fflush(stdout);
        for (int ronda = 1; ronda <= rondas; ++ronda) {
            for (int k = 0; k < 2; ++k) {
                if (!solo.isEmpty() && !QString::fromLatin1(casos[k].ws).toLower().contains(solo))
                    continue;
                Fixture& f = *fixtures[size_t(k)];
                const int id = f.Hoja();
                const int desde = f.Entero(QStringLiteral("select max(ID) from WS_RESULTADO"));
                const auto [cpu, wall] = f.Enviar(id);
                const QString carpeta = temp.filePath(QStringLiteral("req"));
                const int n = f.Volcar(desde, carpeta);
                QProcess py;
                py.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                py.start(QStringLiteral("python3"), {script, carpeta, origen});
                if (!py.waitForFinished(600000) || py.exitCode() != 0)
                    throw std::runtime_error("the python peer failed");
                const QStringList out =
                    QString::fromLatin1(py.readAllStandardOutput()).trimmed().split(u' ');
                const double pyCpu = out.value(0).toDouble(), pyWall = out.value(1).toDouble();
                programa[k].push_back(cpu);
                python[k].push_back(pyCpu);
                std::printf("round %d, %s: program cpu %.3f s (wall %.3f s, %d requests), "
                            "python requests cpu %.3f s (wall %.3f s), ratio %.2f\n",
                            ronda, casos[k].nombre, cpu, wall, n, pyCpu, pyWall,
                            pyCpu > 0 ? cpu / pyCpu : 0.0);
                std::fflush(stdout);
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (programa[k].empty())
                continue;
            const double p = Mediana(programa[k]), y = Mediana(python[k]);
            std::printf("median %s: program cpu %.3f s, python requests cpu %.3f s, ratio %.2f\n",
                        casos[k].nombre, p, y, y > 0 ? p / y : 0.0);
        }
        std::printf("load average: %s\n", qPrintable(Carga()));
        servicio.closeWriteChannel();
        if (!servicio.waitForFinished(60000))
            servicio.kill();
        if (kResumen)
            std::printf("%s", servicio.readAllStandardOutput().constData());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_envio_requests_bench: %s\n", e.what());
        return 1;
    }
}
