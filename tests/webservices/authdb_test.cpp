// LoadAuth and SaveAuth on a company database (WS_AUT, OAUTH_TIPO).
#include "webservices/qelvooauth2.h"

#include "webservices/qelcert.h"

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/testconnection.h"
#include "support/testdb.h"
#include "support/testhttpserver.h"
#include "webservices/qelinet.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <memory>

namespace {

class AuthDb : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<TIBDatabase>();
        tr_ = std::make_unique<TIBTransaction>();
        SetUpTestConnection(*db_, file_.connectionString());
        db_->Open();
        tr_->SetDefaultDatabase(db_.get());
    }
    void TearDown() override {
        if (tr_->Active())
            tr_->Rollback();
        tr_.reset();
        db_->Close();
    }
    void Exec(const QString& text) {
        const bool started = !tr_->Active();
        if (started)
            tr_->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db_.get());
        sql.SetTransaction(tr_.get());
        sql.SetSQLText(text);
        sql.ExecQuery();
        if (started)
            tr_->Commit();
    }
    // Another attachment to the test's database, as `user` through `role` (none when null).
    std::unique_ptr<TIBDatabase> Attach(const char* user, const char* role) {
        auto db = std::make_unique<TIBDatabase>();
        db->SetDatabaseName(file_.connectionString());
        db->SetLoginPrompt(false);
        db->Params().Add(QStringLiteral("user_name=") + QLatin1String(user));
        if (role)
            db->Params().Add(QStringLiteral("sql_role_name=") + QLatin1String(role));
        db->Params().Add(QStringLiteral("lc_ctype=UTF8"));
        db->Open();
        return db;
    }
    // The columns as "A|B|..." (NULL as <null>) of the one row of a query.
    QString Row(const QString& text) {
        tr_->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db_.get());
        sql.SetTransaction(tr_.get());
        sql.SetSQLText(text);
        sql.ExecQuery();
        QStringList values;
        for (int i = 0; !sql.Eof() && i < sql.FieldCount(); ++i)
            values << (sql.Fields(i).IsNull() ? QStringLiteral("<null>")
                                              : sql.Fields(i).AsString());
        tr_->Commit();
        return values.join('|');
    }

    TestDatabase file_;
    std::unique_ptr<TIBDatabase> db_;
    std::unique_ptr<TIBTransaction> tr_;
};

TEST_F(AuthDb, ABasicAuthenticationRoundTripsWithNullsForOtherKinds) {
    TSAuthBasic basic;
    basic.SetCodigo("AEAT");
    basic.SetNombre("Agencia");
    basic.SetUserName("ana");
    basic.SetPassword("clave");
    basic.SetParams("a=1,b=2");
    basic.SetModified(true);
    SaveAuth(tr_.get(), &basic);
    EXPECT_FALSE(basic.Modified());
    EXPECT_FALSE(tr_->Active()); // started and committed by SaveAuth
    EXPECT_EQ(Row("select TIPO, SUB_TIPO, USUARIO, PARAMS, COD_CERT, OAUTH_TIPO, OAUTH_TOKEN_JSON,"
                  " DESCRIPCION from WS_AUT where CODIGO = 'AEAT'"),
              "BASIC|<null>|ana|a=1,b=2|<null>|<null>|<null>|<null>");

    std::unique_ptr<TSAuth> loaded = LoadAuth(tr_.get(), "AEAT");
    ASSERT_NE(qobject_cast<TSAuthBasic*>(loaded.get()), nullptr);
    EXPECT_EQ(loaded->Nombre(), "Agencia");
    EXPECT_EQ(loaded->Password(), "clave");
    EXPECT_EQ(loaded->GetParams(), "&a=1&b=2");
    EXPECT_FALSE(tr_->Active());
}

