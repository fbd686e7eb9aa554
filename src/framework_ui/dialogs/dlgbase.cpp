#include "framework_ui/dialogs/dlgbase.h"

#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

TQelBitBtn* Boton(QWidget* parent, const QString& caption, const char* name) {
    auto* b = new TQelBitBtn(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setFixedSize(89, 31);
    QFont f = b->font();
    f.setBold(true);
    f.setPointSize(13);
    b->setFont(f);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

TPanel* Panel(QWidget* parent, const char* name) {
    auto* p = new TPanel(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

} // namespace

TDlgBase::TDlgBase(QObject* owner) : TFormBase(owner) {
    setObjectName(QStringLiteral("DlgBase"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("DlgBase"));
    SetTitulo(windowTitle());
    SetEsMDIChild(false);
    resize(453, 288);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    PanelBase = Panel(this, "PanelBase");
    raiz->addWidget(PanelBase);
    auto* v = new QVBoxLayout(PanelBase);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    PanelTop = Panel(PanelBase, "PanelTop");
    PanelTop->setFixedHeight(56);
    v->addWidget(PanelTop);
    auto* medio = new QHBoxLayout;
    medio->setSpacing(0);
    v->addLayout(medio, 1);
    PanelLeft = Panel(PanelBase, "PanelLeft");
    PanelLeft->setFixedWidth(56);
    PanelCenter = Panel(PanelBase, "PanelCenter");
    PanelCenter->setFrameShape(QFrame::Box);
    PanelRight = Panel(PanelBase, "PanelRight");
    PanelRight->setFixedWidth(56);
    medio->addWidget(PanelLeft);
    medio->addWidget(PanelCenter, 1);
    medio->addWidget(PanelRight);
    PanelBottom = Panel(PanelBase, "PanelBottom");
    PanelBottom->setFixedHeight(47);
    PanelBottom->setAutoFillBackground(true);
    QPalette pb = PanelBottom->palette();
    pb.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    PanelBottom->setPalette(pb);
    v->addWidget(PanelBottom);
    auto* botones = new QHBoxLayout(PanelBottom);
    botones->setContentsMargins(8, 8, 12, 8);
    botones->setSpacing(15);
    botones->addStretch(1);
    BtnAceptar = Boton(PanelBottom, QStringLiteral("Acep&tar"), "BtnAceptar");
    BtnCancelar = Boton(PanelBottom, QStringLiteral("Cance&lar"), "BtnCancelar");
    botones->addWidget(BtnAceptar);
    botones->addWidget(BtnCancelar);
    connect(BtnAceptar, &QPushButton::clicked, this, [this] { BtnAceptarClick(); });
    connect(BtnCancelar, &QPushButton::clicked, this, [this] { BtnCancelarClick(); });
}

void TDlgBase::FormCreate() {
    if (GetDM())
        TFormBase::FormCreate();
}

void TDlgBase::BtnCancelarClick() {
    Cancelar();
}

void TDlgBase::BtnAceptarClick() {
    Aceptar();
}

void TDlgBase::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                             bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                             bool& procesada) {
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (mods == Qt::NoModifier) {
        if (key == Qt::Key_Escape || (enter && control == BtnCancelar)) {
            if (BtnCancelar && BtnCancelar->isVisibleTo(this))
                BtnCancelar->click();
            else
                Cancelar();
            anularTecla = true;
        } else if (enter && !qobject_cast<QPlainTextEdit*>(control) &&
                   !qobject_cast<QTextEdit*>(control)) {
            if (auto* b = qobject_cast<QAbstractButton*>(control))
                b->click();
            else if (BtnAceptar && BtnAceptar->isVisibleTo(this))
                BtnAceptar->click();
            else
                Aceptar();
            anularTecla = true;
        }
    }
    if (anularTecla) {
        procesarAtajos = false;
        procesarAtajosBD = false;
    } else {
        TFormBase::ProcesarTecla(control, key, shift, procesarAtajos, procesarAtajosBD, anularTecla,
                                 procesada);
    }
}

void TDlgBase::showEvent(QShowEvent* e) {
    TFormBase::showEvent(e);
    if (!e->spontaneous()) {
        // Placed once: where the user left it last time (its stored placement), else centred;
        // shown again, it stays where the user moved it.
        if (!colocado_ && !PosicionGuardada())
            Centrar();
        colocado_ = true;
        if (!focusWidget())
            setFocus();
    }
}

void TDlgBase::Centrar() {
    auto* owner = qobject_cast<QWidget*>(OwnerLink());
    QRect area = owner ? owner->window()->frameGeometry()
                       : (QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry()
                                                        : QRect(0, 0, 1024, 768));
    move(area.center() - rect().center());
}

// ---- TDlgMsg ---------------------------------------------------------------------------------

TDlgMsg::TDlgMsg(QObject* owner) : TDlgBase(owner) {
    setObjectName(QStringLiteral("DlgMsg"));
    setWindowTitle(QStringLiteral("Mensaje"));
    SetTitulo(windowTitle());
    PanelTop->hide();
    PanelLeft->hide();
    PanelRight->hide();
    auto* lay = new QVBoxLayout(PanelCenter);
    lay->setContentsMargins(10, 10, 10, 10);
    Imagen = new QLabel(PanelCenter);
    Imagen->setObjectName(QStringLiteral("Imagen"));
    Imagen->hide();
    SBCenter = new QScrollArea(PanelCenter);
    SBCenter->setObjectName(QStringLiteral("SBCenter"));
    SBCenter->setFrameShape(QFrame::NoFrame);
    SBCenter->setWidgetResizable(true);
    lay->addWidget(SBCenter);
    LblMsg = new QLabel;
    LblMsg->setObjectName(QStringLiteral("LblMsg"));
    LblMsg->setAlignment(Qt::AlignCenter);
    LblMsg->setWordWrap(true);
    QFont f = LblMsg->font();
    f.setPointSize(16);
    LblMsg->setFont(f);
    SBCenter->setWidget(LblMsg);
}

void TDlgMsg::SetModo(int modo) {
    if (modo == modo_)
        return;
    modo_ = modo;
    BtnCancelar->hide();
    if (modo == 0)
        BtnCancelar->show();
}

void TDlgMsg::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                            bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                            bool& procesada) {
    TDlgBase::ProcesarTecla(control, key, shift, procesarAtajos, procesarAtajosBD, anularTecla,
                            procesada);
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (anularTecla || mods != Qt::NoModifier)
        return;
    if (key == Qt::Key_S) {
        BtnAceptar->click();
        anularTecla = true;
    } else if (key == Qt::Key_N) {
        BtnCancelar->click();
        anularTecla = true;
    }
    if (anularTecla) {
        procesarAtajos = false;
        procesarAtajosBD = false;
    }
}

void TDlgMsg::QelFormBaseShow() {
    if (LblMsg->text().isEmpty())
        return;
    const int ancho = SBCenter->viewport()->width();
    const QRect r = QFontMetrics(LblMsg->font())
                        .boundingRect(QRect(0, 0, ancho, 100000),
                                      int(LblMsg->alignment()) | Qt::TextWordWrap, LblMsg->text());
    if (SBCenter->viewport()->height() < r.height()) {
        LblMsg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        LblMsg->setMinimumHeight(r.height() + 6);
    }
}

void TDlgMsg::showEvent(QShowEvent* e) {
    TDlgBase::showEvent(e);
    QelFormBaseShow();
    // A message sits in the middle of the screen, whatever size its text gives it.
    if (!e->spontaneous())
        Centrar();
}

void TDlgMsg::Centrar() {
    const QRect area = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry()
                                                     : QRect(0, 0, 1024, 768);
    move(area.center() - rect().center());
}

bool MostrarDlgMsg(int modo, const QString& texto) {
    auto* dlg = new TDlgMsg(FormPrincipal());
    std::unique_ptr<TDlgMsg> owner(dlg);
    QPointer<TDlgMsg> vivo(dlg);
    dlg->LblMsg->setText(texto);
    dlg->SetModo(modo);
    if (modo == 0) {
        dlg->BtnCancelar->show();
        dlg->BtnCancelar->setText(QStringLiteral("No"));
        dlg->BtnAceptar->setText(QString::fromUtf8("Sí"));
    }
    const int resultado = dlg->ShowModal();
    // Closing frees the dialog later; it goes now, whatever happened.
    if (!vivo)
        owner.release();
    return resultado == mrOk;
}

void TQelDlgUIService::Mensaje(const QString& text) {
    MostrarDlgMsg(1, text);
}

void TQelDlgUIService::Error(const QString& text) {
    MostrarDlgMsg(2, text);
}

bool TQelDlgUIService::Pregunta(const QString& text) {
    return MostrarDlgMsg(0, text);
}
