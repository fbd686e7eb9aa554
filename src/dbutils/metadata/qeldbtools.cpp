/*
 * Turns datasets and statements into debugging text and captions, reopens a dataset on the record
 * it was showing, and writes log entries through stored procedures. Both dump functions build
 * their lines with DumpValue, so one unreadable value does not lose the rest. ReabrirDataSet
 * disables the controls around ReopenOnSameRecord, which must collect the record's keys before it
 * closes the dataset. GetTituloRegistro and GetTreeViewDef work from the dataset's DicInterno and
 * its PKFields, and return early when there is no DicInterno. GetCarpetaExportacion keeps its path
 * in the database registry and works in the caller's transaction.
 */
#include "dbutils/metadata/qeldbtools.h"

#include "base/qelclassesbase.h"
#include "base/qelutilsbase.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbregistry.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibservice.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <functional>
#include <vector>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The statement's text without the line break the list puts after its last line.
QString SqlTextForDump(const QString& text) {
    // One break at most is removed, so blank lines at the end of the statement remain. CR LF is
    // tested first because such a text also ends in LF, and chopping one character would leave a
    // stray CR.
    QString s = text;
    if (s.endsWith(kCrLf))
        s.chop(2);
    else if (s.endsWith(u'\n'))
        s.chop(1);
    return s;
}

// "  NAME=value" + CR LF; a value that cannot be read shows the failure instead of raising.
QString DumpValue(const QString& name, const std::function<Variant()>& read) {
    QString value;
    // The value arrives as a function so that the read itself happens inside this try; a value
    // read by the caller would raise before DumpValue was entered.
    try {
        value = VarToDebugStr(read());
    } catch (const Exception& e) {
        value = QStringLiteral("Error: ") + e.Message();
    }
    return QStringLiteral("  ") + name + u'=' + value + kCrLf;
}

// The same for a statement's parameter or column.
QString DumpVar(const TIBXSQLVAR& var) {
    return DumpValue(var.Name(), [&var] { return var.AsVariant(); });
}

// NULL for an empty text, else the text cut to `max` characters (all of it when max < 0).
Variant TextOrNull(const QString& text, int max = -1) {
    if (text.isEmpty())
        return Variant::Null();
    return Variant(max < 0 ? text : text.left(max));
}

// A field's text for a caption; a value that cannot be read gives the empty text.
QString FieldText(const TField* field) {
    try {
        return field->AsString();
    } catch (const Exception&) {
        return QString();
    }
}

// One way of finding the current record again after a reopen.
struct TLocateKey {
    QString fields; // "A;B"
    Variant values; // one value, or a variant array of one value per field
};

// The current values of `fields` as a variant array; false when one cannot be read.
bool ReadKeyValues(const QList<TField*>& fields, TLocateKey& key) {
    // All or nothing: `key` is written only after every field has been read, so a failure leaves
    // it as it was.
    std::vector<Variant> values;
    QStringList names;
    for (const TField* field : fields) {
        try {
            values.push_back(field->AsVariant());
        } catch (const Exception&) {
            return false;
        }
        names << field->FieldName();
    }
    // An empty field list gives no key, which is how a dataset without primary key fields is
    // passed over.
    if (names.isEmpty())
        return false;
    key.fields = names.join(u';');
    // Even a single field gives an array, of one element.
    key.values = VarArrayOf(values);
    return true;
}

// The keys that identify the current record, the most precise first.
std::vector<TLocateKey> CurrentRecordKeys(TDataSet* dataSet) {
    // A TIBCustomDataSet can give two keys, its DB key and then its primary key, so that the
    // second can still find the record when the first no longer matches.
    std::vector<TLocateKey> keys;
    if (auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet)) {
        const QString dbKey = ib->DBKeyText();
        if (!dbKey.isEmpty())
            keys.push_back({QStringLiteral("IBX_INTERNAL_DBKEY"), Variant(dbKey)});
        QList<TField*> pkFields;
        for (int i = 0; i < ib->PKFields().Count(); ++i)
            if (TField* field = ib->FindField(ib->PKFields()[i]))
                pkFields << field;
        TLocateKey key;
        if (ReadKeyValues(pkFields, key))
            keys.push_back(key);
    }
    // Comparing every field is the last resort, used when neither of the keys above could be
    // built. One unreadable field leaves the list empty, and the record is then not searched for.
    if (keys.empty()) {
        QList<TField*> all;
        for (int i = 0; i < dataSet->FieldCount(); ++i)
            all << dataSet->Fields()[i];
        TLocateKey key;
        if (ReadKeyValues(all, key))
            keys.push_back(key);
    }
    return keys;
}

