// The company connection through the Firebird server that the fixture start_fbserver runs on
// 127.0.0.1 and a free port (tests/fixtures/fbserver.sh writes it to the server's folder). Each
// test works on its own copy of the template database in the server's folder, which the embedded
// engine of this process never opens.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "support/errorof.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString ServerDir() {
    return QFileInfo(TestDatabase::templatePath()).absolutePath() + QStringLiteral("/fbserver");
}

QString FixtureScript() {
    return QStringLiteral(QEL_SOURCE_DIR "/tests/fixtures/fbserver.sh");
}

// The port of the fixture's running server (0 when none runs).
quint16 ServerPort() {
    QFile file(ServerDir() + QStringLiteral("/port"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(file.readAll()).trimmed().toUShort();
}

bool ServerListening() {
    if (ServerPort() == 0)
        return false;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), ServerPort());
    return socket.waitForConnected(2000);
}

QString ServerPassword() {
    QProcess p;
    p.start(QStringLiteral("bash"), {FixtureScript(), QStringLiteral("password")});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool RunFixture(const char* command) {
    return QProcess::execute(QStringLiteral("bash"),
                             {FixtureScript(), QString::fromLatin1(command), ServerDir()}) == 0;
}

class QelDBServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the fixture (the program run by hand) there is nothing to test; a fixture that
        // started the server but cannot be reached is a failure, never a quiet skip.
        if (ServerPort() == 0)
            GTEST_SKIP() << "no Firebird server of the fixture (ctest starts it)";
        ASSERT_TRUE(ServerListening())
            << "the fixture's server does not answer on port " << ServerPort();
        password = ServerPassword();
        ASSERT_FALSE(password.isEmpty());
        QDir().mkpath(ServerDir() + QStringLiteral("/db"));
        path = ServerDir() + QStringLiteral("/db/") +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".fdb");
        ASSERT_TRUE(QFile::copy(TestDatabase::templatePath(), path));
        server = QStringLiteral("localhost/%1:").arg(ServerPort());
        // The server may run as another user than the tests.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther);
    }
    void TearDown() override {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    std::unique_ptr<TQelDB> Open(const QString& name, const QString& connInfo = QString()) {
        return std::make_unique<TQelDB>(name, QStringLiteral("SYSDBA"), QString(), password,
                                        connInfo, true, false);
    }
    static QString Scalar(TQelDB& db, const QString& sql) {
        TQelQueryLease q(db, TQelQueryKind::ReadOnly);
        q->SetSQLText(sql);
        q->Open();
        return q->Eof() ? QStringLiteral("<none>") : q->Fields()[0]->AsString();
    }
    static void Exec(TQelDB& db, const QString& sql) {
        TQelQueryLease q(db);
        q->SetSQLText(sql);
        q->ExecSQL();
    }

    QString password;
    QString path;
    QString server; // "localhost/PORT:"
};

TEST_F(QelDBServerTest, BothServerNamesOpenThroughTheNetwork) {
    for (const QString& name :
         {server + path, QStringLiteral("127.0.0.1/%1:").arg(ServerPort()) + path}) {
        SCOPED_TRACE(name.toStdString());
        auto db = Open(name);
        EXPECT_TRUE(db->IsConnected());
        EXPECT_FALSE(db->DBClientIsEmbedded());
        EXPECT_FALSE(db->ProtocolUseLocal());
        EXPECT_TRUE(db->DBIsLocal());
        EXPECT_GT(db->ConnectionID(), 0);
        EXPECT_EQ(db->DBType(), DBTYPE_FB);
        EXPECT_EQ(db->DBMayorVer(), 3);
        EXPECT_TRUE(Scalar(*db, QStringLiteral("select mon$remote_protocol from mon$attachments "
                                               "where mon$attachment_id = current_connection"))
                        .startsWith(QStringLiteral("TCP")));
        EXPECT_EQ(db->InstalationName(), "DEMO");
        EXPECT_GT(db->DBSize(), 0);
    }
}

TEST_F(QelDBServerTest, AWrongPasswordIsRefusedWithTheServersMessage) {
    const QString message = ErrorOf([&] {
        TQelDB db(server + path, QStringLiteral("SYSDBA"), QString(),
                  QStringLiteral("not-the-password"), QString(), true, false);
    });
    EXPECT_TRUE(message.contains(QStringLiteral("password"), Qt::CaseInsensitive))
        << message.toStdString();
}

