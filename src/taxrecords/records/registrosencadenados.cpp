// The chained records of the issued-invoice book: the workers of TFormFacturaEmitida that
// confirm an invoice into its record and annul it, without any window.
#include "taxrecords/books/formfacturaemitida.h"

#include "base/qelclassesbase.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/xmldoc.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/reglasiva.h"
#include "taxrecords/records/textosregistro.h"
#include "webservices/qelfirma.h"
#include "webservices/qelsentencias.h"
#include "webservices/qeltextoutf8.h"
#include "webservices/qelws.h"

#include <QDir>
#include <QTemporaryFile>
#include <QThread>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

// What each worker reads of the invoice: only its columns, not the whole wide row.
const char kSelectFacturaConfirmar[] =
    "select COD_ENTORNO, FECHA_EXPEDICION, SERIE_FACTURA, IMPORTE_TOTAL, CP_NIF from SII_FAC_VTA "
    "where "
    "TIPO_REG = :TIPO_REG and NRO_FACTURA = :NRO_FACTURA ";
const char kSelectFacturaAnular[] = "select ANULADO, COD_ENTORNO from SII_FAC_VTA where "
                                    "TIPO_REG = :TIPO_REG and NRO_FACTURA = :NRO_FACTURA ";
// Through a procedure: users hold no write grant on the chain.
const char kUpdateTbaiId[] =
    "execute procedure SII_TBAI_NROS_FIJAR_ID :COD_ENTORNO, :TBAI_NRO, :TBAI_ID";

// The first call of a numbering procedure in one round trip with its generation time: the block
// takes the transaction's FECHA_HORA_HUSO when the caller set one, otherwise it sets the time
// given (its last input) for the call and clears it after, on failure too, so that a retry or the
// caller's next record starts again from the same state.
#define QEL_NUMERAR_BLOQUE(ENTRADAS, SALIDAS, LLAMADA)                                             \
    "execute block (" ENTRADAS ", FHH varchar(30) = :FHH) returns (" SALIDAS ") as "               \
    "declare variable FIJADA char(1); declare variable R integer; begin "                          \
    "FIJADA = iif(rdb$get_context('USER_TRANSACTION', 'FECHA_HORA_HUSO') is null, 'N', 'S'); "     \
    "if (FIJADA = 'N') then R = rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', :FHH); "    \
    "begin " LLAMADA "; when any do begin if (FIJADA = 'N') then "                                 \
    "R = rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', null); exception; end end "        \
    "if (FIJADA = 'N') then R = rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', null); "    \
    "suspend; end"

// With DIFERIR = 'S' the first call only numbers: the record's row waits for the second call,
// which writes it once with its XML and confirms the invoice in the same update.
const char kConfPrimera[] = QEL_NUMERAR_BLOQUE(
    "TIPO_REG varchar(3) = :P1, NRO_FACTURA varchar(60) = :P2, DIFERIR char(1) = :P3",
    "S_TBAI_NRO integer, S_TBAI_ID varchar(100), S_HUELLA_CADENA varchar(2000)",
    "execute procedure SII_FAC_VTA_CONF :TIPO_REG, :NRO_FACTURA, null, null, null, null, null, "
    "null, null, null, null, 'S', :DIFERIR returning_values :S_TBAI_NRO, :S_TBAI_ID, "
    ":S_HUELLA_CADENA");
// The second call with the QR image (the bytes of a BLOB parameter) as its eleventh input and
// XML_FACTURA as its twelfth. A record written at numbering is stored with 'N': the invoice's
// copy of the XML follows in a statement of its own, as rewriting both rows in one statement
// costs more than the rest of the confirmation. A deferred one is stored with 'S', its row and
// the invoice each written once. The XML goes as the UTF-8 bytes the column holds when the
// connection converts texts (see XmlUtf8).
const char kConfSegunda[] = "execute procedure SII_FAC_VTA_CONF :P1, :P2, :P3, :P4, :P5, :P6, :P7, "
                            ":P8, :P9, :P10, :P11, :P12";
