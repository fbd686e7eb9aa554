#include "dbutils/connection/qeldbutils.h"

#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"

#include <vector>

// ---------------------------------------------------------------------------------------------
// Stored-procedure call by name

namespace {

const QString kInputParamsSql = QStringLiteral(
    "select a.RDB$PARAMETER_NAME, b.RDB$FIELD_TYPE, b.RDB$FIELD_SUB_TYPE, a.RDB$DEFAULT_SOURCE "
    "as SOURCE1, b.RDB$DEFAULT_SOURCE as SOURCE2 from RDB$PROCEDURE_PARAMETERS a join RDB$FIELDS "
    "b on a.RDB$FIELD_SOURCE = b.RDB$FIELD_NAME and a.RDB$PARAMETER_TYPE = 0 and "
    "a.RDB$PROCEDURE_NAME = :procName order by a.RDB$PARAMETER_NUMBER ");

constexpr int kCatalogueBlob = 261;

struct InputParam {
    int fieldType = 0;
    int subType = 0;
};

bool IsBinaryBlob(const InputParam& p) {
    return p.fieldType == kCatalogueBlob && p.subType != 1;
}

// One byte per character keeps the layer's reading of binary blobs (Latin-1) exact; a text that
// Latin-1 cannot hold goes as UTF-8 rather than losing characters to "?".
QByteArray BinaryBlobBytes(const Variant& v) {
    if (v.VarType() == (varArray | varByte))
        return v.AsBytes();
    const QString text = v.AsString();
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    return text.toLatin1();
}

// Reads the input parameters to pass for `n` inputs: stops at the first parameter beyond the
// inputs that has a default of its own or of its domain.
std::vector<InputParam> ReadInputParams(TIBSQL& sql, const QString& procName, int n,
                                        QString& paramList) {
    std::vector<InputParam> params;
    sql.SetSQLText(kInputParamsSql);
    sql.ParamByName(QStringLiteral("procName")).SetAsString(procName);
    sql.ExecQuery();
    while (!sql.Eof()) {
        const int i = int(params.size()) + 1;
        if (i > n && (!sql.Fields(3).IsNull() || !sql.Fields(4).IsNull()))
            break;
        params.push_back({sql.Fields(1).AsInteger(), sql.Fields(2).AsInteger()});
        if (!paramList.isEmpty())
            paramList += QStringLiteral(", ");
        QString paramName = sql.Fields(0).AsString();
        while (paramName.endsWith(u' '))
            paramName.chop(1);
        paramList += u':' + paramName;
        sql.Next();
    }
    sql.Close();
    return params;
}

// The executed call's outputs: an array of its output values (blobs as text), or empty when it
// has none.
Variant Outputs(const TIBSQL& sql) {
    const int count = sql.FieldCount();
    if (count == 0)
        return Variant();
    Variant row = VarArrayCreate({0, count - 1}, varVariant);
    for (int k = 0; k < count; ++k) {
        const TIBXSQLVAR& column = sql.Fields(k);
        if (column.IsNull())
            row.PutElement(k, Variant::Null());
        else if (column.SQLType() == sqltBlob)
            row.PutElement(k, Variant(column.AsString()));
        else
            row.PutElement(k, column.AsVariant());
    }
    return row;
}

// Runs one procedure call in `transaction` (see the header for its handling) and gives its
// outputs: `prepare(sql, n)` sets and prepares the statement for `n` inputs and gives the
// catalogue's description of them, or nothing when they are bound as given.
template <typename Prepare>
Variant RunCall(TIBTransaction* transaction, const Variant& inputs, bool commitRetaining,
                Prepare prepare) {
    int n = 0;
    int low = 0;
    if (VarArrayDimCount(inputs) == 1) {
        low = VarArrayLowBound(inputs, 1);
        n = VarArrayHighBound(inputs, 1) - low + 1;
    }
    if (!transaction)
        throw EIBClientError(ibxeTransactionNotAssigned);

    Variant outputs;
    TTransactionGuard guard(transaction, TACommit);
    {
        TIBSQL sql;
        sql.SetTransaction(transaction);
        const std::vector<InputParam> params = prepare(sql, n);
        TIBXSQLDA& in = sql.Params();
        for (int j = 0; j < in.Count() && j < n; ++j) {
            const Variant v = inputs.GetElement(low + j);
            TIBXSQLVAR& param = in[j];
            if (VarIsEmptyOrNull(v))
                param.SetIsNull(true);
            else if (std::size_t(j) < params.size() && IsBinaryBlob(params[std::size_t(j)]))
                param.SetAsBytes(BinaryBlobBytes(v));
            else
                param.SetAsVariant(v);
        }
        sql.ExecQuery();
        outputs = Outputs(sql);
        sql.Close();
    }
    guard.Finish();
    if (!guard.Started() && commitRetaining)
        transaction->CommitRetaining();
    return outputs;
}

} // namespace

void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              bool commitRetaining, Variant& outputs) {
    outputs = Variant();
    outputs = RunCall(transaction, inputs, commitRetaining, [&procName](TIBSQL& sql, int n) {
        QString paramList;
        std::vector<InputParam> params = ReadInputParams(sql, procName, n, paramList);
        if (int(params.size()) != n)
            throw Exception(QStringLiteral("Número de parámetros de entrada está mal"));
        // The name goes through the quoting rule so that it names exactly the catalogue's
        // procedure and cannot carry SQL of its own.
        sql.SetSQLText(QStringLiteral("execute procedure ") + QuoteSQLName(procName, true) + u' ' +
                       paramList);
        sql.Prepare();
        return params;
    });
}

void ExecProc(TIBTransaction* transaction, const QString& procName, const Variant& inputs,
              Variant& outputs) {
    ExecProc(transaction, procName, inputs, false, outputs);
}

void ExecProcSQL(TIBTransaction* transaction, const QString& sql, const Variant& inputs,
                 Variant& outputs) {
    outputs = Variant();
    outputs = RunCall(transaction, inputs, false, [&sql](TIBSQL& q, int) {
        q.SetSQLText(sql);
        q.Prepare();
        return std::vector<InputParam>();
    });
}
