/*
 * Keeps the user's filters and sort order as string lists and turns them into what the attached
 * dataset understands: a Filter, a "USR" part of its SELECT, or memory table settings. Filters
 * live in two parallel lists: filtros_ has the visible field name and the condition with variables
 * replaced, internos_ the SQL name and the condition as given, so a change must touch both at the
 * same index. AddFiltro, AddOrden and PonerOrden record the change first, apply it, and put the
 * lists back when that throws. Linked sources copy each other's filters. A newly opened dataset
 * receives the linked source's filters or the dictionary's defaults.
 */
#include "datasets/qeldatasource.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qelfiltrosql.h"
#include "dbutils/select/parserobjects.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/qelsqlparser.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"

#include <QVariant>

#include <optional>

namespace {

// The address of this one object marks an ascending entry in the Objects of orden_; a null object
// means descending. Only the address is compared.
TObject* Ascendente() {
    static TObject mark;
    return &mark;
}

// Settings the framework reads and writes by name: a property the object does not have (declared
// or set at run time) is skipped.
bool HasProperty(const QObject* object, const char* name) {
    return object && (object->metaObject()->indexOfProperty(name) >= 0 ||
                      object->dynamicPropertyNames().contains(QByteArray(name)));
}

// A missing property gives an invalid QVariant, which reads as false or as an empty string, so
// callers need no test of their own.
QVariant ReadProperty(const QObject* object, const char* name) {
    return HasProperty(object, name) ? object->property(name) : QVariant();
}

void WriteProperty(QObject* object, const char* name, const QVariant& value) {
    if (HasProperty(object, name))
        object->setProperty(name, value);
}

bool IsFrameworkStringField(const TField* field) {
    return field->inherits("TQelIBStringField");
}

// True when the dataset's statement is a UNION (its parsed form has more than one member).
bool IsUnion(TIBCustomDataSet* ds) {
    try {
        const TQelParsedSQL* parsed = ds->QSelect().GetParsedSQL();
        const TQelParsedSQLSelect* select = parsed ? parsed->SelectSql() : nullptr;
        return select && select->UnionCount() > 0;
    } catch (const EQelParser&) {
        return false; // the statement's own prepare reports it
    }
}

// True when the FROM of the dataset's statement names more than one source (a JOIN or a list):
// then a bare column name may belong to another table than the one the user sees.
bool HasJoin(TIBCustomDataSet* ds) {
    try {
        const TQelParsedSQL* parsed = ds->QSelect().GetParsedSQL();
        const TQelParsedSQLSelect* select = parsed ? parsed->SelectSql() : nullptr;
        const TQelParsedSQLTabs* from = select ? select->From() : nullptr;
        TQelTokenList* tokens = from ? from->TokenList() : nullptr;
        if (!tokens || from->TokenFrom() < 0)
            return false;
        // Only separators outside parentheses count. In "FROM (SELECT A, B FROM T) X" the comma is
        // at depth 1 and is passed over; in "FROM T1, T2" it is at depth 0 and the answer is true.
        int depth = 0;
        for (int i = from->TokenFrom() + 1; i <= from->TokenTo(); ++i) {
            const QString& token = tokens->GetToken(i)->Token();
            if (token == QLatin1String("("))
                ++depth;
            else if (token == QLatin1String(")"))
                --depth;
            else if (depth == 0 && (token == QLatin1String("JOIN") || token == QLatin1String(",")))
                return true;
        }
    } catch (const EQelParser&) {
    }
    // Reached for a single source and also when the parser raised, so a statement it rejects is
    // not reported as a join.
    return false;
}

const QString kParserError =
    QStringLiteral("Error al analizar la instrucción. Por favor, notifique Qelvo.\r\n");

// Sets the "USR" part of the select with the dataset's controls disabled, then reopens it.
void SetUserPart(TIBCustomDataSet* ds, int kind, const QString& text, bool replace,
                 const QString& refused) {
    // Kind 0 carries the filter and kind 1 the sort. Each way out calls EnableControls exactly
    // once to match the DisableControls below; a path without it would leave the controls frozen.
    bool accepted = false;
    ds->DisableControls();
    try {
        accepted = ds->SetSQLPart(kind, QStringLiteral("USR"), text, replace);
    } catch (const EQelParser& e) {
        ds->EnableControls();
        throw Exception(kParserError + e.Message());
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
    // A refused part throws before Open, and after the controls are enabled again.
    if (!accepted)
        throw Exception(refused);
    ds->Open();
}

} // namespace

TQelDataSource::TQelDataSource(QObject* owner) : TDataSource(owner) {}

TQelDataSource::~TQelDataSource() {
    // Both ends of the link are cleared. The other end is cleared only while it still points here,
    // so a link it has since made with a third source survives.
    if (TQelDataSource* other = linked_.data()) {
        linked_ = nullptr;
        if (other->linked_ == this)
            other->linked_ = nullptr;
    }
}

QString TQelDataSource::NombreInterno(const QString& fieldName) const {
    auto* ib = qobject_cast<TIBCustomDataSet*>(DataSet());
    TDicInterno* dic = ib ? ib->DicInterno() : nullptr;
    // A join the analysis could not read: the bare name may be another table's column, so the
    // filter or sort is refused rather than run on a guess.
    if (dic && dic->SelectedFieldCount() == 0 && !IsUnion(ib) && HasJoin(ib))
        throw Exception(QStringLiteral("No se puede filtrar ni ordenar por el campo ") + fieldName +
                        QStringLiteral(": no se ha podido analizar la instrucción de la rejilla "
                                       "para saber de qué tabla procede."));
    // With one table or no dictionary a bare name is unambiguous and needs no qualifier.
    if (!dic || dic->SelectedTableCount() <= 1)
        return fieldName;
    // A UNION is filtered and sorted as a whole (a derived table): by the result's own names.
    if (IsUnion(ib))
        return fieldName;
    // FieldNo counts from 1 and the dictionary's selected fields from 0, so field 3 reads entry 2.
    // A field with no column in the statement has a number below 1 and keeps its own name. For
    // column CODIGO with table alias C the result is "C.CODIGO"; without an alias the table name
    // is used, and without either the column alone.
    const TField* field = ib->FindField(fieldName);
    const TQelvoFieldDesc* desc =
        field && field->FieldNo() >= 1 ? dic->GetSelectedField(field->FieldNo() - 1) : nullptr;
    if (!desc || desc->ColumnName.isEmpty())
        return fieldName;
    if (!desc->AliasTableName.isEmpty())
        return desc->AliasTableName + u'.' + desc->ColumnName;
    if (!desc->TableName.isEmpty())
        return desc->TableName + u'.' + desc->ColumnName;
    return desc->ColumnName;
}

namespace {

// The filter lists of a data source as they were: put back when a new filter is refused, so
// that a value that never filtered does not stay listed.
class FiltrosGuardados {
public:
    // Copies the lists at once, so it must be built before the first change. It holds references
    // to the originals, which must still exist when Restaurar is called.
    FiltrosGuardados(TStringList& filtros, TStringList& internos)
        : filtros_(filtros), internos_(internos) {
        filtrosAntes_.Assign(filtros);
        internosAntes_.Assign(internos);
    }
    void Restaurar() {
        filtros_.Assign(filtrosAntes_);
        internos_.Assign(internosAntes_);
    }

private:
    TStringList& filtros_;
    TStringList& internos_;
    TStringList filtrosAntes_;
    TStringList internosAntes_;
};

} // namespace

void TQelDataSource::AddFiltro(const QString& fieldName, const QString& condition, bool fromLinked,
                               bool ignoreCase) {
    // A call with fromLinked false does the whole job: it calls itself with true for the linked
    // source and for this one, then applies the result here. A call with true only edits the
    // lists, which also keeps two linked sources from calling each other forever.
    if (!fromLinked) {
        // With no company value the condition resolves to a bare "=", which would compare with
        // nothing. The call then ends with the lists and the dataset untouched.
        if (condition == QLatin1String("=@EMPRESA") && ReplaceVars(condition) == QLatin1String("="))
            return;
        FiltrosGuardados propios(filtros_, internos_);
        std::optional<FiltrosGuardados> enlazados;
        if (linked_)
            enlazados.emplace(linked_->filtros_, linked_->internos_);
        try {
            if (linked_)
                linked_->AddFiltro(fieldName, condition, true, ignoreCase);
            AddFiltro(fieldName, condition, true, ignoreCase);
            AplicarFiltros();
        } catch (...) {
            propios.Restaurar();
            // The link is tested again because the other source clears it when destroyed, and the
            // saved copy refers to that source's lists.
            if (enlazados && linked_)
                enlazados->Restaurar();
            throw;
        }
        return;
    }
    const QString resolved = ReplaceVars(condition);
    if (condition == QLatin1String("=@EMPRESA") && resolved == QLatin1String("="))
        return;
    const QString internal = NombreInterno(fieldName);
    if (internal.compare(fieldName, Qt::CaseInsensitive) != 0)
        Trace(tlInfo, QStringLiteral("TQelDataSource.AddFiltro: NombreCampo ") + fieldName +
                          QStringLiteral(" se trata internamente como ") + internal);
    TObject* flag = ignoreCase ? FiltroSinMayusculas() : nullptr;
    // The position found in filtros_ is used for internos_ too. The name ends at the first "=", so
    // condition "=5" on CODIGO is stored as "CODIGO==5" and read back as "=5". An empty resolved
    // condition removes the field's filter, or adds none.
    const int index = filtros_.IndexOfName(fieldName);
    if (index >= 0) {
        if (!resolved.isEmpty()) {
            filtros_.SetStrings(index, fieldName + u'=' + resolved);
            // The condition is kept with its variables here, unlike in filtros_, so that they are
            // resolved when the SQL is built.
            internos_.SetStrings(index, internal + u'=' + condition);
            filtros_.SetObjects(index, flag);
            internos_.SetObjects(index, flag);
        } else {
            filtros_.Delete(index);
            internos_.Delete(index);
        }
    } else if (!resolved.isEmpty()) {
        filtros_.AddObject(fieldName + u'=' + resolved, flag);
        internos_.AddObject(internal + u'=' + condition, flag);
    }
}

// The linked source is called with true, so it clears its lists without calling back. Only this
// source's dataset is filtered again.
void TQelDataSource::BorrarFiltros(bool fromLinked) {
    if (linked_ && !fromLinked)
        linked_->BorrarFiltros(true);
    filtros_.Clear();
    internos_.Clear();
    if (!fromLinked)
        AplicarFiltros();
}

// The result includes the operator, as in "=5" or ">5"; it is empty when the field has no filter.
QString TQelDataSource::GetFiltro(const QString& fieldName) const {
    const int index = filtros_.IndexOfName(fieldName);
    return index >= 0 ? filtros_.ValueFromIndex(index) : QString();
}

// The lists are emptied before the copy, so `other` must not be this source. When both share one
// dataset it is not filtered a second time.
void TQelDataSource::CopiarFiltros(const TQelDataSource& other) {
    filtros_.Clear();
    internos_.Clear();
    for (int i = 0; i < other.filtros_.Count(); ++i) {
        filtros_.AddObject(other.filtros_[i], other.filtros_.Objects(i));
        internos_.AddObject(other.internos_[i], other.internos_.Objects(i));
    }
    if (DataSet() && DataSet() != other.DataSet())
        AplicarFiltros();
}

// Keeps the link symmetric. A linked to B takes over B's filters, losing its own, and then asks B
// to link to A; B finds A already pointing at it and the recursion ends.
void TQelDataSource::SetLinkedDataSource(TQelDataSource* other) {
    if (linked_ == other)
        return;
    if (TQelDataSource* previous = linked_.data()) {
        // Cleared before the call below, so that the previous source's call back into this one
        // finds nothing to undo and returns.
        linked_ = nullptr;
        previous->SetLinkedDataSource(nullptr);
    }
    linked_ = other;
    if (other && other->linked_ != this) {
        CopiarFiltros(*other);
        other->SetLinkedDataSource(this);
    }
}

void TQelDataSource::DoStateChange() {
    // Runs ahead of the inherited notification, so that the filters are in place before it goes
    // out.
    AplicarFiltrosDefecto();
    TDataSource::DoStateChange();
}

void TQelDataSource::AplicarFiltrosDefecto() {
    TDataSet* ds = DataSet();
    if (!ds || ds->State() != dsBrowse || ds == ultimoAbierto_.data())
        return;
    // Recorded before any filter is applied: applying one can reopen the dataset and bring another
    // state change here, which the test above then ends. It also limits the defaults to once until
    // a different dataset is attached.
    ultimoAbierto_ = ds;
    if (linked_) {
        CopiarFiltros(*linked_);
        return;
    }
    // The default filters of the dictionary, as the dictionary datasets give them.
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    if (!ib || !(qobject_cast<TQelIBDataSet*>(ds) || qobject_cast<TQelIBQuery*>(ds)))
        return;
    const TDicInterno* dic = ib->DicInterno();
    if (!dic)
        return;
    for (const TField* field : ds->Fields().List()) {
        const TCampo* campo = dic->FindCampo(field->FieldName());
        // Passing through AddFiltro means that a default whose variables resolve to nothing adds
        // no filter.
        if (campo && !campo->FiltroPorDefecto.isEmpty())
            AddFiltro(field->FieldName(), campo->FiltroPorDefecto, false, false);
    }
}

void TQelDataSource::AplicarFiltros() {
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    QString condition;
    for (int i = 0; i < internos_.Count(); ++i) {
        QString part;
        FiltroToSQL(ds, filtros_.Names(i), internos_.Names(i), internos_.ValueFromIndex(i),
                    internos_.Objects(i) == FiltroSinMayusculas(), part);
        if (part.isEmpty())
            continue; // a variable that resolved to nothing filters nothing
        if (!condition.isEmpty())
            condition += QLatin1String(" AND ");
        // The parentheses keep each filter whole: "A=1 OR A=2" and "B=3" become "(A=1 OR A=2) AND
        // (B=3)". Without them the AND would bind to the second alternative only.
        condition += u'(' + part + u')';
    }

    // Defaults from earlier filters are wiped first, so a field whose filter has gone does not
    // keep its old value. AplicarValoresPorDefecto sets the current ones at the end.
    for (TField* field : ds->Fields().List())
        if (IsFrameworkStringField(field))
            WriteProperty(field, "ValorPorDefecto", QString());

    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    // Tested ahead of the general case, so a table gets a Filter and not a SELECT part. The filter
    // changes while the table is closed, and the table is reopened, also after a failure, only if
    // it was open before.
    if (qobject_cast<TQelIBTable*>(ds)) {
        const bool wasOpen = ds->Active();
        ds->Close();
        try {
            ds->SetFiltered(false);
            ds->SetFilter(condition);
            if (!condition.isEmpty())
                ds->SetFiltered(true);
        } catch (...) {
            if (wasOpen)
                ds->Open();
            throw;
        }
        if (wasOpen)
            ds->Open();
    } else if (ib) {
        SetUserPart(ib, 0, condition, false, QStringLiteral("Filtro incorrecto."));
        NotificarCambio();
    } else if (auto* memTable = qobject_cast<TQelMemoryTable*>(ds)) {
        // The memory table takes the list under visible field names; the SQL text built above only
        // decides whether filtering is on.
        memTable->SetFiltros(filtros_);
        if (!condition.isEmpty())
            memTable->SetFiltered(true);
    } else {
        // The platform datasets read the memory-table form as it is (LIKE included). Rewriting
        // LIKE and "%" as text would also rewrite the user's values ("=Unlikely", "=50%").
        ds->SetFilter(condition);
        if (!condition.isEmpty())
            ds->SetFiltered(true);
    }
    if (condition.isEmpty())
        ds->SetFiltered(false);
    AplicarValoresPorDefecto();
}

void TQelDataSource::AplicarValoresPorDefecto() {
    TDataSet* ds = DataSet();
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    for (TField* field : ds->Fields().List()) {
        if (!IsFrameworkStringField(field))
            continue;
        const int line = filtros_.IndexOfName(field->FieldName());
        if (line < 0)
            continue;
        // The last key column is numbered, never defaulted (with no key, no column is).
        if (ib && ib->CamposClave().Count() == ib->CamposClave().IndexOf(field->FieldName()) + 1)
            continue;
        QString value = ReplaceVars(filtros_.ValueFromIndex(line));
        if (ReadProperty(field, "Codigo").toBool())
            value = value.toUpper();
        // Only a plain single value can serve as a default. "=5" passes and becomes "5", while
        // ">5", "=1|2" and "=A.B" are skipped. The search for "=" starts at position 1 so that the
        // leading operator does not count.
        if (value.contains(u'.') || value.contains(u'<') || value.contains(u'>') ||
            value.contains(u'&') || value.contains(u'|') || value.indexOf(u'=', 1) >= 0 ||
            value == QLatin1String("''"))
            continue;
        if (value.startsWith(u'='))
            value.remove(0, 1);
        WriteProperty(field, "ValorPorDefecto", value);
    }
}

namespace {

// A dataset numbered by its increment field keeps the order of that field.
void ComprobarOrdenLibre(TDataSet* ds) {
    // All three conditions must hold for the refusal: an increment field, no generator to number
    // it, and a SELECT of its own. A missing property reads as empty or false.
    if (auto* ib = qobject_cast<TQelIBDataSet*>(ds);
        ib && !ReadProperty(ib, "CampoInc").toString().isEmpty() &&
        !ReadProperty(ib, "IncGenerador").toBool() && !ib->SelectSQL().Text().trimmed().isEmpty())
        throw Exception(
            QStringLiteral("Esta rejilla tiene una ordenación fija, no se puede cambiar."));
}

} // namespace

void TQelDataSource::AddOrden(const QString& fieldName, bool ascending) {
    // Checked before the list changes, so a refusal here leaves nothing to restore.
    ComprobarOrdenLibre(DataSet());
    TStringList antes;
    antes.Assign(orden_);
    // Works as a toggle: a field already listed is removed whatever `ascending` says, and a new
    // one goes last, as the least significant key. With A and B listed, adding A again leaves B.
    const int index = orden_.IndexOf(fieldName);
    if (index < 0)
        orden_.AddObject(fieldName, ascending ? Ascendente() : nullptr);
    else
        orden_.Delete(index);
    try {
        AplicarOrden();
    } catch (...) {
        // A sort that was refused is not left listed.
        orden_.Assign(antes);
        throw;
    }
}

void TQelDataSource::PonerOrden(const QString& fieldName, bool ascending) {
    ComprobarOrdenLibre(DataSet());
    TStringList antes;
    antes.Assign(orden_);
    // Unlike AddOrden, the field replaces the whole previous order.
    orden_.Clear();
    orden_.AddObject(fieldName, ascending ? Ascendente() : nullptr);
    try {
        AplicarOrden();
    } catch (...) {
        orden_.Assign(antes);
        throw;
    }
}

void TQelDataSource::BorrarOrden() {
    orden_.Clear();
    AplicarOrden();
}

void TQelDataSource::AplicarOrden() {
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    QStringList names;
    for (int i = 0; i < orden_.Count(); ++i)
        names.append(orden_[i]);
    if (qobject_cast<TQelIBTable*>(ds)) {
        if (!names.isEmpty()) {
            WriteProperty(ds, "OrdenUsuario", true);
            // The index in use is remembered before the sort fields replace it, for when the order
            // is cleared. An empty name is not stored, so a second sort does not overwrite the
            // saved index.
            const QString index = ReadProperty(ds, "IndexName").toString();
            if (!index.isEmpty())
                indiceGuardado_ = index;
            const QString excluir = ReadProperty(ds, "ExcluirCampos").toString();
            // The excluded fields lead the sort: EMPRESA excluded and A, B chosen give
            // "EMPRESA;A;B".
            WriteProperty(ds, "IndexFieldNames",
                          excluir.isEmpty() ? names.join(u';') : excluir + u';' + names.join(u';'));
        } else {
            WriteProperty(ds, "OrdenUsuario", false);
            WriteProperty(ds, "IndexFieldNames", QString());
            if (!indiceGuardado_.isEmpty())
                WriteProperty(ds, "IndexName", indiceGuardado_);
        }
        if (ds->Active())
            ds->First();
    } else if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds)) {
        QStringList parts;
        // Ascending is the SQL default and gets no suffix, so the text reads like "C.CODIGO
        // DESC,C.NOMBRE". NombreInterno may throw here, before the dataset is touched.
        for (int i = 0; i < orden_.Count(); ++i)
            parts.append(NombreInterno(orden_[i]) +
                         (orden_.Objects(i) == Ascendente() ? QString() : QStringLiteral(" DESC")));
        const QString text = parts.join(u',');
        if (qobject_cast<TQelIBDataSet*>(ds))
            WriteProperty(ds, "OrdenUsuario", !text.isEmpty());
        SetUserPart(ib, 1, text, true, QStringLiteral("Ordenación incorrecta."));
    } else if (auto* mem = qobject_cast<TQelMemoryTable*>(ds)) {
        std::vector<bool> descending;
        // One flag per field, in the same order as the names passed to SortOnFields.
        for (int i = 0; i < orden_.Count(); ++i)
            descending.push_back(orden_.Objects(i) != Ascendente());
        // An empty order does not sort, so the rows stay in the sequence they already have.
        if (!names.isEmpty() && mem->Active())
            mem->SortOnFields(names.join(u';'), true, descending);
    }
}