const char kConfSegundaUtf8[] =
    "execute procedure SII_FAC_VTA_CONF :P1, :P2, cast(cast(:P3 as blob sub_type binary) as blob "
    "sub_type text character set utf8), :P4, :P5, :P6, :P7, :P8, :P9, :P10, :P11, :P12";
const char kConfXmlFactura[] = "execute procedure SII_FAC_VTA_CONF_XML :P1, :P2";
const char kAnularPrimera[] = QEL_NUMERAR_BLOQUE(
    "TIPO_REG varchar(3) = :P1, NRO_FACTURA varchar(60) = :P2, CARGAR char(1) = :P3, DESANULAR "
    "char(1) = :P4, ID_ENVIO integer = :P5, ABONO char(1) = :P6",
    "S_MENSAJE varchar(250), S_NRO_FACTURA varchar(60), S_TBAI_NRO integer, S_TBAI_ID "
    "varchar(100), S_HUELLA_CADENA varchar(2000)",
    "execute procedure SII_FAC_VTA_ANULAR :TIPO_REG, :NRO_FACTURA, null, null, null, :CARGAR, "
    ":DESANULAR, :ID_ENVIO, :ABONO returning_values :S_MENSAJE, :S_NRO_FACTURA, :S_TBAI_NRO, "
    ":S_TBAI_ID, :S_HUELLA_CADENA");
#undef QEL_NUMERAR_BLOQUE
// The same for an annulment: the record only (the credit flag as the procedure's default, 'N',
// which changes nothing there), then the invoice's copy of its XML and signature value.
const char kAnularSegunda[] =
    "execute procedure SII_FAC_VTA_ANULAR :P1, :P2, :P3, :P4, :P5, :P6, :P7, :P8, 'N', 'N'";
const char kAnularSegundaUtf8[] =
    "execute procedure SII_FAC_VTA_ANULAR :P1, :P2, cast(cast(:P3 as blob sub_type binary) as "
    "blob sub_type text character set utf8), :P4, :P5, :P6, :P7, :P8, 'N', 'N'";
const char kAnularXmlFactura[] = "execute procedure SII_FAC_VTA_ANULAR_XML :P1, :P2";

// How long a numbering waits for the counter row that another transaction holds.
constexpr int kEsperaNumeracionMs = 60000;
constexpr int kPausaNumeracionMs = 10;

// Every statement runs prepared from the connection's pool: confirming a batch of invoices
// runs the same ones again and again.
TSentenciaPreparada Sentencia(TIBTransaction* tr, const char* sql) {
    return TSentenciaPreparada(tr, QString::fromLatin1(sql));
}

QString Texto(TIBSQL& q, const char* column) {
    TIBXSQLVAR& f = q.FieldByName(QString::fromLatin1(column));
    return f.IsNull() ? QString() : f.AsString();
}

Variant NuloSiVacio(const QString& s) {
    return s.isEmpty() ? Variant::Null() : Variant(s);
}

Variant Envio(int idEnvio) {
    return idEnvio == -1 ? Variant::Null() : Variant(idEnvio);
}

QString SN(bool b) {
    return b ? QStringLiteral("S") : QStringLiteral("N");
}

// The record's XML as the UTF-8 bytes its column will hold, when the connection converts texts
// (the engine's conversion of a record's text costs more than storing it); false, with the text
// to go as it is, otherwise and for an empty XML.
bool XmlUtf8(TIBTransaction* tr, const QString& xml, QByteArray& bytes) {
    const TIBDatabase* conexion = tr->DefaultDatabase();
    if (xml.isEmpty() || !conexion || !ConexionConvierteTextos(*conexion))
        return false;
    bytes = Utf8ComoLaConexion(*conexion, xml);
    return true;
}

Variant Salida(const Variant& outputs, int i) {
    if (!VarIsArray(outputs))
        return Variant::Null();
    return VarArrayGet(outputs, {i});
}

// An input given as bytes: its position and the bytes.
struct Binaria {
    int en;
    const QByteArray* bytes;
};

