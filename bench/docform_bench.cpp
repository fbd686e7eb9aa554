// A document form over 10,000 headers with 20 lines each: the time of one move of the header,
// including the re-read of the lines that the level's timer would run.
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/qelapplication.h"
#include "support/benchdb.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Fills a temporary company database with documents, opens a document form on it through a stub
// data module and a stub main window, and times header moves together with the reading of each
// header's lines. BenchDM hands the framework the connection, and BenchPrincipal supplies the MDI
// area the form opens in. The benchmark registers the window globally before it opens the form,
// and deletes the form before it clears that registration.
class BenchDM : public QObject, public TQelDMIntf {
public:
    TQelDB* IBDBProd() override { return db; }
    TQelAppMenus* AppMenus() override { return nullptr; }
    TStringList* Variables() override { return &variables; }
    void ProtocolizarFormulario(QWidget*) noexcept override {}
    // Not owned: it points to the benchmark's local connection and is null until the benchmark
    // sets it.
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

// The library may call this function several times while it looks for an iteration count that
// fills the minimum time. Each call builds its own database and windows, outside the timed loop.
void BM_HeaderMoveWithLines(benchmark::State& state) {
    CompanyFile file;
    TQelDB db(file.path, QStringLiteral("SYSDBA"), QString(), QString(), QString(), true, false);
    Sql(db, QStringLiteral("create table DOC_CAB (ID integer not null primary key, NOMBRE "
                           "varchar(40), FECHA date, TOTAL numeric(12,2))"));
    // The key starts with ID_CAB and goes on with LINEA, so its index fits the form's query, which
    // filters on the first and orders by the second.
    Sql(db, QStringLiteral("create table DOC_LIN (ID_CAB integer not null, LINEA integer not "
                           "null, ARTICULO varchar(20), TEXTO varchar(60), CANTIDAD integer, "
                           "PRECIO numeric(12,2), primary key (ID_CAB, LINEA))"));
    Sql(db, QStringLiteral(
                "execute block as declare i integer = 1; declare j integer; begin "
                "while (i <= 10000) do begin "
                "insert into DOC_CAB values (:i, 'Documento ' || :i, current_date, :i * 1.5); "
                "j = 1; while (j <= 20) do begin "
                "insert into DOC_LIN values (:i, :j, 'A' || :j, 'Linea ' || :j || ' del ' || :i, "
                ":j, :j * 2.25); j = j + 1; end i = i + 1; end end"));
    // These rows define the form: level 0 reads a whole table, level 1 runs its own SELECT with
    // :ID. BENCHDOC must match the FORM= value passed when the form is opened.
    for (const char* row :
         {"insert into Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, NOMBRE_TABLA, NIVEL, "
          "COD_FORM_POSICION, COD_FORM_TABLA_TIPO) values ('PENDREL', 'BENCHDOC', 'CAB', "
          "'DOC_CAB', 0, 'CAB', 'FORMULARIO')",
          "insert into Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, \"SQL\", NIVEL, "
          "COD_FORM_POSICION, COD_FORM_TABLA_TIPO) values ('PENDREL', 'BENCHDOC', 'LIN', 'select "
          "* from DOC_LIN where ID_CAB = :ID order by LINEA', 1, 'LIN', 'REJILLA')"})
        Sql(db, QString::fromLatin1(row));

    BenchDM dm;
    dm.db = &db;
    BenchPrincipal principal(&dm);
    SetFormPrincipal(&principal);
    SetMainWindowIntf(&principal);
    principal.show();
    auto* form = qobject_cast<TFormCabLinDet*>(AbrirFormulario(
        &principal, [](QObject* o) -> TQelFormBase* { return new TFormCabLinDet(o); }, 0,
        QStringLiteral("FORM=BENCHDOC")));
    TDataSet* cab = form->GetCab();
    // Opened once before the loop, so the first opening of the lines is not timed.
    form->AbrirNivel(1, false);
    for (auto _ : state) {
        // On wrapping, First and Next run in the same iteration, which therefore ends on the
        // second header.
        if (cab->Eof())
            cab->First();
        cab->Next();
        // What the header's timer runs 300 ms later: the lines of the new header.
        form->AbrirNivel(1, false);
        // Pending events, repaints included, count in the iteration's time.
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    // The form goes first, while the window, data module and connection it uses still exist.
    delete form->Ventana();
    SetMainWindowIntf(nullptr);
    SetFormPrincipal(nullptr);
}
BENCHMARK(BM_HeaderMoveWithLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    // Set before the application object is built, because Qt chooses its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TQelApplication app(argc, argv);
    RegisterFrameworkForms();
    RegisterDataSetHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
