// The options window on a company database with the main window: its one row loaded from the
// options, and what an accepted or closed window stores (only changed options of shown
// controls), what a cancelled one stores (nothing), the restart after a change of the environment,
// the sealed-certificate flag and the refusal of a second row; the environment's lookup and the
// file choosers reached through the window's edits. With QEL_CAPTURAS set to a folder the window
// is also saved there as a PNG image.
#include "framework_ui/forms/formopciones.h"

#include "base/trace.h"
#include "companyforms.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/modules/dmhooks.h"
#include "platform/db/fields.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"
#include "support/errorof.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

namespace {

// The options window as the application makes it: the environment is chosen from the stored
// environments.
class OpcionesConEntornos : public TFormOpciones {
public:
    explicit OpcionesConEntornos(QObject* owner) : TFormOpciones(owner) {
        auto* entorno =
            qobject_cast<TQelIBStringField*>(MTCab()->FindField(QStringLiteral("ENTORNO")));
        entorno->SetOjearTabla(QStringLiteral("SII_ENTORNO"));
        entorno->SetOjearCampo(QStringLiteral("CODIGO"));
    }
};

class Opciones : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
        TFormOpciones::SetTerminarAplicacion([this] { ++terminadas_; });
        nivel_ = SetTraceLevel(tlIgnore);
        hooks_ = SetSeleccionHooks({});
        RegisterSeleccionHooks();
    }
    void TearDown() override {
        SetSeleccionHooks(hooks_);
        TFormOpciones::SetTerminarAplicacion({});
        SetTraceLevel(nivel_);
        CompanyForms::TearDown();
    }
    TFormOpciones* Abrir() {
        auto* f = qobject_cast<TFormOpciones*>(
            AbrirFormulario(ventana_.data(), FormClass(QStringLiteral("TFormOpciones")), 0, {}));
        EXPECT_NE(f, nullptr);
        ProcessEvents();
        return f;
    }
    // Writes a field of the row as the user does, leaving the field (posted).
    static void Escribir(TFormOpciones* f, const char* campo, const QString& valor) {
        TQelMemoryTable* mt = f->MTCab();
        mt->Edit();
        mt->FieldByName(QLatin1String(campo))->SetAsString(valor);
        mt->Post();
    }
    QString Fichero() const { return app_->IniFileName(); }
    // Whether the configuration file holds the option `nombre` (the windows keep their
    // placement in the same file, so its mere presence says nothing).
    bool Guardada(const char* nombre) const {
        QFile f(Fichero());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(nombre);
    }
    TQelAppOpt* Opt() const { return app_->PrgOpt(); }

    // The lookup window, once it shows.
    static TFormSelTab* Seleccion() {
        TFormSelTab* r = nullptr;
        Esperar([&] {
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (auto* s = qobject_cast<TFormSelTab*>(f); s && s->isVisible())
                    r = s;
            return r != nullptr;
        });
        return r;
    }
    TQelDBEdit* Edit(TFormOpciones* f, const char* campo) {
        auto* e = f->findChild<TQelDBEdit*>(QStringLiteral("Edt") + QLatin1String(campo));
        EXPECT_NE(e, nullptr) << campo;
        return e;
    }
    // Shows the page of the edit and gives it the focus, as the user's click does.
    void Enfocar(TFormOpciones* f, TQelDBEdit* e) {
        for (QWidget* w = e; w; w = w->parentWidget())
            if (f->PCCab()->indexOf(w) >= 0)
                f->PCCab()->setCurrentWidget(w);
        QApplication::setActiveWindow(ventana_.data());
        e->setFocus(Qt::OtherFocusReason);
        ProcessEvents();
    }

    int terminadas_ = 0;
    TTraceLevel nivel_ = tlIgnore;
    TQelSeleccionHooks hooks_;
};

