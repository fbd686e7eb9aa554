// The data-aware edit and its labels on the offscreen platform: post on leaving, the lookup
// button, characters, colours and captions.
#include "support.h"

#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A window with two edits on one dataset (A, B) and one edit on another (C).
class DBEditTest : public ::testing::Test {
protected:
    DBEditTest() {
        // Both datasets get the same fields and the same record, so moving between them differs
        // just in which dataset the focus is on.
        for (TMemDataSet* ds : {&ds1_, &ds2_}) {
            ds->FieldDefs().Add("A", ftString, 20);
            ds->FieldDefs().Add("B", ftFloat);
            ds->Open();
            ds->AppendRecord({"uno", 1.0});
        }
        src1_.SetDataSet(&ds1_);
        src2_.SetDataSet(&ds2_);
        win_.resize(600, 300);
        a_ = Edit(&src1_, "A", 130, 10);
        b_ = Edit(&src1_, "B", 130, 40);
        c_ = Edit(&src2_, "A", 130, 70);
        win_.show();
        QApplication::setActiveWindow(&win_);
        // Showing gave the first edit the focus: every test enters its edits itself.
        win_.setFocus();
        // Installed after the records are appended and on the first dataset alone, so posts_ does
        // not count setting up or anything the second dataset does.
        ds1_.BeforePost = [this](TDataSet*) {
            ++posts_;
            if (!fallo_.isEmpty())
                throw Exception(fallo_);
        };
    }
    // The edits are deleted here while their sources and datasets still exist. Left to win_, they
    // would go later: members are destroyed in reverse order, so the sources and datasets go
    // before the window.
    ~DBEditTest() override {
        delete a_;
        delete b_;
        delete c_;
    }
    TQelDBEdit* Edit(TDataSource* src, const QString& field, int x, int y) {
        auto* e = new TQelDBEdit(&win_);
        e->SetDataSource(src);
        e->SetDataField(field);
        // The label test computes its positions from this origin and the width of 120.
        e->setGeometry(x, y, 120, 20);
        return e;
    }
    // Taking the focus first matters, since leaving the edit is what triggers the post later. The
    // key code is 0 and just the text is set, so the edit sees characters and no shortcut or
    // navigation key.
    void Escribir(TQelDBEdit* e, const QString& text) {
        e->setFocus();
        for (QChar ch : text) {
            QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(e, &k);
        }
    }

    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    // Bound to the service that the scope above has just installed, so the two declarations must
    // stay in this order.
    TQelScriptedUIService& ui_ = static_cast<TQelScriptedUIService&>(UIService());
    QWidget win_;
    TMemDataSet ds1_, ds2_;
    TDataSource src1_, src2_;
    TQelDBEdit *a_, *b_, *c_;
    int posts_ = 0;
    QString fallo_;
};

struct LeaveCase {
    const char* name;
    bool fieldDelay;
    bool dataSetDelay;
    bool toOtherDataSet;
    bool posted;
};

class DBEditLeaveTest : public DBEditTest, public ::testing::WithParamInterface<LeaveCase> {};

// Typing puts the dataset in edit state, and moving the focus decides what follows: a post, or a
// record left open with the new text already in its field. "unox" is therefore expected in both
// outcomes.
TEST_P(DBEditLeaveTest, LeavingPostsUnlessDelayed) {
    const LeaveCase& c = GetParam();
    ds1_.FieldByName("A")->setProperty("DelayPost", c.fieldDelay);
    ds1_.setProperty("DelayPost", c.dataSetDelay);
    // Emptied first, so the name "A" found later shows that the post recorded which field caused
    // it.
    ds1_.setProperty("CampoCausante", QString());
    Escribir(a_, "x");
    ASSERT_EQ(ds1_.State(), dsEdit);
    (c.toOtherDataSet ? c_ : b_)->setFocus();
    EXPECT_EQ(posts_, c.posted ? 1 : 0);
    EXPECT_EQ(ds1_.State(), c.posted ? dsBrowse : dsEdit);
    EXPECT_EQ(ds1_.FieldByName("A")->AsString(), "unox");
    EXPECT_EQ(ds1_.property("CampoCausante").toString(), c.posted ? "A" : "");
}

