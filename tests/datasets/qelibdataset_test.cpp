// The dictionary datasets against the embedded engine, on the example tables of db/ (DS_...):
// field conversions, dressing from the dictionary, new-record keys, the commit policy and the
// table and query variants.
#include "base/qelutils.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "dbutils/dictionary/qeldatasethooks.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qeldicloader.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/component.h"
#include "platform/rtl/sysutils.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/sqlfixture.h"
#include "support/testconnection.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Tests that run each dataset class against real tables, with the fixture supplying the rows,
// ready-made datasets and a view from outside. SetUp seeds the rows whose values the expected
// results are worked out from. Clientes and Lineas then build closed datasets on the fixture's
// shared db and tr, and a test opens one, drives it as a user would and checks fields, state and
// events. What has really been committed is read through a second attachment, because the shared
// transaction also sees its own pending work.
class QelDataSetTest : public SqlFixture {
protected:
    // The figures matter to many tests: BLOQUEADO runs N, S, N over the three customers, the lines
    // of order A/1 go up in steps of 10000, and order A/7 is the only one. Adding a row here
    // shifts expected counts and next numbers, such as 8 for the next order or 40000 for the next
    // line.
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"insert into DS_CLIENTES (ID, CODIGO, NOMBRE, ACTIVO, PAIS, IMPORTE, BLOQUEADO, "
              "CLAVE) values (1, 'C1', 'Uno', 'S', 'ES', 1.5, 'N', 'abc')",
              "insert into DS_CLIENTES (ID, CODIGO, NOMBRE, ACTIVO, PAIS, IMPORTE, BLOQUEADO) "
              "values (2, 'C2', 'Dos', 'N', 'FR', 2, 'S')",
              "insert into DS_CLIENTES (ID, CODIGO, NOMBRE, BLOQUEADO) values (3, 'C3', 'Tres', "
              "'N')",
              "insert into DS_LINEAS values ('A', 1, 10000, 'X', 1)",
              "insert into DS_LINEAS values ('A', 1, 20000, 'Y', 1)",
              "insert into DS_LINEAS values ('A', 1, 30000, 'Z', 1)",
              "insert into DS_LINEAS values ('B', 1, 10000, 'W', 1)",
              "insert into DS_PEDIDOS (SERIE, NUMERO) values ('A', 7)"});
    }

    // Gives back a closed dataset, so a test can still change statements or properties before Open
    // applies the dictionary. It holds plain pointers to the fixture's db and tr and has to be
    // destroyed before them.
    std::unique_ptr<TQelIBDataSet> Clientes() {
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SetSelectSQL(QStringLiteral("select * from DS_CLIENTES order by ID"));
        // NOTAS is absent from the column list, so its dictionary default has no parameter to
        // travel in. The dictionary test relies on this to see the literal written into the
        // statement.
        ds->SetInsertSQL(QStringLiteral(
            "insert into DS_CLIENTES (ID, CODIGO, NOMBRE, NIF, ACTIVO, PAIS, IMPORTE, BLOQUEADO, "
            "CLAVE) values (:ID, :CODIGO, :NOMBRE, :NIF, :ACTIVO, :PAIS, :IMPORTE, :BLOQUEADO, "
            ":CLAVE)"));
        // Only NOMBRE is saved by an update; an edit of another field lives in the record but
        // would not reach the table. The OLD_ prefix binds the key as it was before the edit.
        ds->SetModifySQL(
            QStringLiteral("update DS_CLIENTES set NOMBRE = :NOMBRE where ID = :OLD_ID"));
        ds->SetRefreshSQL(QStringLiteral("select * from DS_CLIENTES where ID = :ID"));
        return ds;
    }

    // The condition picks the order whose lines are shown, and the transaction picks the user: by
    // default the fixture's, otherwise that of a second attachment.
    std::unique_ptr<TQelIBDataSet>
    Lineas(const QString& where = QStringLiteral("SERIE = 'A' and NUMERO = 1"),
           TIBTransaction* transaction = nullptr) {
        auto ds = std::make_unique<TQelIBDataSet>();
        transaction = transaction ? transaction : tr.get();
        // The database is taken from the transaction, so a dataset built for another user cannot
        // mix one attachment with the transaction of another.
        ds->SetDatabase(transaction->DefaultDatabase());
        ds->SetTransaction(transaction);
        // The ascending order by LINEA is needed by the numbering, which reads the rows next to
        // the cursor to find a free number.
        ds->SetSelectSQL(QStringLiteral("select * from DS_LINEAS where ") + where +
                         QStringLiteral(" order by LINEA"));
        ds->SetInsertSQL(QStringLiteral("insert into DS_LINEAS (SERIE, NUMERO, LINEA, ARTICULO) "
                                        "values (:SERIE, :NUMERO, :LINEA, :ARTICULO)"));
        ds->SetRefreshSQL(QStringLiteral("select * from DS_LINEAS where SERIE = :SERIE and "
                                         "NUMERO = :NUMERO and LINEA = :LINEA"));
        ds->SetModifySQL(QStringLiteral("update DS_LINEAS set ARTICULO = :ARTICULO where SERIE = "
                                        ":OLD_SERIE and NUMERO = :OLD_NUMERO and LINEA = "
                                        ":OLD_LINEA"));
        // Keeps Insert from posting at once. The new line stays in dsInsert, where its number can
        // be checked and SERIE and NUMERO typed before Post.
        ds->PostSoloAlCambiar = true;
        return ds;
    }

    // Rows of a table as another attachment sees them (committed work only).
    QString CommittedCount(const QString& table) {
        // A connection of its own is needed, since a query on the fixture's transaction would
        // count uncommitted rows as well.
        TIBDatabase other;
        SetUpTestConnection(other, file.connectionString(), nullptr);
        other.Open();
        TIBTransaction t;
        // With read_committed and rec_version the count takes the latest committed version of each
        // row and does not stop at rows another transaction has changed but not committed.
        t.Params().Add(QStringLiteral("read_committed"));
        t.Params().Add(QStringLiteral("rec_version"));
        t.SetDefaultDatabase(&other);
        t.StartTransaction();
        QString count;
        {
            // The inner block destroys the statement before its transaction is committed and the
            // connection closed.
            TIBSQL sql;
            sql.SetDatabase(&other);
            sql.SetTransaction(&t);
            // The text is appended as it is, so a caller may pass a condition along with the
            // table, as the PostAlSalir test does with "DS_CLIENTES where NOMBRE = 'Cambiado'".
            sql.SetSQLText(QStringLiteral("select count(*) from ") + table);
            sql.ExecQuery();
            count = sql.Fields(0).AsString();
            sql.Close();
        }
        t.Commit();
        other.Close();
        return count;
    }
};

// ---- field classes ----------------------------------------------------------------------------

struct TextCase {
    const char* name;
    // Copied one to one to the field's Codigo, SiNo, EsCif and CorregirCif before the input is
    // written.
    bool codigo, siNo, esCif, corregir;
    const char* input;
    const char* stored; // "<null>" for NULL; "!..." for an error message
};

