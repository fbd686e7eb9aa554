/*
 * Carries the messages in two ways. A posted one is wrapped in a heap event that Qt's queue owns
 * and deletes, so it reaches the receiver later. One that needs an answer becomes a direct virtual
 * call on the registered main window, and the caller has the result on return. The registered
 * window is a plain pointer that is not owned here.
 */
#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QObject>

TQelMessage::TQelMessage(int code, qint64 wParam, qint64 lParam)
    : QEvent(QEvent::Type(code)), wParam_(wParam), lParam_(lParam) {}

TQelMessage::TQelMessage(int code, qint64 wParam, QObject* object)
    : QEvent(QEvent::Type(code)), wParam_(wParam), object_(object), hasObject_(object != nullptr) {}

TQelMessage::TQelMessage(int code, qint64 wParam, const QString& text)
    : QEvent(QEvent::Type(code)), wParam_(wParam), text_(text) {}

TQelMessage::~TQelMessage() = default;

bool TQelMessage::IsMessage(const QEvent* e) noexcept {
    // Another event class may use a type number in the same range, so the cast confirms the class
    // before a caller downcasts.
    return e && int(e->type()) >= UWM_COMANDO && int(e->type()) <= UWM_MENSAJESRETRASADOS &&
           dynamic_cast<const TQelMessage*>(e) != nullptr;
}

void PostQelMessage(QObject* receiver, int code, qint64 wParam, qint64 lParam) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TQelMessage(code, wParam, lParam));
}

void PostQelMessageObject(QObject* receiver, int code, QObject* object, qint64 wParam) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TQelMessage(code, wParam, object));
}

void PostQelMessageText(QObject* receiver, int code, const QString& text, qint64 wParam) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TQelMessage(code, wParam, text));
}

TQelMainWindowIntf::~TQelMainWindowIntf() = default;

namespace {
TQelMainWindowIntf* g_mainWindow = nullptr;
}

void SetMainWindowIntf(TQelMainWindowIntf* mainWindow) {
    g_mainWindow = mainWindow;
}
TQelMainWindowIntf* MainWindowIntf() {
    return g_mainWindow;
}

qint64 SendMessageToMain(int code, QObject* object, qint64 lParam) {
    if (!g_mainWindow)
        return 0;
    switch (code) {
    case UWM_OJEAR:
        // Only the low byte of lParam counts: 0x100 gives false, 0x101 gives true.
        return g_mainWindow->Ojear(object, (lParam & 0xFF) != 0);
    case UWM_TIENEOJEAR:
        return g_mainWindow->TieneOjear(object);
    case UWM_SOLOLECTURA:
        return g_mainWindow->SoloLectura(object);
    case UWM_FICHA:
        return g_mainWindow->Ficha();
    default:
        return 0;
    }
}