// The field's delay holds even when the focus goes to another dataset. The dataset's delay lasts
// while the focus stays on its own controls: going to B waits, going to the other dataset posts.
INSTANTIATE_TEST_SUITE_P(
    Cases, DBEditLeaveTest,
    ::testing::Values(LeaveCase{"Plain", false, false, false, true},
                      LeaveCase{"FieldDelays", true, false, true, false},
                      LeaveCase{"DataSetDelaysWithinIt", false, true, false, false},
                      LeaveCase{"DataSetDelaysButLeftForAnother", false, true, true, true}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// The record keeps the change: the user mends it or cancels with Escape.
TEST_F(DBEditTest, KeyViolationOnLeavingIsRewordedAndTheChangeKept) {
    // From here on the hook refuses every post until the text is cleared, so leaving the edit runs
    // into the error.
    fallo_ = "Key violation.";
    Escribir(a_, "x");
    b_->setFocus();
    ProcessEvents();
    ASSERT_EQ(ui_.registro.size(), 1);
    // The rewritten message quotes the field and the text as typed, so the "x" has reached the
    // record before the post was refused.
    EXPECT_EQ(ui_.registro[0], "Error: Clave no válida\rProbablemente A: unox ya exista");
    EXPECT_EQ(ds1_.State(), dsEdit);
    EXPECT_EQ(ds1_.FieldByName("A")->AsString(), "unox");
    EXPECT_EQ(QApplication::focusWidget(), a_) << "the focus comes back";
}

TEST_F(DBEditTest, FailedPostOfANewRecordKeepsItsValues) {
    ds1_.Append();
    // This refusal would be reported if a post were tried, so an empty message list shows that
    // none was.
    fallo_ = "El campo 'B' debe tener un valor.";
    Escribir(a_, "nuevo");
    // A new record is saved as a whole: moving to another of its fields posts nothing.
    b_->setFocus();
    ProcessEvents();
    EXPECT_TRUE(ui_.registro.isEmpty());
    EXPECT_EQ(ds1_.State(), dsInsert);
    EXPECT_EQ(ds1_.FieldByName("A")->AsString(), "nuevo");
    // With no error to report, the focus stays where the user moved it.
    EXPECT_EQ(QApplication::focusWidget(), b_);
}

TEST_F(DBEditTest, AReopenWhileControlsAreHeldBackRebindsTheEdits) {
    ds1_.DisableControls();
    ds1_.Close();
    ds1_.Open();
    ds1_.AppendRecord({"dos", 2.0});
    // The edits catch up at this point. Closing and opening happened while they were held back, so
    // they must look their field up again and not keep the one from before.
    ds1_.EnableControls();
    // A null here would mean that the edit lost its field. The pointer is then compared with the
    // dataset's current field, not just by name.
    ASSERT_NE(a_->GetField(), nullptr);
    EXPECT_EQ(a_->GetField(), ds1_.FieldByName("A"));
    EXPECT_EQ(a_->text(), "dos");
}

TEST_F(DBEditTest, AnotherWindowTakingTheFocusPostsNothing) {
    Escribir(a_, "x");
    // This reason is what Qt gives when the window loses activation. The user has not left the
    // field, so the record stays open and unposted.
    QFocusEvent salida(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(a_, &salida);
    EXPECT_EQ(posts_, 0);
    EXPECT_EQ(ds1_.State(), dsEdit);
}

TEST_F(DBEditTest, EditingStartsWithTheFirstChangeAlsoWithoutAKey) {
    a_->setFocus();
    EXPECT_EQ(ds1_.State(), dsBrowse) << "entering changes nothing";
    QApplication::clipboard()->setText("zz");
    // Moves the caret to the end without selecting, so the paste adds to "uno" instead of
    // replacing it.
    a_->end(false);
    // No key event takes place here, so the edit state has to come from the change of text itself.
    a_->paste(); // as the context menu does
    EXPECT_EQ(ds1_.State(), dsEdit);
    EXPECT_EQ(a_->text(), "unozz");
    c_->setFocus();
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(ds1_.FieldByName("A")->AsString(), "unozz");
}

TEST_F(DBEditTest, ADataSetThatProtectsFilledInValuesMakesTheEditReadOnlyWhileOnIt) {
    // The protection is a dynamic property of the dataset and concerns fields that already hold a
    // value. A holds "uno", so entering it makes the edit read-only and the typed "x" is lost.
    ds1_.setProperty("ProtegerNoNulo", true);
    Escribir(a_, "x");
    EXPECT_TRUE(a_->Protegido());
    EXPECT_TRUE(a_->GetReadOnly());
    EXPECT_EQ(a_->text(), "uno");
    EXPECT_EQ(ds1_.State(), dsBrowse);
    // Leaving lifts the protection, so the read-only state does not stick to the edit when it
    // moves on to another record.
    c_->setFocus();
    EXPECT_FALSE(a_->Protegido());
    EXPECT_FALSE(a_->GetReadOnly()) << "editable again after leaving";
    // An empty value may be filled in.
    ds1_.Append();
    Escribir(a_, "nuevo");
    EXPECT_FALSE(a_->Protegido());
    // In the appended record A is empty, so the same dataset property does not stop the text.
    EXPECT_EQ(a_->text(), "nuevo");
}

TEST_F(DBEditTest, DecimalPointBecomesCommaAndRefusedCharactersAreDropped) {
    b_->setFocus();
    // Everything is selected so that typing replaces the old number. Escribir sets the focus
    // again, but the edit already has it, so the selection survives.
    b_->selectAll();
    Escribir(b_, "2.5x");
    // Of "2.5x", the point arrives as a comma and the x is refused. After leaving, the field holds
    // the number 2.5.
    EXPECT_EQ(b_->text(), "2,5");
    c_->setFocus();
    EXPECT_DOUBLE_EQ(ds1_.FieldByName("B")->AsFloat(), 2.5);
}

TEST_F(DBEditTest, RightArrowMovesTheCaretThenTheFocus) {
    a_->setFocus();
    // With the caret at 1 in "uno" there is text left to cross, so the arrow takes it to 2 and the
    // focus stays.
    a_->setCursorPosition(1);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(a_, &right);
    EXPECT_EQ(a_->cursorPosition(), 2);
    EXPECT_EQ(QApplication::focusWidget(), a_);
}

// Stands in for the main window: respuesta is the answer on whether there is a lookup, and ojeados
// collects the controls a lookup was asked for.
class FakeMain : public TQelMainWindowIntf {
public:
    int Ojear(QObject* c, bool) override {
        ojeados << c;
        return 1;
    }
    int TieneOjear(QObject*) override { return respuesta; }
    int SoloLectura(QObject*) override { return 0; }
    int Ficha() override { return 0; }
    int respuesta = 1;
    QList<QObject*> ojeados;
};

TEST_F(DBEditTest, LookupButtonShowsByTheMainWindowsAnswer) {
    FakeMain main;
    SetMainWindowIntf(&main);
    // Clears the registered pointer however the test ends, also when an assertion returns early.
    // It is declared after main and so destroyed before it, which keeps the pointer from outliving
    // the object.
    struct Reset {
        ~Reset() { SetMainWindowIntf(nullptr); }
    } reset;
    // A delimiter gives the button ":::", an empty one gives "...", so the caption tells the two
    // kinds of lookup apart.
    ds1_.FieldByName("A")->setProperty("OjearMultiSelDelim", ",");
    ds1_.FieldByName("B")->setProperty("OjearMultiSelDelim", "");
    a_->setFocus();
    EXPECT_TRUE(a_->Button()->isVisible());
    EXPECT_EQ(a_->Button()->text(), ":::");
    a_->Button()->click();
    // The click hands over the edit itself, once.
    EXPECT_EQ(main.ojeados, QList<QObject*>({a_}));
    b_->setFocus();
    EXPECT_FALSE(a_->Button()->isVisible()) << "hidden on leaving";
    EXPECT_EQ(b_->Button()->text(), "...");
    // The answer changes before c_ is entered, because the button's visibility is settled when the
    // edit gets the focus.
    main.respuesta = 0;
    c_->setFocus();
    EXPECT_FALSE(c_->Button()->isVisible());
}

// The expected order is highlight over read-only colour over the normal one. Being read-only
// changes nothing until a colour is chosen for it.
TEST_F(DBEditTest, Colours) {
    const QColor normal = a_->palette().color(QPalette::Base);
    a_->SetHighlighted(true);
    ds1_.FieldByName("A")->SetReadOnly(true);
    a_->SetReadOnly(true);
    EXPECT_EQ(a_->palette().color(QPalette::Base), normal) << "default read-only colour";
    a_->SetReadOnlyColor(Qt::gray);
    EXPECT_EQ(a_->palette().color(QPalette::Base), a_->HighlightColor());
    a_->SetHighlighted(false);
    EXPECT_EQ(a_->palette().color(QPalette::Base), QColor(Qt::gray));
    a_->SetReadOnly(false);
    ds1_.FieldByName("A")->SetReadOnly(false);
    // Switching read-only on and off again must lead back to the colour noted at the start, not to
    // the gray that was shown in between.
    a_->SetReadOnly(true);
    a_->SetReadOnly(false);
    EXPECT_EQ(a_->palette().color(QPalette::Base), normal);
}

TEST_F(DBEditTest, OwnLabelSitsLeftWithDottedLeaderAndFollowsTheEdit) {
    ds1_.FieldByName("A")->SetDisplayLabel("Nombre");
    // The display label was set after the edit had been bound to A, so the field is changed and
    // set again before the label reads its caption.
    a_->SetDataField("B");
    a_->SetDataField("A");
    a_->setFixedHeight(26);
    auto* l = new TQelLabel(&win_);
    l->SetQelDBEdit(a_);
    l->SetDBEditCaption("FieldName");
    // The label is 120 wide and ends at 127, three pixels before the edit at 130. Its 20 pixels of
    // height are lined up with the bottom of the 26 of the edit, hence the 6 added to y.
    EXPECT_EQ(l->pos(), QPoint(130 - 123, 10 + 6));
    EXPECT_EQ(l->size(), QSize(120, 20));
    EXPECT_TRUE(l->text().startsWith("Nombre.  .  ."));
    EXPECT_TRUE(l->text().endsWith("  ."));
    // A caption with "\n" goes on two lines, without leader when wrapping.
    l->setWordWrap(true);
    // The stored caption holds a backslash and an n as two characters; the label turns them into a
    // real line break.
    a_->LabelCaptions().SetValues("Doble", "uno\\ndos");
    l->SetDBEditCaption("Doble");
    EXPECT_EQ(l->text(), "uno\r\ndos");
    // Moved by hand, then the edit moves: the distance chosen stays.
    l->SetBounds(20, 12, 120, 20);
    a_->move(200, 100);
    // The hand-made position left 130 - 20 = 110 across and 12 - 10 = 2 down. With the edit at
    // (200, 100), the label goes to (90, 102).
    EXPECT_EQ(l->pos(), QPoint(200 - 110, 100 + 2));
    // Width alone changes: the right edge stays.
    const int derecha = l->x() + l->width();
    l->SetBounds(l->x(), l->y(), 60, l->height());
    EXPECT_EQ(l->x() + l->width(), derecha);
    // Another parent: the label keeps its place.
    QWidget otro(&win_);
    // This label and b_ have different parents, so their coordinates are not comparable and the
    // label must not be moved.
    auto* lejos = new TQelLabel(&otro);
    lejos->move(5, 5);
    lejos->SetQelDBEdit(b_);
    lejos->Reposicionar();
    EXPECT_EQ(lejos->pos(), QPoint(5, 5));
    delete l;
}

TEST(CrearCamposTest, FieldsFillColumnsFromTheLeftAndAClosedDataSetRaises) {
    TMemDataSet ds;
    for (int i = 0; i < 12; ++i)
        ds.FieldDefs().Add(QString("F%1").arg(i), ftString, 10);
    TDataSource src;
    src.SetDataSet(&ds);
    TPanel panel;
    QFont f = panel.font();
    // The font is fixed before the fields are created, ahead of the checks on exact positions.
    f.setPointSize(8);
    panel.setFont(f);
    panel.resize(300, 240);
    int w = 0, h = 0;
    try {
        CrearCamposFromDataset(&src, &panel, false, 1000, 240, w, h);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Solo se puede crear los campos de introducida desde un dataset "
                               "abierto (QelvoUtilsWin.CrearCamposFromDataset)");
    }
    // The closed dataset must be refused before the first edit is made, so the panel is left
    // empty.
    EXPECT_TRUE(panel.findChildren<TQelDBEdit*>().isEmpty());
    ds.Open();
    CrearCamposFromDataset(&src, &panel, false, 1000, 240, w, h);
    // The list follows the order of creation, so index i belongs to field Fi.
    const auto edits = panel.findChildren<TQelDBEdit*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(edits.size(), 12);
    EXPECT_EQ(edits[0]->geometry(), QRect(129, 4, 120, 20));
    EXPECT_EQ(edits[1]->pos(), QPoint(129, 28));
    // 240 holds nine edits of 20 + 4; the tenth starts column 2 (column 1 is under the labels).
    EXPECT_EQ(edits[8]->pos(), QPoint(129, 196));
    EXPECT_EQ(edits[9]->pos(), QPoint(403, 4));
    // The extra width needed: the second column ends at 403 + 120 = 523, plus 6 of margin makes
    // 529, which is 229 more than the panel's 300. No extra height is needed, as the rows stay
    // within 240.
    EXPECT_EQ(w, 403 + 120 + 6 - 300);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(panel.findChildren<TQelLabel*>().size(), 12);
    qDeleteAll(edits);
}

// Forms and tools reach a control's labels by the property's name, on the edit and on the memo
// alike: the control's own collection, which nobody may replace, and which forgets a label that is
// destroyed.
TEST(QelLabelsTest, TheNamedPropertyGivesTheControlsOwnLabelsAndForgetsADestroyedOne) {
    QWidget win;
    auto* edit = new TQelDBEdit(&win);
    auto* memo = new TQelDBMemo(&win);
    // Both controls are handled through QWidget, so the labels are reached by property name or by
    // interface, as a tool would that does not know the concrete class.
    for (QWidget* control : {static_cast<QWidget*>(edit), static_cast<QWidget*>(memo)}) {
        SCOPED_TRACE(control->metaObject()->className());
        const QMetaObject* mo = control->metaObject();
        const int i = mo->indexOfProperty("QelLabels");
        ASSERT_GE(i, 0);
        EXPECT_FALSE(mo->property(i).isWritable());
        // setProperty answers false for a declared property that cannot be written, so the
        // collection cannot be swapped for null.
        EXPECT_FALSE(
            control->setProperty("QelLabels", QVariant::fromValue<TQelLabelItems*>(nullptr)));
        auto* labels = control->property("QelLabels").value<TQelLabelItems*>();
        ASSERT_NE(labels, nullptr);
        // The cast goes sideways from QWidget to the labels interface. Equal addresses show that
        // the property gives the control's own collection and not a copy.
        EXPECT_EQ(labels, &dynamic_cast<TQelControlConLabels*>(control)->QelLabels());
        EXPECT_EQ(labels->Owner(), control);
        EXPECT_EQ(labels->Count(), 0);

        auto* uno = new TQelLabel(&win);
        auto* dos = new TQelLabel(&win);
        uno->SetQelDBEdit(control);
        dos->SetQelDBEdit(control);
        // Attaching uno a second time must not add another entry, so the count stays at 2.
        uno->SetQelDBEdit(control);
        EXPECT_EQ(labels->Count(), 2) << "a label is attached once";
        delete uno;
        EXPECT_EQ(labels->Count(), 1);
        EXPECT_EQ(labels->Items(0), dos);
        // After uno is destroyed, dos has moved down to index 0. An index past the end gives null
        // instead of failing.
        EXPECT_EQ(labels->Items(1), nullptr);
        // Setting a null control detaches a label that is still alive, the other way out of the
        // collection besides destroying it.
        dos->SetQelDBEdit(nullptr);
        EXPECT_EQ(labels->Count(), 0);
        delete dos;
    }
}

} // namespace
