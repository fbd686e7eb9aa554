/*
 * Runs one company's database connection from opening to closing, together with what hangs on it:
 * session registration, company data, database menus, UDP messages and commands that open forms.
 * The constructor wires the database to its two transactions, DataModuleCreate then connects and
 * fills the module in a fixed order, and DataModuleDestroy takes it down again. Reads go through
 * the read-only transaction, while writes go through ibTrProdRW_ and are committed by the method
 * that starts them. Menu clicks arrive through OnComando at EjecutarComando, and UDP messages at
 * OnComandoUDP. ProtocolizarFormulario walks a form's menus and buttons and records them in the
 * database, sharing its lookups with its helpers through registro_.
 */
#include "framework_ui/modules/dm.h"

#include "base/qeludplistener.h"
#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/metadata/qeldbregistry.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/dialogs/dlgabrirbd.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mainthread.h"
#include "platform/ui/messages.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"
#include "webservices/qelcert.h"
#include "webservices/qelvooauth2.h"

#include <QAbstractButton>
#include <QAction>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScopeGuard>

#include <optional>

namespace {

// Shared by SetConectado and DataModuleDestroy. The server fills in CURRENT_CONNECTION with the
// attachment that runs the statement, so it must run before that attachment is closed.
const QString kDeleteConexion =
    QStringLiteral("delete from TPV_DATOS_CONEXION where ID_CONEXION = CURRENT_CONNECTION ");

// The messages carry accented letters as UTF-8 bytes, so they need fromUtf8; fromLatin1 would turn
// each accented letter into two characters.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Null for an empty text, as the registration statements store it.
Variant TextoONull(const QString& text) {
    return text.isEmpty() ? Variant::Null() : Variant(text);
}

// Reads from the current row, so call it after Open and an Eof test, and before Close.
QString Campo(TIBQuery* q, const char* name) {
    return q->FieldByName(QString::fromLatin1(name))->AsString();
}

// The item's database menu entry when the action was built from one.
const TQelFormMenuItem* EntradaDeMenu(const QObject* component) {
    // The property carries a bare pointer to an item that a TQelFormMenu owns, so the result must
    // not be deleted or kept longer than the menus. An action without the property gives null.
    const QVariant v = component->property("qelFormMenuItem");
    return v.isValid() ? static_cast<const TQelFormMenuItem*>(v.value<void*>()) : nullptr;
}

// The framework form that owns a component: its owner link, else the first form up the Qt
// parents.
TQelFormBase* FormularioDe(QObject* component) {
    if (auto* f = qobject_cast<TQelFormBase*>(Owner(component)))
        return f;
    // Starts at the parent, not at the component itself, so a form passed in gives the form around
    // it. The nearest form wins when forms are nested.
    for (QObject* o = component ? component->parent() : nullptr; o; o = o->parent())
        if (auto* f = qobject_cast<TQelFormBase*>(o))
            return f;
    return nullptr;
}

// A popup is a menu that hangs nowhere: its parent is neither a menu nor a menu bar, and its
// action has not been added to any widget. A submenu created under another parent and attached
// later with addMenu is therefore still taken for a menu item, by the last test.
bool EsMenuPopup(const QObject* o) {
    auto* m = qobject_cast<const QMenu*>(o);
    return m && !qobject_cast<QMenu*>(m->parentWidget()) &&
           !qobject_cast<QMenuBar*>(m->parentWidget()) &&
           !(m->menuAction() && !m->menuAction()->associatedObjects().isEmpty());
}

// Runs one of the start's registration calls, whose statement names the procedure's inputs in
// order, in `transaction`, and gives its first output, if any.
Variant EjecutarRegistro(TIBTransaction* transaction, const QString& sql,
                         std::initializer_list<Variant> entradas) {
    // A procedure that gives no array of outputs yields an empty Variant, which DataModuleCreate
    // turns into session -1.
    Variant salidas;
    ExecProcSQL(transaction, sql, VarArrayOf(entradas), salidas);
    return VarIsArray(salidas) ? VarArrayGet(salidas, {0}) : Variant();
}

} // namespace

// Nothing is opened here: the name and the login are set by DataModuleCreate. The database and
// both transactions are Qt children of the module, so they still exist while the destructor runs
// DataModuleDestroy and are deleted after it.
TDM::TDM(QObject* owner) : QObject(owner) {
    ibDBProd_ = new TIBDatabase(this);
    ibDBProd_->setObjectName(QStringLiteral("IBDBProd"));
    ibTrProdRO_ = new TIBTransaction(this);
    ibTrProdRO_->setObjectName(QStringLiteral("IBTrProdRO"));
    ibTrProdRW_ = new TIBTransaction(this);
    ibTrProdRW_->setObjectName(QStringLiteral("IBTrProdRW"));
    // The user and password come from Params, so connecting must not stop at a login dialog.
    ibDBProd_->SetLoginPrompt(false);
    // Old record versions are removed by the attachment that meets them, not also by a collector
    // thread of the engine's: one thread and its memory less at the start, and the collector's
    // work is this process's CPU anyway. The start-up's check (dlgabrirbd) attaches the same way.
    ibDBProd_->Params().SetText(QStringLiteral("lc_ctype=WIN1252\nconfig=GCPolicy=cooperative"));
    ibTrProdRO_->SetDefaultDatabase(ibDBProd_);
    ibTrProdRW_->SetDefaultDatabase(ibDBProd_);
    ibDBProd_->SetDefaultTransaction(ibTrProdRO_);
    // With read_committed a statement sees what other transactions have committed by then, so rows
    // committed through ibTrProdRW_ show up in later reads. rec_version reads the last committed
    // version of a row that someone else is changing, and nowait makes a lock conflict fail at
    // once instead of blocking the window.
    ibTrProdRO_->Params().SetText(QStringLiteral("read\nread_committed\nrec_version\nnowait"));
    ibTrProdRW_->Params().SetText(QStringLiteral("write\nread_committed\nrec_version\nnowait"));
    ibDBProd_->AfterConnect = [this](QObject*) { AfterConnect(); };
    ibDBProd_->BeforeDisconnect = [this](QObject*) { BeforeDisconnect(); };
}

TDM::~TDM() {
    // Has no effect when the module was already taken down by an explicit call, since destruido_
    // is set by then.
    DataModuleDestroy();
}

