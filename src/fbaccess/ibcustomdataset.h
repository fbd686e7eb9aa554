#pragma once
// Module IBCustomDataSet: the buffered, scrollable Firebird dataset (TIBCustomDataSet, TIBDataSet,
// TIBQuery), the master link of a detail dataset (TIBDataLink), the generator that fills a key
// column (TIBGenerator) and the base of update objects. Field classes: ibfields.h.
//
// Statements. A dataset owns six TIBSQL statements on its Database and Transaction: select,
// insert, modify, delete, refresh and print (the print statement is only prepared, never run
// here). Prepare (explicit, or implied by Open, Params, ParamByName) connects the database when
// needed, starts an inactive transaction, prepares the select and every other statement with a
// non-blank text, and builds FieldDefs: one per select column with a type (see ibcustomdataset.cpp
// for the type map), named after the column's alias; the column "IBX_INTERNAL_DBKEY" (select
// RDB$DB_KEY as IBX_INTERNAL_DBKEY) is kept as the row's database key instead of a field.
// Changing a statement text closes and unprepares the dataset.
//
// Rows are fetched on demand and cached in a typed row buffer (ibrowbuffer.h): each column in its
// native form, texts as the engine's bytes. A field reads its value straight from there in its
// value kind (texts converted from the attachment's code page, fixed-point columns as Currency
// when they have at most 4 decimals and the value fits it, else as an exact Decimal, dates as
// TDateTime); blobs are kept as their id until a field reads them, arrays as their id (a
// read-only field shows "(Array)"). A row that was edited, inserted or re-read is kept as values
// of those kinds instead.
// Bookmarks are the 32-bit record number of a cached row, valid while the dataset stays open.
//
// Writing rows. Post runs the insert or modify statement (or the update object's), Delete the
// delete statement; their parameters take the row's values by column name: "OLD_X" the value
// before the edit, "NEW_X" or "X" the edited one, "IBX_INTERNAL_DBKEY" the database key; a name
// of no column stays unset. After a post the row is re-read with the refresh statement when
// ForcedRefresh is on or a column may be changed by the server. With CachedUpdates, edits stay in
// the cache until ApplyUpdates.
//
// Transactions. The dataset never commits: a transaction that it had to start itself (on
// prepare or open) is ended when the dataset closes and no dataset of that transaction is open,
// and only when the dataset wrote nothing through it; otherwise it stays active for the caller to
// commit or roll back. A transaction that ends under an open dataset closes it.
//
// The framework's additions (see the class): classification numbers Level and Zone, the grid's
// hold on Filtered (GridFiltered), the data dictionary (DicInterno, owned), the key columns
// (PKFields), a memory of the select parameters, named parts of the WHERE and ORDER BY that can
// be replaced alone (SetSQLPart), the value of a field in the row above (GetPreviousRecordValue)
// and refresh conditions by which other windows ask for the rows they changed to be re-read.
//
// Failures raise EIBClientError with the access layer's English texts ("Empty query", "Not in
// edit mode", "Cannot insert into dataset. (No insert query)", ...); Firebird errors pass through
// as EIBInterBaseError. Main thread only.

#include "base/qelclassesbase.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibdatasetdic.h"
#include "fbaccess/ibfields.h"
#include "fbaccess/ibrowbuffer.h"
#include "fbaccess/ibsql.h"
#include "platform/db/dataset.h"
#include "platform/db/datasource.h"
#include "platform/db/params.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TIBCustomDataSet;
class TDicInterno;
namespace qel::detail {
struct TIBWriteStatement;
} // namespace qel::detail

enum TCachedUpdateStatus { cusUnmodified, cusModified, cusInserted, cusDeleted, cusUninserted };
// A set of TCachedUpdateStatus values (bit 1 << status).
using TIBUpdateRecordTypes = unsigned;
constexpr TIBUpdateRecordTypes UpdateRecordType(TCachedUpdateStatus status) {
    return 1u << unsigned(status);
}
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
enum TIBUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApply, uaApplied };

using TIBUpdateErrorEvent = std::function<void(TDataSet* dataSet, Exception& error,
                                               TUpdateKind kind, TIBUpdateAction& action)>;
using TIBUpdateRecordEvent =
    std::function<void(TDataSet* dataSet, TUpdateKind kind, TIBUpdateAction& action)>;

// Raises EIBClientError carrying one of the dataset layer's fixed English texts.
[[noreturn]] void IBDataSetError(const QString& message);

// ---- update object ----------------------------------------------------------------------------

