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
    // Installs Qt's own texts (file dialogs, standard buttons, context menus) in the language
    // ("es") from Qt's translations folder, in place of those installed before; false, with the
    // texts left as they were, when Qt has no translation for it there. An empty language puts
    // Qt's own English texts back.
    static bool InstalarTraduccionesQt(const QString& idioma);
};
