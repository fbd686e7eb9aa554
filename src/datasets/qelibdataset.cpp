/*
 * Fits Firebird datasets to a field dictionary and fills in the records they insert. On opening,
 * the dictionary is loaded first, constant defaults move into the insert statement and foreign
 * keys are read; once the cursor is open, the fields are created, given their dictionary settings
 * and put in order. An insert then runs in steps: a number is prepared before the record exists,
 * defaults are written into the new record, and missing keys and database defaults are filled in
 * just before the post. The steps share one TQelDicState per dataset, which holds the relations,
 * the protected fields, the generator name and the key number given out. A post that hits a key
 * violation on that number takes a later one and tries again.
 */
#include "datasets/qelibdataset.h"

#include "base/qeldateutils.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldicloader.h"
#include "dbutils/dictionary/qeldicstatements.h"
#include "dbutils/dictionary/qelevalcond.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/metadata/qelfbtable.h"
#include "dbutils/select/qeldssql.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// The second join on index segments matches field positions, so in a compound foreign key each
// column is paired with its counterpart in the referenced key. The order by index name and
// position matters: BuscaRelacion walks backwards over neighbouring rows and counts on the columns
// of one index being together and in key order.
const QString kRelaciones = QStringLiteral(
    "select relc.rdb$index_name,ise.rdb$field_name, ise.rdb$field_position,relc2.rdb$relation_name,"
    "ise2.rdb$field_name from rdb$index_segments ise join rdb$relation_constraints relc on "
    "relc.rdb$index_name=ise.rdb$index_name join rdb$ref_constraints rec on "
    "rec.rdb$constraint_name=relc.rdb$constraint_name join rdb$relation_constraints relc2 on "
    "relc2.rdb$constraint_name=rec.rdb$const_name_uq join rdb$index_segments ise2 on "
    "relc2.rdb$index_name=ise2.rdb$index_name and ise2.rdb$field_position=ise.rdb$field_position "
    "where relc.rdb$relation_name=:NomTabla order by relc.rdb$index_name, ise.rdb$field_position");

// These prefixes mark a default that a procedure computes; other text is a constant. The test is
// case-sensitive. An "A:" default runs when the record is created, a "P:" default on a key column
// waits until the post.
bool StartsWithProc(const QString& text) {
    return text.startsWith(QLatin1String("A:")) || text.startsWith(QLatin1String("P:"));
}

bool BoolProp(const QObject* object, const char* name, bool fallback = false) {
    const auto value = GetPropValue(object, QLatin1String(name));
    return value ? value->toBool() : fallback;
}

QString TextProp(const QObject* object, const char* name) {
    const auto value = GetPropValue(object, QLatin1String(name));
    return value ? value->toString() : QString();
}

// Dataset and field classes publish different sets of properties, so the same settings can be
// applied to each of them and the ones a class does not publish are skipped.
void SetIfPublished(QObject* object, const char* name, const QVariant& value) {
    if (IsPublishedProp(object, QLatin1String(name)))
        SetPropValue(object, QLatin1String(name), value);
}

// The two dataset families reach their dictionary through unrelated accessors. The result is null
// for other datasets, and can be null for these too before a dictionary has been set, so callers
// must test it.
TDicInterno* DicOf(TDataSet* dataSet) {
    if (auto* mem = qobject_cast<TQelMemoryTable*>(dataSet))
        return mem->DicInterno();
    if (auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet))
        return ib->DicInterno();
    return nullptr;
}

// The state belongs to a class beside TDataSet in the inheritance, hence the dynamic_cast across.
// Null means the dataset keeps no dictionary state.
TQelDicState* StateOf(TDataSet* dataSet) {
    auto* dic = dynamic_cast<TQelDicDataSet*>(dataSet);
    return dic ? &dic->DicState() : nullptr;
}

// An SQL text literal: quotes doubled.
QString SqlLiteral(const QString& value) {
    QString text = value;
    // For example it's becomes 'it''s'.
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

} // namespace

// ---- preparation ------------------------------------------------------------------------------

void PreparaDicInterno(TIBCustomDataSet* dataSet) {
    // The dictionary object is created once and kept; later loads refill the same object.
    if (!dataSet->DicInterno())
        dataSet->SetDicInterno(std::make_unique<TDicInterno>());
    LeeDicInterno(dataSet, false);
    // A table name set beforehand is kept. Only an empty one is derived from the dataset's
    // statement.
    if (IsPublishedProp(dataSet, QStringLiteral("TableName")) &&
        TextProp(dataSet, "TableName").isEmpty()) {
        QString table;
        GetDataSetTableName(dataSet, table);
        SetPropValue(dataSet, QStringLiteral("TableName"), table);
    }
    TDicInterno* dic = dataSet->DicInterno();
    // A default cleared here is no longer seen by AplicaDicCampos, so it does not reach the
    // field's ValorPorDefecto as well. What remains is a default whose column is a parameter of
    // the insert, where the value has to come from the field.
    for (int i = 0; i < dic->Count(); ++i) {
        TCampo* campo = dic->GetCampo(i);
        if (!campo->ValDefecto.isEmpty() &&
            InsertaValDef(dataSet, campo->Campo(), campo->ValDefecto))
            campo->ValDefecto.clear();
    }
    LeeRelaciones(dataSet);
}

// Returns true when the field does not need the default: the statement supplies a constant, the
// default has just been added to it, or the statement is not one this can handle. False means the
// column is written from a parameter, so the caller keeps the default for the field.
bool InsertaValDef(TIBCustomDataSet* dataSet, const QString& column, const QString& defaultText) {
    const bool procDefault = StartsWithProc(defaultText);
    if (!qobject_cast<TQelIBDataSet*>(dataSet) && !qobject_cast<TQelIBTable*>(dataSet))
        return true;
    const QString text = dataSet->InsertSQL().Text().trimmed();
    if (text.isEmpty())
        return true;
    Trace(tlTrace, QStringLiteral("InsertaValDef(") + text + u')');
    TStrTokenList tokens;
    QString rest;
    TokenizeStr(text, QStringLiteral("\"0:),() \t\n\r\""), false, true, -1, tokens,
                sfSingleQuoted | sfDoubleQuoted, 0, QString(), false, rest);
    QStringList words;
    for (const TStrToken& t : tokens)
        words << t.Text;
    Trace(tlTrace, QStringLiteral("  TokenizeStr: ") + words.join(u','));
    const int n = int(words.size());
    if (n < 6 || words[0].toUpper() != QLatin1String("INSERT") ||
        words[1].toUpper() != QLatin1String("INTO"))
        return true;
    // With k columns the plain form has 4 + 2k words: INSERT, INTO, the table, k columns, VALUES
    // and k values. Two columns give n = 8 and VALUES at (8 - 4) / 2 + 3 = 5. A value that splits
    // into several words shifts this count, VALUES is then not found at that index and the
    // statement is left alone.
    const int valuesAt = (n - 4) / 2 + 3;
    if (valuesAt >= n || words[valuesAt].toUpper() != QLatin1String("VALUES"))
        return true;
    const QString table = words[2];
    QStringList columns, values;
    for (int i = 3; i < valuesAt; ++i) {
        const QString& col = words[i];
        const QString value =
            valuesAt + 1 + (i - 3) < n ? words[valuesAt + 1 + (i - 3)] : QString();
        // The column is already in the statement. A value starting with a colon is a parameter
        // filled from the field, so the default is still needed there; a constant makes it
        // superfluous.
        if (col.toUpper() == column.toUpper())
            return !value.startsWith(u':');
        columns << col;
        values << value;
    }
    if (!procDefault) {
        // With default 0 for column C, INSERT INTO T(A, B) VALUES (:A, :B) becomes INSERT INTO
        // T(A, B, C) VALUES (:A, :B, '0'). The default goes in as a text literal whatever the
        // column's type, and the server converts it.
        const QString changed = QStringLiteral("INSERT INTO ") + table + u'(' +
                                columns.join(QStringLiteral(", ")) + QStringLiteral(", ") + column +
                                QStringLiteral(") VALUES (") + values.join(QStringLiteral(", ")) +
                                QStringLiteral(", ") + SqlLiteral(defaultText) + u')';
        dataSet->SetInsertSQL(changed);
        Trace(tlTrace, QStringLiteral("-> ") + changed);
        // If the insert text is replaced and the dictionary is loaded again, the same default
        // passes here a second time; the search keeps the list free of repeated pairs.
        if (TQelDicState* state = StateOf(dataSet)) {
            const std::pair<QString, QString> moved{column, defaultText};
            if (std::find(state->DefaultsMoved.begin(), state->DefaultsMoved.end(), moved) ==
                state->DefaultsMoved.end())
                state->DefaultsMoved.push_back(moved);
        }
    }
    return true;
}

