// A company database with the program's main window and main data module on it, behind the
// scripted user-interface service; every form a test opened is closed after it.
#pragma once

#include "fbaccess/ibdatabase.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/ui/uiservice.h"
#include "support.h"
#include "support/committedsql.h"
#include "support/spinefixture.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <memory>

class CompanyForms : public ::testing::Test {
protected:
    void SetUp() override {
        servicio_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(servicio_));
    }
    void TearDown() override {
        // Deleting a form deletes the forms it owns: one at a time.
        for (bool again = true; again;) {
            again = false;
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (f != ventana_.data()) {
                    delete f->Ventana();
                    again = true;
                    break;
                }
        }
        dmp_.reset();
        delete ventana_.data();
        ProcessEvents();
        app_.reset();
        scope_.reset();
    }
    // The main window and the main data module on the company database.
    void AbrirPrincipal() {
        app_ = env_.Start<TQelAppOpt>(db_.connectionString());
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        dmp_ = std::make_unique<TDMPrincipal>(nullptr, app_.get());
        dmp_->DataModuleCreate();
        ProcessEvents();
        dm_ = dmp_->DMAt(0);
        ASSERT_NE(dm_, nullptr);
    }

    // Runs one statement on an attachment of its own (UTF-8 texts), committed; answers the first
    // column of its first row as text (empty when it gives no row).
    QString Sql(const QString& text) {
        TIBDatabase database;
        database.SetDatabaseName(db_.connectionString());
        database.SetLoginPrompt(false);
        database.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
        database.Params().Add(QStringLiteral("lc_ctype=UTF8"));
        database.Open();
        QString v;
        RunCommitted(&database, text, [&](TIBSQL& q) {
            if (!q.Eof())
                v = q.Fields(0).AsString();
        });
        return v;
    }
    QString Valor(const QString& sql) { return Sql(sql); }

    TestDatabase db_;
    SpineEnv env_;
    TQelScriptedUIService* servicio_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDM* dm_ = nullptr;
};
