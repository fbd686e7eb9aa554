/*
 * Opens one data module per connection text of the options and keeps them in lista_, where
 * idxDMActual_ tells which one is current. DataModuleCreate fills the list, writes the confirmed
 * texts back to the options, installs the idle and exception handlers and finally hands itself to
 * the main window; DataModuleDestroy releases it all once. Opening leaves no connection current:
 * SetIdxDMActual picks one and moves the main window to its module. Test mode, working date and
 * the notices to open forms are kept or sent from here too.
 */
#include "framework_ui/modules/dmprincipal.h"

#include "base/qelfileutils.h"
#include "base/qeludplistener.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "fbaccess/iberrors.h"
#include "framework_ui/controls/dbcontrolutils.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/dm.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "startup/initapp.h"
#include "startup/initapphooks.h"
#include "startup/qelappopt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDate>
#include <QRegularExpression>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// How long the release waits at most for the listener threads: longer than their 1000 ms
// receive timeout.
constexpr int kEsperaListeners = 1500;

} // namespace

// The leading :: is needed because the class has an InitApp() of its own. Create<T> runs
// DataModuleCreate right after the constructor, so a derived class that wants another module type
// sets DMClass in its own constructor.
TDMPrincipal::TDMPrincipal(QObject* owner, TInitAppBase* initApp)
    : QObject(owner), initApp_(initApp ? initApp : ::InitApp.get()) {
    setObjectName(QStringLiteral("DMPrincipal"));
    DMClass = [](TDMPrincipal* o) { return TDM::Create<TDM>(o); };
    if (initApp_)
        codAplicacion_ = initApp_->CodApp();
}

TDMPrincipal::~TDMPrincipal() {
    // A virtual call from a destructor reaches this class's version, not an override in a derived
    // class.
    DataModuleDestroy();
}

QString TDMPrincipal::ConnectionText(int i) const {
    return i >= 0 && i < Count() ? lista_[size_t(i)].conexion : QString();
}

QString TDMPrincipal::NombreCorto(int i) const {
    return i >= 0 && i < Count() ? lista_[size_t(i)].nombreCorto : QString();
}

TDM* TDMPrincipal::DMAt(int i) const {
    return i >= 0 && i < Count() ? lista_[size_t(i)].dm.get() : nullptr;
}

bool TDMPrincipal::AbrirBaseDatos(QString& conexion, QString& usuario, QString& grupo,
                                  QString& contrasena, bool soloLectura) {
    const TInitAppDialogs& dialogs = InitAppDialogs();
    // The registered dialog may change the four texts, which are passed by reference. Without a
    // dialog the database is tried directly with the texts as given.
    if (dialogs.AbrirBaseDatos)
        return dialogs.AbrirBaseDatos(conexion, usuario, grupo, contrasena, false,
                                      soloLectura ? quint16(abdUsuario | abdGrupo | abdClave) : 0,
                                      nullptr);
    return TryOpenDatabase(conexion, usuario, grupo, contrasena);
}

void TDMPrincipal::MostrarProgreso(const QString&) {}

