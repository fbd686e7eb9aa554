/*
 * Presents a SQL select as an editable dataset. Opening prepares the select, derives fields and
 * columns from its descriptors, sizes a compact row buffer and runs the cursor; rows are then
 * fetched on demand, and a row that changes gets its own copy of values, which from then on
 * replaces the buffer's. A post or delete runs its statement at once, or marks the row until the
 * cached updates are applied. Row numbers give the reading order and slots the order of storage;
 * per-row state is kept by slot. A transaction the dataset started is given back on close unless
 * something was written through it or another dataset is open on it.
 */
#include "fbaccess/ibcustomdataset.h"

#include "base/qeldateutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibblob.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibwritestatement.h"
#include "fbaccess/qelsqlparser.h"
#include "fbaccess/sqlnames.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/dateutils.h"

#include <QScopeGuard>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace {

// The alias under which a select returns RDB$DB_KEY. A column of this name that fits in eight
// bytes becomes the row's key instead of a field, and a parameter of this name receives that key
// back.
const QLatin1String kDBKeyName("IBX_INTERNAL_DBKEY");

const char* const kNotEditing = "Not in edit mode";
const char* const kDatasetOpen = "Dataset open";
const char* const kCannotInsert = "Cannot insert into dataset. (No insert query)";
const char* const kCannotUpdate = "Cannot update. (No update query)";
const char* const kCannotDelete = "Cannot delete from dataset. (No delete query)";
const char* const kCannotRefresh = "Cannot refresh row. (No refresh query)";
const char* const kCircular = "Circular references not permitted";
const char* const kIsASelect = "use Open for a Select Statement";
const char* const kTooSmall = "Field %1 is too small to receive the data";

// Returns just the columns that are computed or whose domain has a default, so a column missing
// from the result counts as neither.
const char* const kRelationDefaults =
    "Select F.RDB$COMPUTED_BLR, F.RDB$DEFAULT_VALUE, R.RDB$FIELD_NAME from RDB$RELATION_FIELDS "
    "R, RDB$FIELDS F where R.RDB$RELATION_NAME = :RELATION and R.RDB$FIELD_SOURCE = "
    "F.RDB$FIELD_NAME and ((not F.RDB$COMPUTED_BLR is NULL) or      (not F.RDB$DEFAULT_VALUE "
    "is NULL)) ";

// Bits, since one column may carry both.
enum : int { kComputed = 1, kHasDefault = 2 };

// Indexed by 4 + scale for scales from -4 to 0, to bring a scaled integer to the four decimals of
// Currency. At scale -2 the factor is kPow10[2] = 100, so 1234 (12.34) becomes 123400.
constexpr qint64 kPow10[] = {1, 10, 100, 1000, 10000};

// The character set of texts that are bytes, not characters.
constexpr int kOctetsCharset = 1;

// The rows shown by default. Deleted rows and inserted ones taken back are missing from it, which
// is what hides them; a different set makes MayHideRows answer yes.
constexpr TIBUpdateRecordTypes kDefaultRecordTypes =
    UpdateRecordType(cusUnmodified) | UpdateRecordType(cusModified) | UpdateRecordType(cusInserted);

// Both halves keep their bits, a negative High included, so UnpackQuad gives back the same id.
// High = 1 and Low = 2 pack into 0x0000000100000002.
qint64 PackQuad(const TIBQuad& quad) {
    return qint64((quint64(quint32(quad.High)) << 32) | quad.Low);
}

TIBQuad UnpackQuad(qint64 value) {
    TIBQuad quad;
    quad.High = qint32(quint64(value) >> 32);
    quad.Low = quint32(quint64(value) & 0xFFFFFFFFu);
    return quad;
}

// In a blob or array cell the variant's type tells an id from content: a 64-bit integer is an id
// still to be read, a text or an array of bytes is content. The test means nothing for ordinary
// columns, where a BIGINT has the same type, so callers check Column::Stored or the field type
// first.
bool IsStoredId(const Variant& v) {
    return v.VarType() == varInt64;
}

// Puts a fetched value into its cache cell. The cells of a new row are Empty: the value is built
// right there instead of in a temporary assigned over it (an assignment per cell of every row).
// The value is converted before the call, so nothing can fail between the two steps.
template <class T> void StoreCell(Variant& cell, T&& value) noexcept {
    if (VarIsEmpty(cell)) {
        std::destroy_at(&cell);
        std::construct_at(&cell, std::forward<T>(value));
    } else {
        cell = Variant(std::forward<T>(value));
    }
}

// The post or delete of a stored row that is not in the database as it was read.
const char* const kRowGoneUpdate =
    "No se ha guardado el cambio: el registro ya no está en la base de datos como se leyó (otro "
    "usuario lo ha borrado o ha cambiado su clave). Vuelva a leer los datos.";
const char* const kRowGoneDelete =
    "No se ha borrado el registro: ya no está en la base de datos como se leyó (otro usuario lo "
    "ha borrado o ha cambiado su clave). Vuelva a leer los datos.";
// %1: the fields, each in quotes.
const char* const kChangedByOther =
    "Otro usuario ha modificado el registro mientras lo editaba: su cambio de %1 no se ha "
    "guardado, porque el otro usuario también lo cambió. Vuelva a leer el registro y repita el "
    "cambio.";

QString Text(const char* text) {
    return QString::fromLatin1(text);
}

// Defined by exclusion: a state other than these three lets SetFieldData through.
bool IsWriteState(TDataSetState state) {
    return state != dsBrowse && state != dsInactive && state != dsOpening;
}

// The pairs of one refresh condition ("NAME=value" lines, a bare "NAME" for an empty value) and,
// per line, the 1-based field number of its column.
class TRefreshPairs : public TStringList {
    QEL_TOBJECT(TRefreshPairs, TStringList)
public:
    // Runs parallel to the strings. Whoever deletes a line must erase the entry of the same index
    // here, or the later pairs would be compared with the wrong columns.
    std::vector<int> Columns;
};

// Splits a pair line at its first "=".
void SplitPair(const QString& line, QString& name, QString& value) {
    // "A=B=C" gives the name "A" and the value "B=C"; "A" and "A=" both give an empty value.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    name = eq < 0 ? line : line.left(eq);
    value = eq < 0 ? QString() : line.mid(eq + 1);
}

} // namespace

// Does not return: callers rely on the throw to end their branch and put no return after it. The
// general error code is kept and just the message is replaced.
void IBDataSetError(const QString& message) {
    EIBClientError error(ibxeUnknownError);
    error.SetMessage(message);
    throw error;
}

// ---- internal types ---------------------------------------------------------------------------

struct TIBCustomDataSet::Column {
    // Position among the select's descriptors. It moves away from the index in columns_ as soon as
    // the database key or a column of unknown type has been left out before it.
    int SqlIndex = 0;
    TFieldType Type = ftUnknown;
    bool Stored = false; // blob or array: the cache holds its id
    // How the row buffer keeps the column: a text's layout and code page, a number's scale.
    bool Varying = false;
    bool Octets = false; // OCTETS texts read as Latin-1 and keep their trailing blanks
    // The engine's power of ten: -2 means two decimals. The buffer keeps the unscaled integer and
    // the scale is applied when the value is read.
    int Scale = 0;
    unsigned CodePage = 0;
};

// How a fetched column goes into the row buffer, worked out from the select's descriptors once.
struct TIBCustomDataSet::FetchStep {
    enum Kind : quint8 {
        Converted, // through the column's own conversions (StoreFetchedCell)
        VarText,
        FixedText, // trailing blanks dropped
        FixedOctets,
        Int16,
        Int32,
        Int64,
        Double,
        Single,
        Date,
        Timestamp,
    };
    int Index = 0;  // in the select's descriptors
    int Column = 0; // in the row buffer
    Kind How = Converted;
};

// Eight bytes a row that changed (none for a row as fetched: rows_ allocates only where one
// changed); the database key, which most selects lack, is kept apart (keys_).
struct TIBCustomDataSet::RowInfo {
    quint8 Status = cusUnmodified;
    bool Pending = false; // a cached update waits for ApplyUpdates
    // An index into edited_, so entries of that list are emptied but not removed while the cache
    // lives; removing one would shift the values of other rows.
    int Edited = -1;      // the row's values in edited_ once it changed, else in the row buffer
};

// ---- TIBDataSetUpdateObject -------------------------------------------------------------------

TIBDataSetUpdateObject::TIBDataSetUpdateObject(QObject* owner) : QObject(owner) {}

TIBDataSetUpdateObject::~TIBDataSetUpdateObject() = default;

TIBCustomDataSet* TIBDataSetUpdateObject::DataSet() const {
    return static_cast<TIBCustomDataSet*>(dataSet_.data());
}

// The two objects point at each other and each setter calls the other's. The recursion ends
// because the own pointer is stored before the call and an unchanged value returns at once. The
// old dataset is released only if it still points here, so a link it has already given to another
// object is left alone.
void TIBDataSetUpdateObject::SetDataSet(TIBCustomDataSet* dataSet) {
    if (dataSet == DataSet())
        return;
    TIBCustomDataSet* old = DataSet();
    dataSet_ = dataSet;
    if (old && old->UpdateObject() == this)
        old->SetUpdateObject(nullptr);
    if (dataSet && dataSet->UpdateObject() != this)
        dataSet->SetUpdateObject(this);
}

// No dataset or no text for this kind means nothing is done, without an error. Parameters come
// from ExecuteWithRecordParams, so during a post or an apply they describe the row being written,
// whichever row is current.
void TIBDataSetUpdateObject::Apply(TUpdateKind kind) {
    TIBCustomDataSet* ds = DataSet();
    const QString text = GetSQL(kind);
    if (!ds || text.trimmed().isEmpty())
        return;
    TIBSQL sql;
    sql.SetDatabase(ds->Database());
    sql.SetTransaction(ds->Transaction());
    sql.SetSQLText(text);
    ds->ExecuteWithRecordParams(sql);
}

// ---- TIBDataLink ------------------------------------------------------------------------------

TIBDataLink::~TIBDataLink() = default;

TDataSet* TIBDataLink::DetailDataSet() const {
    return detail_;
}

// Called for the master's opening and closing alike; RefreshParams looks at the master's state and
// reopens the detail only if the master is active.
void TIBDataLink::ActiveChanged() {
    if (detail_->Active())
        detail_->RefreshParams();
}

// A null field stands for a change of the whole record. A change in one field of the master leaves
// the detail's rows as they are.
void TIBDataLink::RecordChanged(TField* field) {
    if (!field && detail_->Active())
        detail_->RefreshParams();
}

void TIBDataLink::CheckBrowseMode() {
    if (detail_->Active())
        detail_->CheckBrowseMode();
}

// ---- TIBGenerator -----------------------------------------------------------------------------

TIBGenerator::TIBGenerator(TIBCustomDataSet* owner) : owner_(owner) {}

void TIBGenerator::SetIncrement(int value) {
    // Zero is accepted: GEN_ID with an increment of 0 reads the generator without moving it.
    if (value < 0)
        IBDataSetError(QStringLiteral("A Generator Increment cannot be negative"));
    increment_ = value;
}

// Starts the transaction if it is idle and leaves it active. A generator does not take part in the
// transaction: a value obtained here and then not used, or rolled back, leaves a gap in the
// sequence.
qint64 TIBGenerator::GetNextValue(TIBDatabase* database, TIBTransaction* transaction) {
    TIBSQL sql;
    if (!database)
        IBDataSetError(QStringLiteral("Cannot set database"));
    sql.SetDatabase(database);
    if (!transaction)
        IBDataSetError(QStringLiteral("Cannot set transaction"));
    sql.SetTransaction(transaction);
    if (!transaction->Active())
        transaction->StartTransaction();
    // The generator is an identifier inside GEN_ID and cannot be a parameter, so it goes into the
    // text as it stands. RDB$Database has one row, so the function is evaluated once; from a table
    // with more rows it would advance per row.
    sql.SetSQLText(QStringLiteral("Select Gen_ID(%1,%2) as ID From RDB$Database")
                       .arg(generator_)
                       .arg(increment_));
    sql.Prepare();
    sql.ExecQuery();
    const qint64 value = sql.FieldByName(QStringLiteral("ID")).AsInt64();
    sql.Close();
    return value;
}

void TIBGenerator::Apply() {
    if (generator_.isEmpty() || field_.isEmpty())
        return;
    TField* field = owner_->FieldByName(field_);
    // Fills the field only while it is null, so a value already set by the user or by an event is
    // kept and no generator value is spent on it.
    if (field->IsNull())
        field->SetAsLargeInt(GetNextValue(owner_->Database(), owner_->Transaction()));
}

void TIBGenerator::Assign(const TIBGenerator& source) {
    generator_ = source.generator_;
    field_ = source.field_;
    increment_ = source.increment_;
    applyOnEvent_ = source.applyOnEvent_;
}

// ---- TIBCustomDataSet: construction and links -------------------------------------------------

TIBCustomDataSet::TIBCustomDataSet(QObject* owner) : TDataSet(owner), base_(this) {
    qDelete_ = std::make_unique<TIBSQL>();
    qInsert_ = std::make_unique<TIBSQL>();
    qRefresh_ = std::make_unique<TIBSQL>();
    qSelect_ = std::make_unique<TIBSQL>();
    qModify_ = std::make_unique<TIBSQL>();
    qPrint_ = std::make_unique<TIBSQL>();
    // Every form opening the same table on the connection prepares the same statements.
    qSelect_->SetKeepPrepared(true);
    qPrint_->SetKeepPrepared(true);
    // The handlers are installed once the six statements exist; from here on a change in any of
    // their texts reaches SQLChanging of this dataset.
    ForEachStatement([this](TIBSQL& s) { ConnectStatement(s); });
    generator_ = std::make_unique<TIBGenerator>(this);
    dataLink_ = std::make_unique<TIBDataLink>(this);
    // Conditions contain values, so two that differ only in case are different conditions. The
    // sorted order is what lets AddRefreshCondition look for an existing one with Find.
    refreshConditions_.SetCaseSensitive(true);
    refreshConditions_.SetDuplicates(dupIgnore);
    refreshConditions_.SetSorted(true);

    // The dataset settles its own state first and the user's event follows, so a handler finds it
    // closed. Losing the database object itself is treated like a disconnection, just with its own
    // event.
    base_.OnBeforeDatabaseDisconnect = [this] {
        LinkBeforeDisconnect();
        if (BeforeDatabaseDisconnect)
            BeforeDatabaseDisconnect(this);
    };
    base_.OnAfterDatabaseDisconnect = [this] {
        if (AfterDatabaseDisconnect)
            AfterDatabaseDisconnect(this);
    };
    base_.OnDatabaseFree = [this] {
        LinkBeforeDisconnect();
        if (DatabaseFree)
            DatabaseFree(this);
    };
    // Same order as for the database: the dataset closes and its statements let go of their
    // handles before the handler runs, while the transaction still exists.
    base_.OnBeforeTransactionEnd = [this] {
        LinkBeforeTransactionEnd();
        if (BeforeTransactionEnd)
            BeforeTransactionEnd(this);
    };
    base_.OnAfterTransactionEnd = [this] {
        if (AfterTransactionEnd)
            AfterTransactionEnd(this);
    };
    base_.OnTransactionFree = [this] {
        LinkBeforeTransactionEnd();
        if (TransactionFree)
            TransactionFree(this);
    };

    // A database or a transaction given as owner also becomes the link, so a dataset created under
    // one needs no further assignment for it.
    if (auto* database = qobject_cast<TIBDatabase*>(owner))
        SetDatabase(database);
    else if (auto* transaction = qobject_cast<TIBTransaction*>(owner))
        SetTransaction(transaction);
}

TIBCustomDataSet::~TIBCustomDataSet() {
    // A destructor gives no transaction back: ending one is the caller's business.
    didActivate_ = false;
    // Closes while the statements, the cache and the links still exist, since closing uses them.
    CloseForDestroy();
    dataLink_->SetDataSource(nullptr);
}

void TIBCustomDataSet::ConnectStatement(TIBSQL& statement) {
    // Executing leaves the cursor before its first row, so the readers of these statements begin
    // with Next(). Statements created elsewhere in this code without this setting stand on their
    // first row after executing and are read in the other order.
    statement.SetGoToFirstRecordOnExecute(false);
    statement.OnSQLChanging = [this](QObject* sender) { SQLChanging(sender); };
    statement.OnSQLChanged = [this](QObject* sender) { SQLChanged(sender); };
}