// Runs one of the procedure calls above with its inputs by position (null and unassigned as
// NULL), then `binarias` as binary inputs (those without bytes left as they are); its outputs as an
// array from 0 (NULL as Null, BLOBs as text), unassigned when the procedure returns nothing.
Variant Procedimiento(TIBTransaction* tr, const char* sql, const std::vector<Variant>& entradas,
                      std::initializer_list<Binaria> binarias = {}) {
    TSentenciaPreparada q = Sentencia(tr, sql);
    TIBXSQLDA& in = q->Params();
    int j = 0;
    for (const Variant& v : entradas) {
        if (VarIsEmptyOrNull(v))
            in[j].SetIsNull(true);
        else
            in[j].SetAsVariant(v);
        ++j;
    }
    for (const Binaria& b : binarias)
        if (b.bytes)
            in[b.en].SetAsBytes(*b.bytes);
    q->ExecQuery();
    Variant outputs;
    const int count = q->FieldCount();
    if (count > 0) {
        Variant row = VarArrayCreate({0, count - 1}, varVariant);
        for (int k = 0; k < count; ++k) {
            const TIBXSQLVAR& column = q->Fields(k);
            if (column.IsNull())
                row.PutElement(k, Variant::Null());
            else if (column.SQLType() == sqltBlob)
                row.PutElement(k, Variant(column.AsString()));
            else
                row.PutElement(k, column.AsVariant());
        }
        outputs = std::move(row);
    }
    q->Close();
    return outputs;
}

// The current local time as the records write it: yyyy-mm-ddThh:mm:ss+hh:mm.
QString FechaHoraHusoActual() {
    const THoraLocal h = HoraLocalActual();
    const int abs = h.offsetSecs < 0 ? -h.offsetSecs : h.offsetSecs;
    char texto[40];
    std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", h.year, h.month,
                  h.day, h.hour, h.minute, h.second, h.offsetSecs < 0 ? '-' : '+', abs / 3600,
                  abs % 3600 / 60);
    return QString::fromLatin1(texto);
}

// The first call of a numbering procedure (one of the blocks above, `inputs` without the time):
// a locked counter row is waited for, each attempt with the time of its own start.
Variant Numerar(TIBTransaction* tr, const char* proc, const char* sql,
                std::initializer_list<Variant> inputs) {
    std::vector<Variant> entradas(inputs);
    entradas.emplace_back();
    for (int esperado = 0;; esperado += kPausaNumeracionMs) {
        entradas.back() = Variant(FechaHoraHusoActual());
        try {
            return Procedimiento(tr, sql, entradas);
        } catch (const EIBError& e) {
            if (!IsLockConflict(e) || esperado >= kEsperaNumeracionMs)
                throw;
            Trace(tlTrace,
                  QString::fromLatin1(proc) + QStringLiteral(": contador bloqueado, se espera..."));
        }
        QThread::msleep(kPausaNumeracionMs);
    }
}

void FijarTbaiId(TIBTransaction* tr, const QString& entorno, int nro, const QString& id) {
    TSentenciaPreparada q = Sentencia(tr, kUpdateTbaiId);
    q->ParamByName(QStringLiteral("TBAI_ID")).SetAsString(id);
    q->ParamByName(QStringLiteral("COD_ENTORNO")).SetAsString(entorno);
    q->ParamByName(QStringLiteral("TBAI_NRO")).SetAsInteger(nro);
    q->ExecQuery();
}

void BuscarValorFirma(const XmlNode& node, XmlNode& found) {
    for (const XmlNode& child : node.ChildElements()) {
        if (found)
            return;
        if (child.Name() == QLatin1String("ds:SignatureValue")) {
            found = child;
            return;
        }
        BuscarValorFirma(child, found);
    }
}

