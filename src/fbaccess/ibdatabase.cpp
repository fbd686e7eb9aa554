/*
 * Holds an attachment to an InterBase or Firebird database, the transactions that run on it and
 * the links by which statement objects reach both, all through the client library's isc_ calls.
 * Databases, transactions and links point at each other through slot lists, where leaving empties
 * a slot and keeps the indexes of the others valid. A connect builds the parameter block,
 * attaches, reads the dialect and then tells the links. A close goes the other way: transactions
 * end first, links are told, cached statements are freed, and only then is the attachment detached
 * or handed over. Most library results pass through Call, which notes activity for the idle timers
 * and raises on a failed status.
 */
#include "fbaccess/ibdatabase.h"

#include "base/qelbase.h"
#include "base/trace.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/dpb.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exceptions.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

using qel::detail::FbAttachment;
using qel::detail::FbStatus;
using qel::detail::FbTransaction;

namespace {

// Callers sort, add to or delete from the copy while the source list stays as it was.
std::unique_ptr<TStringList> CopyOf(const TStringList& list) {
    auto copy = std::make_unique<TStringList>();
    copy->Assign(list);
    return copy;
}

// First free slot (or a new one at the end); returns its index.
template <typename T> int PutInSlot(std::vector<T*>& list, T* item) {
    // With slots [A, null, C] a new item gets index 1; with [A, B] it gets index 2.
    auto free = std::find(list.begin(), list.end(), nullptr);
    if (free != list.end()) {
        *free = item;
        return int(free - list.begin());
    }
    list.push_back(item);
    return int(list.size()) - 1;
}

// A null item gives -1 at once, because a search for null would find a free slot.
template <typename T> int SlotOf(const std::vector<T*>& list, const T* item) {
    if (!item)
        return -1;
    auto it = std::find(list.begin(), list.end(), item);
    return it == list.end() ? -1 : int(it - list.begin());
}

// The size of the list also counts emptied slots, so the members have to be counted one by one.
template <typename T> int CountUsed(const std::vector<T*>& list) {
    return int(std::count_if(list.begin(), list.end(), [](T* p) { return p != nullptr; }));
}

// An index out of range gives null. That includes the -1 of a failed SlotOf, so the Remove methods
// can be given the result of a search without a test.
template <typename T> T* SlotAt(const std::vector<T*>& list, int index) {
    return index >= 0 && index < int(list.size()) ? list[std::size_t(index)] : nullptr;
}

// Runs `work` for every used slot by index, so that members leaving during the loop are safe.
// When `swallow` is set, a failure of one member does not stop the others.
template <typename T, typename Work>
void ForEachSlot(const std::vector<T*>& list, bool swallow, Work work) {
    // The size is read again on each pass and the vector is indexed afresh, so members that join
    // at the end during the loop are visited too, even if the vector has moved.
    for (std::size_t i = 0; i < list.size(); ++i) {
        T* item = list[i];
        if (!item)
            continue;
        if (!swallow) {
            work(item);
            continue;
        }
        try {
            work(item);
        } catch (const std::exception& e) {
            // Just exceptions derived from std::exception are held back here; others still leave
            // the loop.
            TraceException(&e);
        }
    }
}

// The first line whose lower-cased text holds `name` at its start or right after "isc_dpb_".
int IndexOfDBConst(const TStringList& params, const QString& name) {
    for (int i = 0; i < params.Count(); ++i) {
        // "isc_dpb_" is 8 characters long, so "sql_role_name=X" matches at 0 and
        // "isc_dpb_sql_role_name=X" at 8. The line is lower-cased but `name` is not, so callers
        // pass it in lower case.
        const qsizetype at = params.Strings(i).toLower().indexOf(name);
        if (at == 0 || at == 8)
            return i;
    }
    return -1;
}

QString AfterFirstEquals(const QString& line) {
    // Later equals signs belong to the value: "a=b=c" gives "b=c". A line without one gives an
    // empty string.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// The index of the role's line, -1 without one; `role` gets the role it names.
int RoleLine(const TStringList& params, QString& role) {
    const int index = IndexOfDBConst(params, QStringLiteral("sql_role_name"));
    role = index >= 0 ? AfterFirstEquals(params.Strings(index)) : QString();
    return index;
}

// A transaction ended because its attachment goes away cannot be kept: the retaining actions
// become their plain counterparts.
TTransactionAction FinalAction(TTransactionAction action) {
    switch (action) {
    case TACommitRetaining:
        return TACommit;
    case TARollbackRetaining:
        return TARollback;
    default:
        return action;
    }
}

// Zero switches the timer off, a positive value restarts the interval from now, and a negative one
// raises before the timer is touched.
void SetTimer(QTimer* timer, int ms) {
    if (ms < 0)
        throw EIBClientError(ibxeTimeoutNegative);
    timer->stop();
    timer->setInterval(ms);
    if (ms > 0)
        timer->start();
}

const QString kAdminRole = QStringLiteral("RDB$ADMIN");

} // namespace

// ---------------------------------------------------------------------------------------------
// TIBDatabase

TIBDatabase::TIBDatabase(QObject* owner)
    : QObject(owner), handle_(std::make_unique<FbAttachment>()), timer_(new QTimer(this)) {
    // The first handler raises while the database is connected; the second marks the parameter
    // block as stale and works out the code page again.
    params_.OnChanging = [this](TObject*) { ParamsChanging(); };
    params_.OnChange = [this](TObject*) { ParamsChanged(); };
    internalTransaction_ = std::make_unique<TIBTransaction>();
    // This enters the internal transaction in transactions_ like any other, so a close ends it
    // too. FindDefaultTransaction has to pass over it for the same reason.
    internalTransaction_->SetDefaultDatabase(this);
    connect(timer_, &QTimer::timeout, this, [this] { IdleTimerTick(); });
}

// An attachment another database handed over, or one being made ahead on a worker thread, with
// what it was made for.
struct TIBDatabase::THandedOver {
    FbAttachment attachment;
    QString databaseName;
    QByteArray canonicalDpb;
    // An attach made ahead: its thread, and how the attach ended once the thread is joined.
    std::thread worker;
    FbStatus status;

