// The main window's tools on the offscreen platform: the message log and its line limit, the
// window list, the about box, the database menus' shortcuts in the main window's key handling,
// and PgUp/PgDn of the data-aware controls on a framework dataset with its own record moves.
#include "support.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/dialogs/dlgacercade.h"
#include "framework_ui/dialogs/dlgmensajes.h"
#include "framework_ui/dialogs/dlgselventana.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "support/sqlfixture.h"
#include "support/testdb.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Runs `action` on the first shown framework dialog of class T; one left open after a while is
// cancelled and fails the test.
template <class T> class AlMostrar {
public:
    // The owner must make this object before the call that opens the dialog, as in
    // `SeleccionarVentana(principal_)`: that call does not come back until the dialog closes, and
    // the 10 ms timer fires from inside its event loop. The timer is a member, so the polling ends
    // with the object.
    explicit AlMostrar(std::function<void(T*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }
    // Tells a test that the action really ran. Expectations inside an action that never started
    // would otherwise be missed without any failure.
    bool Mostrado() const { return mostrado_; }

private:
    void Mirar() {
        // Once the action has run, the same timer turns into a watchdog. More than 5000 ms after
        // the dialog was found, a dialog still visible is cancelled, so that a blocked modal call
        // returns and the run goes on. `dlg_` is null by then if the dialog was deleted.
        if (mostrado_) {
            if (dlg_ && dlg_->isVisible() && reloj_.hasExpired(5000)) {
                ADD_FAILURE() << "the dialog was still open; cancelled";
                dlg_->Cancelar();
            }
            return;
        }
        // A form can be in the list before it is shown, so the type alone is not enough: it must
        // be visible and modal, which means the blocking call is already waiting on it.
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* d = qobject_cast<T*>(f); d && d->isVisible() && d->IsModal()) {
                dlg_ = d;
                // Set before the action runs. An action may process events itself, as the window
                // list's does while it waits for the grid, and the timer then enters here again;
                // with the flag still false the action would start a second time.
                mostrado_ = true;
                reloj_.start();
                QApplication::setActiveWindow(d);
                action_(d);
                // The action may have closed forms, so the loop over the list is not continued
                // after it.
                return;
            }
    }
    std::function<void(T*)> action_;
    QTimer timer_;
    QElapsedTimer reloj_;
    QPointer<T> dlg_;
    bool mostrado_ = false;
};

// The framework's main window with no connection.
class MainWindowTools : public ::testing::Test {
protected:
    // `AfterConstruction` is called by hand, since `new` runs just the constructors, and it comes
    // before the window is shown. Activating the window lets focus work for the tests that send
    // keys.
    MainWindowTools() {
        principal_ = new TFormPrincipal();
        principal_->AfterConstruction();
        principal_->show();
        QApplication::setActiveWindow(principal_);
        ProcessEvents();
    }
    // Deletes the leftover forms one at a time and reads the list afresh after each, because
    // deleting one window may take other forms with it. The loop ends on a pass that finds nothing
    // but the main window, which goes last because it owns forms the tests create.
    ~MainWindowTools() override {
        for (bool otra = true; otra;) {
            otra = false;
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (f != principal_) {
                    // The form's window is deleted, not the form: for a child form it is the MDI
                    // sub-window around it, and deleting that takes the form along.
                    delete f->Ventana();
                    otra = true;
                    break;
                }
        }
        delete principal_.data();
        ProcessEvents();
    }

    // Must stay declared before `ui_`. Members are initialised in order, and the cast below is
    // valid because this scope has already installed a scripted service as the current one.
    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    TQelScriptedUIService& ui_ = static_cast<TQelScriptedUIService&>(UIService());
    QPointer<TFormPrincipal> principal_;
};

// ---- message log -------------------------------------------------------------------------------