// Supplies the modify, insert and delete statements of a dataset, and its own RefreshSQL. A kind
// whose GetSQL text is empty leaves the dataset's own statement in charge.
class TIBDataSetUpdateObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString RefreshSQL READ RefreshSQLText WRITE SetRefreshSQLText)
public:
    explicit TIBDataSetUpdateObject(QObject* owner = nullptr);
    ~TIBDataSetUpdateObject() override;

    TIBCustomDataSet* DataSet() const;
    void SetDataSet(TIBCustomDataSet* dataSet);
    TStringList& RefreshSQL() { return refreshSql_; }
    QString RefreshSQLText() const { return refreshSql_.Text(); }
    void SetRefreshSQLText(const QString& text) { refreshSql_.SetText(text); }

    virtual QString GetSQL(TUpdateKind kind) const = 0;
    // Runs GetSQL(kind) for the dataset's record being posted or deleted, with the record's
    // parameters (see the header comment).
    virtual void Apply(TUpdateKind kind);

private:
    QPointer<QObject> dataSet_; // a TIBCustomDataSet
    TStringList refreshSql_;
};

// ---- master link ------------------------------------------------------------------------------

// Ties a detail dataset to its master's data source: when the master opens or moves to another
// record, an open detail is closed and opened again with parameters from the master's fields.
class TIBDataLink : public TDetailDataLink {
public:
    explicit TIBDataLink(TIBCustomDataSet* detail) : detail_(detail) {}
    ~TIBDataLink() override;
    TDataSet* DetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* field) override;
    void CheckBrowseMode() override;

private:
    TIBCustomDataSet* detail_;
};

// ---- generator --------------------------------------------------------------------------------

enum TIBGeneratorApplyOnEvent { gaeOnNewRecord, gaeOnPostRecord };

// Fills `Field` of its dataset from the Firebird generator `Generator` (64-bit values), on a new
// record or before an insert is posted; a field that already holds a value keeps it.
class TIBGenerator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Generator READ Generator WRITE SetGenerator)
    Q_PROPERTY(QString Field READ Field WRITE SetField)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int ApplyOnEvent READ ApplyOnEventValue WRITE SetApplyOnEventValue)
public:
    explicit TIBGenerator(TIBCustomDataSet* owner);

    QString Generator() const { return generator_; }
    void SetGenerator(const QString& value) { generator_ = value; }
    QString Field() const { return field_; }
    void SetField(const QString& value) { field_ = value; }
    int Increment() const { return increment_; }
    // Raises "A Generator Increment cannot be negative".
    void SetIncrement(int value);
    TIBGeneratorApplyOnEvent ApplyOnEvent() const { return applyOnEvent_; }
    void SetApplyOnEvent(TIBGeneratorApplyOnEvent value) { applyOnEvent_ = value; }

    // The generator advanced by Increment (0 reads it unchanged). An inactive transaction is
    // started and left active. Raises "Cannot set database" / "Cannot set transaction".
    qint64 GetNextValue(TIBDatabase* database, TIBTransaction* transaction);
    // Fills the field when it is null (nothing without Generator or Field).
    void Apply();
    void Assign(const TIBGenerator& source);

private:
    int ApplyOnEventValue() const { return int(applyOnEvent_); }
    void SetApplyOnEventValue(int value) { applyOnEvent_ = TIBGeneratorApplyOnEvent(value); }

    TIBCustomDataSet* owner_;
    QString generator_;
    QString field_;
    int increment_ = 1;
    TIBGeneratorApplyOnEvent applyOnEvent_ = gaeOnNewRecord;
};

// ---- the dataset ------------------------------------------------------------------------------

class TIBCustomDataSet : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(TIBDatabase* Database READ Database WRITE SetDatabase)
    Q_PROPERTY(TIBTransaction* Transaction READ Transaction WRITE SetTransaction)
    Q_PROPERTY(bool ForcedRefresh READ ForcedRefresh WRITE SetForcedRefresh)
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
    Q_PROPERTY(int Zone READ Zone WRITE SetZone)
    Q_PROPERTY(bool GridFiltered READ GridFiltered WRITE SetGridFiltered)