// Second stage of construction. The parent must be a TDMPrincipal, or it throws before touching
// the database. Later steps rely on earlier ones: the port and the application code are needed to
// register the session, and the menus need the application code. An exception may leave the module
// half filled; DataModuleDestroy copes with that by testing qelDB_ first.
void TDM::DataModuleCreate() {
    auto* principal = qobject_cast<TDMPrincipal*>(parent());
    if (!parent())
        throw Exception(S("TDM.DataModuleCreate error interno: No se ha asignado FDMPrincipal."));
    if (!principal)
        throw Exception(
            S("TDM.DataModuleCreate error interno: El owner no es de tipo TDMPrincipal."));
    dmPrincipal_ = principal;
    TInitAppBase* initApp = principal->InitApp();
    // May be null. The steps below that read or complete the options are then skipped, and user,
    // role and password keep the values they had.
    TQelAppOpt* opt = initApp ? initApp->PrgOpt() : nullptr;

    // -1 stands for no port and for no session number until ElegirPuerto and the registration
    // below give real ones.
    puertoUDP_ = -1;
    numSesion_ = -1;
    variables_.Clear();
    variables_.SetSorted(true);
    variables_.SetCaseSensitive(false);
    // Both must exist before CargarCertificados, which assigns into them without testing for null.
    certAut_ = std::make_unique<TQelCert>();
    certFirma_ = std::make_unique<TQelCert>();
    authCert_ = new TSAuthCert(this);

    codAplicacion_ = principal->CodAplicacion();
    connectionStr_ = principal->GetConnectionStr();
    if (opt) {
        userName_ = opt->BaseDeDatos()->Usuario();
        roleName_ = opt->BaseDeDatos()->Grupo();
        password_ = opt->BaseDeDatos()->Contrasena();
    }
    variables_.SetValues(QStringLiteral("DBConnectionString"), connectionStr_);
    variables_.SetValues(QStringLiteral("DBUserName"), userName_);
    variables_.SetValues(QStringLiteral("DBRoleName"), roleName_);
    variables_.SetValues(QStringLiteral("DBPassword"), password_);
    // An empty argument loads both certificates.
    CargarCertificados(QString());
    Trace(tlTrace, S("TDM.DataModulCreate(") + connectionStr_ + S(")..."));

    ibDBProd_->SetDatabaseName(connectionStr_);
    ibDBProd_->Params().SetValues(QStringLiteral("user_name"), userName_);
    // The client library knows the role by this name only ("role_name" would fail the connect).
    if (!roleName_.isEmpty())
        ibDBProd_->Params().SetValues(QStringLiteral("sql_role_name"), roleName_);
    ibDBProd_->Params().SetValues(QStringLiteral("password"), password_);
    // The start-up's checked attachment, when it still holds one made for these values, becomes
    // this connection's own.
    CederConexionProbada(*ibDBProd_);
    qelDB_ = std::make_unique<TQelDB>(ibDBProd_, ibTrProdRO_, ibTrProdRW_, QString());

    // Comes before the registration, because both procedures below send the port to the database.
    // The listener opens it at the very end.
    ElegirPuerto();

    // When the main module brings no application code, the connection's own row in Z_CONEXION
    // supplies it. Everything below that filters by application depends on it, so a missing row or
    // a null code ends the start.
    if (codAplicacion_.isEmpty()) {
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral(
            "select COD_APLICACION from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION "));
        q->Open();
        // The outcome is kept in a flag so that the query can be closed before the exception is
        // thrown.
        const bool sinCodigo = q->Eof() || q->Fields().Fields(0)->IsNull();
        if (!sinCodigo)
            codAplicacion_ = q->Fields().Fields(0)->AsString();
        q->Close();
        if (sinCodigo)
            throw Exception(S("No se puede averiguar el código de la aplicación."));
    }
    variables_.SetValues(QStringLiteral("CodAplicacion"), codAplicacion_);

    {
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral("select * from Z_APLICACION where CODIGO = :CODIGO "));
        q->ParamByName(QStringLiteral("CODIGO"))->SetAsString(codAplicacion_);
        q->Open();
        // An application without a row is accepted here and just leaves the guide's document code
        // empty.
        codDocGuiaUsuario_ = q->Eof() ? QString() : Campo(q, "COD_DOC_GUIA_USUARIO");
        q->Close();
    }

    // The company query further down requires a USUARIO row for the connected user. SYSDBA may
    // lack one, so it is inserted first; otherwise that query would find a null COD_USUARIO and
    // stop the start. The commit is what makes the row visible to the read-only transaction.
    if (userName_ == QLatin1String("SYSDBA")) {
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral("select CODIGO from USUARIO where CODIGO = :CODIGO "));
        q->ParamByName(QStringLiteral("CODIGO"))->SetAsString(userName_);
        q->Open();
        const bool falta = q->Eof();
        q->Close();
        if (falta) {
            TIBQuery* w = qelDB_->GetDefaultRWQuery();
            w->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values (:CODIGO) "));
            w->ParamByName(QStringLiteral("CODIGO"))->SetAsString(userName_);
            w->ExecSQL();
            qelDB_->RWTransaction()->Commit();
        }
    }

    EjecutarRegistro(
        ibTrProdRW_,
        QStringLiteral(
            "execute procedure UT_ACTUALIZA_USR(:USUARIO_PC, :MAQUINA, :ROL, :PUERTO_UDP)"),
        {principal->UsuarioWindows(), principal->NombreEquipo(), roleName_, puertoUDP_});
    // 0 means that the creation date is unknown; it is sent as null, not as a real date.
    const TDateTime creado = initApp ? initApp->AppCreationDate() : 0;
    const Variant sesion = EjecutarRegistro(
        ibTrProdRW_,
        QStringLiteral("execute procedure Z_SET_CONEXION(:COD_APLICACION, :IP, :PUERTO_MENSAJES, "
                       ":NOMBRE_MAQUINA, :NOMBRE_USUARIO_PC, :FECHA_ACTIVADO, :DATOS_ADICIONALES, "
                       ":VERSION_PROGRAMA, :FECHA_PROGRAMA)"),
        {codAplicacion_, Variant::Null(), puertoUDP_, principal->NombreEquipo(),
         principal->UsuarioWindows(), Variant::Null(), QString(),
         initApp ? initApp->AppVersion() : QString(),
         creado == 0 ? Variant::Null() : Variant::FromDate(creado)});
    // A missing or null output counts as no session number.
    numSesion_ = VarIsEmptyOrNull(sesion) ? -1 : VarToInt(sesion);

    if (opt)
        qelDB_->SetTraceDB(opt->Debug()->TraceDB());

    {
        // The joins tell two failures apart. EMPRESA and EMPRESA_COMUNICACION are joined strictly,
        // so no row at all means that company data is missing. USUARIO is joined from the left, so
        // an unknown user still gives a row, with COD_USUARIO null.
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral(
            "select a.NOMBRE, a.NOMBRE_CORTO, a.CIF_NIF, a.TELEFONO, a.CORREO_E, "
            "a.CLAVE_INSTALACION, a.CLAVE_INSTALACION_GRUPO, a.DIVISA, b.SERVIDOR_SMTP, "
            "b.SERVIDOR_SINC_TPV, c.CODIGO as COD_USUARIO from EMPRESA a join "
            "EMPRESA_COMUNICACION b on a.CODIGO = b.CODIGO left join USUARIO c on c.CODIGO = "
            "USER "));
        q->Open();
        if (q->Eof()) {
            q->Close();
            throw Exception(
                S("No existen los datos de empresa - error de configuración de la base de datos."));
        }
        if (q->FieldByName(QStringLiteral("COD_USUARIO"))->IsNull()) {
            q->Close();
            throw Exception(MensajeUsuarioNoExiste(userName_));
        }
        usuarioConexion_ = Campo(q, "COD_USUARIO");
        const QString smtp = Campo(q, "SERVIDOR_SMTP");
        // For the mail server the database wins over the local option, unless its value is empty.
        // The sender address below works the other way round: the company's address fills in only
        // when the option is empty.
        if (opt && !smtp.isEmpty())
            opt->EMail()->SetServidorSMTP(smtp);
        empresaNombre_ = Campo(q, "NOMBRE");
        empresaNombreCorto_ = Campo(q, "NOMBRE_CORTO");
        empresaCifNif_ = Campo(q, "CIF_NIF");
        empresaTel_ = Campo(q, "TELEFONO");
        empresaEmail_ = Campo(q, "CORREO_E");
        claveInstalacion_ = Campo(q, "CLAVE_INSTALACION");
        claveInstalacionGrupo_ = Campo(q, "CLAVE_INSTALACION_GRUPO");
        empresaCodDivisa_ = Campo(q, "DIVISA");
        // The values were copied into the fields before this point; what follows no longer needs
        // the query.
        q->Close();
        variables_.SetValues(QStringLiteral("EmpresaNombre"), empresaNombre_);
        variables_.SetValues(QStringLiteral("EmpresaNombreCorto"), empresaNombreCorto_);
        variables_.SetValues(QStringLiteral("EmpresaCifNif"), empresaCifNif_);
        variables_.SetValues(QStringLiteral("EmpresaTel"), empresaTel_);
        variables_.SetValues(QStringLiteral("EmpresaEmail"), empresaEmail_);
        variables_.SetValues(QStringLiteral("ClaveInstalacion"), claveInstalacion_);
        variables_.SetValues(QStringLiteral("ClaveInstalacionGrupo"), claveInstalacionGrupo_);
        variables_.SetValues(QStringLiteral("EmpresaCodDivisa"), empresaCodDivisa_);
        if (opt && opt->EMail()->From().isEmpty())
            opt->EMail()->SetFrom(empresaEmail_);
    }

    // The version is the number before the first underscore of the highest script name: "01234_X"
    // has its underscore at 5, so "01234" is read as 1234. A name without an underscore, or with
    // something else than digits before it, leaves -1.
    versionBD_ = -1;
    fechaServidor_ = 0;
    {
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral(
            "select max(NOMBRE), CAST('NOW' AS TIMESTAMP) from Z_CONTROL_VERSION where "
            "left(NOMBRE, 5) between '00000' and '99999' "));
        q->Open();
        // An aggregate without grouping gives a row even when no name matches, so the server's
        // time is read in that case too, while the null name leaves the version at -1.
        if (!q->Eof()) {
            fechaServidor_ = q->Fields().Fields(1)->AsDateTime();
            const QString nombre = q->Fields().Fields(0)->AsString();
            const qsizetype cut = nombre.indexOf(QLatin1Char('_'));
            if (cut >= 0) {
                bool ok = false;
                const int v = nombre.left(cut).toInt(&ok);
                if (ok)
                    versionBD_ = v;
            }
        }
        q->Close();
    }

    // 3 is stored in test mode and 1 in normal work.
    SetSimulacion(principal->ModoPrueba() ? 3 : 1);
    // Ends the read-only transaction that the start's queries may have left open.
    if (qelDB_->ROTransaction()->Active())
        qelDB_->ROTransaction()->Commit();

    // A folder set in the options is kept; the database's export folder is a fallback.
    if (opt && opt->Carpeta()->AccesoExcel().isEmpty())
        opt->Carpeta()->SetAccesoExcel(GetCarpetaExportacion(ibTrProdRW_));

    // Runs before the menus are loaded, so that the main form's fixed components are already
    // recorded and committed when TQelAppMenus reads the definitions. A failure is traced and does
    // not stop the start.
    ProtocolizarFormulario(FormPrincipal());

    appMenus_ = std::make_unique<TQelAppMenus>(qelDB_.get(), codAplicacion_);
    // The callback holds a plain pointer to the module. It cannot outlive it, because the module
    // owns appMenus_.
    appMenus_->OnComando = [this](QObject* sender, const QString& texto) {
        EjecutarComando(sender, texto);
    };
    appMenus_->AplicarAtajos = true;
    if (auto* principalForm = qobject_cast<TFormPrincipal*>(FormPrincipal()))
        principalForm->SetMenuBD(AplicarMenus(appMenus_.get(), principalForm));

    // Last on purpose: a message may arrive as soon as the listener runs, and OnComandoUDP uses
    // the company's short name and the main window.
    IniciarListener();
    Trace(tlTrace, S("...TDM.DataModulCreate(") + connectionStr_ + S(")"));
}

