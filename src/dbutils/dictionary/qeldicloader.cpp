/*
 * Fills a TDicInterno with one TCampo per column of a dataset: labels, visibility, protection,
 * lookups, filters and raw field types, taken from the Firebird catalogue and the dictionary
 * tables. LeeDicInt checks its arguments and runs a DicLoader, which first tries the copy kept for
 * the connection in AppCodeCache and otherwise finds the main table, builds a sorted list of
 * columns and reads them one table at a time. The steps share the loader's members, so their order
 * matters: temporary table names are replaced before columns are listed, and the personal layout
 * is applied after the fields exist. The reads go through Statement, which borrows prepared
 * statements from the connection's cache and runs them on the object's own transaction.
 */
#include "dbutils/dictionary/qeldicloader.h"

#include "dbutils/connection/dbtransguard.h"

#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicstatements.h"
#include "dbutils/dictionary/qelfiltrosql.h"
#include "dbutils/dictionary/qellookupsql.h"
#include "dbutils/select/qeldssql.h"
#include "dbutils/select/qelselectanalysis.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/db/dataset.h"
#include "platform/rtl/component.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// ---- Statements ---------------------------------------------------------------------------------

const QString kDicTablasExists =
    QStringLiteral("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'Z_DIC_TABLAS' ");
const QString kAppCode =
    QStringLiteral("select COD_APLICACION from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION ");
// Used only to learn whether the form has a layout row for this dataset; the selected value itself
// is not read.
const QString kFormLayoutExists =
    QStringLiteral("select NOMBRE_CAMPO from Z_FORM_CAMPO where COD_APLICACION = :COD_APLICACION "
                   "and COD_FORM = :COD_FORM and COD_TABLA = :COD_TABLA ");
const QString kTempTable = QStringLiteral("select NOMBRE_TABLA_O_PROC from Z_TABLAS_TEMPORALES "
                                          "where NOMBRE_TABLA_TEMPORAL = :nombreTablaTemp");
// The ordering is needed by ReadDynamicTable, which appends titles and relies on the line number
// growing so that each lands at its own index.
const QString kDynamicHeader = QStringLiteral(
    "select NRO_LINEA, TITULO_1, TITULO_2 from TABLA_DINAMICA_CAB order by NRO_LINEA");
const QString kDynamicSecondTitles = QStringLiteral(
    "select count(*) from TABLA_DINAMICA where TITULO_2 is not null and NRO_LINEA > 0");
const QString kTableRow = QStringLiteral(
    "select 1 as tabTipo, dt.nombre, dt.descripcion, dt.gran_tabla, dt.proteger_no_nulo, "
    "dt.tree_view, dt.campo_filtrar, dt.separar_proc from z_dic_tablas dt where dt.nombre = "
    ":nombreTabla ");
// Serves two purposes: with nombreCampo NULL it is asked about the table as a whole
// (ReadTableRow), with a column name about that column alone (FieldFromRow).
const QString kDicExt = QStringLiteral(
    "select * from z_get_dic_campos_ext(:nombreTabla, :nombreCampo, NULL, :codForm) ");
// The union lets one statement list the columns of a table or the parameters of a procedure
// without knowing which it is. No order is asked for, because SortEntries orders the result.
const QString kAllColumns = QStringLiteral(
    "select rdb$field_name, 1 as tabTipo from rdb$relation_fields where rdb$relation_name = "
    ":nombreTabla union select rdb$parameter_name, 0 as tabTipo from rdb$procedure_parameters "
    "where rdb$procedure_name = :nombreTabla ");
const QString kSyncColumns = QStringLiteral("select * from Z_SINC_CAMPOS_RO(:nombreTabla) ");
// The literals 1 and 0 must match kKindTable and kKindProcedure, since Kind returns them as they
// come.
const QString kKind = QStringLiteral(
    "select 1 as tabTipo from rdb$relations where rdb$relation_name = :nombreTabla union select "
    "0 as tabTipo from rdb$procedures where rdb$procedure_name = :nombreTabla ");
// Each value is the user's own when there is one, else the form's, decided column by column. If
// the user's row has ANCHURA 120 and a NULL POS_X, the width is 120 and POS_X comes from
// Z_FORM_CAMPO. A field present only in the user's table gives no row, because the form's table
// leads the join.
const QString kPersonalLayout = QStringLiteral(
    "select TRIM(a.NOMBRE_CAMPO) as NOMBRE_CAMPO, COALESCE(c.VISIBLE, a.VISIBLE) as VISIBLE, "
    "COALESCE(c.POS_X, a.POS_X) as POS_X, COALESCE(c.POS_Y, a.POS_Y) as POS_Y, "
    "COALESCE(c.ANCHURA, a.ANCHURA) as ANCHURA,COALESCE(c.POSICION, a.POSICION) as POSICION, "
    "COALESCE(c.ORDER_BY, a.ORDER_BY) as ORDER_BY_POS from Z_FORM_CAMPO a left join "
    "Z_FORM_CAMPO_USUARIO c on a.COD_APLICACION = c.COD_APLICACION and a.COD_FORM = c.COD_FORM "
    "and a.COD_TABLA = c.COD_TABLA and a.NOMBRE_CAMPO = c.NOMBRE_CAMPO and c.COD_USUARIO = USER "
    "where a.COD_APLICACION = :COD_APLICACION and a.COD_FORM = :COD_FORM and a.COD_TABLA = "
    ":COD_TABLA ");
// Ordering by field position gives a composite key in its declared order.
const QString kPrimaryKey = QStringLiteral(
    "select a.RDB$FIELD_NAME from RDB$INDEX_SEGMENTS a join RDB$RELATION_CONSTRAINTS b on "
    "a.RDB$INDEX_NAME = b.RDB$INDEX_NAME where b.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and "
    "b.RDB$RELATION_NAME = :nombreTabla order by a.RDB$FIELD_POSITION ");
// ProcessGroups puts the quoted column names in place of %s. The left joins make a column without
// dictionary or protection rows still return one row, with NULLs that FieldFromRow skips. The
// aliases must stay the same as in kProcedureFields, because FieldFromRow reads both results by
// the same names. cp is the current user's protection row and cp2 the one for PUBLIC.
const QString kTableFields = QStringLiteral(
    "select Trim(rf.rdb$field_name) as nombre_campo, dc.etiqueta, dc.descripcion, dc.anchura, "
    "dc.posicion, dc.solo_lectura,dc.visible, dc.valor_defecto, dc.ojear_tabla, "
    "dc.ojear_sql_select, rf.rdb$field_source, rf.rdb$description, dc.refrescar, "
    "dc.filtro_por_defecto, dc.ojear_desc, dc.campo_etiqueta, dc.ayuda, dc.es_contrasena, "
    "cp.lectura, cp.escritura, cp.condicion, cp2.lectura as lecturapublic, cp2.escritura as "
    "escriturapublic, cp2.condicion as condicionpublic, f.rdb$field_precision, "
    "f.rdb$field_scale, dc.min_nro_digitos, f.rdb$field_length, f.rdb$field_type, "
    "f.rdb$field_sub_type from rdb$relation_fields rf left join rdb$fields f on f.rdb$field_name "
    "= rf.rdb$field_source left join z_dic_campos dc on dc.nombre_tabla=rf.rdb$relation_name and "
    "dc.nombre_campo=rf.rdb$field_name left join z_campos_protegidos cp on "
    "cp.nombre_tabla=rf.rdb$relation_name and cp.nombre_campo=rf.rdb$field_name and "
    "cp.usuario=user left join z_campos_protegidos cp2 on cp2.nombre_tabla=rf.rdb$relation_name "
    "and cp2.nombre_campo=rf.rdb$field_name and cp2.usuario='PUBLIC' where rf.rdb$relation_name = "
    ":nombreTabla and rf.rdb$field_name in (%s) ");
// RDB$FIELD_SOURCE is here the parameter's own name, not its domain. The prefix flags in
// FieldFromRow therefore come from the domain for a table and from the parameter name for a
// procedure.
const QString kProcedureFields = QStringLiteral(
    "select Trim(pp.rdb$parameter_name) as nombre_campo, dc.etiqueta, dc.descripcion, "
    "dc.anchura, dc.posicion, dc.solo_lectura,dc.visible, dc.valor_defecto, dc.ojear_tabla, "
    "dc.ojear_sql_select, pp.rdb$parameter_name as rdb$field_source, "
    "pp.rdb$description,dc.refrescar, dc.filtro_por_defecto, dc.ojear_desc, dc.campo_etiqueta, "
    "dc.ayuda, dc.es_contrasena, cp.lectura, cp.escritura, cp.condicion, cp2.lectura as "
    "lecturapublic, cp2.escritura as escriturapublic, cp2.condicion as condicionpublic, "
    "f.rdb$field_precision, f.rdb$field_scale, dc.min_nro_digitos, f.rdb$field_length, "
    "f.rdb$field_type, f.rdb$field_sub_type from rdb$procedure_parameters pp left join "
    "rdb$fields f on f.rdb$field_name = pp.rdb$field_source left join z_dic_campos dc on "
    "dc.nombre_tabla=pp.rdb$procedure_name and dc.nombre_campo=pp.rdb$parameter_name left join "
    "z_campos_protegidos cp on cp.nombre_tabla=pp.rdb$procedure_name and "
    "cp.nombre_campo=pp.rdb$parameter_name and cp.usuario=user left join z_campos_protegidos cp2 "
    "on cp2.nombre_tabla=pp.rdb$procedure_name and cp2.nombre_campo=pp.rdb$parameter_name and "
    "cp2.usuario='PUBLIC' where pp.rdb$procedure_name = :nombreTabla and pp.rdb$parameter_name "
    "in (%s) ");

