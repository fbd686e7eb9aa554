// The lookup of a field over a table of 100,000 rows: opening the selection window from the
// field, the lookup table read and positioned on the field's value (a row near the start or near
// the end), until the window stands with its grid on that row.
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibtable.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/db/fields.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/qelapplication.h"
#include "support/benchdb.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <benchmark/benchmark.h>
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

void BM_LookupOpenedOnTheFieldsValue(benchmark::State& state) {
    CompanyFile file;
    TQelDB db(file.path, QStringLiteral("SYSDBA"), QString(), QString(), QString(), true, false);
    Sql(db, QStringLiteral("create table BENCH_ART (COD varchar(10) not null primary key, "
                           "NOMBRE varchar(60), PRECIO numeric(12,2))"));
    Sql(db, QStringLiteral("create table BENCH_DOC (ID integer not null primary key, ARTICULO "
                           "varchar(10))"));
    Sql(db, QStringLiteral("execute block as declare i integer = 1; begin "
                           "while (i <= 100000) do begin "
                           "insert into BENCH_ART values ('A' || lpad(:i, 6, '0'), 'Articulo "
                           "numero ' || :i, :i * 0.5); i = i + 1; end end"));
    const QString valor = QStringLiteral("A%1").arg(state.range(0), 6, 10, QLatin1Char('0'));
    Sql(db, QStringLiteral("insert into BENCH_DOC values (1, '") + valor + QStringLiteral("')"));
    Sql(db, QStringLiteral("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA) "
                           "values ('BENCH_DOC', 'ARTICULO', 'BENCH_ART')"));

    BenchDM dm;
    dm.db = &db;
    BenchPrincipal principal(&dm);
    SetFormPrincipal(&principal);
    SetMainWindowIntf(&principal);
    principal.show();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.Connection());
    tr.StartTransaction();
    TQelIBTable doc;
    doc.SetDatabase(db.Connection());
    doc.SetTransaction(&tr);
    doc.SetTableName(QStringLiteral("BENCH_DOC"));
    doc.Open();
    TField* articulo = doc.FieldByName(QStringLiteral("ARTICULO"));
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
        delete ventana->Ventana();
        principal.setEnabled(true);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    tr.Rollback();
    SetMainWindowIntf(nullptr);
    SetFormPrincipal(nullptr);
}
// The value near the start and near the end of the table.
BENCHMARK(BM_LookupOpenedOnTheFieldsValue)
    ->Arg(10)
    ->Arg(99990)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TQelApplication app(argc, argv);
    RegisterFrameworkForms();
    RegisterDataSetHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