// ReabrirDataSet's work, with the controls already disabled.
bool ReopenOnSameRecord(TDataSet* dataSet, bool relocate) {
    // Closing would drop a pending edit.
    dataSet->CheckBrowseMode();
    // Tested after CheckBrowseMode, which settles a pending edit first. An empty dataset has no
    // record to return to, so its reopening counts as a success.
    const bool wanted = relocate && !dataSet->IsEmpty();
    std::vector<TLocateKey> keys;
    // The keys come from the current field values and must be read before Close.
    if (wanted)
        keys = CurrentRecordKeys(dataSet);
    dataSet->Close();
    dataSet->Open();
    if (!wanted)
        return true;
    // A Locate that raises is only traced, and the next key gets its turn.
    for (const TLocateKey& key : keys) {
        try {
            if (dataSet->Locate(key.fields, key.values, 0))
                return true;
        } catch (const Exception& e) {
            Trace(tlWarning, QStringLiteral("Locate error: ") + e.Message());
        }
    }
    // The dataset is open again at this point; false only says that the former record was not
    // found.
    return false;
}

} // namespace

QString DumpDataSet(TDataSet* dataSet) {
    if (!dataSet)
        return QStringLiteral("Dataset not assigned");
    QString s = QStringLiteral("Dataset ") + dataSet->objectName() + QStringLiteral("...") + kCrLf;
    QString sqlText;
    // A dataset of another kind leaves sqlText empty, and its dump shows an SQL line with nothing
    // after it.
    if (auto* query = qobject_cast<TIBQuery*>(dataSet)) {
        sqlText = query->SQLText();
        if (query->Prepared()) {
            s += QStringLiteral("Parameters:") + kCrLf;
            TParams& params = query->Params();
            for (int i = 0; i < params.Count(); ++i) {
                TParam* param = params[i];
                s += DumpValue(param->Name(), [param] { return param->Value(); });
            }
        }
    } else if (auto* ibDataSet = qobject_cast<TIBDataSet*>(dataSet)) {
        sqlText = ibDataSet->SelectSQLText();
        if (ibDataSet->Prepared()) {
            s += QStringLiteral("Parameters:") + kCrLf;
            TIBXSQLDA& params = ibDataSet->Params();
            for (int i = 0; i < params.Count(); ++i)
                s += DumpVar(params[i]);
        }
    }
    s += QStringLiteral("SQL: ") + SqlTextForDump(sqlText) + kCrLf;
    // Only the current record is shown; the dump does not move the cursor.
    if (dataSet->Active()) {
        s += QStringLiteral("Fields:") + kCrLf;
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            TField* field = dataSet->Fields()[i];
            s += DumpValue(field->FieldName(), [field] { return field->AsVariant(); });
        }
    } else {
        s += QStringLiteral("...no activo.");
    }
    return s;
}

QString DumpIBSQL(TIBSQL* sql) {
    if (!sql)
        return QStringLiteral("IBSQL not assigned");
    QString s = QStringLiteral("IBSQL ") + sql->objectName() + QStringLiteral("...") + kCrLf;
    if (sql->Prepared()) {
        s += QStringLiteral("Parameters:") + kCrLf;
        TIBXSQLDA& params = sql->Params();
        for (int i = 0; i < params.Count(); ++i)
            s += DumpVar(params[i]);
    }
    s += QStringLiteral("SQL: ") + SqlTextForDump(sql->SQLText()) + kCrLf;
    // An empty result has both Bof and Eof set. Eof alone, after stepping past the last row, still
    // lists the fields.
    if (!sql->Open() || (sql->Bof() && sql->Eof())) {
        s += QStringLiteral("...EOF o no activo.");
    } else {
        s += QStringLiteral("Fields:") + kCrLf;
        for (int i = 0; i < sql->FieldCount(); ++i)
            s += DumpVar(sql->Fields(i));
    }
    return s;
}