// The row shows the options; accepting unchanged saves nothing, a changed trace level is saved
// and set at once without a restart, on accepting and on closing alike; cancelling never saves.
TEST_F(Opciones, SavesOnAcceptAndOnCloseNeverOnCancel) {
    AbrirPrincipal();
    Opt()->Carpeta()->SetAccesoExcel(QStringLiteral("/usr/bin/libreoffice"));
    Opt()->Debug()->SetNivelDebug(tlError);
    QFile::remove(Fichero());

    TFormOpciones* f = Abrir();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->MTCab()->Active());
    EXPECT_EQ(f->MTCab()->FieldByName(QStringLiteral("FICHERO_CONFIG"))->AsString(), Fichero());
    EXPECT_EQ(f->MTCab()->FieldByName(QStringLiteral("FICHERO_EXCEL"))->AsString(),
              "/usr/bin/libreoffice");
    EXPECT_EQ(f->MTCab()->FieldByName(QStringLiteral("NIVEL_DEBUG"))->AsString(),
              TraceLevelName(tlError, QStringLiteral("ES")));
    EXPECT_EQ(f->windowTitle(), "Opciones");
    if (const QByteArray dir = qgetenv("QEL_CAPTURAS"); !dir.isEmpty()) {
        f->Ventana()->resize(700, 460);
        ProcessEvents();
        f->Ventana()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("opciones.png"));
    }
    f->Aceptar();
    ProcessEvents();
    EXPECT_FALSE(Guardada("NivelDebug"));
    EXPECT_FALSE(Guardada("AccesoExcel"));
    EXPECT_TRUE(servicio_->registro.isEmpty());

    // A change left with the field and then cancelled: the window closes and nothing is stored.
    f = Abrir();
    Escribir(f, "NIVEL_DEBUG", TraceLevelName(tlTrace, QStringLiteral("ES")));
    Escribir(f, "FICHERO_EXCEL", QStringLiteral("/opt/hoja"));
    f->Cancelar();
    ProcessEvents();
    EXPECT_FALSE(Guardada("NivelDebug"));
    EXPECT_FALSE(Guardada("AccesoExcel"));
    EXPECT_EQ(Opt()->Debug()->NivelDebug(), tlError);
    EXPECT_EQ(Opt()->Carpeta()->AccesoExcel(), "/usr/bin/libreoffice");
    // Accepted, and closed by its frame: saved and set at once.
    struct Cierre {
        const char* nombre;
        std::function<void(TFormOpciones*)> cerrar;
    };
    const Cierre cierres[] = {
        {"Aceptar", [](TFormOpciones* o) { o->Aceptar(); }},
        {"frame", [](TFormOpciones* o) { EXPECT_TRUE(o->Close()); }},
    };
    for (const Cierre& c : cierres) {
        SCOPED_TRACE(c.nombre);
        QFile::remove(Fichero());
        Opt()->Debug()->SetNivelDebug(tlError);
        f = Abrir();
        Escribir(f, "NIVEL_DEBUG", TraceLevelName(tlTrace, QStringLiteral("ES")).toUpper());
        c.cerrar(f);
        ProcessEvents();
        EXPECT_TRUE(Guardada("NivelDebug"));
        EXPECT_EQ(Opt()->Debug()->NivelDebug(), tlTrace);
        EXPECT_EQ(SetTraceLevel(tlIgnore), tlTrace);
    }
    EXPECT_EQ(terminadas_, 0);
    EXPECT_TRUE(servicio_->registro.isEmpty());
}

// A change of the environment is saved, announced, and ends the program.
TEST_F(Opciones, EnvironmentChangeRestarts) {
    AbrirPrincipal();
    QFile::remove(Fichero());
    TFormOpciones* f = Abrir();
    Escribir(f, "ENTORNO", QStringLiteral("VERIFACTU_PRUEBA"));
    f->Aceptar();
    ProcessEvents();
    EXPECT_EQ(Opt()->Interfaz()->GetEntorno(), "VERIFACTU_PRUEBA");
    EXPECT_TRUE(Guardada("VERIFACTU_PRUEBA"));
    EXPECT_EQ(servicio_->registro,
              QStringList{QString::fromUtf8(
                  "Mensaje: La aplicación se va a cerrar para que sus cambios tengan efecto.")});
    EXPECT_EQ(terminadas_, 1);
}

// A hidden control or page is never saved, nor is the configuration file's name.
TEST_F(Opciones, HiddenControlsAreNotSaved) {
    AbrirPrincipal();
    Opt()->Carpeta()->SetAccesoExcel(QStringLiteral("/usr/bin/libreoffice"));
    QFile::remove(Fichero());
    TFormOpciones* f = Abrir();
    f->findChild<QWidget*>(QStringLiteral("EdtFICHERO_EXCEL"))->hide();
    f->PCCab()->setTabVisible(f->PCCab()->indexOf(f->Pagina(QStringLiteral("Firma"))), false);
    Escribir(f, "FICHERO_EXCEL", QStringLiteral("/opt/hoja"));
    Escribir(f, "PARAMS_AUTOFIRMA", QStringLiteral("-x"));
    Escribir(f, "FICHERO_CONFIG", QStringLiteral("/tmp/otro.xml"));
    f->Aceptar();
    ProcessEvents();
    EXPECT_FALSE(Guardada("AccesoExcel"));
    EXPECT_FALSE(Guardada("AutoFirmaParams"));
    EXPECT_FALSE(Guardada("/tmp/otro.xml"));
    EXPECT_EQ(Opt()->Carpeta()->AccesoExcel(), "/usr/bin/libreoffice");
    EXPECT_EQ(Opt()->Carpeta()->GetAutoFirmaParams(), "");
}