void TQelDataSource::NotificarCambio() {
    if (TDataSet* ds = DataSet(); ds && ds->Active())
        ds->DataEvent(deDataSetChange);
}

void TQelDataSource::PostAlSalir(TField* field, TField* nextField) {
    TDataSet* ds = field ? field->DataSet() : nullptr;
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    // A null next field, or one of another dataset, counts as leaving the record.
    const bool sameDataSet = nextField && nextField->DataSet() == ds;
    if (sameDataSet && nextField->FieldName() == field->FieldName())
        return;
    bool delayed = false;
    // The field's own setting wins over the dataset's, even when it is false. Either one delays
    // the save only while focus stays in the same dataset.
    if (HasProperty(field, "DelayPost"))
        delayed = field->property("DelayPost").toBool();
    else if (qobject_cast<TQelIBDataSet*>(ds))
        delayed = ReadProperty(ds, "DelayPost").toBool();
    // A record being inserted is saved as a whole: moving among its own fields posts nothing, so
    // a column not typed yet never reaches the database as an empty value.
    if (sameDataSet && (delayed || ds->State() == dsInsert))
        return;
    // A new record left from a null field is not saved, unless that field asks for it.
    if (ds->State() == dsInsert && field->IsNull() &&
        !ReadProperty(field, "ForzarPostAlInsertar").toBool())
        return;
    try {
        ds->Post();
        // Makes the posted record permanent while keeping the transaction context, so open
        // datasets can go on working.
        if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds); ib && ib->Transaction())
            ib->Transaction()->CommitRetaining();
    } catch (Exception& e) {
        // The message is changed in the caught object itself, and the bare throw passes on that
        // same object with its type intact.
        if (e.Message() == QLatin1String("Key violation."))
            e.SetMessage(QStringLiteral("Clave no válida\rProbablemente ") + field->FieldName() +
                         QStringLiteral(": ") + field->AsString() + QStringLiteral(" ya exista"));
        throw;
    }
}
