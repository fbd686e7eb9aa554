// The borderless text pop-up (keys, maximum length, caret, read-only, placement) and the
// data-aware edit's pop-up editor for long texts, on the offscreen platform.
#include "support.h"

#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/dialogs/qeldlgsimpletextbox.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs `action` on the pop-up once it shows; a pop-up the action left open is cancelled after
// a while, so a failing test cannot hang in the modal loop.
class AlMostrarPopup {
public:
    explicit AlMostrarPopup(std::function<void(TQelDlgSimpleTextBox*)> action)
        : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }
    AlMostrarPopup(const AlMostrarPopup&) = delete;
    AlMostrarPopup& operator=(const AlMostrarPopup&) = delete;
    bool Mostrado() const { return mostrado_; }

private:
    void Mirar() {
        if (mostrado_) {
            if (!dlg_ || !dlg_->isVisible()) {
                timer_.stop();
            } else if (reloj_.hasExpired(3000)) {
                timer_.stop();
                ADD_FAILURE() << "the text pop-up was still open; cancelled";
                dlg_->reject();
            }
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<TQelDlgSimpleTextBox*>(w);
            if (d && d->isVisible()) {
                dlg_ = d;
                mostrado_ = true;
                reloj_.start();
                QApplication::setActiveWindow(d);
                action_(d);
                return;
            }
        }
    }

    std::function<void(TQelDlgSimpleTextBox*)> action_;
    QTimer timer_;
    QElapsedTimer reloj_;
    QPointer<TQelDlgSimpleTextBox> dlg_;
    bool mostrado_ = false;
};

struct Paso {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
};

const Paso kEnter{Qt::Key_Return, Qt::NoModifier, ""};

void Pulsar(QWidget* w, const Paso& p) {
    QKeyEvent k(QEvent::KeyPress, p.key, p.mods, QString::fromUtf8(p.text));
    QCoreApplication::sendEvent(w, &k);
}

struct PopupCase {
    const char* name;
    const char* texto;
    int cursor;
    int maximo;
    bool soloLectura;
    std::vector<Paso> pasos;
    int resultado;
    const char* textoFinal;
    int cursorFinal;
};

class PopupKeysTest : public ::testing::TestWithParam<PopupCase> {};

TEST_P(PopupKeysTest, KeysGiveTheResultTextAndCaret) {
    const PopupCase& c = GetParam();
    bool abierto = true;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        for (const Paso& p : c.pasos) {
            ASSERT_TRUE(abierto) << "closed before its last key";
            Pulsar(d->TextBox, p);
            abierto = d->isVisible();
        }
    });
    QString texto = QString::fromUtf8(c.texto);
    int cursor = c.cursor;
    EXPECT_EQ(MostrarTextoSimple(10, 10, texto, c.soloLectura, cursor, c.maximo), c.resultado);
    EXPECT_TRUE(vigia.Mostrado());
    EXPECT_EQ(texto, QString::fromUtf8(c.textoFinal));
    EXPECT_EQ(cursor, c.cursorFinal);
}

const Paso kShiftEnter{Qt::Key_Return, Qt::ShiftModifier, "\r"};
const Paso kCtrlEnter{Qt::Key_Enter, Qt::ControlModifier, "\r"};
const Paso kEsc{Qt::Key_Escape, Qt::NoModifier, ""};
const Paso kX{Qt::Key_X, Qt::NoModifier, "x"};
const Paso kY{Qt::Key_Y, Qt::NoModifier, "y"};
const Paso kZ{Qt::Key_Z, Qt::NoModifier, "z"};