void TDMPrincipal::DataModuleCreate() {
    if (creado_)
        return;
    creado_ = true;
    lista_.clear();
    idxDMActual_ = -1;
    modoPrueba_ = false;
    // Translations of the component libraries: Qt's own texts come with the platform.
    nombreEquipo_ = GetWinComputerName();
    usuarioWindows_ = GetEnvUserName();
    fechaTrabajo_ = 0;
    MostrarProgreso(S("Conectar con la base de datos"));

    TQelAppOpt* opt = initApp_ ? initApp_->PrgOpt() : nullptr;
    QString usuario, grupo, contrasena, conexiones;
    if (opt) {
        usuario = opt->BaseDeDatos()->Usuario();
        grupo = opt->BaseDeDatos()->Grupo();
        contrasena = opt->BaseDeDatos()->Contrasena();
        conexiones = opt->BaseDeDatos()->Conexion();
    }
    const int n = CountWords(conexiones, ";", true);
    QString nuevaConexion;
    // The option keeps the texts as the user confirmed them, also when a later one fails.
    struct GuardarConexion {
        // Stays null, and the option untouched, until the last text is handled or a module fails.
        // valor is a reference, so the destructor stores whatever nuevaConexion holds by then.
        TQelAppOpt* opt;
        QString& valor;
        ~GuardarConexion() {
            if (opt) {
                opt->BaseDeDatos()->SetConexion(valor);
                opt->SetModified(true);
            }
        }
    } guardar{nullptr, nuevaConexion};
    for (int i = 1; i <= n; ++i) {
        QString texto = ExtractWordN(conexiones, i, ";", true);
        if (i == 2)
            ::MostrarMensaje(
                S("Error interno - varias instalaciones. Avise a Qelvo. Puede seguir trabajando."));
        bool saltar = false;
        // Read again in each round: once a first text has been opened here, the following ones are
        // asked for with the credentials locked.
        const bool conectado = initApp_ && initApp_->DBConnected();
        // The start-up may already have opened the first database; asking for it again would show
        // the user a second dialog.
        if (!(conectado && i == 1)) {
            if (AbrirBaseDatos(texto, usuario, grupo, contrasena, conectado)) {
                if (initApp_)
                    initApp_->SetDBConnected(true);
                if (opt) {
                    opt->BaseDeDatos()->SetUsuario(usuario);
                    opt->BaseDeDatos()->SetGrupo(grupo);
                    opt->BaseDeDatos()->SetContrasena(contrasena);
                }
            } else {
                saltar = true;
            }
        }
        // A cancelled text is kept in the option although it gets no entry. With A;B;C and B
        // cancelled, the option stays A;B;C while the list holds A and C, so list positions and
        // text positions can differ.
        nuevaConexion += (i == 1 ? QString() : S(";")) + texto;
        if (i == n)
            guardar.opt = opt;
        if (saltar)
            continue;
        // The entry goes in before its module exists and is made current, so that GetConnectionStr
        // answers this text while DMClass runs. GetDMActual gives null meanwhile.
        lista_.push_back(Entrada{texto, QString(), nullptr});
        idxDMActual_ = Count() - 1;
        std::unique_ptr<TDM> dm;
        try {
            dm = DMClass(this);
        } catch (...) {
            idxDMActual_ = -1;
            // A connection whose module failed is not kept: no entry without its module.
            lista_.pop_back();
            // The texts not processed yet stay in the option as they were.
            for (int k = i + 1; k <= n; ++k)
                nuevaConexion += S(";") + ExtractWordN(conexiones, k, ";", true);
            // With A;B;C and a failure at B, nuevaConexion was A;B and is A;B;C by now; arming the
            // write-back here stores it while the exception leaves.
            guardar.opt = opt;
            throw;
        }
        idxDMActual_ = -1;
        // The short name is read before the move, which leaves dm empty.
        lista_.back().nombreCorto = dm->EmpresaNombreCorto();
        lista_.back().dm = std::move(dm);
    }
    if (n == 0)
        guardar.opt = opt;

    MostrarProgreso(S("Leer datos de empresa"));
    if (opt) {
        if (opt->Debug()->ImprimirEnPantalla())
            SetVar(QStringLiteral("IMPRIMIR_EN_PANTALLA"), QStringLiteral("S"));
        if (opt->Interfaz()->IgnorarMayusMinus())
            SetVar(QStringLiteral("FILTROS_PUEDEN_IGNORAR_MAYUS_MINUS"), QStringLiteral("S"));
        if (opt->Debug()->EvitarWininet())
            SetVar(QStringLiteral("EVITAR_WININET"), QStringLiteral("S"));
    }
    SetVar(QStringLiteral("OJEAR_FILTRAR"), QStringLiteral("S"));

    // Qt emits aboutToBlock when the event loop has nothing left to do and is about to wait, which
    // serves as the idle moment.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        idle_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                        [this] { TQelApplication::Proteger([this] { ApplicationIdle(); }); });
    // The handler can outlive this object. The QPointer turns null then, and the handler removes
    // itself instead of calling a destroyed module.
    QPointer<TDMPrincipal> self(this);
    TQelApplication::SetExceptionHandler([self](std::exception_ptr e) {
        if (self)
            self->ApplicationException(e);
        else
            TQelApplication::SetExceptionHandler({});
    });
    exceptionHandlerInstalled_ = true;
    // Done last because the main window, once it knows this object, reads the list and selects the
    // first connection.
    if (auto* principal = qobject_cast<TFormBase*>(FormPrincipal()))
        principal->AsignarDMPrincipal(this);
}