// Kinds of a name in the catalogue.
constexpr int kKindProcedure = 0;
constexpr int kKindTable = 1;
// Negative, so that ProcessGroups can test for it with a plain "kind < 0".
constexpr int kKindUnknown = -2;

// Selected-field index of a field-list entry that has none.
constexpr int kEntryAllFields = -1;
// Any negative index makes FieldName use the column's own name, so both marks behave alike there.
constexpr int kEntryProcParam = -2;

// Stands for "not read yet". An empty string cannot do that job, because it is a real answer: the
// connection has no code, and that is stored too.
const QString kNA = QStringLiteral("_NA_");

// The dictionary version (db/025_diccionario_version.sql) and whether this transaction changed
// the dictionary itself (then what it reads is not yet everybody's).
const QString kDicVersion =
    QStringLiteral("select (select coalesce(sum(VERSION), 0) from Z_DIC_VERSION), "
                   "rdb$get_context('USER_TRANSACTION', 'Z_DIC_CAMBIO') from rdb$database");

// A statement on the loader's transaction; positioned on its first row when executed. Each text
// gets a prepared statement of the connection's cache, given back when the text changes or the
// statement object ends.
class Statement {
public:
    // The transaction must not be null; Run returns before creating a statement when there is
    // none. A transaction without a default database falls back to the one it can find.
    explicit Statement(TIBTransaction* transaction)
        : transaction_(transaction),
          database_(transaction->DefaultDatabase() ? transaction->DefaultDatabase()
                                                   : transaction->FindDefaultDatabase()) {}
    // Giving the statement back here also covers a load that ends with an exception.
    ~Statement() { Release(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Sets the text (closing any open cursor); parameters are set afterwards with Param.
    Statement& Sql(const QString& text) {
        // Asking for the text already held keeps the same statement and only closes its cursor. A
        // loop that repeats one query with other parameters, as ReadTemporaryTables does for the
        // selected tables, thus goes to the cache once.
        if (sql_ && text == text_) {
            if (sql_->Open())
                sql_->Close();
            return *this;
        }
        // Must come before text_ changes, because the old statement is given back under its old
        // text.
        Release();
        sql_ = qel::detail::TakeDicStatement(database_, text);
        sql_->SetDatabase(database_);
        sql_->SetTransaction(transaction_);
        // Run depends on this setting: right after execution Eof tells whether there is a row, and
        // the columns can be read without calling Next first.
        sql_->SetGoToFirstRecordOnExecute(true);
        sql_->SetSQLText(text);
        text_ = text;
        return *this;
    }
    // Needs an earlier call of Sql, since there is no statement to hold the value before it.
    // Returning the object allows the Sql, Param, Run chain.
    Statement& Param(const QString& name, const QString& value) {
        sql_->ParamByName(name).SetAsString(value);
        return *this;
    }
    Statement& NullParam(const QString& name) {
        sql_->ParamByName(name).SetIsNull(true);
        return *this;
    }
    // Executes; true when a first row is there.
    bool Run() {
        // A cursor left open by an earlier run is closed first, so the same statement can be run
        // again without an explicit Close.
        if (sql_->Open())
            sql_->Close();
        sql_->ExecQuery();
        return !sql_->Eof();
    }
    // Run already stands on the first row, so loops here are written as do ... while (Next());
    // calling Next before reading would lose that row.
    bool Next() { return sql_->Next() != nullptr; }
    // Ends the cursor but keeps the statement and its text, so a following Sql with the same text
    // reuses it. It does nothing when no statement has been taken yet.
    void Close() {
        if (sql_ && sql_->Open())
            sql_->Close();
    }

    bool IsNull(QLatin1String column) const { return Column(column).IsNull(); }
    QString Text(QLatin1String column) const { return Column(column).AsString(); }
    int Int(QLatin1String column) const { return Column(column).AsInteger(); }
    // Reading by position serves results whose columns have no convenient name, such as the union
    // of kAllColumns or the count of titles.
    QString Text(int index) const { return sql_->Fields(index).AsString(); }
    int Int(int index) const { return sql_->Fields(index).AsInteger(); }
    qint64 Int64(int index) const { return sql_->Fields(index).AsInt64(); }
    bool IsNull(int index) const { return sql_->Fields(index).IsNull(); }
    // "S" exactly; NULL and any other value give false.
    bool Yes(QLatin1String column) const { return Text(column) == QLatin1String("S"); }

private:
    // Rows are read column by column by name, dozens of times per load: each name is looked up
    // in the statement once per text, and its position used afterwards.
    struct NameHash {
        using is_transparent = void;
        // Together with is_transparent and std::equal_to<> this lets the map be searched with a
        // string_view, so a lookup that hits builds no std::string.
        size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };

    // A name is resolved with FieldIndex the first time and its position is remembered, a negative
    // result included. A missing column therefore reaches FieldByName at each read without being
    // searched for in FieldIndex again.
    const TIBXSQLVAR& Column(QLatin1String column) const {
        const std::string_view name(column.data(), size_t(column.size()));
        auto it = columns_.find(name);
        if (it == columns_.end())
            it = columns_.emplace(std::string(name), sql_->FieldIndex(column)).first;
        if (it->second < 0)
            return sql_->FieldByName(column); // raises the access layer's "not found" error
        return sql_->Fields(it->second);
    }

    // Runs from the destructor, possibly while another exception is on its way, so it lets nothing
    // escape and only traces a failure. The remembered positions go first, because they belong to
    // the old text and would point at wrong columns of the next one.
    void Release() noexcept {
        columns_.clear();
        if (!sql_)
            return;
        try {
            qel::detail::GiveDicStatement(database_, text_, std::move(sql_));
        } catch (const std::exception& e) {
            TraceException(&e);
        }
        // Leaves no statement behind even when the call above failed before taking it, so the next
        // Sql starts from a new one.
        sql_.reset();
    }

    TIBTransaction* transaction_;
    TIBDatabase* database_;
    QString text_;
    std::unique_ptr<TIBSQL> sql_;
    // Mutable because the reading methods are const: ProcessGroups hands its open row to
    // FieldFromRow as a const Statement, and looking up a column there may still add a position.
    mutable std::unordered_map<std::string, int, NameHash, std::equal_to<>> columns_;
};

// ---- What each connection keeps between loads ---------------------------------------------------

// A dictionary as a load left it, kept for the next load of the same object on the connection.
struct KeptDictionary {
    qint64 version = 0;     // the dictionary version it was read under
    TDicInterno dictionary; // a copy of what the load produced
    // False means that the load did not touch the caller's key list, and AnswerKept then leaves it
    // alone too. It tells that case from a table whose primary key is really empty.
    bool primaryKeyRead = false;
    TStringList primaryKey; // what the load gave pkFields, when it gave something
};

// Per attachment: Z_CONEXION.COD_APLICACION, read once per connection, and the dictionaries
// loaded on it, answered again while the database's dictionary version (Z_DIC_VERSION, see
// db/025_diccionario_version.sql) stays the same. A link object joined to the database forgets
// both when the database disconnects or is destroyed, so a reconnection (maybe to another
// database) reads them again. Loaders may run on several threads, each with its own database
// objects; the map is guarded by one lock that is never held while a statement runs.
//
// A destroyed database unlinks the link on its own thread, while a lookup on another thread may
// be purging the entries whose link is no longer joined. The link therefore leaves its database
// under the cache's lock: a purge sees it either still joined or completely let go, and never
// frees a link that the database is still unlinking. The lock is a standard mutex, whose hand-over
// between threads the thread sanitizer can follow.
class AppCodeCache {
public:
    // One cache for the whole process. The language guarantees that a local static is initialized
    // once, even when several threads arrive here together.
    static AppCodeCache& Instance() {
        static AppCodeCache cache;
        return cache;
    }

    // The dictionary kept for `key` on the database's connection, or null.
    std::shared_ptr<const KeptDictionary> FindDictionary(TIBDatabase* database,
                                                         const QString& key) {
        // The result is a shared pointer, so the dictionary stays alive for the caller after the
        // lock is released, even if another thread empties the map meanwhile.
        std::lock_guard<std::mutex> locker(mutex_);
        Purge();
        auto it = entries_.find(database);
        if (it == entries_.end())
            return nullptr;
        auto found = it->second.dictionaries.find(key);
        return found == it->second.dictionaries.end() ? nullptr : found->second;
    }

    // Adds the dictionary, or replaces the one already kept under the same key. Loads that still
    // hold the old one are not disturbed, since they share its ownership.
    void StoreDictionary(TIBDatabase* database, const QString& key,
                         std::shared_ptr<const KeptDictionary> kept) {
        std::lock_guard<std::mutex> locker(mutex_);
        Purge();
        Entry& entry = Join(database);
        // Forms open a bounded set of datasets; a program that makes statements up as it goes
        // starts over instead of growing without end.
        if (entry.dictionaries.size() >= kMaxDictionaries)
            entry.dictionaries.clear();
        entry.dictionaries[key] = std::move(kept);
    }

    // Whether the connection's database has no dictionary version (then nothing is kept).
    bool WithoutVersion(TIBDatabase* database) {
        std::lock_guard<std::mutex> locker(mutex_);
        auto it = entries_.find(database);
        return it != entries_.end() && it->second.withoutVersion;
    }
    // The mark saves a failing statement at each later load. Forget clears it when the connection
    // ends, so the next connection tries the version again.
    void SetWithoutVersion(TIBDatabase* database) {
        std::lock_guard<std::mutex> locker(mutex_);
        Purge();
        Join(database).withoutVersion = true;
    }

    // Only the dictionaries go; the application code and the mark for a missing version stay,
    // since they belong to the connection. A database without an entry has nothing to forget.
    void ForgetDictionaries(TIBDatabase* database) {
        std::lock_guard<std::mutex> locker(mutex_);
        auto it = entries_.find(database);
        if (it != entries_.end())
            it->second.dictionaries.clear();
    }
    int DictionaryCount(TIBDatabase* database) {
        std::lock_guard<std::mutex> locker(mutex_);
        auto it = entries_.find(database);
        return it == entries_.end() ? 0 : int(it->second.dictionaries.size());
    }

    // The code known for the database's current connection, or "_NA_".
    QString Find(TIBDatabase* database) {
        std::lock_guard<std::mutex> locker(mutex_);
        Purge();
        auto it = entries_.find(database);
        if (it == entries_.end() || !it->second.known)
            return kNA;
        return it->second.code;
    }

    // The known flag is set apart from the code, so that an empty code also counts as read and is
    // not asked for again.
    void Store(TIBDatabase* database, const QString& code) {
        std::lock_guard<std::mutex> locker(mutex_);
        Purge();
        Entry& entry = Join(database);
        entry.code = code;
        entry.known = true;
    }

private:
    // The size is checked before inserting: with 512 dictionaries kept, the next store empties the
    // map and leaves just the new one.
    static constexpr size_t kMaxDictionaries = 512;

    // Joined to one database; tells the cache when the connection ends or the database goes.
    class Link : public TIBBase {
    public:
        Link(AppCodeCache& cache, TIBDatabase* database)
            : TIBBase(nullptr), cache_(cache), key_(database) {}

        // Called when the connection ends. The mutex is not recursive, so code that runs while it
        // is held must not call the cache's public methods; Forget expects the lock to be held
        // already and takes none.
        void DoAfterDatabaseDisconnect() override {
            std::lock_guard<std::mutex> locker(cache_.mutex_);
            cache_.Forget(key_);
            TIBBase::DoAfterDatabaseDisconnect();
        }
        // Called by the database's destructor: forgets the code and leaves the database, both
        // under the cache's lock (see above).
        void DoDatabaseFree() override {
            // The base call that lets go of the database has to stay inside this lock. Released
            // earlier, a purge on another thread could see the link half unlinked and free it
            // while this method is still running.
            std::lock_guard<std::mutex> locker(cache_.mutex_);
            cache_.Forget(key_);
            TIBBase::DoDatabaseFree();
        }

    private:
        AppCodeCache& cache_;
        TIBDatabase* const key_; // the key of the entry, never dereferenced
    };

    struct Entry {
        // The entry owns its link, so erasing the entry destroys the link as well; that is why
        // only Purge erases, and only links already let go.
        std::unique_ptr<Link> link;
        QString code;
        // Says whether code holds an answer; code alone cannot, as it may rightly be empty.
        bool known = false;
        bool withoutVersion = false;
        std::unordered_map<QString, std::shared_ptr<const KeptDictionary>> dictionaries;
    };

    // The database's entry, joined to it. Called under the lock.
    Entry& Join(TIBDatabase* database) {
        // Creates an empty entry the first time a database is seen. The link keeps the key rather
        // than a reference to the entry, and Forget looks the entry up again.
        Entry& entry = entries_[database];
        if (!entry.link) {
            entry.link = std::make_unique<Link>(*this, database);
            // This is what makes the database notify the link when it disconnects or is destroyed.
            // Without it the kept data would outlive the connection it was read on.
            entry.link->SetDatabase(database);
            // The link follows the database only and takes no part in a transaction.
            entry.link->SetTransaction(nullptr);
        }
        return entry;
    }

    // The entry stays (its link is in use) but is no longer valid. Called under the lock.
    void Forget(TIBDatabase* database) {
        auto it = entries_.find(database);
        if (it != entries_.end()) {
            it->second.known = false;
            it->second.withoutVersion = false;
            it->second.dictionaries.clear();
        }
    }
    // Drops the entries of destroyed databases (their links are no longer joined to anything).
    // Called under the lock.
    void Purge() {
        // The loop header has no increment because erase already returns the next entry. Purging
        // before a lookup or a join matters because a new database may be created at the address
        // of a destroyed one: it would otherwise find the old entry, whose link is joined to
        // nothing, and Join would not make a new link.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.link && !it->second.link->Database())
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    // Guards entries_ and everything inside the entries, for the loaders and for the notifications
    // of the links alike.
    std::mutex mutex_;
    std::unordered_map<TIBDatabase*, Entry> entries_;
};

// ---- Working lists ------------------------------------------------------------------------------

// One entry of the field list: group + "=" + column, with the index of its selected field (or
// kEntryAllFields / kEntryProcParam).
struct FieldEntry {
    // The table whose dictionary is read, followed by "|" and an alias when the SELECT has two or
    // more tables. CLIENTES under the alias C gives "CLIENTES|C", or plain "CLIENTES" when it is
    // the only table.
    QString group;
    QString column;
    int index;
};

// Sorts the entries by "group=column" ignoring case (stable: equal keys keep their order).
void SortEntries(std::vector<FieldEntry>& entries) {
    // The keys are built once, not at every comparison.
    std::vector<std::pair<QString, FieldEntry>> keyed;
    keyed.reserve(entries.size());
    // The key is built before the entry's strings are moved out of the vector; the loop below
    // moves them back in sorted order.
    for (FieldEntry& entry : entries)
        keyed.emplace_back(entry.group + u'=' + entry.column, std::move(entry));
    // Sorting brings the entries of one group together, which ProcessGroups needs to treat them as
    // one run. The "=" after the group name in the key keeps "AB" from falling among the columns
    // of "A".
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].second);
}

// Ignores case just as SortEntries does, so that what the sort places together is also taken as
// one group.
bool SameText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The two titles of one line of TABLA_DINAMICA_CAB; titles_ holds them at the index given by
// NRO_LINEA.
struct TitleLine {
    QString titulo1;
    QString titulo2;
};

// "'A','B'": the columns as SQL string literals.
QString QuotedList(const std::vector<FieldEntry>& entries, size_t from, size_t to) {
    // Covers the entries from "from" up to, but not including, "to". The names go into the text
    // because the length of an IN list varies.
    QStringList items;
    for (size_t i = from; i < to; ++i) {
        QString column = entries[i].column;
        // Doubling the apostrophe keeps a name with one inside its literal: A'B becomes 'A''B'.
        column.replace(u'\'', QStringLiteral("''"));
        items << u'\'' + column + u'\'';
    }
    return items.join(u',');
}

// ---- The loader ---------------------------------------------------------------------------------

class DicLoader {
public:
    // The object, the dictionary and the key list belong to the caller. pkFields may be null,
    // which means that the key is not wanted.
    DicLoader(QObject* object, TDicInterno* dic, bool allFields, TStringList* pkFields)
        : object_(object), dic_(dic), allFields_(allFields), pkFields_(pkFields) {}

