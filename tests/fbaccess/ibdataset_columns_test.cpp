// Column kinds of the buffered dataset that need more than a plain conversion: fixed-point
// NUMERIC/DECIMAL values at the edges of their storage (exact in the cache, in the text, in the
// variant and when posted back) and ARRAY columns (shown as read-only "(Array)" fields).
#include "support/sqlfixture.h"

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/iberrors.h"

#include <ibase.h>

namespace {

// Gives the column tests datasets on the fixture's database and transaction and owns them until
// the test ends. It creates no table: each test, or the fixed-point fixture derived from it, makes
// the columns it needs. Pointers from NewDataSet() stay valid when further datasets are made, so a
// test may replace its variable freely without freeing anything.
class IBDataSetColumnsTest : public SqlFixture {
protected:
    void TearDown() override {
        // Destroyed before the base teardown, because the datasets point to the database and
        // transaction held by the base fixture.
        datasets.clear();
        SqlFixture::TearDown();
    }
    TIBDataSet* NewDataSet() {
        datasets.push_back(std::make_unique<TIBDataSet>());
        TIBDataSet* ds = datasets.back().get();
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        return ds;
    }
    std::vector<std::unique_ptr<TIBDataSet>> datasets;
};

// ---- fixed-point columns --------------------------------------------------------------------

struct FixedCase {
    const char* name;
    const char* column;  // column of T_NUM
    // The tests paste this name into the SQL text, since a column name cannot be a parameter.
    const char* literal; // the value as SQL writes it (and as the engine casts it to text)
    // Uses a decimal comma and drops trailing zeros, so 1234.50 in the literal is shown as 1234,5.
    const char* text;    // what the field shows
    const char* fieldClass;
    TFieldType type;
    // A Currency when the column has one to four decimals and the value fits, a decimal when it
    // has more decimals or the value is too large, and an Int64 when it has none.
    TVarType variantKind;
};

// The edges are those of the stored integer, not of the declared precision: numeric(18,6) keeps
// 9223372036854775807 as 9223372036854.775807, numeric(9,2) ends at 2147483647 / 100, and
// numeric(4,1) at -32768 / 10. Currency is a 64-bit count of ten-thousandths, up to
// 922337203685477.5807, so a numeric(18,2) can exceed it. The smallest negatives have a zero
// integer part, where a sign is easily lost.
const FixedCase kFixedCases[] = {
    {"18,6 value", "N186", "123456789012.345678", "123456789012,345678", "TFMTBCDField", ftFMTBcd,
     varDecimal},
    {"18,6 max", "N186", "9223372036854.775807", "9223372036854,775807", "TFMTBCDField", ftFMTBcd,
     varDecimal},
    {"18,6 min", "N186", "-9223372036854.775808", "-9223372036854,775808", "TFMTBCDField", ftFMTBcd,
     varDecimal},
    {"18,6 smallest negative", "N186", "-0.000001", "-0,000001", "TFMTBCDField", ftFMTBcd,
     varDecimal},
    {"18,4 max", "N184", "922337203685477.5807", "922337203685477,5807", "TIBBCDField", ftBCD,
     varCurrency},
    {"18,4 min", "N184", "-922337203685477.5808", "-922337203685477,5808", "TIBBCDField", ftBCD,
     varCurrency},
    {"18,2 beyond currency", "N182", "92233720368547758.07", "92233720368547758,07", "TIBBCDField",
     ftBCD, varDecimal},
    {"18,2 min", "N182", "-92233720368547758.08", "-92233720368547758,08", "TIBBCDField", ftBCD,
     varDecimal},
    {"18,1 beyond currency", "N181", "922337203685477580.7", "922337203685477580,7", "TIBBCDField",
     ftBCD, varDecimal},
    {"18,2 within currency", "N182", "1234.50", "1234,5", "TIBBCDField", ftBCD, varCurrency},
    {"9,2 max", "N92", "21474836.47", "21474836,47", "TIBBCDField", ftBCD, varCurrency},
    {"9,2 smallest negative", "N92", "-0.01", "-0,01", "TIBBCDField", ftBCD, varCurrency},
    {"9,5 (integer, 5 decimals)", "N95", "-21474.83648", "-21474,83648", "TFMTBCDField", ftFMTBcd,
     varDecimal},
    {"4,1 (smallint)", "N41", "-3276.8", "-3276,8", "TIBBCDField", ftBCD, varCurrency},
    {"decimal 18,0 max", "D180", "9223372036854775807", "9223372036854775807", "TLargeintField",
     ftLargeint, varInt64},
    {"decimal 18,18 max", "D1818", "9.223372036854775807", "9,223372036854775807", "TFMTBCDField",
     ftFMTBcd, varDecimal},
    {"decimal 18,18 smallest negative", "D1818", "-0.000000000000000001", "-0,000000000000000001",
     "TFMTBCDField", ftFMTBcd, varDecimal},
};

// Adds T_NUM, with one column for each storage size and scale under test. A row fills just the
// column of its case and leaves the others null, so the helpers take a column name and a row ID.
class FixedPointTest : public IBDataSetColumnsTest {
protected:
    void SetUp() override {
        IBDataSetColumnsTest::SetUp();
        Exec({"create table T_NUM (ID integer not null primary key, NOTE varchar(10), "
              "N186 numeric(18,6), N184 numeric(18,4), N182 numeric(18,2), N181 numeric(18,1), "
              "N92 numeric(9,2), N95 numeric(9,5), N41 numeric(4,1), D180 decimal(18,0), "
              "D1818 decimal(18,18))"});
    }
    // A dataset over one column of one row, with a modify statement that writes both columns.
    TIBDataSet* Column(const char* column, int id) {
        TIBDataSet* ds = NewDataSet();
        // The alias V gives the field the same name whatever the column, and the modify statement
        // binds it as :V.
        ds->SetSelectSQL(QStringLiteral("select ID, NOTE, %1 as V from T_NUM where ID = %2")
                             .arg(QLatin1String(column))
                             .arg(id));
        ds->SetModifySQL(QStringLiteral("update T_NUM set NOTE = :NOTE, %1 = :V where ID = :OLD_ID")
                             .arg(QLatin1String(column)));
        // The one row is current right after opening, so callers can read or edit without moving.
        ds->Open();
        return ds;
    }
    // The stored value as the engine writes it.
    QString Stored(const char* column, int id) {
        // Reads through the engine's own cast, past the field classes under test. The cast keeps
        // the full scale and a decimal point, which is why the result is compared with the literal
        // and not with the shown text.
        return Scalar(QStringLiteral("select cast(%1 as varchar(40)) from T_NUM where ID = %2")
                          .arg(QLatin1String(column))
                          .arg(id));
    }
};

TEST_F(FixedPointTest, ValuesAreReadExactlyAtTheEdgesOfTheirStorage) {
    int id = 0;
    for (const FixedCase& c : kFixedCases) {
        SCOPED_TRACE(c.name);
        ++id;
        // The temporary from toUtf8() lives until the end of the whole statement, so the pointer
        // from constData() is good for as long as Exec() runs.
        Exec({QStringLiteral("insert into T_NUM (ID, %1) values (%2, %3)")
                  .arg(QLatin1String(c.column))
                  .arg(id)
                  .arg(QLatin1String(c.literal))
                  .toUtf8()
                  .constData()});
        TIBDataSet* ds = Column(c.column, id);
        TField* f = ds->FieldByName("V");
        // The class follows the scale: none gives TLargeintField, one to four decimals
        // TIBBCDField, more than four TFMTBCDField.
        EXPECT_STREQ(f->ClassName(), c.fieldClass);
        EXPECT_EQ(f->DataType(), c.type);
        EXPECT_EQ(f->AsString(), QLatin1String(c.text));
        EXPECT_EQ(f->DisplayText(), QLatin1String(c.text));
        const Variant v = f->AsVariant();
        EXPECT_EQ(v.VarType(), c.variantKind);
        // The variant has to carry all the digits too; a detour through double would already lose
        // the last ones of a 19-digit value.
        EXPECT_EQ(VarToStr(v), QLatin1String(c.text));
        // A float where a caller asks for one: the double nearest to the exact value.
        EXPECT_EQ(f->AsFloat(), QString::fromLatin1(c.literal).toDouble());

        // The statement layer gives the same value (stored procedures' outputs go this way).
        auto sql = Sql(QStringLiteral("select %1 from T_NUM where ID = %2")
                           .arg(QLatin1String(c.column))
                           .arg(id));
        sql->ExecQuery();
        EXPECT_EQ(VarToStr(sql->Fields(0).AsVariant()), QLatin1String(c.text));
        sql->Close();
    }
}

TEST_F(FixedPointTest, PostedValuesReachTheDatabaseExactly) {
    // Each case uses three rows: one edited elsewhere, one written as text, one written as a
    // variant. The counter therefore moves on three times per case.
    int id = 0;
    for (const FixedCase& c : kFixedCases) {
        SCOPED_TRACE(c.name);
        // A row edited elsewhere posts its fixed-point value back unchanged.
        ++id;
        Exec({QStringLiteral("insert into T_NUM (ID, %1) values (%2, %3)")
                  .arg(QLatin1String(c.column))
                  .arg(id)
                  .arg(QLatin1String(c.literal))
                  .toUtf8()
                  .constData()});
        TIBDataSet* ds = Column(c.column, id);
        ds->Edit();
        // Only NOTE changes, but the modify statement also writes V, so the fixed-point value
        // makes the round trip from the buffer to the table.
        ds->FieldByName("NOTE")->SetAsString(QStringLiteral("edited"));
        ds->Post();
        EXPECT_EQ(Stored(c.column, id), QLatin1String(c.literal));

        // The value typed as text, and the value as a variant, are posted exactly.
        ++id;
        // The value column starts null, so the stored result can only come from the post.
        Exec({QStringLiteral("insert into T_NUM (ID) values (%1)").arg(id).toUtf8().constData()});
        ds = Column(c.column, id);
        ds->Edit();
        ds->FieldByName("V")->SetAsString(QLatin1String(c.text));
        ds->Post();
        EXPECT_EQ(Stored(c.column, id), QLatin1String(c.literal));
        // Column() sets no refresh statement, so this reads the value kept in the buffer after the
        // post.
        EXPECT_EQ(ds->FieldByName("V")->AsString(), QLatin1String(c.text));

        // Copied before ds is pointed at another dataset below. The variant comes from a field and
        // is not built by hand, so its kind is the one that callers would pass on.
        const Variant exact = ds->FieldByName("V")->AsVariant();
        ++id;
        Exec({QStringLiteral("insert into T_NUM (ID) values (%1)").arg(id).toUtf8().constData()});
        ds = Column(c.column, id);
        ds->Edit();
        ds->FieldByName("V")->SetAsVariant(exact);
        ds->Post();
        EXPECT_EQ(Stored(c.column, id), QLatin1String(c.literal));
    }
}

TEST_F(FixedPointTest, ExactVariantsCompareAndConvertLikeNumbers) {
    Exec({"insert into T_NUM (ID, N186, N182) values (1, 0.000001, 92233720368547758.07)"});
    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL("select ID, N186, N182 from T_NUM");
    ds->Open();
    TField* small = ds->FieldByName("N186");
    TField* big = ds->FieldByName("N182");
    // The text is converted with its decimal comma and must equal the stored decimal exactly.
    EXPECT_TRUE(ds->Locate("N186", Variant(QStringLiteral("0,000001"))));
    // Fails if the comparison rounds to Currency, where 0.000001 becomes 0.
    EXPECT_FALSE(ds->Locate("N186", Variant(0)));
    EXPECT_EQ(small->AsCurrency(), Currency::FromScaled(0)); // rounded to 4 decimals
    // The fraction .07 is dropped, and all 17 integer digits survive.
    EXPECT_EQ(big->AsLargeInt(), 92233720368547758LL);
    // Currency cannot hold it: the conversion is refused rather than wrapped.
    EXPECT_THROW(big->AsCurrency(), EVariantError);
    // The two differ by 0.07. Doubles of this size are 16 apart, so both would round to the same
    // one and compare as equal; only an exact comparison finds the field greater.
    EXPECT_EQ(VarCompareValue(big->AsVariant(), Variant(92233720368547758LL)), vrGreaterThan);
}

TEST_F(FixedPointTest, DisplayFormatsKeepEveryDigit) {
    Exec({"insert into T_NUM (ID, N186, N182) values (1, 123456789012.345678, "
          "92233720368547758.07)"});
    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL("select N186, N182 from T_NUM");
    ds->Open();
    auto* small = qobject_cast<TBCDField*>(ds->FieldByName("N186"));
    auto* big = qobject_cast<TBCDField*>(ds->FieldByName("N182"));
    // The two fields have different classes, TFMTBCDField and TIBBCDField, and both must be
    // reachable as TBCDField to take a display format.
    ASSERT_TRUE(small && big);
    small->SetDisplayFormat(QStringLiteral("#,##0.00000"));
    // The format has five decimals, so .345678 is rounded to ,34568; the grouping uses dots.
    EXPECT_EQ(small->DisplayText(), "123.456.789.012,34568");
    big->SetDisplayFormat(QStringLiteral("#,##0.00"));
    EXPECT_EQ(big->DisplayText(), "92.233.720.368.547.758,07");
    big->SetDisplayFormat(QString());
    big->SetCurrency(true);
    // The currency flag must not push the value through a Currency, which could not hold it.
    EXPECT_EQ(big->Text(), "92233720368547758,07");
}

// ---- arrays -----------------------------------------------------------------------------------

TEST_F(IBDataSetColumnsTest, ArrayColumnsAreReadOnlyFieldsShowingArray) {
    Exec({"create table T_ARR (ID integer not null primary key, NAME varchar(10), "
          "VALS integer[3])",
          "insert into T_ARR (ID, NAME) values (1, 'sin')"});
    // An array value can only be written through the client library's slice calls.
    ISC_STATUS_ARRAY status{};
    // Local copies, because the client calls take the address of a handle.
    isc_db_handle dbh = db->Handle().Get();
    isc_tr_handle trh = tr->Handle().Get();
    ISC_ARRAY_DESC desc{};
    // Fills the descriptor with the element type and bounds of the column, which the slice call
    // needs to interpret the buffer.
    ASSERT_EQ(isc_array_lookup_bounds(status, &dbh, &trh, "T_ARR", "VALS", &desc), 0);
    ISC_QUAD id{};
    ISC_LONG values[3] = {7, 8, 9};
    ISC_LONG length = sizeof values;
    // A zero ID asks for a new array, and the call writes the ID it assigned into the same
    // variable. The length is in bytes, not elements.
    ASSERT_EQ(isc_array_put_slice(status, &dbh, &trh, &id, &desc, values, &length), 0);
    auto insert =
        Sql(QStringLiteral("insert into T_ARR (ID, NAME, VALS) values (2, 'con', :VALS)"));
    insert->Prepare();
    // The row stores the array's ID, not its elements, so the parameter takes the two halves of
    // the quad.
    insert->Params()[0].SetAsQuad(TIBQuad{id.gds_quad_high, id.gds_quad_low});
    insert->ExecQuery();

    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL("select ID, NAME, VALS from T_ARR order by ID");
    // VALS is part of the update on purpose: each post writes the array ID back, so a damaged ID
    // would lose the array.
    ds->SetModifySQL("update T_ARR set NAME = :NAME, VALS = :VALS where ID = :OLD_ID");
    ds->Open();
    TField* vals = ds->FindField("VALS");
    ASSERT_NE(vals, nullptr);
    EXPECT_STREQ(vals->ClassName(), "TIBArrayField");
    EXPECT_EQ(vals->DataType(), ftArray);
    EXPECT_TRUE(vals->ReadOnly());
    // Row 1 was inserted without an array, so the field is null and shows nothing. The same field
    // object then serves row 2, because it follows the cursor.
    EXPECT_TRUE(vals->IsNull());
    EXPECT_EQ(vals->AsString(), "");

    ds->Next();
    EXPECT_FALSE(vals->IsNull());
    EXPECT_EQ(vals->AsString(), "(Array)");
    EXPECT_EQ(vals->DisplayText(), "(Array)");
    EXPECT_EQ(VarToStr(vals->AsVariant()), "(Array)");
    ds->Edit();
    // The dataset is already in edit state, so the refusal comes from the field and not from the
    // dataset. The edit stays open, and NAME can still be changed and posted.
    EXPECT_THROW(vals->SetAsString(QStringLiteral("x")), EDatabaseError);

    // Posting the row keeps the array it holds.
    ds->FieldByName("NAME")->SetAsString(QStringLiteral("editada"));
    ds->Post();
    EXPECT_EQ(Scalar("select NAME from T_ARR where ID = 2"), "editada");
    // Elements count from 1, so the second of 7, 8, 9 is 8. Reading an element shows that the
    // stored ID still leads to the data.
    EXPECT_EQ(Scalar("select VALS[2] from T_ARR where ID = 2"), "8");
}

// ---- typed reads ------------------------------------------------------------------------------

// What each typed getter answers, read straight from the row buffer, against the field's variant
// value converted the same way: every kind the buffer keeps, nulls, days before 1899-12-30, a
// NUMERIC beyond a Currency's 4 decimals, blank-padded CHAR, and a row being edited.
TEST_F(IBDataSetColumnsTest, TypedGettersAgreeWithTheVariantRead) {
    // Row 1 holds limits and early dates, row 2 only nulls, and row 3 small negatives, a leap day,
    // a blank CHAR and an empty VARCHAR.
    Exec({"create table T_KINDS (ID integer not null primary key, S smallint, B bigint, "
          "N numeric(18,2), N6 numeric(18,6), DP double precision, F float, D date, T time, "
          "TS timestamp, C char(10), V varchar(20))",
          "insert into T_KINDS values (1, -32768, 9223372036854775807, -12345.67, 1.234567, "
          "-2.5, 0.5, '1858-11-17', '23:59:59.9990', '1899-12-29 12:00:00.5000', 'ab', 'ñu ')",
          "insert into T_KINDS (ID) values (2)",
          "insert into T_KINDS values (3, 7, -1, 0.01, -0.000001, 1e300, -3.25, '2024-02-29', "
          "'00:00:00', '2024-02-29 23:59:59.9990', '          ', '')"});
    TIBDataSet* ds = NewDataSet();
    ds->SetSelectSQL(QStringLiteral("select * from T_KINDS order by ID"));
    ds->SetModifySQL(QStringLiteral("update T_KINDS set V = :V, S = :S where ID = :OLD_ID"));
    ds->Open();
    // Compares the fields of the current row only, so the caller moves the cursor. The label, row
    // number and field name go into the trace, since one failure among so many reads would
    // otherwise be hard to place.
    auto check = [&](const char* when) {
        for (TField* f : ds->Fields().List()) {
            SCOPED_TRACE(QStringLiteral("%1 row %2 field %3")
                             .arg(QLatin1String(when))
                             .arg(ds->RecNo())
                             .arg(f->FieldName())
                             .toStdString());
            const Variant v = f->AsVariant();
            // For a null the typed getters must give zero or an empty string and not raise.
            const bool null = VarIsEmptyOrNull(v);
            switch (f->DataType()) {
            case ftSmallint:
            case ftInteger:
            case ftLargeint:
                EXPECT_EQ(f->AsLargeInt(), null ? 0 : v.AsInt64());
                // The 64-bit value is cut to its low 32 bits: 9223372036854775807 reads as -1
                // through AsInteger().
                EXPECT_EQ(f->AsInteger(), null ? 0 : int(v.AsInt64()));
                break;
            case ftBCD:
            case ftFMTBcd:
                // Compares the scaled integers, so no floating-point rounding can hide a
                // difference. The six-decimal column has to be rounded to four in the same way on
                // both paths.
                EXPECT_EQ(f->AsCurrency().Value, null ? 0 : v.AsCurrency().Value);
                break;
            case ftFloat:
                EXPECT_EQ(f->AsFloat(), null ? 0.0 : v.AsDouble());
                break;
            case ftDate:
            case ftTime:
            case ftDateTime:
                EXPECT_EQ(f->AsDateTime(), null ? 0.0 : v.AsDateTime());
                break;
            case ftString:
                EXPECT_EQ(f->AsString(), null ? QString() : VarToStr(v));
                break;
            default:
                // A kind not listed above fails here instead of passing without a comparison.
                ADD_FAILURE() << "unexpected field kind";
            }
        }
    };
    for (ds->First(); !ds->Eof(); ds->Next())
        check("stored");
    ds->First();
    ds->Edit();
    ds->FieldByName("V")->SetAsString(QStringLiteral("editado"));
    // Makes a stored value null within the edit, so the getter has to look at the edited row and
    // not at the old -32768.
    ds->FieldByName("S")->Clear();
    EXPECT_EQ(ds->FieldByName("V")->AsString(), QStringLiteral("editado"));
    EXPECT_EQ(ds->FieldByName("S")->AsInteger(), 0);
    check("edited");
    ds->Post();
    EXPECT_EQ(ds->FieldByName("V")->AsString(), QStringLiteral("editado"));
    // No refresh statement is set, so this checks the row as the post left it in the buffer.
    check("posted");
    // Spot values, so that both reads agreeing on a wrong answer shows too.
    ds->First();
    EXPECT_EQ(ds->FieldByName("B")->AsLargeInt(), Q_INT64_C(9223372036854775807));
    // Value counts ten-thousandths: -12345.67 * 10000 = -123456700.
    EXPECT_EQ(ds->FieldByName("N")->AsCurrency().Value, Q_INT64_C(-123456700));
    // Day 0 is 1899-12-30, and 1858-11-17 lies 15018 days before it.
    EXPECT_EQ(ds->FieldByName("D")->AsDateTime(), -15018.0);
    // The engine pads a char(10) with blanks to its full length, and the field takes them off
    // again. In the last row, ten blanks therefore leave an empty string.
    EXPECT_EQ(ds->FieldByName("C")->AsString(), QStringLiteral("ab"));
    ds->Last();
    EXPECT_EQ(ds->FieldByName("C")->AsString(), QString());
    EXPECT_EQ(ds->FieldByName("V")->AsString(), QString());
    // An empty string and a null both read as empty text, so only IsNull() shows that the
    // difference was kept.
    EXPECT_FALSE(ds->FieldByName("V")->IsNull());
}

} // namespace