void TDMPrincipal::DataModuleDestroy() {
    // creado_ is set at the start of DataModuleCreate, so a module whose creation failed halfway
    // is still released. An explicit call followed by the destructor releases once.
    if (!creado_ || destruido_)
        return;
    destruido_ = true;
    QObject::disconnect(idle_);
    if (exceptionHandlerInstalled_)
        TQelApplication::SetExceptionHandler({});
    idxDMActual_ = -1;
    // Reset one by one to fix the order. The entries remain in the list meanwhile, so DMAt answers
    // null for a module already released or being released.
    for (Entrada& e : lista_)
        e.dm.reset();
    lista_.clear();
    // The listeners were told to stop and detached; they end within their receive timeout.
    TQelvoUDPListener::WaitForAll(kEsperaListeners);
}

QString TDMPrincipal::GetConnectionStr() const {
    if (idxDMActual_ < 0 || idxDMActual_ >= Count())
        throw Exception(S("TDMPrincipal.GetConnectionStr error interno: Index fuera del rango (") +
                        QString::number(idxDMActual_) + S(")."));
    return lista_[size_t(idxDMActual_)].conexion;
}

TDM* TDMPrincipal::GetDMActual() const {
    return DMAt(idxDMActual_);
}

void TDMPrincipal::SetIdxDMActual(int indice) {
    // Choosing the current connection again does not disconnect and reconnect it.
    if (indice == idxDMActual_)
        return;
    if (TDM* viejo = DMAt(idxDMActual_))
        viejo->SetConectado(false);
    // Set before the main window is told, because its SetDataModule marks the company item by
    // comparing with IdxDMActual. An index outside the list, such as -1, leaves no module current
    // and gives the window a null one.
    idxDMActual_ = indice;
    auto* principal = qobject_cast<TFormBase*>(FormPrincipal());
    if (TDM* nuevo = DMAt(indice)) {
        nuevo->SetConectado(true);
        if (principal)
            principal->SetDataModule(nuevo);
    } else if (principal) {
        principal->SetDataModule(nullptr);
    }
}

void TDMPrincipal::SetModoPrueba(bool valor) {
    if (valor == modoPrueba_)
        return;
    // A form still open would go on working under the mode it was opened in, so a refusal to close
    // stops the change before anything is switched.
    if (!CerrarFormularios())
        throw Exception(S("Antes de cambiar el modo de prueba hay que cerrar todas las ventanas "
                          "de la aplicación."));
    for (Entrada& e : lista_)
        if (e.dm && e.dm->Conectado())
            e.dm->SetSimulacion(valor ? 3 : 1);
    // Assigned last: if a module raises, ModoPrueba still answers the previous mode.
    modoPrueba_ = valor;
}

void TDMPrincipal::SetFechaTrabajo(TDateTime fecha) {
    if (fecha != fechaTrabajo_)
        fechaTrabajo_ = fecha;
}

