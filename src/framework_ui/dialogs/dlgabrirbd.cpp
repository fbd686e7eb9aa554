#include "framework_ui/dialogs/dlgabrirbd.h"

#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/connection/qeldbfactory.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>

#include <utility>

namespace {

TQelModifierSource& Fuente() {
    static TQelModifierSource source;
    return source;
}

TConexionProbadaRetenida*& Retenedor() {
    static TConexionProbadaRetenida* actual = nullptr;
    return actual;
}

void Cerrar(TIBDatabase& db) noexcept {
    if (!db.Connected())
        return;
    try {
        db.Close();
    } catch (const std::exception& e) {
        TraceException(&e);
    }
}

// A login the database opened but the program refuses: shown in the dialog as it is.
class EUsuarioRechazado : public Exception {
public:
    using Exception::Exception;
};

// The program works as a user of the user table: the company's data module refuses any other
// (SYSDBA it adds itself). The login refuses such a user too, so that the values are neither
// kept nor tried again at the next start.
void ComprobarUsuario(TIBDatabase& db, const QString& user, const QString& role) {
    if (user == QLatin1String("SYSDBA"))
        return;
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.Params().Add(QStringLiteral("read"));
    tr.Params().Add(QStringLiteral("read_committed"));
    tr.Params().Add(QStringLiteral("rec_version"));
    tr.StartTransaction();
    bool existe = false;
    try {
        TIBSQL sql;
        sql.SetDatabase(&db);
        sql.SetTransaction(&tr);
        sql.SetSQLText(QStringLiteral("select count(*) from USUARIO where CODIGO = USER"));
        sql.ExecQuery();
        existe = sql.Fields(0).AsInteger() > 0;
        sql.Close();
    } catch (const std::exception& e) {
        // An ordinary user reads the program's tables through the role the administrator gave
        // him; the engine ignores a role he was not given.
        if (!QString::fromUtf8(e.what()).contains(QLatin1String("no permission for SELECT")))
            throw;
        tr.Rollback();
        throw EUsuarioRechazado(
            role.isEmpty()
                ? QStringLiteral("El usuario ") + user +
                      QStringLiteral(" no puede leer la tabla de los usuarios sin su rol: "
                                     "escriba en \"Grupo\" el rol que le dio el administrador.")
                : QStringLiteral("El usuario ") + user + QStringLiteral(" no tiene el rol \"") +
                      role +
                      QStringLiteral("\" o el rol no le deja leer la tabla de los usuarios: "
                                     "compruebe \"Grupo\"."));
    }
    tr.Commit();
    if (!existe)
        throw EUsuarioRechazado(MensajeUsuarioNoExiste(user));
}

// While an attach waits for a server, a small window says which server is being reached: a
// server that does not answer holds the attach for the connect timeout.
class AvisoConexion {
public:
    explicit AvisoConexion(const QString& connection) {
        QString server, service, folder, fileName, path;
        if (SplitDBFullName(connection, server, service, folder, fileName, path) ||
            !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        aviso_ = std::make_unique<QLabel>();
        aviso_->setWindowFlags(Qt::SplashScreen | Qt::WindowStaysOnTopHint);
        aviso_->setText(QStringLiteral("Conectando con el servidor de la base de datos ") + server +
                        QStringLiteral("..."));
        aviso_->setMargin(20);
        aviso_->adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            aviso_->move(screen->availableGeometry().center() - aviso_->rect().center());
        aviso_->show();
        aviso_->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

private:
    std::unique_ptr<QLabel> aviso_;
};

// The attachment tested: no login prompt, the given values, a user of the user table. Closed
// again at once, unless a holder takes it over.
void ProbarConexion(std::unique_ptr<TIBDatabase>& db, const QString& connection,
                    const QString& user, const QString& role, const QString& password) {
    db->SetLoginPrompt(false);
    db->SetDatabaseName(connection);
    db->Params().Clear();
    db->Params().Add(QStringLiteral("user_name=") + user);
    if (!role.isEmpty())
        db->Params().Add(QStringLiteral("sql_role_name=") + role);
    db->Params().Add(QStringLiteral("password=") + password);
    const AvisoConexion aviso(connection);
    TConexionProbadaRetenida* retenedor = Retenedor();
    if (!retenedor) {
        db->Open();
        ComprobarUsuario(*db, user, role);
        db->Close();
        return;
    }
    // Kept for the company's data module, whose attachment has this character set and engine
    // configuration.
    db->Params().Add(QStringLiteral("lc_ctype=WIN1252"));
    db->Params().Add(QStringLiteral("config=GCPolicy=cooperative"));
    retenedor->Abrir(*db);
    ComprobarUsuario(*db, user, role);
    retenedor->Retener(std::move(db));
}

} // namespace

QString MensajeUsuarioNoExiste(const QString& user) {
    return QStringLiteral("No existe el usuario ") + user +
           QStringLiteral(" en la tabla de los usuarios.");
}

TConexionProbadaRetenida::TConexionProbadaRetenida() : anterior_(Retenedor()) {
    Retenedor() = this;
}

TConexionProbadaRetenida::~TConexionProbadaRetenida() {
    Soltar();
    if (Retenedor() == this)
        Retenedor() = anterior_;
}

void TConexionProbadaRetenida::Soltar() noexcept {
    if (std::unique_ptr<TIBDatabase> db = std::move(db_))
        Cerrar(*db);
}

void TConexionProbadaRetenida::Abrir(TIBDatabase& db) {
    if (std::function<void()> trabajo = std::exchange(mientras_, {})) {
        db.AttachAhead();
        trabajo();
    }
    db.Open();
}

void TConexionProbadaRetenida::Retener(std::unique_ptr<TIBDatabase> db) {
    Soltar();
    db_ = std::move(db);
}

void CederConexionProbada(TIBDatabase& db) noexcept {
    TConexionProbadaRetenida* retenedor = Retenedor();
    if (!retenedor || !retenedor->db_)
        return;
    try {
        retenedor->db_->HandOverAttachment(db);
        retenedor->db_.reset();
    } catch (const std::exception& e) {
        TraceException(&e);
    }
}

TQelModifierSource SetModifierSource(TQelModifierSource source) {
    TQelModifierSource previous = std::move(Fuente());
    Fuente() = std::move(source);
    return previous;
}

Qt::KeyboardModifiers ModificadoresActuales() {
    if (Fuente())
        return Fuente()();
    return QGuiApplication::queryKeyboardModifiers();
}

TDlgAbrirBD::TDlgAbrirBD(QObject* owner) : TDlgInput(owner) {
    setObjectName(QStringLiteral("DlgAbrirBD"));
    setWindowTitle(QStringLiteral("Conectar..."));
    SetTitulo(windowTitle());
    struct Def {
        const char* name;
        const char* label;
        TQelDBEdit** edit;
    };
    const Def defs[] = {{"Connection", "Conexión", &EdConnection},
                        {"Usuario", nullptr, &EdUsuario},
                        {"Grupo", nullptr, &EdGrupo},
                        {"Clave", nullptr, &EdClave}};
    for (const Def& d : defs) {
        TFieldDef* def = MTCab->FieldDefs().Add(QString::fromLatin1(d.name), ftString, 255);
        TField* f = def->CreateField(MTCab);
        if (d.label)
            f->SetDisplayLabel(QString::fromUtf8(d.label));
    }
    resize(520, 300);
    MemoMsg->setFixedHeight(60);
    int y = 12;
    for (const Def& d : defs) {
        auto* e = new TQelDBEdit(PanelCenter);
        e->setObjectName(QStringLiteral("Ed") + QString::fromLatin1(d.name));
        e->setGeometry(140, y, 300, 22);
        e->setFixedHeight(22);
        e->SetDataSource(DSCab);
        e->SetDataField(QString::fromLatin1(d.name));
        auto* l = new TQelLabel(PanelCenter);
        l->setObjectName(QStringLiteral("Lbl") + QString::fromLatin1(d.name));
        l->SetQelDBEdit(e);
        l->SetDBEditCaption(QStringLiteral("Caption"));
        // The program speaks Spanish: the connection's label is its field's display label.
        e->LabelCaptions().SetValues(QStringLiteral("Caption"), d.label
                                                                    ? QString::fromUtf8(d.label)
                                                                    : QString::fromLatin1(d.name));
        *d.edit = e;
        y += 30;
    }
    EdClave->setEchoMode(QLineEdit::Password);
}

void TDlgAbrirBD::QelFormBaseShow() {
    TQelDBEdit* orden[] = {EdConnection, EdUsuario, EdClave};
    for (TQelDBEdit* e : orden)
        if (!e->GetReadOnly() && e->text().isEmpty()) {
            e->setFocus();
            return;
        }
    for (TQelDBEdit* e : orden)
        if (!e->GetReadOnly()) {
            e->setFocus();
            return;
        }
}

void TDlgAbrirBD::showEvent(QShowEvent* e) {
    TDlgInput::showEvent(e);
    QelFormBaseShow();
}

bool AbrirBaseDatos(QString& connection, QString& user, QString& role, QString& password,
                    bool showDialog, quint16 soloLectura) {
    auto db = std::make_unique<TIBDatabase>();
    for (;;) {
        QString mensaje;
        if (ModificadoresActuales() & Qt::ControlModifier) {
            mensaje = QStringLiteral("Se ha presionado la tecla <Ctrl>. Mostrar dialogo para meter "
                                     "los credenciales.");
        } else if (showDialog) {
            mensaje = QStringLiteral("Por favor, introduzca sus credenciales.");
        } else if (!connection.isEmpty() && !user.isEmpty() && !password.isEmpty()) {
            try {
                ProbarConexion(db, connection, user, role, password);
                return true;
            } catch (const EUsuarioRechazado& e) {
                Cerrar(*db);
                mensaje = e.Message();
            } catch (const std::exception&) {
                Cerrar(*db);
                const QString motor = ExceptionMessage(std::current_exception());
                const QString traducido = TraducirErrorConexion(motor);
                mensaje = QStringLiteral("Error al abrir la base de datos.\r\n") +
                          (traducido.isEmpty() ? motor : traducido);
            }
        } else {
            mensaje = QStringLiteral("Faltan datos obligatorios para acceder a la base de datos.");
        }

        auto* dlg = new TDlgAbrirBD(nullptr);
        std::unique_ptr<TDlgAbrirBD> dueno(dlg);
        QPointer<TDlgAbrirBD> vivo(dlg);
        dlg->EdConnection->SetReadOnly(soloLectura & abdConnection);
        dlg->EdUsuario->SetReadOnly(soloLectura & abdUsuario);
        dlg->EdGrupo->SetReadOnly(soloLectura & abdGrupo);
        dlg->EdClave->SetReadOnly(soloLectura & abdClave);
        dlg->MemoMsg->appendPlainText(mensaje);
        TQelMemoryTable* t = dlg->MTCab;
        t->Open();
        t->Append();
        t->FieldByName(QStringLiteral("Connection"))->SetAsString(connection);
        t->FieldByName(QStringLiteral("Usuario"))->SetAsString(user);
        t->FieldByName(QStringLiteral("Grupo"))->SetAsString(role);
        t->FieldByName(QStringLiteral("Clave"))->SetAsString(password);
        t->Post();
        const int resultado = dlg->ShowModal();
        if (!vivo) {
            (void)dueno.release();
            return false;
        }
        if (resultado == mrCancel)
            return false;
        connection = t->FieldByName(QStringLiteral("Connection"))->AsString();
        user = t->FieldByName(QStringLiteral("Usuario"))->AsString();
        role = t->FieldByName(QStringLiteral("Grupo"))->AsString();
        password = t->FieldByName(QStringLiteral("Clave"))->AsString();
        showDialog = false;
    }
}
