#include "webservices/qelsentencias.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <QObject>
#include <exception>
#include <unordered_map>
#include <vector>

namespace {

const char kNombrePool[] = "qel_sentencias_preparadas";

// The free statements of one connection, by text.
class TPoolSentencias : public QObject {
public:
    explicit TPoolSentencias(TIBDatabase* db) : QObject(db) {
        setObjectName(QLatin1String(kNombrePool));
    }
    ~TPoolSentencias() override = default;

    std::unique_ptr<TIBSQL> Tomar(const QString& sql) {
        const auto it = libres_.find(sql);
        if (it == libres_.end() || it->second.empty())
            return nullptr;
        std::unique_ptr<TIBSQL> s = std::move(it->second.back());
        it->second.pop_back();
        if (it->second.empty())
            libres_.erase(it);
        --cuenta_;
        return s;
    }
    void Devolver(const QString& texto, std::unique_ptr<TIBSQL> s) {
        if (cuenta_ >= TSentenciaPreparada::kMaxLibres)
            return;
        libres_[texto].push_back(std::move(s));
        ++cuenta_;
    }
    int Cuenta() const noexcept { return cuenta_; }

    static TPoolSentencias* De(TIBDatabase* db, bool crear) {
        // Only this module names a child so.
        auto* pool = static_cast<TPoolSentencias*>(
            db->findChild<QObject*>(QLatin1String(kNombrePool), Qt::FindDirectChildrenOnly));
        if (!pool && crear)
            pool = new TPoolSentencias(db);
        return pool;
    }

private:
    std::unordered_map<QString, std::vector<std::unique_ptr<TIBSQL>>> libres_;
    int cuenta_ = 0;
};

void ParametrosNulos(TIBSQL& s) {
    TIBXSQLDA& params = s.Params();
    for (int i = 0; i < params.Count(); ++i)
        params[i].Clear();
}

} // namespace

TSentenciaPreparada::TSentenciaPreparada(TIBTransaction* transaccion, const QString& sql)
    : TSentenciaPreparada(nullptr, transaccion, sql) {}

TSentenciaPreparada::TSentenciaPreparada(TIBDatabase* db, TIBTransaction* transaccion,
                                         const QString& sql)
    : texto_(sql) {
    if (!db && transaccion)
        db = transaccion->DefaultDatabase();
    if (db)
        if (TPoolSentencias* pool = TPoolSentencias::De(db, false))
            sql_ = pool->Tomar(sql);
    if (!sql_) {
        sql_ = std::make_unique<TIBSQL>();
        if (db)
            sql_->SetDatabase(db);
        sql_->SetSQLText(sql);
    }
    sql_->SetTransaction(transaccion);
    if (!sql_->Prepared())
        sql_->Prepare();
}

TSentenciaPreparada::TSentenciaPreparada(TSentenciaPreparada&& other) noexcept
    : texto_(std::move(other.texto_)), sql_(std::move(other.sql_)) {}

TSentenciaPreparada::~TSentenciaPreparada() {
    if (!sql_)
        return;
    try {
        TIBDatabase* db = sql_->Database();
        if (!db || !db->Connected() || !sql_->Prepared())
            return;
        if (sql_->Open())
            sql_->Close();
        ParametrosNulos(*sql_);
        TPoolSentencias::De(db, true)->Devolver(texto_, std::move(sql_));
    } catch (const std::exception& e) {
        // Not kept: the statement goes with this holder.
        Trace(tlError, QStringLiteral("TSentenciaPreparada: ") + QString::fromUtf8(e.what()));
    }
}

int TSentenciaPreparada::Libres(TIBTransaction* transaccion) {
    TIBDatabase* db = transaccion ? transaccion->DefaultDatabase() : nullptr;
    const TPoolSentencias* pool = db ? TPoolSentencias::De(db, false) : nullptr;
    return pool ? pool->Cuenta() : 0;
}