// Ordinary users read WS_AUT and WS_CERT (every exchange loads them): the passwords lie there
// ciphered, and a row kept in the clear before still reads until it is saved again.
TEST_F(AuthDb, PasswordsAreStoredCipheredAndClearOnesStillRead) {
    TSAuthCert aut;
    aut.SetCodigo("CLI");
    aut.SetUserName("ana");
    aut.SetPassword(QString::fromUtf8("clave de autenticación"));
    aut.Cert().SetCodigo("CLIC");
    aut.Cert().SetCert("contenido");
    aut.Cert().SetPassword("clave-del-cert");
    SaveAuth(tr_.get(), &aut);
    const struct {
        const char* tabla;
        const char* codigo;
        const char* clave;
    } filas[] = {{"WS_AUT", "CLI", "clave de autenticación"},
                 {"WS_CERT", "CLIC", "clave-del-cert"}};
    auto guardada = [&](const char* tabla, const char* codigo) {
        return Row(QStringLiteral("select CONTRASENA from %1 where CODIGO = '%2'")
                       .arg(QLatin1String(tabla), QLatin1String(codigo)));
    };
    auto leidas = [&] {
        std::unique_ptr<TSAuth> loaded = LoadAuth(tr_.get(), "CLI");
        auto* cert = qobject_cast<TSAuthCert*>(loaded.get());
        return cert ? QStringList{cert->Password(), cert->Cert().Password()} : QStringList();
    };
    for (const auto& f : filas) {
        SCOPED_TRACE(f.tabla);
        const QString texto = guardada(f.tabla, f.codigo);
        EXPECT_TRUE(texto.startsWith(QLatin1String("{QBF}"))) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QLatin1String("clave"))) << texto.toStdString();
    }
    EXPECT_EQ(leidas(), (QStringList{QString::fromUtf8(filas[0].clave), filas[1].clave}));

    // Rows written in the clear before: read as they are, ciphered when saved again.
    Exec("update WS_AUT set CONTRASENA = 'antigua' where CODIGO = 'CLI'");
    Exec("update WS_CERT set CONTRASENA = 'vieja' where CODIGO = 'CLIC'");
    std::unique_ptr<TSAuth> loaded = LoadAuth(tr_.get(), "CLI");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(leidas(), (QStringList{"antigua", "vieja"}));
    SaveAuth(tr_.get(), loaded.get());
    EXPECT_TRUE(guardada("WS_AUT", "CLI").startsWith(QLatin1String("{QBF}")));
    EXPECT_TRUE(guardada("WS_CERT", "CLIC").startsWith(QLatin1String("{QBF}")));
    EXPECT_EQ(leidas(), (QStringList{"antigua", "vieja"}));
}

TEST_F(AuthDb, AnOAuth2AuthenticationLoadsItsProviderAndStoredToken) {
    Exec("insert into OAUTH_TIPO (CODIGO, NOMBRE, CLIENT_ID, CLIENT_SECRET, URL_TOKEN, SCOPE,"
         " CODE_CHALLENGE_METHOD, PUERTO_CALLBACK, AUTH_TIPO) values ('MS', 'Correo', 'c1', 's1',"
         " 'http://127.0.0.1:1/{TenantId}/token', 'uno,dos', 'S256', 8085, 'BASIC')");
    Exec("insert into WS_AUT (CODIGO, TIPO, OAUTH_TIPO, OAUTH_TOKEN_JSON) values ('CORREO',"
         " 'OAUTH2', 'MS', '{\"access_token\":\"t\",\"token_type\":\"Bearer\"}')");
    std::unique_ptr<TSAuth> loaded = LoadAuth(tr_.get(), "CORREO", "IGNORADO");
    auto* oauth = qobject_cast<TSOAuth2*>(loaded.get());
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->OAuth2Codigo(), "MS");
    EXPECT_EQ(oauth->OAuth2Nombre, "Correo");
    EXPECT_EQ(oauth->ClientSecret, "s1");
    EXPECT_EQ(oauth->GetScope(), "uno dos");
    EXPECT_EQ(oauth->CodeChallengeMethod, sccmS256); // the row overrides the provider default
    EXPECT_EQ(oauth->ListenPort, 8085);
    EXPECT_EQ(oauth->AuthAuthType, satBasic);
    EXPECT_EQ(oauth->RefreshTokenPath, "refresh_token"); // NULL column: default kept
    EXPECT_EQ(oauth->ReadAccessToken(), "t");
    // Loading a stored token is no change to write back.
    EXPECT_FALSE(oauth->Modified());

    oauth->SetAccessToken("nuevo");
    oauth->TenantId = "T9";
    SaveAuth(tr_.get(), oauth);
    EXPECT_EQ(Row("select URL_TOKEN, SCOPE, CODE_CHALLENGE_METHOD, PUERTO_CALLBACK, AUTH_TIPO"
                  " from OAUTH_TIPO where CODIGO = 'MS'"),
              "http://127.0.0.1:1/T9/token|uno,dos|S256|8085|BASIC");
    std::unique_ptr<TSAuth> again = LoadAuth(tr_.get(), "CORREO");
    EXPECT_EQ(qobject_cast<TSOAuth2*>(again.get())->ReadAccessToken(), "nuevo");

    // A provider code alone gives a bare OAuth2 object of that provider.
    std::unique_ptr<TSAuth> provider = LoadAuth(tr_.get(), "", "MS");
    ASSERT_NE(qobject_cast<TSOAuth2*>(provider.get()), nullptr);
    EXPECT_EQ(provider->Codigo(), "");
    EXPECT_EQ(qobject_cast<TSOAuth2*>(provider.get())->ClientId, "c1");
}

