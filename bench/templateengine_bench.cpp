// A Verifactu submission of 1000 registration records built from the stored template (three
// VAT lines per record), on a fresh company database.
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/benchdb.h"
#include "webservices/qeldbxmlparser.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Measures how long TQelDBXmlParser takes to export one submission of 1000 invoices from a
// template stored in the database. Fixture creates the company database, inserts the invoices with
// their VAT lines and leaves a transaction open for the reads. The benchmark loads the template
// once, then gives a new parser the same one-row query in each iteration; its COD_EMPRESA 1 and
// ID_ENVIO 2 match the inserted rows.
constexpr int kRecords = 1000;

// Member order matters: file creates the database before db can open it, and its temporary folder
// is removed last, after tr and db are gone.
struct Fixture {
    CompanyFile file;
    TIBDatabase db;
    TIBTransaction tr;

    Fixture() {
        OpenBenchConnection(db, file.path);
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
        // Records 1001.. of submission 2, each chained to the one before, with three VAT lines.
        Run("execute block as declare i integer = 1; begin while (i <= 1000) do begin"
            " insert into WS_EJ_FACTURA (ID, ID_ENVIO, COD_EMPRESA, SERIE, NUMERO, NUM_SERIE,"
            " FECHA, HORA, DESCRIPCION, NIF_DEST, NOMBRE_DEST, CUOTA_TOTAL, IMPORTE_TOTAL,"
            " NUM_SERIE_ANTERIOR, FECHA_ANTERIOR, HUELLA_ANTERIOR, HUELLA, FECHA_HORA_GEN)"
            " values (1000 + :i, 2, 1, 'B', :i, 'B-' || :i, '2024-08-01', '12:00:00',"
            " 'Venta ' || :i, iif(mod(:i, 2) = 0, 'B11111111', null), 'Cliente', 259.35, 1494.35,"
            " iif(:i > 1, 'B-' || (:i - 1), null), iif(:i > 1, date '2024-08-01', null),"
            " iif(:i > 1, lpad(:i - 1, 64, 'A'), null), lpad(:i, 64, 'A'),"
            " timestamp '2024-08-01 12:00:00');"
            " insert into WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA)"
            " values (1000 + :i, 1, 21, 1000, 210);"
            " insert into WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA)"
            " values (1000 + :i, 2, 10, 235, 23.5);"
            " insert into WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA)"
            " values (1000 + :i, 3, 4, 646.25, 25.85);"
            " i = i + 1; end end");
        // Commits the inserted rows, then starts the transaction that Template and the benchmark's
        // query run in.
        tr.Commit();
        tr.StartTransaction();
    }
    // Does not commit, unlike BenchDatabase::Run; the caller decides when.
    void Run(const char* text) {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(QString::fromUtf8(text));
        sql.ExecQuery();
    }
    QString Template() {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(
            QStringLiteral("select ESQUEMA from WS_DATOS_FORMATO where CODIGO = 'VERIFACTU_ALTA'"));
        sql.ExecQuery();
        return sql.Fields(0).AsString();
    }
};

void BM_VerifactuSubmission1000(benchmark::State& state) {
    // One database for the program: the engine keeps the lock folder it started with.
    static Fixture f;
    const QString schema = f.Template();
    TIBSQL sys;
    sys.SetDatabase(&f.db);
    sys.SetTransaction(&f.tr);
    // RDB$DATABASE holds a single row, so this yields the two constants exactly once.
    sys.SetSQLText(QStringLiteral("select 1 as COD_EMPRESA, 2 as ID_ENVIO from RDB$DATABASE"));
    qint64 bytes = 0;
    for (auto _ : state) {
        // A new parser for each iteration keeps output from building up across iterations; setting
        // the template is part of the measured time.
        TQelDBXmlParser parser(&sys, &sys);
        parser.SetEsquema(schema);
        parser.Exportar();
        bytes = parser.GetDatos().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["records"] = kRecords;
    state.counters["chars"] = double(bytes);
    // One iteration is a whole submission, so the item rate reads as records per second. kRecords
    // must equal the loop limit written in the Fixture's SQL text, as nothing ties the two
    // together.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_VerifactuSubmission1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
