// Value conversions of parameters and columns against the embedded engine.
#include "support/sqlfixture.h"

#include "fbaccess/iberrors.h"
#include "support/errorof.h"

#include <QBuffer>
#include <functional>
#include <ibase.h>

namespace {

// Fixture for reading and writing single values. SetUp makes one table with a column per type, and
// RoundTrip sends a value in through a parameter and out through a result column. Rows pile up
// during a test, so lastId_ gives every RoundTrip call a fresh key.
class XSqlVarTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // The numeric columns cover scales 2, 3, 4 and 6 over different integer widths: Firebird
        // keeps numeric(4,2) in 16 bits, numeric(9,3) in 32 and the 15 and 18 digit ones in 64.
        // Other columns are nullable, so an insert may name just ID and the column under test.
        Exec({"create table ALLTYPES (ID integer not null primary key, C_SMALLINT smallint, "
              "C_INTEGER integer, C_BIGINT bigint, C_N42 numeric(4,2), C_N93 numeric(9,3), "
              "C_N152 numeric(15,2), C_N184 numeric(18,4), C_N186 numeric(18,6), "
              "C_FLOAT float, C_DOUBLE double precision, C_DATE date, C_TIME time, "
              "C_TS timestamp, C_CHAR char(10), C_VARCHAR varchar(20), "
              "C_W1252 varchar(10) character set WIN1252, C_BLOB0 blob sub_type 0, "
              "C_BLOB1 blob sub_type 1, C_BOOL boolean)"});
    }

    // Inserts one row with `column` written by `write`, then reads it back with `read`.
    void RoundTrip(const QString& column, const std::function<void(TIBXSQLVAR&)>& write,
                   const std::function<void(TIBXSQLVAR&)>& read) {
        // Incremented before use: the first row gets 1, and a second call in the same test cannot
        // clash with the primary key.
        const int id = ++lastId_;
        // SQL takes no parameter for an identifier, so the column name is joined into the text
        // while the value travels as :V.
        auto insert = Sql("insert into ALLTYPES (ID, " + column + ") values (:ID, :V)");
        insert->ParamByName("ID").SetAsInteger(id);
        // An exception from write leaves RoundTrip before the insert runs and reaches the caller,
        // which is how a test can check a refused value.
        write(insert->ParamByName("V"));
        insert->ExecQuery();
        auto select = Sql("select " + column + " from ALLTYPES where ID = :ID");
        select->ParamByName("ID").SetAsInteger(id);
        select->ExecQuery();
        // A fatal assertion returns from RoundTrip alone, so read is skipped when the row is
        // missing but the calling test goes on.
        ASSERT_FALSE(select->Eof());
        read(select->Fields(0));
    }

    // Key of the row written last, 0 before the first. Tests can use it after RoundTrip to query
    // that same row in another way.
    int lastId_ = 0;
};

// One conversion case: the text given to the parameter and the text expected back. Both are UTF-8
// literals, and they differ where the conversion normalises, as "1234.5" becoming "1234,5".
struct TextCase {
    const char* column;
    const char* written;
    const char* read;
};

