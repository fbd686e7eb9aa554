// The registry kept in the database: values by type, scope per user and workstation, the limits
// of key and name, and the transaction left behind on every path.
#include "dbutils/metadata/qeldbregistry.h"
#include "fbaccess/iberrors.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include <gtest/gtest.h>

namespace {

// The key is a path with backslashes, stored as one text.
const QString kKey = QStringLiteral("QELVO\\Formularios\\FormClientes");
// The expected messages of the two errors that the registry functions raise themselves, as opposed
// to errors passed on from the server.
const QString kTooLong = QStringLiteral("El parámetro es demasiado largo.");
const QString kConversion = QStringLiteral("Error de conversión.");

// The fixture's `tr` is active while a test runs and plays the caller's own transaction; Idle()
// gives the other case, one that the registry function must start and end. Committed() looks in
// from outside to tell which work was really committed.
class DBRegistry : public SqlFixture {
protected:
    // A second transaction on the fixture's attachment, not started.
    std::unique_ptr<TIBTransaction> Idle() {
        // The caller owns the transaction and must let it go before the fixture's database is
        // closed.
        auto t = std::make_unique<TIBTransaction>();
        t->SetDefaultDatabase(db.get());
        return t;
    }
    // Rows of the registry table matching `where`, as committed (a transaction of its own).
    QString Committed(const QString& select) {
        // It starts at the moment of the call, so it sees what others have committed up to now and
        // nothing that `tr` still holds open.
        TIBTransaction probe;
        probe.SetDefaultDatabase(db.get());
        probe.StartTransaction();
        TIBSQL sql;
        sql.SetTransaction(&probe);
        sql.SetSQLText(select);
        sql.ExecQuery();
        const QString value = sql.Eof() ? QStringLiteral("<none>") : sql.Fields(0).AsString();
        // The cursor is closed before its transaction ends.
        sql.Close();
        probe.Commit();
        return value;
    }
    int CommittedCount() {
        return Committed(QStringLiteral("select count(*) from Z_REGISTRO")).toInt();
    }
    // Names the fixture attachment's workstation as the program does when it registers.
    void SetMachine(const QString& machine) {
        // The row of this attachment is found through current_connection; the registry later takes
        // the workstation from it.
        auto sql = Sql(QStringLiteral("update Z_CONEXION set NOMBRE_MAQUINA = :m"
                                      " where ID_CONEXION = current_connection"));
        sql->ParamByName(QStringLiteral("m")).SetAsString(machine);
        sql->ExecQuery();
        // The commit makes the name visible to other transactions. The restart gives the test back
        // the active `tr` that the fixture promises.
        tr->Commit();
        tr->StartTransaction();
    }
};

TEST_F(DBRegistry, EachValueTypeIsStoredInItsColumnAndReadBackAsThatType) {
    struct Case {
        const char* name;
        Variant value;
        // The query in the loop adds 1 if this column is filled and 10 for each filled value
        // column. The right column alone gives 11; a wrong one gives 10, and a second filled
        // column gives 21.
        const char* column; // the column that must hold it
        // The stored type can be wider than the written one: a smallint comes back as varInteger,
        // a single and a currency as varDouble.
        TVarType readType;
        Variant expected;
    };
    // A leap day with a time, so both the date and the time part have to survive.
    const TDateTime when = EncodeDateTime(2024, 2, 29, 13, 45, 30, 0);
    // The expected value for the boolean is asked from Variant itself, so the row does not fix
    // which integer stands for true. FromScaled counts in ten-thousandths, so 123456 is 12.3456.
    // 1.5 and -2.25 are exact in binary and can be compared without a tolerance.
    const Case cases[] = {
        {"smallint", Variant(short(-7)), "VAL_INTEGER", varInteger, Variant(-7)},
        {"integer", Variant(123456), "VAL_INTEGER", varInteger, Variant(123456)},
        {"boolean", Variant(true), "VAL_INTEGER", varInteger, Variant(Variant(true).AsInteger())},
        {"byte", Variant(static_cast<unsigned char>(200)), "VAL_INTEGER", varInteger, Variant(200)},
        {"single", Variant(1.5f), "VAL_DOUBLE", varDouble, Variant(1.5)},
        {"double", Variant(-2.25), "VAL_DOUBLE", varDouble, Variant(-2.25)},
        {"currency", Variant(Currency::FromScaled(123456)), "VAL_DOUBLE", varDouble,
         Variant(12.3456)},
        {"date", Variant::FromDate(when), "VAL_TIMESTAMP", varDate, Variant::FromDate(when)},
        {"text", Variant(QStringLiteral("C:\\Hojas\\cálculo ñ.exe")), "VAL_STRING", varString,
         Variant(QStringLiteral("C:\\Hojas\\cálculo ñ.exe"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        DBRegSetValor(0, kKey, name, tr.get(), c.value);
        Variant read;
        ASSERT_TRUE(DBRegGetValor(0, kKey, name, tr.get(), read));
        EXPECT_EQ(read.VarType(), c.readType);
        EXPECT_EQ(read, c.expected);
        // The value sits in its own column and nowhere else.
        EXPECT_EQ(Scalar(QStringLiteral("select (case when %1 is not null then 1 else 0 end)"
                                        " + (case when VAL_INTEGER is null then 0 else 10 end)"
                                        " + (case when VAL_DOUBLE is null then 0 else 10 end)"
                                        " + (case when VAL_TIMESTAMP is null then 0 else 10 end)"
                                        " + (case when VAL_STRING is null then 0 else 10 end)"
                                        " + (case when VAL_BLOB is null then 0 else 10 end)"
                                        " from Z_REGISTRO where NOMBRE_VALOR = '%2'")
                             .arg(QLatin1String(c.column), name)),
                  QStringLiteral("11"));
    }
}

// The text must replace the integer within the same row. The count of 1 shows that no second row
// was added, and the type shows that the old 5 is no longer what is read.
TEST_F(DBRegistry, WritingAnotherTypeReplacesTheValue) {
    DBRegSetValor(0, kKey, QStringLiteral("V"), tr.get(), Variant(5));
    DBRegSetValor(0, kKey, QStringLiteral("V"), tr.get(), Variant(QStringLiteral("cinco")));
    Variant read;
    ASSERT_TRUE(DBRegGetValor(0, kKey, QStringLiteral("V"), tr.get(), read));
    EXPECT_EQ(read.VarType(), varString);
    EXPECT_EQ(read.AsString(), QStringLiteral("cinco"));
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from Z_REGISTRO")), QStringLiteral("1"));
}

TEST_F(DBRegistry, TypesWithoutAColumnRaiseAConversionErrorAndWriteNothing) {
    // Some of these look close to accepted types but are not: short is stored while unsigned short
    // is refused, and so is a 64-bit integer even with the small value 5. Text is refused when its
    // type is varOleStr or varUString instead of varString.
    const std::pair<const char*, Variant> cases[] = {
        {"empty", Variant()},
        {"null", Variant::Null()},
        {"16-bit text", Variant::FromString(QStringLiteral("x"), varOleStr)},
        {"unicode text", Variant::FromString(QStringLiteral("x"), varUString)},
        {"64-bit integer", Variant(qint64(5))},
        {"word", Variant(static_cast<unsigned short>(5))},
        {"shortint", Variant(static_cast<signed char>(5))},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // A new transaction for each case, so that one left open by a failure cannot hide the
        // next.
        auto idle = Idle();
        ExpectRaises([&] { DBRegSetValor(0, kKey, QStringLiteral("V"), idle.get(), value); },
                     kConversion);
        // Started for the call, then rolled back: nothing left open.
        EXPECT_FALSE(idle->Active());
    }
    // Counted from outside after all the cases: no refused value may leave an empty row behind.
    EXPECT_EQ(CommittedCount(), 0);
}

TEST_F(DBRegistry, KeyAndNameLimitsAreCheckedBeforeAnythingStarts) {
    // The largest accepted lengths. One more character on either of them, 255 or 61, is refused.
    const QString key254(254, u'k');
    const QString name60(60, u'n');
    struct Case {
        const char* name;
        QString key;
        QString valueName;
        bool accepted;
    };
    const Case cases[] = {
        {"254 and 60", key254, name60, true},
        {"255", key254 + u'k', name60, false},
        {"61", key254, name60 + u'n', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto idle = Idle();
        // The three operations are wrapped so that one case can run them all: reading and deleting
        // must refuse the same lengths as writing.
        const auto set = [&] { DBRegSetValor(0, c.key, c.valueName, idle.get(), Variant(1)); };
        const auto get = [&] {
            Variant v;
            DBRegGetValor(0, c.key, c.valueName, idle.get(), v);
        };
        const auto del = [&] { DBRegDelValor(0, c.key, c.valueName, idle.get()); };
        // The accepted case also has to work from end to end, as the value is written, read back
        // at full length and deleted again.
        if (c.accepted) {
            set();
            Variant v;
            EXPECT_TRUE(DBRegGetValor(0, c.key, c.valueName, idle.get(), v));
            EXPECT_EQ(v, Variant(1));
            del();
        } else {
            ExpectRaises(set, kTooLong);
            ExpectRaises(get, kTooLong);
            ExpectRaises(del, kTooLong);
        }
        // For a refused case this means that the transaction was not left started; for the
        // accepted one, that each call ended what it began.
        EXPECT_FALSE(idle->Active());
    }
}

// The flags are two bits: 1 ties the value to the user, 2 to the workstation, 3 to both, and 0 to
// neither. The caller passes just the flags; user and machine are filled in from the attachment.
TEST_F(DBRegistry, FlagsChooseTheRootAndTheDatabaseFillsInUserAndWorkstation) {
    // Has to come before the writes, since flags 2 and 3 take the workstation from this
    // attachment's row.
    SetMachine(QStringLiteral("PUESTO-1"));
    const struct {
        int flags;
        const char* row; // root|user|workstation
    } cases[] = {
        {0, "HDBKEY_ROOT||"},
        {1, "HDBKEY_CUR_USER|SYSDBA|"},
        {2, "HDBKEY_LOCAL_MACH||PUESTO-1"},
        {3, "HDBKEY_CUR_USER_Y_HDBKEY_LOCAL_MACH|SYSDBA|PUESTO-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // The part before the first "|" is the root, so for flags 2 it is "HDBKEY_LOCAL_MACH".
        EXPECT_EQ(DBRegRoot(c.flags), QString::fromLatin1(c.row).section(u'|', 0, 0));
        const QString name = QStringLiteral("F%1").arg(c.flags);
        DBRegSetValor(c.flags, kKey, name, tr.get(), Variant(c.flags));
        // A null in any of the three columns would make the whole text null. "HDBKEY_ROOT||"
        // therefore shows that an unused user and workstation are stored as empty texts.
        EXPECT_EQ(Scalar(QStringLiteral("select CLAVE_ROOT || '|' || USUARIO || '|' || ESTACION"
                                        " from Z_REGISTRO where NOMBRE_VALOR = '%1'")
                             .arg(name)),
                  QLatin1String(c.row));
    }
}

// Several users on several workstations, each on an attachment of their own.
class DBRegistryScopes : public DBRegistry {
protected:
    // Members are destroyed in reverse order, so the transaction goes before the database it
    // belongs to.
    struct Session {
        std::unique_ptr<TIBDatabase> db;
        std::unique_ptr<TIBTransaction> tr;
    };
    Session Open(const QString& user, const QString& machine) {
        Session s{std::make_unique<TIBDatabase>(), std::make_unique<TIBTransaction>()};
        s.db->SetDatabaseName(file.connectionString());
        s.db->SetLoginPrompt(false);
        // The user name alone is enough, because the embedded engine asks for no password.
        s.db->Params().Add(QStringLiteral("user_name=") + user);
        s.db->Params().Add(QStringLiteral("lc_ctype=UTF8"));
        s.db->Open();
        s.tr->SetDefaultDatabase(s.db.get());
        // The program records the machine of its attachment; here the administrator does it.
        s.tr->StartTransaction();
        TIBSQL id;
        id.SetTransaction(s.tr.get());
        id.SetSQLText(QStringLiteral("select current_connection from rdb$database"));
        id.ExecQuery();
        // The number of the new attachment, read on that attachment itself; the administrator
        // needs it below to find the right row.
        const qint64 connection = id.Fields(0).AsInt64();
        id.Close();
        // Leaves the session's transaction inactive, so later registry calls start and commit it
        // themselves and each one sees what the others have committed.
        s.tr->Commit();
        // A fresh snapshot, which sees the new attachment's row.
        tr->Commit();
        tr->StartTransaction();
        auto sql = Sql(QStringLiteral("update Z_CONEXION set NOMBRE_MAQUINA = :m"
                                      " where ID_CONEXION = :id"));
        sql->ParamByName(QStringLiteral("m")).SetAsString(machine);
        sql->ParamByName(QStringLiteral("id")).SetAsInt64(connection);
        sql->ExecQuery();
        // Zero rows would mean that the attachment's row was not visible, and the scope tests
        // would then run without a workstation.
        EXPECT_EQ(sql->RowsAffected(), 1);
        // Committed so that the session can see its own machine name.
        tr->Commit();
        tr->StartTransaction();
        return s;
    }
};

// One key and one name are used for all scopes, so nothing but root, user and workstation can keep
// the values apart.
TEST_F(DBRegistryScopes, ValuesAreSeenOnlyWithinTheirUserAndWorkstation) {
    Session ana1 = Open(QStringLiteral("ANA"), QStringLiteral("PUESTO-1"));
    Session luis1 = Open(QStringLiteral("LUIS"), QStringLiteral("PUESTO-1"));
    Session ana2 = Open(QStringLiteral("ANA"), QStringLiteral("PUESTO-2"));

    // ANA on PUESTO-1 writes one value per scope.
    for (int flags = 0; flags <= 3; ++flags)
        DBRegSetValor(flags, kKey, QStringLiteral("Ancho"), ana1.tr.get(),
                      Variant(QStringLiteral("ana-puesto1-%1").arg(flags)));

    const struct {
        const char* who;
        Session* session;
        // LUIS on the same machine shares flags 0 and 2 with ANA; ANA on another machine shares
        // flags 0 and 1. Flags 3 needs both to match, so just the first session sees it.
        bool seen[4]; // by flags 0..3
    } cases[] = {
        {"ANA on PUESTO-1", &ana1, {true, true, true, true}},
        {"LUIS on PUESTO-1", &luis1, {true, false, true, false}},
        {"ANA on PUESTO-2", &ana2, {true, true, false, false}},
    };
    for (const auto& c : cases) {
        for (int flags = 0; flags <= 3; ++flags) {
            SCOPED_TRACE(std::string(c.who) + ", flags " + std::to_string(flags));
            // A marker that no scope stores. When nothing is found it must come back unchanged.
            Variant v = Variant(QStringLiteral("sin valor"));
            const bool found =
                DBRegGetValor(flags, kKey, QStringLiteral("Ancho"), c.session->tr.get(), v);
            EXPECT_EQ(found, c.seen[flags]);
            EXPECT_EQ(v.AsString(), found ? QStringLiteral("ana-puesto1-%1").arg(flags)
                                          : QStringLiteral("sin valor"));
        }
    }

    // LUIS's own per-user value does not touch ANA's.
    DBRegSetValor(1, kKey, QStringLiteral("Ancho"), luis1.tr.get(), Variant(99));
    Variant v;
    ASSERT_TRUE(DBRegGetValor(1, kKey, QStringLiteral("Ancho"), ana1.tr.get(), v));
    EXPECT_EQ(v.AsString(), QStringLiteral("ana-puesto1-1"));
    // Deleting ANA's per-user value leaves LUIS's.
    DBRegDelValor(1, kKey, QStringLiteral("Ancho"), ana2.tr.get());
    // The value was deleted from PUESTO-2 and is gone on PUESTO-1 as well: with flags 1 the user
    // has one value for all machines.
    EXPECT_FALSE(DBRegGetValor(1, kKey, QStringLiteral("Ancho"), ana1.tr.get(), v));
    ASSERT_TRUE(DBRegGetValor(1, kKey, QStringLiteral("Ancho"), luis1.tr.get(), v));
    EXPECT_EQ(v, Variant(99));

    // The sessions are closed here, while the fixture and its database file are still in place.
    for (Session* s : {&ana1, &luis1, &ana2})
        s->db->Close();
}

// The caller can put its default into the variable and ignore the result, since a missing value
// changes neither type nor content.
TEST_F(DBRegistry, AMissingValueAnswersFalseAndLeavesTheValueAlone) {
    Variant v = Variant(QStringLiteral("previo"));
    EXPECT_FALSE(DBRegGetValor(1, kKey, QStringLiteral("NoExiste"), tr.get(), v));
    EXPECT_EQ(v.VarType(), varString);
    EXPECT_EQ(v.AsString(), QStringLiteral("previo"));
}

TEST_F(DBRegistry, ARowWithoutValueIsFoundButLeavesTheValueAlone) {
    // A row in which all value columns are null, which DBRegSetValor itself refuses to write.
    Exec({"insert into Z_REGISTRO (CLAVE_ROOT, CLAVE, NOMBRE_VALOR)"
          " values ('HDBKEY_ROOT', 'K', 'VACIO')"});
    Variant v = Variant(7);
    // The answer says that the row exists, not that a value was delivered: true comes back while
    // the 7 stays.
    EXPECT_TRUE(DBRegGetValor(0, QStringLiteral("K"), QStringLiteral("VACIO"), tr.get(), v));
    EXPECT_EQ(v, Variant(7));
}

TEST_F(DBRegistry, ABlobOnlyValueRaisesAndRollsBackWhatItStarted) {
    // The row is inserted directly, with two bytes in VAL_BLOB and the other value columns left
    // null.
    Exec({"insert into Z_REGISTRO (CLAVE_ROOT, CLAVE, NOMBRE_VALOR, VAL_BLOB)"
          " values ('HDBKEY_ROOT', 'K', 'BLOB', x'0102')"});
    auto idle = Idle();
    Variant v = Variant(7);
    ExpectRaises(
        [&] { DBRegGetValor(0, QStringLiteral("K"), QStringLiteral("BLOB"), idle.get(), v); },
        QStringLiteral("Blob de momento no funciona."));
    // The error comes after the transaction was started for the read, so the function has to end
    // it before the exception leaves.
    EXPECT_FALSE(idle->Active());
    EXPECT_EQ(v, Variant(7));
}

TEST_F(DBRegistry, AnInactiveTransactionIsStartedAndCommitted) {
    auto idle = Idle();
    DBRegSetValor(0, kKey, QStringLiteral("V"), idle.get(), Variant(1));
    EXPECT_FALSE(idle->Active());
    // Counted in another transaction, so the row was really committed and not just written.
    EXPECT_EQ(CommittedCount(), 1);

    Variant v;
    EXPECT_TRUE(DBRegGetValor(0, kKey, QStringLiteral("V"), idle.get(), v));
    // A plain read has to end the transaction it started too.
    EXPECT_FALSE(idle->Active());

    DBRegDelValor(0, kKey, QStringLiteral("V"), idle.get());
    EXPECT_FALSE(idle->Active());
    EXPECT_EQ(CommittedCount(), 0);
}

// Retaining means that the work is committed while the transaction stays usable. Callers must know
// that their own pending changes are committed along with the registry value.
TEST_F(DBRegistry, TheCallersActiveTransactionIsCommittedRetainingAndStaysActive) {
    DBRegSetValor(0, kKey, QStringLiteral("V"), tr.get(), Variant(1));
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(CommittedCount(), 1);

    Variant v;
    EXPECT_TRUE(DBRegGetValor(0, kKey, QStringLiteral("V"), tr.get(), v));
    EXPECT_TRUE(tr->Active());
    DBRegDelValor(0, kKey, QStringLiteral("V"), tr.get());
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(CommittedCount(), 0);
}

TEST_F(DBRegistry, AFailureLeavesTheCallersTransactionActiveAndUncommitted) {
    Exec({"create table T_OTRO (X integer)"});
    // Pending work of the caller in an unrelated table, there to show what a failing registry call
    // does to it.
    Sql(QStringLiteral("insert into T_OTRO values (1)"))->ExecQuery();
    ExpectRaises([&] { DBRegSetValor(0, kKey, QStringLiteral("V"), tr.get(), Variant()); },
                 kConversion);
    EXPECT_TRUE(tr->Active());
    // Seen from outside there is no row, so nothing was committed; seen from `tr` on the next line
    // there is one, so nothing was rolled back either. The decision stays with the caller.
    EXPECT_EQ(Committed(QStringLiteral("select count(*) from T_OTRO")), QStringLiteral("0"));
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from T_OTRO")), QStringLiteral("1"));
}

TEST_F(DBRegistry, DatabaseErrorsPassOnAndNoStartedTransactionStaysOpen) {
    // "ł" has no place in the key's 8-bit character set: the server refuses it.
    const QString badKey = QStringLiteral("Configuración\\łódź");
    // All three operations take the transaction as an argument, so each can run on a new idle one.
    const std::pair<const char*, std::function<void(TIBTransaction*)>> calls[] = {
        {"set",
         [&](TIBTransaction* t) { DBRegSetValor(0, badKey, QStringLiteral("V"), t, Variant(1)); }},
        {"get",
         [&](TIBTransaction* t) {
             Variant v;
             DBRegGetValor(0, badKey, QStringLiteral("V"), t, v);
         }},
        {"del", [&](TIBTransaction* t) { DBRegDelValor(0, badKey, QStringLiteral("V"), t); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        auto idle = Idle();
        // The server's own exception type must come through, not one of the registry's messages.
        EXPECT_THROW(call(idle.get()), EIBInterBaseError);
        EXPECT_FALSE(idle->Active());
    }
}

// The second delete finds no row and must pass silently, so callers need not look first.
TEST_F(DBRegistry, DeletingRemovesTheValueAndAMissingValueIsNoError) {
    DBRegSetValor(2, kKey, QStringLiteral("V"), tr.get(), Variant(1));
    DBRegDelValor(2, kKey, QStringLiteral("V"), tr.get());
    Variant v;
    EXPECT_FALSE(DBRegGetValor(2, kKey, QStringLiteral("V"), tr.get(), v));
    EXPECT_NO_THROW(DBRegDelValor(2, kKey, QStringLiteral("V"), tr.get()));
}

// Reported as an exception with a message of its own, before the pointer is used.
TEST_F(DBRegistry, ANullTransactionIsReported) {
    ExpectRaises([] { DBRegDelValor(0, kKey, QStringLiteral("V"), nullptr); },
                 QStringLiteral("Transaction not assigned"));
}

} // namespace