// All cases reuse one field of one record in edit, so each starts by putting the field back to a
// known value. That value also shows whether a refused input leaves the old one alone.
TEST_F(QelDataSetTest, StringFieldConvertsWhatIsTyped) {
    // The code rows fix the edges of the conversion: trailing blanks go, but a text of blanks only
    // is kept, and only a to z are raised, so "ñandú" becomes "ñANDú". For SiNo, an input not
    // recognised as a yes becomes "N", while an empty one becomes NULL and not "N".
    const TextCase cases[] = {
        {"code trimmed and upper-cased", true, false, false, false, "ab12  ", "AB12"},
        {"code of blanks stays", true, false, false, false, "   ", "   "},
        {"code letters a-z only", true, false, false, false, "ñandú", "ñANDú"},
        {"yes s", false, true, false, false, "s", "S"},
        {"yes si", false, true, false, false, "si", "S"},
        {"yes sí lower-case accent folded", false, true, false, false, "sí", "S"},
        {"yes SÍ", false, true, false, false, "SÍ", "S"},
        {"yes 1", false, true, false, false, "1", "S"},
        {"no", false, true, false, false, "no", "N"},
        {"anything else", false, true, false, false, "x", "N"},
        {"empty clears even with SiNo", false, true, false, false, "", "<null>"},
        {"empty clears even with Codigo", true, false, false, false, "", "<null>"},
        {"valid NIF", false, false, true, false, "12345678Z", "12345678Z"},
        {"wrong NIF corrected", false, false, true, true, "12345678A", "12345678Z"},
        {"wrong NIF refused", false, false, true, false, "12345678A",
         "!El CIF/NIF introducido no es correcto."},
    };
    auto ds = Clientes();
    ds->Open();
    ds->Edit();
    auto* f = qobject_cast<TQelIBStringField*>(ds->FieldByName(QStringLiteral("NOTAS")));
    // ASSERT and not EXPECT, because the pointer is used straight after and a null one would end
    // the whole run.
    ASSERT_NE(f, nullptr);
    // The dictionary marks NOTAS read-only when the dataset opens, so the field has to be released
    // before the cases can write to it.
    f->SetReadOnly(false);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags go off before "previo" is written. Left on from the last case, SiNo would
        // store "N" and Codigo "PREVIO", and the check after a refused input would compare with
        // the wrong text.
        f->Codigo = f->SiNo = f->EsCif = false;
        f->SetAsString(QStringLiteral("previo"));
        f->Codigo = c.codigo;
        f->SiNo = c.siNo;
        f->EsCif = c.esCif;
        f->CorregirCif = c.corregir;
        // ErrorOf turns a thrown error into its message and gives an empty text when nothing was
        // thrown, so one call serves both kinds of case.
        const QString error = ErrorOf([&] { f->SetAsString(QString::fromUtf8(c.input)); });
        const QString expected = QString::fromUtf8(c.stored);
        // The leading mark only tells an expected message from an expected value; mid(1) takes it
        // off before comparing.
        if (expected.startsWith(u'!')) {
            EXPECT_EQ(error, expected.mid(1));
            EXPECT_EQ(f->AsString(), QStringLiteral("previo"));
        } else {
            EXPECT_EQ(error, QString());
            // NULL is given a text of its own, so a field that was cleared cannot be confused with
            // one that stores an empty string.
            EXPECT_EQ(f->IsNull() ? QStringLiteral("<null>") : f->AsString(), expected);
        }
    }
    ds->Cancel();
}

// Text with a colon or an h is read as hours and minutes and stored as minutes: "1:30" is 60 + 30
// = 90, and "2h" and "2:" are both 120. A plain "45" stays 45. NUMERO serves only as an integer
// column to type into.
TEST_F(QelDataSetTest, IntegerFieldsTakeHoursAndMinutes) {
    auto ds = Lineas();
    ds->Open();
    ds->Edit();
    TField* f = ds->FieldByName(QStringLiteral("NUMERO"));
    ASSERT_NE(qobject_cast<TQelIntegerField*>(f), nullptr);
    const std::pair<const char*, int> cases[] = {
        {"1:30", 90}, {"2h", 120}, {"2:", 120}, {"45", 45}};
    for (const auto& [text, minutes] : cases) {
        f->SetText(QLatin1String(text));
        EXPECT_EQ(f->AsInteger(), minutes) << text;
    }
    // Parts that are not numbers raise an error; they are not taken as zero.
    EXPECT_NE(ErrorOf([&] { f->SetText(QStringLiteral("x:y")); }), QString());
    // The separators must also pass the key filter, or the user could not type the forms converted
    // above.
    EXPECT_TRUE(f->IsValidChar(u':') && f->IsValidChar(u'h') && f->IsValidChar(u'H'));
    ds->Cancel();
}

// Missing parts are taken from the working date, here 15/03/2024, and the number of digits decides
// how the text is split. Each case calls CompletarFecha directly, with no field or database
// involved.
TEST(QelFieldsTest, AbbreviatedDatesAreCompletedFromTheWorkingDate) {
    SetVar(QStringLiteral("FECHA_TRABAJO"), QStringLiteral("15/03/2024"));
    // One or two digits are a day, three or four a day and month, and five or six add a two-digit
    // year. An odd length means a one-digit day, so "704" is 7/04. The letters t, m and a give the
    // date itself, the end of its month and the end of its year. Year 24 becomes 2024 and 85
    // becomes 1985. Seven digits, or a text that already has separators, come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"t", "15/03/2024"},      {"m", "31/03/2024"},
        {"a", "31/12/2024"},      {"7", "7/03/2024"},
        {"15", "15/03/2024"},     {"x5", "5/03/2024"},
        {"704", "7/04/2024"},     {"0704", "07/04/2024"},
        {"70424", "7/04/2024"},   {"070424", "07/04/2024"},
        {"070485", "07/04/1985"}, {"07042023", "07/04/2023"},
        {"7/4", "7/4"},           {"?", ""},
        {"1234567", "1234567"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CompletarFecha(QLatin1String(text)), QLatin1String(expected)) << text;
    // The variable outlives the test, so it is emptied again to keep the working date from leaking
    // into later tests.
    SetVar(QStringLiteral("FECHA_TRABAJO"), QString());
}

// Checks that the date completion is really reached through SetText, for a date column and for a
// timestamp column, which get different field classes.
TEST_F(QelDataSetTest, DateFieldsCompleteTypedDates) {
    SetVar(QStringLiteral("FECHA_TRABAJO"), QStringLiteral("15/03/2024"));
    // One row of nulls is enough: the dataset goes into edit on it, and only what SetText stores
    // is looked at.
    Exec({"create table DS_TS (ID integer not null primary key, D date, TS timestamp)",
          "insert into DS_TS values (1, null, null)"});
    auto ds = std::make_unique<TQelIBDataSet>();
    ds->SetDatabase(db.get());
    ds->SetTransaction(tr.get());
    ds->SetSelectSQL(QStringLiteral("select * from DS_TS"));
    ds->SetModifySQL(QStringLiteral("update DS_TS set D = :D, TS = :TS where ID = :OLD_ID"));
    ds->Open();
    ds->Edit();
    TField* fecha = ds->FieldByName(QStringLiteral("D"));
    ASSERT_NE(qobject_cast<TQelDateField*>(fecha), nullptr);
    // Four digits are day and month; the year 2024 comes from the working date.
    fecha->SetText(QStringLiteral("0704"));
    EXPECT_EQ(fecha->AsString(), QStringLiteral("07/04/2024"));
    fecha = ds->FieldByName(QStringLiteral("TS"));
    ASSERT_NE(qobject_cast<TQelDateTimeField*>(fecha), nullptr);
    // The comma parts date from time: "15" is completed to 15/03/2024 and "10:30" is kept as the
    // time.
    fecha->SetText(QStringLiteral("15,10:30"));
    // In this format mm is the month and nn the minutes, so the result does not depend on the
    // default display format.
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), fecha->AsDateTime()),
              QStringLiteral("15/03/2024 10:30"));
    ds->Cancel();
    SetVar(QStringLiteral("FECHA_TRABAJO"), QString());
}

// ---- dictionary application -------------------------------------------------------------------

