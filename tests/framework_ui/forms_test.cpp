// Forms, messages, menus from the database, key map and focus moves on the offscreen platform.
#include "support.h"

#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/menus/qelappmenus.h"
#include "platform/db/datasource.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "support/testdb.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class FormsTest : public ::testing::Test {
protected:
    FormsTest() : principal(ShowFormPrincipal(&dm, &dmp)) {}
    ~FormsTest() override { DeleteFormPrincipal(principal); }
    // Members initialise in declaration order, so dm and dmp must stay above principal: its
    // initialiser already passes their addresses on.
    TestDM dm;
    TestDMPrincipal dmp;
    TestFormPrincipal* principal;
};

// Form whose overrides record the steps of the opening sequence. The record and the failure switch
// are static because AbrirFormulario creates the instance itself, so a test has to set them
// beforehand and must still be able to read them once the form is gone.
class OpeningForm : public TFormBase {
public:
    using TFormBase::TFormBase;
    // The entry is logged before the throw, so a failed opening leaves "DoAbrirDatasets" in the
    // log as well.
    void DoAbrirDatasets() override {
        log << QStringLiteral("DoAbrirDatasets");
        if (falla)
            throw Exception(QStringLiteral("no abre"));
    }
    QString GetTitulo() override { return QStringLiteral("Título"); }
    void DespuesDeCrear() override { log << QStringLiteral("DespuesDeCrear"); }
    // Shared by all instances and kept from test to test; a test that compares it clears it first.
    static inline QStringList log;
    // Stays set until someone resets it. A test that leaves it true makes every later opening of
    // this form in the same process throw.
    static inline bool falla = false;
};

// The factory only constructs the form; AbrirFormulario passes the owner in and carries out the
// rest of the opening, including the id and the parameters.
TFormFactory Fabrica() {
    return [](QObject* owner) -> TQelFormBase* { return new OpeningForm(owner); };
}

