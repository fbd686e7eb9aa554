#pragma once
// TDataSource and TDataLink: how forms, grids and detail datasets follow a dataset.
//
// A data source (a QObject component) connects one dataset to any number of data links. It
// mirrors the dataset's state (dsInactive while it has no dataset or is disabled), forwards
// the dataset's notifications to its links in the order they attached, and then raises its own
// events: OnStateChange after a state change, OnDataChange after a field, record, dataset,
// scroll or layout change (with the field for a field change, else none), OnUpdateData when
// controls are asked for their pending edits.
//
// A data link (a plain object) receives, through virtual methods:
//  - ActiveChanged when the link becomes active or inactive (source enabled, dataset open);
//  - EditingChanged when the dataset enters or leaves edit/insert state;
//  - DataSetChanged (default: RecordChanged(nullptr)), DataSetScrolled(distance) (default:
//    DataSetChanged), LayoutChanged (default: DataSetChanged);
//  - RecordChanged(field) for a changed field (or the record as a whole), except while the
//    link itself is writing its edit back (UpdateData);
//  - UpdateData, CheckBrowseMode (before the dataset leaves a record), FocusControl(field)
//    (set `field` to null once focused, so later links do not focus too).
// Grids set BufferCount (records they show); ActiveRecord is the current record's index among
// the link's RecordCount records in view, and setting it makes field reads come from that
// record until it is set back (the usual paint loop).
//
// On state changes the order is: the dataset's state, each link's ActiveChanged and
// EditingChanged, then the source's OnStateChange.

#include "platform/db/dataset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class TDataLink;

using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource* sender)>;

class TDataSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool AutoEdit READ AutoEdit WRITE SetAutoEdit)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    const char* ClassName() const { return metaObject()->className(); }

    TDataSet* DataSet() const { return dataSet_; }
    // A dataset whose master chain leads back to this source raises "Circular datalinks are
    // not allowed".
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    TDataSetState State() const { return state_; }
    // Puts the dataset in edit state when AutoEdit is on and it is browsing.
    void Edit();
    bool IsLinkedTo(const TDataSet* dataSet) const;
    const QList<TDataLink*>& DataLinks() const { return links_; }

    TDataChangeEvent OnDataChange;
    TDataSourceNotifyEvent OnStateChange;
    TDataSourceNotifyEvent OnUpdateData;

protected:
    // The steps descendants extend; each raises its event.
    virtual void DoDataChange(TField* field);
    virtual void DoStateChange();
    virtual void DoUpdateData();

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField* field, int distance);
    void UpdateState();
    void DataSetDestroyed();

    TDataSet* dataSet_ = nullptr; // the dataset tells us before it goes
    bool enabled_ = true;
    bool autoEdit_ = true;
    TDataSetState state_ = dsInactive;
    QList<TDataLink*> links_;
};

class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    // A read-only link never asks for edit state and never reports Editing.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    int RecordCount() const;
    // Asks the source for edit state (AutoEdit); true when the link is editing afterwards.
    bool Edit();
    // Runs UpdateData (RecordChanged is not called back meanwhile).
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField*& /*field*/) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, TField*& field, int distance);
    void UpdateState();
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int first_ = 0; // the dataset's record in view shown first by this link
};

// A link that belongs to a detail dataset (master/detail links derive from it).
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* DetailDataSet() const { return nullptr; }
};