void TIBCustomDataSet::ForEachStatement(const std::function<void(TIBSQL&)>& action) {
    for (TIBSQL* s : {qDelete_.get(), qInsert_.get(), qRefresh_.get(), qSelect_.get(),
                      qModify_.get(), qPrint_.get()})
        if (s)
            action(*s);
}

// The statements of the post plan belong to the connection and go with it; clearing
// postPlanChecked_ lets the next post build them again. prepared_ is reset directly instead of
// through InternalUnPrepare, so the field definitions survive the disconnection.
void TIBCustomDataSet::LinkBeforeDisconnect() {
    if (Active())
        Close();
    postPlan_.reset();
    postPlanChecked_ = false;
    prepared_ = false;
}

// The dataset closes first, because its open cursor lives in this transaction. The handles of the
// statements are then dropped one by one, each in its own try, so one that fails does not keep the
// others from being freed.
void TIBCustomDataSet::LinkBeforeTransactionEnd() {
    if (Active())
        Close();
    postPlan_.reset();
    postPlanChecked_ = false;
    // A statement that cannot let go must not stop the transaction from ending.
    ForEachStatement([](TIBSQL& s) {
        try {
            s.Close();
            s.FreeHandle();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
    });
}

void TIBCustomDataSet::SetDatabase(TIBDatabase* value) {
    if (value == Database())
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    // Field definitions and columns were derived over the old connection, so they are dropped
    // before the link changes.
    InternalUnPrepare();
    base_.SetDatabase(value);
    ForEachStatement([this, value](TIBSQL& s) {
        s.SetDatabase(value);
        // Read back from the base after its own change, so the statements follow whatever
        // transaction it now holds.
        s.SetTransaction(base_.Transaction());
    });
}

void TIBCustomDataSet::SetTransaction(TIBTransaction* value) {
    if (value == Transaction())
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    InternalUnPrepare();
    base_.SetTransaction(value);
    ForEachStatement([this, value](TIBSQL& s) {
        s.SetTransaction(value);
        // A statement that already has a database keeps it; one without takes the base's, so that
        // assigning just a transaction leaves the statements with whatever database the base
        // knows.
        if (!s.Database())
            s.SetDatabase(base_.Database());
    });
}

void TIBCustomDataSet::SetStatementText(TIBSQL& statement, const QString& text) {
    // A different text reaches SQLChanging through the statement's list, which closes and
    // unprepares first.
    statement.SetSQLText(text);
}

// Zero and negative values mean 1000. The value is read when the dataset opens, so a change does
// not touch an open cache.
void TIBCustomDataSet::SetBufferChunks(int value) {
    bufferChunks_ = value <= 0 ? 1000 : value;
}

void TIBCustomDataSet::SetUniDirectional(bool value) {
    if (value == uniDirectional_)
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    uniDirectional_ = value;
    SetIsUniDirectional(value);
}

TDataSource* TIBCustomDataSet::GetDataSource() const {
    return dataLink_->DataSource();
}

void TIBCustomDataSet::SetDataSource(TDataSource* source) {
    // Follows the chain of masters upwards before accepting the link. If A is a detail of B and B
    // of C, giving C a source on A walks A, then B, then meets C itself and is refused; otherwise
    // a move in one would reopen the others in a ring. A source without a dataset ends the walk.
    for (const TDataSource* s = source; s;) {
        const TDataSet* master = s->DataSet();
        if (!master)
            break;
        if (master == this)
            IBDataSetError(Text(kCircular));
        s = master->GetDataSource();
    }
    dataLink_->SetDataSource(source);
}

void TIBCustomDataSet::RefreshParams() {
    // Closing and opening again is how new master values reach the select, through
    // SetParamsForOpen. Controls stay disabled meanwhile, so the passing closed state is not
    // shown. With a master that is closed or in dsSetKey, the detail keeps the rows it has.
    DisableControls();
    try {
        const TDataSource* source = GetDataSource();
        const TDataSet* master = source ? source->DataSet() : nullptr;
        if (master && master->Active() && master->State() != dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// ---- connection, transaction, prepare ---------------------------------------------------------

void TIBCustomDataSet::ActivateConnection() {
    if (!Database())
        throw EIBClientError(ibxeDatabaseNotAssigned);
    if (!Transaction())
        throw EIBClientError(ibxeTransactionNotAssigned);
    if (!Database()->Connected())
        Database()->Open();
}

// Answers whether this call started the transaction. didActivate_ remembers that ownership beyond
// the call: a transaction found active belongs to someone else, and closing the dataset does not
// end it.
bool TIBCustomDataSet::ActivateTransaction() {
    TIBTransaction* tr = Transaction();
    if (!tr)
        throw EIBClientError(ibxeTransactionNotAssigned);
    if (tr->Active())
        return false;
    tr->StartTransaction();
    didActivate_ = true;
    wroteSinceActivate_ = false;
    return true;
}

// A transaction a dataset started is given back only when no dataset is open on it. The
// transaction's own members are asked, never a list of every dataset in the process: datasets of
// other connections may live on other threads.
bool TIBCustomDataSet::IsOpenOnTransaction(const TIBTransaction* transaction) const {
    return transaction && transaction->AnySQLObject([](const TIBBase& link) {
        const auto* dataSet = qobject_cast<const TIBCustomDataSet*>(link.Owner());
        return dataSet && dataSet->Active();
    });
}

void TIBCustomDataSet::DeactivateTransaction() {
    if (!didActivate_)
        return;
    // Ownership is given up first, so whichever way the method ends, a later call does not try to
    // end the same transaction again. One that is still used by another open dataset is left
    // running.
    didActivate_ = false;
    TIBTransaction* tr = Transaction();
    if (!tr || !tr->Active() || IsOpenOnTransaction(tr))
        return;
    if (wroteSinceActivate_) {
        // Rows were written through it: committing them is the caller's decision.
        if (TraceEnabled(tlTrace))
            Trace(tlTrace, QStringLiteral("TIBCustomDataSet(%1): transaction left active, it "
                                          "holds changes made through the dataset")
                               .arg(objectName()));
        return;
    }
    // The commit makes the statements free their handles, so the next use must prepare again; left
    // true, prepared_ would stand for a select the server no longer has.
    prepared_ = false;
    tr->Commit();
}

void TIBCustomDataSet::Prepare() {
    InternalPrepare();
}

void TIBCustomDataSet::UnPrepare() {
    InternalUnPrepare();
}

// A prepare that has to start the transaction gives it back at the end, which also clears
// prepared_ while the definitions and columns stay. That is enough to know the fields of a closed
// dataset. A caller that goes on to use the statement starts the transaction beforehand, as Params
// and InternalOpen do, so that started is false here and the handle is kept.
void TIBCustomDataSet::InternalPrepare() {
    if (prepared_)
        return;
    ActivateConnection();
    const bool started = ActivateTransaction();
    try {
        if (qSelect_->SQL().Text().trimmed().isEmpty())
            throw EIBClientError(ibxeEmptyQuery);
        qSelect_->SetParamCheck(paramCheck_);
        if (!qSelect_->Prepared())
            qSelect_->Prepare();
        // The delete, insert, refresh and modify statements prepare when first run (their
        // parameters are read through Params, which prepares), as they do after every end of the
        // transaction frees them: a window that only shows its rows does not pay for them, and a
        // faulty one reports the engine's error at the write that needs it.
        if (!qPrint_->Prepared() && !qPrint_->SQL().Text().trimmed().isEmpty())
            qPrint_->Prepare();
        // From here prepared_ covers the select and what is derived from it, not the writing
        // statements, which may still be unprepared.
        prepared_ = true;
        InternalInitFieldDefs();
    } catch (...) {
        if (started)
            DeactivateTransaction();
        throw;
    }
    if (started)
        DeactivateTransaction();
}

// Forgets what was derived from the select's descriptors; the statement's handle is not touched
// here. An open dataset is refused because its rows are laid out by columns_. The post plan goes
// even if nothing was prepared.
void TIBCustomDataSet::InternalUnPrepare() {
    postPlan_.reset();
    postPlanChecked_ = false;
    if (!prepared_)
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    FieldDefs().Clear();
    columns_.clear();
    fetchPlan_.clear();
    // -1 stands for a select without a database key.
    dbKeyColumn_ = -1;
    prepared_ = false;
}

void TIBCustomDataSet::CloseAndUnPrepare() {
    if (Active())
        Close();
    InternalUnPrepare();
}

// The close has to come before the unprepare, which refuses an open dataset. The parsed shape of
// the modify statement and the plan built from it are dropped whichever statement changed, as both
// depend on the texts.
void TIBCustomDataSet::SQLChanging(QObject* /*sender*/) {
    modifyShape_.reset();
    postPlan_.reset();
    postPlanChecked_ = false;
    if (Active())
        Close();
    if (prepared_)
        InternalUnPrepare();
}

void TIBCustomDataSet::SQLChanged(QObject* /*sender*/) {}

TIBXSQLDA& TIBCustomDataSet::Params() {
    // Started here so that the prepare keeps its statement (a prepare that starts and gives back
    // the transaction loses its handles).
    ActivateConnection();
    ActivateTransaction();
    InternalPrepare();
    return qSelect_->Params();
}

TIBXSQLVAR& TIBCustomDataSet::ParamByName(const QString& name) {
    return Params().ByName(name);
}

void TIBCustomDataSet::InternalExecQuery() {
    ActivateConnection();
    ActivateTransaction();
    InternalPrepare();
    if (qSelect_->SQLType() == SQLSelect || qSelect_->SQLType() == SQLSelectForUpdate)
        IBDataSetError(Text(kIsASelect));
    // Set before the run, so that even a statement that fails halfway leaves the transaction for
    // the caller to end instead of having it committed on close.
    wroteSinceActivate_ = true;
    qSelect_->ExecQuery();
    // A procedure that returns a row may leave the statement open; the result is not kept here.
    if (qSelect_->Open())
        qSelect_->Close();
}

// ---- field definitions ------------------------------------------------------------------------

void TIBCustomDataSet::InternalInitFieldDefs() {
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("TIBCustomDataSet.InternalInitFieldDefs(") + objectName() +
                         QStringLiteral("): Codepage=") + QString::number(base_.GetCodePage()));
    BuildFieldDefs();
}

// The catalogue is asked once per relation and the answer kept, because several columns of a
// select usually share their relation. Column names absent from the kept table have neither a
// computed expression nor a default.
void TIBCustomDataSet::ReadRelationDefaults(const QString& relation) {
    if (relationDefaults_.contains(relation))
        return;
    QHash<QString, int>& kinds = relationDefaults_[relation];
    // The attachment's statement, prepared once: it runs in this dataset's transaction and is
    // left closed and unlinked from it on every way out.
    TIBSQL& sql = Database()->RelationDefaultsStatement();
    sql.SetTransaction(Transaction());
    const auto unlink = qScopeGuard([&sql] {
        try {
            sql.SetTransaction(nullptr);
        } catch (const std::exception& e) {
            TraceException(&e);
        }
    });
    if (!sql.Prepared()) {
        sql.SetSQLText(QString::fromLatin1(kRelationDefaults));
        sql.Prepare();
    }
    sql.ParamByName(QStringLiteral("RELATION")).SetAsString(relation);
    sql.ExecQuery();
    // This statement stands on its first row after executing, so the loop starts from Current()
    // and calls Next() only afterwards. Starting with Next() would skip a row.
    for (TIBXSQLDA* row = sql.Current().Count() > 0 && !sql.Eof() ? &sql.Current() : nullptr; row;
         row = sql.Next()) {
        int kind = 0;
        if (!sql.Fields(0).IsNull())
            kind |= kComputed;
        if (!sql.Fields(1).IsNull())
            kind |= kHasDefault;
        // The catalogue's name columns are padded with blanks; untrimmed, the key would not match
        // the column names looked up in BuildFieldDefs.
        kinds.insert(sql.Fields(2).AsString().trimmed(), kind);
    }
    sql.Close();
}

// Adds one field definition and one Column together for each usable descriptor, which is what
// makes FieldNo - 1 a valid index into columns_ everywhere else. The database key and columns of
// an unknown type add neither, so they must not be added to one list alone.
void TIBCustomDataSet::BuildFieldDefs() {
    FieldDefs().Clear();
    columns_.clear();
    fetchPlan_.clear();
    dbKeyColumn_ = -1;
    needsRefresh_ = false;
    const unsigned codePage = base_.GetCodePage();
    TIBXSQLDA& out = qSelect_->Current();
    for (int i = 0; i < out.Count(); ++i) {
        TIBXSQLVAR& var = out[i];
        const QString name = var.Name();
        // DBKey has room for eight bytes. A longer key, such as that of a view over several
        // tables, goes on as an ordinary column.
        if (name == kDBKeyName && var.Size() <= 8) {
            dbKeyColumn_ = i;
            continue;
        }
        const int scale = var.SQLScale();
        TFieldType type = ftUnknown;
        int size = 0;
        int precision = 0;
        bool known = true;
        switch (var.SQLType()) {
        case sqltText:
        case sqltVarying:
            type = ftString;
            size = var.Size();
            break;
        case sqltDouble:
        case sqltFloat:
        case sqltDFloat:
            type = ftFloat;
            break;
        case sqltShort:
            // A SMALLINT with a scale is a small decimal: NUMERIC(4,2) arrives with scale -2 and
            // becomes precision 4, size 2.
            if (scale == 0) {
                type = ftSmallint;
            } else {
                type = ftBCD;
                precision = 4;
                size = -scale;
            }
            break;
        case sqltLong:
        case sqltInt64:
            // Up to 4 decimals Currency holds the value; with more, only an exact decimal does
            // (a double loses the last digits of 18-digit values).
            precision = var.SQLType() == sqltLong ? 9 : 18;
            // The field's size is its number of decimals. NUMERIC(9,2) over 32 bits gives ftBCD
            // with precision 9 and size 2; NUMERIC(18,6) gives ftFMTBcd with precision 18 and size
            // 6; without decimals the type is a plain integer, whose size is 0.
            size = -scale;
            if (scale == 0) {
                type = var.SQLType() == sqltLong ? ftInteger : ftLargeint;
                precision = 0;
            } else if (scale >= -4) {
                type = ftBCD;
            } else {
                type = ftFMTBcd;
            }
            break;
        case sqltTimestamp:
            type = ftDateTime;
            break;
        case sqltTime:
            type = ftTime;
            break;
        case sqltDate:
            type = ftDate;
            break;
        case sqltBlob:
            type = var.SQLSubtype() == 1 ? ftMemo : ftBlob;
            size = var.SQLSubtype() == 1 ? 0 : 8;
            break;
        case sqltArray:
            type = ftArray;
            size = 8;
            break;
        case sqltBoolean:
            // Firebird 3's BOOLEAN: kept as a field rather than silently left out.
            type = ftBoolean;
            break;
        default:
            known = false;
            break;
        }
        if (!known)
            continue;
        TFieldDef* def = FieldDefs().AddFieldDef();
        def->Name = name;
        def->DataType = type;
        def->Size = size;
        def->Precision = precision;
        def->Required = !var.IsNullable();
        if (def->Required)
            def->Attributes |= faRequired;
        def->CodePage = int(codePage);
        if (type == ftArray)
            def->Attributes |= faReadonly; // arrays are shown, never edited here
        Column column;
        column.SqlIndex = i;
        column.Type = type;
        column.Stored = var.SQLType() == sqltBlob || var.SQLType() == sqltArray;
        column.Varying = var.SQLType() == sqltVarying;
        // The low byte of a text's subtype is its character set and the byte above it the
        // collation, hence the mask.
        column.Octets = type == ftString && (var.SQLSubtype() & 0xFF) == kOctetsCharset;
        column.Scale = scale;
        column.CodePage = codePage;
        columns_.push_back(column);

        const QString relation = var.RelName();
        const QString columnName = var.SqlName();
        // An expression or a procedure's result has no base column, so the catalogue can say
        // nothing about it.
        if (relation.isEmpty() || columnName.isEmpty())
            continue;
        ReadRelationDefaults(relation);
        const int kind = relationDefaults_.value(relation).value(columnName, 0);
        // A computed column is calculated by the database. The field is closed to editing, and
        // needsRefresh_ makes a direct post read the row back, because the copy in memory would
        // still show the value from before the change.
        if (kind & kComputed) {
            def->Attributes |= faReadonly;
            def->InternalCalcField = true;
            needsRefresh_ = true;
        } else if (kind & kHasDefault) {
            if (!var.IsNullable())
                def->Attributes |= faRequired;
        } else {
            needsRefresh_ = true;
        }
    }
}

// ---- open, fetch, close -----------------------------------------------------------------------

void TIBCustomDataSet::SetParamsForOpen() {}

// The transaction is started before the prepare so that the prepare does not give it back together
// with the handles. Parameters are set after the prepare, when they exist, and before the select
// runs. The buffer is laid out by columns_, so it too must wait for the prepare.
void TIBCustomDataSet::InternalOpen() {
    ActivateConnection();
    ActivateTransaction();
    if (qSelect_->SQL().Text().trimmed().isEmpty())
        throw EIBClientError(ibxeEmptyQuery);
    InternalPrepare();
    SetParamsForOpen();
    // Blocks of a power of two rows, so that finding a row's block takes a few bit operations
    // instead of a division (every field read does it), sized to the result: a small first block
    // (at most BufferChunks rows), each next one twice the one before up to the larger of
    // BufferChunks and kLargestBlockRows. Forward-only, a block per row, so that a reused row
    // drops its texts with it.
    const int chunkShift = int(std::bit_width(unsigned(std::max(1, bufferChunks_)))) - 1;
    // bit_width minus one is the exponent of the largest power of two not above the number. With
    // BufferChunks at 1000, bit_width gives 10, the shift is 9 and the block has 512 rows.
    const int blockShift =
        uniDirectional_ ? 0 : std::max(chunkShift, int(std::bit_width(kLargestBlockRows)) - 1);
    const int firstShift =
        uniDirectional_ ? 0 : std::min(chunkShift, int(std::bit_width(kFirstBlockRows)) - 1);
    // Integer columns of 32 bits at most take 4 bytes a row, dates (whole days) 4 and texts 2
    // (beside 4 a row for where its texts start): every byte of a row counts on a large first
    // open. Integers read back as the int their fields hold.
    std::vector<TIBRowBuffer::Cell> cells(columns_.size(), TIBRowBuffer::Cell::Full);
    // Times and timestamps carry fractions of a day, and scaled numbers may need 64 bits, so these
    // keep full cells, as do blob ids.
    for (size_t c = 0; c < columns_.size(); ++c) {
        const TFieldType type = columns_[c].Type;
        if (type == ftSmallint || type == ftInteger || type == ftBoolean || type == ftDate)
            cells[c] = TIBRowBuffer::Cell::Narrow;
        else if (type == ftString)
            cells[c] = TIBRowBuffer::Cell::Text;
    }
    buffer_.Reset(int(columns_.size()), blockShift, cells, firstShift);
    ClearCache();
    const TIBSQLTypes type = qSelect_->SQLType();
    // A procedure with output columns is read like a select; one without them goes with the
    // statements that return no rows.
    const bool rows = type == SQLSelect || type == SQLSelectForUpdate ||
                      (type == SQLExecProcedure && qSelect_->FieldCount() > 0);
    // Such a statement is run and the dataset counts as open with no rows. It may have written, so
    // the flag keeps the transaction from being committed on close.
    if (!rows) {
        wroteSinceActivate_ = true;
        qSelect_->ExecQuery();
        open_ = true;
        return;
    }
    // A keyed open gets its rows from its own statements, so the select is not run here and
    // cursorOpen_ stays false.
    if (pendingKeyed_) {
        OpenKeyed();
        open_ = true;
        return;
    }
    qSelect_->ExecQuery();
    cursorOpen_ = qSelect_->Open();
    open_ = true;
}

void TIBCustomDataSet::InternalClose() {
    open_ = false;
    DropKeyed();
    // Remembered and cleared before the statement is closed, so an error while closing leaves the
    // dataset marked as having no cursor.
    const bool cursor = cursorOpen_;
    cursorOpen_ = false;
    ClearCache();
    // A closed dataset holds none of its rows' memory: the lists go with their capacity.
    keys_.release();
    std::vector<std::vector<Variant>>().swap(edited_);
    std::vector<int>().swap(order_);
    std::vector<int>().swap(rowOfSlot_);
    if (cursor)
        qSelect_->Close();
    // After the cursor has gone: this may commit the transaction, and the cursor lives in it.
    DeactivateTransaction();
    // A filter marked as the grid's lasts for one opening; the next one starts without it.
    if (gridFiltered_ && Filtered())
        SetFiltered(false);
}

// Empties the lists but leaves their capacity for the next rows, which InternalClose then also
// gives back. The fetch run restarts at one row, and an error kept from the old cursor is
// forgotten so that it is not raised over the rows of a new one.
void TIBCustomDataSet::ClearCache() {
    buffer_.Clear();
    edited_.clear();
    rows_.clear();
    keys_.clear();
    order_.clear();
    rowOfSlot_.clear();
    rowOfSlotStale_ = false;
    uniRows_.fill(-1);
    rowCount_ = 0;
    hiddenCount_ = 0;
    oldValues_.clear();
    blobs_.clear();
    fetchAhead_ = 1;
    fetchAheadError_ = nullptr;
}

// Runs the select again with the parameters it already has, without closing the dataset:
// definitions, columns and fetch plan remain valid. The cached rows go, and with them changes that
// were waiting for ApplyUpdates.
void TIBCustomDataSet::ReExecuteSelect() {
    DropKeyed();
    if (cursorOpen_)
        qSelect_->Close();
    cursorOpen_ = false;
    ClearCache();
    qSelect_->ExecQuery();
    cursorOpen_ = qSelect_->Open();
}

// rows_ and buffer_ grow in step, so one slot number serves for both. If the buffer cannot add its
// row, the entry in rows_ is taken back; otherwise later slots would point at another row's data.
int TIBCustomDataSet::AddSlot() {
    rows_.push_default();
    try {
        return buffer_.AddRow();
    } catch (...) {
        rows_.pop_back();
        throw;
    }
}

// Gives the value as the row buffer holds it, false standing for null. StoreStatementCell must
// produce the same variant types for the same column, because values from both meet in edited rows
// and are compared with each other.
bool TIBCustomDataSet::BufferValue(int slot, int column, Variant& value) const {
    if (buffer_.IsNull(slot, column)) {
        StoreCell(value, Variant::Null());
        return false;
    }
    const Column& col = columns_[size_t(column)];
    switch (col.Type) {
    case ftString: {
        qsizetype length;
        const char* data = buffer_.TextData(slot, column, length);
        // OCTETS bytes go through Latin-1, where byte and character correspond one to one, so no
        // byte is lost or altered. Other texts are converted straight from the buffer's memory,
        // without a copy in between; the wrapped bytes are used just for the length of the call.
        StoreCell(value, col.Octets ? QString::fromLatin1(data, length)
                                    : CodePageToString(QByteArray::fromRawData(data, length),
                                                       col.CodePage));
        break;
    }
    case ftSmallint:
    case ftInteger:
        StoreCell(value, int(buffer_.Int(slot, column)));
        break;
    case ftLargeint:
        StoreCell(value, qlonglong(buffer_.Int(slot, column)));
        break;
    case ftBCD:
    case ftFMTBcd: {
        // The exact scaled integer: Currency when it fits there (4 decimals at most), else a
        // Decimal, so that no value of the column is refused or rounded.
        const qint64 scaledValue = buffer_.Int(slot, column);
        const int scale = col.Scale;
        if (scale > 0) { // not made by Firebird's dialect 3; kept exact where it fits
            // Scale 2 with a stored 7 means 700: ten is multiplied in as often as the scale says.
            // If that leaves the 64-bit range, a double takes the value.
            qint64 whole = scaledValue;
            bool fits = true;
            for (int i = 0; i < scale && fits; ++i)
                fits = !__builtin_mul_overflow(whole, qint64(10), &whole);
            StoreCell(value, fits ? Variant(Decimal::FromScaled(whole, 0))
                                  : Variant(double(scaledValue) * std::pow(10.0, scale)));
            break;
        }
        if (col.Type == ftBCD && scale >= -4) {
            qint64 scaled;
            // At scale -2, 123456789012345678 times 100 is more than 64 bits hold. The check sees
            // the overflow and the value goes on to the Decimal below with all its digits, instead
            // of wrapping round.
            if (!__builtin_mul_overflow(scaledValue, kPow10[4 + scale], &scaled)) {
                StoreCell(value, Currency::FromScaled(scaled));
                break;
            }
        }
        StoreCell(value, Decimal::FromScaled(scaledValue, -scale));
        break;
    }
    case ftFloat:
        StoreCell(value, buffer_.Double(slot, column));
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        StoreCell(value, Variant::FromDate(buffer_.Double(slot, column)));
        break;
    case ftBoolean:
        StoreCell(value, buffer_.Int(slot, column) != 0);
        break;
    default: // blobs and arrays: their id
        StoreCell(value, qlonglong(buffer_.Int(slot, column)));
        break;
    }
    return true;
}

// Gives the cached form of a cell: for a blob or array column that is the id, not its content,
// which ReadRowField resolves.
Variant TIBCustomDataSet::SlotValue(int slot, int column) const {
    const RowInfo& info = rows_[size_t(slot)];
    if (info.Edited >= 0)
        return edited_[size_t(info.Edited)][size_t(column)];
    Variant value;
    BufferValue(slot, column, value);
    return value;
}

// A copy on purpose: the caller may go on to edit the row or add slots, and must still have the
// values from before.
std::vector<Variant> TIBCustomDataSet::SlotRow(int slot) const {
    const RowInfo& info = rows_[size_t(slot)];
    if (info.Edited >= 0)
        return edited_[size_t(info.Edited)];
    std::vector<Variant> values(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c)
        BufferValue(slot, int(c), values[c]);
    return values;
}

// The first change of a row copies its values out of the buffer; from then on reads use the copy
// and not the buffer. The copy has to be made before Edited is set, since SlotRow looks at Edited
// to decide where the values are.
Variant* TIBCustomDataSet::EditableRow(int slot) {
    RowInfo& info = rows_.Edit(size_t(slot));
    if (info.Edited < 0) {
        edited_.push_back(SlotRow(slot));
        info.Edited = int(edited_.size() - 1);
    }
    return edited_[size_t(info.Edited)].data();
}

namespace {

constexpr qint64 kIscDateOffset = 15018; // 1899-12-30 in the engine's day numbers
constexpr qint64 kMsPerIscDay = 86400000;

// The length of a CHAR value without its trailing blanks (eight bytes at a time first: a UTF8
// CHAR(n) comes padded to 4n bytes).
qsizetype TrimmedLength(const char* data, qsizetype length) {
    constexpr quint64 kBlanks = 0x2020202020202020ull;
    // "AB" padded to 20 bytes: two whole words of blanks drop the length to 12 and then 4, and the
    // byte loop takes off the last two. Copying into a word avoids reading a possibly unaligned
    // address as a 64-bit integer.
    while (length >= 8) {
        quint64 word;
        std::memcpy(&word, data + length - 8, sizeof word);
        if (word != kBlanks)
            break;
        length -= 8;
    }
    while (length > 0 && data[length - 1] == ' ')
        --length;
    return length;
}

} // namespace

// Chooses once per select how each column travels, so that the row loop tests no types. A kind is
// given only where the descriptor's type fits the column's; times, booleans, blobs, arrays and
// other pairs stay Converted and take the slower path.
void TIBCustomDataSet::BuildFetchPlan(const TIBXSQLDA& current) {
    const XSQLDA* const da = static_cast<const XSQLDA*>(const_cast<TIBXSQLDA&>(current).AsXSQLDA());
    std::vector<FetchStep> plan(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        const Column& col = columns_[c];
        FetchStep& step = plan[c];
        step.Index = col.SqlIndex;
        step.Column = int(c);
        // The low bit of sqltype says whether the column may be null and is no part of the type;
        // left in, the comparisons below would fail for nullable columns.
        const int type = da->sqlvar[col.SqlIndex].sqltype & ~1;
        if (type == sqltNull)
            continue;
        switch (col.Type) {
        case ftString:
            step.How = col.Varying  ? FetchStep::VarText
                       : col.Octets ? FetchStep::FixedOctets
                                    : FetchStep::FixedText;
            break;
        case ftSmallint:
        case ftInteger:
        case ftLargeint:
        case ftBCD:
        case ftFMTBcd:
            step.How = type == sqltShort   ? FetchStep::Int16
                       : type == sqltLong  ? FetchStep::Int32
                       : type == sqltInt64 ? FetchStep::Int64
                                           : FetchStep::Converted;
            break;
        case ftFloat:
            step.How = type == sqltDouble || type == sqltDFloat ? FetchStep::Double
                       : type == sqltFloat                      ? FetchStep::Single
                                                                : FetchStep::Converted;
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
            step.How = type == sqltTimestamp ? FetchStep::Timestamp
                       : type == sqltDate    ? FetchStep::Date
                                             : FetchStep::Converted;
            break;
        default:
            break;
        }
    }
    fetchPlan_ = std::move(plan);
}

namespace {

// A value of the client library's buffer, which need not be aligned for its type.
template <typename T> T Desalineado(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

void TIBCustomDataSet::StoreFetchedRow(TIBXSQLDA& current, int slot) {
    // The common kinds are read straight from the client library's descriptors (the null flag,
    // texts, integers, floating values and dates); the others through the column's own
    // conversions. A new row is all null: a null value is left as it is.
    const XSQLDA* const da = static_cast<const XSQLDA*>(current.AsXSQLDA());
    const TIBRowBuffer::RowRef row = buffer_.Ref(slot);
    for (const FetchStep& step : fetchPlan_) {
        const XSQLVAR& raw = da->sqlvar[step.Index];
        if (step.How == FetchStep::Converted) {
            StoreFetchedCell(current, slot, step.Column);
            continue;
        }
        // The indicator means something only if the type's low bit is set; -1 in it stands for
        // null.
        if ((raw.sqltype & 1) != 0 && raw.sqlind && *raw.sqlind == -1)
            continue;
        const char* const data = raw.sqldata;
        const int column = step.Column;
        switch (step.How) {
        case FetchStep::VarText:
            // A VARCHAR begins with its length in two bytes and the characters follow, hence data
            // + 2.
            buffer_.SetText(slot, column, data + 2, Desalineado<qint16>(data));
            break;
        case FetchStep::FixedText:
            buffer_.SetText(slot, column, data, TrimmedLength(data, raw.sqllen));
            break;
        case FetchStep::FixedOctets:
            buffer_.SetText(slot, column, data, raw.sqllen);
            break;
        case FetchStep::Int16:
            TIBRowBuffer::SetInt(row, column, Desalineado<qint16>(data));
            break;
        case FetchStep::Int32:
            TIBRowBuffer::SetInt(row, column, Desalineado<qint32>(data));
            break;
        case FetchStep::Int64:
            TIBRowBuffer::SetInt(row, column, Desalineado<qint64>(data));
            break;
        case FetchStep::Double:
            TIBRowBuffer::SetDouble(row, column, Desalineado<double>(data));
            break;
        case FetchStep::Single:
            TIBRowBuffer::SetDouble(row, column, double(Desalineado<float>(data)));
            break;
        case FetchStep::Date: {
            // Days since 1858-11-17; a whole day is the same number of days from 1899-12-30.
            const auto date = Desalineado<ISC_DATE>(data);
            TIBRowBuffer::SetDouble(row, column, double(qint64(date) - kIscDateOffset));
            break;
        }
        case FetchStep::Timestamp: {
            const auto ts = Desalineado<ISC_TIMESTAMP>(data);
            // The engine counts the time in tenths of a millisecond. Noon is 432000000, divided by
            // 10 gives 43200000 ms; the remaining tenth is dropped. Noon of day 15019 therefore
            // becomes 86400000 + 43200000 ms after 1899-12-30.
            TIBRowBuffer::SetDouble(
                row, column,
                MillisecondsToDateTime((qint64(ts.timestamp_date) - kIscDateOffset) * kMsPerIscDay +
                                       qint64(ts.timestamp_time) / 10));
            break;
        }
        case FetchStep::Converted:
            break;
        }
    }
    if (dbKeyColumn_ >= 0)
        SetRowKey(slot, current[dbKeyColumn_]);
}

// A slot beyond the end of keys_ had no key stored and reads as zeros, the form that means "no
// key" in GetDBKeyText.
TIBCustomDataSet::DBKey TIBCustomDataSet::RowKey(int slot) const {
    return size_t(slot) < keys_.size() ? keys_[size_t(slot)] : DBKey{};
}

void TIBCustomDataSet::SetRowKey(int slot, const TIBXSQLVAR& key) {
    // Grows up to this slot only when a key arrives, so a select without keys spends no memory on
    // them. The bytes are zeroed first because the key may be shorter than eight or have no data.
    while (keys_.size() <= size_t(slot))
        keys_.emplace_back();
    DBKey& bytes = keys_[size_t(slot)];
    bytes.fill(0);
    if (const char* data = key.AsPointer())
        std::memcpy(bytes.data(), data, size_t(std::min(8, key.Size())));
}

// The fallback for columns the plan leaves as Converted. Numbers, dates and blob ids come through
// the statement's own conversions, and the results must agree in form with what the direct steps
// of StoreFetchedRow put into the same cells.
void TIBCustomDataSet::StoreFetchedCell(TIBXSQLDA& current, int slot, int column) {
    const Column& col = columns_[size_t(column)];
    const int index = col.SqlIndex;
    const XSQLDA* const da = static_cast<const XSQLDA*>(current.AsXSQLDA());
    const XSQLVAR& raw = da->sqlvar[index];
    const int type = raw.sqltype & ~1;
    if (type == sqltNull) {
        // A column of the NULL type that is not marked nullable has no indicator to ask and is
        // taken as null.
        if ((raw.sqltype & 1) == 0 || *raw.sqlind == -1)
            return; // a new row is all null
    } else if ((raw.sqltype & 1) != 0 && raw.sqlind && *raw.sqlind == -1) {
        return;
    }
    switch (col.Type) {
    case ftString: {
        const char* data = raw.sqldata;
        qsizetype length;
        if (col.Varying) {
            qint16 n;
            std::memcpy(&n, data, sizeof n);
            length = n;
            data += 2;
        } else {
            length = col.Octets ? raw.sqllen : TrimmedLength(data, raw.sqllen);
        }
        buffer_.SetText(slot, column, data, length);
        break;
    }
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBCD:
    case ftFMTBcd:
        buffer_.SetInt(slot, column, current[index].AsInt64());
        break;
    case ftFloat:
        buffer_.SetDouble(slot, column, current[index].AsDouble());
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        buffer_.SetDouble(slot, column, current[index].AsDateTime());
        break;
    case ftBoolean:
        buffer_.SetInt(slot, column, current[index].AsBoolean() ? 1 : 0);
        break;
    default: // blobs and arrays: their id, read when a field asks
        buffer_.SetInt(slot, column, PackQuad(current[index].AsQuad()));
        break;
    }
}

// A scrollable cache without an explicit order has row n in slot n. Forward-only, only the few
// rows still kept can be found; asking for an older one ends in CheckBiDirectional, whose error
// tells that the dataset does not scroll back.
int TIBCustomDataSet::SlotOf(int row) const {
    if (uniDirectional_) {
        for (size_t s = 0; s < uniRows_.size(); ++s)
            if (uniRows_[s] == row)
                return int(s);
        CheckBiDirectional(); // a row the cache let go
    }
    return order_.empty() ? row : order_[size_t(row)];
}

bool TIBCustomDataSet::RowKept(int row) const {
    return !uniDirectional_ || std::find(uniRows_.begin(), uniRows_.end(), row) != uniRows_.end();
}

int TIBCustomDataSet::ReuseSlot() {
    if (rows_.size() < uniRows_.size())
        return AddSlot();
    const int current = CurrentRow();
    // The current row is spared because its fields may still be read while the next one arrives.
    // With rows 4 and 5 kept and 5 current, row 6 takes the slot of 4; if neither is current, the
    // older gives way.
    const int slot = uniRows_[0] == current   ? 1
                     : uniRows_[1] == current ? 0
                                              : (uniRows_[0] < uniRows_[1] ? 0 : 1);
    // The slot loses its row number before its contents go, so if the fetch then fails nobody
    // finds a half-filled slot under the old number.
    uniRows_[size_t(slot)] = -1;
    if (rows_[size_t(slot)].Edited >= 0) {
        // The values are emptied but the entry stays in edited_, because other rows refer to that
        // list by index.
        edited_[size_t(rows_[size_t(slot)].Edited)].clear();
        rows_.Edit(size_t(slot)) = RowInfo{};
    } else if (rows_[size_t(slot)].Status != cusUnmodified || rows_[size_t(slot)].Pending) {
        rows_.Edit(size_t(slot)) = RowInfo{};
    }
    if (size_t(slot) < keys_.size())
        keys_[size_t(slot)] = DBKey{};
    buffer_.ResetRow(slot);
    oldValues_.erase(slot);
    // Forward-only, the blob contents read so far are dropped with the row, or a long pass over a
    // table would gather them all in memory.
    blobs_.clear();
    return slot;
}

int TIBCustomDataSet::RowOfSlot(int slot) const {
    if (uniDirectional_)
        return uniRows_[size_t(slot)];
    if (order_.empty())
        return slot;
    // The reverse of order_ is rebuilt when asked for and found stale, so a series of insertions
    // costs one rebuild rather than one each. A slot that has been stored but not placed yet
    // answers -1.
    if (rowOfSlotStale_ || rowOfSlot_.size() != rows_.size()) {
        rowOfSlot_.assign(rows_.size(), -1);
        for (size_t r = 0; r < order_.size(); ++r)
            rowOfSlot_[size_t(order_[r])] = int(r);
        rowOfSlotStale_ = false;
    }
    return rowOfSlot_[size_t(slot)];
}

// An empty order_ stands for "row n is slot n". Before something is put in the middle, that silent
// order has to be written down.
void TIBCustomDataSet::SpellOutOrder() {
    if (!order_.empty())
        return;
    order_.resize(size_t(rowCount_));
    for (int r = 0; r < rowCount_; ++r)
        order_[size_t(r)] = r;
}

// A row number outside the present rows, such as -1, appends. With three rows, putting slot 3 at
// row 1 makes order_ 0, 3, 1, 2, and the rows from 1 on move down by one. Returns where the row
// ended up, which for an append is the old count.
int TIBCustomDataSet::PlaceSlot(int slot, int row) {
    if (row < 0 || row >= rowCount_) {
        if (!order_.empty())
            order_.push_back(slot);
        rowOfSlotStale_ = true;
        return rowCount_++;
    }
    SpellOutOrder();
    order_.insert(order_.begin() + row, slot);
    rowOfSlotStale_ = true;
    ++rowCount_;
    return row;
}

void TIBCustomDataSet::ReadRow(TIBXSQLDA& current, const std::vector<int>& sqlIndex, int dbKeyIndex,
                               Variant* values, int slot) {
    for (size_t c = 0; c < columns_.size(); ++c) {
        const int index = sqlIndex[c];
        // A column the statement does not return has index -1 and keeps the value it had.
        if (index >= 0)
            StoreStatementCell(values[c], current[index], c);
    }
    if (dbKeyIndex >= 0)
        SetRowKey(slot, current[dbKeyIndex]);
}

// Does for a statement's own values what BufferValue does for buffered ones. It serves the refresh
// of a row and the reading of the locked row before a post.
void TIBCustomDataSet::StoreStatementCell(Variant& out, const TIBXSQLVAR& var,
                                          size_t column) const {
    if (var.IsNull()) {
        StoreCell(out, Variant::Null());
        return;
    }
    switch (columns_[column].Type) {
    case ftString:
        StoreCell(out, var.AsString());
        break;
    case ftSmallint:
    case ftInteger:
        StoreCell(out, var.AsInteger());
        break;
    case ftLargeint:
        StoreCell(out, qlonglong(var.AsInt64()));
        break;
    case ftBCD:
    case ftFMTBcd: {
        // The exact scaled integer: Currency when it fits there (4 decimals at most), else
        // a Decimal, so that no value of the column is refused or rounded.
        qint64 value = 0;
        int scale = 0;
        if (!var.ScaledValue(value, scale) || scale > 0) {
            StoreCell(out, var.AsDecimal());
            break;
        }
        if (columns_[column].Type == ftBCD && scale >= -4) {
            qint64 scaled;
            if (!__builtin_mul_overflow(value, kPow10[4 + scale], &scaled)) {
                StoreCell(out, Currency::FromScaled(scaled));
                break;
            }
        }
        StoreCell(out, Decimal::FromScaled(value, -scale));
        break;
    }
    case ftFloat:
        StoreCell(out, var.AsDouble());
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        StoreCell(out, Variant::FromDate(var.AsDateTime()));
        break;
    case ftBoolean:
        StoreCell(out, var.AsBoolean());
        break;
    default: // blobs and arrays: their id, read when a field asks
        StoreCell(out, qlonglong(PackQuad(var.AsQuad())));
        break;
    }
}

bool TIBCustomDataSet::FetchMoreRows() {
    // A keyed open fetches from its own statements.
    if (keyed_)
        return FetchKeyedForward();
    // An error met while fetching ahead belongs to the row after the last one stored: it is
    // raised when the reader gets there, as if that row were being fetched now.
    if (fetchAheadError_)
        std::rethrow_exception(std::exchange(fetchAheadError_, nullptr));
    // The first row is fetched outside the try below, so its error reaches the reader directly;
    // errors are set aside only for rows nobody has asked for yet.
    if (!FetchOneRow())
        return false;
    if (uniDirectional_)
        return true;
    // A scrollable cache keeps every row it fetches, so it fetches a run of them in one go:
    // the engine's fetch and the storing of the rows then run back to back, with their code
    // and data at hand, instead of alternating with the reader's work on every row. The run
    // starts at one row and doubles up to kFetchAheadRows, so that a dataset read only at its
    // first rows fetches little more than it reads.
    const int run = FetchWanted() > 0 ? std::min(fetchAhead_, FetchWanted()) : fetchAhead_;
    for (int more = run - 1; more > 0 && cursorOpen_; --more) {
        try {
            if (!FetchOneRow())
                break;
        } catch (...) {
            fetchAheadError_ = std::current_exception();
            break;
        }
    }
    // While the limit is not reached, successive calls fetch 1, 2 and 4 rows: seven are cached
    // after the third.
    fetchAhead_ = std::min(fetchAhead_ * 2, kFetchAheadRows);
    return true;
}

bool TIBCustomDataSet::FetchOneRow() {
    if (!cursorOpen_)
        return false;
    TIBXSQLDA* current = qSelect_->Next();
    if (!current) {
        // The end of the cursor is remembered and the statement closed at once, though the dataset
        // stays open on its cached rows; further calls answer false without asking the server.
        cursorOpen_ = false;
        qSelect_->Close();
        return false;
    }
    // Built at the first row after the columns were set up anew, since that clears the plan; the
    // following rows reuse it.
    if (fetchPlan_.size() != columns_.size())
        BuildFetchPlan(*current);
    const int slot = uniDirectional_ ? ReuseSlot() : AddSlot();
    try {
        StoreFetchedRow(*current, slot);
    } catch (...) {
        // A row that could not be stored whole is taken back. The scrollable cache drops its last
        // slot, which is the one just added; the forward-only one blanks the cells and keeps the
        // slot for reuse.
        if (!uniDirectional_) {
            DropLastSlots(1);
        } else {
            buffer_.ResetRow(slot);
        }
        throw;
    }
    // The row gets its number only after it has been stored, so a failure above does not count it.
    if (uniDirectional_)
        uniRows_[size_t(slot)] = rowCount_++;
    else
        PlaceSlot(slot, -1);
    return true;
}

// Stores the row but gives it no place among the rows: the caller receives the slot and decides
// its position. At the end of the statement it closes it and leaves slot as it was.
bool TIBCustomDataSet::FetchKeyedRow(TIBSQL& sql, int& slot) {
    TIBXSQLDA* current = sql.Next();
    if (!current) {
        sql.Close();
        return false;
    }
    // The keyed statements select the columns of the select: the same plan serves them.
    if (fetchPlan_.size() != columns_.size())
        BuildFetchPlan(*current);
    slot = AddSlot();
    try {
        StoreFetchedRow(*current, slot);
    } catch (...) {
        DropLastSlots(1);
        throw;
    }
    return true;
}

QSet<QString> TIBCustomDataSet::KeysOfWrittenRows(int column) const {
    QSet<QString> keys;
    // A row has its own values once it was inserted, edited or refreshed, so Edited finds such
    // rows without comparing anything. The keys are compared as texts.
    for (size_t slot = 0; slot < rows_.size(); ++slot)
        if (rows_[slot].Edited >= 0)
            keys.insert(VarToStr(SlotValue(int(slot), column)));
    return keys;
}

// For slots at the end that have not been placed yet: neither order_ nor rowCount_ is corrected
// here, so dropping a placed slot would leave rows pointing past the end. The keys are cut back to
// the same length.
void TIBCustomDataSet::DropLastSlots(int count) noexcept {
    for (; count > 0 && !rows_.empty(); --count) {
        rows_.pop_back();
        buffer_.DropLastRow();
    }
    while (keys_.size() > rows_.size())
        keys_.pop_back();
}

// Contents are kept by blob id, so reading a field again does not read the blob again until the
// cache is cleared. Contents written by this dataset are entered under their new id, so they need
// not be fetched back. Arrays have no readable content here and give null.
Variant TIBCustomDataSet::LoadBlob(const Column& column, const Variant& id) const {
    const qint64 key = id.AsInt64();
    const auto found = blobs_.constFind(key);
    if (found != blobs_.constEnd())
        return *found;
    if (column.Type != ftMemo && column.Type != ftBlob)
        return Variant::Null();
    Variant content;
    if (column.Type == ftMemo)
        content = Variant(ReadBlobText(Database(), Transaction(), UnpackQuad(key)));
    else
        content = Variant(ReadBlob(Database(), Transaction(), UnpackQuad(key)));
    blobs_.insert(key, content);
    return content;
}

Variant TIBCustomDataSet::GetRowValue(int row, int fieldNo) const {
    Variant value;
    TIBCustomDataSet::ReadRowField(row, fieldNo, value);
    return value;
}

bool TIBCustomDataSet::ReadRowField(int row, int fieldNo, Variant& value) const {
    // Rows in fetch order (no sort, no insert, scrollable): the row is its slot.
    const int slot = !uniDirectional_ && order_.empty() ? row : SlotOf(row);
    const int column = fieldNo - 1;
    const RowInfo& info = rows_[size_t(slot)];
    if (info.Edited >= 0)
        value = edited_[size_t(info.Edited)][size_t(column)];
    else if (!BufferValue(slot, column, value))
        return false;
    const Column& col = columns_[size_t(column)];
    // A blob or array id stands for content read here or a name.
    if (col.Stored && IsStoredId(value))
        value = col.Type == ftArray ? Variant(QStringLiteral("(Array)")) : LoadBlob(col, value);
    // The answer says whether there is a value; for false, value holds null or empty.
    return !VarIsEmptyOrNull(value);
}

Variant TIBCustomDataSet::CachedValue(int row, int fieldNo) const {
    return SlotValue(SlotOf(row), fieldNo - 1);
}

TCachedUpdateStatus TIBCustomDataSet::RowStatus(int row) const {
    return TCachedUpdateStatus(rows_[size_t(SlotOf(row))].Status);
}

bool TIBCustomDataSet::RowVisible(int row) const {
    // The status is used as a bit number: the row shows if the bit of its status is in
    // updateRecordTypes_. Hidden rows stay in the cache with their row numbers, so loops over rows
    // have to ask this.
    return (updateRecordTypes_ & (1u << rows_[size_t(SlotOf(row))].Status)) != 0;
}

bool TIBCustomDataSet::MayHideRows() const {
    // Lets callers skip the test per row while neither a deletion nor a special set of record
    // types can hide anything.
    return hiddenCount_ > 0 || updateRecordTypes_ != kDefaultRecordTypes;
}

// A slot stays with its row when others are inserted before it, whereas a row number would move; a
// bookmark by slot therefore survives insertions. It is the raw four bytes of the number, valid
// within this opening.
QByteArray TIBCustomDataSet::GetRowBookmark(int row) const {
    // Unidirectional: the row number, since slots are reused.
    const qint32 recNo = uniDirectional_ ? row : SlotOf(row);
    return QByteArray(reinterpret_cast<const char*>(&recNo), sizeof recNo);
}

int TIBCustomDataSet::FindBookmarkRow(const QByteArray& bookmark) const {
    // Bookmarks of another size, an empty one included, and slots that do not exist give -1
    // instead of an error.
    if (bookmark.size() != int(sizeof(qint32)))
        return -1;
    qint32 slot = 0;
    std::memcpy(&slot, bookmark.constData(), sizeof slot);
    if (uniDirectional_)
        return RowKept(slot) ? slot : -1;
    if (slot < 0 || slot >= int(rows_.size()))
        return -1;
    return RowOfSlot(slot);
}

// ---- database key -----------------------------------------------------------------------------

void TIBCustomDataSet::GetDBKeyText(Variant& value) const {
    value = Variant(QString());
    const int row = CurrentRow();
    // A row being inserted has no key yet, and the current row's key would be another record's.
    if (!Active() || row < 0 || State() == dsInsert)
        return;
    const DBKey key = RowKey(SlotOf(row));
    if (std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0; }))
        return;
    value = Variant(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size())).toHex().toUpper()));
}

