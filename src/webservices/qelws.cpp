/*
 * Runs one configured web-service operation: its definition comes from the WS tables, the request
 * from SQL rows and a template, and the exchange is recorded in WS_RESULTADO. Construction loads
 * the definition through Cargar and may take the operation's lock, which Liberar gives back.
 * Enviar loops over Pase, where a pass builds, signs, sends, imports and runs the final or error
 * statement; a pass that throws goes to FalloPase, and rows of the final statement can start
 * further operations in Siguientes. IdResultado, Tipo, DatosEnvio and the message carry the state
 * from Pase to WriteRes. Crear and Leer do the building and the reading without sending.
 */
#include "webservices/qelws.h"

#include "base/qeldateutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"
#include "webservices/qeldbjsonparser.h"
#include "webservices/qeldbparserfmt.h"
#include "webservices/qeldbxmlparser.h"
#include "webservices/qelfirma.h"
#include "webservices/qelinet.h"
#include "webservices/qelmime.h"
#include "webservices/qelsentencias.h"
#include "webservices/qeltextoutf8.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QScopedValueRollback>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <unordered_map>

#include <vector>

namespace {

// The inner join gives no row when either the service or the operation is missing, which
// LeerDefinicion reports as one error. Formats, authentication and communication settings are left
// joins, so an operation without them still loads, with NULLs. COALESCE lets the operation's own
// signature, authentication and communication codes win over those of the service.
const QString kSqlOp = QStringLiteral(
    "select ws.TIPO as WS_TIPO, ws.URL_BASE, a.TIPO as OP_TIPO, a.URL, a.SQL_SELECT, a.SQL_FINAL, "
    "a.SQL_ERROR, a.BLOQUEADO, a.ENVIAR_SELECT_EOF, b.TIPO as FMT_ENV_TIPO, b.ESQUEMA as "
    "FMT_ENV_ESQUEMA, c.TIPO as FMT_REC_TIPO, c.ESQUEMA as FMT_REC_ESQUEMA, d.TIPO as "
    "FMT_ERR_TIPO, d.ESQUEMA as FMT_ERR_ESQUEMA, e.CODIGO as COD_AUT, e.COD_CERT as AUT_CERT, "
    "f.HTTP_HEADERS, f.RES_NUMS_OK, f.RES_NUMS_ERR, COALESCE(a.COD_FIRMA, ws.COD_FIRMA) as "
    "COD_FIRMA from WS ws join WS_OP a on ws.CODIGO = a.COD_WS and ws.CODIGO = :COD_WS and "
    "a.CODIGO = :COD_OP left join WS_DATOS_FORMATO b on a.COD_FORMATO_ENVIO = b.CODIGO left join "
    "WS_DATOS_FORMATO c on a.COD_FORMATO_RECEP = c.CODIGO left join WS_DATOS_FORMATO d on "
    "a.COD_FORMATO_ERROR = d.CODIGO left join WS_AUT e on e.CODIGO = COALESCE(a.COD_AUT, "
    "ws.COD_AUT) left join WS_COM f on f.CODIGO = COALESCE(a.COD_COM, ws.COD_COM) ");

// INSOP runs this for an operation of the same service that a template names. It takes the sending
// format and the signature from the row, with the operation's signature code again ahead of the
// service's.
const QString kSqlInsOp = QStringLiteral(
    "select ws.TIPO as WS_TIPO, ws.URL_BASE, a.TIPO as OP_TIPO, a.URL, a.SQL_SELECT, a.SQL_FINAL, "
    "a.BLOQUEADO, a.ENVIAR_SELECT_EOF, b.TIPO as FMT_ENV_TIPO, b.ESQUEMA as FMT_ENV_ESQUEMA, "
    "c.TIPO as FMT_REC_TIPO, c.ESQUEMA as FMT_REC_ESQUEMA, d.TIPO as FMT_ERR_TIPO, d.ESQUEMA as "
    "FMT_ERR_ESQUEMA, e.TIPO as AUT_TIPO, e.USUARIO, e.CONTRASENA, e.COD_CERT as AUT_CERT, "
    "f.HTTP_HEADERS, COALESCE(a.COD_FIRMA, ws.COD_FIRMA) as COD_FIRMA from WS ws join WS_OP a on "
    "ws.CODIGO = a.COD_WS and ws.CODIGO = :COD_WS and a.CODIGO = :COD_OP left join "
    "WS_DATOS_FORMATO b on a.COD_FORMATO_ENVIO = b.CODIGO left join WS_DATOS_FORMATO c on "
    "a.COD_FORMATO_RECEP = c.CODIGO left join WS_DATOS_FORMATO d on a.COD_FORMATO_ERROR = "
    "d.CODIGO left join WS_AUT e on e.CODIGO = COALESCE(a.COD_AUT, ws.COD_AUT) left join WS_COM f "
    "on f.CODIGO = COALESCE(a.COD_COM, ws.COD_COM) ");

// One statement, so that two programs can never both take the lock: the row count says who won.
const QString kSqlBloquear = QStringLiteral(
    "update WS_OP set BLOQUEADO = 'S', TRG_OFF = 'S' where COD_WS = :COD_WS and CODIGO = :COD_OP "
    "and BLOQUEADO <> 'S' ");
// No condition on BLOQUEADO here: the statement frees the operation whoever holds it. Liberar
// therefore runs it just when lockTaken_ says that this object won the lock.
const QString kSqlDesbloquear = QStringLiteral(
    "update WS_OP set BLOQUEADO = 'N', TRG_OFF = 'S' where COD_WS = :COD_WS and CODIGO = :COD_OP ");

// With no MATCHING clause Firebird looks for the row by primary key, so the same statement serves
// both the opening 'INICIADO' row of an exchange and its closing state.
const QString kSqlWriteRes = QStringLiteral(
    "update or insert into WS_RESULTADO(ID, TIPO, COD_WS, COD_OP, DATOS_ENVIO, DATOS_RECEP, "
    "COM_ENVIO, COM_RECEP, HDR_RECEP, RES_NUM, RES_MENSAJE ) values (:ID, :TIPO, :COD_WS, "
    ":COD_OP, :DATOS_ENVIO, :DATOS_RECEP, :COM_ENVIO, :COM_RECEP, :HDR_RECEP, :RES_NUM, "
    ":RES_MENSAJE) ");

// A missing row and a row whose VALOR is NULL mean different things to LeerValorOp: the first is
// an unknown name, the second a known value that is NULL.
const QString kSqlParam = QStringLiteral(
    "select a.VALOR from WS_OP_PARAM a where a.COD_WS = :COD_WS and a.COD_OP = :COD_OP and "
    "a.NOMBRE = :NOMBRE ");
// WriteRes reads these two columns back before it overwrites a row, so that an ERROR already
// recorded stays and the earlier message is joined to the new one.
const QString kSqlResultado =
    QStringLiteral("select TIPO, RES_MENSAJE from WS_RESULTADO where ID = :ID ");
const QString kSqlBorrarRes = QStringLiteral("delete from WS_RESULTADO where ID = :ID");
// A generator works outside transaction control: a rollback does not give the number back, and two
// programs cannot draw the same one. Gaps in the numbers are therefore normal.
const QString kSqlGenResultado =
    QStringLiteral("select GEN_ID(GEN_WS_RESULTADO, 1) from RDB$DATABASE");

// The exchange's texts as UTF-8 bytes, which the engine stores unchanged (see WriteRes).
const QString kSqlWriteResUtf8 = QStringLiteral(
    "update or insert into WS_RESULTADO(ID, TIPO, COD_WS, COD_OP, DATOS_ENVIO, DATOS_RECEP, "
    "COM_ENVIO, COM_RECEP, HDR_RECEP, RES_NUM, RES_MENSAJE ) values (:ID, :TIPO, :COD_WS, "
    ":COD_OP, cast(:DATOS_ENVIO as blob sub_type binary), cast(:DATOS_RECEP as blob sub_type "
    "binary), cast(:COM_ENVIO as blob sub_type binary), cast(:COM_RECEP as blob sub_type binary), "
    "cast(:HDR_RECEP as blob sub_type binary), :RES_NUM, :RES_MENSAJE) ");
// Counts how many of the five text columns have the wanted blob type and character set. WriteRes
// sends raw UTF-8 bytes when the answer is 5; a single column of another kind gives 4 and the
// texts travel as ordinary text.
const QString kSqlTextosUtf8 = QStringLiteral(
    "select count(*) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
    "rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'WS_RESULTADO' and rf.RDB$FIELD_NAME in "
    "('DATOS_ENVIO', 'DATOS_RECEP', 'COM_ENVIO', 'COM_RECEP', 'HDR_RECEP') and "
    "f.RDB$FIELD_TYPE = 261 and f.RDB$FIELD_SUB_TYPE = 1 and f.RDB$CHARACTER_SET_ID = 4");

// Cuts characters with a code below 33 from both ends: blanks, tabs, line breaks and other control
// characters. "\r\n select 1 \t" gives "select 1". A non-breaking space (160) stays, and a text
// with nothing else in it comes out empty.
QString TrimCtl(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() < 33)
        ++b;
    while (e > b && s.at(e - 1).unicode() < 33)
        --e;
    return s.mid(b, e - b);
}

// Whether TrimCtl would leave nothing, without copying a text of megabytes to find out.
bool BlankCtl(const QString& s) {
    // all_of is true for an empty range, so a null or empty text counts as blank. The scan stops
    // at the first visible character.
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 33; });
}

// The same for bytes in UTF-8, whose characters below 33 are single bytes.
bool BlankCtl(const QByteArray& s) {
    // The cast matters where char is signed: the bytes of "ñ" in UTF-8 are above 127, would
    // compare as negative numbers and so as below 33, and a text of such letters would pass for
    // blank.
    return std::all_of(s.cbegin(), s.cend(),
                       [](char c) { return static_cast<unsigned char>(c) < 33; });
}