    void Run();

private:
    void DetermineMainTable();
    void Load();
    void ReadDynamicTable(Statement& q);
    void ReadFormIdentity(Statement& q);
    void ReadTemporaryTables(Statement& q);
    void ReadTableRow(Statement& q);
    void ReadTitleProperty();
    void BuildLists(Statement& q);
    void AddSyncColumns(Statement& q, const QString& table);
    void ProcessGroups(Statement& rows, Statement& aux);
    int Kind(Statement& q, const QString& table);
    QString FieldName(const FieldEntry& entry, const QString& fallback, bool& wildCard) const;
    TCampo* NewCampo(const QString& name) const;
    void MarkSync(TCampo* campo, const QString& table, const QString& column) const;
    void CopyTableDefaults(TCampo* campo, const QString& table) const;
    void FieldFromRow(const Statement& row, Statement& aux, TCampo* campo, const QString& table,
                      const QString& qualifier, const QString& column);
    void ApplyDynamicTable(TCampo* campo, const QString& table, const QString& column) const;
    void ReadPersonalLayout(Statement& q);
    void ReadPrimaryKey(Statement& q);
    // The kept dictionary: what tells loads apart, the version, answering and keeping.
    QString KeepKey() const;
    bool ReadVersion(TIBDatabase* database, qint64& version);
    bool AnswerKept(TIBDatabase* database, const QString& key, qint64 version);
    void Keep(TIBDatabase* database, const QString& key, qint64 version);

    QObject* object_;
    TDicInterno* dic_;
    bool allFields_;
    TStringList* pkFields_;

    TIBTransaction* transaction_ = nullptr;
    bool editable_ = false; // a TIBDataSet or TIBTable: domain flags, defaults, refresh
    // Starts as the dataset's own table and becomes the source table when ReadTemporaryTables
    // finds that the name is temporary. Later comparisons with "the main table" mean this final
    // name.
    QString mainTable_;
    int mainKind_ = kKindUnknown;
    // Kept apart from mainKind_ because kKindUnknown can also be the result of having looked. It
    // saves ReadPrimaryKey from asking the catalogue a second time.
    bool mainKindKnown_ = false;

    QString appCode_;
    QString formCode_;
    QString dataSetCode_;
    bool personalLayout_ = false;
    // False when the result depends on more than the dictionary and the statement (application
    // variables in a system filter): such a load is not kept.
    bool keepable_ = true;