    // Until this returns, `attachment` and `status` belong to the worker and must not be read. It
    // can be called again, or without a worker, because a joined or unstarted thread is not
    // joinable.
    void Wait() {
        if (worker.joinable())
            worker.join();
    }
    // The join must come before the members go: the worker writes to two of them, and destroying a
    // joinable std::thread terminates the program.
    ~THandedOver() { Wait(); }
};

namespace {

// The attach itself: on failure `target` stays empty and `status` holds the error.
void AttachTo(FbStatus& status, const QByteArray& name, const QByteArray& dpb,
              FbAttachment& target) noexcept {
    // Lengths go to the library as short, so callers compare the name with 32767 bytes first. The
    // function raises nothing itself, which lets a worker thread run it and leave the error in
    // `status`.
    isc_attach_database(status.Get(), short(name.size()), name.constData(), target.Ptr(),
                        short(dpb.size()), dpb.constData());
    if (status.Failed())
        target.Abandon(); // the library left no attachment behind
}

} // namespace

// Takes ownership of a handle that still refers to a statement, to be kept until the detach. An
// empty one is destroyed on return.
void TIBDatabase::HoldStatementHandle(std::unique_ptr<qel::detail::FbStatement> handle) {
    if (handle && *handle)
        heldStatements_.push_back(std::move(handle));
}

namespace {
// Statements kept per attachment: texts with literals differ per row or table, so the number is
// bounded.
constexpr size_t kMaxKeptStatements = 64;
} // namespace

// Searches from the newest entry back for exactly the same bytes and removes what it finds, so one
// handle is never lent to two users. Without a match the result has no handle.
TIBDatabase::TKeptStatement TIBDatabase::TakeKeptStatement(const QByteArray& text) noexcept {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->first == text) {
            TKeptStatement found = std::move(it->second);
            // The base of a reverse iterator lies one past its element. For a match at index 1,
            // it.base() is at index 2 and std::next(it).base() is at index 1, the entry to erase.
            kept_.erase(std::next(it).base());
            return found;
        }
    }
    return {};
}