// The text of the first ds:SignatureValue read straight from the record's text, as the signer
// writes it: false when anything there could read otherwise as a document (a comment, CDATA, a
// declaration or a processing instruction before it, an attribute value holding '>', a
// reference, markup or a carriage return in its text), and the document is read then.
bool ValorFirmaEnTexto(const QString& xml, QString& valor) {
    static const QLatin1String kAbre("<ds:SignatureValue");
    static const QLatin1String kCierra("</ds:SignatureValue>");
    qsizetype at = -1;
    for (qsizetype from = 0;;) {
        at = xml.indexOf(kAbre, from);
        if (at < 0)
            return false;
        const qsizetype next = at + kAbre.size();
        if (next >= xml.size())
            return false;
        const QChar c = xml.at(next);
        if (c == u'>' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
            break;
        from = next;
    }
    const QStringView antes = QStringView(xml).left(at);
    if (antes.contains(u"<!") || antes.indexOf(u"<?", 1) >= 0)
        return false;
    const qsizetype fin = xml.indexOf(u'>', at);
    if (fin < 0 || xml.at(fin - 1) == u'/')
        return false;
    const QStringView etiqueta = QStringView(xml).mid(at, fin - at);
    if (etiqueta.count(u'"') % 2 != 0 || etiqueta.count(u'\'') % 2 != 0)
        return false;
    const qsizetype cierre = xml.indexOf(kCierra, fin);
    if (cierre < 0)
        return false;
    const QStringView texto = QStringView(xml).mid(fin + 1, cierre - fin - 1);
    if (texto.contains(u'<') || texto.contains(u'&') || texto.contains(u'\r'))
        return false;
    valor = texto.toString();
    return true;
}

// The text of the first ds:SignatureValue of the record. Missing: the record goes to a new
// temporary file; TicketBAI raises, Verifactu traces a warning and gives an empty value.
QString ValorFirma(const QString& xml, bool obligatorio) {
    if (QString valor; ValorFirmaEnTexto(xml, valor))
        return valor;
    const XmlDocument doc = XmlDocument::FromString(xml);
    XmlNode found;
    if (doc.Root()) {
        if (doc.Root().Name() == QLatin1String("ds:SignatureValue"))
            found = doc.Root();
        else
            BuscarValorFirma(doc.Root(), found);
    }
    if (found)
        return found.Text();
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/qeltbai-XXXXXX.xml"));
    file.setAutoRemove(false);
    QString nombre;
    if (file.open()) {
        nombre = file.fileName();
        file.write(doc.SaveToBytes());
        file.close();
    }
    const QString mensaje = QStringLiteral("No existe el nodo \"ds:SignatureValue\" en el TBAI "
                                           "creado (") +
                            nombre + QStringLiteral(").");
    if (obligatorio)
        throw Exception(mensaje);
    Trace(tlWarning, mensaje);
    return QString();
}

// Runs `cuerpo` with the caller's transaction (started, when inactive, on the connection, which
// is opened again when it was closed) and applies the transaction rule: one started here is
// committed after the work and rolled back after a failure, a caller's active one is kept (rolled
// back to where it was retained on a failure).
template <class F> void EnTransaccion(TQelDB& db, TIBTransaction* transaccion, F&& cuerpo) {
    const bool activa = transaccion->Active();
    if (!activa) {
        if (TIBDatabase* conexion = db.Connection(); conexion && !conexion->Connected())
            conexion->Open();
        Trace(tlTrace, QStringLiteral("Start RWTransaction"));
        transaccion->StartTransaction();
    }
    try {
        cuerpo();
        if (!activa && transaccion->Active())
            transaccion->Commit();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            if (transaccion->Active()) {
                if (activa)
                    transaccion->RollbackRetaining();
                else
                    transaccion->Rollback();
            }
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TFormFacturaEmitida: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            Trace(tlError, QStringLiteral("TFormFacturaEmitida: error desconocido"));
        }
        std::rethrow_exception(error);
    }
}

struct Operacion {
    QString codWs, codWsOpTbai;
};

// The send configuration, read in the worker's transaction: a read-only transaction of its own
// for every record would cost more than the read.
// The operation `tipoOper` of the environment's book of issued invoices; none when the sending
// configuration does not name it whole.
std::optional<Operacion> ConfigEnvio(const TContextoFacturaEmitida& c, TIBTransaction* tr,
                                     const char* tipoOper) {
    const QString libro = TFormFacturaEmitida::GetCodLibro(c.Modo->CodModelo(), true);
    Operacion op;
    QString codWsOp;
    if (!c.Entorno->GetEnvioConfig(QString::fromLatin1(tipoOper), libro, op.codWs, codWsOp,
                                   op.codWsOpTbai, tr) ||
        op.codWs.isEmpty() || op.codWsOpTbai.isEmpty())
        return std::nullopt;
    return op;
}