    std::vector<TitleLine> titles_;
    bool anySecondTitle_ = false;

    std::vector<FieldEntry> entries_;
    QSet<QString> sync_; // "TABLE=COLUMN" in upper case

    // Z_GET_DIC_CAMPOS_EXT's row of each column of the group being read, by column name.
    struct ExtRow {
        bool found = false;
        QString agrup;
        // NULL and empty text mean different things here: NULL keeps the filter already in the
        // field, while an empty text replaces it.
        bool filtroNull = true;
        QString filtro;
        bool sistemaNull = true;
        QString sistema;
    };
    std::unordered_map<QString, ExtRow> extRows_;
    void ReadExtRows(Statement& q, const QString& table, size_t first, size_t end);
};

void DicLoader::Run() {
    // False for a plain query, a TIBSQL or a memory table; FieldFromRow then skips the flags, the
    // default value and the refresh mark that matter only for editing.
    editable_ = dynamic_cast<TIBDataSet*>(object_) || dynamic_cast<TIBTable*>(object_);

    // The SELECT analysis reads the catalogue through the object's transaction: it is started
    // before the analysis, so that a dataset whose transaction is not active yet gets the
    // dictionary of its own columns rather than that of every column of its main table.
    // The loader only reads: a transaction started here is committed on the way out, the error
    // path included (rolled back only when that commit fails), so none is left open.
    transaction_ = GetDataSetTransaction(object_);
    TTransactionGuard guard(transaction_, TACommit, TGuardOnFailure::End);

    // A dictionary loaded before on this connection is answered again while the dictionary
    // version has not moved: one statement instead of the analysis and a dozen reads.
    TIBDatabase* database = nullptr;
    QString key;
    qint64 version = 0;
    bool versioned = false;
    if (transaction_) {
        // The same choice as in Statement, so the cache is keyed by the database on which the
        // statements really run.
        database = transaction_->DefaultDatabase() ? transaction_->DefaultDatabase()
                                                   : transaction_->FindDefaultDatabase();
        key = KeepKey();
        // An empty key means that this object cannot be kept, and then the version is not even
        // read. Whenever versioned stays false, the load runs in full and its result is not
        // stored.
        versioned = !key.isEmpty() && ReadVersion(database, version);
        if (versioned && AnswerKept(database, key, version)) {
            // The version was read on this transaction, so it has to be ended on this path as
            // well.
            guard.Finish();
            Trace(tlTrace, QStringLiteral("...LeeDicInt (guardado)"));
            return;
        }
    }

    // Runs even without a transaction, so that the dictionary at least receives what the analysis
    // of the SELECT gives; the reads from the catalogue are then skipped.
    DetermineMainTable();
    if (!transaction_) {
        Trace(tlTrace, QStringLiteral("...LeeDicInt"));
        return;
    }
    Load();
    // The version was read before the load. If the dictionary changes meanwhile, the copy is kept
    // under the older number, and a later load that sees the newer one reads everything again.
    // LeerSiempre excludes TABLA_DINAMICA, whose titles are data and may change without the
    // version moving.
    if (versioned && keepable_ && !dic_->LeerSiempre)
        Keep(database, key, version);
    guard.Finish();
    dic_->ComprobarAdvertencias();
    Trace(tlTrace, QStringLiteral("...LeeDicInt"));
}

// Everything that reads the database; the statements are released on return, before the
// transaction ends.
void DicLoader::Load() {
    // Three statements, because one cursor must stay open while another query runs: rows walks the
    // columns of a group while FieldFromRow may use aux for each of them. The steps that run one
    // after another share misc.
    Statement rows(transaction_);
    Statement aux(transaction_);
    Statement misc(transaction_);

    // Compared before temporary names are replaced, so it looks at the table the dataset itself
    // names.
    if (mainTable_ == QLatin1String("TABLA_DINAMICA")) {
        dic_->LeerSiempre = true;
        ReadDynamicTable(misc);
    }

    // Without Z_DIC_TABLAS there is no dictionary to read: no fields are created, and only the
    // kind of the main table is settled for ReadPrimaryKey below.
    const bool hasDictionary = misc.Sql(kDicTablasExists).Run();
    misc.Close();
    if (!hasDictionary) {
        if (!mainTable_.isEmpty()) {
            mainKind_ = Kind(misc, mainTable_);
            mainKindKnown_ = true;
        }
    } else {
        // The order is fixed. This step gives the form code that the extended queries take as a
        // parameter, the next one settles the name of the main table, and ReadTableRow then fills
        // the table values that ProcessGroups copies into the fields.
        ReadFormIdentity(misc);
        ReadTemporaryTables(misc);
        if (!mainTable_.isEmpty())
            ReadTableRow(misc);
        // After ReadTableRow, so that a title set on the object wins over the one in the
        // dictionary, and before ProcessGroups, which copies the title into the main table's
        // fields.
        ReadTitleProperty();
        BuildLists(misc);
        ProcessGroups(rows, aux);
        // Last of the field steps, because it finds the fields by name and overwrites what the
        // dictionary said.
        if (personalLayout_)
            ReadPersonalLayout(misc);
    }
    ReadPrimaryKey(misc);
}

// Builds the text that tells one load from another in the cache. An empty result means "do not
// keep": that is the answer for a memory table and for an object whose SELECT cannot be obtained.
QString DicLoader::KeepKey() const {
    if (IsQelMemoryTable(object_))
        return {};
    QString sql;
    try {
        GetSelectSQL(object_, sql);
    } catch (const std::exception&) {
        return {};
    }
    QString table;
    GetDataSetTableName(object_, table);
    QString form;
    if (const QObject* owner = Owner(object_)) {
        // The name goes into the key as it is, while ReadFormIdentity strips its numeric suffix
        // and changes it to upper case. Forms that end up with the same form code may therefore
        // have separate copies.
        form = ComponentName(owner);
        const auto design = GetPropValue(owner, QStringLiteral("NameDesign"));
        if (design && design->metaType().id() == QMetaType::QString)
            form = design->toString();
    }
    QString title;
    const auto titleProperty = GetPropValue(object_, QStringLiteral("Titulo"));
    if (titleProperty && titleProperty->metaType().id() == QMetaType::QString)
        title = titleProperty->toString();
    // Everything a load reads from the object besides its connection.
    const QChar separator(0x1F);
    // The separator is a control character, so that neighbouring parts cannot run together: "AB"
    // with "C" and "A" with "BC" give different keys. The class name is included because editable_
    // depends on it. The K mark keeps a load that collected no primary key from answering one that
    // wants it.
    return QString::fromLatin1(object_->metaObject()->className()) + separator +
           ComponentName(object_) + separator + form + separator + title + separator + table +
           separator + (allFields_ ? u'A' : u'S') + (pkFields_ ? u'K' : u'-') + separator + sql;
}

// True only when a kept dictionary may be used or stored. It is false without a database, without
// a version table, and when this very transaction has changed the dictionary.
bool DicLoader::ReadVersion(TIBDatabase* database, qint64& version) {
    if (!database)
        return false;
    AppCodeCache& cache = AppCodeCache::Instance();
    if (cache.WithoutVersion(database))
        return false;
    // A statement of its own, ended on return, so nothing of it is left open when Run finishes the
    // transaction on the short path.
    Statement q(transaction_);
    try {
        if (!q.Sql(kDicVersion).Run())
            return false;
    } catch (const EIBError&) {
        // A database made before the dictionary had a version: every load reads it.
        cache.SetWithoutVersion(database);
        return false;
    }
    // The first column adds up the versions of all rows, so raising any one of them moves the
    // number: 3 and 5 give 8, and raising one by 1 gives 9.
    version = q.Int64(0);
    // Any value in the context variable counts as a change; only NULL means that this transaction
    // has made none.
    const bool ownChange = !q.IsNull(1);
    q.Close();
    return !ownChange;
}

bool DicLoader::AnswerKept(TIBDatabase* database, const QString& key, qint64 version) {
    const std::shared_ptr<const KeptDictionary> kept =
        AppCodeCache::Instance().FindDictionary(database, key);
    if (!kept || kept->version != version)
        return false;
    // Copied rather than handed out, because the kept object is shared by later loads and must
    // stay as it was read.
    dic_->Assign(&kept->dictionary);
    if (pkFields_ && kept->primaryKeyRead)
        pkFields_->Assign(kept->primaryKey);
    return true;
}

void DicLoader::Keep(TIBDatabase* database, const QString& key, qint64 version) {
    auto kept = std::make_shared<KeptDictionary>();
    kept->version = version;
    kept->dictionary.Assign(dic_);
    // Repeats the conditions under which ReadPrimaryKey writes the list. The two have to change
    // together, or an answered load would clear, or leave untouched, a list that a real load
    // treats otherwise.
    if (pkFields_ && !mainTable_.isEmpty() && mainKind_ == kKindTable) {
        kept->primaryKeyRead = true;
        kept->primaryKey.Assign(*pkFields_);
    }
    AppCodeCache::Instance().StoreDictionary(database, key, std::move(kept));
}

void DicLoader::DetermineMainTable() {
    // A memory table takes its name from MemoryTableName and skips the analysis, so all the
    // columns of that table are read.
    if (IsQelMemoryTable(object_)) {
        mainTable_ = MemoryTableName(dynamic_cast<TDataSet*>(object_));
        allFields_ = true;
        return;
    }
    // Fills the dictionary's lists of selected fields, tables and procedure parameters, from which
    // BuildLists works. When it finds no field, the load falls back to every column of the main
    // table.
    ParseSelect(object_, *dic_);
    if (dic_->SelectedFieldCount() == 0)
        allFields_ = true;
    // An empty name is acceptable when there are selected fields, since each of them brings its
    // own table. Only a load of all columns needs the search below.
    GetDataSetTableName(object_, mainTable_);
    if (!mainTable_.isEmpty() || !allFields_)
        return;

    // A dataset that runs a procedure: "EXECUTE PROCEDURE name ...".
    QString text;
    if (auto* query = dynamic_cast<TIBQuery*>(object_))
        text = query->SQLText();
    else if (auto* dataSet = dynamic_cast<TIBDataSet*>(object_))
        text = dataSet->SelectSQLText();
    TStrTokenList tokens;
    QString rest;
    TokenizeStr(text.trimmed(), QStringLiteral("\"0: =\t\n\r\""), false, true, -1, tokens, 0, 0,
                QString(), false, rest);
    // The name is the third word, so "EXECUTE PROCEDURE CALCULAR ..." gives CALCULAR. With fewer
    // than three words, or other keywords, the main table stays empty.
    if (tokens.size() >= 3 && tokens[0].Text.toUpper() == QLatin1String("EXECUTE") &&
        tokens[1].Text.toUpper() == QLatin1String("PROCEDURE"))
        mainTable_ = tokens[2].Text;
}

void DicLoader::ReadDynamicTable(Statement& q) {
    if (q.Sql(kDynamicHeader).Run()) {
        do {
            const int line = q.Int(QLatin1String("NRO_LINEA"));
            // In a do ... while loop, continue still evaluates the condition, so q.Next() is
            // called and a line outside the range is passed over without repeating it.
            if (line < 0 || line > 1024)
                continue;
            if (size_t(line) > titles_.size())
                titles_.resize(size_t(line));
            titles_.push_back(
                {q.Text(QLatin1String("TITULO_1")), q.Text(QLatin1String("TITULO_2"))});
        } while (q.Next());
    }
    anySecondTitle_ = q.Sql(kDynamicSecondTitles).Run() && q.Int(0) > 0;
    q.Close();
}

void DicLoader::ReadFormIdentity(Statement& q) {
    TIBDatabase* database = transaction_->DefaultDatabase() ? transaction_->DefaultDatabase()
                                                            : transaction_->FindDefaultDatabase();
    AppCodeCache& cache = AppCodeCache::Instance();
    appCode_ = cache.Find(database);
    if (appCode_ == kNA) {
        // No row gives an empty code, which is stored like any other so that the query is not
        // repeated on this connection. The cache's lock is not held while this runs.
        appCode_ = q.Sql(kAppCode).Run() ? q.Text(0) : QString();
        q.Close();
        if (database)
            cache.Store(database, appCode_);
    }

    dataSetCode_ = ComponentName(object_).toUpper();
    if (const QObject* owner = Owner(object_)) {
        QString name = ComponentName(owner);
        const auto design = GetPropValue(owner, QStringLiteral("NameDesign"));
        // A string property NameDesign on the owner takes the place of the component's name.
        if (design && design->metaType().id() == QMetaType::QString)
            name = design->toString();
        formCode_ = StripNumSuffix(name).toUpper();
    }

    // The layout tables are looked up by these three codes. With one missing or a code over 60
    // characters, personalLayout_ stays false and no layout is read.
    if (appCode_.isEmpty() || formCode_.isEmpty() || dataSetCode_.isEmpty() ||
        formCode_.size() > 60 || dataSetCode_.size() > 60)
        return;
    personalLayout_ = q.Sql(kFormLayoutExists)
                          .Param(QStringLiteral("COD_APLICACION"), appCode_)
                          .Param(QStringLiteral("COD_FORM"), formCode_)
                          .Param(QStringLiteral("COD_TABLA"), dataSetCode_)
                          .Run();
    q.Close();
}

void DicLoader::ReadTemporaryTables(Statement& q) {
    // With all columns wanted there are no selected tables to go through, so only the main table
    // is tested, and only when its name begins with W_ or Y_.
    if (allFields_) {
        if (!mainTable_.startsWith(QLatin1String("W_"), Qt::CaseInsensitive) &&
            !mainTable_.startsWith(QLatin1String("Y_"), Qt::CaseInsensitive))
            return;
        if (q.Sql(kTempTable).Param(QStringLiteral("nombreTablaTemp"), mainTable_).Run()) {
            const QString source = q.Text(0);
            Trace(tlTrace, QStringLiteral("  tabla temporal principal ") + mainTable_ +
                               QStringLiteral("->") + source);
            // From here on the dictionary, the columns and the primary key are those of the source
            // table. BuildLists will list its columns and not the temporary table's, so the two
            // fields below are created here directly.
            mainTable_ = source;
            NewCampo(QStringLiteral("NOMBRE_INSTALACION"))->Etiqueta = QStringLiteral("Empresa");
            NewCampo(QStringLiteral("COD_USUARIO"))->Etiqueta = QStringLiteral("Usuario");
        }
        q.Close();
        return;
    }
    for (const auto& table : dic_->SelectedTables()) {
        if (q.Sql(kTempTable).Param(QStringLiteral("nombreTablaTemp"), table->TableName).Run()) {
            const QString source = q.Text(0);
            // TableName is left as it was, because the selected fields refer to their table by it;
            // BuildLists goes from that name to the source name.
            table->SourceTableName = source;
            Trace(tlTrace, QStringLiteral("  tabla temporal ") + table->TableName +
                               QStringLiteral("->") + source);
            // The main table has to follow the same replacement, or ProcessGroups would no longer
            // recognise its group as the main one and its fields would lose their table values and
            // position.
            if (table->TableName == mainTable_)
                mainTable_ = source;
        }
        q.Close();
    }
}

void DicLoader::ReadTableRow(Statement& q) {
    if (q.Sql(kTableRow).Param(QStringLiteral("nombreTabla"), mainTable_).Run()) {
        // In this block a NULL leaves the dictionary's current value alone, so a column that was
        // not filled in does not erase anything.
        if (!q.IsNull(QLatin1String("DESCRIPCION")))
            dic_->Titulo = q.Text(QLatin1String("DESCRIPCION"));
        if (!q.IsNull(QLatin1String("GRAN_TABLA")))
            dic_->GranTabla = q.Yes(QLatin1String("GRAN_TABLA"));
        if (!q.IsNull(QLatin1String("PROTEGER_NO_NULO")))
            dic_->ProtegerNoNulo = q.Yes(QLatin1String("PROTEGER_NO_NULO"));
        if (!q.IsNull(QLatin1String("TREE_VIEW")))
            dic_->TreeView = q.Text(QLatin1String("TREE_VIEW"));
        if (!q.IsNull(QLatin1String("CAMPO_FILTRAR")))
            dic_->CampoFiltrar = q.Text(QLatin1String("CAMPO_FILTRAR"));
        if (!q.IsNull(QLatin1String("SEPARAR_PROC")))
            dic_->SepararProc = q.Text(QLatin1String("SEPARAR_PROC"));
    }
    q.Close();

    // A NULL column name asks for the values of the table itself. The form code lets the answer
    // differ from form to form; it may be empty when the object has no owner.
    if (q.Sql(kDicExt)
            .Param(QStringLiteral("nombreTabla"), mainTable_)
            .NullParam(QStringLiteral("nombreCampo"))
            .Param(QStringLiteral("codForm"), formCode_)
            .Run()) {
        if (!q.IsNull(QLatin1String("S_SELECT_SQL")))
            dic_->SelectSQL = q.Text(QLatin1String("S_SELECT_SQL"));
        const QString menus = q.Text(QLatin1String("S_MENU_ADICIONAL"));
        if (!menus.isEmpty()) {
            // The list is created only when there are menus, and an existing one is filled again
            // instead of being replaced.
            TStringList* list = dic_->MenusAdicionales() ? dic_->MenusAdicionales()
                                                         : dic_->CreateMenusAdicionales();
            list->SetText(menus);
        }
    }
    q.Close();
}

// An absent, empty or non-text property leaves the title as ReadTableRow set it.
void DicLoader::ReadTitleProperty() {
    const auto title = GetPropValue(object_, QStringLiteral("Titulo"));
    if (title && title->metaType().id() == QMetaType::QString && !title->toString().isEmpty())
        dic_->Titulo = title->toString();
}

void DicLoader::BuildLists(Statement& q) {
    if (allFields_) {
        // Catalogue names come padded with blanks, hence the trim; untrimmed, they would match
        // neither the dictionary rows nor the synchronised columns.
        if (q.Sql(kAllColumns).Param(QStringLiteral("nombreTabla"), mainTable_).Run()) {
            do
                entries_.push_back({mainTable_, q.Text(0).trimmed(), kEntryAllFields});
            while (q.Next());
        }
        q.Close();
        AddSyncColumns(q, mainTable_);
    } else {
        const int tableCount = dic_->SelectedTableCount();
        for (int i = 0; i < dic_->SelectedFieldCount(); ++i) {
            const TQelvoFieldDesc* field = dic_->GetSelectedField(i);
            // Prefers the source of a temporary table, so that the dictionary read is that of the
            // real one. A field of W_X, whose source is X, goes to the group "X".
            QString group = field->TableName;
            for (const auto& table : dic_->SelectedTables())
                if (table->TableName == field->TableName) {
                    if (!table->SourceTableName.isEmpty())
                        group = table->SourceTableName;
                    break;
                }
            // With two or more tables the alias becomes part of the group. A table joined to
            // itself as A and B gives "T|A" and "T|B", two groups whose system filters can each
            // name their own alias. With a single table no alias is needed.
            if (tableCount >= 2)
                group += u'|' + (field->AliasTableName.isEmpty() ? field->TableName
                                                                 : field->AliasTableName);
            entries_.push_back({group, field->ColumnName, i});
        }
        // Parameters have no selected field behind them, so FieldName will give them their column
        // name.
        for (const auto& param : dic_->ProcParams())
            entries_.push_back({param->TableName, param->ColumnName, kEntryProcParam});
        // Asked by source name, the same name that ProcessGroups later passes to MarkSync. A table
        // that appears twice does no harm, since the columns go into a set.
        for (const auto& table : dic_->SelectedTables())
            AddSyncColumns(q, table->SourceTableName.isEmpty() ? table->TableName
                                                               : table->SourceTableName);
    }
    SortEntries(entries_);
}

void DicLoader::AddSyncColumns(Statement& q, const QString& table) {
    if (q.Sql(kSyncColumns).Param(QStringLiteral("nombreTabla"), table).Run()) {
        // Table and column are joined and put in upper case exactly as MarkSync does when it
        // searches; a change in one has to be made in the other.
        do
            sync_.insert((table + u'=' + q.Text(QLatin1String("S_NOMBRE_CAMPO"))).toUpper());
        while (q.Next());
    }
    q.Close();
}

// Returns 1 for a table, 0 for a procedure and kKindUnknown when the catalogue has neither. The
// cursor is closed before returning, so the caller can use the statement again.
int DicLoader::Kind(Statement& q, const QString& table) {
    const int kind =
        q.Sql(kKind).Param(QStringLiteral("nombreTabla"), table).Run() ? q.Int(0) : kKindUnknown;
    q.Close();
    return kind;
}

// Gives the name under which the dataset knows the column, which differs from the column when it
// has an alias: "select COD_X as C" has column COD_X and name C. Entries without a selected field
// take the fallback. wildCard is set on both paths.
QString DicLoader::FieldName(const FieldEntry& entry, const QString& fallback,
                             bool& wildCard) const {
    wildCard = false;
    if (entry.index < 0 || entry.index >= dic_->SelectedFieldCount())
        return fallback;
    const TQelvoFieldDesc* field = dic_->GetSelectedField(entry.index);
    wildCard = field->FromCatalog;
    return field->Name;
}

// Position -1 stands for "none given" and stays if neither the dictionary nor the personal layout
// sets one. The field is visible until something hides it.
TCampo* DicLoader::NewCampo(const QString& name) const {
    TCampo* campo = dic_->Add();
    campo->SetPosicion(-1);
    campo->Visible = true;
    campo->SetCampo(name);
    return campo;
}

void DicLoader::MarkSync(TCampo* campo, const QString& table, const QString& column) const {
    // One synchronised column is enough to mark the whole dictionary, besides making that field
    // read-only.
    if (sync_.contains((table + u'=' + column).toUpper())) {
        campo->SoloLecturaSinc = true;
        dic_->SincDest = true;
    }
}

// Copies what ReadTableRow and ReadTitleProperty left in the dictionary, so both must have run.
// Fields of other tables are skipped, because those values describe the main table alone.
void DicLoader::CopyTableDefaults(TCampo* campo, const QString& table) const {
    if (table != mainTable_)
        return;
    campo->TabTitulo = dic_->Titulo;
    campo->TabGranTabla = dic_->GranTabla;
    campo->TabProtegerNoNulo = dic_->ProtegerNoNulo;
}

// One statement reads Z_GET_DIC_CAMPOS_EXT for every column of a group (the procedure once per
// column, in one round trip). The columns go in one parameter, a list of names each ended by a
// comma that the statement splits, so that its text is the same for every group and table and
// is prepared once per connection: a text naming the columns would be prepared anew for every
// column list, which costs more than the reading (and a union of one select per column cannot
// pass 255 columns). A longer list is read in parts; a name with a comma is left out, and
// FieldFromRow asks for it alone.
const QString kDicExtList = QStringLiteral(
    "with recursive l (C, R) as (select cast(substring(L from 1 for position(',' in L) - 1) as "
    "varchar(63)), substring(L from position(',' in L) + 1) from (select cast(:listaCampos as "
    "varchar(8000)) as L from rdb$database) x union all select cast(substring(R from 1 for "
    "position(',' in R) - 1) as varchar(63)), substring(R from position(',' in R) + 1) from l "
    "where R <> '') select l.C, p.S_COD_AGRUP_CONSOLIDACION, p.S_FILTRO_POR_DEFECTO, "
    "p.S_FILTRO_DEL_SISTEMA from l left join z_get_dic_campos_ext(:nombreTabla, l.C, NULL, "
    ":codForm) p on 1 = 1 ");
// What one list holds: its characters, and the rows the engine's recursion allows.
constexpr qsizetype kDicExtListChars = 8000;
constexpr int kDicExtListColumns = 1000;

void DicLoader::ReadExtRows(Statement& q, const QString& table, size_t first, size_t end) {
    // Columns of different tables often share a name, so a row left from the previous group would
    // be taken for one of this group.
    extRows_.clear();
    QString list;
    int columns = 0;
    // Sends the names gathered so far and empties the list, ready for the next part. With no names
    // it does nothing, as the statement needs at least one comma to split at.
    const auto read = [&] {
        if (columns == 0)
            return;
        if (q.Sql(kDicExtList)
                .Param(QStringLiteral("listaCampos"), list)
                .Param(QStringLiteral("nombreTabla"), table)
                .Param(QStringLiteral("codForm"), formCode_)
                .Run()) {
            do {
                ExtRow row;
                // The left join returns a row for a column even when the procedure has none for
                // it. Marking it as found, with NULL values, keeps FieldFromRow from asking for it
                // again.
                row.found = true;
                row.agrup = q.Text(QLatin1String("S_COD_AGRUP_CONSOLIDACION"));
                row.filtroNull = q.IsNull(QLatin1String("S_FILTRO_POR_DEFECTO"));
                row.filtro = q.Text(QLatin1String("S_FILTRO_POR_DEFECTO"));
                row.sistemaNull = q.IsNull(QLatin1String("S_FILTRO_DEL_SISTEMA"));
                row.sistema = q.Text(QLatin1String("S_FILTRO_DEL_SISTEMA"));
                // A column selected twice is in the list twice; emplace keeps the first row and
                // ignores the other.
                extRows_.emplace(q.Text(0), row);
            } while (q.Next());
        }
        q.Close();
        list.clear();
        columns = 0;
    };
    for (size_t i = first; i < end; ++i) {
        const QString& column = entries_[i].column;
        if (column.contains(u','))
            continue;
        // The extra 1 is the comma that ends the name. With 7995 characters in the list a name of
        // 4 still fits, making 8000, while one of 5 would make 8001 and sends the list first.
        if (list.size() + column.size() + 1 > kDicExtListChars || columns == kDicExtListColumns)
            read();
        // The last name needs its comma as well. The statement cuts "A,B," into A with the rest
        // "B,", then B with an empty rest, where the recursion stops.
        list += column + u',';
        ++columns;
    }
    // Sends what remains after the last full part, which for a short list is all of it.
    read();
}

void DicLoader::ProcessGroups(Statement& rows, Statement& aux) {
    size_t first = 0;
    while (first < entries_.size()) {
        const QString group = entries_[first].group;
        size_t end = first + 1;
        // Finds the end of the run of entries with the same group; it works only because
        // BuildLists has sorted them.
        while (end < entries_.size() && SameText(entries_[end].group, group))
            ++end;

        QString table = group;
        QString qualifier;
        const qsizetype bar = group.indexOf(u'|');
        // "CLIENTES|C" gives the table CLIENTES and the qualifier "C.". Without a bar the
        // qualifier is empty and the filters name the column alone.
        if (bar >= 0) {
            table = group.left(bar);
            qualifier = group.mid(bar + 1) + u'.';
        }
        const QString list = QuotedList(entries_, first, end);
        // The check avoids putting the text together when it would not be written.
        if (TraceEnabled(tlTrace))
            Trace(tlTrace,
                  QStringLiteral("LeeDicInterno ") + table + u'(' + list + QStringLiteral(")..."));

        // Marks the entries that have their field already, by their distance from first. Those
        // still unmarked at the end get a bare field in the loop below.
        std::vector<bool> done(end - first, false);
        // Both uses of aux are finished before rows opens its cursor; during the cursor aux is
        // left for FieldFromRow.
        ReadExtRows(aux, table, first, end);
        const int kind = Kind(aux, table);
        if (table == mainTable_) {
            mainKind_ = kind;
            mainKindKnown_ = true;
        }
        // When the name is in neither catalogue table there is nothing to read, but the columns
        // are not lost: the second loop creates a field for each.
        if (kind < 0) {
            Trace(tlWarning, QStringLiteral("No se puede averiguar si \"") + table +
                                 QStringLiteral("\" es una tabla o un procedimiento."));
        } else {
            QString statement = kind == kKindTable ? kTableFields : kProcedureFields;
            // Only the column names go into the text; the table name stays a parameter.
            statement.replace(QLatin1String("%s"), list);
            if (TraceEnabled(tlTrace))
                Trace(tlTrace, QStringLiteral("leer dic. con: ") + statement);
            if (rows.Sql(statement).Param(QStringLiteral("nombreTabla"), table).Run()) {
                do {
                    const QString column = rows.Text(QLatin1String("NOMBRE_CAMPO")).trimmed();
                    bool found = false;
                    // Every selected column of that name gets its field (a column selected
                    // twice, under two names, gets two).
                    for (size_t i = first; i < end; ++i) {
                        if (done[i - first] || !SameText(entries_[i].column, column))
                            continue;
                        found = true;
                        done[i - first] = true;
                        bool wildCard = false;
                        const QString name = FieldName(entries_[i], column, wildCard);
                        if (TraceEnabled(tlTrace))
                            Trace(tlTrace, QStringLiteral("...campo ") + column + u'(' + name +
                                               QStringLiteral(")..."));
                        TCampo* campo = NewCampo(name);
                        campo->WildCard = wildCard;
                        FieldFromRow(rows, aux, campo, table, qualifier, column);
                    }
                    if (!found)
                        Trace(tlWarning, QStringLiteral("El campo \"") + table + u'=' + column +
                                             QStringLiteral("\" no existe en listaCampos (no debe "
                                                            "pasar)."));
                } while (rows.Next());
            }
            rows.Close();
        }

        // Handles the columns for which the catalogue returned nothing, such as those of a table
        // of unknown kind. Their fields get a name, a table, the synchronised mark and the main
        // table's values, and otherwise keep their initial state.
        for (size_t i = first; i < end; ++i) {
            if (done[i - first])
                continue;
            const FieldEntry& entry = entries_[i];
            bool wildCard = false;
            const QString name = FieldName(entry, entry.column, wildCard);
            if (TraceEnabled(tlTrace))
                Trace(tlTrace, QStringLiteral("...campo ") + table + u'.' + entry.column + u'(' +
                                   name +
                                   QStringLiteral(") no existe en el dic. interno, se crea..."));
            TCampo* campo = NewCampo(name);
            campo->WildCard = wildCard;
            campo->NombreTabla = table;
            campo->NombreCampo = entry.column;
            MarkSync(campo, table, entry.column);
            CopyTableDefaults(campo, table);
            // The same two labels that ReadTemporaryTables gives, for these columns when they have
            // no dictionary row.
            if (entry.column == QLatin1String("COD_USUARIO"))
                campo->Etiqueta = QStringLiteral("Usuario");
            else if (entry.column == QLatin1String("NOMBRE_INSTALACION"))
                campo->Etiqueta = QStringLiteral("Empresa");
        }
        first = end;
    }
    // The list has served its purpose: the later steps work on the dictionary's fields.
    entries_.clear();
}

void DicLoader::FieldFromRow(const Statement& row, Statement& aux, TCampo* campo,
                             const QString& table, const QString& qualifier,
                             const QString& column) {
    const auto isNull = [&](const char* name) { return row.IsNull(QLatin1String(name)); };
    const auto text = [&](const char* name) { return row.Text(QLatin1String(name)); };
    const auto yes = [&](const char* name) { return row.Yes(QLatin1String(name)); };
    const auto number = [&](const char* name) { return row.Int(QLatin1String(name)); };

    // Turns one catalogue row into a field. Most values are copied only when not NULL, so the
    // field's defaults remain otherwise. The row belongs to a cursor that is still open, which is
    // why further queries go through aux.
    campo->NombreTabla = table;
    campo->NombreCampo = column;
    MarkSync(campo, table, column);
    const bool mainTable = table == mainTable_;
    CopyTableDefaults(campo, table);

    if (!isNull("RDB$DESCRIPTION"))
        campo->Advertencia = text("RDB$DESCRIPTION");
    if (!isNull("ETIQUETA"))
        campo->Etiqueta = text("ETIQUETA");
    if (!isNull("DESCRIPCION"))
        campo->Descripcion = text("DESCRIPCION");
    if (!isNull("AYUDA"))
        campo->Ayuda = text("AYUDA");
    if (!isNull("CAMPO_ETIQUETA"))
        campo->CampoEtiqueta = text("CAMPO_ETIQUETA");
    if (!isNull("ANCHURA"))
        campo->Anchura = number("ANCHURA");
    // Only the main table decides positions. Fields of joined tables keep -1 unless the personal
    // layout places them, since numbers from several tables would mix two orders.
    if (mainTable && !isNull("POSICION"))
        campo->SetPosicion(number("POSICION"));
    if (!isNull("ES_CONTRASENA"))
        campo->EsContrasena = yes("ES_CONTRASENA");
    if (!isNull("SOLO_LECTURA"))
        campo->SoloLectura = yes("SOLO_LECTURA");

    // The user's own protection row, else the row for everybody.
    const bool own = !isNull("LECTURA");
    // One row is used as a whole and the two are not merged. If the user's row has LECTURA "S" and
    // the PUBLIC one "N", reading is not protected. Exactly "N" protects; other values do not.
    if (own || !isNull("LECTURAPUBLIC")) {
        campo->ProtegerLectura = text(own ? "LECTURA" : "LECTURAPUBLIC") == QLatin1String("N");
        campo->ProtegerEscritura =
            text(own ? "ESCRITURA" : "ESCRITURAPUBLIC") == QLatin1String("N");
        const char* condition = own ? "CONDICION" : "CONDICIONPUBLIC";
        if (!isNull(condition))
            campo->CondProteger = text(condition);
    }
    // Write protection without a condition makes the field read-only outright. With a condition
    // the field is left open here, and CondProteger carries the condition on. It must follow the
    // protection block, which sets both values.
    if (!campo->SoloLectura && campo->CondProteger.isEmpty())
        campo->SoloLectura = campo->ProtegerEscritura;

    // The dictionary's flag marks hidden columns.
    campo->Visible = true;
    if (yes("VISIBLE"))
        campo->Visible = false;

    if (!isNull("OJEAR_TABLA")) {
        const QString lookup = text("OJEAR_TABLA");
        // The part after the slash is the delimiter for choosing several values: "CLIENTES/;"
        // gives the table CLIENTES and the delimiter ";". Without a slash the delimiter is not
        // touched.
        const qsizetype slash = lookup.indexOf(u'/');
        if (slash >= 0) {
            campo->OjearTabla = lookup.left(slash);
            campo->OjearMultiSelDelim = lookup.mid(slash + 1);
        } else {
            campo->OjearTabla = lookup;
        }
    }
    if (!isNull("OJEAR_SQL_SELECT"))
        campo->OjearSQL = text("OJEAR_SQL_SELECT");
    // Has to come after the table and the SELECT of the lookup are set, because it is handed both.
    PrimerCampoSel(transaction_, campo->OjearTabla, campo->OjearSQL, campo->OjearDatos,
                   campo->OjearExcluir, campo->OjearCampo);
    if (!isNull("OJEAR_DESC")) {
        const QString desc = text("OJEAR_DESC");
        // "NOMBRE:250" gives the column NOMBRE and the width 250; a width that is not a number
        // gives 0. Without a colon the width keeps its default.
        const qsizetype colon = desc.indexOf(u':');
        if (colon >= 0) {
            campo->OjearDescCampo = desc.left(colon);
            bool ok = false;
            const int width = desc.mid(colon + 1).toInt(&ok);
            campo->OjearDescAnchura = ok ? width : 0;
        } else {
            campo->OjearDescCampo = desc;
        }
    }

    if (editable_) {
        // A domain such as COD_CLIENTE gives the prefix "COD" and so sets Codigo. One prefix may
        // set several flags: CIF also sets CorregirCIF and EsCif, and NOS and SIN also set Sino.
        // NUM and GEN set their own flag and not Codigo.
        const QString prefix = text("RDB$FIELD_SOURCE").left(3).toUpper();
        static const QStringList codePrefixes = {QStringLiteral("CIF"), QStringLiteral("CLA"),
                                                 QStringLiteral("COD"), QStringLiteral("DOC"),
                                                 QStringLiteral("NOS"), QStringLiteral("SIN")};
        if (codePrefixes.contains(prefix))
            campo->Codigo = true;
        if (prefix == QLatin1String("CIF")) {
            campo->CorregirCIF = true;
            campo->EsCif = true;
        }
        if (prefix == QLatin1String("NOS") || prefix == QLatin1String("SIN"))
            campo->Sino = true;
        if (prefix == QLatin1String("NUM"))
            campo->Numerador = true;
        if (prefix == QLatin1String("GEN"))
            campo->Generador = true;
        const QString defaultValue = text("VALOR_DEFECTO");
        if (!defaultValue.isEmpty())
            campo->ValDefecto = defaultValue;
        campo->Refrescar = yes("REFRESCAR");
    }
    // The first of three sources for this value. An empty one may be filled by the company rule
    // below, and a filter from the extended row that is not NULL replaces whatever is there.
    campo->FiltroPorDefecto = text("FILTRO_POR_DEFECTO");
    campo->RDBFieldType = qint16(number("RDB$FIELD_TYPE"));
    campo->RDBFieldSubType = qint16(number("RDB$FIELD_SUB_TYPE"));
    campo->RDBFieldLength = qint16(number("RDB$FIELD_LENGTH"));
    campo->RDBFieldPrecision = qint16(number("RDB$FIELD_PRECISION"));
    // Firebird stores the scale as a negative number, so -2 for two decimals is kept as 2.
    campo->RDBFieldScale = qint16(std::abs(number("RDB$FIELD_SCALE")));
    // -1 means that no minimum was given, which is not the same as a minimum of 0.
    campo->MinScale = isNull("MIN_NRO_DIGITOS") ? -1 : std::abs(number("MIN_NRO_DIGITOS"));

    // Tables of the group's companies: one company's rows at a time.
    if (table.startsWith(QLatin1String("BR3_")) && column == QLatin1String("COD_EMPRESA")) {
        // A filter from the dictionary is respected. The column is hidden in either case.
        if (campo->FiltroPorDefecto.isEmpty())
            campo->FiltroPorDefecto = QStringLiteral("=@EMPRESA");
        campo->Visible = false;
    }

    // The group's extended rows were read together (ReadExtRows); a column missing there is
    // asked on its own.
    ExtRow ext;
    const auto known = extRows_.find(column);
    if (known != extRows_.end()) {
        ext = known->second;
    } else if (aux.Sql(kDicExt)
                   .Param(QStringLiteral("nombreTabla"), table)
                   .Param(QStringLiteral("nombreCampo"), column)
                   .Param(QStringLiteral("codForm"), formCode_)
                   .Run()) {
        // Reached only when the group's list did not bring the column. If this query has no row
        // either, found stays false and the filters set so far remain.
        ext.found = true;
        ext.agrup = aux.Text(QLatin1String("S_COD_AGRUP_CONSOLIDACION"));
        ext.filtroNull = aux.IsNull(QLatin1String("S_FILTRO_POR_DEFECTO"));
        ext.filtro = aux.Text(QLatin1String("S_FILTRO_POR_DEFECTO"));
        ext.sistemaNull = aux.IsNull(QLatin1String("S_FILTRO_DEL_SISTEMA"));
        ext.sistema = aux.Text(QLatin1String("S_FILTRO_DEL_SISTEMA"));
    }
    aux.Close();
    if (ext.found) {
        campo->AgrupConsolidacion = ext.agrup;
        if (!ext.filtroNull)
            campo->FiltroPorDefecto = ext.filtro;
        if (!ext.sistemaNull) {
            // The filter's SQL is worked out during the load, so with a variable in it a kept copy
            // would go on answering with the value of that moment. One such field is enough to
            // keep the whole dictionary out of the cache.
            if (ext.sistema.contains(u'@'))
                keepable_ = false; // application variables may change under the connection
            // The qualifier makes the condition name the right table in a join, for example
            // "C.COD_EMPRESA". An object that is not a TDataSet gets no system filter from here.
            if (auto* dataSet = dynamic_cast<TDataSet*>(object_))
                FiltroToSQL(dataSet, campo->Campo(), qualifier + column, ext.sistema, false,
                            campo->FiltroDelSistema);
        }
    }
    if (!campo->FiltroDelSistema.isEmpty()) {
        // A field's alternatives ("x or y") stay one condition beside the other fields' ones.
        QString part = campo->FiltroDelSistema;
        // AND binds tighter than OR: "x = 1 or x = 2" joined to "y = 3" without brackets would let
        // through every row with x = 1, whatever its y.
        if (part.contains(QLatin1String(" or ")))
            part = u'(' + part + u')';
        dic_->FiltroDelSistema = dic_->FiltroDelSistema.isEmpty()
                                     ? part
                                     : dic_->FiltroDelSistema + QStringLiteral(" AND ") + part;
    }

    // Comes last so that the titles of the dynamic table replace the label and the visibility
    // taken from the dictionary.
    ApplyDynamicTable(campo, table, column);
}

void DicLoader::ApplyDynamicTable(TCampo* campo, const QString& table,
                                  const QString& column) const {
    const QString dynamic = QStringLiteral("TABLA_DINAMICA");
    // Both must match, so a dynamic table that is merely joined to another main table keeps its
    // dictionary labels; its titles were not read in that case.
    if (mainTable_ != dynamic || table != dynamic)
        return;
    if (column.startsWith(QLatin1String("TITULO"))) {
        if (!titles_.empty())
            campo->Etiqueta =
                column == QLatin1String("TITULO_1") ? titles_[0].titulo1 : titles_[0].titulo2;
        if (column == QLatin1String("TITULO_2"))
            campo->Visible = anySecondTitle_;
        return;
    }
    if (!column.startsWith(u'V'))
        return;
    bool ok = false;
    // "V3" gives 3. A name such as "VALOR" is not a number after its V, so it is left as the
    // dictionary described it.
    const int n = column.mid(1).toInt(&ok);
    if (!ok || n < 1)
        return;
    QString label;
    if (size_t(n) < titles_.size()) {
        label = titles_[size_t(n)].titulo1;
        if (!titles_[size_t(n)].titulo2.isEmpty())
            label += u' ' + titles_[size_t(n)].titulo2;
    }
    if (!label.isEmpty())
        campo->Etiqueta = label;
    else
        campo->Visible = false;
}

void DicLoader::ReadPersonalLayout(Statement& q) {
    if (q.Sql(kPersonalLayout)
            .Param(QStringLiteral("COD_APLICACION"), appCode_)
            .Param(QStringLiteral("COD_FORM"), formCode_)
            .Param(QStringLiteral("COD_TABLA"), dataSetCode_)
            .Run()) {
        do {
            const QString name = q.Text(QLatin1String("NOMBRE_CAMPO"));
            // A layout row may name a field that the load did not produce; it is traced and gets a
            // new field, so that its settings are not lost.
            TCampo* campo = dic_->FindCampo(name);
            if (!campo) {
                Trace(tlWarning,
                      QStringLiteral("LeeDicInterno no encuentra el dic. interno para el "
                                     "formulario ") +
                          formCode_ + QStringLiteral(", el dataset ") + dataSetCode_ +
                          QStringLiteral(" y el campo ") + name +
                          QStringLiteral(", que si existe en el dic. del formulario (Z_FORM...)."));
                campo = NewCampo(name);
            }
            if (!q.IsNull(QLatin1String("VISIBLE"))) {
                // Here "S" means shown, the opposite of the VISIBLE flag that FieldFromRow reads
                // from the dictionary. ExisteDicPersonal is set as soon as the layout gives some
                // value.
                campo->Visible = q.Yes(QLatin1String("VISIBLE"));
                dic_->ExisteDicPersonal = true;
            }
            if (!q.IsNull(QLatin1String("POS_X"))) {
                campo->PosX = q.Int(QLatin1String("POS_X"));
                dic_->ExisteDicPersonal = true;
            }
            if (!q.IsNull(QLatin1String("POS_Y"))) {
                campo->PosY = q.Int(QLatin1String("POS_Y"));
                dic_->ExisteDicPersonal = true;
            }
            if (!q.IsNull(QLatin1String("ANCHURA"))) {
                campo->AnchuraPx = q.Int(QLatin1String("ANCHURA"));
                dic_->ExisteDicPersonal = true;
            }
            if (!q.IsNull(QLatin1String("POSICION"))) {
                campo->SetPosicion(q.Int(QLatin1String("POSICION")));
                Trace(tlTrace, QStringLiteral("Leer ") + appCode_ + u'.' + formCode_ + u'.' +
                                   dataSetCode_ + u'.' + campo->NombreCampo +
                                   QStringLiteral(".Posicion: ") +
                                   QString::number(campo->Posicion()));
                dic_->ExisteDicPersonal = true;
            }
            if (!q.IsNull(QLatin1String("ORDER_BY_POS"))) {
                campo->OrderByPos = qint16(q.Int(QLatin1String("ORDER_BY_POS")));
                // An order of 0 is stored but does not count as a personal setting, unlike a 0 in
                // the position or width above.
                if (campo->OrderByPos != 0)
                    dic_->ExisteDicPersonal = true;
            }
        } while (q.Next());
    }
    q.Close();
}

// Leaves the caller's list untouched when there is no main table or it is not a table; Keep relies
// on the same conditions.
void DicLoader::ReadPrimaryKey(Statement& q) {
    if (!pkFields_ || mainTable_.isEmpty())
        return;
    // The main table may not have been among the groups (no column of it selected).
    if (!mainKindKnown_) {
        mainKind_ = Kind(q, mainTable_);
        mainKindKnown_ = true;
    }
    if (mainKind_ != kKindTable)
        return;
    // Cleared only once the main table is known to be a table, so a table without a primary key
    // gives an empty list and not the previous content.
    pkFields_->Clear();
    if (q.Sql(kPrimaryKey).Param(QStringLiteral("nombreTabla"), mainTable_).Run()) {
        do
            pkFields_->Add(q.Text(0).trimmed());
        while (q.Next());
    }
    q.Close();
}

} // namespace