// Takes a statement back into the cache, but only while connected and if `generation` equals the
// current DDL count; otherwise the statement is dropped.
void TIBDatabase::KeepStatement(const QByteArray& text, TKeptStatement statement,
                                unsigned generation) noexcept {
    if (!statement.handle || !*statement.handle)
        return;
    if (Connected() && generation == ddlGeneration_) {
        try {
            // New entries go to the back, so the front is the oldest. At 64 entries that one is
            // dropped first, and the list is at 64 again after the insertion.
            if (kept_.size() >= kMaxKeptStatements) {
                TKeptStatement oldest = std::move(kept_.front().second);
                kept_.erase(kept_.begin());
                DropKept(oldest);
            }
            kept_.emplace_back(text, std::move(statement));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    // Reached when the database is closed, the generation is out of date or memory ran out. In the
    // last case the vector failed to grow before `statement` was moved, so the handle is still
    // here to be dropped.
    DropKept(statement);
}

// Frees the statement in the library. A handle whose release fails is not destroyed but moved to
// heldStatements_.
void TIBDatabase::DropKept(TKeptStatement& statement) noexcept {
    if (!statement.handle || !*statement.handle)
        return;
    FbStatus status;
    isc_dsql_free_statement(status.Get(), statement.handle->Ptr(), DSQL_drop);
    if (!status.Failed()) {
        // The library has already freed the statement, so the wrapper must let go of the handle
        // and not release it a second time.
        statement.handle->Abandon();
        return;
    }
    qel::detail::TraceReleaseFailure("isc_dsql_free_statement", status);
    // The client may still write to the handle until the detach.
    try {
        heldStatements_.push_back(std::move(statement.handle));
    } catch (const std::bad_alloc&) {
        std::vector<std::unique_ptr<qel::detail::FbStatement>> one;
        one.push_back(std::move(statement.handle));
        KeepStatementHandlesForever(one);
    }
}

void TIBDatabase::ReleaseKeptStatements() noexcept {
    std::vector<std::pair<QByteArray, TKeptStatement>> doomed;
    // The swap empties the cache without allocating memory, which suits a noexcept method, and the
    // entries are then dropped from the local list.
    doomed.swap(kept_);
    for (auto& [text, statement] : doomed)
        DropKept(statement);
}

// Two groups of statements are covered: those in the cache are released here, and those in use are
// refused by KeepStatement later. One taken at count 4 and returned after the count has become 5
// no longer matches and is dropped.
void TIBDatabase::NoteDDL() noexcept {
    ++ddlGeneration_;
    ReleaseKeptStatements();
}

TIBDatabase::~TIBDatabase() {
    timer_->stop();
    // This statement is itself linked to the database, so it goes while the lists and the
    // attachment still exist.
    relationDefaults_.reset();
    try {
        if (Connected())
            ForceClose();
    } catch (const std::exception& e) {
        TraceException(&e);
    }
    // DoDatabaseFree normally makes each link leave by itself. The loop after it removes those
    // whose handler raised, since that exception is swallowed here and the link would otherwise
    // keep a pointer to this object.
    ForEachSlot(sqlObjects_, true, [](TIBBase* link) { link->DoDatabaseFree(); });
    for (int i = 0; i < int(sqlObjects_.size()); ++i)
        RemoveSQLObject(i);
    // This also takes the database out of each transaction's own list, so none of them refers to
    // it afterwards.
    for (int i = 0; i < int(transactions_.size()); ++i)
        RemoveTransaction(i);
    // By now the internal transaction no longer lists this database, so its destructor does not
    // reach back into it.
    internalTransaction_.reset();
}

bool TIBDatabase::Connected() const noexcept {
    return bool(*handle_);
}

void TIBDatabase::SetConnected(bool value) {
    // Asking for the present state does nothing and runs no handlers.
    if (value == Connected())
        return;
    if (value) {
        // A handler that raises here prevents the connect, as nothing has been attached yet.
        if (BeforeConnect)
            BeforeConnect(this);
        InternalConnect();
        if (AfterConnect)
            AfterConnect(this);
    } else {
        if (BeforeDisconnect)
            BeforeDisconnect(this);
        InternalClose(false);
        // The dialect belongs to the attachment that is gone; 1 is also the value ReadDBSQLDialect
        // starts from.
        dbSqlDialect_ = 1;
        if (AfterDisconnect)
            AfterDisconnect(this);
    }
}

// Closes without the BeforeDisconnect and AfterDisconnect handlers. Failures of members and of the
// detach are traced, so they do not keep the database open.
void TIBDatabase::ForceClose() {
    if (!Connected())
        return;
    InternalClose(true);
    dbSqlDialect_ = 1;
}

void TIBDatabase::HandOverAttachment(TIBDatabase& to) {
    CheckActive();
    to.CheckInactive();
    auto given = std::make_unique<THandedOver>();
    given->databaseName = databaseName_;
    // Taken before the close, in the form InternalConnect compares, so that `to` uses the
    // attachment only if its own name and parameters are the same.
    given->canonicalDpb = CanonicalDPB(*ParamsForAttach(loginPrompt_));
    // While this pointer is set, InternalClose moves the attachment to it and does not detach.
    handOverTo_ = &given->attachment;
    // Also when a handler raises once the attachment has moved (after the close).
    const auto handOver = qScopeGuard([&] {
        handOverTo_ = nullptr;
        // If the close failed before the move, the attachment here is empty, so `to` keeps
        // whatever it held before.
        if (given->attachment)
            to.handedOver_ = std::move(given);
    });
    Close();
}

void TIBDatabase::AttachAhead() {
    CheckInactive();
    CheckDatabaseName();
    QString role;
    RoleLine(params_, role);
    QByteArray name = databaseName_.toUtf8();
    // A prompt needs the user, and the admin role needs either a second attachment without the
    // role or a rewritten role line. Both are handled in InternalConnect.
    if (loginPrompt_ || role == kAdminRole || role == kAdminRole + QLatin1Char('!') ||
        name.size() > std::numeric_limits<short>::max())
        return; // the connect does it all, or reports the name
    const auto params = ParamsForAttach(false);
    auto ahead = std::make_unique<THandedOver>();
    ahead->databaseName = databaseName_;
    ahead->canonicalDpb = CanonicalDPB(*params);
    // The raw pointer stays valid when the unique_ptr is moved to handedOver_, because the object
    // itself does not move and its destructor joins the thread.
    THandedOver* a = ahead.get();
    try {
        // The worker owns its copies of the name and the parameter block and does not touch the
        // database object. A failure stays in `status` until InternalConnect raises it on its own
        // thread.
        a->worker = std::thread([a, name = std::move(name), dpb = GenerateDPB(*params)] {
            AttachTo(a->status, name, dpb, a->attachment);
        });
    } catch (const std::system_error&) {
        return; // no thread to be had: the connect attaches by itself
    }
    // One made earlier is waited for and detached.
    handedOver_ = std::move(ahead);
}

// Sorting makes lists with the same lines in a different order yield the same bytes. The result is
// used for comparison; the attach itself uses the lines in their own order.
QByteArray TIBDatabase::CanonicalDPB(const TStringList& params) {
    auto sorted = CopyOf(params);
    sorted->Sort();
    return GenerateDPB(*sorted);
}

void TIBDatabase::SetDatabaseName(const QString& value) {
    // Setting the same name again is allowed while connected; a different one raises.
    if (value == databaseName_)
        return;
    CheckInactive();
    databaseName_ = value;
}

void TIBDatabase::SetDefaultTransaction(TIBTransaction* value) {
    if (value == defaultTransaction_)
        return;
    // The former default leaves the list only if its own default database is another one. If it is
    // based on this database it remains listed and is still ended on close.
    if (defaultTransaction_ && defaultTransaction_->DefaultDatabase() != this)
        RemoveTransaction(FindTransaction(defaultTransaction_));
    if (value) {
        AddTransaction(value);
        value->AddDatabase(this);
    }
    defaultTransaction_ = value;
}

int TIBDatabase::IdleTimer() const noexcept {
    return timer_->interval();
}

void TIBDatabase::SetIdleTimer(int ms) {
    SetTimer(timer_, ms);
}

void TIBDatabase::SetSQLDialect(int value) {
    // While connected, the dialect may not exceed that of the database: 3 raises on a dialect 1
    // database. While closed, 3 is accepted and InternalConnect lowers it if need be.
    if (value < 1 || (Connected() && value > dbSqlDialect_))
        throw EIBClientError(ibxeSQLDialectInvalid);
    sqlDialect_ = value;
}

QString TIBDatabase::ConvertToSys(const QByteArray& bytes) const {
    return CodePageToString(bytes, codePage_);
}

QByteArray TIBDatabase::ConvertFromSys(const QString& text) const {
    return StringToCodePage(text, codePage_);
}

void TIBDatabase::CheckActive() const {
    if (!Connected())
        throw EIBClientError(ibxeDatabaseClosed);
}

void TIBDatabase::CheckInactive() const {
    if (Connected())
        throw EIBClientError(ibxeDatabaseOpen);
}

void TIBDatabase::CheckDatabaseName() const {
    if (databaseName_.isEmpty())
        throw EIBClientError(ibxeDatabaseNameMissing);
}

// Activity is noted before the check, so a call that failed counts as use too. The check raises on
// a failed status.
void TIBDatabase::Call(const FbStatus& status, const QString& operation) {
    NoteActivity();
    status.Check(codePage_, operation);
}

int TIBDatabase::AddSQLObject(TIBBase* link) {
    const int index = PutInSlot(sqlObjects_, link);
    QObject* owner = link->Owner();
    // The class is tested by name through Qt's meta-object. An owner with several links is entered
    // in dataSets_ once.
    if (owner && owner->inherits("TIBCustomDataSet") &&
        std::find(dataSets_.begin(), dataSets_.end(), owner) == dataSets_.end())
        dataSets_.push_back(owner);
    return index;
}

void TIBDatabase::RemoveSQLObject(int index) {
    TIBBase* link = SlotAt(sqlObjects_, index);
    if (!link)
        return;
    // The slot is emptied and not erased, as erasing would shift the indexes that other links have
    // stored. Clearing the link's own fields tells it that it has left.
    sqlObjects_[std::size_t(index)] = nullptr;
    link->database_ = nullptr;
    link->indexInDatabase_ = -1;
    auto it = std::find(dataSets_.begin(), dataSets_.end(), link->Owner());
    if (it != dataSets_.end())
        dataSets_.erase(it);
}

int TIBDatabase::SQLObjectCount() const noexcept {
    return CountUsed(sqlObjects_);
}

// Made on first use and then shared by later callers, so a new use replaces whatever the statement
// held before.
TIBSQL& TIBDatabase::RelationDefaultsStatement() {
    if (!relationDefaults_) {
        relationDefaults_ = std::make_unique<TIBSQL>();
        relationDefaults_->SetDatabase(this);
    }
    return *relationDefaults_;
}

// Returns -1 for null and also for a transaction already listed, so -1 need not mean that it is
// absent.
int TIBDatabase::AddTransaction(TIBTransaction* transaction) {
    if (!transaction || FindTransaction(transaction) >= 0)
        return -1;
    // The slot must be filled before the transaction is told: its AddDatabase calls back here,
    // finds itself listed and stops the recursion.
    const int index = PutInSlot(transactions_, transaction);
    transaction->AddDatabase(this);
    return index;
}

void TIBDatabase::RemoveTransaction(int index) {
    TIBTransaction* transaction = SlotAt(transactions_, index);
    if (!transaction)
        return;
    // Emptying the slot first ends the mutual recursion: RemoveDatabase calls back with
    // FindTransaction's -1, SlotAt gives null and the second call returns.
    transactions_[std::size_t(index)] = nullptr;
    transaction->RemoveDatabase(transaction->FindDatabase(this));
    if (defaultTransaction_ == transaction)
        defaultTransaction_ = nullptr;
}

int TIBDatabase::FindTransaction(const TIBTransaction* transaction) const noexcept {
    return SlotOf(transactions_, transaction);
}

// Without an explicit default, takes the first listed transaction whose own default database is
// this one. The internal transaction would qualify too and is left out, so links do not adopt it.
TIBTransaction* TIBDatabase::FindDefaultTransaction() const noexcept {
    if (defaultTransaction_)
        return defaultTransaction_;
    for (TIBTransaction* transaction : transactions_)
        if (transaction && transaction->DefaultDatabase() == this &&
            transaction != internalTransaction_.get())
            return transaction;
    return nullptr;
}

int TIBDatabase::TransactionCount() const noexcept {
    return CountUsed(transactions_);
}

TIBTransaction* TIBDatabase::Transactions(int index) const noexcept {
    return SlotAt(transactions_, index);
}

QObject* TIBDatabase::DataSets(int index) const {
    // Raises on a bad index, where Transactions gives null.
    if (index < 0 || index >= DataSetCount())
        throw Exception(QStringLiteral("Invalid Index to DataSets"));
    return dataSets_[std::size_t(index)];
}

void TIBDatabase::ParamsChanging() {
    CheckInactive();
}

void TIBDatabase::ParamsChanged() {
    paramsChanged_ = true;
    CheckCodePage();
}

void TIBDatabase::CheckCodePage() {
    // Upper-casing lets "none" match "NONE". A missing or empty lc_ctype means Windows-1252, which
    // is not the same as NONE.
    const QString value = params_.Values(QStringLiteral("lc_ctype")).toUpper();
    unsigned codePage;
    if (value == QLatin1String("NONE"))
        codePage = kCodePageNone;
    else if (value.isEmpty())
        codePage = kCodePageWin1252;
    else
        codePage = GetCodePageByName(value);
    codePage_ = codePage;
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("TIBDatabase.CheckCodePage(") + databaseName_ +
                         QStringLiteral(", lc_ctype=\"") + value +
                         QStringLiteral("\"): Change client codepage to ") +
                         QString::number(codePage));
}

bool TIBDatabase::Login() {
    // A nested call, for example when the login handler tries to connect, gets false, which
    // InternalConnect turns into a cancelled operation.
    if (loginInProgress_)
        return false;
    if (!OnLogin)
        throw Exception(QStringLiteral("El dialogo de login de ibexpress está desactivado."));
    loginInProgress_ = true;
    // The flag is cleared by a destructor, so a handler that raises does not block later logins.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{loginInProgress_};
    // The handler edits a copy, so if it raises, params_ is unchanged.
    auto loginParams = CopyOf(params_);
    OnLogin(this, loginParams.get());
    params_.Assign(*loginParams);
    HidePassword();
    return true;
}

// Moves the first password line out of the visible parameters into heldPassword_, from where
// ParamsForAttach can add it again. Without such a line the password held before stays in force.
void TIBDatabase::HidePassword() {
    for (int i = 0; i < params_.Count(); ++i) {
        if (params_.Names(i).trimmed().toLower().startsWith(QLatin1String("password"))) {
            heldPassword_ = params_.ValueFromIndex(i);
            params_.Delete(i);
            return;
        }
    }
}

std::unique_ptr<TStringList> TIBDatabase::ParamsForAttach(bool addHeldPassword) const {
    // Extra lines are added after the copied ones, so an index found in params_ also fits the
    // copy; InternalConnect relies on this for the role line.
    auto copy = CopyOf(params_);
    if (addHeldPassword && heldPassword_)
        copy->Add(QStringLiteral("password=") + *heldPassword_);
    // A server that takes the connection and never answers would hold the attach for the
    // client's own three minutes: give up sooner, unless the caller chose.
    if (copy->IndexOfName(QStringLiteral("connect_timeout")) < 0)
        copy->Add(QStringLiteral("connect_timeout=") + QString::number(kConnectTimeoutSeconds));
    return copy;
}

void TIBDatabase::Attach(FbAttachment& target, const QByteArray& dpb, const char* what) {
    const QByteArray name = databaseName_.toUtf8();
    if (name.size() > std::numeric_limits<short>::max())
        throw Exception(QStringLiteral("Database name is longer than 32767 bytes"));
    FbStatus status;
    AttachTo(status, name, dpb, target);
    CallAttach(status, what);
}

// Kept apart from the attach so that the outcome of an attach made on a worker can be raised
// later, on the connecting thread.
void TIBDatabase::CallAttach(const FbStatus& status, const char* what) {
    Call(status,
         QStringLiteral("isc_attach_database (%1) %2").arg(QLatin1String(what), databaseName_));
}

void TIBDatabase::ReadDBSQLDialect() {
    const char item = isc_info_db_sql_dialect;
    char buffer[32] = {};
    FbStatus status;
    isc_database_info(status.Get(), handle_->Ptr(), 1, &item, sizeof buffer, buffer);
    Call(status, QStringLiteral("isc_database_info ") + databaseName_);
    int dialect = 1; // databases older than dialects do not answer the item
    // The answer is the item byte, a two-byte length with the low byte first, then the value. The
    // bytes item, 1, 0, 3 mean length 1 and dialect 3. Another first byte or a length outside 1 to
    // 4 leaves the dialect at 1.
    if (buffer[0] == isc_info_db_sql_dialect) {
        const auto length = short(isc_vax_integer(buffer + 1, 2));
        if (length > 0 && length <= 4)
            dialect = int(isc_vax_integer(buffer + 3, length));
    }
    dbSqlDialect_ = dialect;
}

void TIBDatabase::InternalConnect() {
    CheckInactive();
    CheckDatabaseName();
    // With the prompt switched off, a password from an earlier login must no longer be used, and
    // the block that contains it has to be built again.
    if (!loginPrompt_ && heldPassword_) {
        heldPassword_.reset();
        paramsChanged_ = true;
    }
    if (loginPrompt_ && !Login())
        throw EIBClientError(ibxeOperationCancelled);
    const bool withHeldPassword = loginPrompt_ && heldPassword_.has_value();
    // The block is kept between connects and rebuilt only after a change.
    if (paramsChanged_) {
        dpb_ = GenerateDPB(*ParamsForAttach(withHeldPassword));
        paramsChanged_ = false;
    }

    // An attachment handed over or made ahead for these very parameters is taken as it is (an
    // attach made ahead that failed fails this connect alike); one made for others is detached
    // once this connect is through.
    std::unique_ptr<THandedOver> given = std::move(handedOver_);
    // The worker must be joined before the attachment and status are read, so a connect may wait
    // here for an attach still under way.
    if (given)
        given->Wait();
    if (given && given->databaseName == databaseName_ &&
        given->canonicalDpb == CanonicalDPB(*ParamsForAttach(withHeldPassword))) {
        CallAttach(given->status, "connect");
        *handle_ = std::move(given->attachment);
    }

    // The role RDB$ADMIN is taken only by a user who also holds an attachment without it.
    FbAttachment roleless;
    QString role;
    const int roleIndex = RoleLine(params_, role);
    if (roleIndex >= 0) {
        // An attachment already taken over skips this test. Otherwise the same parameters without
        // the role line must attach first, and a failure there ends the connect.
        if (role == kAdminRole && !*handle_) {
            auto copy = ParamsForAttach(withHeldPassword);
            copy->Delete(roleIndex);
            Attach(roleless, GenerateDPB(*copy), "role-less");
        } else if (role == kAdminRole + QLatin1Char('!')) {
            auto copy = ParamsForAttach(withHeldPassword);
            copy->SetStrings(roleIndex, QStringLiteral("sql_role_name=") + kAdminRole);
            dpb_ = GenerateDPB(*copy);
        }
    }

    if (!*handle_)
        Attach(*handle_, dpb_, "connect"); // on failure `roleless` detaches on the way out
    if (roleless) {
        FbStatus status;
        isc_detach_database(status.Get(), roleless.Ptr());
        if (status.Failed()) {
            // The main attachment is given up before Call raises, so a failed connect leaves the
            // database closed.
            handle_->Reset();
            Call(status, QStringLiteral("isc_detach_database (role-less) ") + databaseName_);
        }
    }

    // A database whose dialect cannot be read must not stay connected, so the attachment is
    // released before the exception goes on.
    try {
        ReadDBSQLDialect();
    } catch (...) {
        handle_->Reset();
        throw;
    }
    // With 3 requested and a dialect 1 database, sqlDialect_ becomes 1 and keeps that value after
    // a disconnect.
    if (dbSqlDialect_ < sqlDialect_) {
        sqlDialect_ = dbSqlDialect_;
        if (OnDialectDowngradeWarning)
            OnDialectDowngradeWarning(this);
    }
    // An exception from a link ends this loop and reaches the caller with the attachment still
    // open.
    ForEachSlot(sqlObjects_, false, [](TIBBase* link) { link->DoAfterDatabaseConnect(); });
    Monitor("Connect");
}

void TIBDatabase::InternalClose(bool force) {
    CheckActive();
    // Transactions must end while the attachment exists. With `force` a failing member is traced
    // and the rest still follow; without it the first failure stops the close.
    ForEachSlot(transactions_, force, [this](TIBTransaction* transaction) {
        transaction->BeforeDatabaseDisconnect(this);
    });
    ForEachSlot(sqlObjects_, force, [](TIBBase* link) { link->DoBeforeDatabaseDisconnect(); });
    // Done after the links were told, so statements they give back at that point are released too,
    // and before the detach, because freeing them needs the attachment.
    ReleaseKeptStatements();
    if (handOverTo_) {
        *handOverTo_ = std::move(*handle_);
        // The attachment lives on elsewhere, and so may the client's hold on these handles.
        KeepStatementHandlesForever(heldStatements_);
    } else {
        FbStatus status;
        isc_detach_database(status.Get(), handle_->Ptr());
        if (status.Failed()) {
            // Whether the client still holds the handles of a failed detach is not known.
            KeepStatementHandlesForever(heldStatements_);
            // Call raises here, before the handle is abandoned, so an unforced close that fails
            // does not drop the attachment. A forced one goes on and lets go of it.
            if (!force)
                Call(status, QStringLiteral("isc_detach_database ") + databaseName_);
            qel::detail::TraceReleaseFailure("isc_detach_database", status);
            handle_->Abandon();
        } else {
            // The detach cleared them.
            for (auto& held : heldStatements_)
                held->Abandon();
            heldStatements_.clear();
        }
    }
    Monitor("Disconnect");
    ForEachSlot(sqlObjects_, force, [](TIBBase* link) { link->DoAfterDatabaseDisconnect(); });
}

void TIBDatabase::IdleTimerTick() {
    if (!Connected())
        return;
    // The first tick only sets the flag; the next one closes if the flag is still set. A single
    // tick is not enough because it may come right after a call.
    if (!canTimeout_) {
        canTimeout_ = true;
        return;
    }
    try {
        ForceClose();
        if (OnIdleTimer)
            OnIdleTimer(this);
    } catch (const std::exception& e) {
        // Nothing may unwind into the event loop.
        TraceException(&e);
    }
}

void TIBDatabase::Monitor(const char* what) const {
    // The SQL monitor is reduced to trace lines.
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("[%1] %2").arg(QLatin1String(what), databaseName_));
}

