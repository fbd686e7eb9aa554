// The company connection on the embedded engine: opening and closing, the query pools and the
// leases, the values read on first use and the error translation.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/stringlist.h"
#include "support/emptydb.h"
#include "support/errorof.h"
#include "support/testconnection.h"
#include "support/testdb.h"
#include "support/tracecapture.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs TQelDB against a real database file in the engine of this process and checks its connection
// state, query pools, leases, cached values and error texts. Tests typically connect with Open,
// change data with Exec, which commits before it returns, and read back with Scalar, which runs in
// a separate transaction and so proves what was really committed. GoogleTest builds a new fixture
// object for each test, so tests share no database object or connection. The connections are local
// to the test bodies and are therefore closed before the fixture's file member is destroyed.
class QelDBTest : public ::testing::Test {
protected:
    // The sixth argument, true here, makes the constructor connect at once; the tests that pass
    // false get an object that stays closed until something opens it. The caller owns the result,
    // so a test can hold two connections to the same file.
    std::unique_ptr<TQelDB> Open(const QString& connInfo = QString()) {
        return std::make_unique<TQelDB>(file.path(), TestDatabase::user(), QString(), QString(),
                                        connInfo, true, false);
    }
    // One value read in a transaction of its own (committed data only).
    static QString Scalar(TQelDB& db, const QString& sql) {
        TQelQueryLease q(db, TQelQueryKind::ReadOnly);
        q->SetSQLText(sql);
        q->Open();
        // Only the first column of the first row is read. The marker for a result without rows
        // keeps that case apart from an empty string, and the text is built before the lease gives
        // the query back.
        return q->Eof() ? QStringLiteral("<none>") : q->Fields()[0]->AsString();
    }
    // No transaction variable is passed, so the lease supplies the transaction and ends it on
    // leaving the function. An error of the statement goes on to the caller, which the tests of
    // refused inserts depend on.
    static void Exec(TQelDB& db, const QString& sql) {
        TQelQueryLease q(db);
        q->SetSQLText(sql);
        q->ExecSQL();
    }

    TestDatabase file;
};

TEST_F(QelDBTest, OpensALocalPathInProcessAndClosesAndReopensWithTheSameDefaultQueries) {
    auto db = Open();
    EXPECT_EQ(db->DBFullName(), file.path());
    EXPECT_TRUE(db->DBClientIsEmbedded());
    EXPECT_TRUE(db->ProtocolUseLocal());
    EXPECT_TRUE(db->DBIsLocal());
    EXPECT_TRUE(db->IsConnected());
    EXPECT_GT(db->ConnectionID(), 0);
    EXPECT_TRUE(db->CheckOpenDB());
    // The addresses are kept to be compared after the reopening: code that holds a default query
    // must be able to go on using it, so closing may not replace the objects.
    TIBQuery* ro = db->DefaultROQuery();
    TIBQuery* rw = db->DefaultRWQuery();
    EXPECT_TRUE(db->ROTransaction()->Active());
    EXPECT_TRUE(db->RWTransaction()->Active());
    // A list that was empty from the start would make the check for zero after CloseDB
    // meaningless, so the test stops here in that case.
    ASSERT_GT(db->DBConnectedUsers()->Count(), 0);

    db->CloseDB();
    EXPECT_EQ(db->ConnectionID(), -1);
    EXPECT_EQ(db->DBConnectedUsers()->Count(), 0);
    EXPECT_FALSE(db->IsConnected());
    // The result tells the state that was found, not the one left behind: true for the open
    // connection above, false here, although the connection is open when the call returns.
    EXPECT_FALSE(db->CheckOpenDB()); // opens again
    EXPECT_TRUE(db->IsConnected());
    EXPECT_GT(db->ConnectionID(), 0);
    EXPECT_EQ(db->DefaultROQuery(), ro);
    EXPECT_EQ(db->DefaultRWQuery(), rw);
    EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from RDB$DATABASE")), "1");
}

