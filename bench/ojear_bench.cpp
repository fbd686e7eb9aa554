// The lookup of a field over a table of 100,000 rows: opening the selection window from the
// field, the lookup table read and positioned on the field's value (a row near the start or near
// the end), until the window stands with its grid on that row.
//
// Beside it, the engine's share measured with the client library's own calls on the same
// attachment and transaction: the lookup's own statement fetched row by row up to the value (what
// any positioning that reads the rows before the value costs at least), and the same statement
// keyed on the value (from the value onwards, one screen of rows).
//   bench_ojear_bench --benchmark_filter=99990
// With QEL_SCREENSHOT_DIR set (a run under xvfb-run with QT_QPA_PLATFORM=xcb), the positioned
// window is saved there as ojear_<value>.png once.
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibtable.h"
#include "datasets/qelojear.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/db/fields.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/qelapplication.h"
#include "support/benchdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QMdiArea>
#include <QMenuBar>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

namespace {

class BenchDM : public QObject, public TQelDMIntf {
public:
    TQelDB* IBDBProd() override { return db; }
    TQelAppMenus* AppMenus() override { return nullptr; }
    TStringList* Variables() override { return &variables; }
    void ProtocolizarFormulario(QWidget*) noexcept override {}
    TQelDB* db = nullptr;
    TStringList variables;
};

class BenchPrincipal : public TFormBase, public TQelFormPrincipalIntf {
public:
    explicit BenchPrincipal(QObject* dm) : TFormBase(nullptr), area(new QMdiArea(this)) {
        setObjectName(QStringLiteral("FormPrincipal"));
        TQelFormBase::SetDataModule(dm);
        resize(1000, 700);
        area->resize(1000, 700);
    }
    int Ojear(QObject*, bool) override { return 0; }
    int TieneOjear(QObject*) override { return 0; }
    int SoloLectura(QObject*) override { return 0; }
    int Ficha() override { return 0; }
    QMdiArea* MdiArea() override { return area; }
    QMenuBar* MenuPrincipal() override { return nullptr; }
    QMdiArea* area;
};

void Sql(TQelDB& db, const QString& text) {
    TQelQueryLease q(db);
    q->SetSQLText(text);
    q->ExecSQL();
}

// The company database with the lookup table of 100,000 articles and a document whose field
// ARTICULO holds `valor` and looks its value up in that table; the main window shown and the
// document open in a transaction of its own.
struct LookupTable {
    explicit LookupTable(const QString& valor)
        : db(file.path, QStringLiteral("SYSDBA"), QString(), QString(), QString(), true, false) {
        Sql(db, QStringLiteral("create table BENCH_ART (COD varchar(10) not null primary key, "
                               "NOMBRE varchar(60), PRECIO numeric(12,2))"));
        Sql(db, QStringLiteral("create table BENCH_DOC (ID integer not null primary key, "
                               "ARTICULO varchar(10))"));
        Sql(db, QStringLiteral("execute block as declare i integer = 1; begin "
                               "while (i <= 100000) do begin "
                               "insert into BENCH_ART values ('A' || lpad(:i, 6, '0'), 'Articulo "
                               "numero ' || :i, :i * 0.5); i = i + 1; end end"));
        Sql(db,
            QStringLiteral("insert into BENCH_DOC values (1, '") + valor + QStringLiteral("')"));
        Sql(db, QStringLiteral("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, "
                               "OJEAR_TABLA) values ('BENCH_DOC', 'ARTICULO', 'BENCH_ART')"));
        dm.db = &db;
        principal = std::make_unique<BenchPrincipal>(&dm);
        SetFormPrincipal(principal.get());
        SetMainWindowIntf(principal.get());
        principal->show();
        tr.SetDefaultDatabase(db.Connection());
        tr.StartTransaction();
        doc.SetDatabase(db.Connection());
        doc.SetTransaction(&tr);
        doc.SetTableName(QStringLiteral("BENCH_DOC"));
        doc.Open();
        articulo = doc.FieldByName(QStringLiteral("ARTICULO"));
    }
    ~LookupTable() {
        doc.Close();
        tr.Rollback();
        SetMainWindowIntf(nullptr);
        SetFormPrincipal(nullptr);
    }
    // The statement the lookup of ARTICULO reads its rows with, and its number of columns.
    QString LookupSelect(int& columns) {
        TDataSet* lookup = nullptr;
        TDataSource* src = nullptr;
        if (!CrearDatasetOjear(articulo, lookup, src, false, nullptr))
            return QString();
        auto* ib = qobject_cast<TIBCustomDataSet*>(lookup);
        if (!ib)
            return QString();
        columns = ib->FieldDefs().Count() + 1; // and the database key
        return ib->SelectSQL().Text().trimmed();
    }