// ---------------------------------------------------------------------------------------------
// TIBTransaction

TIBTransaction::TIBTransaction(QObject* owner)
    : QObject(owner), handle_(std::make_unique<FbTransaction>()), timer_(new QTimer(this)) {
    // Parameters may not change during a transaction. A change at another time marks tpb_ for
    // rebuilding at the next start.
    params_.OnChanging = [this](TObject*) { CheckNotInTransaction(); };
    params_.OnChange = [this](TObject*) { tpbChanged_ = true; };
    connect(timer_, &QTimer::timeout, this, [this] { IdleTimerTick(); });
}

TIBTransaction::~TIBTransaction() {
    timer_->stop();
    try {
        // The handle is about to go, so a retaining default action is replaced by its plain form,
        // and the end is forced so that a failed commit cannot leave the transaction open.
        if (Active())
            EndTransaction(FinalAction(defaultAction_), true);
    } catch (const std::exception& e) {
        TraceException(&e);
    }
    ForEachSlot(sqlObjects_, true, [](TIBBase* link) { link->DoTransactionFree(); });
    for (int i = 0; i < int(sqlObjects_.size()); ++i)
        RemoveSQLObject(i);
    // Each removal also takes this transaction out of the database's list, which would otherwise
    // keep a pointer to a destroyed object.
    for (int i = 0; i < int(databases_.size()); ++i)
        RemoveDatabase(i);
}