// Quotes inside the text are not doubled or escaped: the result is for messages and traces. Text
// that goes into SQL needs QuoteSql.
QString Dq(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// NULL and the empty string come out alike, as an empty text. Code that must tell them apart has
// to ask the field itself, as LeerValorOp does.
QString FieldText(TIBSQL& q, const char* name) {
    TIBXSQLVAR& f = q.FieldByName(QString::fromLatin1(name));
    return f.IsNull() ? QString() : VarToStr(qel::detail::XsqlValue(f));
}

// A text parameter: NULL when empty after trimming.
void SetTextParam(TIBSQL& q, const char* name, const QString& value) {
    TIBXSQLVAR& p = q.ParamByName(QString::fromLatin1(name));
    // The trimming is for the test alone: a value with some visible character is stored whole, its
    // leading and trailing blanks included.
    if (BlankCtl(value))
        p.Clear();
    else
        p.SetAsString(value);
}

// A text parameter cast to a binary blob: the bytes above, NULL when empty after trimming.
// `utf8`, when given, holds the text's UTF-8 bytes.
void SetTextoUtf8(TIBSQL& q, const char* name, const QString& value,
                  const QByteArray* utf8 = nullptr) {
    TIBXSQLVAR& p = q.ParamByName(QString::fromLatin1(name));
    if (BlankCtl(value)) {
        p.Clear();
        return;
    }
    // A null array is the sign that there are no ready bytes, either because the caller gave none
    // or because Utf8SinCambios returned null. The text is then converted by Utf8ComoLaConexion.
    QByteArray bytes;
    if (utf8)
        bytes = Utf8SinCambios(*q.Database(), *utf8);
    p.SetAsBytes(bytes.isNull() ? Utf8ComoLaConexion(*q.Database(), value) : bytes);
}

bool IsSelect(const TIBSQL& q) {
    // Tells a cursor from a statement such as EXECUTE PROCEDURE. Callers rely on it to read Eof as
    // "no rows" and to decide whether stepping to a next row makes sense.
    return q.SQLType() == SQLSelect || q.SQLType() == SQLSelectForUpdate;
}

// Doubling the quotes keeps the value inside its literal: O'Brien becomes 'O''Brien'. Undoubled,
// the inner quote would end the literal and the rest would be read as SQL.
QString QuoteSql(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// URL-encoding of the placeholders' values.
QString UrlEncode(const QString& text) {
    // The per cent sign is in the list, so a value that is already encoded is encoded again: "%20"
    // becomes "%2520". Placeholder values must arrive as plain text.
    static const QByteArray kReserved = "\"#%&+/:;<=>?@[\\]^_`{|}~";
    QString out;
    const QByteArray bytes = text.toUtf8();
    for (const char ch : bytes) {
        // Works on UTF-8 bytes, so one character can give several escapes: "a/ñ" becomes
        // "a%2F%C3%B1". The unsigned copy is needed for the test above 126 and for the number
        // written in hexadecimal. In the pattern the first per cent sign stays as text and "%1"
        // takes the two digits, padded with a zero.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 33 || b > 126 || kReserved.contains(ch))
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(ch);
    }
    return out;
}

QString ExceptionText(const std::exception& e) {
    // The program's own exceptions carry their message as a QString, which is taken directly.
    // Others, such as those of the standard library, give just what(), read in the local 8-bit
    // encoding, where letters outside it are already lost.
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->Message();
    return QString::fromLocal8Bit(e.what());
}

// The signed data. A signer told to stay silent reports a failure only through its result: the
// unsigned (or empty) data must then never be sent or stored as if it were signed.
QString Firmado(TQelFirma& firma, const QString& datos) {
    QString firmado;
    if (!firma.SignXml(datos, firmado))
        throw Exception(firma.LastMsg());
    return firmado;
}

// Prepares `q` when it is not yet, fills its parameters from the exchange's rows and list and
// runs it.
void EjecutarConParams(TQelWS& ws, TIBSQL& q, TIBSQL* sqlSys, TIBSQL* sqlIni, TQelVarSL* lista) {
    // A statement that lives through several passes is prepared the first time it comes here and
    // afterwards just gets fresh parameter values.
    if (!q.Prepared())
        q.Prepare();
    ws.PonerParamsQuery(&q, sqlSys, sqlIni, lista);
    q.ExecQuery();
}

// A limit of the exchange from the operation's value `name` (a number of `unit`s, 0 for no limit;
// the default when the value is absent), in the request's units.
qint64 LimiteParam(TQelWS& ws, const QString& name, qint64 unit, qint64 max, qint64 defecto,
                   TIBSQL* sqlSys, TIBSQL* sqlIni, TQelVarSL* lista) {
    // The name is looked up as a placeholder would be, so the caller's list can set a limit for
    // one run ahead of the operation's stored value. Absent and NULL both give the default.
    const Variant value = ws.LeerParam(name, sqlSys, sqlIni, lista);
    if (VarIsEmptyOrNull(value))
        return defecto;
    const QString text = VarToStr(value).trimmed();
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || number < 0 || !(number * double(unit) <= double(max)))
        throw Exception(QStringLiteral("Valor no válido de ") + name + QStringLiteral(": ") +
                        Dq(text) + QStringLiteral(" (un número mayor o igual que 0)."));
    return qint64(number * double(unit));
}

// Copies the current row of `q` into `lista`, each column under `prefix` + its name; nothing
// when the statement has no current row.
void CopiarFila(TQelVarSL& lista, const QString& prefix, TIBSQL& q) {
    if (!q.Open() || q.Eof())
        return;
    // The prefix turns a column into a name that LeerParam can find in the list: column NUMERO
    // copied under "OLDINI$" is later read as OLDINI$NUMERO, when the row itself is gone.
    for (int i = 0; i < q.FieldCount(); ++i)
        lista.SetValorByName(prefix + q.Fields(i).Name(), qel::detail::XsqlValue(q.Fields(i)));
}

// The reply's header lines reach the final and error statements as "RESP$" followed by the
// header's name in upper case with "-" as "_" (a service that gives its result in headers, as
// Bizkaia's N3 does); a header of an earlier exchange of the same list becomes NULL.
void CopiarCabecerasRespuesta(TQelVarSL& lista, const QStringList& cabeceras) {
    // Old values become NULL, not absent. LeerParam stops at a NULL and a placeholder then gives
    // nothing, whereas an absent name would be sought in the operation's stored values and, if
    // unknown there too, left in the text as written.
    for (int i = 0; i < lista.Count(); ++i)
        if (lista[i].startsWith(QLatin1String("RESP$")))
            lista.SetValor(i, Variant::Null());
    for (const QString& linea : cabeceras) {
        const qsizetype dos = linea.indexOf(u':');
        // Skips lines without a name before the colon, such as a status line "HTTP/1.1 200 OK",
        // for which indexOf gives -1.
        if (dos <= 0)
            continue;
        // "X-Result-Code: 7" becomes RESP$X_RESULT_CODE with the value "7". The split is at the
        // first colon, so a value that contains colons itself stays whole.
        const QString nombre = linea.left(dos).trimmed().toUpper().replace(u'-', u'_');
        lista.SetValorByName(QStringLiteral("RESP$") + nombre,
                             Variant(linea.mid(dos + 1).trimmed()));
    }
}

// The value of the first reply header of that name (case-insensitive), without the media
// type's parameters; empty when there is none.
QString TipoDeCabecera(const QStringList& cabeceras, const QString& nombre) {
    // The first line with that name decides. "X-Type: application/json; charset=utf-8" asked for
    // as "x-type" gives "application/json".
    for (const QString& linea : cabeceras) {
        const qsizetype dos = linea.indexOf(u':');
        if (dos > 0 && linea.left(dos).trimmed().compare(nombre, Qt::CaseInsensitive) == 0)
            return linea.mid(dos + 1).section(u';', 0, 0).trimmed();
    }
    return QString();
}

// ---- The operations a connection loaded -------------------------------------------------------

// What Cargar reads of an operation: its row with the service's, formats, communication
// settings and the code of its authentication, and its signature definition (the definition
// as LoadFirma built it; every holder signs with a copy).
struct DefinicionOp {
    // The version of the definitions this was read under. Buscar hands the entry out just while
    // the transaction sees that same number.
    qint64 version = 0;
    QString wsTipo, opTipo, urlBase, url, sqlSelect, sqlFinal, sqlError;
    bool enviarSelectEof = false;
    QString fmtEnvTipo, fmtEnvEsquema, fmtRecTipo, fmtRecEsquema, fmtErrTipo, fmtErrEsquema;
    // The authentication is kept as a code, not as an object: Cargar loads it afresh for each
    // TQelWS, so a token saved by an earlier exchange is read from the table rather than from this
    // cache.
    QString codAut, resNumsOk, resNumsErr, codFirma;
    // The header lines of the communication settings, without the method that may lead them.
    QStringList headers;
    // Empty when the first header line is not one of the method words; Pase then chooses the
    // method by whether there is a body.
    QString metodo;
    // Null when neither the operation nor its service has a signature code.
    std::unique_ptr<TQelFirma> firma;
};

// The version of the web-service definitions (db/038_ws_version.sql) and whether this
// transaction changed them itself.
const QString kSqlVersion =
    QStringLiteral("select (select coalesce(sum(VERSION), 0) from WS_VERSION), "
                   "rdb$get_context('USER_TRANSACTION', 'WS_CAMBIO') from rdb$database");

const char kNombreCache[] = "qel_ws_operaciones";

// Per connection (a child of the database object): the operations loaded on it by service and
// operation code, each with the version it was read under. A disconnect forgets them (the next
// connection may be another database). A database without the version table keeps nothing.
// Main thread of the connection only, like its statements.
class TCacheOperaciones : public QObject {
public:
    // The database object is the parent and deletes the cache with itself. enlace_ is what hears
    // of the disconnect; without SetDatabase it would not be told, and operations of one database
    // could be served to the next.
    explicit TCacheOperaciones(TIBDatabase* db) : QObject(db), enlace_(*this) {
        setObjectName(QLatin1String(kNombreCache));
        enlace_.SetDatabase(db);
    }

    // The cache is made on first use and found again by its object name among the direct children.
    // The caller does not own it.
    static TCacheOperaciones* De(TIBDatabase* db) {
        // Only this module names a child so.
        auto* cache = static_cast<TCacheOperaciones*>(
            db->findChild<QObject*>(QLatin1String(kNombreCache), Qt::FindDirectChildrenOnly));
        return cache ? cache : new TCacheOperaciones(db);
    }

    // The version of the definitions as the transaction sees them; false when the database has
    // none or the transaction changed them (then nothing is taken from or kept here).
    bool Version(TIBTransaction* tr, qint64& version) {
        // After one failed query the version is not asked for again on this connection, so a
        // database without the table costs one error and one warning, not one for each operation.
        if (sinVersion_)
            return false;
        try {
            TSentenciaPreparada q(tr, kSqlVersion);
            q->ExecQuery();
            version = q->Fields(0).AsInt64();
            // A transaction that edited the definitions sees rows that may yet be rolled back.
            // Stored here, they would reach later transactions as if committed, so the answer is
            // false and Cargar reads without the cache.
            const bool cambiada = !q->Fields(1).IsNull();
            q->Close();
            return !cambiada;
        } catch (const EIBError& e) {
            Trace(tlWarning, QStringLiteral("TQelWS: sin versión de los servicios web (") +
                                 e.Message() + QStringLiteral("); no se guardan operaciones."));
            // Just database errors are taken as a missing version table. Other exceptions pass to
            // the caller and leave the flag alone.
            sinVersion_ = true;
            return false;
        }
    }
    // An entry of another version is treated as absent and left in place; the Guardar that follows
    // for the same key replaces it. The pointer belongs to the cache and lasts until that entry is
    // replaced or the table is emptied.
    const DefinicionOp* Buscar(const QString& clave, qint64 version) const {
        const auto it = entradas_.find(clave);
        return it != entradas_.end() && it->second->version == version ? it->second.get() : nullptr;
    }
    // Takes ownership and returns a borrowed pointer, which Cargar uses at once. Emptying comes
    // before the insertion, so the pointer returned here is not hit by it, but pointers from
    // earlier calls are.
    const DefinicionOp* Guardar(const QString& clave, std::unique_ptr<DefinicionOp> def) {
        // A program runs a bounded set of operations; one that makes codes up starts over.
        if (entradas_.size() >= kMaxEntradas)
            entradas_.clear();
        auto& entrada = entradas_[clave];
        entrada = std::move(def);
        return entrada.get();
    }

private:
    // With 64 entries present the next Guardar drops the whole table first, so it cannot grow
    // beyond this number.
    static constexpr size_t kMaxEntradas = 64;

    class Enlace : public TIBBase {
    public:
        explicit Enlace(TCacheOperaciones& cache) : TIBBase(&cache), cache_(cache) {}
        void DoAfterDatabaseDisconnect() override {
            // Both go together: the next connection may be a database that does have the version
            // table, so the note that there is none must not outlive this one.
            cache_.entradas_.clear();
            cache_.sinVersion_ = false;
            TIBBase::DoAfterDatabaseDisconnect();
        }

    private:
        TCacheOperaciones& cache_;
    };

    std::unordered_map<QString, std::unique_ptr<DefinicionOp>> entradas_;
    bool sinVersion_ = false;
    // Declared last and so destroyed first: the link is gone before the map and the flag that its
    // disconnect handler touches.
    Enlace enlace_;
};

} // namespace

// ---- Pass state of Enviar --------------------------------------------------------------------

struct EnviarState {
    // When set, a failure ends the run without an exception: it stays in ResMensaje, the
    // exchange's row and the trace, and Enviar still returns its count.
    bool quiet = false;
    // Points to the caller's list or to ownList. With the caller's, values set during the run
    // (HTTP$RESULTADO, RESP$ headers, OLDINI$ columns) are put into that list and can be read
    // there afterwards.
    TQelVarSL* lista = nullptr;
    std::unique_ptr<TQelVarSL> ownList;
    // One statement object each for the whole run. sqlIni may stay open between passes, as its
    // cursor is what the loop walks along; the others are run anew.
    std::unique_ptr<TIBSQL> sqlSys, sqlIni, sqlFinal, sqlError;
    // The savepoint of each exchange: one name for the run (the first exchange's), so that its
    // statement is prepared once; setting it again moves it to the start of the next exchange.
    std::unique_ptr<TIBSQL> sqlSavepoint;
    // Fixed in the first pass from that exchange's number, for example WS_PASE_120, and used
    // unchanged by the later ones.
    QString nombreSavepoint;
    // Exchanges the service answered acceptably, error codes listed for the operation included. A
    // pass that throws earlier is not counted.
    int count = 0;
    int pase = 0;
    // True at the start so that the loop is entered. Enviar sets it to false before each pass, and
    // so a pass that returns early ends the run.
    bool continuar = true;
    // Per pass.
    bool errorFlag = false;
    // False while the initial select is still open on further rows: a real commit would close that
    // cursor. Siguientes obeys it too.
    bool commit = true;
    // The follow-up code of the first row of the final statement. Enviar calls Siguientes when it
    // is not empty.
    QString siguiente;
    // Empty until this pass has set its savepoint, which is how FalloPase knows whether there is a
    // point to go back to.
    QString savepoint;
    // Rows of the final statement: the follow-up operation and its values.
    struct Fila {
        // Columns of the row apart from the follow-up code; Siguientes passes them as the value
        // list of the new operation.
        std::unique_ptr<TQelVarSL> valores;
        QString op;
    };
    std::vector<Fila> filas;
};

// ---- Construction ----------------------------------------------------------------------------

