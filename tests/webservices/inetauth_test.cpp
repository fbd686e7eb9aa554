// GetInetResource with its authentication objects against the in-process test server: Basic,
// client certificates (modern and legacy PKCS#12), OAuth2 bearer tokens renewed on 401, compressed
// bodies, accepted codes and the masking of secrets.
#include "base/qelcompress.h"
#include "platform/certstore/certstore.h"
#include "webservices/qelinet.h"

#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "support/hostilegzip.h"
#include "support/localservers.h"
#include "support/testhttpserver.h"
#include "support/tracecapture.h"
#include "webservices/qelcert.h"
#include "webservices/qelvooauth2.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A test server's handler that answers every request with `body`, its headers calling it gzip.
std::function<TestReply(const TestRequest&)> CalledGzip(const QByteArray& body) {
    return [body](const TestRequest&) {
        TestReply reply = TestReply::Text(200, body, "application/xml");
        reply.Headers.append(QPair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
        return reply;
    };
}

// A GET into a buffer; the body read is left in `body`.
bool Get(TQelInetParams& p, QByteArray* body = nullptr) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    p.ResponseStream = &out;
    const bool done = GetInetResource(p);
    p.ResponseStream = nullptr;
    if (body)
        *body = out.data();
    return done;
}

TEST(InetAuth, BasicCredentialsAreSentAndMaskedInTheLogs) {
    TestHttpServer server({TestReply::Text(200, "ok")});
    TSAuthBasic auth;
    auth.SetUserName("ana");
    auth.SetPassword("clave secreta");
    TQelInetParams p;
    p.URL = server.Url("/privado");
    p.Auth = &auth;
    TraceCapture trace;
    EXPECT_TRUE(Get(p));
    EXPECT_EQ(server.Requests().value(0).Header("Authorization"),
              "Basic " + QByteArray("ana:clave secreta").toBase64());
    EXPECT_TRUE(p.SentLog.contains("Authorization: ***"));
    const QByteArray encoded = QByteArray("ana:clave secreta").toBase64();
    EXPECT_FALSE(p.SentLog.contains(QString::fromLatin1(encoded)));
    EXPECT_FALSE(trace.Text().contains(QString::fromLatin1(encoded)));
    EXPECT_TRUE(p.ReceivedLog.contains("HTTP/1.1 200"));
}

// The server accepts only certificates of the test authority; both PKCS#12 encodings must open.
TEST(InetAuth, ClientCertificatesOfModernAndLegacyPkcs12FilesReachTheServer) {
    TestHttpServer server([](const TestRequest&) { return TestReply::Text(200, "dentro"); },
                          {true, true});
    struct Case {
        const char* name;
        QString file;
        bool inDatabase;
    } cases[] = {
        {"modern file", TestPki::Shared().ClientP12File(), false},
        {"legacy file", TestHttpServer::LegacyClientP12File(), false},
        {"legacy content kept in the database", TestHttpServer::LegacyClientP12File(), true},
    };
    for (const Case& c : cases) {
        TSAuthCert auth;
        if (c.inDatabase)
            auth.Cert().SetCert(ReadAll(c.file));
        else
            auth.Cert().SetFileName(c.file);
        auth.Cert().SetPassword(TestPki::ClientPassword);
        TQelInetParams p;
        p.URL = server.Url("/cert");
        p.VerifySSLCertificate = false; // the test authority is unknown to the system
        p.Auth = &auth;
        QByteArray body;
        EXPECT_TRUE(Get(p, &body)) << c.name << ": " << p.ErrorText.toStdString();
        EXPECT_EQ(body, "dentro") << c.name;
        EXPECT_EQ(server.Requests().last().ClientCertName, TestPki::ClientName) << c.name;
    }

    // Without a certificate, or with a wrong password, the handshake fails: not done, no code.
    TSAuthCert wrong;
    wrong.Cert().SetFileName(TestPki::Shared().ClientP12File());
    wrong.Cert().SetPassword("otra");
    for (TSAuth* auth : {static_cast<TSAuth*>(nullptr), static_cast<TSAuth*>(&wrong)}) {
        TQelInetParams p;
        p.URL = server.Url("/cert");
        p.VerifySSLCertificate = false;
        p.Auth = auth;
        EXPECT_FALSE(Get(p));
        EXPECT_EQ(p.ResultCode, "");
        EXPECT_FALSE(p.ErrorText.isEmpty());
        EXPECT_FALSE(p.ErrorText.contains("otra"));
    }
}

TEST(InetAuth, AStoreCertificateThatIsNotThereIsRefusedWithItsName) {
    QTemporaryDir stores; // an empty store, whatever the user running the tests keeps
    SetCertStoreRoot(stores.path());
    TSAuthCert auth;
    auth.Cert().SetAliasName("Empresa de prueba");
    TQelInetParams p;
    p.URL = "https://localhost:1/";
    p.Auth = &auth;
    EXPECT_FALSE(GetInetResource(p));
    EXPECT_EQ(p.ErrorText,
              "GetCertificatePFX - No se ha encontrado el certificado Empresa de prueba");
    SetCertStoreRoot(QString());
}

