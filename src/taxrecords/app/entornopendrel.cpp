/*
 * Loads a tax environment in two phases. CargarEntorno reads the row into a local structure,
 * switches the shared mode, writes the attachment's row and commits; only then does it replace the
 * values that the getters return. The mode object is shared between connections, so a load on one
 * is seen by all. The send-configuration lookups depend on the code loaded last and go through one
 * common reader, which differs only in whose transaction it uses.
 */
#include "taxrecords/app/entornopendrel.h"

#include "datasets/qeldb.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelsentencias.h"

#include <utility>

namespace {

// The environment's row with the software data it leaves NULL taken from the database's and the
// application's rows. Left joins: a database without either row still reads its environment.
constexpr const char* kEntornoSQL =
    "select a.ES_PRUEBA, a.COD_MODELO, a.URL_BASE_QRTBAI, a.TITULAR_RAZON_SOCIAL, a.TITULAR_NIF, "
    "a.TITULAR_NIF_REPRESENTANTE, coalesce(a.ENTIDAD_DESARROLLADORA_NIF, "
    "b.ENTIDAD_DESARROLLADORA_NIF) as ENTIDAD_DESARROLLADORA_NIF, "
    "coalesce(a.ENTIDAD_DESARROLLADORA_NOMBRE, b.ENTIDAD_DESARROLLADORA_NOMBRE) as "
    "ENTIDAD_DESARROLLADORA_NOMBRE, coalesce(a.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, "
    "coalesce(a.LICENCIA, c.LICENCIA) as LICENCIA, a.EJEC_VERSION, a.COD_DOC_DECL_RESP "
    "from SII_ENTORNO a left join Z_DATABASE b on b.ID = 1 left join Z_APLICACION c on c.CODIGO "
    "= :COD_APLICACION where a.CODIGO = :CODIGO ";

// CURRENT_CONNECTION is Firebird's identifier of the running attachment, so the update reaches
// only the row of the connection that executes it.
constexpr const char* kTempConexionSQL = "update TEMP_CONEXION set COD_ENTORNO = :COD_ENTORNO, "
                                         "ES_PRUEBA = :ES_PRUEBA where ID = CURRENT_CONNECTION ";

constexpr const char* kEnvioConfigSQL =
    "select COD_WS, COD_WS_OP, COD_WS_OP_TBAI from SII_ENVIO_CONFIG where COD_ENTORNO = "
    ":COD_ENTORNO and TIPO_OPER = :TIPO_OPER "
    "and COD_LIBRO = :COD_LIBRO ";

QString Texto(TIBQuery* query, const char* column) {
    return query->FieldByName(QString::fromLatin1(column))->AsString();
}

// A NULL column gives an empty string, so a found row always overwrites all three outputs of
// LeerEnvioConfig, with empty text where nothing is stored.
QString Texto(TIBSQL& q, const char* column) {
    TIBXSQLVAR& f = q.FieldByName(QString::fromLatin1(column));
    return f.IsNull() ? QString() : f.AsString();
}

// The row of SII_ENVIO_CONFIG (see GetEnvioConfig) read in `tr`, on `db` (the transaction's own
// connection when null).
bool LeerEnvioConfig(TIBDatabase* db, TIBTransaction* tr, const QString& codEntorno,
                     const QString& tipoOper, const QString& codLibro, QString& codWs,
                     QString& codWsOp, QString& codWsOpTbai) {
    TSentenciaPreparada q(db, tr, QString::fromLatin1(kEnvioConfigSQL));
    q->ParamByName(QStringLiteral("COD_ENTORNO")).SetAsString(codEntorno);
    q->ParamByName(QStringLiteral("TIPO_OPER")).SetAsString(tipoOper);
    q->ParamByName(QStringLiteral("COD_LIBRO")).SetAsString(codLibro);
    q->ExecQuery();
    // The answer is kept before Close ends the cursor that Eof asks about.
    const bool found = !q->Eof();
    if (found) {
        codWs = Texto(*q, "COD_WS");
        codWsOp = Texto(*q, "COD_WS_OP");
        codWsOpTbai = Texto(*q, "COD_WS_OP_TBAI");
    }
    q->Close();
    return found;
}

} // namespace

// ---- TModoPendrel ------------------------------------------------------------------------------

TModoPendrel::TModoPendrel(TCerrarFormularios cerrarFormularios)
    : cerrarFormularios_(std::move(cerrarFormularios)), tipoReg_(QStringLiteral("D")),
      tipoRegConsulta_(QStringLiteral("DC")) {}

void TModoPendrel::SetModoPrueba(bool valor) {
    if (valor == modoPrueba_)
        return;
    // The windows are closed before any field changes, so a refusal leaves the mode and its two
    // prefixes agreeing with each other. Going from production to test, for example, turns
    // "D"/"DC" into "P"/"PC" only after the callback has returned true.
    if (cerrarFormularios_ && !cerrarFormularios_())
        throw Exception(QStringLiteral("Antes de cambiar el modo de prueba hay que cerrar todas "
                                       "las ventanas de la aplicación."));
    modoPrueba_ = valor;
    tipoReg_ = valor ? QStringLiteral("P") : QStringLiteral("D");
    tipoRegConsulta_ = valor ? QStringLiteral("PC") : QStringLiteral("DC");
}