TQelWS::TQelWS(TIBTransaction* transaccion, const QString& codWS, const QString& codOP,
               const TQelCert* certAuthDefecto, const TQelCert* certDefecto, int opciones) {
    if (!transaccion || codWS.isEmpty() || codOP.isEmpty())
        throw Exception(QStringLiteral("TQelWS.Create error interno: un parámetro está vacío."));
    Transaccion = transaccion;
    // Remembers who owns the transaction. Active on entry means it is the caller's, which is never
    // ended here but at most committed or rolled back retaining; otherwise this object starts it
    // and ends it.
    TransActiva = transaccion->Active();
    CodWS = codWS;
    CodOP = codOP;
    Opciones = opciones;
    // The two default certificates are kept as pointers and handed on to follow-up operations, so
    // they must live as long as this object.
    CertAuthDefecto = certAuthDefecto;
    CertDefecto = certDefecto;
    // The list checks for duplicates when it is sorted, so both settings belong together: a second
    // attachment of the same entry then raises instead of sitting beside the first.
    AdjuntosEnvio.SetSorted(true);
    AdjuntosEnvio.SetDuplicates(dupError);
    AdjuntosRecep.SetSorted(true);
    AdjuntosRecep.SetDuplicates(dupError);
    try {
        Cargar();
    } catch (...) {
        // A refused or failed construction undoes only what it did itself, and ends a
        // transaction it started.
        Liberar();
        // The destructor does not run for an object whose constructor throws, hence the explicit
        // Liberar above. The commit publishes the unlocking; if it fails too, a transaction
        // started here is rolled back so that the caller gets it back inactive, and the first
        // exception is the one that goes out.
        try {
            AplicarCommit();
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TQelWS.Create: ") + ExceptionText(e));
            if (!TransActiva && Transaccion->Active())
                Transaccion->Rollback();
        }
        throw;
    }
    // The reference date LeerValorOp passes to ParseFecha, so the operation's date values are read
    // against the same moment for the life of the object.
    FechaCreacion = Now();
}

std::unique_ptr<TQelWS> TQelWS::CreateOp(TIBTransaction* transaccion, const QString& codWS,
                                         const QString& codOP, const TQelCert* certAuthDefecto,
                                         const TQelCert* certDefecto) {
    // The form Siguientes uses: it takes the operation's lock, so a follow-up that is already
    // running elsewhere is refused with an exception, and it commits retaining when the
    // transaction was already active.
    return std::make_unique<TQelWS>(transaccion, codWS, codOP, certAuthDefecto, certDefecto,
                                    kCommitRetaining | kBloquear);
}

std::unique_ptr<TIBSQL> TQelWS::NewSQL(const QString& text, TIBTransaction* transaccion) {
    // The statement is returned unprepared and belongs to the caller. Without a text it must be
    // given one before use, as AbrirSys does.
    TIBTransaction* t = transaccion ? transaccion : Transaccion;
    auto q = std::make_unique<TIBSQL>();
    q->SetDatabase(t->DefaultDatabase());
    q->SetTransaction(t);
    if (!text.isEmpty())
        q->SetSQLText(text);
    return q;
}

void TQelWS::AplicarCommit() {
    // Three cases. A transaction started here is committed for good. One that was the caller's is
    // committed retaining when kCommitRetaining is set, so its context and open cursors go on.
    // Without that option nothing happens, and the caller decides what becomes of the work.
    if (!TransActiva) {
        if (Transaccion->Active())
            Transaccion->Commit();
    } else if (Opciones & kCommitRetaining) {
        if (Transaccion->Active())
            Transaccion->CommitRetaining();
    }
}

namespace {

// Reads the operation `codWS`/`codOP` (raises when there is none, or with `bloquear` when
// another holder has it).
std::unique_ptr<DefinicionOp> LeerDefinicion(TIBTransaction* tr, const QString& codWS,
                                             const QString& codOP, bool bloquear) {
    auto def = std::make_unique<DefinicionOp>();
    TSentenciaPreparada q(tr, kSqlOp);
    q->ParamByName(QStringLiteral("COD_WS")).SetAsString(codWS);
    q->ParamByName(QStringLiteral("COD_OP")).SetAsString(codOP);
    q->ExecQuery();
    if (q->Eof())
        throw Exception(QStringLiteral("TQelWS.Create error interno: no existe el servicio ") +
                        codWS + QStringLiteral(" o la operación ") + codOP);
    // An early refusal, before the rest is read and loaded. It does not settle who gets the lock,
    // since another program may take it after this read; the row count of kSqlBloquear in Cargar
    // does.
    if (bloquear && FieldText(*q, "BLOQUEADO") == QLatin1String("S"))
        throw Exception(QStringLiteral("La operación ") + codOP + QStringLiteral(" del servicio ") +
                        codWS + QStringLiteral(" está bloqueada."));
    def->wsTipo = FieldText(*q, "WS_TIPO");
    def->opTipo = FieldText(*q, "OP_TIPO");
    def->urlBase = FieldText(*q, "URL_BASE");
    def->url = FieldText(*q, "URL");
    def->sqlSelect = TrimCtl(FieldText(*q, "SQL_SELECT"));
    def->sqlFinal = TrimCtl(FieldText(*q, "SQL_FINAL"));
    def->sqlError = TrimCtl(FieldText(*q, "SQL_ERROR"));
    def->enviarSelectEof = FieldText(*q, "ENVIAR_SELECT_EOF") == QLatin1String("S");
    def->fmtEnvTipo = FieldText(*q, "FMT_ENV_TIPO");
    def->fmtEnvEsquema = TrimCtl(FieldText(*q, "FMT_ENV_ESQUEMA"));
    def->fmtRecTipo = FieldText(*q, "FMT_REC_TIPO");
    def->fmtRecEsquema = TrimCtl(FieldText(*q, "FMT_REC_ESQUEMA"));
    def->fmtErrTipo = FieldText(*q, "FMT_ERR_TIPO");
    def->fmtErrEsquema = TrimCtl(FieldText(*q, "FMT_ERR_ESQUEMA"));
    def->codAut = FieldText(*q, "COD_AUT");
    def->resNumsOk = FieldText(*q, "RES_NUMS_OK");
    def->resNumsErr = FieldText(*q, "RES_NUMS_ERR");
    if (const QString headers = FieldText(*q, "HTTP_HEADERS"); !headers.isEmpty()) {
        // Line ends of all three kinds split the text. A final line break leaves one empty entry,
        // which is removed, but the list keeps at least one element, so first() below has
        // something to return.
        static const QRegularExpression kLineas(QStringLiteral("\r\n|\n|\r"));
        def->headers = headers.split(kLineas);
        if (def->headers.size() > 1 && def->headers.last().isEmpty())
            def->headers.removeLast();
        static const QStringList kMethods = {QStringLiteral("POST"), QStringLiteral("GET"),
                                             QStringLiteral("PUT"), QStringLiteral("HEAD")};
        // The first line is taken as the method when it is exactly one of the four words.
        // "PUT\r\nAccept: text/xml" gives the method PUT and a single header line.
        if (kMethods.contains(def->headers.first()))
            def->metodo = def->headers.takeFirst();
    }
    def->codFirma = FieldText(*q, "COD_FIRMA");
    q->Close();
    if (!def->codFirma.isEmpty())
        def->firma = LoadFirma(tr, def->codFirma);
    return def;
}

// A signature definition of its own for a holder of the operation.
std::unique_ptr<TQelFirma> CopiaFirma(const TQelFirma& firma) {
    // An object of the same kind is made first and then filled. The copy is needed because Cargar
    // puts the default certificate into the signature: done on the cached one, it would pass to
    // later holders of the operation.
    std::unique_ptr<TQelFirma> copia = GenQelFirma(firma.Dep(), QString(), nullptr);
    copia->Assign(&firma);
    return copia;
}

} // namespace

void TQelWS::Cargar() {
    // -1 stands for no exchange yet. The first pass takes it as its previous number, which becomes
    // NULL in ID_RESULTADO_ANTERIOR.
    IdResultado = -1;
    if (!Transaccion->Active())
        Transaccion->StartTransaction();
    // The definition kept on the connection while the definitions' version stays the same; a
    // lock holder reads the row itself (BLOQUEADO is not part of the definition).
    const bool bloquear = (Opciones & kBloquear) != 0;
    TIBDatabase* db = Transaccion->DefaultDatabase();
    // A lock holder goes without the cache. So does an object whose database has no version or
    // whose transaction changed the definitions, through the test that follows.
    TCacheOperaciones* cache = !bloquear && db ? TCacheOperaciones::De(db) : nullptr;
    qint64 version = 0;
    if (cache && !cache->Version(Transaccion, version))
        cache = nullptr;
    // The line break keeps pairs of codes apart that would read the same when joined: "A" with
    // "BC" and "AB" with "C" give different keys.
    const QString clave = CodWS + QLatin1Char('\n') + CodOP;
    const DefinicionOp* def = cache ? cache->Buscar(clave, version) : nullptr;
    // Holds the definition when it does not go into the cache. After Guardar has taken it this
    // pointer is null, and the signature step below reads that as "the definition is shared".
    std::unique_ptr<DefinicionOp> leida;
    if (!def) {
        leida = LeerDefinicion(Transaccion, CodWS, CodOP, bloquear);
        leida->version = version;
        def = cache ? cache->Guardar(clave, std::move(leida)) : leida.get();
    }

    WsTipo = def->wsTipo;
    OpTipo = def->opTipo;
    // Both parts are joined with a slash: base "B" and path "alta" give "B/alta". With one of them
    // empty the other is used as it stands, without a slash.
    Url = !def->urlBase.isEmpty() && !def->url.isEmpty()
              ? def->urlBase + QLatin1Char('/') + def->url
              : (def->urlBase.isEmpty() ? def->url : def->urlBase);
    SqlSelect = def->sqlSelect;
    SqlFinal = def->sqlFinal;
    SqlError = def->sqlError;
    EnviarSelectEof = def->enviarSelectEof;
    FmtEnvTipo = def->fmtEnvTipo;
    FmtEnvEsquema = def->fmtEnvEsquema;
    FmtRecTipo = def->fmtRecTipo;
    FmtRecEsquema = def->fmtRecEsquema;
    FmtErrTipo = def->fmtErrTipo;
    FmtErrEsquema = def->fmtErrEsquema;
    ResNumsOk = def->resNumsOk;
    ResNumsErr = def->resNumsErr;
    Headers = def->headers;
    Metodo = def->metodo;

    // None when the operation and the service name no authentication. The callback holds this
    // object's address, which is why Auth must not be handed to someone who outlives it.
    Auth = LoadAuth(Transaccion, def->codAut);
    if (Auth)
        Auth->SetDebugOut([this](TSDebugLevel level, const QString& msg) { LogAuth(level, msg); });
    // The default authentication certificate steps in just when the authentication is by
    // certificate and its record has no code of its own.
    if (auto* certAuth = dynamic_cast<TSAuthCert*>(Auth.get());
        certAuth && certAuth->Cert().Codigo().isEmpty())
        certAuth->Cert().AssignSiNoVacio(CertAuthDefecto);
    // A copy of the default certificate, used to complete the signature here and the signatures of
    // operations that INSOP embeds.
    if (CertDefecto && !CertDefecto->IsEmpty()) {
        Cert = std::make_unique<TQelCert>();
        Cert->AssignSiNoVacio(CertDefecto);
    }
    if (def->firma) {
        // A definition read for this object alone gives up its signature; a cached one must keep
        // it for the next holder, so this object gets a copy.
        Firma = leida ? std::move(leida->firma) : CopiaFirma(*def->firma);
        if (Firma->Cert())
            Firma->Cert()->AssignSiNoVacio(Cert.get());
    }

    // Taken last, so a failure while loading leaves no lock behind. Exactly one changed row means
    // the lock was free and is now ours; 0 means somebody else set it since the row was read.
    // lockTaken_ is set before the commit so that Liberar undoes it if the commit fails.
    if (bloquear) {
        auto q = NewSQL(kSqlBloquear);
        q->ParamByName(QStringLiteral("COD_WS")).SetAsString(CodWS);
        q->ParamByName(QStringLiteral("COD_OP")).SetAsString(CodOP);
        q->ExecQuery();
        if (q->RowsAffected() != 1)
            throw Exception(QStringLiteral("La operación ") + CodOP +
                            QStringLiteral(" del servicio ") + CodWS +
                            QStringLiteral(" está bloqueada."));
        lockTaken_ = true;
    }
    AplicarCommit();
}

