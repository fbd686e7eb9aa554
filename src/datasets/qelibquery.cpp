/*
 * Loads the dictionary before the cursor opens, then creates, binds, dresses and orders the
 * fields. DicCargado links the steps: an open sets it, a change of the select text clears it, and
 * the next open then prepares the dictionary again. After each open the transaction may be
 * commit-retained and the labels are taken.
 */
#include "datasets/qelibquery.h"

#include "dbutils/dictionary/qeldbdic.h"

using namespace qel::detail;

TQelIBQuery::TQelIBQuery(QObject* owner) : TIBQuery(owner) {}

TQelIBQuery::~TQelIBQuery() {
    CloseForDestroy();
}

TFieldClass TQelIBQuery::GetFieldClass(TFieldType type) const {
    return QelFieldClass(type);
}

void TQelIBQuery::InternalOpen() {
    if (!Prepared())
        Prepare();
    TDicInterno* dic = DicInterno();
    // LeerSiempre forces a new load at each open; when there is no internal dictionary object, the
    // flag alone decides.
    if (!state_.DicCargado || (dic && dic->LeerSiempre)) {
        // A name the preparation derives stays implicit: a new text derives it again.
        const bool wasExplicit = tableNameExplicit_;
        PreparaDicInterno(this);
        tableNameExplicit_ = wasExplicit;
    }
    state_.DicCargado = true;
    TIBQuery::InternalOpen();
    TomarOrdenOriginal(state_, SQLText(), QStringLiteral("ORDER BY"));
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    AplicaDicCampos(this);
    OrdenaCampos(this);
}

void TQelIBQuery::DoAfterOpen() {
    TIBQuery::DoAfterOpen();
    if (CommitAlAbrir)
        CommitRetaining(this);
    TomarEtiquetas(this, ComprobarEtiqueta);
}

void TQelIBQuery::SQLChanged(QObject* sender) {
    TIBQuery::SQLChanged(sender);
    // Notices from other senders leave the loaded dictionary and a derived table name as they are.
    if (sender != &QSelect())
        return;
    if (!tableNameExplicit_)
        tableName_.clear();
    state_.DicCargado = false;
}

QString TQelIBQuery::GetFiltroPorDefecto(const QString& fieldName) const {
    return qel::detail::FiltroPorDefecto(this, fieldName);
}

void TQelIBQuery::SetCondicionCampo(const QString& value) {
    condicionCampo_ = value;
    // On an open query the whole after-open step runs again, including its commit when
    // CommitAlAbrir is set.
    if (Active())
        DoAfterOpen();
}

void TQelIBQuery::SetTableName(const QString& value) {
    tableNameExplicit_ = true;
    if (value != tableName_)
        tableName_ = value;
}

void TQelIBQuery::Assign(QObject* source) {
    auto* src = qobject_cast<TIBQuery*>(source);
    if (!src) {
        TIBQuery::Assign(source);
        return;
    }
    SetBufferChunks(src->BufferChunks());
    SetCachedUpdates(src->CachedUpdates());
    SetParamCheck(src->ParamCheck());
    SetSQLText(src->SQLText());
    Params().Clear();
    Params().Assign(src->Params());
    SetUniDirectional(src->UniDirectional());
    SetFiltered(src->Filtered());
    AssignConnectionEvents(*src);
    SetOnFilterRecord(src->OnFilterRecord());
    if (auto* q = qobject_cast<TQelIBQuery*>(source)) {
        condicionCampo_ = q->CondicionCampo();
        // The setter marks the name as explicit, so a name the source had derived stays fixed in
        // the copy when its text changes.
        SetTableName(q->GetTableName());
        Titulo = q->Titulo;
        CommitAlAbrir = q->CommitAlAbrir;
    }
}
