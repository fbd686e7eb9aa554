/*
 * Reshapes the input dialog into a log window whose memo takes the whole centre and whose button
 * panel is hidden. AgregarMensaje trims at the top and appends at the bottom, so the memo's
 * document is the log's one store, and Lineas reads it back block by block. DoClose empties that
 * document but asks for hiding, so the same object can take later messages.
 */
#include "framework_ui/dialogs/dlgmensajes.h"

#include "framework_ui/controls/qelcamposwin.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

TDlgMensajes::TDlgMensajes(QObject* owner) : TDlgInput(owner) {
    setObjectName(QStringLiteral("DlgMensajes"));
    setWindowTitle(QStringLiteral("Mensajes"));
    SetTitulo(windowTitle());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    PanelBottom->hide();
    // The log fills the centre.
    MemoMsg->setMinimumHeight(0);
    MemoMsg->setMaximumHeight(QWIDGETSIZE_MAX);
    MemoMsg->setFocusPolicy(Qt::StrongFocus);
    if (auto* lay = qobject_cast<QVBoxLayout*>(PanelCenter->layout())) {
        for (int i = 0; i < lay->count(); ++i)
            if (lay->itemAt(i)->spacerItem()) {
                // takeAt hands over the item, so it has to be deleted here; the loop stops because
                // the indexes have shifted.
                delete lay->takeAt(i);
                break;
            }
        lay->setStretchFactor(MemoMsg, 1);
    }
    MemoMsg->show();
}

void TDlgMensajes::FormCreate() {
    TDlgInput::FormCreate();
    // Its own place the first time; afterwards where the user left it.
    if (!PosicionGuardada())
        Centrar();
}

void TDlgMensajes::Centrar() {
    const QRect escritorio = QApplication::primaryScreen()
                                 ? QApplication::primaryScreen()->virtualGeometry()
                                 : QRect(0, 0, 1024, 768);
    const int alto = 130;
    setGeometry(0, escritorio.height() - alto - 100, width(), alto);
}

void TDlgMensajes::AgregarMensaje(const QString& texto) {
    QTextDocument* doc = MemoMsg->document();
    // A three-line message added to 500 lines leaves 503, and the next call removes three. Each
    // pass selects the first block together with its line break, so the count falls by one.
    while (doc->blockCount() > kMaxLineas) {
        QTextCursor c(doc->begin());
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    QString t = texto;
    // Pairs go first, or each would become two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    MemoMsg->appendPlainText(t);
}

QStringList TDlgMensajes::Lineas() const {
    QStringList lineas;
    // An empty document still has one block, which would come out as one empty line.
    if (MemoMsg->document()->isEmpty())
        return lineas;
    for (QTextBlock b = MemoMsg->document()->begin(); b.isValid(); b = b.next())
        lineas << b.text();
    return lineas;
}

void TDlgMensajes::DoClose(TCloseAction& action) {
    TDlgInput::DoClose(action);
    // The inherited handler may refuse the close; the log then keeps its text.
    if (action == caNone)
        return;
    MemoMsg->clear();
    action = caHide;
}