// Text is the common form here: the parameter must parse it by the column's type, and the column
// must format it back. Blanks at the end of a varchar survive, and "false" returns in the fixed
// spelling "False".
TEST_F(XSqlVarTest, TextWrittenToEveryColumnTypeReadsBackAsItsOwnText) {
    // The integer rows sit on the limits of 16, 32 and 64 bits. 999999999999,999999 is held as the
    // 18-digit integer 999999999999999999, well beyond 2^53, so a conversion passing through
    // double would show up as changed digits.
    const TextCase cases[] = {
        {"C_SMALLINT", "-32768", "-32768"},
        {"C_INTEGER", "2147483647", "2147483647"},
        {"C_BIGINT", "9223372036854775807", "9223372036854775807"},
        {"C_BIGINT", "-9223372036854775808", "-9223372036854775808"},
        {"C_N42", "12,34", "12,34"},
        {"C_N42", "-0,5", "-0,5"},
        {"C_N93", "123456,789", "123456,789"},
        {"C_N152", "1234567890123,45", "1234567890123,45"},
        {"C_N184", "99999999999999,9999", "99999999999999,9999"},
        {"C_N186", "1234,567891", "1234,567891"},
        {"C_N186", "999999999999,999999", "999999999999,999999"},
        {"C_N186", "-0,000001", "-0,000001"},
        {"C_N186", "1234.5", "1234,5"}, // a decimal point is accepted as well
        {"C_FLOAT", "1,5", "1,5"},
        {"C_DOUBLE", "3,14159265358979", "3,14159265358979"},
        {"C_CHAR", "ABC", "ABC"},
        {"C_VARCHAR", "ABC  ", "ABC  "},
        {"C_VARCHAR", "", ""},
        {"C_W1252", "año", "año"},
        {"C_BLOB1", "texto con eñe", "texto con eñe"},
        {"C_DATE", "25/12/2024", "25/12/2024"},
        {"C_DATE", "01/01/1800", "01/01/1800"},
        {"C_TIME", "10:30:15", "10:30:15"},
        {"C_TS", "25/12/2024 10:30:15", "25/12/2024 10:30:15"},
        {"C_BOOL", "True", "True"},
        {"C_BOOL", "false", "False"},
    };
    for (const TextCase& c : cases) {
        // The checks run inside lambdas shared by the whole table, so the trace is what tells
        // which case failed.
        SCOPED_TRACE(std::string(c.column) + " <- " + c.written);
        RoundTrip(
            QLatin1String(c.column),
            [&](TIBXSQLVAR& p) { p.SetAsString(QString::fromUtf8(c.written)); },
            [&](TIBXSQLVAR& f) {
                // A null also reads as empty text, so without this check the empty varchar case
                // would pass even if null had been stored.
                EXPECT_FALSE(f.IsNull());
                EXPECT_EQ(f.AsString(), QString::fromUtf8(c.read));
            });
    }
}

// Empty text has no numeric meaning and becomes null in an integer column, whereas a varchar can
// hold it as a real value of length zero.
TEST_F(XSqlVarTest, EmptyTextSetsNumbersNullButStoresAnEmptyVarchar) {
    RoundTrip(
        "C_INTEGER", [](TIBXSQLVAR& p) { p.SetAsString(""); },
        [](TIBXSQLVAR& f) {
            EXPECT_TRUE(f.IsNull());
            // Reading a null does not raise: it gives 0 as a number and empty text as a string, so
            // callers must ask IsNull to tell it from a stored 0.
            EXPECT_EQ(f.AsInteger(), 0);
            EXPECT_EQ(f.AsString(), "");
        });
    RoundTrip(
        "C_VARCHAR", [](TIBXSQLVAR& p) { p.SetAsString(""); },
        [](TIBXSQLVAR& f) { EXPECT_FALSE(f.IsNull()); });
}