TEST_F(QelDBTest, ConnectionNamesAreSplitAndRewrittenByTheirServerPart) {
    // A bare path means the embedded engine, and any server part means the network, even for this
    // same machine. A server part without a service gets the default one: localhost:/data/x.fdb
    // becomes localhost/gds_db:/data/x.fdb, while an explicit 3050 is kept as it is.
    struct Case {
        const char* name;
        const char* fullName;
        const char* server;
        const char* service;
        bool embedded;
    } cases[] = {
        {"/data/x.fdb", "/data/x.fdb", "localhost", "gds_db", true},
        {"localhost:/data/x.fdb", "localhost/gds_db:/data/x.fdb", "localhost", "gds_db", false},
        {"localhost/3050:/data/x.fdb", "localhost/3050:/data/x.fdb", "localhost", "3050", false},
        {"127.0.0.1/3051:/d/x.fdb", "127.0.0.1/3051:/d/x.fdb", "127.0.0.1", "3051", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is built without connecting, so the names are split with no server running
        // and none of these files existing.
        TQelDB db(QString::fromUtf8(c.name), QStringLiteral("SYSDBA"), QString(), QString(),
                  QString(), false, false);
        EXPECT_EQ(db.DBFullName(), c.fullName);
        EXPECT_EQ(db.ServerName(), c.server);
        EXPECT_EQ(db.ServiceName(), c.service);
        EXPECT_EQ(db.DBClientIsEmbedded(), c.embedded);
        EXPECT_EQ(db.ProtocolUseLocal(), c.embedded);
        EXPECT_TRUE(db.DBIsLocal());
        EXPECT_EQ(db.ConnectionID(), -1);
        EXPECT_FALSE(db.IsConnected());
    }
}

TEST_F(QelDBTest, AFailedOpenRaisesAndLeavesNoConnection) {
    const QString missing = file.dir() + QStringLiteral("/missing.fdb");
    // When the constructor itself throws there is no object left to look at, so this half can only
    // check that the error gets out.
    EXPECT_FALSE(ErrorOf([&] {
                     TQelDB db(missing, QStringLiteral("SYSDBA"), QString(), QString(), QString(),
                               true, false);
                 }).isEmpty());
    // The same missing file again, but opened by a separate call: the object survives the failure,
    // and its state and connection number can be checked afterwards.
    TQelDB closed(missing, QStringLiteral("SYSDBA"), QString(), QString(), QString(), false, false);
    EXPECT_FALSE(ErrorOf([&] { closed.OpenDB(); }).isEmpty());
    EXPECT_FALSE(closed.IsConnected());
    EXPECT_EQ(closed.ConnectionID(), -1);
}

// The engine's refusals of a connection reach the user in Spanish, naming what to check: those
// the engine gives here (a missing file, a file that is no database, a server not reached), and
// the texts of those it gives elsewhere (a wrong password on a server, a connection lost).
TEST_F(QelDBTest, ConnectionErrorsAreTranslatedNamingWhatToCheck) {
    const QString missing = file.dir() + QStringLiteral("/falta.fdb");
    const QString notDb = file.dir() + QStringLiteral("/texto.fdb");
    {
        // The inner block destroys the QFile, which flushes and closes it, before the engine tries
        // to open the same path.
        QFile f(notDb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file exists and has content, so the refusal must come from what it contains and
        // cannot be mistaken for the missing file of the previous case.
        f.write(QByteArray(8192, 'x'));
    }
    // A local port where nothing listens.
    const QString noServer = QStringLiteral("127.0.0.1/1:") + missing;
    // QString members are needed because the expected texts include paths that are known only at
    // run time.
    const struct {
        QString connection;
        QString expected;
    } opened[] = {
        {missing, "No se puede abrir el fichero de la base de datos \"" + missing +
                      "\": compruebe la ruta de la conexión (el fichero no existe)."},
        {notDb,
         "El fichero \"" + notDb + "\" no es una base de datos: compruebe la ruta de la conexión."},
        {noServer, "No se puede conectar con el servidor de la base de datos \"127.0.0.1\": "
                   "compruebe el nombre del servidor en la conexión y que el servidor está en "
                   "marcha."},
    };
    for (const auto& c : opened) {
        SCOPED_TRACE(c.connection.toStdString());
        const QString error = ErrorOf([&] {
            TQelDB db(c.connection, QStringLiteral("SYSDBA"), QString(), QString(), QString(), true,
                      false);
        });
        // The translation works on the message text alone, without a connection, because a failed
        // open leaves no object to ask. The engine's raw text is printed on a mismatch, since a
        // different wording is what would break the recognition.
        EXPECT_EQ(TraducirErrorConexion(error), c.expected) << error.toStdString();
    }
    // These messages are given as literals. The third names an unreachable host and also a failed
    // write: the lost connection must win over the advice to check the server name. The last has
    // nothing to do with connecting and gives an empty string, which tells the caller that there
    // is no translation.
    const struct {
        const char* message;
        const char* expected;
    } texts[] = {
        {"Your user name and password are not defined. Ask your database administrator to set "
         "up a Firebird login.",
         "El servidor no reconoce el usuario o la contraseña: compruebe \"Usuario\" y "
         "\"Clave\"."},
        {"Error reading data from the connection.",
         "Se ha perdido la conexión con el servidor de la base de datos. Cierre el programa y "
         "vuelva a arrancarlo."},
        {"Unable to complete network request to host \"srv\".\r\nError writing data to the "
         "connection.",
         "Se ha perdido la conexión con el servidor de la base de datos. Cierre el programa y "
         "vuelva a arrancarlo."},
        {"connection rejected by remote interface",
         "El servidor de la base de datos no responde: compruebe que es el servidor de Firebird "
         "y que está en marcha, o pida ayuda al administrador."},
        {"no permission for read-write access to database /srv/e.fdb",
         "No hay permiso de escritura sobre la base de datos \"/srv/e.fdb\": el administrador "
         "debe dar permiso de lectura y escritura sobre el fichero al servidor de Firebird."},
        {"violation of FOREIGN KEY constraint \"X\"", ""},
    };
    for (const auto& c : texts)
        EXPECT_EQ(TraducirErrorConexion(QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.expected))
            << c.message;
}

// The state of the transaction on entry decides who ends it: the pool ends what it started and
// leaves alone what was already running. The three blocks go through no transaction, an inactive
// one and an active one.
TEST_F(QelDBTest, GetRWQueryTrFollowsTheStateOfTheTransactionItIsGiven) {
    auto db = Open();
    {
        // An empty variable: a new transaction, started, committed and freed at give-back.
        TraceCapture trace;
        TIBTransaction* tr = nullptr;
        // The variable is passed by reference and receives the new transaction. It is not used
        // again after FreeRWQueryTr, because the transaction it points to is freed there.
        TIBQuery* q = db->GetRWQueryTr(tr);
        ASSERT_NE(tr, nullptr);
        EXPECT_TRUE(tr->Active());
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('A')"));
        q->ExecSQL();
        db->FreeRWQueryTr(q);
        EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from USUARIO where CODIGO='A'")),
                  "1");
        // The count above proves that the row was committed; the trace shows in addition that both
        // the start and the commit were reported.
        EXPECT_TRUE(trace.Lines().contains(QStringLiteral("Start RWTransaction")));
        EXPECT_TRUE(trace.Lines().contains(QStringLiteral("Commit RWTransaction")));
    }
    {
        // An inactive transaction: started and committed, but not freed.
        TIBTransaction own;
        own.SetDefaultDatabase(db->Connection());
        TIBTransaction* tr = &own;
        TIBQuery* q = db->GetRWQueryTr(tr);
        // A transaction that is supplied must be used and not replaced, so the variable still
        // points to the caller's object.
        EXPECT_EQ(tr, &own);
        EXPECT_TRUE(own.Active());
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('B')"));
        q->ExecSQL();
        db->FreeRWQueryTr(q);
        EXPECT_FALSE(own.Active());
        EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from USUARIO where CODIGO='B'")),
                  "1");
    }
    {
        // An active transaction: neither committed nor rolled back.
        TIBTransaction own;
        own.SetDefaultDatabase(db->Connection());
        own.StartTransaction();
        TIBTransaction* tr = &own;
        TIBQuery* q = db->GetRWQueryTr(tr);
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('C')"));
        q->ExecSQL();
        db->FreeRWQueryTr(q);
        // Being still active rules out both a commit and a rollback by the pool. The count of 0
        // that follows confirms it from outside, as Scalar's transaction cannot see uncommitted
        // rows.
        EXPECT_TRUE(own.Active());
        EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from USUARIO where CODIGO='C'")),
                  "0");
        // The caller started this transaction, so the caller has to end it, here before the object
        // goes out of scope.
        own.Commit();
    }
}

