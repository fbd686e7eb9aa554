#pragma once
// TDataSet: the dataset model every dataset of the program plugs into (the buffered Firebird
// dataset, the memory dataset and the framework's datasets on them). It keeps the classic
// behaviour: states, cursor with Bof/Eof, editing with Post/Cancel, bookmarks, filters,
// Locate/Lookup, calculated and lookup fields, DisableControls and the notifications data
// sources and data links receive, with the classic single-slot events.
//
// A dataset is a QObject component (owner = parent, Name = objectName). It is used from one
// thread at a time (the main thread).
//
// ==== The row protocol (what a descendant implements) ==========================================
// Instead of the classic ring of record buffers, a descendant offers its rows by PHYSICAL ROW
// NUMBER (0-based, in its own order) and the model keeps the cursor, the view window, the edit
// buffer and the calculated values:
//
//  - IsCursorOpen, InternalOpen, InternalClose. InternalOpen fills FieldDefs
//    (InternalInitFieldDefs) and opens the rows; the model then creates the default fields
//    when DefaultFields() (no fields were there before the open) and binds the fields to the
//    definitions. A descendant that needs its fields during InternalOpen calls CreateFields and
//    BindFields(true) itself (the model does not create them twice). InternalClose releases the
//    rows; the model destroys the default fields after it.
//  - RowCount: the rows available now. FetchMoreRows: a lazy cursor fetches at least one more
//    row and answers true, or false at the end (the default: all rows are there). The model
//    fetches only as far as it moves (Last, RecordCount and Locate fetch all). A cursor that
//    fetches several rows a call fetches no more than FetchWanted() while it is not 0 (the rows
//    a FetchRows call still wants).
//  - GetRowValue(row, fieldNo): the stored value of column fieldNo (1-based, FieldDefs order)
//    of a row, Null for null. GetRowValues copies a whole row (default: column by column).
//    ReadRowField puts that value straight into a field's read buffer (default: GetRowValue);
//    a descendant that keeps its rows in another form converts there, without a copy between.
//  - RowVisible(row): false hides a row from the cursor (e.g. deleted rows kept in a cache).
//    Filtered/OnFilterRecord hide rows on top of it.
//  - GetRowBookmark(row) / FindBookmarkRow(bookmark): bookmarks are QByteArrays the descendant
//    makes (a row number, a row id); FindBookmarkRow answers -1 for an unknown one.
//  - InternalEdit(row): may refuse an edit by raising. InternalInitRecord(values): values of a
//    new record (all Null before). InternalInsert: before a new record is set up.
//  - InternalPost(row, inserting, values) stores the edit buffer: inserting, `row` is the
//    physical row before which the new row goes (-1: at the end); editing, `row` is the edited
//    row. Answers the physical row that holds the stored record afterwards.
//  - InternalDelete(row) removes or hides the row; answers the physical row from which the
//    model looks for the next current record (the same number when the rows moved up).
//  - InternalCancel, InternalRefresh (re-read the rows; the model then returns to the current
//    record's bookmark, or near its old position).
//  - Rows before row 0. A descendant opened in the middle of its rows (standing on a row found by
//    its key, the rows before it not read yet) answers EarlierRowsPending true while some of
//    those are left; PlaceEarlierRows fetches a block of them, places it before row 0 and
//    answers how many rows it placed (0 when none are left): every physical row moves up by
//    that number, bookmarks keep naming their rows. The model calls it where it must go above
//    row 0 (moving backwards, the view filling from above, the nearest row after a delete) and
//    fetches them all where every row counts (First, RecNo, RecordCount, Locate, Lookup); it
//    moves its own row numbers (current row, view window, insert position) with them and
//    changes RowsVersion. Bof is false after an open that left rows before row 0.
//  - GetFieldData/SetFieldData are virtual too: a descendant may convert values on the way
//    (the model's versions read and write the buffers described below).
// After changing its rows outside these calls (sorting, loading) a descendant calls
// SetCurrentRow(row) and Resync().
//
// Buffers: a record's data values are a TRecordValues (one Variant per FieldDef, by FieldNo);
// while editing or inserting, reads and writes go to the edit buffer (EditValues()), and the
// stored row is untouched until InternalPost. Calculated and lookup fields live in the model,
// computed per record in view (state dsCalcFields while OnCalcFields runs).
//
// The view window: data links ask for BufferCount records (grids); the model keeps that many
// records in view around the current one and tells each link its ActiveRecord.
//
// ==== Events ====================================================================================
// Single-slot std::function members; callers save the previous value, replace it and call the
// saved one to chain. The Do* virtuals run them and are where descendants add steps.
// Error events (OnPostError, OnDeleteError, OnEditError) receive any Exception of the operation
// and decide with TDataAction: daFail re-raises, daAbort raises EAbort, daRetry runs it again.
//
// Failures raise EDatabaseError with the classic texts, prefixed "<Name>: " when the dataset
// has a name: "Cannot perform this operation on a closed dataset", "Cannot perform this
// operation on an open dataset", "Dataset not in edit or insert mode", "Cannot modify a
// read-only dataset", "Cannot perform this operation on an empty dataset", "Record not found",
// "Field 'X' not found"; a required field posts "El campo 'X' debe tener un valor." (no prefix).
//
// A unidirectional dataset (set by a descendant that keeps only the rows around its cursor)
// moves forward only: Prior, MoveBy backwards, Last, First once the cursor left the first row,
// RecordCount, Locate, Lookup, Insert and Append raise "Operation not allowed on a
// unidirectional dataset", and the view holds one record whatever the links ask for.

