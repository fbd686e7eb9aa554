/*
 * Keeps a child form's Firebird datasets in step with changes announced to the form.
 * AddDSetRefresco writes a row for the current connection into Z_CONEXION_REFRESCO and registers
 * the dataset; RefrescarDataSet later takes a text such as "TABLA;conditions", hands the
 * conditions to the datasets of that table and starts a timer when one of them is new. The timer
 * handler commits the transactions that allow it and then has the register re-read the rows.
 * BorrarRefrescos deletes the table rows first and empties the register after, because the
 * register supplies the list of databases.
 */
#include "framework_ui/modules/refresco.h"

#include "base/trace.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/rtl/exceptions.h"

#include <QTimer>
#include <algorithm>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// A new transaction and statement on the database, released on every path; the statement runs
// and the transaction commits.
void EjecutarEnNuevaTransaccion(TIBDatabase* db, const QString& sql, const QString& codForm,
                                const QString* tabla) {
    // Declared before Liberar, which holds references to them, so its destructor sees whatever
    // CreateDBComponents stored, also when a later call throws.
    TIBTransaction* tr = nullptr;
    TIBSQL* q = nullptr;
    struct Liberar {
        TIBTransaction*& tr;
        TIBSQL*& q;
        ~Liberar() {
            // The statement goes before the transaction it runs in.
            FreeDBComponent(q);
            FreeDBComponent(tr);
        }
    } liberar{tr, q};
    CreateDBComponents(QString(), QString(), QString(), QString(), db, tr, q, true, true, false);
    q->SetSQLText(sql);
    q->ParamByName(QStringLiteral("COD_FORM")).SetAsString(codForm);
    // The delete statement has no such parameter, so its caller passes null.
    if (tabla)
        q->ParamByName(QStringLiteral("NOMBRE_TABLA")).SetAsString(*tabla);
    q->ExecQuery();
    tr->Commit();
}

} // namespace

TDSetsRefresco::TDSetsRefresco(QObject* owner) : QObject(owner) {}

TDSetsRefresco::~TDSetsRefresco() {
    // Raised first, so that a destroyed signal arriving during the teardown no longer changes the
    // lists.
    destruyendo_ = true;
    Limpiar();
}

bool TDSetsRefresco::Existe(const QString& tabla, const TIBCustomDataSet* dataSet) const {
    return std::any_of(entradas_.begin(), entradas_.end(),
                       [&](const Entrada& e) { return e.clave == dataSet && e.tabla == tabla; });
}

// A dataset may stand under several tables, one entry each, but is connected once: Add("A", d) and
// Add("B", d) give two entries and one connection, and Quitar removes both entries together.
void TDSetsRefresco::Add(const QString& tabla, TIBCustomDataSet* dataSet) {
    if (!dataSet || Existe(tabla, dataSet))
        return;
    // Has to be worked out before the push_back, or the new entry would match itself.
    const bool nuevo = std::none_of(entradas_.begin(), entradas_.end(),
                                    [&](const Entrada& e) { return e.clave == dataSet; });
    entradas_.push_back({tabla, dataSet, dataSet});
    if (nuevo) {
        // QObject emits destroyed when the derived parts are gone and QPointers are already null,
        // so the entry is found by its stored address, which is compared and not dereferenced.
        connect(dataSet, &QObject::destroyed, this, [this](QObject* o) {
            if (!destruyendo_)
                Quitar(o);
        });
        ActualizarListas();
    }
}

void TDSetsRefresco::Quitar(const QObject* dataSet) {
    const size_t antes = entradas_.size();
    entradas_.erase(std::remove_if(entradas_.begin(), entradas_.end(),
                                   [&](const Entrada& e) { return e.clave == dataSet; }),
                    entradas_.end());
    if (entradas_.size() != antes)
        ActualizarListas();
}

