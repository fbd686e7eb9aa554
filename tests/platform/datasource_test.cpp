// Data sources and data links: what controls and grids are told, in which order, and how
// DisableControls holds it back.

#include "platform/db/datasource.h"
#include "platform/db/memdataset.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace {

// Writes every notification into a shared log, prefixed with the link's name.
class RecordingLink : public TDataLink {
public:
    RecordingLink(QStringList& log, const QString& name) : log_(log), name_(name) {}
    QString ReadOnField; // a field whose value RecordChanged/DataSetChanged note
    // Field this link claims in FocusControl. While it stays null, no real field matches and the
    // request passes on.
    TField* FocusField = nullptr;
    // Runs inside UpdateData, so a test can write to a field at the moment Post collects pending
    // edits.
    std::function<void()> OnUpdateData;

protected:
    void ActiveChanged() override { Add(QStringLiteral("ActiveChanged %1").arg(Active())); }
    void EditingChanged() override { Add(QStringLiteral("EditingChanged %1").arg(Editing())); }
    void DataSetChanged() override { Add(QStringLiteral("DataSetChanged")); }
    void DataSetScrolled(int distance) override {
        Add(QStringLiteral("DataSetScrolled %1").arg(distance));
    }
    void LayoutChanged() override { Add(QStringLiteral("LayoutChanged")); }
    void RecordChanged(TField* field) override {
        // A null field stands for the whole record and is logged as *, which keeps it apart from a
        // change to one named field.
        Add(QStringLiteral("RecordChanged %1")
                .arg(field ? field->FieldName() : QStringLiteral("*")));
    }
    void UpdateData() override {
        // Logged before the hook runs, so whatever the hook sets off appears after UpdateData in
        // the log.
        Add(QStringLiteral("UpdateData"));
        if (OnUpdateData)
            OnUpdateData();
    }
    void CheckBrowseMode() override { Add(QStringLiteral("CheckBrowseMode")); }
    void FocusControl(TField*& field) override {
        // The field comes by reference, and clearing it marks the request as taken. Its name has
        // to be read before that.
        if (field == FocusField) {
            Add(QStringLiteral("FocusControl %1").arg(field->FieldName()));
            field = nullptr;
        }
    }

private:
    // A link with an empty name logs bare text; one named 2 writes lines such as "2 FocusControl
    // NOMBRE".
    void Add(const QString& text) { log_.append(name_.isEmpty() ? text : name_ + u' ' + text); }
    QStringList& log_;
    QString name_;
};

// A dataset, a source and a link that write into one log, so the order between link notices and
// source events can be compared. Members are destroyed in reverse order: the link goes first and
// the log last, after the things that write to it. The handlers capture this, so a copied or moved
// fixture would leave them pointing at the old one.
struct Fixture {
    Fixture() {
        ds.setObjectName(QStringLiteral("MT"));
        ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        ds.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 20);
        source.SetDataSet(&ds);
        // States are logged as numbers: 0 is inactive, 1 browse, 2 edit and 3 insert.
        source.OnStateChange = [this](TDataSource* s) {
            log.append(QStringLiteral("OnStateChange %1").arg(int(s->State())));
        };
        source.OnDataChange = [this](TDataSource*, TField* f) {
            log.append(
                QStringLiteral("OnDataChange %1").arg(f ? f->FieldName() : QStringLiteral("*")));
        };
        source.OnUpdateData = [this](TDataSource*) { log.append(QStringLiteral("OnUpdateData")); };
        // Wiring up a closed dataset logs nothing; the first test relies on this, as it compares
        // the log after Open without clearing it.
        link.SetDataSource(&source);
    }
    // Leaves the dataset in browse state on the row with ID 1 and the log empty, so a test sees
    // only the notices of its own actions. Row 2, for example, holds 2 and "fila 2".
    void OpenWithRows(int rows) {
        ds.Open();
        for (int i = 1; i <= rows; ++i)
            ds.AppendRecord({i, QStringLiteral("fila %1").arg(i)});
        ds.First();
        log.clear();
    }
    QStringList log;
    TMemDataSet ds;
    TDataSource source;
    RecordingLink link{log, QString()};
};

} // namespace

