/*
 * Turns template texts into output and incoming texts into statement parameters, with references
 * resolved against two fixed queries, named SQL statements and variables. On export,
 * ParseOutSchema splits a text, ParseParamRef takes each reference apart, InternalGetParam finds
 * the value and WriteValue formats it. On import, ParseInSchema maps input pieces to references
 * and SetParamFmt stores them in the parameters of statements that PushSQL has defined, so a
 * statement must be pushed before a reference can name it. The active statements, variables,
 * formats and conditions are shared state that Clear empties between runs. One transaction guard
 * spans the object's life.
 */
#include "webservices/qeldbparser.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibsql.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "webservices/qeldbparserfmt.h"
#include "webservices/qelsentencias.h"

#include <algorithm>

namespace {

constexpr QChar kDq = u'"';

QString Dq(const QString& s) {
    return kDq + s + kDq;
}

// Accepts ASCII only, so a reference whose name begins with an accented letter or a digit is
// refused by ParseParamRef.
bool IsIdentStart(QChar c) {
    const char16_t u = c.unicode();
    return u == '_' || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Empties `list` on every path; used by the readers of comma lists.
QStringList CommaItems(const QString& text) {
    TStringList list;
    list.SetCommaText(text);
    return list.ToQStringList();
}

} // namespace

// The statement comes prepared from the connection's pool and goes back there.
struct TQelDBParser::NamedSQL {
    // Upper case, as PushSQL stores it; it is both the lookup key and the sort key of SQLs_.
    QString Name;
    // Trimmed SQL text. Together with the name it decides whether a spare statement can be used
    // again.
    QString Text;
    TSentenciaPreparada Query;
};

// ---- Construction and release ----------------------------------------------------------------

TQelDBParser::TQelDBParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni) {
    if (!aSqlSys)
        throw Exception(QStringLiteral(
            "TQelDBParser.Create error interno: no se ha pasado el TIBSQL interno."));
    // With dupError, adding a string that is already in the list raises an error, which is why
    // AddAttachment looks an entry up before adding it.
    Adjuntos_.SetSorted(true);
    Adjuntos_.SetDuplicates(dupError);
    Formatos_.SetSorted(true);
    Formatos_.SetDuplicates(dupError);
    SqlSys_ = aSqlSys;
    SqlIni_ = aSqlIni;
    // Database and transaction are borrowed from the system query, and PushSQL prepares its
    // statements on this same pair.
    IBDatabase_ = aSqlSys->Database();
    IBTransaction_ = aSqlSys->Transaction();
    if (!IBDatabase_ || !IBTransaction_)
        throw EQelParser(QStringLiteral(
            "TQelDBParser.Create error interno: al TIBQuery interno no se ha asignado la base de "
            "datos o la transacción."));
    // Started here: committed at release after successful runs, rolled back after a failed one.
    transGuard_ = std::make_unique<TTransactionGuard>(IBTransaction_, TACommit);
    // Only queries found closed are opened, and the two flags record it, so that the destructor
    // leaves alone a query the caller had already opened.
    try {
        if (SqlIni_ && !SqlIni_->Open()) {
            SqlIni_->ExecQuery();
            IniAbierto_ = true;
        }
        if (!SqlSys_->Open()) {
            SqlSys_->ExecQuery();
            SysAbierto_ = true;
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the ini query opened a moment
        // ago has to be closed here.
        if (IniAbierto_)
            SqlIni_->Close();
        throw;
    }
}

// Closing comes first, then the statements are released, and the commit is last. Errors are traced
// and not passed on, because an exception leaving a destructor would end the program.
TQelDBParser::~TQelDBParser() {
    try {
        if (SysAbierto_)
            SqlSys_->Close();
        if (IniAbierto_)
            SqlIni_->Close();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TQelDBParser.Destroy: ") + QString::fromUtf8(e.what()));
    }
    SQLs_.clear();
    spareSQLs_.clear();
    condTokens_.reset();
    if (transGuard_ && !runFailed_) {
        try {
            transGuard_->Finish();
        } catch (const std::exception& e) {
            Trace(tlError,
                  QStringLiteral("TQelDBParser.Destroy commit: ") + QString::fromUtf8(e.what()));
        }
    }
    transGuard_.reset();
}

// The comparison uses the escaped text, since that is the form kept in Esquema_.
void TQelDBParser::SetEsquema(const QString& value) {
    const QString escaped = EscapeEsquema(value);
    if (escaped != Esquema_)
        Esquema_ = escaped;
}

void TQelDBParser::SetDatos(const QString& value) {
    // Cleared even when the text is unchanged, so bytes from an earlier SetDatosUtf8 cannot remain
    // beside a text set here.
    DatosUtf8_.clear();
    if (value != Datos_)
        Datos_ = value;
}

void TQelDBParser::SetDatosUtf8(const QByteArray& bytes) {
    Datos_ = QString::fromUtf8(bytes);
    // The original bytes are kept next to the decoded text; if decoding gives an empty text the
    // bytes are dropped too, so both are empty together.
    DatosUtf8_ = Datos_.isEmpty() ? QByteArray() : bytes;
}

QStringList TQelDBParser::SQLNames() const {
    QStringList names;
    for (const auto& s : SQLs_)
        names << s->Name;
    return names;
}

// Open statements are closed before their release. Spare statements and attachments are not
// touched, so prepared statements can serve the next run.
void TQelDBParser::Clear() {
    for (auto& s : SQLs_)
        if (s->Query.get() && s->Query->Open())
            s->Query->Close();
    SQLs_.clear();
    Variables_.Clear();
    IFs_.clear();
    Formatos_.Clear();
}

// The base version only resets state and discards the previous output; it writes no message.
void TQelDBParser::Exportar() {
    Clear();
    Datos_.clear();
    DatosUtf8_.clear();
}

// Unlike Exportar, this keeps Datos_, because that is the input to be read. The base version
// matches nothing and so returns false.
bool TQelDBParser::Importar() {
    Clear();
    return false;
}

// The fallback position is the address as a decimal number; a derived parser can override it to
// give a readable place for error messages.
void TQelDBParser::GetPosStr(const void* aPos, QString& aText) {
    aText = QString::number(reinterpret_cast<quintptr>(aPos));
}

QString TQelDBParser::Pos() {
    QString text;
    GetPosStr(PosActual, text);
    return text;
}

bool TQelDBParser::IsDef(const QString& aName) const {
    // An empty EndDef means that the start mark alone identifies a directive.
    return aName.startsWith(StartDef) && (EndDef.isEmpty() || aName.endsWith(EndDef));
}

QStringList TQelDBParser::SplitNames(const QString& aText) {
    TStringList list;
    list.SetDelimiter(u';');
    list.SetQuoteChar(u'"');
    list.SetDelimitedText(aText);
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        if (!list[i].isEmpty())
            names << list[i];
    return names;
}

void TQelDBParser::EjecutarNombradas(const QString& aNames) {
    for (const QString& name : SplitNames(aNames)) {
        Trace(tlTrace, QStringLiteral("Ejecutar ") + name);
        // Parameters are filled just before each run, in list order, so a later statement can take
        // values from one that ran earlier.
        TIBSQL* q = SetSQLParams(name);
        if (q->Open())
            q->Close();
        q->ExecQuery();
    }
}

// ---- Template texts --------------------------------------------------------------------------

void TQelDBParser::AnalizarSchema(const QString& aText, QStringList* aTokenList) {
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing)
        Trace(tlTrace, QStringLiteral("AnalizarSchema('") + aText + QStringLiteral("'..."));
    if (!aTokenList)
        throw Exception(QStringLiteral("AnalizarSchema error interno: aTokenList no asignado."));
    // The result alternates literal and reference: even indexes hold literals, odd ones references
    // with their marks. If the marks were < and >, "a<X>b" would give "a", "<X>", "b", and "<X>"
    // alone would give "", "<X>", "". The callers tell the two kinds apart by index parity alone.
    aTokenList->clear();
    qsizetype from = 0;
    const qsizetype len = aText.size();
    while (from < len) {
        const qsizetype start = aText.indexOf(StartVar, from);
        if (start < 0) {
            aTokenList->append(aText.mid(from));
            break;
        }
        aTokenList->append(aText.mid(from, start - from));
        // Without an end mark a reference runs to the end of the text, so a text can hold just
        // one.
        if (EndVar.isEmpty()) {
            aTokenList->append(aText.mid(start));
            break;
        }
        const qsizetype end = aText.indexOf(EndVar, start + StartVar.size());
        // A start mark that is never closed is plain text. It is joined to the literal just
        // appended, as a separate token would land on an odd index and be taken for a reference.
        if (end < 0) {
            aTokenList->last() += aText.mid(start);
            break;
        }
        aTokenList->append(aText.mid(start, end + EndVar.size() - start));
        from = end + EndVar.size();
    }
    // Keeps the count odd, so a literal, perhaps empty, follows each reference. ParseInSchema
    // depends on it when it reads the token at j + 1. An empty text gives one empty token.
    if (aTokenList->size() % 2 == 0)
        aTokenList->append(QString());
    if (tracing) {
        for (int i = 0; i < aTokenList->size(); ++i)
            Trace(tlTrace, QStringLiteral("  [%1]: %2").arg(i).arg(aTokenList->at(i)));
        Trace(tlTrace, QStringLiteral("...AnalizarSchema"));
    }
}

