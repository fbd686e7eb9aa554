// Dictionary loads per second: LeeDicInterno on a prepared TQelIBDataSet of a 20-column table
// whose columns all have dictionary rows (labels, widths, positions, three lookups, a system
// filter, a protected column), and on a join of three tables; beside each, the SELECT analysis
// alone, the part of the load that does not read the dictionary tables. The database is a
// temporary file of the embedded engine with the schema of db/*.sql (run through the program's
// own script reader); every load runs in one open transaction. The loader keeps its prepared
// statements per connection, so a load after the first prepares nothing, and the dictionaries it
// loaded, so a load after the first reads only the dictionary version (the plain cases); the
// FirstLoad cases forget the kept dictionaries before each load, so each reads everything.
//
// Opening a dictionary dataset: a TQelIBDataSet on the 20-column table with 10 000 rows (its
// dictionary loaded and applied, every row fetched) against a plain TIBDataSet on the same
// statement.
#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibdataset.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicloader.h"
#include "dbutils/scripts/qelscripts.h"
#include "dbutils/select/qelselectanalysis.h"
#include "support/benchdb.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {

constexpr int kColumns = 20;
constexpr int kRows = 10000;

const QString kTableSelect = [] {
    QStringList columns;
    for (int i = 0; i < kColumns; ++i)
        columns << QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
    return QStringLiteral("select ") + columns.join(QStringLiteral(", ")) +
           QStringLiteral(" from BENCH_DIC");
}();

const QString kJoinSelect = QStringLiteral(
    "select f.SERIE, f.NUMERO, f.FECHA, f.CLIENTE, f.TOTAL, c.NOMBRE, c.NIF, c.CODIGO, "
    "l.LINEA, l.CODIGO, l.CANTIDAD, l.PRECIO from FACTURAS f join CLIENTES c on c.ID = "
    "f.CLIENTE join LINEAS l on l.SERIE = f.SERIE and l.NUMERO = f.NUMERO");

// The company schema and the benchmark's tables with their dictionary rows.
class DictionaryDatabase : public BenchDatabase {
public:
    DictionaryDatabase() {
        const QStringList scripts =
            QDir(QStringLiteral(QEL_SOURCE_DIR "/db"))
                .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
        if (scripts.isEmpty())
            throw std::runtime_error("no scripts in " QEL_SOURCE_DIR "/db");
        for (const QString& script : scripts)
            RunScript(QStringLiteral(QEL_SOURCE_DIR "/db/") + script);

        QString table = QStringLiteral("create table BENCH_DIC (C00 integer not null primary key");
        for (int i = 1; i < kColumns; ++i)
            table += QStringLiteral(", C%1 %2")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .arg(i % 4 == 0   ? QStringLiteral("numeric(18,4)")
                              : i % 4 == 1 ? QStringLiteral("COD_CODIGO")
                              : i % 4 == 2 ? QStringLiteral("date")
                                           : QStringLiteral("varchar(40)"));
        Exec(table + u')');
        Exec(QStringLiteral("create table ARTICULOS (EMPRESA integer not null, CODIGO varchar(20) "
                            "not null, NOMBRE varchar(40), primary key (EMPRESA, CODIGO))"));
        Exec(QStringLiteral("insert into Z_DIC_TABLAS (NOMBRE, DESCRIPCION) values ('BENCH_DIC', "
                            "'Tabla de prueba')"));
        for (int i = 0; i < kColumns; ++i) {
            const QString column = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
            // Three lookups (one with fixed values) and one system filter among the columns.
            const QString lookup = i == 1   ? QStringLiteral("'ARTICULOS'")
                                   : i == 5 ? QStringLiteral("'ARTICULOS:1'")
                                   : i == 9 ? QStringLiteral("'ARTICULOS/;'")
                                            : QStringLiteral("NULL");
            const QString filter = i == 3 ? QStringLiteral("'A,B'") : QStringLiteral("NULL");
            Exec(QStringLiteral("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, "
                                "DESCRIPCION, ANCHURA, POSICION, OJEAR_TABLA, OJEAR_DESC, "
                                "FILTRO_DEL_SISTEMA) values ('BENCH_DIC', '%1', 'Etiqueta %1', "
                                "'Descripción de %1', %2, %3, %4, 'NOMBRE:30', %5)")
                     .arg(column)
                     .arg(10 + i)
                     .arg(i + 1)
                     .arg(lookup, filter));
        }
        Exec(QStringLiteral("insert into Z_CAMPOS_PROTEGIDOS values ('BENCH_DIC', 'C07', "
                            "'PUBLIC', 'S', 'N', NULL)"));
        Exec(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do "
                            "begin insert into BENCH_DIC (C00, C01, C02, C03, C04) values (:i, "
                            "'COD' || :i, current_date, 'Texto ' || :i, :i * 1.5); i = i + 1; "
                            "end end")
                 .arg(kRows));