#include "platform/db/dbcommon.h"
#include "platform/db/fields.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TDataSource;
class TDataLink;
class TFilterExpression;

using TRecordValues = std::vector<Variant>;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* dataSet, Exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive STORED false)
    Q_PROPERTY(bool AutoCalcFields READ AutoCalcFields WRITE SetAutoCalcFields)
    Q_PROPERTY(bool Filtered READ Filtered WRITE SetFiltered)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)

public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    const char* ClassName() const { return metaObject()->className(); }
    QString Name() const { return objectName(); }

    // ---- open and close ----
    bool Active() const { return state_ != dsInactive; }
    // Opening: BeforeOpen, the cursor opens, state browse, AfterOpen, AfterScroll (not empty).
    // Closing: BeforeClose, state inactive, the cursor closes, AfterClose; a pending edit is
    // dropped.
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    bool DefaultFields() const { return defaultFields_; }
    bool IsUniDirectional() const { return uniDirectional_; }

    // ---- cursor ----
    // Each runs CheckBrowseMode, BeforeScroll, moves, notifies and runs AfterScroll (MoveBy
    // only when it could move in that direction).
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance); // the rows actually moved (negative backwards)
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    // No current record (and not inserting one).
    bool IsEmpty() const;
    // 1-based position among the visible rows; 0 without a current record or while inserting.
    virtual int RecNo() const;
    virtual void SetRecNo(int value);
    virtual int RecordCount() const; // visible rows; fetches them all
    // Whether more than `count` rows are visible, fetching only as far as it takes to tell.
    bool RecordCountExceeds(int count) const;

    // ---- editing ----
    void Append();
    void Insert();
    void Edit(); // on an empty dataset: Insert
    virtual void Post();
    void Cancel();
    void Delete();
    // Append/Insert, set the fields in order from the values (Empty skips a field), Post.
    void AppendRecord(const std::vector<Variant>& values);
    void InsertRecord(const std::vector<Variant>& values);
    void SetFields(const std::vector<Variant>& values);
    // Posts a modified record, cancels an untouched one.
    void CheckBrowseMode();
    // Asks the controls to write their pending edits (deUpdateRecord).
    void UpdateRecord();
    void Refresh();
    // Re-reads the records in view (the current row stays when it is still there).
    void Resync();
    void ClearFields(); // every data field of the record being edited to Null
    virtual bool CanModify() const { return true; }
    // Whether `field` takes typing in the record at hand (TField::CanModify asks): a dataset that
    // would not store it answers false, so that nothing typed is shown and then lost.
    virtual bool CanModifyField(const TField& /*field*/) const { return true; }
    void CheckActive() const;
    void CheckInactive() const;

    // ---- bookmarks (empty = none) ----
    QByteArray GetBookmark() const;
    QByteArray Bookmark() const { return GetBookmark(); }
    // Raises "Record not found" for a bookmark of no visible row.
    void GotoBookmark(const QByteArray& bookmark);
    void SetBookmark(const QByteArray& bookmark) { GotoBookmark(bookmark); }
    bool BookmarkValid(const QByteArray& bookmark) const;
    // <0, 0, >0 by row order; an empty or unknown bookmark sorts first.
    virtual int CompareBookmarks(const QByteArray& a, const QByteArray& b) const;
    void FreeBookmark(QByteArray& bookmark) const { bookmark.clear(); }

    // ---- controls ----
    // Nested: while disabled no notification reaches the data sources; the last
    // EnableControls sends the state change (if any) and a dataset change.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- filters ----
    bool Filtered() const { return filtered_; }
    // On an open dataset: the pending edit is settled and the cursor goes to the first row.
    virtual void SetFiltered(bool value);
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler);
    // The filter text (syntax in filterexpr.h): while Filtered, a row shows only when it
    // satisfies both the text and OnFilterRecord. A text that does not parse raises with the
    // text quoted and the filter stays as it was; a descendant that hands the text to its server
    // answers false to EvaluatesFilterText and the model keeps it without evaluating it.
    QString Filter() const { return filter_; }
    virtual void SetFilter(const QString& text);

    // ---- search ----
    // keyFields "A;B" with one value, or a variant array of one value per field. Text fields
    // compare ignoring case with loCaseInsensitive and by prefix with loPartialKey; other fields
    // by value. Searches the visible rows from the first; found: the row becomes current (with
    // the scroll events), else the cursor stays.
    virtual bool Locate(const QString& keyFields, const Variant& keyValues,
                        TLocateOptions options = 0);
    // The result fields of the first matching row (one value, or a variant array for
    // "A;B"), Empty when none; the cursor does not move.
    virtual Variant Lookup(const QString& keyFields, const Variant& keyValues,
                           const QString& resultFields);

    // ---- rows by number, for views that show many rows at once (grids) ----
    // Rows are the physical rows of the row protocol. Nothing here moves the cursor, changes the
    // state or notifies the data sources.
    // Rows fetched so far (0 while closed).
    int FetchedRows() const { return Active() ? RowCount() : 0; }
    // Fetches `count` more rows from a lazy cursor; answers how many came (fewer at the end, 0
    // once every row is there).
    int FetchRows(int count);
    // Rows before row 0 not fetched yet (a dataset opened in the middle of its rows).
    bool HasEarlierRows() const { return Active() && EarlierRowsPending(); }
    // Fetches at least `count` of them (whole blocks; fewer at the first row) and places them
    // before row 0; answers how many came: every physical row number grew by that many (and
    // RowsVersion changed). 0 once there are none.
    int FetchEarlierRows(int count);
    // A fetched row that the cursor can stand on: neither hidden nor filtered out.
    bool RowShown(int row) const;
    // The physical row of the current record; -1 without one and while inserting.
    int CursorRow() const { return state_ == dsInsert ? -1 : curRow_; }
    // While inserting: the physical row the new record goes before (-1: it is appended).
    int InsertPosition() const { return state_ == dsInsert ? insertBefore_ : -1; }
    // Changes whenever rows may have been added, removed, reordered, re-read or shown and hidden
    // other than by fetching more (open, close, post, delete, refresh, resync, filter changes):
    // a view may keep the row numbers it learnt while it stays the same.
    quint64 RowsVersion() const { return rowsVersion_; }
    // The bookmark of a fetched row (empty for none), and the row of a bookmark (-1 for none):
    // bookmarks keep naming their record when posts and deletes renumber the rows.
    QByteArray RowBookmark(int row) const;
    int BookmarkRow(const QByteArray& bookmark) const { return RowOf(bookmark); }
    // While it lives, field reads come from a fetched physical row, with its calculated and
    // lookup values computed (OnCalcFields runs for it): a view reads any row without moving
    // the cursor. Create it on the stack and let nothing move the cursor meanwhile.
    class TRowRead;

    // ---- fields ----
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    TField* FindField(const QString& name) const { return fields_.FindField(name); }
    // Raises "<Name>: Field 'X' not found".
    TField* FieldByName(const QString& name) const;
    // The fields of "A;B" in order; raises for a missing one.
    QList<TField*> GetFieldList(const QString& fieldNames) const;
    QStringList GetFieldNames() const;
    // Values by name; "A;B" gives (and takes) a variant array.
    Variant FieldValues(const QString& fieldNames) const;
    void SetFieldValues(const QString& fieldNames, const Variant& value);

    // The value of a field in the record being read (current, edited, in view, being filtered
    // or calculated); false when Null or when there is none.
    virtual bool GetFieldData(const TField* field, Variant& value) const;
    // The value GetFieldData would give, in the form the dataset keeps it (see TNativeValue), for
    // the typed getters of the fields; left nvNone (the default) where the dataset keeps no such
    // form. A descendant that changes GetFieldData or ReadRowField changes this too.
    virtual void ReadFieldNative(const TField* /*field*/, TNativeValue& /*value*/) const {}
    // Stores a field value (see TField::SetData) and notifies deFieldChange.
    virtual void SetFieldData(TField* field, const Variant& value);
    // The value of the field before the current edit (Null while inserting).
    Variant GetOldFieldValue(const TField* field) const;
    // A stream over a blob or memo field's bytes. Writing needs edit or insert state; every
    // write stores the whole content into the field. bmWrite starts from an empty value.
    virtual std::unique_ptr<QIODevice> CreateBlobStream(TField* field, TBlobStreamMode mode);
    // The class the dataset creates for a field type (DefaultFieldClass unless overridden).
    virtual TFieldClass GetFieldClass(TFieldType type) const;

    // ---- data sources ----
    // The master data source of a detail dataset (none here).
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // True when `source` is, directly or through masters, this dataset's master chain.
    bool IsLinkedTo(const TDataSource* source) const;
    // Sends an event to the data sources (unless controls are disabled) after the model's own
    // steps (deFieldChange: Modified, calculated fields, the field's OnChange).
    void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);

    // Copies another object's settings; the model copies nothing and raises EConvertError
    // "Cannot assign a <source class> to a <class>".
    virtual void Assign(QObject* source);
    // Copies every event handler of the dataset model from `source` (the part of Assign that
    // descendants share).
    void AssignEvents(const TDataSet& source);

    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }

    // ---- events ----
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

