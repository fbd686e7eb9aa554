// Program entry. Until the main window exists the program shows a placeholder that says so.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

#include "base/qelfileutils.h"
#include "datasets/qeldatasetsinit.h"
#include "platform/certstore/opensslinit.h"
#include "sheetstore/ptstore.h"
#include "webservices/qelvooauth2hooks.h"

QEL_EMBED_FILE_VERSION(QELVO_VERSION)

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadOpenSSLProviders();
    RegisterDataSetHooks();
    RegisterPassThroughHooks();
    // The OAuth2 consent opens the provider's page in the desktop's browser.
    SetOAuth2BrowserHooks(
        {[](const QString& url) { QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)); }});
    QApplication::setApplicationName(QStringLiteral("QelvoPendrel"));
    QLabel label(QStringLiteral("QelvoPendrel: la ventana principal todavía no está construida."));
    label.setWindowTitle(QStringLiteral("QelvoPendrel"));
    label.setMargin(24);
    label.show();
    return QApplication::exec();
}
