// Parse throughput of the SELECT scanner and parser over a mixed corpus of the statements the
// dictionary loader analyses (simple, joins, WITH, derived tables, selectable procedures, a long
// report statement): items processed = statements parsed, per kind and mixed; and the whole
// analysis with the field and table lists against an in-memory catalog.

#include "dbutils/select/parserobjects.h"
#include "dbutils/select/parserselect.h"
#include "fbaccess/ibdatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// The mixed corpus: a few statements of each kind the program reads.
struct Statement {
    const char* kind;
    QByteArray sql;
};

// A long statement as report datasets write them: many output columns, a chain of joins and a
// long condition, on lines of ordinary length (about 7.5 KB in all).
QByteArray LongStatement() {
    QByteArray sql = "select first 1000\n";
    for (int i = 0; i < 120; ++i)
        sql += "  t" + QByteArray::number(i % 8) + ".COLUMNA_" + QByteArray::number(i) +
               " as ALIAS_" + QByteArray::number(i) + (i < 119 ? ",\n" : "\n");
    sql += "from TABLA_0 t0\n";
    for (int j = 1; j < 8; ++j)
        sql += "  left join TABLA_" + QByteArray::number(j) + " t" + QByteArray::number(j) +
               " on t" + QByteArray::number(j) + ".ID = t" + QByteArray::number(j - 1) +
               ".ID_SIGUIENTE and t" + QByteArray::number(j) + ".EMPRESA = :EMPRESA\n";
    sql += "where t0.EJERCICIO = :EJERCICIO\n";
    for (int k = 0; k < 60; ++k)
        sql += "  and (t" + QByteArray::number(k % 8) + ".CAMPO_" + QByteArray::number(k) +
               " is null or t" + QByteArray::number(k % 8) + ".CAMPO_" + QByteArray::number(k) +
               " between " + QByteArray::number(k) + " and " + QByteArray::number(k * 10 + 9) +
               ")\n";
    sql += "order by 1, 2, 3";
    return sql;
}

const std::vector<Statement>& Corpus() {
    static const std::vector<Statement> corpus = {
        {"simple", "select ID, NOMBRE, NIF from CLIENTES where ID = :ID"},
        {"simple", "select * from EMPRESA order by CODIGO"},
        {"join", "select c.ID, c.NOMBRE, c.NIF, p.DESCRIPCION as PROVINCIA from CLIENTES c left "
                 "join PROVINCIAS p on p.CODIGO = c.PROVINCIA where c.ACTIVO = 1 order by "
                 "c.NOMBRE"},
        {"join", "select f.*, coalesce(f.IMPORTE, 0) * (1 + f.IVA / 100) as TOTAL, (select "
                 "count(*) from LINEAS l where l.FACTURA = f.ID) as NLINEAS from FACTURAS f "
                 "inner join SERIES s on s.CODIGO = f.SERIE where f.FECHA between :DESDE and "
                 ":HASTA and f.SERIE in ('A', 'B') and not exists (select 1 from ANULADAS a "
                 "where a.ID = f.ID)"},
        {"with", "with recursive CUENTAS_ARBOL (CODIGO, PADRE, NIVEL) as (select CODIGO, PADRE, 1 "
                 "from CUENTAS where PADRE is null union all select c.CODIGO, c.PADRE, a.NIVEL + "
                 "1 from CUENTAS c join CUENTAS_ARBOL a on a.CODIGO = c.PADRE) select * from "
                 "CUENTAS_ARBOL order by NIVEL, CODIGO"},
        {"with", "with T as (select EMPRESA, sum(IMPORTE) as TOTAL from APUNTES group by "
                 "EMPRESA), N as (select CODIGO, NOMBRE from EMPRESA) select N.NOMBRE, T.TOTAL "
                 "from N join T on T.EMPRESA = N.CODIGO"},
        {"derived", "select d.CUENTA, d.SALDO from (select CUENTA, sum(DEBE) - sum(HABER) as "
                    "SALDO from APUNTES where EJERCICIO = :EJ group by CUENTA) d where d.SALDO <> "
                    "0"},
        {"derived", "select x.A, y.B from (select ID as A from T1) x (A) cross join (select "
                    "first 1 ID as B from T2 order by ID desc) y"},
        {"procedure", "select s.DEBE, s.HABER, s.DEBE - s.HABER as SALDO from SALDOS_CUENTA("
                      ":CUENTA, :DESDE, :HASTA) s /* saldos */ plan (s natural)"},
        {"procedure", "select R_USUARIO, R_ESTACION from Z_REG_DUENO(:USUARIO, :ESTACION)"},
        {"clauses", "select first 100 skip 20 distinct r.EJERCICIO, r.PERIODO, case r.ESTADO "
                    "when 'E' then 'Enviado' when 'A' then 'Aceptado' else 'Pendiente' end as "
                    "ESTADO_TXT, cast(r.FECHA as date) as DIA, extract(year from r.FECHA) as "
                    "ANIO, substring(r.NIF from 1 for 9) as NIF9 from REGISTROS_SII r inner join "
                    "EMPRESAS e on e.ID = r.EMPRESA where r.EMPRESA = ? and upper(r.NOMBRE) "
                    "containing upper(:TEXTO) group by 1, 2, 3, 4, 5, 6 having count(*) > 0 order "
                    "by 1 desc nulls last rows 1 to 50"},
        {"long", LongStatement()},
    };
    return corpus;
}

