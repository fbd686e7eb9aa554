/*
 * Lets the user pick one installation entry and hands back its key, or makes a desktop shortcut
 * for the highlighted one. SeleccionarEmpresa fills the list and stores in each line a bare
 * pointer to its entry; Entrada turns a row back into that pointer for both the final choice and
 * the shortcut button. The entries therefore have to outlive the dialog. The shortcut repeats the
 * program's own arguments, held in one function-local list that SetArgumentosPrograma can replace.
 * RegisterInitAppDialogs passes the choice to the start-up code as a callback.
 */
#include "framework_ui/dialogs/dlgselempresa.h"

#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/dialogs/dlgabrirbd.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "startup/initapphooks.h"
#include "startup/qelappopt.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// The list is filled on the first call, from the application's arguments without the program file,
// and later calls share it by reference. The application object has to exist by then, since Qt has
// no arguments to give before that.
QStringList& ArgumentosPropios() {
    static QStringList args = [] {
        QStringList a = QCoreApplication::arguments();
        if (!a.isEmpty())
            a.removeFirst();
        return a;
    }();
    return args;
}

} // namespace

void SetArgumentosPrograma(const QStringList& arguments) {
    ArgumentosPropios() = arguments;
}

QStringList ArgumentosAccesoDirecto(const QString& key, const QStringList& propios) {
    QStringList out{QStringLiteral("-c"), key};
    for (int i = 0; i < propios.size(); ++i) {
        if (propios[i] == QLatin1String("-c")) {
            // With key B, own arguments -c A -x give -c B -x. A -c at the very end has no key to
            // skip: the index passes the end and the loop stops.
            ++i; // the previous company's key goes with it
            continue;
        }
        out << propios[i];
    }
    return out;
}

TDlgSelEmpresa::TDlgSelEmpresa(QObject* owner, const QString& appName)
    : TDlgInput(owner), appName_(appName) {
    setObjectName(QStringLiteral("DlgSelEmpresa"));
    setWindowTitle(QStringLiteral("Seleccionar empresa"));
    SetTitulo(windowTitle());
    PanelTop->hide();
    MemoMsg->hide();
    resize(520, 340);
    LBEmpresas = new QListWidget(PanelCenter);
    LBEmpresas->setObjectName(QStringLiteral("LBEmpresas"));
    QFont f = LBEmpresas->font();
    f.setBold(true);
    f.setPointSize(21);
    LBEmpresas->setFont(f);
    // The list fills the centre panel above the (hidden) memo.
    if (auto* centro = qobject_cast<QBoxLayout*>(PanelCenter->layout())) {
        delete centro->takeAt(0); // the stretch above the memo
        centro->insertWidget(0, LBEmpresas, 1);
    }
    BtnCrearIcono = new TQelBitBtn(PanelBottom);
    BtnCrearIcono->setObjectName(QStringLiteral("BtnCrearIcono"));
    BtnCrearIcono->setText(QStringLiteral("Crear ícono"));
    BtnCrearIcono->setToolTip(
        QStringLiteral("Crear un ícono en para la empresa seleccionada en su escritorio personal"));
    BtnCrearIcono->setFocusPolicy(Qt::NoFocus);
    if (auto* botones = qobject_cast<QBoxLayout*>(PanelBottom->layout()))
        botones->insertWidget(0, BtnCrearIcono);
    connect(BtnCrearIcono, &QPushButton::clicked, this, [this] { BtnCrearIconoClick(); });
}

TQelInstalacion* TDlgSelEmpresa::Entrada(int row) const {
    // item() gives null for a row out of range, including the -1 that currentRow() returns when
    // there is no current line.
    QListWidgetItem* item = LBEmpresas->item(row);
    return item ? static_cast<TQelInstalacion*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

void TDlgSelEmpresa::BtnCrearIconoClick() {
    TQelInstalacion* entrada = Entrada(LBEmpresas->currentRow());
    if (!entrada)
        throw Exception(QStringLiteral("Tiene que seleccionar una empresa."));
    QString nombre = entrada->Empresa();
    // App and Norte give "App Norte"; with a blank company name the trim leaves App alone, so the
    // error below needs both to be blank.
    if (!appName_.isEmpty())
        nombre = appName_ + QLatin1Char(' ') + nombre;
    nombre = nombre.trimmed();
    if (nombre.isEmpty())
        throw Exception(QStringLiteral("No se puede averiguar el nombre del ícono."));
    CrearAccesoDirecto(nombre, QCoreApplication::applicationFilePath(),
                       ArgumentosAccesoDirecto(entrada->Clave(), ArgumentosPropios()));
    MostrarMensaje(QStringLiteral("Se ha creado el ícono \"") + nombre +
                   QStringLiteral("\" en su escritorio."));
}

void SeleccionarEmpresa(const TQelInstalaciones& entries, const QString& appName, QString& key) {
    key.clear();
    if (entries.Count() == 1) {
        key = entries.GetItem(0)->Clave();
        return;
    }
    if (entries.Count() < 2)
        return;
    auto* dlg = new TDlgSelEmpresa(nullptr, appName);
    std::unique_ptr<TDlgSelEmpresa> dueno(dlg);
    // The guard turns null if the dialog is destroyed while it runs; the owning pointer must then
    // let go, or the dialog would be deleted twice.
    QPointer<TDlgSelEmpresa> vivo(dlg);
    for (int i = 0; i < entries.Count(); ++i) {
        TQelInstalacion* e = entries.GetItem(i);
        QString linea = e->Clave();
        // Key 01 with company Norte shows as "01: Norte"; a company name that is empty or equal to
        // the key adds nothing.
        if (!e->Empresa().isEmpty() && e->Empresa() != e->Clave())
            linea += QStringLiteral(": ") + e->Empresa();
        auto* item = new QListWidgetItem(linea, dlg->LBEmpresas);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(e)));
        item->setSizeHint(QSize(item->sizeHint().width(), 30));
    }
    dlg->LBEmpresas->setCurrentRow(0);
    const int resultado = dlg->ShowModal();
    if (!vivo) {
        (void)dueno.release();
        return;
    }
    // Any other result leaves the key empty, as cleared at the start.
    if (resultado == mrOk)
        if (TQelInstalacion* e = dlg->Entrada(dlg->LBEmpresas->currentRow()))
            key = e->Clave();
}

void RegisterInitAppDialogs() {
    SetUIService(std::make_unique<TQelDlgUIService>());
    TInitAppDialogs dialogs;
    dialogs.SeleccionarEmpresa = [](const TQelInstalaciones& entries, const QString& appName,
                                    QString& key) { SeleccionarEmpresa(entries, appName, key); };
    // The hook's last parameter, the database, is left unnamed and is not passed on.
    dialogs.AbrirBaseDatos = [](QString& conexion, QString& usuario, QString& grupo,
                                QString& contrasena, bool showDialog, quint16 soloLectura,
                                TIBDatabase*) {
        return AbrirBaseDatos(conexion, usuario, grupo, contrasena, showDialog, soloLectura);
    };
    dialogs.MostrarError = [](const QString& msg) { MostrarError(msg); };
    SetInitAppDialogs(std::move(dialogs));
}
