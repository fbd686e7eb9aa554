// An ordinary user, working through the role PENDREL_USUARIO, inserts rows whose numbering
// procedure or dictionary default the datasets find by name: the demo's, and those an
// administrator adds later and hands to the role with Z_CONCEDER_RUTINAS_ROL. A name the user
// plants in the dictionary never hands the role a step of the chain.
#include "datasets/qelibdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/db/fields.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class RutinasRolTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"grant PENDREL_USUARIO to LUCIA", "insert into USUARIO (CODIGO) values ('LUCIA')",
              "insert into DS_PEDIDOS (SERIE, NUMERO) values ('A', 7)"});
        // The administrator's session stays out of the way of LUCIA's.
        tr->Commit();
        lucia.SetDatabaseName(file.connectionString());
        lucia.SetLoginPrompt(false);
        lucia.Params().Add(QStringLiteral("user_name=LUCIA"));
        lucia.Params().Add(QStringLiteral("sql_role_name=PENDREL_USUARIO"));
        lucia.Params().Add(QStringLiteral("lc_ctype=UTF8"));
        lucia.Open();
        luciaTr.SetDefaultDatabase(&lucia);
        luciaTr.StartTransaction();
    }
    void TearDown() override {
        if (luciaTr.Active())
            luciaTr.Rollback();
        lucia.Close();
        SqlFixture::TearDown();
    }
    // Statements of the administrator (DDL with PSQL bodies too), each committed.
    void Admin(std::initializer_list<const char*> statements) {
        for (const char* text : statements) {
            tr->StartTransaction();
            auto sql = Sql(QString::fromUtf8(text));
            sql->SetParamCheck(false);
            sql->ExecQuery();
            sql->Close();
            tr->Commit();
        }
    }
    // A statement of LUCIA's, committed.
    void Lucia(const QString& text) {
        TIBSQL sql;
        sql.SetDatabase(&lucia);
        sql.SetTransaction(&luciaTr);
        sql.SetSQLText(text);
        sql.ExecQuery();
        sql.Close();
        luciaTr.CommitRetaining();
    }
    // A dataset of LUCIA's over `table` whose key is `key`.
    std::unique_ptr<TQelIBDataSet> Tabla(const QString& table, const QStringList& columns,
                                         const QString& key) {
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(&lucia);
        ds->SetTransaction(&luciaTr);
        ds->SetSelectSQL(QStringLiteral("select * from ") + table);
        ds->SetInsertSQL(QStringLiteral("insert into ") + table + u'(' +
                         columns.join(QStringLiteral(", ")) + QStringLiteral(") values (:") +
                         columns.join(QStringLiteral(", :")) + u')');
        QStringList where;
        for (const QString& k : key.split(u','))
            where << k + QStringLiteral(" = :") + k;
        ds->SetRefreshSQL(QStringLiteral("select * from ") + table + QStringLiteral(" where ") +
                          where.join(QStringLiteral(" and ")));
        ds->PostSoloAlCambiar = true;
        return ds;
    }
    // What the role may run among `names`, as the administrator reads it.
    QString DelRol(const QString& names) {
        tr->StartTransaction();
        const QString value =
            Scalar(QStringLiteral("select coalesce(list(trim(RDB$RELATION_NAME), ','), '') from "
                                  "RDB$USER_PRIVILEGES where RDB$USER = 'PENDREL_USUARIO' and "
                                  "RDB$PRIVILEGE = 'X' and RDB$RELATION_NAME in (") +
                   names + u')');
        tr->Commit();
        return value;
    }

    TIBDatabase lucia;
    TIBTransaction luciaTr;
};

TEST_F(RutinasRolTest, TheRolesUserNumbersAnOrderAndFillsANoteFromTheDictionary) {
    auto pedidos =
        Tabla(QStringLiteral("DS_PEDIDOS"), {"SERIE", "NUMERO"}, QStringLiteral("SERIE,NUMERO"));
    pedidos->Open();
    ASSERT_EQ(pedidos->CampoInc, QStringLiteral("NUMERO"));
    pedidos->Insert(); // GEN_DS_PEDIDOS_NUMERO, found by name
    EXPECT_EQ(pedidos->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 8);
    pedidos->FieldByName(QStringLiteral("SERIE"))->SetAsString(QStringLiteral("A"));
    pedidos->Post();

    auto notas = Tabla(QStringLiteral("DS_NOTAS"), {"ID", "AUTOR", "TEXTO"}, QStringLiteral("ID"));
    notas->Open();
    notas->Insert();
    EXPECT_EQ(notas->FieldByName(QStringLiteral("AUTOR"))->AsString(), "LUCIA"); // "A:"
    notas->FieldByName(QStringLiteral("TEXTO"))->SetAsString(QStringLiteral("hola"));
    notas->Post(); // "P:" gives the key
    luciaTr.Commit();

    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral(
                  "select list(SERIE || NUMERO) from (select * from DS_PEDIDOS order by NUMERO)")),
              "A7,A8");
    EXPECT_EQ(Scalar(QStringLiteral("select ID || ' ' || AUTOR || ' ' || TEXTO from DS_NOTAS")),
              "1 LUCIA hola");
}

