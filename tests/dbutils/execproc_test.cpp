// Stored procedures called by name, and the quoting of names written into SQL.
#include "base/qelclassesbase.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/exceptions.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>

namespace {

// Raised as a plain Exception when the inputs do not fit the procedure's parameters, and also when
// inputs are given for a procedure that does not exist.
const QString kCountError = QStringLiteral("Número de parámetros de entrada está mal");

// Variant array indexed from `low`.
Variant ArrayFrom(int low, std::initializer_list<Variant> values) {
    // The upper bound is inclusive: low = -3 with three values gives the bounds -3 to -1. This
    // lets the tests show that inputs are matched by their order and not by their index.
    Variant array = VarArrayCreate({low, low + int(values.size()) - 1}, varVariant);
    int i = low;
    for (const Variant& v : values)
        array.PutElement(i++, v);
    return array;
}

// Gives each test a small schema on top of SqlFixture, together with two views of T_LOG:
// Committed() looks from a separate transaction and Seen() from the fixture's own. Comparing the
// two tells work that is merely pending from work that has been committed.
class ExecProcTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // The table, exception and sequence precede the procedures, which refer to them when they
        // are created. P_FALLA inserts its row before raising, so there is something to undo.
        // P_DEF writes 'null' through coalesce because concatenating a null would make the whole
        // result null. G_BIG restarts beyond the 32-bit range for the test on generator values.
        Exec({
            "create table T_LOG (X integer)",
            "create exception E_FALLA 'Fallo provocado en el cálculo'",
            "create sequence G_BIG",
            // Echoes every input; binary blobs also report their length in bytes.
            "create procedure P_TIPOS (I_INT integer, I_BIG bigint, I_NUM numeric(15,2),"
            " I_TXT varchar(60), I_FECHA date, I_TS timestamp, I_MEMO blob sub_type text,"
            " I_BIN blob sub_type binary)"
            " returns (O_INT integer, O_BIG bigint, O_NUM numeric(15,2), O_TXT varchar(60),"
            " O_FECHA date, O_TS timestamp, O_MEMO blob sub_type text, O_BIN blob sub_type binary,"
            " O_BINLEN integer) as begin"
            "  O_INT = I_INT; O_BIG = I_BIG; O_NUM = I_NUM; O_TXT = I_TXT; O_FECHA = I_FECHA;"
            "  O_TS = I_TS; O_MEMO = I_MEMO; O_BIN = I_BIN; O_BINLEN = octet_length(I_BIN);"
            " end",
            "create procedure P_DEF (A integer, B integer, C integer = 7)"
            " returns (R varchar(40)) as begin"
            "  R = A || ',' || B || ',' || coalesce(C, 'null');"
            " end",
            "create procedure P_SIN_SALIDA (X integer) as begin"
            "  insert into T_LOG (X) values (:X);"
            " end",
            "create procedure P_FALLA (X integer) as begin"
            "  insert into T_LOG (X) values (:X);"
            "  exception E_FALLA;"
            " end",
            "create procedure P_SEL (N integer) returns (I integer, TXT varchar(20)) as begin"
            "  I = 0;"
            "  while (I < N) do begin I = I + 1; TXT = 'fila ' || I; suspend; end"
            " end",
            "create procedure P_GEN returns (ID bigint) as begin"
            "  ID = gen_id(G_BIG, 1);"
            " end",
            "alter sequence G_BIG restart with 5000000000",
        });
    }

    // Rows of T_LOG with X = x that are committed (seen from a transaction of its own).
    int Committed(int x) {
        // A transaction started at this moment sees rows committed earlier but not the pending
        // ones of tr, and reading through it leaves the state of tr untouched.
        TIBTransaction probe;
        probe.SetDefaultDatabase(db.get());
        probe.StartTransaction();
        TIBSQL sql;
        sql.SetTransaction(&probe);
        sql.SetSQLText(QStringLiteral("select count(*) from T_LOG where X = %1").arg(x));
        sql.ExecQuery();
        // The count is read before Close(), while the row is still open, and the statement is
        // closed before its transaction ends.
        const int count = sql.Fields(0).AsInteger();
        sql.Close();
        probe.Commit();
        return count;
    }
    // Rows of T_LOG with X = x seen by the fixture's transaction (its own work included).
    int Seen(int x) {
        return Scalar(QStringLiteral("select count(*) from T_LOG where X = %1").arg(x)).toInt();
    }

    // Receives the outputs of the calls in a test. Loops reuse it without clearing it, so their
    // checks also show that ExecProc replaces what an earlier call left.
    Variant out;
};