// The first listed port is the one other programs of the workstation use; the connection takes
// the first free one after it.
void TDM::ElegirPuerto() {
    // Stays -1 when the list is empty, has just one port, or has no free port after the first.
    // With 5000, 5001 and 5002 listed and 5001 taken, the result is 5002; 5000 is not even tried.
    puertoUDP_ = -1;
    TIBQuery* q = qelDB_->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select S_PUERTO from UT_GET_PUERTOS_ESCUCHA"));
    q->Open();
    if (!q->Eof()) {
        q->Next();
        while (!q->Eof()) {
            const int port = q->Fields().Fields(0)->AsInteger();
            if (IsFreePort(port, 17)) {
                puertoUDP_ = port;
                break;
            }
            q->Next();
        }
    }
    q->Close();
}

// Without a port the module works on with no listener, and listener_ stays null. The other methods
// that use it test for that.
void TDM::IniciarListener() {
    Trace(tlTrace, S("...empezar a escuchar por mensajes UDP en el puerto ") +
                       QString::number(puertoUDP_) + S("..."));
    if (puertoUDP_ < 0)
        return;
    // Made here, on the main thread; the listener's thread only copies it.
    const QPointer<TDM> self(this);
    listener_ = TQelvoUDPListener::Create(
        puertoUDP_,
        // Listener thread, under the listener's lock: the module stops its listener (Terminate)
        // before it goes, so it is alive here and is not touched. The module forgets the
        // listener on the main thread, through the main-thread queue whose lock orders this
        // hand-over; the call is dropped when the module is gone by then, and a listener that
        // ends after the module made another one leaves the new one alone.
        [self](TQelvoUDPListener* terminado) {
            Queue([self, terminado] {
                if (self && self->listener_.get() == terminado)
                    self->listener_.reset();
            });
        },
        [this] { OnComandoUDP(); });
}