TEST_F(QelDataSetTest, OpenDressesTheFieldsFromTheDictionary) {
    auto ds = Clientes();
    ds->Open();
    auto field = [&](const char* name) { return ds->FieldByName(QLatin1String(name)); };

    // From here to the numbering checks, each value was set by Open alone: the helper configures
    // no field, so what is found came from the dictionary or the table's metadata.
    EXPECT_EQ(field("CODIGO")->DisplayLabel(), QStringLiteral("Código"));
    EXPECT_EQ(field("CODIGO")->DisplayWidth(), 8);
    EXPECT_EQ(field("CODIGO")->Index(), 0);         // Posicion 0
    EXPECT_EQ(field("NOMBRE")->DisplayWidth(), 30); // 40 bounded to 30
    EXPECT_EQ(field("ACTIVO")->DisplayWidth(), 5);  // 1 raised to 5
    EXPECT_FALSE(field("BLOQUEADO")->Visible());
    EXPECT_TRUE(field("NOTAS")->ReadOnly());
    // These properties are read by name, so renaming one in its field class would still compile
    // and only fail when the test runs.
    EXPECT_EQ(GetPropValue(field("NOMBRE"), QStringLiteral("Ayuda"))->toString(),
              QStringLiteral("Nombre fiscal del cliente"));
    EXPECT_TRUE(GetPropValue(field("CODIGO"), QStringLiteral("Codigo"))->toBool());
    EXPECT_TRUE(GetPropValue(field("ACTIVO"), QStringLiteral("SiNo"))->toBool());
    EXPECT_TRUE(GetPropValue(field("NIF"), QStringLiteral("EsCif"))->toBool());
    EXPECT_TRUE(GetPropValue(field("NIF"), QStringLiteral("CorregirCif"))->toBool());
    EXPECT_EQ(qobject_cast<TNumericField*>(field("IMPORTE"))->DisplayFormat(),
              QStringLiteral("#0.00##"));
    // The dictionary default stays on the record: the insert statement takes ACTIVO from a
    // parameter. NOTAS is not inserted: its literal goes into the statement, quoted.
    EXPECT_EQ(GetPropValue(field("ACTIVO"), QStringLiteral("ValorPorDefecto"))->toString(),
              QStringLiteral("S"));
    // Once the literal is in the insert statement the field's own default is emptied, so the value
    // is kept in one place only.
    EXPECT_EQ(GetPropValue(field("NOTAS"), QStringLiteral("ValorPorDefecto"))->toString(),
              QString());
    // The column and its value are added at the end of their lists, in matching positions. Both
    // halves are checked, since one without the other would give an invalid statement.
    EXPECT_TRUE(ds->InsertSQL().Text().contains(QStringLiteral(", NOTAS) VALUES (")));
    EXPECT_TRUE(ds->InsertSQL().Text().contains(QStringLiteral(", 'sin notas')")));
    // The lookup from the foreign key, the description from the dictionary.
    EXPECT_EQ(GetPropValue(field("PAIS"), QStringLiteral("OjearTabla"))->toString(),
              QStringLiteral("DS_PAISES"));
    EXPECT_EQ(GetPropValue(field("PAIS"), QStringLiteral("OjearCampo"))->toString(),
              QStringLiteral("COD_PAIS"));
    EXPECT_EQ(GetPropValue(field("PAIS"), QStringLiteral("OjearDescCampo"))->toString(),
              QStringLiteral("NOMBRE"));
    EXPECT_EQ(GetPropValue(field("PAIS"), QStringLiteral("OjearDescAnchura"))->toInt(), 20);
    // The generator column becomes the numbering column; it is hidden from the next open on.
    EXPECT_EQ(ds->CampoInc, QStringLiteral("ID"));
    EXPECT_TRUE(ds->ClaveAuto);
    EXPECT_TRUE(ds->IncGenerador());
    EXPECT_TRUE(field("ID")->Visible());
    ds->Close();
    ds->Open();
    EXPECT_FALSE(ds->FieldByName(QStringLiteral("ID"))->Visible());
    EXPECT_EQ(ds->GetFiltroPorDefecto(QStringLiteral("CODIGO")), QString());
}

// NOMBRE's ReadOnly is worked out again for each row from BLOQUEADO: N, S, N gives writable,
// protected, writable. The third row matters, as a protection that was only ever switched on would
// pass the first two.
TEST_F(QelDataSetTest, ConditionalProtectionFollowsTheRow) {
    auto ds = Clientes();
    ds->Open();
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    EXPECT_EQ(ds->CamposProtegidosCount(), 1);
    EXPECT_FALSE(nombre->ReadOnly()); // row 1: BLOQUEADO = 'N'
    ds->Next();
    EXPECT_TRUE(nombre->ReadOnly()); // row 2: BLOQUEADO = 'S'
    ds->Next();
    EXPECT_FALSE(nombre->ReadOnly()); // writable again
    ds->Close();
    // Closing empties the list, so the next open builds it afresh and does not add the same field
    // twice.
    EXPECT_EQ(ds->CamposProtegidosCount(), 0);
}

// Opens the same row under two users. The first sees CLAVE as stored, while CONTABLE sees "***"
// even with the RDB$ADMIN role active, so holding that role is not enough to be shown the value.
TEST_F(QelDataSetTest, PasswordsShowOnlyToTheAdministrator) {
    // Granted while the fixture's first connection is still open, because CONTABLE can only name a
    // role at login that it already holds.
    Exec({"grant RDB$ADMIN to CONTABLE"});
    auto ds = Clientes();
    ds->Open();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("CLAVE"))->AsString(), QStringLiteral("abc"));
    ds->Close();
    // The dataset goes first, since it points at the database and transaction that are replaced
    // next.
    ds.reset();
    // Ends the first connection by hand. The test framework will call TearDown again at the end,
    // so the new connection is put in the same members, db and tr. The seeded rows stay in the
    // file, and SetUp is not run a second time.
    TearDown();
    db = std::make_unique<TIBDatabase>();
    tr = std::make_unique<TIBTransaction>();
    db->SetDatabaseName(file.connectionString());
    // No one can answer a login dialog during a test run.
    db->SetLoginPrompt(false);
    db->Params().Add(QStringLiteral("user_name=CONTABLE"));
    // The role takes effect only when named at login. It gives CONTABLE the rights to read the
    // tables without a grant on each one.
    db->Params().Add(QStringLiteral("sql_role_name=RDB$ADMIN"));
    db->Open();
    tr->SetDefaultDatabase(db.get());
    tr->StartTransaction();
    ds = Clientes();
    ds->Open();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("CLAVE"))->AsString(), QStringLiteral("***"));
}

// One call of InsertaValDef. The result is false when the default has to stay on the field,
// because the column is filled from a parameter, and true when the field need not keep it, whether
// or not the statement changed.
struct InsertCase {
    const char* name;
    const char* statement;
    const char* column;
    const char* defaultText;
    bool result;
    const char* after; // nullptr: unchanged
};

// Column C is missing from the base statement, so "5" adds C to the columns and '5' to the values.
// A default starting with "A:" names a procedure and is never written as a literal. Statements
// that cannot be extended are left exactly as they were.
TEST(QelInsertaValDefTest, MovesLiteralDefaultsIntoTheInsertStatement) {
    const char* const base = "INSERT INTO T (A, B) VALUES (:A, :B)";
    const InsertCase cases[] = {
        {"parameter column keeps its default", base, "B", "x", false, nullptr},
        {"missing column gets the literal", base, "C", "5", true,
         "INSERT INTO T(A, B, C) VALUES (:A, :B, '5')"},
        {"quotes are doubled", base, "C", "O'Brien", true,
         "INSERT INTO T(A, B, C) VALUES (:A, :B, 'O''Brien')"},
        {"procedure default dropped", base, "C", "A:PROC", true, nullptr},
        {"literal column", "INSERT INTO T (A, B) VALUES (:A, 'k')", "B", "x", true, nullptr},
        {"not an insert", "UPDATE T SET A = :A WHERE B = :B AND C = 1", "C", "x", true, nullptr},
        {"too short", "INSERT INTO T", "C", "x", true, nullptr},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dataset for each case, since a successful call rewrites the insert statement and
        // would change the start of the next one.
        TQelIBDataSet ds;
        ds.SetInsertSQL(QLatin1String(c.statement));
        // Read back from the dataset and not taken from the case, because the line list may add a
        // line ending; for the same reason both sides are trimmed before comparing.
        const QString before = ds.InsertSQL().Text();
        EXPECT_EQ(InsertaValDef(&ds, QLatin1String(c.column), QString::fromUtf8(c.defaultText)),
                  c.result);
        EXPECT_EQ(ds.InsertSQL().Text().trimmed(),
                  c.after ? QString::fromUtf8(c.after) : before.trimmed());
    }
    // A query is accepted too, even without any text: the answer is true and nothing is written.
    TQelIBQuery query;
    EXPECT_TRUE(InsertaValDef(&query, QStringLiteral("A"), QStringLiteral("1")));
}