// Rebuilt from nothing, since a transaction may be shared and must stay while another dataset uses
// it. Datasets on T1, T2, T1 give the list T1, T2.
void TDSetsRefresco::ActualizarListas() {
    trans_.clear();
    dbs_.clear();
    for (const Entrada& e : entradas_) {
        if (!e.dataSet)
            continue;
        TIBTransaction* t = e.dataSet->Transaction();
        TIBDatabase* d = e.dataSet->Database();
        if (t && std::none_of(trans_.begin(), trans_.end(), [&](const auto& p) { return p == t; }))
            trans_.emplace_back(t);
        if (d && std::none_of(dbs_.begin(), dbs_.end(), [&](const auto& p) { return p == d; }))
            dbs_.emplace_back(d);
    }
}

// Splits at the first semicolon: "CLIENTES;ID=5;X=1" gives the table CLIENTES and the conditions
// "ID=5;X=1". Without one the whole text is the table. The table comparison is case-sensitive.
bool TDSetsRefresco::AddCondicion(const QString& texto) {
    const int sep = texto.indexOf(QLatin1Char(';'));
    const QString tabla = sep < 0 ? texto : texto.left(sep);
    const QString condiciones = sep < 0 ? QString() : texto.mid(sep + 1);
    bool nueva = false;
    for (const Entrada& e : entradas_)
        if (e.dataSet && e.tabla == tabla && e.dataSet->AddRefreshCondition(condiciones))
            nueva = true;
    return nueva;
}

void TDSetsRefresco::Refrescar() {
    // A refresh may destroy nothing, but the list is copied so that it may.
    const std::vector<Entrada> copia = entradas_;
    for (const Entrada& e : copia)
        if (e.dataSet)
            e.dataSet->RefreshByConditions();
}

// The connections are dropped too; otherwise a dataset added again would count as new and be
// connected twice.
void TDSetsRefresco::Limpiar() {
    for (const Entrada& e : entradas_)
        if (e.dataSet)
            disconnect(e.dataSet, &QObject::destroyed, this, nullptr);
    entradas_.clear();
    trans_.clear();
    dbs_.clear();
}

// The result may be null: the list holds QPointers, and a transaction destroyed since the last
// rebuild keeps its place.
TIBTransaction* TDSetsRefresco::GetTrans(int index) const {
    if (index < 0 || index >= TransCount())
        throw Exception(S("TDSetsRefresco.GetTrans: index out of bounds (") +
                        QString::number(index) + S(")."));
    return trans_[size_t(index)];
}

TIBDatabase* TDSetsRefresco::GetDB(int index) const {
    if (index < 0 || index >= DBCount())
        throw Exception(S("TDSetsRefresco.GetDB: index out of bounds (") + QString::number(index) +
                        S(")."));
    return dbs_[size_t(index)];
}

// ---- The child form's refresh operations -------------------------------------------------

TDSetsRefresco* TFormChild::Refrescos() {
    if (!refrescos_)
        refrescos_ = new TDSetsRefresco(this);
    return refrescos_;
}

// The database row is written before the dataset is registered, so a failing statement leaves it
// unregistered and a later call tries again.
void TFormChild::AddDSetRefresco(TDataSet* dataSet, const QString& tabla) {
    const QString codForm = objectName().toUpper();
    auto* ds = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ds || codForm.size() > 60)
        return;
    TIBDatabase* db = ds->Database();
    QString t = tabla;
    if (t.isEmpty())
        GetDataSetTableName(ds, t);
    if (!db || !db->Connected() || t.isEmpty() || Refrescos()->Existe(t, ds))
        return;
    Trace(tlTrace, S("TFormChild.AddDSetRefresco: marcar dset ") + ds->objectName() +
                       S(" de tabla ") + t + S(" para refrescar..."));
    // CURRENT_CONNECTION is evaluated on the dataset's own database connection, so the row belongs
    // to the connection that shows the data.
    EjecutarEnNuevaTransaccion(
        db,
        QStringLiteral("update or insert into Z_CONEXION_REFRESCO (ID_CONEXION, COD_FORM, "
                       "NOMBRE_TABLA) values (CURRENT_CONNECTION, :COD_FORM, :NOMBRE_TABLA) "),
        codForm, &t);
    Refrescos()->Add(t, ds);
}

