// The life of a form on a real connection: the form transaction and its outcome, the hiding and
// showing of forms, zoom, the exit of data-bound controls, the stored window placement, refresh
// notifications and deferred posts.
#include "support.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"
#include "platform/xml/xmldoc.h"
#include "support/committedsql.h"
#include "support/testdb.h"
#include "support/tracecapture.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Each test gets its own database, connection and main window. dm holds a bare pointer to the
// connection that qdb owns, so dm must not be used once qdb is reset.
class FormLife : public ::testing::Test {
protected:
    FormLife() {
        RegisterDataSetHooks();
        qdb = std::make_unique<TQelDB>(file.path(), TestDatabase::user(), QString(), QString(),
                                       QString(), true, false);
        dm.db = qdb.get();
        principal = ShowFormPrincipal(&dm);
    }
    // The main window goes first, because the forms under it hold transactions on the connection;
    // the connection is then closed before the database file's own object is destroyed.
    ~FormLife() override {
        DeleteFormPrincipal(principal);
        qdb.reset();
    }

    // A form whose statement `ins` works in the form transaction.
    TFormBase* Form(TIBSQL*& ins, bool abrir = true) {
        // The order matters: SetAbrirDatasets has to come before AfterConstruction, which starts
        // the form transaction or leaves it inactive according to that flag. The statement is also
        // put on the transaction before that call.
        auto* f = new TFormBase(principal);
        f->setObjectName(QStringLiteral("FormTx"));
        f->SetAbrirDatasets(abrir);
        ins = new TIBSQL(f);
        ins->SetTransaction(f->IBT());
        f->AfterConstruction();
        return f;
    }