// For a key of several columns, the lookup on one column also has to know the columns before it,
// so that the list can be limited to their values. They are returned from the nearest to the
// farthest.
TEST(QelBuscaRelacionTest, EarlierSegmentsOfTheKeyAreNearestFirst) {
    TQelIBDataSet ds;
    const char* rows[][3] = {
        {"FK1", "A", "X"}, {"FK1", "B", "Y"}, {"FK1", "C", "Z"}, {"FK2", "D", "W"}};
    // The order of adding is the order of the segments in each key, and the search depends on it:
    // A, B and C are the first, second and third columns of FK1.
    for (const auto& r : rows) {
        TRel* rel = ds.Relaciones().Add();
        rel->NomIndex = QLatin1String(r[0]);
        rel->Campo = QLatin1String(r[1]);
        rel->TablaRel = QStringLiteral("REF");
        rel->CampoRel = QLatin1String(r[2]);
        rel->Muestra = true;
    }
    QString table, excluir, datos, campo;
    ASSERT_TRUE(BuscaRelacion(&ds, QStringLiteral("C"), table, excluir, datos, campo));
    // For C the match is Z. Walking back from it finds B with Y and then A with X, giving "Y;X"
    // for the referenced side and "B;A" for the dataset's own.
    EXPECT_EQ(table + u'|' + campo + u'|' + excluir + u'|' + datos,
              QStringLiteral("REF|Z|Y;X|B;A"));
    // D is the first segment of FK2, so both lists are empty even though rows of FK1 come before
    // it. The variables still hold the answer for C, so this also shows that they are cleared.
    ASSERT_TRUE(BuscaRelacion(&ds, QStringLiteral("D"), table, excluir, datos, campo));
    EXPECT_EQ(excluir + u'|' + datos, QStringLiteral("|"));
    // A column in no key gives false, and the outputs are emptied, so no caller can go on with an
    // earlier answer.
    EXPECT_FALSE(BuscaRelacion(&ds, QStringLiteral("Q"), table, excluir, datos, campo));
    EXPECT_TRUE(table.isEmpty() && campo.isEmpty());
}

TEST_F(QelDataSetTest, RowColourAndRefreshRunTheScrollStep) {
    auto ds = Clientes();
    // The colour is an extra column of the select, named so that the dataset takes it as the row's
    // colour. BLOQUEADO N, S, N gives azul, rojo, azul.
    ds->SetSelectSQL(QStringLiteral("select c.*, iif(BLOQUEADO = 'S', 'rojo', 'azul') as "
                                    "\"QEL$COLOR\" from DS_CLIENTES c order by ID"));
    QStringList colours;
    ds->OnColorChange = [&](const QString& colour) { colours << colour; };
    int scrolls = 0, refreshes = 0;
    ds->AfterScroll = [&](TDataSet*) { ++scrolls; };
    ds->AfterRefresh = [&](TDataSet*) { ++refreshes; };
    ds->Open();
    ds->Next();
    ds->Next(); // back to "azul"
    ds->Refresh();
    // The event comes only when the colour changes: the refresh of the third row finds "azul"
    // again and adds no fourth entry.
    EXPECT_EQ(colours.join(u','), QStringLiteral("azul,rojo,azul"));
    EXPECT_EQ(refreshes, 0); // a refresh raises AfterScroll instead
    // One for the open, one for each of the two moves and one for the refresh.
    EXPECT_EQ(scrolls, 4);
    ds->Close();
    // Another column can take over the role. The first customer's CODIGO then arrives as the
    // colour, without regard to what the text means.
    ds->NombreCampoColor = QStringLiteral("CODIGO"); // QEL$COLOR is then an ordinary column
    colours.clear();
    ds->Open();
    EXPECT_EQ(colours.join(u','), QStringLiteral("C1"));
}

// ---- new-record keys --------------------------------------------------------------------------

TEST_F(QelDataSetTest, GeneratorKeysArePostedAtOnceAndNeverReused) {
    // Sets a known starting point, so the next two keys are 101 and 102 and cannot meet the seeded
    // 1 to 3.
    Exec({"set generator GEN_DS_CLIENTES_ID to 100"});
    auto ds = Clientes();
    ds->Open();
    ds->Insert(); // ClaveAuto: posted at once with the generator's value
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->CampoIncValor(), QStringLiteral("101"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID"))->AsLargeInt(), 101);
    // The dictionary default has to be in the record before the immediate post, since the user
    // gets no chance to fill it in.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ACTIVO"))->AsString(), QStringLiteral("S"));
    ds->Insert();
    EXPECT_EQ(ds->CampoIncValor(), QStringLiteral("102"));
    // NOTAS was never set through the dataset. Finding its text in both rows shows that the
    // literal added to the insert statement reached the table.
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from DS_CLIENTES where ID in (101, 102) "
                                    "and NOTAS = 'sin notas'")),
              QStringLiteral("2"));
}

TEST_F(QelDataSetTest, WithoutGeneratorEveryInsertIsRefused) {
    // The key uses the domain GEN_GENERADOR, but no generator is created for the table. The seeded
    // row lets the final count show that nothing was added.
    Exec({"create table DS_SIN_GEN (ID GEN_GENERADOR not null primary key, X varchar(10))",
          "insert into DS_SIN_GEN values (5, 'a')"});
    auto ds = std::make_unique<TQelIBDataSet>();
    ds->SetDatabase(db.get());
    ds->SetTransaction(tr.get());
    ds->SetSelectSQL(QStringLiteral("select * from DS_SIN_GEN"));
    ds->SetInsertSQL(QStringLiteral("insert into DS_SIN_GEN (ID, X) values (:ID, :X)"));
    ds->SetTableName(QStringLiteral("DS_SIN_GEN"));
    ds->Open();
    const QString message =
        QStringLiteral("No se ha encontrado ningún generador para la tabla DS_SIN_GEN.");
    EXPECT_EQ(ErrorOf([&] { ds->Insert(); }), message);
    // The second attempt must fail in the same way: a search that remembered its failure as "no
    // generator needed" would let a record without a key through.
    EXPECT_EQ(ErrorOf([&] { ds->Insert(); }), message); // not only the first
    // The refused insert leaves no half-made record, so the user can go on browsing.
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from DS_SIN_GEN")), QStringLiteral("1"));
}

// The next number comes from a procedure that works per series: series A has order 7, so the new
// record gets 8. The number is asked for at Insert and the record is saved only at Post, which is
// why posting at once is switched off.
TEST_F(QelDataSetTest, NumberingProcedureNumbersPerSeries) {
    auto ds = std::make_unique<TQelIBDataSet>();
    ds->SetDatabase(db.get());
    ds->SetTransaction(tr.get());
    ds->SetSelectSQL(QStringLiteral("select * from DS_PEDIDOS"));
    ds->SetInsertSQL(QStringLiteral("insert into DS_PEDIDOS (SERIE, NUMERO) values (:SERIE, "
                                    ":NUMERO)"));
    ds->SetRefreshSQL(QStringLiteral("select * from DS_PEDIDOS where SERIE = :SERIE and NUMERO "
                                     "= :NUMERO"));
    ds->PostSoloAlCambiar = true;
    ds->Open();
    EXPECT_EQ(ds->CampoInc, QStringLiteral("NUMERO"));
    ds->Insert(); // the procedure gets the current row's SERIE and NULL for the numbered column
    EXPECT_EQ(ds->CampoIncValor(), QStringLiteral("8"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 8);
    // The procedure got the series from the row the cursor was on, but the new record does not
    // take it over, so it has to be typed before Post.
    ds->FieldByName(QStringLiteral("SERIE"))->SetAsString(QStringLiteral("A"));
    ds->Post(); // reopened on the posted record
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 8);
    // The seeded order 7 and the new 8, both visible from another attachment, so Post has
    // committed too.
    EXPECT_EQ(CommittedCount(QStringLiteral("DS_PEDIDOS")), QStringLiteral("2"));
}

// The number depends on where the cursor stands and on whether the line goes after or before that
// row. Each case uses its own dataset and cancels, so the cases never see each other's lines.
TEST_F(QelDataSetTest, LinesAreNumberedFromTheNeighbouringRows) {
    struct Case {
        const char* name;
        const char* where;
        int row; // 1-based row the cursor stands on (0: empty dataset)
        bool manual;
        const char* expected;
    };
    // After the last line the step is added: 30000 + 10000 = 40000. Before row 2 the middle of its
    // neighbours is taken, (10000 + 20000) / 2 = 15000, and before the first row the lower bound
    // is 0, giving 5000. With no rows the first number is one step, 10000.
    const Case cases[] = {
        {"after the current line", "SERIE = 'A' and NUMERO = 1", 3, false, "40000"},
        {"between two lines", "SERIE = 'A' and NUMERO = 1", 2, true, "15000"},
        {"before the first line", "SERIE = 'A' and NUMERO = 1", 1, true, "5000"},
        {"in an empty order", "SERIE = 'C' and NUMERO = 1", 0, false, "10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = Lineas(QLatin1String(c.where));
        ds->Open();
        if (c.row > 0)
            ds->SetRecNo(c.row);
        // Asks for the line to go before the current row. It must be set before Insert, which is
        // where the number is worked out.
        ds->InsercionManual = c.manual;
        ds->Insert();
        EXPECT_EQ(ds->CampoIncValor(), QLatin1String(c.expected));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("LINEA"))->AsString(), QLatin1String(c.expected));
        // Not posted at once (PostSoloAlCambiar): float fields start at 0.
        EXPECT_FALSE(ds->FieldByName(QStringLiteral("CANTIDAD"))->IsNull());
        EXPECT_EQ(ds->FieldByName(QStringLiteral("CANTIDAD"))->AsFloat(), 0.0);
        ds->Cancel();
        // The request holds for one insert only, so it has to be made again before each line that
        // is to go before another.
        EXPECT_FALSE(ds->InsercionManual);
    }
}

