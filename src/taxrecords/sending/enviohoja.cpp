/*
 * Confirms the records of one tax sheet and sends them to the tax service, operation by operation,
 * over the run's database transaction. A check that can ask the user comes first; the run repeats
 * its main conditions, claims the sheet and then loops: take a pending operation or create the
 * next, confirm its chained invoices, send it, store the reply, close it and add up its counts.
 * With `commit` on, the run is committed at fixed points, so a later failure undoes only what
 * follows the last one. A reply that met locked rows stays in the database and is stored later
 * without sending again.
 */
#include "taxrecords/sending/enviohoja.h"

#include "base/qelclassesbase.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "platform/db/fields.h"
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/puntoretorno.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "webservices/qelws.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The inner join gives no row when the sheet's COD_ENTORNO has no SII_ENTORNO row; the run then
// treats the sheet as one that is not a query.
const char kSelectCab[] = "select a.ES_CONSULTA, b.ES_PRUEBA from SII_ENVIO_CAB a join SII_ENTORNO "
                          "b on b.CODIGO = a.COD_ENTORNO and a.ID = :ID ";
const char kSelectMaxResultado[] = "select max(a.ID_RESULTADO) from SII_ENVIO_OPER a where a.ID = "
                                   ":ID and a.ID_RESULTADO is not null ";
// An operation is pending when it has no exchange yet, or when its last exchange is no later than
// :ID_RESULTADO and ended without a state, in ERROR or in INCORRECTO. With 40 as the limit, an
// operation left in ERROR by exchange 38 is taken again, while one that fails in this run with
// exchange 41 is not, so a run does not retry its own failures. This relies on later exchanges
// having greater numbers.
const char kSelectPendiente[] =
    "select a.COD_LIBRO, a.NRO_LINEA from SII_ENVIO_OPER a where a.ID = :ID and "
    "(a.ID_RESULTADO is null or (a.ID_RESULTADO <= :ID_RESULTADO and (a.ENVIO_ESTADO is null or "
    "a.ENVIO_ESTADO in ('ERROR','INCORRECTO')))) order by a.COD_LIBRO, a.NRO_LINEA ";
// Aggregates without "group by" give one row even when nothing matches. The left join with
// count(b.NRO_LINEA) makes an operation without records count 0 and not 1.
const char kSelectOperacion[] =
    "select max(a.TIPO_OPER) as TIPO_OPER, count(b.NRO_LINEA) as NRO_LINEAS from SII_ENVIO_OPER "
    "a left join SII_ENVIO b on b.ID = a.ID and b.COD_LIBRO = a.COD_LIBRO and b.NRO_LINEA_OPER = "
    "a.NRO_LINEA where a.ID = :ID and a.COD_LIBRO = :COD_LIBRO and a.NRO_LINEA = :NRO_LINEA_OPER ";
// Invoices already confirmed are left out, so an operation taken up again goes on with those that
// remain. Those with no RECTIV_NRO_FACTURA_SUST come first, and the invoice number settles the
// order within each group; the run confirms them in this order, which becomes their order in the
// chain.
const char kSelectFacturas[] =
    "select a.TIPO_OPER, a.TIPO_REG, a.NRO_FAC_VTA from SII_ENVIO a join SII_FAC_VTA b on a.ID = "
    ":ID and a.NRO_LINEA_OPER = :NRO_LINEA_OPER and a.COD_LIBRO = :COD_LIBRO and b.TIPO_REG = "
    "a.TIPO_REG and b.NRO_FACTURA = a.NRO_FAC_VTA and b.CONFIRMADO = 'N' order by "
    "b.RECTIV_NRO_FACTURA_SUST nulls first, b.NRO_FACTURA";
// Whether another connection confirmed (or, for an annulment, annulled) an invoice and committed
// it since the run read it unconfirmed: read in a transaction of its own, which sees that commit.
const char kSelectHechaPorOtra[] =
    "select iif(:ANULAR = 'S', iif(ANULADO = 'S' or TBAI_ANULACION_NRO is not null, 'S', 'N'), "
    "CONFIRMADO) as HECHA from SII_FAC_VTA where TIPO_REG = :TIPO_REG and NRO_FACTURA = "
    ":NRO_FACTURA";
// Joins an operation to the row of its exchange. kSelectPendiente and kSelectRespuestaGuardada
// both depend on this link, after a good exchange as well as after a failed one.
const char kUpdateResultado[] =
    "update SII_ENVIO_OPER set ID_RESULTADO = :ID_RESULTADO where ID = :ID and COD_LIBRO = "
    ":COD_LIBRO and NRO_LINEA = :NRO_LINEA ";
// "is distinct from" also counts the records whose ACEPTADO is null, those without a state row
// among them, as not sent. Of five records, three accepted, one accepted with errors and one
// without any state give 3, 1 and 1. With no records the sums are null, which CampoEntero reads as
// 0.
const char kSelectCuentas[] =
    "select sum(iif(c.ES_ERROR='N' and c.ACEPTADO='S', 1, 0)) as REGS_ENV_OK, "
    "sum(iif(c.ES_ERROR='S' and c.ACEPTADO='S', 1, 0)) as REGS_ENV_ERR, sum(iif(c.ACEPTADO is "
    "distinct from 'S', 1, 0)) as REGS_NO_ENV from SII_ENVIO_OPER a join SII_ENVIO b on b.ID = "
    "a.ID and b.COD_LIBRO = a.COD_LIBRO and b.NRO_LINEA_OPER = a.NRO_LINEA left join "
    "SII_ESTADO_REG c on c.CODIGO = b.RES_ESTADO_REG where a.ID = :ID and a.COD_LIBRO = "
    ":COD_LIBRO and a.NRO_LINEA = :NRO_LINEA ";
// The exchange record of a failed exchange, kept in a transaction of its own.
const char kGuardarResultado[] =
    "update or insert into WS_RESULTADO (ID, TIPO, COD_WS, COD_OP, DATOS_ENVIO, DATOS_RECEP, "
    "COM_ENVIO, COM_RECEP, RES_NUM, RES_MENSAJE) values (:ID, :TIPO, :COD_WS, :COD_OP, "
    ":DATOS_ENVIO, :DATOS_RECEP, :COM_ENVIO, :COM_RECEP, :RES_NUM, :RES_MENSAJE) matching (ID)";

// One opener for the whole process, empty until SetAbrirFichero gives one; there is no lock, so it
// has to be set while no run is going on. While it is empty, ConfirmarEnviar opens received pages
// through UIService.
TEnvioHoja::TAbrirFichero& Abridor() {
    static TEnvioHoja::TAbrirFichero abrir;
    return abrir;
}

QString Texto(const std::exception& e) {
    // The program's own exceptions carry their message as a QString, so it is taken from there
    // without passing through the 8-bit text of what().
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->Message();
    return QString::fromLocal8Bit(e.what());
}

