#pragma once
// Module qelws: one operation of one web service, loaded from the database (WS, WS_OP,
// WS_DATOS_FORMATO, WS_AUT, WS_COM, the signature definition): where to send, how to build the
// request body, how to read the reply, how to authenticate and sign, and what to run before and
// after the exchange. Every exchange with a tax service goes through it.
//
//   Enviar  the whole exchange, once per row of the operation's initial select, followed by the
//           operations that the final statement names; every exchange is kept in WS_RESULTADO.
//   Crear   builds and signs the body of the first initial row without sending it.
//   Leer    imports given reply data with the receive (or error) template.
//
// Values in statements, templates, the URL and the header lines come from the system row, the
// current initial row, the caller's list and WS_OP_PARAM (LeerParam, PonerParamsStr,
// PonerParamsQuery); a template embeds the built data of another operation of the same service
// with the function INSOP.
//
// Commit rule of every routine that ends its database work: a transaction that was not active
// when the object was made is committed (and ends); otherwise, with option bit 1, it is committed
// with retaining; otherwise the caller commits.
//
// Each exchange of Enviar runs under a savepoint of its own: a failing exchange is rolled back to
// it, so the results of earlier exchanges (records the service already accepted) stay, and the
// failure is written to its own WS_RESULTADO row.

#include "base/qelclassesbase.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"
#include "webservices/qelvooauth2.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

class THttpClient;
class TIBDatabase;
class TIBSQL;
class TIBTransaction;
class TQelCert;
class TQelDBParser;
class TQelFirma;

class TQelWS : public TObject {
    QEL_TOBJECT(TQelWS, TObject)
public:
    // Option bits.
    static constexpr int kCommitRetaining = 1;
    static constexpr int kBloquear = 2;

    // Loads the operation. Raises "TQelWS.Create error interno: un parámetro está vacío." without
    // transaction or codes, "TQelWS.Create error interno: no existe el servicio <ws> o la
    // operación <op>", and with kBloquear "La operación <op> del servicio <ws> está bloqueada."
    // when another holder has it. The certificates are borrowed.
    TQelWS(TIBTransaction* transaccion, const QString& codWS, const QString& codOP,
           const TQelCert* certAuthDefecto, const TQelCert* certDefecto, int opciones);
    // A chained operation: options kCommitRetaining | kBloquear.
    static std::unique_ptr<TQelWS> CreateOp(TIBTransaction* transaccion, const QString& codWS,
                                            const QString& codOP, const TQelCert* certAuthDefecto,
                                            const TQelCert* certDefecto);
    // Writes back a changed authentication object and releases the operation's lock when this
    // object took it. Never raises (failures are traced).
    ~TQelWS() override;
    TQelWS(const TQelWS&) = delete;
    TQelWS& operator=(const TQelWS&) = delete;

    // ---- Operations ----
    // Returns the number of exchanges whose reply was accepted (success or error reply). With
    // `quiet` a failure is recorded and ends the loop; otherwise it is recorded and raised.
    int Enviar(bool quiet, TQelVarSL* valores);
    // The built and signed body data of the first initial row; empty when nothing was built.
    QString Crear(bool flag, TQelVarSL* valores);
    // Imports `datos`; raises when neither template can read them.
    void Leer(const QString& datos, bool flag, TQelVarSL* valores);
    // Imports a reply the service gave and an exchange kept without storing it, as the exchange
    // would have: the reply template reads `datos`, then the operation's final statement runs
    // with the reply's header lines `cabeceras` ("Name: value", as RESP$NAME). Raises as Leer.
    void LeerRespuesta(const QString& datos, const QStringList& cabeceras, TQelVarSL* valores);

    // ---- Parameters ----
    // The value named `name`: "SYS$" + column of the system row, "INI$" + column of the initial
    // row, then the list, then (plain names only) WS_OP_PARAM. Empty (unassigned) when absent.
    virtual Variant LeerParam(const QString& name, TIBSQL* sqlSys, TIBSQL* sqlIni,
                              TQelVarSL* lista);
    // `text` with every "%%NAME%%" / "%%NAME|FORMAT%%" replaced (URL-encoded with `encode`).
    virtual QString PonerParamsStr(const QString& text, TIBSQL* sqlSys, TIBSQL* sqlIni,
                                   TQelVarSL* lista, bool encode);
    // Every parameter of `query` from LeerParam (absent or NULL values as NULL).
    virtual void PonerParamsQuery(TIBSQL* query, TIBSQL* sqlSys, TIBSQL* sqlIni, TQelVarSL* lista);
    // The engines' template function: INSOP('OPERATION') gives the built (and signed) send data
    // of another operation of this service.
    Variant INSOP(TQelDBParser* parser, const QString& func, const TQelVarArr& params);

    // ---- Exchange record ----
    void ResetResultado();
    void WriteRes(bool commit);
    void DeleteRes();
    bool EsResNumOk(const QString& code) const;
    bool EsResNumErr(const QString& code) const;

    // Diagnostic lines of the authentication object.
    void LogAuth(TSDebugLevel level, const QString& text);