Operacion LeerConfig(const TContextoFacturaEmitida& c, TIBTransaction* tr, const char* tipoOper,
                     const QString& mensaje) {
    if (std::optional<Operacion> op = ConfigEnvio(c, tr, tipoOper))
        return *op;
    throw Exception(mensaje + TFormFacturaEmitida::GetCodLibro(c.Modo->CodModelo(), true) +
                    QStringLiteral(")."));
}

// True when the operation's initial select `sql` takes the parameter :HUELLA: read from its
// prepared statement, which goes back to the pool for the template to take again.
bool TomaHuella(TIBTransaction* tr, const QString& sql) {
    if (sql.isEmpty())
        return false;
    TSentenciaPreparada q(tr, sql);
    return q->Params().IndexOfName(QStringLiteral("HUELLA")) >= 0;
}

// The builder of the operation's records; `firmada` tells whether it signs.
std::unique_ptr<TQelWS> Constructor(const TContextoFacturaEmitida& c, TIBTransaction* tr,
                                    const Operacion& op, bool esVerifactu, const QString& sinFirma,
                                    bool& firmada) {
    auto ws = std::make_unique<TQelWS>(tr, op.codWs, op.codWsOpTbai, nullptr, c.CertFirma, 0);
    firmada = ws->Firma != nullptr;
    if (!esVerifactu && !firmada)
        throw Exception(sinFirma);
    return ws;
}

// True when the operation's template reads its record through SII_TBAI_REGISTRO (and, in
// Verifactu, takes the fingerprint as :HUELLA): it finds the values the numbering keeps, so the
// record's row can wait for its XML and be written once. `tomaHuella` gets the answer about
// :HUELLA when it was looked for.
bool LeeRegistroDiferido(TIBTransaction* tr, const TQelWS& ws, bool esVerifactu,
                         std::optional<bool>& tomaHuella) {
    if (!ws.SqlSelect.contains(QLatin1String("SII_TBAI_REGISTRO("), Qt::CaseInsensitive))
        return false;
    if (!esVerifactu)
        return true;
    tomaHuella = TomaHuella(tr, ws.SqlSelect);
    return *tomaHuella;
}

// Builds the record of the operation `ws` for the invoice. A Verifactu record's fingerprint
// (`huella`, of the record `nro` of `entorno`) reaches the template through the initial select:
// as its parameter :HUELLA when it takes one (the record row gets it with the record's XML),
// otherwise written on the row first, where the select reads it. `tomaHuella`, when known,
// tells which of the two.
QString CrearRegistro(TQelWS& ws, TIBTransaction* tr, const QString& tipoReg,
                      const QString& nroFactura, const QString& entorno = QString(), int nro = 0,
                      const QString& huella = QString(),
                      std::optional<bool> tomaHuella = std::nullopt) {
    TQelVarSL valores;
    valores.SetValorByName(QStringLiteral("TIPO_REG"), Variant(tipoReg));
    valores.SetValorByName(QStringLiteral("NRO_FACTURA"), Variant(nroFactura));
    if (!huella.isEmpty()) {
        if (tomaHuella.has_value() ? *tomaHuella : TomaHuella(tr, ws.SqlSelect))
            valores.SetValorByName(QStringLiteral("HUELLA"), Variant(huella));
        else
            FijarTbaiId(tr, entorno, nro, huella);
    }
    return ws.Crear(false, &valores);
}

void Comprobar(const TContextoFacturaEmitida& c, TIBTransaction* tr, const QString& tipoReg,
               const QString& nroFactura, const char* rutina) {
    if (!c.Db || !c.Entorno || !c.Modo || !tr || tipoReg.isEmpty() || nroFactura.isEmpty())
        throw Exception(QStringLiteral("TFormFacturaEmitida.") + QLatin1String(rutina) +
                        QStringLiteral(" error interno: falta pasar algún parámetro."));
}