QString TIBCustomDataSet::DBKeyText() const {
    Variant v;
    GetDBKeyText(v);
    return VarToStr(v);
}

bool TIBCustomDataSet::Locate(const QString& keyFields, const Variant& keyValues,
                              TLocateOptions options) {
    // Search by other fields is left to the base class; this branch handles the key alone, which
    // is no field of the dataset.
    if (keyFields.trimmed().compare(kDBKeyName, Qt::CaseInsensitive) != 0)
        return TDataSet::Locate(keyFields, keyValues, options);
    CheckBiDirectional();
    CheckBrowseMode();
    const QString wanted = VarIsEmptyOrNull(keyValues) ? QString() : VarToStr(keyValues);
    // The key text is 16 upper-case hex digits (empty for a zero key): compare the bytes.
    std::array<unsigned char, 8> bytes{};
    // An empty text is a valid search too: it looks for a row whose key is all zeros, the form of
    // a row without one.
    bool valid = wanted.isEmpty();
    if (wanted.size() == 16 && wanted == wanted.toUpper()) {
        const QByteArray raw = QByteArray::fromHex(wanted.toLatin1());
        // fromHex skips characters that are no hex digits, so the bytes are turned back into text
        // and compared: anything but sixteen proper digits is refused here.
        if (raw.size() == 8 && raw.toHex().toUpper() == wanted.toLatin1()) {
            std::memcpy(bytes.data(), raw.constData(), 8);
            valid = true;
        }
    }
    if (!valid)
        return false;
    FetchAllEarlier();
    for (int row = 0;; ++row) {
        // Rows are fetched just as far as the search needs. The end of the cursor ends the search
        // with false.
        while (row >= rowCount_)
            if (!FetchMoreRows())
                return false;
        if (!RowVisible(row) || RowKey(SlotOf(row)) != bytes)
            continue;
        try {
            // Moving through the bookmark lets the base class apply its filter; it raises an error
            // for a row the filter hides.
            GotoBookmark(GetRowBookmark(row));
            return true;
        } catch (const EDatabaseError&) {
            // hidden by the filter: keep looking
        }
    }
}

