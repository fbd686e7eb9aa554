#include "webservices/qelsentencias.h"

#include "base/trace.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <QObject>
#include <atomic>
#include <exception>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace {

const char kNombrePool[] = "qel_sentencias_preparadas";

// The free statements of one connection, by text.
class TPoolSentencias : public QObject {
public:
    using Lista = std::vector<std::unique_ptr<TIBSQL>>;

    explicit TPoolSentencias(TIBDatabase* db) : QObject(db), generacion_(NuevaGeneracion()) {
        setObjectName(QLatin1String(kNombrePool));
    }
    ~TPoolSentencias() override = default;

    // A free statement of the text `sql`, or null; `lista` and `generacion` receive where that
    // text's statements wait, so that giving one back needs no second look-up of the text (a
    // long one costs as much to hash as a short statement to run).
    std::unique_ptr<TIBSQL> Tomar(const QString& sql, Lista*& lista, quint64& generacion) {
        if (libres_.size() >= kMaxTextos && !libres_.count(sql))
            Podar();
        lista = &libres_[sql];
        generacion = generacion_;
        if (lista->empty())
            return nullptr;
        std::unique_ptr<TIBSQL> s = std::move(lista->back());
        lista->pop_back();
        --cuenta_;
        return s;
    }
    void Devolver(const QString& texto, Lista* lista, quint64 generacion,
                  std::unique_ptr<TIBSQL> s) {
        if (cuenta_ >= TSentenciaPreparada::kMaxLibres)
            return;
        if (!lista || generacion != generacion_)
            lista = &libres_[texto];
        lista->push_back(std::move(s));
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
    // Texts whose statements are all in use keep their (empty) place, as the holders point to it;
    // past kMaxTextos texts those places are dropped, and the holders then look theirs up again.
    static constexpr size_t kMaxTextos = 256;
    void Podar() {
        for (auto it = libres_.begin(); it != libres_.end();)
            it = it->second.empty() ? libres_.erase(it) : std::next(it);
        generacion_ = NuevaGeneracion();
    }
    // Unique in the process, so that a holder never takes a pool made later for one it left.
    static quint64 NuevaGeneracion() {
        static std::atomic<quint64> siguiente{1};
        return siguiente++;
    }

    std::unordered_map<QString, Lista> libres_;
    int cuenta_ = 0;
    quint64 generacion_;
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
            sql_ = pool->Tomar(sql, libres_, generacion_);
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
    : texto_(std::move(other.texto_)), sql_(std::move(other.sql_)), libres_(other.libres_),
      generacion_(other.generacion_) {}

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
        TPoolSentencias::De(db, true)->Devolver(texto_, libres_, generacion_, std::move(sql_));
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