// A second user: its own attachment and transaction on the same database.
// What the user types on a new line of order SERIE/1.
void Teclear(TDataSet& ds, const QString& serie, const QString& articulo) {
    // LINEA is left out on purpose: the record keeps the number that Insert gave it, and Post can
    // tell it from one typed by the user.
    ds.FieldByName(QStringLiteral("SERIE"))->SetAsString(serie);
    ds.FieldByName(QStringLiteral("NUMERO"))->SetAsInteger(1);
    ds.FieldByName(QStringLiteral("ARTICULO"))->SetAsString(articulo);
}

// The second user of the concurrency tests, with a transaction open for its whole life. Datasets
// built on tr point into this object, so it has to be declared before them and thus destroyed
// after them.
struct OtroUsuario {
    explicit OtroUsuario(const QString& path) {
        SetUpTestConnection(db, path, "UTF8");
        db.Open();
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
    }
    ~OtroUsuario() {
        // Work left open by a test is dropped, so the connection can close without a transaction
        // pending.
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }
    // Declared before tr, so tr is destroyed first and never outlives the database it points to.
    TIBDatabase db;
    TIBTransaction tr;
};

TEST_F(QelDataSetTest, LineNumberSavedMeanwhileByAnotherUserMovesToTheNextFreeOne) {
    OtroUsuario otro(file.connectionString());
    auto mio = Lineas();
    auto suyo = Lineas(QStringLiteral("SERIE = 'A' and NUMERO = 1"), &otro.tr);
    mio->Open();
    suyo->Open();
    // The cursor has to be on the last line for both, since the number is taken from the row it
    // stands on.
    mio->Last();
    suyo->Last();
    mio->Insert();
    suyo->Insert();
    EXPECT_EQ(mio->FieldByName(QStringLiteral("LINEA"))->AsInteger(), 40000);
    EXPECT_EQ(suyo->FieldByName(QStringLiteral("LINEA"))->AsInteger(), 40000);
    Teclear(*suyo, QStringLiteral("A"), QStringLiteral("SUYO"));
    // This post also commits, so the row with 40000 really exists when the other user saves.
    suyo->Post();
    Teclear(*mio, QStringLiteral("A"), QStringLiteral("MIO"));
    mio->Post(); // 40000 is taken: saved as the next free number, with what was typed
    EXPECT_EQ(mio->State(), dsBrowse);
    EXPECT_EQ(mio->FieldByName(QStringLiteral("ARTICULO"))->AsString(), QStringLiteral("MIO"));
    // The new number is the next whole one, 40001, and not a full step further on.
    EXPECT_EQ(OtherScalar(QStringLiteral("select list(LINEA || ':' || ARTICULO, ' ') from "
                                         "(select * from DS_LINEAS where SERIE = 'A' and "
                                         "LINEA > 30000 order by LINEA)")),
              QStringLiteral("40000:SUYO 40001:MIO"));

    // A number the user typed is theirs: a taken one is refused and the typing kept.
    mio->Insert();
    Teclear(*mio, QStringLiteral("A"), QStringLiteral("TECLEADO"));
    // Replaces the proposed number with one that exists. From here on the number is the user's
    // choice, and a quiet change to it would save a line under a number nobody asked for.
    mio->FieldByName(QStringLiteral("LINEA"))->SetAsInteger(20000);
    EXPECT_NE(ErrorOf([&] { mio->Post(); }), QString());
    // The record stays in insert, so the user can correct the number and post again.
    EXPECT_EQ(mio->State(), dsInsert);
    EXPECT_EQ(mio->FieldByName(QStringLiteral("ARTICULO"))->AsString(), QStringLiteral("TECLEADO"));
    mio->Cancel();
    // Three seeded lines and the two saved ones; the cancelled line left nothing behind.
    EXPECT_EQ(OtherScalar(QStringLiteral("select count(*) from DS_LINEAS where SERIE = 'A'")),
              QStringLiteral("5"));
}

// The same clash for a number that comes from a procedure. The dataset cannot just add one to it;
// it has to ask the procedure again, and by then the other user's order is there to be counted.
TEST_F(QelDataSetTest, ProcedureKeySavedMeanwhileByAnotherUserIsAskedAgain) {
    OtroUsuario otro(file.connectionString());
    // CLIENTE is in the insert statement only to tell the two orders apart when they are read
    // back.
    auto pedidos = [](TIBTransaction* transaction) {
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(transaction->DefaultDatabase());
        ds->SetTransaction(transaction);
        ds->SetSelectSQL(QStringLiteral("select * from DS_PEDIDOS where SERIE = 'A'"));
        ds->SetInsertSQL(QStringLiteral("insert into DS_PEDIDOS (SERIE, NUMERO, CLIENTE) values "
                                        "(:SERIE, :NUMERO, :CLIENTE)"));
        ds->SetRefreshSQL(QStringLiteral("select * from DS_PEDIDOS where SERIE = :SERIE and "
                                         "NUMERO = :NUMERO"));
        ds->PostSoloAlCambiar = true;
        return ds;
    };
    auto mio = pedidos(tr.get());
    auto suyo = pedidos(&otro.tr);
    mio->Open();
    suyo->Open();
    // Both inserts come before either post. Posting one first would give the other 9 straight
    // away, and there would be no clash to test.
    for (auto* ds : {mio.get(), suyo.get()}) {
        ds->Insert();
        EXPECT_EQ(ds->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 8);
        ds->FieldByName(QStringLiteral("SERIE"))->SetAsString(QStringLiteral("A"));
    }
    suyo->FieldByName(QStringLiteral("CLIENTE"))->SetAsInteger(2);
    suyo->Post();
    mio->FieldByName(QStringLiteral("CLIENTE"))->SetAsInteger(1);
    mio->Post();
    // Number 8 was saved by the other user, so the second call of the procedure gives 9, and the
    // record on screen shows it after Post.
    EXPECT_EQ(mio->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 9);
    // The seeded order 7 has no CLIENTE, so the condition leaves only the two new orders.
    EXPECT_EQ(OtherScalar(QStringLiteral("select list(NUMERO || ':' || CLIENTE, ' ') from "
                                         "(select * from DS_PEDIDOS where SERIE = 'A' and "
                                         "CLIENTE is not null order by NUMERO)")),
              QStringLiteral("8:2 9:1"));
}

// Whole numbers run out quickly when lines are numbered 1, 2, 3, so this follows what happens at
// the front of the order and then between two lines.
TEST_F(QelDataSetTest, LinesInsertedBeforeTheFirstLandBeforeIt) {
    // "Insertar" three times on the first line of a document numbered 1, 2, 3.
    Exec({"insert into DS_LINEAS values ('D', 1, 1, 'L1', 1)",
          "insert into DS_LINEAS values ('D', 1, 2, 'L2', 1)",
          "insert into DS_LINEAS values ('D', 1, 3, 'L3', 1)"});
    auto ds = Lineas(QStringLiteral("SERIE = 'D' and NUMERO = 1"));
    ds->Open();
    const char* expected[] = {"0", "-10000", "-20000"};
    const char* articulos[] = {"N1", "N2", "N3"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // After each post the cursor is on the new line, wherever that is, so it is sent to the
        // first row again.
        ds->First();
        ds->InsercionManual = true;
        ds->Insert();
        EXPECT_EQ(ds->FieldByName(QStringLiteral("LINEA"))->AsString(), QLatin1String(expected[i]));
        Teclear(*ds, QStringLiteral("D"), QLatin1String(articulos[i]));
        ds->Post();
    }
    // Reading the articles by LINEA shows the order the user would see: the last one inserted
    // before the first line comes first.
    EXPECT_EQ(OtherScalar(QStringLiteral("select list(ARTICULO, ' ') from (select * from "
                                         "DS_LINEAS where SERIE = 'D' order by LINEA)")),
              QStringLiteral("N3 N2 N1 L1 L2 L3"));

    // Between two lines with no whole number between them: said before the line exists.
    ds->Last();
    ds->InsercionManual = true;
    EXPECT_EQ(ErrorOf([&] { ds->Insert(); }),
              QStringLiteral("No queda ningún número libre para LINEA entre las líneas 2 y 3: "
                             "inserte la línea en otro lugar."));
    EXPECT_EQ(ds->State(), dsBrowse);
}

