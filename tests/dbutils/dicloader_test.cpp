// The dictionary loader against the embedded engine: a company database with the dictionary
// schema, a few tables of its own and dictionary rows for them.
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicloader.h"
#include "dbutils/dictionary/qellookupsql.h"
#include "fbaccess/iberrors.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"
#include "support/testconnection.h"
#include "support/tracecapture.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A form as the loader sees it: the owner of the dataset, with the design name of its class.
class TestForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString NameDesign MEMBER nameDesign)
public:
    QString nameDesign;
};

// The boolean properties that are set, in a fixed order.
QString Flags(const TCampo& c) {
    QStringList f;
    const std::pair<bool, const char*> flags[] = {
        {!c.Visible, "oculto"},      {c.SoloLectura, "SoloLectura"},
        {c.SoloLecturaSinc, "Sinc"}, {c.ProtegerLectura, "PL"},
        {c.ProtegerEscritura, "PE"}, {c.EsContrasena, "EsContrasena"},
        {c.Codigo, "Codigo"},        {c.CorregirCIF, "CorregirCIF"},
        {c.EsCif, "EsCif"},          {c.Sino, "Sino"},
        {c.Numerador, "Numerador"},  {c.Generador, "Generador"},
        {c.Refrescar, "Refrescar"},  {c.WildCard, "WildCard"}};
    for (const auto& [set, name] : flags)
        if (set)
            f << QLatin1String(name);
    return f.join(u' ');
}

class DicLoaderTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({
            "create table CLIENTES (ID integer not null primary key, CODIGO COD_CODIGO, NOMBRE "
            "varchar(40), NIF CIF_NIF, ACTIVO NOS_SINO, NUMERO NUM_NUMERADOR, CONTADOR "
            "GEN_GENERADOR, IMPORTE numeric(15,2), CLAVE varchar(20))",
            "comment on column CLIENTES.NOMBRE is 'Revise el nombre'",
            "create table FACTURAS (SERIE varchar(5) not null, NUMERO integer not null, CLIENTE "
            "integer, CODIGO varchar(10), constraint PK_FACTURAS primary key (NUMERO, SERIE))",
            "create table W_CLIENTES (ID integer, CODIGO varchar(10), EXTRA integer)",
            "create table BR3_DATOS (COD_EMPRESA integer, VALOR integer)",
            "create procedure P_CLIENTES (DESDE integer) returns (COD_X varchar(10), NOMBRE "
            "varchar(40)) as begin suspend; end",
            "insert into Z_TABLAS_TEMPORALES values ('W_CLIENTES', 'CLIENTES')",
            "insert into Z_DIC_TABLAS (NOMBRE, DESCRIPCION, GRAN_TABLA, PROTEGER_NO_NULO, "
            "TREE_VIEW, CAMPO_FILTRAR, SEPARAR_PROC, SELECT_SQL, MENU_ADICIONAL) values "
            "('CLIENTES', 'Clientes', 'S', 'N', 'CODIGO\\resto', 'NOMBRE', 'P_SEPARAR', "
            "'select * from clientes', 'Menu1' || ascii_char(13) || ascii_char(10) || 'Menu2')",
            "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, DESCRIPCION, "
            "ANCHURA, POSICION, VALOR_DEFECTO, OJEAR_TABLA, OJEAR_DESC, REFRESCAR, "
            "FILTRO_POR_DEFECTO, AYUDA, MIN_NRO_DIGITOS, COD_AGRUP_CONSOLIDACION) values "
            "('CLIENTES', 'CODIGO', 'Código', 'Código del cliente', 10, 2, 'C0', "
            "'PROVEEDORES/;', 'NOMBRE:30', 'S', '>A', 'Ayuda del código', -2, 'G1')",
            "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VISIBLE, "
            "SOLO_LECTURA, ES_CONTRASENA, CAMPO_ETIQUETA, OJEAR_DESC) values ('CLIENTES', "
            "'NOMBRE', 'Nombre', 'S', 'S', 'S', 'CODIGO', 'DESC:xx')",
            "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, POSICION) values "
            "('FACTURAS', 'CODIGO', 'Cód. factura', 5)",
            "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) values "
            "('P_CLIENTES', 'NOMBRE', 'Nombre proc')",
            "insert into Z_DIC_CAMPOS_FORM (COD_FORM, NOMBRE_TABLA, NOMBRE_CAMPO, "
            "FILTRO_POR_DEFECTO) values ('FORMFACTURAS', 'CLIENTES', 'CODIGO', '>B')",
            // The connected user's own row, and rows for everybody.
            "insert into Z_CAMPOS_PROTEGIDOS values ('CLIENTES', 'NIF', 'SYSDBA', 'N', 'S', "
            "NULL)",
            "insert into Z_CAMPOS_PROTEGIDOS values ('CLIENTES', 'ACTIVO', 'PUBLIC', 'S', 'N', "
            "NULL)",
            "insert into Z_CAMPOS_PROTEGIDOS values ('CLIENTES', 'NUMERO', 'PUBLIC', 'S', 'N', "
            "'ID > 5')",
            "insert into Z_CAMPOS_PROTEGIDOS values ('CLIENTES', 'CONTADOR', 'SYSDBA', 'S', 'S', "
            "NULL)",
            "insert into Z_CAMPOS_PROTEGIDOS values ('CLIENTES', 'CONTADOR', 'PUBLIC', 'S', 'N', "
            "NULL)",
            "insert into Z_SINC_CAMPOS values ('CLIENTES', 'CLAVE')",
        });
    }

    // A dictionary dataset on the fixture's connection and transaction.
    TQelIBDataSet* DataSet(const QString& sql, QObject* parent) {
        auto* dataSet = new TQelIBDataSet(parent);
        dataSet->SetDatabase(db.get());
        dataSet->SetTransaction(tr.get());
        dataSet->SetSelectSQL(sql);
        return dataSet;
    }
    void SetApplication(const char* code) {
        Sql(QStringLiteral("execute procedure Z_SET_CONEXION('%1', null, null, null, null, null)")
                .arg(QLatin1String(code)))
            ->ExecQuery();
    }

    QObject owner;
};

struct FieldCase {
    const char* campo;
    const char* nombreCampo;
    const char* etiqueta;
    int anchura;
    int posicion;
    const char* flags;
};