public:
    // An owner that is a TIBDatabase becomes Database, a TIBTransaction Transaction.
    explicit TIBCustomDataSet(QObject* owner = nullptr);
    ~TIBCustomDataSet() override;

    TIBDatabase* Database() const { return base_.Database(); }
    // Both setters require a closed dataset ("Dataset open") and unprepare it.
    void SetDatabase(TIBDatabase* value);
    TIBTransaction* Transaction() const { return base_.Transaction(); }
    void SetTransaction(TIBTransaction* value);
    TIBBase& Base() { return base_; }

    // The statements' texts. Setting a different text closes and unprepares the dataset (so does
    // editing the lists directly).
    TStringList& SelectSQL() { return qSelect_->SQL(); }
    TStringList& InsertSQL() { return qInsert_->SQL(); }
    TStringList& ModifySQL() { return qModify_->SQL(); }
    TStringList& DeleteSQL() { return qDelete_->SQL(); }
    TStringList& RefreshSQL() { return qRefresh_->SQL(); }
    TStringList& PrintSQL() { return qPrint_->SQL(); }
    void SetSelectSQL(const QString& text) { SetStatementText(*qSelect_, text); }
    void SetInsertSQL(const QString& text) { SetStatementText(*qInsert_, text); }
    void SetModifySQL(const QString& text) { SetStatementText(*qModify_, text); }
    void SetDeleteSQL(const QString& text) { SetStatementText(*qDelete_, text); }
    void SetRefreshSQL(const QString& text) { SetStatementText(*qRefresh_, text); }
    void SetPrintSQL(const QString& text) { SetStatementText(*qPrint_, text); }
    // The statements themselves (the framework's additions work on them).
    TIBSQL& QSelect() { return *qSelect_; }
    TIBSQL& QInsert() { return *qInsert_; }
    TIBSQL& QModify() { return *qModify_; }
    TIBSQL& QDelete() { return *qDelete_; }
    TIBSQL& QRefresh() { return *qRefresh_; }
    TIBSQL& QPrint() { return *qPrint_; }

    // The select statement's parameters (prepares first). ParamByName also connects and starts
    // the transaction when needed.
    TIBXSQLDA& Params();
    TIBXSQLVAR& ParamByName(const QString& name);
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return prepared_; }
    TIBSQLTypes StatementType() const { return qSelect_->SQLType(); }
    // Runs the select text as a statement without a cursor ("use Open for a Select Statement").
    void ExecSQL() { InternalExecQuery(); }

    bool ForcedRefresh() const { return forcedRefresh_; }
    void SetForcedRefresh(bool value) { forcedRefresh_ = value; }
    // Set when the field definitions found columns the server may change on a post: the posted
    // row is then re-read (as with ForcedRefresh). Rebuilt by every prepare.
    bool RefreshAfterPost() const { return needsRefresh_; }
    void SetRefreshAfterPost(bool value) { needsRefresh_ = value; }
    int BufferChunks() const { return bufferChunks_; }
    // 0 or less becomes 1000.
    void SetBufferChunks(int value);
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool value) { paramCheck_ = value; }
    // A unidirectional dataset caches two rows, the current one and the one fetched last, so a
    // forward scan of any length takes constant memory; it refuses what needs a row it let go
    // (see TDataSet's header comment; a bookmark of such a row is not found).
    bool UniDirectional() const { return uniDirectional_; }
    // Requires a closed dataset ("Dataset open").
    void SetUniDirectional(bool value);

    TIBGenerator& GeneratorField() { return *generator_; }
    void SetGeneratorField(const TIBGenerator& value) { generator_->Assign(value); }

    // The master data source; a master whose chain leads back here raises "Circular references
    // not permitted".
    TDataSource* GetDataSource() const override;
    TDataSource* DataSource() const { return GetDataSource(); }
    void SetDataSource(TDataSource* source);
    // Closes and reopens the detail when the master is open (the data link calls it).
    void RefreshParams();

    // The current row's database key as 16 upper-case hex digits; empty without a current row
    // or for a key of zeros.
    virtual void GetDBKeyText(Variant& value) const;
    QString DBKeyText() const;

    // "IBX_INTERNAL_DBKEY" with a GetDBKeyText value finds that row; other keys as the model's.
    bool Locate(const QString& keyFields, const Variant& keyValues,
                TLocateOptions options = 0) override;
    // Locate(keyField, value) on an open dataset without reading the rows before the value's
    // (keyed open): when the select is ordered by that one column alone and it is the whole
    // primary key (a plain select: no union, WITH, grouping, FIRST/SKIP/ROWS or PLAN, no
    // parameters; not a detail, not unidirectional, no cached updates), the dataset opens again
    // on the rows from the value onwards ("<key> >= :value", the same order) and stands on the
    // value's row. The rows before it come from "<key> < :value" in the reverse order, in
    // growing blocks placed before row 0 when the cursor or a view needs them (see TDataSet's
    // rows before row 0); the keyed state lasts until the dataset closes. Otherwise, and when no
    // row holds exactly the value or the keyed statements fail, it is Locate(keyField, value)
    // on the dataset opened as usual.
    bool LocateKeyed(const QString& keyField, const Variant& value);

    // ---- cached updates ----
    bool CachedUpdates() const { return cachedUpdates_; }
    // Switching off cancels the pending updates; switching on requires a closed dataset.
    void SetCachedUpdates(bool value);
    bool UpdatesPending() const;
    void ApplyUpdates();
    void CancelUpdates();
    // Takes back the current row's pending update.
    void RevertRecord();
    TUpdateStatus UpdateStatus() const;
    TIBUpdateRecordTypes UpdateRecordTypes() const { return updateRecordTypes_; }
    void SetUpdateRecordTypes(TIBUpdateRecordTypes value);
    TIBDataSetUpdateObject* UpdateObject() const { return updateObject_.data(); }
    void SetUpdateObject(TIBDataSetUpdateObject* value);

    // Runs `sql` (a statement of this dataset's database and transaction) with the parameters of
    // the record being written or the current record; used by update objects.
    void ExecuteWithRecordParams(TIBSQL& sql);

    void BatchInput(TIBBatchInput& input);
    void BatchOutput(TIBBatchOutput& output);

    bool CanModify() const override;
    // A column of a stored row takes typing only when the modify statement writes it (a
    // parameter of its set list); a new row takes every column. Datasets written by an update
    // object or an OnUpdateRecord handler take every column.
    bool CanModifyField(const TField& field) const override;

    // Field reads check a text against the field's size ("Field %s is too small to receive the
    // data"); writes need edit or insert state ("Not in edit mode") and store an empty text as
    // null in fields with EmptyStrIsNull.
    bool GetFieldData(const TField* field, Variant& value) const override;
    // Texts, integers, floating values, dates and NUMERICs that fit a Currency straight from the
    // row buffer.
    void ReadFieldNative(const TField* field, TNativeValue& value) const override;
    // A text the connection's character set cannot hold is refused, naming the field and the
    // first character it lacks, before it reaches the record.
    void SetFieldData(TField* field, const Variant& value) override;
    TFieldClass GetFieldClass(TFieldType type) const override;

    // ---- the framework's additions ----
    // Classification numbers for the forms and grids (-1 at creation); no behaviour here.
    int Level() const { return level_; }
    void SetLevel(int value) { level_ = value; }
    int Zone() const { return zone_; }
    void SetZone(int value) { zone_ = value; }
    // Set when the grid switched Filtered on: closing the dataset then switches it off.
    bool GridFiltered() const { return gridFiltered_; }
    void SetGridFiltered(bool value) { gridFiltered_ = value; }

    // The data dictionary, owned by the dataset (none at creation). Setting another one releases
    // the current one (none releases it too); setting the current one again changes nothing.
    TDicInterno* DicInterno() const { return dicInterno_ ? dicInterno_->AsDicInterno() : nullptr; }
    virtual void SetDicInterno(std::unique_ptr<TIBDataSetDic> dictionary);

    // Primary-key column names of the dataset's table in key order (the dictionary loader and
    // TIBTable fill it).
    TStringList& PKFields() { return pkFields_; }
    const TStringList& PKFields() const { return pkFields_; }
    TStringList& CamposClave() { return pkFields_; }

    // Select parameter values by name (sorted, duplicates ignored), kept by SaveParamValues.
    const TQelVarSL& SavedParams() const { return savedParams_; }
    // Both do nothing on an unprepared dataset. Save: every select parameter's value (Null when
    // null). Restore: each parameter from its saved value, null when none was saved or it is Null.
    virtual void SaveParamValues();
    virtual void RestoreParamValues();

    // Sets the named part `name` of the select: kind 0 a condition of the WHERE, kind 1 items of
    // the ORDER BY (see qelsqlparser.h); `replace` drops every other part of that kind and stands
    // in for the statement's own clause. The dataset is closed, prepared again with its parameter
    // values when it was prepared, and reopened when it was open. When the new text does not
    // prepare, the previous text of the part is put back and the result is false (the dataset
    // keeps working on the old text); a failure of the final reopen is raised.
    virtual bool SetSQLPart(int kind, const QString& name, const QString& text, bool replace);

    // The value of `field` in the nearest visible row above the current one (while inserting,
    // above the new record); Empty when there is none, Null for null.
    virtual void GetPreviousRecordValue(const TField* field, Variant& value) const;
    // The physical row that was current when the last insert began (-1 none).
    int PreviousRecordNo() const { return previousRecordNo_; }

    // Refresh conditions: texts of "COLUMN=value" pairs separated by ";" (quotes ' and " allowed);
    // the empty text means every row. A pair holds when the row's value equals the text converted
    // to the value's kind (a text that does not convert, or a null value, never holds). Adding a
    // text already registered returns false.
    virtual bool AddRefreshCondition(const QString& condition);
    // Re-reads the fetched rows that match a registered condition (with the refresh statement;
    // without one the whole select runs again), keeps the current record and clears the
    // conditions, also on failure. True when something was re-read. Pairs naming no select
    // column are dropped; a condition left without pairs makes every row match.
    bool RefreshByConditions();
    void ClearRefreshConditions();
    // One item per condition text (sorted); each item's object is the list of its pairs.
    const TStringList& RefreshConditions() const { return refreshConditions_; }

    TIBUpdateErrorEvent OnUpdateError;
    TIBUpdateRecordEvent OnUpdateRecord;
    TIBNotifyEvent BeforeDatabaseDisconnect, AfterDatabaseDisconnect, DatabaseFree;
    TIBNotifyEvent BeforeTransactionEnd, AfterTransactionEnd, TransactionFree;
    // Copies the six attachment and transaction handlers above from `source`.
    void AssignConnectionEvents(const TIBCustomDataSet& source);