// Calls the server's procedure directly and expects the same rules as the dataset's own numbering,
// since one or the other is used depending on how the lines are sorted.
TEST_F(QelDataSetTest, UtGenNroLineaNumbersALineInsertedBeforeAnother) {
    // Order E starts at 0 and has no gap, for the case below zero and the one with no free number;
    // F starts at 1, where 0 is still free.
    Exec({"insert into DS_LINEAS values ('E', 1, 0, 'L0', 1)",
          "insert into DS_LINEAS values ('E', 1, 1, 'L1', 1)",
          "insert into DS_LINEAS values ('F', 1, 1, 'M1', 1)"});
    struct Case {
        const char* serie;
        // The line the cursor stands on, with the next value, S or N, telling whether the new one
        // goes before it. So "20000", "S" lies between 10000 and 20000.
        const char* ultimo;
        const char* manual;
        const char* expected; // the number, or the error's own text
    };
    const Case cases[] = {
        {"A", "20000", "S", "15000"}, // between two lines
        {"A", "10000", "S", "5000"},  // before a first line
        {"F", "1", "S", "0"},         // before a first line numbered 1
        {"E", "0", "S", "-10000"},    // before a first line numbered 0: below it
        {"A", "30000", "N", "40000"}, // after every line
        {"C", "0", "S", "10000"},     // an empty order
        {"E", "1", "S", "No queda ningún número libre para LINEA entre las líneas 0 y 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serie + std::string(" ") + c.ultimo + c.manual);
        QString result;
        const QString error = ErrorOf([&] {
            // The condition is passed as text inside a quoted argument, so the quotes around the
            // series are doubled. All the values go into one arg call, so one that held a percent
            // sign would not be replaced again.
            result = Scalar(
                QStringLiteral("select NRO_LINEA from UT_GEN_NRO_LINEA('DS_LINEAS', "
                               "'LINEA', %1, 'SERIE = ''%2'' and NUMERO = 1', '%3')")
                    .arg(QLatin1String(c.ultimo), QLatin1String(c.serie), QLatin1String(c.manual)));
        });
        if (error.isEmpty())
            EXPECT_EQ(result, QLatin1String(c.expected));
        else
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << error.toStdString();
    }
}

// Once the user sorts the lines, the rows next to the cursor no longer show the neighbouring
// numbers. Insert then notes only where the cursor was, and the number is asked of the server at
// Post.
TEST_F(QelDataSetTest, SortedLinesAskUtGenNroLineaWhenPosted) {
    auto ds = Lineas();
    // The table name is one of the procedure's arguments.
    ds->SetTableName(QStringLiteral("DS_LINEAS"));
    ds->Open();
    ds->SetOrdenUsuario(true);
    ds->Last();
    ds->Insert();
    // Not a number yet but a note of the current line, 30000, kept until Post; the field itself
    // stays empty.
    EXPECT_EQ(ds->CampoIncValor(), QStringLiteral("lastVal:30000"));
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("LINEA"))->IsNull());
    // The key columns before LINEA tell the procedure which order to look in, so they have to be
    // filled before Post.
    ds->FieldByName(QStringLiteral("SERIE"))->SetAsString(QStringLiteral("A"));
    ds->FieldByName(QStringLiteral("NUMERO"))->SetAsInteger(1);
    ds->Post();
    EXPECT_EQ(Scalar(QStringLiteral("select max(LINEA) from DS_LINEAS where SERIE = 'A'")),
              QStringLiteral("40000"));

    ds->Insert();
    // Nothing was typed this time, so there is no order to number within. The error names SERIE,
    // the first key column that is missing.
    const QString error = ErrorOf([&] { ds->Post(); });
    EXPECT_EQ(error, QStringLiteral("No se puede averiguar ningún valor para LINEA: No se ha "
                                    "inicializado la clave SERIE"));
    // Still in insert, so the missing key can be typed and the record posted again.
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Cancel();
}

// The prefix of a procedure default decides when it runs: "A:" as the record is created, so the
// user sees the value, and "P:" just before saving, so a cancelled record never asks for a key.
TEST_F(QelDataSetTest, ProcedureDefaultsFillTheRecordAndTheKey) {
    auto ds = std::make_unique<TQelIBDataSet>();
    ds->SetDatabase(db.get());
    ds->SetTransaction(tr.get());
    ds->SetSelectSQL(QStringLiteral("select * from DS_NOTAS"));
    ds->SetInsertSQL(QStringLiteral("insert into DS_NOTAS (ID, AUTOR, TEXTO) values (:ID, :AUTOR, "
                                    ":TEXTO)"));
    ds->Open();
    ds->Insert();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("AUTOR"))->AsString(), // "A:" on creation
              QStringLiteral("SYSDBA"));
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("ID"))->IsNull()); // "P:" only at post
    ds->FieldByName(QStringLiteral("TEXTO"))->SetAsString(QStringLiteral("hola"));
    ds->Post();
    EXPECT_EQ(Scalar(QStringLiteral("select ID || ' ' || TEXTO from DS_NOTAS")),
              QStringLiteral("1 hola"));
    EXPECT_EQ(Scalar(QStringLiteral("select AUTOR from DS_NOTAS")), QStringLiteral("SYSDBA"));
}

TEST_F(QelDataSetTest, ImmediatePostOfAutomaticKeys) {
    // A failing immediate post cancels the insert and reports the server's error.
    auto lineas = Lineas();
    // Undoes the helper's setting, so the line is posted inside Insert, before SERIE and NUMERO
    // have been typed.
    lineas->PostSoloAlCambiar = false;
    lineas->Open();
    ASSERT_TRUE(lineas->ClaveAuto);
    EXPECT_NE(ErrorOf([&] { lineas->Insert(); }), QString());
    EXPECT_EQ(lineas->State(), dsBrowse);
    // Only the three seeded lines: the failed record was taken out of the dataset as well.
    EXPECT_EQ(lineas->RecordCount(), 3);

    // An "A:" key makes the key automatic: the record is posted at once and, numbered by the
    // dataset, reopened on the posted row.
    Exec({"create table DS_AUTO (ID integer not null primary key, ORDEN NUM_NUMERADOR)",
          "insert into Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO) values "
          "('DS_AUTO', 'ID', 'A:DS_NUEVA_NOTA')"});
    // Built after the dictionary row is in place, because the defaults are read when the dataset
    // opens.
    TQelIBDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(tr.get());
    ds.SetSelectSQL(QStringLiteral("select * from DS_AUTO order by ID"));
    ds.SetInsertSQL(QStringLiteral("insert into DS_AUTO (ID, ORDEN) values (:ID, :ORDEN)"));
    // The dataset is reopened on the row just posted, which it finds again by ID.
    ds.SetRefreshSQL(QStringLiteral("select * from DS_AUTO where ID = :ID"));
    ds.Open();
    EXPECT_TRUE(ds.ClaveAuto);
    EXPECT_EQ(ds.CampoInc, QStringLiteral("ORDEN"));
    ds.Insert();
    ds.Insert();
    EXPECT_EQ(ds.State(), dsBrowse);
    // The first record has no neighbours and gets 10000. The second gets 20000 because the dataset
    // stands on the first one after the reopen.
    EXPECT_EQ(Scalar(QStringLiteral("select list(ID || ':' || ORDEN) from DS_AUTO")),
              QStringLiteral("1:10000,2:20000"));
}

// Upper or lower case makes no difference, and both ends are cut when both are there, so "vw_x_vw"
// gives "x". In the middle of a name the letters belong to it and stay.
TEST(QelTablaSinVistaTest, ViewPrefixAndSuffixAreDropped) {
    const std::pair<const char*, const char*> cases[] = {
        {"VW_CLIENTES", "CLIENTES"}, {"PEDIDOS_VW", "PEDIDOS"}, {"vw_x_vw", "x"},
        {"A_VW_B", "A_VW_B"},        {"CLIENTES", "CLIENTES"},
    };
    for (const auto& [name, table] : cases)
        EXPECT_EQ(TablaSinVista(QLatin1String(name)), QLatin1String(table)) << name;
}