bool TIBTransaction::Active() const noexcept {
    return bool(*handle_);
}

// Switching off always rolls back, whatever defaultAction_ says; no change of state does nothing.
void TIBTransaction::SetActive(bool value) {
    if (value && !Active())
        StartTransaction();
    else if (!value && Active())
        EndTransaction(TARollback, false);
}

void TIBTransaction::StartTransaction() {
    CheckNotInTransaction();
    CheckDatabasesInList();
    // Each listed database must be connected, as a single call starts the transaction on all of
    // them.
    for (TIBDatabase* database : databases_)
        if (database && !database->Connected())
            throw EIBClientError(ibxeDatabaseClosed);
    if (tpbChanged_) {
        tpb_ = GenerateTPB(params_);
        tpbChanged_ = false;
    }
    // One block per database, laid out as the library reads it.
    struct TransactionExistenceBlock {
        isc_db_handle* database;
        int tpbLength;
        const char* tpb;
    };
    // All blocks share one tpb_, which must not change until the call returns. Empty parameters
    // are passed as length 0 with a null pointer.
    std::vector<TransactionExistenceBlock> blocks;
    for (TIBDatabase* database : databases_)
        if (database)
            blocks.push_back({database->Handle().Ptr(), int(tpb_.size()),
                              tpb_.isEmpty() ? nullptr : tpb_.constData()});
    FbStatus status;
    isc_start_multiple(status.Get(), handle_->Ptr(), short(blocks.size()), blocks.data());
    // The handle is cleared before Call raises, so Active() is false after a failed start.
    if (status.Failed())
        handle_->Abandon();
    Call(status, QStringLiteral("isc_start_multiple"));
    Monitor("Start");
}