protected:
    // ---- steps descendants extend ----
    virtual void InternalPrepare();
    virtual void InternalUnPrepare();
    void CloseAndUnPrepare();
    virtual void InternalExecQuery();
    // Re-reads row `row` with the refresh statement ("Cannot refresh row. (No refresh query)").
    virtual void InternalRefreshRow(int row);
    // Sets the select parameters that name a master field from the master's current record.
    virtual void InternalSetParamsFromCursor();
    // What the open step does before the select runs (TIBDataSet: master's values).
    virtual void SetParamsForOpen();
    // The statements' change handlers.
    virtual void SQLChanging(QObject* sender);
    virtual void SQLChanged(QObject* sender);
    // Sets `sql`'s parameters from physical row `row` (see the header comment); `newValues`, when
    // given, are the record's edited values (cache form), else the row's.
    void SetInternalSQLParams(TIBSQL& sql, int row, const TRecordValues* newValues);
    bool HasInsertSQL() const;
    bool HasModifySQL() const;
    bool HasDeleteSQL() const;
    bool HasRefreshSQL() const;
    void ActivateConnection();
    // True when it had to start the transaction.
    bool ActivateTransaction();
    // Gives back a transaction the dataset started (see the header comment).
    void DeactivateTransaction();
    void SetStatementText(TIBSQL& statement, const QString& text);

    // ---- the row protocol ----
    bool IsCursorOpen() const override { return open_; }
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    int RowCount() const override { return rowCount_; }
    bool FetchMoreRows() override;
    bool EarlierRowsPending() const override;
    int PlaceEarlierRows() override;
    Variant GetRowValue(int row, int fieldNo) const override;
    // GetRowValue's value, converted from the row buffer into `value` directly. A descendant that
    // changes GetRowValue changes this too.
    bool ReadRowField(int row, int fieldNo, Variant& value) const override;
    bool RowVisible(int row) const override;
    bool MayHideRows() const override;
    QByteArray GetRowBookmark(int row) const override;
    int FindBookmarkRow(const QByteArray& bookmark) const override;
    void InternalEdit(int row) override;
    int InternalPost(int row, bool inserting, const TRecordValues& values) override;
    int InternalDelete(int row) override;
    void InternalRefresh() override;

    void DoBeforeInsert() override;
    void DoBeforePost() override;
    void DoOnNewRecord() override;

    // ---- the cache, for the framework's additions ----
    // Number of fetched rows (deleted ones included) and a row's stored value (cache form: a
    // blob is its id as a 64-bit integer until read).
    int FetchedCount() const { return rowCount_; }
    Variant CachedValue(int row, int fieldNo) const;
    TCachedUpdateStatus RowStatus(int row) const;
    // Copies the current row of `sql` (a select of this dataset's columns, matched by name) into
    // physical row `row`.
    void CopyRowFromStatement(TIBSQL& sql, int row);
    // Discards the cache and runs the select again (the cursor is not moved).
    void ReExecuteSelect();