INSTANTIATE_TEST_SUITE_P(
    Keys, PopupKeysTest,
    ::testing::Values(
        PopupCase{"EnterAccepts", "abc", 1, 0, false, {kEnter}, 1, "abc", 1},
        PopupCase{"KeypadEnterAccepts",
                  "abc",
                  1,
                  0,
                  false,
                  {{Qt::Key_Enter, Qt::KeypadModifier, "\r"}},
                  1,
                  "abc",
                  1},
        PopupCase{"EscCancelsAndGivesTheTextBack", "abc", 3, 0, false, {kX, kEsc}, 2, "abcx", 4},
        PopupCase{
            "ShiftEnterBreaksTheLine", "abcd", 2, 0, false, {kShiftEnter, kEnter}, 1, "ab\ncd", 3},
        PopupCase{
            "CtrlEnterBreaksTheLine", "abcd", 2, 0, false, {kCtrlEnter, kEnter}, 1, "ab\ncd", 3},
        PopupCase{"ShiftEscDoesNotClose",
                  "abc",
                  0,
                  0,
                  false,
                  {{Qt::Key_Escape, Qt::ShiftModifier, ""}, kEnter},
                  1,
                  "abc",
                  0},
        PopupCase{"TypingStopsAtTheMaximum",
                  "abc",
                  3,
                  5,
                  false,
                  {kX, kY, kZ, kShiftEnter, kEnter},
                  1,
                  "abcxy",
                  5},
        PopupCase{"ASelectionMakesRoomAtTheMaximum",
                  "abcde",
                  5,
                  5,
                  false,
                  {{Qt::Key_Left, Qt::ShiftModifier, ""}, kZ, kEnter},
                  1,
                  "abcdz",
                  5},
        PopupCase{
            "ReadOnlyMovesTheCaretOnly",
            "abc",
            0,
            0,
            true,
            {{Qt::Key_Delete, Qt::NoModifier, ""}, kX, {Qt::Key_End, Qt::NoModifier, ""}, kEnter},
            1,
            "abc",
            3},
        PopupCase{"CaretBeyondTheEndGoesToTheEnd", "abc", 99, 0, false, {kEnter}, 1, "abc", 3},
        PopupCase{"NegativeCaretGoesToTheStart", "abc", -4, 0, false, {kEnter}, 1, "abc", 0},
        PopupCase{"WindowsLineBreaksStayAndCountTwo",
                  "uno\r\ndos",
                  6,
                  0,
                  false,
                  {kX, kEnter},
                  1,
                  "uno\r\ndxos",
                  7},
        PopupCase{"LineBreakTypedInAWindowsText",
                  "a\r\nb",
                  1,
                  0,
                  false,
                  {kShiftEnter, kEnter},
                  1,
                  "a\r\n\r\nb",
                  3},
        PopupCase{"UnusualCharactersComeBackAsTheyWere",
                  "a\xc2\xa0"
                  "b\tc",
                  5,
                  0,
                  false,
                  {kEnter},
                  1,
                  "a\xc2\xa0"
                  "b\tc",
                  5}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(PopupTest, DoubleClickAccepts) {
    AlMostrarPopup vigia([](TQelDlgSimpleTextBox* d) {
        Pulsar(d->TextBox, kX);
        QWidget* vista = d->TextBox->viewport();
        QMouseEvent doble(QEvent::MouseButtonDblClick, QPointF(5, 5),
                          vista->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(vista, &doble);
    });
    QString texto = "ab";
    int cursor = 2;
    EXPECT_EQ(MostrarTextoSimple(0, 0, texto, false, cursor, 0), 1);
    EXPECT_EQ(texto, "abx");
}

TEST(PopupTest, PasteIsCutToTheMaximum) {
    QApplication::clipboard()->setText("12\r\n345");
    AlMostrarPopup vigia([](TQelDlgSimpleTextBox* d) {
        Pulsar(d->TextBox, {Qt::Key_V, Qt::ControlModifier, "\x16"});
        Pulsar(d->TextBox, kEnter);
    });
    QString texto = "ab";
    int cursor = 1;
    EXPECT_EQ(MostrarTextoSimple(0, 0, texto, false, cursor, 6), 1);
    EXPECT_EQ(texto, "a12\n3b") << "the pasted line break counts one";
    EXPECT_EQ(cursor, 5);
}

TEST(PopupTest, IsABorderlessBoxWithItsCaptionSizeAndScrollBar) {
    TQelDlgSimpleTextBox d;
    EXPECT_EQ(d.windowTitle(), "Editar texto");
    EXPECT_EQ(d.size(), QSize(257, 47));
    EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(d.TextBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(d.TextBox->parentWidget(), &d);
}

struct PlaceCase {
    const char* name;
    int x, y;
    bool desdeBorde; // x, y and the expected place count back from the right and bottom edges
    int esperadoX, esperadoY;
};

class PopupPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PopupPlaceTest, StaysInsideTheScreen) {
    const PlaceCase& c = GetParam();
    const QSize pantalla = QGuiApplication::primaryScreen()->geometry().size();
    const int x = c.desdeBorde ? pantalla.width() - c.x : c.x;
    const int y = c.desdeBorde ? pantalla.height() - c.y : c.y;
    QPoint visto;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        visto = d->pos();
        Pulsar(d->TextBox, kEsc);
    });
    QString texto;
    int cursor = 0;
    EXPECT_EQ(MostrarTextoSimple(x, y, texto, false, cursor, 0), 2);
    const int ex = c.desdeBorde ? pantalla.width() - c.esperadoX : c.esperadoX;
    const int ey = c.desdeBorde ? pantalla.height() - c.esperadoY : c.esperadoY;
    EXPECT_EQ(visto, QPoint(ex, ey));
}

INSTANTIATE_TEST_SUITE_P(
    Places, PopupPlaceTest,
    ::testing::Values(PlaceCase{"Inside", 100, 50, false, 100, 50},
                      PlaceCase{"Negative", -20, -1, false, 0, 0},
                      // 257 wide and 47 high: reaching the edge pulls it back one more pixel.
                      PlaceCase{"JustFits", 258, 48, true, 258, 48},
                      PlaceCase{"ReachesTheEdges", 257, 47, true, 258, 48},
                      PlaceCase{"PastTheEdges", 30, 10, true, 258, 48}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// ---- EditarTexto ----------------------------------------------------------------------------

// A window with edits on a string field (A, size 20), a memo (M), a blob (G) and a number (N).
class EditarTextoTest : public ::testing::Test {
protected:
    EditarTextoTest() {
        ds_.FieldDefs().Add("A", ftString, 20);
        ds_.FieldDefs().Add("M", ftMemo);
        ds_.FieldDefs().Add("G", ftBlob);
        ds_.FieldDefs().Add("N", ftInteger);
        ds_.Open();
        ds_.AppendRecord({"uno", "linea 1\nlinea 2", "bin", 7});
        src_.SetDataSet(&ds_);
        win_.resize(600, 300);
        win_.move(40, 30);
        a_ = Edit("A", 10);
        m_ = Edit("M", 40);
        g_ = Edit("G", 70);
        n_ = Edit("N", 100);
        win_.show();
        QApplication::setActiveWindow(&win_);
    }
    ~EditarTextoTest() override {
        for (TQelDBEdit* e : {a_, m_, g_, n_})
            delete e;
    }
    TQelDBEdit* Edit(const QString& field, int y) {
        auto* e = new TQelDBEdit(&win_);
        e->SetDataSource(&src_);
        e->SetDataField(field);
        e->setGeometry(130, y, 120, 20);
        return e;
    }

    QWidget win_;
    TMemDataSet ds_;
    TDataSource src_;
    TQelDBEdit *a_, *m_, *g_, *n_;
};

TEST_F(EditarTextoTest, StringFieldEditsTheEditsTextWithItsCaretAndSize) {
    a_->setFocus();
    a_->setCursorPosition(1);
    QString visto;
    int caret = -1, maximo = -1;
    bool soloLectura = true;
    QPoint pos;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        visto = d->TextBox->toPlainText();
        caret = d->TextBox->textCursor().position();
        maximo = d->MaxLength();
        soloLectura = d->SoloLectura();
        pos = d->pos();
        Pulsar(d->TextBox, kZ);
        Pulsar(d->TextBox, kEnter);
    });
    EditarTexto(a_);
    EXPECT_EQ(visto, "uno");
    EXPECT_EQ(caret, 1);
    EXPECT_EQ(maximo, 20);
    EXPECT_FALSE(soloLectura);
    EXPECT_EQ(pos, a_->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(a_->text(), "uzno");
    EXPECT_EQ(a_->cursorPosition(), 2);
    EXPECT_EQ(ds_.FieldByName("A")->AsString(), "uzno");
    ProcessEvents();
    EXPECT_EQ(a_->text(), "uzno") << "getting the focus back keeps the text";
    ds_.Post();
    EXPECT_EQ(ds_.FieldByName("A")->AsString(), "uzno");
}

TEST_F(EditarTextoTest, StringFieldTakesALineBreak) {
    a_->setFocus();
    a_->setCursorPosition(1);
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        Pulsar(d->TextBox, kShiftEnter);
        Pulsar(d->TextBox, kEnter);
    });
    EditarTexto(a_);
    EXPECT_EQ(ds_.FieldByName("A")->AsString(), "u\nno");
    EXPECT_EQ(a_->cursorPosition(), 2);
}