    CompanyFile file;
    TQelDB db;
    BenchDM dm;
    std::unique_ptr<BenchPrincipal> principal;
    TIBTransaction tr;
    TQelIBTable doc;
    TField* articulo = nullptr;
};

QString ValorDe(const benchmark::State& state) {
    return QStringLiteral("A%1").arg(state.range(0), 6, 10, QLatin1Char('0'));
}

void BM_LookupOpenedOnTheFieldsValue(benchmark::State& state) {
    const QString valor = ValorDe(state);
    LookupTable t(valor);
    BenchPrincipal& principal = *t.principal;
    TField* articulo = t.articulo;
    bool foto = !qEnvironmentVariableIsEmpty("QEL_SCREENSHOT_DIR");
    for (auto _ : state) {
        AbrirOjear(&principal, articulo, false);
        QCoreApplication::processEvents();
        state.PauseTiming();
        TFormSelTab* ventana = nullptr;
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* s = qobject_cast<TFormSelTab*>(f))
                ventana = s;
        if (!ventana ||
            ventana->GridSel->DataSet()->FieldByName(QStringLiteral("COD"))->AsString() != valor) {
            state.SkipWithError("the lookup did not land on the field's value");
            break;
        }
        if (foto) {
            foto = false;
            QCoreApplication::processEvents();
            principal.grab().save(
                QDir(qEnvironmentVariable("QEL_SCREENSHOT_DIR"))
                    .filePath(QStringLiteral("ojear_") + valor + QStringLiteral(".png")));
        }
        delete ventana->Ventana();
        principal.setEnabled(true);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
// The value near the start and near the end of the table.
BENCHMARK(BM_LookupOpenedOnTheFieldsValue)
    ->Arg(10)
    ->Arg(99990)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The text of column `i` of the statement's current row (a VARCHAR) as program text.
QString Texto(const ClientSelect& s, int i) {
    if (s.IsNull(i))
        return QString();
    qint16 length = 0;
    std::memcpy(&length, s.Data(i), 2);
    return CodePageToString(QByteArray::fromRawData(s.Data(i) + 2, length), s.codePage);
}

int ColumnaCod(const ClientSelect& s) {
    for (int i = 0; i < s.da->sqld; ++i)
        if (QByteArray(s.da->sqlvar[i].sqlname, s.da->sqlvar[i].sqlname_length) == "COD")
            return i;
    return -1;
}

// The lookup's statement fetched with the client library's calls until the value's row: the
// engine's share of a positioning that reads every row before the value.
void BM_ClientLibraryUpToTheValue(benchmark::State& state) {
    const QString valor = ValorDe(state);
    LookupTable t(valor);
    int columns = 0;
    const QString select = t.LookupSelect(columns);
    if (select.isEmpty()) {
        state.SkipWithError("no lookup statement");
        return;
    }
    ClientSelect s(*t.db.Connection(), t.tr, select, columns);
    const int cod = ColumnaCod(s);
    int rows = 0;
    for (auto _ : state) {
        rows = 0;
        bool found = false;
        s.Execute();
        while (!found && s.Fetch()) {
            ++rows;
            found = Texto(s, cod) == valor;
        }
        s.Close();
        if (!found) {
            state.SkipWithError("the value was not found");
            break;
        }
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_ClientLibraryUpToTheValue)
    ->Arg(10)
    ->Arg(99990)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The lookup's statement keyed on the value (from the value onwards, in the same order), one
// screen of rows fetched with the client library's calls.
void BM_ClientLibraryKeyedOnTheValue(benchmark::State& state) {
    const QString valor = ValorDe(state);
    LookupTable t(valor);
    int columns = 0;
    QString select = t.LookupSelect(columns);
    const qsizetype order = select.indexOf(QLatin1String(" order by "), 0, Qt::CaseInsensitive);
    if (select.isEmpty() || order < 0 ||
        select.indexOf(QLatin1String(" where "), 0, Qt::CaseInsensitive) >= 0) {
        state.SkipWithError("unexpected lookup statement");
        return;
    }
    select.insert(order, QStringLiteral(" where COD >= '") + valor + QStringLiteral("'"));
    ClientSelect s(*t.db.Connection(), t.tr, select, columns);
    const int cod = ColumnaCod(s);
    for (auto _ : state) {
        s.Execute();
        bool first = true;
        for (int i = 0; i < 30 && s.Fetch(); ++i) {
            if (first && Texto(s, cod) != valor)
                state.SkipWithError("the first row is not the value's");
            first = false;
        }
        s.Close();
    }
}
BENCHMARK(BM_ClientLibraryKeyedOnTheValue)->Arg(10)->Arg(99990)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TQelApplication app(argc, argv);
    RegisterFrameworkForms();
    RegisterDataSetHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