void LeeRelaciones(TIBCustomDataSet* dataSet) {
    QString table;
    GetDataSetTableName(dataSet, table);
    TQelDicState* state = StateOf(dataSet);
    if (table.isEmpty() || !state || !dataSet->Database())
        return;
    TRels& rels = state->Relaciones;
    // The list is filled afresh on each load, otherwise a reload would append the same relations
    // again.
    rels.Clear();
    // A read-only transaction of its own: the connection's default transaction may carry the
    // caller's uncommitted work, which reading the catalogue must neither commit nor end.
    TIBTransaction transaction;
    transaction.Params().Add(QStringLiteral("read"));
    transaction.Params().Add(QStringLiteral("read_committed"));
    transaction.Params().Add(QStringLiteral("rec_version"));
    transaction.Params().Add(QStringLiteral("nowait"));
    transaction.SetDefaultDatabase(dataSet->Database());
    // The guard commits at Finish. If an exception leaves the function before that, it ends the
    // transaction instead. The statement lives in an inner block so that it is closed and given
    // back before the commit.
    TTransactionGuard guard(&transaction, TACommit, TGuardOnFailure::End);
    {
        // The statement stays prepared for the connection between opens.
        std::unique_ptr<TIBSQL> sql =
            qel::detail::TakeDicStatement(dataSet->Database(), kRelaciones);
        // Gives the statement back on the normal path and on an exception alike. It is declared
        // after sql and so destroyed before it, while the reference is still valid. Errors are
        // traced and swallowed, because an exception leaving a destructor during unwinding would
        // end the program.
        struct GiveBack {
            TIBDatabase* database;
            std::unique_ptr<TIBSQL>& sql;
            ~GiveBack() {
                try {
                    qel::detail::GiveDicStatement(database, kRelaciones, std::move(sql));
                } catch (const std::exception& e) {
                    TraceException(&e);
                }
            }
        } giveBack{dataSet->Database(), sql};
        // The statement may have served an earlier open, whose transaction was local to that call,
        // so the database, the transaction and the parameter are set again each time.
        sql->SetDatabase(dataSet->Database());
        sql->SetTransaction(&transaction);
        // The loop below calls Next before reading the first row. If ExecQuery already stood on
        // that row, Next would skip it.
        sql->SetGoToFirstRecordOnExecute(false);
        sql->SetSQLText(kRelaciones);
        sql->ParamByName(QStringLiteral("NomTabla")).SetAsString(table);
        sql->ExecQuery();
        while (sql->Next()) {
            TRel* rel = rels.Add();
            // The catalogue stores names in blank-padded columns, and untrimmed they would not
            // equal the dictionary's names.
            rel->NomIndex = sql->Fields(0).AsString().trimmed();
            rel->Campo = sql->Fields(1).AsString().trimmed();
            rel->Posicion = sql->Fields(2).AsInteger();
            rel->TablaRel = sql->Fields(3).AsString().trimmed();
            rel->CampoRel = sql->Fields(4).AsString().trimmed();
            // BuscaRelacion passes over entries whose Muestra is false; each relation starts out
            // usable.
            rel->Muestra = true;
        }
        sql->Close();
    }
    guard.Finish();
}

bool BuscaRelacion(TDataSet* dataSet, const QString& column, QString& tablaRel, QString& excluir,
                   QString& datos, QString& campoRel) {
    // The outputs are emptied first, so a false result leaves nothing from an earlier search in
    // the caller's variables.
    tablaRel.clear();
    excluir.clear();
    datos.clear();
    campoRel.clear();
    TQelDicState* state = StateOf(dataSet);
    if (!state)
        return false;
    const TRels& rels = state->Relaciones;
    for (int i = 0; i < rels.Count(); ++i) {
        const TRel* rel = rels.GetItem(i);
        // The first usable entry for the column wins, and names are compared case-sensitively.
        if (rel->Campo != column || !rel->Muestra)
            continue;
        tablaRel = rel->TablaRel;
        campoRel = rel->CampoRel;
        // Collects the columns that come before this one in the same foreign key, nearest first,
        // with both lists in step. If (EMPRESA, CLIENTE) refers to (EMP, COD), a search for
        // CLIENTE gives campoRel COD, excluir "EMP" and datos "EMPRESA"; a search for EMPRESA
        // gives campoRel EMP and two empty lists.
        for (int j = i - 1; j >= 0 && rels.GetItem(j)->NomIndex == rel->NomIndex; --j) {
            if (!excluir.isEmpty()) {
                excluir += u';';
                datos += u';';
            }
            excluir += rels.GetItem(j)->CampoRel;
            datos += rels.GetItem(j)->Campo;
        }
        return true;
    }
    return false;
}

TCampo* BuscaCampoDic(TDataSet* dataSet, const QString& column) {
    TDicInterno* dic = DicOf(dataSet);
    return dic ? dic->FindCampo(column) : nullptr;
}

// ---- dressing the fields ----------------------------------------------------------------------