TEST_F(QelDBServerTest, TwoConnectionsSeeEachOthersCommittedRowsOnly) {
    auto a = Open(server + path);
    auto b = Open(QStringLiteral("127.0.0.1/%1:").arg(ServerPort()) + path);
    EXPECT_NE(a->ConnectionID(), b->ConnectionID());
    const QString count = QStringLiteral("select count(*) from USUARIO where CODIGO = 'SRV'");
    TIBTransaction* tr = nullptr;
    {
        TQelQueryLease q(*a, tr);
        q->SetSQLText(QStringLiteral("insert into USUARIO (CODIGO) values ('SRV')"));
        q->ExecSQL();
        EXPECT_EQ(Scalar(*b, count), "0"); // not yet committed
    }
    EXPECT_EQ(Scalar(*b, count), "1");
    Exec(*b, QStringLiteral("update USUARIO set NOMBRE = 'desde b' where CODIGO = 'SRV'"));
    EXPECT_EQ(Scalar(*a, QStringLiteral("select NOMBRE from USUARIO where CODIGO = 'SRV'")),
              "desde b");
    EXPECT_GE(a->DBConnectedUsers()->Count(), 2);
}

TEST_F(QelDBServerTest, ReconectarAfterTheServerWasStoppedAndStartedAgain) {
    auto db = Open(server + path, QStringLiteral("PENDREL"));
    Exec(*db, QStringLiteral("update TPV_DATOS_CONEXION set COD_EMPLEADO = 'E9' where "
                             "ID_CONEXION = CURRENT_CONNECTION"));
    // Values survive a reconnection while the server stays up.
    db->Reconectar();
    EXPECT_EQ(Scalar(*db, QStringLiteral("select COD_EMPLEADO from TPV_DATOS_CONEXION where "
                                         "ID_CONEXION = CURRENT_CONNECTION")),
              "E9");

    ASSERT_TRUE(RunFixture("stop"));
    // Whatever the fixture does, the server runs again for the next tests.
    struct Restart {
        ~Restart() { RunFixture("start"); }
    } restart;
    EXPECT_FALSE(
        ErrorOf([&] { Scalar(*db, QStringLiteral("select 1 from RDB$DATABASE")); }).isEmpty());
    // The connection's row cannot be read from the lost attachment: the caller hears of it,
    // closes and reconnects (a closed attachment has no row to keep).
    EXPECT_FALSE(ErrorOf([&] { db->Reconectar(); }).isEmpty());
    ErrorOf([&] { db->Disconnect(); });
    EXPECT_FALSE(db->IsConnected());
    EXPECT_FALSE(ErrorOf([&] { db->Reconectar(); }).isEmpty()); // no server: cannot reopen
    EXPECT_FALSE(db->IsConnected());
    ASSERT_TRUE(RunFixture("start"));
    db->Reconectar();
    EXPECT_TRUE(db->IsConnected());
    EXPECT_GT(db->ConnectionID(), 0);
    EXPECT_EQ(Scalar(*db, QStringLiteral("select count(*) from TPV_DATOS_CONEXION where "
                                         "ID_CONEXION = CURRENT_CONNECTION")),
              "1");
}

// The server dies while a statement is prepared: its drop fails, and the client library keeps
// the address of the handle until the attachment is detached, when it clears it. The handle's
// storage must live until then (under a memory checker the detach wrote into freed memory).
TEST_F(QelDBServerTest, AStatementWhoseFreeFailedStaysOwnedUntilTheDetach) {
    auto db = Open(server + path);
    TIBDatabase* connection = db->Connection();
    auto sql = std::make_unique<TIBSQL>();
    sql->SetDatabase(connection);
    sql->SetTransaction(db->ROTransaction());
    if (!db->ROTransaction()->Active())
        db->ROTransaction()->StartTransaction();
    sql->SetSQLText(QStringLiteral("select 1 from RDB$DATABASE"));
    sql->Prepare();
    EXPECT_EQ(connection->HeldStatementHandles(), 0);

    ASSERT_TRUE(RunFixture("stop"));
    struct Restart {
        ~Restart() { RunFixture("start"); }
    } restart;
    // The first call after the loss finds the connection broken.
    EXPECT_FALSE(
        ErrorOf([&] { Scalar(*db, QStringLiteral("select 1 from RDB$DATABASE")); }).isEmpty());
    const QString error = ErrorOf([&] { sql->FreeHandle(); });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(sql->Prepared());
    sql.reset();
    EXPECT_EQ(connection->HeldStatementHandles(), 1) << error.toStdString();

    ErrorOf([&] { db->Disconnect(); });
    EXPECT_FALSE(db->IsConnected());
    EXPECT_EQ(connection->HeldStatementHandles(), 0);
}

} // namespace