TEST_F(ExecProcTest, PassesAndReturnsValuesOfEveryType) {
    const TDateTime fecha = EncodeDate(2024, 2, 29);
    const TDateTime ts = EncodeDateTime(2024, 12, 31, 23, 59, 58, 125);
    const QString texto = QStringLiteral("Año fiscal: facturación €, pingüino");
    const QString memo = QStringLiteral("Línea uno\r\nLínea dos: ñandú");
    // Inputs go by position, in the order P_TIPOS declares them. The currency is scaled by 10000,
    // so 12345670 is 1234.567. The byte array needs its explicit length of 6 because it begins
    // with a zero byte, and its literal is split because "abc" would otherwise be read as further
    // digits of the \xff escape.
    ExecProc(tr.get(), QStringLiteral("P_TIPOS"),
             VarArrayOf({-123456, Variant(qint64(9000000000123LL)),
                         Variant(Currency::FromScaled(12345670)), texto, Variant::FromDate(fecha),
                         Variant::FromDate(ts), memo,
                         Variant(QByteArray("\x00\x01\xff"
                                            "abc",
                                            6))}),
             out);

    // An assertion that stops the test, since the element checks below make sense only on a
    // one-dimensional array.
    ASSERT_EQ(VarArrayDimCount(out), 1);
    EXPECT_EQ(VarArrayLowBound(out, 1), 0);
    EXPECT_EQ(VarArrayHighBound(out, 1), 8);
    EXPECT_EQ(out.GetElement(0).VarType(), varInteger);
    EXPECT_EQ(out.GetElement(0).AsInteger(), -123456);
    EXPECT_EQ(out.GetElement(1).VarType(), varInt64);
    EXPECT_EQ(out.GetElement(1).AsInt64(), 9000000000123LL);
    // NUMERIC(15,2) rounds 1234.567 to 1234.57.
    EXPECT_EQ(out.GetElement(2).AsCurrency(), Currency::FromScaled(12345700));
    EXPECT_EQ(out.GetElement(3).AsString(), texto);
    EXPECT_EQ(out.GetElement(4).VarType(), varDate);
    EXPECT_DOUBLE_EQ(out.GetElement(4).AsDateTime(), fecha);
    // Date-times count in days, so the tolerance of 1e-9 is about 0.09 milliseconds: the 125
    // milliseconds of the input must survive the round trip.
    EXPECT_NEAR(out.GetElement(5).AsDateTime(), ts, 1e-9);
    EXPECT_EQ(out.GetElement(6).VarType(), varString);
    EXPECT_EQ(out.GetElement(6).AsString(), memo);
    // The binary blob comes back as text with one character per byte, so the zero byte and 0xFF
    // must both be present.
    EXPECT_EQ(out.GetElement(7).AsString(), QString::fromLatin1("\x00\x01\xff"
                                                                "abc",
                                                                6));
    // The server measured this length with octet_length, so it shows what was stored,
    // independently of how the blob is converted on the way back.
    EXPECT_EQ(out.GetElement(8).AsInteger(), 6);
}

TEST_F(ExecProcTest, NullAndUnassignedInputsAreSqlNullAndComeBackAsNull) {
    // Null and unassigned values are mixed over the parameters, so both kinds pass through several
    // types. The ninth output is null too, because octet_length of a null blob is null.
    ExecProc(tr.get(), QStringLiteral("P_TIPOS"),
             VarArrayOf({Variant::Null(), Variant(), Variant::Null(), Variant::Null(), Variant(),
                         Variant::Null(), Variant::Null(), Variant()}),
             out);
    ASSERT_EQ(VarArrayHighBound(out, 1), 8);
    for (int k = 0; k <= 8; ++k)
        EXPECT_TRUE(VarIsNull(out.GetElement(k))) << "output " << k;
}