void AplicaDicCampos(TDataSet* dataSet) {
    // Runs on each open, with or without a fresh dictionary load, so most settings here only
    // switch something on or replace it when the dictionary has a value; what was set on the
    // dataset or field by hand stays.
    auto* mem = qobject_cast<TQelMemoryTable*>(dataSet);
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!mem && !ib)
        return;
    // Conditional protections: the editable dataset and the table evaluate them.
    TQelDicState* guarded =
        qobject_cast<TQelIBDataSet*>(dataSet) || qobject_cast<TQelIBTable*>(dataSet)
            ? StateOf(dataSet)
            : nullptr;
    // The list is rebuilt in the loop below; without the clear a second pass would hold each field
    // twice.
    if (guarded)
        guarded->CamposProtegidos.clear();
    // Reset here and set again in the loop by the first field that takes its label from another
    // column. TomarEtiquetas reads the flag after the open.
    if (ib)
        SetIfPublished(dataSet, "ComprobarEtiqueta", false);
    const bool dsDelayPost = BoolProp(dataSet, "DelayPost");
    const bool hasCampoInc = ib && IsPublishedProp(dataSet, QStringLiteral("CampoInc"));
    const QString minEscala = GetVar(QStringLiteral("MIN_ESCALA"));

    const QList<TField*> fields = dataSet->Fields().List();
    for (TField* field : fields) {
        const QString name = field->FieldName();
        TCampo* c = BuscaCampoDic(dataSet, name);
        const int keyPos = ib ? ib->CamposClave().IndexOf(name) : -1;
        bool delay = false;
        // In a compound key, each column before the last gets a delayed post, since the key is not
        // complete until the last one has its value. A default on the last column decides how the
        // record is first stored: an "A:" default sets ClaveAuto on the dataset, any other sets
        // ForzarPostAlInsertar on the field.
        if (c && ib && keyPos >= 0) {
            if (keyPos < ib->CamposClave().Count() - 1) {
                delay = true;
            } else if (!c->ValDefecto.isEmpty() &&
                       IsPublishedProp(dataSet, QStringLiteral("ClaveAuto")) &&
                       IsPublishedProp(field, QStringLiteral("ForzarPostAlInsertar"))) {
                if (c->ValDefecto.startsWith(QLatin1String("A:")))
                    SetPropValue(dataSet, QStringLiteral("ClaveAuto"), true);
                else
                    SetPropValue(field, QStringLiteral("ForzarPostAlInsertar"), true);
            }
        }
        // Empty fields are then not refused on the client, which matters for columns whose value
        // comes from a default inside the insert statement and does not show in the field.
        field->SetRequired(false);
        if (IsPublishedProp(field, QStringLiteral("DelayPost")) && (dsDelayPost || delay))
            SetPropValue(field, QStringLiteral("DelayPost"), true);

        // Lookup settings have two sources: the dictionary entry, and the foreign key found by
        // BuscaRelacion. The dictionary wins, and the relation fills in what it leaves open.
        if (IsPublishedProp(field, QStringLiteral("OjearTabla"))) {
            QString tablaRel, excluir, datos, campoRel;
            if (ib)
                BuscaRelacion(dataSet, name, tablaRel, excluir, datos, campoRel);
            if (c && (!c->OjearTabla.isEmpty() || !c->OjearSQL.isEmpty())) {
                if (!c->OjearTabla.isEmpty())
                    SetPropValue(field, QStringLiteral("OjearTabla"), c->OjearTabla);
                if (!c->OjearSQL.isEmpty())
                    SetPropValue(field, QStringLiteral("OjearSQL"), c->OjearSQL);
                if (!c->OjearCampo.isEmpty())
                    SetPropValue(field, QStringLiteral("OjearCampo"), c->OjearCampo);
                else if (!campoRel.isEmpty())
                    SetPropValue(field, QStringLiteral("OjearCampo"), campoRel);
                // The excluded columns and their data columns correspond one to one, so both come
                // from the same source; the dictionary's exclusions are not combined with the
                // relation's data columns.
                if (!c->OjearExcluir.isEmpty()) {
                    SetPropValue(field, QStringLiteral("OjearExcluir"), c->OjearExcluir);
                    if (!c->OjearDatos.isEmpty())
                        SetPropValue(field, QStringLiteral("OjearDatos"), c->OjearDatos);
                } else if (!excluir.isEmpty()) {
                    SetPropValue(field, QStringLiteral("OjearExcluir"), excluir);
                    if (!datos.isEmpty())
                        SetPropValue(field, QStringLiteral("OjearDatos"), datos);
                }
                if (!c->OjearMultiSelDelim.isEmpty())
                    SetIfPublished(field, "OjearMultiSelDelim", c->OjearMultiSelDelim);
            } else if (!tablaRel.isEmpty()) {
                // Without a lookup in the dictionary the foreign key alone describes it, so the
                // four values are written together even when the exclusion lists are empty.
                SetPropValue(field, QStringLiteral("OjearTabla"), tablaRel);
                SetPropValue(field, QStringLiteral("OjearExcluir"), excluir);
                SetPropValue(field, QStringLiteral("OjearDatos"), datos);
                SetPropValue(field, QStringLiteral("OjearCampo"), campoRel);
            }
            if (c && !c->OjearDescCampo.isEmpty() &&
                IsPublishedProp(field, QStringLiteral("OjearDescCampo"))) {
                SetPropValue(field, QStringLiteral("OjearDescCampo"), c->OjearDescCampo);
                SetIfPublished(field, "OjearDescAnchura", c->OjearDescAnchura);
            }
        }

        // Read before the block below may set CampoInc. A field that becomes CampoInc in this turn
        // of the loop is therefore not hidden by the last step; one that was already CampoInc is.
        const QString campoIncBefore = hasCampoInc ? TextProp(dataSet, "CampoInc") : QString();
        if (c) {
            if (!c->TabTitulo.isEmpty())
                SetIfPublished(dataSet, "Titulo", c->TabTitulo);
            // These are settings of the whole table but come with each field's entry, so they are
            // written once per field and the last entry decides.
            SetIfPublished(dataSet, "GranTabla", c->TabGranTabla);
            SetIfPublished(dataSet, "PProtegerNoNulo", c->TabProtegerNoNulo);
            if (!c->Etiqueta.isEmpty())
                field->SetDisplayLabel(c->Etiqueta);
            if (!c->CampoEtiqueta.isEmpty())
                SetIfPublished(dataSet, "ComprobarEtiqueta", true);
            // The default width is held between 5 and 30, so 80 becomes 30 and 2 becomes 5. A
            // width from the dictionary is applied afterwards and is not limited.
            field->SetDisplayWidth(std::clamp(field->DisplayWidth(), 5, 30));
            if (c->Anchura != 0)
                field->SetDisplayWidth(c->Anchura);
            field->SetReadOnly(c->SoloLectura);
            // A field that is read-only in any case needs no condition. The pair stored here is
            // used by EvaluarProtecciones after the open and on each scroll.
            if (!c->SoloLectura && !c->CondProteger.isEmpty() && c->ProtegerEscritura && guarded)
                guarded->CamposProtegidos.push_back({c->CondProteger, field});
            field->SetVisible(c->Visible);
            if (c->Salto > 0)
                SetIfPublished(field, "Salto", c->Salto);
            if (c->EsContrasena)
                SetIfPublished(field, "EsContrasena", true);
            // Codigo stands for the whole group: a field class that publishes it is taken to
            // publish the other three as well.
            if (IsPublishedProp(field, QStringLiteral("Codigo"))) {
                if (c->Codigo)
                    SetPropValue(field, QStringLiteral("Codigo"), true);
                if (c->CorregirCIF)
                    SetPropValue(field, QStringLiteral("CorregirCif"), true);
                if (c->EsCif)
                    SetPropValue(field, QStringLiteral("EsCif"), true);
                if (c->Sino)
                    SetPropValue(field, QStringLiteral("SiNo"), true);
            }
            if (!c->ValDefecto.isEmpty())
                SetIfPublished(field, "ValorPorDefecto", c->ValDefecto);
            if (!c->Ayuda.isEmpty())
                SetIfPublished(field, "Ayuda", c->Ayuda);
            // The first numbered field found becomes CampoInc, and a name that was already set is
            // respected. IncGenerador later makes PreparaCampoInc take the number from a generator
            // instead of a procedure or the neighbouring rows.
            if (hasCampoInc && (c->Numerador || c->Generador) && campoIncBefore.isEmpty()) {
                SetPropValue(dataSet, QStringLiteral("CampoInc"), name);
                SetIfPublished(dataSet, "ClaveAuto", true);
                if (c->Generador)
                    if (TQelDicState* state = StateOf(dataSet))
                        state->IncGenerador = true;
            }
            // The minimum number of decimals is 2, replaced by MIN_ESCALA when that is set, and by
            // the field's own MinScale when that is 0 or more.
            if (c->RDBFieldScale > 0) {
                if (auto* numeric = qobject_cast<TNumericField*>(field)) {
                    int minimum = 2;
                    if (!minEscala.isEmpty())
                        minimum = StrToIntDef(minEscala, 2);
                    if (c->MinScale >= 0)
                        minimum = c->MinScale;
                    // The minimum gives fixed zeros and the rest of the scale optional digits:
                    // scale 4 with minimum 2 gives #0.00##, scale 2 with minimum 0 gives #0.##
                    // instead.
                    QString format = QStringLiteral("#0.") + QString(minimum, u'0');
                    for (int d = minimum; d < c->RDBFieldScale; ++d)
                        format += u'#';
                    numeric->SetDisplayFormat(format);
                }
            }
        }
        if (!campoIncBefore.isEmpty() && name == campoIncBefore)
            field->SetVisible(false);
    }
}

// Orders by position, with -1 meaning no position and sorted after the others. Two entries without
// a position are equal, as a strict ordering requires.
int ComparaPosicion(const TCampo* a, const TCampo* b) {
    if (a->Posicion() == b->Posicion())
        return 0;
    if (a->Posicion() == -1)
        return 1;
    if (b->Posicion() == -1)
        return -1;
    return a->Posicion() < b->Posicion() ? -1 : 1;
}

// Works in two passes over the positioned entries, lowest first. Take fields A, B, C, D with C at
// 0 and A at 2. The first pass moves C and then A to the end, giving B, D, C, A. The second puts C
// at 0 and A at 2, giving C, B, A, D. Since the first pass leaves the positioned fields last and
// in order, placing one does not push an earlier one out of its place.
void OrdenaCampos(TDataSet* dataSet) {
    TDicInterno* dic = DicOf(dataSet);
    if (!dic)
        return;
    std::vector<TCampo*> entries;
    for (int i = 0; i < dic->Count(); ++i)
        entries.push_back(dic->GetCampo(i));
    // A stable sort keeps entries with the same position in dictionary order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TCampo* a, const TCampo* b) { return ComparaPosicion(a, b) < 0; });
    const int count = dataSet->FieldCount();
    for (TCampo* c : entries) {
        // Entries without a position are sorted last, so the first one ends the pass.
        if (c->Posicion() == -1)
            break;
        if (TField* f = dataSet->FindField(c->Campo()))
            f->SetIndex(count - 1);
    }
    for (TCampo* c : entries) {
        if (c->Posicion() == -1)
            continue;
        TField* f = dataSet->FindField(c->Campo());
        if (!f)
            continue;
        // A position past the end means the last place, and one below -1 the first place.
        if (c->Posicion() >= count)
            f->SetIndex(count - 1);
        else if (c->Posicion() < 0)
            f->SetIndex(0);
        else
            f->SetIndex(c->Posicion());
    }
}

