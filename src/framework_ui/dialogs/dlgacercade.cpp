#include "framework_ui/dialogs/dlgacercade.h"

#include "datasets/qeldb.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/ui/uiservice.h"
#include "startup/initapp.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

const QString kEntidadDesarrolladora = QStringLiteral("Qelvo Sistemas, S.L.");
const QString kCifDesarrolladora = QStringLiteral("B00000000");

QString S(const char* texto) {
    return QString::fromUtf8(texto);
}

} // namespace

TDlgAcercaDe::TDlgAcercaDe(QObject* owner, const QString& texto, const QString& extra)
    : TDlgMsg(owner) {
    setObjectName(QStringLiteral("DlgAcercaDe"));
    setWindowTitle(QStringLiteral("Acerca de"));
    SetTitulo(windowTitle());
    SetModo(1);
    // The buttons by name: their header does not go with the access layer's in one unit.
    auto* cancelar = findChild<QPushButton*>(QStringLiteral("BtnCancelar"));
    auto* aceptar = findChild<QPushButton*>(QStringLiteral("BtnAceptar"));
    cancelar->hide();
    QFont f = LblMsg->font();
    f.setPointSize(12);
    LblMsg->setFont(f);
    // Shaped as the dialog's own buttons.
    BtnMas = new QPushButton(PanelBottom);
    BtnMas->setObjectName(QStringLiteral("BtnMas"));
    BtnMas->setText(S("Más"));
    BtnMas->setFont(aceptar->font());
    BtnMas->setFixedSize(89, 31);
    BtnMas->setFocusPolicy(Qt::NoFocus);
    if (auto* lay = qobject_cast<QBoxLayout*>(PanelBottom->layout()))
        lay->insertWidget(0, BtnMas);
    connect(BtnMas, &QPushButton::clicked, this, [this] { BtnMasClick(); });
    SetTexto(texto.isEmpty() ? TextoPorDefecto() : texto);
    extra_ = extra.isEmpty() ? ExtraPorDefecto() : extra;
}

QString TDlgAcercaDe::TextoPorDefecto() const {
    const QString nombre = InitApp ? InitApp->NombreApp() : QString();
    const QString version = InitApp ? InitApp->AppVersion() : QString();
    return nombre + S("\r\nVersión ") + version + S("\r\ndesarrollado por\r\n") +
           kEntidadDesarrolladora + S("\r\nCIF ") + kCifDesarrolladora;
}

QString TDlgAcercaDe::ExtraPorDefecto() const {
    QString tipo = S("desconocido"), version = S("desconocido"), aviso;
    QObject* dm = DataModule();
    if (!dm)
        if (auto* owner = qobject_cast<TQelFormBase*>(OwnerLink()))
            dm = owner->DataModule();
    auto* tdm = dynamic_cast<TQelDMIntf*>(dm);
    if (TQelDB* db = tdm ? tdm->IBDBProd() : nullptr) {
        const TDBTYPE t = db->DBType();
        if (t == DBTYPE_IB)
            tipo = S("Interbase");
        else if (t == DBTYPE_FB)
            tipo = S("Firebird");
        tipo += S(" (") + db->DBFullName() + S(")");
        version = db->DBVersion();
        if (!db->CastrelIsActive())
            aviso = S("(Castrel NO está funcionando)");
    }
    return S("Base de datos %1 versión %2\r\n%3").arg(tipo, version, aviso);
}

void TDlgAcercaDe::SetTexto(const QString& texto) {
    if (texto == texto_)
        return;
    texto_ = texto;
    QString mostrado = texto;
    mostrado.replace(S("\r\n"), S("\n"));
    mostrado.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    LblMsg->setText(mostrado);
}

void TDlgAcercaDe::BtnMasClick() {
    if (!extra_.isEmpty())
        UIService().Mensaje(extra_);
}

void MostrarAcercaDe(QWidget* owner, const QString& texto, const QString& extra) {
    auto dlg = std::make_unique<TDlgAcercaDe>(owner, texto, extra);
    QPointer<TDlgAcercaDe> vivo(dlg.get());
    try {
        dlg->ShowModal();
    } catch (...) {
        if (!vivo)
            (void)dlg.release();
        throw;
    }
    // Closing frees the dialog later; it goes now.
    if (!vivo)
        (void)dlg.release();
}
