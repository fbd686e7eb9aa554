// The local tax service standalone: the stand-in for the Verifactu, TicketBAI, Bizkaia's LROE and
// SII services that the tests use, listening on 127.0.0.1 so that the demo company can confirm
// and send its invoices without any real service. The demo database points its services at
// http://127.0.0.1:8480/verifactu, .../tbai, .../lroe and .../sii; below them the service answers
// at the real services' paths, and refuses what they refuse (see localtaxservice.h).
//   qeltaxservice [--port N] [--rechazar NUMERO]...
// Every record received is printed on standard output; it runs until it is stopped (Ctrl+C).
#include "support/localtaxservice.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 puerto = 8480;
    QStringList rechazar;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--port") && i + 1 < args.size()) {
            bool ok = false;
            const uint p = args.at(++i).toUInt(&ok);
            if (!ok || p == 0 || p > 65535) {
                std::fprintf(stderr, "qeltaxservice: puerto no válido: %s\n",
                             qPrintable(args.at(i)));
                return 2;
            }
            puerto = quint16(p);
        } else if (a == QLatin1String("--rechazar") && i + 1 < args.size()) {
            rechazar << args.at(++i);
        } else {
            std::fprintf(stderr, "uso: qeltaxservice [--port N] [--rechazar NUMERO]...\n");
            return 2;
        }
    }
    try {
        LocalTaxService servicio(puerto, false);
        for (const QString& n : rechazar)
            servicio.Rechazar(n);
        std::printf("Servicio de hacienda local en %s (verifactu, tbai, lroe, sii). Ctrl+C para "
                    "terminar.\n",
                    qPrintable(servicio.Url(QString()).chopped(1)));
        std::fflush(stdout);
        qsizetype vistos = 0;
        QTimer informe;
        QObject::connect(&informe, &QTimer::timeout, [&] {
            const QList<LocalTaxService::Registro> recibidos = servicio.Recibidos();
            for (; vistos < recibidos.size(); ++vistos) {
                const LocalTaxService::Registro& r = recibidos.at(vistos);
                std::printf("%s %s: %s %s %s\n", qPrintable(r.Servicio), qPrintable(r.Tipo),
                            qPrintable(r.Nif), qPrintable(r.Numero), qPrintable(r.Fecha));
            }
            std::fflush(stdout);
        });
        informe.start(500);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qeltaxservice: %s\n", e.what());
        return 1;
    }
}
