#pragma once
// The program's QApplication: no exception crosses the event loop. An exception that leaves an
// event handler is handed to the installed exception handler (the main data module's, once it
// exists); without one it is shown with MostrarError. Its style is the one Qt chose, with the
// icon of the menu and tool bars' extension button read when it is first drawn instead of when
// each bar is built.

#include <QApplication>
#include <exception>
#include <functional>

using TQelExceptionHandler = std::function<void(std::exception_ptr)>;

class TQelApplication : public QApplication {
    Q_OBJECT
public:
    TQelApplication(int& argc, char** argv);
    ~TQelApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Installs the handler and returns the previous one; an empty handler restores MostrarError.
    static TQelExceptionHandler SetExceptionHandler(TQelExceptionHandler handler);
    // Hands the exception to the installed handler; never raises.
    static void HandleException(std::exception_ptr error) noexcept;
    // Hands the exception to the handler from the event loop once the current work is done,
    // after `antes` (which may put the focus back where the error is): for a failure met while
    // Qt moves the focus, which a modal message or a focus change of its own would leave half
    // done. Never raises.
    static void HandleExceptionLater(std::exception_ptr error,
                                     std::function<void()> antes = {}) noexcept;
    // Runs `accion` where no exception may leave: the slots of signals that Qt emits outside
    // the delivery of an event (the focus moving as a window is activated, the event loop
    // about to wait), whose exceptions would cross the event loop and end the program. An
    // exception of `accion` goes to HandleExceptionLater. Never raises.
    static void Proteger(const std::function<void()>& accion) noexcept;
    // Installs Qt's own texts (file dialogs, standard buttons, context menus) in the language
    // ("es") from Qt's translations folder, in place of those installed before; false, with the
    // texts left as they were, when Qt has no translation for it there. An empty language puts
    // Qt's own English texts back.
    static bool InstalarTraduccionesQt(const QString& idioma);
};