// Secrets typed into the tables by hand stay in the clear only until the program reads them with
// the right to write them: a user of the role ciphers only the token, the one column it may
// write, and leaves the others be; a row another connection is changing is left for a later read
// (without waiting for it); the administrator's read ciphers each of them. Every read gives the
// secret itself.
TEST_F(AuthDb, ASecretTypedInTheClearIsCipheredOnceTheProgramReadsIt) {
    Exec("insert into WS_CERT (CODIGO, CONTRASENA) values ('C1', 'clave del cert')");
    Exec("insert into OAUTH_TIPO (CODIGO, CLIENT_ID, CLIENT_SECRET) values ('GOOGLE', 'c1', "
         "'secreto del cliente')");
    Exec("insert into WS_AUT (CODIGO, TIPO, USUARIO, CONTRASENA, COD_CERT) values ('A1', 'CERT', "
         "'ana', 'clave de ana', 'C1')");
    Exec("insert into WS_AUT (CODIGO, TIPO, OAUTH_TIPO, OAUTH_TOKEN_JSON) values ('A2', 'OAUTH2',"
         " 'GOOGLE', '{\"access_token\":\"tok\",\"refresh_token\":\"ref\"}')");
    Exec("grant PENDREL_USUARIO to PEPE");
    const QString guardados = QStringLiteral(
        "select (select CONTRASENA from WS_CERT where CODIGO = 'C1'), (select CONTRASENA from "
        "WS_AUT where CODIGO = 'A1'), (select CLIENT_SECRET from OAUTH_TIPO where CODIGO = "
        "'GOOGLE'), (select OAUTH_TOKEN_JSON from WS_AUT where CODIGO = 'A2') from RDB$DATABASE");
    const QString enClaro = Row(guardados);
    auto leidos = [](TIBTransaction* tr) {
        std::unique_ptr<TSAuth> a1 = LoadAuth(tr, "A1");
        std::unique_ptr<TSAuth> a2 = LoadAuth(tr, "A2");
        auto* cert = qobject_cast<TSAuthCert*>(a1.get());
        auto* oauth = qobject_cast<TSOAuth2*>(a2.get());
        if (!cert || !oauth)
            return QStringList();
        return QStringList{cert->Cert().Password(), cert->Password(), oauth->ClientSecret,
                           oauth->ReadAccessToken(), oauth->ReadRefreshToken()};
    };
    const QStringList claros = {"clave del cert", "clave de ana", "secreto del cliente", "tok",
                                "ref"};
    {
        SCOPED_TRACE("a user of the role");
        std::unique_ptr<TIBDatabase> pepe = Attach("PEPE", "PENDREL_USUARIO");
        TIBTransaction tr;
        tr.SetDefaultDatabase(pepe.get());
        EXPECT_EQ(leidos(&tr), claros);
        // The role may write the token's column alone: that one is ciphered, the rest stay.
        const QStringList tras = Row(guardados).split('|');
        ASSERT_EQ(tras.size(), 4);
        EXPECT_EQ(tras.mid(0, 3), enClaro.split('|').mid(0, 3));
        EXPECT_TRUE(tras[3].startsWith(QLatin1String("{QBF}"))) << tras[3].toStdString();
        pepe->Close();
    }
    {
        SCOPED_TRACE("a row being changed by another connection");
        std::unique_ptr<TIBDatabase> otra = Attach("SYSDBA", nullptr);
        TIBTransaction cambio;
        cambio.SetDefaultDatabase(otra.get());
        cambio.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(otra.get());
        sql.SetTransaction(&cambio);
        sql.SetSQLText("update WS_AUT set NOMBRE = 'otro' where CODIGO = 'A1'");
        sql.ExecQuery();
        EXPECT_EQ(leidos(tr_.get()), claros);
        EXPECT_TRUE(Row(guardados).contains(QLatin1String("clave de ana")));
        cambio.Rollback();
        otra->Close();
    }
    EXPECT_EQ(leidos(tr_.get()), claros);
    const QStringList cifrados = Row(guardados).split('|');
    ASSERT_EQ(cifrados.size(), 4);
    for (const QString& texto : cifrados) {
        EXPECT_TRUE(texto.startsWith(QLatin1String("{QBF}"))) << texto.toStdString();
        for (const QString& claro : claros)
            EXPECT_FALSE(texto.contains(claro)) << texto.toStdString();
    }
    EXPECT_EQ(leidos(tr_.get()), claros);
    EXPECT_EQ(Row(guardados), cifrados.join('|')); // ciphered once, then left alone
}