    // What another transaction sees once committed.
    int Committed(const QString& sql) {
        int n = 0;
        // The query runs in a transaction apart from the form's. With read_committed and
        // rec_version it reads the last committed version of a row, so the form's pending work
        // neither shows up nor blocks the count.
        RunCommitted(qdb->Connection(), sql,
                     [&](TIBSQL& q) {
                         n = q.Fields(0).AsInteger();
                         q.Close();
                     },
                     {QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        return n;
    }
    void ExecCommitted(const QString& sql) { RunCommitted(qdb->Connection(), sql); }

    TestDatabase file;
    std::unique_ptr<TQelDB> qdb;
    TestDM dm;
    TestFormPrincipal* principal;
};

// The two constants go together: the insert adds one row of series T and the count looks at that
// series alone, so the result is 1 if the work was committed and 0 if it was rolled back.
const QString kPedidos = QStringLiteral("select count(*) from DS_PEDIDOS where SERIE = 'T'");
const QString kInsertar = QStringLiteral("insert into DS_PEDIDOS (SERIE, NUMERO) values ('T', 1)");

TEST_F(FormLife, TheFormTransactionRunsOnTheConnectionAndStartsWithTheOpening) {
    TIBSQL* ins = nullptr;
    TFormBase* f = Form(ins);
    EXPECT_EQ(f->IBT()->DefaultDatabase(), qdb->Connection());
    EXPECT_EQ(ins->Database(), qdb->Connection());
    EXPECT_EQ(f->IBTransaction(), f->IBT());
    EXPECT_TRUE(f->IBT()->Active());
    // With nowait a lock conflict is reported at once instead of leaving the form waiting for the
    // other transaction.
    for (const char* p : {"write", "read_committed", "rec_version", "nowait"})
        EXPECT_TRUE(f->IBT()->Params().IndexOf(QLatin1String(p)) >= 0) << p;
    // Switching the form transaction moves the components that were on the old one.
    TIBTransaction otra;
    otra.SetDefaultDatabase(qdb->Connection());
    f->SetIBTransaction(&otra);
    EXPECT_EQ(ins->Transaction(), &otra);
    // otra is a local that dies at the end of the test, before the form does, so the statement has
    // to be back on the form's own transaction by then.
    f->SetIBTransaction(f->IBT());
    EXPECT_EQ(ins->Transaction(), f->IBT());
}

// One way to end a form: `end` is run on the open form after an insert, and `committed` is the
// count that must follow, 1 for kept work and 0 for undone work.
struct OutcomeCase {
    const char* name;
    bool autoCommit;
    std::function<void(TQelFormBase*)> end;
    int committed; // rows another transaction sees afterwards
};

class TransactionOutcome : public FormLife, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TransactionOutcome, AutoCommitDecidesWhatTheWorkBecomes) {
    const OutcomeCase& c = GetParam();
    TIBSQL* ins = nullptr;
    TFormBase* f = Form(ins);
    f->SetAutoCommit(c.autoCommit);
    // Without AutoCommit the form works in its caller's transaction.
    TIBTransaction externa;
    // The caller's transaction has to be started here, since the form does not own it.
    // SetIBTransaction then moves the statement over, which the assertion confirms before any work
    // is done.
    if (!c.autoCommit) {
        externa.SetDefaultDatabase(qdb->Connection());
        externa.StartTransaction();
        f->SetIBTransaction(&externa);
        ASSERT_EQ(ins->Transaction(), &externa);
    }
    f->Mostrar();
    // The insert runs after the form is shown, so the work is pending in whichever transaction the
    // form now uses when the ending comes.
    ins->SetSQLText(kInsertar);
    ins->ExecQuery();
    c.end(f);
    ProcessEvents();
    if (!c.autoCommit) {
        // The form did not own the outcome: the transaction is still open, with the work.
        ASSERT_TRUE(externa.Active());
        // The caller's commit makes the row visible. This is why the case without AutoCommit
        // expects 1 although the form was cancelled.
        externa.Commit();
    }
    EXPECT_EQ(Committed(kPedidos), c.committed);
}

// Two cases call Cancelar and differ in AutoCommit: with it the form rolls back and the count is
// 0, without it the row survives for the caller's commit and the count is 1. The names become part
// of the test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tabla, TransactionOutcome,
    ::testing::Values(
        OutcomeCase{"AcceptCommits", true, [](TQelFormBase* f) { f->Aceptar(); }, 1},
        OutcomeCase{"CancelRollsBack", true, [](TQelFormBase* f) { f->Cancelar(); }, 0},
        OutcomeCase{"CloseRollsBack", true, [](TQelFormBase* f) { f->Close(); }, 0},
        OutcomeCase{"DestroyRollsBack", true, [](TQelFormBase* f) { delete f->Ventana(); }, 0},
        OutcomeCase{"WithoutAutoCommitTheCallerDecides", false,
                    [](TQelFormBase* f) { f->Cancelar(); }, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FormLife, HidingAModalFormRollsBackAndCancels) {
    TIBSQL* ins = nullptr;
    TFormBase* f = Form(ins);
    // Both variables start with values that the expectations reject, so the test also fails if the
    // timer's work never runs.
    bool activaTrasOcultar = true;
    int resultadoTrasOcultar = -1;
    // ShowModal does not return until the form ends, so the work is queued beforehand and runs
    // inside the modal loop.
    QTimer::singleShot(0, f, [&]() {
        ins->SetSQLText(kInsertar);
        ins->ExecQuery();
        f->hide();
        // Read between hide and Close, so that the rollback and the cancel result are shown to
        // come from the hiding and not from the closing.
        activaTrasOcultar = f->IBT()->Active();
        resultadoTrasOcultar = f->ModalResult();
        f->Close();
    });
    EXPECT_EQ(f->ShowModal(), mrCancel);
    EXPECT_FALSE(activaTrasOcultar);
    EXPECT_EQ(resultadoTrasOcultar, mrCancel);
    EXPECT_EQ(Committed(kPedidos), 0);
}

TEST_F(FormLife, ShowingStartsTheTransactionThatTheOpeningDidNot) {
    TIBSQL* ins = nullptr;
    // Without the opening of datasets AfterConstruction leaves the transaction inactive, so
    // Mostrar is what has to start it.
    TFormBase* f = Form(ins, false);
    EXPECT_FALSE(f->IBT()->Active());
    int shows = 0;
    f->OnShow = [&](QObject*) { ++shows; };
    f->Mostrar();
    EXPECT_TRUE(f->IBT()->Active());
    EXPECT_EQ(shows, 1);
}

// ---- Zoom ------------------------------------------------------------------------------------

TEST_F(FormLife, ZoomRescalesGridsAndToolBarsAndIgnoresInvalidFactors) {
    auto* f = new TFormBase(principal);
    auto* grid = new QTableView(f);
    QFont font = grid->font();
    font.setPointSize(10);
    grid->setFont(font);
    auto* bar = new QToolBar(f);
    f->AfterConstruction();
    // 0 and -1 are rejected and 1.0 changes nothing, so in all three rounds the zoom stays at 1
    // and the grid font at 10 points.
    for (double z : {0.0, -1.0, 1.0}) {
        f->SetZoom(z);
        EXPECT_EQ(f->Zoom(), 1.0);
        EXPECT_EQ(grid->font().pointSize(), 10);
    }
    // 10 points by 1.5 gives 15. At this factor the tool bar also has room for the text under its
    // icons.
    f->SetZoom(1.5);
    EXPECT_EQ(grid->font().pointSize(), 15);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The factor applies to the original size, not to the current one: 10 by 1.2 gives 12, whereas
    // scaling the 15 points again would give 18. The tool bar goes back to icons alone.
    f->SetZoom(1.2);
    EXPECT_EQ(grid->font().pointSize(), 12);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // A new form takes the main window's zoom when it is loaded.
    principal->SetZoom(2.0);
    auto* g = new TFormBase(principal);
    auto* otroGrid = new QTableView(g);
    otroGrid->setFont(font);
    // The grid's font is set before this call, which takes the main window's zoom and scales what
    // the form already holds: 10 points by 2.0 gives 20.
    g->AfterConstruction();
    EXPECT_EQ(g->Zoom(), 2.0);
    EXPECT_EQ(otroGrid->font().pointSize(), 20);
    principal->SetZoom(1.0);
}

// ---- Exit of data-bound controls -------------------------------------------------------------

class EditConFuente : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QObject* DataSource MEMBER fuente)
public:
    using QLineEdit::QLineEdit;
    // Stays null in these tests. Having a DataSource property is enough for the control's exit to
    // be reported to the form.
    QObject* fuente = nullptr;
};