QString Bool01(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Output `i` of a procedure call; Null when the procedure has no such output (one altered by an
// administrator may give fewer than the program reads).
Variant Salida(const Variant& salidas, int i) {
    // The high bound is the last valid index, so an `i` equal to it is still read. With a high
    // bound of 5, output 6 comes back as Null, which Test takes for a sheet that does not exist.
    if (!VarIsArray(salidas) || i > VarArrayHighBound(salidas, 1))
        return Variant::Null();
    return VarArrayGet(salidas, {i});
}

// A missing or null output counts as 0, so the checks made with "> 0" (seconds to wait,
// unconfirmed or older records) do not stop a run because of it.
int Entero(const Variant& v) {
    return VarIsEmptyOrNull(v) ? 0 : VarToInt(v);
}

// A field that is null and one that holds an empty text both give an empty string; callers that
// must tell them apart cannot use this.
QString Campo(TIBQuery* q, const char* nombre) {
    TField* f = q->FieldByName(QString::fromLatin1(nombre));
    return f && !f->IsNull() ? f->AsString() : QString();
}

// Reads by column position, so the order of the columns in a select matters to its callers. Null
// gives 0, which the max() and sum() selects need when they find no rows.
int CampoEntero(TIBQuery* q, int i) {
    TField* f = q->Fields()[i];
    return f->IsNull() ? 0 : f->AsInteger();
}

// Blanks and control characters off both ends.
QString SinBlancos(const QString& s) {
    // The comparison takes in tabs and line ends as well as the space, but not the non-breaking
    // space (U+00A0). A text of blanks alone moves `a` up to `b` and gives an empty string.
    qsizetype a = 0, b = s.size();
    while (a < b && s.at(a) <= u' ')
        ++a;
    while (b > a && s.at(b - 1) <= u' ')
        --b;
    return s.mid(a, b - a);
}

// The window's busy state for the life of the object.
class Ocupado {
public:
    // Being tied to a scope, the busy state is taken off and the status text cleared also when an
    // exception leaves the block. `v` must not be null and must outlive the object. The confirming
    // and sending steps each make their own, one after the other, never nested.
    explicit Ocupado(TEnvioVentana* v) : v_(v) { v_->Ocupado(true); }
    ~Ocupado() {
        v_->Ocupado(false);
        v_->TextoEstado(QString());
    }
    Ocupado(const Ocupado&) = delete;
    Ocupado& operator=(const Ocupado&) = delete;

private:
    TEnvioVentana* v_;
};

// Asks SII_ENVIO_TEST about a sheet or, with -1, about the environment `entorno` without any
// sheet. Callers read its outputs by position: 0 older records still unsent, 3 seconds left to
// wait, 5 unconfirmed records, 6 whether the sheet is confirmed ("S").
Variant Test(TIBTransaction* tr, int id, const QString& entorno) {
    Variant salidas;
    ExecProc(tr, QStringLiteral("SII_ENVIO_TEST"),
             id == -1 ? VarArrayOf({Variant::Null(), Variant(entorno)})
                      : VarArrayOf({Variant(id), Variant::Null()}),
             salidas);
    // Output 6 is null when no sheet has this number. With -1 there is no sheet to look for, so a
    // null there is not an error.
    if (id != -1 && VarIsEmptyOrNull(Salida(salidas, 6)))
        throw Exception(QStringLiteral("No existe la hoja ") + QString::number(id));
    return salidas;
}

// Two requests change nothing: only confirming what is confirmed, and asking for neither step on a
// sheet that is not confirmed. A confirmed sheet with both flags off is real work: ConfirmarEnviar
// calls SII_ENVIO_CONF with the sheet alone. Sending is never idle here, whatever the state.
bool NadaQueHacer(bool confirmado, bool confirmar, bool enviar) {
    return (confirmado && confirmar && !enviar) || (!confirmado && !confirmar && !enviar);
}

// The retaining form keeps the transaction open with its context, so the run's query and later
// steps go on using the same one. An inactive transaction is left alone.
void CommitRetaining(TIBTransaction* tr) {
    if (tr->Active())
        tr->CommitRetaining();
}

// Keeps the exchange of an operation whose sending failed and points the operation at it. With
// `commit` the run's transaction is committed: it holds the failed exchange's record and what
// the exchanges before it imported (the failing exchange itself was undone to its savepoint).
// Otherwise the run's work is rolled back and the record written in a transaction of its own.
void GuardarIntercambio(TQelDB& db, TIBTransaction* tr, const TQelWS& ws, int id,
                        const QString& libro, int oper, bool commit) {
    // No exchange record was made, so there is nothing to keep and nothing the operation could
    // point at.
    if (ws.IdResultado < 0)
        return;
    // Takes the query as a parameter because the same update runs either in the run's transaction
    // or in the separate one, depending on `commit`.
    auto apuntar = [&](TIBQuery* q) {
        q->SetSQLText(QString::fromLatin1(kUpdateResultado));
        q->ParamByName(QStringLiteral("ID_RESULTADO"))->SetAsInteger(ws.IdResultado);
        q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
        q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
        q->ParamByName(QStringLiteral("NRO_LINEA"))->SetAsInteger(oper);
        q->ExecSQL();
    };
    // A failure here is traced and not raised: the caller is already handling the sending error,
    // and that message is the one the user has to see.
    try {
        if (commit) {
            TIBTransaction* t = tr;
            TQelQueryLease q(db, t);
            apuntar(q.Query());
            CommitRetaining(tr);
            return;
        }
        // The rollback has to come before the write below: the run's own uncommitted changes to
        // the operation would lock its row against the other transaction. An operation that this
        // run created and never committed disappears with it, and `apuntar` then finds no row to
        // update.
        if (tr->Active())
            tr->RollbackRetaining();
        TQelQueryLease q(db);
        q->SetSQLText(QString::fromLatin1(kGuardarResultado));
        q->ParamByName(QStringLiteral("ID"))->SetAsInteger(ws.IdResultado);
        // Only a communication failure keeps its own type; any other value is stored as ERROR,
        // because a record written from here belongs to an exchange that failed.
        const QString tipo =
            ws.Tipo == QLatin1String("ERR_COM") ? ws.Tipo : QStringLiteral("ERROR");
        q->ParamByName(QStringLiteral("TIPO"))->SetAsString(tipo);
        q->ParamByName(QStringLiteral("COD_WS"))->SetAsString(ws.CodWS);
        q->ParamByName(QStringLiteral("COD_OP"))->SetAsString(ws.CodOP);
        const std::pair<const char*, const QString*> textos[] = {{"DATOS_ENVIO", &ws.DatosEnvio},
                                                                 {"DATOS_RECEP", &ws.DatosRecep},
                                                                 {"COM_ENVIO", &ws.ComEnvio},
                                                                 {"COM_RECEP", &ws.ComRecep},
                                                                 {"RES_MENSAJE", &ws.ResMensaje}};
        for (const auto& [nombre, valor] : textos) {
            TParam* p = q->ParamByName(QString::fromLatin1(nombre));
            // Empty texts are stored as null. An exchange that received nothing therefore has a
            // null DATOS_RECEP and is not picked up by kSelectRespuestaGuardada as a reply to
            // store.
            if (valor->isEmpty())
                p->Clear();
            else
                p->SetAsString(*valor);
        }
        q->ParamByName(QStringLiteral("RES_NUM"))->SetAsInteger(ws.ResNum);
        q->ExecSQL();
        // The exchange record is written first, so the operation never points at a record that
        // does not exist yet.
        apuntar(q.Query());
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TFormEnvio.ConfirmarEnviar: no se ha podido guardar el "
                                      "intercambio: ") +
                           Texto(e));
    }
}