TEST_F(QelDBTest, PoolsRefuseQueriesThatAreNotTheirsAndTheDefaultQueries) {
    auto db = Open();
    TIBTransaction* tr = nullptr;
    TIBQuery* ro = db->GetROQueryTr(tr);
    // Each pool accepts only its own queries. The refusal must not disturb the query's real owner:
    // the give-back to the read-only pool just below still works.
    EXPECT_EQ(ErrorOf([&] { db->FreeRWQueryTr(ro); }),
              "FreeRWQueryTr: The query seems not to belong to the array");
    db->FreeROQueryTr(ro);
    // The first give-back took the query out of the pool, so a second one with the same pointer
    // finds no match and is refused.
    EXPECT_EQ(ErrorOf([&] { db->FreeROQueryTr(ro); }),
              "FreeROQueryTr: The query seems not to belong to the array");

    EXPECT_EQ(ErrorOf([&] { db->FreeROQuery(db->DefaultROQuery()); }),
              "Index out of bounds in TQelDB.SetROQuery");
    // FreeQelQuery takes the pointer variable by reference and sets it to null when it succeeds. A
    // second variable is passed so that def remains for comparison, and held being unchanged shows
    // that nothing was freed.
    auto* def = static_cast<TQelQuery*>(db->DefaultROQuery());
    TQelQuery* held = def;
    EXPECT_EQ(ErrorOf([&] { FreeQelQuery(held); }),
              "You are not allowed to free the default ro query");
    EXPECT_EQ(held, def);
    auto* defRW = static_cast<TQelQuery*>(db->DefaultRWQuery());
    held = defRW;
    EXPECT_EQ(ErrorOf([&] { FreeQelQuery(held); }),
              "You are not allowed to free the default rw query");
    EXPECT_EQ(db->DefaultROQuery(), def); // still in place and usable
    EXPECT_EQ(Scalar(*db, QStringLiteral("select 1 from RDB$DATABASE")), "1");

    // The count is the first index past the end, and asking for it appends a query. Asking for the
    // same index again returns that query and does not grow the pool.
    const int count = db->RWQueryCount();
    TIBQuery* appended = db->GetRWQuery(count);
    EXPECT_EQ(db->RWQueryCount(), count + 1);
    EXPECT_EQ(db->GetRWQuery(count), appended);
    // The pool now holds count + 1 queries, so index count + 1 would be the next to append and
    // count + 2 is the first that would leave a gap.
    EXPECT_EQ(ErrorOf([&] { db->GetRWQuery(count + 2); }),
              "Index out of bounds in TQelDB.GetRWQuery");
    EXPECT_EQ(ErrorOf([&] { db->GetROQuery(-1); }), "Index out of bounds in TQelDB.GetROQuery");
    // The index alone would be allowed, as it is the appending position; the refusal is for the
    // null query.
    EXPECT_EQ(ErrorOf([&] { db->SetROQuery(db->ROQueryCount(), nullptr); }),
              "Cannot add an empty query");

    // A pool query freed by itself leaves its slot empty, and the slot is taken again.
    TIBQuery* free1 = db->GetFreeROQuery();
    TIBQuery* free2 = db->GetFreeROQuery();
    EXPECT_NE(free1, free2);
    // Both queries are in use at this point, so the only slot that can be taken without growing
    // the pool is the one emptied next.
    const int slotCount = db->ROQueryCount();
    auto* q1 = static_cast<TQelQuery*>(free1);
    FreeQelQuery(q1);
    EXPECT_EQ(q1, nullptr);
    // The returned query is of no interest here; only the unchanged count matters, as it shows
    // that the emptied slot was filled.
    db->GetFreeROQuery();
    EXPECT_EQ(db->ROQueryCount(), slotCount);
    db->FreeROQuery(free2);
    EXPECT_EQ(ErrorOf([&] { db->FreeROQuery(free2); }),
              "FreeROQuery: The query seems not to belong to the array");
}

