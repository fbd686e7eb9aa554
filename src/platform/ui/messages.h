#pragma once
// The framework's window messages 0x1400..0x140E as custom QEvent types. A message owns its
// payload: a text travels by value and dies with the event, delivered or not (Qt deletes the
// pending events of a destroyed receiver). An object travels as a guarded reference: when it is
// destroyed before delivery, Object() is null and HasObject() tells the handler to skip it.
// Messages that answer (0x1402, 0x1403, 0x1405, 0x140A) are direct calls through
// TQelMainWindowIntf (SendMessageToMain); with no main window their answer is 0.

#include <QEvent>
#include <QPointer>
#include <QString>

class QObject;

enum TQelWindowMessage : int {
    UWM_COMANDO = 0x1400,
    UWM_CERRAR = 0x1401,
    UWM_OJEAR = 0x1402,
    UWM_TIENEOJEAR = 0x1403,
    UWM_SOLOLECTURA = 0x1405,
    UWM_NOTIFICAR = 0x1406,
    UWM_POSTDATASET = 0x1408,
    UWM_INICIALIZADO = 0x1409,
    UWM_FICHA = 0x140A,
    UWM_UDPMENSAJE = 0x140B,
    UWM_DMPRINCIPAL = 0x140C,
    UWM_FOCO = 0x140D,
    UWM_MENSAJESRETRASADOS = 0x140E,
};

class TQelMessage : public QEvent {
public:
    TQelMessage(int code, qint64 wParam, qint64 lParam);
    TQelMessage(int code, qint64 wParam, QObject* object);
    TQelMessage(int code, qint64 wParam, const QString& text);
    ~TQelMessage() override;

    int Code() const noexcept { return int(type()); }
    qint64 WParam() const noexcept { return wParam_; }
    qint64 LParam() const noexcept { return lParam_; }
    // The object sent; null when none was sent or it was destroyed before delivery.
    QObject* Object() const { return object_.data(); }
    bool HasObject() const noexcept { return hasObject_; }
    const QString& Text() const noexcept { return text_; }

    // True when `e` is one of the framework's messages.
    static bool IsMessage(const QEvent* e) noexcept;

private:
    qint64 wParam_ = 0;
    qint64 lParam_ = 0;
    QPointer<QObject> object_;
    bool hasObject_ = false;
    QString text_;
};

// Queues a message to receiver (nothing when receiver is null); the receiver's event() gets it
// after the current event.
void PostQelMessage(QObject* receiver, int code, qint64 wParam = 0, qint64 lParam = 0);
void PostQelMessageObject(QObject* receiver, int code, QObject* object, qint64 wParam = 0);
void PostQelMessageText(QObject* receiver, int code, const QString& text, qint64 wParam = 0);

// What the main window answers to the messages that data-aware controls send it.
class TQelMainWindowIntf {
public:
    virtual ~TQelMainWindowIntf();
    // UWM_OJEAR: runs the browse (with filter when `filtrar`); the answer is 1.
    virtual int Ojear(QObject* control, bool filtrar) = 0;
    // UWM_TIENEOJEAR: 1 when a browse exists for the control or field, else 0.
    virtual int TieneOjear(QObject* controlOrField) = 0;
    // UWM_SOLOLECTURA: a negative answer makes the asking control read-only.
    virtual int SoloLectura(QObject* control) = 0;
    // UWM_FICHA: opens the record form of the active child's focused field; 1 when opened.
    virtual int Ficha() = 0;
};

// The main window that answers; null when there is none. Set by the main window at creation and
// cleared at its destruction.
void SetMainWindowIntf(TQelMainWindowIntf* mainWindow);
TQelMainWindowIntf* MainWindowIntf();
// Sends an answering message to the main window: 0 when there is none or the code is not one
// of the answering messages.
qint64 SendMessageToMain(int code, QObject* object, qint64 lParam = 0);
