#include "platform/ui/qelapplication.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {
TQelExceptionHandler& Handler() {
    static TQelExceptionHandler handler;
    return handler;
}
} // namespace

TQelApplication::TQelApplication(int& argc, char** argv) : QApplication(argc, argv) {}
TQelApplication::~TQelApplication() = default;

bool TQelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

TQelExceptionHandler TQelApplication::SetExceptionHandler(TQelExceptionHandler handler) {
    auto previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void TQelApplication::HandleException(std::exception_ptr error) noexcept {
    try {
        if (Handler())
            Handler()(error);
        else
            MostrarError(ExceptionMessage(error));
    } catch (...) {
        // A handler that fails has nothing left to report to.
    }
}

bool TQelApplication::InstalarTraduccionesQt(const QString& idioma) {
    static QPointer<QTranslator> instalada;
    auto quitar = [] {
        if (instalada) {
            QCoreApplication::removeTranslator(instalada);
            delete instalada;
        }
    };
    if (idioma.isEmpty()) {
        quitar();
        return true;
    }
    auto* nueva = new QTranslator(QCoreApplication::instance());
    if (!nueva->load(QStringLiteral("qtbase_") + idioma,
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete nueva;
        return false;
    }
    quitar();
    QCoreApplication::installTranslator(nueva);
    instalada = nueva;
    return true;
}
