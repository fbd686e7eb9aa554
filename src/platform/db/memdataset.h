#pragma once
// TMemDataSet: a dataset whose rows live in memory, on the dataset model (dataset.h). Used
// where there is no database (dialogs' records, client-side lists, tests) and as the base of
// the framework's memory table.
//
// Opening (Open or CreateDataSet) takes the FieldDefs; when none are defined they are made from
// the persistent data fields. The rows live while the dataset is open: closing empties it.
// Bookmarks are row ids, so they stay valid while other rows are inserted, deleted or sorted.
// Insert puts the new row before the current one, Append at the end.

#include "platform/db/dataset.h"

#include <QObject>
#include <vector>

class TMemDataSet : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TMemDataSet(QObject* owner = nullptr);
    ~TMemDataSet() override;

    void CreateDataSet() { Open(); }
    // Deletes every row (no delete events); the dataset stays open.
    void EmptyTable();
    // Orders the rows by the fields of "A;B" (Null first; texts ignoring case when asked);
    // the current record stays current.
    void SortOnFields(const QString& fieldNames, bool caseInsensitive = true,
                      bool descending = false);
    // The same with a direction per field (missing entries ascending).
    void SortOnFields(const QString& fieldNames, bool caseInsensitive,
                      const std::vector<bool>& descending);
    // FieldDefs from the fields of another dataset (this one closed, no fields of its own).
    void CopyStructure(TDataSet* source);
    // Appends the rows of an open dataset, from its first row, matching fields by name
    // (at most `maxRows` when positive); the source keeps its position. Answers the rows added.
    int LoadFromDataSet(TDataSet* source, int maxRows = 0);

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool CanModify() const override { return !readOnly_; }
    int RecordCount() const override;

protected:
    bool IsCursorOpen() const override { return open_; }
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    int RowCount() const override { return int(rows_.size()); }
    Variant GetRowValue(int row, int fieldNo) const override;
    void GetRowValues(int row, TRecordValues& values) const override;
    QByteArray GetRowBookmark(int row) const override;
    int FindBookmarkRow(const QByteArray& bookmark) const override;
    int InternalPost(int row, bool inserting, const TRecordValues& values) override;
    int InternalDelete(int row) override;

private:
    struct Row {
        quint64 Id = 0;
        TRecordValues Values;
    };
    std::vector<Row> rows_;
    quint64 nextId_ = 1;
    bool open_ = false;
    bool readOnly_ = false;
    mutable int lastFound_ = 0; // where the last bookmark was found: most searches start there
};