private:
    struct Column;
    struct RowInfo;
    // Raises when a text `value` of `field` holds a character its column's code page lacks.
    void CheckEncodable(const TField* field, const Variant& value) const;
    struct FetchStep;
    // The statements and progress of a keyed open (ibkeyedopen.cpp).
    struct Keyed;
    struct KeyedDeleter {
        void operator()(Keyed* keyed) const noexcept;
    };
    // The keyed texts for `keyField` (see LocateKeyed); false when the select cannot take them.
    bool KeyedStatements(const QString& keyField, QString& fromValue, QString& beforeValue);
    // The open step of a keyed open: runs the statement from the value onwards.
    void OpenKeyed();
    // Runs the statement of the rows before `below`.
    void StartEarlierRows(const Variant& below);
    // Fetches the next row of `sql` into a new slot; false at its end.
    bool FetchKeyedRow(TIBSQL& sql, int& slot);
    // Drops the last `count` slots added (not placed yet).
    void DropLastSlots(int count) noexcept;
    // The values of column `column` (as text) of the rows kept as values: posted or re-read.
    QSet<QString> KeysOfWrittenRows(int column) const;
    bool FetchKeyedForward();
    void DropKeyed() noexcept;

    void ConnectStatement(TIBSQL& statement);
    void ForEachStatement(const std::function<void(TIBSQL&)>& action);
    void LinkBeforeDisconnect();
    void LinkBeforeTransactionEnd();
    void BuildFieldDefs();
    void ReadRelationDefaults(const QString& relation);
    int SlotOf(int row) const;
    int RowOfSlot(int slot) const;
    // Whether physical row `row` is still in the cache (always, unless unidirectional).
    bool RowKept(int row) const;
    // Unidirectional: the slot for the next row (the one not holding the current row).
    int ReuseSlot();
    // A slot's stored value of column `column` (0-based) in cache form, and the whole row.
    Variant SlotValue(int slot, int column) const;
    std::vector<Variant> SlotRow(int slot) const;
    // The slot's values as an editable row (made from the row buffer on first use).
    Variant* EditableRow(int slot);
    // Puts the value of a row-buffer cell into `value` in cache form; false for Null.
    bool BufferValue(int slot, int column, Variant& value) const;
    // Stores the current row of the select into the row buffer (by fetchPlan_, made from the
    // select's descriptors on the first row).
    void StoreFetchedRow(TIBXSQLDA& current, int slot);
    // Fetches one row of the select into the cache; false at the end.
    bool FetchOneRow();
    void BuildFetchPlan(const TIBXSQLDA& current);
    // Stores column `column` of the current row through the column's own conversions.
    void StoreFetchedCell(TIBXSQLDA& current, int slot, int column);
    // ReadFieldNative of a text column.
    void ReadTextNative(const TField* field, int slot, const Column& col,
                        TNativeValue& value) const;
    int AddSlot();
    // Shows `slot` at physical row `row` (-1: at the end); answers the row.
    int PlaceSlot(int slot, int row);
    // Writes out the row order as slot numbers (it is implicit, row = slot, until a row is
    // placed out of fetch order), before a row is inserted into it.
    void SpellOutOrder();
    // Converts the current row of a statement (columns by sqlIndex, -1 none) into the cache.
    void ReadRow(TIBXSQLDA& current, const std::vector<int>& sqlIndex, int dbKeyIndex,
                 Variant* values, int slot);
    // A slot's database key (zeros when it has none) and its setting from a statement's value.
    using DBKey = std::array<unsigned char, 8>;
    DBKey RowKey(int slot) const;
    void SetRowKey(int slot, const TIBXSQLVAR& key);
    Variant LoadBlob(const Column& column, const Variant& id) const;
    Variant CacheFormOf(int column, const Variant& stored, const Variant& edited);
    void SetParamValue(TIBXSQLVAR& param, int column, const Variant& value) const;
    // `rowLocked`: the row was found and locked just before, no count of the rows written needed.
    void ExecuteUpdate(TUpdateKind kind, int row, const TRecordValues* newValues,
                       bool rowLocked = false);
    // The modify statement of a stored row (see InternalPost): the stored row read with a lock,
    // merged into `record`, then written; all under a savepoint, undone when anything fails.
    void PostStoredRow(int row, const Variant* stored, TRecordValues& record);
    struct PostPlan;
    // The statements of PostStoredRow for the modify statement in force; null when it is not a
    // plain update of one table (then it runs as it is).
    PostPlan* PreparedPostPlan();
    const qel::detail::TIBWriteStatement& ModifyShape() const;
    // A column value of a statement's current row in cache form (as ReadRow stores it).
    void StoreStatementCell(Variant& out, const TIBXSQLVAR& var, size_t column) const;
    // Whether two cache-form values of `column` hold the same data (blobs by content, texts
    // without trailing blanks, as the engine compares them).
    bool SameStoredValue(size_t column, const Variant& a, const Variant& b) const;
    TIBSQL* StatementFor(TUpdateKind kind);
    bool ApplyRow(int slot, TUpdateKind kind);
    void RestoreOldValues(int slot);
    void ClearCache();
    bool IsOpenOnTransaction(const TIBTransaction* transaction) const;
    // Runs `sql` with the parameters of row `row` and copies its row (when it gives one) there.
    void RefreshRowWith(TIBSQL& sql, int row);
    // A refresh statement of the update object's RefreshSQL, or null for the dataset's own.
    std::unique_ptr<TIBSQL> UpdateObjectRefreshSQL() const;
    void ParseRefreshConditions();
    bool RowMatchesConditions(int row) const;

    TIBBase base_;
    // Created in this order: delete, insert, refresh, select, modify, print.
    std::unique_ptr<TIBSQL> qDelete_, qInsert_, qRefresh_, qSelect_, qModify_, qPrint_;
    std::unique_ptr<TIBGenerator> generator_;
    std::unique_ptr<TIBDataLink> dataLink_;
    QPointer<TIBDataSetUpdateObject> updateObject_;

    bool prepared_ = false;
    bool open_ = false;
    bool cursorOpen_ = false;
    bool didActivate_ = false;
    bool wroteSinceActivate_ = false;
    bool needsRefresh_ = false;
    bool forcedRefresh_ = false;
    bool paramCheck_ = true;
    bool uniDirectional_ = false;
    bool cachedUpdates_ = false;
    int bufferChunks_ = 1000;
    TIBUpdateRecordTypes updateRecordTypes_ = UpdateRecordType(cusUnmodified) |
                                              UpdateRecordType(cusModified) |
                                              UpdateRecordType(cusInserted);

    // Columns by field number - 1, and where the database key comes from.
    std::vector<Column> columns_;
    std::vector<FetchStep> fetchPlan_; // how each column goes from a fetched row to the buffer
    // Scrollable: the rows the next FetchMoreRows fetches in one go (doubling up to
    // kFetchAheadRows), and the error met fetching ahead, raised by the next FetchMoreRows.
    static constexpr int kFetchAheadRows = 64;
    int fetchAhead_ = 1;
    std::exception_ptr fetchAheadError_;
    int dbKeyColumn_ = -1;
    QHash<QString, QHash<QString, int>> relationDefaults_; // relation -> column -> kind bits

    // The cache: the fetched rows in the row buffer (blocks growing from kFirstBlockRows rows to
    // kLargestBlockRows, see InternalOpen), the rows changed since as values (RowInfo::Edited),
    // row infos by slot, and the display order of slots (empty while it is the slot order).
    static constexpr unsigned kFirstBlockRows = 16;
    static constexpr unsigned kLargestBlockRows = 1u << 16;
    TIBRowBuffer buffer_;
    std::vector<std::vector<Variant>> edited_;
    TIBSparseList<RowInfo> rows_; // allocated only where a row's state changed
    TIBChunkedList<DBKey> keys_;  // by slot, as far as the last slot given a key
    std::vector<int> order_;
    std::array<int, 2> uniRows_{-1, -1}; // unidirectional: the physical row of each slot
    mutable std::vector<int> rowOfSlot_; // inverse of order_, rebuilt when stale
    mutable bool rowOfSlotStale_ = false;
    int rowCount_ = 0;
    int hiddenCount_ = 0;
    std::unordered_map<int, std::vector<Variant>> oldValues_; // slot -> values when fetched
    mutable QHash<qint64, Variant> blobs_;                    // blob id -> content read
    // The record being written (its edited values in cache form), for update objects.
    bool writing_ = false;
    int writingRow_ = -1;
    const TRecordValues* writingValues_ = nullptr;
    // What the modify statement writes (parsed on first use, dropped when a statement text
    // changes) and the statements that read the stored row before it runs.
    mutable std::unique_ptr<qel::detail::TIBWriteStatement> modifyShape_;
    struct PostPlanDeleter {
        void operator()(PostPlan* plan) const noexcept;
    };
    std::unique_ptr<PostPlan, PostPlanDeleter> postPlan_;
    bool postPlanChecked_ = false;

    // The framework's additions.
    int level_ = -1;
    int zone_ = -1;
    bool gridFiltered_ = false;
    int previousRecordNo_ = -1;
    TStringList pkFields_;
    TQelVarSL savedParams_;
    TStringList refreshConditions_{true}; // sorted, case-sensitive; owns the pair lists
    std::unique_ptr<TIBDataSetDic> dicInterno_;
    // The keyed open in force, and the one the next open takes (LocateKeyed).
    std::unique_ptr<Keyed, KeyedDeleter> keyed_;
    std::unique_ptr<Keyed, KeyedDeleter> pendingKeyed_;
};

