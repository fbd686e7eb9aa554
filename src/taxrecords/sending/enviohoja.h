#pragma once
// Module enviohoja: the sending of a submission sheet, without a window.
//
// A sheet (SII_ENVIO_CAB) holds the records of one environment to be sent, one line each
// (SII_ENVIO), grouped into operations (SII_ENVIO_OPER); each operation is one exchange with the
// tax service that SII_ENVIO_CONFIG names for its type and book. The stored procedures decide
// whether a sheet may be sent and which operation comes next (SII_ENVIO_TEST, SII_ENVIO_CONF);
// this module runs the loop: it confirms the chained issued invoices of an operation through
// TFormFacturaEmitida, sends the operation through TQelWS (whose reply template writes the
// states into the sheet) and counts what the service accepted.
//
// Nothing the service may hold is lost. With `commit` set (every caller that sends sets it):
//  - the chained records confirmed for an operation are committed before it is sent, so a
//    failed exchange never takes them out of the chain: they stay confirmed and unsent, and the
//    next run sends them;
//  - an exchange is committed as soon as it ends, together with the reply it imported, before
//    anything else can fail; a failed exchange keeps its WS_RESULTADO row (in a transaction of
//    its own when the run does not commit) and the operation points at it, so the next run sends
//    the operation again, and a record the service had already taken is answered as a duplicate,
//    which counts as accepted;
//  - a reply whose import meets a row another connection holds (an invoice being edited or
//    unconfirmed in a window) is stored as soon as the row is free, waiting a while; when it
//    stays held, the reply stays kept with its exchange and the next run stores it instead of
//    sending the records again, and the window is told so.
//
// The window that runs the loop sees its progress through TEnvioVentana (status text, busy
// state, messages and questions); the tests give one of their own. Main thread only.

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class TDMPendrel;
class TEntornoPendrel;
class TIBTransaction;
class TModoPendrel;
class TQelCert;
class TQelDB;
struct TContextoFacturaEmitida;

// The six books of the submission sheets, in their order, with their code in each model. Both
// models' codes are accepted wherever a code is read.
struct TLibroEnvio {
    const char* Nombre; // "FAC_VTA_ENC", "FAC_VTA", "FAC_COM", "COBRO", "PAGO", "IMP_SUP"
    const char* Cod140;
    const char* Cod240;
};
constexpr int kNumLibrosEnvio = 6;
extern const TLibroEnvio kLibrosEnvio[kNumLibrosEnvio];
// The code of book `libro` (0..5) for a model: the "240" code for "240", the "140" one otherwise.
QString CodLibroEnvio(int libro, const QString& codModelo);
// The book (0..5) of a code of either model; -1 for any other text.
int LibroEnvioDe(const QString& codigo);
// Whether the code is the chained issued-invoice book ("140_1_1" or "240_1_1").
bool EsLibroEncadenado(const QString& codigo);

// What the loop shows and asks while it runs. Every member has a silent default.
class TEnvioVentana {
public:
    virtual ~TEnvioVentana() = default;
    // The progress text of the status bar; empty clears it.
    virtual void TextoEstado(const QString& texto);
    // Told while an exchange waits for the service, each time the text of its progress changes
    // (TProgresoEnvio); a window repaints here, so that it does not freeze for the whole
    // exchange. By default the status text.
    virtual void Progreso(const QString& texto);
    // True: hourglass cursor and the window disabled; false restores both. Calls nest.
    virtual void Ocupado(bool ocupado);
    virtual void Mensaje(const QString& texto);
    // The answer to a yes/no question; no by default.
    virtual bool Preguntar(const QString& texto);
};

// What the window is told while an exchange waits for the service: the exchange, the seconds it
// has waited and the bytes received so far ("Enviar A00/240_1_1... 3 s, 2105 bytes recibidos").
// libcurl looks back about once a second while nothing moves and many times a second while bytes
// arrive; Texto answers the text only when it differs from the last one answered, and at most
// every 100 ms, so the window repaints only when what it shows changes.
class TProgresoEnvio {
public:
    explicit TProgresoEnvio(QString enviando) : enviando_(std::move(enviando)) {}
    // `milisegundos` since the exchange started; nothing when the window keeps its text.
    std::optional<QString> Texto(qint64 milisegundos, qint64 recibidos);

private:
    QString enviando_;
    QString ultimo_;
    qint64 ultimoMs_ = 0;
};

// What the loop uses of the data modules.
struct TContextoEnvio {
    TQelDB* Db = nullptr;
    const TEntornoPendrel* Entorno = nullptr;
    const TModoPendrel* Modo = nullptr;
    const TQelCert* CertAut = nullptr;
    const TQelCert* CertFirma = nullptr;

    static TContextoEnvio De(TDMPendrel* dm);
    TContextoFacturaEmitida Facturas() const;
};

// The counters of one run.
struct TCuentasEnvio {
    int NumConfirmados = 0;
    int RegsEnvOK = 0;
    int RegsEnvErr = 0;
    int RegsNoEnv = 0;
};

class TEnvioHoja {
public:
    // Whether the caller may confirm and/or send the sheet `id` (-1: none yet, the environment
    // is checked). Raises "No existe la hoja <id>" and "Hoja con registros sin confirmar, no se
    // puede enviar."; a waiting time is shown as a message (false); older unsent records are
    // asked about.
    static bool ConfirmarEnviarPosible(const TContextoEnvio& contexto, TEnvioVentana* ventana,
                                       TIBTransaction* transaccion, int id, bool confirmar,
                                       bool enviar);
    // The confirm-and-send loop. Returns -1 when there was nothing to do, 0 after unconfirming
    // the sheet (both flags off on a confirmed sheet), otherwise the number of records of the
    // operations handled. `cargar` goes to the annulling worker; `commit` commits (retaining)
    // after each step. A failure inside the loop rolls back what was not committed and raises
    // the same message.
    static int ConfirmarEnviar(const TContextoEnvio& contexto, TEnvioVentana* ventana,
                               TIBTransaction* transaccion, int id, bool confirmar, bool enviar,
                               TCuentasEnvio& cuentas, bool cargar, bool commit);
    // The summary shown after a run of `total` records.
    static QString ResumenEnvio(int total, bool enviar, const TCuentasEnvio& cuentas);

    // Opens a saved file with the system's program for it; the tests put their own.
    using TAbrirFichero = std::function<void(const QString& fichero)>;
    static void SetAbrirFichero(TAbrirFichero abrir);
    // Writes `texto` (an HTML page the service sent instead of a reply) to the first free
    // "sii" + five digits + ".html" of the user's private folder (CarpetaPrivada) and returns
    // its name.
    static QString GuardarPaginaHtml(const QString& texto);
    // The user's private folder (mode 0700) in the temporary folder where received pages go;
    // raises when the place is taken by anything else (a link, another user's folder).
    static QString CarpetaPrivada();

    // How long (ms) storing a reply waits for rows another connection holds before the reply is
    // kept for the next run (20 s unless set; the tests shorten it). Returns the value before.
    static int SetPlazoRespuestaBloqueada(int ms);
};