void TDM::SoltarListener() noexcept {
    // Null when no port was free or when the listener has already ended and been forgotten.
    if (!listener_)
        return;
    // Clears both notifications under the listener's lock; the thread ends by itself.
    listener_->Terminate();
    listener_.reset();
}

// Sorts messages by command name: "RA" goes to the forms, "BE" refreshes the status bar, and the
// rest is shown as a notice. A message with neither text nor name is ignored.
void TDM::OnComandoUDP() {
    if (!listener_)
        return;
    const TQelvoCommand& cmd = listener_->GetLastCommand();
    if (cmd.Text.isEmpty() && cmd.CommandName.isEmpty())
        return;
    Trace(tlTrace, S("+++ UDP-Mensaje: '") + cmd.Text + S("'"));
    if (cmd.CommandName == QLatin1String("RA")) {
        // A message without parameters, or whose first one is TPV_TICKETS, is not passed on to the
        // forms.
        if (cmd.Params.isEmpty() || cmd.Params.first() == QLatin1String("TPV_TICKETS"))
            return;
        // Each parameter becomes a line that ends in CRLF, the last one included: "A" and "B" give
        // "A\r\nB\r\n". The loop below does not filter by data module, so forms of other
        // connections receive it too.
        const QString texto = cmd.Params.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (qobject_cast<TFormBase*>(f))
                PostQelMessageText(f, UWM_UDPMENSAJE, texto);
    } else if (cmd.CommandName == QLatin1String("BE")) {
        // The trim takes off the final line break again, so with no parameters the main window
        // gets an empty text.
        if (auto* principal = qobject_cast<TFormPrincipal*>(FormPrincipal())) {
            QString params = cmd.Params.join(QStringLiteral("\r\n"));
            if (!cmd.Params.isEmpty())
                params += QStringLiteral("\r\n");
            principal->RefrescarBarraEstadoRetrasado(params.trimmed());
        }
    } else {
        // toLatin1 gives back one byte per character, and ConvertToSys makes the text to show from
        // those bytes. MostrarAviso then drops a text that starts like a command.
        MostrarAviso(empresaNombreCorto_, ibDBProd_->ConvertToSys(cmd.Text.toLatin1()));
    }
}

// Undoes DataModuleCreate and runs once. The listener goes first, so no message reaches a module
// that is half taken down. Since the method is noexcept, an escaping exception would end the
// program; the steps that may throw each have their own try, and a failed one does not keep the
// later ones from running.
void TDM::DataModuleDestroy() noexcept {
    if (destruido_)
        return;
    destruido_ = true;
    try {
        Trace(tlTrace, S("TDM.DataModulDestroy(") + connectionStr_ + S(")..."));
    } catch (...) {
    }
    SoltarListener();
    if (qelDB_) {
        try {
            // The connection's row is deleted while still attached, since afterwards
            // CURRENT_CONNECTION would no longer name this session. A failure is traced and the
            // closing goes on.
            if (qelDB_->IsConnected()) {
                TIBQuery* q = qelDB_->GetDefaultRWQuery();
                q->SetSQLText(kDeleteConexion);
                q->ExecSQL();
                qelDB_->RWTransaction()->Commit();
            }
        } catch (const std::exception& e) {
            try {
                Trace(tlError, S("TDM.DataModulDestroy: ") + QString::fromUtf8(e.what()));
            } catch (...) {
            }
        }
        // qelDB_ was built on the database and both transactions, so it is released before the
        // database is closed.
        qelDB_.reset();
    }
    try {
        if (ibDBProd_->Connected())
            ibDBProd_->ForceClose();
    } catch (...) {
    }
    appMenus_.reset();
    variables_.Clear();
    certAut_.reset();
    certFirma_.reset();
    try {
        Trace(tlTrace, S("...TDM.DataModulDestroy(") + connectionStr_ + S(")"));
    } catch (...) {
    }
}

// Takes "AUT", "FIRMA" or an empty text for both; another text loads nothing. It needs
// dmPrincipal_, which DataModuleCreate sets near its start, and keeps the present certificates
// when there are no options.
void TDM::CargarCertificados(const QString& cual) {
    TInitAppBase* initApp = dmPrincipal_ ? dmPrincipal_->InitApp() : nullptr;
    if (!initApp || !initApp->PrgOpt())
        return;
    TQelAppOptCert* cert = initApp->PrgOpt()->Cert();
    if (cual.isEmpty() || cual == QLatin1String("AUT")) {
        certAut_->Assign(cert->GetAutCert());
        // authCert_ takes its certificate from certAut_, so this has to follow the line above.
        authCert_->Cert().Assign(certAut_.get());
    }
    if (cual.isEmpty() || cual == QLatin1String("FIRMA"))
        certFirma_->Assign(cert->GetFirmaCert());
}

// An unchanged value returns without touching the database. A new one is written to this
// connection's row and committed at once, so it needs an open connection.
void TDM::SetSimulacion(int valor) {
    if (valor == simulacion_)
        return;
    simulacion_ = valor;
    TIBQuery* q = qelDB_->GetDefaultRWQuery();
    q->SetSQLText(QStringLiteral("update TPV_DATOS_CONEXION set SIMULACION = :SIMULACION where "
                                 "ID_CONEXION = CURRENT_CONNECTION "));
    q->ParamByName(QStringLiteral("SIMULACION"))->SetAsInteger(valor);
    q->ExecSQL();
    qelDB_->RWTransaction()->Commit();
}