// Takes the first alternative out of a reference and leaves the others in aRef, so a caller can
// loop. With marks < and >, "<A|F;B>" gives name A and format F and leaves "<B>"; the next call
// gives B and empties aRef, and one more returns an empty name, which ends the loop.
void TQelDBParser::ParseParamRef(QString& aRef, QString& aFunc, QString& aFormat, QString& aName) {
    aFunc.clear();
    aFormat.clear();
    aName.clear();
    if (!aRef.startsWith(StartVar))
        return;
    // The end mark must close the whole text. Otherwise the outputs stay empty and aRef is
    // unchanged.
    if (!EndVar.isEmpty()) {
        const qsizetype end = aRef.indexOf(EndVar, StartVar.size());
        if (end < 0 || end + EndVar.size() != aRef.size())
            return;
    }
    const QString original = aRef;
    QString body = aRef.mid(StartVar.size(), aRef.size() - StartVar.size() - EndVar.size());
    if (body.isEmpty() || !IsIdentStart(body.at(0)))
        throw EQelParser(Pos() + QStringLiteral(": Parámetro ") + Dq(original) +
                         QStringLiteral(" erróneo."));
    // The alternatives are separated before format and arguments are looked at, so function
    // arguments cannot contain ";" or "|": "<f(a;b)>" is cut to "f(a" and raises the missing
    // parenthesis error.
    if (const qsizetype semi = body.indexOf(u';'); semi >= 0) {
        aRef = StartVar + body.mid(semi + 1) + EndVar;
        body.truncate(semi);
    } else {
        aRef.clear();
    }
    // A format registered through AddFormats is replaced by its definition, ignoring case; an
    // unknown one is kept as written. The whole text after the bar is compared, including a
    // leading "#" or "!".
    if (const qsizetype bar = body.indexOf(u'|'); bar >= 0) {
        aFormat = body.mid(bar + 1);
        for (int i = 0; i < Formatos_.Count(); ++i)
            if (Formatos_.Names(i).compare(aFormat, Qt::CaseInsensitive) == 0) {
                aFormat = Formatos_.ValueFromIndex(i);
                break;
            }
        body.truncate(bar);
    }
    if (const qsizetype paren = body.indexOf(u'('); paren >= 0) {
        if (!body.endsWith(u')'))
            throw EQelParser(Pos() + QStringLiteral(": Parámetro ") + Dq(original) +
                             QStringLiteral(" erróneo (falta ") + Dq(QStringLiteral(")")) +
                             QStringLiteral(" de cierre)."));
        // For a call such as f(A,B), aFunc becomes F and aName carries the raw argument list
        // "A,B", which GetParamFmt splits later.
        aFunc = body.left(paren).toUpper();
        body = body.mid(paren + 1, body.size() - paren - 2);
    }
    aName = body;
}