// A token provider and a service on one test server: the service accepts only "nuevo".
class Bearer : public ::testing::Test {
protected:
    Bearer()
        : server_([this](const TestRequest& r) {
              if (r.Path() == "/token") {
                  if (tokenReplies_.isEmpty())
                      return TestReply::Text(500, "");
                  return tokenReplies_.takeFirst();
              }
              return r.Header("Authorization") == "Bearer nuevo" ? TestReply::Text(200, "<ok/>")
                                                                 : TestReply::Text(401, "<no/>");
          }) {
        auth_.SetOAuth2Type(sotGoogle); // standard paths
        auth_.UrlToken = server_.Url("/token");
        auth_.ClientId = "cliente";
        auth_.ClientSecret = "secreto-del-cliente";
        auth_.SetTokenJsonStr(
            R"({"access_token":"viejo","token_type":"Bearer","refresh_token":"R1"})");
        auth_.SetModified(false);
    }
    static TestReply Token(const char* access) {
        return TestReply::Text(
            200,
            QByteArray(R"({"access_token":")") + access +
                R"(","token_type":"Bearer","refresh_token":"R2","expires_in":3600})",
            "application/json");
    }
    QList<TestRequest> ServiceRequests() const {
        QList<TestRequest> result;
        for (const TestRequest& r : server_.Requests())
            if (r.Path() != "/token")
                result << r;
        return result;
    }

    QList<TestReply> tokenReplies_;
    TestHttpServer server_;
    TSOAuth2 auth_;
};

TEST_F(Bearer, A401RenewsTheTokenOnceAndSendsTheBodyAgainFromItsStart) {
    tokenReplies_ = {Token("nuevo")};
    QBuffer body;
    body.setData("<registro>uno</registro>");
    body.open(QIODevice::ReadOnly);
    body.seek(5); // the request is sent from the start, wherever the stream stands
    TQelInetParams p;
    p.URL = server_.Url("/servicio");
    p.Method = "POST";
    p.RequestHeaders << "Content-Type: text/xml";
    p.RequestBody = &body;
    p.Auth = &auth_;
    TraceCapture trace;
    QByteArray reply;
    EXPECT_TRUE(Get(p, &reply)) << p.ErrorText.toStdString();
    EXPECT_EQ(reply, "<ok/>"); // the refused attempt's body does not reach the stream
    const QList<TestRequest> service = ServiceRequests();
    ASSERT_EQ(service.size(), 2);
    EXPECT_EQ(service[0].Header("Authorization"), "Bearer viejo");
    EXPECT_EQ(service[1].Header("Authorization"), "Bearer nuevo");
    EXPECT_EQ(service[0].Body, "<registro>uno</registro>");
    EXPECT_EQ(service[1].Body, "<registro>uno</registro>");

    const TestRequest token = server_.Requests().value(1);
    EXPECT_EQ(token.Path(), "/token");
    EXPECT_EQ(token.Body, "client_id=cliente&client_secret=secreto-del-cliente&refresh_token=R1"
                          "&grant_type=refresh_token");
    EXPECT_EQ(token.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(auth_.ReadAccessToken(), "nuevo");
    EXPECT_EQ(auth_.ReadRefreshToken(), "R2");
    EXPECT_TRUE(auth_.Modified());

    // No secret reaches the trace or the logs.
    const QString text = trace.Text() + p.SentLog + p.ReceivedLog;
    for (const char* secret : {"viejo", "nuevo", "R1", "R2", "secreto-del-cliente"})
        EXPECT_FALSE(text.contains(secret)) << secret;
}

TEST_F(Bearer, ASecond401EndsTheRequestWithThe401Text) {
    tokenReplies_ = {Token("otro")};
    TQelInetParams p;
    p.URL = server_.Url("/servicio");
    p.Auth = &auth_;
    EXPECT_FALSE(Get(p));
    EXPECT_EQ(p.ResultCode, "401");
    EXPECT_EQ(p.ErrorText,
              "No tiene privilegios para acceder la url \"" + p.URL + "\" (resultado 401).");
    EXPECT_EQ(ServiceRequests().size(), 2);
}

TEST_F(Bearer, WithoutAStoredTokenTheRequestFetchesOneFirst) {
    auth_.SetTokenJsonStr(R"({"token_type":"Bearer"})");
    tokenReplies_ = {Token("nuevo")};
    TQelInetParams p;
    p.URL = server_.Url("/servicio");
    p.Auth = &auth_;
    EXPECT_TRUE(Get(p)) << p.ErrorText.toStdString();
    EXPECT_EQ(ServiceRequests().size(), 1);
    // Without a refresh token the form asks for one by grant type alone.
    EXPECT_EQ(server_.Requests().value(0).Body,
              "client_id=cliente&client_secret=secreto-del-cliente&grant_type=refresh_token");
}

// A renewal may answer without a refresh token (the client keeps the one it has): the next
// renewal still sends it. A token holding a quote is masked whole in the trace.
TEST_F(Bearer, ARenewalWithoutRefreshTokenKeepsTheOneHeld) {
    auth_.SetTokenJsonStr(R"({"access_token":"viejo","refresh_token":"RTq\"tail-SECRET-Q15"})");
    tokenReplies_ = {TestReply::Text(200, R"({"access_token":"A2","token_type":"Bearer"})"),
                     TestReply::Text(200, R"({"access_token":"A3","token_type":"Bearer"})")};
    QStringList saved;
    auth_.OnSaveJson = [&saved](const QString& json) { saved << json; };
    TraceCapture trace;
    QString token;
    RefreshAccessToken(auth_, token);
    EXPECT_EQ(token, "A2") << auth_.LastErrorMessage().toStdString();
    EXPECT_EQ(auth_.ReadRefreshToken(), "RTq\"tail-SECRET-Q15");
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].contains("tail-SECRET-Q15"));
    RefreshAccessToken(auth_, token);
    EXPECT_EQ(token, "A3");
    EXPECT_TRUE(server_.Requests().value(1).Body.contains("refresh_token=RTq%22tail-SECRET-Q15"))
        << server_.Requests().value(1).Body.toStdString();
    EXPECT_FALSE(trace.Text().contains("SECRET")) << trace.Text().toStdString();
}