// Also false before DataModuleCreate has made qelDB_ and after DataModuleDestroy has released it.
bool TDM::Conectado() const {
    return qelDB_ && qelDB_->IsConnected();
}

// Asking for the state it already has does nothing. A request to disconnect is silently ignored
// while a form other than the main window uses this module, so callers that need the result must
// ask Conectado afterwards.
void TDM::SetConectado(bool valor) {
    if (!qelDB_ || Conectado() == valor)
        return;
    if (valor) {
        // A new attachment has another CURRENT_CONNECTION, so the session is registered again,
        // with the port chosen at the start, and gets a new session number.
        qelDB_->Connect();
        Variant salida;
        ExecProc(
            ibTrProdRW_, QStringLiteral("Z_SET_CONEXION"),
            VarArrayOf({codAplicacion_, Variant::Null(), puertoUDP_, dmPrincipal_->NombreEquipo(),
                        dmPrincipal_->UsuarioWindows(), Variant::Null()}),
            salida);
        numSesion_ = VarIsArray(salida) ? VarToInt(VarArrayGet(salida, {0})) : -1;
        SetSimulacion(dmPrincipal_->ModoPrueba() ? 3 : 1);
        return;
    }
    // The main window follows the current connection: it never keeps one open.
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (f->DataModule() == this && f != FormPrincipal())
            return;
    // Reached when no other form uses the module. The row must be deleted and committed before
    // Disconnect, because the statement finds it by the current attachment.
    TIBQuery* q = qelDB_->GetDefaultRWQuery();
    q->SetSQLText(kDeleteConexion);
    q->ExecSQL();
    qelDB_->RWTransaction()->Commit();
    qelDB_->Disconnect();
}

bool TDM::GetTraceConexion() {
    TIBQuery* q = qelDB_->GetDefaultROQuery();
    q->SetSQLText(
        QStringLiteral("select TRACE from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION "));
    q->Open();
    // Tracing is on for exactly "S"; a missing row counts as off.
    const bool on = !q->Eof() && q->Fields().Fields(0)->AsString() == QLatin1String("S");
    q->Close();
    return on;
}

namespace {
// The 1-based position of the first ":" (0 when none).
int PosicionDosPuntos(const QString& texto) {
    // indexOf gives -1 for no match, so adding 1 yields 0. "AB:x" gives 3 and "Aviso: x" gives 6.
    return int(texto.indexOf(QLatin1Char(':'))) + 1;
}

// The main window that shows a notice and the notice's text with its title; none when there is no
// main window or the text is a command ("XX:" or "XXX:").
TFormPrincipal* PrincipalParaAviso(const QString& titulo, QString& texto) {
    auto* principal = qobject_cast<TFormPrincipal*>(FormPrincipal());
    const int pos = PosicionDosPuntos(texto);
    // The test looks at the place of the first colon alone, not at the letters before it: third or
    // fourth character means a command, and the notice is dropped. "AB:x" and "ABC:x" are refused,
    // while "Aviso: x" and a text without a colon are shown.
    if (!principal || pos == 3 || pos == 4)
        return nullptr;
    // The title goes on a line of its own above the text, so the colon test has to come first, on
    // the bare text. A blank title adds nothing.
    if (!titulo.trimmed().isEmpty())
        texto = S("*** ") + titulo + S(" ***\r\n") + texto;
    return principal;
}
} // namespace

void TDM::MostrarAviso(const QString& titulo, const QString& texto) {
    // A working copy, because PrincipalParaAviso writes the title into the text it is given.
    QString t = texto;
    if (TFormPrincipal* principal = PrincipalParaAviso(titulo, t))
        principal->MostrarMensaje(t);
}

// Same rules as MostrarAviso; the difference is that the main window is asked for its delayed
// message.
void TDM::MostrarAvisoRetrasado(const QString& titulo, const QString& texto) {
    QString t = texto;
    if (TFormPrincipal* principal = PrincipalParaAviso(titulo, t))
        principal->MostrarMensajeRetrasado(t);
}

QObject* TDM::BuscarComponente(QObject* form, const QString& nombre) {
    if (!form || nombre.isEmpty())
        return nullptr;
    // Names are compared without regard to case, and the first match wins.
    const QString buscado = nombre.toUpper();
    // The form's own components: those of a form shown inside it belong to that form.
    for (QObject* c : qel::detail::ComponentesPropios(form))
        if (c->objectName().toUpper() == buscado)
            return c;
    return nullptr;
}

// Form codes are looked up in upper case, so the caller may pass any case. An empty name is
// answered without a query.
bool TDM::TieneDefinicion(const QString& form) {
    if (!qelDB_ || form.isEmpty())
        return false;
    TIBQuery* q = qelDB_->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select first 1 1 from Z_FORM_TABLA where COD_FORM = :COD_FORM"));
    q->ParamByName(QStringLiteral("COD_FORM"))->SetValue(Variant(form.toUpper()));
    q->Open();
    const bool hay = !q->Eof();
    q->Close();
    return hay;
}