int TQelDBParser::ParseOutSchema(const QString& aText, QString& aResult, QString& aFormat,
                                 Variant& aValue, bool aAllowNull) {
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing)
        Trace(tlTrace, QStringLiteral("ParseOutSchema('") + aText + QStringLiteral("')..."));
    // The result is the number of references replaced, 0 for plain text, or -1 when a reference is
    // null and aAllowNull is false.
    int count = 0;
    aResult.clear();
    aFormat.clear();
    aValue = Variant::Null();
    // Set when the result is more than the value of one single reference, which means there is
    // literal text or a second reference.
    bool mixed = false;
    QStringList tokens;
    AnalizarSchema(aText, &tokens);
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& entry = tokens.at(i);
        if (i % 2 == 0) {
            if (!entry.isEmpty())
                mixed = true;
            aResult += entry;
            continue;
        }
        if (++count > 1)
            mixed = true;
        QString ref = entry, func, name;
        // Only the first alternative counts on export; what remains in ref is not used. aFormat is
        // overwritten each time, so the last reference decides it.
        ParseParamRef(ref, func, aFormat, name);
        if (func.isEmpty() && name.isEmpty())
            throw EQelParser(Pos() + QStringLiteral(" ('") + aText +
                             QStringLiteral("'): Parámetro sin nombre."));
        bool isNull = false;
        QString text;
        GetParamFmt(func, name, aFormat, isNull, text);
        // One null discards the whole text, literals included. When nulls are allowed, a null adds
        // an empty string and the literals stay.
        if (isNull && !aAllowNull) {
            count = -1;
            aResult.clear();
            aValue = Variant::Null();
            break;
        }
        aResult += text;
    }
    if (count != -1) {
        aValue = Variant(aResult);
        // Combined text no longer has the type of one value, so the format of its last reference
        // would mislead the caller. "a<X|F1>" therefore returns FS, while formats that begin with
        // XML or FS are kept.
        if (mixed && !aFormat.startsWith(QLatin1String("XML")) &&
            !aFormat.startsWith(QLatin1String("FS")))
            aFormat = QStringLiteral("FS");
    }
    if (tracing)
        Trace(tlTrace,
              count == -1
                  ? QStringLiteral("...ParseOutSchema: Un parámetro es nulo, no se devuelve nada")
                  : QStringLiteral("...ParseOutSchema: '") + aResult + QStringLiteral("'"));
    return count;
}