// The opening has two halves. Title, id and parameters are in place when AbrirFormulario returns,
// while DespuesDeCrear and the initialised mark wait for a queued message, so they appear after
// ProcessEvents.
TEST_F(FormsTest, TheOpeningSequenceOpensTitlesAndMarksTheFormInitialised) {
    OpeningForm::log.clear();
    OpeningForm::falla = false;
    TQelFormBase* f = AbrirFormulario(principal, Fabrica(), 5, QStringLiteral("A=1;B=2"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Título"));
    EXPECT_EQ(f->Id(), 5);
    // The parameter text is split at the semicolon: "A=1;B=2" gives the two entries A=1 and B=2.
    EXPECT_EQ(f->CodeParams().Count(), 2);
    EXPECT_FALSE(f->Inicializado());
    ProcessEvents();
    EXPECT_TRUE(f->Inicializado());
    EXPECT_EQ(OpeningForm::log, (QStringList{"DoAbrirDatasets", "DespuesDeCrear"}));
    // The name is FormBase and not one made from OpeningForm: without Q_OBJECT, OpeningForm
    // reports the meta-object of its base class.
    EXPECT_EQ(dm.registrados, (QStringList{"FormBase"}));
}

TEST_F(FormsTest, AFailedOpeningDestroysTheFormAndRaises) {
    OpeningForm::falla = true;
    // The count is compared with its earlier value and not with zero, so the check does not depend
    // on which forms are registered already.
    const int antes = TQelFormBase::Formularios().size();
    EXPECT_THROW(AbrirFormulario(principal, Fabrica(), 0, QString()), Exception);
    ProcessEvents();
    EXPECT_EQ(TQelFormBase::Formularios().size(), antes);
    OpeningForm::falla = false;
}

TEST_F(FormsTest, WithoutAbrirDatasetsOnlyTheInitialisedMessageComes) {
    OpeningForm::log.clear();
    auto* f = new OpeningForm(principal);
    // Set before AfterConstruction, which starts the opening. With the switch off neither the
    // dataset step nor the title step runs, hence the empty window title below.
    f->SetAbrirDatasets(false);
    f->AfterConstruction();
    ProcessEvents();
    EXPECT_EQ(OpeningForm::log, (QStringList{"DespuesDeCrear"}));
    EXPECT_TRUE(f->windowTitle().isEmpty());
    delete f;
}

// All three forms are alive together, which is what makes the names collide: the first keeps the
// plain name and the counter starts at 1 for the second.
TEST_F(FormsTest, ASecondFormOfOneNameIsNamedWithACounter) {
    TQelFormBase* a = AbrirFormulario(principal, Fabrica(), 0, QString());
    TQelFormBase* b = AbrirFormulario(principal, Fabrica(), 0, QString());
    TQelFormBase* c = AbrirFormulario(principal, Fabrica(), 0, QString());
    EXPECT_EQ(a->objectName(), QStringLiteral("FormBase"));
    EXPECT_EQ(b->objectName(), QStringLiteral("FormBase_1"));
    EXPECT_EQ(c->objectName(), QStringLiteral("FormBase_2"));
}

// Cancelar does one of two things per call. While datasets are being edited it discards the edits
// and leaves the form open; with nothing left to discard, the next call closes the form.
TEST_F(FormsTest, CancelFirstDiscardsEditsOfEveryDatasetThenCloses) {
    TQelFormBase* f = AbrirFormulario(principal, Fabrica(), 0, QString());
    // The pointer turns null when the form is destroyed, so the test can ask about the form
    // without touching freed memory.
    QPointer<TQelFormBase> guard(f);
    TMemDataSet* sets[2];
    // Two datasets, each with its own data source, show that cancelling does not stop after the
    // first one it finds.
    for (auto*& ds : sets) {
        ds = new TMemDataSet(f);
        ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        ds->Open();
        ds->AppendRecord({1});
        (new TDataSource(f))->SetDataSet(ds);
        ds->Edit();
    }
    f->Cancelar();
    EXPECT_EQ(sets[0]->State(), dsBrowse);
    EXPECT_EQ(sets[1]->State(), dsBrowse);
    ProcessEvents();
    // Checked after the events have run, so a close queued by the first Cancelar would show here.
    // It is an ASSERT because the next line uses f.
    ASSERT_TRUE(guard);
    f->Cancelar();
    ProcessEvents();
    EXPECT_FALSE(guard);
}

TEST_F(FormsTest, AcceptPostsAndEndsAModalFormWithOk) {
    auto* f = new OpeningForm(principal);
    auto* ds = new TMemDataSet(f);
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->Open();
    (new TDataSource(f))->SetDataSet(ds);
    ds->Append();
    // ShowModal blocks until the form ends, so the acceptance is queued beforehand; the zero timer
    // fires inside the modal loop.
    QTimer::singleShot(0, f, [f]() { f->Aceptar(); });
    EXPECT_EQ(f->ShowModal(), mrOk);
    // The record was appended but not posted by the test, so a count of 1 shows that Aceptar
    // posted it. The dataset is a child of the form and is therefore read before further events
    // are processed.
    EXPECT_EQ(ds->RecordCount(), 1);
    ProcessEvents();
}

TEST_F(FormsTest, ADependentFormDisablesItsOwnerUntilItCloses) {
    struct Padre : OpeningForm {
        using OpeningForm::OpeningForm;
        // Called with the closed child while its name can still be read; the name is stored, not
        // the pointer, which would not outlive the child.
        void DoHijoCerrado(TQelFormBase* h) override { hijos << h->objectName(); }
        QStringList hijos;
    };
    auto* padre = new Padre(principal);
    // With a name of its own the parent cannot occupy "FormBase", so the child gets that name
    // without a counter and the last check can expect it exactly.
    padre->setObjectName(QStringLiteral("Padre"));
    padre->AfterConstruction();
    padre->Mostrar();
    TQelFormBase* hijo = AbrirFormularioDependiente(padre, Fabrica(), 0, QString());
    EXPECT_FALSE(padre->isEnabled());
    // No events are processed between the close and the next checks: the owner is enabled again
    // and told about the child before Close returns.
    EXPECT_TRUE(hijo->Close());
    EXPECT_TRUE(padre->isEnabled());
    EXPECT_EQ(padre->hijos, (QStringList{"FormBase"}));
}

// Forms are closed one after another, and a refusal ends the round with false. What was closed
// before stays closed: a is gone while terco survives, and a second call finishes the work once
// nothing refuses.
TEST_F(FormsTest, CerrarFormulariosStopsAtAFormThatRefuses) {
    TQelFormBase* a = AbrirFormulario(principal, Fabrica(), 0, QString());
    TQelFormBase* terco = AbrirFormulario(principal, Fabrica(), 0, QString());
    // Setting the action to caNone is how an OnClose handler keeps its form open.
    terco->OnClose = [](QObject*, TCloseAction& action) { action = caNone; };
    QPointer<TQelFormBase> ga(a), gt(terco);
    EXPECT_FALSE(CerrarFormularios());
    EXPECT_FALSE(ga);
    EXPECT_TRUE(gt);
    terco->OnClose = nullptr;
    EXPECT_TRUE(CerrarFormularios());
}

// A plain window of the program (no framework form) that may refuse to close.
class VentanaPlana : public QDialog {
public:
    using QDialog::QDialog;
    bool terca = false;

protected:
    void closeEvent(QCloseEvent* e) override {
        // An ignored close event keeps the widget open and makes QWidget::close return false,
        // which is how whoever closes the windows learns of the refusal.
        if (terca)
            e->ignore();
        else
            QDialog::closeEvent(e);
    }
};

TEST_F(FormsTest, CerrarFormulariosAlsoClosesThePlainWindowsOfTheProgram) {
    TQelFormBase* a = AbrirFormulario(principal, Fabrica(), 0, QString());
    // It has no parent and no delete-on-close attribute, so closing merely hides it. That is why
    // its visibility can be checked afterwards and why the test deletes it at the end.
    auto* plana = new VentanaPlana();
    plana->show();
    QPointer<QWidget> ga(a);
    EXPECT_TRUE(CerrarFormularios());
    EXPECT_FALSE(ga);
    EXPECT_FALSE(plana->isVisible());
    // The main window is left out of the closing, although it is a visible window of the program
    // too.
    EXPECT_TRUE(principal->isVisible());
    // A plain window that refuses stops the closing.
    auto* terca = new VentanaPlana();
    terca->terca = true;
    terca->show();
    EXPECT_FALSE(CerrarFormularios());
    EXPECT_TRUE(terca->isVisible());
    terca->terca = false;
    EXPECT_TRUE(CerrarFormularios());
    EXPECT_FALSE(terca->isVisible());
    delete terca;
    delete plana;
}

// Blocking has to remember which windows it disabled itself. Three kinds are compared: a framework
// form, a plain dialog, and a dialog that was disabled beforehand and must not be enabled by the
// unblocking.
TEST_F(FormsTest, TheMainWindowBlocksEveryWindowAndUnblocksOnlyWhatItBlocked) {
    TQelFormBase* hija = AbrirFormulario(principal, Fabrica(), 0, QString());
    auto* dialogo = new VentanaPlana();
    dialogo->show();
    auto* apagado = new VentanaPlana();
    // Disabled before the blocking, so the later unblocking has a state to respect.
    apagado->setEnabled(false);
    apagado->show();
    principal->BloquearFormularios(false);
    EXPECT_FALSE(principal->isEnabled());
    EXPECT_FALSE(hija->isEnabled());
    EXPECT_FALSE(dialogo->isEnabled()) << "a window that is no framework form is blocked too";
    // Keys and clicks no longer reach a blocked plain window.
    auto* edit = new QLineEdit(dialogo);
    // The edit was added after the blocking, but a child of a disabled widget counts as disabled,
    // so the typed text is dropped.
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_TRUE(edit->text().isEmpty());
    principal->DesbloquearFormularios();
    EXPECT_TRUE(principal->isEnabled());
    EXPECT_TRUE(hija->isEnabled());
    EXPECT_TRUE(dialogo->isEnabled());
    EXPECT_FALSE(apagado->isEnabled()) << "what was disabled before stays disabled";
    delete dialogo;
    delete apagado;
}

TEST_F(FormsTest, TheOptionWordAndTheTextNoticeAreTheFormsOwn) {
    struct Avisado : OpeningForm {
        using OpeningForm::OpeningForm;
        void DoNotificarTexto(const QString& t1, int n, const QString& t2,
                              const QString& t3) override {
            // Joins the four arguments in order, so one string shows that each arrived in its
            // place: "A", 7, "B", "C" becomes "A7BC".
            avisos << t1 + QString::number(n) + t2 + t3;
        }
        QStringList avisos;
    };
    auto* f = new Avisado(principal);
    EXPECT_EQ(f->OpcionesForm(), 0);
    f->SetOpcionesForm(0x24);
    EXPECT_EQ(f->OpcionesForm(), 0x24);
    // Calling through the base pointer proves that the notice is dispatched virtually, as a caller
    // that knows only TQelFormBase needs.
    TQelFormBase* base = f;
    base->DoNotificarTexto(QStringLiteral("A"), 7, QStringLiteral("B"), QStringLiteral("C"));
    EXPECT_EQ(f->avisos, (QStringList{"A7BC"}));
    auto* simple = new OpeningForm(principal);
    simple->DoNotificarTexto(QStringLiteral("A"), 1, QString(), QString()); // does nothing
    delete simple;
    delete f;
}

TEST_F(FormsTest, ZoomLaysTheToolBarOutAgainAtOnce) {
    auto* f = new OpeningForm(principal);
    auto* layout = new QVBoxLayout(f);
    auto* bar = new QToolBar(f);
    QPixmap icono(16, 16);
    icono.fill(Qt::red);
    bar->addAction(QIcon(icono), QStringLiteral("Grabar"));
    layout->addWidget(bar);
    layout->addWidget(new QLineEdit(f));
    f->AfterConstruction();
    f->resize(300, 200);
    f->show();
    // Lets the first layout settle; otherwise the reference height taken next could be that of a
    // bar not yet laid out.
    ProcessEvents();
    const int alto = bar->height();
    f->SetZoom(1.5); // no event loop between the zoom and the look
    EXPECT_GT(bar->height(), alto) << "the captions under the icons need a taller bar";
    EXPECT_EQ(bar->height(), bar->sizeHint().height());
    f->SetZoom(1.0);
    EXPECT_EQ(bar->height(), bar->sizeHint().height());
    // Less than alto + 1 means at most alto: the bar must lose the height it gained, but may end
    // up slightly lower than at the start.
    EXPECT_LT(bar->height(), alto + 1);
    delete f;
}

TEST_F(FormsTest, ClosingTheMainWindowEndsTheProgramWithoutFreeingIt) {
    // The main window belongs to whoever made it (the program's entry keeps it on its stack):
    // a close, also the one Qt sends to every window when the program quits, never frees it.
    // Once the program's loop has ended, Qt ends every later loop of the process at once, so the
    // run happens in a child process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style starts the test program again for this test, so the fixture is built
    // anew in the child. The child exits with 0 only if the window still exists and the loop ended
    // with 0. If the close does not end the loop, the timer ends it after 2 s with 7, salida is 7
    // and the child exits with 1. _Exit skips destructors, so no teardown can disturb the result.
    EXPECT_EXIT(
        {
            QPointer<TQelFormBase> guard(principal);
            QTimer::singleShot(0, principal, [&]() { principal->Close(); });
            QTimer atasco; // a close that does not end the loop ends it with another code
            atasco.setSingleShot(true);
            QObject::connect(&atasco, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            atasco.start(2000);
            const int salida = QCoreApplication::exec();
            ProcessEvents();
            std::_Exit(guard && salida == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// PonerFocoDiferido queues the focus move, so the control can die before the message arrives. The
// delete sits between the two steps to force exactly that order.
TEST_F(FormsTest, AFocusMessageForADestroyedControlIsSkipped) {
    auto* f = new OpeningForm(principal);
    auto* edit = new QLineEdit(f);
    f->PonerFocoDiferido(edit);
    delete edit;
    ProcessEvents(); // must not touch the destroyed control
    delete f;
}

TEST_F(FormsTest, RefreshTextsAreQueuedOnceAndDroppedWhenTheFormDoesNotRefresh) {
    auto* f = new OpeningForm(principal);
    f->SetRefrescarDatasets(true);
    PostQelMessageText(f, UWM_UDPMENSAJE, QStringLiteral("EMPRESA\r\nX"));
    PostQelMessageText(f, UWM_UDPMENSAJE, QStringLiteral("EMPRESA\r\nX"));
    // Delivers what was posted to f and nothing else. The form was not shown, so it is not the
    // active one and the text stays pending instead of being refreshed; the two equal texts leave
    // one entry.
    QCoreApplication::sendPostedEvents(f);
    EXPECT_EQ(f->NotificacionesPendientes().size(), 1);
    // This form keeps the default, without SetRefrescarDatasets, so its text is dropped on arrival
    // and not kept for later.
    auto* g = new OpeningForm(principal);
    PostQelMessageText(g, UWM_UDPMENSAJE, QStringLiteral("EMPRESA"));
    QCoreApplication::sendPostedEvents(g);
    EXPECT_TRUE(g->NotificacionesPendientes().isEmpty());
    delete f;
    delete g;
}

// MDI children live in the main window, which is the active window for all of them: only the
// active child refreshes at once; one in the background refreshes when the user returns to it,
// once for two equal texts.
TEST_F(FormsTest, OnlyTheActiveMDIChildRefreshesAtOnceTheOthersOnReturn) {
    struct Hijo : OpeningForm {
        using OpeningForm::OpeningForm;
        // Records just the table, which is the first line of the message: "EMPRESA\r\nX" is noted
        // as "EMPRESA".
        void RefrescarTabla(const QString& tabla, const QStringList&) override {
            refrescos << tabla;
        }
        QStringList refrescos;
    };
    principal->activateWindow();
    QApplication::setActiveWindow(principal);
    Hijo* hijos[2];
    for (Hijo*& h : hijos) {
        h = new Hijo(principal);
        h->SetEsMDIChild(true);
        h->SetRefrescarDatasets(true);
        h->AfterConstruction();
        h->Mostrar();
    }
    ProcessEvents();
    // For an MDI child Ventana() is the sub-window around the form, and that is what the MDI area
    // activates.
    principal->area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(hijos[1]->Ventana()));
    ProcessEvents();
    // Showing and activating the children may have caused refreshes already; from here on only the
    // texts posted below count.
    for (Hijo* h : hijos)
        h->refrescos.clear();
    // These two are preconditions of the test, hence ASSERT: without one active and one background
    // child the counts below would mean nothing.
    ASSERT_TRUE(hijos[1]->EsFormActivo());
    ASSERT_FALSE(hijos[0]->EsFormActivo());
    // Each child gets the same text twice. The active one refreshes for each, giving two entries;
    // the background one folds them into a single pending notice and later refreshes once.
    for (Hijo* h : hijos)
        for (int i = 0; i < 2; ++i)
            PostQelMessageText(h, UWM_UDPMENSAJE, QStringLiteral("EMPRESA\r\nX"));
    ProcessEvents();
    EXPECT_EQ(hijos[1]->refrescos, QStringList({"EMPRESA", "EMPRESA"}));
    EXPECT_TRUE(hijos[0]->refrescos.isEmpty());
    EXPECT_EQ(hijos[0]->NotificacionesPendientes().size(), 1);
    // Back to the first child by a click on its sub-window.
    QWidget* sub = hijos[0]->Ventana();
    QTest::mouseClick(sub, Qt::LeftButton, {}, QPoint(sub->width() / 2, 8));
    ProcessEvents();
    EXPECT_TRUE(hijos[0]->EsFormActivo());
    EXPECT_EQ(hijos[0]->refrescos, QStringList({"EMPRESA"}));
    EXPECT_TRUE(hijos[0]->NotificacionesPendientes().isEmpty());
    // The sub-window owns the form inside it, so deleting the sub-window frees both.
    for (Hijo* h : hijos)
        delete h->Ventana();
}

TEST_F(FormsTest, AFormOtherThanTheMainWindowNeedsADataModule) {
    struct SinDM : TFormBase {
        // Runs after the base constructor, so a data module assigned there is taken away again
        // before the opening checks for it.
        explicit SinDM(QObject* o) : TFormBase(o) { TQelFormBase::SetDataModule(nullptr); }
    };
    const int antes = TQelFormBase::Formularios().size();
    // Written as try and catch because the exact message matters. FAIL is reached when nothing was
    // thrown.
    try {
        AbrirFormulario(
            principal, [](QObject* o) -> TQelFormBase* { return new SinDM(o); }, 0, QString());
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TFormBase.FormCreate error interno: No se ha "
                                              "asignado el DataModule."));
    }
    // No events are processed before this count, so the rejected form must already be gone when
    // the exception reaches the caller.
    EXPECT_EQ(TQelFormBase::Formularios().size(), antes);
}

TEST(Application, AnExceptionLeavingAnEventHandlerGoesToMostrarError) {
    auto scripted = std::make_unique<TQelScriptedUIService>();
    // The raw pointer is taken before ownership moves into the scope and stays valid while the
    // scope lives, which lets the test read the record of shown messages.
    TQelScriptedUIService* ui = scripted.get();
    TQelUIServiceScope scope(std::move(scripted));
    QObject target;
    QTimer::singleShot(0, &target, []() { throw Exception(QStringLiteral("falla en evento")); });
    ProcessEvents();
    EXPECT_EQ(ui->registro, (QStringList{"Error: falla en evento"}));
}

// ---- Key map ---------------------------------------------------------------------------------

struct KeyCase {
    // Becomes the suffix of the test's name, so it has to be unique within the table and made of
    // letters and digits.
    const char* name;
    const char* texto; // text of the focused plain edit
    // True selects the whole text; false puts the cursor at position 1 with nothing selected,
    // which in "abc" is between a and b.
    bool seleccionado;
    int key;
    Qt::KeyboardModifiers mods;
    const char* accion; // expected action, empty for none
};

// Joins the form fixture with the parameter, so every row of the table runs with its own main
// window and an empty list of executed actions.
class KeyMap : public FormsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMap, RunsTheSharedActionOfTheKeyTable) {
    const KeyCase& c = GetParam();
    auto* f = new OpeningForm(principal);
    // Links the form to the recording dmp, whose executed actions are what the test compares.
    f->AsignarDMPrincipal(&dmp);
    auto* edit = new QLineEdit(QString::fromUtf8(c.texto), f);
    f->show();
    f->activateWindow();
    edit->setFocus();
    if (c.seleccionado)
        edit->selectAll();
    else
        edit->setCursorPosition(1);
    // FormKeyDown takes the key by reference and may change it, so it gets a copy instead of the
    // constant parameter.
    int key = c.key;
    f->FormKeyDown(key, c.mods);
    QStringList esperado;
    // An empty name leaves the expected list empty, so such a row demands that no action runs at
    // all.
    if (*c.accion)
        esperado << QString::fromUtf8(c.accion);
    EXPECT_EQ(dmp.ejecutadas, esperado);
    delete f;
}

// The rows for Left and Right show that these keys belong to the edit while it has text to move
// through: Left in "abc" with the cursor at 1 runs nothing, with all of "abc" selected it runs
// NavIzquierda, and Right in an empty edit runs NavDerecha.
INSTANTIATE_TEST_SUITE_P(
    Tabla, KeyMap,
    ::testing::Values(
        KeyCase{"CtrlEnterBrowses", "", false, Qt::Key_Return, Qt::ControlModifier, "DBOjear"},
        KeyCase{"EscapeEscapes", "a", false, Qt::Key_Escape, Qt::NoModifier, "DBEscape"},
        KeyCase{"PageUp", "", false, Qt::Key_PageUp, Qt::NoModifier, "DBAnterior"},
        KeyCase{"ShiftPageUp", "", false, Qt::Key_PageUp, Qt::ShiftModifier, "DBPrimero"},
        KeyCase{"CtrlPageDown", "", false, Qt::Key_PageDown, Qt::ControlModifier, "NavCtrlPgDown"},
        KeyCase{"ShiftPageDown", "", false, Qt::Key_PageDown, Qt::ShiftModifier, "DBUltimo"},
        KeyCase{"DownInEdit", "abc", false, Qt::Key_Down, Qt::NoModifier, "NavAbajo"},
        KeyCase{"RightInNonEmptyEditStays", "abc", false, Qt::Key_Right, Qt::NoModifier, ""},
        KeyCase{"LeftWithPartialTextStays", "abc", false, Qt::Key_Left, Qt::NoModifier, ""},
        KeyCase{"LeftWithAllSelectedMoves", "abc", true, Qt::Key_Left, Qt::NoModifier,
                "NavIzquierda"},
        KeyCase{"RightInEmptyEditMoves", "", false, Qt::Key_Right, Qt::NoModifier, "NavDerecha"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FormsTest, EnterInAPlainEditBecomesTab) {
    auto* f = new OpeningForm(principal);
    auto* edit = new QLineEdit(f);
    f->show();
    edit->setFocus();
    int key = Qt::Key_Return;
    f->FormKeyDown(key, Qt::NoModifier);
    // The key parameter is also an output: no move is made here, the caller finds Return replaced
    // by Tab and carries on with that.
    EXPECT_EQ(key, int(Qt::Key_Tab));
    delete f;
}

// ---- Focus -----------------------------------------------------------------------------------

TEST(Focus, DownInTwoColumnsStaysInTheColumn) {
    QWidget form;
    // Left column fields are far apart; the right column field is nearer below but to the side.
    QLineEdit* a = new QLineEdit(&form);
    QLineEdit* b = new QLineEdit(&form);
    QLineEdit* right = new QLineEdit(&form);
    // From a at y 10, right starts 30 lower but 190 to the side, while b starts 80 lower in the
    // same column. A choice by vertical distance alone would take right; the test demands b.
    a->setGeometry(10, 10, 100, 20);
    right->setGeometry(200, 40, 100, 20);
    b->setGeometry(10, 90, 100, 20);
    form.resize(400, 200);
    form.show();
    a->setFocus();
    EXPECT_TRUE(FocoAbajo(a));
    // focusWidget of the form gives the child that last received the focus within it, even if the
    // window itself is not active.
    EXPECT_EQ(form.focusWidget(), b);
    // Moving sideways does not need the same row: right lies 50 higher than b and is still found.
    EXPECT_TRUE(FocoDerecha(b));
    EXPECT_EQ(form.focusWidget(), right);
    EXPECT_FALSE(FocoDerecha(right)); // nothing further right
    EXPECT_EQ(form.focusWidget(), right);
}

TEST(Focus, NombreUnicoSkipsTakenNames) {
    QWidget owner;
    auto* first = new QLineEdit(&owner);
    // NombreUnico only proposes a name. It has to be set here, because the taken name "LineEdit0"
    // is what pushes the second edit on to "LineEdit1".
    first->setObjectName(NombreUnico(first));
    auto* second = new QLineEdit(&owner);
    EXPECT_EQ(first->objectName(), QStringLiteral("LineEdit0"));
    EXPECT_EQ(NombreUnico(second), QStringLiteral("LineEdit1"));
}

// ---- Menus from the database -----------------------------------------------------------------

class MenusDB : public FormsTest {
protected:
    // Connects to the test database and writes the application's code into the row of this very
    // connection, so that it is there before Load builds the menus.
    MenusDB() {
        db = std::make_unique<TQelDB>(file.path(), TestDatabase::user(), QString(), QString(),
                                      QString(), true, false);
        TQelQueryLease q(*db);
        q->SetSQLText(QStringLiteral("update Z_CONEXION set COD_APLICACION = 'PENDREL' "
                                     "where ID_CONEXION = CURRENT_CONNECTION"));
        q->ExecSQL();
    }
    ~MenusDB() override { menus.reset(); }
    // Kept apart from the constructor because not every test needs the menus. It also hands them
    // to dm, where forms created later find them; the main window exists already, so tests apply
    // the menus to it explicitly with AplicarMenus.
    void Load() {
        menus = std::make_unique<TQelAppMenus>(db.get(), QString());
        menus->AplicarAtajos = true;
        menus->OnComando = [this](QObject*, const QString& t) { comandos << t; };
        dm.menus = menus.get();
    }
    // The order matters: menus works on db and db on the file, and members are destroyed in
    // reverse, so each goes before what it uses.
    TestDatabase file;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TQelAppMenus> menus;
    QStringList comandos;
};

TEST_F(MenusDB, RowsApplyByFormNameAndCreateTheMissingItems) {
    Load();
    EXPECT_TRUE(menus->FormClases().contains(QStringLiteral("FORMPRINCIPAL=TFormPrincipal")));
    TQelFormMenu* def = AplicarMenus(menus.get(), principal);
    // ASSERT, since def is dereferenced further down.
    ASSERT_NE(def, nullptr);
    auto* empresas = principal->findChild<QAction*>(QStringLiteral("EMPRESAS"));
    ASSERT_NE(empresas, nullptr);
    EXPECT_EQ(empresas->text(), QStringLiteral("Empresas"));
    EXPECT_EQ(empresas->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    // An entry without command, children or fixed component stays hidden and is not created.
    EXPECT_EQ(principal->findChild<QAction*>(QStringLiteral("VACIO")), nullptr);
    empresas->trigger();
    EXPECT_EQ(comandos, (QStringList{"ID_COMANDO=1"}));
    // Shortcut resolution: the database shortcut finds the created item.
    EXPECT_EQ(def->FindShortCut(TextToShortCut(QStringLiteral("Ctrl+E")), 0), empresas);
    EXPECT_EQ(def->FindShortCut(TextToShortCut(QStringLiteral("Ctrl+E")), 1), nullptr);
}

// Position in the bar follows GroupIndex. &Archivo has none and comes first, the created &Libros
// has 2 and A&yuda 5, so the new menu goes between them although it was added last.
TEST_F(MenusDB, AMenuCreatedInTheBarSitsByItsRowsOrderAmongTheFormsOwnMenus) {
    Load();
    principal->barra->addMenu(QStringLiteral("&Archivo"));
    principal->barra->addMenu(QStringLiteral("A&yuda"))->setProperty("GroupIndex", 5);
    AplicarMenus(menus.get(), principal);
    QStringList titulos;
    for (QAction* a : principal->barra->actions())
        titulos << a->text();
    EXPECT_EQ(titulos, (QStringList{"&Archivo", "&Libros", "A&yuda"}));
    auto* libros = principal->findChild<QMenu*>(QStringLiteral("LIBROS"));
    ASSERT_NE(libros, nullptr);
    EXPECT_EQ(libros->menuAction()->property("GroupIndex").toInt(), 2);
    // A child's menu of group 3 is merged between them and replaces nothing.
    QMenuBar hijo;
    QMenu herramientas(QStringLiteral("Herramientas"));
    herramientas.setProperty("GroupIndex", 3);
    hijo.addMenu(&herramientas);
    MezclarMenus(principal->barra, &hijo);
    titulos.clear();
    for (QAction* a : principal->barra->actions())
        if (a->isVisible())
            titulos << a->text();
    EXPECT_EQ(titulos, (QStringList{"&Archivo", "&Libros", "Herramientas", "A&yuda"}));
    // A null child bar undoes the merge. It must happen here because the main bar outlives hijo
    // and herramientas, which are local to this test.
    MezclarMenus(principal->barra, nullptr);
}

TEST_F(MenusDB, ClassRowsApplyToEveryDescendantOfTheClass) {
    Load();
    auto* f = new TFormChild(principal);
    auto* bar = new QMenuBar(f);
    bar->setObjectName(QStringLiteral("MainMenu"));
    // Name and bar are set before AfterConstruction, which applies the menus by the form's name
    // and class chain.
    f->setObjectName(QStringLiteral("FormFacturas"));
    // The chain starts with the form's own name and then lists its classes in brackets, from the
    // most derived to the framework's base. A row for any of them can therefore reach this form.
    EXPECT_EQ(CadenaFormulario(f),
              (QStringList{"FormFacturas", "[TFormChild]", "[TFormBase]", "[TQelFormBase]"}));
    f->AfterConstruction();
    ASSERT_NE(f->FormMenu(), nullptr);
    auto* conexiones = f->findChild<QAction*>(QStringLiteral("CONEXIONES"));
    ASSERT_NE(conexiones, nullptr);
    // The database shortcut reaches the item through the form's key map, not Qt's.
    f->Mostrar();
    ProcessEvents();
    int key = Qt::Key_K;
    EXPECT_TRUE(f->FormKeyDown(key, Qt::ControlModifier));
    ASSERT_EQ(comandos.size(), 1);
    EXPECT_EQ(comandos[0], QStringLiteral("ID_COMANDO=3"));
    // The menu shortcut consumed the key, so no shared action of the key table ran in addition.
    EXPECT_TRUE(dmp.ejecutadas.isEmpty());
}

// A checkable item run by its database shortcut changes its check mark once per key.
TEST_F(MenusDB, ACheckableItemRunByItsDatabaseShortcutTogglesOnce) {
    Load();
    auto* f = new TFormChild(principal);
    auto* bar = new QMenuBar(f);
    bar->setObjectName(QStringLiteral("MainMenu"));
    f->setObjectName(QStringLiteral("FormFacturas"));
    f->AfterConstruction();
    auto* conexiones = f->findChild<QAction*>(QStringLiteral("CONEXIONES"));
    ASSERT_NE(conexiones, nullptr);
    conexiones->setCheckable(true);
    f->Mostrar();
    ProcessEvents();
    // The first key must check the item and the second uncheck it. An item toggled twice per key
    // would end where it began and fail at the first round.
    for (const bool marcado : {true, false}) {
        int key = Qt::Key_K;
        EXPECT_TRUE(f->FormKeyDown(key, Qt::ControlModifier));
        EXPECT_EQ(conexiones->isChecked(), marcado);
    }
    EXPECT_EQ(comandos.size(), 2) << "each key runs the item once";
}

TEST_F(MenusDB, ChildMenusAreMergedIntoTheMainBarByGroup) {
    QMenuBar principalBar;
    QMenu archivo(QStringLiteral("Archivo"));
    QMenu ayuda(QStringLiteral("Ayuda"));
    ayuda.setProperty("GroupIndex", 5);
    principalBar.addMenu(&archivo);
    principalBar.addMenu(&ayuda);
    QMenuBar hijoBar;
    QMenu herramientas(QStringLiteral("Herramientas"));
    herramientas.setProperty("GroupIndex", 3);
    hijoBar.addMenu(&herramientas);
    MezclarMenus(&principalBar, &hijoBar);
    QStringList titulos;
    for (QAction* a : principalBar.actions())
        titulos << a->text();
    EXPECT_EQ(titulos, (QStringList{"Archivo", "Herramientas", "Ayuda"}));
    MezclarMenus(&principalBar, nullptr);
    // All actions are counted here, hidden ones included, so the merged menu must really have left
    // the bar.
    EXPECT_EQ(principalBar.actions().size(), 2);
}

TEST(MenuModel, ALoopDeeperThanTwentyLevelsFailsAndRingsAreNeverShown) {
    TQelFormMenu menu(nullptr);
    // Builds a chain in which each item belongs to the one before: I0 is the root, I1 belongs to
    // I0, and so on to I21, which lies 21 levels below the root and so exceeds the limit of
    // twenty.
    for (int i = 0; i < 22; ++i) {
        TQelFormMenuItem* it = menu.Add();
        it->codigo = QStringLiteral("I%1").arg(i);
        it->perteneceA = i ? QStringLiteral("I%1").arg(i - 1) : QString();
        it->visible = true;
        // Marked as fixed because an entry without command, children or fixed component would stay
        // hidden.
        it->esFijo = true;
    }
    try {
        menu.Resolve();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Posiblemente hay un búcle en la definición de los menús"));
    }
    TQelFormMenu ring(nullptr);
    // Each pair reads item:parent, so "A:B" makes A belong to B. With "B:A" neither has an empty
    // parent, the ring hangs from no root, and Resolve finishes without the loop error.
    for (const char* pair : {"A:B", "B:A"}) {
        TQelFormMenuItem* it = ring.Add();
        it->codigo = QString::fromLatin1(pair).left(1);
        it->perteneceA = QString::fromLatin1(pair).mid(2);
        it->visible = true;
    }
    EXPECT_NO_THROW(ring.Resolve());
}

} // namespace