TEST_F(RutinasRolTest, AnAdministratorsNewNumberingAndDefaultAreTheRolesAfterTheStep) {
    // A table numbered per group by GEN_<table>, whose origin comes from an "A:" default.
    Admin({"create table DS_TAREAS (GRUPO varchar(5) not null, NRO NUM_NUMERADOR not null, "
           "ORIGEN varchar(63), constraint PK_DS_TAREAS primary key (GRUPO, NRO))",
           "grant select, insert, update, delete on DS_TAREAS to role PENDREL_USUARIO",
           "create procedure GEN_DS_TAREAS (GRUPO varchar(5), NRO integer) returns (V integer) "
           "as begin select coalesce(max(NRO), 0) + 100 from DS_TAREAS where GRUPO = :GRUPO "
           "into :V; end",
           "create procedure DS_ORIGEN_TAREA returns (ORIGEN varchar(63)) as begin ORIGEN = "
           "'tarea de ' || CURRENT_USER; end",
           "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
           "('DS_TAREAS', 'ORIGEN', 'A:DS_ORIGEN_TAREA')"});
    luciaTr.Commit();
    luciaTr.StartTransaction();
    {
        // Before the step the user is refused, as every ordinary user was with the demo's.
        auto tareas = Tabla(QStringLiteral("DS_TAREAS"), {"GRUPO", "NRO", "ORIGEN"},
                            QStringLiteral("GRUPO,NRO"));
        tareas->Open();
        EXPECT_TRUE(ErrorOf([&] { tareas->Insert(); }).contains(QStringLiteral("no permission")));
    }
    luciaTr.Rollback();

    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("execute procedure Z_CONCEDER_RUTINAS_ROL")), "2");
    tr->Commit();
    // Reconnected, as the user starts the program again.
    lucia.Close();
    lucia.Open();
    luciaTr.StartTransaction();
    auto tareas =
        Tabla(QStringLiteral("DS_TAREAS"), {"GRUPO", "NRO", "ORIGEN"}, QStringLiteral("GRUPO,NRO"));
    tareas->Open();
    tareas->Insert();
    EXPECT_EQ(tareas->FieldByName(QStringLiteral("NRO"))->AsInteger(), 100);
    EXPECT_EQ(tareas->FieldByName(QStringLiteral("ORIGEN"))->AsString(), "tarea de LUCIA");
    tareas->FieldByName(QStringLiteral("GRUPO"))->SetAsString(QStringLiteral("X"));
    tareas->Post();
    luciaTr.Commit();
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("select GRUPO || NRO || ' ' || ORIGEN from DS_TAREAS")),
              "X100 tarea de LUCIA");
}

TEST_F(RutinasRolTest, NamesPlantedInTheDictionaryNeverHandTheRoleAStepOfTheChain) {
    // A step of the chain named in the dictionary as the program names the routines it runs:
    // the role may not write the dictionary, and what an administrator (or a database of
    // before, when the role could) wrote there does not hand the role the step either.
    const char* plantados[] = {
        "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
        "('DS_NOTAS', 'TEXTO', 'A:SII_TBAI_CREAR_REGISTRO')",
        "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
        "('DS_PEDIDOS', 'FECHA', 'P:sii_tbai_datos_registro=execute procedure x')",
        "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
        "('DS_PEDIDOS', 'CLIENTE', 'A:Z_CONCEDER_RUTINAS_ROL')",
        "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
        "('SII_TBAI', 'NUMERO', 'P:SII_TBAI_SIGUIENTE')"};
    for (const char* sql : plantados) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(ErrorOf([&] {
                        Lucia(QString::fromLatin1(sql));
                    }).contains(QStringLiteral("no permission")));
        Admin({sql});
    }
    const QString pasos = QStringLiteral(
        "'SII_TBAI_CREAR_REGISTRO', 'SII_TBAI_DATOS_REGISTRO', 'SII_TBAI_SIGUIENTE', "
        "'Z_CONCEDER_RUTINAS_ROL'");
    ASSERT_EQ(DelRol(pasos), "");
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("execute procedure Z_CONCEDER_RUTINAS_ROL")), "0");
    tr->Commit();
    EXPECT_EQ(DelRol(pasos), "");
    // Nor may the user run the step itself.
    EXPECT_TRUE(ErrorOf([&] {
                    Lucia(QStringLiteral("execute procedure Z_CONCEDER_RUTINAS_ROL"));
                }).contains(QStringLiteral("no permission")));
}

} // namespace