// "S", "Y" or "1" in any case store a sealed certificate; anything else, empty included, not.
TEST_F(Opciones, SealedCertificateFlag) {
    AbrirPrincipal();
    const std::pair<const char*, bool> casos[] = {
        {"s", true}, {"N", false}, {"y", true}, {"", false}, {"1", true}};
    for (const auto& [texto, sello] : casos) {
        SCOPED_TRACE(texto);
        TFormOpciones* f = Abrir();
        Escribir(f, "AUT_CERT_CON_SELLO", QString::fromLatin1(texto));
        f->Aceptar();
        ProcessEvents();
        EXPECT_EQ(Opt()->Cert()->AutCertConSello(), sello);
    }
}

// The row is the only one.
TEST_F(Opciones, SecondRowRefused) {
    AbrirPrincipal();
    TFormOpciones* f = Abrir();
    EXPECT_EQ(ErrorOf([&] { f->MTCab()->Append(); }), "Insertar no permitido.");
    EXPECT_EQ(f->MTCab()->RecordCount(), 1);
}

// The environment is chosen in the window of the stored environments, by F6 and by the edit's
// button alike, and the chosen code goes into the row: it was never looked up, the lookup's
// table having no database.
TEST_F(Opciones, TheEnvironmentIsChosenFromTheStoredEnvironments) {
    AbrirPrincipal();
    ventana_->resize(1000, 700);
    ventana_->show();
    const struct {
        const char* nombre;
        const char* elegido;
        std::function<void(TQelDBEdit*)> abrir;
    } casos[] = {
        {"F6", "VERIFACTU_PRUEBA", [](TQelDBEdit* e) { QTest::keyClick(e, Qt::Key_F6); }},
        {"the button", "VIV240",
         [](TQelDBEdit* e) {
             ASSERT_TRUE(e->Button()->isVisible());
             QTest::mouseClick(e->Button(), Qt::LeftButton);
         }},
    };
    auto* f = qobject_cast<TFormOpciones*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new OpcionesConEntornos(o); }, 0,
        {}));
    ASSERT_NE(f, nullptr);
    ProcessEvents();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        TQelDBEdit* e = Edit(f, "ENTORNO");
        Enfocar(f, e);
        c.abrir(e);
        TFormSelTab* w = Seleccion();
        ASSERT_NE(w, nullptr) << "no lookup window";
        TDataSet* lista = w->GridSel->DataSet();
        ASSERT_TRUE(lista && lista->Active());
        EXPECT_GE(lista->RecordCount(), 2);
        // The window opens on the environment the row holds.
        const QString actual = f->MTCab()->FieldByName(QStringLiteral("ENTORNO"))->AsString();
        if (actual == QLatin1String("VERIFACTU_PRUEBA"))
            EXPECT_EQ(lista->FieldByName(QStringLiteral("CODIGO"))->AsString(), actual);
        ASSERT_TRUE(
            lista->Locate(QStringLiteral("CODIGO"), Variant(QString::fromLatin1(c.elegido))));
        QApplication::setActiveWindow(w->window());
        w->GridSel->setFocus();
        QTest::keyClick(w->GridSel, Qt::Key_Return);
        EXPECT_TRUE(Esperar([&] { return !w->isVisible() || Seleccion() == nullptr; }));
        EXPECT_TRUE(Esperar([&] { return f->MTCab()->State() == dsBrowse; }));
        EXPECT_EQ(f->MTCab()->FieldByName(QStringLiteral("ENTORNO"))->AsString(), c.elegido);
    }
    EXPECT_TRUE(servicio_->registro.isEmpty()) << servicio_->registro.join(u'|').toStdString();
}

// Every file choice of the window offers its files in Qt's filter text (the certificates' first)
// and writes the chosen path into its field.
TEST_F(Opciones, TheFileChoosersListTheirFiles) {
    AbrirPrincipal();
    ventana_->resize(1000, 700);
    ventana_->show();
    const struct {
        const char* campo;
        const char* filtro;
    } casos[] = {
        {"FICHERO_EXCEL", "Todos (*);;Programas (*.exe *.bat)"},
        {"AUT_CERT_NOMBRE_FICHERO", "Certificados (*.p12 *.pfx *.pem);;Todos (*)"},
        {"FIRMA_CERT_NOMBRE_FICHERO", "Certificados (*.p12 *.pfx *.pem);;Todos (*)"},
        {"ACCESO_AUTOFIRMA", "Todos (*);;Programas (*.exe *.bat)"},
    };
    TFormOpciones* f = Abrir();
    ASSERT_NE(f, nullptr);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.campo);
        servicio_->filtros.clear();
        const QString elegido = QStringLiteral("/tmp/elegido/") + QLatin1String(c.campo);
        servicio_->ficheros = {elegido};
        TQelDBEdit* e = Edit(f, c.campo);
        Enfocar(f, e);
        ASSERT_TRUE(e->Button()->isVisible());
        QTest::mouseClick(e->Button(), Qt::LeftButton);
        ProcessEvents();
        EXPECT_EQ(servicio_->filtros, QStringList{QString::fromUtf8(c.filtro)});
        EXPECT_EQ(f->MTCab()->FieldByName(QLatin1String(c.campo))->AsString(), elegido);
    }
}

} // namespace