TEST_F(Bearer, ClientCredentialsGoAsBasicCredentialsWhenTheProviderSaysSo) {
    auth_.SetOAuth2Type(sotTarga);
    auth_.UrlToken = server_.Url("/token");
    auth_.SetTokenJsonStr(R"({"token_type":"Bearer"})");
    tokenReplies_ = {Token("nuevo")};
    QString token;
    RefreshAccessToken(auth_, token);
    EXPECT_EQ(token, "nuevo");
    const TestRequest r = server_.Requests().value(0);
    EXPECT_EQ(r.Body, "grant_type=client_credentials");
    EXPECT_EQ(r.Header("Authorization"),
              "Basic " + QByteArray("cliente:secreto-del-cliente").toBase64());
}

TEST_F(Bearer, TokenEndpointErrorsAreReportedWithCodeAndDescription) {
    struct Case {
        const char* name;
        TestReply reply;
        QString error;
    } cases[] = {
        {"standard form",
         TestReply::Text(400, R"({"error":"invalid_client","error_description":"cliente mal"})"),
         "RefreshAccessToken: invalid_client - cliente mal"},
        {"nested form", TestReply::Text(401, R"({"error":{"code":"E7","message":"no vale"}})"),
         "RefreshAccessToken: E7 - no vale"},
        {"no document", TestReply::Text(502, ""),
         "RefreshAccessToken: Error al conectar con la url \"" + server_.Url("/token") + '"'},
        // A token comes only with a 200 answer: one in a failure's body is not taken.
        {"token in a failure", TestReply::Text(500, R"({"access_token":"roto"})"),
         "RefreshAccessToken: Error al conectar con la url \"" + server_.Url("/token") + '"'},
    };
    auth_.SetAuthSubType(sstClientCred); // no consent fallback
    for (const Case& c : cases) {
        tokenReplies_ = {c.reply};
        QString token = "x";
        RefreshAccessToken(auth_, token);
        EXPECT_EQ(token, "") << c.name;
        EXPECT_EQ(auth_.LastErrorMessage(), c.error) << c.name;
        EXPECT_EQ(auth_.ReadAccessToken(), "viejo") << c.name;
    }
    // RaiseEx raises the same text.
    auth_.SetRaiseEx(true);
    tokenReplies_ = {cases[0].reply};
    QString token;
    try {
        RefreshAccessToken(auth_, token);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), cases[0].error);
    }
}

TEST(InetContent, GzipBodiesAreCompressedOnTheWayOutAndDecompressedOnTheWayIn) {
    const QByteArray text = QByteArray("<Registro>factura</Registro>\n").repeated(200);
    TestHttpServer server([&](const TestRequest& r) {
        TestReply reply = TestReply::Text(200, r.DecodedBody());
        reply.Gzip = true;
        return reply;
    });
    QBuffer body;
    body.setData(text);
    body.open(QIODevice::ReadOnly);
    TQelInetParams p;
    p.URL = server.Url("/eco");
    p.Method = "PUT";
    p.RequestHeaders << "Content-Encoding: gzip";
    p.RequestBody = &body;
    QByteArray reply;
    EXPECT_TRUE(Get(p, &reply)) << p.ErrorText.toStdString();
    const TestRequest sent = server.Requests().value(0);
    EXPECT_LT(sent.Body.size(), text.size());
    EXPECT_EQ(sent.DecodedBody(), text);
    EXPECT_EQ(reply, text);

    // An encoding nobody knows is refused before anything is sent.
    p.RequestHeaders = QStringList{"Content-Encoding: br"};
    try {
        GetInetResource(p);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tipo de compresión de salida desconocida");
    }
    EXPECT_EQ(server.Requests().size(), 1);
}

// A request's log keeps its first 1 MiB characters and says how many more went, counted as the
// text's characters (a character beyond the BMP is two), whether or not someone is told every
// block as it goes. The count may differ by a few where a block ends inside a character (each
// block is read as text on its own).
TEST(InetContent, TheLogOfALargeBodyKeepsItsStartAndCountsTheRest) {
    constexpr qsizetype kLimit = 1024 * 1024;
    const QByteArray body = QByteArray(kLimit + 100000, 'a') +
                            QString(QStringLiteral("ñ\U0001D11E")).toUtf8().repeated(100000);
    const qsizetype bodyChars = QString::fromUtf8(body).size();
    ASSERT_EQ(bodyChars, kLimit + 100000 + 300000);
    TestHttpServer server([](const TestRequest&) { return TestReply::Text(200, "ok"); });
    for (const bool told : {false, true}) {
        QBuffer in;
        in.setData(body);
        in.open(QIODevice::ReadOnly);
        TQelInetParams p;
        p.URL = server.Url("/grande");
        p.Method = "POST";
        p.RequestBody = &in;
        qint64 toldChars = 0;
        if (told)
            p.OnLog = [&](int sent, const QString& text) {
                if (sent)
                    toldChars += text.size();
            };
        ASSERT_TRUE(Get(p)) << p.ErrorText.toStdString();
        const QRegularExpression note(QStringLiteral(
            "\\r\\n\\[\\.\\.\\. (\\d+) caracteres más, no guardados en el registro\\]$"));
        const QRegularExpressionMatch m = note.match(p.SentLog);
        ASSERT_TRUE(m.hasMatch()) << p.SentLog.right(200).toStdString();
        EXPECT_EQ(m.capturedStart(), kLimit);
        const qsizetype headers = p.SentLog.indexOf(QStringLiteral("\r\n\r\n")) + 4;
        ASSERT_GT(headers, 4);
        EXPECT_TRUE(p.SentLog.left(kLimit).endsWith(QString(200, u'a')));
        EXPECT_NEAR(double(m.captured(1).toLongLong()), double(headers + bodyChars - kLimit), 64);
        if (told) {
            EXPECT_NEAR(double(toldChars), double(headers + bodyChars), 64);
        }
    }
    EXPECT_EQ(server.Requests().value(0).Body, body);
}

