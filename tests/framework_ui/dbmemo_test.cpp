// The data-aware memo on the offscreen platform: its length limit, Enter, editing only in edit
// state, blob fields shown on demand, labels, and the memo of the field builder.
#include "support.h"

#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/variant.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Delivers one key press straight to the widget and handles it before returning. It goes past the
// focus, so a caller who depends on focus has to set it first; no key release follows.
void Pulsar(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
            const QString& text = QString()) {
    QKeyEvent k(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &k);
}

// Sends one press per QChar with key code 0, so the widget can react only to the text, not to a
// key. Keys with a meaning of their own, such as Return or Escape, go through Pulsar with their
// code.
void Escribir(QWidget* w, const QString& text) {
    for (QChar ch : text)
        Pulsar(w, 0, Qt::NoModifier, QString(ch));
}

// A window with a memo on field S (string of 5), M (memo) or T (string of 3) of one record, and
// a line edit after it in tab order.
class DBMemoTest : public ::testing::Test {
protected:
    DBMemoTest() {
        ds_.FieldDefs().Add("S", ftString, 5);
        ds_.FieldDefs().Add("M", ftMemo);
        ds_.FieldDefs().Add("T", ftString, 3);
        ds_.Open();
        // The memo text holds a \r\n on purpose: Texto() and the field keep the two characters,
        // while toPlainText() shows the same break as a single \n. Expected values below differ
        // according to which of them is read.
        ds_.AppendRecord({"ab", "uno\r\ndos", "x"});
        ds_.AppendRecord({"cd", "tres", "y"});
        // Tests count on starting at the first record; the Page Down test, for one, expects to
        // land on record 2.
        ds_.First();
        src_.SetDataSet(&ds_);
        win_.resize(500, 300);
        memo_ = new TQelDBMemo(&win_);
        memo_->setGeometry(130, 10, 200, 100);
        memo_->SetDataSource(&src_);
        // Created after the memo, which is what puts it next in Qt's default tab order. The Enter
        // cases rely on this when the focus moves on.
        otro_ = new QLineEdit(&win_);
        otro_->setGeometry(130, 150, 100, 20);
        win_.show();
        // Without an active window setFocus() would not produce the focus changes on which the
        // memo's entering and leaving depend.
        QApplication::setActiveWindow(&win_);
    }
    // Members are destroyed in reverse order, so win_ goes last and would delete its child memo
    // only after src_ and ds_ are gone. Deleting the memo here ends it while its source still
    // exists; the line edit has no such tie and is left to the window.
    ~DBMemoTest() override { delete memo_; }
    // Binds first and focuses afterwards, so the memo is entered with its field already known. If
    // the memo has the focus already, only the binding changes.
    void Entrar(const char* field) {
        memo_->SetDataField(QString::fromLatin1(field));
        memo_->setFocus();
    }

    QWidget win_;
    TMemDataSet ds_;
    TDataSource src_;
    TQelDBMemo* memo_;
    QLineEdit* otro_;
};

struct LimitCase {
    const char* name;
    const char* field;
    // With 0 the limit is left to the field: S gives 5, while M gives none. Another value survives
    // the binding.
    int maxLength; // set before binding
    const char* typed;
    bool paste;
    // Expected both in the memo after typing and in the field after leaving it.
    const char* text;
};

class DBMemoLimitTest : public DBMemoTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DBMemoLimitTest, TypingAndPastingStopAtTheLimit) {
    const LimitCase& c = GetParam();
    memo_->SetMaxLength(c.maxLength);
    Entrar(c.field);
    // The new text has to be appended to what the field holds, so the caret is moved to the end
    // whatever position entering gave it.
    QTextCursor cursor = memo_->textCursor();
    cursor.movePosition(QTextCursor::End);
    memo_->setTextCursor(cursor);
    if (c.paste) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.typed));
        // \x16 is the control character that accompanies Ctrl+V; the memo gets the same event as
        // from a keyboard and takes the text from the clipboard.
        Pulsar(memo_, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    } else {
        Escribir(memo_, QString::fromUtf8(c.typed));
    }
    EXPECT_EQ(memo_->Texto(), QString::fromUtf8(c.text));
    EXPECT_EQ(ds_.State(), dsEdit);
    // Leaving the memo is what writes its text to the field, so the field is compared only after
    // this line.
    otro_->setFocus();
    EXPECT_EQ(ds_.FieldByName(QString::fromLatin1(c.field))->AsString(), QString::fromUtf8(c.text));
}

