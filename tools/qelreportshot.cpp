// qelreportshot DATABASE.fdb PREVIEW.png QUERYTOOL.png [REPORT.pdf]
// Under xvfb-run: opens the company database (embedded engine; pass a copy), shows a main window,
// previews the demo report FACTURA_EMITIDA of invoice T-0001 and saves the screen (and the report
// as PDF when asked), then opens the SQL query tool, runs a select on the issued invoices and saves
// the screen again.
#include "datasets/qeldatasetsinit.h"
#include "datasets/qelquery.h"
#include "framework_ui/admin/formconsultasql.h"
#include "framework_ui/forms/formbase.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/report/frpreview.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/qelapplication.h"
#include "shotwindow.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

void PonerMenus(ShotPrincipal& w) {
    w.barra->addMenu(QStringLiteral("&Archivo"));
    w.barra->addMenu(QStringLiteral("&Herramientas"));
}

// Window 0 means the whole screen, so separate top-level windows such as the preview are in the
// picture too. Returns false when the file can't be saved.
bool Pantalla(const char* file) {
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(file));
}

// Waits in a nested event loop instead of sleeping, so windows keep painting and timers keep
// firing meanwhile.
void Esperar(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    TQelApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: qelreportshot DATABASE.fdb PREVIEW.png QUERYTOOL.png [REPORT.pdf]\n");
        return 2;
    }
    try {
        // Both registrations come first, since the form class is looked up by name further down.
        RegisterDataSetHooks();
        RegisterFrameworkForms();
        TQelDB db(QString::fromLocal8Bit(argv[1]), QStringLiteral("SYSDBA"), QString(), QString(),
                  QString(), true, false);
        TQelAppMenus menus(&db, QString());
        ShotDM dm;
        dm.db = &db;
        dm.menus = &menus;
        ShotPrincipal principal(&dm);
        PonerMenus(principal);
        SetFormPrincipal(&principal);
        SetMainWindowIntf(&principal);
        const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
        principal.setGeometry(pantalla.adjusted(0, 0, 0, 0));
        principal.show();
        int rc = 0;
        // Replaces the preview step with one that needs no user. The preview is a local object, so
        // it closes when the hook returns, after at least 1200 ms of waiting. The captured locals
        // of main must be alive whenever the hook is called.
        frDialogs().ShowPreview = [&](TfrReport& report, QWidget* parent) {
            TfrPreview preview(&report, parent);
            // Leaves a margin of 60 pixels left and right and 20 above and below: a 1280x800
            // screen gives a preview of 1160x760 at (60, 20).
            preview.setGeometry(pantalla.adjusted(60, 20, -60, -20));
            preview.show();
            Esperar(400);
            // Zooms once the window has had time to take its real size, then waits again so that
            // the new scale is painted before the capture.
            preview.ZoomPageWidth();
            Esperar(800);
            // Or-ing keeps an earlier failure: once rc is 1, a later good capture can't reset it
            // to 0.
            rc |= Pantalla(argv[2]) ? 0 : 1;
            if (argc == 5)
                report.ExportTo(QString::fromLocal8Bit(argv[4]));
        };
        GenFormConsulta(&principal, QStringLiteral("FACTURA_EMITIDA"),
                        QStringLiteral("TIPO_REG=P;NRO_FACTURA=T-0001;AUTO_PRELIMINAR=S;"
                                       "AUTO_CIERRE=S"),
                        {}, false, nullptr);
        // Keeps serving events for three seconds before the query tool opens.
        Esperar(3000);
        TQelFormBase* sql = AbrirFormulario(
            &principal, FormClass(QStringLiteral("TFormConsultaSQL")), 0, QString());
        auto* herramienta = qobject_cast<TFormConsultaSQL*>(sql);
        // The tool ends at y = 10 + 330 = 340 and the result window below starts at y = 360, so
        // the two don't cover each other.
        herramienta->Ventana()->setGeometry(10, 10, 640, 330);
        herramienta->MemoSql()->setPlainText(
            QStringLiteral("select NRO_FACTURA, FECHA_EXPEDICION, CP_RAZON_SOCIAL, IMPORTE_TOTAL\n"
                           "from SII_FAC_VTA\norder by NRO_FACTURA"));
        // Calls the button's handler directly, so the query text must already be in the memo.
        herramienta->BtnAceptarClick();
        // Abierto() may give null, in which case there is no result window to place and the
        // capture still goes ahead.
        if (TQelFormBase* res = herramienta->Abierto())
            res->Ventana()->setGeometry(120, 360, 760, 300);
        Esperar(1500);
        rc |= Pantalla(argv[3]) ? 0 : 1;
        // Cleared before principal goes out of scope, so the globals don't point to a destroyed
        // window.
        SetMainWindowIntf(nullptr);
        SetFormPrincipal(nullptr);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelreportshot: %s\n", e.what());
        return 1;
    }
}