// ---- reading and writing fields ---------------------------------------------------------------

bool TIBCustomDataSet::GetFieldData(const TField* field, Variant& value) const {
    const bool has = TDataSet::GetFieldData(field, value);
    // A text longer than its field raises an error instead of being cut silently. A size of 0 sets
    // no limit.
    if (has && field->DataType() == ftString && field->Size() > 0) {
        const QString* text = value.StringPtr();
        if (text && text->size() > field->Size())
            IBDataSetError(QString::fromLatin1(kTooSmall).arg(field->FieldName()));
    }
    return has;
}

// A fast way to read a field without building a Variant. It answers by setting value.kind; every
// way out that leaves kind alone sends the reader to the Variant path, so an unhandled case costs
// time, not correctness.
void TIBCustomDataSet::ReadFieldNative(const TField* field, TNativeValue& value) const {
    const int row = PlainRowOf(field);
    if (row < 0)
        return;
    const int slot = !uniDirectional_ && order_.empty() ? row : SlotOf(row);
    const int column = field->FieldNo() - 1;
    // A changed row keeps its values as Variants and the buffer still holds the old ones, so it
    // must not be read from here.
    if (rows_[size_t(slot)].Edited >= 0)
        return;
    const Column& col = columns_[size_t(column)];
    const TIBRowBuffer::RowRef cells = buffer_.Ref(slot);
    if (TIBRowBuffer::IsNull(cells, column)) {
        if (!col.Stored)
            value.kind = TNativeValue::nvNull;
        return;
    }
    switch (col.Type) {
    case ftString:
        ReadTextNative(field, slot, col, value);
        break;
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
        value.Int = TIBRowBuffer::Int(cells, column);
        value.kind = TNativeValue::nvInt;
        break;
    case ftBCD: {
        // What BufferValue makes a Currency; any other scale reads through the Variant.
        const int scale = col.Scale;
        // kind is set only if the multiplication fits. On overflow value.Int has been written to
        // all the same, but without a kind it is not taken as the answer.
        if (scale <= 0 && scale >= -4 &&
            !__builtin_mul_overflow(TIBRowBuffer::Int(cells, column), kPow10[4 + scale],
                                    &value.Int))
            value.kind = TNativeValue::nvCurrency;
        break;
    }
    case ftFloat:
        value.Float = TIBRowBuffer::Double(cells, column);
        value.kind = TNativeValue::nvFloat;
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        value.Float = TIBRowBuffer::Double(cells, column);
        value.kind = TNativeValue::nvDate;
        break;
    default: // blobs and arrays read through the Variant
        break;
    }
}

