// The main data module, the per-connection data modules and the framework main window on real
// company databases: connections and their order in the menu, cancelled logins, UDP
// notifications on loopback, shut-down while a datagram is on its way, and the unhandled
// exception handler.
#include "base/qeludplistener.h"
#include "datasets/qeldb.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/dialogs/dlgabrirbd.h"
#include "framework_ui/dialogs/dlgmensajes.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "startup/initapphooks.h"
#include "support.h"
#include "support/spinefixture.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <gtest/gtest.h>

namespace {

const QString kVarias = QStringLiteral(
    "Mensaje: Error interno - varias instalaciones. Avise a Qelvo. Puede seguir trabajando.");

// The main data module with the open-database dialog answered from a script: one answer per
// call, in order (true opens, false cancels); the texts it was called with are recorded.
class ScriptedDMPrincipal : public TDMPrincipal {
public:
    using TDMPrincipal::TDMPrincipal;
    std::deque<bool> respuestas;
    QStringList pedidas;
    QList<bool> soloLectura;

protected:
    bool AbrirBaseDatos(QString& conexion, QString&, QString&, QString&, bool ro) override {
        pedidas << conexion;
        soloLectura << ro;
        const bool r = respuestas.empty() ? true : respuestas.front();
        if (!respuestas.empty())
            respuestas.pop_front();
        return r;
    }
};

class SpineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ui = std::make_unique<TQelScriptedUIService>();
        ui_ = ui.get();
        scope_ = std::make_unique<TQelUIServiceScope>(std::move(ui));
    }
    void TearDown() override {
        dmp_.reset();
        delete ventana_.data();
        ProcessEvents();
        app_.reset();
        scope_.reset();
    }

    // Opens the main window and the main data module on `conexiones` and lets the window finish
    // its creation.
    void Abrir(const QString& conexiones, std::deque<bool> respuestas = {},
               const QString& grupo = {}) {
        app_ = env_.Start<TQelAppOpt>(conexiones);
        app_->PrgOpt()->BaseDeDatos()->SetGrupo(grupo);
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        auto dm = std::make_unique<ScriptedDMPrincipal>(nullptr, app_.get());
        dm->respuestas = std::move(respuestas);
        dmp_ = std::move(dm);
        dmp_->DataModuleCreate();
        ProcessEvents();
    }
    ScriptedDMPrincipal* Dmp() { return static_cast<ScriptedDMPrincipal*>(dmp_.get()); }
    QStringList Mensajes() const { return ui_->registro.filter(QStringLiteral("Mensaje:")); }
    // The items of the Archivo menu by name, in menu order.
    QStringList ArchivoItems() const {
        QStringList names;
        for (QAction* a : ventana_->Menu(QStringLiteral("Archivo"))->actions())
            if (a->isVisible())
                names << a->objectName();
        return names;
    }
    // Sends `text` to the UDP port of `dm` on loopback.
    static void Enviar(TDM* dm, const QByteArray& text) {
        QUdpSocket socket;
        socket.writeDatagram(text, QHostAddress::LocalHost, quint16(dm->PuertoUDP()));
    }
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
};