// The logs of an exchange (what the communication record stores and shows) give a compressed
// body as its text, in both directions; a body its headers call gzip that does not inflate is
// told with its size, never shown as bytes read as text.
TEST(InetContent, TheLogsShowACompressedBodyAsItsTextOrSayWhyNot) {
    const QByteArray text = QByteArray("<Registro>factura ñ</Registro>\n").repeated(200);
    QByteArray gz;
    CompressString(text, nullptr, 10, cmGzipMem, gz);
    struct Case {
        const char* name;
        QByteArray body; // the reply's body as it travels, called gzip by its headers
        QByteArray log;  // what the received log must hold
    } cases[] = {
        {"sound", gz, text},
        {"not gzip", "esto no es gzip",
         "[cuerpo comprimido con gzip de 15 bytes que no se puede descomprimir ("},
        {"cut short", gz.left(gz.size() / 2),
         "[cuerpo comprimido con gzip de " + QByteArray::number(gz.size() / 2) +
             " bytes que no se puede descomprimir ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server(CalledGzip(c.body));
        QBuffer body;
        body.setData(text);
        body.open(QIODevice::ReadOnly);
        TQelInetParams p;
        p.URL = server.Url("/eco");
        p.Method = "POST";
        p.RequestHeaders << "Content-Encoding: gzip";
        p.RequestBody = &body;
        QByteArray reply;
        Get(p, &reply);
        ASSERT_EQ(server.Requests().size(), 1);
        EXPECT_LT(server.Requests()[0].Body.size(), text.size()) << "sent compressed";
        EXPECT_TRUE(p.SentLog.contains("Content-Encoding: gzip"));
        EXPECT_TRUE(p.SentLog.endsWith(QString::fromUtf8(text)))
            << p.SentLog.right(200).toStdString();
        EXPECT_TRUE(p.ReceivedLog.contains(QString::fromUtf8(c.log)))
            << p.ReceivedLog.right(300).toStdString();
        for (const QString& log : {p.SentLog, p.ReceivedLog}) {
            EXPECT_FALSE(log.contains(QChar::ReplacementCharacter));
            EXPECT_FALSE(log.contains(QChar(0x1f)));
        }
    }
}

TEST(InetContent, AMultipartReplyArrivesWholeWithItsHeaders) {
    TestHttpServer server({TestReply::Multipart(
        {{"application/xop+xml", "<Envelope/>"}, {"application/octet-stream", "\x01\x02"}})});
    TQelInetParams p;
    p.URL = server.Url("/mtom");
    QByteArray reply;
    EXPECT_TRUE(Get(p, &reply));
    QString type;
    EXPECT_GE(FindHeader(p.ResponseHeaders, "Content-Type", &type), 0);
    EXPECT_TRUE(type.startsWith("multipart/related"));
    EXPECT_TRUE(reply.contains("<Envelope/>"));
    EXPECT_TRUE(reply.endsWith("--frontera-de-prueba--\r\n"));
}

TEST(InetContent, AcceptedCodesCountAsDone) {
    struct Case {
        int status;
        const char* accepted;
        bool done;
    } cases[] = {
        {404, "404", true},      {202, " 201 ; \"202\" ", true},
        {500, "404,503", false}, {503, "404, 503", true},
        {404, "", false},        {200, "", true},
    };
    for (const Case& c : cases) {
        TestHttpServer server({TestReply::Text(c.status, "x")});
        TQelInetParams p;
        p.URL = server.Url("/a");
        p.AcceptedCodes = c.accepted;
        EXPECT_EQ(Get(p), c.done) << c.status << " with " << c.accepted;
        EXPECT_EQ(p.ResultCode, QString::number(c.status));
        EXPECT_EQ(p.ErrorText.isEmpty(), c.done);
    }
}

TEST(InetContent, ASlowReplyEndsByTheReadTimeout) {
    TestReply slow = TestReply::Text(200, "tarde");
    slow.DelayMs = 5000;
    TestHttpServer server({slow});
    TQelInetParams p;
    p.URL = server.Url("/lento");
    p.IOTimeout = 1000;
    EXPECT_FALSE(Get(p));
    EXPECT_EQ(p.ResultCode, "");
    EXPECT_FALSE(p.ErrorText.isEmpty());
}

// A transfer that fails before any reply says so in Spanish, with the address, and keeps the
// transfer library's own description after it (it reached the user raw, in English).
TEST(InetContent, TransferFailuresReadInSpanishWithTheirDetail) {
    QTcpServer cerrado;
    ASSERT_TRUE(cerrado.listen(QHostAddress::LocalHost));
    const quint16 puerto = cerrado.serverPort();
    cerrado.close();
    TestReply slow = TestReply::Text(200, "tarde");
    slow.DelayMs = 5000;
    TestHttpServer lento({slow});
    const struct {
        const char* name;
        QString url;
        int ioTimeout;
        const char* causa;
    } cases[] = {
        {"refused", QString("http://127.0.0.1:%1/envio").arg(puerto), 0,
         "no se puede conectar con el servidor"},
        {"timeout", lento.Url("/lento"), 1000, "el servidor no ha respondido a tiempo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQelInetParams p;
        p.URL = c.url;
        p.IOTimeout = c.ioTimeout;
        p.VerifySSLCertificate = false;
        EXPECT_FALSE(Get(p));
        const QString inicio =
            "Error al conectar con la url \"" + c.url + "\": " + QString::fromUtf8(c.causa) + " (";
        EXPECT_TRUE(p.ErrorText.startsWith(inicio)) << p.ErrorText.toStdString();
        EXPECT_TRUE(p.ErrorText.endsWith(").")) << p.ErrorText.toStdString();
        EXPECT_GT(p.ErrorText.size(), inicio.size() + 2) << "the detail follows";
    }
}

TEST(InetHeaders, FindSetAndCleanHeaderLines) {
    QStringList lines{"Content-Type : text/xml", "X-Uno: 1", "  ", QString(QChar(0)) + "basura",
                      "content-type: otra"};
    QString value;
    EXPECT_EQ(FindHeader(lines, "Content-Type", &value), 0);
    EXPECT_EQ(value, "text/xml");
    EXPECT_EQ(FindHeader(lines, "X-Dos"), -1);
    SetHeader(lines, "X-Uno", "2");
    SetHeader(lines, "X-Dos", "3");
    RemoveEmptyLines(lines);
    EXPECT_EQ(lines, (QStringList{"Content-Type : text/xml", "X-Uno: 2", "content-type: otra",
                                  "X-Dos: 3"}));
    TQelInetParams p;
    const struct {
        const char* line;
        int encoding;
    } encodings[] = {{"Content-Encoding: gzip", 2},
                     {"CONTENT-ENCODING:  Compress", 1},
                     {"content-encoding: identity", 0},
                     {"Content-Encoding: br", 3},
                     {"X-Content-Encoding: gzip", 0}};
    for (const auto& e : encodings)
        EXPECT_EQ(p.GetContentEncoding({e.line}), e.encoding) << e.line;
}

TEST(InetMask, SecretsAreMaskedWhereverTheyAppear) {
    EXPECT_EQ(MaskSecrets("Authorization: Bearer abc\r\nX: 1"), "Authorization: ***\r\nX: 1");
    const struct {
        const char* line;
        const char* masked;
    } headers[] = {
        {"Proxy-Authorization: Basic YTpi", "Proxy-Authorization: ***"},
        {"Cookie: sesion=abc", "Cookie: ***"},
        {"X-Api-Key: k1", "X-Api-Key: ***"},
        {"x-auth-token: t1", "x-auth-token: ***"},
        {"Client-Secret : s1", "Client-Secret : ***"},
        {"X-PASSWORD: p1", "X-PASSWORD: ***"},
        {"Authentication: a1", "Authentication: ***"},
        {"X-Auth: a2", "X-Auth: ***"},
        {"X-Clave: c1", "X-Clave: ***"},
        {"X-Contrasena: c2", "X-Contrasena: ***"},
        {"X-Credencial: c3", "X-Credencial: ***"},
        {"X-Passwd: p2", "X-Passwd: ***"},
        {"X-Pwd: p3", "X-Pwd: ***"},
        {"Content-Type: text/xml", "Content-Type: text/xml"},
        {"Keep-Alive: timeout=5", "Keep-Alive: timeout=5"},
        {"Set-Cookie: id=1", "Set-Cookie: id=1"}, // a reply's, not a credential sent
        {"<Token>abc</Token>", "<Token>abc</Token>"},
    };
    for (const auto& h : headers) {
        EXPECT_EQ(MaskSecrets(QString("GET / HTTP/1.1\r\n") + h.line + "\r\n"),
                  QString("GET / HTTP/1.1\r\n") + h.masked + "\r\n")
            << h.line;
        if (QString(h.line).contains(':')) {
            const QString name = QString(h.line).section(':', 0, 0);
            EXPECT_EQ(IsSecretHeader(name), QString(h.line) != h.masked) << h.line;
        }
    }
    EXPECT_EQ(MaskSecrets("code=abc&client_id=c&client_secret=s&password=p"),
              "code=***&client_id=c&client_secret=***&password=***");
    EXPECT_EQ(MaskSecrets(R"({"access_token": "t", "scope": "s"})"),
              R"({"access_token": "***", "scope": "s"})");
    // A JSON value is masked up to its own closing quote, past escaped quotes and backslashes.
    EXPECT_EQ(MaskSecrets(R"({"refresh_token": "RTq\"tail\\", "scope": "s"})"),
              R"({"refresh_token": "***", "scope": "s"})");
    EXPECT_EQ(MaskSecrets(R"({"refresh_token": "cortado)"), R"({"refresh_token": "***")");
    EXPECT_EQ(MaskSecrets("https://ana:clave@srv/a"), "https://ana:***@srv/a");
}

// A body of kilobytes (a signed record) keeps every secret it holds masked, wherever it hides:
// at a line's start after the body's lines, as the last thing of the body, and spelt with the
// characters that match a letter without case (the Kelvin sign for "k", the long s for "s");
// a body with none of them comes back as it was.
TEST(InetMask, SecretsInsideALargeBodyAreMasked) {
    QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<T:TicketBai "
                                  "xmlns:T=\"urn:ticketbai:emision\" Id=\"a-b\">\n");
    for (int i = 0; i < 300; ++i)
        body += QStringLiteral("  <Linea n=\"%1\">Compañía, S.L. http://www.w3.org/x#y</Linea>\n"
                               "6fZcoHIlhybwsOVQ/BN4a6eatAIj5vuMzYft+I4bvY6f9u+EcGv4TibycHCUpf0B\n"
                               "vRGVs6MVqsckADvBWXiWRg==</ds:DigestValue>\n")
                    .arg(i);
    EXPECT_EQ(MaskSecrets(body), body);
    const struct {
        const char16_t* tail;
        const char16_t* masked;
    } cases[] = {
        {u"X-Api-Key: k1</T:TicketBai>", u"X-Api-Key: ***"},
        {u"X-Api-\u212Aey: k2</T:TicketBai>", u"X-Api-\u212Aey: ***"},
        {u"\u212Aey: k3", u"\u212Aey: ***"},
        {u"x-auth-token \t: k4", u"x-auth-token \t: ***"},
        {u"  <a>x PA\u017FSWORD=p1 y</a>", u"  <a>x PA\u017FSWORD=*** y</a>"},
        {u"  <a>x access_to\u212Aen=t1</a>", u"  <a>x access_to\u212Aen=***"},
        {u"  <a>&code=c1&b=2</a>", u"  <a>&code=***&b=2</a>"},
        {u"  <a>{\"client_\u017Fecret\": \"s1\"}</a>",
         u"  <a>{\"client_\u017Fecret\": \"***\"}</a>"},
        {u"  <a>{\"PASSWORD\":\"s2\"}</a>", u"  <a>{\"PASSWORD\":\"***\"}</a>"},
        {u"  <a>ftp://ana:clave@srv/</a>", u"  <a>ftp://ana:***@srv/</a>"},
    };
    for (const auto& c : cases) {
        const QString tail = QString::fromUtf16(c.tail);
        EXPECT_EQ(MaskSecrets(body + tail), body + QString::fromUtf16(c.masked))
            << tail.toStdString();
    }
}

// The header lines a caller names: by the whole name in any case, blanks or tabs before the
// colon, every such line of the text, the line's end kept; a longer name or the name elsewhere
// in a line is not that header.
TEST(InetMask, NamedHeaderLinesAreMaskedByTheirWholeName) {
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"X-Firma: a\r\nX-Otra: b\r\n", "X-Firma: ***\r\nX-Otra: b\r\n"},
        {"x-firma \t: a b\r\nx-FIRMA:c", "x-firma \t: ***\r\nx-FIRMA: ***"},
        {"X-Firma:\r\n", "X-Firma: ***\r\n"},
        {"X-Firma: a\nX-Firma: b\n\n", "X-Firma: ***\nX-Firma: ***\n\n"},
        {"X-FirmaDos: a\r\nY X-Firma: b\r\nX-Firma", "X-FirmaDos: a\r\nY X-Firma: b\r\nX-Firma"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskSecrets(c.text, {" X-Firma "}, {}), QString(c.masked)) << c.text;
}

// Header lines that carry credentials reach the server and nothing else: not the logs, not the
// trace at its most detailed level.
TEST(InetMask, SecretHeadersStayOutOfLogsAndTrace) {
    TestHttpServer server({TestReply::Text(200, "ok")});
    const QStringList secrets{"clave-api-1", "sesion-2", "portador-3", "ficha-4", "secreto-5"};
    TQelInetParams p;
    p.URL = server.Url("/privado");
    p.RequestHeaders << "X-Api-Key: clave-api-1"
                     << "Cookie: id=sesion-2"
                     << "Authorization: Bearer portador-3"
                     << "X-Auth-Token: ficha-4"
                     << "Client-Secret: secreto-5"
                     << "X-Visible: claro";
    TraceCapture trace;
    ASSERT_TRUE(Get(p)) << p.ErrorText.toStdString();
    const TestRequest sent = server.Requests().value(0);
    EXPECT_EQ(sent.Header("X-Api-Key"), "clave-api-1");
    EXPECT_EQ(sent.Header("Authorization"), "Bearer portador-3");
    EXPECT_TRUE(p.SentLog.contains("X-Api-Key: ***")) << p.SentLog.toStdString();
    EXPECT_TRUE(p.SentLog.contains("X-Visible: claro"));
    const QString traced = trace.Text();
    EXPECT_TRUE(traced.contains("X-Visible: claro")) << "the trace holds the headers";
    for (const QString& secret : secrets) {
        EXPECT_FALSE(p.SentLog.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(traced.contains(secret)) << secret.toStdString();
    }
}

// Secrets outside the names MaskSecrets knows: the lines the caller names, and the values of the
// authentication object wherever they appear (here a copy of the password in a header of its
// own and in the reply).
TEST(InetMask, NamedHeadersAndTheAuthenticationsSecretsAreMasked) {
    TestHttpServer server({TestReply::Text(200, "eco pw-basica-7")});
    TSAuthBasic auth;
    auth.SetUserName("ana");
    auth.SetPassword("pw-basica-7");
    TQelInetParams p;
    p.URL = server.Url("/privado");
    p.Auth = &auth;
    p.SecretHeaders << "X-Firma-Cliente";
    p.RequestHeaders << "X-Firma-Cliente: firma-privada-9"
                     << "X-Copia: pw-basica-7"
                     << "X-Visible: claro";
    TraceCapture trace;
    ASSERT_TRUE(Get(p)) << p.ErrorText.toStdString();
    EXPECT_EQ(server.Requests().value(0).Header("X-Firma-Cliente"), "firma-privada-9");
    EXPECT_TRUE(p.SentLog.contains("X-Firma-Cliente: ***")) << p.SentLog.toStdString();
    EXPECT_TRUE(p.SentLog.contains("X-Copia: ***")) << p.SentLog.toStdString();
    EXPECT_TRUE(p.SentLog.contains("X-Visible: claro"));
    const QString todo = p.SentLog + p.ReceivedLog + trace.Text();
    for (const char* secret : {"firma-privada-9", "pw-basica-7"})
        EXPECT_FALSE(todo.contains(QLatin1String(secret))) << secret;
}

// --- Limits of a request ---------------------------------------------------------------------

class InetLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new PythonHttpServer(PythonHttpServer::Plain); }
    static void TearDownTestSuite() { delete server_; }
    static inline PythonHttpServer* server_ = nullptr;
};

