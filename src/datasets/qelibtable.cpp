/*
 * Extends a table's generated statements and ties them to the dictionary. StatementsGenerated adds
 * the fixed-value condition and the descending order, narrows the insert and prepares the
 * dictionary; InternalOpen then dresses the fields of the opened cursor. A new record goes from
 * DoBeforeInsert, which prepares its number, to DoOnNewRecord, which fills it and may post it at
 * once. ExcluirCampos and ExcluirValores are semicolon lists paired by position, and DelayCommit
 * decides whether record events commit.
 */
#include "datasets/qelibtable.h"

#include "base/qelutils.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/sqlnames.h"
#include "platform/rtl/component.h"

#include <QRegularExpression>

using namespace qel::detail;

namespace {

const TQelCharSet& Semicolon() {
    static const TQelCharSet set(";");
    return set;
}

// Takes an optional minus, digits and an optional fraction: -12.50 passes, while .5, +4, 1e3 and
// an empty text do not.
bool IsNumberText(const QString& value) {
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    return number.match(value).hasMatch();
}

QString Quoted(const QString& value) {
    QString text = value;
    // Inner apostrophes are doubled, so O'Neil becomes 'O''Neil' and stays a single literal.
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

// A column's type is stored with its domain, so the query joins through RDB$FIELD_SOURCE to reach
// it.
const QString kColumnTypes = QStringLiteral(
    "select R.RDB$FIELD_NAME, F.RDB$FIELD_TYPE from RDB$RELATION_FIELDS R join RDB$FIELDS F on "
    "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE where R.RDB$RELATION_NAME = :tableName");

} // namespace

TQelIBTable::TQelIBTable(QObject* owner) : TIBTable(owner) {}

TQelIBTable::~TQelIBTable() {
    CloseForDestroy();
}

TFieldClass TQelIBTable::GetFieldClass(TFieldType type) const {
    return QelFieldClass(type);
}

void TQelIBTable::SetActive(bool value) {
    // Opening or closing may move the cursor, and DoAfterScroll would commit at each move. The
    // flag holds those commits back and gets its earlier value again on both the normal and the
    // exception path.
    const bool saved = DelayCommit;
    DelayCommit = true;
    try {
        TIBTable::SetActive(value);
    } catch (...) {
        DelayCommit = saved;
        throw;
    }
    DelayCommit = saved;
}

// ---- fixed-value columns ----------------------------------------------------------------------

bool TQelIBTable::EsCampoExcluido(const QString& column) const {
    // The added semicolons make whole names match: with A;BC the search for B looks for ;B; in
    // ;A;BC; and fails. Case and spaces count.
    return (u';' + ExcluirCampos + u';').contains(u';' + column + u';');
}

int TQelIBTable::GetNroExcluir() const {
    return CountWords(ExcluirCampos, Semicolon(), false);
}

QString TQelIBTable::ValorExcluido(const QString& column) const {
    // With columns A;B and values 1;2, B is word 2 and gets 2. A column that is not listed gives
    // an empty string.
    const int position = WordPosition(ExcluirCampos, column, Semicolon());
    return position > 0 ? ExtractWordN(ExcluirValores, position, Semicolon(), false) : QString();
}

QString TQelIBTable::ValorExcluidoSQL(const QString& column) const {
    const QString value = ValorExcluido(column);
    const TFieldDef* def = nullptr;
    const int index = FieldDefs().IndexOf(column);
    if (index >= 0)
        def = FieldDefs()[index];
    // The type comes from the field definitions first, then from the catalogue map filled by
    // StatementsGenerated. When neither knows the column it counts as text and is quoted.
    bool text = true;
    if (def)
        text = def->DataType == ftString || def->DataType == ftFixedChar ||
               def->DataType == ftWideString || def->DataType == ftMemo;
    else if (columnIsText_.contains(column))
        text = columnIsText_.value(column);
    // A value never reaches the statement raw: a column that is no text takes it unquoted only
    // when it reads as a number.
    return text || !IsNumberText(value) ? Quoted(value) : value;
}

QString TQelIBTable::CondicionExcluir() const {
    QStringList parts;
    // With columns A;B and values 1;x, where A is numeric and B is text, the result is A=1 AND
    // B='x'.
    for (const QString& name : ExcluirCampos.split(u';', Qt::SkipEmptyParts))
        parts << name + u'=' + ValorExcluidoSQL(name);
    return parts.join(QStringLiteral(" AND "));
}

void TQelIBTable::SetDescFieldNames(const QString& value) {
    if (value == descFieldNames_)
        return;
    descFieldNames_ = value;
    // The order is part of the select text, so the statements must be generated again. An open
    // table is closed and reopened for this; a closed one picks up the new order when it is next
    // prepared.
    if (Active()) {
        Close();
        UnPrepare();
        Open();
    } else {
        UnPrepare();
    }
}

// ---- statements -------------------------------------------------------------------------------

void TQelIBTable::StatementsGenerated() {
    const QString table = TableName();
    if (table.trimmed().isEmpty())
        return;
    // The map must be refilled before CondicionExcluir runs below, because ValorExcluidoSQL falls
    // back on it to choose between a quoted and a bare value.
    columnIsText_.clear();
    if (!ExcluirCampos.isEmpty()) {
        TIBSQL sql;
        sql.SetDatabase(Database());
        sql.SetTransaction(Transaction());
        sql.SetSQLText(kColumnTypes);
        // Firebird stores unquoted identifiers in upper case, and the comparison with
        // RDB$RELATION_NAME is exact.
        sql.ParamByName(QStringLiteral("tableName")).SetAsString(table.toUpper());
        sql.ExecQuery();
        for (bool more = !sql.Eof(); more; more = sql.Next() != nullptr) {
            const int type = sql.Fields(1).AsInteger();
            // System table names come padded with blanks; without the trim they would not match
            // the names in ExcluirCampos.
            columnIsText_.insert(sql.Fields(0).AsString().trimmed(),
                                 type == 14 || type == 37 || type == 40 || type == 261);
        }
        sql.Close();
    }

    QString select = SelectSQL().Text().trimmed();
    if (!ExcluirCampos.isEmpty()) {
        const QString upper = select.toUpper();
        // Positions are found in an upper-case copy and used on the original text. For A=1,
        // "select X from T ORDER BY X" becomes "select X from T where A=1 ORDER BY X"; if a WHERE
        // is already there, the condition is joined to it with "and".
        const qsizetype w = upper.indexOf(QLatin1String(" WHERE "));
        const qsizetype o = upper.indexOf(QLatin1String(" ORDER BY "));
        const QString condition =
            (w < 0 ? QStringLiteral(" where ") : QStringLiteral(" and ")) + CondicionExcluir();
        if (o < 0)
            select += condition;
        else
            select.insert(o, condition);
    }
    // Both lists are needed: index fields A;B with B descending order by A, then B DESC. This
    // replaces an ORDER BY already in the select, and columns listed as descending but not in the
    // index are ignored.
    if (!IndexFieldNames().isEmpty() && !descFieldNames_.isEmpty()) {
        QStringList order;
        for (const QString& column : IndexFieldNames().split(u';', Qt::SkipEmptyParts)) {
            QString item = QuoteSQLName(column, false);
            if (WordPosition(descFieldNames_, column, Semicolon()) > 0)
                item += QStringLiteral(" DESC");
            order << item;
        }
        if (!order.isEmpty()) {
            const qsizetype o = select.toUpper().indexOf(QLatin1String(" ORDER BY "));
            if (o >= 0)
                select.truncate(o);
            select += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
        }
    }
    SetSelectSQL(select);

    // New rows are created with their key and fixed values only; the rest is written by edits.
    const QStringList keys = PrimaryIndexFields().split(u';', Qt::SkipEmptyParts);
    QStringList columns, params;
    for (const QString& column : StoredColumns()) {
        // A stored column may come in double quotes; they are taken off for the fixed-column test,
        // while the key test compares the name as stored.
        const QString bare = column.startsWith(u'"') ? column.mid(1, column.size() - 2) : column;
        if (EsCampoExcluido(bare) || keys.contains(column)) {
            columns << column;
            params << u':' + column;
        }
    }
    // With key ID and fixed column A this gives "insert into T (ID,A) values (:ID,:A)". When no
    // column qualifies, the insert statement stays as it was.
    if (!columns.isEmpty())
        SetInsertSQL(QStringLiteral("insert into ") + QuoteSQLName(table, false) +
                     QStringLiteral(" (") + columns.join(u',') + QStringLiteral(") values (") +
                     params.join(u',') + u')');

    // The flag is set after the preparation, so a first load that throws is tried again at the
    // next generation.
    if (!state_.DicCargado || RecargaDic) {
        state_.NombreGenerador = QStringLiteral("-");
        PreparaDicInterno(this);
        state_.DicCargado = true;
    } else {
        // The regenerated statement gets the literal defaults moved into the previous one.
        for (const auto& [column, text] : state_.DefaultsMoved)
            InsertaValDef(this, column, text);
    }
}

// ---- open and close ---------------------------------------------------------------------------

void TQelIBTable::InternalOpen() {
    // The dictionary is prepared while the statements are generated (StatementsGenerated), before
    // they are prepared: moving a default into the insert statement afterwards would unprepare
    // the open cursor. RecargaDic therefore regenerates them at every open.
    if (RecargaDic && Prepared())
        UnPrepare();
    TIBTable::InternalOpen();
    state_.DicCargado = true;
    TomarOrdenOriginal(state_, SelectSQL().Text(), QStringLiteral(" ORDER BY"));
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    AplicaDicCampos(this);
    OrdenaCampos(this);
    // Runs after the dictionary has been applied, so hiding and read-only have the last word on
    // fixed columns.
    for (TField* field : Fields().List()) {
        if (!EsCampoExcluido(field->FieldName()))
            continue;
        if (IsPublishedProp(field, QStringLiteral("ValorPorDefecto")))
            SetPropValue(field, QStringLiteral("ValorPorDefecto"),
                         ValorExcluido(field->FieldName()));
        field->SetVisible(false);
        field->SetReadOnly(true);
    }
}

void TQelIBTable::InternalClose() {
    state_.CamposProtegidos.clear();
    TIBTable::InternalClose();
}

void TQelIBTable::DoAfterOpen() {
    // Protections are evaluated before the inherited step, so code run from there finds them in
    // place.
    EvaluarProtecciones(this, state_, true);
    TIBTable::DoAfterOpen();
    TomarEtiquetas(this, ComprobarEtiqueta);
}

void TQelIBTable::DoAfterScroll() {
    // A retaining commit keeps the cursor open, so the table stays on its record.
    if (!DelayCommit)
        CommitRetaining(this);
    EvaluarProtecciones(this, state_, false);
    TIBTable::DoAfterScroll();
}

void TQelIBTable::DoAfterRefresh() {
    // A refresh can bring new values, so protections are evaluated again as after a move, with the
    // same commit rule.
    DoAfterScroll();
}

void TQelIBTable::DoAfterDelete() {
    if (!DelayCommit)
        CommitRetaining(this);
    TIBTable::DoAfterDelete();
}

void TQelIBTable::DoAfterInsert() {
    if (!DelayCommit)
        CommitRetaining(this);
    TIBTable::DoAfterInsert();
}

// ---- new records ------------------------------------------------------------------------------

void TQelIBTable::DoBeforeInsert() {
    TIBTable::DoBeforeInsert();
    // Comes after the inherited step: if that throws, the insert stops before a number is
    // prepared.
    PreparaCampoInc(this, state_, CampoInc, TableName(), InsercionManual, OnGetGenerador, true);
}

void TQelIBTable::DoOnNewRecord() {
    TIBTable::DoOnNewRecord();
    // Runs before the fixed values, which then go only into fields that are still null.
    InicRegistro(this, false);
    // The fixed values are the row's own even though their fields are read-only to the user.
    for (TField* field : Fields().List()) {
        if (!EsCampoExcluido(field->FieldName()) || !field->IsNull())
            continue;
        field->SetReadOnly(false);
        try {
            field->SetAsString(ValorExcluido(field->FieldName()));
        } catch (...) {
            field->SetReadOnly(true);
            throw;
        }
        field->SetReadOnly(true);
    }
    // Posts the row at once so that it exists with its key; an exception from Post reaches the
    // caller with the record not cancelled here.
    if (ClaveAuto && !PostSoloAlCambiar)
        Post();
}

void TQelIBTable::Post() {
    // Refreshing is switched off when the named field exists and its dictionary entry has
    // Refrescar unset. The name is cleared below, so it counts for one post.
    if (!CampoCausante.isEmpty()) {
        TCampo* c = BuscaCampoDic(this, CampoCausante);
        if (FindField(CampoCausante) && c && !c->Refrescar)
            SetRefreshAfterPost(false);
    }
    CampoCausante.clear();
    // Fires for inserts, not for edits, and before the inherited Post, so values the handler sets
    // are still part of the row.
    if (State() == dsInsert && OnInicRegistro)
        OnInicRegistro(this);
    TIBTable::Post();
    // Reached when the inherited Post returns, so a post that throws commits nothing. DelayCommit
    // has no say here.
    if (CommitOnPost)
        CommitRetaining(this);
}

// ---- the rest ---------------------------------------------------------------------------------

QString TQelIBTable::GetFiltroPorDefecto(const QString& fieldName) const {
    return qel::detail::FiltroPorDefecto(this, fieldName);
}

void TQelIBTable::SetCondicionCampo(const QString& value) {
    condicionCampo_ = value;
    if (Active())
        DoAfterOpen();
}

void TQelIBTable::Assign(QObject* source) {
    auto* src = qobject_cast<TIBTable*>(source);
    if (!src) {
        TIBTable::Assign(source);
        return;
    }
    SetForcedRefresh(src->ForcedRefresh());
    SetAutoCalcFields(src->AutoCalcFields());
    AssignEvents(*src);
    OnUpdateError = src->OnUpdateError;
    OnUpdateRecord = src->OnUpdateRecord;
    SetTableName(src->TableName());
    SetBufferChunks(src->BufferChunks());
    SetCachedUpdates(src->CachedUpdates());
    SetFilter(src->Filter());
    SetFiltered(src->Filtered());
    SetReadOnly(src->ReadOnly());
    SetUniDirectional(src->UniDirectional());
    AssignConnectionEvents(*src);
    SetOnFilterRecord(src->OnFilterRecord());
    // A plain TIBTable source gives just the shared settings above; the dictionary options need a
    // source of this class.
    if (auto* q = qobject_cast<TQelIBTable*>(source)) {
        OnSiguiente = q->OnSiguiente;
        OnAnterior = q->OnAnterior;
        OnInicRegistro = q->OnInicRegistro;
        GranTabla = q->GranTabla;
        InsercionManual = q->InsercionManual;
        SetCondicionCampo(q->CondicionCampo());
        SetTableName(q->TableName());
        Titulo = q->Titulo;
        DelayCommit = q->DelayCommit;
        DelayPost = q->DelayPost;
        PostSoloAlCambiar = q->PostSoloAlCambiar;
        ClaveAuto = q->ClaveAuto;
        CampoInc = q->CampoInc;
        RecargaDic = q->RecargaDic;
        CommitOnPost = q->CommitOnPost;
        ExcluirCampos = q->ExcluirCampos;
        ExcluirValores = q->ExcluirValores;
        // Comes after the fixed-value lists: if the descending list differs, this call unprepares
        // the table, and the statements generated next must see the new lists.
        SetDescFieldNames(q->DescFieldNames());
    }
}