// Replaces the form's exit handling with a log of the controls' names, in the order in which they
// were left.
class FormSalidas : public TFormBase {
public:
    using TFormBase::TFormBase;
    void DoControlExit(QObject* sender) override { salidas << sender->objectName(); }
    QStringList salidas;
};

TEST_F(FormLife, DataBoundControlsWithoutTheirOwnExitReportToTheForm) {
    auto* f = new FormSalidas(principal);
    auto* enlazado = new EditConFuente(f);
    enlazado->setObjectName(QStringLiteral("Enlazado"));
    auto* propio = new EditConFuente(f);
    propio->setObjectName(QStringLiteral("Propio"));
    // This dynamic property tells the form that the control handles its own exit, so leaving it
    // must not be reported although it has a DataSource.
    propio->setProperty("OnExitPropio", true);
    auto* suelto = new QLineEdit(f);
    suelto->setObjectName(QStringLiteral("Suelto"));
    auto* layout = new QVBoxLayout(f);
    for (QWidget* w : {static_cast<QWidget*>(enlazado), static_cast<QWidget*>(propio),
                       static_cast<QWidget*>(suelto)})
        layout->addWidget(w);
    f->AfterConstruction();
    f->show();
    f->activateWindow();
    ProcessEvents();
    // The focus walks through the three controls and back, so each one is left once: Enlazado,
    // Propio and Suelto. Of those three exits the first alone may reach the form, since Propio has
    // its own and Suelto has no DataSource.
    enlazado->setFocus();
    propio->setFocus();
    suelto->setFocus();
    enlazado->setFocus();
    ProcessEvents();
    EXPECT_EQ(f->salidas, (QStringList{"Enlazado"}));
}

// A form whose controls' exit fails (a refused save) and an edit whose own focus-out handler
// fails.
class FormQueFalla : public TFormBase {
public:
    using TFormBase::TFormBase;
    void DoControlExit(QObject* sender) override {
        if (fallar)
            throw Exception(QStringLiteral("Fallo al dejar ") + sender->objectName());
    }
    // Lets a test turn the form's failure off, so that a later error can come from the edit's own
    // handler alone.
    bool fallar = true;
};