// Makes the next loads on this database read their dictionaries again. Loaders already holding a
// kept copy are not affected.
void DicLoaderForgetDictionaries(TIBDatabase* database) {
    AppCodeCache::Instance().ForgetDictionaries(database);
}

int DicLoaderKeptDictionaries(TIBDatabase* database) {
    return AppCodeCache::Instance().DictionaryCount(database);
}

// Accepts a TIBCustomDataSet, a TIBSQL or a memory table together with a dictionary. It returns 0
// both after a load and when the arguments are refused, so the result does not tell them apart;
// errors while reading reach the caller as exceptions.
int LeeDicInt(QObject* dataObject, TDicInterno* dictionary, bool allFields, TStringList* pkFields) {
    Trace(tlTrace, QStringLiteral("LeeDicInt..."));
    const bool knownKind = dynamic_cast<TIBCustomDataSet*>(dataObject) ||
                           dynamic_cast<TIBSQL*>(dataObject) || IsQelMemoryTable(dataObject);
    if (!knownKind || !dictionary) {
        Trace(tlTrace, QStringLiteral("...LeeDicInt (ibDSet no es de tipo correcto o no se ha "
                                      "asignado dicInterno)"));
        return 0;
    }
    // A new loader for each call, since its members gather the state of one load and are not reset
    // between runs.
    DicLoader(dataObject, dictionary, allFields, pkFields).Run();
    return 0;
}
