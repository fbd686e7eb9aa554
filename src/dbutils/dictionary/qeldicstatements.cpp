#include "dbutils/dictionary/qeldicstatements.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// The loader's statements stay prepared between loads, per database connection: every form opens
// several datasets, and preparing a dozen statements each time was half of a load. A statement
// is lent to one loader at a time and given back without transaction. When its database
// disconnects the statements free their server handles themselves (TIBSQL does so before the
// disconnection) and the entry is marked stale; its statements are deleted on the next use of that
// database. Loaders on several threads use their own databases; the map is guarded by one lock
// that is never held while a statement runs. Kept apart from AppCodeCache on purpose: it has its
// own lifetime rules.
//
// A database being destroyed runs on its own thread while a loader on another thread may purge
// the entries of databases that are gone. So the dying database deletes the entry's statements
// itself (they are joined to it, and it is still detaching its members), and the link leaves the
// database under the cache's lock: a purge sees the link either still joined or completely let
// go, and then finds no statement left to delete.
class StatementCache {
public:
    static StatementCache& Instance() {
        static StatementCache cache;
        return cache;
    }

    // A statement for `text` on `database`: a prepared one given back earlier, or a new one.
    std::unique_ptr<TIBSQL> Take(TIBDatabase* database, const QString& text) {
        std::vector<std::unique_ptr<TIBSQL>> doomed;
        std::unique_ptr<TIBSQL> found;
        {
            std::lock_guard locker(mutex_);
            PurgeLocked(database, doomed);
            auto it = entries_.find(database);
            if (it != entries_.end() && it->second.connected) {
                auto& idle = it->second.idle;
                auto hit = idle.find(text);
                if (hit != idle.end()) {
                    found = std::move(hit->second);
                    idle.erase(hit);
                }
            }
        }
        doomed.clear(); // deleted outside the lock
        if (!found)
            found = std::make_unique<TIBSQL>();
        return found;
    }

    // Takes the statement back (closed, without transaction) while its database stays connected.
    void Give(TIBDatabase* database, const QString& text, std::unique_ptr<TIBSQL> sql) {
        if (!sql)
            return;
        try {
            if (sql->Open())
                sql->Close();
            sql->SetTransaction(nullptr);
        } catch (const std::exception&) {
            return; // a statement that cannot be closed is not kept
        }
        if (!database || !database->Connected() || !sql->Prepared() || sql->Database() != database)
            return;
        std::vector<std::unique_ptr<TIBSQL>> doomed;
        {
            std::lock_guard locker(mutex_);
            PurgeLocked(database, doomed);
            Entry& entry = entries_[database];
            if (!entry.link) {
                entry.link = std::make_unique<Link>(*this, database);
                entry.link->SetDatabase(database);
                entry.link->SetTransaction(nullptr);
            }
            entry.connected = true;
            if (entry.idle.size() < kMaxIdle)
                entry.idle.emplace(text, std::move(sql));
        }
        doomed.clear();
    }

    // Statements kept for `database` (0 when none); for the tests and benchmarks.
    int IdleCount(TIBDatabase* database) {
        std::lock_guard locker(mutex_);
        auto it = entries_.find(database);
        return it == entries_.end() || !it->second.connected ? 0 : int(it->second.idle.size());
    }

private:
    // Texts with a column list differ per table, so the number kept is bounded.
    static constexpr size_t kMaxIdle = 64;

    // Joined to one database; tells the cache when the connection ends or the database goes.
    class Link : public TIBBase {
    public:
        Link(StatementCache& cache, TIBDatabase* database)
            : TIBBase(nullptr), cache_(cache), key_(database) {}

        void DoAfterDatabaseDisconnect() override {
            cache_.Stale(key_);
            TIBBase::DoAfterDatabaseDisconnect();
        }
        // Called by the database's destructor, on the database's thread (see above).
        void DoDatabaseFree() override {
            std::vector<std::unique_ptr<TIBSQL>> doomed;
            {
                std::lock_guard locker(cache_.mutex_);
                cache_.TakeIdleLocked(key_, doomed);
            }
            doomed.clear();
            std::lock_guard locker(cache_.mutex_);
            TIBBase::DoDatabaseFree();
        }

    private:
        StatementCache& cache_;
        TIBDatabase* const key_; // the key of the entry, never dereferenced
    };

    struct Entry {
        std::unique_ptr<Link> link;
        std::multimap<QString, std::unique_ptr<TIBSQL>> idle;
        bool connected = true;
    };

    // Called by the database through the link (disconnected or being destroyed).
    void Stale(TIBDatabase* database) {
        std::lock_guard locker(mutex_);
        auto it = entries_.find(database);
        if (it != entries_.end())
            it->second.connected = false;
    }

    // Marks the entry stale and moves its statements into `doomed`. Called under the lock.
    void TakeIdleLocked(TIBDatabase* database, std::vector<std::unique_ptr<TIBSQL>>& doomed) {
        auto it = entries_.find(database);
        if (it == entries_.end())
            return;
        it->second.connected = false;
        for (auto& [text, sql] : it->second.idle)
            doomed.push_back(std::move(sql));
        it->second.idle.clear();
    }

    // Drops the entries of destroyed databases (their statements went with the database and
    // their links are joined to nothing), and moves into `doomed` the statements of `database`
    // when it disconnected since (this thread is the one that uses it).
    void PurgeLocked(TIBDatabase* database, std::vector<std::unique_ptr<TIBSQL>>& doomed) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            const bool gone = it->second.link && !it->second.link->Database();
            if (gone || (it->first == database && !it->second.connected)) {
                for (auto& [text, sql] : it->second.idle)
                    doomed.push_back(std::move(sql));
                if (gone) {
                    it = entries_.erase(it);
                    continue;
                }
                it->second.idle.clear();
            }
            ++it;
        }
    }

    std::mutex mutex_;
    std::unordered_map<TIBDatabase*, Entry> entries_;
};

} // namespace

namespace qel::detail {

std::unique_ptr<TIBSQL> TakeDicStatement(TIBDatabase* database, const QString& text) {
    return StatementCache::Instance().Take(database, text);
}

void GiveDicStatement(TIBDatabase* database, const QString& text, std::unique_ptr<TIBSQL> sql) {
    StatementCache::Instance().Give(database, text, std::move(sql));
}

} // namespace qel::detail

int DicLoaderCachedStatements(TIBDatabase* database) {
    return StatementCache::Instance().IdleCount(database);
}