TEST_F(InetLimits, ALargeReplyIsNotDoneAndSaysSo) {
    TQelInetParams p;
    p.URL = server_->Url("/big?size=300000&length=no");
    p.MaxResponseSize = 200000;
    QByteArray body;
    EXPECT_FALSE(Get(p, &body));
    EXPECT_EQ(p.ErrorText,
              "La respuesta de la url \"" + p.URL + "\" supera el tamaño máximo de 200000 bytes.");
    EXPECT_TRUE(body.isEmpty()) << "nothing of it reaches the stream";
    EXPECT_LT(p.ReceivedLog.size(), 250000);

    p.MaxResponseSize = 300000;
    EXPECT_TRUE(Get(p, &body)) << p.ErrorText.toStdString();
    EXPECT_EQ(body.size(), 300000);
}

// A few kilobytes of gzip that inflate to megabytes meet the cap as well.
TEST_F(InetLimits, ACompressedReplyIsMeasuredInflated) {
    TestReply bomb = TestReply::Text(200, QByteArray(4 * 1024 * 1024, '\0'));
    bomb.Gzip = true;
    TestHttpServer server({bomb, bomb});
    TQelInetParams p;
    p.URL = server.Url("/bomba");
    p.MaxResponseSize = 1024 * 1024;
    QByteArray body;
    EXPECT_FALSE(Get(p, &body));
    EXPECT_TRUE(p.ErrorText.contains("supera el tamaño máximo de 1048576 bytes"))
        << p.ErrorText.toStdString();
    EXPECT_TRUE(body.isEmpty());
    p.MaxResponseSize = 4 * 1024 * 1024;
    EXPECT_TRUE(Get(p, &body)) << p.ErrorText.toStdString();
    EXPECT_EQ(body.size(), 4 * 1024 * 1024);
}