TEST_F(MainWindowTools, TheLogKeepsTheNewestLinesAndClosingEmptiesIt) {
    principal_->MostrarMensaje(QString());
    TDlgMensajes* log = principal_->BuscarDlgMensajes();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_TRUE(principal_->LineasMensajes().isEmpty()) << "an empty text only shows the log";
    EXPECT_EQ(log->windowTitle(), "Mensajes");
    EXPECT_EQ(log->geometry().x(), 0);
    EXPECT_EQ(log->height(), 130);

    for (int i = 0; i < 600; ++i)
        principal_->MostrarMensaje(QStringLiteral("m%1").arg(i));
    QStringList lineas = principal_->LineasMensajes();
    // Of m0 to m599 the lines m99 to m599 remain, which is 501 and not 500. The count fits a trim
    // to 500 lines made before the new text goes in: 500 + 1 here, and 500 + 2 = 502 for the text
    // of two lines below.
    ASSERT_EQ(lineas.size(), 501);
    EXPECT_EQ(lineas.first(), "m99");
    EXPECT_EQ(lineas.last(), "m599");
    // A text of two lines takes two.
    principal_->MostrarMensaje(QStringLiteral("*** Alfa ***\r\nhola"));
    lineas = principal_->LineasMensajes();
    EXPECT_EQ(lineas.size(), 502);
    EXPECT_EQ(lineas.mid(500), QStringList({"*** Alfa ***", "hola"}));

    EXPECT_TRUE(log->Close());
    ProcessEvents();
    ASSERT_EQ(principal_->BuscarDlgMensajes(), log) << "closing only hides the log";
    EXPECT_FALSE(log->isVisible());
    EXPECT_TRUE(log->Lineas().isEmpty());
    principal_->MostrarMensaje(QStringLiteral("otra vez"));
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(principal_->LineasMensajes(), QStringList({"otra vez"}));
    EXPECT_TRUE(CerrarFormularios()) << "a log that hides does not stop closing the windows";
}

// The log reopens where the user left it: in the session after it was closed, and in a later
// one from its stored placement, which the dialog's showing no longer replaces by its own place.
TEST_F(MainWindowTools, TheLogReopensWhereItWasLeft) {
    principal_->MostrarMensaje(QStringLiteral("uno"));
    TDlgMensajes* log = principal_->BuscarDlgMensajes();
    ASSERT_NE(log, nullptr);
    QTemporaryDir dir;
    const QString fichero = dir.filePath(QStringLiteral("config.xml"));
    // File and object name together identify the stored placement. The second log below passes the
    // same file and its own object name, so the two names have to be equal for it to find the
    // values.
    log->SetPropStorage(fichero, log->objectName());
    const QRect dejada(150, 90, 420, 160);
    // Differs from the log's own place (x 0, height 130) in both position and height, so falling
    // back to that place cannot pass for a restored one.
    log->setGeometry(dejada);
    EXPECT_TRUE(log->Close());
    ProcessEvents();
    principal_->MostrarMensaje(QStringLiteral("dos"));
    ASSERT_TRUE(log->isVisible());
    EXPECT_EQ(log->geometry(), dejada) << "shown again where it was left";

    // A later session: a new log with the stored placement.
    EXPECT_TRUE(log->Close());
    ProcessEvents();
    // The first log goes before the second is made, which leaves the file as the one carrier of
    // the placement. The new log restores its properties before `Mostrar`, so that showing it has
    // to respect them.
    delete log;
    auto* otro = new TDlgMensajes(principal_.data());
    otro->SetPropStorage(fichero, otro->objectName());
    otro->XMLPropStorageRestoreProperties();
    otro->Mostrar();
    ProcessEvents();
    EXPECT_EQ(otro->geometry(), dejada);
}

// ---- window list -------------------------------------------------------------------------------