class EditQueFalla : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    void focusOutEvent(QFocusEvent* e) override {
        // The base class runs first, so the line edit has finished its own focus-out work before
        // the exception leaves the handler.
        QLineEdit::focusOutEvent(e);
        throw Exception(QStringLiteral("Fallo en la salida de ") + objectName());
    }
};

// No exception of a focus change, of a focus-out handler or of a timer ends the program: the
// focus moved by code outside any event (as Qt moves it when a window is activated, where no
// event delivery catches), by another window taking it, and a timer's work; each error reaches
// the handler once, and the focus goes back to the control whose exit failed.
TEST_F(FormLife, NoExceptionOfAFocusChangeOrATimerEndsTheProgram) {
    QStringList errores;
    // The handler captures a local list by reference, so the previous one is kept and must be put
    // back before the test returns.
    const TQelExceptionHandler previo = TQelApplication::SetExceptionHandler(
        [&errores](std::exception_ptr e) { errores << ExceptionMessage(e); });
    auto* f = new FormQueFalla(principal);
    auto* enlazado = new EditConFuente(f);
    enlazado->setObjectName(QStringLiteral("Enlazado"));
    auto* suelto = new QLineEdit(f);
    suelto->setObjectName(QStringLiteral("Suelto"));
    auto* falla = new EditQueFalla(f);
    falla->setObjectName(QStringLiteral("Falla"));
    auto* layout = new QVBoxLayout(f);
    for (QWidget* w : {static_cast<QWidget*>(enlazado), static_cast<QWidget*>(suelto),
                       static_cast<QWidget*>(falla)})
        layout->addWidget(w);
    f->AfterConstruction();
    f->show();
    f->activateWindow();
    ProcessEvents();
    enlazado->setFocus();
    ProcessEvents();
    // Drops anything reported while the form was being shown, so that the next check counts the
    // errors of one focus change.
    errores.clear();

    // The form's exit handler fails while Qt moves the focus.
    EXPECT_NO_THROW(suelto->setFocus());
    ProcessEvents();
    // One error for one failed exit. Handing the focus back makes Suelto lose it in turn, but that
    // adds nothing, because Suelto has no DataSource and its exit is not reported.
    EXPECT_EQ(errores, QStringList{QStringLiteral("Fallo al dejar Enlazado")});
    EXPECT_EQ(QApplication::focusWidget(), enlazado) << "the focus back on the control";

    // Another window taking the focus is no leave of the control's.
    errores.clear();
    // fallar is still true here, so an exit reported for Enlazado would leave an error in the
    // list; the list must stay empty.
    QWidget otra;
    auto* otraEdit = new QLineEdit(&otra);
    otra.show();
    EXPECT_NO_THROW({
        QApplication::setActiveWindow(&otra);
        otraEdit->setFocus();
    });
    ProcessEvents();
    EXPECT_TRUE(errores.isEmpty()) << errores.join(u'|').toStdString();
    // Returns to the form's window, so that the next part starts with the form active and its
    // controls able to take the focus.
    otra.hide();
    QApplication::setActiveWindow(f);
    ProcessEvents();

    // A focus-out handler that fails, whether the focus leaves it by code or for another window.
    f->fallar = false;
    // With the form's failure switched off, the errors that follow can come from Falla's
    // focusOutEvent alone.
    falla->setFocus();
    ProcessEvents();
    errores.clear();
    EXPECT_NO_THROW(suelto->setFocus());
    ProcessEvents();
    // The focus is put on Falla again, so that the second leave, caused by the other window's
    // activation, also starts from it.
    falla->setFocus();
    ProcessEvents();
    otra.show();
    EXPECT_NO_THROW(QApplication::setActiveWindow(&otra));
    ProcessEvents();
    // Two leaves give two equal messages: one when the code moved the focus to Suelto, one when
    // the other window was activated.
    EXPECT_EQ(errores, (QStringList{QStringLiteral("Fallo en la salida de Falla"),
                                    QStringLiteral("Fallo en la salida de Falla")}));

    // A timer's work that fails, and the event loop after it.
    errores.clear();
    // Both timers are queued before the events are processed. The second sets its flag only if the
    // loop goes on delivering after the first one has thrown.
    bool despues = false;
    QTimer::singleShot(0, f, [] { throw Exception(QStringLiteral("Fallo del temporizador")); });
    QTimer::singleShot(0, f, [&despues] { despues = true; });
    ProcessEvents();
    EXPECT_EQ(errores, QStringList{QStringLiteral("Fallo del temporizador")});
    EXPECT_TRUE(despues);

    // Must come before the test returns: the handler set above writes to `errores`, which is
    // destroyed with this scope.
    TQelApplication::SetExceptionHandler(previo);
    delete f;
    ProcessEvents();
}