// ---- commit policy ----------------------------------------------------------------------------

TEST_F(QelDataSetTest, CommitPolicyFollowsCommitOnPostAndDelayCommit) {
    // Two rows are in play in each case: one written before the open and one posted through the
    // dataset. The counts tell which of them have been committed at each step.
    struct Case {
        bool commitOnPost, delayCommit;
        const char* afterPost;   // committed rows of DS_PAISES after a post (2 at first)
        const char* afterScroll; // after a scroll
    };
    // With both off, starting the insert commits the pending row (2 + 1 = 3) and the scroll
    // commits the posted one (4). With both on, the insert start commits nothing, but the post
    // commits the two rows together. With DelayCommit alone nothing is committed, so the count
    // stays at 2.
    const Case cases[] = {
        // The insert start commits too (unless DelayCommit): the pending row goes with it.
        {true, false, "4", "4"},
        {false, false, "3", "4"},
        {true, true, "4", "4"},
        {false, true, "2", "2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("CommitOnPost %1, DelayCommit %2")
                         .arg(c.commitOnPost)
                         .arg(c.delayCommit)
                         .toStdString());
        // The rows of the previous case are committed by the time it ends, so they are removed to
        // start again from two.
        Exec({"delete from DS_PAISES where COD_PAIS not in ('ES', 'FR')"});
        auto ds = std::make_unique<TQelIBDataSet>();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SetSelectSQL(QStringLiteral("select * from DS_PAISES order by COD_PAIS"));
        ds->SetInsertSQL(QStringLiteral("insert into DS_PAISES (COD_PAIS, NOMBRE) values "
                                        "(:COD_PAIS, :NOMBRE)"));
        ds->CommitOnPost = c.commitOnPost;
        ds->DelayCommit = c.delayCommit;
        // Pending work before the open: opening never commits it.
        Sql(QStringLiteral("insert into DS_PAISES values ('P%1', 'pendiente')").arg(n++))
            ->ExecQuery();
        ds->Open();
        EXPECT_EQ(CommittedCount(QStringLiteral("DS_PAISES")), QStringLiteral("2"));
        // Opening must leave the setting as the caller put it, as the later steps depend on it.
        EXPECT_EQ(ds->DelayCommit, c.delayCommit);
        ds->Append();
        ds->FieldByName(QStringLiteral("COD_PAIS"))->SetAsString(QStringLiteral("ZZ"));
        ds->Post();
        EXPECT_EQ(CommittedCount(QStringLiteral("DS_PAISES")), QLatin1String(c.afterPost));
        // Moving to the first row is the scroll that commits when DelayCommit is off.
        ds->First();
        EXPECT_EQ(CommittedCount(QStringLiteral("DS_PAISES")), QLatin1String(c.afterScroll));
        ds->Close();
        // Whatever the case left pending is closed here, and the next one starts in a new
        // transaction.
        tr->Commit();
        tr->StartTransaction();
    }
}

// If a failed open left DelayCommit on, scrolls and new inserts would quietly stop committing for
// the rest of the dataset's life.
TEST_F(QelDataSetTest, FailedOpenRestoresDelayCommit) {
    auto ds = std::make_unique<TQelIBDataSet>();
    ds->SetDatabase(db.get());
    ds->SetTransaction(tr.get());
    ds->SetSelectSQL(QStringLiteral("select * from NO_EXISTE"));
    EXPECT_NE(ErrorOf([&] { ds->Open(); }), QString());
    EXPECT_FALSE(ds->DelayCommit);
    EXPECT_FALSE(ds->Active());
}

// ---- table and query variants ------------------------------------------------------------------

TEST_F(QelDataSetTest, TableFixesExcludedColumnsAndOrdersDescending) {
    TQelIBTable table;
    table.SetDatabase(db.get());
    table.SetTransaction(tr.get());
    table.SetTableName(QStringLiteral("DS_LINEAS"));
    // Two parallel lists: the first value belongs to the first column, so SERIE is fixed to A and
    // NUMERO to 1. The columns are hidden, but their values still filter the rows and fill new
    // records.
    table.ExcluirCampos = QStringLiteral("SERIE;NUMERO");
    table.ExcluirValores = QStringLiteral("A;1");
    table.SetIndexFieldNames(QStringLiteral("SERIE;NUMERO;LINEA"));
    table.SetDescFieldNames(QStringLiteral("LINEA"));
    table.PostSoloAlCambiar = true;
    EXPECT_EQ(table.GetNroExcluir(), 2);
    table.Open();
    const QString select = table.SelectSQL().Text();
    // The text value is quoted and the integer one is not, following the type of each column.
    EXPECT_TRUE(select.contains(QStringLiteral(" where SERIE='A' AND NUMERO=1 ORDER BY SERIE, "
                                               "NUMERO, LINEA DESC")))
        << select.toStdString();
    EXPECT_EQ(table.OrdenOriginal(), QStringLiteral("SERIE, NUMERO, LINEA DESC"));
    EXPECT_EQ(table.RecordCount(), 3);
    // With LINEA descending, the first row is the highest line.
    EXPECT_EQ(table.FieldByName(QStringLiteral("LINEA"))->AsInteger(), 30000);
    // The fixed columns stay in the insert statement; without them the new line would be saved
    // outside the order shown.
    EXPECT_EQ(table.InsertSQL().Text().trimmed(),
              QStringLiteral("insert into DS_LINEAS (SERIE,NUMERO,LINEA) values "
                             "(:SERIE,:NUMERO,:LINEA)"));
    TField* serie = table.FieldByName(QStringLiteral("SERIE"));
    EXPECT_FALSE(serie->Visible());
    EXPECT_TRUE(serie->ReadOnly());
    EXPECT_EQ(GetPropValue(serie, QStringLiteral("ValorPorDefecto"))->toString(),
              QStringLiteral("A"));

    table.Insert(); // numbered after the current row; the fixed values land in the record
    EXPECT_EQ(table.FieldByName(QStringLiteral("LINEA"))->AsInteger(), 40000);
    EXPECT_EQ(serie->AsString(), QStringLiteral("A"));
    EXPECT_EQ(table.FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 1);
    table.Post();
    // Four seeded lines, counting that of order B, and the new one.
    EXPECT_EQ(CommittedCount(QStringLiteral("DS_LINEAS")), QStringLiteral("5"));
}

TEST_F(QelDataSetTest, TableWithoutGeneratorInsertsAndQuotesMissingColumns) {
    Exec({"create table DS_SIN_GEN2 (ID GEN_GENERADOR not null primary key, X varchar(10))"});
    TQelIBTable table;
    table.SetDatabase(db.get());
    table.SetTransaction(tr.get());
    table.SetTableName(QStringLiteral("DS_SIN_GEN2"));
    table.ExcluirCampos = QStringLiteral("NO_COLUMNA");
    table.ExcluirValores = QStringLiteral("1' or '1'='1");
    // The column does not exist, so its type is unknown and the value is written as text. Each
    // quote inside is doubled, so the whole value stays one literal.
    EXPECT_EQ(table.CondicionExcluir(), QStringLiteral("NO_COLUMNA='1'' or ''1''=''1'"));
    // A condition on a column that does not exist would make the select fail, so it is cleared
    // before opening.
    table.ExcluirCampos.clear();
    table.PostSoloAlCambiar = true;
    table.Open();
    table.Insert(); // no generator: no error for a table, the column stays empty
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_TRUE(table.FieldByName(QStringLiteral("ID"))->IsNull());
    table.Cancel();
}