TEST_F(DicLoaderTest, SingleTableDataSetTakesEveryColumnFromTheDictionaryRows) {
    auto* dataSet =
        DataSet(QStringLiteral("select id, codigo, nombre, nif, activo, numero, "
                               "contador, importe, clave, codigo as otro from clientes"),
                &owner);
    dataSet->PKFields().Add(QStringLiteral("STALE"));
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    const FieldCase cases[] = {
        {"ID", "ID", "", 0, -1, ""},
        {"CODIGO", "CODIGO", "Código", 10, 2, "Codigo Refrescar"},
        // A column selected twice gets a field under each name.
        {"OTRO", "CODIGO", "Código", 10, 2, "Codigo Refrescar"},
        {"NOMBRE", "NOMBRE", "Nombre", 0, -1, "oculto SoloLectura EsContrasena"},
        // The user's own row: hidden value, still writable.
        {"NIF", "NIF", "", 0, -1, "PL Codigo CorregirCIF EsCif"},
        // The row for everybody forbids writing: the field is read-only.
        {"ACTIVO", "ACTIVO", "", 0, -1, "SoloLectura PE Codigo Sino"},
        // ... unless a condition limits the protection to some rows.
        {"NUMERO", "NUMERO", "", 0, -1, "PE Numerador"},
        // The user's own row wins over the row for everybody.
        {"CONTADOR", "CONTADOR", "", 0, -1, "Generador"},
        {"IMPORTE", "IMPORTE", "", 0, -1, ""},
        {"CLAVE", "CLAVE", "", 0, -1, "Sinc"},
    };
    ASSERT_EQ(dic.Count(), int(std::size(cases)));
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.campo);
        const TCampo* campo = dic.FindCampo(QLatin1String(c.campo));
        ASSERT_NE(campo, nullptr);
        EXPECT_EQ(campo->NombreTabla, QStringLiteral("CLIENTES"));
        EXPECT_EQ(campo->NombreCampo, QLatin1String(c.nombreCampo));
        EXPECT_EQ(campo->Etiqueta, QString::fromUtf8(c.etiqueta));
        EXPECT_EQ(campo->Anchura, c.anchura);
        EXPECT_EQ(campo->Posicion(), c.posicion);
        EXPECT_EQ(Flags(*campo), QLatin1String(c.flags));
        EXPECT_EQ(campo->TabTitulo, QStringLiteral("Clientes"));
        EXPECT_TRUE(campo->TabGranTabla);
    }
    // Every selected column's output name is a field.
    for (int i = 0; i < dic.SelectedFieldCount(); ++i)
        EXPECT_NE(dic.FindCampo(dic.GetSelectedField(i)->Name), nullptr);

    const TCampo& codigo = *dic.FindCampo(QStringLiteral("CODIGO"));
    EXPECT_EQ(codigo.Descripcion, QStringLiteral("Código del cliente"));
    EXPECT_EQ(codigo.Ayuda, QStringLiteral("Ayuda del código"));
    EXPECT_EQ(codigo.ValDefecto, QStringLiteral("C0"));
    EXPECT_EQ(codigo.OjearTabla, QStringLiteral("PROVEEDORES"));
    EXPECT_EQ(codigo.OjearMultiSelDelim, QStringLiteral(";"));
    EXPECT_EQ(codigo.OjearDescCampo, QStringLiteral("NOMBRE"));
    EXPECT_EQ(codigo.OjearDescAnchura, 30);
    EXPECT_EQ(codigo.FiltroPorDefecto, QStringLiteral(">A"));
    EXPECT_EQ(codigo.MinScale, 2);
    EXPECT_EQ(codigo.AgrupConsolidacion, QStringLiteral("G1"));

    const TCampo& nombre = *dic.FindCampo(QStringLiteral("NOMBRE"));
    EXPECT_EQ(nombre.CampoEtiqueta, QStringLiteral("CODIGO"));
    EXPECT_EQ(nombre.OjearDescCampo, QStringLiteral("DESC"));
    EXPECT_EQ(nombre.OjearDescAnchura, 0);
    EXPECT_EQ(nombre.Advertencia, QStringLiteral("Revise el nombre"));
    EXPECT_EQ(nombre.MinScale, -1);
    EXPECT_EQ(nombre.RDBFieldLength, 160); // 40 characters of UTF8

    EXPECT_EQ(dic.FindCampo(QStringLiteral("NUMERO"))->CondProteger, QStringLiteral("ID > 5"));

    const TCampo& importe = *dic.FindCampo(QStringLiteral("IMPORTE"));
    EXPECT_EQ(importe.RDBFieldType, 16);
    EXPECT_EQ(importe.RDBFieldSubType, 1);
    EXPECT_EQ(importe.RDBFieldPrecision, 15);
    EXPECT_EQ(importe.RDBFieldScale, 2);

    EXPECT_EQ(dic.Titulo, QStringLiteral("Clientes"));
    EXPECT_TRUE(dic.GranTabla);
    EXPECT_FALSE(dic.ProtegerNoNulo);
    EXPECT_EQ(dic.TreeView, QStringLiteral("CODIGO\\resto"));
    EXPECT_EQ(dic.CampoFiltrar, QStringLiteral("NOMBRE"));
    EXPECT_EQ(dic.SepararProc, QStringLiteral("P_SEPARAR"));
    EXPECT_EQ(dic.SelectSQL, QStringLiteral("select * from clientes"));
    ASSERT_NE(dic.MenusAdicionales(), nullptr);
    EXPECT_EQ(dic.MenusAdicionales()->ToQStringList(),
              QStringList({QStringLiteral("Menu1"), QStringLiteral("Menu2")}));
    EXPECT_TRUE(dic.SincDest);
    EXPECT_TRUE(dic.HayAdvertencias());
    EXPECT_FALSE(dic.ExisteDicPersonal);
    EXPECT_FALSE(dic.LeerSiempre);
    EXPECT_EQ(dataSet->PKFields().ToQStringList(), QStringList{QStringLiteral("ID")});
    // The caller's transaction stays as it was.
    EXPECT_TRUE(tr->Active());
}

TEST_F(DicLoaderTest, ReadOnlyQueryAndStatementGetNoDomainFlagsDefaultsOrRefresh) {
    const QString sql = QStringLiteral("select codigo, nif from clientes");
    TQelIBQuery query;
    query.SetDatabase(db.get());
    query.SetTransaction(tr.get());
    query.SetSQLText(sql);
    TIBSQL statement;
    statement.SetDatabase(db.get());
    statement.SetTransaction(tr.get());
    statement.SetSQLText(sql);

    for (QObject* object : {static_cast<QObject*>(&query), static_cast<QObject*>(&statement)}) {
        SCOPED_TRACE(object->metaObject()->className());
        TDicInterno dic;
        TStringList pk;
        EXPECT_EQ(LeeDicInt(object, &dic, false, &pk), 0);
        ASSERT_EQ(dic.Count(), 2);
        const TCampo& codigo = *dic.FindCampo(QStringLiteral("CODIGO"));
        EXPECT_EQ(codigo.Etiqueta, QStringLiteral("Código"));
        EXPECT_EQ(Flags(codigo), QString());
        EXPECT_EQ(codigo.ValDefecto, QString());
        EXPECT_EQ(Flags(*dic.FindCampo(QStringLiteral("NIF"))), QStringLiteral("PL"));
        EXPECT_EQ(pk.ToQStringList(), QStringList{QStringLiteral("ID")});
    }
}