void TQelWS::Liberar() noexcept {
    try {
        // An exchange changes no more than an OAuth2 token, which an ordinary user may write.
        if (auto* oauth = qobject_cast<TSOAuth2*>(Auth.get());
            oauth && oauth->Modified() && !oauth->Codigo().isEmpty())
            SaveAuthToken(Transaccion, oauth);
        else if (Auth && Auth->Modified())
            SaveAuth(Transaccion, Auth.get());
    } catch (const std::exception& e) {
        // A failure to save the authentication is traced and does not stop the unlocking below,
        // without which the operation would stay blocked for everyone. Nothing is raised, as the
        // method runs in the destructor.
        Trace(tlError, QStringLiteral("TQelWS.Destroy: ") + ExceptionText(e));
    }
    if (!lockTaken_)
        return;
    try {
        if (!Transaccion->Active())
            Transaccion->StartTransaction();
        auto q = NewSQL(kSqlDesbloquear);
        q->ParamByName(QStringLiteral("COD_WS")).SetAsString(CodWS);
        q->ParamByName(QStringLiteral("COD_OP")).SetAsString(CodOP);
        q->ExecQuery();
        // Cleared once the update has run, before the commit, so a second call does not try again.
        lockTaken_ = false;
        AplicarCommit();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TQelWS.Destroy: ") + ExceptionText(e));
    }
}

TQelWS::~TQelWS() {
    Liberar();
}

void TQelWS::LogAuth(TSDebugLevel level, const QString& text) {
    // The order must follow TSDebugLevel, whose values 0 to 3 index this table: sdlWarning is 2
    // and gives tlWarning. A level outside the range is traced as an error.
    static constexpr TTraceLevel kLevels[] = {tlTrace, tlInfo, tlWarning, tlError};
    const int index = int(level);
    Trace(index >= 0 && index < 4 ? kLevels[index] : tlError, text);
}

// ---- Parameters ------------------------------------------------------------------------------

Variant TQelWS::LeerParam(const QString& name, TIBSQL* sqlSys, TIBSQL* sqlIni, TQelVarSL* lista) {
    // Finds a value by name, in this order: the column of the SYS$ or INI$ row, the caller's list,
    // the operation's stored values. The result has three meanings that callers tell apart: Empty
    // is an unknown name, Null a known value without content, anything else the value. Names are
    // matched to their prefix in any case, and the four characters of "SYS$" or "INI$" are cut to
    // get the column.
    Variant value;
    const QString upper = name.toUpper();
    if (upper.startsWith(QLatin1String("SYS$")) && sqlSys) {
        if (sqlSys->Open() && !sqlSys->Eof())
            if (const int idx = sqlSys->FieldIndex(name.mid(4)); idx >= 0)
                value = qel::detail::XsqlValue(sqlSys->Fields(idx));
    } else if (upper.startsWith(QLatin1String("INI$")) && sqlIni) {
        if (sqlIni->Open() && !sqlIni->Eof())
            if (const int idx = sqlIni->FieldIndex(name.mid(4)); idx >= 0)
                value = qel::detail::XsqlValue(sqlIni->Fields(idx));
    }
    // Just Empty goes on searching. A column that exists and is NULL has settled the matter, and
    // nothing in the list can replace it. A closed statement or a column it does not have leads
    // here, which is how FalloPase can run SqlError from copied rows.
    if (VarIsEmpty(value)) {
        QString key = name;
        bool prefixed = false;
        for (const char* prefix : {"OLDINI$", "INI$", "SYS$"}) {
            const QString p = QString::fromLatin1(prefix);
            if (upper.startsWith(p)) {
                // The prefix is put in upper case and the rest left as written: "ini$Total" is
                // looked up as "INI$Total". Prefixed names belong to rows, so they are not sought
                // in WS_OP_PARAM.
                key = p + name.mid(p.size());
                prefixed = true;
                break;
            }
        }
        if (lista)
            value = lista->GetValorByName(key);
        // Looked up for every value no row gives, several times per exchange; the operation's
        // values do not change while it runs: each is read once per object (kept apart when
        // read quietly, as a credential is not read as a date).
        if (!prefixed && VarIsEmpty(value)) {
            const QString clave = quietValues_ ? QStringLiteral("\x01") + key : key;
            const auto it = valoresOp_.constFind(clave);
            if (it != valoresOp_.cend()) {
                value = it.value();
            } else {
                value = LeerValorOp(key);
                // An unknown name is stored as well, as Empty, so it costs one query and not one
                // for each use.
                valoresOp_.insert(clave, value);
            }
        }
    }
    Trace(tlTrace, QStringLiteral("LeerParam(") + name + QStringLiteral(" -> ") +
                       (quietValues_ ? QStringLiteral("***") : VarToDebugStr(value)) +
                       QLatin1Char(')'));
    return value;
}

const QByteArray* TQelWS::BytesDeDatosEnvio(const QString& texto) const {
    // Compares the shared buffer, not the characters. While the text is still the one the export
    // gave, its UTF-8 bytes can be reused; once signing or another assignment has replaced it, the
    // buffers differ and the caller must convert. Bytes of an older text are thus not sent or
    // stored for a newer one.
    return !datosEnvioUtf8_.isEmpty() && texto.isSharedWith(datosEnvioDe_) ? &datosEnvioUtf8_
                                                                           : nullptr;
}

Variant TQelWS::LeerValorOp(const QString& key) {
    Trace(tlTrace, QStringLiteral("...buscar ") + key + QStringLiteral(" en WS_OP_PARAM..."));
    if (!Transaccion->Active())
        Transaccion->StartTransaction();
    TSentenciaPreparada q(Transaccion, kSqlParam);
    q->ParamByName(QStringLiteral("COD_WS")).SetAsString(CodWS);
    q->ParamByName(QStringLiteral("COD_OP")).SetAsString(CodOP);
    q->ParamByName(QStringLiteral("NOMBRE")).SetAsString(key);
    q->ExecQuery();
    // Stays Empty when there is no row, which tells LeerParam that the operation does not know the
    // name.
    Variant value;
    if (!q->Eof()) {
        TIBXSQLVAR& f = q->Fields(0);
        if (f.IsNull()) {
            value = Variant::Null();
        } else {
            const QString text = f.AsString();
            // Zero means "not a date": when ParseFecha leaves it at 0, or is not called for a
            // credential, the value is returned as text.
            TDateTime fecha = 0;
            QString normal;
            // A credential is text: the date reader would trace it.
            if (!quietValues_)
                ParseFecha(text, fecha, QStringLiteral("_FE"), normal, FechaCreacion);
            value = fecha != 0 ? Variant::FromDate(fecha) : Variant(text);
        }
    }
    q->Close();
    return value;
}

QString TQelWS::PonerParamsStr(const QString& text, TIBSQL* sqlSys, TIBSQL* sqlIni,
                               TQelVarSL* lista, bool encode) {
    // Placeholders have the form %%name%% or %%name|format%%. With INI$ID at 5, "id=%%INI$ID%%"
    // gives "id=5". The text is read once from left to right, so a value that itself contains "%%"
    // is not expanded again.
    const QString open = QStringLiteral("%%");
    QString result;
    bool seen = false;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.mid(i, 2) != open) {
            result += text.at(i);
            ++i;
            continue;
        }
        // The backslash has already been copied by the step before and stays in the result. If no
        // closing pair follows, just the two characters are copied and reading goes on behind
        // them.
        if (i > 0 && text.at(i - 1) == u'\\') {
            // An escaped placeholder is copied whole, its closing pair included.
            const qsizetype close = text.indexOf(open, i + 2);
            const qsizetype end = close < 0 ? i + 2 : close + 2;
            result += text.mid(i, end - i);
            i = end;
            continue;
        }
        const qsizetype close = text.indexOf(open, i + 2);
        if (close < 0)
            throw Exception(QStringLiteral("Error en el formato de parámetros de ") + Dq(text) +
                            QStringLiteral(": Parámetro ") + Dq(text.mid(i + 2)) +
                            QStringLiteral(" sin cerrar."));
        const QString content = text.mid(i + 2, close - i - 2);
        // The first bar separates name and format; later ones belong to the format.
        const qsizetype bar = content.indexOf(u'|');
        const QString name = bar < 0 ? content : content.left(bar);
        const QString format = bar < 0 ? QString() : content.mid(bar + 1);
        if (!name.isEmpty())
            seen = true;
        const Variant value = LeerParam(name, sqlSys, sqlIni, lista);
        Trace(tlTrace, QStringLiteral("LeerParam(") + name + QStringLiteral("): ") +
                           (quietValues_ ? QStringLiteral("***") : VarToDebugStr(value)));
        QString piece;
        // An unknown name leaves its placeholder in the text, format included. A NULL adds
        // nothing. Other values go through the format, and when FormatearValor returns false, or
        // there is none, the plain text form is used.
        if (VarIsEmpty(value)) {
            piece = open + content + open;
        } else if (!VarIsNull(value)) {
            bool formatted = false;
            if (bar >= 0)
                formatted = TQelDBParser::FormatearValor(Transaccion, value, format, piece,
                                                         QStringLiteral("Param ") + Dq(name),
                                                         QChar(), QChar());
            if (!formatted)
                piece = VarToStr(value);
        }
        // Just the inserted piece is encoded, so the slashes and question marks of the address
        // itself keep their meaning.
        result += encode ? UrlEncode(piece) : piece;
        i = close + 2;
    }
    if (seen)
        Trace(tlTrace, QStringLiteral("TQelWS.PonerParamsStr(") + Dq(text) + QStringLiteral("): ") +
                           (quietValues_ ? QStringLiteral("***") : Dq(result)));
    return result;
}

void TQelWS::PonerParamsQuery(TIBSQL* query, TIBSQL* sqlSys, TIBSQL* sqlIni, TQelVarSL* lista) {
    TIBXSQLDA& params = query->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& p = params[i];
        const Variant value = LeerParam(p.Name(), sqlSys, sqlIni, lista);
        // A parameter has no text to stay in, so an unknown name becomes NULL here like a known
        // NULL. The names are those of the statement: :INI$ID takes column ID of the initial row.
        if (VarIsEmptyOrNull(value))
            p.Clear();
        else
            qel::detail::StoreXsqlValue(p, value);
    }
}

Variant TQelWS::INSOP(TQelDBParser* parser, const QString& func, const TQelVarArr& params) {
    // Handler of the template function INSOP: it exports another operation of the same service
    // over the rows the outer template is using, signs the result and returns it as a value. An
    // Empty result marks a function that is not handled here.
    if (func != QLatin1String("INSOP"))
        return Variant();
    const QString prefix =
        parser->PosActualStr() + QStringLiteral(" error en función ") + func + QStringLiteral(": ");
    if (params.size() != 1)
        throw EQelParser(prefix + QStringLiteral("Número de parámetros erróneo (") +
                         QString::number(params.size()) + QStringLiteral(")."));
    const QString operacion = VarToStr(params.front());
    QString tipo, esquema, codFirma;
    {
        auto q = NewSQL(kSqlInsOp);
        q->ParamByName(QStringLiteral("COD_WS")).SetAsString(CodWS);
        q->ParamByName(QStringLiteral("COD_OP")).SetAsString(operacion);
        q->ExecQuery();
        if (q->Eof())
            throw EQelParser(prefix + QStringLiteral("No existe la operación ") + operacion);
        tipo = FieldText(*q, "FMT_ENV_TIPO");
        esquema = FieldText(*q, "FMT_ENV_ESQUEMA");
        codFirma = FieldText(*q, "COD_FIRMA");
    }
    std::unique_ptr<TQelDBParser> inner;
    if (tipo == QLatin1String("XML"))
        inner = std::make_unique<TQelDBXmlParser>(parser->SqlSys(), parser->SqlIni());
    else if (tipo == QLatin1String("JSON"))
        inner = std::make_unique<TQelDBJsonParser>(parser->SqlSys(), parser->SqlIni());
    else
        throw EQelParser(prefix + QStringLiteral("Exportaciones al tipo ") + Dq(tipo) +
                         QStringLiteral(" de momento no están soportadas."));
    inner->SetEsquema(esquema);
    inner->Exportar();
    QString datos = inner->GetDatos();
    inner.reset();
    // The embedded document gets its own signature before it is returned, so the outer signature
    // is made over the already signed part. Empty data is not signed.
    if (!datos.isEmpty() && !codFirma.isEmpty()) {
        if (auto firma = LoadFirma(Transaccion, codFirma)) {
            if (firma->Cert())
                firma->Cert()->AssignSiNoVacio(Cert.get());
            datos = Firmado(*firma, datos);
        }
    }
    return Variant(datos);
}

// ---- Exchange record -------------------------------------------------------------------------

void TQelWS::ResetResultado() {
    // The state a record starts from. Pase must read IdResultado before calling this, since the
    // number is lost here. The received attachments are not touched; Pase clears them itself.
    Tipo = QStringLiteral("INICIADO");
    IdResultado = -1;
    DatosEnvio.clear();
    datosEnvioDe_.clear();
    datosEnvioUtf8_.clear();
    DatosRecep.clear();
    ComEnvio.clear();
    ComRecep.clear();
    ResMensaje.clear();
    RespHeaders.clear();
    ResNum = 0;
}