// Follows one query through several texts to tell a table name worked out from the select from one
// set by the caller, and to show that committing after the open is a choice.
TEST_F(QelDataSetTest, QueryKeepsAnExplicitTableNameAndCommitsAfterOpen) {
    TQelIBQuery query;
    query.SetDatabase(db.get());
    query.SetTransaction(tr.get());
    query.SetSQLText(QStringLiteral("select * from DS_CLIENTES order by ID"));
    // Left uncommitted on purpose: whether another attachment sees this row tells if opening the
    // query has committed.
    Sql(QStringLiteral("insert into DS_PAISES values ('PT', 'Portugal')"))->ExecQuery();
    query.CommitAlAbrir = false;
    query.Open();
    EXPECT_EQ(query.GetTableName(), QStringLiteral("DS_CLIENTES")); // derived
    EXPECT_EQ(query.FieldByName(QStringLiteral("CODIGO"))->DisplayLabel(),
              QStringLiteral("Código"));
    EXPECT_EQ(query.FieldByName(QStringLiteral("CODIGO"))->Index(), 0);
    EXPECT_EQ(query.OrdenOriginal(), QStringLiteral("ID"));
    EXPECT_EQ(CommittedCount(QStringLiteral("DS_PAISES")), QStringLiteral("2"));
    query.Close();
    query.SetSQLText(QStringLiteral("select * from DS_PAISES"));
    EXPECT_EQ(query.GetTableName(), QString()); // implicit: forgotten with the text
    query.CommitAlAbrir = true;
    query.Open();
    EXPECT_EQ(query.GetTableName(), QStringLiteral("DS_PAISES"));
    // The row for PT had been pending since before the first open, and this open commits it along
    // with its own work.
    EXPECT_EQ(CommittedCount(QStringLiteral("DS_PAISES")), QStringLiteral("3"));
    query.Close();
    query.SetTableName(QStringLiteral("DS_PAISES"));
    query.SetSQLText(QStringLiteral("select COD_PAIS from DS_PAISES"));
    // A name set by the caller survives a change of text, while the derived one above was dropped.
    EXPECT_EQ(query.GetTableName(), QStringLiteral("DS_PAISES")); // explicit: kept
}

// The settings are given values that differ from a new dataset's, so each check shows a real copy.
// Neither dataset is opened, as only the configuration is passed on.
TEST_F(QelDataSetTest, AssignCopiesTheFrameworkSettings) {
    auto source = Clientes();
    source->CommitOnPost = false;
    source->DelayPost = true;
    source->CampoInc = QStringLiteral("ID");
    source->SetTableName(QStringLiteral("DS_CLIENTES"));
    source->SetIncGenerador(true);
    TQelIBDataSet target;
    target.Assign(source.get());
    EXPECT_EQ(target.SelectSQL().Text(), source->SelectSQL().Text());
    EXPECT_FALSE(target.CommitOnPost);
    EXPECT_TRUE(target.DelayPost);
    EXPECT_EQ(target.CampoInc, QStringLiteral("ID"));
    EXPECT_EQ(target.GetTableName(), QStringLiteral("DS_CLIENTES"));
    EXPECT_FALSE(target.IncGenerador()); // not copied
    QObject other;
    // An object of an unrelated class is refused with an error, not quietly ignored.
    EXPECT_NE(ErrorOf([&] { target.Assign(&other); }), QString());
}

// ---- the data source over the Firebird datasets ----------------------------------------------

// Filters and orders become the select's user part; the grid's own ordering cannot change.
TEST_F(QelDataSetTest, DataSourceFiltersAndOrdersTheSelect) {
    auto ds = Clientes();
    TQelDataSource source;
    source.SetDataSet(ds.get());
    ds->Open();
    // Walks the dataset from the first row each time, because every filter or order changes the
    // rows behind it.
    const auto codes = [&] {
        QStringList out;
        for (ds->First(); !ds->Eof(); ds->Next())
            out.append(ds->FieldByName(QStringLiteral("CODIGO"))->AsString());
        return out.join(u',');
    };
    // A plain text looks for matching values: of "Uno", "Dos" and "Tres", only "Dos" is found.
    source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("D"));
    EXPECT_EQ(codes(), QStringLiteral("C2"));
    // Two quotes ask for an empty name. The new filter replaces the one on the same field, or C2
    // would still be limited by "D".
    source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("''"));
    EXPECT_EQ(codes(), QString());
    source.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("<>''"));
    // Filters on different fields apply together. IMPORTE is 1.5 and 2 for the first two customers
    // and was not given for the third, so C3 drops out.
    source.AddFiltro(QStringLiteral("IMPORTE"), QStringLiteral(">1"));
    EXPECT_EQ(codes(), QStringLiteral("C1,C2"));
    // A value the field's type refuses is not left in the list: the filters stay as they were.
    EXPECT_NE(ErrorOf([&] { source.AddFiltro(QStringLiteral("IMPORTE"), QStringLiteral("=zz")); }),
              QString());
    // One line per field, with the operator as part of the value. IMPORTE still has its earlier
    // ">1", so the refused value was undone and the old filter not lost.
    EXPECT_EQ(source.Filtros().Text(), QStringLiteral("NOMBRE=<>''\r\nIMPORTE=>1\r\n"));
    // ID had no filter before, so here undoing means leaving no entry at all for it.
    EXPECT_NE(ErrorOf([&] { source.AddFiltro(QStringLiteral("ID"), QStringLiteral("zz")); }),
              QString());
    EXPECT_EQ(source.Filtros().Count(), 2);
    EXPECT_EQ(codes(), QStringLiteral("C1,C2"));
    source.AddOrden(QStringLiteral("NOMBRE"), false);
    EXPECT_EQ(codes(), QStringLiteral("C1,C2")); // "Uno", "Dos"
    source.AddOrden(QStringLiteral("CODIGO"), false);
    // Adding NOMBRE again without the flag turns it ascending: "Dos" now comes before "Uno".
    // CODIGO descending gives the same C2,C1.
    source.AddOrden(QStringLiteral("NOMBRE"));
    EXPECT_EQ(codes(), QStringLiteral("C2,C1"));
    source.BorrarFiltros();
    source.BorrarOrden();
    EXPECT_EQ(codes(), QStringLiteral("C1,C2,C3"));
    // One field's order replaces the ordering and reads the rows again once.
    int aperturas = 0;
    // The handler already there is kept and called from the new one, so counting the opens does
    // not cut off what others do after an open.
    const TDataSetNotifyEvent trasAbrir = ds->AfterOpen;
    ds->AfterOpen = [&aperturas, trasAbrir](TDataSet* d) {
        ++aperturas;
        if (trasAbrir)
            trasAbrir(d);
    };
    source.PonerOrden(QStringLiteral("CODIGO"), false);
    EXPECT_EQ(aperturas, 1);
    EXPECT_EQ(codes(), QStringLiteral("C3,C2,C1"));
    source.PonerOrden(QStringLiteral("NOMBRE"));
    EXPECT_EQ(source.Orden().Count(), 1);
    EXPECT_EQ(aperturas, 2);
    // The counting handler refers to a local variable declared after ds, so it is taken off before
    // that variable goes.
    ds->AfterOpen = trasAbrir;
    source.BorrarOrden();

    auto lineas = Lineas();
    lineas->Open();
    ASSERT_EQ(lineas->CampoInc, QStringLiteral("LINEA"));
    TQelDataSource lineSource;
    lineSource.SetDataSet(lineas.get());
    // Line numbers are worked out from neighbouring rows, so another order is refused, and the
    // count below shows that the refused field is not kept.
    EXPECT_EQ(ErrorOf([&] { lineSource.AddOrden(QStringLiteral("ARTICULO")); }),
              QStringLiteral("Esta rejilla tiene una ordenación fija, no se puede cambiar."));
    EXPECT_EQ(lineSource.Orden().Count(), 0);
}

// Leaving for a control of another dataset posts and commits retaining; within the dataset
// with delayed posting nothing happens.
TEST_F(QelDataSetTest, PostAlSalirCommitsTheFirebirdDataset) {
    auto ds = Clientes();
    ds->DelayCommit = true; // only the rule commits
    ds->Open();
    // On the same transaction as the first, so only the change of dataset decides what happens.
    auto other = Clientes();
    other->Open();
    TField* nombre = ds->FieldByName(QStringLiteral("NOMBRE"));
    const QString changed = QStringLiteral("DS_CLIENTES where NOMBRE = 'Cambiado'");
    ds->Edit();
    nombre->SetAsString(QStringLiteral("Cambiado"));
    // The delay is read from the object being left. Fields stand in for the controls here, and the
    // property is set on the field itself.
    nombre->setProperty("DelayPost", true);
    // NIF belongs to the same dataset, so with the delay on the record stays in edit.
    TQelDataSource::PostAlSalir(nombre, ds->FieldByName(QStringLiteral("NIF")));
    EXPECT_EQ(ds->State(), dsEdit);
    TQelDataSource::PostAlSalir(nombre, other->FieldByName(QStringLiteral("NOMBRE")));
    EXPECT_EQ(ds->State(), dsBrowse);
    // Seen from another attachment, so the change was committed and not only posted.
    EXPECT_EQ(CommittedCount(changed), QStringLiteral("1"));
    EXPECT_TRUE(tr->Active()); // the context is kept
}

} // namespace