TEST_F(XSqlVarTest, TypedSettersRoundTripWithoutLoss) {
    RoundTrip(
        "C_BIGINT", [](TIBXSQLVAR& p) { p.SetAsInt64(Q_INT64_C(9007199254740993)); },
        [](TIBXSQLVAR& f) {
            // Above 2^53: a trip through double would change the last digit.
            EXPECT_EQ(f.AsInt64(), Q_INT64_C(9007199254740993));
            EXPECT_EQ(f.AsString(), "9007199254740993");
            // The value does not fit 32 bits. The narrowing read has to raise instead of returning
            // the low bits.
            EXPECT_EQ(ErrorOf([&] { f.AsInteger(); }), "Invalid data conversion");
        });
    RoundTrip(
        "C_SMALLINT", [](TIBXSQLVAR& p) { p.SetAsShort(-7); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsShort(), -7); });
    // 0.1 has no exact binary form, yet plain equality is right: the same eight bytes go in and
    // come out. The integer read drops the fraction and gives 0.
    RoundTrip(
        "C_DOUBLE", [](TIBXSQLVAR& p) { p.SetAsDouble(0.1); },
        [](TIBXSQLVAR& f) {
            EXPECT_EQ(f.AsDouble(), 0.1);
            EXPECT_EQ(f.AsInteger(), 0);
        });
    // A whole number must be scaled to the column's six decimals: -3 is stored as -3000000.
    // Reading divides it back, and the text shows no trailing zeros.
    RoundTrip(
        "C_N186", [](TIBXSQLVAR& p) { p.SetAsInt64(-3); },
        [](TIBXSQLVAR& f) {
            EXPECT_EQ(f.AsString(), "-3");
            EXPECT_EQ(f.AsInt64(), -3);
        });
    RoundTrip(
        "C_BOOL", [](TIBXSQLVAR& p) { p.SetAsBoolean(true); },
        [](TIBXSQLVAR& f) {
            EXPECT_TRUE(f.AsBoolean());
            EXPECT_EQ(f.AsInteger(), 1);
            EXPECT_EQ(f.SQLType(), sqltBoolean);
        });
    // Where the column is not boolean, true is written as the number 1.
    RoundTrip(
        "C_SMALLINT", [](TIBXSQLVAR& p) { p.SetAsBoolean(true); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsInteger(), 1); });
}

TEST_F(XSqlVarTest, DatesKeepMillisecondsAndTheirOwnTypes) {
    // A leap day, two seconds before midnight and with milliseconds: a rounding slip would move
    // the time, and a larger one the date as well.
    const TDateTime stamp = EncodeDateTime(2024, 2, 29, 23, 59, 58, 123);
    RoundTrip(
        "C_TS", [&](TIBXSQLVAR& p) { p.SetAsDateTime(stamp); },
        [&](TIBXSQLVAR& f) {
            EXPECT_EQ(f.AsDateTime(), stamp);
            EXPECT_EQ(f.AsVariant().VarType(), varDate);
            EXPECT_EQ(ErrorOf([&] { f.AsInteger(); }), "Invalid data conversion");
        });
    // The full stamp goes into a date column and its day alone comes back; the time column below
    // keeps the other half, milliseconds included.
    RoundTrip(
        "C_DATE", [&](TIBXSQLVAR& p) { p.SetAsDate(stamp); },
        [&](TIBXSQLVAR& f) { EXPECT_EQ(f.AsDate(), EncodeDate(2024, 2, 29)); });
    RoundTrip(
        "C_TIME", [&](TIBXSQLVAR& p) { p.SetAsTime(stamp); },
        [&](TIBXSQLVAR& f) { EXPECT_EQ(f.AsTime(), EncodeTime(23, 59, 58, 123)); });
    RoundTrip(
        "C_DATE", [&](TIBXSQLVAR& p) { p.SetAsDate(EncodeDate(1850, 6, 1)); },
        [&](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "01/06/1850"); });
    // February has no 31st, and the text must be refused, not carried over into March. RoundTrip
    // lets the exception through, so the read callback has nothing to do.
    EXPECT_EQ(ErrorOf([&] {
                  RoundTrip(
                      "C_DATE", [](TIBXSQLVAR& p) { p.SetAsString("31/02/2024"); },
                      [](TIBXSQLVAR&) {});
              }),
              "Invalid data conversion");
}

// Text to write and the variant kind expected on reading. The same text is compared with the
// variant's own text, so it must be in output form: "True", not "true".
struct VariantCase {
    const char* column;
    const char* written;
    TVarType type;
};

