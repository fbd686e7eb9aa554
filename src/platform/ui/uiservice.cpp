/*
 * Sends messages, questions, choosers and launches through one replaceable service object. The
 * free functions at the end look the service up on each call, so a replacement takes effect at
 * once. One implementation opens modal Qt dialogs over the active window; the other shows nothing,
 * logs each call and takes its answers from queues filled beforehand.
 */
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

TQelUIService::~TQelUIService() = default;

namespace {

QWidget* DialogParent() {
    return QApplication::activeWindow();
}

std::unique_ptr<TQelUIService>& Installed() {
    static std::unique_ptr<TQelUIService> service;
    return service;
}

// The next scripted answer, or the cancel answer (false, empty) when the script has run out.
template <class T> T NextAnswer(std::deque<T>& script) {
    if (script.empty())
        return T();
    // front() is a reference into the queue, so the value is moved out before pop_front destroys
    // it.
    T answer = std::move(script.front());
    script.pop_front();
    return answer;
}

} // namespace

void TQelQtUIService::Mensaje(const QString& text) {
    QMessageBox::information(DialogParent(), QApplication::applicationName(), text);
}

void TQelQtUIService::Error(const QString& text) {
    QMessageBox::critical(DialogParent(), QApplication::applicationName(), text);
}

bool TQelQtUIService::Pregunta(const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::NoButton, DialogParent());
    QPushButton* si = box.addButton(QString::fromUtf8("Sí"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    box.exec();
    // Comparing with the button itself makes any other way of closing the box, such as Escape,
    // count as no.
    return box.clickedButton() == si;
}

QString TQelQtUIService::ElegirFicheroAbrir(const QString& caption, const QString& folder,
                                            const QString& filter) {
    return QFileDialog::getOpenFileName(DialogParent(), caption, folder, filter);
}

QString TQelQtUIService::ElegirFicheroGuardar(const QString& caption, const QString& folder,
                                              const QString& filter) {
    return QFileDialog::getSaveFileName(DialogParent(), caption, folder, filter);
}

QString TQelQtUIService::ElegirCarpeta(const QString& caption, const QString& folder) {
    return QFileDialog::getExistingDirectory(DialogParent(), caption, folder);
}

bool TQelQtUIService::AbrirUrl(const QString& url) {
    // fromUserInput also accepts text without a scheme, such as a bare host name.
    return QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

bool TQelQtUIService::EjecutarShell(const QString& program, const QStringList& arguments) {
    // True only means that the program started; its exit code is not seen here.
    return QProcess::startDetached(program, arguments);
}

void TQelScriptedUIService::Mensaje(const QString& text) {
    registro << QStringLiteral("Mensaje: ") + text;
}

void TQelScriptedUIService::Error(const QString& text) {
    registro << QStringLiteral("Error: ") + text;
}

bool TQelScriptedUIService::Pregunta(const QString& text) {
    registro << QStringLiteral("Pregunta: ") + text;
    return NextAnswer(respuestas);
}

QString TQelScriptedUIService::ElegirFicheroAbrir(const QString& caption, const QString&,
                                                  const QString& filter) {
    registro << QStringLiteral("Abrir: ") + caption;
    filtros << filter;
    // Open, save and folder choosers draw from this same queue, so its order must follow the
    // calls.
    return NextAnswer(ficheros);
}

QString TQelScriptedUIService::ElegirFicheroGuardar(const QString& caption, const QString&,
                                                    const QString& filter) {
    registro << QStringLiteral("Guardar: ") + caption;
    filtros << filter;
    return NextAnswer(ficheros);
}

QString TQelScriptedUIService::ElegirCarpeta(const QString& caption, const QString&) {
    registro << QStringLiteral("Carpeta: ") + caption;
    // No filter is recorded here, so filtros has no entry for a folder choice.
    return NextAnswer(ficheros);
}

bool TQelScriptedUIService::AbrirUrl(const QString& url) {
    registro << QStringLiteral("Url: ") + url;
    // The empty queue is tested first because NextAnswer would give false for it. With one false
    // queued, the first launch fails and the second succeeds.
    return lanzamientos.empty() || NextAnswer(lanzamientos);
}

bool TQelScriptedUIService::EjecutarShell(const QString& program, const QStringList& arguments) {
    // Trimming drops the space left after the program when there are no arguments.
    registro << (QStringLiteral("Shell: ") + program + QLatin1Char(' ') +
                 arguments.join(QLatin1Char(' ')))
                    .trimmed();
    return lanzamientos.empty() || NextAnswer(lanzamientos);
}

TQelUIService& UIService() {
    auto& installed = Installed();
    // Built on first use, and again after a null service was installed. The reference holds only
    // while that service lives, so don't keep it across SetUIService.
    if (!installed)
        installed = std::make_unique<TQelQtUIService>();
    return *installed;
}

std::unique_ptr<TQelUIService> SetUIService(std::unique_ptr<TQelUIService> service) {
    auto previous = std::move(Installed());
    Installed() = std::move(service);
    return previous;
}

TQelUIServiceScope::TQelUIServiceScope(std::unique_ptr<TQelUIService> service)
    : previous_(SetUIService(std::move(service))) {}

TQelUIServiceScope::~TQelUIServiceScope() {
    // A null previous_ goes back as null, so the default is built again on next use. The discarded
    // result destroys the guard's own service.
    SetUIService(std::move(previous_));
}

void MostrarMensaje(const QString& text) {
    UIService().Mensaje(text);
}
void MostrarError(const QString& text) {
    UIService().Error(text);
}
bool Preguntar(const QString& text) {
    return UIService().Pregunta(text);
}