// S holds "ab" and has size 5, so three characters of "xyzw" fit and the "w" is dropped. A paste
// is shortened in the same way rather than refused: "1234567" leaves "123". With a given limit of
// 4 only "xy" fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DBMemoLimitTest,
    ::testing::Values(LimitCase{"StringFieldTakesItsSize", "S", 0, "xyzw", false, "abxyz"},
                      LimitCase{"PasteIsCut", "S", 0, "1234567", true, "ab123"},
                      LimitCase{"AGivenLimitStays", "S", 4, "xyz", false, "abxy"},
                      LimitCase{"AMemoFieldHasNoLimit", "M", 0, "abcdefgh", false,
                                "uno\r\ndosabcdefgh"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// No limit is set by hand here, so each binding replaces the one before: 5, then 3, then 0 for no
// limit. The memo keeps the focus throughout, which makes this a change of field without leaving.
TEST_F(DBMemoTest, TheLimitFollowsTheFieldWhenRebound) {
    Entrar("S");
    EXPECT_EQ(memo_->MaxLength(), 5);
    Entrar("T");
    EXPECT_EQ(memo_->MaxLength(), 3);
    Entrar("M");
    EXPECT_EQ(memo_->MaxLength(), 0);
}

struct EnterCase {
    const char* name;
    bool wantReturns;
    Qt::KeyboardModifiers mods;
    const char* text; // the field's text afterwards (the caret stood after "ab")
    bool focoSiguiente;
};

class DBMemoEnterTest : public DBMemoTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(DBMemoEnterTest, EnterBreaksTheLineOrMovesOn) {
    const EnterCase& c = GetParam();
    memo_->SetWantReturns(c.wantReturns);
    Entrar("M");
    QTextCursor cursor = memo_->textCursor();
    // Position 2 lies inside "uno", after "un", so a break there gives "un\r\no\r\ndos".
    cursor.setPosition(2);
    memo_->setTextCursor(cursor);
    Pulsar(memo_, Qt::Key_Return, c.mods, QStringLiteral("\r"));
    // Compares two booleans, so the case fails both when the focus should have moved and did not,
    // and when it moved though it should have stayed.
    EXPECT_EQ(QApplication::focusWidget() == otro_, c.focoSiguiente);
    // Where Enter only breaks the line the focus stays in the memo and nothing has written its
    // text yet; this call does it for all the cases alike.
    memo_->EditingDone();
    EXPECT_EQ(ds_.FieldByName("M")->AsString(), QString::fromUtf8(c.text));
}

// Only plain Enter without WantReturns moves on, and it leaves the text as it was. Shift+Enter
// breaks the line under either setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, DBMemoEnterTest,
    ::testing::Values(
        EnterCase{"WantReturns", true, Qt::NoModifier, "un\r\no\r\ndos", false},
        EnterCase{"WithoutWantReturnsMovesOn", false, Qt::NoModifier, "uno\r\ndos", true},
        EnterCase{"ShiftEnterStillBreaks", false, Qt::ShiftModifier, "un\r\no\r\ndos", false},
        EnterCase{"ShiftEnterIsAPlainBreak", true, Qt::ShiftModifier, "un\r\no\r\ndos", false}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(DBMemoTest, CrossingLeavesTheRecordAloneAndEscapeShowsTheFieldAgain) {
    Entrar("M");
    EXPECT_TRUE(memo_->isReadOnly()) << "editable only in edit state";
    otro_->setFocus();
    EXPECT_EQ(ds_.State(), dsBrowse);

    Entrar("M");
    // The first key has to do two things: put the record into edit, which lifts the read-only
    // state, and still enter its own character.
    Escribir(memo_, "zz");
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_FALSE(memo_->isReadOnly());
    Pulsar(memo_, Qt::Key_Escape);
    EXPECT_EQ(memo_->Texto(), "uno\r\ndos");
    // The selection counts the line break as one character, so "uno", the break and "dos" make 7,
    // although Texto() has 8 with its \r\n.
    EXPECT_EQ(memo_->textCursor().selectedText().size(), 7) << "the whole text selected";
}

TEST_F(DBMemoTest, ARefusedFieldTakesNoKeys) {
    // The refusal comes from the field, not from the memo. Backspace is tried besides typed text
    // because it changes the text without carrying a printable character.
    ds_.FieldByName("M")->SetReadOnly(true);
    Entrar("M");
    Escribir(memo_, "zz");
    Pulsar(memo_, Qt::Key_Backspace);
    EXPECT_EQ(memo_->Texto(), "uno\r\ndos");
    EXPECT_EQ(ds_.State(), dsBrowse);
}

TEST_F(DBMemoTest, PageDownMovesTheRecord) {
    Entrar("S");
    Pulsar(memo_, Qt::Key_PageDown);
    EXPECT_EQ(ds_.RecNo(), 2);
    EXPECT_EQ(memo_->Texto(), "cd");
    // The memo still has the focus when the record changes, and the new text arrives fully
    // selected, just as the old one would on entering.
    EXPECT_EQ(memo_->textCursor().selectedText(), "cd");
}

TEST_F(DBMemoTest, ABlobWithoutAutoDisplayShowsItsLabelUntilEnter) {
    ds_.FieldByName("M")->SetDisplayLabel("Notas");
    memo_->SetAutoDisplay(false);
    Entrar("M");
    EXPECT_EQ(memo_->Texto(), "(Notas)");
    EXPECT_FALSE(memo_->Cargado());
    // The label stands in the memo as if it were text. A key accepted here would start an edit
    // whose content is "(Notas)" and could end up in the field.
    Escribir(memo_, "x");
    EXPECT_EQ(ds_.State(), dsBrowse) << "nothing typed into the label";
    // This Enter is used up by loading the blob: it adds no line break and leaves the record in
    // browse state.
    Pulsar(memo_, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_TRUE(memo_->Cargado());
    EXPECT_EQ(memo_->Texto(), "uno\r\ndos");
    EXPECT_EQ(ds_.State(), dsBrowse);
}

TEST_F(DBMemoTest, AnAttachedLabelShowsTheDisplayLabelAndDictionaryCaptions) {
    ds_.FieldByName("M")->SetDisplayLabel("Notas");
    auto* label = new TQelLabel(&win_);
    label->SetQelDBEdit(memo_);
    // The label is attached and told what to show before the memo has a field, so its text has to
    // follow the binding made afterwards.
    label->SetDBEditCaption("FieldName");
    Entrar("M");
    EXPECT_TRUE(label->EsLabelMio());
    // The memo stands at (130, 10), which puts the label at (7, 16). After the move to (140, 20)
    // the same offset gives (17, 26).
    EXPECT_EQ(label->pos(), memo_->pos() + QPoint(-123, 6));
    // Only the beginning is compared, because the caption is followed by a run of dots whose
    // length is not the point here.
    EXPECT_TRUE(label->text().startsWith("Notas.  ."));
    EXPECT_EQ(memo_->QelLabels().Count(), 1);
    memo_->move(140, 20);
    EXPECT_EQ(label->pos(), QPoint(17, 26)) << "the label follows the memo";
    EXPECT_EQ(GetCampoDeControl(memo_), ds_.FieldByName("M"));
}

TEST_F(DBMemoTest, TheLookupButtonSitsBesideTheMemoAndClicksTheHandler) {
    TestDM dm;
    auto* principal = ShowFormPrincipal(&dm);
    memo_->SetDataField("M");
    int clics = 0;
    memo_->OnButtonClick = [&](TQelDBMemo*) { ++clics; };
    // Another window has just been shown, so the test window is made active again before any focus
    // is moved.
    QApplication::setActiveWindow(&win_);
    // Going out and back in makes the memo run its entry with the field and the handler in place;
    // setFocus() on a widget that already has the focus would do nothing.
    otro_->setFocus();
    memo_->setFocus();
    ASSERT_NE(memo_->Button(), nullptr);
    EXPECT_TRUE(memo_->Button()->isVisible()) << "the main window answers 1";
    EXPECT_EQ(memo_->Button()->parentWidget(), &win_);
    // The button is a sibling of the memo, so its geometry is in window coordinates: x is 130 +
    // 200, the memo's right edge, and the height is the memo's 100.
    EXPECT_EQ(memo_->Button()->geometry(), QRect(330, 10, 23, 100));
    memo_->Button()->click();
    EXPECT_EQ(clics, 1);
    memo_->SetReadOnly(true);
    memo_->Button()->click();
    EXPECT_EQ(clics, 1) << "a read-only memo does not look up";
    otro_->setFocus();
    EXPECT_FALSE(memo_->Button()->isVisible());
    // The main window was shown with dm, a local of this test, so it is removed before dm goes out
    // of scope.
    DeleteFormPrincipal(principal);
}

// ---- the field builder -----------------------------------------------------------------------

// Runs the item of the memo's context menu, opened by a right click, that reads `texto`.
void MenuContexto(TQelDBMemo* memo, const QString& texto) {
    bool hecho = false;
    // Queued before the right click, so it runs whether sending the event returns at once or only
    // when the menu closes. It captures locals by reference, which is why the function waits for
    // hecho before returning.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no context menu";
            // Set on the failing paths too, otherwise the wait below would go on for a menu item
            // that never comes.
            hecho = true;
            return;
        }
        for (QAction* a : menu->actions())
            if (a->text() == texto) {
                EXPECT_TRUE(a->isEnabled()) << texto.toStdString();
                // The item is chosen with the keyboard inside the open menu, so the menu also
                // closes as it does for a user.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                hecho = true;
                return;
            }
        ADD_FAILURE() << "no item " << texto.toStdString();
        // A popup left open would go on taking the input of the following steps.
        menu->close();
        hecho = true;
    });
    const QPoint p = memo->viewport()->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, memo->viewport()->mapToGlobal(p));
    QCoreApplication::sendEvent(memo->viewport(), &e);
    Esperar([&] { return hecho; });
    ProcessEvents();
}