TEST(DataSource, OpenAndCloseTellTheLinksBeforeTheSourceEvent) {
    Fixture f;
    EXPECT_FALSE(f.link.Active());
    f.ds.Open();
    EXPECT_EQ(f.log, (QStringList{"ActiveChanged 1", "OnStateChange 1"}));
    EXPECT_TRUE(f.link.Active());
    f.log.clear();
    f.ds.Close();
    EXPECT_EQ(f.log, (QStringList{"ActiveChanged 0", "OnStateChange 0"}));
}

// The steps share one dataset and depend on their order: the field change needs the edit state
// left by the step before it, and post then ends that state. A step moved or run alone would give
// another log.
TEST(DataSource, EditingAFieldAndPostingNotifyInTheClassicOrder) {
    Fixture f;
    f.OpenWithRows(3);
    struct Step {
        const char* name;
        std::function<void()> action;
        QStringList expected;
    };
    // In post, UpdateData comes before the state change, so links can still write their text while
    // the record is being edited. Edit concerns only the current record and gives RecordChanged *,
    // while insert and cancel change which rows there are and give DataSetChanged.
    const Step steps[] = {
        {"next", [&] { f.ds.Next(); }, {"CheckBrowseMode", "DataSetScrolled 1", "OnDataChange *"}},
        {"edit",
         [&] { f.ds.Edit(); },
         {"CheckBrowseMode", "EditingChanged 1", "OnStateChange 2", "RecordChanged *",
          "OnDataChange *"}},
        {"field change",
         [&] { f.ds.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("x")); },
         {"RecordChanged NOMBRE", "OnDataChange NOMBRE"}},
        {"post",
         [&] { f.ds.Post(); },
         {"UpdateData", "OnUpdateData", "CheckBrowseMode", "EditingChanged 0", "OnStateChange 1",
          "DataSetChanged", "OnDataChange *"}},
        {"insert",
         [&] { f.ds.Insert(); },
         {"CheckBrowseMode", "EditingChanged 1", "OnStateChange 3", "DataSetChanged",
          "OnDataChange *"}},
        {"cancel",
         [&] { f.ds.Cancel(); },
         {"CheckBrowseMode", "EditingChanged 0", "OnStateChange 1", "DataSetChanged",
          "OnDataChange *"}},
        {"last", [&] { f.ds.Last(); }, {"CheckBrowseMode", "DataSetChanged", "OnDataChange *"}},
    };
    for (const Step& s : steps) {
        f.log.clear();
        s.action();
        EXPECT_EQ(f.log, s.expected) << s.name << ": " << f.log.join(u',').toStdString();
    }
}

TEST(DataSource, ALinkWritingItsEditIsNotToldAboutTheChangeItMakes) {
    Fixture f;
    f.OpenWithRows(1);
    // The link writes its own value during Post, as a control with unsaved text would.
    f.link.OnUpdateData = [&] {
        f.ds.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("desde control"));
    };
    f.ds.Edit();
    // Cleared after Edit, so the check below looks only at what Post causes.
    f.log.clear();
    f.ds.Post();
    // The link is not told of its own write, yet the next check shows that the value did reach the
    // record.
    EXPECT_FALSE(f.log.contains(QStringLiteral("RecordChanged NOMBRE")));
    EXPECT_EQ(f.ds.FieldByName(QStringLiteral("NOMBRE"))->AsString(), "desde control");
}