int TQelDBParser::ParseOutXmlRef(const QString& aText, QByteArray& aBytes, QString& aResult,
                                 QString& aFormat) {
    // Returns 0 when the text is not a lone XML reference, -1 when its value is null and 1 when it
    // was read. At 0 aFormat is untouched, so the caller can go on to ParseOutSchema.
    aBytes.clear();
    aResult.clear();
    // Most texts are something else: told apart before any tokenizing (ParseOutSchema follows).
    if (EndVar.isEmpty() || aText.size() <= StartVar.size() + EndVar.size() ||
        !aText.startsWith(StartVar) || !aText.endsWith(EndVar) ||
        !QStringView(aText).chopped(EndVar.size()).endsWith(QLatin1String("|XML")))
        return 0;
    QStringList tokens;
    AnalizarSchema(aText, &tokens);
    // One reference that fills the text gives exactly three tokens with empty ends. "<A><B|XML>"
    // passes the quick test above but gives five tokens and is rejected here.
    if (tokens.size() != 3 || !tokens.at(0).isEmpty() || !tokens.at(2).isEmpty())
        return 0;
    QString ref = tokens.at(1), func, format, name;
    ParseParamRef(ref, func, format, name);
    // The format is checked again after parsing because a registered format named XML may have
    // replaced it. Function calls are left to ParseOutSchema.
    if (!func.isEmpty() || name.isEmpty() || format != QLatin1String("XML"))
        return 0;
    aFormat = format;
    Variant value;
    TQelParamHolder holder;
    InternalGetParam(name, holder, value, false);
    if (VarIsNull(value))
        return -1;
    // Byte arrays are handed over as they are, without a conversion to text. Just one of aBytes
    // and aResult is filled.
    if (value.VarType() == (varArray | varByte))
        aBytes = value.AsBytes();
    else
        aResult = WriteValue(value, aFormat, holder);
    return 1;
}

// ---- Values ----------------------------------------------------------------------------------

TQelDBParser::NamedSQL* TQelDBParser::FindNamed(const QString& aName) const {
    // The pointer belongs to SQLs_ and is valid only until PopSQL or Clear removes the statement.
    for (const auto& s : SQLs_)
        if (s->Name.compare(aName, Qt::CaseInsensitive) == 0)
            return s.get();
    return nullptr;
}

void TQelDBParser::GetParam(const QString& aName, Variant& aValue) {
    // A name that cannot be found raises an error; a null value is returned as null.
    TQelParamHolder holder;
    InternalGetParam(aName, holder, aValue, false);
}

// Keeps two results apart: Empty means the name was not found, Null means it was found without a
// value. aHolder records the statement and the column or parameter the value came from, for
// WriteValue to use.
void TQelDBParser::InternalGetParam(const QString& aName, TQelParamHolder& aHolder, Variant& aValue,
                                    bool aAllowMissing) {
    aValue = Variant();
    aHolder = TQelParamHolder();
    // Stays false when the part before "$" names no known source. The full name, "$" included, is
    // then looked up as a variable, which is also what happens to INI$ names when there is no ini
    // query.
    bool resolved = false;
    if (const qsizetype dollar = aName.indexOf(u'$'); dollar >= 0) {
        const QString stmt = aName.left(dollar).toUpper();
        const QString column = aName.mid(dollar + 1);
        TIBSQL* sysOrIni = nullptr;
        if (stmt == QLatin1String("SYS"))
            sysOrIni = SqlSys_;
        else if (stmt == QLatin1String("INI"))
            sysOrIni = SqlIni_;
        if (sysOrIni) {
            resolved = true;
            aHolder.Statement = sysOrIni;
            // At the end of the rows any column name gives null. With a current row, an unknown
            // column leaves the value Empty and counts as missing.
            if (sysOrIni->Eof()) {
                aValue = Variant::Null();
            } else if (const int idx = sysOrIni->FieldIndex(column); idx >= 0) {
                aHolder.Column = &sysOrIni->Fields(idx);
                aValue = qel::detail::XsqlValue(*aHolder.Column);
            }
        } else if (stmt != QLatin1String("SYS") && stmt != QLatin1String("INI")) {
            if (NamedSQL* named = FindNamed(stmt)) {
                resolved = true;
                TIBSQL* q = named->Query.get();
                aHolder.Statement = q;
                // A column of the open result is preferred to a parameter with the same name. A
                // closed statement still answers with its parameters, so values stored by an
                // import can be read before it runs.
                if (const int idx = q->Open() ? q->FieldIndex(column) : -1; idx >= 0) {
                    aHolder.Field = &q->Fields(idx);
                    aValue = q->Eof() ? Variant::Null() : qel::detail::XsqlValue(*aHolder.Field);
                } else if (TIBXSQLVAR* p = q->Params().GetXSQLVarByName(column)) {
                    aHolder.Param = p;
                    aValue = qel::detail::XsqlValue(*p);
                } else if (q->Eof()) {
                    aValue = Variant::Null();
                }
            }
        }
    }
    if (!resolved)
        aValue = Variables_.GetValorByName(aName);
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("InternalGetParam(") + aName + QStringLiteral("): ") +
                           VarToDebugStr(aValue));
    // FillParams allows missing names and turns them into null parameters; the export path does
    // not, so a misspelt reference stops the run.
    if (!aAllowMissing && VarIsEmpty(aValue))
        throw EQelParser(Pos() + QStringLiteral(": no existe el parámetro ") + Dq(aName));
}