bool TQelWS::EsResNumOk(const QString& code) const {
    // GetTokenS2 eats its text, so it works on a copy. Codes are separated by ";" or "," and
    // compared as trimmed text: the list "201; 204" contains "204". An empty list accepts nothing
    // beyond what Pase accepts by itself.
    QString rest = ResNumsOk, token;
    while (GetTokenS2(rest, token, {QStringLiteral(";"), QStringLiteral(",")}, TQelCharSet("\"")))
        if (token.trimmed() == code.trimmed())
            return true;
    return false;
}

bool TQelWS::EsResNumErr(const QString& code) const {
    // Same reading over the error codes. Pase treats such a code as an answer with an error in it,
    // not as a failed communication.
    QString rest = ResNumsErr, token;
    while (GetTokenS2(rest, token, {QStringLiteral(";"), QStringLiteral(",")}, TQelCharSet("\"")))
        if (token.trimmed() == code.trimmed())
            return true;
    return false;
}

namespace {

// Exchanges whose row could not be closed after a failure (its write failed too: a full disk):
// the next row this program writes to the same database closes them, so that none stays
// 'INICIADO' once writing works again. Main thread only, as the exchanges are.
struct FilaSinCerrar {
    // Connections are told apart by name, not by object: the row can be closed through a later
    // connection to the same database.
    QString base; // the database's name
    qint32 id;
    QString tipo;
    QString mensaje;
};
QList<FilaSinCerrar>& FilasSinCerrar() {
    static QList<FilaSinCerrar> filas;
    return filas;
}

// Closes the rows left open on the database of `t`, in `t`; those that still fail stay listed.
void CerrarFilasPendientes(TIBTransaction* t) {
    QList<FilaSinCerrar>& filas = FilasSinCerrar();
    // The index moves on just when an entry is kept. After removeAt the next entry sits at the
    // same position, and stepping would skip it.
    for (qsizetype i = 0; i < filas.size();) {
        const FilaSinCerrar& f = filas[i];
        if (!t->DefaultDatabase() || f.base != t->DefaultDatabase()->DatabaseName()) {
            ++i;
            continue;
        }
        try {
            // The condition on 'INICIADO' protects a row that was closed in the meantime: the
            // update then changes nothing and the entry is dropped from the list as well.
            TSentenciaPreparada q(
                t, QStringLiteral("update WS_RESULTADO set TIPO = :TIPO, RES_MENSAJE = "
                                  ":RES_MENSAJE where ID = :ID and TIPO = 'INICIADO'"));
            q->ParamByName(QStringLiteral("ID")).SetAsInteger(f.id);
            SetTextParam(*q, "TIPO", f.tipo);
            SetTextParam(*q, "RES_MENSAJE", f.mensaje);
            q->ExecQuery();
            filas.removeAt(i);
        } catch (const std::exception& e) {
            Trace(tlWarning, QStringLiteral("TQelWS.WriteRes: ") + ExceptionText(e));
            ++i;
        }
    }
}

} // namespace

void TQelWS::WriteRes(bool commit) {
    // Writes the current exchange into its row, creating it or changing it. With
    // TransaccionResultado the record goes through that transaction and is committed at once, so
    // it outlives a rollback of the work; otherwise it shares the work's transaction and `commit`
    // says whether to commit.
    Trace(tlTrace, QStringLiteral("TQelWS.WriteRes..."));
    TIBTransaction* t = TransaccionResultado ? TransaccionResultado : Transaccion;
    // A transaction started here has no one else to end it, so the commit is forced.
    if (!t->Active()) {
        commit = true;
        t->StartTransaction();
    }
    if (!FilasSinCerrar().isEmpty())
        CerrarFilasPendientes(t);
    // ERROR is sticky: if the row already says so, by a statement of the operation for instance, a
    // later OK does not cover it. Its message is kept too, joined behind the new one.
    QString estado = Tipo;
    QString mensaje = ResMensaje;
    // True when this object's last committed write was this very row. The members escrito... then
    // stand in for reading it back.
    const bool repetido = TransaccionResultado && escritoId_ == IdResultado;
    // Both statements run two or three times per exchange: prepared once per connection. The
    // row this object wrote and committed through TransaccionResultado holds what it wrote, and
    // an exchange's number fresh from the generator has no row yet: neither is read back.
    const bool nuevo = sinFilaId_ == IdResultado;
    sinFilaId_ = -1;
    if (repetido) {
        if (escritoTipo_ == QLatin1String("ERROR"))
            estado = QStringLiteral("ERROR");
        mensaje = ConcatSep(ResMensaje, escritoMensaje_, QStringLiteral("\r\n"), QLatin1Char('"'));
    } else if (!nuevo) {
        TSentenciaPreparada q(t, kSqlResultado);
        q->ParamByName(QStringLiteral("ID")).SetAsInteger(IdResultado);
        q->ExecQuery();
        if (!q->Eof()) {
            if (FieldText(*q, "TIPO") == QLatin1String("ERROR"))
                estado = QStringLiteral("ERROR");
            mensaje = ConcatSep(ResMensaje, FieldText(*q, "RES_MENSAJE"), QStringLiteral("\r\n"),
                                QLatin1Char('"'));
        }
    }
    static const char* const kTextos[5] = {"DATOS_ENVIO", "DATOS_RECEP", "COM_ENVIO", "COM_RECEP",
                                           "HDR_RECEP"};
    // Same order as kTextos, since both are walked with one index. The header lines are closed
    // with a line break each, and no headers at all give an empty text, which is stored as NULL.
    const QString textos[5] = {DatosEnvio, DatosRecep, ComEnvio, ComRecep,
                               RespHeaders.isEmpty() ? QString()
                                                     : RespHeaders.join("\r\n") + "\r\n"};
    // An exchange's texts run to megabytes (a sheet's request). Sent as text in the connection's
    // code page, each would be converted by the engine into the columns' UTF-8, at a cost above
    // the rest of the exchange (for a small one too: the engine guards every conversion with a
    // round of signal-handler calls); they go as the UTF-8 bytes that conversion gives, in a
    // binary blob that the engine stores in the text column unchanged. Only when the columns are
    // UTF-8 and the connection converts at all; the columns are looked up once per connection of
    // this object.
    const TIBDatabase* base = t->DefaultDatabase();
    bool utf8 = base && ConexionConvierteTextos(*base);
    if (utf8) {
        // The answer holds for one database object; another one is asked again.
        if (textosUtf8Base_ != base) {
            TSentenciaPreparada q(t, kSqlTextosUtf8);
            q->ExecQuery();
            textosUtf8_ = q->Fields(0).AsInteger() == 5;
            q->Close();
            textosUtf8Base_ = base;
        }
        utf8 = textosUtf8_;
    }
    // The request's bytes, when they are still those of the text being written.
    const QByteArray* bytesEnvio = BytesDeDatosEnvio(textos[0]);
    const auto ponerTexto = [utf8, &textos, bytesEnvio](TIBSQL& q, const char* name,
                                                        const QString& value) {
        // The request's text is recognised by its address in the array, which works because the
        // value is passed by reference. The ready bytes belong to that text alone; the other four
        // are converted.
        if (utf8)
            SetTextoUtf8(q, name, value, &value == &textos[0] ? bytesEnvio : nullptr);
        else
            SetTextParam(q, name, value);
    };
    // Forgotten before writing: if a statement below throws, the next call must not take the kept
    // copy for what is in the row.
    escritoId_ = -1;
    bool escrito = false;
    if (repetido) {
        QString sql = QStringLiteral(
            "update WS_RESULTADO set TIPO = :TIPO, RES_NUM = :RES_NUM, RES_MENSAJE = :RES_MENSAJE");
        // Names just the texts that differ from the last write, so a request of megabytes already
        // stored is not sent again when the reply arrives. The loop that fills the parameters must
        // use the same test, or a parameter would be missing or unknown.
        for (int i = 0; i < 5; ++i)
            if (textos[i] != escrito_[i])
                sql += (utf8 ? QStringLiteral(", %1 = cast(:%1 as blob sub_type binary)")
                             : QStringLiteral(", %1 = :%1"))
                           .arg(QLatin1String(kTextos[i]));
        sql += QStringLiteral(" where ID = :ID");
        TSentenciaPreparada q(t, sql);
        q->ParamByName(QStringLiteral("ID")).SetAsInteger(IdResultado);
        SetTextParam(*q, "TIPO", estado);
        for (int i = 0; i < 5; ++i)
            if (textos[i] != escrito_[i])
                ponerTexto(*q, kTextos[i], textos[i]);
        q->ParamByName(QStringLiteral("RES_NUM")).SetAsInteger(ResNum);
        SetTextParam(*q, "RES_MENSAJE", mensaje);
        q->ExecQuery();
        // No row changed means it has gone since; the full statement below then writes it anew.
        escrito = q->RowsAffected() == 1;
    }
    if (!escrito) {
        TSentenciaPreparada q(t, utf8 ? kSqlWriteResUtf8 : kSqlWriteRes);
        q->ParamByName(QStringLiteral("ID")).SetAsInteger(IdResultado);
        SetTextParam(*q, "TIPO", estado);
        SetTextParam(*q, "COD_WS", CodWS);
        SetTextParam(*q, "COD_OP", CodOP);
        for (int i = 0; i < 5; ++i)
            ponerTexto(*q, kTextos[i], textos[i]);
        q->ParamByName(QStringLiteral("RES_NUM")).SetAsInteger(ResNum);
        SetTextParam(*q, "RES_MENSAJE", mensaje);
        q->ExecQuery();
    }
    if (TransaccionResultado) {
        // Kept after the commit, never before: these copies claim that the row holds them. Blank
        // messages are stored as NULL, so the copy is made empty to match.
        TransaccionResultado->CommitRetaining();
        escritoId_ = IdResultado;
        for (int i = 0; i < 5; ++i)
            escrito_[i] = textos[i];
        escritoTipo_ = estado;
        escritoMensaje_ = TrimCtl(mensaje).isEmpty() ? QString() : mensaje; // as it reads back
    } else if (commit) {
        AplicarCommit();
    }
    Trace(tlTrace, QStringLiteral("...TQelWS.WriteRes"));
}

void TQelWS::DeleteRes() {
    Trace(tlTrace, QStringLiteral("TQelWS.DeleteRes..."));
    TIBTransaction* t = TransaccionResultado ? TransaccionResultado : Transaccion;
    if (!t->Active())
        t->StartTransaction();
    // The row is about to go, so the copies of what it held must not be trusted by a later
    // WriteRes.
    escritoId_ = -1;
    TSentenciaPreparada q(t, kSqlBorrarRes);
    q->ParamByName(QStringLiteral("ID")).SetAsInteger(IdResultado);
    q->ExecQuery();
    if (TransaccionResultado)
        TransaccionResultado->CommitRetaining();
    else
        AplicarCommit();
    Trace(tlTrace, QStringLiteral("...TQelWS.DeleteRes"));
}

// ---- Common steps ----------------------------------------------------------------------------

QString TQelWS::TextoSys(qint32 id, qint32 anterior) const {
    // The codes go into the text as literals: their quotes are doubled.
    return QStringLiteral("select %1 as ID_RESULTADO, %2 as ID_RESULTADO_ANTERIOR, %3 as "
                          "COD_WS, %4 as COD_OP, a.CLAVE_INSTALACION, "
                          "a.CLAVE_INSTALACION_GRUPO from EMPRESA a")
        .arg(QString::number(id),
             anterior == -1 ? QStringLiteral("NULL") : QString::number(anterior), QuoteSql(CodWS),
             QuoteSql(CodOP));
}

void TQelWS::AbrirSys(TIBSQL& sqlSys, qint32 id, qint32 anterior) {
    // The numbers are literals in this text, so it is set anew on each call. AbrirSysEnviar is the
    // form for repeated use, with the numbers as parameters.
    if (sqlSys.Open())
        sqlSys.Close();
    sqlSys.SetSQLText(TextoSys(id, anterior));
    sqlSys.ExecQuery();
}

QString TQelWS::TextoSysEnviar() const {
    // The same row as TextoSys's, the exchanges' numbers as parameters: one statement prepared
    // for every exchange of the run.
    return QStringLiteral("select cast(:ID_RESULTADO as integer) as ID_RESULTADO, "
                          "cast(:ID_RESULTADO_ANTERIOR as integer) as ID_RESULTADO_ANTERIOR, %1 "
                          "as COD_WS, %2 as COD_OP, a.CLAVE_INSTALACION, "
                          "a.CLAVE_INSTALACION_GRUPO from EMPRESA a")
        .arg(QuoteSql(CodWS), QuoteSql(CodOP));
}