TDateTime TDMPrincipal::GetFechaTrabajo() const {
    // Zero means that no working date is set and today's date applies, so setting 0 goes back to
    // following the calendar.
    return fechaTrabajo_ != 0 ? fechaTrabajo_ : Date();
}

void TDMPrincipal::NotificarForms(bool flag, int valor) {
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (auto* fb = qobject_cast<TFormBase*>(f))
            fb->DoNotificar(flag, valor);
}

void TDMPrincipal::EnviarTextoForms(const QString& texto1, const QString& texto2) {
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (qobject_cast<TFormBase*>(f))
            PostQelMessageText(f, UWM_UDPMENSAJE, texto1 + S("\r\n") + texto2);
}

namespace {
// The engine refused a record for one of its columns ("validation error for column ..."): the
// focus goes to the control of that column in the form being typed, where the user mends it.
void EnfocarColumnaRechazada(QWidget* form, const QString& textoMotor) {
    // Takes the column with or without its table: both column "CLIENTE"."NIF" and column NIF,
    // followed by a comma, give NIF.
    static const QRegularExpression columna(
        QStringLiteral("validation error for column (?:\"[^\"]*\"\\.)?\"?([^\",]+)\"?"));
    const QRegularExpressionMatch m = columna.match(textoMotor);
    if (!form || !m.hasMatch())
        return;
    const QString nombre = m.captured(1).trimmed();
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // An edit, not a grid: a grid's field is the cell it has selected.
        if (!qobject_cast<TQelDBEdit*>(w) || !w->isEnabled())
            continue;
        TField* campo = GetCampoDeControl(w);
        // The dataset must be in edit state, which passes over controls that show a field of the
        // same name from a dataset that is merely browsed.
        if (campo && campo->DataSet() && qel::detail::EnEdicion(campo->DataSet()) &&
            campo->FieldName().compare(nombre, Qt::CaseInsensitive) == 0) {
            EnfocarTrasError(w);
            return;
        }
    }
}
} // namespace

// The function is noexcept, so an exception leaving it would end the program; the outer catch-all
// drops a failure of the error display itself.
void TDMPrincipal::ApplicationException(std::exception_ptr error) noexcept {
    try {
        Trace(tlTrace, S("Mostrar excepción"));
        QString texto;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            TraceException(&e);
            auto* ex = dynamic_cast<const Exception*>(&e);
            texto = ex ? ex->Message() : QString::fromUtf8(e.what());
        } catch (...) {
            texto = S("Excepción desconocida");
        }
        try {
            QWidget* foco = QApplication::focusWidget();
            QWidget* form = foco ? GetFormDe(foco) : nullptr;
            // Done before the translation, since the pattern looks for the engine's own English
            // wording.
            EnfocarColumnaRechazada(form ? form : FormActivo(), texto);
        } catch (...) {
            // The message is what matters.
        }
        if (TDM* dm = GetDMActual(); dm && dm->IBDBProd())
            texto = dm->IBDBProd()->TraducirError(texto);
        // Override cursors are stacked, so one restore may uncover another. All are removed, or
        // the message would appear under a wait cursor.
        if (QApplication::overrideCursor())
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
        ::MostrarError(texto);
        Trace(tlTrace, S("Excepción mostrada"));
    } catch (...) {
    }
}

void TDMPrincipal::ApplicationIdle() {
    QWidget* activo = QApplication::activeWindow();
    // The active form of the main window is its active child, whose title follows the record
    // being typed as much as the one browsed.
    if (activo && activo == FormPrincipal())
        if (QWidget* hijo = HijoActivo())
            activo = hijo;
    auto* form = qobject_cast<TQelFormBase*>(activo);
    if (form)
        form->PonerTitulo();
    auto* principal = qobject_cast<TQelFormBase*>(FormPrincipal());
    // The main window shows the user and the mode as well, so it is refreshed too, but not twice
    // when it is itself the active form.
    if (principal && principal != form)
        principal->PonerTitulo();
}
