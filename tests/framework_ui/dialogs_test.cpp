// The message, input, open-database and company dialogs, driven by keys on the offscreen
// platform, and the login loop against the embedded engine.
#include "support.h"

#include "datasets/qelmemorytable.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/dialogs/dlgabrirbd.h"
#include "framework_ui/dialogs/dlgbase.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/dialogs/dlgselempresa.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "startup/qelappopt.h"
#include "support/filebytes.h"
#include "support/fulldisk.h"
#include "support/progfiles.h"
#include "support/testdb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Watches for the first shown dialog of class T and runs `action` on it once its modal run has
// started; stops watching when it goes out of scope. No test can hang on a dialog: one still
// shown `plazoMs` after it appeared (the action did not end it) fails the test and is cancelled.
template <class T> class AlMostrar {
public:
    // The timer fires only while an event loop runs, so the watcher is declared before the call
    // that opens the dialog: the modal run of that call delivers the ticks, and `action` runs
    // inside it. The lambda keeps no owner of its own; the connection ends with `timer_`, which is
    // a member.
    explicit AlMostrar(std::function<void(T*)> action, int plazoMs = 5000)
        : action_(std::move(action)), plazoMs_(plazoMs) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }
    // The timer's lambda holds `this`, so the object has to stay where it was built.
    AlMostrar(const AlMostrar&) = delete;
    AlMostrar& operator=(const AlMostrar&) = delete;

private:
    // Works in two phases told apart by `actuado_`. Until a dialog is found, each tick searches
    // the open forms; after that, each tick only checks whether the dialog has ended or has passed
    // its time limit. One watcher therefore acts on one dialog and ignores later ones.
    void Mirar() {
        if (actuado_) {
            // The pointer turns null when the dialog is destroyed, so this covers both a dialog
            // that was deleted and one that was merely hidden.
            if (!dialogo_ || !dialogo_->isVisible()) {
                timer_.stop();
            } else if (reloj_.hasExpired(plazoMs_)) {
                timer_.stop();
                ADD_FAILURE() << "the dialog " << dialogo_->objectName().toStdString()
                              << " was still open; cancelled";
                // Cancelling can take more than one try, and any try may destroy the dialog, so
                // pointer and visibility are tested again before each. `close()` is the last
                // resort after three tries.
                for (int i = 0; i < 3 && dialogo_ && dialogo_->isVisible(); ++i)
                    dialogo_->Cancelar();
                if (dialogo_ && dialogo_->isVisible())
                    dialogo_->close();
            }
            return;
        }
        for (TQelFormBase* f : TQelFormBase::Formularios()) {
            // Forms of other classes give null here, and a form that exists but is not shown yet
            // is left for a later tick.
            auto* d = qobject_cast<T*>(f);
            if (d && d->isVisible()) {
                // All the state is set before the action runs. An action may process events
                // itself, and a tick arriving then enters Mirar again: with `actuado_` already
                // true it checks the limit instead of running the action a second time.
                dialogo_ = d;
                actuado_ = true;
                reloj_.start();
                // Keyboard focus belongs to the active window, and Tecla sends its keys to the
                // focused widget.
                QApplication::setActiveWindow(d);
                action_(d);
                // The search ends here because the action may have closed the dialog and changed
                // the list of forms.
                return;
            }
        }
    }

    std::function<void(T*)> action_;
    int plazoMs_;
    QTimer timer_;
    QPointer<T> dialogo_;
    bool actuado_ = false;
    QElapsedTimer reloj_;
};

// Sends one key press, without a release, to the widget with the focus, or to `w` when nothing has
// it. A key the focused widget ignores goes up through its parents, which is how a dialog gets to
// see a letter pressed on one of its buttons.
void Tecla(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
    QWidget* destino = QApplication::focusWidget() ? QApplication::focusWidget() : w;
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(destino, &press);
}

// With `boton` true, `key` and `text` are not used and `esperado` picks the button to click: the
// case "Si" has key 0 and clicks BtnAceptar.
struct PreguntaCase {
    const char* name;
    int key;
    const char* text;
    bool boton; // click the button instead of a key
    bool esperado;
};