TEST(DataSource, DisabledControlsHearNothingUntilTheLastEnable) {
    Fixture f;
    f.OpenWithRows(3);
    f.ds.DisableControls();
    // Calls are counted: after two disables, the first EnableControls below still sends nothing.
    f.ds.DisableControls();
    EXPECT_TRUE(f.ds.ControlsDisabled());
    f.ds.Next();
    f.ds.Edit();
    f.ds.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("x"));
    f.ds.Post();
    f.ds.Last();
    f.ds.EnableControls();
    EXPECT_TRUE(f.log.isEmpty());
    f.ds.Edit(); // left in another state than when disabled
    f.ds.EnableControls();
    EXPECT_FALSE(f.ds.ControlsDisabled());
    // The separate moves, the first edit and the post are not replayed. The state went from browse
    // to edit, so that difference is sent, followed by a single refresh.
    EXPECT_EQ(f.log, (QStringList{"EditingChanged 1", "OnStateChange 2", "DataSetChanged",
                                  "OnDataChange *"}));
    f.log.clear();
    f.ds.EnableControls(); // one too many does nothing
    EXPECT_TRUE(f.log.isEmpty());
}

TEST(DataSource, ALayoutChangeWhileDisabledIsSentAsLayoutChange) {
    Fixture f;
    f.OpenWithRows(1);
    f.ds.DisableControls();
    f.ds.FieldByName(QStringLiteral("NOMBRE"))->SetDisplayLabel(QStringLiteral("Nombre"));
    f.ds.EnableControls();
    // The state is browse both before and after, so no state notice is sent, and LayoutChanged
    // takes the place of DataSetChanged.
    EXPECT_EQ(f.log, (QStringList{"LayoutChanged", "OnDataChange *"}));
}

TEST(DataSource, AReopenWhileDisabledIsSentAsLayoutChange) {
    Fixture f;
    f.OpenWithRows(2);
    f.ds.DisableControls();
    f.ds.Close();
    // Added while the dataset is closed, so the reopened dataset has another set of fields.
    f.ds.FieldDefs().Add(QStringLiteral("OTRO"), ftInteger);
    f.ds.Open();
    f.ds.EnableControls();
    // Closed and reopened while disabled, the dataset ends in the state it started in. The links
    // therefore hear no ActiveChanged, only that the layout is new.
    EXPECT_EQ(f.log, (QStringList{"LayoutChanged", "OnDataChange *"}));
}

TEST(DataSource, ADisabledSourceOrNoDatasetLeavesLinksInactive) {
    Fixture f;
    f.OpenWithRows(1);
    f.source.SetEnabled(false);
    EXPECT_FALSE(f.link.Active());
    // The source reports inactive although the dataset itself is still open.
    EXPECT_EQ(f.source.State(), dsInactive);
    f.ds.Next();
    // Still just the two notices from SetEnabled: the Next above did not pass through the disabled
    // source.
    EXPECT_EQ(f.log, (QStringList{"ActiveChanged 0", "OnStateChange 0"}));
    f.source.SetEnabled(true);
    EXPECT_TRUE(f.link.Active());
    f.log.clear();
    {
        // Lives only in this block, so it is destroyed while the source still points to it.
        TMemDataSet other;
        other.FieldDefs().Add(QStringLiteral("X"), ftInteger);
        other.Open();
        f.source.SetDataSet(&other);
        // Going from one open dataset to another is told as a full close and then an open, not as
        // a plain refresh.
        EXPECT_EQ(f.log, (QStringList{"ActiveChanged 0", "OnStateChange 0", "ActiveChanged 1",
                                      "OnStateChange 1"}));
        f.log.clear();
    }
    // The dataset went away: the source forgets it.
    EXPECT_EQ(f.source.DataSet(), nullptr);
    EXPECT_FALSE(f.link.Active());
}

TEST(DataSource, AutoEditLetsALinkStartEditing) {
    Fixture f;
    f.OpenWithRows(1);
    EXPECT_TRUE(f.link.Edit());
    EXPECT_EQ(f.ds.State(), dsEdit);
    f.ds.Cancel();
    f.source.SetAutoEdit(false);
    EXPECT_FALSE(f.link.Edit());
    EXPECT_EQ(f.ds.State(), dsBrowse);
    // AutoEdit is turned back on so that ReadOnly alone accounts for the refusal below.
    f.source.SetAutoEdit(true);
    f.link.SetReadOnly(true);
    EXPECT_FALSE(f.link.Edit());
    EXPECT_EQ(f.ds.State(), dsBrowse);
}