// The invoice's row, open on `q`; raises when there is none.
void AbrirFactura(TIBSQL& q, const QString& tipoReg, const QString& nroFactura) {
    q.ParamByName(QStringLiteral("TIPO_REG")).SetAsString(tipoReg);
    q.ParamByName(QStringLiteral("NRO_FACTURA")).SetAsString(nroFactura);
    q.ExecQuery();
    if (q.Eof()) {
        q.Close();
        throw Exception(QStringLiteral("No existe la factura ") + nroFactura +
                        QStringLiteral(" de tipo ") + tipoReg);
    }
}

} // namespace

TContextoFacturaEmitida TContextoFacturaEmitida::De(TDMPendrel* dm) {
    TContextoFacturaEmitida c;
    if (!dm)
        return c;
    c.Db = dm->IBDBProd();
    c.Entorno = dm->Entorno();
    if (auto* principal = qobject_cast<TDMPrincipalPendrel*>(dm->DMPrincipal()))
        c.Modo = &principal->Modo();
    c.CertFirma = dm->CertFirma();
    return c;
}

QString TFormFacturaEmitida::GetCodLibro(const QString& codModelo, bool encadenado) {
    if (codModelo != QLatin1String("140") && codModelo != QLatin1String("240"))
        return QString();
    return codModelo + (encadenado ? QStringLiteral("_1_1") : QStringLiteral("_1_2"));
}

QString TFormFacturaEmitida::GetCodLibro(TDMPendrel* dm, bool encadenado) {
    const TContextoFacturaEmitida c = TContextoFacturaEmitida::De(dm);
    return c.Modo ? GetCodLibro(c.Modo->CodModelo(), encadenado) : QString();
}

void TFormFacturaEmitida::Confirmar(TDMPendrel* dm, TIBTransaction* transaccion,
                                    const QString& tipoReg, const QString& nroFactura,
                                    int idEnvio) {
    Confirmar(TContextoFacturaEmitida::De(dm), transaccion, tipoReg, nroFactura, idEnvio);
}