void TQelDBParser::GetParamFmt(const QString& aFunc, const QString& aName, QString& aFormat,
                               bool& aIsNull, QString& aText) {
    Variant value;
    TQelParamHolder holder;
    // For a function, aName holds the argument list. An argument in apostrophes is passed as text
    // and anything else is looked up as a value: F(A,'x') receives the value of A and the text x.
    if (!aFunc.isEmpty()) {
        if (!OnFunc)
            throw EQelParser(Pos() + QStringLiteral(": Llamada a la función ") + aFunc +
                             QStringLiteral(" pero no se ha puesto TQelParser.OnFunc."));
        TQelVarArr args;
        QString rest = aName, token;
        while (GetTokenS(rest, token, QStringLiteral(","), kDq)) {
            const QString arg = token.trimmed();
            if (IsQuoted(arg, u'\''))
                args.push_back(Variant(Dequote(arg, TQelCharSet("'"))));
            else {
                Variant v;
                GetParam(arg, v);
                args.push_back(v);
            }
        }
        // A function result has no source column, so WriteValue gets an empty holder with it.
        value = OnFunc(this, aFunc, args);
    } else {
        InternalGetParam(aName, holder, value, false);
    }
    aIsNull = VarIsNull(value);
    aText.clear();
    if (aIsNull)
        return;
    aText = WriteValue(value, aFormat, holder);
}

// ---- Statements ------------------------------------------------------------------------------

void TQelDBParser::FillParams(TIBSQL* aQuery) {
    TIBXSQLDA& params = aQuery->Params();
    QStringList done;
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& p = params[i];
        // A name used several times in the SQL is looked up and stored once, at its first
        // occurrence.
        if (done.contains(p.Name()))
            continue;
        done << p.Name();
        Variant v;
        TQelParamHolder holder;
        // Unknown names are accepted here and become null. An import counts on that: SetParamFmt
        // sees the null parameter and may fill it later.
        InternalGetParam(p.Name(), holder, v, true);
        if (VarIsEmptyOrNull(v))
            p.Clear();
        else
            qel::detail::StoreXsqlValue(p, v);
    }
}

// Defines a statement from "name=sql" and opens it if it is a select. The name comes back in upper
// case through aName, in the form PopSQL can take.
void TQelDBParser::PushSQL(const QString& aDef, QString& aName) {
    // Only the first "=" separates, so "sel1=select a from t where b=1" gives the name SEL1 and
    // keeps the comparison in the SQL text.
    const qsizetype eq = aDef.indexOf(u'=');
    aName = (eq < 0 ? aDef : aDef.left(eq)).trimmed().toUpper();
    const QString text = eq < 0 ? QString() : aDef.mid(eq + 1).trimmed();
    Trace(tlTrace, QStringLiteral("PushSQL(") + aName + QStringLiteral(")..."));
    // A repeated name keeps the first definition and the new text is ignored. An open select runs
    // again with the parameters it already has, which puts it back on its first row.
    if (NamedSQL* named = FindNamed(aName)) {
        TIBSQL* q = named->Query.get();
        if ((q->SQLType() == SQLSelect || q->SQLType() == SQLSelectForUpdate) && q->Open()) {
            Trace(tlTrace, QStringLiteral("...PushSQL(") + aName +
                               QStringLiteral("): Ya existe el select, se reabre."));
            q->Close();
            q->ExecQuery();
        } else {
            Trace(tlWarning,
                  QStringLiteral("...PushSQL(") + aName + QStringLiteral("): Ya existe"));
        }
        return;
    }
    if (aName.isEmpty())
        throw EQelParser(Pos() + QStringLiteral(": Definición errónea - falta el código de la "
                                                "instrucción sql (SEL1=select...)"));
    std::unique_ptr<NamedSQL> named;
    // Both name and text must be identical, because a reused statement is not prepared again.
    const auto spare = std::find_if(spareSQLs_.begin(), spareSQLs_.end(), [&](const auto& s) {
        return s->Name == aName && s->Text == text;
    });
    if (spare != spareSQLs_.end()) {
        named = std::move(*spare);
        spareSQLs_.erase(spare);
    } else {
        try {
            named = std::make_unique<NamedSQL>(
                NamedSQL{aName, text, TSentenciaPreparada(IBDatabase_, IBTransaction_, text)});
        } catch (const Exception& e) {
            throw Exception(QStringLiteral("PushSQL ex: ") + e.Message() + QStringLiteral("\r\n") +
                            text);
        }
    }
    // Read before the move below; moving the unique_ptr leaves the object where it is, so q
    // remains valid.
    TIBSQL* q = named->Query.get();
    // Sorted by name, as the statements' list is read in that order.
    const auto at = std::lower_bound(
        SQLs_.begin(), SQLs_.end(), aName,
        [](const std::unique_ptr<NamedSQL>& s, const QString& n) { return s->Name < n; });
    NamedSQL* added = SQLs_.insert(at, std::move(named))->get();
    // Done after the insertion, so if filling fails the statement stays listed until PopSQL or
    // Clear takes it out.
    FillParams(added->Query.get());
    // Other kinds of statement are only prepared and filled here; they wait for a call such as
    // EjecutarNombradas.
    if (q->SQLType() == SQLSelect || q->SQLType() == SQLSelectForUpdate) {
        Trace(tlTrace, QStringLiteral("...select, se abre..."));
        q->ExecQuery();
    }
}