// The dataset with its statements as named properties.
class TIBDataSet : public TIBCustomDataSet {
    Q_OBJECT
    Q_PROPERTY(int BufferChunks READ BufferChunks WRITE SetBufferChunks)
    Q_PROPERTY(bool CachedUpdates READ CachedUpdates WRITE SetCachedUpdates)
    Q_PROPERTY(QString DeleteSQL READ DeleteSQLText WRITE SetDeleteSQL)
    Q_PROPERTY(QString InsertSQL READ InsertSQLText WRITE SetInsertSQL)
    Q_PROPERTY(QString RefreshSQL READ RefreshSQLText WRITE SetRefreshSQL)
    Q_PROPERTY(QString SelectSQL READ SelectSQLText WRITE SetSelectSQL)
    Q_PROPERTY(QString ModifySQL READ ModifySQLText WRITE SetModifySQL)
    Q_PROPERTY(QString PrintSQL READ PrintSQLText WRITE SetPrintSQL)
    Q_PROPERTY(bool ParamCheck READ ParamCheck WRITE SetParamCheck)
    Q_PROPERTY(bool UniDirectional READ UniDirectional WRITE SetUniDirectional)
public:
    explicit TIBDataSet(QObject* owner = nullptr);
    ~TIBDataSet() override;

    QString DeleteSQLText() const { return const_cast<TIBDataSet*>(this)->DeleteSQL().Text(); }
    QString InsertSQLText() const { return const_cast<TIBDataSet*>(this)->InsertSQL().Text(); }
    QString RefreshSQLText() const { return const_cast<TIBDataSet*>(this)->RefreshSQL().Text(); }
    QString SelectSQLText() const { return const_cast<TIBDataSet*>(this)->SelectSQL().Text(); }
    QString ModifySQLText() const { return const_cast<TIBDataSet*>(this)->ModifySQL().Text(); }
    QString PrintSQLText() const { return const_cast<TIBDataSet*>(this)->PrintSQL().Text(); }