void TFormFacturaEmitida::Confirmar(const TContextoFacturaEmitida& c, TIBTransaction* transaccion,
                                    const QString& tipoReg, const QString& nroFactura,
                                    int idEnvio) {
    Trace(tlTrace, QStringLiteral("TFormFacturaEmitida.Confirmar(") + tipoReg + u',' + nroFactura +
                       QStringLiteral(")..."));
    Comprobar(c, transaccion, tipoReg, nroFactura, "Confirmar");
    const bool esVerifactu = c.Modo->EsVerifactu();
    EnTransaccion(*c.Db, transaccion, [&] {
        QString entorno, serie;
        QDate fecha;
        double importe = 0;
        {
            TSentenciaPreparada q = Sentencia(transaccion, kSelectFacturaConfirmar);
            AbrirFactura(*q, tipoReg, nroFactura);
            entorno = Texto(*q, "COD_ENTORNO");
            // A date: its day as stored, without the local clock's conversions.
            int y = 0, m = 0, d = 0;
            DecodeDate(q->FieldByName(QStringLiteral("FECHA_EXPEDICION")).AsDateTime(), y, m, d);
            fecha = QDate(y, m, d);
            serie = Texto(*q, "SERIE_FACTURA").trimmed();
            importe = q->FieldByName(QStringLiteral("IMPORTE_TOTAL")).AsDouble();
            const QString nif = Texto(*q, "CP_NIF");
            q->Close();
            // A record, once signed and chained, cannot be mended: a customer's wrong NIF is
            // refused before it is made.
            qel::iva::ComprobarNIFAlConfirmar(nroFactura, nif);
        }

        // The operation is read before the numbering, which defers the record's row when the
        // template can do without it; when it cannot be read here, it is read (and its failure
        // raised) where the record is built.
        const QString sinFirma =
            QStringLiteral("No se ha definido el formato de firma para el registro encadenado.");
        bool firmada = false;
        std::unique_ptr<TQelWS> ws;
        if (const std::optional<Operacion> op = ConfigEnvio(c, transaccion, "A00")) {
            try {
                ws = Constructor(c, transaccion, *op, esVerifactu, sinFirma, firmada);
            } catch (const std::exception&) {
                // Raised again where the record is built, after the numbering's own checks.
            }
        }
        std::optional<bool> tomaHuella;
        const bool diferir = ws && LeeRegistroDiferido(transaccion, *ws, esVerifactu, tomaHuella);

        const Variant salida =
            Numerar(transaccion, "SII_FAC_VTA_CONF", kConfPrimera,
                    {Variant(tipoReg), Variant(nroFactura), Variant(SN(diferir))});
        const Variant nro = Salida(salida, 0);
        if (VarIsEmptyOrNull(nro))
            return;
        const int tbaiNro = VarToInt(nro);
        const QString cadena = VarToStr(Salida(salida, 2));

        QString identificador;
        if (esVerifactu) {
            if (cadena.isEmpty())
                throw Exception(QStringLiteral("Error interno VERIFACTU: SII_FAC_VTA_CONF devuelve "
                                               "S_HUELLA_CADENA en nulo (") +
                                tipoReg + u',' + nroFactura + QStringLiteral(")."));
            Trace(tlTrace, QStringLiteral("tbaiNro: ") + QString::number(tbaiNro) +
                               QStringLiteral(" / cadena huella: ") + cadena);
            identificador = HuellaVerifactu(cadena);
        }

        if (!ws) {
            const Operacion op = LeerConfig(
                c, transaccion, "A00",
                QStringLiteral("No se puede leer la configuración para crear el registro "
                               "encadenado (A00,"));
            ws = Constructor(c, transaccion, op, esVerifactu, sinFirma, firmada);
        }
        const QString xml = CrearRegistro(*ws, transaccion, tipoReg, nroFactura, entorno, tbaiNro,
                                          identificador, tomaHuella);
        const QString valorFirma = firmada ? ValorFirma(xml, true) : QString();

        if (c.Entorno->UrlBaseQrTbai().isEmpty())
            throw Exception(
                QStringLiteral("Falta configurar en el entorno la URL base para el código QR"));
        if (c.Entorno->TitularNif().isEmpty())
            throw Exception(QStringLiteral(
                "Falta configurar en el entorno el NIF del titular para el código QR"));
        QString url;
        if (esVerifactu) {
            url = VerifactuUrlQr(c.Entorno->UrlBaseQrTbai(), c.Entorno->TitularNif(), nroFactura,
                                 fecha, importe);
        } else {
            identificador = TbaiIdentificador(c.Entorno->TitularNif(), fecha, valorFirma);
            url = TbaiUrlQr(c.Entorno->UrlBaseQrTbai(), identificador, serie, nroFactura, importe,
                            false);
        }

        const QByteArray imagen = ImagenQr(url);
        QByteArray xmlUtf8;
        const bool utf8 = XmlUtf8(transaccion, xml, xmlUtf8);
        Procedimiento(transaccion, utf8 ? kConfSegundaUtf8 : kConfSegunda,
                      {Variant(tipoReg), Variant(nroFactura), utf8 ? Variant::Null() : Variant(xml),
                       Variant(valorFirma), Variant(identificador), Variant(url), Variant::Null(),
                       Variant::Null(), Variant::Null(), Envio(idEnvio), Variant(),
                       Variant(SN(diferir))},
                      {{10, &imagen}, {2, utf8 ? &xmlUtf8 : nullptr}});
        if (!diferir)
            Procedimiento(transaccion, kConfXmlFactura, {Variant(tipoReg), Variant(nroFactura)});
    });
    Trace(tlTrace, QStringLiteral("...TFormFacturaEmitida.Confirmar"));
}

void TFormFacturaEmitida::Anular(TDMPendrel* dm, TIBTransaction* transaccion,
                                 const QString& tipoReg, const QString& nroFactura, bool desanular,
                                 bool abono, bool cargar, QString& resultado1, QString& resultado2,
                                 int idEnvio) {
    Anular(TContextoFacturaEmitida::De(dm), transaccion, tipoReg, nroFactura, desanular, abono,
           cargar, resultado1, resultado2, idEnvio);
}