void TQelDBParser::PopSQL(const QString& aName) {
    Trace(tlTrace, QStringLiteral("PopSQL(") + aName + QStringLiteral(")..."));
    const auto it = std::find_if(SQLs_.begin(), SQLs_.end(), [&](const auto& s) {
        return s->Name.compare(aName, Qt::CaseInsensitive) == 0;
    });
    if (it == SQLs_.end())
        throw EQelParser(Pos() + QStringLiteral(": No se encuentra el SQL ") + Dq(aName));
    if ((*it)->Query->Open()) {
        Trace(tlTrace, QStringLiteral("...query activo, se cierra..."));
        (*it)->Query->Close();
    }
    // Kept prepared for the next definition of the same statement; its parameters are given
    // their values again then.
    constexpr std::size_t kMaxSpare = 32;
    // At 32 spares the one stored longest ago, at the front, is released to make room.
    if (spareSQLs_.size() >= kMaxSpare)
        spareSQLs_.erase(spareSQLs_.begin());
    // Ownership moves to the spare list first; the erase then removes just the empty pointer left
    // behind.
    spareSQLs_.push_back(std::move(*it));
    SQLs_.erase(it);
}

TIBSQL* TQelDBParser::FindSQL(const QString& aName) {
    // Unlike FindNamed, this never returns null; an unknown name raises an error that includes the
    // template position.
    if (NamedSQL* named = FindNamed(aName))
        return named->Query.get();
    throw EQelParser(Pos() + QStringLiteral(": No se encuentra el SQL ") + Dq(aName));
}

TIBSQL* TQelDBParser::SetSQLParams(const QString& aName) {
    TIBSQL* q = FindSQL(aName);
    FillParams(q);
    return q;
}

// ---- Variables, formats, conditions, attachments ---------------------------------------------

void TQelDBParser::SetVars(const QString& aText) {
    // An item without "=" sets the variable to an empty text: "A=1,B" gives A the text 1 and B
    // nothing.
    for (const QString& item : CommaItems(aText)) {
        const qsizetype eq = item.indexOf(u'=');
        const QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        // These two names, matched with exact case, set the parser's separators and do not become
        // variables. The value must be one character, and Clear does not restore the earlier one.
        const bool thousands = name == QLatin1String("SeparadorMiles");
        if (thousands || name == QLatin1String("SeparadorDecimales")) {
            if (value.size() != 1)
                throw Exception(QStringLiteral("Valor de la variable ") + name +
                                QStringLiteral(" tiene que tener la longitud 1 (") + Dq(value) +
                                QStringLiteral(")"));
            (thousands ? ParserThousandSeparator : ParserDecimalSeparator) = value.at(0);
        } else {
            Variables_.SetValorByName(name, Variant(value));
        }
    }
}

void TQelDBParser::AddFormats(const QString& aText) {
    // Each item has the form name=format. Entries with the same name but different formats are
    // different strings and can both be stored; ParseParamRef then uses the first in sorted order.
    for (const QString& item : CommaItems(aText))
        Formatos_.Add(item);
}

bool TQelDBParser::PushIF(const QString& aCond) {
    // Evaluated before anything is pushed, so a condition that raises an error leaves the stack as
    // it was.
    const bool result = Evaluate(aCond);
    IFs_.emplace_back(aCond, result);
    return result;
}

void TQelDBParser::PopIF() {
    // An end without an open condition is an error in the template and is reported with its
    // position.
    if (IFs_.empty())
        throw EQelParser(Pos() + QStringLiteral(": ENDIF sin IF correspondiente"));
    IFs_.pop_back();
}

void TQelDBParser::AddAttachment(const QString& aEntry, const QByteArray& aBytes) {
    // The whole entry is compared. The same entry again replaces the bytes, while the same name
    // with another identifier after "=" becomes a second attachment.
    int index = Adjuntos_.IndexOf(aEntry);
    if (index >= 0)
        Adjuntos_.SetObjects(index, new TQelParserStream(aBytes));
    else
        Adjuntos_.AddObject(aEntry, new TQelParserStream(aBytes));
}

bool TQelDBParser::FindAttachment(const QString& aCID, QByteArray& aBytes) const {
    for (int i = 0; i < Adjuntos_.Count(); ++i) {
        const QString& entry = Adjuntos_[i];
        const qsizetype eq = entry.indexOf(u'=');
        // Only the part after the first "=" is compared. If there is no "=", eq is -1 and the
        // whole entry serves as the identifier.
        if (entry.mid(eq + 1) == aCID) {
            const auto* stream = dynamic_cast<const TQelParserStream*>(Adjuntos_.Objects(i));
            // An entry without a stream still counts as found and gives empty bytes.
            aBytes = stream ? stream->Bytes : QByteArray();
            return true;
        }
    }
    return false;
}

// ---- Import ----------------------------------------------------------------------------------