void TIBCustomDataSet::ReadTextNative(const TField* field, int slot, const Column& col,
                                      TNativeValue& value) const {
    qsizetype length;
    const char* data = buffer_.TextData(slot, field->FieldNo() - 1, length);
    value.Text = col.Octets ? QString::fromLatin1(data, length)
                            : CodePageToString(QByteArray::fromRawData(data, length), col.CodePage);
    // The same limit GetFieldData applies, so both ways of reading accept and refuse the same
    // texts.
    if (field->DataType() == ftString && field->Size() > 0 && value.Text.size() > field->Size())
        IBDataSetError(QString::fromLatin1(kTooSmall).arg(field->FieldName()));
    value.kind = TNativeValue::nvText;
}

void TIBCustomDataSet::SetFieldData(TField* field, const Variant& value) {
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
        if (!IsWriteState(State()))
            IBDataSetError(Text(kNotEditing));
        // An empty text stored as null needs no check of its characters and leaves before it.
        if (FieldStoresEmptyAsNull(field) && VarIsStr(value) && value.AsString().isEmpty()) {
            TDataSet::SetFieldData(field, Variant::Null());
            return;
        }
        // Checked at the assignment, so the error names the field while the user is still on it,
        // rather than at the post.
        CheckEncodable(field, value);
    }
    TDataSet::SetFieldData(field, value);
}

void TIBCustomDataSet::CheckEncodable(const TField* field, const Variant& value) const {
    // A character the connection cannot carry would reach the database as '?': the record
    // (signed later, perhaps) would say something else than what was typed.
    const int index = field->FieldNo() - 1;
    // Fields without a column here, such as calculated ones, do not travel to the database and are
    // not checked. Texts of OCTETS columns are bytes and have no character set to fit.
    if (!VarIsStr(value) || index < 0 || index >= int(columns_.size()) ||
        (field->DataType() != ftString && field->DataType() != ftMemo))
        return;
    const Column& col = columns_[size_t(index)];
    if (col.Octets)
        return;
    const QString text = value.AsString();
    const qsizetype at = FirstUnencodable(text, col.CodePage);
    if (at < 0)
        return;
    // A character beyond U+FFFF takes two UTF-16 units. Joining the pair makes the message show,
    // for example, U+1F600 instead of its first half, D83D.
    const char32_t code = text.at(at).isHighSurrogate() && at + 1 < text.size()
                              ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
                              : char32_t(text.at(at).unicode());
    IBDataSetError(QString::fromUtf8("El campo %1 lleva el carácter \"%2\" (U+%3), que el juego de "
                                     "caracteres de la conexión (%4) no admite.")
                       .arg(field->DisplayName(), QString::fromUcs4(&code, 1),
                            QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(),
                            CodePageName(col.CodePage)));
}

TFieldClass TIBCustomDataSet::GetFieldClass(TFieldType type) const {
    switch (type) {
    case ftString:
        return FieldClassOf<TIBStringField>();
    case ftMemo:
        return FieldClassOf<TIBMemoField>();
    case ftBCD:
        return FieldClassOf<TIBBCDField>();
    case ftArray:
        return FieldClassOf<TIBArrayField>();
    default:
        return TDataSet::GetFieldClass(type);
    }
}

// ---- statements of the record -----------------------------------------------------------------

bool TIBCustomDataSet::HasInsertSQL() const {
    // Either source is enough; when both have text, ExecuteUpdate runs the one of the update
    // object. The same rule holds for the modify and delete statements.
    return !qInsert_->SQL().Text().trimmed().isEmpty() ||
           (updateObject_ && !updateObject_->GetSQL(ukInsert).trimmed().isEmpty());
}

bool TIBCustomDataSet::HasModifySQL() const {
    return !qModify_->SQL().Text().trimmed().isEmpty() ||
           (updateObject_ && !updateObject_->GetSQL(ukModify).trimmed().isEmpty());
}

bool TIBCustomDataSet::HasDeleteSQL() const {
    return !qDelete_->SQL().Text().trimmed().isEmpty() ||
           (updateObject_ && !updateObject_->GetSQL(ukDelete).trimmed().isEmpty());
}

bool TIBCustomDataSet::HasRefreshSQL() const {
    return !qRefresh_->SQL().Text().trimmed().isEmpty() ||
           (updateObject_ && !updateObject_->RefreshSQLText().trimmed().isEmpty());
}

// An update object counts even without texts, and so does OnUpdateRecord, though just with cached
// updates, the mode in which it is called. This is the general answer; each operation checks its
// own statement again.
bool TIBCustomDataSet::CanModify() const {
    return HasInsertSQL() || HasModifySQL() || HasDeleteSQL() || updateObject_ ||
           (cachedUpdates_ && OnUpdateRecord);
}

void TIBCustomDataSet::SetParamValue(TIBXSQLVAR& param, int column, const Variant& value) const {
    if (VarIsEmptyOrNull(value)) {
        param.SetIsNull(true);
        return;
    }
    switch (columns_[size_t(column)].Type) {
    case ftString:
        param.SetAsString(VarToStr(value));
        break;
    case ftSmallint:
    case ftInteger:
        param.SetAsInteger(value.AsInteger());
        break;
    case ftLargeint:
        param.SetAsInt64(value.AsInt64());
        break;
    case ftBCD:
        // The cell holds a Decimal when the value did not fit Currency, so it is passed on as one;
        // converting it would lose digits or fail.
        if (value.VarType() == varDecimal)
            param.SetAsDecimal(value.AsDecimal());
        else
            param.SetAsCurrency(value.AsCurrency());
        break;
    case ftFMTBcd:
        param.SetAsDecimal(value.AsDecimal());
        break;
    case ftFloat:
        param.SetAsDouble(value.AsDouble());
        break;
    case ftDate:
        param.SetAsDate(value.AsDateTime());
        break;
    case ftTime:
        param.SetAsTime(value.AsDateTime());
        break;
    case ftDateTime:
        param.SetAsDateTime(value.AsDateTime());
        break;
    case ftBoolean:
        param.SetAsBoolean(value.AsBoolean());
        break;
    case ftMemo:
        // A blob that was not changed goes back by its id, and its content does not travel again.
        if (IsStoredId(value))
            param.SetAsQuad(UnpackQuad(value.AsInt64()));
        else
            param.SetAsString(VarToStr(value));
        break;
    default:
        if (IsStoredId(value))
            param.SetAsQuad(UnpackQuad(value.AsInt64()));
        else if (VarIsArray(value))
            param.SetAsBytes(value.AsBytes());
        else
            param.SetAsBytes(VarToStr(value).toLatin1());
        break;
    }
}

// Fills parameters by name: OLD_X takes the value before the change, NEW_X or plain X the one
// being written, and the key's alias the row's database key. A parameter that matches no field
// keeps the value it has. A negative row, as in an insert, has no stored values, so what is not in
// newValues becomes null.
void TIBCustomDataSet::SetInternalSQLParams(TIBSQL& sql, int row, const TRecordValues* newValues) {
    TIBXSQLDA& params = sql.Params();
    const int slot = row >= 0 ? SlotOf(row) : -1;
    const std::vector<Variant> storedRow = slot >= 0 ? SlotRow(slot) : std::vector<Variant>();
    const Variant* stored = slot >= 0 ? storedRow.data() : nullptr;
    // Present for rows changed under cached updates. There the cache already holds the edited
    // values, and the ones from before have to come from this list. In a direct post the cache
    // still holds what was read, because it is updated after the statement has run, so the stored
    // row serves as the old one.
    const auto oldIt = slot >= 0 ? oldValues_.find(slot) : oldValues_.end();
    const std::vector<Variant>* old = oldIt != oldValues_.end() ? &oldIt->second : nullptr;
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& param = params[i];
        QString name = param.Name();
        bool useOld = false;
        if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
            name = name.mid(4);
            useOld = true;
        } else if (name.startsWith(QLatin1String("NEW_"), Qt::CaseInsensitive)) {
            name = name.mid(4);
        }
        if (name.compare(kDBKeyName, Qt::CaseInsensitive) == 0) {
            // No slot means no record in the database yet, hence no key.
            if (slot < 0) {
                param.SetIsNull(true);
                continue;
            }
            char key[8];
            std::memcpy(key, RowKey(slot).data(), sizeof key);
            param.SetAsBytes(QByteArray(key, int(sizeof key)));
            continue;
        }
        const int column = FieldDefs().IndexOf(name);
        if (column < 0)
            continue;
        Variant value;
        if (useOld)
            value = old ? (*old)[size_t(column)] : stored ? stored[column] : Variant::Null();
        else if (newValues)
            value = (*newValues)[size_t(column)];
        else if (stored)
            value = stored[column];
        else
            value = Variant::Null();
        SetParamValue(param, column, value);
    }
}

void TIBCustomDataSet::ExecuteWithRecordParams(TIBSQL& sql) {
    // During ExecuteUpdate the record being written supplies the values, though it may not be the
    // current row and its new values are not in the cache yet. Outside of it the current row as
    // cached is used.
    if (writing_)
        SetInternalSQLParams(sql, writingRow_, writingValues_);
    else
        SetInternalSQLParams(sql, CurrentRow(), nullptr);
    sql.ExecQuery();
    if (sql.Open())
        sql.Close();
}

TIBSQL* TIBCustomDataSet::StatementFor(TUpdateKind kind) {
    switch (kind) {
    case ukModify:
        return qModify_.get();
    case ukInsert:
        return qInsert_.get();
    case ukDelete:
        return qDelete_.get();
    }
    return nullptr;
}

void TIBCustomDataSet::ExecuteUpdate(TUpdateKind kind, int row, const TRecordValues* newValues,
                                     bool rowLocked) {
    // Takes the marks off on every way out. Left behind after an exception, they would make a
    // later Apply use the values of this failed write.
    struct Writing {
        TIBCustomDataSet* ds;
        ~Writing() {
            ds->writing_ = false;
            ds->writingRow_ = -1;
            ds->writingValues_ = nullptr;
        }
    } writing{this};
    writing_ = true;
    writingRow_ = row;
    writingValues_ = newValues;
    // Noted before anything runs, so the transaction is not committed on close even if the
    // statement fails later on.
    wroteSinceActivate_ = true;
    // An update object with a text for this kind replaces the dataset's own statement; the check
    // of affected rows below is not made for it.
    if (updateObject_ && !updateObject_->GetSQL(kind).trimmed().isEmpty()) {
        updateObject_->Apply(kind);
        return;
    }
    TIBSQL* sql = StatementFor(kind);
    if (sql->SQL().Text().trimmed().isEmpty())
        IBDataSetError(Text(kind == ukInsert   ? kCannotInsert
                            : kind == ukModify ? kCannotUpdate
                                               : kCannotDelete));
    SetInternalSQLParams(*sql, row, newValues);
    sql->ExecQuery();
    if (sql->Open())
        sql->Close();
    // A plain update or delete that found no row wrote nothing: the row was deleted or its key
    // changed since it was read. Said so, or the user would take it as done.
    if (rowLocked)
        return;
    // A count of zero is a failure only for a plain update or delete. Other statements that may
    // stand here, such as a procedure call, can do their work without reporting a row, so they are
    // let through.
    const bool plainUpdate = kind == ukModify && sql->SQLType() == SQLUpdate &&
                             ModifyShape().kind == qel::detail::TIBWriteStatement::wsUpdate;
    const bool plainDelete = kind == ukDelete && sql->SQLType() == SQLDelete;
    if ((plainUpdate || plainDelete) && sql->RowsAffected() == 0)
        IBDataSetError(QString::fromUtf8(plainUpdate ? kRowGoneUpdate : kRowGoneDelete));
}

