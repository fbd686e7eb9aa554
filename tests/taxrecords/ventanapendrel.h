// The fixture of the tests that drive the application's windows as a user does: the program
// started on a fresh test database in the environment VIV240, its main data module and its main
// window shown and active, the dialogs answered by a scripted UI service (`UI`).
#pragma once

#include "ventanas.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/ui/uiservice.h"
#include "support/qeldbrows.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "taxrecords/sending/formenvio.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <gtest/gtest.h>
#include <memory>
#include <string>

template <class UI = TQelScriptedUIService> class VentanaPendrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = new UI;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        // The grid and the other classes of the framework, as the program registers them: the
        // book windows open as lists of their records.
        RegisterFrameworkForms();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosVentas();
        RegistrarFormulariosOtrosLibros();
    }
    void TearDown() override {
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
    }
    // Starts the program and shows its main window; with `usuario` the program works as that
    // user through the role `rol`, as an ordinary user does.
    void Abrir(const char* usuario = nullptr, const char* rol = nullptr) {
        app_ = env_.Start<TQelAppOptPendrel>(db_.connectionString());
        auto* opt = qobject_cast<TQelAppOptPendrel*>(app_->PrgOpt());
        ASSERT_NE(opt, nullptr);
        opt->InterfazPendrel()->SetEntorno(QStringLiteral("VIV240"));
        if (usuario) {
            opt->BaseDeDatos()->SetUsuario(QString::fromLatin1(usuario));
            opt->BaseDeDatos()->SetGrupo(QString::fromLatin1(rol ? rol : ""));
        }
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
        ventana_->show();
        QApplication::setActiveWindow(ventana_);
        Procesar();
    }
    // Keeps an image of `w` as `nombre` in the folder QEL_CAPTURAS names, when it names one.
    void Captura(QWidget* w, const char* nombre) {
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty())
            return;
        Procesar();
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(nombre)));
    }

    // What is committed, read through a connection of its own: columns by "|", rows by ";".
    std::string Filas(const QString& sql) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        return ListaFilas(db, sql, QStringLiteral("null")).join(u';').toStdString();
    }

    TestDatabase db_;
    SpineEnv env_;
    UI* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
};