TEST_F(SpineTest, OneConnectionOpensItsCompanyWithoutMessageOrCompanyItems) {
    TestDatabase db;
    SetNombreCorto(db, QStringLiteral("Alfa"));
    Abrir(db.connectionString());
    ASSERT_EQ(dmp_->Count(), 1);
    EXPECT_TRUE(Mensajes().isEmpty()) << ui_->registro.join('\n').toStdString();
    EXPECT_TRUE(Dmp()->pedidas.isEmpty()); // the start-up's login already opened it
    TDM* dm = dmp_->DMAt(0);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dmp_->NombreCorto(0), "Alfa");
    EXPECT_EQ(dm->CodAplicacion(), "PENDREL"); // from the start-up object
    EXPECT_GE(dm->NumSesion(), 0);
    EXPECT_EQ(dm->Variables()->Values(QStringLiteral("EmpresaNombreCorto")), "Alfa");
    // The window made the connection current and shows it.
    EXPECT_EQ(dmp_->IdxDMActual(), 0);
    EXPECT_EQ(ventana_->DataModule(), dm);
    EXPECT_EQ(ArchivoItems(), QStringList({"Opciones", "ArchivoN1", "Salir"}));
    ventana_->PonerTitulo();
    EXPECT_EQ(ventana_->windowTitle(), "QelvoTest - Alfa");
    EXPECT_EQ(ventana_->PanelTexto(0), "SYSDBA");
    EXPECT_EQ(ventana_->PanelTexto(1), "");
    // The connection is registered with its port and the main window in the form dictionary.
    TIBQuery* q = dm->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select c.PUERTO_MENSAJES, c.COD_APLICACION, d.PUERTO_UDP, "
                                 "d.SIMULACION from Z_CONEXION c join TPV_DATOS_CONEXION d on "
                                 "d.ID_CONEXION = c.ID_CONEXION where c.ID_CONEXION = "
                                 "CURRENT_CONNECTION"));
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields().Fields(0)->AsInteger(), dm->PuertoUDP());
    EXPECT_EQ(q->Fields().Fields(1)->AsString(), "PENDREL");
    EXPECT_EQ(q->Fields().Fields(2)->AsInteger(), dm->PuertoUDP());
    EXPECT_EQ(q->Fields().Fields(3)->AsInteger(), 1);
    q->Close();
    // Each value in its place: the attachment's row, its number as the session, and the user's
    // last access.
    q->SetSQLText(QStringLiteral(
        "select c.ID_CONEXION, c.NOMBRE_MAQUINA, c.NOMBRE_USUARIO_PC, c.VERSION_PROGRAMA, "
        "c.IP, c.DATOS_ADICIONALES, u.ULT_USUARIO_PC, u.ULT_MAQUINA, u.ULT_ROL, u.ULT_PUERTO_UDP "
        "from Z_CONEXION c join USUARIO u on u.CODIGO = c.USUARIO where c.ID_CONEXION = "
        "CURRENT_CONNECTION"));
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields().Fields(0)->AsInteger(), dm->NumSesion());
    EXPECT_EQ(q->Fields().Fields(1)->AsString(), dmp_->NombreEquipo());
    EXPECT_EQ(q->Fields().Fields(2)->AsString(), dmp_->UsuarioWindows());
    EXPECT_EQ(q->Fields().Fields(3)->AsString(), app_->AppVersion());
    EXPECT_TRUE(q->Fields().Fields(4)->IsNull()); // no client address on an embedded attachment
    EXPECT_EQ(q->Fields().Fields(5)->AsString(), "");
    EXPECT_EQ(q->Fields().Fields(6)->AsString(), dmp_->UsuarioWindows());
    EXPECT_EQ(q->Fields().Fields(7)->AsString(), dmp_->NombreEquipo());
    EXPECT_TRUE(q->Fields().Fields(8)->IsNull());
    EXPECT_EQ(q->Fields().Fields(9)->AsInteger(), dm->PuertoUDP());
    q->Close();
    q->SetSQLText(QStringLiteral("select NOMBRE_CLASE from Z_FORM where COD_APLICACION = "
                                 "'PENDREL' and CODIGO = 'FORMPRINCIPAL'"));
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields().Fields(0)->AsString(), "TFormPrincipal");
    q->Close();
    // The database menus reached the main window.
    EXPECT_NE(ventana_->MenuBD(), nullptr);
}