// Cut, paste and delete of the context menu put the record into edit and change the text once;
// a memo whose record is only shown offers them all the same.
TEST_F(DBMemoTest, TheContextMenuCutsPastesAndDeletesIntoTheRecord) {
    Entrar("S");
    ASSERT_EQ(ds_.State(), dsBrowse);
    ASSERT_TRUE(memo_->isReadOnly()) << "crossed, not edited";
    // A count of 1 proves that the change into edit state did not set the text again on the way.
    // Such a reload would also drop the selection that the command is about to use.
    int cambios = 0;
    QObject::connect(memo_, &QPlainTextEdit::textChanged, [&] { ++cambios; });
    memo_->selectAll();
    MenuContexto(memo_, QStringLiteral("Cortar"));
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(memo_->toPlainText(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "ab");
    EXPECT_EQ(cambios, 1);
    // Cancel brings the field's value back into the memo, which changes the text once more; the
    // counter is therefore reset before the next command.
    ds_.Cancel();
    EXPECT_EQ(memo_->toPlainText(), "ab");

    QApplication::clipboard()->setText("zz");
    memo_->selectAll();
    cambios = 0;
    MenuContexto(memo_, QStringLiteral("Pegar"));
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(memo_->toPlainText(), "zz");
    EXPECT_EQ(cambios, 1);
    // The pasted text is still only in the memo; it has to reach the field before Post stores the
    // record.
    memo_->EditingDone();
    EXPECT_EQ(ds_.FieldByName("S")->AsString(), "zz");
    ds_.Post();

    memo_->selectAll();
    MenuContexto(memo_, QStringLiteral("Borrar"));
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(memo_->toPlainText(), "");
    ds_.Cancel();

    // A field that may not change offers copy only.
    memo_->SetReadOnly(true);
    // Something must be selected, otherwise "Copiar" could be disabled for lack of a selection and
    // the list would prove nothing about read-only.
    memo_->selectAll();
    // The menu is built without being shown, and the caller owns it.
    std::unique_ptr<QMenu> menu(memo_->CrearMenuContexto());
    QStringList activas;
    for (QAction* a : menu->actions())
        if (a->isEnabled() && !a->isSeparator())
            activas << a->text();
    EXPECT_EQ(activas, QStringList({"Copiar", "Seleccionar todo"}));
    EXPECT_EQ(ds_.State(), dsBrowse);
}

// A text dropped on a memo whose record is only shown goes in at the drop and edits the record;
// a read-only memo refuses it.
TEST_F(DBMemoTest, ADropPutsTheRecordIntoEditAndTakesTheText) {
    Entrar("M");
    ASSERT_EQ(ds_.State(), dsBrowse);
    QMimeData datos;
    datos.setText(QStringLiteral("XY"));
    // A point at the top left corner falls before the first character, so "XY" is expected in
    // front of "uno".
    const QPoint p = memo_->viewport()->rect().topLeft() + QPoint(2, 2);
    // Qt offers a drag to the widget before the drop, and the memo has to accept that offer while
    // it is still read-only for typing.
    QDragEnterEvent entra(p, Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(memo_->viewport(), &entra);
    EXPECT_TRUE(entra.isAccepted());
    QDropEvent suelta(QPointF(p), Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(memo_->viewport(), &suelta);
    EXPECT_TRUE(suelta.isAccepted());
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(memo_->toPlainText(), "XYuno\ndos");
    memo_->EditingDone();
    ds_.Post();
    // Either form of line break is taken as equal here; what matters is where the dropped text
    // went.
    EXPECT_EQ(ds_.FieldByName("M")->AsString().replace("\r\n", "\n"), "XYuno\ndos");

    memo_->SetReadOnly(true);
    QDragEnterEvent otra(p, Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(memo_->viewport(), &otra);
    EXPECT_FALSE(otra.isAccepted());
}

// The memo's named properties reach what they name: wrapping, scroll bars, letter case of what
// is typed, and the lookup button's hint, flatness and picture.
TEST_F(DBMemoTest, NamedPropertiesDriveTheMemoAndItsButton) {
    Entrar("S");
    EXPECT_TRUE(memo_->property("WordWrap").toBool());
    // setProperty() with a name the class does not declare would quietly create a dynamic property
    // that reads back well. The checks therefore look at the widget's own state instead of reading
    // the value again.
    memo_->setProperty("WordWrap", false);
    EXPECT_EQ(memo_->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo_->property("ScrollBars").toInt(), ssAutoBoth);
    memo_->setProperty("ScrollBars", int(ssVertical));
    EXPECT_EQ(memo_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // ssVertical means the vertical bar always and the horizontal one never, unlike the automatic
    // setting before it.
    EXPECT_EQ(memo_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    memo_->setProperty("ScrollBars", int(ssNone));
    EXPECT_EQ(memo_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    memo_->setProperty("CharCase", int(ecUpperCase));
    memo_->moveCursor(QTextCursor::End);
    Escribir(memo_, QStringLiteral("xy"));
    // Only what is typed is converted; the "ab" that came from the field keeps its case.
    EXPECT_EQ(memo_->toPlainText(), "abXY");
    ds_.Cancel();
    memo_->setProperty("ButtonHint", QStringLiteral("Buscar"));
    memo_->setProperty("Flat", true);
    EXPECT_EQ(memo_->Button()->toolTip(), "Buscar");
    EXPECT_TRUE(memo_->Button()->autoRaise());
    EXPECT_EQ(memo_->property("Button").value<QToolButton*>(), memo_->Button());
    // Each entry has the form name=value, and Values() finds the caption by the name.
    memo_->setProperty("LabelCaptions", QStringList{"DESC2=Otra"});
    EXPECT_EQ(memo_->LabelCaptions().Values("DESC2"), "Otra");
}

TEST(CrearCamposMemoTest, AMemoFieldGetsAMemoBoundToItFillingItsContainer) {
    TMemDataSet ds;
    ds.FieldDefs().Add("A", ftString, 10);
    ds.FieldDefs().Add("NOTAS", ftMemo);
    ds.Open();
    ds.AppendRecord({"a", "hola"});
    TDataSource src;
    src.SetDataSet(&ds);
    TPanel panel;
    panel.resize(400, 300);
    panel.show();
    int ancho = 0, alto = 0;
    CrearCamposFromDataset(&src, &panel, false, 1000, 240, ancho, alto);
    // The string field A comes first, yet the only memo expected is the one for NOTAS.
    auto* memo = panel.findChild<TQelDBMemo*>();
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->GetDataSource(), &src);
    EXPECT_EQ(memo->GetDataField(), "NOTAS");
    EXPECT_EQ(memo->Texto(), "hola");
    EXPECT_EQ(memo->geometry(), panel.contentsRect());
    panel.resize(500, 350);
    // The panel is resized after the memo was made, so a size copied once at creation would fail
    // here.
    EXPECT_EQ(memo->geometry(), panel.contentsRect()) << "it keeps filling the container";
    EXPECT_EQ(AlineacionDe(memo), alClient);
}

// Runs `action` on the first shown input dialog; cancels one left open after a while.
class AlMostrarInput {
public:
    // Must exist before the call that opens the dialog: that call does not return until the dialog
    // closes, and only this timer's ticks reach the test's code meanwhile.
    explicit AlMostrarInput(std::function<void(TDlgInput*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }

private:
    // Looks for a visible dialog on each tick until it finds one, and from then on only watches
    // it. After 5000 ms it records a failure and cancels, so a dialog nobody closes fails the test
    // instead of hanging it. The QPointer turns null when the dialog is destroyed.
    void Mirar() {
        if (dlg_) {
            if (dlg_->isVisible() && reloj_.hasExpired(5000)) {
                ADD_FAILURE() << "the dialog was still open; cancelled";
                dlg_->Cancelar();
            }
            return;
        }
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* d = qobject_cast<TDlgInput*>(f); d && d->isVisible()) {
                // Stored before the action runs: if the action processes events, a further tick
                // then finds dlg_ set and does not start the action a second time.
                dlg_ = d;
                reloj_.start();
                QApplication::setActiveWindow(d);
                action_(d);
                return;
            }
    }
    std::function<void(TDlgInput*)> action_;
    QTimer timer_;
    QElapsedTimer reloj_;
    QPointer<TDlgInput> dlg_;
};

TEST(InputBoxMemoTest, TextTypedIntoTheMemoComesBack) {
    AlMostrarInput vigia([](TDlgInput* d) {
        auto* memo = d->findChild<TQelDBMemo*>();
        // A failed assertion leaves only this lambda, with the dialog still open; the time limit
        // of the watcher then cancels it.
        ASSERT_NE(memo, nullptr);
        memo->setFocus();
        Escribir(memo, "línea");
        // Enter in a memo of a dialog breaks the line instead of accepting.
        Pulsar(QApplication::focusWidget(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        ASSERT_TRUE(d->isVisible());
        Escribir(memo, "dos");
        d->BtnAceptar->click();
    });
    // Blocks until the lambda above has clicked the accept button.
    const Variant r = QelInputBox(nullptr, "Datos", "", VarArrayOf({"Notas", "", 80}));
    ASSERT_TRUE(VarIsArray(r));
    // The line break made with Return comes back as a single \n.
    EXPECT_EQ(r.GetElement(0).AsString(), "línea\ndos");
}

} // namespace
