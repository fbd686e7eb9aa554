// Parse throughput of the SELECT scanner and parser over statements of the kind the dictionary
// loader analyses (items processed = statements parsed), and the extraction of their field and
// table lists against an in-memory catalog.

#include "dbutils/parserobjects.h"
#include "dbutils/parserselect.h"
#include "fbaccess/ibdatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

const char* const kStatements[] = {
    "select ID, NOMBRE, NIF from CLIENTES where ID = :ID",
    "select c.ID, c.NOMBRE, c.NIF, p.DESCRIPCION as PROVINCIA from CLIENTES c left join "
    "PROVINCIAS p on p.CODIGO = c.PROVINCIA where c.ACTIVO = 1 order by c.NOMBRE",
    "select f.*, coalesce(f.IMPORTE, 0) * (1 + f.IVA / 100) as TOTAL, (select count(*) from "
    "LINEAS l where l.FACTURA = f.ID) as NLINEAS from FACTURAS f where f.FECHA between :DESDE and "
    ":HASTA and f.SERIE in ('A', 'B') and not exists (select 1 from ANULADAS a where a.ID = f.ID)",
    "with recursive CUENTAS_ARBOL (CODIGO, PADRE, NIVEL) as (select CODIGO, PADRE, 1 from CUENTAS "
    "where PADRE is null union all select c.CODIGO, c.PADRE, a.NIVEL + 1 from CUENTAS c join "
    "CUENTAS_ARBOL a on a.CODIGO = c.PADRE) select * from CUENTAS_ARBOL order by NIVEL, CODIGO",
    "select first 100 skip 20 distinct r.EJERCICIO, r.PERIODO, case r.ESTADO when 'E' then "
    "'Enviado' when 'A' then 'Aceptado' else 'Pendiente' end as ESTADO_TXT, cast(r.FECHA as "
    "date) as DIA, extract(year from r.FECHA) as ANIO, substring(r.NIF from 1 for 9) as NIF9 from "
    "REGISTROS_SII r inner join EMPRESAS e on e.ID = r.EMPRESA where r.EMPRESA = ? and "
    "upper(r.NOMBRE) containing upper(:TEXTO) group by 1, 2, 3, 4, 5, 6 having count(*) > 0 "
    "order by 1 desc nulls last rows 1 to 50",
    "select s.DEBE, s.HABER, s.DEBE - s.HABER as SALDO from SALDOS_CUENTA(:CUENTA, :DESDE, "
    ":HASTA) s /* saldos */ plan (s natural)",
};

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

void BM_ParseStatements(benchmark::State& state) {
    MemoryCatalog catalog;
    TSelectParserUserData userData(static_cast<TParserQuery*>(&catalog));
    std::vector<QByteArray> texts;
    for (const char* sql : kStatements)
        texts.emplace_back(sql);
    TSelectLexer lexer;
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    TSelectParser parser(&userData, SelectKeywordTable(), &lexer, nullptr, &output);
    size_t next = 0;
    for (auto _ : state) {
        QBuffer input(&texts[next]);
        input.open(QIODevice::ReadOnly);
        parser.Reset(&userData, &lexer, &input, &output);
        benchmark::DoNotOptimize(parser.Execute());
        next = (next + 1) % texts.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ParseStatements);

void BM_ParseSelectWithExtraction(benchmark::State& state) {
    MemoryCatalog catalog;
    TQelvoFieldDescList fields;
    TQelvoTableDescList tables;
    TQelvoFieldDescList params;
    std::vector<QString> texts;
    for (const char* sql : kStatements)
        if (qstrncmp(sql, "select", 6) == 0)
            texts.push_back(QString::fromLatin1(sql));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseSelect(texts[next], &catalog, &fields, &tables, &params));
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