int TQelDBParser::ParseInSchema(const QString& aSchema, const QString& aInput, bool aCheckOnly) {
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing)
        Trace(tlTrace, QStringLiteral("ParseInSchema('") + aSchema + QStringLiteral("','") +
                           aInput + QStringLiteral("',") + (aCheckOnly ? u'1' : u'0') +
                           QStringLiteral(")..."));
    // Returns the number of references matched, 0 if the template is only literal text and it
    // matched, or -1 on a mismatch. Values are collected first and stored in a second pass, so a
    // mismatch changes no parameter. With "N<X>-<Y>" and the input "N12-7", X gets 12, Y gets 7
    // and the result is 2.
    int count = 0;
    QString rest = aInput;
    QStringList tokens;
    AnalizarSchema(aSchema, &tokens);
    QStringList values;
    for (int j = 0; j < tokens.size(); ++j) {
        const QString& entry = tokens.at(j);
        if (tracing)
            Trace(tlTrace, QStringLiteral("  [%1]: %2").arg(j).arg(entry));
        if (j % 2 == 1) {
            ++count;
            const QString& sep = tokens.at(j + 1);
            QString value;
            if (!sep.isEmpty()) {
                // The first occurrence of the following literal ends the value, so only the last
                // reference can contain it: "<X>-<Y>" on "1-2-3" gives X=1 and Y=2-3.
                const qsizetype at = rest.indexOf(sep);
                if (at < 0) {
                    Trace(tlTrace, QStringLiteral("    parámetro NO mapeado"));
                    count = -1;
                    break;
                }
                value = rest.left(at);
                // The separator stays in the rest on purpose, as the next turn of the loop checks
                // and removes it as a literal.
                rest = rest.mid(at);
                if (tracing)
                    Trace(tlTrace, QStringLiteral("    parámetro mapeado con ") + Dq(value));
            } else {
                // An empty literal is allowed only after the last reference. Between two
                // references there would be no way to tell where the first value ends, so it is an
                // error even when only checking.
                if (j + 2 < tokens.size())
                    throw EQelParser(
                        Pos() + QStringLiteral(" ('") + aSchema +
                        QStringLiteral("'): Dos parámetros sin separación no se puede tratar."));
                value = rest;
                rest.clear();
            }
            values << value;
        } else if (!entry.isEmpty()) {
            if (!rest.startsWith(entry)) {
                Trace(tlTrace, QStringLiteral("    prefijo NO mapeado"));
                count = -1;
                break;
            }
            Trace(tlTrace, QStringLiteral("    prefijo mapeado"));
            rest = rest.mid(entry.size());
        }
    }
    if (count > 0 && !aCheckOnly) {
        for (int k = 0; k < values.size(); ++k) {
            // References sit at the odd token indexes, so value k belongs to token 2k + 1.
            QString ref = tokens.at(2 * k + 1);
            QString openGroup;
            bool setInGroup = false;
            // Ends the current group, with a warning when none of its parameters took the value.
            auto closeGroup = [&] {
                if (openGroup.isEmpty())
                    return;
                if (!setInGroup)
                    Trace(tlWarning, Pos() + QStringLiteral(" ('") + aSchema +
                                         QStringLiteral("'): No se ha puesto ningún parámetro del "
                                                        "grupo ") +
                                         openGroup + QStringLiteral("."));
                Trace(tlTrace,
                      QStringLiteral("  ...grupo ") + openGroup + QStringLiteral(" terminado..."));
                openGroup.clear();
                setInGroup = false;
            };
            // Each alternative of the reference is offered the same input value, so one value can
            // fill several parameters.
            for (;;) {
                QString func, format, name;
                ParseParamRef(ref, func, format, name);
                if (!func.isEmpty())
                    throw EQelParser(Pos() + QStringLiteral(" ('") + aSchema +
                                     QStringLiteral("'): Parámetros de funciones no permitidos en "
                                                    "ParseInSchema."));
                if (TraceEnabled(tlAll))
                    Trace(tlAll,
                          QStringLiteral("  poner param ") + Dq(name) + QStringLiteral("..."));
                // Format "#12F" means group 12 with format F. The digits end the group number, and
                // at least one is required.
                if (format.startsWith(u'#')) {
                    qsizetype d = 1;
                    while (d < format.size() && format.at(d).isDigit())
                        ++d;
                    if (d == 1)
                        throw Exception(
                            Pos() + QStringLiteral(" ('") + aSchema +
                            QStringLiteral("'): Error en la definición del grupo (#...)."));
                    const QString group = format.mid(1, d - 1);
                    format = format.mid(d);
                    Trace(tlTrace,
                          QStringLiteral("  ...del grupo ") + group + QStringLiteral("..."));
                    // Groups are runs of neighbouring alternatives, so a new number closes the
                    // previous group and starts again with nothing set.
                    if (group != openGroup) {
                        Trace(tlTrace, QStringLiteral("  ...que empieza ahora..."));
                        closeGroup();
                        openGroup = group;
                    }
                } else {
                    closeGroup();
                }
                if (name.isEmpty())
                    break;
                // Within a group the first parameter that is still null takes the value and the
                // rest are skipped. In "<A|#1;B|#1;C>", if A already has a value, B is set; C is
                // outside the group and gets the value as well.
                if (!(!openGroup.isEmpty() && setInGroup)) {
                    const bool set = SetParamFmt(name, format, values.at(k), !openGroup.isEmpty());
                    if (!openGroup.isEmpty() && set)
                        setInGroup = true;
                }
            }
            closeGroup();
        }
    }
    Trace(tlTrace, QStringLiteral("...ParseInSchema"));
    return count;
}