void TIBTransaction::EndTransaction(TTransactionAction action, bool force) {
    CheckInTransaction();
    // Link handlers run during the end and may ask for another one; that nested request returns
    // without doing anything.
    if (inEnd_)
        return;
    inEnd_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inEnd_};

    // After the end, whether it succeeded or not: statements prepared before it may be stale.
    auto countDDL = qScopeGuard([this, action] {
        if (!ddlRan_)
            return;
        for (TIBDatabase* database : databases_)
            if (database)
                database->NoteDDL();
        // The flag stays set only when a plain end failed and the transaction is still active, so
        // its next end counts the DDL again. A retaining end clears it, though the transaction
        // goes on.
        const bool retaining = action == TACommitRetaining || action == TARollbackRetaining;
        if (retaining || !Active())
            ddlRan_ = false;
    });
    switch (action) {
    case TACommit:
    case TARollback: {
        ForEachSlot(sqlObjects_, false, [](TIBBase* link) { link->DoBeforeTransactionEnd(); });
        if (Active()) {
            FbStatus status;
            const bool commit = action == TACommit;
            if (commit)
                isc_commit_transaction(status.Get(), handle_->Ptr());
            else
                isc_rollback_transaction(status.Get(), handle_->Ptr());
            const QString operation =
                QLatin1String(commit ? "isc_commit_transaction" : "isc_rollback_transaction");
            if (force) {
                // A forced commit that fails is followed by a rollback whose own outcome is not
                // examined. The handle is abandoned either way, so the transaction counts as
                // ended.
                if (status.Failed()) {
                    qel::detail::TraceReleaseFailure(
                        commit ? "isc_commit_transaction" : "isc_rollback_transaction", status);
                    FbStatus rollbackStatus;
                    isc_rollback_transaction(rollbackStatus.Get(), handle_->Ptr());
                }
                handle_->Abandon();
                // This path does not go through Call, so activity is noted directly.
                NoteActivity();
            } else {
                Call(status, operation); // a failed commit leaves the transaction active
            }
        }
        ForEachSlot(sqlObjects_, false, [](TIBBase* link) { link->DoAfterTransactionEnd(); });
        Monitor(action == TACommit ? "Commit" : "Rollback");
        break;
    }
    // The transaction stays active under the same handle, so the links are not told of an end.
    case TACommitRetaining: {
        FbStatus status;
        isc_commit_retaining(status.Get(), handle_->Ptr());
        Call(status, QStringLiteral("isc_commit_retaining"));
        Monitor("CommitRetaining");
        break;
    }
    case TARollbackRetaining: {
        FbStatus status;
        isc_rollback_retaining(status.Get(), handle_->Ptr());
        Call(status, QStringLiteral("isc_rollback_retaining"));
        Monitor("RollbackRetaining");
        break;
    }
    }
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* value) {
    if (value == defaultDatabase_)
        return;
    // RemoveTransaction clears both lists and, through RemoveDatabase, defaultDatabase_ as well.
    if (defaultDatabase_) {
        const int index = defaultDatabase_->FindTransaction(this);
        if (index >= 0)
            defaultDatabase_->RemoveTransaction(index);
    }
    if (value) {
        value->AddTransaction(this);
        AddDatabase(value);
        // Links without a database adopt this one. If the owner declares a "Database" property, it
        // is set through that, so the owner's own setter runs; otherwise the link is set directly.
        ForEachSlot(sqlObjects_, false, [value](TIBBase* link) {
            if (link->Database())
                return;
            QObject* owner = link->Owner();
            if (owner && owner->metaObject()->indexOfProperty("Database") >= 0)
                owner->setProperty("Database", QVariant::fromValue(value));
            else
                link->SetDatabase(value);
        });
    }
    defaultDatabase_ = value;
}