void TQelWS::AbrirSysEnviar(TIBSQL& sqlSys, qint32 id, qint32 anterior) {
    // A pass that ended early or failed leaves the row of the previous exchange open; it is closed
    // before the new numbers go in. A previous number of -1 becomes NULL.
    if (sqlSys.Open())
        sqlSys.Close();
    sqlSys.ParamByName(QStringLiteral("ID_RESULTADO")).SetAsInteger(id);
    if (anterior == -1)
        sqlSys.ParamByName(QStringLiteral("ID_RESULTADO_ANTERIOR")).Clear();
    else
        sqlSys.ParamByName(QStringLiteral("ID_RESULTADO_ANTERIOR")).SetAsInteger(anterior);
    sqlSys.ExecQuery();
}

bool TQelWS::AbrirIni(TIBSQL& sqlIni, TIBSQL* sqlSys, TQelVarSL* lista) {
    // No INI$ row is passed, as this statement is the one that provides it. Its parameters come
    // from the SYS$ row, the list (the OLDINI$ columns of the previous row among them) and the
    // operation's values.
    EjecutarConParams(*this, sqlIni, sqlSys, nullptr, lista);
    // A select without rows means there is nothing to do, and false tells the caller to stop. For
    // another kind of statement Eof just means that it returns no data, and the work goes on
    // without an INI$ row.
    if (IsSelect(sqlIni) && sqlIni.Eof()) {
        Trace(tlTrace, QStringLiteral("...no continuar, qIni es Eof..."));
        sqlIni.Close();
        return false;
    }
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, DumpIBSQL(&sqlIni));
    if (sqlIni.Eof()) {
        Trace(tlTrace, QStringLiteral("qIni es un EXECUTE PROCEDURE que no devuelve datos, lo "
                                      "podemos cerrar."));
        sqlIni.Close();
    }
    return true;
}

std::unique_ptr<TQelDBParser> TQelWS::NuevoParser(const QString& kind, TIBSQL* sqlSys,
                                                  TIBSQL* sqlIni, const QString& errorPrefix) {
    std::unique_ptr<TQelDBParser> parser;
    // A closed statement is passed as none, so the template is not given a statement without a
    // row.
    TIBSQL* ini = sqlIni && sqlIni->Open() ? sqlIni : nullptr;
    if (kind == QLatin1String("XML"))
        parser = std::make_unique<TQelDBXmlParser>(sqlSys, ini);
    else if (kind == QLatin1String("JSON"))
        parser = std::make_unique<TQelDBJsonParser>(sqlSys, ini);
    else
        throw Exception(errorPrefix + Dq(kind) +
                        QStringLiteral(" de momento no están soportadas."));
    // Lets templates call INSOP. The parser keeps this object's address, so it must not outlive
    // it; the callers here hold parsers in local scopes.
    parser->OnFunc = [this](TQelDBParser* p, const QString& f, const TQelVarArr& a) {
        return INSOP(p, f, a);
    };
    return parser;
}

// ---- Crear and Leer --------------------------------------------------------------------------

QString TQelWS::Crear(bool, TQelVarSL* valores) {
    // Builds and signs the data an exchange would send, without sending and without a WS_RESULTADO
    // row: the SYS$ row gets -1 as its number and NULL as the previous one. An empty result means
    // the initial select had no rows or the template produced nothing.
    Trace(tlTrace, QStringLiteral("TQelWS.Crear(") + CodWS + u',' + CodOP + QStringLiteral(")..."));
    if (FmtEnvEsquema.isEmpty())
        throw Exception(QStringLiteral("Operación sin esquema de envío, no se pueden crear los "
                                       "datos de envío."));
    QString result;
    if (!Transaccion->Active())
        Transaccion->StartTransaction();
    // Both statements have the same text on every call: they come prepared from the
    // connection's pool.
    TSentenciaPreparada sqlSys(Transaccion, TextoSys(-1, -1));
    // Stays without a value when the operation has no initial select; the template then works with
    // the SYS$ row alone.
    std::optional<TSentenciaPreparada> ini;
    if (!SqlSelect.isEmpty())
        ini.emplace(Transaccion, SqlSelect);
    TIBSQL* sqlIni = ini ? ini->get() : nullptr;
    sqlSys->ExecQuery();
    if (sqlIni && !AbrirIni(*sqlIni, sqlSys.get(), valores))
        return result;
    Trace(tlTrace, QStringLiteral("...crear los datos a enviar..."));
    {
        auto parser =
            NuevoParser(FmtEnvTipo, sqlSys.get(), sqlIni, QStringLiteral("Exportaciones al tipo "));
        parser->SetEsquema(FmtEnvEsquema);
        parser->Exportar();
        result = parser->GetDatos();
    }
    if (!result.isEmpty() && Firma)
        result = Firmado(*Firma, result);
    if (sqlIni && sqlIni->Open())
        sqlIni->Close();
    sqlSys->Close();
    AplicarCommit();
    Trace(tlTrace, QStringLiteral("...TQelWS.Crear(") + CodWS + u',' + CodOP + u')');
    return result;
}

void TQelWS::Leer(const QString& datos, bool, TQelVarSL* valores) {
    // The last argument keeps the final statement from running: this reads data into the database
    // without the consequences an exchange would have.
    LeerDatos(datos, valores, false);
}

void TQelWS::LeerRespuesta(const QString& datos, const QStringList& cabeceras, TQelVarSL* valores) {
    // The headers need a list to travel in, so one is made when the caller brings none. They go in
    // before the reading, because SqlFinal may name them as RESP$ values.
    TQelVarSL propios;
    TQelVarSL* lista = valores ? valores : &propios;
    CopiarCabecerasRespuesta(*lista, cabeceras);
    LeerDatos(datos, lista, true);
}

void TQelWS::LeerDatos(const QString& datos, TQelVarSL* valores, bool final) {
    Trace(tlTrace, QStringLiteral("TQelWS.Leer(") + CodWS + u',' + CodOP + QStringLiteral(")..."));
    if (FmtRecEsquema.isEmpty())
        throw Exception(
            QStringLiteral("Operación sin esquema de recepción, no se pueden leer los datos."));
    auto sqlSys = NewSQL();
    std::unique_ptr<TIBSQL> sqlIni = SqlSelect.isEmpty() ? nullptr : NewSQL(SqlSelect);
    if (!Transaccion->Active())
        Transaccion->StartTransaction();
    // An ID_RESULTADO in the caller's list ties what is imported to that existing exchange, as
    // SYS$ID_RESULTADO. Without it the number is -1.
    const Variant id =
        valores ? valores->GetValorByName(QStringLiteral("ID_RESULTADO")) : Variant();
    AbrirSys(*sqlSys, VarIsEmptyOrNull(id) ? -1 : VarToInt(id), -1);
    if (sqlIni && !AbrirIni(*sqlIni, sqlSys.get(), valores))
        return;
    Trace(tlTrace, QStringLiteral("...leer los datos..."));
    bool ok = false;
    {
        auto parser = NuevoParser(FmtRecTipo, sqlSys.get(), sqlIni.get(),
                                  QStringLiteral("Importaciones al tipo "));
        parser->SetEsquema(FmtRecEsquema);
        parser->SetDatos(datos);
        ok = parser->Importar();
    }
    // A reply the receiving template does not recognise gets one more try with the error template.
    // An exception inside Importar is not caught here and goes straight to the caller, unlike in
    // Pase.
    if (!ok) {
        if (FmtErrEsquema.isEmpty())
            throw Exception(QStringLiteral("No se ha podido analizar los datos recibidos."));
        Trace(tlTrace, QStringLiteral("...probar importar formato de error..."));
        auto parser = NuevoParser(FmtErrTipo, sqlSys.get(), sqlIni.get(),
                                  QStringLiteral("Importaciones del tipo "));
        parser->SetEsquema(FmtErrEsquema);
        parser->SetDatos(datos);
        if (!parser->Importar())
            throw Exception(QStringLiteral(
                "No se ha podido analizar los datos recibidos ni con el formato de error."));
    } else if (final && !SqlFinal.isEmpty()) {
        // What the exchange runs after a reply it read with the reply template.
        Trace(tlTrace,
              QStringLiteral("...ejecutar el sql final ") + Dq(SqlFinal) + QStringLiteral("..."));
        auto f = NewSQL(SqlFinal);
        EjecutarConParams(*this, *f, sqlSys.get(), sqlIni.get(), valores);
        if (f->Open())
            f->Close();
    }
    if (sqlIni && sqlIni->Open())
        sqlIni->Close();
    sqlSys->Close();
    AplicarCommit();
    Trace(tlTrace, QStringLiteral("...TQelWS.Leer(") + CodWS + u',' + CodOP + u')');
}

// ---- Enviar ----------------------------------------------------------------------------------

int TQelWS::Enviar(bool quiet, TQelVarSL* valores) {
    Trace(tlTrace,
          QStringLiteral("TQelWS.Enviar(") + CodWS + u',' + CodOP + QStringLiteral(")..."));
    // Runs passes until one does not ask for another. The result is the number of answered
    // exchanges, which can be above 0 even when a later pass failed.
    EnviarState st;
    st.quiet = quiet;
    // Clears the number of an earlier run as well, so the first exchange of this one has no
    // previous one.
    ResetResultado();
    st.sqlSys = NewSQL(TextoSysEnviar());
    if (!SqlSelect.isEmpty())
        st.sqlIni = NewSQL(SqlSelect);
    if (!SqlFinal.isEmpty())
        st.sqlFinal = NewSQL(SqlFinal);
    if (!SqlError.isEmpty())
        st.sqlError = NewSQL(SqlError);
    if (valores) {
        st.lista = valores;
    } else {
        st.ownList = std::make_unique<TQelVarSL>();
        st.lista = st.ownList.get();
    }
    while (st.continuar) {
        st.continuar = false;
        try {
            Pase(st);
        } catch (const std::exception& e) {
            // The failure is recorded before it is raised again, since nobody above knows the
            // exchange's row or its savepoint. It goes out as an Exception with the same message,
            // whatever its first type was.
            const QString message = ExceptionText(e);
            FalloPase(st, message);
            if (!quiet)
                throw Exception(message);
            break;
        }
        // Follow-ups start after the exchange has been written, and not after an answer that
        // counted as an error.
        if (!st.errorFlag && !st.siguiente.isEmpty()) {
            try {
                Siguientes(st);
            } catch (const std::exception& e) {
                // The follow-up recorded its failure in its own row; this exchange stays as the
                // service answered it.
                const QString message = ExceptionText(e);
                Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + message);
                if (!quiet)
                    throw Exception(message);
                // Ends the run even when the initial select has further rows waiting.
                break;
            }
        }
    }
    Trace(tlTrace, QStringLiteral("...TQelWS.Enviar(") + CodWS + u',' + CodOP + u')');
    return st.count;
}

