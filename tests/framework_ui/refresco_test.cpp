// The refresh register of child forms between two connections to one company database: the
// registration rows under each connection, the conditions handed to the registered datasets and
// the timer's tick that commits and re-reads.
#include "companyforms.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/modules/refresco.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/progfiles.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A second attachment to the company database: "another connection".
class OtraConexion {
public:
    // Only the attachment is opened here. The transaction merely gets its default database,
    // because Ejecutar starts and ends one for each statement.
    explicit OtraConexion(const TestDatabase& db) {
        db_.SetDatabaseName(db.connectionString());
        db_.SetLoginPrompt(false);
        db_.Params().Add(QStringLiteral("user_name=") + TestDatabase::user());
        db_.Open();
        tr_.SetDefaultDatabase(&db_);
    }
    // The transaction can still be active here only if a statement threw between StartTransaction
    // and Commit in Ejecutar. It is then rolled back before the attachment closes.
    ~OtraConexion() {
        if (tr_.Active())
            tr_.Rollback();
        db_.Close();
    }
    // Runs one statement in a transaction of its own and commits it, so each call reads what the
    // application's connection has committed by then, and its own changes are visible there
    // afterwards. Each row comes back as one string with its columns joined by a bar, such as
    // "7|FORMREF|RART" for connection 7.
    QStringList Ejecutar(const QString& sql) {
        tr_.StartTransaction();
        QStringList filas;
        {
            // The inner block destroys the query before the commit, so no cursor is left open on
            // the transaction.
            TIBSQL q;
            q.SetDatabase(&db_);
            q.SetTransaction(&tr_);
            q.SetSQLText(sql);
            for (q.ExecQuery(); !q.Eof(); q.Next()) {
                QStringList c;
                for (int i = 0; i < q.FieldCount(); ++i)
                    c << q.Fields(i).AsString();
                filas << c.join(QLatin1Char('|'));
            }
        }
        tr_.Commit();
        return filas;
    }

private:
    // Declared before the transaction so that it is destroyed after it: tr_ holds a pointer to
    // this database.
    TIBDatabase db_;
    TIBTransaction tr_;
};

class Refresco : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterDataSetHooks();
        ExecSql(db_, "create table RART (ID integer not null primary key, NOMBRE varchar(20))");
        for (const char* sql :
             {"insert into RART values (1, 'uno')", "insert into RART values (2, 'dos')",
              "insert into RART values (3, 'tres')"})
            ExecSql(db_, QString::fromLatin1(sql));
        AbrirPrincipal();
        form_ = Form("FORMREF");
        otra_ = std::make_unique<OtraConexion>(db_);
    }
    // The second attachment goes first, before the base fixture takes down what it set up.
    void TearDown() override {
        otra_.reset();
        CompanyForms::TearDown();
    }
    // Opens a child form through the application's own path and names it afterwards. The object
    // name is what ends up in COD_FORM, so it has to be set before any dataset is registered.
    TFormChild* Form(const char* nombre) {
        auto* f = qobject_cast<TFormChild*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormChild(o); }, 0,
            QString()));
        f->setObjectName(QString::fromLatin1(nombre));
        return f;
    }
    // Opens a dataset over RART that the form owns and that reads in the form's own transaction.
    // Datasets of one form therefore share a transaction, and what they see of other connections'
    // changes depends on it. The object name is deliberately free to differ from the table name.
    TQelIBDataSet* DataSet(TFormChild* f, const char* nombre) {
        auto* ds = new TQelIBDataSet(f);
        ds->setObjectName(QString::fromLatin1(nombre));
        ds->SetDatabase(dm_->IBDBProd()->Connection());
        ds->SetTransaction(f->IBT());
        ds->SetSelectSQL(QStringLiteral("select * from RART order by ID"));
        ds->SetModifySQL(QStringLiteral("update RART set NOMBRE = :NOMBRE where ID = :OLD_ID"));
        ds->Open();
        return ds;
    }
    // Asks the server for the id of the application's connection, the value expected in
    // ID_CONEXION. RDB$DATABASE holds a single row, so the query yields exactly one id.
    QString MiConexion() {
        TIBQuery* q = dm_->IBDBProd()->GetDefaultROQuery();
        q->SetSQLText(QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE"));
        q->Open();
        const QString id = q->Fields().Fields(0)->AsString();
        q->Close();
        return id;
    }
    // Moves the dataset's cursor to the row before reading it, so the id must exist in RART and
    // the previous position is lost.
    static QString Nombre(TDataSet* ds, int id) {
        ds->Locate(QStringLiteral("ID"), id);
        return ds->FieldByName(QStringLiteral("NOMBRE"))->AsString();
    }

    // Guarded pointer, since a test may close the form and have it destroyed before the fixture
    // ends.
    QPointer<TFormChild> form_;
    std::unique_ptr<OtraConexion> otra_;
};