TEST(DataSource, FocusControlReachesTheFirstLinkOfTheField) {
    Fixture f;
    // Declared after the fixture, so it is destroyed first, while the source and the log it refers
    // to still exist.
    RecordingLink second(f.log, QStringLiteral("2"));
    second.SetDataSource(&f.source);
    f.OpenWithRows(1);
    TField* nombre = f.ds.FieldByName(QStringLiteral("NOMBRE"));
    f.link.FocusField = nombre;
    second.FocusField = nombre;
    nombre->FocusControl();
    // Both links claim the field, but only the one attached first logs it: once it has cleared the
    // reference, the second has nothing to match.
    EXPECT_EQ(f.log, (QStringList{"FocusControl NOMBRE"}));
}

TEST(DataSource, AGridLinkSeesItsRecordsInViewAndReadsAnyOfThem) {
    Fixture f;
    f.link.SetBufferCount(3);
    f.OpenWithRows(5);
    TField* id = f.ds.FieldByName(QStringLiteral("ID"));
    // Reads ID through the window of records by moving ActiveRecord, which selects the record that
    // fields read from. The old position must be put back, or later reads of the field would come
    // from the last row visited.
    auto shown = [&] {
        QList<int> ids;
        const int active = f.link.ActiveRecord();
        for (int i = 0; i < f.link.RecordCount(); ++i) {
            f.link.SetActiveRecord(i);
            ids.append(id->AsInteger());
        }
        f.link.SetActiveRecord(active);
        return ids;
    };
    EXPECT_EQ(f.link.RecordCount(), 3);
    EXPECT_EQ(f.link.ActiveRecord(), 0);
    EXPECT_EQ(shown(), (QList<int>{1, 2, 3}));
    // The target is already inside the window of three, so only the active position moves.
    f.ds.MoveBy(2);
    EXPECT_EQ(f.link.ActiveRecord(), 2);
    EXPECT_EQ(shown(), (QList<int>{1, 2, 3}));
    // The active record is at the bottom, so the window slides by one and the position stays at 2.
    f.ds.Next();
    EXPECT_EQ(f.link.ActiveRecord(), 2);
    EXPECT_EQ(shown(), (QList<int>{2, 3, 4}));
    EXPECT_EQ(id->AsInteger(), 4);
    f.ds.Last();
    EXPECT_EQ(shown(), (QList<int>{3, 4, 5}));
    f.ds.Append(); // the new record shows at the bottom
    EXPECT_EQ(f.link.ActiveRecord(), 2);
    // The new record has no ID yet, which reads as 0. It takes a place in the window and pushes 3
    // out.
    EXPECT_EQ(shown(), (QList<int>{4, 5, 0}));
    f.ds.Cancel();
    f.ds.First();
    f.ds.Insert(); // and before the current one
    EXPECT_EQ(f.link.ActiveRecord(), 0);
    EXPECT_EQ(shown(), (QList<int>{0, 1, 2}));
    f.ds.Cancel();
    EXPECT_EQ(shown(), (QList<int>{1, 2, 3}));
}

TEST(DataSource, ADetailCannotBecomeItsOwnMaster) {
    // A detail dataset whose master source is `master`.
    class Detail : public TMemDataSet {
    public:
        TDataSource* Master = nullptr;
        // Makes the dataset depend on the source in Master, the link that IsLinkedTo reports
        // below.
        TDataSource* GetDataSource() const override { return Master; }
    };
    Detail detail;
    TDataSource master;
    detail.Master = &master;
    master.setObjectName(QStringLiteral("DSMaster"));
    EXPECT_TRUE(detail.IsLinkedTo(&master));
    try {
        // The detail already depends on this source, so feeding the source from the detail would
        // close a loop.
        master.SetDataSet(&detail);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "DSMaster: Circular datalinks are not allowed");
    }
    // The refused assignment left the source without a dataset.
    EXPECT_EQ(master.DataSet(), nullptr);
}