QString GetTituloRegistro(TDataSet* dataSet, const QString& titulo) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib || !ib->DicInterno())
        return QString();
    QString caption = titulo.isEmpty() ? ib->DicInterno()->Titulo : titulo;
    QString record;
    bool confirmado = false;
    // A closed or empty dataset gets the bare title, without a record part.
    if (ib->Active() && !ib->IsEmpty()) {
        for (int i = 0; i < ib->PKFields().Count(); ++i) {
            const TField* field = ib->FindField(ib->PKFields()[i]);
            // Hidden key fields stay out of the caption, as do key names the dataset does not
            // contain.
            if (!field || !field->Visible())
                continue;
            record = ConcatSep(record, FieldText(field), QStringLiteral(","));
        }
        // The first match in field order wins, whatever the order of the names in the test:
        // DESCRIPCION at position 2 is taken before NOMBRE at position 5.
        bool nameSeen = false;
        bool confirmadoSeen = false;
        for (int i = 0; i < ib->FieldCount(); ++i) {
            const TField* field = ib->Fields()[i];
            const QString name = field->FieldName();
            if (!nameSeen &&
                (name == QLatin1String("RAZON_SOCIAL") || name == QLatin1String("NOMBRE") ||
                 name == QLatin1String("DESCRIPCION"))) {
                nameSeen = true;
                record = ConcatSep(record, FieldText(field), QStringLiteral("-"));
            } else if (!confirmadoSeen && name == QLatin1String("CONFIRMADO")) {
                confirmadoSeen = true;
                // Only an exact "S" confirms; an unreadable field gives the empty text and so
                // counts as not confirmed.
                confirmado = FieldText(field) == QLatin1String("S");
            }
        }
    }
    // With title "Clientes", a visible key 12 and NOMBRE "Taller", the parts join as "Clientes -
    // 12-Taller", followed by " (CONFIRMADO)" when the flag is set.
    caption = ConcatSep(caption, record, QStringLiteral(" - "));
    if (confirmado && !caption.isEmpty())
        caption += QStringLiteral(" (CONFIRMADO)");
    return caption;
}

bool ReabrirDataSet(TDataSet* dataSet, bool relocate) {
    // A closed dataset is not opened here: it stays closed and the call reports success.
    if (!dataSet || !dataSet->Active())
        return true;
    dataSet->DisableControls();
    bool found = false;
    try {
        found = ReopenOnSameRecord(dataSet, relocate);
    } catch (...) {
        try {
            dataSet->EnableControls();
        } catch (...) {
            // the first failure is the one the caller needs to see
        }
        throw;
    }
    // Kept outside the try: if this call raised inside it, the handler would enable the controls a
    // second time for one DisableControls.
    dataSet->EnableControls();
    return found;
}

TTreeViewDef GetTreeViewDef(TDataSet* dataSet) {
    TTreeViewDef def;
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib || !ib->DicInterno() || ib->DicInterno()->TreeView.isEmpty())
        return def;
    const QString entry = ib->DicInterno()->TreeView;
    // Three forms are accepted. "[PADRE]\NOMBRE" has its bracket at 6, so RefField is the five
    // characters from 1, "PADRE", and the label starts at 8, after the backslash: "NOMBRE".
    // "PADRE\NOMBRE" gives the same names but leaves GridVisible alone, and "PADRE" gives no
    // label.
    const qsizetype close = entry.indexOf(u']', 1);
    const qsizetype slash = entry.indexOf(u'\\', 1);
    if (entry.startsWith(u'[') && close > 0) {
        def.RefField = entry.mid(1, close - 1);
        def.GridVisible = false;
        // The label follows the bracket, usually after a backslash.
        qsizetype from = close + 1;
        if (from < entry.size() && entry[from] == u'\\')
            ++from;
        def.LabelField = entry.mid(from);
    } else if (slash > 0) {
        def.RefField = entry.left(slash);
        def.LabelField = entry.mid(slash + 1);
    } else {
        def.RefField = entry;
    }
    // A RefField of a single character is accepted without being a field of the dataset; any
    // longer one, and any label, must exist. Otherwise the names found are returned without Valid
    // being set here.
    if ((def.RefField.size() != 1 && !ib->FindField(def.RefField)) ||
        (!def.LabelField.isEmpty() && !ib->FindField(def.LabelField)))
        return def;

    const TStringList& pk = ib->PKFields();
    bool chosen = false;
    // The tree needs exactly one key field. A hidden EMPRESA with a visible CODIGO gives CODIGO,
    // joined to the label; two hidden fields give the last one, not joined.
    for (int i = 0; i < pk.Count(); ++i) {
        const TField* field = ib->FindField(pk[i]);
        if (!field)
            continue;
        const bool candidate = field->Visible() || (i == pk.Count() - 1 && !chosen);
        if (!candidate)
            continue;
        // A second candidate can only be another visible field, since a hidden one qualifies only
        // while nothing is chosen. The key is then ambiguous: Valid is withdrawn, though KeyField
        // still holds the first.
        if (chosen) {
            def.Valid = false;
            break;
        }
        chosen = true;
        def.KeyField = field->FieldName();
        def.JoinKeyAndLabel = field->Visible();
        def.Valid = true;
    }
    return def;
}

