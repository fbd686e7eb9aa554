// The program's start as an ordinary user of the role PENDREL_USUARIO: a user the user table does
// not know is refused in the login window with its message, and neither those values are kept
// nor do values kept before end a later start; once the administrator adds the user's row the
// same login opens the company through the role.
#include "support.h"

#include "datasets/qeldb.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/dialogs/dlgabrirbd.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "startup/initapp.h"
#include "startup/initapphooks.h"
#include "support/errorof.h"
#include "support/spinefixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Answers each login window shown, in order, with the next action; a window shown with no
// action left, or still open 5 s after its action, is cancelled and fails the test.
class Ventanillas {
public:
    explicit Ventanillas(std::deque<std::function<void(TDlgAbrirBD*)>> actions)
        : actions_(std::move(actions)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }
    int Mostradas() const { return mostradas_; }

private:
    void Mirar() {
        if (actual_ && actual_->isVisible()) {
            if (reloj_.hasExpired(5000)) {
                ADD_FAILURE() << "the login window was still open; cancelled";
                actual_->Cancelar();
            }
            return;
        }
        for (TQelFormBase* f : TQelFormBase::Formularios()) {
            auto* d = qobject_cast<TDlgAbrirBD*>(f);
            if (!d || !d->isVisible() || d == actual_)
                continue;
            actual_ = d;
            ++mostradas_;
            reloj_.start();
            QApplication::setActiveWindow(d);
            if (actions_.empty()) {
                ADD_FAILURE() << "a login window more than expected";
                d->Cancelar();
                return;
            }
            auto action = std::move(actions_.front());
            actions_.pop_front();
            action(d);
            return;
        }
    }

    std::deque<std::function<void(TDlgAbrirBD*)>> actions_;
    QTimer timer_;
    QPointer<TDlgAbrirBD> actual_;
    int mostradas_ = 0;
    QElapsedTimer reloj_;
};

// Types the user, role and password into the window and accepts it.
std::function<void(TDlgAbrirBD*)> Escribir(const QString& user, const QString& role,
                                           QStringList* memos = nullptr) {
    return [=](TDlgAbrirBD* d) {
        if (memos)
            *memos << d->MemoMsg->toPlainText();
        d->MTCab->Edit();
        d->MTCab->FieldByName(QStringLiteral("Usuario"))->SetAsString(user);
        d->MTCab->FieldByName(QStringLiteral("Grupo"))->SetAsString(role);
        d->MTCab->FieldByName(QStringLiteral("Clave"))->SetAsString(QStringLiteral("x"));
        d->MTCab->Post();
        d->BtnAceptarClick();
    };
}

// Notes the window's message and closes it.
std::function<void(TDlgAbrirBD*)> Cancelar(QStringList* memos) {
    return [=](TDlgAbrirBD* d) {
        *memos << d->MemoMsg->toPlainText();
        d->BtnCancelarClick();
    };
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ExecSql(db_, QStringLiteral("grant PENDREL_USUARIO to LUCIA"));
        TInitAppDialogs dialogs;
        dialogs.AbrirBaseDatos = [](QString& conexion, QString& usuario, QString& grupo,
                                    QString& contrasena, bool showDialog, quint16 soloLectura,
                                    TIBDatabase*) {
            return AbrirBaseDatos(conexion, usuario, grupo, contrasena, showDialog, soloLectura);
        };
        SetInitAppDialogs(std::move(dialogs));
        QDir().mkpath(env_.Path("instal"));
        Escribe(env_.Path("etc/qelvotest/qelvotest.xml"),
                "<CONFIG><INSTALACION CarpetaFicheros=\"" + env_.Path("instal").toUtf8() +
                    "\" Instalaciones=\"E|" + db_.path().toUtf8() + "|Empresa\"/></CONFIG>");
    }
    void TearDown() override {
        dmp_.reset();
        delete ventana_.data();
        ProcessEvents();
        app_.reset();
        SetInitAppDialogs({});
    }

    static void Escribe(const QString& file, const QByteArray& xml) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml + "\n");
    }
    // The user's configuration of the company, as the start-up keeps it.
    QString Configuracion() const { return env_.Path("config/qelvotest/E/qelvotest.xml"); }
    QByteArray Guardada() const {
        QFile f(Configuracion());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The program's start-up with the framework's login window.
    void Arrancar() {
        TInitAppProcess process;
        process.ProgramFile = env_.Path("prog/qelvotest");
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        process.ControlService.Port = probe.serverPort();
        probe.close();
        app_ = TInitAppBase::Create<TInitApp>(
            QStringLiteral("PENDREL"), QStringLiteral("QelvoTest"), QStringLiteral(".pdx"),
            TAppOptClass::Of<TQelAppOpt>(), &TQelAppOpt::staticMetaObject, false, process);
    }

    TQelUIServiceScope ui_{std::make_unique<TQelScriptedUIService>()};
    SpineEnv env_;
    TestDatabase db_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
};