struct BlobCase {
    const char* name;
    const char* campo;
    const char* antes;
    std::vector<Paso> pasos;
    const char* despues; // null: the field is cleared
};

class EditarTextoBlobTest : public EditarTextoTest,
                            public ::testing::WithParamInterface<BlobCase> {};

TEST_P(EditarTextoBlobTest, OtherFieldsEditTheirStringValue) {
    const BlobCase& c = GetParam();
    TQelDBEdit* edit = QString(c.campo) == "M" ? m_ : g_;
    TField* field = ds_.FieldByName(c.campo);
    edit->setFocus();
    edit->setCursorPosition(3);
    QString visto;
    int caret = -1, maximo = -1;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        visto = d->Texto();
        caret = d->PosicionCursor();
        maximo = d->MaxLength();
        for (const Paso& p : c.pasos)
            Pulsar(d->TextBox, p);
        Pulsar(d->TextBox, kEnter);
    });
    EditarTexto(edit);
    EXPECT_EQ(visto, QString::fromUtf8(c.antes));
    EXPECT_EQ(caret, 0);
    EXPECT_EQ(maximo, 0);
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_TRUE(ds_.Modified());
    if (c.despues) {
        EXPECT_EQ(field->AsString(), QString::fromUtf8(c.despues));
    } else {
        EXPECT_TRUE(field->IsNull());
    }
    ds_.Post();
    EXPECT_EQ(field->IsNull(), c.despues == nullptr);
}