TEST_F(MainWindowTools, TheWindowListShowsTheFormsByTitleAndBringsTheChosenOneForward) {
    struct Ventana {
        const char* nombre;
        const char* titulo;
    };
    QList<TQelFormBase*> forms;
    // Chosen to test the order of the list: an empty title, one title used twice and one in lower
    // case. They are created out of order, so creation order cannot pass for sorting.
    for (const Ventana& v : {Ventana{"FormB", "beta"}, Ventana{"FormA", "Alfa"},
                             Ventana{"FormSin", ""}, Ventana{"FormA2", "Alfa"}}) {
        auto* f = new TFormBase(principal_.data());
        f->setObjectName(QString::fromLatin1(v.nombre));
        f->setWindowTitle(QString::fromUtf8(v.titulo));
        f->resize(200, 100);
        f->show();
        forms << f;
    }
    principal_->setWindowTitle("QelvoApp");
    // A window of the program that is no framework form is listed too.
    QWidget ajena;
    ajena.setObjectName(QStringLiteral("Ajena"));
    ajena.setWindowTitle(QStringLiteral("gamma"));
    ajena.show();
    // Hidden untitled widgets without a parent (Qt keeps a maximized sub-window's buttons so
    // while they are off the menu bar) are no window of the user's: they are not listed.
    QWidget oculta;
    QWidget ocultaConNombre;
    ocultaConNombre.setObjectName(QStringLiteral("Oculta"));
    QStringList titulos, nombres;
    // Runs while `SeleccionarVentana` is blocked below. It copies titles and names into locals,
    // since the dialog and its table may be gone when the call returns.
    AlMostrar<TDlgSelVentana> vigia([&](TDlgSelVentana* d) {
        TQelMemoryTable* t = d->MTCab;
        for (t->First(); !t->Eof(); t->Next()) {
            titulos << t->FieldByName("VENTANA_TITULO")->AsString();
            nombres << t->FieldByName("VENTANA_NOMBRE")->AsString();
        }
        TQelDBGrid* g = d->QelDBGrid1;
        EXPECT_EQ(g->DataSet(), t) << "the grid shows the table";
        EXPECT_EQ(g->model()->headerData(0, Qt::Horizontal).toString(), "Título");
        EXPECT_TRUE(g->ReadOnly());
        // A double click on the row of "beta" accepts.
        ASSERT_TRUE(Esperar([&] { return g->model()->rowCount() == titulos.size(); }));
        const QRect celda = g->visualRect(g->model()->index(3, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, celda.center());
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, celda.center());
    });
    QWidget* elegida = SeleccionarVentana(principal_);
    // The order ignores case: by character code the capital Q of "QelvoApp" would put it before
    // "beta" and "gamma".
    EXPECT_EQ(titulos, QStringList({"", "Alfa", "Alfa", "beta", "gamma", "QelvoApp"}))
        << nombres.join(u'|').toStdString();
    EXPECT_EQ(nombres.mid(0, 5), QStringList({"FormSin", "FormA", "FormA2", "FormB", "Ajena"}));
    // "beta" was the first form created, so it is `forms[0]` although it stands fourth in the
    // list.
    EXPECT_EQ(elegida, forms[0]);
}

TEST_F(MainWindowTools, CancellingTheWindowListBringsNothingForward) {
    AlMostrar<TDlgSelVentana> vigia([](TDlgSelVentana* d) { d->Cancelar(); });
    EXPECT_EQ(SeleccionarVentana(principal_), nullptr);
    // A null result alone could also come from a call that opened no dialog.
    EXPECT_TRUE(vigia.Mostrado());
}

// ---- about box ---------------------------------------------------------------------------------

struct AcercaCase {
    const char* name;
    const char* texto;
    const char* extra;
    const char* mostrado; // the label's text, empty: the default text
    const char* mas;      // what "Más" shows
};

class AcercaDeTest : public MainWindowTools, public ::testing::WithParamInterface<AcercaCase> {};