TEST_F(ExecProcTest, TextForABinaryBlobIsStoredOneBytePerCharacter) {
    struct Case {
        QString text;
        int bytes;
    };
    const Case cases[] = {
        {QString::fromLatin1("ABC\x01\xf1"), 5}, // Latin-1: exact round trip
        {QStringLiteral("€"), 3},                // beyond Latin-1: its UTF-8 bytes
    };
    for (const Case& c : cases) {
        // Only the last input matters; the others are neutral values that P_TIPOS accepts for
        // their types.
        ExecProc(tr.get(), QStringLiteral("P_TIPOS"),
                 VarArrayOf({0, 0, 0, "", Variant::Null(), Variant::Null(), "", c.text}), out);
        EXPECT_EQ(out.GetElement(8).AsInteger(), c.bytes) << c.text.toStdString();
        // "€" is one character stored as three bytes, so it has no one-to-one reading back and its
        // text is not compared. The Latin-1 text has five characters and five bytes and must
        // return unchanged.
        if (c.bytes == c.text.size()) {
            EXPECT_EQ(out.GetElement(7).AsString(), c.text);
        }
    }
}

TEST_F(ExecProcTest, TrailingInputsWithDefaultsMayBeLeftOut) {
    struct Case {
        Variant inputs;
        QString result; // empty: the count error
    };
    // Only C has a default, so two or three inputs are accepted. A null passed for C is a value
    // and not an omission: it gives "1,2,null", while leaving C out gives "1,2,7". Inputs that are
    // not a one-dimensional array count as none, which leaves A and B without values.
    const Case cases[] = {
        {VarArrayOf({1, 2}), QStringLiteral("1,2,7")},
        {VarArrayOf({1, 2, 3}), QStringLiteral("1,2,3")},
        {VarArrayOf({1, 2, Variant::Null()}), QStringLiteral("1,2,null")},
        {ArrayFrom(1, {4, 5}), QStringLiteral("4,5,7")}, // lower bound 1: first element first
        {ArrayFrom(-3, {4, 5, 6}), QStringLiteral("4,5,6")},
        {VarArrayOf({1}), QString()},          // B has no default
        {VarArrayOf({1, 2, 3, 4}), QString()}, // one input too many
        {Variant(), QString()},                // not an array: no inputs
        {Variant(5), QString()},
        {VarArrayCreate({0, 1, 0, 1}, varVariant), QString()}, // two dimensions: no inputs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VarToDebugStr(c.inputs).toStdString());
        if (c.result.isEmpty()) {
            try {
                ExecProc(tr.get(), QStringLiteral("P_DEF"), c.inputs, out);
                ADD_FAILURE() << "no error";
            } catch (const EIBError& e) {
                ADD_FAILURE() << e.Message().toStdString();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), kCountError);
            }
            // The rows before the first error case filled this variable, so finding it empty shows
            // that a failed call does not leave old outputs behind.
            EXPECT_TRUE(VarIsEmpty(out));
        } else {
            ExecProc(tr.get(), QStringLiteral("P_DEF"), c.inputs, out);
            ASSERT_EQ(VarArrayHighBound(out, 1), 0);
            EXPECT_EQ(out.GetElement(0).AsString(), c.result);
        }
    }
}

TEST_F(ExecProcTest, ProcedureWithoutOutputsLeavesOutputsUnassigned) {
    // A value set beforehand distinguishes outputs that were cleared from outputs that were simply
    // left alone.
    out = Variant(99);
    ExecProc(tr.get(), QStringLiteral("P_SIN_SALIDA"), VarArrayOf({1}), out);
    EXPECT_TRUE(VarIsEmpty(out));
    EXPECT_EQ(Seen(1), 1);
}

TEST_F(ExecProcTest, SelectableProcedureGivesItsFirstRow) {
    // With N = 3 the procedure would suspend three rows, but the outputs have room for one: I = 1
    // and its text. The upper bound of 1 stands for two columns, not two rows.
    ExecProc(tr.get(), QStringLiteral("P_SEL"), VarArrayOf({3}), out);
    ASSERT_EQ(VarArrayHighBound(out, 1), 1);
    EXPECT_EQ(out.GetElement(0).AsInteger(), 1);
    EXPECT_EQ(out.GetElement(1).AsString(), QStringLiteral("fila 1"));
}