// ---- TEntornoPendrel ---------------------------------------------------------------------------

TEntornoPendrel::TEntornoPendrel(TQelDB& db, TModoPendrel& modo, const QString& codAplicacion,
                                 const QString& appVersion)
    : db_(db), modo_(modo), codAplicacion_(codAplicacion), appVersion_(appVersion) {}

void TEntornoPendrel::CargarEntorno(const QString& codigo) {
    // A repeated code reads nothing. An edit to the stored row is therefore picked up only after
    // another code, or the empty one, has been loaded in between.
    if (codigo == codEntorno_)
        return;
    if (codigo.isEmpty()) {
        codEntorno_.clear();
        return;
    }

    // What is read stays aside until the mode changed and the attachment's row is written: a
    // refused mode change or a failed write leaves the connection on its old environment.
    TTransactionGuard guard(db_.RWTransaction(), TACommit);
    // This is the connection's default query, not one of its own: the same object runs the select
    // and later the update, so the select must be closed before its text is replaced.
    TIBQuery* query = db_.GetDefaultRWQuery();
    query->SetSQLText(QString::fromLatin1(kEntornoSQL));
    query->ParamByName(QStringLiteral("CODIGO"))->SetAsString(codigo);
    query->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
    query->Open();
    Valores leidos;
    bool esPrueba = false;
    if (!query->Eof()) {
        // Only an exact "S" means test mode. NULL, any other text and a missing row all give
        // production.
        esPrueba = Texto(query, "ES_PRUEBA") == QLatin1String("S");
        leidos.codModelo = Texto(query, "COD_MODELO");
        leidos.urlBaseQrTbai = Texto(query, "URL_BASE_QRTBAI");
        leidos.titularRazonSocial = Texto(query, "TITULAR_RAZON_SOCIAL");
        leidos.titularNif = Texto(query, "TITULAR_NIF");
        leidos.titularNifRepresentante = Texto(query, "TITULAR_NIF_REPRESENTANTE");
        leidos.entidadDesarrolladoraNif = Texto(query, "ENTIDAD_DESARROLLADORA_NIF");
        leidos.entidadDesarrolladoraNombre = Texto(query, "ENTIDAD_DESARROLLADORA_NOMBRE");
        leidos.ejecNombre = Texto(query, "EJEC_NOMBRE");
        leidos.licencia = Texto(query, "LICENCIA");
        leidos.ejecVersion = Texto(query, "EJEC_VERSION");
        leidos.codDocDeclResp = Texto(query, "COD_DOC_DECL_RESP");
    }
    query->Close();
    // This also covers a code without a row, where every other value stays empty but the version
    // is still the application's.
    if (leidos.ejecVersion.isEmpty())
        leidos.ejecVersion = appVersion_;

    // When the mode already matches, this closes nothing. Otherwise it can throw with the
    // transaction still open, and then neither the attachment's row nor the members below have
    // been touched.
    modo_.SetModoPrueba(esPrueba);

    query->SetSQLText(QString::fromLatin1(kTempConexionSQL));
    query->ParamByName(QStringLiteral("COD_ENTORNO"))->SetAsString(codigo);
    query->ParamByName(QStringLiteral("ES_PRUEBA"))
        ->SetAsString(esPrueba ? QStringLiteral("S") : QStringLiteral("N"));
    query->ExecSQL();
    // The commit comes before the assignments, so codEntorno_ never names an environment whose
    // attachment row failed to be committed.
    db_.RWTransaction()->Commit();
    guard.Finish();

    codEntorno_ = codigo;
    valores_ = std::move(leidos);
    // The model code is read from valores_ because leidos has been moved from and no longer holds
    // dependable text.
    modo_.SetCodModelo(valores_.codModelo);
    // The comparison is case-sensitive and looks only at the beginning: "VERIFACTU2" would count,
    // "verifactu" and "VIV240" do not.
    modo_.SetEsVerifactu(codigo.startsWith(QLatin1String("VERIFACTU")));
}

bool TEntornoPendrel::GetEnvioConfig(const QString& tipoOper, const QString& codLibro,
                                     QString& codWs, QString& codWsOp, QString& codWsOpTbai) const {
    // Read on every call (the configuration may change under the program), by a statement that
    // stays prepared on the connection.
    TTransactionGuard guard(db_.ROTransaction(), TACommit, TGuardOnFailure::End);
    // The lookup uses the code loaded in this object, so a call made before CargarEntorno searches
    // under an empty code.
    const bool found = LeerEnvioConfig(db_.Connection(), db_.ROTransaction(), codEntorno_, tipoOper,
                                       codLibro, codWs, codWsOp, codWsOpTbai);
    guard.Finish();
    return found;
}

bool TEntornoPendrel::GetEnvioConfig(const QString& tipoOper, const QString& codLibro,
                                     QString& codWs, QString& codWsOp, QString& codWsOpTbai,
                                     TIBTransaction* transaccion) const {
    // No guard here: the transaction belongs to the caller, who also ends it. The null database
    // makes the statement run on that transaction's connection instead of db_, which keeps a
    // worker off the main connection.
    return LeerEnvioConfig(nullptr, transaccion, codEntorno_, tipoOper, codLibro, codWs, codWsOp,
                           codWsOpTbai);
}