protected:
    // ---- the row protocol (see the header comment) ----
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual int RowCount() const = 0;
    virtual bool FetchMoreRows() { return false; }
    // While FetchRows runs, the rows it still wants; 0 otherwise (no bound).
    int FetchWanted() const { return fetchWanted_; }
    virtual bool EarlierRowsPending() const { return false; }
    virtual int PlaceEarlierRows() { return 0; }
    virtual Variant GetRowValue(int row, int fieldNo) const = 0;
    // Puts GetRowValue(row, fieldNo) into `value` (what a field read receives); false when it is
    // Null. Every field read of a stored row goes through it.
    virtual bool ReadRowField(int row, int fieldNo, Variant& value) const;
    // The stored row whose value a read of data field `field` gives as it is (no calculation
    // or filter context, the row not being edited); -1 when the read is not that plain one.
    int PlainRowOf(const TField* field) const {
        if (context_ || field->fieldNo_ <= 0 || field->FieldKind() == fkCalculated ||
            field->FieldKind() == fkLookup)
            return -1;
        const int count = int(window_.size());
        const int slot = display_ >= 0 && display_ < count ? display_ : active_;
        if (slot < 0 || slot >= count)
            return -1;
        const int row = window_[size_t(slot)].Row;
        return row >= 0 && !(slot == active_ && (state_ == dsEdit || state_ == dsInsert)) ? row
                                                                                          : -1;
    }
    virtual void GetRowValues(int row, TRecordValues& values) const;
    virtual bool RowVisible(int /*row*/) const { return true; }
    virtual bool EvaluatesFilterText() const { return true; }
    // Whether Filtered hides rows now (a filter text or an OnFilterRecord handler is set).
    bool RowFilterActive() const;
    // True when RowVisible may hide rows (RecNo then counts instead of computing).
    virtual bool MayHideRows() const { return false; }
    virtual QByteArray GetRowBookmark(int row) const = 0;
    virtual int FindBookmarkRow(const QByteArray& bookmark) const = 0;
    virtual void InternalEdit(int /*row*/) {}
    virtual void InternalInsert() {}
    virtual void InternalInitRecord(TRecordValues& /*values*/) {}
    virtual int InternalPost(int row, bool inserting, const TRecordValues& values) = 0;
    virtual void InternalCancel() {}
    virtual int InternalDelete(int row) = 0;
    virtual void InternalRefresh() {}

    // ---- steps descendants extend (each runs its event) ----
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh();
    virtual void DoAfterRefresh();
    virtual void DoOnNewRecord();
    virtual void DoOnCalcFields();
    // Raises "El campo 'X' debe tener un valor." for the first required data field that is Null.
    virtual void CheckRequiredFields();

    // ---- helpers for descendants ----
    void SetState(TDataSetState value); // notifies deUpdateState when it changes
    // See the header comment; set while the dataset is closed.
    void SetIsUniDirectional(bool value) { uniDirectional_ = value; }
    // Raises "Operation not allowed on a unidirectional dataset" when it is one.
    void CheckBiDirectional() const;
    void CreateFields();  // one default field per FieldDef with a field class
    void DestroyFields(); // deletes the default fields
    // Binds data fields to FieldDefs by name ("Field 'X' not found") and lays out the
    // calculated values; false unbinds.
    void BindFields(bool binding);
    TRecordValues& EditValues() { return editValues_; }
    const TRecordValues& EditValues() const { return editValues_; }
    int CurrentRow() const { return curRow_; } // physical row of the current record, -1 none
    // While inserting: the physical row the new record goes before (-1: it is appended).
    int InsertBeforeRow() const { return insertBefore_; }
    // Moves the cursor to a physical row without events (for descendants that reorder rows);
    // follow with Resync().
    void SetCurrentRow(int row);
    // Places one block of earlier rows (PlaceEarlierRows) and moves the model's row numbers with
    // it; answers the rows placed. FetchAllEarlier places every one left.
    int FetchEarlier() const;
    void FetchAllEarlier() const;
    // Closes without events; every descendant's destructor calls it, because the base
    // destructor can no longer reach the descendant's InternalClose.
    void CloseForDestroy() noexcept;