// The OAuth2 provider's client secret and the tokens the program keeps reach a user of the role
// only ciphered; the user's exchange still renews its token with them, and the renewed token is
// stored ciphered.
TEST_F(AuthDb, AnOrdinaryUserReadsTheOAuth2SecretsCipheredAndStillRenewsItsToken) {
    TestHttpServer server([](const TestRequest& r) {
        if (r.Path() == "/token")
            return TestReply::Text(
                200, R"({"access_token":"nuevo","token_type":"Bearer","refresh_token":"R2"})",
                "application/json");
        return r.Header("Authorization") == "Bearer nuevo" ? TestReply::Text(200, "<ok/>")
                                                           : TestReply::Text(401, "<no/>");
    });
    {
        TSOAuth2 auth;
        auth.SetOAuth2Type(sotGoogle); // standard paths
        auth.SetOAuth2Codigo("GOOGLE");
        auth.SetCodigo("CORREO");
        auth.UrlToken = server.Url("/token");
        auth.ClientId = "cliente";
        auth.ClientSecret = "secreto-del-cliente";
        auth.SetTokenJsonStr(
            R"({"access_token":"viejo","token_type":"Bearer","refresh_token":"R1"})");
        SaveAuth(tr_.get(), &auth);
    }
    Exec("grant PENDREL_USUARIO to PEPE");
    std::unique_ptr<TIBDatabase> pepe = Attach("PEPE", "PENDREL_USUARIO");
    TIBTransaction tr;
    tr.SetDefaultDatabase(pepe.get());
    tr.StartTransaction();
    {
        TIBSQL sql;
        sql.SetDatabase(pepe.get());
        sql.SetTransaction(&tr);
        sql.SetSQLText("select CLIENT_SECRET from OAUTH_TIPO union all select OAUTH_TOKEN_JSON "
                       "from WS_AUT");
        sql.ExecQuery();
        int filas = 0;
        for (; !sql.Eof(); sql.Next(), ++filas) {
            const QString texto = sql.Fields(0).AsString();
            EXPECT_TRUE(texto.startsWith(QLatin1String("{QBF}"))) << texto.toStdString();
            for (const char* secreto : {"secreto", "viejo", "R1"})
                EXPECT_FALSE(texto.contains(QLatin1String(secreto))) << texto.toStdString();
        }
        EXPECT_EQ(filas, 2);
    }
    tr.Commit();

    std::unique_ptr<TSAuth> loaded = LoadAuth(&tr, "CORREO");
    auto* oauth = qobject_cast<TSOAuth2*>(loaded.get());
    ASSERT_NE(oauth, nullptr);
    TQelInetParams p;
    p.URL = server.Url("/servicio");
    p.Auth = oauth;
    QBuffer reply;
    reply.open(QIODevice::WriteOnly);
    p.ResponseStream = &reply;
    EXPECT_TRUE(GetInetResource(p)) << p.ErrorText.toStdString();
    p.ResponseStream = nullptr;
    EXPECT_EQ(reply.data(), "<ok/>");
    const QList<TestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer viejo");
    EXPECT_EQ(requests[1].Body, "client_id=cliente&client_secret=secreto-del-cliente"
                                "&refresh_token=R1&grant_type=refresh_token");
    // The program keeps the renewed token, ciphered: the role may write that column alone.
    SaveAuthToken(&tr, oauth);
    EXPECT_FALSE(oauth->Modified());
    EXPECT_TRUE(ErrorOf([&] { SaveAuth(&tr, oauth); }).contains("no permission"));
    pepe->Close();

    const QString token = Row("select OAUTH_TOKEN_JSON from WS_AUT where CODIGO = 'CORREO'");
    EXPECT_TRUE(token.startsWith(QLatin1String("{QBF}"))) << token.toStdString();
    EXPECT_FALSE(token.contains(QLatin1String("nuevo"))) << token.toStdString();
    std::unique_ptr<TSAuth> again = LoadAuth(tr_.get(), "CORREO");
    EXPECT_EQ(qobject_cast<TSOAuth2*>(again.get())->ReadAccessToken(), "nuevo");
    EXPECT_EQ(qobject_cast<TSOAuth2*>(again.get())->ClientSecret, "secreto-del-cliente");

    // The longest secret the column took in the clear still fits ciphered.
    const QString largo(250, QChar(0x00F1));
    oauth->ClientSecret = largo;
    SaveAuth(tr_.get(), oauth);
    again = LoadAuth(tr_.get(), "CORREO");
    EXPECT_EQ(qobject_cast<TSOAuth2*>(again.get())->ClientSecret, largo);
}