class PreguntarTest : public ::testing::TestWithParam<PreguntaCase> {};

// Preguntar blocks until the dialog closes, so the answer can only come from the watcher.
// `captions` stays empty if no dialog was shown, which makes its check also a proof that one was.
TEST_P(PreguntarTest, ClosingKeyOrButtonGivesTheAnswer) {
    const PreguntaCase& c = GetParam();
    TQelUIServiceScope scope(std::make_unique<TQelDlgUIService>());
    QString captions;
    AlMostrar<TDlgMsg> vigia([&](TDlgMsg* d) {
        captions = d->BtnAceptar->text() + "/" + d->BtnCancelar->text();
        if (c.boton)
            (c.esperado ? d->BtnAceptar : d->BtnCancelar)->click();
        else
            Tecla(d, c.key, Qt::NoModifier, QString::fromLatin1(c.text));
    });
    EXPECT_EQ(Preguntar("¿Seguro?"), c.esperado);
    EXPECT_EQ(captions, QString::fromUtf8("Sí/No"));
    // Work left pending by the closing runs first, so that the list is looked at once the dialog
    // has had its chance to go.
    ProcessEvents();
    EXPECT_TRUE(TQelFormBase::Formularios().isEmpty());
}

// The names become part of the test names, so they must be unique and plain ASCII letters: "Si"
// has no accent. Upper and lower case share one Qt key code and differ only in the text of the
// event, hence two cases for each letter.
INSTANTIATE_TEST_SUITE_P(Keys, PreguntarTest,
                         ::testing::Values(PreguntaCase{"Esc", Qt::Key_Escape, "", false, false},
                                           PreguntaCase{"No", 0, "", true, false},
                                           PreguntaCase{"UpperN", Qt::Key_N, "N", false, false},
                                           PreguntaCase{"LowerN", Qt::Key_N, "n", false, false},
                                           PreguntaCase{"Enter", Qt::Key_Return, "", false, true},
                                           PreguntaCase{"Si", 0, "", true, true},
                                           PreguntaCase{"UpperS", Qt::Key_S, "S", false, true},
                                           PreguntaCase{"LowerS", Qt::Key_S, "s", false, true}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// N closes the message even though the button for "no" is hidden.
TEST(DlgMsgTest, MessageShowsOnlyAcceptAndClosesWithN) {
    TQelUIServiceScope scope(std::make_unique<TQelDlgUIService>());
    // The starting values are the opposite of what is expected, so the checks fail if the watcher
    // never ran.
    bool cancelVisible = true, centrado = false;
    QString texto;
    AlMostrar<TDlgMsg> vigia([&](TDlgMsg* d) {
        cancelVisible = d->BtnCancelar->isVisible();
        texto = d->LblMsg->text();
        centrado = d->OwnerLink() == nullptr;
        Tecla(d, Qt::Key_N, Qt::NoModifier, "n");
    });
    MostrarMensaje("Hecho");
    EXPECT_FALSE(cancelVisible);
    EXPECT_EQ(texto, "Hecho");
    EXPECT_TRUE(centrado) << "before the main window the dialog has no owner";
}

// The text is 8 characters repeated 400 times, 3200 in all. A label whose minimum height exceeds
// the viewport forces the scroll area to scroll instead of cutting the text. Both heights start at
// 0, so the strict comparison also fails when no dialog appeared.
TEST(DlgMsgTest, LongMessageGrowsTheLabelToScroll) {
    TQelUIServiceScope scope(std::make_unique<TQelDlgUIService>());
    int alto = 0, vista = 0;
    AlMostrar<TDlgMsg> vigia([&](TDlgMsg* d) {
        alto = d->LblMsg->minimumHeight();
        vista = d->SBCenter->viewport()->height();
        d->BtnAceptar->click();
    });
    MostrarError(QString("palabra ").repeated(400));
    EXPECT_GT(alto, vista);
}

// ---- input dialog -----------------------------------------------------------------------------

struct InputErrorCase {
    const char* name;
    // A function and not a value, so the array is built when the test runs and not when the cases
    // are registered.
    std::function<Variant()> campos;
    const char* message;
};

class InputBoxErrorTest : public ::testing::TestWithParam<InputErrorCase> {};

// No watcher is set because the list has to be refused before a dialog exists. FAIL returns from
// the test at once, so the last check is reached only after an exception of the expected class.
TEST_P(InputBoxErrorTest, MalformedListRaisesBeforeAnyWindow) {
    const InputErrorCase& c = GetParam();
    try {
        QelInputBox(nullptr, "T", "", c.campos());
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
    }
    EXPECT_TRUE(TQelFormBase::Formularios().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InputBoxErrorTest,
    ::testing::Values(
        InputErrorCase{"PlainText", [] { return Variant("abc"); },
                       "QelInputBox: El parámetro aCampos tiene que ser un VarArray."},
        InputErrorCase{"Empty", [] { return Variant(); },
                       "QelInputBox: El parámetro aCampos tiene que ser un VarArray."},
        InputErrorCase{"TwoDimensions",
                       [] {
                           // The bounds come in pairs, 0 to 2 and 0 to 1. The first dimension has
                           // 3 elements, so the number of dimensions is what gets refused and not
                           // the multiple of three.
                           return VarArrayCreate({0, 2, 0, 1}, varVariant);
                       },
                       "QelInputBox: El parámetro aCampos tiene que ser un VarArray con "
                       "dimensión 1."},
        InputErrorCase{"FourElements",
                       [] {
                           // Each field takes three elements: caption, initial value and size.
                           // Four leaves a remainder of 1, and the next case, with five, a
                           // remainder of 2.
                           return VarArrayOf({"a", 1, 0, "b"});
                       },
                       "QelInputBox: El parámetro aCampos tiene que tener un múltiple de 3 de "
                       "campos."},
        InputErrorCase{"FiveElements",
                       [] {
                           return VarArrayOf({"a", 1, 0, "b", 2});
                       },
                       "QelInputBox: El parámetro aCampos tiene que tener un múltiple de 3 de "
                       "campos."}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// An integer 0 is shown as an empty field, and a field left empty comes back as Null and not as 0.
// One triplet gives an array of one element, whose high bound is 0.
TEST(InputBoxTest, ZeroIntegerStartsEmptyAndComesBackNull) {
    AlMostrar<TDlgInput> vigia([](TDlgInput* d) { d->BtnAceptar->click(); });
    const Variant r = QelInputBox(nullptr, "Datos", "", VarArrayOf({"Número", 0, 0}));
    ASSERT_TRUE(VarIsArray(r));
    EXPECT_EQ(VarArrayHighBound(r, 1), 0);
    EXPECT_TRUE(VarIsNull(r.GetElement(0)));
}

// The type of each field is taken from its initial value, and for text also from the size: an
// empty string with 80 becomes a Memo, with 40 a String of 40. The explicit qint64 is what asks
// for a LargeInt. Fifteen elements make five fields, and the result has one value for each, in the
// same order.
TEST(InputBoxTest, FieldTypesFollowTheInitialValues) {
    QStringList tipos, etiquetas;
    AlMostrar<TDlgInput> vigia([&](TDlgInput* d) {
        for (int i = 0; i < d->MTCab->FieldCount(); ++i) {
            TField* f = d->MTCab->Fields()[i];
            tipos << FieldTypeName(f->DataType()) + ":" + QString::number(f->Size());
            etiquetas << f->DisplayLabel();
        }
        d->BtnAceptar->click();
    });
    const Variant r =
        QelInputBox(nullptr, "Datos", "Mensaje",
                    VarArrayOf({"Memo", "", 80, "Texto", "", 40, "Fecha", Variant::FromDate(45000),
                                0, "Grande", Variant(qint64(7)), 0, "Real", 2.5, 0}));
    EXPECT_EQ(tipos, QStringList({"Memo:0", "String:40", "DateTime:0", "LargeInt:0", "Float:0"}));
    EXPECT_EQ(etiquetas, QStringList({"Memo", "Texto", "Fecha", "Grande", "Real"}));
    ASSERT_TRUE(VarIsArray(r));
    // Indexes count fields and not list elements: 2 is "Fecha", the third triplet.
    EXPECT_DOUBLE_EQ(r.GetElement(2).AsDateTime(), 45000);
    EXPECT_EQ(r.GetElement(3).AsInt64(), 7);
    EXPECT_TRUE(VarIsNull(r.GetElement(1)));
}

// A message of several lines above the fields takes room of its own: every field, the last one
// included, stays whole inside the dialog, and so does the message.
TEST(InputBoxTest, ALongMessageLeavesEveryFieldWhole) {
    const QString mensaje = QString::fromUtf8(
        "Las facturas de compra normalmente pasan automáticamente de un programa a otro.\r\nEn "
        "casos excepcionales puede pasarlos manualmente para un periodo específico.");
    // Three passes: no message, the message, and the message twice with a line break between. The
    // trace shows the length of the text, which tells which pass failed.
    for (const QString& texto : {QString(), mensaje, mensaje + "\r\n" + mensaje}) {
        SCOPED_TRACE(texto.size());
        int campos = 0;
        AlMostrar<TDlgInput> vigia([&](TDlgInput* d) {
            // The layout has to be settled before any geometry is read.
            ProcessEvents();
            for (TQelDBEdit* e : d->findChildren<TQelDBEdit*>()) {
                ++campos;
                EXPECT_TRUE(d->PanelCenter->rect().contains(e->geometry()))
                    << e->GetDataField().toStdString() << " at " << e->geometry().y() << "+"
                    << e->height() << " in " << d->PanelCenter->height();
            }
            if (!texto.isEmpty()) {
                // The height the wrapped text needs at the width the label really got; a fixed
                // figure would depend on the font.
                const int necesario = d->LblMsg->heightForWidth(d->LblMsg->width());
                EXPECT_GE(d->LblMsg->height(), necesario);
                // Measured at its own width: no room of several empty lines below it.
                EXPECT_LT(d->PanelTop->height(), necesario + 3 * d->fontMetrics().height());
            }
            d->BtnAceptar->click();
        });
        QelInputBox(nullptr, "Introducir periodo", texto,
                    VarArrayOf({"Fecha desde", Variant::FromDate(45000), 0, "Fecha hasta",
                                Variant::FromDate(45060), 0}));
        // Without this count the loop over the edits would pass even if it found none.
        EXPECT_EQ(campos, 2);
    }
}

// Empty and Null mean different things in the result: Null is a blank field of an accepted dialog,
// Empty as the whole result means the dialog was cancelled, even though the field had the initial
// value "x".
TEST(InputBoxTest, TypedValuesComeBackAndCancelGivesEmpty) {
    AlMostrar<TDlgInput> vigia([](TDlgInput* d) {
        auto* edit = d->findChild<TQelDBEdit*>();
        // A failed ASSERT here leaves only the lambda. The dialog then stays open until the
        // watcher's limit cancels it.
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Setting the text from code is not typing, so the link is put in edit mode before it and
        // told of the change after it; Enter then accepts the dialog with the new value.
        edit->DataLink()->Edit();
        edit->setText("hola");
        edit->DataLink()->Modified();
        Tecla(d, Qt::Key_Return);
    });
    Variant r = QelInputBox(nullptr, "Datos", "", VarArrayOf({"Texto", "", 20}));
    ASSERT_TRUE(VarIsArray(r));
    EXPECT_EQ(r.GetElement(0).AsString(), "hola");

    // The first watcher is still in scope but has already acted, so this one alone handles the
    // second dialog.
    AlMostrar<TDlgInput> vigia2([](TDlgInput* d) { Tecla(d, Qt::Key_Escape); });
    r = QelInputBox(nullptr, "Datos", "", VarArrayOf({"Texto", "x", 20}));
    EXPECT_TRUE(VarIsEmpty(r));
}

// ---- open-database dialog ---------------------------------------------------------------------

class AbrirBaseDatosTest : public ::testing::Test {
protected:
    // The Ctrl test installs a source that refers to a local counter of its own, so it must not
    // stay in place for the next test. TearDown also runs after a failed assertion.
    void TearDown() override { SetModifierSource({}); }
    // An error that reaches the user is recorded, never a window that waits for a person.
    TQelUIServiceScope ui_{std::make_unique<TQelScriptedUIService>()};
    // Declared after `ui_`, so the scripted service is in place before the database is created and
    // is still there when it is destroyed.
    TestDatabase db_;
};

// The watcher is here to record a dialog that should not appear, and to cancel it so the test goes
// on. The group is left empty: that alone does not make the login ask.
TEST_F(AbrirBaseDatosTest, GoodCredentialsOpenWithoutDialog) {
    QString c = db_.connectionString(), u = TestDatabase::user(), g, p = "x";
    bool mostrado = false;
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        mostrado = true;
        d->BtnCancelar->click();
    });
    EXPECT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    EXPECT_FALSE(mostrado);
    ProcessEvents();
}

// Qt's own dialogs speak Spanish once its translations are installed (the package the setup
// installs); a language Qt has no translation for leaves them as they were.
TEST(TraduccionesQt, QtsOwnTextsInSpanish) {
    // The steps depend on each other: Spanish is installed, the unknown language has to leave it
    // working, and the empty name goes back to Qt's own English, which also leaves the tests that
    // follow without the translation.
    ASSERT_TRUE(TQelApplication::InstalarTraduccionesQt(QStringLiteral("es")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), "Guardar como");
    EXPECT_FALSE(TQelApplication::InstalarTraduccionesQt(QStringLiteral("xx")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_TRUE(TQelApplication::InstalarTraduccionesQt(QString()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

// The application's style reads the extension arrow of menu and tool bars only when it is drawn:
// the arrow it draws then, in every size and mode, and the one a menu bar's button carries, are
// the arrow the style Qt chose draws (a blank or wrong picture would show once the items do not
// fit).
TEST(EstiloPrograma, ExtensionArrowDrawsAsTheChosenStyle) {
    auto* estilo = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(estilo, nullptr);
    // The application's style is a proxy, and its base is the style Qt chose, so both can be asked
    // for the same icon and compared.
    QStyle* elegido = estilo->baseStyle();
    for (QStyle::StandardPixmap sp :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon diferido = estilo->standardIcon(sp);
        const QIcon directo = elegido->standardIcon(sp);
        // Two empty pictures would compare equal, so the reference has to be a real icon first.
        ASSERT_FALSE(directo.isNull());
        EXPECT_FALSE(diferido.isNull());
        EXPECT_EQ(diferido.availableSizes(), directo.availableSizes());
        // Three sizes by three modes for each of the two arrows: 18 pictures compared pixel by
        // pixel.
        for (int lado : {10, 16, 32})
            for (QIcon::Mode modo : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                const QSize tam(lado, lado);
                EXPECT_EQ(diferido.actualSize(tam, modo), directo.actualSize(tam, modo));
                EXPECT_EQ(diferido.pixmap(tam, modo).toImage(), directo.pixmap(tam, modo).toImage())
                    << "side " << lado << ", mode " << int(modo);
            }
    }
    QMenuBar barra;
    // The button is found by the object name Qt itself gives it; the assertion stops the test if
    // there is no such child.
    auto* boton = barra.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(boton, nullptr);
    EXPECT_EQ(
        boton->icon().pixmap(16).toImage(),
        elegido->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage());
}

// The login speaks the program's language: each field's label, with its dotted leader.
TEST_F(AbrirBaseDatosTest, TheLabelsAreSpanish) {
    // The data are complete, so it is the `true` in the call that brings the dialog up.
    QString c = db_.connectionString(), u = TestDatabase::user(), g, p = "x";
    QStringList textos;
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        // A label that is not found adds nothing, so the list comes out shorter and the comparison
        // fails. The text is cut at its first dot, which drops the leader: "Usuario....." gives
        // "Usuario".
        for (const char* n : {"LblConnection", "LblUsuario", "LblGrupo", "LblClave"})
            if (auto* l = d->findChild<QLabel*>(QLatin1String(n)))
                textos << l->text().section(u'.', 0, 0);
        d->BtnCancelar->click();
    });
    // Only the labels read by the watcher matter here; how the cancelled call ends is left out of
    // the test.
    try {
        AbrirBaseDatos(c, u, g, p, true);
    } catch (...) {
    }
    EXPECT_EQ(textos, (QStringList{QString::fromUtf8("Conexión"), "Usuario", "Grupo", "Clave"}));
    ProcessEvents();
}

// The user attachments to the database other than the one asking.
int OtrasConexiones(const TestDatabase& db) {
    // Stays -1 if the query returns no row, which no check can mistake for a count of zero.
    int n = -1;
    ExecSql(db,
            "select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
            "MON$ATTACHMENT_ID <> CURRENT_CONNECTION",
            {}, [&n](TIBSQL& q) { n = q.Fields(0).AsInteger(); });
    return n;
}

// With no holder the attachment made by the check is closed again, so the count is 0. While
// `retenida` lives the last one is kept, and a new check replaces it instead of adding to it: the
// count stays at 1 and not 2.
TEST_F(AbrirBaseDatosTest, TheCheckedAttachmentStaysOpenOnlyWhileAHolderLives) {
    QString c = db_.connectionString(), u = TestDatabase::user(), g, p = "x";
    ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    EXPECT_EQ(OtrasConexiones(db_), 0);
    {
        TConexionProbadaRetenida retenida;
        ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
        EXPECT_TRUE(retenida.Retiene());
        EXPECT_EQ(OtrasConexiones(db_), 1);
        // A later check takes the place of the one held.
        ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
        EXPECT_EQ(OtrasConexiones(db_), 1);
        retenida.Soltar();
        EXPECT_EQ(OtrasConexiones(db_), 0);
        // One more check after Soltar, so that the count after the block covers the holder going
        // out of scope.
        ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    }
    EXPECT_EQ(OtrasConexiones(db_), 0);
}

// In the failing pass there are two attempts, the missing file and the corrected connection, yet
// the work is counted once. In the good pass the single attempt runs it and no dialog shows.
TEST_F(AbrirBaseDatosTest, TheHoldersWorkRunsOnceInTheFirstCheckWhetherItSucceedsOrNot) {
    for (const bool falla : {false, true}) {
        SCOPED_TRACE(falla ? "a failed check" : "a good check");
        QString c = falla ? db_.dir() + "/missing.fdb" : db_.connectionString();
        QString u = TestDatabase::user(), g, p = "x";
        bool dialogo = false;
        AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
            dialogo = true;
            // Used only in the failing pass: the values live in the dialog's dataset, which has to
            // be in edit mode to take a new one and is posted before accepting.
            d->MTCab->Edit();
            d->MTCab->FieldByName("Connection")->SetAsString(db_.connectionString());
            d->MTCab->Post();
            d->BtnAceptar->click();
        });
        // Declared before the holder, whose work refers to it, so it outlives the holder.
        int veces = 0;
        TConexionProbadaRetenida retenida;
        retenida.MientrasSeConecta([&veces] { ++veces; });
        ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
        EXPECT_EQ(veces, 1);
        EXPECT_EQ(dialogo, falla);
        EXPECT_TRUE(retenida.Retiene());
        EXPECT_EQ(OtrasConexiones(db_), 1);
        // `c` has the corrected connection by now, so this check succeeds without a dialog in both
        // passes, and the work does not run again.
        ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
        EXPECT_EQ(veces, 1);
    }
}

TEST_F(AbrirBaseDatosTest, FailedLoginShowsTheServerMessageAndRetriesWithTheValuesTyped) {
    // The embedded engine checks no password: the refused attempt is a connection text that
    // names no database, corrected in the dialog.
    QString c = db_.dir() + "/missing.fdb", u = TestDatabase::user(), g, p = "x";
    QString memo;
    bool foco = false, memoALaVista = false;
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        // The memo and its position are read before Accept, while the dialog shows the refused
        // attempt.
        memo = d->MemoMsg->toPlainText();
        memoALaVista =
            d->MemoMsg->isVisible() && d->PanelCenter->rect().contains(d->MemoMsg->geometry());
        d->MTCab->Edit();
        d->MTCab->FieldByName("Connection")->SetAsString(db_.connectionString());
        d->MTCab->Post();
        foco = true;
        d->BtnAceptar->click();
    });
    EXPECT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    EXPECT_TRUE(foco);
    EXPECT_TRUE(memoALaVista) << "the message shows inside the centre panel";
    // The memo shows the CR LF of the message as a line break.
    EXPECT_TRUE(memo.startsWith("Error al abrir la base de datos.\n")) << memo.toStdString();
    // The first line takes 32 characters and its line break one more, so passing 40 needs at least
    // 8 characters of further text.
    EXPECT_GT(memo.size(), 40) << "the engine's message follows";
    // The connection is passed by reference and comes back with the value that worked, not the one
    // the call began with.
    EXPECT_EQ(c, db_.connectionString());
}

// The call does not ask for the dialog; the empty user, group and password bring it up, with a
// message that says so instead of a server error.
TEST_F(AbrirBaseDatosTest, CancelGivesFalseAndMissingValuesAsk) {
    QString c = db_.connectionString(), u, g, p;
    QString memo;
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        memo = d->MemoMsg->toPlainText();
        Tecla(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(AbrirBaseDatos(c, u, g, p, false));
    EXPECT_EQ(memo, "Faltan datos obligatorios para acceder a la base de datos.");
}

TEST_F(AbrirBaseDatosTest, CtrlHeldShowsTheDialogThenTestsTheValuesEntered) {
    int llamadas = 0;
    // The first call answers Ctrl and the later ones no modifier, like a key let go once the
    // dialog is up.
    SetModifierSource([&] { return llamadas++ == 0 ? Qt::ControlModifier : Qt::NoModifier; });
    QString c = db_.connectionString(), u = TestDatabase::user(), g = "RDB$ADMIN", p = "x";
    QString memo;
    QString enfocado;
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        memo = d->MemoMsg->toPlainText();
        d->BtnAceptar->click();
    });
    EXPECT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    EXPECT_EQ(memo, "Se ha presionado la tecla <Ctrl>. Mostrar dialogo para meter los "
                    "credenciales.");
    // The group goes through the dialog and comes back unchanged.
    EXPECT_EQ(g, "RDB$ADMIN");
}

TEST_F(AbrirBaseDatosTest, ReadOnlySetLeavesOnlyTheConnectionEditable) {
    QString c, u = "A", g = "B", p = "C";
    QString enfocado;
    bool soloLectura[4] = {};
    AlMostrar<TDlgAbrirBD> vigia([&](TDlgAbrirBD* d) {
        // Nothing may have the focus; the empty name then fails the check below.
        QWidget* f = QApplication::focusWidget();
        enfocado = f ? f->objectName() : QString();
        // Same order as `soloLectura`: index 0 is the connection, the only field whose flag is
        // missing from the set passed to the call.
        TQelDBEdit* eds[] = {d->EdConnection, d->EdUsuario, d->EdGrupo, d->EdClave};
        for (int i = 0; i < 4; ++i)
            soloLectura[i] = eds[i]->GetReadOnly();
        d->BtnCancelar->click();
    });
    // The user, group and password come filled in but locked, so the focus goes to the connection,
    // the one field left to enter.
    EXPECT_FALSE(AbrirBaseDatos(c, u, g, p, true, abdUsuario | abdGrupo | abdClave));
    EXPECT_EQ(enfocado, "EdConnection");
    EXPECT_FALSE(soloLectura[0]);
    EXPECT_TRUE(soloLectura[1] && soloLectura[2] && soloLectura[3]);
}

// ---- company dialog ---------------------------------------------------------------------------

TEST(SeleccionarEmpresaTest, ListsEntriesAndReturnsTheChosenKey) {
    TQelInstalaciones entries;
    entries.Add()->SetAsString("A|/data/a.fdb|A");
    entries.Add()->SetAsString("B|/data/b.fdb|Empresa Bé");
    QStringList lineas;
    AlMostrar<TDlgSelEmpresa> vigia([&](TDlgSelEmpresa* d) {
        for (int i = 0; i < d->LBEmpresas->count(); ++i)
            lineas << d->LBEmpresas->item(i)->text();
        EXPECT_EQ(d->LBEmpresas->currentRow(), 0);
        d->LBEmpresas->setCurrentRow(1);
        d->BtnAceptar->click();
    });
    // A value that is in no entry, so the check proves that the choice replaced it.
    QString key = "old";
    SeleccionarEmpresa(entries, "App", key);
    EXPECT_EQ(lineas, QStringList({"A", "B: Empresa Bé"}));
    EXPECT_EQ(key, "B");

    // Cancelling does not keep the earlier choice: the key goes from "B" to empty.
    AlMostrar<TDlgSelEmpresa> vigia2([](TDlgSelEmpresa* d) { d->BtnCancelar->click(); });
    SeleccionarEmpresa(entries, "App", key);
    EXPECT_EQ(key, "");

    // No watcher is waiting for a dialog from here on: a single entry is chosen without asking,
    // and an empty list clears the key.
    TQelInstalaciones una;
    una.Add()->SetAsString("U|/data/u.fdb|");
    SeleccionarEmpresa(una, "App", key);
    EXPECT_EQ(key, "U");
    SeleccionarEmpresa(TQelInstalaciones(), "App", key);
    EXPECT_EQ(key, "");
}

// Only the value after "-c" changes; the other arguments keep their order, and "mi config.xml"
// stays one element.
TEST(AccesoDirectoTest, ArgumentsReplaceThePreviousCompanyAndAreQuoted) {
    EXPECT_EQ(ArgumentosAccesoDirecto("B", {"-c", "A", "-t", "mi config.xml"}),
              QStringList({"-c", "B", "-t", "mi config.xml"}));
    QTemporaryDir dir;
    // Each argument tries one rule. A space, a double quote, a dollar or a line break puts the
    // argument in quotes, while `-c` and `B` stay bare. The quote and the dollar get a backslash
    // that is itself doubled in the file, the percent sign is written twice, and the line break
    // becomes a backslash and an n, so the entry stays on one line.
    const QString f = CrearAccesoDirectoEn(dir.path(), "App Empresa", "/opt/qel vo/qelvopendrel",
                                           {"-c", "B", "a\"b", "100%", "$HOME", "x\ny"});
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(f.endsWith("/App Empresa.desktop"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/qel vo/qelvopendrel\" -c B \"a\\\\\"b\" 100%% "
                              "\"\\\\$HOME\" \"x\\ny\"\n"))
        << text.toStdString();
    // The working folder is the program's own, written without quotes although it has a space.
    EXPECT_TRUE(text.contains("Path=/opt/qel vo\n"));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
}

TEST(AccesoDirectoTest, AFullDiskRaisesWithItsCauseAndKeepsTheEarlierEntry) {
    FullDisk disk;
    // Where the small disk cannot be mounted the test is skipped with the reason, not failed.
    if (!disk.Mount())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString f = CrearAccesoDirectoEn(disk.Path(), "App", "/opt/qel", {"-c", "A"});
    // Read while there is still room, to compare with the entry after the failed save.
    const QByteArray first = ReadAll(f);
    disk.Fill();
    try {
        // Same name as the first entry, so this save would replace it; with "B" in place of "A" a
        // replaced file would differ.
        CrearAccesoDirectoEn(disk.Path(), "App", "/opt/qel", {"-c", "B"});
        ADD_FAILURE() << "a save on a full disk reported success";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(": No space left on device")) << e.Message().toStdString();
    }
    EXPECT_EQ(ReadAll(f), first);
    // The earlier entry is the only file left, so the failed save leaves no partial one beside it.
    EXPECT_EQ(disk.Entries(), QStringList({"App.desktop"}));
}

TEST(AccesoDirectoTest, NoSelectionRaises) {
    // The dialog is never shown and gets no entries, so nothing can be selected; the button's
    // handler is called directly.
    TDlgSelEmpresa d(nullptr, "App");
    try {
        d.BtnCrearIconoClick();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tiene que seleccionar una empresa.");
    }
}

} // namespace
