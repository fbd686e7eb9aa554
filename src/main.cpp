// Program entry. Until the main window exists the program shows a placeholder that says so.
#include <QApplication>
#include <QLabel>

#include "base/qelfileutils.h"
#include "datasets/qeldatasetsinit.h"
#include "platform/certstore/opensslinit.h"
#include "sheetstore/ptstore.h"

QEL_EMBED_FILE_VERSION(QELVO_VERSION)

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadOpenSSLProviders();
    RegisterDataSetHooks();
    RegisterPassThroughHooks();
    QApplication::setApplicationName(QStringLiteral("QelvoPendrel"));
    QLabel label(QStringLiteral("QelvoPendrel: la ventana principal todavía no está construida."));
    label.setWindowTitle(QStringLiteral("QelvoPendrel"));
    label.setMargin(24);
    label.show();
    return QApplication::exec();
}
