#pragma once
// The one user-interface service: every message, question, file chooser and browser or shell
// launch goes through it, so that tests answer without a person. The Qt implementation is
// installed by default; tests install TQelScriptedUIService.

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

class QWidget;

class TQelUIService {
public:
    virtual ~TQelUIService();
    virtual void Mensaje(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // True on "Si".
    virtual bool Pregunta(const QString& text) = 0;
    // Empty when the user cancels.
    virtual QString ElegirFicheroAbrir(const QString& caption, const QString& folder,
                                       const QString& filter) = 0;
    virtual QString ElegirFicheroGuardar(const QString& caption, const QString& folder,
                                         const QString& filter) = 0;
    // A folder (the chooser may create one); empty when the user cancels.
    virtual QString ElegirCarpeta(const QString& caption, const QString& folder) = 0;
    // False when the launch failed.
    virtual bool AbrirUrl(const QString& url) = 0;
    virtual bool EjecutarShell(const QString& program, const QStringList& arguments) = 0;
};

// Dialogs of Qt Widgets; launches through QDesktopServices and QProcess.
class TQelQtUIService : public TQelUIService {
public:
    void Mensaje(const QString& text) override;
    void Error(const QString& text) override;
    bool Pregunta(const QString& text) override;
    QString ElegirFicheroAbrir(const QString& caption, const QString& folder,
                               const QString& filter) override;
    QString ElegirFicheroGuardar(const QString& caption, const QString& folder,
                                 const QString& filter) override;
    QString ElegirCarpeta(const QString& caption, const QString& folder) override;
    bool AbrirUrl(const QString& url) override;
    bool EjecutarShell(const QString& program, const QStringList& arguments) override;
};

// Answers from a script and records what was asked, one line per call ("Mensaje: <text>",
// "Error: <text>", "Pregunta: <text>", "Abrir: <caption>", "Guardar: <caption>", "Url: <url>",
// "Carpeta: <caption>", "Shell: <program> <arguments>"). A question or chooser without a scripted
// answer gets the cancel answer (false, empty).
class TQelScriptedUIService : public TQelUIService {
public:
    void Mensaje(const QString& text) override;
    void Error(const QString& text) override;
    bool Pregunta(const QString& text) override;
    QString ElegirFicheroAbrir(const QString& caption, const QString& folder,
                               const QString& filter) override;
    QString ElegirFicheroGuardar(const QString& caption, const QString& folder,
                                 const QString& filter) override;
    QString ElegirCarpeta(const QString& caption, const QString& folder) override;
    bool AbrirUrl(const QString& url) override;
    bool EjecutarShell(const QString& program, const QStringList& arguments) override;

    std::deque<bool> respuestas;   // answers of Pregunta, in order
    std::deque<QString> ficheros;  // answers of the file and folder choosers, in order
    std::deque<bool> lanzamientos; // answers of AbrirUrl and EjecutarShell (true when none left)
    QStringList registro;          // what was shown or asked
    QStringList filtros;           // the filter text of each file chooser, in order
};

// The installed service (the Qt one unless another was installed).
TQelUIService& UIService();
// Installs a service and returns the previous one (null when the default was in use).
std::unique_ptr<TQelUIService> SetUIService(std::unique_ptr<TQelUIService> service);

// Installs a service for the life of the guard and puts the previous one back.
class TQelUIServiceScope {
public:
    explicit TQelUIServiceScope(std::unique_ptr<TQelUIService> service);
    ~TQelUIServiceScope();
    TQelUIServiceScope(const TQelUIServiceScope&) = delete;
    TQelUIServiceScope& operator=(const TQelUIServiceScope&) = delete;

private:
    std::unique_ptr<TQelUIService> previous_;
};

void MostrarMensaje(const QString& text);
void MostrarError(const QString& text);
bool Preguntar(const QString& text);