const Paso kSelectAll{Qt::Key_A, Qt::ControlModifier, "\x01"};
const Paso kDelete{Qt::Key_Delete, Qt::NoModifier, ""};

INSTANTIATE_TEST_SUITE_P(
    Fields, EditarTextoBlobTest,
    ::testing::Values(
        BlobCase{
            "MemoTakesTheText", "M", "linea 1\nlinea 2", {kX, kShiftEnter}, "x\nlinea 1\nlinea 2"},
        BlobCase{"EmptiedMemoIsCleared", "M", "linea 1\nlinea 2", {kSelectAll, kDelete}, nullptr},
        BlobCase{"BlobTakesTheText", "G", "bin", {kSelectAll, kY}, "y"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

struct SinCambioCase {
    const char* name;
    const char* campo;
    std::vector<Paso> pasos;
};

class EditarTextoSinCambioTest : public EditarTextoTest,
                                 public ::testing::WithParamInterface<SinCambioCase> {};

TEST_P(EditarTextoSinCambioTest, LeavesTheRecordAlone) {
    const SinCambioCase& c = GetParam();
    TQelDBEdit* edit = QString(c.campo) == "A" ? a_ : m_;
    const QString antes = ds_.FieldByName(c.campo)->AsString();
    edit->setFocus();
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        for (const Paso& p : c.pasos)
            Pulsar(d->TextBox, p);
    });
    EditarTexto(edit);
    EXPECT_TRUE(vigia.Mostrado());
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_FALSE(ds_.Modified());
    EXPECT_EQ(ds_.FieldByName(c.campo)->AsString(), antes);
    EXPECT_EQ(edit->text(), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditarTextoSinCambioTest,
    ::testing::Values(SinCambioCase{"StringAccepted", "A", {kEnter}},
                      SinCambioCase{"MemoAccepted", "M", {kEnter}},
                      SinCambioCase{"StringTypedBackToTheSame",
                                    "A",
                                    {kX, {Qt::Key_Backspace, Qt::NoModifier, "\b"}, kEnter}},
                      SinCambioCase{"StringCancelled", "A", {kX, kEsc}},
                      SinCambioCase{"MemoCancelled", "M", {kX, kEsc}}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(EditarTextoTest, NumberFieldOpensNoPopUp) {
    bool mostrado = false;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        mostrado = true;
        d->reject();
    });
    EditarTexto(n_);
    EditarTexto(nullptr);
    ProcessEvents();
    EXPECT_FALSE(mostrado);
    EXPECT_EQ(ds_.State(), dsBrowse);
}

struct ReadOnlyCase {
    const char* name;
    bool editReadOnly;
    bool fieldReadOnly;
};

class EditarTextoReadOnlyTest : public EditarTextoTest,
                                public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(EditarTextoReadOnlyTest, ShowsTheTextReadOnly) {
    const ReadOnlyCase& c = GetParam();
    m_->SetReadOnly(c.editReadOnly);
    ds_.FieldByName("M")->SetReadOnly(c.fieldReadOnly);
    bool soloLectura = false;
    AlMostrarPopup vigia([&](TQelDlgSimpleTextBox* d) {
        soloLectura = d->SoloLectura();
        Pulsar(d->TextBox, kX);
        Pulsar(d->TextBox, kEnter);
    });
    EditarTexto(m_);
    EXPECT_TRUE(soloLectura);
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(ds_.FieldByName("M")->AsString(), "linea 1\nlinea 2");
}

INSTANTIATE_TEST_SUITE_P(Cases, EditarTextoReadOnlyTest,
                         ::testing::Values(ReadOnlyCase{"Edit", true, false},
                                           ReadOnlyCase{"Field", false, true}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

} // namespace
