#pragma once
// The company choice: SeleccionarEmpresa lets the user choose one of two or more installation
// entries (TDlgSelEmpresa), whose dialog also puts a desktop shortcut that starts the program on
// the chosen company. RegisterInitAppDialogs plugs these dialogs, the open-database dialog and
// the framework's message dialogs into the start-up object.

#include "framework_ui/dialogs/dlginput.h"

#include <QStringList>

class QListWidget;
class TQelInstalacion;
class TQelInstalaciones;

class TDlgSelEmpresa : public TDlgInput {
    Q_OBJECT
public:
    TDlgSelEmpresa(QObject* owner, const QString& appName);

    // Puts the shortcut of the selected company on the user's desktop.
    void BtnCrearIconoClick();
    const QString& AppName() const { return appName_; }
    // The entry of a line of LBEmpresas.
    TQelInstalacion* Entrada(int row) const;

    QListWidget* LBEmpresas;
    class TQelBitBtn* BtnCrearIcono;

private:
    QString appName_;
};

// Empties `key`; with one entry gives its key; with two or more lets the user choose (empty when
// cancelled).
void SeleccionarEmpresa(const TQelInstalaciones& entries, const QString& appName, QString& key);

// The arguments of a company's shortcut: "-c" and the key, then the program's own arguments
// (`propios`) without a "-c" pair of their own.
QStringList ArgumentosAccesoDirecto(const QString& key, const QStringList& propios);
// The program's own arguments (after the program file).
void SetArgumentosPrograma(const QStringList& arguments);

// Installs the message, question and error dialogs as the user-interface service and the
// company, open-database and message dialogs as the start-up object's.
void RegisterInitAppDialogs();