// Adds an operation's records to the run's counts: accepted with and without error and not
// accepted, or (`enviada` false, an operation that was not sent) all those not accepted.
void SumarCuentas(TIBQuery* q, int id, const QString& libro, int oper, TCuentasEnvio& cuentas,
                  bool enviada) {
    // Runs on the caller's query and replaces its SQL, so that query must not be in the middle of
    // a result set.
    q->SetSQLText(QString::fromLatin1(kSelectCuentas));
    q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
    q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
    q->ParamByName(QStringLiteral("NRO_LINEA"))->SetAsInteger(oper);
    q->Open();
    if (!q->Eof()) {
        // For an operation that was not sent in this run, records accepted by an earlier one do
        // show in the first two columns but are not added. With three accepted earlier and two
        // still without a state, only RegsNoEnv grows, by 2.
        if (enviada) {
            cuentas.RegsEnvOK += CampoEntero(q, 0);
            cuentas.RegsEnvErr += CampoEntero(q, 1);
        }
        cuentas.RegsNoEnv += CampoEntero(q, 2);
    }
    q->Close();
}

// One invoice of an operation, copied out of the result set so that the query can be closed before
// the confirming starts.
struct FacturaOperacion {
    QString tipoOper, tipoReg, nro;
};

// `anular` selects what counts as done: for an annulment, that the invoice is annulled or has a
// TicketBAI annulment number; otherwise, that it is confirmed. An invoice that is not found, or
// whose flag is null, gives false, and the run goes on to treat it.
bool HechaPorOtraConexion(TQelDB& db, const FacturaOperacion& f, bool anular) {
    TQelQueryLease lease(db, TQelQueryKind::ReadOnly);
    TIBQuery* q = lease.Query();
    q->SetSQLText(QString::fromLatin1(kSelectHechaPorOtra));
    q->ParamByName(QStringLiteral("ANULAR"))
        ->SetAsString(anular ? QStringLiteral("S") : QStringLiteral("N"));
    q->ParamByName(QStringLiteral("TIPO_REG"))->SetAsString(f.tipoReg);
    q->ParamByName(QStringLiteral("NRO_FACTURA"))->SetAsString(f.nro);
    q->Open();
    const bool hecha = !q->Eof() && Campo(q, "HECHA") == QLatin1String("S");
    q->Close();
    return hecha;
}

// The reply the service gave to an operation and the import could not store: the operation
// still waits for its reply and its exchange holds what the service answered.
const char kSelectRespuestaGuardada[] =
    "select o.ID_RESULTADO, r.COD_WS, r.COD_OP, r.DATOS_RECEP, r.HDR_RECEP from SII_ENVIO_OPER o "
    "join "
    "WS_RESULTADO r on r.ID = o.ID_RESULTADO where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and "
    "o.NRO_LINEA = :NRO_LINEA and o.ESPERA_RESPUESTA = 'S' and r.RES_NUM between 200 and 299 and "
    "r.DATOS_RECEP is not null";

// What TQelWS needs to read a reply again without a new exchange: the service and operation codes,
// the body and the headers, with the number of the exchange they came from.
struct RespuestaGuardada {
    int IdResultado = -1;
    QString CodWs, CodOp, Datos;
    QStringList Cabeceras; // the reply's header lines
};

