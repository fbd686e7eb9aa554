#pragma once
// Test doubles of the application's data modules and main window, and small helpers.

#include "framework_ui/forms/formbase.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMap>
#include <QMdiArea>
#include <QMenuBar>

class TestDM : public QObject, public TQelDMIntf {
    Q_OBJECT
public:
    TQelDB* IBDBProd() override { return db; }
    TQelAppMenus* AppMenus() override { return menus; }
    TStringList* Variables() override { return &variables; }
    void ProtocolizarFormulario(QWidget* form) noexcept override {
        registrados << form->objectName();
    }
    TQelDB* db = nullptr;
    TQelAppMenus* menus = nullptr;
    TStringList variables;
    QStringList registrados;
};

class TestDMPrincipal : public QObject, public TQelDMPrincipalIntf {
    Q_OBJECT
public:
    bool EjecutarAccion(const QString& accion) override {
        ejecutadas << accion;
        return resultado.value(accion, true);
    }
    QString AccionConAtajo(int shortCut) override { return atajos.value(shortCut); }
    QStringList ejecutadas;
    QMap<QString, bool> resultado;
    QMap<int, QString> atajos;
};

class TestFormPrincipal : public TFormBase, public TQelFormPrincipalIntf {
    Q_OBJECT
public:
    explicit TestFormPrincipal(QObject* dm) : TFormBase(nullptr) {
        setObjectName(QStringLiteral("FormPrincipal"));
        SetDataModule(dm);
        area = new QMdiArea(this);
        barra = new QMenuBar(this);
        barra->setObjectName(QStringLiteral("MainMenu"));
        resize(800, 600);
        area->setGeometry(0, 30, 800, 570);
    }
    int Ojear(QObject*, bool filtrar) override { return filtrar ? 1 : 1; }
    int TieneOjear(QObject*) override { return 1; }
    int SoloLectura(QObject*) override { return 0; }
    int Ficha() override { return 1; }
    QMdiArea* MdiArea() override { return area; }
    QMenuBar* MenuPrincipal() override { return barra; }
    QMdiArea* area;
    QMenuBar* barra;
};

// Runs the event loop until `done` or `ms` milliseconds passed; whether `done` holds.
template <class F> bool Esperar(F done, int ms = 5000) {
    QDeadlineTimer limit(ms);
    while (!done() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline void ProcessEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// A test main window on `dm` (and `dmPrincipal`, when given), shown and registered as the
// program's main window. End it with DeleteFormPrincipal.
inline TestFormPrincipal* ShowFormPrincipal(QObject* dm, QObject* dmPrincipal = nullptr) {
    auto* principal = new TestFormPrincipal(dm);
    SetFormPrincipal(principal);
    SetMainWindowIntf(principal);
    if (dmPrincipal)
        principal->AsignarDMPrincipal(dmPrincipal);
    principal->show();
    return principal;
}

// Deletes every other form, then unregisters and deletes the main window.
inline void DeleteFormPrincipal(TestFormPrincipal* principal) {
    // Deleting a form deletes the forms it owns: take one at a time.
    for (bool again = true; again;) {
        again = false;
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (f != principal) {
                delete f->Ventana();
                again = true;
                break;
            }
    }
    SetMainWindowIntf(nullptr);
    SetFormPrincipal(nullptr);
    delete principal;
    ProcessEvents();
}