void RegistrarDepuracion(const QString& objeto, const QString& texto, TIBTransaction* transaction) {
    // Without a transaction the entry is silently dropped.
    if (!transaction)
        return;
    TTransactionGuard guard(transaction, TACommit);
    {
        TIBSQL sql;
        sql.SetTransaction(transaction);
        sql.SetSQLText(
            QStringLiteral("execute procedure Z_REGISTRA_DEPURACION (:objeto, :texto) "));
        // Longer texts are cut to 60 and 255 characters instead of being left for the database to
        // refuse.
        sql.ParamByName(QStringLiteral("objeto")).SetAsString(objeto.left(60));
        sql.ParamByName(QStringLiteral("texto")).SetAsString(texto.left(255));
        sql.ExecQuery();
    }
    // Unlike the registry calls, no CommitRetaining follows: an entry written in a transaction the
    // caller had started is left for the caller to commit.
    guard.Finish();
}

void LogMsg(TTraceLevel level, const QString& contexto1, const QString& contexto2,
            const QString& contexto3, const QString& contexto4, const QString& mensaje,
            const QString& detalle, TIBTransaction* transaction, bool flag) {
    const QString sep = QStringLiteral(";");
    // contexto1 is left out of the traced line and goes only to the procedure.
    const QString joined = AddItemSep(
        AddItemSep(AddItemSep(QString(), contexto2, sep), contexto3, sep), contexto4, sep);
    // Traced before the database is used, so the message is in the trace even when ExecProc
    // raises. The trace gets the full texts; the cuts below apply only to the stored entry.
    Trace(level, u'[' + joined + QStringLiteral("]: ") + mensaje);
    if (!detalle.isEmpty())
        Trace(level, detalle);

    const QString levelName = TraceLevelName(level, QStringLiteral("ES")).trimmed().toUpper();
    // The inputs are passed by position, so indices 0 to 7 must follow the parameter order of
    // Z_LOG_MSG. Empty texts become NULL, and detalle is the one free text passed uncut.
    Variant inputs = VarArrayCreate({0, 7}, varVariant);
    inputs.PutElement(0, TextOrNull(levelName, 10));
    inputs.PutElement(1, TextOrNull(contexto1, 20));
    inputs.PutElement(2, TextOrNull(contexto2, 60));
    inputs.PutElement(3, TextOrNull(contexto3, 60));
    inputs.PutElement(4, TextOrNull(contexto4, 60));
    inputs.PutElement(5, TextOrNull(mensaje, 255));
    inputs.PutElement(6, TextOrNull(detalle));
    inputs.PutElement(7, Variant(flag ? QStringLiteral("S") : QStringLiteral("N")));
    Variant outputs;
    ExecProc(transaction, QStringLiteral("Z_LOG_MSG"), inputs, outputs);
}

QString GetCarpetaExportacion(TIBTransaction* transaction) {
    const QString key = QStringLiteral("BRINDEL\\OPCIONES\\EXPORT");
    const QString name = QStringLiteral("EXCEL_PATH");
    // The registry's workstation scope, so each workstation has its own path.
    constexpr int kWorkstation = 2;
    Variant value;
    if (!DBRegGetValor(kWorkstation, key, name, transaction, value))
        return QString();
    const QString path = value.AsString();
    if (FileExists(path))
        return path;
    // A path that no longer exists is forgotten, so this lookup can also write to the database;
    // the next call then finds no setting and returns at the first test.
    DBRegDelValor(kWorkstation, key, name, transaction);
    return QString();
}

void RaiseStatusError(const QString& context, const std::intptr_t* status) {
    // In a Firebird status vector a leading 1 announces an error code in the second element, and
    // code 0 means success. So {1, 0} returns quietly, while {1, n} with a non-zero n raises.
    if (!status || status[0] != 1 || status[1] == 0)
        return;
    throw IBStatusLinesError(context, status);
}
