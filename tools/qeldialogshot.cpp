// qeldialogshot acercade|mensajes [MS]
// Shows one of the framework's small windows for MS milliseconds (default 8000), for
// screenshots under xvfb-run with qelscreenshot: the about box with its default texts, or the
// main window with its message log holding a few messages.
#include "framework_ui/dialogs/dlgacercade.h"
#include "framework_ui/modules/formprincipal.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    const QString que = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int ms = argc > 2 ? atoi(argv[2]) : 8000;
    QTimer::singleShot(ms, &app, [] { QApplication::exit(0); });
    if (que == QLatin1String("acercade")) {
        TDlgAcercaDe dlg(nullptr);
        dlg.show();
        return app.exec();
    }
    if (que == QLatin1String("mensajes")) {
        TFormPrincipal principal;
        principal.AfterConstruction();
        principal.resize(900, 500);
        principal.show();
        principal.MostrarMensaje(QStringLiteral("*** Alfa ***\r\nSe ha recibido un aviso de la "
                                                "estación PUESTO2"));
        principal.MostrarMensaje(QStringLiteral("Envío 2026/000123 aceptado por la AEAT"));
        principal.MostrarMensaje(QStringLiteral("Hay 3 facturas pendientes de confirmar"));
        return app.exec();
    }
    std::fprintf(stderr, "uso: qeldialogshot acercade|mensajes [MS]\n");
    return 2;
}
