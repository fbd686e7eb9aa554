// qelformshot DATABASE.fdb OUTPUT.png
// Opens the database (embedded engine; pass a copy, the file is written to), loads its menus and
// commands, shows a main window with a child form of class TFormChild, applies the database menus
// to both, merges the child's menus into the main bar and saves the main window as PNG.
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/menus/qelappmenus.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/qelapplication.h"
#include "shotwindow.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// The window with the bar that the child's menus merge into.
void PonerMenus(ShotPrincipal& w) {
    w.barra->addMenu(QStringLiteral("&Archivo"))->addAction(QStringLiteral("Salir"));
    auto* ayuda = w.barra->addMenu(QStringLiteral("A&yuda"));
    // QMenu declares no property of this name, so Qt stores the 5 as a dynamic property that other
    // code can read back by name.
    ayuda->setProperty("GroupIndex", 5);
    ayuda->addAction(QStringLiteral("&Acerca de"));
    w.resize(760, 480);
}

// A form with fixed sample values that reads nothing from the database. Its hidden menu bar starts
// empty and is found by its object name from main. Q_OBJECT in a .cpp file is why the .moc file is
// included at the end.
class TFormChild : public TFormBase {
    Q_OBJECT
public:
    explicit TFormChild(QObject* owner) : TFormBase(owner) {
        SetEsMDIChild(true);
        setObjectName(QStringLiteral("FormFacturas"));
        auto* bar = new QMenuBar(this);
        // main passes this name to findChild; if the two differ, the lookup gives null and there
        // is no child bar to merge.
        bar->setObjectName(QStringLiteral("MainMenu"));
        bar->hide();
        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Número"), new QLineEdit(QStringLiteral("F-2026-0001"), this));
        form->addRow(QStringLiteral("Cliente"),
                     new QLineEdit(QStringLiteral("Demostración"), this));
        form->addRow(QStringLiteral("Importe"), new QLineEdit(QStringLiteral("1.210,00"), this));
        SetTitulo(QStringLiteral("Facturas emitidas"));
        resize(420, 200);
    }
};

} // namespace

int main(int argc, char** argv) {
    TQelApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qelformshot DATABASE.fdb OUTPUT.png\n");
        return 2;
    }
    try {
        TQelDB db(QString::fromLocal8Bit(argv[1]), QStringLiteral("SYSDBA"), QString(), QString(),
                  QString(), true, false);
        {
            // The block ends the lease before the menus are created on the same connection.
            TQelQueryLease q(db);
            // CURRENT_CONNECTION is Firebird's id of this attachment, so only the row of this
            // session changes; with no such row the update touches nothing and raises no error.
            q->SetSQLText(QStringLiteral("update Z_CONEXION set COD_APLICACION = 'PENDREL' "
                                         "where ID_CONEXION = CURRENT_CONNECTION"));
            q->ExecSQL();
        }
        TQelAppMenus menus(&db, QString());
        menus.AplicarAtajos = true;
        // Declared before the window that keeps its address, so it is destroyed after it; db and
        // menus outlive both.
        ShotDM dm;
        dm.db = &db;
        dm.menus = &menus;
        ShotPrincipal principal(&dm);
        PonerMenus(principal);
        SetFormPrincipal(&principal);
        SetMainWindowIntf(&principal);
        // Runs after PonerMenus, so the hand-made menus are already in the bar.
        AplicarMenus(&menus, &principal);
        principal.show();
        TQelFormBase* child = AbrirFormulario(
            &principal, [](QObject* owner) -> TQelFormBase* { return new TFormChild(owner); }, 0,
            QString());
        MezclarMenus(principal.barra, child->findChild<QMenuBar*>(QStringLiteral("MainMenu")));
        child->Ventana()->move(20, 20);
        // Starts as failure: if the event loop ends before the timer fires, the exit status is
        // still 1.
        int rc = 1;
        // The delay gives the event loop 300 ms to lay out and paint. Capturing by reference works
        // because exec() blocks in this same scope.
        QTimer::singleShot(300, &app, [&]() {
            rc = principal.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
            app.quit();
        });
        app.exec();
        // Undone in reverse order while the window still exists, so neither global keeps a pointer
        // to a destroyed one.
        MezclarMenus(principal.barra, nullptr);
        SetMainWindowIntf(nullptr);
        SetFormPrincipal(nullptr);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelformshot: %s\n", e.what());
        return 1;
    }
}

#include "qelformshot.moc"