// ---- Window placement ------------------------------------------------------------------------

class Placement : public FormLife {
protected:
    // The object's name is also the name of the node in the file, so it has to match the FormSitio
    // element that the tests write. Two forms made here share one stored placement.
    TFormBase* Nuevo() {
        auto* f = new TFormBase(principal);
        f->setObjectName(QStringLiteral("FormSitio"));
        f->AfterConstruction();
        f->SetPropStorage(fichero, f->objectName());
        return f;
    }
    // Opening with WriteOnly truncates the file, so each call replaces the whole configuration.
    // The file is closed when `out` goes out of scope, before a form reads it.
    void Guardar(const QString& xml) {
        QFile out(fichero);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml.toUtf8());
    }
    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    QString fichero = dir.filePath(QStringLiteral("qelvopendrel.xml"));
};

TEST_F(Placement, ClosingStoresThePlacementUnderTheFormsNodeAndAnotherFormGetsItBack) {
    // The file starts with an unrelated node, which lets the test tell an update of the file from
    // a rewrite that would lose the other settings.
    Guardar(QStringLiteral("<?xml version=\"1.0\"?><CONFIG><DEBUG NivelDebug=\"3\"/></CONFIG>"));
    TFormBase* f = Nuevo();
    f->setGeometry(30, 40, 300, 200);
    ASSERT_TRUE(f->Close());
    ProcessEvents();
    const XmlDocument doc = XmlDocument::FromFile(fichero, false);
    // What the file held before stays.
    EXPECT_FALSE(doc.Root().FindChild(QStringLiteral("DEBUG")).IsNull());
    XmlNode nodo = doc.Root().FindChild(QStringLiteral("FormSitio"));
    ASSERT_FALSE(nodo.IsNull());
    QStringList valores;
    for (const char* n : {"WindowState", "Top", "Width", "Height", "Left", "WasMaximized"})
        valores << nodo.FindChild(QLatin1String(n)).Attribute(QStringLiteral("Value"));
    // In the order asked for above: Top is y, 40, and Left is x, 30. The flag is stored as the
    // text False.
    EXPECT_EQ(valores, (QStringList{"wsNormal", "40", "300", "200", "30", "False"}));

    // A second form with the same name reads the node the first one left, which checks that what
    // is written can be read back.
    TFormBase* g = Nuevo();
    g->XMLPropStorageRestoreProperties();
    EXPECT_EQ(g->geometry(), QRect(30, 40, 300, 200));
    EXPECT_EQ(g->EstadoVentanaInicial(), Qt::WindowNoState);
}

TEST_F(Placement, APositionOffTheWorkAreaIsCentred) {
    // Left is far off the screen while Top would fit by itself; still, both coordinates are
    // replaced by the centred ones.
    Guardar(QStringLiteral("<CONFIG><FormSitio><Left Value=\"9000\"/><Top Value=\"50\"/>"
                           "<Width Value=\"200\"/><Height Value=\"100\"/></FormSitio></CONFIG>"));
    TFormBase* f = Nuevo();
    f->XMLPropStorageRestoreProperties();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(f->size(), QSize(200, 100));
    // Half of the free room on each side. On an area of 800 by 600, a window of 200 by 100 goes to
    // x = (800 - 200) / 2 = 300 and y = (600 - 100) / 2 = 250. An odd remainder is rounded, so a
    // width of 801 gives 300.5 and then 301.
    EXPECT_EQ(f->pos(), QPoint(int(std::lround((area.width() - 200) / 2.0)),
                               int(std::lround((area.height() - 100) / 2.0))));
}