void TIBTransaction::SetDefaultActionValue(int value) noexcept {
    // A number outside the enumeration's range is ignored and the previous action stays. The test
    // relies on TARollback being the first value and TACommitRetaining the last.
    if (value >= TARollback && value <= TACommitRetaining)
        defaultAction_ = TTransactionAction(value);
}

int TIBTransaction::IdleTimer() const noexcept {
    return timer_->interval();
}

void TIBTransaction::SetIdleTimer(int ms) {
    SetTimer(timer_, ms);
}

void TIBTransaction::CheckInTransaction() const {
    if (!Active())
        throw EIBClientError(ibxeNotInTransaction);
}

void TIBTransaction::CheckNotInTransaction() const {
    if (Active())
        throw EIBClientError(ibxeInTransaction);
}

void TIBTransaction::CheckDatabasesInList() const {
    if (DatabaseCount() == 0)
        throw EIBClientError(ibxeNoDatabasesInTransaction);
}

int TIBTransaction::AddDatabase(TIBDatabase* database) {
    if (!database)
        return -1;
    // A database already listed keeps its slot and its index is returned, which also ends the
    // mutual call with AddTransaction.
    const int existing = FindDatabase(database);
    if (existing >= 0)
        return existing;
    const int index = PutInSlot(databases_, database);
    database->AddTransaction(this); // both sides list each other, so closing ends us first
    return index;
}

void TIBTransaction::RemoveDatabase(int index) {
    TIBDatabase* database = SlotAt(databases_, index);
    if (!database)
        return;
    // As in RemoveTransaction, the slot is emptied first so that the call back from the database
    // finds nothing left to do.
    databases_[std::size_t(index)] = nullptr;
    database->RemoveTransaction(database->FindTransaction(this));
    if (defaultDatabase_ == database)
        defaultDatabase_ = nullptr;
}

int TIBTransaction::FindDatabase(const TIBDatabase* database) const noexcept {
    return SlotOf(databases_, database);
}

TIBDatabase* TIBTransaction::FindDefaultDatabase() const noexcept {
    if (defaultDatabase_)
        return defaultDatabase_;
    // Without an explicit default, looks for a database that names this transaction as its own
    // default.
    for (TIBDatabase* database : databases_)
        if (database && database->DefaultTransaction() == this)
            return database;
    return nullptr;
}

int TIBTransaction::DatabaseCount() const noexcept {
    return CountUsed(databases_);
}

TIBDatabase* TIBTransaction::Databases(int index) const noexcept {
    return SlotAt(databases_, index);
}

int TIBTransaction::AddSQLObject(TIBBase* link) {
    return PutInSlot(sqlObjects_, link);
}

void TIBTransaction::RemoveSQLObject(int index) {
    TIBBase* link = SlotAt(sqlObjects_, index);
    if (!link)
        return;
    sqlObjects_[std::size_t(index)] = nullptr;
    link->transaction_ = nullptr;
    link->indexInTransaction_ = -1;
}

int TIBTransaction::SQLObjectCount() const noexcept {
    return CountUsed(sqlObjects_);
}

// Emptied slots are passed over, so `test` gets only real links; with no links the answer is
// false.
bool TIBTransaction::AnySQLObject(const std::function<bool(const TIBBase&)>& test) const {
    return std::any_of(sqlObjects_.begin(), sqlObjects_.end(),
                       [&](const TIBBase* link) { return link && test(*link); });
}

