// Confirming issued invoices into chained records on the company database (embedded engine):
// 1000 invoices per run, each confirmed in its own transaction (as a user confirms them one by
// one, a commit each) or all of them in one transaction. The company database writes with forced
// writes (every commit waits for the disk); the second argument 0 runs the same on a copy with
// asynchronous writes, which leaves the program's own work. CPU time is the whole process's: the
// embedded engine's threads count too. Verifactu: numbering, chain text,
// fingerprint, record XML, QR address and image. TicketBAI: the same with the XAdES-EPES
// signature made in process.
//
// CHAINED_BENCH_RESUMEN=1 fixes the records' generation time and the signing time and prints,
// after the runs, the SHA-256 of every stored record (chain text, XML, signature value,
// identifier, QR address and image) in chain order: two builds that print the same digest for
// the same filter made the same records byte for byte. The tests' certificate is made anew by
// every process: CHAINED_BENCH_P12 names a PKCS#12 file (with the tests' password) to sign with
// instead, so that TicketBAI digests compare across runs.
#include "datasets/qeldb.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "support/benchdb.h"
#include "support/testcerts.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// 1000 invoices per run; CHAINED_BENCH_FACTURAS sets another count (a short run under a profiler).
const int kFacturas = [] {
    const int n = qEnvironmentVariableIntValue("CHAINED_BENCH_FACTURAS");
    return n > 0 ? n : 1000;
}();

const bool kResumen = qEnvironmentVariableIntValue("CHAINED_BENCH_RESUMEN") != 0;

QDateTime HoraFirmaFija() {
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
}

// Fixes the generation time of the records the transaction makes.
void FijarHora(TQelDB& db, TIBTransaction* tr) {
    TIBSQL sql;
    sql.SetDatabase(db.Connection());
    sql.SetTransaction(tr);
    sql.SetSQLText(QStringLiteral("select rdb$set_context('USER_TRANSACTION', "
                                  "'FECHA_HORA_HUSO', '2024-05-01T10:00:00+02:00') "
                                  "from RDB$DATABASE"));
    sql.ExecQuery();
    sql.Close();
}

struct Fixture {
    CompanyFile file;
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> entorno;
    TQelCert cert;
    int lote = 0;

    Fixture(const char* codEntorno, bool forcedWrites) {
        LoadOpenSSLProviders();
        if (!forcedWrites) {
            const std::string command = "gfix -write async '" + file.path.toStdString() + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("gfix -write async failed");
        }
        db = std::make_unique<TQelDB>(file.path, QStringLiteral("SYSDBA"), QString(), QString(),
                                      QString(), true, false);
        entorno = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                    QStringLiteral("1.0"));
        entorno->CargarEntorno(QString::fromLatin1(codEntorno));
        const QString p12 = qEnvironmentVariable("CHAINED_BENCH_P12");
        cert.SetFileName(p12.isEmpty() ? TestCerts::Get().ModernP12() : p12);
        cert.SetPassword(TestCerts::Password());
    }
    // Inserts the next 1000 invoices of the environment; their numbers.
    QStringList Lote() {
        ++lote;
        const QString prefijo = QStringLiteral("L%1-").arg(lote);
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(
            QStringLiteral(
                "execute block as declare i integer = 1; declare n varchar(20); begin "
                "while (i <= %1) do begin n = '%2' || i; "
                "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, "
                "FECHA_EXPEDICION, DESCRIPCION, NIF_DEST, NOMBRE_DEST, CUOTA_TOTAL, "
                "IMPORTE_TOTAL) values ('P', :n, '%3', 'L', '2024-05-01', 'Venta ' || :i, "
                "'A48123459', 'Cliente', 21, 121); "
                "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, LINEA, TIPO_IMPOSITIVO, "
                "BASE, CUOTA) values ('P', :n, 1, 21, 100, 21); i = i + 1; end end")
                .arg(kFacturas)
                .arg(prefijo, entorno->CodEntorno()));
        sql.ExecQuery();
        tr->Commit();
        QStringList nros;
        for (int i = 1; i <= kFacturas; ++i)
            nros << prefijo + QString::number(i);
        return nros;
    }
    // Each invoice in a transaction of its own (committed by the confirmation), or all of them
    // in the caller's one transaction, committed at the end.
    void Confirmar(const QStringList& nros, bool unaTransaccion) {
        const TContextoFacturaEmitida c{db.get(), entorno.get(), &modo, &cert};
        TIBTransaction* tr = db->RWTransaction();
        if (unaTransaccion && !tr->Active())
            tr->StartTransaction();
        for (const QString& nro : nros) {
            if (kResumen) {
                if (!tr->Active())
                    tr->StartTransaction();
                FijarHora(*db, tr);
            }
            TFormFacturaEmitida::Confirmar(c, tr, QStringLiteral("P"), nro, -1);
        }
        if (unaTransaccion)
            tr->Commit();
    }
    // The digest of the environment's records in chain order.
    void Resumen(const char* nombre) {
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(QStringLiteral(
            "select TBAI_NRO, HUELLA_CADENA, XML, FIRMA_VALOR, TBAI_ID, TBAI_QR, TBAI_QR_IMG "
            "from SII_TBAI_NROS where COD_ENTORNO = :E order by TBAI_NRO"));
        sql.ParamByName(QStringLiteral("E")).SetAsString(entorno->CodEntorno());
        sql.ExecQuery();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        int n = 0;
        for (; !sql.Eof(); sql.Next(), ++n)
            for (int i = 0; i < sql.FieldCount(); ++i) {
                const TIBXSQLVAR& f = sql.Fields(i);
                hash.addData(f.IsNull() ? QByteArray("<null>")
                             : i == 6   ? f.AsBytes()
                                        : f.AsString().toUtf8());
                hash.addData(QByteArray(1, '\0'));
            }
        sql.Close();
        tr->Commit();
        std::printf("%s: %d registros, resumen %s\n", nombre, n, hash.result().toHex().constData());
    }
};

// First argument 0: a commit per invoice (as a user confirms them one by one); 1: one
// transaction. Second argument: forced writes (1) or asynchronous writes (0).
void Run(benchmark::State& state, Fixture& f) {
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList nros = f.Lote();
        state.ResumeTiming();
        f.Confirmar(nros, state.range(0) != 0);
    }
    state.SetItemsProcessed(state.iterations() * kFacturas);
    if (kResumen)
        f.Resumen(f.entorno->CodEntorno().toUtf8().constData());
}

void BM_ConfirmarVerifactu1000(benchmark::State& state) {
    if (state.range(1) != 0) {
        static Fixture f("VERIFACTU_PRUEBA", true);
        Run(state, f);
    } else {
        static Fixture f("VERIFACTU_PRUEBA", false);
        Run(state, f);
    }
}
BENCHMARK(BM_ConfirmarVerifactu1000)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_ConfirmarTicketBai1000(benchmark::State& state) {
    if (state.range(1) != 0) {
        static Fixture f("VIV240", true);
        Run(state, f);
    } else {
        static Fixture f("VIV240", false);
        Run(state, f);
    }
}
BENCHMARK(BM_ConfirmarTicketBai1000)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (kResumen)
        TQelFirmaCK::SetSigningClock(&HoraFirmaFija);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