// A placement stored on a taller or wider screen is brought inside: the window moves in, and a
// window larger than the room shrinks to it, so that its buttons can be reached. A window shown
// in the main window's area is brought inside the part of the area the screen shows.
TEST_F(Placement, APlacementPartlyOffTheRoomIsBroughtInside) {
    // The cases are worked out from the real screen, so that they stick out by the same amount
    // whatever its size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Caso {
        const char* nombre;
        bool enArea; // shown in the main window's area
        int left, top, width, height;
    };
    // The first window starts 100 above the bottom and is 300 high, so 200 of it would be hidden;
    // the second starts 50 from the right edge with a width of 300, so 250 would be. The third
    // cannot fit at any position and has to shrink.
    const Caso casos[] = {
        {"below the screen's bottom", false, 40, area.height() - 100, 200, 300},
        {"right of the screen's edge", false, area.width() - 50, 20, 300, 100},
        {"taller than the screen", false, 10, 10, 200, area.height() + 200},
        {"below the area's bottom", true, 30, 400, 300, 350},
        {"taller than the area", true, 0, 0, 300, 2000},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Guardar(QStringLiteral("<CONFIG><FormSitio><Left Value=\"%1\"/><Top Value=\"%2\"/>"
                               "<Width Value=\"%3\"/><Height Value=\"%4\"/></FormSitio></CONFIG>")
                    .arg(c.left)
                    .arg(c.top)
                    .arg(c.width)
                    .arg(c.height));
        // Nuevo cannot be used here: SetEsMDIChild has to be called before AfterConstruction, and
        // Nuevo has already made that call when it returns.
        auto* f = new TFormBase(principal);
        f->setObjectName(QStringLiteral("FormSitio"));
        f->SetEsMDIChild(c.enArea);
        f->AfterConstruction();
        f->SetPropStorage(fichero, f->objectName());
        f->XMLPropStorageRestoreProperties();
        f->Mostrar();
        ProcessEvents();
        QWidget* v = f->Ventana();
        // A form in the main window's area is placed in the coordinates of the area's viewport,
        // any other in those of the screen, so the room is measured accordingly.
        const QRect sala = c.enArea ? principal->area->viewport()->rect() : area;
        // For a form in the area, Ventana is a separate outer window around it; otherwise it is
        // the form itself. The checks below depend on that, because position and size are read
        // from the outer window.
        ASSERT_EQ(c.enArea, v != f);
        // As stored: where the frame is, and the size inside it (a sub-window's with its frame).
        const QRect puesto(v->pos(), v->size());
        EXPECT_TRUE(sala.contains(puesto))
            << puesto.x() << "," << puesto.y() << " " << puesto.width() << "x" << puesto.height();
        // Nothing moved that did not have to.
        if (c.width <= sala.width())
            EXPECT_EQ(v->width(), c.width);
        // Applies when the stored window fits across the room. In the first case 40 + 200 = 240
        // fits, so x must stay at 40 while y changes; in the second the right edge lies beyond the
        // screen, so x is free to move.
        if (c.left + c.width <= sala.width())
            EXPECT_EQ(v->x(), c.left);
        // The outer window is deleted rather than the form, so that no empty frame is left in the
        // area for the next round.
        delete v;
        ProcessEvents();
    }
}

// A placement stored without a size must not make the window invisible: the form keeps its
// own size and takes the stored position.
TEST_F(Placement, AStoredSizeOfZeroKeepsTheFormsSize) {
    // One dimension of zero or less discards both. With 500 by 0 the form stays at 400 by 300, so
    // the valid width of 500 is not used on its own.
    for (const char* tam : {"<Width Value=\"0\"/><Height Value=\"0\"/>",
                            "<Width Value=\"500\"/><Height Value=\"0\"/>",
                            "<Width Value=\"-3\"/><Height Value=\"200\"/>"}) {
        SCOPED_TRACE(tam);
        Guardar(QStringLiteral("<CONFIG><FormSitio><Left Value=\"20\"/><Top Value=\"30\"/>") +
                QLatin1String(tam) + QStringLiteral("</FormSitio></CONFIG>"));
        TFormBase* f = Nuevo();
        // Gives the form a known size before restoring, different from the stored ones, so that
        // the check can tell which was kept.
        f->resize(400, 300);
        f->XMLPropStorageRestoreProperties();
        EXPECT_EQ(f->geometry(), QRect(20, 30, 400, 300));
        delete f;
    }
}