// A body with optional header fields, a header check or a later member is inflated under the
// same cap, in the reply and in the log.
TEST_F(InetLimits, NoHeaderOfACompressedReplySkipsTheCap) {
    const QByteArray content(16 * 1024 * 1024, 'a');
    for (const HostileCompressed& c : HostileCompressedBodies(content)) {
        SCOPED_TRACE(c.name);
        TestHttpServer server(CalledGzip(c.body));
        TQelInetParams p;
        p.URL = server.Url("/bomba");
        p.MaxResponseSize = 1024 * 1024;
        QByteArray body;
        EXPECT_FALSE(Get(p, &body));
        EXPECT_EQ(p.ErrorText, "La respuesta de la url \"" + p.URL +
                                   "\" supera el tamaño máximo de 1048576 bytes.");
        EXPECT_TRUE(body.isEmpty());
        EXPECT_LT(p.ReceivedLog.size(), 2 * 1024 * 1024);
    }
}

// A body whose header gzip and zlib refuse (a reserved flag bit, a header check that does not
// hold, a preset dictionary, such a header in a later member) is refused with zlib's reason,
// small or large: nothing of it is delivered.
TEST_F(InetLimits, ACompressedReplyWithAHeaderZlibRefusesIsRefused) {
    for (const QByteArray& content :
         {QByteArray("<Respuesta>correcta</Respuesta>"), QByteArray(16 * 1024 * 1024, 'a')}) {
        for (const RefusedCompressed& c : RefusedCompressedBodies(content)) {
            SCOPED_TRACE(c.name);
            TestHttpServer server(CalledGzip(c.body));
            TQelInetParams p;
            p.URL = server.Url("/cabecera");
            p.MaxResponseSize = 1024 * 1024;
            QByteArray body;
            EXPECT_FALSE(Get(p, &body));
            EXPECT_EQ(p.ErrorText, "La respuesta comprimida de la url \"" + p.URL +
                                       "\" no se puede descomprimir (" + c.reason + ").");
            EXPECT_TRUE(body.isEmpty());
            EXPECT_LT(p.ReceivedLog.size(), 2 * 1024 * 1024);
        }
    }
}