TEST_F(QelDBTest, AnEmptiedQueryObjectSlotIsReusedFromIndexOneOn) {
    auto db = Open();
    // Each request needs a variable of its own that is still null, so that each query comes with
    // its own new transaction.
    TIBTransaction* t1 = nullptr;
    TIBTransaction* t2 = nullptr;
    TIBTransaction* t3 = nullptr;
    TIBQuery* q1 = db->GetRWQueryTr(t1);
    TIBQuery* q2 = db->GetRWQueryTr(t2);
    EXPECT_EQ(db->RWQueryObjCount(), 2);
    db->FreeRWQueryTr(q1); // slot 0: not reused
    // Slot 0 is empty now, but the search for a free slot starts at index 1, where q2 still sits.
    // The query is therefore appended at index 2 and the count goes from 2 to 3.
    TIBQuery* q3 = db->GetRWQueryTr(t3);
    EXPECT_EQ(db->RWQueryObjCount(), 3);
    db->FreeRWQueryTr(q2); // slot 1: reused
    TIBTransaction* t4 = nullptr;
    // With q2 gone, index 1 is free and is taken, so the count stays at 3. The count covers
    // emptied slots too and is not the number of queries in use.
    TIBQuery* q4 = db->GetRWQueryTr(t4);
    EXPECT_EQ(db->RWQueryObjCount(), 3);
    db->FreeRWQueryTr(q3);
    db->FreeRWQueryTr(q4);
}

TEST_F(QelDBTest, ALeaseCommitsOnTheNormalExitRollsBackOnAnExceptionAndClearsTheVariable) {
    auto db = Open();
    TIBTransaction* tr = nullptr;
    {
        TQelQueryLease q(*db, tr);
        ASSERT_NE(tr, nullptr);
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('OK')"));
        q->ExecSQL();
    }
    EXPECT_EQ(tr, nullptr); // the transaction went with the query
    EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from USUARIO where CODIGO='OK'")), "1");

    try {
        // The variable is null again after the first lease, so the same one can be passed once
        // more and a new transaction is made for it.
        TQelQueryLease q(*db, tr);
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('HALF')"));
        q->ExecSQL();
        // The insert has already succeeded when this is thrown, so a count of 0 afterwards can
        // only come from the lease rolling back while the exception leaves the block.
        throw Exception(QStringLiteral("fallo a medias"));
    } catch (const Exception&) {
    }
    EXPECT_EQ(tr, nullptr);
    EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from USUARIO where CODIGO='HALF'")), "0");
    // The first lease used slot 0, which is not taken again, and the second was appended at slot
    // 1. Both are empty now, yet they still count.
    EXPECT_EQ(db->RWQueryObjCount(), 2);

    // A caller's transaction stays the caller's: not ended, not cleared.
    TIBTransaction own;
    // The transaction is already running when the lease gets it, which is the state that leaves
    // its end to the caller.
    own.SetDefaultDatabase(db->Connection());
    own.StartTransaction();
    TIBTransaction* mine = &own;
    {
        TQelQueryLease q(*db, mine);
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('MINE')"));
        q->ExecSQL();
    }
    EXPECT_EQ(mine, &own);
    EXPECT_TRUE(own.Active());
    // Still being active means that the lease did not commit, so the row can be dropped here
    // together with the transaction.
    own.Rollback();
}

TEST_F(QelDBTest, TenThousandLeasesKeepThePoolsAtTheirSize) {
    auto db = Open();
    for (int i = 0; i < 10000; ++i) {
        // Even rounds lease for reading and writing and odd ones only for reading, so each pool
        // serves 5000 leases.
        TQelQueryLease q(*db, i % 2 ? TQelQueryKind::ReadOnly : TQelQueryKind::ReadWrite);
        q->SetSQLText(QStringLiteral("select 1 from RDB$DATABASE"));
        q->Open();
        // An assertion that ends the test is used so that a broken lease is reported once and not
        // thousands of times.
        ASSERT_FALSE(q->Eof());
    }
    // Two slots are enough for any number of leases that follow one another: index 0 is not
    // reused, and index 1 is filled and emptied again and again. A higher number means that
    // queries are not being given back.
    EXPECT_LE(db->RWQueryObjCount(), 2);
    EXPECT_LE(db->ROQueryObjCount(), 2);
}

TEST_F(QelDBTest, DescriptionListsParametersFieldsAndTheStatement) {
    auto db = Open();
    auto* q = static_cast<TQelQuery*>(db->GetFreeROQuery());
    q->SetSQLText(QStringLiteral("select CODIGO from USUARIO where CODIGO = :C"));
    const QString sql = q->SQLText(); // the statement as its lines give it
    // Nothing has been bound or opened yet, so the description is the bare statement without the
    // two headings.
    EXPECT_EQ(q->Description(), sql);
    // The row is committed before the query is opened, so that there is a current record whose
    // field value can be listed.
    Exec(*db, QStringLiteral("insert into USUARIO (CODIGO) values ('X')"));
    q->ParamByName(QStringLiteral("C"))->SetAsString(QStringLiteral("X"));
    q->Open();
    // Parameters come first, then the fields with the values of the current row, then the
    // statement. Every line before the statement ends in CR LF, and entries are indented by two
    // spaces.
    EXPECT_EQ(q->Description(), "Parameters:\r\n  C=X\r\nFields:\r\n  CODIGO=X\r\n" + sql);
    db->FreeROQuery(q);
}