// A command takes one of three ways. Without a form it opens a generic one chosen by its kind;
// with a form and a component it presses that component in an open form; with a form alone it
// opens that form. Nothing happens when no framework form can be found for the sender.
void TDM::EjecutarComando(QObject* sender, const QString& texto) {
    if (!sender || texto.isEmpty())
        return;
    auto* owner = FormularioDe(sender);
    if (!owner)
        return;
    // Parsing raises an exception for an unknown prefix, and it passes on to the caller.
    TQelComando cmd(appMenus_.get(), texto);
    TQelFormBase* abierto = nullptr;
    if (cmd.Form().isEmpty()) {
        // The document form is the default, also for kind 2, which only adds TIPO_FORM=REJILLA to
        // its parameters. Kind 1 opens the query form. The text is built after that addition, so
        // the new form receives it.
        QString clase = QStringLiteral("TFormCabLinDet");
        if (cmd.FormTipo() == 1)
            clase = QStringLiteral("TFormConsulta");
        else if (cmd.FormTipo() == 2)
            cmd.AddParametro(QStringLiteral("TIPO_FORM=REJILLA"));
        abierto = AbrirFormulario(owner, FormClass(clase), 0, cmd.GetTextoConPrefijo());
    } else if (!cmd.Comp().isEmpty()) {
        // The number suffix is dropped before comparing, so numbered copies of a form match its
        // plain name. The search ends at the first matching form, even if that form lacks the
        // component or it is neither an action nor a button.
        for (TQelFormBase* f : TQelFormBase::Formularios()) {
            if (StripNumSuffixEx(f->objectName(), u"_").toUpper() != cmd.Form().toUpper())
                continue;
            QObject* comp = BuscarComponente(f, cmd.Comp());
            if (auto* a = qobject_cast<QAction*>(comp))
                a->trigger();
            else if (auto* b = qobject_cast<QAbstractButton*>(comp))
                b->click();
            break;
        }
        // Pressing a component opens nothing here, so there is no form for the modal step at the
        // end.
        return;
    } else {
        bool registrado = false;
        // Each line reads code=class. The first line with the form's code decides and counts as
        // registered even if its class is empty: "FORMX=" opens nothing and also keeps the
        // database definition below from being tried.
        for (const QString& linea : appMenus_->FormClases()) {
            const qsizetype eq = linea.indexOf(QLatin1Char('='));
            if (eq < 0 || linea.left(eq).toUpper() != cmd.Form().toUpper())
                continue;
            registrado = true;
            const QString clase = linea.mid(eq + 1);
            if (!clase.isEmpty())
                abierto = AbrirFormulario(owner, FormClass(clase), 0, QString());
            break;
        }
        // A form that no class brings but the database defines opens as a document form.
        if (!registrado && TieneDefinicion(cmd.Form()))
            abierto = AbrirFormulario(owner, FormClass(QStringLiteral("TFormCabLinDet")), 0,
                                      QStringLiteral("FORM=") + cmd.Form().toUpper());
    }
    // A form opened from a modal form, or from one that is not an MDI child, is run modal as well.
    // The main window is the exception, so what it opens stays free beside it.
    if (abierto && (owner->IsModal() || !owner->EsMDIChild()) && owner != FormPrincipal())
        abierto->ShowModal();
}

// ---- Form registration --------------------------------------------------------------------

namespace {

// Table and condition are pasted into the statement as they are, so they must be fixed texts from
// the code, as the callers here pass them. Gives an empty text when no row matches.
QString PrimerCodigo(TQelDB* db, const QString& tabla, const QString& condicion) {
    TIBQuery* q = db->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select CODIGO from ") + tabla + QStringLiteral(" where ") +
                  condicion);
    q->Open();
    const QString codigo = q->Eof() ? QString() : q->Fields().Fields(0)->AsString();
    q->Close();
    return codigo;
}

// Makes an SQL literal by doubling the quotes inside: O'B becomes 'O''B'. The cleaning statements
// need it because their list of codes has no fixed length and is written into the text instead of
// bound as parameters.
QString Entrecomillado(const QString& codigo) {
    return QLatin1Char('\'') + QString(codigo).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// The items of a menu bar or menu, as registration walks them: submenus by their menu.
QList<QObject*> HijosDeMenu(QObject* menu) {
    QList<QObject*> hijos;
    QList<QAction*> acciones;
    if (auto* bar = qobject_cast<QMenuBar*>(menu))
        acciones = bar->actions();
    else if (auto* m = qobject_cast<QMenu*>(menu))
        acciones = m->actions();
    for (QAction* a : acciones) {
        // An unnamed separator is left out; one with a name is registered like an item.
        if (a->isSeparator() && a->objectName().isEmpty())
            continue;
        // A submenu is given as its QMenu rather than its action, so that ProtocolizarComponente
        // sees that it has children and goes down into it.
        hijos << (a->menu() ? static_cast<QObject*>(a->menu()) : static_cast<QObject*>(a));
    }
    return hijos;
}

} // namespace

// What one run of ProtocolizarFormulario remembers. It lives on that method's stack, and the
// helpers reach it through registro_, so they must not be called outside such a run.
struct TDM::TRegistroForm {
    struct TFila {
        QString nombre, perteneceA, tipo, etiqueta, esFijo;
    };
    // Kind codes by the SQL condition that finds them.
    QHash<QString, QString> tipos;
    // The form's recorded components by CODIGO, as they stood before this run changed them.
    QHash<QString, TFila> filas;
};

// Asks the database once per condition and run. An empty result is remembered too, so a kind that
// is not defined is not looked up again for every button.
QString TDM::TipoDeComponente(const QString& condicion) {
    auto it = registro_->tipos.find(condicion);
    if (it == registro_->tipos.end())
        it = registro_->tipos.insert(
            condicion,
            PrimerCodigo(qelDB_.get(), QStringLiteral("Z_FORM_COMPONENT_TIPO"), condicion));
    return it.value();
}