TEST_F(Placement, AFormStoredMaximizedOpensNormalAndIsMaximizedOnceInitialised) {
    // The two values disagree on purpose: WasMaximized decides how the form opens, and WindowState
    // on its own would leave it normal.
    Guardar(QStringLiteral("<CONFIG><FormSitio><WindowState Value=\"wsNormal\"/>"
                           "<WasMaximized Value=\"True\"/></FormSitio></CONFIG>"));
    TFormBase* f = Nuevo();
    f->XMLPropStorageRestoreProperties();
    // Restoring just records the state to apply. The window is still normal at this point and
    // DespuesDeCrear maximizes it, so skipping that call would leave the form at its normal size.
    EXPECT_EQ(f->EstadoVentanaInicial(), Qt::WindowMaximized);
    EXPECT_FALSE(f->windowState() & Qt::WindowMaximized);
    f->DespuesDeCrear();
    EXPECT_TRUE(f->Ventana()->windowState() & Qt::WindowMaximized);
    // Saving a maximized form keeps its normal bounds and remembers it was maximized.
    f->XMLPropStorageSavingProperties();
    // The file is read again after saving. It must hold the same pair as before, or the next
    // opening would lose either the maximized state or the normal bounds.
    const XmlDocument doc = XmlDocument::FromFile(fichero, false);
    XmlNode nodo = doc.Root().FindChild(QStringLiteral("FormSitio"));
    EXPECT_EQ(nodo.FindChild(QStringLiteral("WasMaximized")).Attribute(QStringLiteral("Value")),
              QStringLiteral("True"));
    EXPECT_EQ(nodo.FindChild(QStringLiteral("WindowState")).Attribute(QStringLiteral("Value")),
              QStringLiteral("wsNormal"));
}

// ---- Refresh notifications and deferred posts ------------------------------------------------

TEST_F(FormLife, ARefreshTextReopensTheDatasetsOfItsTableOnTheirRecord) {
    ExecCommitted(QStringLiteral("insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (1, 'C1', "
                                 "'Uno')"));
    ExecCommitted(QStringLiteral("insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (2, 'C2', "
                                 "'Dos')"));
    auto* f = new TFormBase(principal);
    f->SetRefrescarDatasets(true);
    auto* ds = new TIBDataSet(f);
    ds->SetTransaction(f->IBT());
    ds->SetSelectSQL(QStringLiteral("select ID, NOMBRE from DS_CLIENTES order by ID"));
    f->AfterConstruction();
    ds->Open();
    // Moves to the record with ID 2, so that the return to it after the reopening differs from
    // merely landing on the first row.
    ds->Next();
    int aperturas = 0;
    // Set after the first Open, so the counter holds reopenings alone.
    ds->AfterOpen = [&](TDataSet*) { ++aperturas; };
    // Added by another transaction while the dataset is open; the dataset can show it only after
    // being opened again.
    ExecCommitted(QStringLiteral("insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (3, 'C3', "
                                 "'Tres')"));
    f->IBT()->CommitRetaining();
    // Delivery has two steps: sendPostedEvents hands the posted text to the form at once, and
    // ProcesarNotificaciones then acts on it. Nothing depends on the event loop, so the counter
    // can be checked right after the call.
    auto avisar = [&](const QString& texto) {
        PostQelMessageText(f, UWM_UDPMENSAJE, texto);
        QCoreApplication::sendPostedEvents(f);
        f->ProcesarNotificaciones();
    };
    // The first line of the text is the table. No dataset of this form reads OTRA_TABLA, so
    // nothing is reopened although an ID 1 exists in DS_CLIENTES.
    avisar(QStringLiteral("OTRA_TABLA\r\nID=1"));
    EXPECT_EQ(aperturas, 0);
    avisar(QStringLiteral("DS_CLIENTES\r\nID=3"));
    EXPECT_EQ(aperturas, 1);
    // The notice names ID 3, yet the dataset goes back to the record it was on, ID 2.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
    int filas = 0;
    for (ds->First(); !ds->Eof(); ds->Next())
        ++filas;
    // The two first rows and the one added later, which shows that the reopening ran the query
    // again.
    EXPECT_EQ(filas, 3);
    // With the switch off, even a notice about the dataset's own table is ignored and the counter
    // stays at 1.
    f->SetRefrescarDatasets(false);
    avisar(QStringLiteral("DS_CLIENTES"));
    EXPECT_EQ(aperturas, 1);
}