TEST_F(QelDBTest, CompanyValuesAndInstallationVariablesAreReadOnce) {
    {
        auto db = Open();
        // EMPRESA_COMUNICACION refers to EMPRESA through a foreign key, so its rows have to go
        // first or the next delete could be refused.
        Exec(*db, QStringLiteral("delete from EMPRESA_COMUNICACION"));
        Exec(*db, QStringLiteral("delete from EMPRESA"));
        Exec(*db, QStringLiteral("insert into EMPRESA (CODIGO, NOMBRE, NOMBRE_CORTO, "
                                 "CLAVE_INSTALACION, CLAVE_INSTALACION_GRUPO) values "
                                 "(7, 'Empresa Siete', 'Siete', 'INST7', 'GRUPO7')"));
        Exec(*db, QStringLiteral("update Z_DATABASE set SC_EJEC_PROC_GRANTS_FINAL = 'S'"));
        // The revision is the number at the start of the name, and the highest one counts: 0099_a
        // and 0123_b give 123.
        Exec(*db, QStringLiteral("insert into Z_CONTROL_VERSION (NOMBRE) values ('0099_a')"));
        Exec(*db, QStringLiteral("insert into Z_CONTROL_VERSION (NOMBRE) values ('0123_b')"));
    }
    // A new object is needed: the cached values belong to the connection object, and this one has
    // read nothing before the rows above were committed.
    auto db = Open();
    // Several names lead to the same value. The comparison respects case, so nom_emp is as unknown
    // as EMPRESA, and an unknown name gives an unassigned Variant and not an empty text or an
    // error.
    struct Case {
        const char* name;
        const char* value; // nullptr: unassigned
    } cases[] = {
        {"CLAVE_INST", "INST7"},      {"CLAVE_INSTALACION", "INST7"},
        {"CLAVE_GRUPO", "GRUPO7"},    {"CLAVE_INSTAL_GRUPO", "GRUPO7"},
        {"NOM_EMP", "Empresa Siete"}, {"NOMBRE_EMPRESA", "Empresa Siete"},
        {"NOM_EMP_CORTO", "Siete"},   {"NOMBRE_EMPRESA_CORTO", "Siete"},
        {"nom_emp", nullptr},         {"EMPRESA", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Variant v = db->GetVarInstalacion(QString::fromUtf8(c.name));
        if (c.value)
            EXPECT_EQ(VarToStr(v), c.value);
        else
            EXPECT_TRUE(VarIsEmpty(v));
    }
    EXPECT_EQ(db->GrantStrategy(), gsAtEnd);
    EXPECT_EQ(db->DatabaseRevision(), 123);
    // Cached: a change in the database is not seen again.
    Exec(*db, QStringLiteral("update EMPRESA set NOMBRE = 'Otra'"));
    Exec(*db, QStringLiteral("delete from Z_CONTROL_VERSION"));
    // EmpNombre has not been called by this test before, yet it returns the old name: it shares
    // the value that GetVarInstalacion read.
    EXPECT_EQ(db->EmpNombre(), "Empresa Siete");
    EXPECT_EQ(db->DatabaseRevision(), 123);
    EXPECT_FALSE(db->DBIsTPV());
    EXPECT_FALSE(db->DBIsSyncClient());
    EXPECT_FALSE(db->DBIsSyncServer());
}

TEST_F(QelDBTest, LazyReadersLeaveTheCallersCursorAndTransactionAlone) {
    auto db = Open();
    Exec(*db, QStringLiteral("insert into USUARIO (CODIGO) values ('U1')"));
    Exec(*db, QStringLiteral("insert into USUARIO (CODIGO) values ('U2')"));
    // The default read-only query is the one most exposed here: a reader that borrowed it, or
    // ended its transaction, would destroy the caller's position. Two rows are selected so that
    // there is still one to move to afterwards.
    TIBQuery* q = db->DefaultROQuery();
    q->SetSQLText(
        QStringLiteral("select CODIGO from USUARIO where CODIGO in ('U1', 'U2') order by 1"));
    q->Open();
    ASSERT_EQ(q->Fields()[0]->AsString(), "U1");
    // The table exists here but yields no revision, which gives -1; a database without the table
    // gives -2.
    EXPECT_EQ(db->DatabaseRevision(), -1);
    EXPECT_EQ(db->InstalationName(), "DEMO");
    EXPECT_FALSE(db->DBIsTPV());
    EXPECT_EQ(db->TraducirError(QStringLiteral("violation of FOREIGN KEY constraint \"NOPE\" on")),
              "violation of FOREIGN KEY constraint \"NOPE\" on");
    EXPECT_TRUE(q->Active());
    EXPECT_TRUE(db->ROTransaction()->Active());
    // Active alone would also be true of a query that had been opened again. Reaching U2 shows
    // that it is the same cursor, still standing where it was left.
    q->Next();
    EXPECT_EQ(q->Fields()[0]->AsString(), "U2");
    q->Close();
}

TEST_F(QelDBTest, ADatabaseWithoutTheCompanyTablesGivesTheDefaultsAndThePointOfSaleErrors) {
    const QString path = file.dir() + QStringLiteral("/empty.fdb");
    CreateEmptyDatabase(path);
    TQelDB db(path, TestDatabase::user(), QString(), QString(), QString(), true, false);
    // The missing table is reported as a value and not as an exception, and it differs from the -1
    // of a table without a revision.
    EXPECT_EQ(db.DatabaseRevision(), -2);
    EXPECT_EQ(db.InstalationName(), "");
    EXPECT_EQ(db.GrantStrategy(), gsNone);
    // These three questions raise an error where the other readers fall back on a default:
    // answering false would claim something that the database cannot tell.
    EXPECT_EQ(ErrorOf([&] { db.DBIsTPV(); }),
              "No se puede averiguar si se trata de una instalación de TPV.");
    EXPECT_EQ(ErrorOf([&] { db.DBIsSyncClient(); }),
              "No se puede averiguar si se trata de una instalación de cliente de "
              "sincronización.");
    EXPECT_EQ(ErrorOf([&] { db.DBIsSyncServer(); }),
              "No se puede averiguar si se trata de una instalación de servidor de "
              "sincronización.");
    // Only closes, waits and reopens.
    const int before = db.ConnectionID();
    db.Reconectar();
    EXPECT_TRUE(db.IsConnected());
    // A different number proves that there is a new attachment; IsConnected would also be true if
    // nothing had been done.
    EXPECT_NE(db.ConnectionID(), before);
}

TEST_F(QelDBTest, CatalogListsAndServerInformationAreFilled) {
    auto db = Open();
    EXPECT_GE(db->TableList()->IndexOf(QStringLiteral("EMPRESA")), 0);
    EXPECT_GE(db->TableList()->IndexOf(QStringLiteral("RDB$DATABASE")), 0);
    EXPECT_GE(db->UserTableList()->IndexOf(QStringLiteral("TPV_DATOS_EMPRESA")), 0);
    // IndexOf gives a negative number for a name that is not in the list: system tables appear in
    // TableList but not in UserTableList.
    EXPECT_LT(db->UserTableList()->IndexOf(QStringLiteral("RDB$DATABASE")), 0);
    EXPECT_GE(db->ProcedureList()->IndexOf(QStringLiteral("Z_SET_CONEXION")), 0);
    EXPECT_GT(db->TriggerList()->Count(), 0);
    EXPECT_NE(db->ConstraintList(), nullptr);
    EXPECT_EQ(db->DBType(), DBTYPE_FB);
    EXPECT_EQ(db->DBMayorVer(), 3);
    EXPECT_FALSE(db->DBVersion().isEmpty());
    EXPECT_GT(db->DBSize(), 0);
    EXPECT_EQ(db->DBSize() % 8192, 0);

    // A connection that was closed is opened for the list and closed again.
    TQelDB closed(file.path(), TestDatabase::user(), QString(), QString(), QString(), false, false);
    EXPECT_GT(closed.TableList()->Count(), 0);
    EXPECT_FALSE(closed.IsConnected());
    // Without an attachment the size cannot be read.
    EXPECT_EQ(closed.DBSize(), -1);
}

TEST_F(QelDBTest, TraducirErrorNamesTheReferencedTableOfAForeignKeyViolation) {
    auto db = Open();
    // One referenced table with a description and one without.
    Exec(*db, QStringLiteral("update or insert into Z_DIC_TABLAS (NOMBRE, DESCRIPCION) values "
                             "('EMPRESA', 'Empresas') matching (NOMBRE)"));
    // Without a description the translation has to fall back on the name of the table itself, as
    // the Z_CONEXION case below expects.
    Exec(*db, QStringLiteral("delete from Z_DIC_TABLAS where NOMBRE = 'Z_CONEXION'"));
    QString fkMessage;
    // The message is taken from a real violation, so the test notices if the engine's wording and
    // the text that the translation looks for drift apart.
    try {
        Exec(*db, QStringLiteral("insert into EMPRESA_COMUNICACION (CODIGO) values (999)"));
    } catch (const Exception& e) {
        fkMessage = e.Message();
    }
    // If the insert had been accepted, the message would be empty and the first case below would
    // test nothing.
    ASSERT_TRUE(fkMessage.startsWith(QStringLiteral("violation of FOREIGN KEY constraint")))
        << fkMessage.toStdString();
    // The constraint name between the quotes leads to the referenced table, and the fixed words
    // before it match in any case. An unknown, empty or unclosed name returns the message as it
    // came, so the user never loses the original text.
    struct Case {
        QString message;
        QString expected;
    } cases[] = {
        {fkMessage, QStringLiteral("No existe el código en la tabla 'Empresas'")},
        {QStringLiteral("VIOLATION OF FOREIGN KEY CONSTRAINT \"FK_EMPRESA_COMUNICACION\" x"),
         QStringLiteral("No existe el código en la tabla 'Empresas'")},
        {QStringLiteral("violation of FOREIGN KEY constraint \"FK_TPV_DATOS_CONEXION\" x"),
         QStringLiteral("No existe el código en la tabla 'Z_CONEXION'")},
        {QStringLiteral("violation of FOREIGN KEY constraint \"NO_SUCH\" x"),
         QStringLiteral("violation of FOREIGN KEY constraint \"NO_SUCH\" x")},
        {QStringLiteral("violation of FOREIGN KEY constraint \"\" x"),
         QStringLiteral("violation of FOREIGN KEY constraint \"\" x")},
        {QStringLiteral("violation of FOREIGN KEY constraint \"UNCLOSED"),
         QStringLiteral("violation of FOREIGN KEY constraint \"UNCLOSED")},
        {QStringLiteral("lock conflict on no wait transaction"),
         QString::fromUtf8("Otro usuario está modificando el mismo registro. Vuelva a intentarlo "
                           "cuando termine.")},
        {QStringLiteral("Un texto nuestro."), QStringLiteral("Un texto nuestro.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(db->TraducirError(c.message), c.expected);
    }
    EXPECT_FALSE(db->ROTransaction()->Active()); // started and committed by the translation
}

TEST_F(QelDBTest, KeyViolationsAreRecognisedByTheirFirebirdCodes) {
    auto db = Open();
    Exec(*db, QStringLiteral("insert into USUARIO (CODIGO) values ('K')"));
    // A unique index fails with a different engine error from that of a primary key, and both have
    // to be recognised as key violations.
    Exec(*db, QStringLiteral("create unique index IX_USUARIO_CORREO on USUARIO (CORREO_E)"));
    Exec(*db, QStringLiteral("update USUARIO set CORREO_E = 'k@x' where CODIGO = 'K'"));
    // Returns null when the statement succeeds. The error is copied as an EIBError because the
    // caught one ends with its handler; the copy keeps its real type and codes behind the base
    // pointer. Other kinds of exception are not caught and fail the test.
    auto failure = [&](const QString& sql) -> std::unique_ptr<Exception> {
        try {
            Exec(*db, sql);
        } catch (const EIBError& e) {
            return std::make_unique<EIBError>(e);
        }
        return nullptr;
    };
    auto pk = failure(QStringLiteral("insert into USUARIO (CODIGO) values ('K')"));
    // The code L is new and only the mail address repeats, so the index is what refuses this row.
    auto unique =
        failure(QStringLiteral("insert into USUARIO (CODIGO, CORREO_E) values ('L', 'k@x')"));
    auto fk = failure(QStringLiteral("insert into EMPRESA_COMUNICACION (CODIGO) values (5)"));
    // The pointers are dereferenced below, so a statement that was wrongly accepted has to stop
    // the test here.
    ASSERT_TRUE(pk && unique && fk);
    EXPECT_TRUE(IsKeyViolation(*pk)) << pk->Message().toStdString();
    EXPECT_TRUE(IsKeyViolation(*unique)) << unique->Message().toStdString();
    EXPECT_FALSE(IsKeyViolation(*fk));
    // A plain Exception carries no engine code, so only its text can decide, and it has to match
    // exactly: without the final full stop it is not a key violation.
    EXPECT_TRUE(IsKeyViolation(Exception(QStringLiteral("Key violation."))));
    EXPECT_FALSE(IsKeyViolation(Exception(QStringLiteral("Key violation"))));
}

TEST_F(QelDBTest, ReconectarCarriesTheWorkstationValuesToTheNewAttachment) {
    auto db = Open(QStringLiteral("PENDREL"));
    const int before = db->ConnectionID();
    // The values cover text, whole numbers and a date, as each has to survive being read and
    // written again. COD_TARIFA is left alone to check that a null arrives as a null.
    Exec(*db, QStringLiteral("update TPV_DATOS_CONEXION set COD_EMPLEADO = 'E7', SIMULACION = 3, "
                             "ID_CAJA = 4, FECHA_TRABAJO = '2024-02-29' where ID_CONEXION = "
                             "CURRENT_CONNECTION"));
    db->Reconectar();
    const int after = db->ConnectionID();
    EXPECT_NE(after, before);
    // In SQL, joining a null to a text makes the whole result null, so the column that may be null
    // goes through coalesce to keep the others visible.
    EXPECT_EQ(Scalar(*db, QStringLiteral("select COD_EMPLEADO || '|' || SIMULACION || '|' || "
                                         "ID_CAJA || '|' || FECHA_TRABAJO || '|' || "
                                         "coalesce(COD_TARIFA, 'null') from TPV_DATOS_CONEXION "
                                         "where ID_CONEXION = CURRENT_CONNECTION")),
              "E7|3|4|2024-02-29|null");
    // Reconectar must not leave the shared write transaction running, or later work would join it
    // without knowing.
    EXPECT_FALSE(db->RWTransaction()->Active());
}

// A failure while reading the connection's row reaches the caller, before anything is closed:
// the attachment stays as it was.
TEST_F(QelDBTest, ReconectarReportsAFailedReadingAndKeepsTheAttachment) {
    {
        // The column is dropped through a plain connection that is closed again before the tested
        // one opens, so no other attachment is using the table when the change is committed.
        TIBDatabase database;
        SetUpTestConnection(database, file.path(), nullptr);
        database.Open();
        TIBTransaction t;
        t.SetDefaultDatabase(&database);
        t.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(&database);
        sql.SetTransaction(&t);
        sql.SetSQLText(QStringLiteral("alter table TPV_DATOS_CONEXION drop TIPO_AGENDA"));
        sql.ExecQuery();
        t.Commit();
        database.Close();
    }
    auto db = Open(QStringLiteral("PENDREL"));
    const int before = db->ConnectionID();
    // The missing column's name in the message shows that the engine's own error got through, and
    // that the failure came from reading the row and not from closing or opening.
    EXPECT_TRUE(ErrorOf([&] { db->Reconectar(); }).contains(QStringLiteral("TIPO_AGENDA")));
    EXPECT_TRUE(db->IsConnected());
    EXPECT_EQ(db->ConnectionID(), before);
    // The server is asked directly, since the number above could be a remembered one: the old
    // attachment must still execute statements.
    EXPECT_EQ(Scalar(*db, QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE")),
              QString::number(before));
}

// A program killed with its attachment open never runs the disconnect trigger: its rows stay
// until the next program connects and finds the attachment gone from the monitoring tables.
TEST_F(QelDBTest, RowsOfAnAttachmentThatNoLongerExistsGoAtTheNextConnect) {
    // This connection stays open to the end. It is the counterexample: its rows must survive the
    // cleaning that the second connection sets off.
    auto live = Open(QStringLiteral("PENDREL"));
    const QString liveId = QString::number(live->ConnectionID());
    // Attachment 1 made the template database and is long closed.
    ASSERT_EQ(Scalar(*live, QStringLiteral("select count(*) from MON$ATTACHMENTS where "
                                           "MON$ATTACHMENT_ID = 1")),
              "0");
    // The rows that a killed program would leave are written by hand for attachment 1, in both
    // tables, since each has to be cleaned.
    Exec(*live, QStringLiteral("insert into Z_CONEXION (ID_CONEXION, USUARIO, FECHA_CREADO, TRACE) "
                               "values (1, CURRENT_USER, CURRENT_TIMESTAMP, 'N')"));
    Exec(*live, QStringLiteral("insert into TPV_DATOS_CONEXION (ID_CONEXION, USUARIO) values (1, "
                               "CURRENT_USER)"));

    // Connecting is all that is needed: the cleaning is over by the time the constructor returns,
    // so the counts can be read at once.
    auto next = Open(QStringLiteral("PENDREL"));
    const QString rows = QStringLiteral("select count(*) from %1 where ID_CONEXION = %2");
    for (const char* table : {"Z_CONEXION", "TPV_DATOS_CONEXION"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(Scalar(*next, rows.arg(QLatin1String(table), QStringLiteral("1"))), "0");
        // Rows are removed because their attachment is gone, not because they belong to someone
        // else. Deleting all rows but one's own would pass the check above and fail here.
        EXPECT_EQ(Scalar(*next, rows.arg(QLatin1String(table), liveId)), "1")
            << "an open attachment keeps its rows";
    }
}

TEST_F(QelDBTest, SetTraceDBWritesOnlyWhenTheStateChanges) {
    auto db = Open();
    const QString trace =
        QStringLiteral("select TRACE from Z_CONEXION where ID_CONEXION = CURRENT_CONNECTION");
    db->SetTraceDB(true);
    EXPECT_EQ(Scalar(*db, trace), "S");
    // The column is changed behind the object's back so that an unnecessary write would show: a
    // second SetTraceDB(true) that wrote would turn N back into S.
    Exec(*db, QStringLiteral("update Z_CONEXION set TRACE = 'N' where ID_CONEXION = "
                             "CURRENT_CONNECTION"));
    db->SetTraceDB(true); // already on: no update
    EXPECT_EQ(Scalar(*db, trace), "N");
    // This is a real change of state, from on to off. The column is then set to S by hand to
    // repeat the check in the other direction.
    db->SetTraceDB(false);
    Exec(*db, QStringLiteral("update Z_CONEXION set TRACE = 'S' where ID_CONEXION = "
                             "CURRENT_CONNECTION"));
    db->SetTraceDB(false);
    EXPECT_EQ(Scalar(*db, trace), "S");
}

TEST_F(QelDBTest, ForcedWritesAreCachedAndSwitchedOnlyToTheOtherValue) {
    auto db = Open();
    // The starting value is read and not assumed, so the test holds whichever way the database was
    // created.
    const bool current = db->DBForcedWrites();
    db->SetDBForcedWrites(current); // no change asked
    EXPECT_EQ(db->DBForcedWrites(), current);
    db->SetDBForcedWrites(!current);
    // The value is cached after the first reading, so the switch has to update the cache as well
    // as the database.
    EXPECT_EQ(db->DBForcedWrites(), !current);
}

TEST_F(QelDBTest, ABorrowedAttachmentOutlivesTheConnectionObject) {
    TIBDatabase database;
    SetUpTestConnection(database, file.path(), nullptr);
    // The transactions are declared after the database that they refer to, so C++ destroys them
    // before it.
    TIBTransaction ro;
    TIBTransaction rw;
    ro.SetDefaultDatabase(&database);
    rw.SetDefaultDatabase(&database);
    // This parameter is what SnapshotTrans is expected to recognise below; it is set on the
    // caller's own transaction, and the connection object has to read it from there.
    rw.Params().Add(QStringLiteral("concurrency"));
    {
        // This constructor borrows the three objects: it uses them under their own addresses and
        // must not free them, as they live on the test's stack.
        TQelDB db(&database, &ro, &rw, QString());
        EXPECT_TRUE(database.Connected());
        EXPECT_EQ(database.Params().Values(QStringLiteral("lc_ctype")), "WIN1252");
        EXPECT_TRUE(db.SnapshotTrans());
        EXPECT_EQ(db.Connection(), &database);
        EXPECT_EQ(db.RWTransaction(), &rw);
        EXPECT_EQ(Scalar(db, QStringLiteral("select 1 from RDB$DATABASE")), "1");
    }
    // Closed by the connection object, but alive and usable.
    EXPECT_FALSE(database.Connected());
    database.Open();
    // Starting and committing shows that the borrowed transaction also survived and can still work
    // with the reopened database.
    rw.StartTransaction();
    rw.Commit();
    database.Close();
}

TEST_F(QelDBTest, AConnectionBuiltFromAnotherNamesAFileInItsFolderWithItsUser) {
    // Neither object connects, so the password is never checked and the second file does not have
    // to exist.
    TQelDB first(file.path(), QStringLiteral("SYSDBA"), QString(), QStringLiteral("clave"),
                 QString(), false, false);
    const QString copy = file.dir() + QStringLiteral("/other.fdb");
    // BuildDBFullName names the server: the other file is reached through it (not opened here).
    TQelDB other(&first, QStringLiteral("other.fdb"), QString(), QString(), QString(), QString(),
                 false, false);
    EXPECT_EQ(other.UserPwd(), "clave");
    EXPECT_EQ(other.UserName(), "SYSDBA");
    EXPECT_TRUE(other.DBFullName().endsWith(QStringLiteral(":") + copy))
        << other.DBFullName().toStdString();
    EXPECT_FALSE(other.DBClientIsEmbedded());
}

} // namespace