// An empty result means there is nothing to store and the records have to be sent. ID_RESULTADO
// must already point at the exchange, since the select reaches the reply through it.
std::optional<RespuestaGuardada> LeerRespuestaGuardada(TIBQuery* q, int id, const QString& libro,
                                                       int oper) {
    q->SetSQLText(QString::fromLatin1(kSelectRespuestaGuardada));
    q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
    q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
    q->ParamByName(QStringLiteral("NRO_LINEA"))->SetAsInteger(oper);
    q->Open();
    std::optional<RespuestaGuardada> r;
    if (!q->Eof()) {
        r.emplace();
        r->IdResultado = CampoEntero(q, 0);
        r->CodWs = Campo(q, "COD_WS").trimmed();
        r->CodOp = Campo(q, "COD_OP").trimmed();
        r->Datos = Campo(q, "DATOS_RECEP");
        // Empty parts are skipped, so a closing line end adds no blank header and a null column
        // gives an empty list.
        r->Cabeceras = Campo(q, "HDR_RECEP").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    q->Close();
    // A reply made of blanks, or one without its service or operation code, cannot be read by the
    // template and counts as no reply at all.
    if (r && (r->Datos.trimmed().isEmpty() || r->CodWs.isEmpty() || r->CodOp.isEmpty()))
        r.reset();
    return r;
}

// Milliseconds, 20 seconds at the start. It is returned by reference so that
// SetPlazoRespuestaBloqueada can change it; like the opener, it is shared by the whole process and
// has no lock.
int& PlazoRespuestaBloqueada() {
    static int ms = 20000;
    return ms;
}

// Stores the kept reply of an operation as its exchange would have: the reply template writes
// the states. While another transaction holds a row it writes, it is tried again from the same
// point until `plazo` ms have passed. True once stored; false when the rows stayed locked (the
// reply stays kept, nothing of it written). Any other failure raises its message.
bool AnotarRespuesta(TQelDB& db, TEnvioVentana* v, TIBTransaction* tr, int id, const QString& libro,
                     int oper, const RespuestaGuardada& r) {
    // The savepoint taken on each attempt needs an open transaction.
    if (!tr->Active())
        tr->StartTransaction();
    QElapsedTimer reloj;
    reloj.start();
    for (int intento = 1;; ++intento) {
        QString fallo;
        {
            // The savepoint lives in its own block: when the import fails, what it had written is
            // undone on leaving the block, before the error is looked at, the wait starts or the
            // next attempt begins. Mantener is what makes the work stay.
            TPuntoRetorno punto(&db, tr);
            try {
                // No certificates are given because nothing is sent: the reply is read from the
                // text that was kept.
                TQelWS w(tr, r.CodWs, r.CodOp, nullptr, nullptr, 0);
                TQelVarSL valores;
                // The template gets the same values as in a real sending, plus the number of the
                // exchange, which here exists beforehand.
                valores.SetValorByName(QStringLiteral("ID"), Variant(id));
                valores.SetValorByName(QStringLiteral("COD_LIBRO"), Variant(libro));
                valores.SetValorByName(QStringLiteral("NRO_LINEA"), Variant(oper));
                valores.SetValorByName(QStringLiteral("ID_RESULTADO"), Variant(r.IdResultado));
                w.LeerRespuesta(r.Datos, r.Cabeceras, &valores);
                punto.Mantener();
                return true;
            } catch (const std::exception& e) {
                fallo = Texto(e);
            }
        }
        // Only a lock is worth waiting for. Any other error would come back on each attempt, so it
        // is raised at once.
        if (!EsBloqueoDeOtraTransaccion(fallo))
            throw Exception(fallo);
        // Traced on the first failure alone; a wait with many attempts would otherwise fill the
        // log with the same line.
        if (intento == 1)
            Trace(tlWarning, QStringLiteral("La respuesta de la operación ") + libro + u'/' +
                                 QString::number(oper) + QStringLiteral(" de la hoja ") +
                                 QString::number(id) +
                                 QStringLiteral(" espera a que otra conexión suelte sus "
                                                "registros: ") +
                                 fallo);
        // The time is looked at after an attempt, so even a limit of 0 gives the reply one try.
        // With 20000 ms and pauses of 200 ms, there are at most about a hundred attempts.
        if (reloj.elapsed() >= PlazoRespuestaBloqueada())
            return false;
        v->Progreso(
            QStringLiteral("Guardar la respuesta de ") + libro + u'/' + QString::number(oper) +
            QStringLiteral(": esperando a que otra conexión termine con sus registros... ") +
            QString::number(reloj.elapsed() / 1000) + QStringLiteral(" s"));
        // Blocks the calling thread between attempts; the call to Progreso just before is the
        // window's one chance to show that the run is alive.
        QThread::msleep(200);
    }
}

QString AvisoRespuestaGuardada(int id, const QString& libro, int oper) {
    return QStringLiteral("El servicio ha respondido a la operación ") + libro + u'/' +
           QString::number(oper) + QStringLiteral(" de la hoja ") + QString::number(id) +
           QStringLiteral(", pero otra conexión está modificando alguno de sus registros y no se "
                          "ha podido anotar la respuesta. La respuesta queda guardada: el "
                          "próximo envío de la hoja la anotará sin volver a enviar sus "
                          "registros.");
}

// The claim of a sheet for one run (db/071): a row of SII_ENVIO_RECLAMO written in a transaction
// of its own that stays open, uncommitted, until the run ends. Another session claiming the same
// sheet meets the row locked; a session that dies releases it with its transaction.
class ReclamoHoja {
public:
    // The procedure runs without a commit after it: the open transaction is itself the claim, and
    // committing it would free the sheet in the middle of the run.
    ReclamoHoja(TQelDB& db, int id) : lease_(db) {
        try {
            lease_->SetSQLText(QStringLiteral("execute procedure SII_ENVIO_RECLAMAR :ID"));
            lease_->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
            lease_->ExecSQL();
        } catch (const EIBError& e) {
            // The destructor does not run for an object whose constructor throws, so the lease is
            // let go here, ahead of both throws.
            lease_.Release(false);
            // An error that is not a conflict (a missing procedure, a lost connection) goes up
            // unchanged; telling the user that another connection is sending would mislead.
            if (!Conflicto(e))
                throw;
            Trace(tlWarning, QStringLiteral("TFormEnvio.ConfirmarEnviar: ") + e.Message());
            throw Exception(QStringLiteral("La hoja ") + QString::number(id) +
                            QStringLiteral(" se está enviando desde otra conexión; espere a que "
                                           "termine."));
        }
    }
    ~ReclamoHoja() {
        // A destructor must not let an exception out: it may be running while another one unwinds
        // the stack, and the program would end. The failure is traced instead.
        try {
            lease_.Release(false);
        } catch (const std::exception& e) {
            Trace(tlError, QStringLiteral("TFormEnvio.ConfirmarEnviar: ") + Texto(e));
        }
    }
    ReclamoHoja(const ReclamoHoja&) = delete;
    ReclamoHoja& operator=(const ReclamoHoja&) = delete;

private:
    // The row held by another transaction (or inserted by it at the same time).
    static bool Conflicto(const EIBError& e) {
        return IsLockConflict(e) || e.IBErrorCode() == 335544665 // unique_key_violation
               || e.IBErrorCode() == 335544349;                  // no_dup
    }
    // Holds the transaction of the claim; the claim lasts exactly as long as this lease.
    TQelQueryLease lease_;
};

} // namespace

// ---- Books ---------------------------------------------------------------------------------

const TLibroEnvio kLibrosEnvio[kNumLibrosEnvio] = {
    {"FAC_VTA_ENC", "140_1_1", "240_1_1"}, {"FAC_VTA", "140_1_2", "240_1_2"},
    {"FAC_COM", "140_2_1", "240_2"},       {"COBRO", "140_5_1", "240_5_1"},
    {"PAGO", "140_5_2", "240_5_2"},        {"IMP_SUP", "140_7_4", "240_6_1"}};

// Any model other than "240", an empty one included, gets the 140 code. Book 2 gives "240_2" for
// model 240 and "140_2_1" otherwise; an index outside the table gives an empty text.
QString CodLibroEnvio(int libro, const QString& codModelo) {
    if (libro < 0 || libro >= kNumLibrosEnvio)
        return QString();
    return QString::fromLatin1(codModelo == QLatin1String("240") ? kLibrosEnvio[libro].Cod240
                                                                 : kLibrosEnvio[libro].Cod140);
}

// The inverse of CodLibroEnvio: both models' codes lead to the same index, so "140_1_2" and
// "240_1_2" both give 1. Surrounding blanks are ignored and an unknown code gives -1.
int LibroEnvioDe(const QString& codigo) {
    const QString c = codigo.trimmed();
    for (int i = 0; i < kNumLibrosEnvio; ++i)
        if (c == QLatin1String(kLibrosEnvio[i].Cod140) ||
            c == QLatin1String(kLibrosEnvio[i].Cod240))
            return i;
    return -1;
}

bool EsLibroEncadenado(const QString& codigo) {
    // The chained book is known by its position, the first row of kLibrosEnvio; reordering that
    // table would make the run confirm the wrong book invoice by invoice.
    return LibroEnvioDe(codigo) == 0;
}

// ---- TEnvioVentana ---------------------------------------------------------------------------

void TEnvioVentana::TextoEstado(const QString&) {}
// Progress goes to the status text by default, so a window that overrides only TextoEstado still
// shows it.
void TEnvioVentana::Progreso(const QString& texto) {
    TextoEstado(texto);
}
void TEnvioVentana::Ocupado(bool) {}
void TEnvioVentana::Mensaje(const QString&) {}
// Without a window nobody can agree, so the answer is no: ConfirmarEnviarPosible then refuses to
// send while older records are unsent.
bool TEnvioVentana::Preguntar(const QString&) {
    return false;
}

// ---- TProgresoEnvio --------------------------------------------------------------------------

std::optional<QString> TProgresoEnvio::Texto(qint64 milisegundos, qint64 recibidos) {
    // At most one text every 100 ms, however often the transfer reports: after a text at 1000 ms,
    // a call at 1050 ms gives nothing.
    if (milisegundos - ultimoMs_ < 100)
        return std::nullopt;
    QString texto = enviando_ + QString::number(milisegundos / 1000) + QStringLiteral(" s");
    if (recibidos > 0)
        texto +=
            QStringLiteral(", ") + QString::number(recibidos) + QStringLiteral(" bytes recibidos");
    // An equal text is not repeated, and the time of the last one is left as it was. With no bytes
    // received, the text shown at 1000 ms is the same at 1200 ms and changes at 2000 ms, when the
    // seconds do.
    if (texto == ultimo_)
        return std::nullopt;
    ultimo_ = texto;
    ultimoMs_ = milisegundos;
    return texto;
}