        Exec(QStringLiteral("create table CLIENTES (ID integer not null primary key, NOMBRE "
                            "varchar(60), NIF CIF_NIF, CODIGO COD_CODIGO)"));
        Exec(QStringLiteral("create table FACTURAS (SERIE varchar(5) not null, NUMERO integer not "
                            "null, FECHA date, CLIENTE integer references CLIENTES (ID), TOTAL "
                            "numeric(18,2), primary key (SERIE, NUMERO))"));
        Exec(QStringLiteral("create table LINEAS (SERIE varchar(5) not null, NUMERO integer not "
                            "null, LINEA integer not null, CODIGO varchar(20), CANTIDAD "
                            "numeric(15,3), PRECIO numeric(18,4), primary key (SERIE, NUMERO, "
                            "LINEA))"));
        for (const char* row :
             {"'FACTURAS', 'SERIE', 'Serie'", "'FACTURAS', 'NUMERO', 'Número'",
              "'FACTURAS', 'FECHA', 'Fecha'", "'FACTURAS', 'CLIENTE', 'Cliente'",
              "'FACTURAS', 'TOTAL', 'Total'", "'CLIENTES', 'NOMBRE', 'Nombre'",
              "'CLIENTES', 'NIF', 'NIF'", "'CLIENTES', 'CODIGO', 'Código cliente'",
              "'LINEAS', 'LINEA', 'Línea'", "'LINEAS', 'CODIGO', 'Artículo'",
              "'LINEAS', 'CANTIDAD', 'Cantidad'", "'LINEAS', 'PRECIO', 'Precio'"})
            Exec(QStringLiteral("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) "
                                "values (") +
                 QString::fromUtf8(row) + u')');
        Exec(QStringLiteral("update Z_DIC_CAMPOS set OJEAR_TABLA = 'ARTICULOS:1', OJEAR_DESC = "
                            "'NOMBRE' where NOMBRE_TABLA = 'LINEAS' and NOMBRE_CAMPO = 'CODIGO'"));
    }

private:
    // One statement, committed; procedure bodies keep their :variables.
    void Exec(const QString& text) {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetParamCheck(false);
        sql.SetSQLText(text);
        sql.ExecQuery();
        tr.Commit();
        tr.StartTransaction();
    }

    void RunScript(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + path).toStdString());
        char terminator = ';';
        int line = 1;
        int start = 0;
        for (;;) {
            QString statement;
            ParseInput(&file, terminator, line, start, '\0', 65001, statement);
            if (statement.isEmpty())
                break;
            if (statement.compare(QLatin1String("COMMIT"), Qt::CaseInsensitive) == 0)
                continue; // every statement is committed on its own
            Exec(statement);
        }
    }
};

BenchDatabase& Database() {
    static DictionaryDatabase database;
    return database;
}