// ---- new records ------------------------------------------------------------------------------

QString TablaSinVista(const QString& tableName) {
    // Turns a view's name into that of its table, for building generator and procedure names:
    // VW_PEDIDOS and PEDIDOS_VW both give PEDIDOS. The suffix counts only at the very end, so
    // A_VW_B stays as it is.
    QString t = tableName;
    if (t.toUpper().startsWith(QLatin1String("VW_")))
        t = t.mid(3);
    const qsizetype p = t.toUpper().indexOf(QLatin1String("_VW"));
    if (p >= 0 && p == t.size() - 3)
        t = t.left(p);
    return t;
}

// True means the text was a procedure default and has been dealt with, even when no value came out
// of it. False means plain text, which the caller assigns itself.
bool ValorProcedimiento(TField* field, const QString& defaultText) {
    if (!StartsWithProc(defaultText))
        return false;
    auto* ds = qobject_cast<TIBCustomDataSet*>(field->DataSet());
    if (!ds)
        return true;
    // The text after the first equals sign is a ready statement. Without one, the statement is
    // built from the procedure's name and stored back behind it, as in P:NAME=statement, so that
    // the next record does not have to look the procedure up again.
    const qsizetype eq = defaultText.indexOf(u'=');
    QString statement;
    if (eq >= 0) {
        statement = defaultText.mid(eq + 1);
    } else {
        TIBFBTable proc(ds->Database(), defaultText.mid(2));
        statement = proc.GetExecuteProcedureSQL();
        SetIfPublished(field, "ValorPorDefecto", defaultText + u'=' + statement);
    }
    if (statement.isEmpty())
        return true;
    QString table;
    GetDataSetTableName(ds, table);
    TIBSQL sql;
    sql.SetDatabase(ds->Database());
    // The procedure runs in the dataset's own transaction and so sees the rows the dataset has
    // written but not yet committed.
    sql.SetTransaction(ds->Transaction());
    sql.SetSQLText(statement);
    sql.Prepare();
    for (int i = 0; i < sql.Params().Count(); ++i) {
        TIBXSQLVAR& param = sql.Params()[i];
        // Parameters are bound by name, with a leading P_ removed: P_EMPRESA takes the current
        // value of field EMPRESA, and TABLA and its two variants take the table's name. A name
        // that matches nothing is sent as null instead of failing.
        QString name = param.Name().toUpper();
        if (name.startsWith(QLatin1String("P_")))
            name = name.mid(2);
        if (name == QLatin1String("TABLA") || name == QLatin1String("NOMBRE_TABLA") ||
            name == QLatin1String("NOM_TABLA"))
            param.SetAsString(table);
        else if (TField* source = ds->FindField(name))
            param.SetAsVariant(source->AsVariant());
        else
            param.SetIsNull(true);
    }
    sql.ExecQuery();
    // A procedure without output leaves the field as it was.
    if (sql.FieldCount() > 0) {
        Trace(tlTrace,
              QStringLiteral("  ") + statement + QStringLiteral(": ") + sql.Fields(0).AsString());
        field->SetAsVariant(sql.Fields(0).AsVariant());
    }
    sql.Close();
    return true;
}

namespace {

// Marks a CampoIncValor that is not yet the new number but the one on the current row:
// "lastVal:30" means the number is still to be asked for, starting from 30. InicRegistro leaves
// such a value alone on a new record and resolves it before the post.
const QString kLastVal = QStringLiteral("lastVal:");

QString NoLineError(const QString& campoInc, const QString& message) {
    return QStringLiteral("No se puede averiguar ningún valor para ") + campoInc +
           QStringLiteral(": ") + message;
}

// Remembers a key number the dataset itself gave the record being inserted.
void RecordarClaveDada(TDataSet* ds, TField* field) {
    TQelDicState* state = StateOf(ds);
    if (!state || !field || field->IsNull() || !qobject_cast<TIntegerField*>(field))
        return;
    // Only integer keys are remembered, because TomarClaveLibre moves the key on by adding one. It
    // compares this pair with the field to tell a number given here from one the user typed.
    state->ClaveDada = field->FieldName();
    state->ValorDado = field->AsLargeInt();
}

// Asks the server for the number of a line within its parent. The condition covers the key columns
// before the last: with keys EMPRESA, PEDIDO, LINEA and the values 1 and 57 it reads EMPRESA=1 and
// PEDIDO=57.
void AskLineNumber(TIBCustomDataSet* ds, const QString& table, const QString& campoInc,
                   const QString& campoIncValor) {
    const TStringList& keys = ds->CamposClave();
    QString condition;
    for (int i = 0; i + 1 < keys.Count(); ++i) {
        TField* key = ds->FindField(keys[i]);
        if (!key)
            continue;
        // An empty parent key would make the condition match the wrong lines, so the insert stops
        // with a message that names the key.
        if (key->IsNull())
            throw Exception(
                NoLineError(campoInc, QStringLiteral("No se ha inicializado la clave ") + keys[i]));
        if (!condition.isEmpty())
            condition += QStringLiteral(" and ");
        // The text of a number may carry a decimal comma, which SQL would read as a separator.
        if (qobject_cast<TNumericField*>(key)) {
            QString value = key->AsString();
            const qsizetype comma = value.indexOf(u',');
            if (comma >= 0)
                value[comma] = u'.';
            condition += keys[i] + u'=' + value;
        } else if (qobject_cast<TDateTimeField*>(key)) {
            condition += keys[i] + QStringLiteral("='") + DateTimeToISO(key->AsDateTime()) + u'\'';
        } else {
            condition += keys[i] + u'=' + SqlLiteral(key->AsString());
        }
    }
    try {
        // The flag is read and cleared before the call, so a manual insertion applies to one
        // record even if the procedure fails.
        const bool manual = BoolProp(ds, "InsercionManual");
        SetIfPublished(ds, "InsercionManual", false);
        const QString flag = manual ? QStringLiteral("S") : QStringLiteral("N");
        Trace(tlTrace, QStringLiteral("InicRegistro poner campo incr. ") + table + u'.' + campoInc +
                           QStringLiteral(" usando UT_GEN_NRO_LINEA"));
        const qint64 last = StrToInt64(campoIncValor.mid(kLastVal.size()));
        Variant inputs =
            VarArrayOf({Variant(table), Variant(campoInc), Variant(static_cast<long long>(last)),
                        Variant(condition), Variant(flag)});
        Variant outputs;
        ExecProc(ds->Transaction(), QStringLiteral("UT_GEN_NRO_LINEA"), inputs, outputs);
        const Variant value = outputs.GetElement(0);
        TField* field = ds->FieldByName(campoInc);
        field->SetAsVariant(value);
        RecordarClaveDada(ds, field);
        Trace(tlTrace, QStringLiteral("UT_GEN_NRO_LINEA(") + table + QStringLiteral(", ") +
                           campoInc + QStringLiteral(", ") + QString::number(last) +
                           QStringLiteral(", ") + condition + QStringLiteral(", ") + flag +
                           QStringLiteral("): ") + VarToStr(value));
    } catch (const std::exception&) {
        // The procedure's message is kept but wrapped, so the user sees which column could not be
        // numbered.
        throw Exception(NoLineError(campoInc, ExceptionMessage(std::current_exception())));
    }
}

} // namespace

// A column's own default comes before that of its domain, which is why it is the first argument of
// coalesce. Columns with neither are left out.
const QString kDefectosBD = QStringLiteral(
    "select trim(rf.RDB$FIELD_NAME), coalesce(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE) "
    "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
    "where rf.RDB$RELATION_NAME = :TABLA and coalesce(rf.RDB$DEFAULT_SOURCE, "
    "f.RDB$DEFAULT_SOURCE) is not null");

