// The main window's record card of a field (AbrirFicha): the table and key parameters built from
// the field's browse settings, the single-key field of a Firebird dataset, and the card asked for
// by the focused field's shortcut.
#include "companyforms.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/forms/formchild.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "support/progfiles.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A main window that records what it was asked to open.
class FichaPrincipal : public TFormPrincipal {
public:
    // Stands in for the real opening: the arguments are logged, the form pointer is kept and
    // nothing is shown. The unnamed bool is left out of the log, so no test here can check it.
    TQelFormBase* AbrirFormTabla(TQelFormBase* form, const QString& tabla, const QString& excluir,
                                 const QString& valores, bool, int id,
                                 const QString& params) override {
        // Joined as table, exclusions, values, parameters and id. An empty part leaves two bars
        // side by side, as in "FART|||ID==7|0", where exclusions and values are both empty.
        llamadas << QStringList{tabla, excluir, valores, params, QString::number(id)}.join("|");
        formulario = form;
        // A null return plays an opening that was refused, which AbrirFicha must turn into false.
        return abrir ? form : nullptr;
    }
    QStringList llamadas;
    TQelFormBase* formulario = nullptr;
    bool abrir = true;
};

class Ficha : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterDataSetHooks();
        ExecSql(db_, "create table FART (ID integer not null primary key, NOMBRE varchar(20))");
        ExecSql(db_, "insert into FART values (7, 'siete')");
        app_ = env_.Start<TQelAppOpt>(db_.connectionString());
        principal_ = new FichaPrincipal();
        // Both pointers refer to the same window; principal_ keeps the derived type so that the
        // tests can read llamadas and set abrir.
        ventana_ = principal_;
        ventana_->AfterConstruction();
        dmp_ = std::make_unique<TDMPrincipal>(nullptr, app_.get());
        dmp_->DataModuleCreate();
        ProcessEvents();
        dm_ = dmp_->DMAt(0);
        ASSERT_NE(dm_, nullptr);
        form_ = qobject_cast<TFormChild*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormChild(o); }, 0,
            QString()));
        mt_ = new TQelMemoryTable(form_);
        mt_->FieldDefs().Add("EMPRESA", ftString, 10);
        mt_->FieldDefs().Add("DELEG", ftString, 10);
        mt_->FieldDefs().Add("CLIENTE", ftString, 10);
        mt_->Open();
        // DELEG is left null on purpose, so that one of the two browse keys has no value.
        mt_->AppendRecord({"E1", Variant::Null(), "C7"});
        cliente_ = mt_->FieldByName("CLIENTE");
        // OjearDatos and OjearExcluir pair up by position: EMPRESA feeds EMP and DELEG feeds DEL.
        // OjearCampo names the key that takes the field's own value, here CODIGO==C7.
        cliente_->setProperty("OjearTabla", "CLIENTES");
        cliente_->setProperty("OjearCampo", "CODIGO");
        cliente_->setProperty("OjearDatos", "EMPRESA;DELEG");
        cliente_->setProperty("OjearExcluir", "EMP;DEL");
    }

    FichaPrincipal* principal_ = nullptr;
    QPointer<TFormChild> form_;
    TQelMemoryTable* mt_ = nullptr;
    TField* cliente_ = nullptr;
};

TEST_F(Ficha, TheFieldsBrowseSettingsGiveTheTableAndItsKeys) {
    EXPECT_TRUE(principal_->AbrirFicha(form_, cliente_, false, 4, QString()));
    // DEL has no value: only EMP goes into the key parameters, then the field itself.
    EXPECT_EQ(principal_->llamadas, QStringList{"CLIENTES|EMP;DEL|E1;|EMP==E1;CODIGO==C7|4"});

    principal_->llamadas.clear();
    principal_->abrir = false;
    // The caller's own parameters go ahead of the derived ones, so X==1 comes before EMP==E1. The
    // call is still logged although its result is null.
    EXPECT_FALSE(principal_->AbrirFicha(form_, cliente_, false, 0, QStringLiteral("X==1")));
    EXPECT_EQ(principal_->llamadas, QStringList{"CLIENTES|EMP;DEL|E1;|X==1;EMP==E1;CODIGO==C7|0"});

    principal_->llamadas.clear();
    mt_->Edit();
    cliente_->Clear();
    // abrir is still false here, so the empty log, not the false result, shows that no opening was
    // attempted.
    EXPECT_FALSE(principal_->AbrirFicha(form_, cliente_, false, 0, QString()));
    EXPECT_TRUE(principal_->llamadas.isEmpty()) << "a null field opens nothing";
}

// ID has no browse settings, so the table comes from the dataset's select and the condition from
// its key: FART and ID==7.
TEST_F(Ficha, ASingleKeyFieldOpensItsOwnTable) {
    auto* ds = new TQelIBDataSet(form_);
    ds->SetDatabase(dm_->IBDBProd()->Connection());
    ds->SetTransaction(form_->IBT());
    ds->SetSelectSQL(QStringLiteral("select * from FART"));
    ds->Open();
    // The case under test needs a key of exactly one field; with another count the expectations
    // below would mean nothing.
    ASSERT_EQ(ds->PKFields().Count(), 1);
    EXPECT_TRUE(principal_->AbrirFicha(form_, ds->FieldByName("ID"), false, 0, QString()));
    EXPECT_EQ(principal_->llamadas, QStringList{"FART|||ID==7|0"});
}

TEST_F(Ficha, ShiftF6OnAFieldAsksTheMainWindowForItsCard) {
    TDataSource src;
    src.SetDataSet(mt_);
    auto* edit = new TQelDBEdit(form_->PanelCenter());
    edit->SetDataSource(&src);
    edit->SetDataField("CLIENTE");
    edit->setGeometry(130, 10, 120, 22);
    edit->show();
    ventana_->show();
    // A widget takes the keyboard focus only in the active window, so the activation comes before
    // setFocus.
    QApplication::setActiveWindow(ventana_);
    edit->setFocus();
    ProcessEvents();
    QTest::keyClick(edit, Qt::Key_F6, Qt::ShiftModifier);
    ProcessEvents();
    EXPECT_EQ(principal_->llamadas, QStringList{"CLIENTES|EMP;DEL|E1;|EMP==E1;CODIGO==C7|0"});
    EXPECT_EQ(principal_->formulario, form_.data());
    // src lives on the stack while the edit belongs to the form's panel; deleting the edit here
    // keeps it from outliving the source it points to.
    delete edit;
}

} // namespace