// Turns the content of a blob field into what the cache and the parameters use: an id. A new blob
// is written only when the content differs from the stored one; otherwise the old id is kept.
// Empty content becomes null. Columns that are not blobs or arrays pass through.
Variant TIBCustomDataSet::CacheFormOf(int column, const Variant& stored, const Variant& edited) {
    const Column& col = columns_[size_t(column)];
    if (!col.Stored)
        return edited;
    if (col.Type != ftMemo && col.Type != ftBlob)
        return stored; // arrays are not edited here
    if (VarIsEmptyOrNull(edited))
        return Variant::Null();
    if (col.Type == ftMemo) {
        const QString text = VarToStr(edited);
        if (text.isEmpty())
            return Variant::Null();
        // Keeping the id also lets PostStoredRow see at once that this column was not touched.
        if (IsStoredId(stored) && VarToStr(LoadBlob(col, stored)) == text)
            return stored;
        const qint64 id = PackQuad(WriteBlobText(Database(), Transaction(), text));
        blobs_.insert(id, Variant(text));
        return Variant(qlonglong(id));
    }
    const QByteArray bytes = VarIsArray(edited) ? edited.AsBytes() : VarToStr(edited).toLatin1();
    if (bytes.isEmpty())
        return Variant::Null();
    if (IsStoredId(stored)) {
        const Variant current = LoadBlob(col, stored);
        if (VarIsArray(current) && current.AsBytes() == bytes)
            return stored;
    }
    const qint64 id = PackQuad(WriteBlob(Database(), Transaction(), bytes));
    // The content is entered under the new id, so showing the row after the post does not read the
    // blob back.
    blobs_.insert(id, Variant(bytes));
    return Variant(qlonglong(id));
}

// ---- editing ----------------------------------------------------------------------------------

void TIBCustomDataSet::InternalEdit(int /*row*/) {
    // OnUpdateRecord can take the place of a statement only with cached updates, since ApplyRow is
    // what calls it. The check comes at the start of the edit, before the user has typed anything.
    if (!HasModifySQL() && !(cachedUpdates_ && OnUpdateRecord))
        IBDataSetError(Text(kCannotUpdate));
}

void TIBCustomDataSet::DoBeforeInsert() {
    if (!HasInsertSQL() && !(cachedUpdates_ && OnUpdateRecord))
        IBDataSetError(Text(kCannotInsert));
    // Noted before the insertion moves the cursor; GetPreviousRecordValue uses it to find the row
    // above the new one.
    previousRecordNo_ = CurrentRow();
    TDataSet::DoBeforeInsert();
}

void TIBCustomDataSet::DoOnNewRecord() {
    // Before the base class, so that whatever runs there for the new record already finds the
    // generated value.
    if (generator_->ApplyOnEvent() == gaeOnNewRecord)
        generator_->Apply();
    TDataSet::DoOnNewRecord();
}

void TIBCustomDataSet::DoBeforePost() {
    TDataSet::DoBeforePost();
    // After the base class: what runs there may still give the field a value or refuse the post,
    // and in both cases no generator value is spent.
    if (State() == dsInsert && generator_->ApplyOnEvent() == gaeOnPostRecord)
        generator_->Apply();
}

// Writes first and stores afterwards: blobs become ids, the statement runs, and only then does the
// cache take the record. An error from the statement therefore leaves the cached row as it was.
// With cached updates no insert or update statement runs, just the blobs are written, and the row
// is marked for ApplyUpdates.
int TIBCustomDataSet::InternalPost(int row, bool inserting, const TRecordValues& values) {
    const std::vector<Variant> storedRow =
        !inserting && row >= 0 ? SlotRow(SlotOf(row)) : std::vector<Variant>();
    const Variant* stored = storedRow.empty() ? nullptr : storedRow.data();
    TRecordValues record(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        // A value list shorter than the columns counts as null for the rest.
        const Variant edited = c < values.size() ? values[c] : Variant::Null();
        record[c] = columns_[c].Stored
                        ? CacheFormOf(int(c), stored ? stored[c] : Variant::Null(), edited)
                        : edited;
    }
    if (!cachedUpdates_) {
        if (inserting && !HasInsertSQL())
            IBDataSetError(Text(kCannotInsert));
        if (!inserting && !HasModifySQL())
            IBDataSetError(Text(kCannotUpdate));
        if (inserting)
            ExecuteUpdate(ukInsert, -1, &record);
        else
            PostStoredRow(row, stored, record);
    }
    int slot;
    if (inserting) {
        slot = AddSlot();
        // The requested position may be -1 for an append; the row's real number comes back and is
        // what the caller gets.
        row = PlaceSlot(slot, row);
        if (cachedUpdates_) {
            RowInfo& info = rows_.Edit(size_t(slot));
            info.Status = cusInserted;
            info.Pending = true;
        }
    } else {
        slot = SlotOf(row);
        // The original values are saved at the first change alone, so further edits still compare
        // with and cancel to what was read. A row inserted but not applied keeps its inserted
        // status and is later sent as one insert with its latest values.
        if (cachedUpdates_ && rows_[size_t(slot)].Status == cusUnmodified) {
            RowInfo& info = rows_.Edit(size_t(slot));
            oldValues_[slot] = std::vector<Variant>(stored, stored + columns_.size());
            info.Status = cusModified;
            info.Pending = true;
        }
    }
    // record, not values: PostStoredRow may have put another user's changes into it, and blobs are
    // ids by now.
    std::copy(record.begin(), record.end(), EditableRow(slot));
    // Reads back what the database itself put into the row, such as computed columns or changes by
    // triggers. With cached updates nothing has been written yet, so there is nothing to read.
    if (!cachedUpdates_ && (forcedRefresh_ || needsRefresh_) && HasRefreshSQL())
        InternalRefreshRow(row);
    return row;
}

// ---- the post of a stored row ------------------------------------------------------------------

// The statements that read the stored row before the modify statement writes it: the select of
// the columns its set list writes, under its own condition and with a lock, and the savepoint
// that lets a refused post give the lock back.
struct TIBCustomDataSet::PostPlan {
    // Reads and locks the row; the other three set, drop and go back to the savepoint around it.
    TIBSQL lock;
    TIBSQL savepoint;
    TIBSQL release;
    TIBSQL undo;
    std::vector<int> columns; // the cache column of each column of the lock's row
};

// Stands here because PostPlan is complete from this point on, and deleting it needs the whole
// type.
void TIBCustomDataSet::PostPlanDeleter::operator()(PostPlan* plan) const noexcept {
    delete plan;
}

const qel::detail::TIBWriteStatement& TIBCustomDataSet::ModifyShape() const {
    // Parsed when first needed and kept until SQLChanging drops it, since CanModifyField may be
    // asked for every field of a form.
    if (!modifyShape_)
        modifyShape_ = std::make_unique<qel::detail::TIBWriteStatement>(
            qel::detail::ParseWriteStatement(qModify_->SQL().Text()));
    return *modifyShape_;
}

bool TIBCustomDataSet::CanModifyField(const TField& field) const {
    // An insert writes through its own statement, so the set list of the modify statement says
    // nothing about it.
    if (State() == dsInsert || field.FieldKind() != fkData)
        return true;
    if (cachedUpdates_ && OnUpdateRecord)
        return true;
    if (updateObject_ && !updateObject_->GetSQL(ukModify).trimmed().isEmpty())
        return true;
    const qel::detail::TIBWriteStatement& shape = ModifyShape();
    // No modify statement: the dataset itself refuses the edit.
    if (shape.kind == qel::detail::TIBWriteStatement::wsOther && shape.Written.isEmpty() &&
        qModify_->SQL().Text().trimmed().isEmpty())
        return true;
    if (field.FieldNo() <= 0)
        return true;
    // A field missing from the set list would look edited on screen while its change went nowhere;
    // refusing it up front avoids that. Where an update object or OnUpdateRecord does the writing,
    // the text here proves nothing and the field was let through above.
    return shape.Written.contains(field.FieldName().toUpper());
}

TIBCustomDataSet::PostPlan* TIBCustomDataSet::PreparedPostPlan() {
    // The attempt is made once per plan: a null result is remembered as well, so a table that
    // cannot be locked does not cost four failed prepares at each post.
    if (postPlanChecked_)
        return postPlan_.get();
    postPlanChecked_ = true;
    if (updateObject_ && !updateObject_->GetSQL(ukModify).trimmed().isEmpty())
        return nullptr;
    const qel::detail::TIBWriteStatement& shape = ModifyShape();
    if (shape.Table.isEmpty())
        return nullptr;
    std::unique_ptr<PostPlan, PostPlanDeleter> plan(new PostPlan);
    QStringList targets;
    for (const auto& assignment : shape.Assignments) {
        const int column = FieldDefs().IndexOf(assignment.Column);
        // A target that is no column of the dataset has no value read before to compare with and
        // is left out. targets and plan->columns grow together, so position k in the select's row
        // belongs to columns[k].
        if (column < 0 || column >= int(columns_.size()))
            continue;
        targets << assignment.Target;
        plan->columns.push_back(column);
    }
    if (targets.isEmpty())
        return nullptr;
    // For "update T set A = :A, B = :B where ID = :OLD_ID" the lock reads "select A, B from T
    // where ID = :OLD_ID with lock". It uses the modify statement's own condition, so it finds the
    // same row with the same parameters.
    const std::pair<TIBSQL*, QString> statements[] = {
        {&plan->lock, QStringLiteral("select ") + targets.join(QStringLiteral(", ")) +
                          QStringLiteral(" from ") + shape.Table + QStringLiteral(" where ") +
                          shape.Condition + QStringLiteral(" with lock")},
        {&plan->savepoint, QStringLiteral("savepoint QEL_POST_FILA")},
        {&plan->release, QStringLiteral("release savepoint QEL_POST_FILA")},
        {&plan->undo, QStringLiteral("rollback to savepoint QEL_POST_FILA")}};
    try {
        for (const auto& [sql, text] : statements) {
            sql->SetDatabase(Database());
            sql->SetTransaction(Transaction());
            sql->SetGoToFirstRecordOnExecute(false);
            sql->SetSQLText(text);
            // Prepared now so that an engine that refuses the lock says so here, before any
            // savepoint is set.
            sql->Prepare();
        }
    } catch (const Exception& e) {
        // A table the engine cannot lock rows of (a view of several tables): the modify
        // statement runs as it is.
        Trace(tlWarning, QStringLiteral("TIBCustomDataSet(") + objectName() +
                             QStringLiteral("): sin lectura previa del registro: ") + e.Message());
        return nullptr;
    }
    postPlan_ = std::move(plan);
    return postPlan_.get();
}

bool TIBCustomDataSet::SameStoredValue(size_t column, const Variant& a, const Variant& b) const {
    const bool nullA = VarIsEmptyOrNull(a);
    const bool nullB = VarIsEmptyOrNull(b);
    // Two nulls are equal; a null and a value are not.
    if (nullA || nullB)
        return nullA && nullB;
    const Column& col = columns_[column];
    if (col.Stored) {
        // The same id is the same content, known without reading. Different ids prove nothing,
        // since a rewritten row may hold the same text in a new blob, so the contents are
        // compared.
        if (IsStoredId(a) && IsStoredId(b) && a.AsInt64() == b.AsInt64())
            return true;
        const Variant x = IsStoredId(a) ? LoadBlob(col, a) : a;
        const Variant y = IsStoredId(b) ? LoadBlob(col, b) : b;
        if (VarIsArray(x) || VarIsArray(y))
            return VarIsArray(x) && VarIsArray(y) && x.AsBytes() == y.AsBytes();
        return VarToStr(x) == VarToStr(y);
    }
    // A CHAR comes padded or trimmed depending on the way it was read, so trailing blanks are no
    // difference. In OCTETS columns a blank is a byte like any other and counts.
    if (col.Type == ftString && !col.Octets) {
        QString x = VarToStr(a);
        QString y = VarToStr(b);
        while (x.endsWith(u' '))
            x.chop(1);
        while (y.endsWith(u' '))
            y.chop(1);
        return x == y;
    }
    try {
        // Dates reach the cache by two conversions (the fetch's and a statement's): equal to the
        // engine's precision (a tenth of a millisecond) is equal.
        if (col.Type == ftDate || col.Type == ftTime || col.Type == ftDateTime)
            return std::abs(double(a.AsDateTime()) - double(b.AsDateTime())) < 1e-4 / 86400.0;
        return VarSameValue(a, b);
    } catch (const std::exception&) {
        // Values that cannot be compared as what they are get compared as texts, so a doubt about
        // one column does not break off the post.
        return VarToStr(a) == VarToStr(b);
    }
}