// A quoted name is matched by its exact letters, so it must be written as the catalogue stores it.
QString IdentificadorSql(const QString& name) {
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// An insert writes every column of its statement, so a column the user left empty would reach
// the table as an explicit NULL, which overrides the column's default (and fails a NOT NULL
// column). Such columns get their default here, evaluated by the server in the column's type.
void AplicarDefectosBD(TIBCustomDataSet* ib, const QString& table) {
    TQelDicState* state = StateOf(ib);
    TIBTransaction* transaction = ib->Transaction();
    if (table.isEmpty() || !state || !ib->Database() || !transaction || !transaction->Active())
        return;
    // The catalogue is read once per table name. The name is recorded only after the reading has
    // finished, so a failed attempt is repeated next time.
    if (state->DefectosBDTabla != table) {
        state->DefectosBD.clear();
        TIBSQL sql;
        sql.SetDatabase(ib->Database());
        sql.SetTransaction(transaction);
        sql.SetGoToFirstRecordOnExecute(false);
        sql.SetSQLText(kDefectosBD);
        sql.ParamByName(QStringLiteral("TABLA")).SetAsString(table);
        sql.ExecQuery();
        while (sql.Next()) {
            // The catalogue keeps the clause as it was written, keyword included: DEFAULT 'N' is
            // reduced to 'N'.
            QString expr = sql.Fields(1).AsString().trimmed();
            if (expr.startsWith(QLatin1String("DEFAULT"), Qt::CaseInsensitive))
                expr = expr.mid(7).trimmed();
            if (!expr.isEmpty())
                state->DefectosBD.emplace_back(sql.Fields(0).AsString().trimmed(), expr);
        }
        sql.Close();
        state->DefectosBDTabla = table;
    }
    QList<TField*> vacios;
    QStringList valores;
    for (const auto& [column, expr] : state->DefectosBD) {
        TField* field = ib->FindField(column);
        // Calculated and lookup fields are not part of the insert, and a field that already has a
        // value keeps it.
        if (!field || field->FieldKind() != fkData || !field->IsNull())
            continue;
        vacios << field;
        // The cast makes the server produce the value in the column's own type, for example
        // cast(CURRENT_DATE as type of column "PEDIDOS"."FECHA").
        valores << QStringLiteral("cast(") + expr + QStringLiteral(" as type of column ") +
                       IdentificadorSql(table) + u'.' + IdentificadorSql(column) + u')';
    }
    if (vacios.isEmpty())
        return;
    TIBSQL sql;
    sql.SetDatabase(ib->Database());
    sql.SetTransaction(transaction);
    // RDB$DATABASE has exactly one row, so the defaults are evaluated together in a single query.
    // Column i of the result belongs to vacios[i], because both lists grew in step.
    sql.SetSQLText(QStringLiteral("select ") + valores.join(QStringLiteral(", ")) +
                   QStringLiteral(" from RDB$DATABASE"));
    sql.ExecQuery();
    for (int i = 0; i < vacios.size(); ++i) {
        Trace(tlTrace, QStringLiteral("InicRegistro defecto ") + table + u'.' +
                           vacios[i]->FieldName() + QStringLiteral(" con ") +
                           sql.Fields(i).AsString());
        // A read-only column takes its default too: the value is the table's, not an edit.
        TField* field = vacios[i];
        const bool soloLectura = field->ReadOnly();
        field->SetReadOnly(false);
        // Restores the read-only setting even if the assignment below throws.
        const auto restaurar =
            qScopeGuard([field, soloLectura] { field->SetReadOnly(soloLectura); });
        field->SetAsVariant(sql.Fields(i).AsVariant());
    }
    sql.Close();
}

// Called twice per insert. With antesDePost false it fills the new record with defaults and the
// number already prepared. With true it completes what is still empty just before the post, so
// that numbers depending on other fields are asked for when those are known.
void InicRegistro(TDataSet* dataSet, bool antesDePost) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib)
        return;
    QString table;
    GetDataSetTableName(ib, table);
    const bool postSoloAlCambiar = BoolProp(ib, "PostSoloAlCambiar");
    const bool hasCampoInc = IsPublishedProp(ib, QStringLiteral("CampoInc"));
    const QString campoInc = hasCampoInc ? TextProp(ib, "CampoInc") : QString();
    const QString campoIncValor = TextProp(ib, "CampoIncValor");
    TField* incField = campoInc.isEmpty() ? nullptr : ib->FindField(campoInc);

    if (!antesDePost) {
        for (TField* field : ib->Fields().List()) {
            const QString text = TextProp(field, "ValorPorDefecto");
            // "P:" defaults are held back, since their parameters may be fields the user has yet
            // to fill in; the second call runs them for empty key columns.
            if (!text.isEmpty() && !text.startsWith(QLatin1String("P:"))) {
                Trace(tlTrace, QStringLiteral("InicRegistro ") + table + u'.' + field->FieldName() +
                                   QStringLiteral(" con ") + text);
                try {
                    if (!ValorProcedimiento(field, text))
                        field->SetAsString(text);
                    else if (ib->CamposClave().IndexOf(field->FieldName()) >= 0)
                        RecordarClaveDada(ib, field);
                } catch (const std::exception&) {
                    // A default that does not convert, or a failing procedure, leaves the
                    // field empty: the user fills it.
                }
            }
            if (postSoloAlCambiar && qobject_cast<TFloatField*>(field))
                field->SetAsFloat(0);
        }
        // An empty CampoIncValor means nothing was prepared (a table without generator).
        if (incField && !campoIncValor.isEmpty() && !campoIncValor.startsWith(kLastVal)) {
            Trace(tlTrace, QStringLiteral("InicRegistro poner campo incr. ") + table + u'.' +
                               campoInc + QStringLiteral(" con ") + campoIncValor);
            incField->SetAsLargeInt(StrToInt64(campoIncValor));
            // Outside the key, a number cannot be the cause of a primary key violation, so it is
            // not remembered.
            if (ib->CamposClave().IndexOf(campoInc) >= 0)
                RecordarClaveDada(ib, incField);
        }
        return;
    }

    const TStringList& keys = ib->CamposClave();
    for (int i = 0; i < keys.Count(); ++i) {
        TField* key = ib->FindField(keys[i]);
        // A key the user has typed, or one filled in by a handler, is kept.
        if (!key || !key->IsNull())
            continue;
        const QString text = TextProp(key, "ValorPorDefecto");
        if (!text.startsWith(QLatin1String("P:")))
            continue;
        Trace(tlTrace, QStringLiteral("InicRegistro pk ") + table + u'.' + key->FieldName() +
                           QStringLiteral(" con ") + text);
        ValorProcedimiento(key, text);
        RecordarClaveDada(ib, key);
    }
    // Asked after the keys above, because the condition in AskLineNumber needs them filled in.
    if (incField && campoIncValor.startsWith(kLastVal) && incField->IsNull())
        AskLineNumber(ib, table, campoInc, campoIncValor);
    // Comes last, so a database default goes only into columns that the earlier steps left empty.
    AplicarDefectosBD(ib, table);
}

// ---- shared steps -----------------------------------------------------------------------------