// Called for each listed transaction before the attachment goes. The end is forced, so a failing
// commit becomes a rollback and does not stop the close.
void TIBTransaction::BeforeDatabaseDisconnect(TIBDatabase*) {
    if (Active())
        EndTransaction(FinalAction(defaultAction_), true);
}

unsigned TIBTransaction::CodePage() const noexcept {
    // Only the default database counts; without one the answer is kCodePageNone even if other
    // databases are listed.
    return defaultDatabase_ ? defaultDatabase_->CodePage() : kCodePageNone;
}

void TIBTransaction::Call(const FbStatus& status, const QString& operation) {
    NoteActivity();
    status.Check(CodePage(), operation);
}

// Work in the transaction also counts as use of its databases, so their idle timers do not close
// them during steady calls.
void TIBTransaction::NoteActivity() noexcept {
    canTimeout_ = false;
    for (TIBDatabase* database : databases_)
        if (database)
            database->NoteActivity();
}

void TIBTransaction::IdleTimerTick() {
    if (!Active())
        return;
    // The end comes on the second tick without activity. At an interval of 60000 ms that is
    // between one and two minutes after the last call, since NoteActivity clears the flag.
    if (!canTimeout_) {
        canTimeout_ = true;
        return;
    }
    try {
        // The action is used unchanged here. A retaining one leaves the transaction active and
        // Call clears the flag, so the count of ticks starts again.
        EndTransaction(defaultAction_, true);
        if (OnIdleTimer)
            OnIdleTimer(this);
    } catch (const std::exception& e) {
        TraceException(&e);
    }
}

void TIBTransaction::Monitor(const char* what) const {
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("[%1] transaction %2").arg(QLatin1String(what), objectName()));
}

// ---------------------------------------------------------------------------------------------
// TIBBase

TIBBase::TIBBase(QObject* owner) : owner_(owner) {}

// Leaves both lists, which would otherwise keep pointers to a destroyed link.
TIBBase::~TIBBase() {
    if (database_)
        database_->RemoveSQLObject(indexInDatabase_);
    if (transaction_)
        transaction_->RemoveSQLObject(indexInTransaction_);
}

void TIBBase::SetDatabase(TIBDatabase* value) {
    if (value == database_)
        return;
    // RemoveSQLObject also clears database_ and the index, so for null nothing is left to do after
    // it.
    if (database_)
        database_->RemoveSQLObject(indexInDatabase_);
    if (!value)
        return;
    database_ = value;
    indexInDatabase_ = value->AddSQLObject(this);
    // A link without a transaction adopts the database's default. database_ is already set by
    // then, so SetTransaction does not call back here.
    if (!transaction_)
        SetTransaction(value->FindDefaultTransaction());
}

void TIBBase::SetTransaction(TIBTransaction* value) {
    if (value == transaction_)
        return;
    if (transaction_)
        transaction_->RemoveSQLObject(indexInTransaction_);
    if (!value)
        return;
    transaction_ = value;
    indexInTransaction_ = value->AddSQLObject(this);
    // The counterpart of the step in SetDatabase: transaction_ is set first, so adopting a
    // database does not lead back here.
    if (!database_)
        SetDatabase(value->FindDefaultDatabase());
}

unsigned TIBBase::GetCodePage() const noexcept {
    // Without a database the fallback is Windows-1252, whereas TIBTransaction::CodePage falls back
    // to none.
    return database_ ? database_->CodePage() : kCodePageWin1252;
}

namespace {
[[noreturn]] void NoDatabase(const char* routine, const QObject* owner) {
    throw Exception(QLatin1String(routine) + QStringLiteral(": El componente ") +
                    (owner ? owner->objectName() : QString()) +
                    QStringLiteral(" no tiene base de datos asignado."));
}
} // namespace

QByteArray TIBBase::ConvertFromSys(const QString& text) const {
    if (!database_)
        NoDatabase("ConvertFromSys", owner_);
    return database_->ConvertFromSys(text);
}

QString TIBBase::ConvertToSys(const QByteArray& bytes) const {
    if (!database_)
        NoDatabase("ConvertToSys", owner_);
    return database_->ConvertToSys(bytes);
}

void TIBBase::DoAfterDatabaseConnect() {
    if (OnAfterDatabaseConnect)
        OnAfterDatabaseConnect();
}

void TIBBase::DoBeforeDatabaseDisconnect() {
    if (OnBeforeDatabaseDisconnect)
        OnBeforeDatabaseDisconnect();
}

void TIBBase::DoAfterDatabaseDisconnect() {
    if (OnAfterDatabaseDisconnect)
        OnAfterDatabaseDisconnect();
}

// The handler runs while both links are still set. Neither setter adopts a replacement when given
// null, so the link ends up with no database and no transaction.
void TIBBase::DoDatabaseFree() {
    if (OnDatabaseFree)
        OnDatabaseFree();
    SetTransaction(nullptr);
    SetDatabase(nullptr);
}

void TIBBase::DoBeforeTransactionEnd() {
    if (OnBeforeTransactionEnd)
        OnBeforeTransactionEnd();
}

void TIBBase::DoAfterTransactionEnd() {
    if (OnAfterTransactionEnd)
        OnAfterTransactionEnd();
}

void TIBBase::DoTransactionFree() {
    if (OnTransactionFree)
        OnTransactionFree();
    // Only the transaction is let go; the link stays with its database.
    SetTransaction(nullptr);
}

// Tells two cases apart: no database assigned, and one assigned but not connected.
void TIBBase::CheckDatabase() const {
    if (!database_)
        throw EIBClientError(ibxeDatabaseNotAssigned);
    database_->CheckActive();
}

void TIBBase::CheckTransaction() const {
    if (!transaction_)
        throw EIBClientError(ibxeTransactionNotAssigned);
    transaction_->CheckInTransaction();
}

// Gives a reference to the database's own handle, checked as open at this moment; a later close
// empties it.
FbAttachment& TIBBase::GetDBHandle() {
    CheckDatabase();
    return database_->Handle();
}

FbTransaction& TIBBase::GetTRHandle() {
    CheckTransaction();
    return transaction_->Handle();
}