TEST_P(AcercaDeTest, ShowsTheTextAndTheExtraBehindMas) {
    const AcercaCase& c = GetParam();
    QString etiqueta, titulo;
    // Starts as true so that the check below fails unless the action has read the real state of
    // the button.
    bool cancelarVisible = true;
    AlMostrar<TDlgAcercaDe> vigia([&](TDlgAcercaDe* d) {
        etiqueta = d->LblMsg->text();
        titulo = d->windowTitle();
        cancelarVisible = d->findChild<QPushButton*>("BtnCancelar")->isVisible();
        // The scripted service records the message in `ui_.registro` instead of opening a second
        // box, so the click returns and the dialog can be accepted next.
        d->BtnMas->click();
        d->Aceptar();
    });
    MostrarAcercaDe(principal_, QString::fromUtf8(c.texto), QString::fromUtf8(c.extra));
    ASSERT_TRUE(vigia.Mostrado());
    EXPECT_EQ(titulo, "Acerca de");
    EXPECT_FALSE(cancelarVisible);
    // A case with no expected label checks just fixed fragments of the default text, as the rest,
    // such as the version, is not pinned here. With a given text the whole label is compared, and
    // its "\r\n" must have become "\n".
    if (*c.mostrado)
        EXPECT_EQ(etiqueta, QString::fromUtf8(c.mostrado));
    else
        EXPECT_TRUE(etiqueta.contains("\nVersión ") && etiqueta.contains("\ndesarrollado por\n") &&
                    etiqueta.contains("\nCIF "))
            << etiqueta.toStdString();
    // Compares the whole record, so an additional message would fail as well.
    EXPECT_EQ(ui_.registro, QStringList({"Mensaje: " + QString::fromUtf8(c.mas)}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AcercaDeTest,
    ::testing::Values(AcercaCase{"Defaults", "", "", "",
                                 "Base de datos desconocido versión desconocido\r\n"},
                      AcercaCase{"GivenTexts", "Programa\r\nVersión 1", "Más cosas",
                                 "Programa\nVersión 1", "Más cosas"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// ---- the main window's database menus ----------------------------------------------------------

class MainWindowMenus : public MainWindowTools {
protected:
    MainWindowMenus() {
        db_ = std::make_unique<TQelDB>(file_.path(), TestDatabase::user(), QString(), QString(),
                                       QString(), true, false);
        {
            // Committed when the lease goes.
            TQelQueryLease q(*db_);
            // Touches just the row of this connection. The menus are created after the block, when
            // destroying the lease has committed the change.
            q->SetSQLText(QStringLiteral("update Z_CONEXION set COD_APLICACION = 'PENDREL' "
                                         "where ID_CONEXION = CURRENT_CONNECTION"));
            q->ExecSQL();
        }
        menus_ = std::make_unique<TQelAppMenus>(db_.get(), QString());
        menus_->AplicarAtajos = true;
        menus_->OnComando = [this](QObject*, const QString& t) { comandos_ << t; };
    }
    // Order matters: the main window outlives this body and must let go of the menus first, and
    // the menus were built on a raw pointer to the database, so they go before it.
    ~MainWindowMenus() override {
        principal_->SetMenuBD(nullptr);
        menus_.reset();
        db_.reset();
    }
    // Sends the key straight to the focused widget, or to the main window when nothing has focus.
    // An event sent this way skips Qt's own shortcut handling, so a command that runs comes from
    // the key handling of the widgets it reaches. The text "\x05" is the control character of
    // Ctrl+E.
    void CtrlE() {
        QWidget* destino =
            QApplication::focusWidget() ? QApplication::focusWidget() : principal_.data();
        QKeyEvent k(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier, QStringLiteral("\x05"));
        QCoreApplication::sendEvent(destino, &k);
    }

    TestDatabase file_;
    std::unique_ptr<TQelDB> db_;
    std::unique_ptr<TQelAppMenus> menus_;
    QStringList comandos_;
};

TEST_F(MainWindowMenus, CtrlERunsTheMainWindowsDatabaseItem) {
    principal_->SetMenuBD(AplicarMenus(menus_.get(), principal_));
    ASSERT_NE(principal_->findChild<QAction*>("EMPRESAS"), nullptr);
    QApplication::setActiveWindow(principal_);
    CtrlE();
    EXPECT_EQ(comandos_, QStringList({"ID_COMANDO=1"}));

    // From a child window too: the main window's menus answer there.
    auto* hijo = new TFormChild(principal_.data());
    hijo->setObjectName("FormHijo");
    auto* edit = new QLineEdit(hijo);
    hijo->Mostrar();
    QApplication::setActiveWindow(principal_);
    principal_->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(hijo->Ventana()));
    edit->setFocus();
    // Without focus in the edit, `CtrlE` would fall back to the main window and the check would
    // say nothing about child windows.
    ASSERT_EQ(QApplication::focusWidget(), edit);
    CtrlE();
    EXPECT_EQ(comandos_, QStringList({"ID_COMANDO=1", "ID_COMANDO=1"}));
}

TEST_F(MainWindowMenus, MasNamesTheFirebirdConnectionOfTheForm) {
    TestDM dm;
    dm.db = db_.get();
    auto* f = new TFormBase(principal_.data());
    f->SetDataModule(&dm);
    for (bool castrel : {true, false}) {
        SCOPED_TRACE(castrel);
        db_->SetCastrelIsActive(castrel);
        // The record is compared whole, so the message of the previous round has to go first.
        ui_.registro.clear();
        AlMostrar<TDlgAcercaDe> vigia([](TDlgAcercaDe* d) {
            d->BtnMas->click();
            d->Aceptar();
        });
        MostrarAcercaDe(f, "Programa", QString());
        // The line break is there in both rounds; the notice after it appears just when the flag
        // is false.
        const QString esperado = "Mensaje: Base de datos Firebird (" + db_->DBFullName() +
                                 ") versión " + db_->DBVersion() + "\r\n" +
                                 (castrel ? "" : "(Castrel NO está funcionando)");
        EXPECT_EQ(ui_.registro, QStringList({esperado}));
    }
    // An empty version would make the comparison above pass without showing one.
    EXPECT_FALSE(db_->DBVersion().isEmpty());
    // The form holds a pointer to `dm`, a local that dies before the fixture's destructor would
    // get to the form.
    delete f;
}

// ---- PgUp / PgDn on a framework dataset
// ----------------------------------------------------------

class NavegacionTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        RegisterDataSetHooks();
        Exec({"insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (1, 'C1', 'Uno')",
              "insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (2, 'C2', 'Dos')",
              "insert into DS_CLIENTES (ID, CODIGO, NOMBRE) values (3, 'C3', 'Tres')"});
        ds_ = std::make_unique<TQelIBDataSet>();
        ds_->SetDatabase(db.get());
        ds_->SetTransaction(tr.get());
        ds_->SetSelectSQL(QStringLiteral("select * from DS_CLIENTES order by ID"));
        ds_->Open();
        // Moves to record 2 of 3, which leaves room in both directions: PgUp can reach 1 and PgDn
        // 3.
        ds_->Next();
        src_.SetDataSet(ds_.get());
        win_.resize(400, 200);
        win_.show();
        QApplication::setActiveWindow(&win_);
    }
    // Takes things down from user to used: the control reads through `src_`, `src_` points to the
    // dataset, and the dataset holds the fixture's database and transaction, which go last.
    void TearDown() override {
        delete control_;
        src_.SetDataSet(nullptr);
        ds_.reset();
        SqlFixture::TearDown();
    }

    QWidget win_;
    std::unique_ptr<TQelIBDataSet> ds_;
    TDataSource src_;
    QWidget* control_ = nullptr;
};

struct NavCase {
    const char* name;
    bool memo;
    bool handlers;
    int key;
    int recNo; // from record 2
    const char* llamadas;
};

class NavegacionKeysTest : public NavegacionTest, public ::testing::WithParamInterface<NavCase> {};

// The handlers merely note their name, so a record number still at 2 shows that they replace the
// built-in move instead of adding to it.
TEST_P(NavegacionKeysTest, PageKeysUseTheDataSetsOwnMovesWhenItHasThem) {
    const NavCase& c = GetParam();
    QStringList llamadas;
    if (c.handlers) {
        ds_->OnAnterior = [&](TDataSet* d) {
            llamadas << "anterior";
            EXPECT_EQ(d, ds_.get());
        };
        ds_->OnSiguiente = [&](TDataSet*) { llamadas << "siguiente"; };
    }
    if (c.memo) {
        auto* m = new TQelDBMemo(&win_);
        m->SetDataSource(&src_);
        m->SetDataField("NOMBRE");
        control_ = m;
    } else {
        auto* e = new TQelDBEdit(&win_);
        e->SetDataSource(&src_);
        e->SetDataField("NOMBRE");
        control_ = e;
    }
    control_->setGeometry(130, 10, 150, 60);
    control_->show();
    control_->setFocus();
    QKeyEvent k(QEvent::KeyPress, c.key, Qt::NoModifier);
    QCoreApplication::sendEvent(control_, &k);
    EXPECT_EQ(ds_->RecNo(), c.recNo);
    EXPECT_EQ(llamadas.join(","), QString::fromLatin1(c.llamadas));
}

// For example, "EditPgDn" goes from record 2 to 3 with no call noted, while "EditPgDnHandler"
// stays on 2 and notes "siguiente".
INSTANTIATE_TEST_SUITE_P(
    Keys, NavegacionKeysTest,
    ::testing::Values(NavCase{"EditPgDn", false, false, Qt::Key_PageDown, 3, ""},
                      NavCase{"EditPgUp", false, false, Qt::Key_PageUp, 1, ""},
                      NavCase{"EditPgDnHandler", false, true, Qt::Key_PageDown, 2, "siguiente"},
                      NavCase{"EditPgUpHandler", false, true, Qt::Key_PageUp, 2, "anterior"},
                      NavCase{"MemoPgDn", true, false, Qt::Key_PageDown, 3, ""},
                      NavCase{"MemoPgUpHandler", true, true, Qt::Key_PageUp, 2, "anterior"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

} // namespace