TEST_F(XSqlVarTest, VariantsCarryTheColumnsKind) {
    // The scale picks the kind for numerics: two decimals fit the four of varCurrency, six do not
    // and need varDecimal. Smallint and integer share varInteger, bigint has varInt64, and empty
    // text in an integer column yields varNull.
    const VariantCase cases[] = {
        {"C_SMALLINT", "5", varInteger},   {"C_INTEGER", "5", varInteger},
        {"C_BIGINT", "5", varInt64},       {"C_N42", "1,25", varCurrency},
        {"C_N186", "1,25", varDecimal},    {"C_DOUBLE", "1,25", varDouble},
        {"C_DATE", "01/02/2024", varDate}, {"C_VARCHAR", "x", varString},
        {"C_BOOL", "True", varBoolean},    {"C_INTEGER", "", varNull},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.column);
        RoundTrip(
            QLatin1String(c.column), [&](TIBXSQLVAR& p) { p.SetAsString(c.written); },
            [&](TIBXSQLVAR& f) {
                const Variant v = f.AsVariant();
                EXPECT_EQ(v.VarType(), c.type);
                if (c.type != varNull) {
                    EXPECT_EQ(VarToStr(v), QString::fromUtf8(c.written));
                }
            });
    }
    // A blob column read as a variant yields a fixed marker, not its content: the stored "x" does
    // not appear.
    RoundTrip(
        "C_BLOB1", [](TIBXSQLVAR& p) { p.SetAsString("x"); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(VarToStr(f.AsVariant()), "(Blob)"); });
}

TEST_F(XSqlVarTest, VariantsAreWrittenByTheirKind) {
    RoundTrip(
        "C_N152", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant(Currency::FromScaled(123456))); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "12,35"); }); // 12,3456 to 2 decimals
    // An exact decimal keeps every digit (a double would lose the last ones).
    RoundTrip(
        "C_N186",
        [](TIBXSQLVAR& p) { p.SetAsVariant(Variant(Decimal::FromScaled(9223372036854775807, 6))); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "9223372036854,775807"); });
    RoundTrip(
        "C_SMALLINT", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant(true)); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsInteger(), 1); });
    RoundTrip(
        "C_BOOL", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant(false)); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "False"); });
    // Too many digits for a double, so the match proves the 64-bit integer is passed on whole.
    RoundTrip(
        "C_BIGINT", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant(Q_INT64_C(-9000000000000000001))); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsInt64(), Q_INT64_C(-9000000000000000001)); });
    // A timestamp at midnight is shown as the date alone, unlike the 10:30:15 stamp of the text
    // cases, which keeps its time part.
    RoundTrip(
        "C_TS", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant::FromDate(EncodeDate(2020, 1, 2))); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "02/01/2020"); });
    RoundTrip(
        "C_VARCHAR", [](TIBXSQLVAR& p) { p.SetAsVariant(Variant::Null()); },
        [](TIBXSQLVAR& f) { EXPECT_TRUE(f.IsNull()); });
    // This statement is not executed; it supplies a parameter to write to. Both refusals come from
    // SetAsVariant itself, with a different message for a byte array and for an error value.
    auto sql = Sql("select 1 from rdb$database where 1 = :P");
    EXPECT_EQ(ErrorOf([&] { sql->ParamByName("P").SetAsVariant(Variant(QByteArray("ab"))); }),
              "Unsupported feature");
    EXPECT_EQ(ErrorOf([&] { sql->ParamByName("P").SetAsVariant(Variant::FromError(1)); }),
              "Not permitted");
}

TEST_F(XSqlVarTest, CurrencyKeepsFourDecimals) {
    // 1,234567 is 12345,67 ten-thousandths, rounded to 12346, that is 1,2346. Cutting the digits
    // would give 12345.
    RoundTrip(
        "C_N186", [](TIBXSQLVAR& p) { p.SetAsString("1,234567"); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsCurrency(), Currency::FromScaled(12346)); });
    RoundTrip(
        "C_DOUBLE", [](TIBXSQLVAR& p) { p.SetAsDouble(12.34); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsCurrency(), Currency::FromScaled(123400)); });
    // -15 ten-thousandths fill a four-decimal column exactly, and the sign must survive although
    // the whole part is zero.
    RoundTrip(
        "C_N184", [](TIBXSQLVAR& p) { p.SetAsCurrency(Currency::FromScaled(-15)); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), "-0,0015"); });
}