    // On an open dataset a change closes and reopens it.
    void SetFiltered(bool value) override;

protected:
    void SetParamsForOpen() override;
};

// A dataset over one SQL text with TParams-style parameters: values set on `Params` (or by
// ParamByName) reach the statement on Open and ExecSQL; unset ones take the master's field of
// the same name when a DataSource is set.
class TIBQuery : public TIBCustomDataSet {
    Q_OBJECT
    Q_PROPERTY(QString SQL READ SQLText WRITE SetSQLText)
    Q_PROPERTY(bool ParamCheck READ ParamCheck WRITE SetParamCheck)
    Q_PROPERTY(bool UniDirectional READ UniDirectional WRITE SetUniDirectional)
public:
    explicit TIBQuery(QObject* owner = nullptr);
    ~TIBQuery() override;

    TStringList& SQL() { return SelectSQL(); }
    QString SQLText() const { return const_cast<TIBQuery*>(this)->SelectSQL().Text(); }
    void SetSQLText(const QString& text) { SetSelectSQL(text); }
    // One parameter per distinct name of the text, kept across text changes by name.
    TParams& Params() { return params_; }
    TParam* ParamByName(const QString& name) { return params_.ParamByName(name); }
    int ParamCount() const { return params_.Count(); }
    void ExecSQL();
    // Rows changed by the last ExecSQL (-1 when not applicable).
    int RowsAffected() { return QSelect().RowsAffected(); }

protected:
    void SQLChanged(QObject* sender) override;
    void SetParamsForOpen() override;

private:
    void CopyParams();
    TParams params_;
};