class DeferredPost : public FormLife {
protected:
    void SetUp() override {
        ExecCommitted(QStringLiteral("insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (1, "
                                     "'C1', 'Uno')"));
        f = new TFormBase(principal);
        ds = new TQelIBDataSet(f);
        ds->SetTransaction(f->IBT());
        ds->SetSelectSQL(QStringLiteral("select * from DS_CLIENTES order by ID"));
        // OLD_ID carries the key as it was before the edit, so the update finds its row even if ID
        // itself were changed.
        ds->SetModifySQL(
            QStringLiteral("update DS_CLIENTES set NOMBRE = :NOMBRE where ID = :OLD_ID"));
        ds->SetRefreshSQL(QStringLiteral("select * from DS_CLIENTES where ID = :ID"));
        f->AfterConstruction();
        ds->Open();
        // Assigned after Open, so a count of 0 means that posting did not reopen the dataset.
        ds->AfterOpen = [this](TDataSet*) { ++aperturas; };
    }
    // Leaves the dataset in edit state with the change pending; posting it is up to the message
    // sent by Enviar.
    void Editar(const QString& nombre) {
        ds->Edit();
        ds->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(nombre);
    }
    // The object may be a field or the dataset itself, and the tests use both. The message is
    // delivered before the call returns, so the state can be checked straight away.
    void Enviar(QObject* objeto) {
        PostQelMessageObject(f, UWM_POSTDATASET, objeto);
        QCoreApplication::sendPostedEvents(f);
    }
    TFormBase* f = nullptr;
    TQelIBDataSet* ds = nullptr;
    int aperturas = 0;
};

TEST_F(DeferredPost, AFieldPostsItsDatasetTracesAndCommitsUnlessItDelaysThePost) {
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    // setProperty on an undeclared name quietly creates a dynamic property, so the test first
    // makes sure that the field really publishes DelayPost.
    ASSERT_TRUE(IsPublishedProp(nombre, QStringLiteral("DelayPost")));
    nombre->setProperty("DelayPost", true);
    Editar(QStringLiteral("Nuevo"));
    Enviar(nombre);
    // The field delays its post, so the message leaves the change pending in the dataset.
    EXPECT_EQ(ds->State(), dsEdit);
    nombre->setProperty("DelayPost", false);
    // Capturing starts after the delayed message, so the lines counted below belong to the second
    // one.
    TraceCapture trace;
    Enviar(nombre);
    EXPECT_EQ(ds->State(), dsBrowse);
    const QString linea =
        QStringLiteral("TFormBase.OnUWMPostDataSet NOMBRE IsNull: 0, AsString: Nuevo");
    // The same line is expected twice for one message, with the field's name, its null flag as 0
    // and the new value.
    EXPECT_EQ(trace.Lines().count(linea), 2) << trace.Text().toStdString();
    // Read from another transaction, so a count of 1 shows that the change was committed and not
    // merely posted.
    EXPECT_EQ(Committed(QStringLiteral("select count(*) from DS_CLIENTES where NOMBRE = 'Nuevo'")),
              1);
    EXPECT_EQ(aperturas, 0);
}

TEST_F(DeferredPost, ManualInsertionReopensOnTheRecordAndABrowsingDatasetIsLeftAlone) {
    // The dataset is browsing, with nothing to post, so the message must not reopen it.
    Enviar(ds);
    EXPECT_EQ(aperturas, 0);
    // With this property set, the post is followed by a reopening, unlike in the previous test,
    // where the counter stayed at 0.
    ds->setProperty("InsercionManual", true);
    Editar(QStringLiteral("Otro"));
    Enviar(ds);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(aperturas, 1);
    // The field is read after the reopening, so the value comes from the database, and the dataset
    // is still on the edited record.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOMBRE"))->AsString(), QStringLiteral("Otro"));
}

} // namespace

#include "formlife_test.moc"
