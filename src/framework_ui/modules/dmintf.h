#pragma once
// What the forms of this layer use of the data modules and the main window, which the
// application layer implements (TDM, TDMPrincipal, TFormPrincipal). The forms hold those
// objects as QObjects and reach these interfaces by dynamic_cast.

#include "platform/ui/messages.h"

#include <QString>

class QMdiArea;
class QMenuBar;
class QWidget;
class TQelAppMenus;
class TQelDB;
class TStringList;

// The per-connection data module (TDM).
class TQelDMIntf {
public:
    virtual ~TQelDMIntf();
    virtual TQelDB* IBDBProd() = 0;
    // Null before the menus are loaded.
    virtual TQelAppMenus* AppMenus() = 0;
    // Named connection values ("DBConnectionString", "DBUserName", ...).
    virtual TStringList* Variables() = 0;
    // Registers the form and its menus and buttons in Z_FORM / Z_FORM_COMPONENT. Never raises:
    // failures are traced at tlError.
    virtual void ProtocolizarFormulario(QWidget* form) noexcept = 0;
};

// The main data module (TDMPrincipal): its shared actions by name ("DBOjear", "NavAbajo", ...).
class TQelDMPrincipalIntf {
public:
    virtual ~TQelDMPrincipalIntf();
    // Runs the action; true when its handler acted. Unknown names give false.
    virtual bool EjecutarAccion(const QString& accion) = 0;
    // The name of the first shared action with this shortcut (QKeyCombination value); empty
    // when none.
    virtual QString AccionConAtajo(int shortCut) = 0;
};

// The main window (TFormPrincipal): answers the controls' messages and hosts the MDI children.
class TQelFormPrincipalIntf : public TQelMainWindowIntf {
public:
    virtual QMdiArea* MdiArea() = 0;
    // The menu bar into which the active child's menus are merged; may be null.
    virtual QMenuBar* MenuPrincipal() = 0;
};