bool TQelDBParser::SetParamFmt(const QString& aName, const QString& aFormat, const QString& aInput,
                               bool soloSiEsNulo) {
    Trace(tlTrace, QStringLiteral("SetParamFmt(") + aName + u',' + aFormat + u',' + aInput +
                       QStringLiteral(")..."));
    // A leading "!" lets an empty input erase a value that is already there; the mark is removed
    // before the format is used.
    QString format = aFormat;
    bool force = false;
    if (format.startsWith(u'!')) {
        Trace(tlTrace,
              QStringLiteral("Forzar poner parametro en nulo aunque ya se haya asignado un valor"));
        format = format.mid(1);
        force = true;
    }
    // An empty input normally must not erase a value stored earlier, so it is limited to
    // parameters that are still null.
    if (aInput.isEmpty() && !soloSiEsNulo && !force) {
        Trace(tlTrace,
              QStringLiteral("Poner soloSiEsNulo en true para no borrar un valor ya puesto"));
        soloSiEsNulo = true;
    }
    // Targets are gathered before any is written, so one parameter that must keep its value stops
    // the whole assignment and none is half done.
    std::vector<TIBXSQLVAR*> targets;
    if (const qsizetype dollar = aName.indexOf(u'$'); dollar >= 0) {
        // With "$" the name points to one statement, as in SEL1$ID. Without it, the value goes to
        // each active statement that has a parameter of that name.
        if (NamedSQL* named = FindNamed(aName.left(dollar).toUpper()))
            if (TIBXSQLVAR* p = named->Query->Params().GetXSQLVarByName(aName.mid(dollar + 1))) {
                if (!p->IsNull() && soloSiEsNulo) {
                    Trace(tlAll, QStringLiteral("...param no nulo (1), NO se pone..."));
                    return false;
                }
                targets.push_back(p);
            }
    } else {
        for (const auto& s : SQLs_)
            if (TIBXSQLVAR* p = s->Query->Params().GetXSQLVarByName(aName)) {
                if (!p->IsNull() && soloSiEsNulo) {
                    Trace(tlTrace, QStringLiteral("...param no nulo (2), NO se pone..."));
                    return false;
                }
                targets.push_back(p);
            }
    }
    // No target at all is a template error, unlike a target that keeps its value, which returns
    // false.
    if (targets.empty())
        throw EQelParser(Pos() + QStringLiteral(": no se encuentra el parámetro ") + Dq(aName));
    for (TIBXSQLVAR* p : targets)
        StoreParam(*p, aName, format, aInput);
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...SetParamFmt: ") +
                           VarToDebugStr(qel::detail::XsqlValue(*targets.back())));
    // True means the targets were accepted for writing, and ParseInSchema uses it to close the
    // rest of the group. It is also returned when ReadValue reports no value.
    return true;
}

void TQelDBParser::StoreParam(TIBXSQLVAR& aParam, const QString& aName, const QString& aFormat,
                              const QString& aInput) {
    // Empty input is stored as null without looking at the format.
    if (aInput.isEmpty()) {
        aParam.Clear();
        return;
    }
    try {
        bool hasValue = true;
        const Variant v = ReadValue(aName, aFormat, aInput, hasValue);
        // ReadValue can report that there is nothing to store; the parameter then keeps what it
        // had, which differs from the null case below.
        if (!hasValue)
            return;
        if (VarIsNull(v))
            aParam.Clear();
        else if (v.VarType() == varString) {
            const QString text = v.AsString();
            // Text longer than the parameter allows is shortened and the cut is traced, so a long
            // input does not stop the import.
            const QString cut = qel::detail::CutToParam(aParam, text);
            if (cut.size() != text.size())
                Trace(tlInfo,
                      Pos() + QStringLiteral(": ") + aName +
                          QStringLiteral(" cortado a %1 cars.").arg(aParam.DeclaredChars()));
            aParam.SetAsString(cut);
        } else
            qel::detail::StoreXsqlValue(aParam, v);
    } catch (const EQelParser&) {
        // Parser errors pass through unchanged; the handler below would otherwise reword them, or
        // drop them for formats that ignore errors.
        throw;
    } catch (const Exception& e) {
        QString message = QStringLiteral("Error al leer el parámetro ") + aName;
        if (!aFormat.isEmpty())
            message += QStringLiteral(" con formato ") + aFormat;
        message += QStringLiteral(" del input ") + Dq(aInput) + QStringLiteral(": ") + e.Message();
        // Most failures are raised again with parameter, format and input in the message. For a
        // format that ignores errors the parameter becomes null, the message is logged and the
        // import goes on.
        if (!qel::detail::FormatIgnoresErrors(aFormat))
            throw Exception(message);
        aParam.Clear();
        qel::detail::LogIgnoredReadError(IBTransaction_, aName, message);
    }
}