TEST_F(DicLoaderTest, JoinGroupsFieldsByTableAndAlias) {
    auto* dataSet = DataSet(QStringLiteral("select a.codigo, b.codigo, b.numero from clientes a "
                                           "join facturas b on b.cliente = a.id"),
                            &owner);
    TraceCapture trace;
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    const QStringList lines = trace.Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("LeeDicInterno CLIENTES('CODIGO')...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("LeeDicInterno FACTURAS('CODIGO','NUMERO')...")));
    ASSERT_EQ(dic.Count(), 3);
    EXPECT_EQ(dic.GetCampo(0)->Campo(), QStringLiteral("CODIGO"));

    const TCampo& a = *dic.FindCampo(QStringLiteral("CODIGO"));
    EXPECT_EQ(a.NombreTabla, QStringLiteral("CLIENTES"));
    EXPECT_EQ(a.Etiqueta, QStringLiteral("Código"));
    EXPECT_EQ(a.Posicion(), 2);
    const TCampo& b = *dic.FindCampo(QStringLiteral("CODIGO1"));
    EXPECT_EQ(b.NombreTabla, QStringLiteral("FACTURAS"));
    EXPECT_EQ(b.NombreCampo, QStringLiteral("CODIGO"));
    EXPECT_EQ(b.Etiqueta, QStringLiteral("Cód. factura"));
    // Positions come only from the main table's dictionary.
    EXPECT_EQ(b.Posicion(), -1);
    EXPECT_TRUE(b.TabTitulo.isEmpty());
    EXPECT_EQ(dic.FindCampo(QStringLiteral("NUMERO"))->NombreTabla, QStringLiteral("FACTURAS"));
    EXPECT_EQ(dataSet->PKFields().ToQStringList(), QStringList{QStringLiteral("ID")});
}

TEST_F(DicLoaderTest, PrimaryKeyColumnsComeInKeyOrderAlsoForAMainTableWithoutSelectedColumns) {
    // FACTURAS is the main table, yet only CLIENTES columns are selected.
    auto* dataSet = DataSet(QStringLiteral("select c.nombre from facturas f join clientes c on "
                                           "c.id = f.cliente"),
                            &owner);
    LeeDicInterno(dataSet, false);
    EXPECT_EQ(dataSet->PKFields().ToQStringList(),
              QStringList({QStringLiteral("NUMERO"), QStringLiteral("SERIE")}));
}

TEST_F(DicLoaderTest, TemporaryTableReadsTheDictionaryOfItsSource) {
    auto* dataSet = DataSet(QStringLiteral("select id, codigo, extra from w_clientes"), &owner);
    TraceCapture trace;
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    ASSERT_EQ(dic.SelectedTableCount(), 1);
    EXPECT_EQ(dic.GetSelectedTable(0)->SourceTableName, QStringLiteral("CLIENTES"));
    EXPECT_TRUE(trace.Lines().contains(QStringLiteral("  tabla temporal W_CLIENTES->CLIENTES")));
    ASSERT_EQ(dic.Count(), 3);
    const TCampo& codigo = *dic.FindCampo(QStringLiteral("CODIGO"));
    EXPECT_EQ(codigo.NombreTabla, QStringLiteral("CLIENTES"));
    EXPECT_EQ(codigo.Etiqueta, QStringLiteral("Código"));
    EXPECT_EQ(codigo.Posicion(), 2);
    // A column the source lacks still gets a plain field.
    const TCampo& extra = *dic.FindCampo(QStringLiteral("EXTRA"));
    EXPECT_EQ(extra.NombreTabla, QStringLiteral("CLIENTES"));
    EXPECT_EQ(extra.NombreCampo, QStringLiteral("EXTRA"));
    EXPECT_TRUE(extra.Visible);
    EXPECT_TRUE(trace.Lines().contains(
        QStringLiteral("...campo CLIENTES.EXTRA(EXTRA) no existe en el dic. interno, se crea...")));
    EXPECT_EQ(dataSet->PKFields().ToQStringList(), QStringList{QStringLiteral("ID")});
}

TEST_F(DicLoaderTest, MemoryTableTakesEveryColumnAndCommitsTheTransactionItStarted) {
    struct Case {
        const char* tableName;
        int extraFields; // company and user columns of a temporary table
    };
    for (const Case& c : {Case{"CLIENTES", 0}, Case{"W_CLIENTES", 2}}) {
        SCOPED_TRACE(c.tableName);
        tr->Commit();
        TQelMemoryTable table;
        table.TableName = QLatin1String(c.tableName);
        table.IBTransaction = tr.get();
        TDicInterno dic;
        TStringList pk;
        LeeDicInt(&table, &dic, false, &pk);

        EXPECT_FALSE(tr->Active());
        ASSERT_EQ(dic.Count(), 9 + c.extraFields);
        if (c.extraFields) {
            EXPECT_EQ(dic.GetCampo(0)->Campo(), QStringLiteral("NOMBRE_INSTALACION"));
            EXPECT_EQ(dic.GetCampo(0)->Etiqueta, QStringLiteral("Empresa"));
            EXPECT_EQ(dic.GetCampo(1)->Campo(), QStringLiteral("COD_USUARIO"));
            EXPECT_EQ(dic.GetCampo(1)->Etiqueta, QStringLiteral("Usuario"));
        }
        const TCampo& codigo = *dic.FindCampo(QStringLiteral("CODIGO"));
        EXPECT_EQ(codigo.NombreTabla, QStringLiteral("CLIENTES"));
        EXPECT_EQ(codigo.Etiqueta, QStringLiteral("Código"));
        EXPECT_EQ(codigo.Posicion(), 2);
        EXPECT_FALSE(codigo.Codigo); // domain flags are for editable datasets
        EXPECT_EQ(dic.SelectedFieldCount(), 0);
        EXPECT_TRUE(dic.FindCampo(QStringLiteral("CLAVE"))->SoloLecturaSinc);
        EXPECT_EQ(pk.ToQStringList(), QStringList{QStringLiteral("ID")});
        tr->StartTransaction();
    }
}

TEST_F(DicLoaderTest, DatabaseErrorsReachTheCallerAndTheStartedTransactionIsStillEnded) {
    Exec({"drop procedure Z_SINC_CAMPOS_RO"});
    tr->Commit();
    TQelMemoryTable table;
    table.TableName = QStringLiteral("CLIENTES");
    table.IBTransaction = tr.get();
    TDicInterno dic;
    EXPECT_THROW(LeeDicInt(&table, &dic, false, nullptr), EIBInterBaseError);
    EXPECT_FALSE(tr->Active());
    tr->StartTransaction();
}

TEST_F(DicLoaderTest, PersonalLayoutOfTheFormOverridesTheDictionaryWithTheUsersOwnValues) {
    Exec({"insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, VISIBLE, "
          "POS_X, POS_Y, ANCHURA, POSICION, ORDER_BY) values ('QELVO', 'FORMFACTURAS', "
          "'QRYCLIENTES', 'CODIGO', 'N', 10, 20, 120, 3, 1)",
          "insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, VISIBLE) "
          "values ('QELVO', 'FORMFACTURAS', 'QRYCLIENTES', 'NOMBRE', 'S')",
          "insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, ORDER_BY) "
          "values ('QELVO', 'FORMFACTURAS', 'QRYCLIENTES', 'FANTASMA', 0)",
          "insert into Z_FORM_CAMPO_USUARIO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, "
          "COD_USUARIO, VISIBLE, ANCHURA) values ('QELVO', 'FORMFACTURAS', 'QRYCLIENTES', "
          "'CODIGO', 'SYSDBA', 'S', 200)",
          "insert into Z_FORM_CAMPO_USUARIO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, "
          "COD_USUARIO, VISIBLE) values ('QELVO', 'FORMFACTURAS', 'QRYCLIENTES', 'NOMBRE', "
          "'OTRO', 'N')"});
    SetApplication("QELVO");
    TestForm form;
    form.setObjectName(QStringLiteral("frmClientes"));
    form.nameDesign = QStringLiteral("FormFacturas_2");
    auto* dataSet = DataSet(QStringLiteral("select id, codigo, nombre from clientes"), &form);
    dataSet->setObjectName(QStringLiteral("qryClientes"));

    TraceCapture trace;
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    EXPECT_TRUE(dic.ExisteDicPersonal);
    const TCampo& codigo = *dic.FindCampo(QStringLiteral("CODIGO"));
    EXPECT_TRUE(codigo.Visible);      // the user's 'S' over the form's 'N'
    EXPECT_EQ(codigo.AnchuraPx, 200); // the user's width
    EXPECT_EQ(codigo.Anchura, 10);    // the dictionary's width in characters stays
    EXPECT_EQ(codigo.PosX, 10);
    EXPECT_EQ(codigo.PosY, 20);
    EXPECT_EQ(codigo.Posicion(), 3);
    EXPECT_EQ(codigo.OrderByPos, 1);
    // The form's own default filter for the column.
    EXPECT_EQ(codigo.FiltroPorDefecto, QStringLiteral(">B"));
    // Hidden by the dictionary, shown by the layout (another user's row does not count).
    EXPECT_TRUE(dic.FindCampo(QStringLiteral("NOMBRE"))->Visible);
    EXPECT_TRUE(trace.Lines().contains(QStringLiteral("Leer QELVO.FORMFACTURAS.QRYCLIENTES.CODIGO."
                                                      "Posicion: 3")));
    // A layout field the dictionary lacks is created.
    ASSERT_EQ(dic.Count(), 4);
    EXPECT_NE(dic.FindCampo(QStringLiteral("FANTASMA")), nullptr);
    EXPECT_TRUE(trace.Lines().contains(QStringLiteral(
        "LeeDicInterno no encuentra el dic. interno para el formulario FORMFACTURAS, el dataset "
        "QRYCLIENTES y el campo FANTASMA, que si existe en el dic. del formulario (Z_FORM...).")));
}

TEST_F(DicLoaderTest, ApplicationCodeIsReadOncePerConnection) {
    Exec({"insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, VISIBLE) "
          "values ('QELVO', 'FORMCLIENTES', 'QRY', 'CODIGO', 'N')"});
    QObject form;
    form.setObjectName(QStringLiteral("FormClientes_1")); // no design name: the component name
    auto* dataSet = DataSet(QStringLiteral("select codigo from clientes"), &form);
    dataSet->setObjectName(QStringLiteral("qry"));
    const auto personal = [&] {
        LeeDicInterno(dataSet, false);
        return dataSet->DicInterno()->ExisteDicPersonal;
    };

    SetApplication("QELVO");
    EXPECT_TRUE(personal());
    // Kept for the connection ...
    SetApplication("OTRA");
    EXPECT_TRUE(personal());
    // ... and read again after a reconnection.
    tr->Commit();
    db->Close();
    db->Open();
    tr->StartTransaction();
    SetApplication("OTRA");
    EXPECT_FALSE(personal());
    // A second connection has its own.
    TIBDatabase db2;
    TIBTransaction tr2;
    SetUpTestConnection(db2, file.connectionString(), nullptr);
    db2.Open();
    tr2.SetDefaultDatabase(&db2);
    tr2.StartTransaction();
    TIBSQL set;
    set.SetDatabase(&db2);
    set.SetTransaction(&tr2);
    set.SetSQLText(QStringLiteral("execute procedure Z_SET_CONEXION('QELVO', null, null, null, "
                                  "null, null)"));
    set.ExecQuery();
    auto* other = new TQelIBDataSet(&form);
    other->setObjectName(QStringLiteral("qry"));
    other->SetDatabase(&db2);
    other->SetTransaction(&tr2);
    other->SetSelectSQL(QStringLiteral("select codigo from clientes"));
    LeeDicInterno(other, false);
    EXPECT_TRUE(other->DicInterno()->ExisteDicPersonal);
    EXPECT_FALSE(personal());
    delete other;

    // A form name longer than the layout keys has no layout, and is no error.
    form.setObjectName(QString(70, u'F'));
    EXPECT_FALSE(personal());
    tr2.Commit();
    db2.Close();
}

// Each thread has its own connection and statement; both load at the same time, many times.
TEST_F(DicLoaderTest, ConnectionsOnTwoThreadsKeepTheirOwnApplicationCodes) {
    Exec({"insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, VISIBLE) "
          "values ('QELVO', 'FORMCLIENTES', 'QRY', 'CODIGO', 'N')"});
    tr->Commit();
    const QString path = file.connectionString();
    const auto worker = [path](const char* application, int& personal) {
        TIBDatabase database;
        TIBTransaction transaction;
        SetUpTestConnection(database, path, nullptr);
        database.Open();
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        {
            TIBSQL set;
            set.SetDatabase(&database);
            set.SetTransaction(&transaction);
            set.SetSQLText(QStringLiteral("execute procedure Z_SET_CONEXION('%1', null, null, "
                                          "null, null, null)")
                               .arg(QLatin1String(application)));
            set.ExecQuery();
            QObject form;
            form.setObjectName(QStringLiteral("FormClientes"));
            TIBSQL statement(&form);
            statement.setObjectName(QStringLiteral("qry"));
            statement.SetDatabase(&database);
            statement.SetTransaction(&transaction);
            statement.SetSQLText(QStringLiteral("select codigo from clientes"));
            for (int i = 0; i < 10; ++i) {
                TDicInterno dic;
                LeeDicInt(&statement, &dic, false, nullptr);
                personal += dic.ExisteDicPersonal ? 1 : 0;
            }
        }
        transaction.Commit();
        database.Close();
    };
    int withLayout = 0;
    int without = 0;
    std::thread first(worker, "QELVO", std::ref(withLayout));
    std::thread second(worker, "OTRA", std::ref(without));
    first.join();
    second.join();
    EXPECT_EQ(withLayout, 10);
    EXPECT_EQ(without, 0);
    tr->StartTransaction();
}

// Connections opened, used and destroyed over and over on two threads at once. The cache of
// application codes keeps a link per connection, and a lookup on any thread drops the links of
// destroyed connections: it must never read (or free) a link that another thread's database is
// still unlinking. A steady thread runs sessions without pause; each short-lived worker runs one
// and ends with its connection destroyed, and the steady thread runs a whole session after that.
// Nothing orders the two threads but the cache's own lock (the waits below are relaxed on
// purpose), so a thread sanitizer sees any access to a link outside that lock.
TEST_F(DicLoaderTest, ConnectionsComingAndGoingOnTwoThreadsKeepTheirOwnApplicationCodes) {
    Exec({"insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, VISIBLE) "
          "values ('QELVO', 'FORMCLIENTES', 'QRY', 'CODIGO', 'N')"});
    tr->Commit();
    const QString path = file.connectionString();
    // Opens a connection, loads a statement's dictionary twice (the second time the application
    // code comes from the cache) and destroys the connection; the loads that found the layout.
    const auto session = [path](const char* application, bool disconnectFirst) {
        int personal = 0;
        TIBDatabase database;
        TIBTransaction transaction;
        SetUpTestConnection(database, path, nullptr);
        database.Open();
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        {
            TIBSQL set;
            set.SetDatabase(&database);
            set.SetTransaction(&transaction);
            set.SetSQLText(QStringLiteral("execute procedure Z_SET_CONEXION('%1', null, null, "
                                          "null, null, null)")
                               .arg(QLatin1String(application)));
            set.ExecQuery();
            QObject form;
            form.setObjectName(QStringLiteral("FormClientes"));
            TIBSQL statement(&form);
            statement.setObjectName(QStringLiteral("qry"));
            statement.SetDatabase(&database);
            statement.SetTransaction(&transaction);
            statement.SetSQLText(QStringLiteral("select codigo from clientes"));
            for (int i = 0; i < 2; ++i) {
                TDicInterno dic;
                LeeDicInt(&statement, &dic, false, nullptr);
                personal += dic.ExisteDicPersonal ? 1 : 0;
            }
        }
        transaction.Commit();
        if (disconnectFirst)
            database.Close(); // otherwise the destructor closes it
        return personal;
    };
    const auto failure = [](const std::exception& e) {
        const auto* ours = dynamic_cast<const Exception*>(&e);
        return ours ? ours->Message() : QString::fromLocal8Bit(e.what());
    };

    std::atomic<bool> stop{false};
    std::atomic<int> steadySessions{0};
    std::atomic<bool> steadyFailed{false};
    QString steadyError;
    int withLayout = 0;
    std::thread steady([&] {
        try {
            for (int n = 0; !stop.load(); ++n) {
                withLayout += session("QELVO", n % 2 == 0);
                steadySessions.fetch_add(1, std::memory_order_relaxed);
            }
        } catch (const std::exception& e) {
            steadyError = failure(e);
            steadyFailed.store(true, std::memory_order_relaxed);
        }
    });
    constexpr int kWorkers = 8;
    int without = 0;
    QString workerError;
    for (int round = 0; round < kWorkers && workerError.isEmpty(); ++round) {
        std::thread worker([&] {
            try {
                without += session("OTRA", round % 2 == 0);
            } catch (const std::exception& e) {
                workerError = failure(e);
            }
        });
        worker.join();
        // The steady thread starts and ends a whole session after the worker's end.
        const int seen = steadySessions.load(std::memory_order_relaxed);
        while (steadySessions.load(std::memory_order_relaxed) < seen + 2 &&
               !steadyFailed.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }
    stop.store(true);
    steady.join();
    ASSERT_TRUE(workerError.isEmpty()) << workerError.toStdString();
    ASSERT_TRUE(steadyError.isEmpty()) << steadyError.toStdString();
    EXPECT_EQ(withLayout, 2 * steadySessions.load());
    EXPECT_EQ(without, 0);
    tr->StartTransaction();
}

TEST_F(DicLoaderTest, DynamicTableTitlesComeFromItsHeaderLines) {
    Exec({"insert into TABLA_DINAMICA_CAB values (0, 'Concepto', 'Detalle')",
          "insert into TABLA_DINAMICA_CAB values (1, 'Enero', NULL)",
          "insert into TABLA_DINAMICA_CAB values (2, 'Febrero', '2026')",
          "insert into TABLA_DINAMICA (NRO_LINEA, TITULO_1, TITULO_2) values (1, 'a', 'b')"});
    auto* dataSet = DataSet(QStringLiteral("select * from tabla_dinamica"), &owner);
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    EXPECT_TRUE(dic.LeerSiempre);
    const struct {
        const char* campo;
        const char* etiqueta;
        bool visible;
    } cases[] = {{"TITULO_1", "Concepto", true},
                 {"TITULO_2", "Detalle", true},
                 {"V1", "Enero", true},
                 {"V2", "Febrero 2026", true},
                 {"V3", "", false},
                 {"V12", "", false},
                 {"NRO_LINEA", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.campo);
        const TCampo* campo = dic.FindCampo(QLatin1String(c.campo));
        ASSERT_NE(campo, nullptr);
        EXPECT_EQ(campo->Etiqueta, QLatin1String(c.etiqueta));
        EXPECT_EQ(campo->Visible, c.visible);
        EXPECT_TRUE(campo->WildCard); // listed from the catalogue for "*"
    }

    // Without a line that has a second title, that column is hidden.
    Exec({"update TABLA_DINAMICA set TITULO_2 = NULL"});
    LeeDicInterno(dataSet, false);
    EXPECT_FALSE(dataSet->DicInterno()->FindCampo(QStringLiteral("TITULO_2"))->Visible);

    // A gap in the header lines leaves its value column untitled.
    Exec({"delete from TABLA_DINAMICA_CAB where NRO_LINEA = 2",
          "insert into TABLA_DINAMICA_CAB values (4, 'Abril', NULL)"});
    LeeDicInterno(dataSet, false);
    EXPECT_FALSE(dataSet->DicInterno()->FindCampo(QStringLiteral("V2"))->Visible);
    EXPECT_FALSE(dataSet->DicInterno()->FindCampo(QStringLiteral("V3"))->Visible);
    EXPECT_EQ(dataSet->DicInterno()->FindCampo(QStringLiteral("V4"))->Etiqueta,
              QStringLiteral("Abril"));
}

TEST_F(DicLoaderTest, ProceduresAndCompanyTablesFollowTheirOwnRules) {
    auto* proc = DataSet(QStringLiteral("select cod_x, nombre from p_clientes(:desde)"), &owner);
    proc->PKFields().Add(QStringLiteral("KEPT"));
    LeeDicInterno(proc, false);
    const TDicInterno& dic = *proc->DicInterno();
    ASSERT_NE(dic.FindCampo(QStringLiteral("NOMBRE")), nullptr);
    EXPECT_EQ(dic.FindCampo(QStringLiteral("NOMBRE"))->Etiqueta, QStringLiteral("Nombre proc"));
    EXPECT_EQ(dic.FindCampo(QStringLiteral("NOMBRE"))->NombreTabla, QStringLiteral("P_CLIENTES"));
    // A procedure's parameter name stands for its domain.
    EXPECT_TRUE(dic.FindCampo(QStringLiteral("COD_X"))->Codigo);
    // The input parameter has its field too.
    ASSERT_NE(dic.FindCampo(QStringLiteral("DESDE")), nullptr);
    EXPECT_EQ(dic.FindCampo(QStringLiteral("DESDE"))->NombreTabla, QStringLiteral("P_CLIENTES"));
    // A procedure has no primary key: the list is left alone.
    EXPECT_EQ(proc->PKFields().ToQStringList(), QStringList{QStringLiteral("KEPT")});

    // A dataset that executes the procedure: every parameter, input and output.
    auto* exec = DataSet(QStringLiteral("execute procedure P_CLIENTES 1"), &owner);
    LeeDicInterno(exec, false);
    ASSERT_EQ(exec->DicInterno()->Count(), 3);
    for (const char* name : {"DESDE", "COD_X", "NOMBRE"})
        EXPECT_EQ(exec->DicInterno()->FindCampo(QLatin1String(name))->NombreTabla,
                  QStringLiteral("P_CLIENTES"));

    auto* br3 = DataSet(QStringLiteral("select cod_empresa, valor from br3_datos"), &owner);
    LeeDicInterno(br3, false);
    const TCampo& empresa = *br3->DicInterno()->FindCampo(QStringLiteral("COD_EMPRESA"));
    EXPECT_FALSE(empresa.Visible);
    EXPECT_EQ(empresa.FiltroPorDefecto, QStringLiteral("=@EMPRESA"));
    EXPECT_TRUE(br3->DicInterno()->FindCampo(QStringLiteral("VALOR"))->Visible);
}

// The system filters of a join: each field's filter is written on its own table's alias (both
// tables have a CODIGO column), and the dictionary's filter, the fields' filters joined with
// " AND ", selects the right rows when the engine runs it.
TEST_F(DicLoaderTest, SystemFiltersOfAJoinQualifyTheirAliasAndSelectTheRightRows) {
    Exec({"update Z_DIC_CAMPOS set FILTRO_DEL_SISTEMA = '<>''''' where NOMBRE_TABLA = 'CLIENTES' "
          "and NOMBRE_CAMPO = 'CODIGO'",
          "update Z_DIC_CAMPOS set FILTRO_DEL_SISTEMA = 'F1,X' where NOMBRE_TABLA = 'FACTURAS' "
          "and NOMBRE_CAMPO = 'CODIGO'",
          // The form's own system filter of a number column.
          "insert into Z_DIC_CAMPOS_FORM (COD_FORM, NOMBRE_TABLA, NOMBRE_CAMPO, "
          "FILTRO_DEL_SISTEMA) values ('FORMJOIN', 'FACTURAS', 'NUMERO', '1')",
          "insert into CLIENTES (ID, CODIGO) values (1, 'C1')",
          "insert into CLIENTES (ID, CODIGO) values (2, NULL)",
          "insert into FACTURAS values ('A', 1, 1, 'F1a')",  // every filter holds
          "insert into FACTURAS values ('B', 10, 1, 'F1b')", // number 10 is not 1
          "insert into FACTURAS values ('C', 1, 2, 'X1')",   // the client has no code
          "insert into FACTURAS values ('D', 1, 1, 'Z')",    // code neither F1... nor X...
          "insert into FACTURAS values ('E', 1, 1, 'X2')"});
    TestForm form;
    form.nameDesign = QStringLiteral("FormJoin");
    const QString from = QStringLiteral(" from clientes a join facturas b on b.cliente = a.id");
    auto* dataSet =
        DataSet(QStringLiteral("select a.codigo, b.codigo, b.numero, b.serie") + from, &form);
    dataSet->Prepare(); // as CrearDatasetDeSQL does: the columns' kinds are known
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    const struct {
        const char* campo;
        const char* filtro;
    } cases[] = {{"CODIGO", "A.CODIGO IS NOT NULL"},
                 {"CODIGO1", "B.CODIGO LIKE 'F1%' or B.CODIGO LIKE 'X%'"},
                 {"NUMERO", "B.NUMERO=1"},
                 {"SERIE", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.campo);
        const TCampo* campo = dic.FindCampo(QLatin1String(c.campo));
        ASSERT_NE(campo, nullptr);
        EXPECT_EQ(campo->FiltroDelSistema, QString::fromLatin1(c.filtro));
    }
    // The fields' filters in field order, an alternative kept together by parentheses.
    QStringList parts;
    for (int i = 0; i < dic.Count(); ++i) {
        const QString filter = dic.GetCampo(i)->FiltroDelSistema;
        if (!filter.isEmpty())
            parts << (filter.contains(QLatin1String(" or ")) ? u'(' + filter + u')' : filter);
    }
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(dic.FiltroDelSistema, parts.join(QStringLiteral(" AND ")));

    auto rows = Sql(QStringLiteral("select b.serie") + from + QStringLiteral(" where ") +
                    dic.FiltroDelSistema + QStringLiteral(" order by b.serie"));
    QStringList series;
    for (rows->ExecQuery(); !rows->Eof(); rows->Next())
        series << rows->Fields(0).AsString();
    EXPECT_EQ(series, QStringList({QStringLiteral("A"), QStringLiteral("E")}));

    // Reloading gives the same dictionary, not a second copy of the filter; also when the
    // transaction is not active (the loader starts it before it analyses the statement: without
    // the analysis the dictionary would describe every column of the main table instead).
    const QString first = dic.FiltroDelSistema;
    tr->Commit();
    LeeDicInterno(dataSet, false);
    EXPECT_FALSE(tr->Active());
    EXPECT_EQ(dataSet->DicInterno()->Count(), 4);
    EXPECT_EQ(dataSet->DicInterno()->FiltroDelSistema, first);

    // A system filter that is no condition stops the load: no dataset runs without it.
    tr->StartTransaction();
    Exec({"update Z_DIC_CAMPOS_FORM set FILTRO_DEL_SISTEMA = '5..' where COD_FORM = 'FORMJOIN'"});
    tr->Commit();
    EXPECT_EQ(
        ErrorOf([&] { LeeDicInterno(dataSet, false); }),
        QStringLiteral("El filtro \"5..\" del campo NUMERO está incompleto: falta un valor."));
    EXPECT_FALSE(tr->Active());
    tr->StartTransaction();
}

// The dictionary's extension rows of a group's columns are read in one statement, whatever the
// names: an apostrophe, a comma (which the column list cannot carry), and a list longer than
// the statement takes. Every column gets its own values, none another's.
TEST_F(DicLoaderTest, EveryColumnGetsItsOwnDefaultFilterWhateverItsNameOrHowManyThereAre) {
    QStringList wide;
    for (int i = 0; i < 300; ++i) // 9000 characters of names and commas
        wide << QStringLiteral("COLUMNA_LARGA_LLENA_LISTA_%1").arg(i, 3, 10, QLatin1Char('0'));
    const auto run = [&](const QString& text) {
        Sql(text)->ExecQuery();
        tr->Commit();
        tr->StartTransaction();
    };
    Exec({"create table T_NOMBRES (UNO integer, \"O'NEIL\" integer, DOS integer)",
          "create table T_COMA (UNO integer, \"DOS,TRES\" integer)"});
    run("create table T_ANCHA (" + wide.join(QStringLiteral(" integer, ")) + " integer)");
    const auto filter = [&](const char* table, const QString& column, const QString& value) {
        run(QStringLiteral("insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, "
                           "FILTRO_POR_DEFECTO) values ('%1', '%2', '%3')")
                .arg(QLatin1String(table), QString(column).replace(u'\'', QStringLiteral("''")),
                     value));
    };
    filter("T_NOMBRES", "UNO", ">1");
    filter("T_NOMBRES", "O'NEIL", ">2");
    filter("T_NOMBRES", "DOS", ">3");
    filter("T_COMA", "UNO", ">4");
    filter("T_COMA", "DOS,TRES", ">5");
    for (int i = 0; i < wide.size(); i += 99)
        filter("T_ANCHA", wide[i], QStringLiteral(">%1").arg(i));

    const struct {
        QString select;
        QList<std::pair<QString, QString>> expected; // field, default filter
    } cases[] = {
        {"select UNO, \"O'NEIL\", DOS from T_NOMBRES",
         {{"UNO", ">1"}, {"O'NEIL", ">2"}, {"DOS", ">3"}}},
        {"select UNO, \"DOS,TRES\" from T_COMA", {{"UNO", ">4"}, {"DOS,TRES", ">5"}}},
        {"select " + wide.join(u',') + " from T_ANCHA",
         {{wide[0], ">0"}, {wide[1], ""}, {wide[99], ">99"}, {wide[297], ">297"}, {wide[299], ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select.left(40).toStdString());
        auto* dataSet = DataSet(c.select, &owner);
        LeeDicInterno(dataSet, false);
        for (const auto& [field, value] : c.expected) {
            SCOPED_TRACE(field.toStdString());
            const TCampo* campo = dataSet->DicInterno()->FindCampo(field);
            ASSERT_NE(campo, nullptr);
            EXPECT_EQ(campo->FiltroPorDefecto, value);
        }
    }
}

// Lookups completed from the catalogue by the loader, and the description statement built from
// them, run on the engine.
TEST_F(DicLoaderTest, LookupFieldsGetTheirKeyColumnAndARunnableDescriptionStatement) {
    Exec({"create table ARTICULOS (EMPRESA integer not null, CODIGO varchar(10) not null, NOMBRE "
          "varchar(40), constraint PK_ARTICULOS primary key (EMPRESA, CODIGO))",
          "create table LINEAS (ID integer not null primary key, EMPRESA integer, ARTICULO "
          "varchar(10), ART_FIJO varchar(10), ART_SQL varchar(10), CLIENTE integer references "
          "CLIENTES (ID))",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA, OJEAR_DESC) values "
          "('LINEAS', 'ARTICULO', 'ARTICULOS', 'NOMBRE:30')",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA, OJEAR_DESC) values "
          "('LINEAS', 'ART_FIJO', 'ARTICULOS:1', 'NOMBRE')",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_TABLA, OJEAR_SQL_SELECT, "
          "OJEAR_DESC) values ('LINEAS', 'ART_SQL', 'ARTICULOS', 'SELECT CODIGO, NOMBRE FROM "
          "ARTICULOS WHERE EMPRESA = :EMPRESA', 'NOMBRE:40')",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, OJEAR_DESC) values ('LINEAS', "
          "'CLIENTE', 'NOMBRE')",
          "insert into ARTICULOS values (1, 'T', 'Tornillo')",
          "insert into ARTICULOS values (2, 'T', 'Tuerca')",
          "insert into CLIENTES (ID, NOMBRE) values (7, 'Ana')"});
    auto* dataSet = DataSet(
        QStringLiteral("select id, articulo, art_fijo, art_sql, cliente from lineas"), &owner);
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();

    const struct {
        const char* campo;
        const char* tabla;
        const char* datos;
        const char* excluir;
        const char* clave;
        int anchura;
        const char* descSQL;
        const char* descripcion; // for EMPRESA 2, CODIGO T, CLIENTE 7
    } cases[] = {
        // Nothing excluded: the first key column.
        {"ARTICULO", "ARTICULOS", "", "", "EMPRESA", 30,
         "select max(NOMBRE) from ARTICULOS where CODIGO = :ARTICULO", "Tuerca"},
        // One fixed value fixes the first key column.
        {"ART_FIJO", "ARTICULOS", "1", "EMPRESA", "CODIGO", 0,
         "select max(NOMBRE) from ARTICULOS where CODIGO = :ART_FIJO", "Tuerca"},
        // The statement's first column; its condition on the other key column is kept.
        {"ART_SQL", "ARTICULOS", "", "", "CODIGO", 40,
         "select max(NOMBRE) from ARTICULOS where CODIGO = :ART_SQL and EMPRESA = :EMPRESA",
         "Tuerca"},
        // No lookup: the foreign key gives table and condition.
        {"CLIENTE", "", "", "", "", 0, "select max(NOMBRE) from CLIENTES where ID = :CLIENTE",
         "Ana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.campo);
        const TCampo* campo = dic.FindCampo(QLatin1String(c.campo));
        ASSERT_NE(campo, nullptr);
        EXPECT_EQ(campo->OjearTabla, QString::fromLatin1(c.tabla));
        EXPECT_EQ(campo->OjearDatos, QString::fromLatin1(c.datos));
        EXPECT_EQ(campo->OjearExcluir, QString::fromLatin1(c.excluir));
        EXPECT_EQ(campo->OjearCampo, QString::fromLatin1(c.clave));
        EXPECT_EQ(campo->OjearDescCampo, QStringLiteral("NOMBRE"));
        EXPECT_EQ(campo->OjearDescAnchura, c.anchura);

        QString sql;
        GetOjearDescSQL(tr.get(), campo->NombreTabla, campo->NombreCampo, campo->OjearTabla,
                        campo->OjearSQL, campo->OjearDescCampo, sql);
        EXPECT_EQ(sql, QString::fromLatin1(c.descSQL));
        auto description = Sql(sql);
        description->Prepare();
        for (int i = 0; i < description->Params().Count(); ++i) {
            TIBXSQLVAR& param = description->Params()[i];
            if (param.Name() == QLatin1String("EMPRESA"))
                param.SetAsInteger(2);
            else if (param.Name() == QLatin1String("CLIENTE"))
                param.SetAsInteger(7);
            else
                param.SetAsString(QStringLiteral("T"));
        }
        description->ExecQuery();
        EXPECT_EQ(description->Fields(0).AsString(), QString::fromLatin1(c.descripcion));
    }
}

TEST_F(DicLoaderTest, DatabaseWithoutDictionaryKeepsTheAnalysisAndFillsThePrimaryKey) {
    Exec({"drop procedure Z_GET_DIC_CAMPOS_EXT", "drop table Z_DIC_TABLAS"});
    auto* dataSet = DataSet(QStringLiteral("select id, nombre from clientes"), &owner);
    dataSet->PKFields().Add(QStringLiteral("STALE"));
    LeeDicInterno(dataSet, false);
    const TDicInterno& dic = *dataSet->DicInterno();
    EXPECT_EQ(dic.Count(), 0);
    EXPECT_EQ(dic.SelectedFieldCount(), 2);
    EXPECT_EQ(dic.SelectedTableCount(), 1);
    EXPECT_EQ(dataSet->PKFields().ToQStringList(), QStringList{QStringLiteral("ID")});
}

// A dictionary is kept per connection after its first load. What a dataset sees is what a load
// would read now: a change committed on another connection shows at the next open (an
// uncommitted one does not), a change of the catalogue too, and the loading transaction's own
// uncommitted change shows at once without being kept for later loads.
TEST_F(DicLoaderTest, KeptDictionaryFollowsEveryChangeVisibleToTheLoadingTransaction) {
    // Each open is a new dataset, as each form that opens one has.
    std::unique_ptr<TQelIBDataSet> dataSet;
    const auto open = [&] {
        dataSet.reset(DataSet(QStringLiteral("select id, codigo, nombre from clientes"), nullptr));
        dataSet->setObjectName(QStringLiteral("qry"));
        dataSet->Open();
        return dataSet->FieldByName(QStringLiteral("CODIGO"))->DisplayLabel() + u'|' +
               dataSet->FieldByName(QStringLiteral("ID"))->DisplayLabel();
    };
    const auto restart = [&] {
        dataSet.reset();
        tr->Commit();
        tr->StartTransaction();
    };
    DicLoaderForgetDictionaries(db.get());
    EXPECT_EQ(open(), QStringLiteral("Código|ID"));
    EXPECT_EQ(DicLoaderKeptDictionaries(db.get()), 1);
    EXPECT_EQ(open(), QStringLiteral("Código|ID"));

    TIBDatabase db2;
    TIBTransaction tr2;
    SetUpTestConnection(db2, file.connectionString(), nullptr);
    db2.Open();
    tr2.SetDefaultDatabase(&db2);
    tr2.StartTransaction();
    TIBSQL change;
    change.SetDatabase(&db2);
    change.SetTransaction(&tr2);
    change.SetSQLText(QStringLiteral("update Z_DIC_CAMPOS set ETIQUETA = 'Cliente' where "
                                     "NOMBRE_TABLA = 'CLIENTES' and NOMBRE_CAMPO = 'CODIGO'"));
    change.ExecQuery();
    restart();
    EXPECT_EQ(open(), QStringLiteral("Código|ID")); // not committed yet
    tr2.Commit();
    restart();
    EXPECT_EQ(open(), QStringLiteral("Cliente|ID"));

    // The catalogue: a wider column changes no dictionary table.
    const auto length = [&] {
        return dataSet->DicInterno()->FindCampo(QStringLiteral("NOMBRE"))->RDBFieldLength;
    };
    const int before = length();
    tr2.StartTransaction();
    change.SetSQLText(QStringLiteral("alter table CLIENTES alter NOMBRE type varchar(60)"));
    change.ExecQuery();
    tr2.Commit();
    restart();
    open();
    EXPECT_EQ(length(), before / 40 * 60);

    // The loading transaction's own change, then taken back.
    Sql(QStringLiteral("update Z_DIC_CAMPOS set ETIQUETA = 'Propio' where NOMBRE_TABLA = "
                       "'CLIENTES' and NOMBRE_CAMPO = 'CODIGO'"))
        ->ExecQuery();
    EXPECT_EQ(open(), QStringLiteral("Propio|ID"));
    dataSet.reset();
    tr->Rollback();
    tr->StartTransaction();
    EXPECT_EQ(open(), QStringLiteral("Cliente|ID"));
    dataSet.reset();
    db2.Close();
}

TEST_F(DicLoaderTest, WrongObjectsNoDictionaryOrNoTransactionLoadNothing) {
    const QString wrong = QStringLiteral(
        "...LeeDicInt (ibDSet no es de tipo correcto o no se ha asignado dicInterno)");
    auto* dataSet = DataSet(QStringLiteral("select id from clientes"), &owner);
    QObject plain;
    TDicInterno dic;
    {
        TraceCapture trace;
        EXPECT_EQ(LeeDicInt(&plain, &dic, false, nullptr), 0);
        EXPECT_EQ(LeeDicInt(dataSet, nullptr, false, nullptr), 0);
        EXPECT_EQ(LeeDicInt(nullptr, &dic, false, nullptr), 0);
        EXPECT_EQ(trace.Lines().count(wrong), 3);
    }
    EXPECT_EQ(dic.Count(), 0);

    TQelIBDataSet loose;
    loose.SetSelectSQL(QStringLiteral("select id from clientes"));
    TraceCapture trace;
    EXPECT_EQ(LeeDicInt(&loose, &dic, false, nullptr), 0);
    EXPECT_EQ(dic.Count(), 0);
    EXPECT_EQ(trace.Lines().last(), QStringLiteral("...LeeDicInt"));
}

} // namespace

#include "dicloader_test.moc"