TEST_F(SpineTest, TheConnectionTakesOverTheAttachmentTheStartUpChecked) {
    TestDatabase db;
    TConexionProbadaRetenida retenida;
    QString c = db.connectionString(), u = QStringLiteral("SYSDBA"), g, p = QStringLiteral("x");
    ASSERT_TRUE(AbrirBaseDatos(c, u, g, p, false));
    ASSERT_TRUE(retenida.Retiene());
    qint64 comprobada = -1;
    ExecSql(db,
            QStringLiteral("select MON$ATTACHMENT_ID from MON$ATTACHMENTS where "
                           "MON$SYSTEM_FLAG = 0 and MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
            {}, [&](TIBSQL& q) { comprobada = q.Fields(0).AsInt64(); });
    Abrir(db.connectionString());
    ASSERT_EQ(dmp_->Count(), 1);
    EXPECT_FALSE(retenida.Retiene());
    EXPECT_EQ(dmp_->DMAt(0)->IBDBProd()->ConnectionID(), comprobada);
}

TEST_F(SpineTest, TheConfiguredGroupIsTheConnectionsRole) {
    TestDatabase db;
    ExecSql(db, QStringLiteral("create role CONTABLE"));
    ExecSql(db, QStringLiteral("grant CONTABLE to SYSDBA"));
    Abrir(db.connectionString(), {}, QStringLiteral("CONTABLE"));
    ASSERT_EQ(dmp_->Count(), 1);
    TIBQuery* q = dmp_->DMAt(0)->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select CURRENT_ROLE from RDB$DATABASE"));
    q->Open();
    EXPECT_EQ(q->Fields().Fields(0)->AsString(), "CONTABLE");
    q->Close();
}

TEST_F(SpineTest, ThreeConnectionsStandInReverseOrderAboveTheSeparatorAndWarnOnce) {
    TestDatabase a, b, c;
    SetNombreCorto(a, QStringLiteral("Alfa"));
    SetNombreCorto(b, QStringLiteral("Beta"));
    SetNombreCorto(c, QStringLiteral("Gamma"));
    const QString conexiones =
        a.connectionString() + ";" + b.connectionString() + ";" + c.connectionString();
    Abrir(conexiones);
    ASSERT_EQ(dmp_->Count(), 3);
    EXPECT_EQ(Mensajes(), QStringList({kVarias}));
    // The first text was opened by the start-up's login; the others through the dialog with
    // the credentials read-only.
    EXPECT_EQ(Dmp()->pedidas, QStringList({b.connectionString(), c.connectionString()}));
    EXPECT_EQ(Dmp()->soloLectura, QList<bool>({true, true}));
    EXPECT_EQ(ArchivoItems(), QStringList({"Opciones", "ArchivoN1", "EMPRESA_2", "EMPRESA_1",
                                           "EMPRESA_0", "ArchivoN2", "Salir"}));
    EXPECT_EQ(ventana_->Item(QStringLiteral("EMPRESA_2"))->text(), "Gamma");
    EXPECT_EQ(ventana_->Item(QStringLiteral("EMPRESA_0"))->text(), "Alfa");
    EXPECT_TRUE(ventana_->Item(QStringLiteral("EMPRESA_0"))->isChecked());
    EXPECT_EQ(app_->PrgOpt()->BaseDeDatos()->Conexion(), conexiones);

    // Choosing a company makes it current; a change from elsewhere moves the check.
    ventana_->Item(QStringLiteral("EMPRESA_2"))->trigger();
    EXPECT_EQ(dmp_->IdxDMActual(), 2);
    EXPECT_EQ(ventana_->DataModule(), dmp_->DMAt(2));
    EXPECT_TRUE(ventana_->Item(QStringLiteral("EMPRESA_2"))->isChecked());
    dmp_->SetIdxDMActual(1);
    EXPECT_TRUE(ventana_->Item(QStringLiteral("EMPRESA_1"))->isChecked());
    EXPECT_FALSE(ventana_->Item(QStringLiteral("EMPRESA_2"))->isChecked());
    // The connection left behind closed (no form works on it); the current one is open.
    EXPECT_FALSE(dmp_->DMAt(2)->Conectado());
    EXPECT_TRUE(dmp_->DMAt(1)->Conectado());
}

TEST_F(SpineTest, TheInstalledDialogGetsTheCredentialsReadOnlyOnceTheStartUpIsConnected) {
    TestDatabase a, b;
    QList<int> pedidas; // the read-only set of each call; -1 when asked to show the dialog
    TInitAppDialogs dialogs;
    dialogs.AbrirBaseDatos = [&](QString&, QString&, QString&, QString&, bool mostrar,
                                 quint16 soloLectura, TIBDatabase*) {
        pedidas << (mostrar ? -1 : int(soloLectura));
        return true;
    };
    SetInitAppDialogs(dialogs);
    struct Quitar {
        ~Quitar() { SetInitAppDialogs({}); }
    } quitar;
    const QString conexiones = a.connectionString() + ";" + b.connectionString();
    for (bool conectado : {true, false}) {
        SCOPED_TRACE(conectado);
        pedidas.clear();
        dmp_.reset();
        app_ = env_.Start<TQelAppOpt>(conexiones, conectado);
        dmp_ = std::make_unique<TDMPrincipal>(nullptr, app_.get());
        dmp_->DataModuleCreate();
        EXPECT_EQ(dmp_->Count(), 2);
        if (conectado)
            EXPECT_EQ(pedidas, QList<int>({abdUsuario | abdGrupo | abdClave}));
        else
            EXPECT_EQ(pedidas, QList<int>({0, abdUsuario | abdGrupo | abdClave}));
    }
}

// A message box that runs the event loop while it is shown, as a real one does.
class ModalUIService : public TQelScriptedUIService {
public:
    void Mensaje(const QString& text) override {
        TQelScriptedUIService::Mensaje(text);
        ProcessEvents();
    }
};

TEST_F(SpineTest, TheWindowInitialisedDuringTheStartUpMessageStillTakesTheCompanies) {
    auto modal = std::make_unique<ModalUIService>();
    ui_ = modal.get();
    scope_.reset();
    scope_ = std::make_unique<TQelUIServiceScope>(std::move(modal));
    TestDatabase a, b;
    SetNombreCorto(a, QStringLiteral("Alfa"));
    SetNombreCorto(b, QStringLiteral("Beta"));
    Abrir(a.connectionString() + ";" + b.connectionString());
    ASSERT_EQ(Mensajes(), QStringList({kVarias}));
    ASSERT_EQ(dmp_->Count(), 2);
    EXPECT_EQ(dmp_->IdxDMActual(), 0);
    EXPECT_EQ(ventana_->DataModule(), dmp_->DMAt(0));
    EXPECT_EQ(ArchivoItems(), QStringList({"Opciones", "ArchivoN1", "EMPRESA_1", "EMPRESA_0",
                                           "ArchivoN2", "Salir"}));
    EXPECT_TRUE(ventana_->Item(QStringLiteral("EMPRESA_0"))->isChecked());
}

TEST_F(SpineTest, ACancelledSecondLoginLeavesItOutOfTheListButInTheOption) {
    TestDatabase a, b, c;
    SetNombreCorto(a, QStringLiteral("Alfa"));
    SetNombreCorto(c, QStringLiteral("Gamma"));
    const QString conexiones =
        a.connectionString() + ";" + b.connectionString() + ";" + c.connectionString();
    Abrir(conexiones, {false, true});
    ASSERT_EQ(dmp_->Count(), 2);
    EXPECT_EQ(dmp_->ConnectionText(0), a.connectionString());
    EXPECT_EQ(dmp_->ConnectionText(1), c.connectionString());
    EXPECT_EQ(dmp_->NombreCorto(1), "Gamma");
    EXPECT_EQ(Mensajes(), QStringList({kVarias}));
    EXPECT_EQ(app_->PrgOpt()->BaseDeDatos()->Conexion(), conexiones);
    EXPECT_TRUE(app_->PrgOpt()->Modified());
    EXPECT_EQ(ArchivoItems(), QStringList({"Opciones", "ArchivoN1", "EMPRESA_1", "EMPRESA_0",
                                           "ArchivoN2", "Salir"}));
}

TEST_F(SpineTest, AConnectionThatFailsToOpenIsDroppedAndTheCreationStops) {
    TestDatabase a;
    const QString falta = env_.Path("no-existe.fdb");
    app_ = env_.Start<TQelAppOpt>(a.connectionString() + ";" + falta);
    ventana_ = new TFormPrincipal();
    ventana_->AfterConstruction();
    dmp_ = std::make_unique<ScriptedDMPrincipal>(nullptr, app_.get());
    EXPECT_ANY_THROW(dmp_->DataModuleCreate());
    // No entry without its module; the first connection stays.
    ASSERT_EQ(dmp_->Count(), 1);
    EXPECT_NE(dmp_->DMAt(0), nullptr);
    EXPECT_EQ(dmp_->IdxDMActual(), -1);
    EXPECT_EQ(app_->PrgOpt()->BaseDeDatos()->Conexion(), a.connectionString() + ";" + falta);
}

TEST_F(SpineTest, WithoutCurrentConnectionGetConnectionStrRaisesItsInternalError) {
    TestDatabase a;
    app_ = env_.Start<TQelAppOpt>(a.connectionString());
    dmp_ = std::make_unique<ScriptedDMPrincipal>(nullptr, app_.get());
    dmp_->DataModuleCreate();
    try {
        dmp_->GetConnectionStr();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "TDMPrincipal.GetConnectionStr error interno: Index fuera del rango (-1).");
    }
    EXPECT_EQ(dmp_->GetDMActual(), nullptr);
}