TEST_F(ExecProcTest, GeneratorValuesAreRead64Bit) {
    ExecProc(tr.get(), QStringLiteral("P_GEN"), Variant(), out);
    // The type is checked as well as the value, since 5000000001 does not fit into a 32-bit
    // integer.
    EXPECT_EQ(out.GetElement(0).VarType(), varInt64);
    EXPECT_EQ(out.GetElement(0).AsInt64(), 5000000001LL); // the value after the restart value
}

TEST_F(ExecProcTest, MissingProcedure) {
    // Without inputs the server refuses the statement; with inputs the catalogue has no rows.
    try {
        ExecProc(tr.get(), QStringLiteral("P_NO_EXISTE"), Variant(), out);
        ADD_FAILURE() << "no error";
    } catch (const EIBInterBaseError& e) {
        // The call without inputs reaches the server, so its own error arrives with its code and
        // text. The second call below ends in the count error instead, and a database error there
        // is a failure.
        EXPECT_EQ(e.SQLCode(), -204);
        EXPECT_EQ(e.Message(), QStringLiteral("Dynamic SQL Error\r\nSQL error code = -204\r\n"
                                              "Procedure unknown\r\nP_NO_EXISTE"));
    }
    try {
        ExecProc(tr.get(), QStringLiteral("P_NO_EXISTE"), VarArrayOf({1}), out);
        ADD_FAILURE() << "no error";
    } catch (const EIBError& e) {
        ADD_FAILURE() << e.Message().toStdString();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kCountError);
    }
    // Both calls ran inside the fixture's open transaction, and neither failure may end it.
    EXPECT_TRUE(tr->Active());
}

TEST_F(ExecProcTest, NullTransactionIsRefused) {
    try {
        ExecProc(nullptr, QStringLiteral("P_DEF"), VarArrayOf({1, 2}), out);
        ADD_FAILURE() << "no error";
    } catch (const EIBClientError& e) {
        // The error comes from the client side, as its class shows, and not from the server.
        EXPECT_EQ(e.Message(), QStringLiteral("Transaction not assigned"));
    }
}

// The transaction's state after a call: whether it is active, and whether the procedure's row
// (and the caller's own earlier row, when the caller had started the transaction) are committed.
TEST_F(ExecProcTest, TransactionEndsAsTheCallerExpects) {
    // The starting state, the call and the expected ending. What decides the outcome is who
    // started the transaction: ExecProc ends one that it started, and one that was already active
    // stays open.
    struct Case {
        const char* what;
        bool activeBefore;
        bool commitRetaining;
        const char* proc;
        bool fails;
        bool committed; // the caller's row and the procedure's row
    };
    // The eight rows cover each combination of active or not, retaining or not, and success or
    // failure. Asking for a retaining commit makes a difference only when the transaction was
    // already active and the call succeeds; an inactive one is committed and closed either way.
    const Case cases[] = {
        {"inactive, success: started and committed", false, false, "P_SIN_SALIDA", false, true},
        {"inactive, success, retaining asked: committed", false, true, "P_SIN_SALIDA", false, true},
        {"active, success: nothing committed", true, false, "P_SIN_SALIDA", false, false},
        {"active, success, retaining: committed, still open", true, true, "P_SIN_SALIDA", false,
         true},
        {"inactive, failure: rolled back", false, false, "P_FALLA", true, false},
        {"inactive, failure, retaining asked: rolled back", false, true, "P_FALLA", true, false},
        {"active, failure: left open", true, false, "P_FALLA", true, false},
        {"active, failure, retaining asked: not committed", true, true, "P_FALLA", true, false},
    };
    // Each case takes two new numbers, 101 and 102, then 103 and 104, so rows committed by an
    // earlier case cannot be counted in a later one.
    int x = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int callerRow = ++x;
        const int procRow = ++x;
        // Ends what the previous case left open; without it, activeBefore would not describe the
        // real state.
        if (tr->Active())
            tr->Rollback();
        if (c.activeBefore) {
            tr->StartTransaction();
            // Inserted before the call, this row shows whether the caller's own pending work is
            // committed together with the procedure's.
            Sql(QStringLiteral("insert into T_LOG (X) values (%1)").arg(callerRow))->ExecQuery();
        }
        try {
            ExecProc(tr.get(), QString::fromLatin1(c.proc), VarArrayOf({procRow}),
                     c.commitRetaining, out);
            EXPECT_FALSE(c.fails);
        } catch (const EIBInterBaseError& e) {
            EXPECT_TRUE(c.fails);
            // The server adds further text around the exception's message, so only the part
            // defined in SetUp is looked for.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Fallo provocado en el cálculo")))
                << e.Message().toStdString();
        }
        // The state afterwards equals the state before in all eight cases, since even the
        // retaining commit leaves the caller's transaction open.
        EXPECT_EQ(tr->Active(), c.activeBefore);
        EXPECT_EQ(Committed(procRow), c.committed ? 1 : 0);
        if (c.activeBefore) {
            EXPECT_EQ(Committed(callerRow), c.committed ? 1 : 0);
            // The caller's transaction keeps its work; the failed procedure's row is undone.
            EXPECT_EQ(Seen(callerRow), 1);
            // P_FALLA inserts before it raises. The server undoes the work of the failed statement
            // alone, so this row disappears while the caller's row stays pending.
            EXPECT_EQ(Seen(procRow), c.fails ? 0 : 1);
        }
    }
}