// A prepared dictionary dataset on the benchmark's connection and open transaction.
std::unique_ptr<TQelIBDataSet> PreparedDataSet(const QString& select) {
    BenchDatabase& bench = Database();
    auto dataSet = std::make_unique<TQelIBDataSet>();
    dataSet->setObjectName(QStringLiteral("qryBench"));
    dataSet->SetDatabase(&bench.db);
    dataSet->SetTransaction(&bench.tr);
    dataSet->SetSelectSQL(select);
    dataSet->Prepare();
    return dataSet;
}

void LoadDictionary(benchmark::State& state, const QString& select, int fields,
                    bool firstLoad = false) {
    auto dataSet = PreparedDataSet(select);
    for (auto _ : state) {
        if (firstLoad)
            DicLoaderForgetDictionaries(&Database().db);
        LeeDicInterno(dataSet.get(), false);
        if (dataSet->DicInterno()->Count() != fields) {
            state.SkipWithError("wrong field count");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void AnalyseSelect(benchmark::State& state, const QString& select, int fields) {
    auto dataSet = PreparedDataSet(select);
    TDicInterno dictionary;
    for (auto _ : state) {
        if (!ParseSelect(dataSet.get(), dictionary) || dictionary.SelectedFieldCount() != fields) {
            state.SkipWithError("analysis failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LeeDicInterno_Table20(benchmark::State& state) {
    LoadDictionary(state, kTableSelect, kColumns);
}
BENCHMARK(BM_LeeDicInterno_Table20)->Unit(benchmark::kMicrosecond);

void BM_LeeDicInterno_Join3(benchmark::State& state) {
    LoadDictionary(state, kJoinSelect, 12);
}
BENCHMARK(BM_LeeDicInterno_Join3)->Unit(benchmark::kMicrosecond);

void BM_LeeDicInterno_Table20_FirstLoad(benchmark::State& state) {
    LoadDictionary(state, kTableSelect, kColumns, true);
}
BENCHMARK(BM_LeeDicInterno_Table20_FirstLoad)->Unit(benchmark::kMicrosecond);

void BM_LeeDicInterno_Join3_FirstLoad(benchmark::State& state) {
    LoadDictionary(state, kJoinSelect, 12, true);
}
BENCHMARK(BM_LeeDicInterno_Join3_FirstLoad)->Unit(benchmark::kMicrosecond);

void BM_ParseSelect_Table20(benchmark::State& state) {
    AnalyseSelect(state, kTableSelect, kColumns);
}
BENCHMARK(BM_ParseSelect_Table20)->Unit(benchmark::kMicrosecond);

void BM_ParseSelect_Join3(benchmark::State& state) {
    AnalyseSelect(state, kJoinSelect, 12);
}
BENCHMARK(BM_ParseSelect_Join3)->Unit(benchmark::kMicrosecond);

// Opens the dataset on the table's 10 000 rows, fetches them all and closes it.
template <class DataSet> void OpenAndFetch(benchmark::State& state) {
    BenchDatabase& bench = Database();
    for (auto _ : state) {
        DataSet dataSet;
        dataSet.setObjectName(QStringLiteral("qryBench"));
        dataSet.SetDatabase(&bench.db);
        dataSet.SetTransaction(&bench.tr);
        dataSet.SetSelectSQL(kTableSelect);
        dataSet.Open();
        if (dataSet.RecordCount() != kRows) {
            state.SkipWithError("wrong row count");
            break;
        }
        dataSet.Close();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Open10k_TIBDataSet(benchmark::State& state) {
    OpenAndFetch<TIBDataSet>(state);
}
BENCHMARK(BM_Open10k_TIBDataSet)->Unit(benchmark::kMillisecond);

void BM_Open10k_TQelIBDataSet(benchmark::State& state) {
    OpenAndFetch<TQelIBDataSet>(state);
}
BENCHMARK(BM_Open10k_TQelIBDataSet)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    RegisterDataSetHooks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