TEST_F(SpineTest, UdpDatagramsReachTheirHandlers) {
    TestDatabase a;
    SetNombreCorto(a, QStringLiteral("Alfa"));
    SetPuertosPropios(a);
    Abrir(a.connectionString());
    TDM* dm = dmp_->DMAt(0);
    ASSERT_GT(dm->PuertoUDP(), 0);
    ASSERT_TRUE(Esperar([&] { return dm->Listener() && dm->Listener()->Listening(); }));

    // A framework form that keeps the table-refresh texts it receives.
    auto* form = new TFormChild(ventana_.data());
    form->setObjectName(QStringLiteral("FormHijo"));
    form->SetRefrescarDatasets(true);
    form->SetDataModule(dm);

    struct Caso {
        const char* name;
        QByteArray datagram;
        QString refresco;   // the form's queued text afterwards
        QString barra;      // panel 2 afterwards
        QStringList avisos; // message-log lines afterwards
    };
    const Caso casos[] = {
        {"RA of a table", "RA:SII_FAC_VTA", "SII_FAC_VTA\r\n", "", {}},
        {"RA of TPV_TICKETS", "RA:TPV_TICKETS", "", "", {}},
        {"BE", "BE: 3 pendientes ", "", "3 pendientes", {}},
        {"other command", "XY:algo;mas", "", "", {}},
        {"plain words", "hola mundo", "", "", {"*** Alfa ***", "hola mundo"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        Enviar(dm, c.datagram);
        // The datagram was handled once the listener's queue held it and the main thread ran
        // the notification; the deferred status bar needs its 500 ms on top.
        Esperar([&] { return dm->Listener()->GetLastCommand().Text == c.datagram; });
        ProcessEvents();
        Esperar([&] {
            return ventana_->PanelTexto(2) == c.barra && !ventana_->TimBarraEstado()->isActive() &&
                   ventana_->LineasMensajes() == c.avisos;
        });
        ProcessEvents();
        EXPECT_EQ(form->NotificacionesPendientes().join("|"), c.refresco);
        EXPECT_EQ(ventana_->PanelTexto(2), c.barra);
        EXPECT_EQ(ventana_->LineasMensajes(), c.avisos);
        form->ProcesarNotificaciones();
        ventana_->RefrescarBarraEstado(QString());
        // Closing the log empties it.
        if (TDlgMensajes* log = ventana_->BuscarDlgMensajes())
            log->Close();
    }
}

TEST_F(SpineTest, WithoutAFreePortNoListenerIsMadeAndTheConnectionRegistersMinusOne) {
    TestDatabase a;
    // No listening ports configured: the procedure returns no row.
    ExecSql(a, QStringLiteral("update Z_DATABASE set PUERTO_ESCUCHA_BASE = null"));
    Abrir(a.connectionString());
    TDM* dm = dmp_->DMAt(0);
    EXPECT_EQ(dm->PuertoUDP(), -1);
    EXPECT_EQ(dm->Listener(), nullptr);
    TIBQuery* q = dm->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral(
        "select PUERTO_MENSAJES from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION"));
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields().Fields(0)->AsInteger(), -1);
    q->Close();
}