TEST_F(LoginTest, AUserMissingFromTheUserTableIsRefusedInTheLoginWindowAndNotKept) {
    const QString rechazo =
        QStringLiteral("No existe el usuario LUCIA en la tabla de los usuarios.");
    // A first start: the user types LUCIA with the role, is refused, and gives up.
    Escribe(Configuracion(), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\"/></CONFIG>");
    {
        QStringList memos;
        Ventanillas ventanas({Escribir(QStringLiteral("LUCIA"), QStringLiteral("PENDREL_USUARIO")),
                              Cancelar(&memos)});
        EXPECT_EQ(ErrorOf([&] { Arrancar(); }), "Login interrumpido");
        EXPECT_EQ(ventanas.Mostradas(), 2);
        EXPECT_EQ(memos, QStringList({rechazo}));
    }
    EXPECT_FALSE(Guardada().contains("LUCIA")) << Guardada().toStdString();

    // Values an earlier run kept do not end the start: the window shows them refused.
    Escribe(Configuracion(), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\" Usuario=\"LUCIA\" "
                             "Grupo=\"PENDREL_USUARIO\" Contrasena=\"x\"/></CONFIG>");
    {
        QStringList memos;
        Ventanillas ventanas({Cancelar(&memos)});
        EXPECT_EQ(ErrorOf([&] { Arrancar(); }), "Login interrumpido");
        EXPECT_EQ(memos, QStringList({rechazo}));
    }
}

// Without the role (or with one he was not given) the user cannot read the user table: the
// window says which field to fill, not the engine's English.
TEST_F(LoginTest, AnEmptyOrWrongGroupIsNamedInTheLoginWindow) {
    ExecSql(db_, QStringLiteral("insert into USUARIO (CODIGO) values ('LUCIA')"));
    Escribe(Configuracion(), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\"/></CONFIG>");
    QStringList memos;
    Ventanillas ventanas({Escribir(QStringLiteral("LUCIA"), QString()),
                          Escribir(QStringLiteral("LUCIA"), QStringLiteral("OTRO_ROL"), &memos),
                          Cancelar(&memos)});
    EXPECT_EQ(ErrorOf([&] { Arrancar(); }), "Login interrumpido");
    EXPECT_EQ(memos,
              QStringList({"El usuario LUCIA no puede leer la tabla de los usuarios sin su rol: "
                           "escriba en \"Grupo\" el rol que le dio el administrador.",
                           "El usuario LUCIA no tiene el rol \"OTRO_ROL\" o el rol no le deja "
                           "leer la tabla de los usuarios: compruebe \"Grupo\"."}));
    EXPECT_FALSE(Guardada().contains("LUCIA")) << Guardada().toStdString();
}

// A server that takes the connection and never answers: the login gives up after the connect
// timeout (not the client's three minutes) and says so in Spanish.
TEST_F(LoginTest, AServerThatDoesNotAnswerIsSaidSoInTheLoginWindow) {
    QTcpServer mudo; // the system completes the connection; nothing ever answers
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
    QString conexion = QStringLiteral("127.0.0.1/%1:/datos/empresa.fdb").arg(mudo.serverPort());
    QString usuario = QStringLiteral("SYSDBA"), grupo, clave = QStringLiteral("x");
    QStringList memos;
    Ventanillas ventanas({Cancelar(&memos)});
    EXPECT_FALSE(AbrirBaseDatos(conexion, usuario, grupo, clave, false, 0));
    ASSERT_EQ(memos.size(), 1);
    EXPECT_TRUE(memos[0].contains("El servidor de la base de datos no responde"))
        << memos[0].toStdString();
}

TEST_F(LoginTest, AUserOfTheRoleWithARowOpensTheCompanyThroughTheRole) {
    ExecSql(db_, QStringLiteral("insert into USUARIO (CODIGO) values ('LUCIA')"));
    Escribe(Configuracion(), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\"/></CONFIG>");
    {
        Ventanillas ventanas(
            {Escribir(QStringLiteral("LUCIA"), QStringLiteral("PENDREL_USUARIO"))});
        Arrancar();
        EXPECT_EQ(ventanas.Mostradas(), 1);
    }
    ASSERT_TRUE(app_->DBConnected());
    const QByteArray guardada = Guardada();
    EXPECT_TRUE(guardada.contains("Usuario=\"LUCIA\"")) << guardada.toStdString();
    EXPECT_TRUE(guardada.contains("Grupo=\"PENDREL_USUARIO\"")) << guardada.toStdString();

    // The main window and the company's data module, as the program makes them.
    ventana_ = new TFormPrincipal();
    ventana_->AfterConstruction();
    dmp_ = std::make_unique<TDMPrincipal>(nullptr, app_.get());
    dmp_->DataModuleCreate();
    ProcessEvents();
    ASSERT_EQ(dmp_->Count(), 1);
    TDM* dm = dmp_->DMAt(0);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->UsuarioConexion(), "LUCIA");
    TIBQuery* q = dm->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select CURRENT_USER || ' ' || CURRENT_ROLE from RDB$DATABASE"));
    q->Open();
    EXPECT_EQ(q->Fields().Fields(0)->AsString(), "LUCIA PENDREL_USUARIO");
    q->Close();
}

} // namespace