TEST_F(AuthDb, MissingRowsAndUnknownKindsFailWithTheirTexts) {
    Exec("insert into WS_AUT (CODIGO, TIPO) values ('MIN', 'basic')");
    Exec("insert into WS_AUT (CODIGO, TIPO) values ('NADA', NULL)");
    Exec("insert into WS_AUT (CODIGO, TIPO) values ('SINPROV', 'OAUTH2')");
    Exec("update WS_AUT set OAUTH_TIPO = NULL where CODIGO = 'SINPROV'");
    EXPECT_EQ(ErrorOf([&] { LoadAuth(tr_.get(), "NO"); }), "LoadAuth(NO): auth no existe.");
    EXPECT_EQ(ErrorOf([&] { LoadAuth(tr_.get(), "", "GOOGLE"); }),
              "LoadAuth(GOOGLE): oauth no existe.");
    EXPECT_EQ(ErrorOf([&] { LoadAuth(tr_.get(), "MIN"); }),
              "Tipo de autenticación desconocido (basic)");
    EXPECT_EQ(LoadAuth(tr_.get(), "NADA"), nullptr);
    EXPECT_EQ(LoadAuth(tr_.get(), "", ""), nullptr);
    EXPECT_EQ(LoadAuth(nullptr, "NADA"), nullptr);
    EXPECT_FALSE(tr_->Active()); // a failed load rolls back what it started
}

} // namespace