TEST_F(ExecProcTest, CountErrorLeavesAnInactiveTransactionInactive) {
    // The transaction must be inactive before the call, otherwise the final check would say
    // nothing about what ExecProc leaves behind.
    tr->Rollback();
    EXPECT_THROW(ExecProc(tr.get(), QStringLiteral("P_DEF"), VarArrayOf({1}), true, out),
                 Exception);
    EXPECT_FALSE(tr->Active());
}

// The guard on its own: a routine that fails before Finish never commits what it started.
TEST_F(ExecProcTest, GuardRollsBackOnlyWhatItStarted) {
    tr->Rollback();
    try {
        // The transaction is inactive, so the guard starts it and is responsible for ending it.
        // The exception skips Finish(), and the guard's destructor rolls back during unwinding,
        // before the handler runs.
        TTransactionGuard guard(tr.get(), TACommit);
        EXPECT_TRUE(guard.Started());
        Sql(QStringLiteral("insert into T_LOG (X) values (1)"))->ExecQuery();
        throw Exception(QStringLiteral("interrumpido"));
    } catch (const Exception&) {
    }
    EXPECT_FALSE(tr->Active());
    EXPECT_EQ(Committed(1), 0);

    {
        // The rollback above left the transaction inactive, so this guard starts it again.
        // Finish() commits row 2 but keeps the transaction open, and the next block relies on
        // that.
        TTransactionGuard guard(tr.get(), TACommitRetaining);
        Sql(QStringLiteral("insert into T_LOG (X) values (2)"))->ExecQuery();
        guard.Finish();
    }
    EXPECT_TRUE(tr->Active()); // a retaining ending keeps it open on purpose
    EXPECT_EQ(Committed(2), 1);

    {
        // The transaction is still open from the block before, so this guard did not start it and
        // Finish() does not commit: row 3 is visible within the transaction but not from outside.
        TTransactionGuard guard(tr.get(), TACommit); // the caller's: never ended here
        EXPECT_FALSE(guard.Started());
        Sql(QStringLiteral("insert into T_LOG (X) values (3)"))->ExecQuery();
        guard.Finish();
    }
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(Committed(3), 0);
    EXPECT_EQ(Seen(3), 1);
}

// A reading routine ends what it started on every exit, the failing one included.
TEST_F(ExecProcTest, GuardEndingOnFailureCommitsWhatItStarted) {
    tr->Rollback();
    try {
        // The same interruption as in the test above, but with TGuardOnFailure::End the guard
        // applies its normal ending, here a commit, even though Finish() was not reached.
        TTransactionGuard guard(tr.get(), TACommit, TGuardOnFailure::End);
        Sql(QStringLiteral("insert into T_LOG (X) values (4)"))->ExecQuery();
        throw Exception(QStringLiteral("interrumpido"));
    } catch (const Exception&) {
    }
    EXPECT_FALSE(tr->Active());
    EXPECT_EQ(Committed(4), 1);
}

