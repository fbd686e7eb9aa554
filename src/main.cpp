// Program entry: lets the single-instance check, the start-up object and the self-update end the
// run early, creates the main window and the main data module and runs the message loop.
// Release order, however the run ends: the windows and data modules (their release still traces
// and reads InitApp), the single-instance server, InitApp (which saves its options when
// modified), and last the trace writer, whose state lives until the process ends.
#include "framework_ui/dialogs/dlgabrirbd.h"
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <utility>

#include "base/qelfileutils.h"
#include "base/trace.h"
#include "datasets/qeldatasetsinit.h"
#include "framework_ui/dialogs/dlgselempresa.h"
#include "framework_ui/forms/formclasses.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/quitsignals.h"
#include "platform/ui/uiservice.h"
#include "sheetstore/ptstore.h"
#include "startup/initapp.h"
#include "startup/memoriaproceso.h"
#include "startup/uniqueinstanceraw.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/formprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "taxrecords/sending/formenvio.h"
#include "webservices/qelvooauth2hooks.h"

QEL_EMBED_FILE_VERSION(QELVO_VERSION)

namespace {

// The application title, which also names the single-instance channel.
const QString kTitulo = QStringLiteral("QelvoPendrel");

// The end of a run asked for by a termination signal before the main loop ran.
int Terminado() {
    Trace(tlTrace, QStringLiteral("Señal de terminación: cerrar."));
    return 0;
}

// Runs `then` on the event loop once `window` has painted for the first time.
void TrasPrimerPintado(QWidget* window, std::function<void()> then) {
    class Filtro : public QObject {
    public:
        Filtro(QWidget* window, std::function<void()> then)
            : QObject(window), then_(std::move(then)) {
            window->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && then_) {
                QTimer::singleShot(0, parent(), std::exchange(then_, {}));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> then_;
    };
    new Filtro(window, std::move(then));
}

QString MensajeDe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Error desconocido");
}

// Releases what the run built, in the entry's order, on every way out.
struct Liberar {
    QPointer<TFormPrincipalPendrel>& ventana;
    std::unique_ptr<TDMPrincipalPendrel>& dm;
    bool& servidor;
    ~Liberar() {
        dm.reset();
        delete ventana.data();
        if (servidor)
            StopSingleInstance();
        InitApp.reset();
    }
};

} // namespace

int main(int argc, char** argv) {
    AjustarMemoriaDelProceso();
    HoldTerminationSignals();
    TQelApplication app(argc, argv);
    // The session bus, which the main window's menu bar and the accessibility bridge connect to
    // anyway, is connected first, while the process is small: where no bus is announced, the bus
    // library forks to look for one, and a fork later in the start copies the page tables of the
    // engine's and the window's memory and makes every page written after it fault once more.
    QDBusConnection::sessionBus();
    QApplication::setApplicationName(kTitulo);
    QApplication::setApplicationDisplayName(kTitulo);
    // Qt's own dialogs (file choosers, standard buttons) speak the program's language.
    TQelApplication::InstalarTraduccionesQt(QStringLiteral("es"));
    RegisterDataSetHooks();
    RegisterPassThroughHooks();
    // The OAuth2 consent opens the provider's page in the desktop's browser.
    SetOAuth2BrowserHooks(
        {[](const QString& url) { QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)); }});

    // The start-up object's company choice and login, and every message, are the framework's
    // dialogs.
    RegisterInitAppDialogs();
    RegisterFrameworkForms();
    // The shared actions reach the selection windows, the record and filter dialogs and the
    // category trees.
    RegisterSeleccionHooks();
    RegistrarFormulariosEnvio();
    RegistrarFormulariosVentas();
    RegistrarFormulariosPrincipal();
    RegistrarFormulariosOtrosLibros();

    QPointer<TFormPrincipalPendrel> ventana;
    std::unique_ptr<TDMPrincipalPendrel> dm;
    bool servidor = false;
    Liberar liberar{ventana, dm, servidor};
    // The start-up's check of the company database keeps its attachment open until the data
    // module has its own, so that the engine does not shut the database down in between; it is
    // closed once the main window has painted (or on the way out).
    std::exception_ptr errorVentana;
    std::unique_ptr<TConexionProbadaRetenida> probada =
        std::make_unique<TConexionProbadaRetenida>();
    // The main window is built while that check attaches (it needs nothing of the start-up
    // until AfterConstruction); without a check, after the start-up.
    probada->MientrasSeConecta([&ventana, &errorVentana] {
        try {
            ventana = new TFormPrincipalPendrel();
        } catch (...) {
            errorVentana = std::current_exception();
        }
    });
    try {
        // From here a termination signal ends the start-up's dialogs too.
        WatchHeldTerminationSignals();
        // Before the start-up, whose company choice and login wait for the user: a second start
        // meanwhile is refused as well. (The self-update stops this server before it starts the
        // newer copy.)
        if (CheckSingleInstance(kTitulo, true)) {
            Trace(tlTrace, QStringLiteral("Ya estamos funcionando, cerrar."));
            return 0;
        }
        servidor = true;
        if (!StartInitApp(QStringLiteral("PENDREL"), kTitulo, QStringLiteral(".pdx"),
                          TAppOptClass::Of<TQelAppOptPendrel>(),
                          &TQelAppOptPendrel::staticMetaObject, false))
            return 0;
        if (errorVentana)
            std::rethrow_exception(errorVentana);
        if (TerminationRequested())
            return Terminado();
        if (!ventana)
            ventana = new TFormPrincipalPendrel();
        ventana->AfterConstruction();
        dm = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr);
        ventana->show();
        // Closing it costs the engine some work: not before the user sees the window.
        TrasPrimerPintado(ventana, [&probada] { probada.reset(); });
        // After the company connections (the embedded engine sets its own handlers at attach);
        // a signal held since the start is delivered now and ends the first run of the loop.
        QuitOnTerminationSignals();
        if (TerminationRequested())
            return Terminado();
    } catch (...) {
        // A dialog ended by a termination signal reads as cancelled (the login's "Login
        // interrumpido", say): the program ends as asked, without an error.
        if (TerminationRequested())
            return Terminado();
        const QString msg = MensajeDe(std::current_exception());
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
        MostrarError(msg);
        return 1;
    }
    return QApplication::exec();
}
