/*
 * Carries a dataset's state and events to the links attached to a source, and from each link to
 * its virtual methods. State changes travel by UpdateState, first through the source and then its
 * links, each comparing with what it stored so that repeats stop there; other events go through
 * DataEvent. A link also keeps first_, the top of its own stretch of the dataset's window, which
 * UpdateRange must bring up to date before display code reads record positions.
 */
#include "platform/db/datasource.h"

#include <algorithm>

// ---- TDataSource ---------------------------------------------------------------------------

TDataSource::TDataSource(QObject* owner) : QObject(owner) {}

// Detaching a link removes it from links_, so the loop runs over a copy. The links are not
// deleted; they live on without a source.
TDataSource::~TDataSource() {
    const QList<TDataLink*> links = links_;
    for (TDataLink* l : links)
        l->SetDataSource(nullptr);
    if (dataSet_)
        dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (dataSet && dataSet->IsLinkedTo(this))
        DatabaseError(QStringLiteral("Circular datalinks are not allowed"), this);
    // The old dataset is let go and the links turn inactive before the new one attaches. Without
    // that step, two open datasets in the same state would look like no change.
    if (dataSet_) {
        dataSet_->RemoveDataSource(this);
        dataSet_ = nullptr;
        UpdateState();
    }
    dataSet_ = dataSet;
    if (dataSet_) {
        dataSet_->AddDataSource(this);
        UpdateState();
    }
}

void TDataSource::DataSetDestroyed() {
    dataSet_ = nullptr;
    UpdateState();
}

void TDataSource::SetEnabled(bool value) {
    if (enabled_ == value)
        return;
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit() {
    if (autoEdit_ && state_ == dsBrowse && dataSet_)
        dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    return dataSet && dataSet->IsLinkedTo(this);
}

void TDataSource::UpdateState() {
    const TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
    if (state == state_)
        return;
    state_ = state;
    // A handler may detach or destroy other links: the copy keeps the iteration steady and
    // contains() skips those gone.
    const QList<TDataLink*> links = links_;
    for (TDataLink* l : links)
        if (links_.contains(l))
            l->UpdateState();
    DoStateChange();
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive)
        return;
    // The focus pointer is shared by the loop, so the first link to null it ends the search. Other
    // events give each link a fresh pointer, so one link cannot change the field the next
    // receives.
    TField* focus = field;
    const QList<TDataLink*> links = links_;
    for (TDataLink* l : links) {
        if (!links_.contains(l))
            continue;
        if (event == deFocusControl) {
            if (!focus)
                break;
            l->DataEvent(event, focus, distance);
        } else {
            TField* f = field;
            l->DataEvent(event, f, distance);
        }
    }
    switch (event) {
    case deFieldChange:
        DoDataChange(field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        DoDataChange(nullptr);
        break;
    case deUpdateRecord:
        DoUpdateData();
        break;
    default:
        break;
    }
}

void TDataSource::DoDataChange(TField* field) {
    if (OnDataChange)
        OnDataChange(this, field);
}

void TDataSource::DoStateChange() {
    if (OnStateChange)
        OnStateChange(this);
}

void TDataSource::DoUpdateData() {
    if (OnUpdateData)
        OnUpdateData(this);
}

// ---- TDataLink -----------------------------------------------------------------------------

TDataLink::~TDataLink() {
    if (!dataSource_)
        return;
    // Unlinks directly rather than by SetDataSource, whose UpdateState would call virtual methods
    // when the descendant part is already gone.
    dataSource_->links_.removeOne(this);
    if (TDataSet* ds = dataSource_->DataSet())
        ds->UpdateBufferCount();
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == dataSource_)
        return;
    if (dataSource_) {
        dataSource_->links_.removeOne(this);
        if (TDataSet* ds = dataSource_->DataSet())
            ds->UpdateBufferCount();
    }
    dataSource_ = source;
    if (dataSource_) {
        dataSource_->links_.append(this);
        if (TDataSet* ds = dataSource_->DataSet())
            ds->UpdateBufferCount();
    }
    UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
    if (readOnly_ == value)
        return;
    readOnly_ = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int value) {
    value = std::max(1, value);
    if (value == bufferCount_)
        return;
    bufferCount_ = value;
    if (TDataSet* ds = DataSet())
        ds->UpdateBufferCount();
    UpdateRange();
}

void TDataLink::UpdateState() {
    const bool active = dataSource_ && dataSource_->State() != dsInactive;
    const TDataSetState state = dataSource_ ? dataSource_->State() : dsInactive;
    const bool editing =
        active && !readOnly_ && (state == dsEdit || state == dsInsert || state == dsSetKey);
    if (active != active_) {
        active_ = active;
        if (active)
            UpdateRange();
        ActiveChanged();
    }
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

// Moves the view as little as needed to include the active slot: with 5 records shown from 0,
// active slot 7 gives 7 - 5 + 1 = 3. The clamp then avoids empty places at the end, so if the
// window shrinks to 6, first_ is at most 1.
void TDataLink::UpdateRange() {
    const TDataSet* ds = DataSet();
    const int active = ds ? ds->ActiveSlot() : -1;
    if (active < 0) {
        first_ = 0;
        return;
    }
    if (active < first_)
        first_ = active;
    if (active >= first_ + bufferCount_)
        first_ = active - bufferCount_ + 1;
    first_ = std::clamp(first_, 0, std::max(0, ds->WindowCount() - bufferCount_));
}

int TDataLink::ActiveRecord() const {
    const TDataSet* ds = DataSet();
    if (!active_ || !ds || ds->ActiveSlot() < 0)
        return 0;
    return ds->ActiveSlot() - first_;
}

void TDataLink::SetActiveRecord(int value) {
    const TDataSet* ds = DataSet();
    if (!active_ || !ds)
        return;
    // With first_ at 3, record 1 is slot 4. The active slot and those outside the window pass -1
    // instead of a slot number.
    const int slot = first_ + value;
    ds->SetDisplaySlot(slot == ds->ActiveSlot() || slot < 0 || slot >= ds->WindowCount() ? -1
                                                                                         : slot);
}

int TDataLink::RecordCount() const {
    const TDataSet* ds = DataSet();
    if (!active_ || !ds)
        return 0;
    return std::clamp(ds->WindowCount() - first_, 0, bufferCount_);
}

bool TDataLink::Edit() {
    if (!readOnly_ && dataSource_)
        dataSource_->Edit();
    return editing_;
}

// The guard clears the flag even when UpdateData throws; left set, the link would ignore later
// field and record changes.
void TDataLink::UpdateRecord() {
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{updating_};
    updating_ = true;
    UpdateData();
}

void TDataLink::DataEvent(TDataEvent event, TField*& field, int distance) {
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        // The range must follow the move first, as the methods called next may read ActiveRecord
        // and RecordCount.
        UpdateRange();
        if (event == deDataSetScroll)
            DataSetScrolled(distance);
        else if (event == deLayoutChange)
            LayoutChanged();
        else
            DataSetChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(field);
        break;
    default:
        break;
    }
}