// ---- TContextoEnvio --------------------------------------------------------------------------

TContextoEnvio TContextoEnvio::De(TDMPendrel* dm) {
    TContextoEnvio c;
    // Without a data module the context stays as constructed; ConfirmarEnviar raises an error when
    // it finds no database in it.
    if (!dm)
        return c;
    const TContextoFacturaEmitida f = TContextoFacturaEmitida::De(dm);
    c.Db = f.Db;
    c.Entorno = f.Entorno;
    c.Modo = f.Modo;
    c.CertFirma = f.CertFirma;
    return c;
}

TContextoFacturaEmitida TContextoEnvio::Facturas() const {
    // The values are matched by position, so their order has to follow the declaration of
    // TContextoFacturaEmitida.
    return {Db, Entorno, Modo, CertFirma};
}

// ---- TEnvioHoja ------------------------------------------------------------------------------

void TEnvioHoja::SetAbrirFichero(TAbrirFichero abrir) {
    // An empty function puts the default back, opening through UIService.
    Abridor() = std::move(abrir);
}

// Writes the page under the first free name: with sii00000.html and sii00001.html taken, it gets
// sii00002.html. The caller receives the full path. Nothing here deletes the pages afterwards, so
// they gather in the folder.
QString TEnvioHoja::GuardarPaginaHtml(const QString& texto) {
    const QByteArray bytes = texto.toUtf8();
    const QString carpeta = CarpetaPrivada();
    for (int n = 0; n < 100000; ++n) {
        const QString nombre =
            QDir(carpeta).filePath(QStringLiteral("sii%1.html").arg(n, 5, 10, QLatin1Char('0')));
        QFile f(nombre);
        // NewOnly makes the opening fail when the name exists, in a single step, so a page saved
        // earlier, or by another process at the same moment, is not overwritten.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        // The flush brings out errors that buffering would hide until the closing. A page written
        // in part is removed so that nobody opens half of it.
        if (f.write(bytes) != bytes.size() || !f.flush()) {
            f.close();
            f.remove();
            throw Exception(QStringLiteral("No se puede escribir el fichero ") + nombre);
        }
        f.close();
        return nombre;
    }
    throw Exception(QStringLiteral("No quedan nombres libres para guardar la página recibida."));
}

// Returns the previous limit so that the caller can put it back.
int TEnvioHoja::SetPlazoRespuestaBloqueada(int ms) {
    const int antes = PlazoRespuestaBloqueada();
    PlazoRespuestaBloqueada() = ms;
    return antes;
}

