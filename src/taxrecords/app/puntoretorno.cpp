/*
 * Ties an SQL savepoint to an object's lifetime: the constructor sets it, and Deshacer, Mantener
 * or the destructor ends it. The flag puesto_ lets the first of them win, so that a later one does
 * nothing.
 */
#include "taxrecords/app/puntoretorno.h"

#include "base/trace.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"

#include <atomic>

TPuntoRetorno::TPuntoRetorno(TQelDB* db, TIBTransaction* tr) : db_(db), tr_(tr) {
    if (!db_ || !tr_ || !tr_->Active())
        return;
    // A name of its own, so that points set while another is open (a command inside a sending
    // run) do not replace each other.
    static std::atomic<int> siguiente{0};
    nombre_ = QStringLiteral("QEL_PUNTO_") + QString::number(++siguiente);
    Ejecutar(QStringLiteral("SAVEPOINT ") + nombre_);
    // Set only once SAVEPOINT has run: if it throws, there is no point to undo.
    puesto_ = true;
}

TPuntoRetorno::~TPuntoRetorno() {
    try {
        Deshacer();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TPuntoRetorno: ") + QString::fromUtf8(e.what()));
    }
}

void TPuntoRetorno::Deshacer() {
    if (!puesto_)
        return;
    // Cleared before the statements run, so that a failure here is not repeated by the destructor.
    puesto_ = false;
    if (!tr_->Active())
        return;
    Ejecutar(QStringLiteral("ROLLBACK TO SAVEPOINT ") + nombre_);
    // The rollback leaves the savepoint itself in place, so it is released separately.
    Ejecutar(QStringLiteral("RELEASE SAVEPOINT ") + nombre_ + QStringLiteral(" ONLY"));
}

void TPuntoRetorno::Mantener() {
    if (!puesto_)
        return;
    puesto_ = false;
    if (tr_->Active())
        Ejecutar(QStringLiteral("RELEASE SAVEPOINT ") + nombre_ + QStringLiteral(" ONLY"));
}

void TPuntoRetorno::Ejecutar(const QString& sql) {
    TIBTransaction* t = tr_;
    TQelQueryLease lease(*db_, t);
    lease->SetSQLText(sql);
    lease->ExecSQL();
}

bool EsBloqueoDeOtraTransaccion(const QString& mensaje) {
    return mensaje.contains(QLatin1String("lock conflict on no wait transaction")) ||
           mensaje.contains(QLatin1String("update conflicts with concurrent update")) ||
           mensaje.contains(QLatin1String("deadlock")) ||
           mensaje.contains(QString::fromUtf8("Otro usuario está modificando el mismo registro"));
}