TEST_F(SpineTest, ShutDownWithADatagramInFlightNeitherBlocksNorCallsTheReleasedModule) {
    TestDatabase a;
    SetPuertosPropios(a);
    Abrir(a.connectionString());
    TDM* dm = dmp_->DMAt(0);
    ASSERT_TRUE(Esperar([&] { return dm->Listener() && dm->Listener()->Listening(); }));
    std::weak_ptr<TQelvoUDPListener> listener = dm->Listener()->weak_from_this();
    // The datagram waits for the main thread, which is busy releasing the modules.
    Enviar(dm, "hola desde otra estación");
    QThread::msleep(50);
    dmp_.reset();
    EXPECT_TRUE(TQelvoUDPListener::WaitForAll(2000));
    EXPECT_TRUE(listener.expired());
    ProcessEvents();
    EXPECT_TRUE(ventana_->LineasMensajes().isEmpty());
}

TEST_F(SpineTest, AnUnhandledForeignKeyErrorIsShownInTheCompanysWords) {
    TestDatabase a;
    Abrir(a.connectionString());
    TDM* dm = dmp_->DMAt(0);
    // An event handler that runs into the database's foreign key: nobody catches it.
    QTimer::singleShot(0, [dm] {
        TIBQuery* q = dm->IBDBProd()->GetDefaultRWQuery();
        q->SetSQLText(QStringLiteral(
            "insert into EMPRESA_COMUNICACION (CODIGO, SERVIDOR_SMTP) values (999, 'x')"));
        q->ExecSQL();
    });
    ASSERT_TRUE(Esperar([&] { return !ui_->registro.filter("Error:").isEmpty(); }));
    const QString error = ui_->registro.filter("Error:").first();
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Error: No existe el código en la tabla '")))
        << error.toStdString();
    if (dm->IBDBProd()->RWTransaction()->Active())
        dm->IBDBProd()->RWTransaction()->Rollback();
}

} // namespace