void TFormChild::BorrarRefrescos() {
    const QString codForm = objectName().toUpper();
    if (codForm.size() > 60 || !refrescos_ || refrescos_->Count() == 0)
        return;
    for (int i = 0; i < refrescos_->DBCount(); ++i)
        if (TIBDatabase* db = refrescos_->GetDB(i))
            EjecutarEnNuevaTransaccion(db,
                                       QStringLiteral("delete from Z_CONEXION_REFRESCO where "
                                                      "ID_CONEXION=CURRENT_CONNECTION and "
                                                      "COD_FORM=:COD_FORM "),
                                       codForm, nullptr);
    // Comes after the deletes because it empties the list of databases the loop walks.
    refrescos_->Limpiar();
}

void TFormChild::RefrescarDataSet(const QString& texto) {
    Trace(tlTrace, S("TFormChild.RefrescarDataSet(") + texto + S(")..."));
    if (Refrescos()->AddCondicion(texto)) {
        Trace(tlTrace, S("...refresco nuevo."));
        // Starting a running QTimer restarts its wait, so a burst is gathered into one refresh. At
        // 5000 ms, new conditions at 0 s and 3 s lead to one run at 8 s.
        TimRefresco()->start();
    } else {
        Trace(tlTrace, S("...refresco ya existe."));
    }
}

void TFormChild::TimRefrescoTimer() {
    if (destruyendo_)
        return;
    Trace(tlTrace, S("TFormChild.TimRefrescoTimer..."));
    QTimer* timer = TimRefresco();
    // The timer is stopped by hand on each run; it waits again when RefrescarDataSet or the retry
    // below starts it.
    timer->stop();
    TDSetsRefresco* reg = Refrescos();
    std::vector<TIBTransaction*> propias;
    for (int i = 0; i < reg->TransCount(); ++i)
        propias.push_back(reg->GetTrans(i));
    std::vector<TIBTransaction*> sinCommit;
    // Walks the form's own components and not the register: an unregistered dataset may share a
    // transaction about to be committed, and its pending work counts too.
    for (QObject* o : qel::detail::ComponentesPropios(this)) {
        auto* ds = qobject_cast<TIBCustomDataSet*>(o);
        if (!ds || !ds->Active())
            continue;
        TIBTransaction* t = ds->Transaction();
        if (std::find(propias.begin(), propias.end(), t) == propias.end())
            continue;
        if (ds->metaObject()->indexOfProperty("CommitOnPost") >= 0 &&
            !ds->property("CommitOnPost").toBool()) {
            if (std::find(sinCommit.begin(), sinCommit.end(), t) == sinCommit.end())
                sinCommit.push_back(t);
            Trace(tlTrace, S("...no se puede hacer commit de la trans. ") + t->objectName() +
                               S(" (") + ds->objectName() + S(".CommitOnPost=False)..."));
        }
        // One dataset being edited puts off the whole run. The commits come in a later loop, so
        // nothing has been committed or refreshed yet when this returns.
        if (ds->State() == dsEdit || ds->State() == dsInsert) {
            Trace(tlTrace, S("...se está editando el dset ") + ds->objectName() +
                               S(" - reintentarlo en 1 segundo..."));
            timer->setInterval(1000);
            timer->start();
            return;
        }
    }
    for (TIBTransaction* t : propias) {
        if (!t || std::find(sinCommit.begin(), sinCommit.end(), t) != sinCommit.end())
            continue;
        Trace(tlTrace, S("...commit retain de la trans. ") + t->objectName() + S("..."));
        // Retaining commits the work while the transaction stays open for the datasets that read
        // through it.
        if (t->Active())
            t->CommitRetaining();
    }
    Trace(tlTrace, S("...refrescar datasets..."));
    reg->Refrescar();
    Trace(tlTrace, S("...TFormChild.TimRefrescoTimer: resetear timer a 5 segundos."));
    // Undoes the one-second interval of a retry; setting the interval does not start the stopped
    // timer.
    timer->setInterval(5000);
}