void TQelWS::Pase(EnviarState& st) {
    // One exchange from start to end: number and savepoint, initial row, opening record, data,
    // request, reply, import, final or error statement, next row, closing record. The steps leave
    // their state in the members, so that FalloPase can record how far it got. The fields of the
    // previous pass are cleared first, or a failure before the savepoint would go back to the old
    // one.
    st.errorFlag = false;
    st.commit = true;
    st.siguiente.clear();
    st.savepoint.clear();
    st.filas.clear();
    ++st.pase;
    Trace(tlTrace, QStringLiteral("...") + QString::number(st.pase) + QStringLiteral("..."));
    // Read before ResetResultado sets it to -1; it becomes ID_RESULTADO_ANTERIOR of the new
    // exchange.
    const qint32 anterior = IdResultado;
    ResetResultado();
    if (!Transaccion->Active())
        Transaccion->StartTransaction();
    {
        TSentenciaPreparada gen(Transaccion, kSqlGenResultado);
        gen->ExecQuery();
        IdResultado = gen->Fields(0).AsInteger();
        // Tells WriteRes that this number has no row yet, which spares the first write a read.
        sinFilaId_ = IdResultado;
    }
    // A failure of this exchange goes back to here: earlier exchanges keep their results.
    if (!st.sqlSavepoint) {
        st.nombreSavepoint = QStringLiteral("WS_PASE_") + QString::number(IdResultado);
        st.sqlSavepoint = NewSQL(QStringLiteral("SAVEPOINT ") + st.nombreSavepoint);
    }
    st.sqlSavepoint->ExecQuery();
    // Set after the statement has succeeded, so FalloPase does not try to go back to a savepoint
    // that was not made.
    st.savepoint = st.nombreSavepoint;
    AbrirSysEnviar(*st.sqlSys, IdResultado, anterior);

    TIBSQL* ini = st.sqlIni.get();
    // Still open when the previous pass moved the cursor to a next row: that row is used now.
    // Otherwise the select runs, in the first pass or again after it was closed.
    if (ini && !ini->Open()) {
        if (!AbrirIni(*ini, st.sqlSys.get(), st.lista))
            return; // no (more) rows: the loop ends
        if (IsSelect(*ini)) {
            // Compares the first row with the one the previous pass left under OLDINI$. If row 7
            // was sent and the select run again still gives the same row 7, the operation does not
            // mark what it has sent, and without this stop it would send that row for ever.
            bool same = true;
            for (int i = 0; i < ini->FieldCount() && same; ++i)
                same = SameVariant(
                    qel::detail::XsqlValue(ini->Fields(i)),
                    st.lista->GetValorByName(QStringLiteral("OLDINI$") + ini->Fields(i).Name()));
            if (same)
                throw Exception(QStringLiteral(
                    "Posible búcle indefinido al abrir el select de inicialización."));
        }
    }
    // Leaves an 'INICIADO' row before anything can go wrong in the building or sending. Its own
    // transaction is not committed here, as a commit would end the savepoint that FalloPase needs.
    WriteRes(false);

    QString contentType;
    if (!FmtEnvEsquema.isEmpty()) {
        Trace(tlTrace, QStringLiteral("...crear los datos a enviar..."));
        auto parser =
            NuevoParser(FmtEnvTipo, st.sqlSys.get(), ini, QStringLiteral("Exportaciones al tipo "));
        contentType = FmtEnvTipo == QLatin1String("XML")
                          ? QStringLiteral("application/soap+xml;charset=UTF-8;")
                          : QStringLiteral("application/json");
        parser->SetEsquema(FmtEnvEsquema);
        parser->Exportar();
        AdjuntosEnvio.Clear();
        TStringList& adj = parser->Adjuntos();
        for (int i = 0; i < adj.Count(); ++i) {
            // Ownership passes by way of the unique_ptr: AddObject raises on a duplicate entry,
            // and the stream is then freed here. Once the list has it, release() gives it up so
            // that it is not deleted twice.
            std::unique_ptr<TObject> stream(adj.ExtractObject(i));
            AdjuntosEnvio.AddObject(adj[i], stream.get());
            stream.release();
        }
        DatosEnvio = parser->GetDatos();
        // Shares the buffer of DatosEnvio and so marks which text the UTF-8 bytes belong to. If
        // the signature below replaces DatosEnvio, the two no longer share and the bytes go
        // unused.
        datosEnvioDe_ = DatosEnvio;
        datosEnvioUtf8_ = parser->DatosUtf8();
        parser.reset();
        if (DatosEnvio.isEmpty()) {
            Trace(tlTrace, QStringLiteral("...datos vacíos, terminar..."));
            // A template that produces nothing means there is nothing to send: the opening record
            // is removed and, with st.continuar still false, the run ends without an error.
            DeleteRes();
            return;
        }
        if (Firma)
            DatosEnvio = Firmado(*Firma, DatosEnvio);
    }

    // The reply's attachments are this exchange's own: one left from an earlier exchange would
    // stand in for a new one of the same Content-ID (the list refuses the duplicate).
    AdjuntosRecep.Clear();

    // The request.
    TQelInetParams req;
    req.IOTimeout = 10000;
    req.ConnectTimeout = 10000;
    // The operation gives the value in seconds: "30" becomes 30000. The INT_MAX limit is what
    // makes the conversion to int exact.
    req.TotalTimeout = int(LimiteParam(*this, QStringLiteral("HTTP$PLAZO"), 1000, INT_MAX,
                                       kDefaultTotalTimeoutMs, st.sqlSys.get(), ini, st.lista));
    req.MaxResponseSize = LimiteParam(*this, QStringLiteral("HTTP$MAX_RESPUESTA"), 1,
                                      std::numeric_limits<qint64>::max(), kDefaultMaxResponseSize,
                                      st.sqlSys.get(), ini, st.lista);
    req.HTTPVersion = QStringLiteral("1.1");
    req.URL = PonerParamsStr(Url, st.sqlSys.get(), ini, st.lista, true);
    // The configured method wins. Otherwise there is a POST when there is data and a GET when
    // there is none.
    req.Method = !Metodo.isEmpty()
                     ? Metodo
                     : (DatosEnvio.isEmpty() ? QStringLiteral("GET") : QStringLiteral("POST"));
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    // The request holds plain pointers to this buffer, the body, the authentication and the
    // client. They stay valid for the call because the first two live until the end of the pass
    // and the others are members.
    req.ResponseStream = &response;
    // Both lists count as accepted for the transport, so a reply with an expected error code comes
    // back as an answer to be recorded.
    req.AcceptedCodes = ConcatSep(ResNumsOk, ResNumsErr, QStringLiteral(","));
    req.Auth = Auth.get();
    req.OnProgress = OnProgreso;
    // Made in the first pass and kept, so later passes use the same client; Siguientes hands it to
    // the follow-up operations too.
    if (!Conexion)
        Conexion = std::make_shared<THttpClient>();
    req.Client = Conexion.get();
    // The operation may name further header lines that carry secrets (names separated by "," or
    // ";"); theirs and the authentication's values are masked wherever they appear.
    {
        const Variant secretas =
            LeerParam(QStringLiteral("HTTP$CABECERAS_SECRETAS"), st.sqlSys.get(), ini, st.lista);
        // Semicolons are turned into commas before the split: "X-Key; X-Otra" gives the two names
        // X-Key and X-Otra, and empty pieces are dropped.
        if (!VarIsEmptyOrNull(secretas))
            for (const QString& nombre :
                 VarToStr(secretas).replace(u';', u',').split(u',', Qt::SkipEmptyParts))
                if (!nombre.trimmed().isEmpty())
                    req.SecretHeaders << nombre.trimmed();
    }
    bool contentTypeSeen = false;
    for (const QString& h : Headers) {
        const QString nombre = h.section(u':', 0, 0).trimmed();
        const bool secreta =
            IsSecretHeader(nombre) || req.SecretHeaders.contains(nombre, Qt::CaseInsensitive);
        // The values of a line that carries credentials stay out of the trace.
        const QScopedValueRollback<bool> quiet(quietValues_, quietValues_ || secreta);
        const QString line = PonerParamsStr(h, st.sqlSys.get(), ini, st.lista, false);
        // Takes everything behind the first colon: "X-Key: a:b" gives "a:b". The value is masked
        // by itself, so it is hidden also where it appears without its header name.
        if (secreta && !line.section(u':', 1).trimmed().isEmpty())
            req.SecretValues << line.section(u':', 1).trimmed();
        req.RequestHeaders << line;
        if (line.startsWith(QLatin1String("Content-Type:")))
            contentTypeSeen = true;
    }
    // Declared outside the block because the request keeps its address until the call below has
    // returned.
    QBuffer body;
    if (!DatosEnvio.isEmpty()) {
        QByteArray bytes;
        if (AdjuntosEnvio.Count() > 0)
            bytes = ComponerMime(DatosEnvio, FormatoToContentType(FmtEnvTipo), req.RequestHeaders,
                                 AdjuntosEnvio);
        else {
            // The body as the export wrote it, when it is still that text (a sheet's is
            // megabytes): not converted back.
            const QByteArray* utf8 = BytesDeDatosEnvio(DatosEnvio);
            bytes = utf8 ? *utf8 : DatosEnvio.toUtf8();
            if (!contentTypeSeen)
                req.RequestHeaders << QStringLiteral("Content-Type: ") + contentType;
        }
        body.setData(bytes);
        body.open(QIODevice::ReadOnly);
        req.RequestBody = &body;
    }
    if (TraceEnabled(tlTrace)) {
        Trace(tlTrace,
              QStringLiteral("...headers: ") +
                  MaskSecrets(req.RequestHeaders.join(QStringLiteral("\r\n")), req.SecretHeaders,
                              req.SecretValues + AuthSecrets(req.Auth)));
        Trace(tlTrace, QStringLiteral("...hacer el POST a ") + MaskSecrets(Dq(req.URL)) +
                           QStringLiteral("..."));
    }

    // Whatever happens from here on, the exchange's logs are kept.
    auto keepLogs = [&] {
        ComEnvio = req.SentLog;
        ComRecep = req.ReceivedLog;
        RespHeaders = req.ResponseHeaders;
    };
    bool done = false;
    try {
        done = GetInetResource(req);
    } catch (...) {
        // FalloPase leaves this state as it is and turns the others into ERROR, so a failed
        // communication can be told from a failed processing.
        Tipo = QStringLiteral("ERR_COM");
        keepLogs();
        throw;
    }
    bool okNum = false;
    // toInt gives 0 for a text that is no number, an empty code for instance; -1 marks "no HTTP
    // result" instead.
    ResNum = req.ResultCode.toInt(&okNum);
    if (!okNum)
        ResNum = -1;
    const QByteArray reply = response.data();
    QString replyFormat;
    if (!BlankCtl(reply)) {
        QByteArray message;
        // Puts the message together again, headers, blank line and body, because LeerMime needs
        // the Content-Type line to know how to take a reply with attachments apart.
        for (const QString& h : req.ResponseHeaders)
            message += h.toUtf8() + "\r\n";
        message += "\r\n" + reply;
        QString type;
        DatosRecep = LeerMime(message, type, AdjuntosRecep);
        // When LeerMime finds no main text, the whole reply is taken as UTF-8 and its type is
        // forgotten, so the format must come from the header named by the operation, if there is
        // one.
        if (DatosRecep.isEmpty()) {
            DatosRecep = QString::fromUtf8(reply);
            type.clear();
        }
        replyFormat = ContentTypeToFormato(type);
        // A service that sends its data as application/octet-stream names its type in a header
        // of its own, which the operation's parameter HTTP$CABECERA_TIPO names.
        if (replyFormat.isEmpty()) {
            const Variant cabecera =
                LeerParam(QStringLiteral("HTTP$CABECERA_TIPO"), st.sqlSys.get(), ini, st.lista);
            if (!VarIsEmptyOrNull(cabecera))
                replyFormat = ContentTypeToFormato(
                    TipoDeCabecera(req.ResponseHeaders, VarToStr(cabecera).trimmed()));
        }
    }
    // 200 is enough by itself, even with an empty body. Another code must be listed in ResNumsOk
    // and bring data: with "201" listed, a 201 with a body succeeds and one without a body does
    // not.
    const bool success =
        done && (ResNum == 200 || (EsResNumOk(QString::number(ResNum)) && !DatosRecep.isEmpty()));
    if (!success) {
        QString warn = QStringLiteral("TQelWS.Enviar: Response=") + QString::number(ResNum) +
                       QStringLiteral(", len datos=") + QString::number(DatosEnvio.size());
        if (!DatosEnvio.isEmpty())
            warn += QStringLiteral(", len stream=") + QString::number(body.size());
        Trace(tlWarning, warn);
        // A listed error code is an answer. Nothing is thrown and the import is skipped, but the
        // reply is kept, SqlError runs and the row is closed as ERROR.
        if (done && EsResNumErr(QString::number(ResNum))) {
            st.errorFlag = true;
        } else {
            Tipo = QStringLiteral("ERR_COM");
            keepLogs();
            // Without a reply there is no status text: the cause is what the transport said. A
            // reply whose code was accepted failed for another reason (its size, a body that does
            // not inflate), which its status text would hide.
            const bool codeAccepted =
                ResNum == 200 || (!req.ResultCode.isEmpty() && req.IsAcceptedCode(req.ResultCode));
            const QString cause =
                req.ResultCode.isEmpty() || (codeAccepted && !req.ErrorText.isEmpty())
                    ? req.ErrorText
                    : req.ResultText;
            throw Exception(QStringLiteral("HTTP resultado ") + QString::number(ResNum) +
                            QStringLiteral(": ") + cause);
        }
    }
    // Counted here, before the import: an exchange whose reply cannot be read has taken place all
    // the same.
    ++st.count;
    keepLogs();
    // With a transaction of its own the reply is kept before the import can fail.
    if (TransaccionResultado)
        WriteRes(true);
    // Set before the import and the statements, which can then name HTTP$RESULTADO and the RESP$
    // headers as values.
    st.lista->SetValorByName(QStringLiteral("HTTP$RESULTADO"), Variant(ResNum));
    CopiarCabecerasRespuesta(*st.lista, req.ResponseHeaders);

    // Import.
    if (!st.errorFlag && !DatosRecep.isEmpty()) {
        try {
            bool imported = false;
            // Gives the attachments to a parser without emptying AdjuntosRecep, because the error
            // template may need them again. Entries get the form "id=name": "foto.jpg", without an
            // equals sign, is passed as "=foto.jpg".
            auto moveAttachments = [this](TQelDBParser& parser) {
                for (int i = 0; i < AdjuntosRecep.Count(); ++i) {
                    const auto* s = dynamic_cast<const TQelParserStream*>(AdjuntosRecep.Objects(i));
                    const QString entry = AdjuntosRecep[i];
                    const qsizetype eq = entry.indexOf(u'=');
                    if (s)
                        parser.AddAttachment(entry.left(eq < 0 ? 0 : eq) + u'=' + entry.mid(eq + 1),
                                             s->Bytes);
                }
            };
            if (!FmtRecEsquema.isEmpty() && replyFormat == FmtRecTipo) {
                Trace(tlTrace, QStringLiteral("...importar los datos recibidos..."));
                if (FmtRecTipo != QLatin1String("XML") && FmtRecTipo != QLatin1String("JSON"))
                    Trace(
                        tlWarning,
                        QStringLiteral("Error al reconocer el tipo de datos recibidos (Formato ") +
                            Dq(FmtRecTipo) + u')');
                auto parser = NuevoParser(FmtRecTipo, st.sqlSys.get(), ini,
                                          QStringLiteral("Importaciones del tipo "));
                parser->SetEsquema(FmtRecEsquema);
                parser->SetDatos(DatosRecep);
                moveAttachments(*parser);
                try {
                    imported = parser->Importar();
                } catch (const std::exception& e) {
                    const QString m = ExceptionText(e);
                    Trace(tlWarning, QStringLiteral("Error al analizar los datos recibidos con el "
                                                    "esquema estándar: ") +
                                         m);
                    // An exception of the receiving template is put aside when an error template
                    // of the same format can still be tried. Otherwise it is the cause and goes
                    // out at once.
                    if (FmtErrEsquema.isEmpty() || FmtErrTipo != replyFormat)
                        throw Exception(m);
                    imported = false;
                }
                if (!imported)
                    Trace(tlTrace,
                          QStringLiteral("Formato de los datos recibidos no reconocido. "
                                         "Se intentará el esquema de errores, si existe."));
                DatosRecep = parser->GetDatos();
            }
            // Tried when the first template did not take the reply. A reply read here is an error
            // answer even though its HTTP code was good, so errorFlag leads to SqlError instead of
            // SqlFinal.
            if (!imported && !FmtErrEsquema.isEmpty() && replyFormat == FmtErrTipo) {
                Trace(tlTrace, QStringLiteral("...probar importar formato de error..."));
                auto parser = NuevoParser(FmtErrTipo, st.sqlSys.get(), ini,
                                          QStringLiteral("Importaciones del tipo "));
                parser->SetEsquema(FmtErrEsquema);
                parser->SetDatos(DatosRecep);
                moveAttachments(*parser);
                imported = parser->Importar();
                DatosRecep = parser->GetDatos();
                st.errorFlag = true;
            }
            // Just an operation with a receiving template insists on a readable reply; without
            // one, the data is recorded as it came.
            if (!imported && !FmtRecEsquema.isEmpty())
                throw Exception(QStringLiteral("Tampoco se ha podido analizar los datos recibidos "
                                               "con el esquema de errores."));
        } catch (const std::exception& e) {
            const QString m = ExceptionText(e);
            Trace(tlWarning, QStringLiteral("No se ha podido analizar el resultado: ") + m);
            Trace(tlWarning, QStringLiteral("DATOS RECIBIDOS: \r\n") + DatosRecep);
            throw Exception(m);
        }
    }

    // Final or error statement.
    if (!st.errorFlag && st.sqlFinal) {
        Trace(tlTrace,
              QStringLiteral("...ejecutar el sql final ") + Dq(SqlFinal) + QStringLiteral("..."));
        TIBSQL& f = *st.sqlFinal;
        EjecutarConParams(*this, f, st.sqlSys.get(), ini, st.lista);
        // The rows are kept here for the follow-ups: the statement runs once, so one with side
        // effects does not repeat them.
        st.filas.clear();
        const bool select = IsSelect(f);
        for (bool first = true; !f.Eof(); first = false) {
            EnviarState::Fila fila;
            fila.valores = std::make_unique<TQelVarSL>();
            for (int i = 0; i < f.FieldCount(); ++i) {
                const QString name = f.Fields(i).Name();
                const QString upper = name.toUpper();
                // This column names the operation to run next and is not passed on as a value. The
                // others become the values of that operation, under their own names.
                if (upper == QLatin1String("COD_WS_OP") || upper == QLatin1String("S_COD_WS_OP"))
                    fila.op = f.Fields(i).IsNull() ? QString() : f.Fields(i).AsString().trimmed();
                else
                    fila.valores->SetValorByName(name, qel::detail::XsqlValue(f.Fields(i)));
            }
            if (first)
                st.siguiente = fila.op;
            st.filas.push_back(std::move(fila));
            // A statement that is not a select gives one row at most, and stepping on is for
            // cursors.
            if (!select)
                break;
            f.Next();
        }
        if (f.Open())
            f.Close();
    } else if (st.errorFlag && st.sqlError) {
        Trace(tlTrace,
              QStringLiteral("...ejecutar el sql error ") + Dq(SqlError) + QStringLiteral("..."));
        TIBSQL& e = *st.sqlError;
        EjecutarConParams(*this, e, st.sqlSys.get(), ini, st.lista);
        if (e.Open())
            e.Close();
    }

    // Next row.
    st.commit = true;
    if (ini) {
        // Copied before the cursor moves or closes, as the row is then lost. The next run of the
        // select uses these values in its parameters and in the check for an endless loop.
        CopiarFila(*st.lista, QStringLiteral("OLDINI$"), *ini);
        st.continuar = false;
        if (ini->Open() && IsSelect(*ini)) {
            // Two ways through the rows. With EnviarSelectEof the select is closed and run again
            // for the next pass, until it finds nothing: three rows take four runs, and the last
            // one ends the loop. Otherwise one cursor is walked: three rows make three exchanges,
            // and the commit waits for the last.
            if (EnviarSelectEof) {
                st.continuar = true;
                ini->Close();
            } else {
                ini->Next();
                st.continuar = !ini->Eof();
                if (st.continuar)
                    st.commit = false; // the open select keeps the transaction
                else
                    ini->Close();
            }
        }
    }
    st.sqlSys->Close();
    // The work is committed before the row says OK. If that commit fails, the exception reaches
    // FalloPase while the row is still open, so no exchange is recorded as good whose data was
    // lost.
    if (st.commit)
        AplicarCommit();
    Tipo = st.errorFlag ? QStringLiteral("ERROR") : QStringLiteral("OK");
    WriteRes(st.commit);
}