TEST_F(XSqlVarTest, ScaledNumbersReadExactlyInEveryType) {
    RoundTrip(
        "C_N152", [](TIBXSQLVAR& p) { p.SetAsString("1234,56"); },
        [](TIBXSQLVAR& f) {
            EXPECT_EQ(f.AsDouble(), 1234.56); // no binary tail beyond the second decimal
            EXPECT_EQ(f.AsInteger(), 1234);   // truncated toward zero
            // The scale is the negated number of decimals: 1234,56 is the integer 123456 with
            // scale -2.
            EXPECT_EQ(f.SQLScale(), -2);
        });
    // Truncation goes toward zero for negatives too: -2,999 gives -2, where rounding down or to
    // the nearest would give -3.
    RoundTrip(
        "C_N93", [](TIBXSQLVAR& p) { p.SetAsString("-2,999"); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsInteger(), -2); });
}

TEST_F(XSqlVarTest, CharLosesTrailingBlanksAndVarcharKeepsThem) {
    // The row is inserted with literals so that parameter handling plays no part. The engine pads
    // C_CHAR to ten characters, and the two blanks in C_VARCHAR are data.
    Exec({"insert into ALLTYPES (ID, C_CHAR, C_VARCHAR) values (100, 'ABC', 'ABC  ')"});
    auto sql = Sql("select C_CHAR, C_VARCHAR from ALLTYPES where ID = 100");
    sql->ExecQuery();
    EXPECT_EQ(sql->FieldByName("C_CHAR").AsString(), "ABC");
    EXPECT_EQ(sql->FieldByName("C_VARCHAR").AsString(), "ABC  ");
}

TEST_F(XSqlVarTest, Win1252AttachmentStoresTheLetterNWithTildeAsOneByte) {
    // Ends the attachment SetUp made so that the next one can use another character set; ALLTYPES
    // has to outlive this. Google Test calls TearDown again after the body, so it must bear
    // running twice with a Connect in between.
    TearDown();
    Connect("WIN1252");
    RoundTrip(
        "C_W1252", [](TIBXSQLVAR& p) { p.SetAsString(QStringLiteral("\u00F1")); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), QStringLiteral("\u00F1")); });
    // The cast to octets returns the stored bytes with no character conversion, which would
    // otherwise hide how the letter is kept.
    auto sql = Sql("select cast(C_W1252 as varchar(10) character set octets), "
                   "octet_length(C_W1252) from ALLTYPES where ID = :ID");
    sql->ParamByName("ID").SetAsInteger(lastId_);
    sql->ExecQuery();
    // The letter is the single byte F1 in WIN1252, while UTF-8 would take two, C3 B1.
    EXPECT_EQ(sql->Fields(0).AsBytes(), QByteArray("\xF1"));
    EXPECT_EQ(sql->Fields(1).AsInteger(), 1);
    // The UTF8 column of the same attachment receives the letter converted by the server.
    RoundTrip(
        "C_VARCHAR", [](TIBXSQLVAR& p) { p.SetAsString(QStringLiteral("ma\u00F1ana")); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), QStringLiteral("ma\u00F1ana")); });
    RoundTrip(
        "C_BLOB1", [](TIBXSQLVAR& p) { p.SetAsString(QStringLiteral("\u00F1")); },
        [](TIBXSQLVAR& f) { EXPECT_EQ(f.AsString(), QStringLiteral("\u00F1")); });
}

