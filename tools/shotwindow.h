// The stand-in main window and data module of the screenshot tools: a window with a menu bar and
// an MDI area on one company database, as the program's main window offers them to child forms.
#pragma once

#include "datasets/qeldb.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/stringlist.h"

#include <QMdiArea>
#include <QMenuBar>
#include <QVBoxLayout>

class ShotDM : public QObject, public TQelDMIntf {
public:
    TQelDB* IBDBProd() override { return db; }
    TQelAppMenus* AppMenus() override { return menus; }
    TStringList* Variables() override { return &variables; }
    void ProtocolizarFormulario(QWidget*) noexcept override {}
    TQelDB* db = nullptr;
    TQelAppMenus* menus = nullptr;
    TStringList variables;
};

// The caller adds the menus it wants to `barra`.
class ShotPrincipal : public TFormBase, public TQelFormPrincipalIntf {
public:
    explicit ShotPrincipal(QObject* dm) : TFormBase(nullptr) {
        setObjectName(QStringLiteral("FormPrincipal"));
        TQelFormBase::SetDataModule(dm);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        barra = new QMenuBar(this);
        barra->setObjectName(QStringLiteral("MainMenu"));
        layout->setMenuBar(barra);
        area = new QMdiArea(this);
        layout->addWidget(area);
        setWindowTitle(QStringLiteral("QelvoPendrel - Demostración"));
    }
    int Ojear(QObject*, bool) override { return 1; }
    int TieneOjear(QObject*) override { return 0; }
    int SoloLectura(QObject*) override { return 0; }
    int Ficha() override { return 0; }
    QMdiArea* MdiArea() override { return area; }
    QMenuBar* MenuPrincipal() override { return barra; }
    QMdiArea* area;
    QMenuBar* barra;
};