// Records one component and, for menus, everything below it, and returns its code. A null
// component stands for the form's own entry for opening it. An empty result means that the
// component was not recorded: it came from the database, or it has no name and no matching row.
QString TDM::ProtocolizarComponente(const QString& codForm, const QString& codPadre,
                                    QObject* component) {
    QString condicion, nombre, etiqueta;
    bool conHijos = false;
    if (!component) {
        nombre = QStringLiteral("SYS_FORMABRIR");
    } else if (qobject_cast<QMenuBar*>(component)) {
        condicion = QStringLiteral("ES_MAIN_MENU = 'S' ");
        nombre = component->objectName();
        conHijos = true;
    } else if (qobject_cast<QMenu*>(component) && EsMenuPopup(component)) {
        condicion = QStringLiteral("ES_POPUP_MENU = 'S' ");
        nombre = component->objectName();
        conHijos = true;
    } else if (qobject_cast<QMenu*>(component) || qobject_cast<QAction*>(component)) {
        condicion = QStringLiteral("ES_MENU_ITEM = 'S' ");
        auto* menu = qobject_cast<QMenu*>(component);
        QAction* accion = menu ? menu->menuAction() : qobject_cast<QAction*>(component);
        nombre = component->objectName();
        etiqueta = menu ? menu->title() : accion->text();
        const TQelFormMenuItem* entrada = EntradaDeMenu(accion);
        // Items that come from the database are not written back as if they were part of the form.
        // Fixed ones are recorded even though a database entry is attached to them.
        if (entrada && !entrada->esFijo) {
            Trace(tlTrace, S("No protocolizamos el menú ") + nombre + S("(") + etiqueta +
                               S(") porque es dinámico."));
            return QString();
        }
        conHijos = menu != nullptr;
    } else if (auto* b = qobject_cast<QAbstractButton*>(component)) {
        condicion = QStringLiteral("ES_BOTON = 'S' ");
        nombre = component->objectName();
        etiqueta = b->text();
    }
    const QString tipo = condicion.isEmpty() ? QString() : TipoDeComponente(condicion);
    nombre = nombre.trimmed();
    QString codigo = nombre.toUpper();
    // Done after the code was taken, so this entry keeps SYS_FORMABRIR as its code and gets ABRIR
    // as its name.
    if (nombre == QLatin1String("SYS_FORMABRIR"))
        nombre = QStringLiteral("ABRIR");

    // The component's registered row: by its code, as the registration read the form's rows at
    // its start (as the read-only transaction reads them); one without a name by its caption,
    // place and kind.
    std::optional<TRegistroForm::TFila> fila;
    if (!codigo.isEmpty()) {
        if (const auto it = registro_->filas.constFind(codigo); it != registro_->filas.cend())
            fila = it.value();
    } else {
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral(
            "select * from Z_FORM_COMPONENT where COD_APLICACION = :COD_APLICACION and COD_FORM "
            "= :COD_FORM and ETIQUETA = :ETIQUETA and PERTENECE_A = :PERTENECE_A and "
            "COD_FORM_COMP_TIPO = :COD_FORM_COMP_TIPO "));
        q->ParamByName(QStringLiteral("ETIQUETA"))->SetValue(TextoONull(etiqueta));
        q->ParamByName(QStringLiteral("PERTENECE_A"))->SetValue(TextoONull(codPadre));
        q->ParamByName(QStringLiteral("COD_FORM_COMP_TIPO"))->SetValue(TextoONull(tipo));
        q->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
        q->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codForm);
        q->Open();
        // A match supplies the code that the component lacks. Without one the code stays empty,
        // and nothing is written for the component itself.
        if (!q->Eof()) {
            codigo = Campo(q, "CODIGO");
            fila = TRegistroForm::TFila{Campo(q, "NOMBRE"), Campo(q, "PERTENECE_A"),
                                        Campo(q, "COD_FORM_COMP_TIPO"), Campo(q, "ETIQUETA"),
                                        Campo(q, "ES_FIJO")};
        }
        q->Close();
    }
    // A row is written if it is missing, differs in some value, or is not marked fixed. An
    // unchanged form therefore causes no component updates.
    const bool actualizar = !fila || fila->nombre != nombre || fila->perteneceA != codPadre ||
                            fila->tipo != tipo || fila->etiqueta != etiqueta ||
                            fila->esFijo != QLatin1String("S");
    if (fila)
        nombre = fila->nombre;

    if (!codigo.isEmpty() && actualizar) {
        TIBQuery* w = qelDB_->GetDefaultRWQuery();
        w->SetSQLText(QStringLiteral(
            "update or insert into Z_FORM_COMPONENT (COD_APLICACION, COD_FORM, CODIGO, NOMBRE, "
            "PERTENECE_A, COD_FORM_COMP_TIPO, ES_FIJO, ETIQUETA ) values ( :COD_APLICACION, "
            ":COD_FORM, :CODIGO, :NOMBRE, :PERTENECE_A, :COD_FORM_COD_TIPO, 'S', :ETIQUETA) "));
        w->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
        w->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codForm);
        w->ParamByName(QStringLiteral("CODIGO"))->SetAsString(codigo);
        w->ParamByName(QStringLiteral("NOMBRE"))->SetAsString(nombre);
        w->ParamByName(QStringLiteral("PERTENECE_A"))->SetValue(TextoONull(codPadre));
        w->ParamByName(QStringLiteral("COD_FORM_COD_TIPO"))->SetValue(TextoONull(tipo));
        w->ParamByName(QStringLiteral("ETIQUETA"))->SetValue(TextoONull(etiqueta));
        w->ExecSQL();
    }

    // Follows the writing of the component's own row, so a parent is recorded before the children
    // that name its code in PERTENECE_A.
    if (conHijos) {
        QStringList lista;
        for (QObject* hijo : HijosDeMenu(component))
            lista << Entrecomillado(ProtocolizarComponente(codForm, codigo, hijo));
        // An empty list would read "not in ()", which is not valid SQL, so nothing is deleted
        // then.
        if (!lista.isEmpty()) {
            TIBQuery* w = qelDB_->GetDefaultRWQuery();
            // Removes children that the menu no longer has. Limiting it to ES_FIJO = 'S' spares
            // the entries that were defined in the database and are not part of the form's code.
            w->SetSQLText(
                QStringLiteral("delete from Z_FORM_COMPONENT where COD_APLICACION = "
                               ":COD_APLICACION and COD_FORM = :COD_FORM and PERTENECE_A = "
                               ":PERTENECE_A and ES_FIJO = 'S' and CODIGO not in (%1) ")
                    .arg(lista.join(QLatin1Char(','))));
            w->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
            w->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codForm);
            w->ParamByName(QStringLiteral("PERTENECE_A"))->SetAsString(codigo);
            w->ExecSQL();
        }
    }
    return codigo;
}