TEST_F(XSqlVarTest, BinaryBlobIsReadByteForByteAcrossSegments) {
    // A blob segment holds at most 65535 bytes, so 100000 need more than one. The pattern runs
    // through all 256 byte values, zero included, so a stop at a zero byte or a lost piece is
    // noticed.
    QByteArray data;
    for (int i = 0; i < 100000; ++i)
        data.append(char(i % 256));
    RoundTrip(
        "C_BLOB0", [&](TIBXSQLVAR& p) { p.SetAsBytes(data); },
        [&](TIBXSQLVAR& f) {
            EXPECT_EQ(f.AsBytes(), data);
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            f.SaveToStream(out);
            EXPECT_EQ(out.data(), data);
        });
    QBuffer in;
    // The length is given because the data starts with a zero byte: without it the literal would
    // be taken as an empty string.
    in.setData(QByteArray("\x00\xFF\x80", 3));
    in.open(QIODevice::ReadOnly);
    RoundTrip(
        "C_BLOB0", [&](TIBXSQLVAR& p) { p.LoadFromStream(in); },
        [&](TIBXSQLVAR& f) { EXPECT_EQ(f.AsBytes(), QByteArray("\x00\xFF\x80", 3)); });
}

TEST_F(XSqlVarTest, NullParameterOfIsNullTakesNullAndValues) {
    Exec({"insert into ALLTYPES (ID, C_INTEGER) values (1, 10)",
          "insert into ALLTYPES (ID, C_INTEGER) values (2, 20)"});
    // P occurs twice and makes two parameters under one name. The first, in "is null", has no type
    // of its own and is described as sqltNull.
    auto sql = Sql("select count(*) from ALLTYPES where :P is null or C_INTEGER = :P");
    ASSERT_EQ(sql->Params().Count(), 2);
    EXPECT_EQ(sql->Params()[0].SQLType(), sqltNull);
    // With null the first condition holds for both rows, so the count is 2.
    sql->ParamByName("P").Clear();
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).AsInteger(), 2);
    // The result is closed before the statement runs again with a new value.
    sql->Close();
    sql->ParamByName("P").SetAsInteger(20);
    sql->ExecQuery();
    // A count of 1 proves the value reached both places: with the first still null it would be 2,
    // with the second still null it would be 0.
    EXPECT_EQ(sql->Fields(0).AsInteger(), 1);
}

TEST_F(XSqlVarTest, UnsetParametersAreNull) {
    auto insert = Sql("insert into ALLTYPES (ID, C_INTEGER, C_VARCHAR) values (7, :I, :V)");
    insert->ExecQuery();
    auto sql = Sql("select C_INTEGER, C_VARCHAR from ALLTYPES where ID = 7");
    sql->ExecQuery();
    EXPECT_TRUE(sql->Fields(0).IsNull());
    EXPECT_TRUE(sql->Fields(1).IsNull());
}

TEST_F(XSqlVarTest, GeneratorsReadAs64Bits) {
    // 2^40 lies beyond 32 bits. gen_id adds its step of 1 and returns the result, hence the final
    // 777.
    Exec({"create sequence G_BIG", "alter sequence G_BIG restart with 1099511627776"});
    auto sql = Sql("select gen_id(G_BIG, 1) from rdb$database");
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).AsInt64(), Q_INT64_C(1099511627777));
    EXPECT_EQ(sql->Fields(0).AsString(), "1099511627777");
}

TEST_F(XSqlVarTest, ConversionFailuresRaiseTheClientErrors) {
    Exec({"insert into ALLTYPES (ID, C_VARCHAR, C_INTEGER) values (1, 'abc', 5)"});
    auto sql = Sql("select C_VARCHAR, C_INTEGER, C_BLOB0 from ALLTYPES");
    sql->ExecQuery();
    // The references stay on the current row's columns, and each read below converts the same
    // stored value anew.
    TIBXSQLVAR& text = sql->Fields(0);
    TIBXSQLVAR& number = sql->Fields(1);
    EXPECT_EQ(ErrorOf([&] { text.AsInteger(); }), "Invalid data conversion");
    EXPECT_EQ(ErrorOf([&] { text.AsDouble(); }), "Invalid data conversion");
    EXPECT_EQ(ErrorOf([&] { number.AsQuad(); }), "Invalid data conversion");
    // Three columns have indexes 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(ErrorOf([&] { sql->Current().Vars(3); }), "XSQLDA index out of range");
    EXPECT_EQ(ErrorOf([&] { sql->Current().ByName("NOPE"); }), "Field \"NOPE\" not found");
    // C_BLOB0 was not given in the insert; a null blob reads as empty text instead of raising.
    EXPECT_TRUE(sql->Fields(2).IsNull());
    EXPECT_EQ(sql->Fields(2).AsString(), "");
}