    // ---- Fields ----
    TIBTransaction* Transaccion = nullptr;
    // When set, the exchange record (WS_RESULTADO) is written in this transaction and committed
    // at each write, the reply as soon as it arrives: no failure of the import nor rollback of
    // `Transaccion` takes it back. It must belong to the same database.
    TIBTransaction* TransaccionResultado = nullptr;
    // Told while a request of this operation waits for its reply (bytes received and sent).
    std::function<void(qint64 recibidos, qint64 enviados)> OnProgreso;
    // The HTTP client of the run: its connections stay open from one exchange to the next, so
    // the exchanges of every row, of the follow-up operations (which get it too) and of the
    // other operations the caller gives it to go over one connection per server, with one TLS
    // handshake and one reading of the client certificate. Made at the first exchange when not
    // given; the connections close with the last holder.
    std::shared_ptr<THttpClient> Conexion;
    bool TransActiva = false;
    QString CodWS;
    QString CodOP;
    int Opciones = 0;
    QString WsTipo;
    QString OpTipo;
    QString Url;
    QString SqlSelect;
    QString SqlFinal;
    QString SqlError;
    bool EnviarSelectEof = false;
    QString FmtEnvTipo, FmtEnvEsquema;
    QString FmtRecTipo, FmtRecEsquema;
    QString FmtErrTipo, FmtErrEsquema;
    std::unique_ptr<TSAuth> Auth;
    std::unique_ptr<TQelCert> Cert;
    std::unique_ptr<TQelFirma> Firma;
    const TQelCert* CertAuthDefecto = nullptr;
    const TQelCert* CertDefecto = nullptr;
    QStringList Headers;
    QStringList RespHeaders;
    QString ResNumsOk;
    QString ResNumsErr;
    QString Metodo;
    QString Tipo;
    qint32 IdResultado = -1;
    QString DatosEnvio;
    QString DatosRecep;
    QString ComEnvio;
    QString ComRecep;
    qint32 ResNum = 0;
    QString ResMensaje;
    TDateTime FechaCreacion = 0;
    TStringList AdjuntosEnvio{true};
    TStringList AdjuntosRecep{true};

    // Whether this object holds the operation's lock (BLOQUEADO).
    bool Bloqueado() const noexcept { return lockTaken_; }

private:
    void Cargar();
    void Liberar() noexcept;
    void AplicarCommit();
    // The operation's value `key` in WS_OP_PARAM; empty without a row.
    Variant LeerValorOp(const QString& key);
    // The export's bytes of `texto` when it is still the request's text as exported, else null.
    const QByteArray* BytesDeDatosEnvio(const QString& texto) const;
    std::unique_ptr<TIBSQL> NewSQL(const QString& text = QString(),
                                   TIBTransaction* transaccion = nullptr);
    // The system row's statement for the exchange `id` after `anterior` (-1: none).
    QString TextoSys(qint32 id, qint32 anterior) const;
    void AbrirSys(TIBSQL& sqlSys, qint32 id, qint32 anterior);
    // The system row's statement of Enviar, prepared once for all its exchanges.
    QString TextoSysEnviar() const;
    void AbrirSysEnviar(TIBSQL& sqlSys, qint32 id, qint32 anterior);
    // False when an initial select gave no row (nothing to build).
    bool AbrirIni(TIBSQL& sqlIni, TIBSQL* sqlSys, TQelVarSL* lista);
    std::unique_ptr<TQelDBParser> NuevoParser(const QString& kind, TIBSQL* sqlSys, TIBSQL* sqlIni,
                                              const QString& errorPrefix);
    void Pase(struct EnviarState& st);
    void Siguientes(struct EnviarState& st);
    // Leer's work; `final` runs the final statement after a reply read with the reply template.
    void LeerDatos(const QString& datos, TQelVarSL* valores, bool final);
    void FalloPase(struct EnviarState& st, const QString& message);
    // A WS_RESULTADO row "ERROR" for a follow-up operation that could not even be built.
    void RegistrarFallo(const QString& codOp, const QString& message);

    bool lockTaken_ = false;
    // What WriteRes last wrote of the exchange escritoId_ through TransaccionResultado (committed
    // at once, so the row holds it): a later write of the same exchange sets only the texts that
    // changed, not the megabytes of a sheet's request again.
    qint32 escritoId_ = -1;
    QString escrito_[5];
    QString escritoTipo_, escritoMensaje_;
    // The operation's values (WS_OP_PARAM) read so far, by name (see LeerParam).
    QHash<QString, Variant> valoresOp_;
    // The exchange whose number was just taken from the generator: it has no row to read back.
    qint32 sinFilaId_ = -1;
    // Whether WS_RESULTADO's texts are UTF-8 on the connection textosUtf8Base_ (see WriteRes).
    const TIBDatabase* textosUtf8Base_ = nullptr;
    bool textosUtf8_ = false;
    // The request's text as the export gave it and its UTF-8 bytes: while DatosEnvio is still
    // that text (not signed or changed since), they are posted and stored without converting it
    // again.
    QString datosEnvioDe_;
    QByteArray datosEnvioUtf8_;
    // While a header line that carries credentials is expanded: values stay out of the trace.
    bool quietValues_ = false;
};