void TFormFacturaEmitida::Anular(const TContextoFacturaEmitida& c, TIBTransaction* transaccion,
                                 const QString& tipoReg, const QString& nroFactura, bool desanular,
                                 bool abono, bool cargar, QString& resultado1, QString& resultado2,
                                 int idEnvio) {
    Trace(tlTrace, QStringLiteral("TFormFacturaEmitida.Anular(") + tipoReg + u',' + nroFactura +
                       QStringLiteral(")..."));
    Comprobar(c, transaccion, tipoReg, nroFactura, "Anular");
    resultado1.clear();
    resultado2.clear();
    const bool esVerifactu = c.Modo->EsVerifactu();
    EnTransaccion(*c.Db, transaccion, [&] {
        bool anulado = false;
        QString entorno;
        {
            TSentenciaPreparada q = Sentencia(transaccion, kSelectFacturaAnular);
            AbrirFactura(*q, tipoReg, nroFactura);
            anulado = Texto(*q, "ANULADO") == QLatin1String("S");
            entorno = Texto(*q, "COD_ENTORNO");
            q->Close();
        }
        if (anulado && !desanular)
            throw Exception(QStringLiteral("La factura ya se ha anulado."));
        if (!anulado && desanular)
            throw Exception(QStringLiteral("La factura no está anulada."));

        Variant salida = Numerar(transaccion, "SII_FAC_VTA_ANULAR", kAnularPrimera,
                                 {Variant(tipoReg), Variant(nroFactura), Variant(SN(cargar)),
                                  Variant(SN(desanular)), Envio(idEnvio), Variant(SN(abono))});
        const Variant nro = Salida(salida, 2);
        if (!VarIsEmptyOrNull(nro)) {
            const int tbaiNro = VarToInt(nro);
            const QString cadena = VarToStr(Salida(salida, 4));
            QString identificador;
            if (esVerifactu) {
                if (cadena.isEmpty())
                    throw Exception(
                        QStringLiteral("Error interno VERIFACTU: SII_FAC_VTA_ANULAR devuelve "
                                       "S_HUELLA_CADENA en nulo (") +
                        tipoReg + u',' + nroFactura + QStringLiteral(")."));
                Trace(tlTrace, QStringLiteral("tbaiNro: ") + QString::number(tbaiNro) +
                                   QStringLiteral(" / cadena huella: ") + cadena);
                identificador = HuellaVerifactu(cadena);
            }
            const Operacion op = LeerConfig(
                c, transaccion, "AN0",
                QStringLiteral("No se puede leer la configuración para anular el registro "
                               "encadenado (AN0,"));
            bool firmada = false;
            const std::unique_ptr<TQelWS> ws = Constructor(
                c, transaccion, op, esVerifactu,
                QStringLiteral("No se ha definido el formato de Firma para la anulación de TBAI."),
                firmada);
            const QString xml = CrearRegistro(*ws, transaccion, tipoReg, nroFactura, entorno,
                                              tbaiNro, identificador);
            const QString valorFirma = firmada ? ValorFirma(xml, !esVerifactu) : QString();
            QByteArray xmlUtf8;
            const bool utf8 = XmlUtf8(transaccion, xml, xmlUtf8);
            salida = Procedimiento(transaccion, utf8 ? kAnularSegundaUtf8 : kAnularSegunda,
                                   {Variant(tipoReg), Variant(nroFactura),
                                    utf8 ? Variant::Null() : Variant(xml), NuloSiVacio(valorFirma),
                                    NuloSiVacio(identificador), Variant(SN(cargar)),
                                    Variant(SN(desanular)), Envio(idEnvio)},
                                   {{2, utf8 ? &xmlUtf8 : nullptr}});
            Procedimiento(transaccion, kAnularXmlFactura, {Variant(tipoReg), Variant(nroFactura)});
        }
        const Variant r1 = Salida(salida, 0), r2 = Salida(salida, 1);
        if (!VarIsEmptyOrNull(r1))
            resultado1 = VarToStr(r1);
        if (!VarIsEmptyOrNull(r2))
            resultado2 = VarToStr(r2);
    });
    Trace(tlTrace, QStringLiteral("...TFormFacturaEmitida.Anular"));
}