QString TEnvioHoja::CarpetaPrivada() {
    // A folder of the user's own in the shared temporary folder: nobody else may plant a file or
    // a link where a received page is written, nor read it.
    const QString carpeta =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("qelvopendrel-") + QString::number(::getuid()));
    const QByteArray ruta = QFile::encodeName(carpeta);
    // A folder that already exists is accepted at this point, since who made it and how is looked
    // at next. The umask can only take permissions away from 0700, not add them.
    if (::mkdir(ruta.constData(), 0700) != 0 && errno != EEXIST)
        throw Exception(QStringLiteral("No se puede crear la carpeta ") + carpeta);
    struct stat st {};
    // lstat looks at the name itself: a symbolic link fails the folder test even if it leads to a
    // good folder. Any permission for group or others is refused: 0750 & 077 leaves 050, while
    // 0700 leaves 0.
    if (::lstat(ruta.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        throw Exception(QStringLiteral("La carpeta ") + carpeta +
                        QStringLiteral(" no es una carpeta privada del usuario."));
    return carpeta;
}

// The check made before a run, when the user can still be told or asked. False means that there is
// nothing to do, that the service's wait is not over or that the question was answered with no;
// unconfirmed records in a sending that does not confirm raise an error. An `id` of -1 checks the
// environment alone.
bool TEnvioHoja::ConfirmarEnviarPosible(const TContextoEnvio& c, TEnvioVentana* ventana,
                                        TIBTransaction* tr, int id, bool confirmar, bool enviar) {
    Trace(tlTrace, QStringLiteral("TFormEnvio.ConfirmarEnviarPosible(") + QString::number(id) +
                       u',' + Bool01(confirmar) + u',' + Bool01(enviar) + QStringLiteral(")..."));
    // Stands in for a missing window, so the code below calls `v` without testing it.
    TEnvioVentana silenciosa;
    TEnvioVentana* v = ventana ? ventana : &silenciosa;
    const Variant s = Test(tr, id, c.Entorno ? c.Entorno->CodEntorno() : QString());
    if (id != -1) {
        const bool confirmado = VarToStr(Salida(s, 6)) == QLatin1String("S");
        if (NadaQueHacer(confirmado, confirmar, enviar)) {
            Trace(tlTrace, QStringLiteral("...nada que hacer"));
            return false;
        }
    }
    if (enviar && Entero(Salida(s, 3)) > 0) {
        v->Mensaje(QStringLiteral("Tiene que esperar ") + QString::number(Entero(Salida(s, 3))) +
                   QStringLiteral(" segundos antes del siguiente envío."));
        return false;
    }
    // With `confirmar` also set, unconfirmed records are no obstacle, because the run confirms
    // them before it sends them.
    if (enviar && !confirmar && Entero(Salida(s, 5)) > 0)
        throw Exception(QStringLiteral("Hoja con registros sin confirmar, no se puede enviar."));
    if (enviar && Entero(Salida(s, 0)) > 0)
        return v->Preguntar(
            QStringLiteral("¿Ignorar ") + QString::number(Entero(Salida(s, 0))) +
            QStringLiteral(" regs. más antiguos sin enviar y seguir con el envío?"));
    return true;
}

// Returns -1 when there is nothing to do, 0 when neither step was asked for, and otherwise the
// records of the operations it went through, sent or not. With `commit` off, the run leaves its
// work uncommitted in `tr` for the caller to settle. An error rolls back what is uncommitted and
// is raised as an Exception with the same text.
int TEnvioHoja::ConfirmarEnviar(const TContextoEnvio& c, TEnvioVentana* ventana, TIBTransaction* tr,
                                int id, bool confirmar, bool enviar, TCuentasEnvio& cuentas,
                                bool cargar, bool commit) {
    Trace(tlTrace, QStringLiteral("TFormEnvio.ConfirmarEnviar(") + QString::number(id) + u',' +
                       Bool01(confirmar) + u',' + Bool01(enviar) + QStringLiteral(")..."));
    // Cleared before any check, so a run that raises or returns early does not leave the counts of
    // an earlier one.
    cuentas = TCuentasEnvio();
    if (!c.Db || !tr)
        throw Exception(QStringLiteral(
            "TFormEnvio.ConfirmarEnviar error interno: falta pasar algún parámetro."));
    TEnvioVentana silenciosa;
    TEnvioVentana* v = ventana ? ventana : &silenciosa;
    int total = 0;
    int pases = 0;

    // Tested again although ConfirmarEnviarPosible may have done it: that call is separate, and
    // the sheet can change in between. What was a message there is an error here, and the older
    // unsent records are not asked about.
    const Variant s = Test(tr, id, QString());
    const bool confirmado = VarToStr(Salida(s, 6)) == QLatin1String("S");
    if (NadaQueHacer(confirmado, confirmar, enviar)) {
        Trace(tlTrace, QStringLiteral("...nada que hacer"));
        return -1;
    }
    if (enviar && Entero(Salida(s, 3)) > 0)
        throw Exception(QStringLiteral("Tiene que esperar ") +
                        QString::number(Entero(Salida(s, 3))) +
                        QStringLiteral(" segundos antes del siguiente envío."));
    if (enviar && !confirmar && Entero(Salida(s, 5)) > 0)
        throw Exception(QStringLiteral("Hoja con registros sin confirmar, no se puede enviar."));
    // Only a confirmed sheet gets this far with both flags off, since NadaQueHacer has already
    // turned away the others. The call passes just the sheet, without the "S" with which the loop
    // creates operations.
    if (!confirmar && !enviar) {
        Variant salidas;
        ExecProc(tr, QStringLiteral("SII_ENVIO_CONF"), VarArrayOf({Variant(id)}), true, salidas);
        return 0;
    }

    // One session works on a sheet at a time: a second one would send its records again.
    const ReclamoHoja reclamo(*c.Db, id);
    // The exchange records are committed in a transaction of their own as they are written, so
    // neither a failed import nor a rollback of the run takes a reply back.
    TQelQueryLease resultados(*c.Db);

    // Locals are destroyed in reverse order, so the HTTP client, this query and the exchange
    // records' transaction go first and the claim on the sheet is let go last.
    TIBTransaction* t = tr;
    TQelQueryLease lease(*c.Db, t);
    TIBQuery* q = lease.Query();
    bool esConsulta = false;
    int maxResultado = 0;
    q->SetSQLText(QString::fromLatin1(kSelectCab));
    q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
    q->Open();
    if (!q->Eof())
        esConsulta = Campo(q, "ES_CONSULTA") == QLatin1String("S");
    q->Close();
    // Read once, before the loop: it marks where earlier runs end. Reading it again on each pass
    // would bring this run's own failures back into kSelectPendiente. A sheet with no exchanges
    // gives 0.
    q->SetSQLText(QString::fromLatin1(kSelectMaxResultado));
    q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
    q->Open();
    if (!q->Eof())
        maxResultado = CampoEntero(q, 0);
    q->Close();

    const TContextoFacturaEmitida facturas = c.Facturas();
    // One client for the run: every operation of the sheet goes over the connections it keeps
    // open, which close when the run ends.
    std::shared_ptr<THttpClient> conexion;
    // Operations of the chained book that wait this run for a record before theirs.
    std::set<std::pair<QString, int>> esperan;
    // Operations this run settled from a kept reply, or whose reply stays kept: not sent again.
    std::set<std::pair<QString, int>> hechas;
    // Each pass handles one operation. Pending ones go first when sending; after them
    // SII_ENVIO_CONF creates new ones until it has none to give, which ends the loop.
    for (;;) {
        try {
            QString libro;
            int oper = -1;
            if (enviar) {
                q->SetSQLText(QString::fromLatin1(kSelectPendiente));
                q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
                q->ParamByName(QStringLiteral("ID_RESULTADO"))->SetAsInteger(maxResultado);
                q->Open();
                for (; !q->Eof(); q->Next()) {
                    // Operations that wait, or whose reply is still kept, can go on matching the
                    // select because their state has not changed. Without this filter the same one
                    // would be taken on each pass until the limit of passes raised an error.
                    if (esperan.count({Campo(q, "COD_LIBRO"), CampoEntero(q, 1)}) ||
                        hechas.count({Campo(q, "COD_LIBRO"), CampoEntero(q, 1)}))
                        continue;
                    libro = Campo(q, "COD_LIBRO");
                    oper = CampoEntero(q, 1);
                    Trace(tlTrace,
                          QStringLiteral("Tratar operación existente ") + QString::number(oper));
                    break;
                }
                q->Close();
            }
            // Reached when no pending operation is left or, in a run that only confirms, on each
            // pass.
            if (libro.isEmpty() && oper == -1) {
                Trace(tlTrace, QStringLiteral("Crear siguiente operación..."));
                Variant salidas;
                ExecProc(tr, QStringLiteral("SII_ENVIO_CONF"),
                         VarArrayOf({Variant(id), Variant(QStringLiteral("S"))}), salidas);
                // A null first output means there was nothing left to group into an operation;
                // `oper` stays at -1 and the loop ends below.
                if (!VarIsEmptyOrNull(Salida(salidas, 0))) {
                    libro = VarToStr(Salida(salidas, 0)).trimmed();
                    oper = Entero(Salida(salidas, 1));
                }
                // The documents of the books that are not chained are confirmed by the
                // database with their operation: they count as confirmed by this run too.
                cuentas.NumConfirmados += Entero(Salida(salidas, 2));
                Trace(tlTrace,
                      QStringLiteral("...") + QString::number(oper) + QStringLiteral(" creada"));
            }
            if (oper < 0) {
                if (commit)
                    CommitRetaining(tr);
                break;
            }
            // A guard against an operation that keeps coming back. The first 99 operations go
            // through and the 100th raises, so a single run cannot handle a sheet with more than
            // 99.
            if (++pases >= 100)
                throw Exception(QStringLiteral("Posible búcle indefinido"));

            q->SetSQLText(QString::fromLatin1(kSelectOperacion));
            q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
            q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
            q->ParamByName(QStringLiteral("NRO_LINEA_OPER"))->SetAsInteger(oper);
            q->Open();
            QString tipo = Campo(q, "TIPO_OPER");
            // Added before the sending, so operations that later wait or keep their reply are in
            // the total too: operations of 200 and 50 records give 250, whatever becomes of them.
            total += CampoEntero(q, 1);
            q->Close();

            // Only the chained book is confirmed invoice by invoice, and not for a query sheet;
            // for the other books SII_ENVIO_CONF has already done it.
            if (confirmar && !esConsulta && EsLibroEncadenado(libro)) {
                Ocupado ocupado(v);
                Trace(tlTrace, QStringLiteral("Confirmar facturas de venta encadenadas..."));
                // The list is read to its end before the first invoice is confirmed, because
                // confirming changes CONFIRMADO, the column that the select filters on.
                std::vector<FacturaOperacion> filas;
                q->SetSQLText(QString::fromLatin1(kSelectFacturas));
                q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
                q->ParamByName(QStringLiteral("NRO_LINEA_OPER"))->SetAsInteger(oper);
                q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
                q->Open();
                for (; !q->Eof(); q->Next())
                    filas.push_back(
                        {Campo(q, "TIPO_OPER"), Campo(q, "TIPO_REG"), Campo(q, "NRO_FAC_VTA")});
                q->Close();
                for (const FacturaOperacion& f : filas) {
                    // The type of the last invoice in the list is the one used below to choose the
                    // web service. When the list is empty, the value read from kSelectOperacion
                    // stands.
                    tipo = f.tipoOper;
                    Trace(tlTrace, QStringLiteral("...") + f.nro + QStringLiteral("..."));
                    const bool anular = tipo == QLatin1String("AN0");
                    // An invoice another connection confirmed (or annulled) meanwhile has its
                    // record already: it is left as it is, and the run goes on with the rest.
                    if (HechaPorOtraConexion(*c.Db, f, anular)) {
                        const QString aviso =
                            QStringLiteral("La factura ") + f.nro +
                            (anular ? QStringLiteral(" la ha anulado otra conexión")
                                    : QStringLiteral(" la ha confirmado otra conexión")) +
                            QStringLiteral(" mientras se enviaba la hoja ") + QString::number(id) +
                            QStringLiteral(": se deja como está.");
                        Trace(tlWarning, QStringLiteral("TFormEnvio.ConfirmarEnviar: ") + aviso);
                        v->Mensaje(aviso);
                        // Not added to NumConfirmados, since this run did not confirm it; its
                        // record still belongs to the operation and is sent with it.
                        continue;
                    }
                    if (anular) {
                        v->TextoEstado(QStringLiteral("Anular fact. ") + f.nro +
                                       QStringLiteral("..."));
                        QString r1, r2;
                        TFormFacturaEmitida::Anular(facturas, tr, f.tipoReg, f.nro, false, true,
                                                    cargar, r1, r2, id);
                    } else {
                        v->TextoEstado(QStringLiteral("Confirmar fact. ") + f.nro +
                                       QStringLiteral("..."));
                        TFormFacturaEmitida::Confirmar(facturas, tr, f.tipoReg, f.nro, id);
                    }
                    // Counted once the call has returned; an invoice that raises ends the run and
                    // is not counted.
                    ++cuentas.NumConfirmados;
                }
                // The records are in the chain now: whatever happens to their sending, they
                // stay confirmed (and unsent until an exchange says otherwise).
                if (commit && !filas.empty())
                    CommitRetaining(tr);
            }
            v->TextoEstado(QString());

            if (enviar) {
                Ocupado ocupado(v);
                // A reply the service gave in an earlier run and that could not be stored then
                // is stored now, instead of sending the records as new.
                if (commit)
                    if (const auto guardada = LeerRespuestaGuardada(q, id, libro, oper)) {
                        Trace(tlTrace, QStringLiteral("Anotar la respuesta guardada de la "
                                                      "operación ") +
                                           libro + u'/' + QString::number(oper) +
                                           QStringLiteral("..."));
                        // Three outcomes: stored; readable but its rows stayed locked, so it is
                        // left for the next run; or not readable, in which case control falls
                        // through to a normal sending.
                        bool anotada = false, legible = true;
                        try {
                            anotada = AnotarRespuesta(*c.Db, v, tr, id, libro, oper, *guardada);
                        } catch (const std::exception& e) {
                            // A reply that cannot be read is not one: the records go again.
                            legible = false;
                            Trace(tlWarning, QStringLiteral("No se puede anotar la respuesta "
                                                            "guardada: ") +
                                                 Texto(e));
                        }
                        if (legible) {
                            // Noted whether stored or not: in both cases this run must not pick
                            // the operation up again.
                            hechas.insert({libro, oper});
                            // Closed only when the reply was stored. Otherwise the operation has
                            // to go on waiting for its reply, as the next run finds the kept one
                            // through ESPERA_RESPUESTA = 'S'.
                            if (anotada) {
                                Variant cierre;
                                ExecProc(tr, QStringLiteral("SII_ENVIO_OPER_CERRAR"),
                                         VarArrayOf({Variant(id), Variant(libro), Variant(oper)}),
                                         cierre);
                            } else {
                                v->Mensaje(AvisoRespuestaGuardada(id, libro, oper));
                            }
                            // No test of `commit` is needed, as a kept reply is looked for only
                            // when it is on.
                            CommitRetaining(tr);
                            SumarCuentas(q, id, libro, oper, cuentas, anotada);
                            continue;
                        }
                    }
                Trace(tlTrace, QStringLiteral("Enviar operación ") + tipo + u'/' + libro +
                                   QStringLiteral("..."));
                v->TextoEstado(QStringLiteral("Enviar ") + tipo + u'/' + libro +
                               QStringLiteral("..."));
                QString codWs, codWsOp, codWsOpTbai;
                // Checked before SII_ENVIO_INICIAR, so a missing configuration stops the run
                // without leaving the records marked as in doubt.
                if (!c.Entorno ||
                    !c.Entorno->GetEnvioConfig(tipo, libro, codWs, codWsOp, codWsOpTbai) ||
                    codWs.isEmpty() || codWsOp.isEmpty())
                    throw Exception(
                        QStringLiteral("No se puede leer la configuración para la operación \"") +
                        tipo + QStringLiteral("\" y el libro \"") + libro + QStringLiteral("\"."));
                // A record goes after the one it chains to: an operation whose first records
                // follow one the service has not received yet waits for the next run.
                Variant espera;
                ExecProc(tr, QStringLiteral("SII_ENVIO_ESPERA"),
                         VarArrayOf({Variant(id), Variant(libro), Variant(oper)}), espera);
                // Output 0 above zero means that the operation has to wait; outputs 1 and 2 only
                // tell the log which record it waits for.
                if (Entero(Salida(espera, 0)) > 0) {
                    Trace(tlWarning, QStringLiteral("La operación ") + libro + u'/' +
                                         QString::number(oper) +
                                         QStringLiteral(" espera al registro encadenado ") +
                                         VarToStr(Salida(espera, 1)) + QStringLiteral(" (") +
                                         VarToStr(Salida(espera, 2)) + u')');
                    // The loop goes on with the other operations; this one counts as not sent and
                    // is passed over for the rest of the run.
                    esperan.insert({libro, oper});
                    SumarCuentas(q, id, libro, oper, cuentas, false);
                    if (commit)
                        CommitRetaining(tr);
                    continue;
                }
                // From here the service may take the records without the reply reaching us:
                // they are in doubt until a reply settles them. That mark, the operation and
                // everything before it are kept before the exchange starts.
                Variant sinSalidas;
                ExecProc(tr, QStringLiteral("SII_ENVIO_INICIAR"),
                         VarArrayOf({Variant(id), Variant(libro), Variant(oper)}), sinSalidas);
                if (commit)
                    CommitRetaining(tr);
                TQelWS ws(tr, codWs, codWsOp, c.CertAut, c.CertFirma, 0);
                ws.TransaccionResultado = resultados.Transaction();
                // Made at the first sending, so a run that only confirms creates no client. `ws`
                // is new for each operation while the client passes from one to the next.
                if (!conexion)
                    conexion = std::make_shared<THttpClient>();
                ws.Conexion = conexion;
                const QString enviando =
                    QStringLiteral("Enviar ") + tipo + u'/' + libro + QStringLiteral("... ");
                TProgresoEnvio progreso(enviando);
                QElapsedTimer reloj;
                reloj.start();
                // The callback holds references to `progreso` and `reloj`, which live for this
                // pass only, so it must not be called after the pass ends.
                ws.OnProgreso = [&](qint64 recibidos, qint64) {
                    if (const auto texto = progreso.Texto(reloj.elapsed(), recibidos))
                        v->Progreso(*texto);
                };
                TQelVarSL valores;
                valores.SetValorByName(QStringLiteral("ID"), Variant(id));
                valores.SetValorByName(QStringLiteral("COD_LIBRO"), Variant(libro));
                valores.SetValorByName(QStringLiteral("NRO_LINEA"), Variant(oper));
                // Set when the reply was stored after the exchange's own import met a lock.
                bool anotadaTrasEspera = false;
                try {
                    ws.Enviar(false, &valores);
                } catch (const std::exception& e) {
                    const QString mensaje = Texto(e);
                    // Called before anything else because it links the operation to its exchange,
                    // which the search for a kept reply needs. It does not raise, so `mensaje`
                    // survives a failure to save.
                    GuardarIntercambio(*c.Db, tr, ws, id, libro, oper, commit);
                    // The service answered and the reply is kept; storing it met a row that
                    // another connection holds. It is stored once the row is free, or by the
                    // next run; the records are not sent again.
                    std::optional<RespuestaGuardada> guardada;
                    // Only with `commit`: without it, the run's work, the start mark included, has
                    // just been rolled back and there is no point from which to go on.
                    if (commit && EsBloqueoDeOtraTransaccion(mensaje))
                        guardada = LeerRespuestaGuardada(q, id, libro, oper);
                    if (!guardada) {
                        QString extra;
                        const QString recibido = SinBlancos(ws.DatosRecep);
                        // Some failures come back as a web page instead of a service reply, and
                        // its text explains more than the error does. Blanks are cut and case
                        // ignored, so a page that starts with a line end and "<!doctype html>" is
                        // recognised too.
                        if (recibido.toUpper().startsWith(QLatin1String("<!DOCTYPE HTML"))) {
                            const QString fichero = GuardarPaginaHtml(recibido);
                            Trace(tlWarning, QStringLiteral("Página recibida en ") + fichero);
                            if (Abridor())
                                Abridor()(fichero);
                            else
                                UIService().AbrirUrl(QUrl::fromLocalFile(fichero).toString());
                            extra = QStringLiteral(", revise por favor la página web que se "
                                                   "acaba de abrir");
                        }
                        // Caught by the handler at the end of this same loop, which traces it,
                        // rolls back and raises the text again.
                        throw Exception(QStringLiteral("Error en el envío") + extra +
                                        QStringLiteral(".\r\n") + mensaje);
                    }
                    anotadaTrasEspera = AnotarRespuesta(*c.Db, v, tr, id, libro, oper, *guardada);
                    if (!anotadaTrasEspera) {
                        // The reply is in the database and only its import is missing. The
                        // operation counts as not sent in this run's figures, and the next run
                        // stores the reply through LeerRespuestaGuardada.
                        hechas.insert({libro, oper});
                        v->Mensaje(AvisoRespuestaGuardada(id, libro, oper));
                        CommitRetaining(tr);
                        SumarCuentas(q, id, libro, oper, cuentas, false);
                        continue;
                    }
                }
                // After a wait, the reply is already stored and GuardarIntercambio has already set
                // the operation's ID_RESULTADO, so only the closing remains.
                if (!anotadaTrasEspera) {
                    // An exchange that raised no error but has no record number cannot be linked
                    // to the operation, so it is treated as a failure.
                    if (ws.IdResultado <= -1)
                        throw Exception(QStringLiteral("Error de envío (ResID = -1)"));
                    // The reply the service gave is kept before anything else may fail.
                    if (commit)
                        CommitRetaining(tr);
                    q->SetSQLText(QString::fromLatin1(kUpdateResultado));
                    q->ParamByName(QStringLiteral("ID_RESULTADO"))->SetAsInteger(ws.IdResultado);
                    q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
                    q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
                    q->ParamByName(QStringLiteral("NRO_LINEA"))->SetAsInteger(oper);
                    q->ExecSQL();
                }
                // Whatever the reply said (or left out, or an empty one), records it gave no
                // state keep the operation unsettled, for the next run.
                Variant sinSalidasCierre;
                ExecProc(tr, QStringLiteral("SII_ENVIO_OPER_CERRAR"),
                         VarArrayOf({Variant(id), Variant(libro), Variant(oper)}),
                         sinSalidasCierre);
                if (commit)
                    CommitRetaining(tr);
                // Read after the closing, so the counts show the states that the reply has just
                // written.
                SumarCuentas(q, id, libro, oper, cuentas, true);
            }
            // In a run that only confirms, this is the commit that keeps the new operation when
            // the chained step above had nothing to commit.
            if (commit)
                CommitRetaining(tr);
        } catch (const std::exception& e) {
            const QString mensaje = Texto(e);
            Trace(tlError, QStringLiteral("TFormEnvio.ConfirmarEnviar error: ") + mensaje);
            // This is the text last given to the run's query; the procedures and the other queries
            // do not pass through it, so the failing statement may be a later one.
            Trace(tlError, QStringLiteral("En o detrás la instrucción: ") + q->SQLText());
            // The rollback goes back to the last commit: with `commit` on, finished operations
            // stay, and with it off everything uncommitted in `tr` is lost, work the caller did
            // before the run included. A failure while rolling back is only traced, so that the
            // first error is the one raised.
            try {
                if (q->Active())
                    q->Close();
                if (tr->Active())
                    tr->RollbackRetaining();
            } catch (const std::exception& r) {
                Trace(tlError, QStringLiteral("TFormEnvio.ConfirmarEnviar: ") + Texto(r));
            }
            throw Exception(mensaje);
        }
    }
    return total;
}

// Builds the closing message from the result of ConfirmarEnviar, so both -1 and 0 read as nothing
// left to send. With a total of 5, 5 confirmed, 3 sent without error, 1 with error and 1 not sent,
// the text has the total and then a line for each of confirmed, sent and not sent.
QString TEnvioHoja::ResumenEnvio(int total, bool enviar, const TCuentasEnvio& c) {
    const auto Registros = [](int n) {
        return Contar(n, QStringLiteral("registro"), QStringLiteral("registros"));
    };
    if (total <= 0)
        return QStringLiteral("No quedan registros a enviar");
    QString s = QStringLiteral("De un total de ") + Registros(total) + QStringLiteral(" se han");
    // A run that only confirms shows this line even with 0; one that sends shows it only if it
    // also confirmed something.
    if (!enviar || c.NumConfirmados > 0)
        s += QStringLiteral("\r\nconfirmado ") + Registros(c.NumConfirmados);
    if (enviar) {
        s += QStringLiteral("\r\nenviado ") + Registros(c.RegsEnvOK) +
             QStringLiteral(" sin error y ") + QString::number(c.RegsEnvErr) +
             QStringLiteral(" con error");
        // Left out when no record was missed; the verb agrees with the number, singular for 1 and
        // plural from 2 on.
        if (c.RegsNoEnv > 0)
            s += QStringLiteral("\r\ny ") + Registros(c.RegsNoEnv) +
                 (c.RegsNoEnv == 1 ? QStringLiteral(" NO ha sido enviado")
                                   : QStringLiteral(" NO han sido enviados"));
    }
    return s;
}