// Records a form's menus and buttons once per program version. It never throws: a failure is
// traced, and the form works on without being recorded. Component rows are compared before
// writing, and fixed ones that have disappeared are deleted at the end of each level.
void TDM::ProtocolizarFormulario(QWidget* form) noexcept {
    if (!form)
        return;
    QString nombreForm;
    try {
        // Numbered copies of a form share one record, so the suffix is dropped before the code is
        // made.
        nombreForm = StripNumSuffix(form->objectName());
        const QString codForm = nombreForm.toUpper();
        const QString clase = QString::fromLatin1(form->metaObject()->className());
        TInitAppBase* initApp = dmPrincipal_ ? dmPrincipal_->InitApp() : nullptr;
        const QString version = initApp ? initApp->AppVersion() : QString();
        const QString clave = codAplicacion_ + S("\\Formularios\\") + nombreForm;
        Variant guardada;
        // The version stored for this form is the one that last finished recording it. If it
        // equals the running version, there is nothing to do, which spares the walk each time the
        // form is opened.
        if (DBRegGetValor(0, clave, QStringLiteral("VersionComponentes"), ibTrProdRW_, guardada) &&
            VarToStr(guardada) == version)
            return;

        // The main window is tested first, so it gets its own kind whatever class it descends
        // from. A form that fits none of the cases stays a plain FORMULARIO.
        QString condicion = QStringLiteral("CODIGO = 'FORMULARIO' ");
        if (form == FormPrincipal())
            condicion = QStringLiteral("ES_PRINCIPAL = 'S' ");
        else if (InheritsFromClass(form, QStringLiteral("TFormConsulta")))
            condicion = QStringLiteral("ES_INFORME = 'S' ");
        else if (InheritsFromClass(form, QStringLiteral("TFormCabLinDet")))
            condicion = QStringLiteral("ES_CABLINDET = 'S' ");
        else if (InheritsFromClass(form, QStringLiteral("TDlgBase")))
            condicion = QStringLiteral("CODIGO = 'DIALOGO' ");
        const QString tipo = PrimerCodigo(qelDB_.get(), QStringLiteral("Z_FORM_TIPO"), condicion);

        TTransactionGuard guard(ibTrProdRW_, TACommit);
        TIBQuery* q = qelDB_->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral("select * from Z_FORM where COD_APLICACION = "
                                     ":COD_APLICACION and CODIGO = :CODIGO "));
        q->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
        q->ParamByName(QStringLiteral("CODIGO"))->SetAsString(codForm);
        q->Open();
        const bool actualizar =
            q->Eof() || Campo(q, "NOMBRE") != nombreForm || Campo(q, "COD_FORM_TIPO") != tipo ||
            Campo(q, "NOMBRE_CLASE") != clase || Campo(q, "ES_FIJO") != QLatin1String("S");
        q->Close();
        if (actualizar) {
            TIBQuery* w = qelDB_->GetDefaultRWQuery();
            w->SetSQLText(QStringLiteral(
                "update or insert into Z_FORM (COD_APLICACION, CODIGO, NOMBRE, COD_FORM_TIPO, "
                "ES_FIJO, NOMBRE_CLASE ) values ( :COD_APLICACION, :CODIGO, :NOMBRE, "
                ":COD_FORM_TIPO, 'S', :NOMBRE_CLASE) "));
            w->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
            w->ParamByName(QStringLiteral("CODIGO"))->SetAsString(codForm);
            w->ParamByName(QStringLiteral("NOMBRE"))->SetAsString(nombreForm);
            w->ParamByName(QStringLiteral("COD_FORM_TIPO"))->SetValue(TextoONull(tipo));
            w->ParamByName(QStringLiteral("NOMBRE_CLASE"))
                ->SetValue(clase.size() > 60 ? Variant::Null() : Variant(clase));
            w->ExecSQL();
        }

        TRegistroForm registro;
        q->SetSQLText(QStringLiteral(
            "select CODIGO, NOMBRE, PERTENECE_A, COD_FORM_COMP_TIPO, ETIQUETA, ES_FIJO from "
            "Z_FORM_COMPONENT where COD_APLICACION = :COD_APLICACION and COD_FORM = :COD_FORM "));
        q->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
        q->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codForm);
        q->Open();
        // Reads the form's recorded components in one query, so a named component needs none of
        // its own.
        for (; !q->Eof(); q->Next())
            registro.filas.insert(Campo(q, "CODIGO"), {Campo(q, "NOMBRE"), Campo(q, "PERTENECE_A"),
                                                       Campo(q, "COD_FORM_COMP_TIPO"),
                                                       Campo(q, "ETIQUETA"), Campo(q, "ES_FIJO")});
        q->Close();
        // registro_ points to a local object. The scope guard clears it on every way out,
        // exceptions included, so that it does not keep pointing to a dead object.
        registro_ = &registro;
        const auto olvidar = qScopeGuard([this] { registro_ = nullptr; });

        QStringList lista;
        // The form's own opening entry is recorded first and joins the list, or the cleaning below
        // would delete it as a root that no longer exists.
        const QString propio = ProtocolizarComponente(codForm, QString(), nullptr);
        if (!propio.isEmpty())
            lista << Entrecomillado(propio);
        for (QObject* c : qel::detail::ComponentesPropios(form)) {
            // Qt's own parts of a widget (the menu bar's extension button) are not the form's.
            if (c->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // Only roots are taken here: menu bars, popups and buttons. Submenus and their actions
            // are reached through the menu that holds them and get their parent's code that way.
            const bool registrable = qobject_cast<QMenuBar*>(c) ||
                                     (qobject_cast<QMenu*>(c) && EsMenuPopup(c)) ||
                                     qobject_cast<QAbstractButton*>(c);
            if (!registrable)
                continue;
            const QString codigo = ProtocolizarComponente(codForm, QString(), c);
            if (!codigo.isEmpty())
                lista << Entrecomillado(codigo);
        }
        if (!lista.isEmpty()) {
            TIBQuery* w = qelDB_->GetDefaultRWQuery();
            // The same cleaning as for submenus, for the roots. They have a null PERTENECE_A,
            // which "=" never matches in SQL, hence "is null".
            w->SetSQLText(QStringLiteral("delete from Z_FORM_COMPONENT where COD_APLICACION = "
                                         ":COD_APLICACION and COD_FORM = :COD_FORM and "
                                         "PERTENECE_A is null and ES_FIJO = 'S' and CODIGO not "
                                         "in (%1) ")
                              .arg(lista.join(QLatin1Char(','))));
            w->ParamByName(QStringLiteral("COD_APLICACION"))->SetAsString(codAplicacion_);
            w->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codForm);
            w->ExecSQL();
        }
        Variant salida;
        ExecProc(ibTrProdRW_, QStringLiteral("Z_FORM_COMP_ARREGLAR"),
                 VarArrayOf({codAplicacion_, codForm}), salida);
        // Written last and in the same transaction as the rows. If an earlier step fails, the
        // version is not stored and the next opening of the form tries again.
        DBRegSetValor(0, clave, QStringLiteral("VersionComponentes"), ibTrProdRW_,
                      Variant::FromString(version, varString));
        guard.Finish();
        // Commits what is still pending in case the guard has left the transaction active.
        if (ibTrProdRW_->Active())
            ibTrProdRW_->Commit();
    } catch (const std::exception& e) {
        try {
            QString msg = QString::fromUtf8(e.what());
            // The framework's own exceptions carry their text as a QString, which is preferred to
            // the bytes of what().
            if (auto* ex = dynamic_cast<const Exception*>(&e))
                msg = ex->Message();
            Trace(tlError, S("Exception en ProtocolizarFormulario(") + nombreForm + S("): ") + msg);
        } catch (...) {
        }
    } catch (...) {
        // Whatever is thrown that is not a std::exception has no text to show, so just the form's
        // name is traced. The inner try is needed because tracing may throw as well.
        try {
            Trace(tlError, S("Exception en ProtocolizarFormulario(") + nombreForm + S("): "));
        } catch (...) {
        }
    }
}