// The rows of one table or view, with statements generated from its name on prepare: the select
// "select RDB$DB_KEY as IBX_INTERNAL_DBKEY, T.* from <table> T" ordered by the primary key, and
// (unless ReadOnly) insert, modify, delete and refresh statements over the stored columns that
// find the row by its primary key, or by its database key when the table has none. PKFields
// receives the primary-key columns. The name is quoted as QuoteSQLName does; a name in double
// quotes keeps its case.
class TIBTable : public TIBCustomDataSet {
    Q_OBJECT
    Q_PROPERTY(QString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(int BufferChunks READ BufferChunks WRITE SetBufferChunks)
    Q_PROPERTY(bool CachedUpdates READ CachedUpdates WRITE SetCachedUpdates)
    Q_PROPERTY(bool UniDirectional READ UniDirectional WRITE SetUniDirectional)
public:
    explicit TIBTable(QObject* owner = nullptr);
    ~TIBTable() override;

    QString TableName() const { return tableName_; }
    // Both setters require a closed dataset ("Dataset open"); a change unprepares it.
    void SetTableName(const QString& value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    // Columns that order the rows, separated by ";" (empty: the primary key). A change
    // regenerates the statements; an open table is reopened.
    QString IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const QString& value);
    // The primary key's columns as the statements write them, separated by ";" (after prepare).
    QString PrimaryIndexFields() const;
    // With Filtered on, Filter is an SQL condition added to the generated select ("where
    // (<Filter>)"). A change of either regenerates the statements; an open table is reopened.
    void SetFilter(const QString& text) override;
    void SetFiltered(bool value) override;
    // The columns the insert and modify statements write (quoted as there), after prepare.
    const QStringList& StoredColumns() const { return storedColumns_; }

protected:
    // The filter text goes to the server inside the select, never evaluated on the client.
    bool EvaluatesFilterText() const override { return false; }
    void InternalPrepare() override;
    void InternalOpen() override;
    // Called after the statements were generated from the table name, before they are
    // prepared: a descendant may still change their texts here.
    virtual void StatementsGenerated() {}

private:
    void GenerateStatements();
    void Regenerate();

    QString tableName_;
    QString indexFieldNames_;
    QStringList storedColumns_;
    bool readOnly_ = false;
    bool generated_ = false;
};