TEST_F(XSqlVarTest, TextNumbersAreReadWithTheDecimalComma) {
    // The blanks around the number are part of the stored varchar and must be skipped when it is
    // read as a double.
    Exec({"insert into ALLTYPES (ID, C_VARCHAR) values (1, ' 12,5 ')"});
    auto sql = Sql("select C_VARCHAR from ALLTYPES");
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).AsDouble(), 12.5);
}

// The server names every expression in Firebird 3, so unnamed columns are built by hand here.
TEST_F(XSqlVarTest, UnnamedColumnsAreNumberedAndRepeatedAliasesGetACounter) {
    // Unquoted identifiers are folded to upper case, so the third alias is A too and the names
    // come out as A, A1 and A2.
    auto sql = Sql("select 1 as A, 2 as A, 3 as a from rdb$database");
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(0).Name(), "A");
    EXPECT_EQ(sql->Fields(1).Name(), "A1");
    EXPECT_EQ(sql->Fields(2).Name(), "A2");
    // Lookup by name ignores case and finds the numbered name, not just the alias from the
    // statement.
    EXPECT_EQ(sql->FieldByName("a1").Index(), 1);

    auto owner = Sql("select 1 from rdb$database");
    TIBXSQLDA area(owner.get());
    area.SetCount(3);
    auto* da = static_cast<XSQLDA*>(area.AsXSQLDA());
    for (int i = 0; i < 3; ++i) {
        // An odd type code marks the column as nullable in the client's XSQLDA convention.
        da->sqlvar[i].sqltype = SQL_LONG + 1;
        da->sqlvar[i].sqllen = 4;
    }
    // The alias is raw characters plus a separate length, with no terminator. It has to be in
    // place before Initialize, which gives the columns their names.
    std::memcpy(da->sqlvar[2].aliasname, "F_1", 3);
    da->sqlvar[2].aliasname_length = 3;
    area.Initialize();
    EXPECT_EQ(area[0].Name(), "F_1");
    EXPECT_EQ(area[1].Name(), "F_2");
    EXPECT_EQ(area[2].Name(), "F_11"); // the alias F_1 is taken: counter from 1
}

TEST_F(XSqlVarTest, LongNamesAreCutToMakeRoomForTheCounter) {
    // The alias has 31 characters, the longest name Firebird 3 allows. To add the counter 1 its
    // last character goes: "...01234" becomes "...0123" plus "1".
    auto sql =
        Sql("select 1 as ABCDEFGHIJKLMNOPQRSTUVWXYZ01234, 2 as ABCDEFGHIJKLMNOPQRSTUVWXYZ01234 "
            "from rdb$database");
    sql->ExecQuery();
    EXPECT_EQ(sql->Fields(1).Name(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01231");
}

TEST_F(XSqlVarTest, UniqueRelationNameOnlyWhenAllColumnsShareIt) {
    auto one = Sql("select ID, C_INTEGER from ALLTYPES");
    // Preparing is enough, because the server describes the columns and their relations without
    // running the query.
    one->Prepare();
    EXPECT_EQ(one->Current().UniqueRelationName(), "ALLTYPES");
    auto two = Sql("select a.ID, r.RDB$RELATION_ID from ALLTYPES a, RDB$DATABASE r");
    two->Prepare();
    EXPECT_EQ(two->Current().UniqueRelationName(), "");
}

} // namespace