TEST_F(Refresco, EachConnectionRegistersItsOwnRowsAndRemovesOnlyThem) {
    TQelIBDataSet* ds = DataSet(form_, "ART");
    form_->AddDSetRefresco(ds, QString());
    // The same registration again must not add an entry. No table name is given, yet the row
    // expected below says RART and not ART, so the name comes from the dataset's table and not
    // from its object name.
    form_->AddDSetRefresco(ds, QString());
    EXPECT_EQ(form_->Refrescos()->Count(), 1) << "one entry per table and dataset";
    const QString yo = MiConexion();
    EXPECT_EQ(otra_->Ejecutar("select ID_CONEXION, COD_FORM, NOMBRE_TABLA from "
                              "Z_CONEXION_REFRESCO"),
              QStringList{yo + "|FORMREF|RART"});

    // The other connection's form of the same name shows the same table.
    otra_->Ejecutar("update or insert into Z_CONEXION_REFRESCO (ID_CONEXION, COD_FORM, "
                    "NOMBRE_TABLA) values (CURRENT_CONNECTION, 'FORMREF', 'RART')");
    // Form and table are equal in both rows, so a count of 2 shows that the connection is part of
    // what identifies a row.
    EXPECT_EQ(otra_->Ejecutar("select count(*) from Z_CONEXION_REFRESCO").value(0), "2");

    form_->BorrarRefrescos();
    const QStringList quedan = otra_->Ejecutar("select ID_CONEXION from Z_CONEXION_REFRESCO");
    ASSERT_EQ(quedan.size(), 1);
    EXPECT_NE(quedan[0], yo);
    EXPECT_EQ(form_->Refrescos()->Count(), 0);
    EXPECT_EQ(form_->Refrescos()->DBCount(), 0);
}

TEST_F(Refresco, AChangeThroughAnotherConnectionReachesEveryDatasetOfTheTable) {
    TQelIBDataSet* a = DataSet(form_, "ART");
    TQelIBDataSet* b = DataSet(form_, "ART2");
    form_->AddDSetRefresco(a, QString());
    form_->AddDSetRefresco(b, QStringLiteral("RART"));
    // Two datasets, but one form transaction on one database, so each is counted once.
    EXPECT_EQ(form_->Refrescos()->TransCount(), 1);
    EXPECT_EQ(form_->Refrescos()->DBCount(), 1);

    otra_->Ejecutar("update RART set NOMBRE = 'cambiado' where ID = 2");
    QTimer* t = form_->TimRefresco();
    // Stopped by hand so that isActive() afterwards tells only whether the next call started it.
    t->stop();
    form_->RefrescarDataSet(QStringLiteral("RART;ID=2"));
    EXPECT_TRUE(t->isActive()) << "a new condition arms the timer";
    t->stop();
    form_->RefrescarDataSet(QStringLiteral("RART;ID=2"));
    EXPECT_FALSE(t->isActive()) << "a known one does not";

    // The tick is called directly, so the test does not wait for the interval.
    form_->TimRefrescoTimer();
    EXPECT_EQ(Nombre(a, 2), "cambiado");
    EXPECT_EQ(Nombre(b, 2), "cambiado");
    EXPECT_EQ(Nombre(a, 1), "uno");
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(t->interval(), 5000);
}

TEST_F(Refresco, ATickWhileADatasetIsEditedComesBackInASecond) {
    TQelIBDataSet* a = DataSet(form_, "ART");
    form_->AddDSetRefresco(a, QString());
    otra_->Ejecutar("update RART set NOMBRE = 'otro' where ID = 1");
    form_->RefrescarDataSet(QStringLiteral("RART;ID=1"));
    a->First();
    a->Edit();
    form_->TimRefrescoTimer();
    EXPECT_TRUE(form_->TimRefresco()->isActive());
    EXPECT_EQ(form_->TimRefresco()->interval(), 1000);
    EXPECT_EQ(a->State(), dsEdit) << "nothing was committed or re-read";
    a->Cancel();
    // No condition is handed over again: the postponed tick kept the pending one, and this tick
    // applies it now that the edit is over.
    form_->TimRefrescoTimer();
    EXPECT_EQ(Nombre(a, 1), "otro");
    EXPECT_EQ(form_->TimRefresco()->interval(), 5000);
}

TEST_F(Refresco, ALongFormNameRegistersNothingAndADestroyedDatasetLeavesTheRegister) {
    TFormChild* largo = Form("F123456789012345678901234567890123456789012345678901234567890");
    TQelIBDataSet* ds = DataSet(largo, "ART");
    largo->AddDSetRefresco(ds, QString());
    EXPECT_EQ(largo->Refrescos()->Count(), 0);
    EXPECT_EQ(otra_->Ejecutar("select count(*) from Z_CONEXION_REFRESCO").value(0), "0");

    TQelIBDataSet* a = DataSet(form_, "ART");
    form_->AddDSetRefresco(a, QString());
    EXPECT_EQ(form_->Refrescos()->TransCount(), 1);
    // Deleting the dataset drops its entry, and as it was the last one on its transaction, the
    // transaction leaves the register too. Index 0 is then already out of range for GetDB.
    delete a;
    EXPECT_EQ(form_->Refrescos()->Count(), 0);
    EXPECT_EQ(form_->Refrescos()->TransCount(), 0);
    try {
        form_->Refrescos()->GetDB(0);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TDSetsRefresco.GetDB: index out of bounds (0).");
    }
}

TEST_F(Refresco, ClosingAFormRemovesItsRowsOnlyWhenItGoes) {
    form_->AddDSetRefresco(DataSet(form_, "ART"), QString());
    TFormChild* otro = Form("FORMOTRO");
    otro->AddDSetRefresco(DataSet(otro, "ART"), QString());
    // Ordered by form name so that the comparison with a list does not depend on storage order.
    const QString filas = "select COD_FORM from Z_CONEXION_REFRESCO order by COD_FORM";
    ASSERT_EQ(otra_->Ejecutar(filas), (QStringList{"FORMOTRO", "FORMREF"}));

    // A close the form refuses keeps its registration.
    form_->OnClose = [](QObject*, TCloseAction& action) { action = caNone; };
    EXPECT_FALSE(form_->Close());
    EXPECT_EQ(otra_->Ejecutar(filas), (QStringList{"FORMOTRO", "FORMREF"}));

    form_->OnClose = nullptr;
    EXPECT_TRUE(form_->Close());
    EXPECT_EQ(otra_->Ejecutar(filas), QStringList{"FORMOTRO"}) << "the other form keeps its row";
}

} // namespace