TEST(QuoteSQLName, Cases) {
    struct Case {
        const char* name;
        // When true, a name goes unquoted only if it is already in upper case, so "clientes" is
        // quoted as it stands. When false, it is first taken to upper case, and "clientes" becomes
        // CLIENTES.
        bool upperOnly;
        const char* expected;
    };
    // Blanks around a name are dropped, and a blank name gives an empty text without quotes. A
    // name already quoted is kept if its inner quotes are doubled, as in "A""B". The one with FROM
    // T starts and ends with a quote but has a single quote inside, so it is treated as a raw
    // name: its quotes are doubled and the whole is quoted again.
    const Case cases[] = {
        {"CLIENTES", true, "CLIENTES"},
        {"CLIENTES", false, "CLIENTES"},
        {"clientes", false, "CLIENTES"},
        {"clientes", true, "\"clientes\""},
        {"Clientes_2$", false, "CLIENTES_2$"},
        {"Clientes", true, "\"Clientes\""},
        {"2024_DATOS", true, "\"2024_DATOS\""},
        {"2024_datos", false, "\"2024_datos\""},
        {"NOMBRE COMPLETO", true, "\"NOMBRE COMPLETO\""},
        {"  \t NOMBRE\r\n", true, "NOMBRE"},
        {"   ", true, ""},
        {"", false, ""},
        {"\"Mi Tabla\"", true, "\"Mi Tabla\""},
        {"  \"Mi Tabla\" ", false, "\"Mi Tabla\""},
        {"\"A\"\"B\"", true, "\"A\"\"B\""},
        // Reserved words are written quoted in upper case, the case the server stores them in.
        {"ORDER", true, "\"ORDER\""},
        {"value", false, "\"VALUE\""},
        {"value", true, "\"value\""},
        {"POSITION", true, "\"POSITION\""},
        {"ORDERS", true, "ORDERS"},
        {"RDB$DB_KEY", true, "RDB$DB_KEY"},
        {"RDB$RELATION_NAME", true, "RDB$RELATION_NAME"},
        // A leading "_" or "$" is only valid in a quoted name.
        {"_TMP", true, "\"_TMP\""},
        {"$X", false, "\"$X\""},
        // Letters beyond A-Z make a quoted name.
        {"AÑO", true, "\"AÑO\""},
        {"año", false, "\"año\""},
        // Inner quotes are doubled, so the name cannot close its quotes early.
        {"A\"B", true, "\"A\"\"B\""},
        {"\"X\" FROM T; --\"", true, "\"\"\"X\"\" FROM T; --\"\"\""},
        {"\"", true, "\"\"\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteSQLName(QString::fromUtf8(c.name), c.upperOnly),
                  QString::fromUtf8(c.expected))
            << c.name << " upperOnly=" << c.upperOnly;
}

// Every name the rule leaves unquoted or quotes must name the column it was created as.
TEST_F(ExecProcTest, QuotedNamesReachTheirColumns) {
    // The column names cover a reserved word, a leading underscore, mixed case, a blank and an
    // inner quote. NORMAL is the one created without quotes.
    Exec({"create table T_NOMBRES (\"ORDER\" integer, \"_TMP\" integer, \"Mixto\" integer, "
          "\"con blanco\" integer, NORMAL integer, \"A\"\"B\" integer)"});
    // These are raw names as a caller would pass them. "order" must become "ORDER" in quotes and
    // "normal" must become NORMAL to meet the columns created above.
    const std::pair<const char*, bool> names[] = {{"order", false},  {"_TMP", true},
                                                  {"Mixto", true},   {"con blanco", true},
                                                  {"normal", false}, {"A\"B", true}};
    QStringList columns;
    for (const auto& [name, upperOnly] : names)
        columns << QuoteSQLName(QString::fromUtf8(name), upperOnly);
    // The table is empty, so the 0 itself is no surprise. The proof is that the server accepts the
    // statement: a name that matched no column would make it fail.
    EXPECT_EQ(Scalar("select count(*) from (select " + columns.join(u',') + " from T_NOMBRES)"),
              QStringLiteral("0"));
}

} // namespace
