// The data-aware check box on the offscreen platform: which texts tick it, what a click writes,
// and when the click posts.
#include "support.h"

#include "framework_ui/controls/qeldbcheckbox.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

struct ListaCase {
    const char* texto;
    const char* lista;
    bool found;
};

class ListaValoresTest : public ::testing::TestWithParam<ListaCase> {};

// Finding the text is not enough: between it and the nearest separator or end of the list there
// may be nothing but blanks. In " S ; SI" the S passes, as blanks alone stand on both sides.
TEST_P(ListaValoresTest, AnItemCountsOnlyWhenBlanksAloneSurroundIt) {
    const ListaCase& c = GetParam();
    EXPECT_EQ(EstaEnListaValores(c.texto, c.lista), c.found) << c.texto << " in " << c.lista;
}

INSTANTIATE_TEST_SUITE_P(Items, ListaValoresTest,
                         ::testing::Values(ListaCase{"S", "S", true}, ListaCase{"S", "S;SI", true},
                                           ListaCase{"SI", "S;SI", true},
                                           ListaCase{"S", " S ; SI", true},
                                           // Only the first occurrence counts: inside SI.
                                           ListaCase{"S", "SI;S", false},
                                           ListaCase{"N", "S;SI", false},
                                           ListaCase{"SI", "S", false}));

// One record whose field V the box shows; a line edit on the same dataset and one on another.
class DBCheckBoxTest : public ::testing::Test {
protected:
    // The record is appended before the BeforePost hook is installed, so setting up is neither
    // counted nor refused. V holds "S", the checked value, so the box starts ticked.
    DBCheckBoxTest() {
        ds_.FieldDefs().Add("V", ftString, 10);
        ds_.FieldDefs().Add("B", ftBoolean);
        ds_.Open();
        ds_.AppendRecord({"S", true});
        src_.SetDataSet(&ds_);
        win_.resize(300, 200);
        box_ = new TQelDBCheckBox(&win_);
        box_->SetValueChecked("S");
        box_->SetValueUnchecked("N");
        box_->SetDataSource(&src_);
        box_->SetDataField("V");
        box_->setGeometry(10, 10, 200, 20);
        win_.show();
        // The count goes up before the throw, so a refused post is counted as well. An empty
        // fallo_ lets the post through.
        ds_.BeforePost = [this](TDataSet*) {
            ++posts_;
            if (!fallo_.isEmpty())
                throw Exception(fallo_);
        };
    }
    // Writes the field through the dataset, as a change from outside the box. This post runs the
    // hook too, so the counter is cleared afterwards and a test sees just the posts its own click
    // causes. fallo_ must be empty here, or Post raises.
    void Poner(const Variant& v) {
        ds_.Edit();
        ds_.FieldByName("V")->SetAsVariant(v);
        ds_.Post();
        posts_ = 0;
    }

    // Declared first, so the scripted service is installed before the other members are built and
    // is removed after they are destroyed. The reference below relies on this order, because its
    // static cast assumes that the scripted service is the one in place.
    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    TQelScriptedUIService& ui_ = static_cast<TQelScriptedUIService&>(UIService());
    QWidget win_;
    TMemDataSet ds_;
    TDataSource src_;
    TQelDBCheckBox* box_;
    int posts_ = 0;
    QString fallo_;
};

// The value is a Variant, not text, so that a null can be among the cases.
struct EstadoCase {
    const char* name;
    Variant valor;
    const char* checked;
    Qt::CheckState estado;
};

class DBCheckBoxEstadoTest : public DBCheckBoxTest,
                             public ::testing::WithParamInterface<EstadoCase> {};

TEST_P(DBCheckBoxEstadoTest, TheFieldsTextChoosesTheState) {
    const EstadoCase& c = GetParam();
    // The list is set before the record changes, so the state is worked out from this case's list.
    box_->SetValueChecked(c.checked);
    Poner(c.valor);
    EXPECT_EQ(box_->checkState(), c.estado);
}