void TQelWS::Siguientes(EnviarState& st) {
    Trace(tlTrace,
          QStringLiteral("Crear la siguiente operación: ") + st.siguiente + QStringLiteral("..."));
    // Decides how finish ends the transaction. The commit of the exchange may have closed it, and
    // then it is started here for the follow-ups.
    const bool wasActive = Transaccion->Active();
    if (!wasActive)
        Transaccion->StartTransaction();
    auto finish = [&] {
        // With st.commit false the initial select is still open on the next row, and the commit is
        // left to the pass that exhausts it.
        if (Transaccion->Active() && st.commit) {
            // A transaction that was already running stays open for its owner.
            if (wasActive)
                Transaccion->CommitRetaining();
            else
                Transaccion->Commit();
        }
    };
    try {
        for (EnviarState::Fila& row : st.filas) {
            if (row.op.isEmpty())
                continue;
            Trace(tlTrace, QStringLiteral("Crear la siguiente operación: ") + row.op +
                               QStringLiteral("..."));
            // Lives for one turn of the loop, so its lock is given back before the next row. Two
            // rows that name the same operation can then run one after the other.
            std::unique_ptr<TQelWS> next;
            try {
                next = CreateOp(Transaccion, CodWS, row.op, CertAuthDefecto, CertDefecto);
            } catch (const std::exception& e) {
                // Refused before it could record anything: its failure gets a row of its own.
                RegistrarFallo(row.op, ExceptionText(e));
                throw;
            }
            Trace(tlTrace, QStringLiteral("...con params: ") + row.valores->GetTraceString());
            next->Conexion = Conexion;
            // The row's columns are the list of the new operation, which can in turn have
            // follow-ups of its own.
            next->Enviar(st.quiet, row.valores.get());
        }
    } catch (...) {
        try {
            // Done after a failure too, so that the rows recording it are kept. A commit that
            // fails here is just traced, and the caller gets the first exception.
            finish();
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
        }
        throw;
    }
    finish();
}

void TQelWS::RegistrarFallo(const QString& codOp, const QString& message) {
    // Writes a closed ERROR row under a new number for an operation that could not be created and
    // so has none. It does not commit: finish in Siguientes does. Its own failure is traced and
    // not raised, because the caller is about to rethrow the real cause.
    try {
        if (!Transaccion->Active())
            Transaccion->StartTransaction();
        TSentenciaPreparada gen(Transaccion, kSqlGenResultado);
        gen->ExecQuery();
        const qint32 id = gen->Fields(0).AsInteger();
        gen->Close();
        TSentenciaPreparada q(Transaccion, kSqlWriteRes);
        q->ParamByName(QStringLiteral("ID")).SetAsInteger(id);
        SetTextParam(*q, "TIPO", QStringLiteral("ERROR"));
        SetTextParam(*q, "COD_WS", CodWS);
        SetTextParam(*q, "COD_OP", codOp);
        for (const char* name :
             {"DATOS_ENVIO", "DATOS_RECEP", "COM_ENVIO", "COM_RECEP", "HDR_RECEP"})
            q->ParamByName(QString::fromLatin1(name)).Clear();
        q->ParamByName(QStringLiteral("RES_NUM")).SetAsInteger(-1);
        SetTextParam(*q, "RES_MENSAJE", QStringLiteral("ERROR: ") + message);
        q->ExecQuery();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
    }
}

void TQelWS::FalloPase(EnviarState& st, const QString& message) {
    // Cleans up after a failed pass, in a fixed order: save the rows SqlError may want, undo the
    // exchange, record it, run SqlError. No std::exception leaves the method, so a second failure
    // does not hide the first, and the later steps still run.
    Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + message);
    try {
        if (st.sqlError) {
            // The undoing below can close the statements, so their rows are copied first. SqlError
            // later runs without statements, and LeerParam then finds INI$ and SYS$ names in the
            // list. SYS$ERROR carries the message.
            if (st.sqlIni)
                CopiarFila(*st.lista, QStringLiteral("INI$"), *st.sqlIni);
            CopiarFila(*st.lista, QStringLiteral("SYS$"), *st.sqlSys);
            st.lista->SetValorByName(QStringLiteral("SYS$COD_ERROR"),
                                     Variant(QStringLiteral("ERROR")));
            st.lista->SetValorByName(QStringLiteral("SYS$ERROR"), Variant(message));
        }
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
    }

    // Only this exchange is undone; without its savepoint (or when going back to it fails) the
    // whole transaction is rolled back.
    bool undone = false;
    // Going back also removes the 'INICIADO' row when it was written in this same transaction;
    // WriteRes below then creates it again with the final state.
    if (!st.savepoint.isEmpty() && Transaccion->Active()) {
        try {
            auto sp = NewSQL(QStringLiteral("ROLLBACK TO SAVEPOINT ") + st.savepoint);
            sp->ExecQuery();
            undone = true;
        } catch (const std::exception& e) {
            Trace(tlWarning, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
        }
    }
    if (!undone && Transaccion->Active()) {
        try {
            // The caller's transaction is rolled back retaining, so it stays usable; one started
            // here is ended.
            if (TransActiva)
                Transaccion->RollbackRetaining();
            else
                Transaccion->Rollback();
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
        }
    }
    // After a full rollback the cursor has nothing left to walk. When just the savepoint was
    // undone it is left as it is.
    if (st.sqlIni && st.sqlIni->Open() && !undone)
        st.sqlIni->Close();

    ResMensaje = QStringLiteral("ERROR: ") + message;
    if (Tipo != QLatin1String("ERR_COM"))
        Tipo = QStringLiteral("ERROR");
    // A failure before the number was drawn has no row to write to; it is left in the trace and in
    // ResMensaje.
    if (IdResultado >= 0) {
        try {
            WriteRes(true);
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
            // Its row may say 'INICIADO' still: closed by the next row written that succeeds.
            const TIBTransaction* t = TransaccionResultado ? TransaccionResultado : Transaccion;
            if (t->DefaultDatabase())
                FilasSinCerrar().append(
                    {t->DefaultDatabase()->DatabaseName(), IdResultado, Tipo, ResMensaje});
        }
    }
    // Runs after the undoing and in whatever transaction remains, so what it writes is not taken
    // away with the failed exchange. It gets its values from the list alone.
    if (st.sqlError) {
        try {
            Trace(tlWarning, QStringLiteral("...ejecutar el sql de error ") + Dq(SqlError) +
                                 QStringLiteral("..."));
            if (!Transaccion->Active())
                Transaccion->StartTransaction();
            TIBSQL& e = *st.sqlError;
            if (e.Open())
                e.Close();
            EjecutarConParams(*this, e, nullptr, nullptr, st.lista);
            if (e.Open())
                e.Close();
            // Committed at once, retaining when the transaction is the caller's, so that the error
            // handling is kept whatever follows.
            if (TransActiva)
                Transaccion->CommitRetaining();
            else
                Transaccion->Commit();
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TQelWS.Enviar: ") + ExceptionText(e));
        }
    }
}