void TIBCustomDataSet::PostStoredRow(int row, const Variant* stored, TRecordValues& record) {
    // A row without stored values, or a statement no plan could be made for, goes straight to the
    // modify statement, without merging.
    PostPlan* plan = stored ? PreparedPostPlan() : nullptr;
    if (!plan) {
        ExecuteUpdate(ukModify, row, &record);
        return;
    }
    // The modify statement writes every column of its set list from this user's copy, and the
    // row may have changed since that copy was read: by another user, or by the database's own
    // triggers and procedures (totals, states). So the row as stored now is read and locked
    // first, in the same transaction: a column this user left alone takes the stored value, one
    // both changed is refused. A refusal or a failure gives the lock back (the savepoint), and
    // the row keeps its edits.
    plan->savepoint.ExecQuery();
    try {
        SetInternalSQLParams(plan->lock, row, &record);
        plan->lock.ExecQuery();
        std::vector<Variant> now(plan->columns.size());
        bool found = false;
        bool single = true;
        {
            // The cursor is closed before the update runs and also when an error leaves the block.
            const auto close = qScopeGuard([plan] { plan->lock.Close(); });
            if (TIBXSQLDA* current = plan->lock.Next()) {
                found = true;
                for (size_t k = 0; k < plan->columns.size(); ++k)
                    StoreStatementCell(now[k], (*current)[int(k)], size_t(plan->columns[k]));
                // A second row shows that the condition does not identify one record.
                single = plan->lock.Next() == nullptr;
            }
        }
        if (!found)
            IBDataSetError(QString::fromUtf8(kRowGoneUpdate));
        // A condition that is no key (several rows): nothing to merge with.
        if (single) {
            QStringList conflicts;
            for (size_t k = 0; k < plan->columns.size(); ++k) {
                const size_t c = size_t(plan->columns[k]);
                // Three values meet: as read, as stored now, as edited. Read 5, stored now 7: if
                // the edit left 5, the 7 is taken over; if the edit says 9, it is a conflict; if
                // the edit also says 7, both agree and nothing needs doing. A column still at 5 in
                // the database keeps the user's value.
                if (SameStoredValue(c, now[k], stored[c]))
                    continue;
                if (SameStoredValue(c, record[c], stored[c]))
                    record[c] = now[k];
                else if (!SameStoredValue(c, record[c], now[k])) {
                    const QString name = FieldDefs()[int(c)]->Name;
                    const TField* field = FindField(name);
                    const QString shown = u'\'' + (field ? field->DisplayName() : name) + u'\'';
                    if (!conflicts.contains(shown))
                        conflicts << shown;
                }
            }
            // Conflicts are gathered over all columns first, so the message names them together
            // instead of one per attempt.
            if (!conflicts.isEmpty())
                IBDataSetError(
                    QString::fromUtf8(kChangedByOther).arg(conflicts.join(QStringLiteral(", "))));
        }
        // The row was found and is locked, so the check of affected rows is not needed. record now
        // includes the values taken over, and writing it does not undo them.
        ExecuteUpdate(ukModify, row, &record, true);
        plan->release.ExecQuery();
    } catch (...) {
        try {
            // An error while going back is only traced; the one that made the post fail is the one
            // the user has to see.
            plan->undo.ExecQuery();
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        throw;
    }
}

int TIBCustomDataSet::InternalDelete(int row) {
    if (!HasDeleteSQL() && !(cachedUpdates_ && OnUpdateRecord))
        IBDataSetError(Text(kCannotDelete));
    const int slot = SlotOf(row);
    RowInfo& info = rows_.Edit(size_t(slot));
    if (cachedUpdates_) {
        // A row that was inserted and not applied does not exist in the database: it is hidden
        // with nothing left to apply. Any other row stays pending as deleted and keeps the values
        // it was read with, which the delete statement's OLD_ parameters and a later cancel need.
        if (info.Status == cusInserted) {
            info.Status = cusUninserted;
            info.Pending = false;
        } else {
            if (info.Status == cusUnmodified)
                oldValues_[slot] = SlotRow(slot);
            info.Status = cusDeleted;
            info.Pending = true;
        }
    } else {
        // The statement runs before the status changes, so a refused delete leaves the row
        // visible.
        ExecuteUpdate(ukDelete, row, nullptr);
        info.Status = cusDeleted;
    }
    // The row stays in the cache, hidden by its status, and row numbers do not move.
    ++hiddenCount_;
    return row;
}

void TIBCustomDataSet::InternalRefresh() {
    if (CurrentRow() >= 0)
        InternalRefreshRow(CurrentRow());
}

void TIBCustomDataSet::InternalRefreshRow(int row) {
    if (!HasRefreshSQL())
        IBDataSetError(Text(kCannotRefresh));
    // The update object's refresh text goes before the dataset's own statement. Its statement is
    // built for this call and freed at the end of it.
    const std::unique_ptr<TIBSQL> temporary = UpdateObjectRefreshSQL();
    RefreshRowWith(temporary ? *temporary : *qRefresh_, row);
}

std::unique_ptr<TIBSQL> TIBCustomDataSet::UpdateObjectRefreshSQL() const {
    if (!updateObject_ || updateObject_->RefreshSQLText().trimmed().isEmpty())
        return nullptr;
    auto sql = std::make_unique<TIBSQL>();
    sql->SetDatabase(Database());
    sql->SetTransaction(Transaction());
    sql->SetGoToFirstRecordOnExecute(false);
    sql->SetSQLText(updateObject_->RefreshSQLText());
    return sql;
}

void TIBCustomDataSet::RefreshRowWith(TIBSQL& sql, int row) {
    // No new values are passed, so both plain and OLD_ parameters come from the row as cached,
    // after a post with the values just written. If the statement finds no row, the cached one is
    // left unchanged and no error is raised.
    SetInternalSQLParams(sql, row, nullptr);
    sql.ExecQuery();
    try {
        if (sql.Open() && sql.Next())
            CopyRowFromStatement(sql, row);
    } catch (...) {
        sql.Close();
        throw;
    }
    sql.Close();
}

void TIBCustomDataSet::CopyRowFromStatement(TIBSQL& sql, int row) {
    TIBXSQLDA& current = sql.Current();
    std::vector<int> index(columns_.size(), -1);
    // Columns are matched by name, so the refresh may return them in another order or leave some
    // out.
    for (size_t c = 0; c < columns_.size(); ++c)
        index[c] = current.IndexOfName(FieldDefs()[int(c)]->Name);
    const int slot = SlotOf(row);
    Variant* values = EditableRow(slot);
    ReadRow(current, index, current.IndexOfName(kDBKeyName), values, slot);
    const auto old = oldValues_.find(slot);
    // For a row with saved originals, the refreshed values become the originals too; otherwise a
    // later cancel would bring back data older than what was just read.
    if (old != oldValues_.end())
        old->second.assign(values, values + columns_.size());
}

// ---- cached updates ---------------------------------------------------------------------------

void TIBCustomDataSet::SetCachedUpdates(bool value) {
    if (value == cachedUpdates_)
        return;
    // Turning it on needs a closed dataset; turning it off while open first cancels what is
    // pending, since nothing would apply it afterwards.
    if (value && Active())
        IBDataSetError(Text(kDatasetOpen));
    if (!value && Active())
        CancelUpdates();
    cachedUpdates_ = value;
}

void TIBCustomDataSet::SetUpdateRecordTypes(TIBUpdateRecordTypes value) {
    if (value == updateRecordTypes_)
        return;
    if (Active())
        CheckBrowseMode();
    updateRecordTypes_ = value;
    // The current row may have just become hidden, so the position starts again from the first
    // one.
    if (Active())
        First();
}

void TIBCustomDataSet::SetUpdateObject(TIBDataSetUpdateObject* value) {
    // The counterpart of TIBDataSetUpdateObject::SetDataSet; this test is what stops the two from
    // calling each other endlessly.
    if (value == updateObject_.data())
        return;
    TIBDataSetUpdateObject* old = updateObject_.data();
    updateObject_ = value;
    if (old && old->DataSet() == this)
        old->SetDataSet(nullptr);
    if (value)
        value->SetDataSet(this);
}

bool TIBCustomDataSet::UpdatesPending() const {
    for (size_t slot = 0; slot < rows_.size(); ++slot)
        if (rows_[slot].Pending)
            return true;
    return false;
}

TUpdateStatus TIBCustomDataSet::UpdateStatus() const {
    if (State() == dsInsert)
        return usInserted;
    if (!Active() || CurrentRow() < 0)
        return usUnmodified;
    switch (rows_[size_t(SlotOf(CurrentRow()))].Status) {
    case cusModified:
        return usModified;
    case cusInserted:
        return usInserted;
    case cusDeleted:
        return usDeleted;
    default:
        return usUnmodified;
    }
}

// Applies one pending row and answers false if it was skipped, in which case it stays pending for
// the next ApplyUpdates. A retry goes through the whole round again, OnUpdateRecord included.
bool TIBCustomDataSet::ApplyRow(int slot, TUpdateKind kind) {
    const int row = RowOfSlot(slot);
    auto applied = [&] {
        RowInfo& info = rows_.Edit(size_t(slot));
        info.Pending = false;
        // An applied deletion keeps its deleted status, because that is what hides the row.
        if (kind != ukDelete)
            info.Status = cusUnmodified;
        oldValues_.erase(slot);
        wroteSinceActivate_ = true;
    };
    for (;;) {
        try {
            TIBUpdateAction action = uaApply;
            if (OnUpdateRecord) {
                // The handler reads the row through the dataset's fields, so the row is made
                // current before it is called.
                SetCurrentRow(row);
                Resync();
                OnUpdateRecord(this, kind, action);
            }
            switch (action) {
            case uaApply:
                ExecuteUpdate(kind, row, nullptr);
                break;
            case uaApplied:
                break;
            case uaSkip:
                return false;
            case uaAbort:
                throw EAbort(QStringLiteral("Operation aborted"));
            default:
                // Raised inside the try, so it passes through OnUpdateError like an engine error;
                // an abort, in contrast, goes past that event.
                IBDataSetError(QStringLiteral("User abort"));
            }
            applied();
            return true;
        } catch (const EAbort&) {
            throw;
        } catch (Exception& e) {
            // Without a handler, or if it leaves the action alone, the original error is thrown
            // on.
            TIBUpdateAction action = uaFail;
            if (OnUpdateError)
                OnUpdateError(this, e, kind, action);
            switch (action) {
            case uaRetry:
                continue;
            case uaSkip:
                return false;
            case uaApplied:
                applied();
                return true;
            case uaAbort:
                throw EAbort(QStringLiteral("Operation aborted"));
            default:
                throw;
            }
        }
    }
}

void TIBCustomDataSet::ApplyUpdates() {
    if (!cachedUpdates_ || !Active())
        return;
    CheckBrowseMode();
    // Applying may move the current row for each handler call; the bookmark brings the user back
    // afterwards.
    const QByteArray mark = GetBookmark();
    DisableControls();
    try {
        // Goes by slot, the order in which rows entered the cache, not the order shown. If a row
        // fails, the loop ends there: the rows applied before are no longer pending, and the rest
        // wait for another call. The transaction is neither committed nor rolled back here.
        for (int slot = 0; slot < int(rows_.size()); ++slot) {
            const RowInfo& info = rows_[size_t(slot)];
            if (!info.Pending)
                continue;
            const TUpdateKind kind = info.Status == cusInserted  ? ukInsert
                                     : info.Status == cusDeleted ? ukDelete
                                                                 : ukModify;
            ApplyRow(slot, kind);
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    const int row = FindBookmarkRow(mark);
    SetCurrentRow(row);
    EnableControls();
    Resync();
}

// Undoes a pending change according to its kind: an insertion becomes hidden, a deletion visible
// again, a modification plain. hiddenCount_ moves with them to balance what InternalDelete added.
// Rows without a pending change are left alone.
void TIBCustomDataSet::RestoreOldValues(int slot) {
    if (!rows_[size_t(slot)].Pending)
        return;
    RowInfo& info = rows_.Edit(size_t(slot));
    const auto old = oldValues_.find(slot);
    if (old != oldValues_.end())
        std::copy(old->second.begin(), old->second.end(), EditableRow(slot));
    switch (info.Status) {
    case cusInserted:
        info.Status = cusUninserted;
        ++hiddenCount_;
        break;
    case cusDeleted:
        info.Status = cusUnmodified;
        --hiddenCount_;
        break;
    default:
        info.Status = cusUnmodified;
        break;
    }
    info.Pending = false;
    oldValues_.erase(slot);
}

void TIBCustomDataSet::CancelUpdates() {
    if (!Active())
        return;
    // An edit in progress is not in the cache yet and has to be dropped by itself, before the rows
    // are restored.
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    for (int slot = 0; slot < int(rows_.size()); ++slot)
        RestoreOldValues(slot);
    Resync();
}

void TIBCustomDataSet::RevertRecord() {
    if (!Active() || !cachedUpdates_)
        return;
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    // Asked again after the cancel, since giving up the insertion into an empty dataset leaves no
    // current row.
    if (CurrentRow() < 0)
        return;
    RestoreOldValues(SlotOf(CurrentRow()));
    Resync();
}

// ---- master parameters and batches ------------------------------------------------------------

void TIBCustomDataSet::InternalSetParamsFromCursor() {
    const TDataSource* source = GetDataSource();
    const TDataSet* master = source ? source->DataSet() : nullptr;
    if (!master)
        return;
    TIBXSQLDA& params = qSelect_->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& param = params[i];
        // Master and detail are joined by name. A parameter without a field of that name keeps its
        // value, so fixed parameters can stand beside the master's.
        const TField* field = master->FindField(param.Name());
        if (!field)
            continue;
        if (field->IsNull()) {
            param.SetIsNull(true);
            continue;
        }
        switch (field->DataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftMemo:
        case ftWideMemo:
        case ftGuid:
            param.SetAsString(field->AsString());
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftShortint:
        case ftByte:
        case ftAutoInc:
            param.SetAsInteger(field->AsInteger());
            break;
        case ftLargeint:
        case ftLongWord:
            param.SetAsInt64(field->AsLargeInt());
            break;
        case ftFloat:
        case ftCurrency:
        case ftExtended:
        case ftSingle:
            param.SetAsDouble(field->AsFloat());
            break;
        case ftBCD:
        case ftFMTBcd:
            // Passed as it is, so an exact decimal does not go through a double on its way.
            param.SetAsVariant(field->AsVariant());
            break;
        case ftDate:
            param.SetAsDate(field->AsDateTime());
            break;
        case ftTime:
            param.SetAsTime(field->AsDateTime());
            break;
        case ftDateTime:
        case ftTimeStamp:
            param.SetAsDateTime(field->AsDateTime());
            break;
        case ftBoolean:
            param.SetAsBoolean(field->AsBoolean());
            break;
        case ftBlob:
        case ftGraphic:
        case ftBytes:
        case ftVarBytes:
            param.SetAsBytes(field->AsBytes());
            break;
        default:
            throw EIBClientError(ibxeNotSupported);
        }
    }
}

// The select's statement is the one that takes the batch, so here its text is expected to be one
// that writes; hence the mark that keeps the transaction from being committed on close.
void TIBCustomDataSet::BatchInput(TIBBatchInput& input) {
    ActivateConnection();
    ActivateTransaction();
    InternalPrepare();
    wroteSinceActivate_ = true;
    qSelect_->BatchInput(input);
}

void TIBCustomDataSet::BatchOutput(TIBBatchOutput& output) {
    ActivateConnection();
    ActivateTransaction();
    // A statement of its own, so that the output reads the rows from the start without moving the
    // dataset's cursor.
    TIBSQL sql;
    sql.SetDatabase(Database());
    sql.SetTransaction(Transaction());
    sql.SetParamCheck(paramCheck_);
    sql.SetSQLText(qSelect_->SQLText());
    sql.BatchOutput(output);
}

// ---- the framework's additions ----------------------------------------------------------------

void TIBCustomDataSet::SetDicInterno(std::unique_ptr<TIBDataSetDic> dictionary) {
    if (dictionary && dictionary.get() == dicInterno_.get()) {
        (void)dictionary.release(); // already ours
        return;
    }
    if (dictionary)
        dictionary->DetachFromOwner(); // one owner only
    dicInterno_ = std::move(dictionary);
}

// Null is saved as such. Without a prepared statement nothing is read, and the values saved
// earlier stay.
void TIBCustomDataSet::SaveParamValues() {
    if (!prepared_)
        return;
    savedParams_.Clear();
    TIBXSQLDA& params = qSelect_->Params();
    for (int i = 0; i < params.Count(); ++i) {
        const TIBXSQLVAR& param = params[i];
        savedParams_.AddValor(param.Name(), param.IsNull() ? Variant::Null() : param.AsVariant());
    }
}

void TIBCustomDataSet::RestoreParamValues() {
    if (!prepared_)
        return;
    TIBXSQLDA& params = qSelect_->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& param = params[i];
        const Variant value = savedParams_.GetValorByName(param.Name());
        // A name with no saved value gives an empty result and so becomes null; a changed text may
        // bring parameters the old one did not have.
        if (VarIsEmptyOrNull(value))
            param.SetIsNull(true);
        else
            param.SetAsVariant(value);
    }
}

// Changes one part of the select and tests it by preparing. If the new text is refused, the former
// part is put back, the parameters are restored and the answer is false. The dataset is opened
// again at the end in both cases if it was open, so the rows are read anew.
bool TIBCustomDataSet::SetSQLPart(int kind, const QString& name, const QString& text,
                                  bool replace) {
    if (!qSelect_)
        return false;
    const bool wasActive = Active();
    const bool wasPrepared = prepared_;
    // Taken before the text changes, because unpreparing loses the parameters together with their
    // values.
    if (wasPrepared)
        SaveParamValues();
    Close();
    TQelParsedSQL* parsed = qSelect_->GetParsedSQL();
    QString previous;
    // Hands back the text it replaced, which the catch below needs to undo the change.
    parsed->SetPart(kind, name, previous, replace, text);
    bool result = true;
    try {
        // Called directly, so that definitions, modify shape and post plan built for the former
        // text are dropped before the new prepare.
        SQLChanging(qSelect_.get());
        qSelect_->FreeHandle(); // the next prepare sends the rebuilt text
        if (wasPrepared) {
            InternalPrepare();
            RestoreParamValues();
        }
    } catch (const std::exception& e) {
        TraceException(&e);
        QString rejected;
        parsed->SetPart(kind, name, rejected, false, previous);
        if (wasPrepared) {
            if (!prepared_)
                InternalPrepare();
            RestoreParamValues();
        }
        result = false;
    }
    if (wasActive)
        Open();
    return result;
}

void TIBCustomDataSet::GetPreviousRecordValue(const TField* field, Variant& value) const {
    value = Variant();
    if (!Active() || !field || field->DataSet() != this ||
        (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc))
        return;
    const int fieldNo = field->FieldNo();
    if (fieldNo < 1 || fieldNo > int(columns_.size()))
        return;
    // Finds the row that stands above the current one on screen. While browsing or editing that is
    // the row before; an appended record has the last row above it; one inserted in the middle has
    // the row above the one that was current when the insertion began.
    int start = -1;
    if (State() != dsInsert)
        start = CurrentRow() - 1;
    else if (InsertBeforeRow() < 0)
        start = rowCount_ - 1; // appended: the last row stands above it
    else if (previousRecordNo_ > 0 && previousRecordNo_ < rowCount_)
        start = previousRecordNo_ - 1;
    for (int row = std::min(start, rowCount_ - 1);;) {
        // Hidden rows are passed over. Forward-only, the walk stops at the first row no longer
        // kept, since asking for its value would raise an error.
        for (; row >= 0 && RowKept(row); --row)
            if (RowVisible(row)) {
                value = GetRowValue(row, fieldNo);
                return;
            }
        // Above row 0 there may be rows not read yet.
        const int placed = row < 0 ? FetchEarlier() : 0;
        if (placed <= 0)
            return;
        // Rows read earlier are placed in front and push the known ones down. If 50 arrive, the
        // old row 0 is now row 50, and the search goes on at 49.
        row = placed - 1;
    }
}

bool TIBCustomDataSet::AddRefreshCondition(const QString& condition) {
    int index = 0;
    if (refreshConditions_.Find(condition, index))
        return false;
    auto pairs = std::make_unique<TRefreshPairs>();
    // Ownership is released after the list has accepted the object; if the addition throws, it is
    // still freed here.
    refreshConditions_.AddObject(condition, pairs.get());
    (void)pairs.release(); // the list owns it now
    return true;
}

void TIBCustomDataSet::ClearRefreshConditions() {
    refreshConditions_.Clear();
}

// Turns each condition text into pairs of column and expected value, against the present select.
// It runs at each refresh because the columns may have changed since the condition was added.
void TIBCustomDataSet::ParseRefreshConditions() {
    for (int i = 0; i < refreshConditions_.Count(); ++i) {
        auto* pairs = static_cast<TRefreshPairs*>(refreshConditions_.Objects(i));
        pairs->Clear();
        pairs->Columns.clear();
        StringToList(refreshConditions_[i], pairs, true, true, TQelCharSet(";"), TQelCharSet("'\""),
                     QLatin1Char('='), false);
        for (int p = 0; p < pairs->Count(); ++p) {
            QString name, expected;
            SplitPair(pairs->Strings(p), name, expected);
            if (expected.isEmpty() && pairs->Strings(p) != name)
                pairs->SetStrings(p, name);
            // Pairs carry the field of their select column (the database key has none).
            const int sqlIndex = qSelect_->FieldIndex(name);
            int fieldNo = 0;
            // The statement's index has to be found among the columns, as both drift apart when a
            // descriptor was left out. 0 marks a name the dataset does not have.
            for (size_t c = 0; sqlIndex >= 0 && c < columns_.size(); ++c)
                if (columns_[c].SqlIndex == sqlIndex)
                    fieldNo = int(c) + 1;
            pairs->Columns.push_back(fieldNo);
        }
        // From the end, so that deleting a pair does not move those still to be looked at.
        for (int p = pairs->Count() - 1; p >= 0; --p)
            if (pairs->Columns[size_t(p)] == 0) {
                pairs->Delete(p);
                pairs->Columns.erase(pairs->Columns.begin() + p);
            }
        // A condition with no usable pair cannot pick out rows, so the whole list is replaced by
        // one empty condition, which matches every row: rather too many rows refreshed than some
        // left old. The list being walked has changed, hence the return.
        if (pairs->Count() == 0) {
            ClearRefreshConditions();
            AddRefreshCondition(QString());
            return;
        }
    }
}

// Pairs within a condition must all hold; among the conditions one is enough. With "A=1;B=2" and
// "A=3", a row with A = 3 matches whatever its B is.
bool TIBCustomDataSet::RowMatchesConditions(int row) const {
    for (int i = 0; i < refreshConditions_.Count(); ++i) {
        if (refreshConditions_[i].isEmpty())
            return true;
        const auto* pairs = static_cast<const TRefreshPairs*>(refreshConditions_.Objects(i));
        bool holds = true;
        for (int p = 0; holds && p < pairs->Count(); ++p) {
            QString name, expected;
            SplitPair(pairs->Strings(p), name, expected);
            const Variant actual = GetRowValue(row, pairs->Columns[size_t(p)]);
            // A text that does not convert to the column's kind simply does not match.
            holds = SameVariant(actual, StringToVariant(expected, actual, true));
        }
        if (holds)
            return true;
    }
    return false;
}

bool TIBCustomDataSet::RefreshByConditions() {
    // The conditions serve for one call and are dropped on every way out, also after an error.
    struct ClearAtExit {
        TIBCustomDataSet* ds;
        ~ClearAtExit() { ds->ClearRefreshConditions(); }
    } clearAtExit{this};
    if (!Active() || IsEmpty() || refreshConditions_.Count() == 0)
        return false;
    // Read again from the start, the rows keep their numbers only when all were there.
    if (!HasRefreshSQL())
        FetchAllEarlier();
    const int current = CurrentRow();
    bool reread = false;
    // Without a refresh statement single rows cannot be read again, so the whole select runs once
    // more and the conditions play no part.
    if (!HasRefreshSQL()) {
        DisableControls();
        try {
            ReExecuteSelect();
            reread = true;
        } catch (...) {
            EnableControls();
            throw;
        }
        EnableControls();
    } else {
        const std::unique_ptr<TIBSQL> temporary = UpdateObjectRefreshSQL();
        TIBSQL& sql = temporary ? *temporary : *qRefresh_;
        ParseRefreshConditions();
        for (int row = 0; row < rowCount_; ++row) {
            // A row refreshed here keeps its place; its new values may no longer match the
            // conditions or the order of the select.
            if (!RowKept(row) || !RowVisible(row) || !RowMatchesConditions(row))
                continue;
            RefreshRowWith(sql, row);
            reread = true;
        }
    }
    if (!reread)
        return false;
    if (current >= 0) {
        // After a new run only the rows needed to reach the former position are fetched. If fewer
        // exist now, the last one becomes current.
        while (current >= rowCount_ && FetchMoreRows()) {
        }
        SetCurrentRow(std::min(current, rowCount_ - 1));
    } else {
        SetCurrentRow(rowCount_ > 0 ? 0 : -1);
    }
    Resync();
    return true;
}

// ---- TIBDataSet -------------------------------------------------------------------------------

TIBDataSet::TIBDataSet(QObject* owner) : TIBCustomDataSet(owner) {}

TIBDataSet::~TIBDataSet() = default;

void TIBDataSet::SetFiltered(bool value) {
    // Closed before the setting changes and opened after it, so the rows are read anew under the
    // new setting; on a closed dataset just the setting changes.
    if (value != Filtered() && Active()) {
        Close();
        TIBCustomDataSet::SetFiltered(value);
        Open();
        return;
    }
    TIBCustomDataSet::SetFiltered(value);
}

void TIBDataSet::SetParamsForOpen() {
    if (GetDataSource())
        InternalSetParamsFromCursor();
}

// ---- TIBQuery ---------------------------------------------------------------------------------

TIBQuery::TIBQuery(QObject* owner) : TIBCustomDataSet(owner) {}

TIBQuery::~TIBQuery() = default;

void TIBQuery::SQLChanged(QObject* sender) {
    TIBCustomDataSet::SQLChanged(sender);
    // Just the select's text defines the query's parameters; the writing statements take theirs
    // from the record.
    if (sender != &QSelect())
        return;
    QStringList names;
    try {
        PreprocessSQL(QSelect().SQLText(), true, names);
    } catch (const EIBClientError&) {
        return; // a text being typed; the prepare reports it
    }
    // Values survive a text change for the names that stay.
    TParams fresh;
    // A name used several times in the text makes one parameter.
    for (const QString& n : names) {
        if (fresh.FindParam(n))
            continue;
        TParam* param = fresh.CreateParam(ftUnknown, n, ptInput);
        if (const TParam* old = params_.FindParam(n))
            param->Assign(*old);
        // Set again after Assign, so that the parameter carries the name as written in the new
        // text.
        param->SetName(n);
    }
    params_.Assign(fresh);
}

void TIBQuery::CopyParams() {
    for (int i = 0; i < params_.Count(); ++i) {
        const TParam* p = params_[i];
        // A parameter nobody gave a value is skipped, so a value that came from the master for
        // that name is not overwritten with null.
        if (!p->Bound())
            continue;
        TIBXSQLVAR* var = QSelect().Params().GetXSQLVarByName(p->Name());
        if (!var)
            continue;
        if (p->IsNull())
            var->SetIsNull(true);
        else if (VarIsArray(p->Value()))
            var->SetAsBytes(p->AsBlob()); // the bytes of a BLOB (SetAsBlob)
        else
            var->SetAsVariant(p->Value());
    }
}

void TIBQuery::SetParamsForOpen() {
    if (GetDataSource())
        InternalSetParamsFromCursor();
    // After the master's values, so one the program has bound itself wins over a master field of
    // the same name.
    CopyParams();
}

void TIBQuery::ExecSQL() {
    ActivateConnection();
    ActivateTransaction();
    // The statement's parameters exist once it is prepared, so the copying comes after. The
    // transaction is started before, or the prepare would give it back and lose the handle.
    // InternalExecQuery repeats these steps and finds them done.
    InternalPrepare();
    CopyParams();
    InternalExecQuery();
}

// ---- TIBTable ---------------------------------------------------------------------------------

namespace {

const char* const kTableColumns =
    "select R.RDB$FIELD_NAME, F.RDB$COMPUTED_BLR from RDB$RELATION_FIELDS R join RDB$FIELDS F "
    "on F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE where R.RDB$RELATION_NAME = :tableName "
    "order by R.RDB$FIELD_POSITION";

// The segments come in key order, which GenerateStatements keeps for the default sorting and the
// conditions.
const char* const kPrimaryKey =
    "select a.RDB$FIELD_NAME from RDB$INDEX_SEGMENTS a join RDB$RELATION_CONSTRAINTS b on "
    "a.RDB$INDEX_NAME = b.RDB$INDEX_NAME where b.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and "
    "b.RDB$RELATION_NAME = :tableName order by a.RDB$FIELD_POSITION ";

// The name as the catalogue stores it: a quoted name without its quotes, any other upper-cased.
QString CatalogName(const QString& quoted) {
    if (quoted.size() >= 2 && quoted.startsWith(QLatin1Char('"')) &&
        quoted.endsWith(QLatin1Char('"')))
        return quoted.mid(1, quoted.size() - 2)
            .replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return quoted;
}

} // namespace

TIBTable::TIBTable(QObject* owner) : TIBCustomDataSet(owner) {}

TIBTable::~TIBTable() = default;

void TIBTable::SetTableName(const QString& value) {
    if (value == tableName_)
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    // The statements contain the table's name, so they have to be generated again at the next
    // prepare.
    UnPrepare();
    tableName_ = value;
}

void TIBTable::SetReadOnly(bool value) {
    if (value == readOnly_)
        return;
    if (Active())
        IBDataSetError(Text(kDatasetOpen));
    UnPrepare();
    readOnly_ = value;
}

void TIBTable::SetIndexFieldNames(const QString& value) {
    if (value == indexFieldNames_)
        return;
    indexFieldNames_ = value;
    Regenerate();
}

QString TIBTable::PrimaryIndexFields() const {
    // The key fields are known once the statements have been generated; before that the result is
    // empty.
    QStringList keys;
    for (int i = 0; i < PKFields().Count(); ++i)
        keys << QuoteSQLName(PKFields()[i], true);
    return keys.join(u';');
}

void TIBTable::SetFilter(const QString& text) {
    if (text == Filter())
        return;
    TIBCustomDataSet::SetFilter(text);
    // The filter becomes part of the select's where clause, so a change means a new statement and
    // a new read. While it is off, the text is just stored.
    if (Filtered())
        Regenerate();
}

void TIBTable::SetFiltered(bool value) {
    if (value == Filtered())
        return;
    const bool active = Active();
    if (active)
        Close();
    // Changed while closed, then unprepared, because the where clause depends on it and is written
    // by the next prepare.
    TIBCustomDataSet::SetFiltered(value);
    UnPrepare();
    if (active)
        Open();
}

void TIBTable::Regenerate() {
    const bool active = Active();
    if (active)
        Close();
    UnPrepare();
    if (active)
        Open();
}

void TIBTable::InternalPrepare() {
    if (Prepared())
        return;
    ActivateConnection();
    const bool started = ActivateTransaction();
    try {
        // Generating comes first: it reads the catalogue in this transaction and sets the texts,
        // and each changed text unprepares the dataset. The base prepare then works on the
        // finished select, and the transaction is held from the first query to the last.
        GenerateStatements();
        StatementsGenerated();
        TIBCustomDataSet::InternalPrepare();
    } catch (...) {
        if (started)
            DeactivateTransaction();
        throw;
    }
    if (started)
        DeactivateTransaction();
}

void TIBTable::InternalOpen() {
    // The statements exist only once prepared.
    ActivateConnection();
    ActivateTransaction();
    InternalPrepare();
    // The base refuses to open with an empty select, so the generated text has to be there before
    // it is called.
    TIBCustomDataSet::InternalOpen();
}

void TIBTable::GenerateStatements() {
    PKFields().Clear();
    const QString table = QuoteSQLName(tableName_, false);
    if (table.isEmpty()) {
        // Nothing to read: the select reports "Empty query".
        SetSelectSQL(QString());
        SetInsertSQL(QString());
        SetModifySQL(QString());
        SetDeleteSQL(QString());
        SetRefreshSQL(QString());
        return;
    }
    auto query = [this](const char* text, const QString& relation) {
        auto sql = std::make_unique<TIBSQL>();
        sql->SetDatabase(Database());
        sql->SetTransaction(Transaction());
        sql->SetSQLText(QString::fromLatin1(text));
        sql->ParamByName(QStringLiteral("tableName")).SetAsString(relation);
        sql->ExecQuery();
        return sql;
    };
    const QString relation = CatalogName(table);
    QStringList& stored = storedColumns_;
    stored.clear();
    {
        auto sql = query(kTableColumns, relation);
        // This statement already stands on its first row, so the end is tested before the first
        // read and Next() comes at the end of each round.
        for (bool more = !sql->Eof(); more; more = sql->Next() != nullptr)
            if (sql->Fields(1).IsNull())
                stored << QuoteSQLName(sql->Fields(0).AsString().trimmed(), true);
        sql->Close();
    }
    {
        auto sql = query(kPrimaryKey, relation);
        for (bool more = !sql->Eof(); more; more = sql->Next() != nullptr)
            PKFields().Add(sql->Fields(0).AsString().trimmed());
        sql->Close();
    }
    QStringList keys, keyIsOld, keyIsNew;
    for (int i = 0; i < PKFields().Count(); ++i) {
        const QString key = QuoteSQLName(PKFields()[i], true);
        keys << key;
        keyIsOld << key + QStringLiteral(" = :OLD_") + key;
        keyIsNew << key + QStringLiteral(" = :") + key;
    }
    const QString byDBKey = QStringLiteral("RDB$DB_KEY = :IBX_INTERNAL_DBKEY");
    // The update and delete look for the row by its old key, because the key itself may have been
    // edited; the refresh looks for it by the new one, under which the row is found after the
    // post. With key ID these are "ID = :OLD_ID" and "ID = :ID". A table without a primary key is
    // addressed by its database key.
    const QString oldRow = keys.isEmpty() ? byDBKey : keyIsOld.join(QStringLiteral(" and "));
    const QString newRow = keys.isEmpty() ? byDBKey : keyIsNew.join(QStringLiteral(" and "));
    const QString select = QStringLiteral("select RDB$DB_KEY as IBX_INTERNAL_DBKEY, T.* from ") +
                           table + QStringLiteral(" T");
    QStringList order;
    for (const QString& column : indexFieldNames_.split(u';', Qt::SkipEmptyParts))
        order << QuoteSQLName(column, false);
    // Without index fields the rows come in the order of the primary key, and without one of those
    // in whatever order the engine gives.
    if (order.isEmpty())
        order = keys;
    // In parentheses, so an "or" inside the filter stays together whatever is joined to it.
    const QString where = Filtered() && !Filter().trimmed().isEmpty()
                              ? QStringLiteral(" where (") + Filter() + u')'
                              : QString();
    SetSelectSQL(select + where +
                 (order.isEmpty()
                      ? QString()
                      : QStringLiteral(" order by ") + order.join(QStringLiteral(", "))));
    SetRefreshSQL(select + QStringLiteral(" where ") + newRow);
    // Empty texts are how the dataset learns that it cannot be edited: CanModify and the checks
    // before an edit, insert or delete look at them.
    if (readOnly_ || stored.isEmpty()) {
        SetInsertSQL(QString());
        SetModifySQL(QString());
        SetDeleteSQL(QString());
        return;
    }
    QStringList values, assignments;
    // For the columns ID and NAME this builds "insert into T (ID, NAME) values (:ID, :NAME)" and
    // "update T set ID = :ID, NAME = :NAME where ID = :OLD_ID". Since the update writes the
    // columns from one user's copy, PostStoredRow merges in what changed meanwhile.
    for (const QString& column : stored) {
        values << QLatin1Char(':') + column;
        assignments << column + QStringLiteral(" = :") + column;
    }
    SetInsertSQL(QStringLiteral("insert into ") + table + QStringLiteral(" (") +
                 stored.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
                 values.join(QStringLiteral(", ")) + QLatin1Char(')'));
    SetModifySQL(QStringLiteral("update ") + table + QStringLiteral(" set ") +
                 assignments.join(QStringLiteral(", ")) + QStringLiteral(" where ") + oldRow);
    SetDeleteSQL(QStringLiteral("delete from ") + table + QStringLiteral(" where ") + oldRow);
}

// Copies the handlers alone, not the links to database and transaction. They will be called with
// this dataset as sender, not with the source.
void TIBCustomDataSet::AssignConnectionEvents(const TIBCustomDataSet& source) {
    BeforeDatabaseDisconnect = source.BeforeDatabaseDisconnect;
    AfterDatabaseDisconnect = source.AfterDatabaseDisconnect;
    DatabaseFree = source.DatabaseFree;
    BeforeTransactionEnd = source.BeforeTransactionEnd;
    AfterTransactionEnd = source.AfterTransactionEnd;
    TransactionFree = source.TransactionFree;
}