// The unchecked list stays at the fixture's "N". "X" is in neither list and null has no text to
// match, so both give the third state instead of counting as unticked. The lower-case cases show
// that case is ignored.
INSTANTIATE_TEST_SUITE_P(
    Values, DBCheckBoxEstadoTest,
    ::testing::Values(EstadoCase{"Checked", Variant("S"), "S", Qt::Checked},
                      EstadoCase{"LowerCaseMatches", Variant("s"), "S", Qt::Checked},
                      EstadoCase{"SecondItem", Variant("si"), "S;SI", Qt::Checked},
                      EstadoCase{"Unchecked", Variant("N"), "S", Qt::Unchecked},
                      EstadoCase{"NeitherListIsGrayed", Variant("X"), "S", Qt::PartiallyChecked},
                      EstadoCase{"NullIsGrayed", Variant::Null(), "S", Qt::PartiallyChecked}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// A boolean field needs no lists: true ticks the box although "S" and "N" are still set. One click
// writes false and posts once.
TEST_F(DBCheckBoxTest, ABooleanFieldMapsDirectly) {
    box_->SetDataField("B");
    EXPECT_EQ(box_->checkState(), Qt::Checked);
    box_->click();
    EXPECT_FALSE(ds_.FieldByName("B")->AsBoolean());
    EXPECT_EQ(posts_, 1);
}

struct ClickCase {
    const char* name;
    const char* checked;
    const char* inicial;
    const char* escrito; // the field after one click
};

class DBCheckBoxClickTest : public DBCheckBoxTest,
                            public ::testing::WithParamInterface<ClickCase> {};

TEST_P(DBCheckBoxClickTest, AClickWritesTheWholeListTextAndPosts) {
    const ClickCase& c = GetParam();
    // Poner comes after the list is set and leaves the dataset posted and the counter at zero, so
    // the single post checked below belongs to the click.
    box_->SetValueChecked(c.checked);
    Poner(Variant(c.inicial));
    int clicks = 0;
    box_->OnClick = [&](TQelDBCheckBox*) { ++clicks; };
    box_->click();
    EXPECT_EQ(ds_.FieldByName("V")->AsString(), c.escrito);
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(clicks, 1);
}

// Ticking writes the checked list as a whole, with its outer blanks removed: " S;SI " gives
// "S;SI", not its first item. A grayed box ("X") goes to ticked, not to unticked.
INSTANTIATE_TEST_SUITE_P(
    Clicks, DBCheckBoxClickTest,
    ::testing::Values(ClickCase{"Untick", "S", "S", "N"}, ClickCase{"Tick", "S", "N", "S"},
                      ClickCase{"TickWritesTheWholeList", " S;SI ", "N", "S;SI"},
                      ClickCase{"GrayedTicks", "S", "X", "S"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

struct DelayCase {
    const char* name;
    bool fieldDelay;
    bool dataSetDelay;
    int focused; // 0 none, 1 a control on the same dataset, 2 one on another dataset
    bool posted;
};

// A delay on the field holds back the post by itself. A delay on the dataset holds it back while
// the focus is on a control of that same dataset.
class DBCheckBoxDelayTest : public DBCheckBoxTest,
                            public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DBCheckBoxDelayTest, TheClickPostsUnlessDelayed) {
    const DelayCase& c = GetParam();
    ds_.FieldByName("V")->setProperty("DelayPost", c.fieldDelay);
    ds_.setProperty("DelayPost", c.dataSetDelay);
    // Emptied first, so that a "V" found after the click was written by the post under test; a
    // delayed click leaves it empty.
    ds_.setProperty("CampoCausante", QString());
    TMemDataSet otroDs;
    TDataSource otroSrc;
    otroSrc.SetDataSet(&otroDs);
    auto* foco = new QLineEdit(&win_);
    foco->show();
    // A plain line edit has no data source of its own, so a dynamic property of that name tells
    // which dataset it belongs to. For case 0 it exists but does not get the focus.
    foco->setProperty("DataSource", QVariant::fromValue(c.focused == 1 ? &src_ : &otroSrc));
    // The application reports a focus widget just for the active window, so without this the
    // assertion below would fail.
    QApplication::setActiveWindow(&win_);
    if (c.focused != 0) {
        foco->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), foco);
    }
    // click() does not move the focus by itself, so the line edit still has it when the box
    // decides whether to post.
    box_->click();
    EXPECT_EQ(ds_.FieldByName("V")->AsString(), "N") << "the record changes in any case";
    EXPECT_EQ(posts_, c.posted ? 1 : 0);
    EXPECT_EQ(ds_.State(), c.posted ? dsBrowse : dsEdit);
    EXPECT_EQ(ds_.property("CampoCausante").toString(), c.posted ? "V" : "");
    // The window would keep this edit until the fixture is destroyed, after otroSrc, whose address
    // the property may hold, has gone out of scope.
    delete foco;
}

// The last two cases differ just in the focused control: on the same dataset the post waits, on
// another one it goes ahead.
INSTANTIATE_TEST_SUITE_P(
    Cases, DBCheckBoxDelayTest,
    ::testing::Values(DelayCase{"Plain", false, false, 0, true},
                      DelayCase{"FieldDelays", true, false, 0, false},
                      DelayCase{"DataSetDelaysWhileOnIt", false, true, 1, false},
                      DelayCase{"DataSetDelaysButTheFocusIsElsewhere", false, true, 2, true}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(DBCheckBoxTest, ARefusedSaveKeepsTheClickAndTheRecordsOtherEditsAndIsReworded) {
    // The user changed another field of the record first; the box's save is refused.
    ds_.Edit();
    // B goes from true to false, so the record is already being edited when the box is clicked and
    // holds a change the box knows nothing about.
    ds_.FieldByName("B")->SetAsBoolean(false);
    fallo_ = "Key violation.";
    box_->click();
    // Events are run so that a report or focus change that was queued has arrived before the
    // checks.
    ProcessEvents();
    ASSERT_EQ(ui_.registro.size(), 1);
    // The raw text is replaced by one that names the field and the value just written, "V: N", so
    // the user can tell which entry clashes.
    EXPECT_EQ(ui_.registro[0], "Error: Clave no válida\rProbablemente V: N ya exista");
    EXPECT_EQ(ds_.State(), dsEdit) << "nothing the user changed is given up";
    EXPECT_FALSE(ds_.FieldByName("B")->AsBoolean());
    EXPECT_EQ(ds_.FieldByName("V")->AsString(), "N");
    EXPECT_EQ(box_->checkState(), Qt::Unchecked) << "the box shows what the record holds";
    // The focus may come back later than the message, so it is waited for instead of being checked
    // once.
    EXPECT_TRUE(Esperar([&] { return box_->hasFocus(); }));
    // Once mended, the next save takes both changes.
    fallo_.clear();
    ds_.Post();
    EXPECT_EQ(ds_.FieldByName("V")->AsString(), "N");
    EXPECT_FALSE(ds_.FieldByName("B")->AsBoolean());
}

// The record holds "S". The click would untick the box, but the tick is back afterwards, and the
// dataset has neither entered edit state nor posted.
TEST_F(DBCheckBoxTest, AReadOnlyLinkUndoesTheClick) {
    box_->SetReadOnly(true);
    box_->click();
    EXPECT_EQ(box_->checkState(), Qt::Checked);
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(posts_, 0);
}

TEST_F(DBCheckBoxTest, TheCaptionFollowsTheDisplayLabelUnlessTypedByHand) {
    ds_.FieldByName("B")->SetDisplayLabel("Bloqueado");
    // An empty text lets the field supply the caption. V has no display label set, so its name is
    // used; "Mío" did not come from a field and therefore stays when the field changes.
    box_->setText(QString());
    box_->SetDataField("B");
    EXPECT_EQ(box_->text(), "Bloqueado");
    box_->SetDataField("V");
    EXPECT_EQ(box_->text(), "V") << "the label taken from the field gives way";
    box_->setText("Mío");
    box_->SetDataField("B");
    EXPECT_EQ(box_->text(), "Mío");
}

// The different look needs both conditions, read-only and a colour chosen for it, and brings
// italics along. Leaving read-only removes both signs although the colour is still set.
TEST_F(DBCheckBoxTest, ReadOnlyBoxesLookDifferentOnlyWithAReadOnlyColour) {
    box_->SetReadOnly(true);
    EXPECT_FALSE(box_->AspectoSoloLectura());
    box_->SetReadOnlyColor(Qt::gray);
    EXPECT_TRUE(box_->AspectoSoloLectura());
    EXPECT_TRUE(box_->font().italic());
    box_->SetReadOnly(false);
    EXPECT_FALSE(box_->AspectoSoloLectura());
    EXPECT_FALSE(box_->font().italic());
}

} // namespace