private:
    friend class TField;
    friend class TDataSource;
    friend class TDataLink;
    // A record in view: its physical row (-1: the new record) and its calculated values.
    struct Slot {
        int Row = -1;
        TRecordValues Calc;
    };
    // Where field reads go: a stored row, or a buffer of values, and the calculated values.
    struct ReadContext {
        int Row = -1;
        const TRecordValues* Values = nullptr;
        TRecordValues* Calc = nullptr;
    };
    class ContextGuard;
    class TempState;

public:
    class TRowRead {
    public:
        TRowRead(const TDataSet& dataSet, int row);
        ~TRowRead();
        TRowRead(const TRowRead&) = delete;
        TRowRead& operator=(const TRowRead&) = delete;

    private:
        const TDataSet& ds_;
        TRecordValues calc_;
        ReadContext context_;
        const ReadContext* old_;
    };

private:
    bool RowExists(int row) const;
    bool RowAccepted(int row) const;
    int NextVisible(int from) const;
    int PriorVisible(int from) const;
    // PriorVisible, placing earlier rows when it reaches row 0 (the answer is in the numbering
    // after them).
    int PriorVisibleFetching(int from) const;
    void FetchAll() const;
    void BuildWindow(int anchorRow, int desiredActive, bool recalcAll);
    void GotoRow(int row, int desiredActive, bool recalcAll);
    // Makes `row` current, or when it is gone or filtered out the nearest visible row after it,
    // else before it; with no visible row left the dataset stands at both ends.
    void GotoNearestVisible(int row);
    void CalculateSlot(Slot& slot, bool editRecord) const;
    void RecalcActive();
    ReadContext CurrentContext() const;
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
    void ReleaseCursor() noexcept;
    void CheckCanModify() const;
    void BeginInsertAppend();
    void StartInsert(bool append);
    void LeaveEditing(int row);
    int RowOf(const QByteArray& bookmark) const;
    int FindRow(const QString& keyFields, const Variant& keyValues, TLocateOptions options) const;
    Variant ReadFieldsAt(int row, const QString& fieldNames) const;
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    void UpdateBufferCount();
    void SetDisplaySlot(int slot) const { display_ = slot; }
    int WindowCount() const { return int(window_.size()); }
    int ActiveSlot() const { return active_; }
    void AddField(TField* field);
    void RemoveField(TField* field);

    TDataSetState state_ = dsInactive;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool defaultFields_ = false;
    bool autoCalcFields_ = true;
    bool filtered_ = false;
    bool uniDirectional_ = false;
    QString filter_;
    std::unique_ptr<TFilterExpression> filterExpr_;
    mutable bool filterBound_ = false; // the expression's fields are those of now
    TFilterRecordEvent onFilterRecord_;
    int curRow_ = -1;
    int prevRow_ = -1;      // current row when an insert began
    int insertBefore_ = -1; // physical row the new record goes before (-1: append)
    std::vector<Slot> window_;
    int active_ = -1;
    mutable int display_ = -1; // a link's ActiveRecord other than the current one
    TRecordValues editValues_;
    int calcCount_ = 0;
    int bufferCount_ = 1;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
    mutable const ReadContext* context_ = nullptr;
    TFields fields_;
    TFieldDefs fieldDefs_;
    std::vector<TDataSource*> dataSources_;
    quint64 rowsVersion_ = 0;
    int fetchWanted_ = 0;
};

inline bool TField::ReadNative(TNativeValue& value) const {
    if (validating_ || !dataSet_)
        return false;
    dataSet_->ReadFieldNative(this, value);
    return value.kind != TNativeValue::nvNone;
}