// Catalog answers without a database: every table has three columns.
class MemoryCatalog : public TParserQuery {
public:
    TIBDatabase* Database() const override { return &database_; }
    TIBTransaction* Transaction() const override { return &transaction_; }
    bool DatabaseConnected() const override { return true; }
    bool TransactionActive() const override { return true; }
    QStringList SelectFirstColumn(const QString&, const Params&) override {
        return {QStringLiteral("ID"), QStringLiteral("NOMBRE"), QStringLiteral("NIF")};
    }

private:
    mutable TIBDatabase database_;
    mutable TIBTransaction transaction_;
};

// Statements parsed per second (items) and bytes of statement text per second, over the
// statements of one kind, or of every kind when `kind` is empty.
void ParseStatements(benchmark::State& state, const char* kind) {
    MemoryCatalog catalog;
    TSelectParserUserData userData(static_cast<TParserQuery*>(&catalog));
    std::vector<QByteArray> texts;
    for (const Statement& s : Corpus())
        if (!*kind || qstrcmp(s.kind, kind) == 0)
            texts.push_back(s.sql);
    TSelectLexer lexer;
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    TSelectParser parser(&userData, SelectKeywordTable(), &lexer, nullptr, &output);
    size_t next = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        QBuffer input(&texts[next]);
        input.open(QIODevice::ReadOnly);
        parser.Reset(&userData, &lexer, &input, &output);
        benchmark::DoNotOptimize(parser.Execute());
        bytes += texts[next].size();
        next = (next + 1) % texts.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(ParseStatements, mixed_corpus, "");
BENCHMARK_CAPTURE(ParseStatements, simple, "simple");
BENCHMARK_CAPTURE(ParseStatements, join, "join");
BENCHMARK_CAPTURE(ParseStatements, with, "with");
BENCHMARK_CAPTURE(ParseStatements, derived, "derived");
BENCHMARK_CAPTURE(ParseStatements, procedure, "procedure");
BENCHMARK_CAPTURE(ParseStatements, long_statement, "long");

// The whole analysis of the program (parse, then field, table and parameter lists) over the
// mixed corpus (ParseSelect takes statements that begin with SELECT).
void BM_ParseSelectWithExtraction(benchmark::State& state) {
    MemoryCatalog catalog;
    TQelvoFieldDescList fields;
    TQelvoTableDescList tables;
    TQelvoFieldDescList params;
    std::vector<QString> texts;
    for (const Statement& s : Corpus())
        if (s.sql.startsWith("select"))
            texts.push_back(QString::fromLatin1(s.sql));
    size_t next = 0;
    for (auto _ : state) {
        if (!ParseSelect(texts[next], &catalog, &fields, &tables, &params))
            state.SkipWithError("analysis failed");
        next = (next + 1) % texts.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ParseSelectWithExtraction);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