// Reply headers past the limit, in all or in one line, say so, not that the server cannot be
// reached or that memory ran out; what arrived of them is not taken as the reply.
TEST_F(InetLimits, ReplyHeadersPastTheLimitSaySo) {
    struct Caso {
        const char* nombre;
        int lineas;
        int largo;
        const char* detalle;
    } casos[] = {
        // The transfer library or the request layer, whichever counts first, names the limit.
        {"many lines", 60000, 1, "307200"},
        {"one long line", 1, 200 * 1024,
         "A header line of the reply is longer than the limit of 102400 bytes"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        TestHttpServer server([&](const TestRequest&) {
            TestReply reply = TestReply::Text(200, "<Respuesta/>", "application/xml");
            for (int i = 0; i < c.lineas; ++i)
                reply.Headers.append(QPair<QByteArray, QByteArray>("a", QByteArray(c.largo, 'b')));
            return reply;
        });
        TQelInetParams p;
        p.URL = server.Url("/cabeceras");
        QByteArray body;
        EXPECT_FALSE(Get(p, &body));
        EXPECT_TRUE(p.ErrorText.startsWith("Las cabeceras de la respuesta de la url \"" + p.URL +
                                           QString::fromUtf8("\" superan el tamaño máximo (")))
            << p.ErrorText.toStdString();
        EXPECT_TRUE(p.ErrorText.contains(QString::fromUtf8(c.detalle))) << c.detalle;
        EXPECT_TRUE(body.isEmpty());
    }
}

// A compressed body cut short is told as such, not as a reply that came whole.
TEST_F(InetLimits, ATruncatedCompressedReplySaysSo) {
    QByteArray gz;
    CompressString(QByteArray("<Respuesta>correcta</Respuesta>").repeated(500), nullptr, 10,
                   cmGzipMem, gz);
    TestHttpServer server(CalledGzip(gz.left(gz.size() / 2)));
    TQelInetParams p;
    p.URL = server.Url("/cortada");
    QByteArray body;
    EXPECT_FALSE(Get(p, &body));
    EXPECT_EQ(p.ErrorText, "La respuesta comprimida de la url \"" + p.URL +
                               "\" está incompleta (unexpected end of file).");
    EXPECT_TRUE(body.isEmpty());
}

// Tens of thousands of reply headers (well inside the transfer library's own cap) are read once
// each: the encoding named by the last of them still counts. Read again for every line, they
// took minutes.
TEST_F(InetLimits, AFloodOfReplyHeadersIsReadInOnePass) {
    const QByteArray text = QByteArray("<Respuesta>correcta</Respuesta>").repeated(100);
    QByteArray gz;
    CompressString(text, nullptr, 10, cmGzipMem, gz);
    TestHttpServer server([&](const TestRequest&) {
        TestReply reply = TestReply::Text(200, gz, "application/xml");
        for (int i = 0; i < 30000; ++i)
            reply.Headers.append(QPair<QByteArray, QByteArray>("a", "b"));
        reply.Headers.append(QPair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
        return reply;
    });
    TQelInetParams p;
    p.URL = server.Url("/cabeceras");
    QByteArray body;
    ASSERT_TRUE(Get(p, &body)) << p.ErrorText.toStdString();
    EXPECT_EQ(body, text);
    EXPECT_GE(p.ResponseHeaders.size(), 30001);
    EXPECT_TRUE(p.ReceivedLog.contains(QString::fromUtf8(text))) << "the log inflated it too";
}

TEST_F(InetLimits, ATricklingServerMeetsTheDeadline) {
    TQelInetParams p;
    p.URL = server_->Url("/trickle?every=0.1");
    p.IOTimeout = 10000;
    p.TotalTimeout = 1500;
    EXPECT_FALSE(Get(p));
    EXPECT_EQ(p.ErrorText,
              "La petición a la url \"" + p.URL + "\" no ha terminado en su plazo (1.5 s).");
}

// A redirect listed among the accepted codes is the answer; one that would drop the body is a
// failure that names it.
TEST_F(InetLimits, RedirectsOfAPost) {
    QBuffer body;
    body.setData("<a/>");
    body.open(QIODevice::ReadOnly);
    TQelInetParams p;
    p.URL = server_->Url("/redirect?code=302&to=/echo");
    p.Method = "POST";
    p.RequestBody = &body;
    EXPECT_FALSE(Get(p));
    EXPECT_TRUE(p.ErrorText.contains("302") && p.ErrorText.contains("/echo"))
        << p.ErrorText.toStdString();
    p.AcceptedCodes = "302";
    EXPECT_TRUE(Get(p)) << p.ErrorText.toStdString();
    EXPECT_EQ(p.ResultCode, "302");
    p.URL = server_->Url("/redirect?code=307&to=/echo");
    QByteArray echoed;
    EXPECT_TRUE(Get(p, &echoed)) << p.ErrorText.toStdString();
    EXPECT_EQ(echoed, "POST:<a/>");
}

// A reply cut after its headers: not done, and what did arrive is kept.
TEST_F(InetLimits, AReplyCutShortKeepsItsHeadersAndLog) {
    TQelInetParams p;
    p.URL = server_->Url("/partial");
    EXPECT_FALSE(Get(p));
    EXPECT_EQ(p.ResultCode, "");
    EXPECT_FALSE(p.ErrorText.isEmpty());
    EXPECT_TRUE(p.ResponseHeaders.contains("X-Servidor: parcial"))
        << p.ResponseHeaders.join('|').toStdString();
    EXPECT_TRUE(p.ReceivedLog.contains("<Respuesta>"));
}

} // namespace