namespace qel::detail {

// A retaining commit makes the changes permanent but keeps the transaction's context, so the open
// cursor can go on reading.
void CommitRetaining(TIBCustomDataSet* dataSet) {
    if (dataSet->Transaction() && dataSet->Transaction()->Active())
        dataSet->Transaction()->CommitRetaining();
}

// With onlyWritable, used after an open, fields that are already read-only stay so. On a scroll
// each listed field is evaluated again, because the previous record may have locked a field that
// this one leaves open.
void EvaluarProtecciones(TDataSet* dataSet, TQelDicState& state, bool onlyWritable) {
    for (const auto& [condition, field] : state.CamposProtegidos) {
        if (!field || (onlyWritable && field->ReadOnly()))
            continue;
        TCampo* c = BuscaCampoDic(dataSet, field->FieldName());
        if (!c)
            continue;
        try {
            Variant result;
            EvalCondicion(dataSet, c->CondProteger, result);
            // Only a boolean result changes the field; null or another type leaves it as it was.
            if (result.VarType() == varBoolean)
                field->SetReadOnly(result.AsBoolean());
        } catch (const std::exception&) {
            // One faulty condition is traced and the remaining fields are still evaluated. The
            // dataset stays usable, and the field keeps its present setting.
            Trace(tlError, QStringLiteral("Error al proteger un campo: ") +
                               ExceptionMessage(std::current_exception()));
        }
    }
}

// Takes field labels from the values of the current record. With no record the flag stays set, so
// a later call can still do it; otherwise it is cleared and the labels are taken once until
// AplicaDicCampos sets the flag again.
void TomarEtiquetas(TIBCustomDataSet* dataSet, bool& comprobarEtiqueta) {
    TDicInterno* dic = dataSet->DicInterno();
    if (!dic || !comprobarEtiqueta || dataSet->Eof())
        return;
    comprobarEtiqueta = false;
    for (TField* field : dataSet->Fields().List()) {
        TCampo* c = dic->FindCampo(field->FieldName());
        if (!c || c->CampoEtiqueta.isEmpty())
            continue;
        TField* source = dataSet->FindField(c->CampoEtiqueta);
        if (!source)
            continue;
        QString text;
        try {
            text = source->AsString();
        } catch (const std::exception&) {
            // A value that cannot be read as text counts as empty, and the field keeps the label
            // it has.
            text.clear();
        }
        if (!text.isEmpty())
            field->SetDisplayLabel(text);
    }
}

void TomarOrdenOriginal(TQelDicState& state, const QString& selectText, const QString& marker) {
    if (state.OrdenTomado)
        return;
    // The search runs on the upper-cased text, so the marker must be in upper case; the clause
    // itself is cut from the original text. A statement ending in ORDER BY A, B gives "A, B".
    // OrdenTomado is set even when there is no such clause, so later statement changes do not
    // replace the original order.
    const qsizetype p = selectText.toUpper().indexOf(marker);
    // The statement's text ends with a line break; the order is the clause itself.
    state.OrdenOriginal = p >= 0 ? selectText.mid(p + marker.size() + 1).trimmed() : QString();
    state.OrdenTomado = true;
}

// Leaves the number for the coming record as text in state.CampoIncValor. The sources are tried in
// this order: the event, a generator, a procedure, a "lastVal:" mark for numbering at the post,
// the gap before the current line in a manual insertion, and finally the current number plus
// 10000. It must run while the cursor is still on the old row, because several of these read that
// row.
void PreparaCampoInc(TIBCustomDataSet* ds, TQelDicState& state, const QString& campoInc,
                     const QString& tableName, bool& insercionManual,
                     const TGetGeneradorEvent& onGetGenerador, bool tableVariant) {
    if (campoInc.isEmpty())
        return;
    const QString t = TablaSinVista(tableName);
    // A handler has the last word: whatever it leaves in value is used, including the initial 0.
    if (onGetGenerador) {
        int value = 0;
        onGetGenerador(campoInc, value);
        state.CampoIncValor = QString::number(value);
        return;
    }
    if (state.IncGenerador) {
        TIBSQL sql;
        sql.SetDatabase(ds->Database());
        sql.SetTransaction(ds->Transaction());
        // A single dash means the name has not been looked up yet, an empty name that none was
        // found. InternalOpen puts the dash back when it loads the dictionary. For table PEDIDOS
        // and field ID the candidates are GEN_PEDIDOS_ID, PEDIDOS_ID, GEN_PEDIDOS and PEDIDOS.
        if (state.NombreGenerador == QLatin1String("-")) {
            sql.SetSQLText(QStringLiteral("select RDB$GENERATOR_NAME from RDB$GENERATORS where "
                                          "RDB$GENERATOR_NAME in ( ") +
                           SqlLiteral(QStringLiteral("GEN_") + t + u'_' + campoInc) +
                           QStringLiteral(", ") + SqlLiteral(t + u'_' + campoInc) +
                           QStringLiteral(", ") + SqlLiteral(QStringLiteral("GEN_") + t) +
                           QStringLiteral(", ") + SqlLiteral(t) + QStringLiteral(") "));
            sql.ExecQuery();
            state.NombreGenerador = sql.Eof() ? QString() : sql.Fields(0).AsString().trimmed();
            sql.Close();
        }
        if (state.NombreGenerador.isEmpty()) {
            if (tableVariant)
                return;
            // Every insert is refused while no generator exists: a previous number must never
            // be handed out again.
            throw Exception(QStringLiteral("No se ha encontrado ningún generador para la tabla ") +
                            tableName + u'.');
        }
        // Generators work outside transactions: a number drawn here is used up even if the insert
        // is cancelled, which leaves gaps but no repeats between users.
        sql.SetSQLText(QStringLiteral("select gen_id(") +
                       QuoteSQLName(state.NombreGenerador, true) +
                       QStringLiteral(", 1) from rdb$database"));
        sql.ExecQuery();
        const qint64 value = sql.Fields(0).AsInt64();
        sql.Close();
        state.CampoIncValor = QString::number(value);
        return;
    }
    const TStringList& keys = ds->CamposClave();
    // Here NombreGenerador holds the name of a procedure, not of a generator; IncGenerador tells
    // which of the two it is. Without key columns there is nothing to pass to a procedure, so none
    // is looked for.
    if (state.NombreGenerador == QLatin1String("-")) {
        if (keys.Count() == 0) {
            state.NombreGenerador.clear();
        } else {
            TIBSQL sql;
            sql.SetDatabase(ds->Database());
            sql.SetTransaction(ds->Transaction());
            sql.SetSQLText(QStringLiteral("select RDB$PROCEDURE_NAME from RDB$PROCEDURES where "
                                          "RDB$PROCEDURE_NAME in ( ") +
                           SqlLiteral(QStringLiteral("GEN_") + t + u'_' + campoInc) +
                           QStringLiteral(", ") + SqlLiteral(t + u'_' + campoInc) +
                           QStringLiteral(", ") + SqlLiteral(QStringLiteral("GEN_") + t) +
                           QStringLiteral(") "));
            sql.ExecQuery();
            state.NombreGenerador = sql.Eof() ? QString() : sql.Fields(0).AsString().trimmed();
            sql.Close();
        }
    }
    if (!state.NombreGenerador.isEmpty()) {
        std::vector<Variant> inputs;
        // One input per key column, read from the current row. The last is normally null, asking
        // for a new number, but in a manual insertion it is the current line's: on row (1, 20) the
        // call gets (1, null) or (1, 20).
        for (int i = 0; i < keys.Count(); ++i) {
            TField* key = ds->FindField(keys[i]);
            const bool last = i == keys.Count() - 1;
            if (last && !tableVariant && !insercionManual)
                inputs.push_back(Variant::Null());
            else
                inputs.push_back(key ? key->AsVariant() : Variant::Null());
        }
        Variant outputs;
        ExecProc(ds->Transaction(), state.NombreGenerador, VarArrayOf(inputs), outputs);
        state.CampoIncValor = QString::number(outputs.GetElement(0).AsInt64());
        return;
    }
    TField* inc = ds->FindField(campoInc);
    const qint64 v = inc && !inc->IsNull() ? inc->AsLargeInt() : 0;
    // No number is chosen yet in this case. The current one is left behind the mark, as in
    // "lastVal:30", and AskLineNumber asks the server for the final one before the post.
    if (state.OrdenUsuario && !tableName.isEmpty() && keys.Count() > 0 &&
        keys[keys.Count() - 1].compare(campoInc, Qt::CaseInsensitive) == 0) {
        state.CampoIncValor = kLastVal + QString::number(v);
        return;
    }
    if (insercionManual) {
        if (tableVariant)
            insercionManual = false;
        // No number on the current row (an empty dataset): the first line gets 10000.
        const bool sinNumero = !inc || inc->IsNull();
        const qint64 base = sinNumero ? 20000 : v;
        // The number of the line before is found by really moving the cursor. The bookmark brings
        // it back, and the controls are disabled meanwhile so the move does not show; they are
        // enabled again on an exception too.
        const QByteArray here = ds->GetBookmark();
        ds->DisableControls();
        qint64 previous = 0;
        bool first = true;
        try {
            ds->Prior();
            // Not moved: the cursor was on the first row.
            first = ds->GetBookmark() == here;
            if (!first && inc && !inc->IsNull())
                previous = inc->AsLargeInt();
            if (!here.isEmpty())
                ds->GotoBookmark(here);
        } catch (...) {
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
        if (!sinNumero && first && v <= 0) {
            // Before a first line numbered 0 or less there is no room above 0: go below it.
            state.CampoIncValor = QString::number(v - 10000);
            return;
        }
        if (!sinNumero && !first && previous < v && v - previous < 2)
            // No whole number between the two lines: said before the user types the line.
            throw Exception(QStringLiteral("No queda ningún número libre para ") + campoInc +
                            QStringLiteral(" entre las líneas ") + QString::number(previous) +
                            QStringLiteral(" y ") + QString::number(v) +
                            QStringLiteral(": inserte la línea en otro lugar."));
        // Halfway between the two lines: 10000 and 20000 give 15000, and a first line numbered
        // 10000 gives 5000. A half is rounded to the even number under the default rounding mode,
        // so 7 and 10 give 8, which still lies between them.
        state.CampoIncValor =
            QString::number(std::llround(std::nearbyint((base + previous) * 0.5)));
        return;
    }
    // The step of 10000 leaves room for later insertions in between: after 30000 comes 40000, and
    // an empty dataset starts at 10000.
    state.CampoIncValor = QString::number(v + 10000);
}

} // namespace qel::detail

// ---- TQelIBDataSet ----------------------------------------------------------------------------

namespace {

// Numbers tried after the one the dataset gave, before the server's refusal is shown.
constexpr int kIntentosClaveLibre = 100;

// After a key violation on posting an insert: when the violated key holds the number the
// dataset gave (and the user left), that number moves to the next free one, asked again from
// the numbering procedure or the key's procedure default when there is one, and the result is
// true (post again). False for any other error or a number the user typed.
bool TomarClaveLibre(TIBCustomDataSet* ds, const std::exception& error) {
    TQelDicState* state = StateOf(ds);
    if (!state || state->ClaveDada.isEmpty() || !IsKeyViolation(error))
        return false;
    TField* field = ds->FindField(state->ClaveDada);
    // The field must still hold the number that was given; a different one was typed and is left
    // for the server to refuse.
    if (!field || field->IsNull() || field->AsLargeInt() != state->ValorDado)
        return false;
    // The server names the columns of the violated key: another unique key is not ours.
    const QString message = QString::fromUtf8(error.what());
    const qsizetype problema = message.indexOf(QLatin1String("Problematic key value is"));
    if (problema >= 0 && !message.mid(problema).contains(u'"' + field->FieldName() + u'"'))
        return false;
    // The least the next number can be. The procedures below may raise it but not lower it.
    qint64 next = state->ValorDado + 1;
    const QString campoInc = TextProp(ds, "CampoInc");
    const QString text = TextProp(field, "ValorPorDefecto");
    if (!state->IncGenerador && !state->NombreGenerador.isEmpty() &&
        state->NombreGenerador != QLatin1String("-") &&
        field->FieldName().compare(campoInc, Qt::CaseInsensitive) == 0) {
        const TStringList& keys = ds->CamposClave();
        std::vector<Variant> inputs;
        for (int i = 0; i < keys.Count(); ++i) {
            TField* key = ds->FindField(keys[i]);
            // The last key goes in as null, so the procedure looks for a new number within the
            // same parent.
            inputs.push_back(key && i < keys.Count() - 1 ? key->AsVariant() : Variant::Null());
        }
        try {
            Variant outputs;
            ExecProc(ds->Transaction(), state->NombreGenerador, VarArrayOf(inputs), outputs);
            // The procedure may answer with the very number that was refused. If 41 failed and it
            // says 41 again, the maximum gives 42, so each attempt moves forward.
            next = std::max(next, outputs.GetElement(0).AsInt64());
        } catch (const std::exception&) {
            // The procedure cannot answer now: the next number is tried all the same.
        }
    } else if (text.startsWith(QLatin1String("P:")) || text.startsWith(QLatin1String("A:"))) {
        try {
            // Writes its result straight into the field; the larger of that and the next number is
            // assigned again below.
            ValorProcedimiento(field, text);
            if (!field->IsNull())
                next = std::max(next, field->AsLargeInt());
        } catch (const std::exception&) {
            // As above.
        }
    }
    Trace(tlTrace,
          QStringLiteral("Clave ") + field->FieldName() + u' ' + QString::number(state->ValorDado) +
              QStringLiteral(" ya guardada por otro usuario: se toma ") + QString::number(next));
    field->SetAsLargeInt(next);
    // Recording the new number lets the next attempt recognise it as one given here, should that
    // be taken as well.
    state->ValorDado = next;
    return true;
}

} // namespace

using namespace qel::detail;

TQelIBDataSet::TQelIBDataSet(QObject* owner) : TIBDataSet(owner) {}

// Closes while the object is still a TQelIBDataSet. Once the base destructor runs, virtual calls
// no longer reach the overrides of this class.
TQelIBDataSet::~TQelIBDataSet() {
    CloseForDestroy();
}

TFieldClass TQelIBDataSet::GetFieldClass(TFieldType type) const {
    return QelFieldClass(type);
}

void TQelIBDataSet::SetActive(bool value) {
    // Opening and closing never commit by themselves; the setting is restored on every exit
    // (a failed open included), so the dataset goes on committing afterwards.
    const bool saved = DelayCommit;
    // DoAfterScroll, DoAfterInsert and DoAfterDelete test this flag, so a scroll event raised
    // during the open does not commit.
    DelayCommit = true;
    try {
        TIBDataSet::SetActive(value);
    } catch (...) {
        DelayCommit = saved;
        throw;
    }
    DelayCommit = saved;
}

void TQelIBDataSet::InternalOpen() {
    // The dictionary is prepared before the cursor opens: moving a default into the insert
    // statement changes its text, which would unprepare an open cursor.
    TDicInterno* dic = DicInterno();
    // Loaded on the first open, and again on each open when RecargaDic or the dictionary's
    // LeerSiempre asks for it. DicCargado is set only after a successful load, so a failed one is
    // repeated.
    if (!state_.DicCargado || RecargaDic || (dic && dic->LeerSiempre)) {
        state_.NombreGenerador = QStringLiteral("-");
        PreparaDicInterno(this);
    }
    state_.DicCargado = true;
    TIBDataSet::InternalOpen();
    TomarOrdenOriginal(state_, SelectSQL().Text(), QStringLiteral("ORDER BY"));
    // Fields that already exist are kept; they are created only when there are none. Either way
    // they must be there before the dictionary is applied and the order is set.
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    AplicaDicCampos(this);
    OrdenaCampos(this);
}

void TQelIBDataSet::InternalClose() {
    // The list points to fields, so it is emptied before the base class closes and can release
    // them.
    state_.CamposProtegidos.clear();
    TIBDataSet::InternalClose();
}

void TQelIBDataSet::DoAfterOpen() {
    EvaluarProtecciones(this, state_, true);
    TIBDataSet::DoAfterOpen();
    TomarEtiquetas(this, ComprobarEtiqueta);
    campoColor_.clear();
    QString color;
    for (TField* field : Fields().List()) {
        // The colour comes from the column named in NombreCampoColor, or from QEL$COLOR when no
        // name is set. Its name is kept for DoAfterScroll; without such a column the colour
        // becomes empty.
        const bool isColor = NombreCampoColor.isEmpty()
                                 ? field->FieldName() == QLatin1String("QEL$COLOR")
                                 : field->FieldName() == NombreCampoColor;
        if (isColor) {
            campoColor_ = field->FieldName();
            color = field->AsString();
        }
    }
    SetColorActual(color);
}

void TQelIBDataSet::DoAfterScroll() {
    if (!DelayCommit)
        CommitRetaining(this);
    EvaluarProtecciones(this, state_, false);
    if (!campoColor_.isEmpty())
        if (TField* f = FindField(campoColor_))
            SetColorActual(f->AsString());
    TIBDataSet::DoAfterScroll();
}

void TQelIBDataSet::DoAfterRefresh() {
    // Refreshed values can change the protections and the colour just as a move to another record
    // does, so the same steps are run.
    DoAfterScroll();
}

void TQelIBDataSet::DoAfterCancel() {
    TIBDataSet::DoAfterCancel();
    // Manual insertion holds for one record. It is cleared on cancel, close and post, each time
    // after the base class has run, so event handlers can still see it.
    InsercionManual = false;
}

void TQelIBDataSet::DoAfterClose() {
    TIBDataSet::DoAfterClose();
    InsercionManual = false;
}

void TQelIBDataSet::DoAfterPost() {
    TIBDataSet::DoAfterPost();
    InsercionManual = false;
}

void TQelIBDataSet::DoAfterDelete() {
    if (!DelayCommit)
        CommitRetaining(this);
    TIBDataSet::DoAfterDelete();
}

void TQelIBDataSet::DoAfterInsert() {
    if (!DelayCommit)
        CommitRetaining(this);
    TIBDataSet::DoAfterInsert();
}

void TQelIBDataSet::DoBeforeInsert() {
    // The base class goes first, so a handler that aborts the insert does so before a number is
    // drawn, and one that sets InsercionManual still influences the choice.
    TIBDataSet::DoBeforeInsert();
    // Forgets the number given to the previous record, which TomarClaveLibre could otherwise take
    // for this one's.
    state_.ClaveDada.clear();
    PreparaCampoInc(this, state_, CampoInc, tableName_, InsercionManual, OnGetGenerador, false);
}

void TQelIBDataSet::DoOnNewRecord() {
    TIBDataSet::DoOnNewRecord();
    InicRegistro(this, false);
    // With ClaveAuto the record is saved as soon as its defaults are in. If that fails the insert
    // is cancelled, so no half-made record stays open, and the error goes on to the caller.
    if (ClaveAuto && !PostSoloAlCambiar) {
        try {
            Post();
        } catch (...) {
            Cancel();
            throw;
        }
    }
}

void TQelIBDataSet::Post() {
    // When the field named in CampoCausante has a dictionary entry that does not ask for a
    // refresh, the record is not read again after the post. The name is cleared at once, so it
    // applies to this post only.
    if (!CampoCausante.isEmpty()) {
        TCampo* c = BuscaCampoDic(this, CampoCausante);
        if (FindField(CampoCausante) && c && !c->Refrescar)
            SetRefreshAfterPost(false);
    }
    CampoCausante.clear();
    // Noted now, because after a successful post the dataset is no longer in insert state.
    const bool inserting = State() == dsInsert;
    if (inserting) {
        // Brings what is still being edited in the controls into the record first. The handler
        // follows, and InicRegistro comes last, filling only fields that are still empty, so
        // values from the user and the handler are kept.
        UpdateRecord();
        if (OnInicRegistro)
            OnInicRegistro(this);
        InicRegistro(this, true);
    }
    // A number the dataset gave may have been saved by another user meanwhile: the record takes
    // the next free one, so what the user typed is saved and never lost to a number they did
    // not choose. A number the user typed over is refused as the server says.
    for (int intento = 0;; ++intento) {
        try {
            TIBDataSet::Post();
            break;
        } catch (const std::exception& error) {
            // Edits are not retried. For an insert the error is passed on after 100 retries, or at
            // once when TomarClaveLibre finds that the violated key is not one given here.
            if (!inserting || intento >= kIntentosClaveLibre || !TomarClaveLibre(this, error))
                throw;
        }
    }
    if (CommitOnPost)
        CommitRetaining(this);
    // Numbers that do not come from a generator can fall between existing lines, so the dataset is
    // reopened after such an insert.
    if (inserting && (ReleerAlInsertar || (!CampoInc.isEmpty() && !state_.IncGenerador)))
        ReabrirDataSet(this, true);
}

QString TQelIBDataSet::GetFiltroPorDefecto(const QString& fieldName) const {
    return qel::detail::FiltroPorDefecto(this, fieldName);
}

// Shared with other dataset classes. Without a dictionary or an entry for the field the filter is
// empty.
QString qel::detail::FiltroPorDefecto(const TIBCustomDataSet* dataSet, const QString& fieldName) {
    const TDicInterno* dic = dataSet->DicInterno();
    const TCampo* c = dic ? dic->FindCampo(fieldName) : nullptr;
    return c ? c->FiltroPorDefecto : QString();
}

void TQelIBDataSet::SetCondicionCampo(const QString& value) {
    condicionCampo_ = value;
    // On an open dataset the after-open steps run again, so protections and colour are evaluated
    // anew and the base class's after-open handling takes place once more.
    if (Active())
        DoAfterOpen();
}

void TQelIBDataSet::SetTableName(const QString& value) {
    if (value != tableName_)
        tableName_ = value;
}

void TQelIBDataSet::SetColorActual(const QString& value) {
    if (value == colorActual_)
        return;
    // The handler runs before the new colour is stored, so it can still read the old one; if it
    // throws, the old colour remains. An unchanged colour raises no event.
    if (OnColorChange)
        OnColorChange(value);
    colorActual_ = value;
}

// Copies in two layers: what any TIBDataSet has, then this class's own settings if the source has
// them too. The dictionary state is not copied, so the target loads its own dictionary when it
// opens.
void TQelIBDataSet::Assign(QObject* source) {
    auto* src = qobject_cast<TIBDataSet*>(source);
    if (!src) {
        TIBDataSet::Assign(source);
        return;
    }
    SetForcedRefresh(src->ForcedRefresh());
    SetAutoCalcFields(src->AutoCalcFields());
    AssignEvents(*src);
    OnUpdateError = src->OnUpdateError;
    OnUpdateRecord = src->OnUpdateRecord;
    SetBufferChunks(src->BufferChunks());
    SetCachedUpdates(src->CachedUpdates());
    SetDeleteSQL(src->DeleteSQLText());
    SetInsertSQL(src->InsertSQLText());
    SetRefreshSQL(src->RefreshSQLText());
    SetSelectSQL(src->SelectSQLText());
    SetModifySQL(src->ModifySQLText());
    SetParamCheck(src->ParamCheck());
    SetUniDirectional(src->UniDirectional());
    SetFiltered(src->Filtered());
    AssignConnectionEvents(*src);
    SetOnFilterRecord(src->OnFilterRecord());
    if (auto* q = qobject_cast<TQelIBDataSet*>(source)) {
        OnSiguiente = q->OnSiguiente;
        OnAnterior = q->OnAnterior;
        OnInicRegistro = q->OnInicRegistro;
        GranTabla = q->GranTabla;
        InsercionManual = q->InsercionManual;
        SetCondicionCampo(q->CondicionCampo());
        SetTableName(q->GetTableName());
        Titulo = q->Titulo;
        DelayCommit = q->DelayCommit;
        DelayPost = q->DelayPost;
        PostSoloAlCambiar = q->PostSoloAlCambiar;
        ClaveAuto = q->ClaveAuto;
        CampoInc = q->CampoInc;
        RecargaDic = q->RecargaDic;
        CommitOnPost = q->CommitOnPost;
        DataSetCabecera = q->DataSetCabecera;
        NombreCampoColor = q->NombreCampoColor;
        OnColorChange = q->OnColorChange;
    }
}

// ---- the layer's hooks ------------------------------------------------------------------------

namespace qel::detail {

// Returned as the base type, so the caller gets this class's behaviour through virtual calls
// without having to know the class.
TIBDataSet* NewQelIBDataSet(QObject* owner) {
    return new TQelIBDataSet(owner);
}

TIBQuery* NewQelIBQuery(QObject* owner) {
    return new TQelIBQuery(owner);
}

int LoadDictionary(TIBCustomDataSet* dataSet, bool allFields) {
    Trace(tlTrace, QStringLiteral("LeeDicInterno..."));
    if (!dataSet->DicInterno())
        dataSet->SetDicInterno(std::make_unique<TDicInterno>());
    TDicInterno* dictionary = dataSet->DicInterno();
    // Emptied before reading, so a reload does not mix old entries with the new ones.
    dictionary->Clear();
    const int result = LeeDicInt(dataSet, dictionary, allFields, &dataSet->PKFields());
    Trace(tlTrace, QStringLiteral("...LeeDicInterno"));
    return result;
}

} // namespace qel::detail
