#include "platform/ui/qelapplication.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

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
