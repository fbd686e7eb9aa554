// The OAuth2 object: provider settings, token documents, the consent through the browser and the
// redirect listener, against a provider played by the test server.
#include "webservices/qelvooauth2.h"

#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "support/testhttpserver.h"
#include "webservices/qelredirectlistener.h"
#include "webservices/qelvooauth2hooks.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The query or form body is read as Latin-1 and each value comes back fully percent-decoded, so
// "code=c%2F1" gives "c/1". A name that is missing gives an empty string, just as an empty value
// does.
QString QueryItem(const QByteArray& query, const QString& name) {
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(name, QUrl::FullyDecoded);
}

// A plain GET that follows redirects, as the user's browser would; returns the last body.
QByteArray Browse(const QString& url) {
    THttpClient client;
    THttpRequest r;
    r.Url = url;
    // Perform blocks until the last redirect has been answered; a failed fetch is not reported
    // here and shows only in the body the caller checks.
    return client.Perform(r).Body;
}

// The provider: /authorize redirects to the redirect address with a code (and the state it got,
// or `forgedState`); /token answers from a queue.
class Consent : public ::testing::Test {
protected:
    // The handler reads the fixture's members when a request arrives, not now, so a test can still
    // set forgedState_ and tokenReplies_ in its body.
    Consent()
        : provider_([this](const TestRequest& r) {
              if (r.Path() == "/authorize") {
                  // The state is what ties a redirect to the consent that asked for it; an empty
                  // forgedState_ means an honest provider that echoes it.
                  const QString state =
                      forgedState_.isEmpty() ? QueryItem(r.Query(), "state") : forgedState_;
                  TestReply reply = TestReply::Text(302, "");
                  reply.Headers.append({"Location", (QueryItem(r.Query(), "redirect_uri") +
                                                     "?state=" + state + "&code=c%2F1&scope=x")
                                                        .toLatin1()});
                  return reply;
              }
              // An exchange the test prepared no reply for gets a 500; takeFirst must not be
              // called on an empty list.
              if (tokenReplies_.isEmpty())
                  return TestReply::Text(500, "");
              return tokenReplies_.takeFirst();
          }) {
        // The type brings its provider's settings, such as the scope checked below; the addresses
        // are set after it so that requests go to the test server.
        auth_.SetOAuth2Type(sotGoogle);
        auth_.UrlAuth = provider_.Url("/authorize");
        auth_.UrlToken = provider_.Url("/token");
        auth_.ClientId = "cliente";
        auth_.ClientSecret = "secreto";
        // The hook stands in for the browser and returns only once the whole chain has run:
        // /authorize, its redirect, and the page the listener serves. The listener must therefore
        // already accept connections when the hook is called.
        SetOAuth2BrowserHooks({[this](const QString& url) { page_ = Browse(url); }});
    }
    // The hooks are not part of auth_ and outlive the test; left in place, the lambda would hold a
    // pointer to a destroyed fixture.
    ~Consent() override { SetOAuth2BrowserHooks({}); }

    static TestReply Json(int status, const QByteArray& body) {
        return TestReply::Text(status, body, "application/json");
    }
    // Gives the first request for the path. When there was none, the result is a default request
    // whose Path() is empty, which is how a test checks that a call was never made.
    TestRequest Find(const char* path) const {
        for (const TestRequest& r : provider_.Requests())
            if (r.Path() == path)
                return r;
        return TestRequest();
    }

    QString forgedState_;
    QList<TestReply> tokenReplies_;
    QByteArray page_;
    // Declared after the members its handler uses, so they are built before the server and
    // destroyed after it.
    TestHttpServer provider_;
    TSOAuth2 auth_;
};

TEST_F(Consent, TheCodeComesBackThroughTheListenerAndIsExchangedWithPkce) {
    tokenReplies_ = {
        Json(200, R"({"access_token":"A1","refresh_token":"R1","token_type":"Bearer"})")};
    QString token;
    NewAccessToken(auth_, token);
    EXPECT_EQ(token, "A1") << auth_.LastErrorMessage().toStdString();
    // This text comes from the listener, not the provider, so it shows that the redirect was
    // followed to the end.
    EXPECT_TRUE(page_.contains("La aplicación ahora tiene acceso.")) << page_.toStdString();
    EXPECT_EQ(auth_.ReadRefreshToken(), "R1");
    EXPECT_TRUE(auth_.Modified());

    const TestRequest authorize = Find("/authorize");
    const QString redirect = QueryItem(authorize.Query(), "redirect_uri");
    EXPECT_TRUE(redirect.startsWith("http://localhost:")); // port 0: a free port, named here
    // That is the address an object with nothing set reports; without the listener's real port the
    // redirect would not reach it.
    EXPECT_NE(redirect, "http://localhost/");
    EXPECT_EQ(QueryItem(authorize.Query(), "code_challenge_method"), "S256");
    EXPECT_EQ(QueryItem(authorize.Query(), "scope"), "email profile https://mail.google.com/");
    EXPECT_FALSE(QueryItem(authorize.Query(), "state").isEmpty());

    const TestRequest exchange = Find("/token");
    const QByteArray body = exchange.Body;
    // The code arrives percent-encoded in the redirect and is sent encoded exactly once.
    EXPECT_TRUE(body.startsWith("code=c%2F1&client_id=cliente&client_secret=secreto&redirect_uri="))
        << body.toStdString();
    // OAuth2 requires the exchange to repeat the redirect address of the authorization request
    // exactly.
    EXPECT_EQ(QueryItem(body, "redirect_uri"), redirect);
    EXPECT_EQ(QueryItem(body, "grant_type"), "authorization_code");
    const QByteArray verifier = QueryItem(body, "code_verifier").toLatin1();
    // 43 is the shortest verifier PKCE allows, and the length of 32 bytes in base64url without
    // padding: 256 bits at 6 per character, rounded up.
    EXPECT_EQ(verifier.size(), 43);
    QByteArray digest;
    // With false the digest comes as raw bytes; the S256 challenge is the base64url form of those
    // 32 bytes, not of their hex text.
    Sha256(verifier, false, digest);
    EXPECT_EQ(QueryItem(authorize.Query(), "code_challenge"),
              QString::fromLatin1(Base64UrlEncode(digest)));
}

TEST_F(Consent, AnExpiredRefreshTokenLeadsToTheUsersConsent) {
    auth_.SetTokenJsonStr(R"({"access_token":"viejo","refresh_token":"caducado"})");
    // The order matters: the 400 answers the attempt with the stored refresh token, the 200
    // answers the exchange of the code that the consent then brings.
    tokenReplies_ = {
        Json(400, R"({"error":"invalid_grant","error_description":"Token has been expired"})"),
        Json(200, R"({"access_token":"A2","refresh_token":"R2","token_type":"Bearer"})")};
    QString token;
    RefreshAccessToken(auth_, token);
    EXPECT_EQ(token, "A2") << auth_.LastErrorMessage().toStdString();
    // The failed refresh must leave no message behind once the consent has succeeded.
    EXPECT_EQ(auth_.LastErrorMessage(), "");
    EXPECT_EQ(auth_.ReadAccessToken(), "A2");
}

TEST_F(Consent, ARedirectForAnotherConsentBringsNoCode) {
    forgedState_ = "otro";
    QString token;
    NewAccessToken(auth_, token);
    EXPECT_EQ(token, "");
    EXPECT_EQ(auth_.LastErrorMessage(), "Esperando afirmación OAuth2 del usuario");
    EXPECT_TRUE(page_.contains("La aplicación NO tiene acceso."));
    // The empty path means that /token was never asked: a code that comes with another state is
    // not exchanged.
    EXPECT_TRUE(Find("/token").Path().isEmpty());
}

TEST_F(Consent, AnAnswerWithoutRefreshTokenIsReportedAndNotStored) {
    tokenReplies_ = {Json(200, R"({"access_token":"A3","token_type":"Bearer"})")};
    QString token;
    NewAccessToken(auth_, token);
    // The caller still gets the access token, although the answer counts as an error.
    EXPECT_EQ(token, "A3");
    EXPECT_EQ(
        auth_.LastErrorMessage(),
        R"(NewAccessToken: Respuesta sin identificador de acceso o refresco ({"access_token":"***","token_type":"Bearer"}))");
    // The document is not kept, since nothing in it could renew the access later; the message
    // above shows the token only as ***.
    EXPECT_EQ(auth_.TokenJsonStr(), "");
}

TEST_F(Consent, MissingSettingsAreReportedBeforeAnythingIsOpened) {
    struct Case {
        std::function<void(TSOAuth2&)> change;
        const char* error;
    } cases[] = {
        {[](TSOAuth2& a) { a.SetScope(""); }, "NewAccessToken: Scope list not set."},
        {[](TSOAuth2& a) { a.ClientSecret.clear(); }, "NewAccessToken: ClientSecret not set."},
        {[](TSOAuth2& a) { a.AuthCodePath.clear(); }, "NewAccessToken: AuthCodePath not set."},
        {[](TSOAuth2&) { SetOAuth2BrowserHooks({}); },
         "NewAccessToken: Can not open explorer (OpenWithExplorer unset)."},
    };
    // Each case changes its own copy of auth_, so the settings do not carry over. The hooks are
    // shared by the whole process: a case added after the last one would run without them.
    for (const Case& c : cases) {
        TSOAuth2 a;
        auth_.AssignTo(a);
        c.change(a);
        QString token;
        NewAccessToken(a, token);
        EXPECT_EQ(a.LastErrorMessage(), c.error);
    }
    // Neither the browser page nor the token address was requested in any case.
    EXPECT_TRUE(provider_.Requests().isEmpty());
}

TEST(RedirectListener, ARequestWithoutCodeGetsTheFailurePageAndEndsTheListener) {
    THTTPServerThread listener(0);
    ASSERT_GT(listener.Port(), 0);
    const QByteArray page =
        Browse("http://127.0.0.1:" + QString::number(listener.Port()) + "/?error=access_denied");
    EXPECT_TRUE(page.contains("Algo no ha funcionado."));
    // The flag is not only the owner's stop: the listener raises it itself when it is done, so a
    // waiting owner can watch this one flag.
    EXPECT_TRUE(listener.GetCancel());
    EXPECT_EQ(listener.GetAuthCode(), "");
}

// The listener looks at its flags every 100 ms: the owner's stop, and freeing it, end it without
// a connection (a listener that waited for one would keep the owner waiting for ever; the wide
// bound only keeps a loaded machine from failing the test).
TEST(RedirectListener, TheOwnersStopEndsAnIdleListenerWithinItsBound) {
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "stopped, then freed" : "freed");
        auto listener = std::make_unique<THTTPServerThread>(0);
        ASSERT_GT(listener->Port(), 0);
        // Longer than one 100 ms look at the flags, so the stop arrives while the listener is
        // already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // waiting for a browser
        QElapsedTimer clock;
        clock.start();
        if (cancelFirst)
            listener->SetCancel(true);
        listener.reset(); // joins the thread
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

// A local sender that never ends its request, trickling bytes or pouring a line without end,
// is given up on while it is still sending: the listener ends without a code (before, it read
// for as long as bytes came, with the consent waiting, and kept the whole line in memory).
TEST(RedirectListener, ARequestThatNeverEndsIsGivenUpOnWhileItIsStillSent) {
    // The two senders strain different limits. The trickle sends about five bytes a second, some
    // 300 in the minute allowed, so only a limit on time can end it; the other sends 64 KiB at a
    // time without a pause.
    struct Case {
        const char* name;
        QByteArray chunk;
        int pauseMs;
    } cases[] = {
        {"trickle", "a", 200},
        {"line without end", QByteArray(64 * 1024, 'a'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request carries this same state, so the missing code below is due to the request
        // never ending and not to a state that differs.
        THTTPServerThread listener(0, "estado");
        ASSERT_GT(listener.Port(), 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(listener.Port()));
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("GET /?state=estado&code=abc");
        QElapsedTimer sending;
        sending.start();
        // Sends until the listener is done, at most a minute.
        while (!listener.GetCancel() && sending.elapsed() < 60000 &&
               client.state() == QAbstractSocket::ConnectedState) {
            client.write(c.chunk);
            client.waitForBytesWritten(100);
            // Serves as the pause, but returns early if the listener answers or closes.
            if (c.pauseMs)
                client.waitForReadyRead(c.pauseMs);
            client.readAll();
        }
        EXPECT_TRUE(listener.GetCancel());
        EXPECT_EQ(listener.GetAuthCode(), "");
    }
}

// The owner's stop is seen while a request is being read.
TEST(RedirectListener, TheOwnersStopEndsTheReadingOfASlowRequest) {
    auto listener = std::make_unique<THTTPServerThread>(0);
    ASSERT_GT(listener->Port(), 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(listener->Port()));
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET /?code=");
    // QTcpSocket only queues a write; with no event loop running here, this wait is what sends the
    // bytes.
    client.waitForBytesWritten(1000);
    std::atomic<bool> freed = false;
    // Freeing the listener blocks until its thread has ended, so it happens on a second thread
    // while this one keeps sending. The flag is atomic because both threads use it.
    std::thread owner([&] {
        listener->SetCancel(true);
        listener.reset();
        freed = true;
    });
    // The sender goes on for at most a minute; the listener is freed long before.
    QElapsedTimer sending;
    sending.start();
    while (!freed && sending.elapsed() < 60000) {
        client.write("a");
        client.waitForBytesWritten(100);
        client.waitForReadyRead(200);
    }
    EXPECT_TRUE(freed.load());
    // Needed on every path: destroying a std::thread that is still joinable ends the program, and
    // the lambda refers to locals of this test.
    owner.join();
}

TEST(OAuth2Object, ProviderDefaultsTagsAndRedirectPorts) {
    TSOAuth2 a;
    a.SetOAuth2Codigo("MS");
    a.TenantId = "T1";
    // The tenant was set after the type and still appears, so the address is completed when it is
    // read.
    EXPECT_EQ(a.GetUrlToken(), "https://login.microsoftonline.com/T1/oauth2/v2.0/token");
    EXPECT_EQ(a.CodeChallengeMethod, sccmPlain);
    EXPECT_EQ(OAuthPercentEncode(""), "");
    try {
        // Codes are matched by case: "MS" is known, "ms" raises the exception.
        a.SetOAuth2Codigo("ms");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tipo de autenticación desconocido (ms)");
    }

    // The port is taken from the address; one that is absent or not a number gives 80, and the
    // text itself is kept as written.
    const struct {
        const char* uri;
        int port;
    } ports[] = {{"http://localhost:8085/callback", 8085},
                 {"http://localhost/callback", 80},
                 {"http://localhost:abc/", 80}};
    for (const auto& c : ports) {
        a.SetRedirectUri(c.uri);
        EXPECT_EQ(a.ListenPort, c.port) << c.uri;
        EXPECT_EQ(a.GetRedirectUri(), c.uri);
    }
    TSOAuth2 fresh;
    EXPECT_EQ(fresh.GetRedirectUri(), "http://localhost/");
    // Clear forgets the address and its port.
    a.SetRedirectUri("http://localhost:8085/callback");
    a.Clear();
    EXPECT_EQ(a.StoredRedirectUri(), "");
    // Port 0 makes the next listener take a free port; the address read below is a default that is
    // not stored.
    EXPECT_EQ(a.ListenPort, 0);
    EXPECT_EQ(a.GetRedirectUri(), "http://localhost/");
    // Commas, semicolons and runs of spaces all separate scopes and come back as single spaces.
    fresh.SetScope("uno, dos;tres  cuatro");
    EXPECT_EQ(fresh.GetScope(), "uno dos tres cuatro");
}

TEST(OAuth2Object, TokenTextsAreStoredFormattedAndMarkAChangeOnce) {
    TSOAuth2 a;
    a.SetOAuth2Type(sotGoogle);
    a.SetTokenJsonStr(R"({"access_token":"t","token_type":"bearer"})");
    EXPECT_TRUE(a.Modified());
    EXPECT_EQ(a.GetTokenType(), sttBearer);
    // Clears the mark so that the next check sees only what the following call does.
    a.SetModified(false);
    a.SetTokenJsonStr(R"({ "access_token" : "t", "token_type" : "bearer" })");
    EXPECT_FALSE(a.Modified()); // the same document in another layout
    a.SetAccessToken("u");
    EXPECT_TRUE(a.Modified());
    EXPECT_EQ(a.ReadAccessToken(), "u");

    try {
        // Valid JSON is not enough: an array is refused, as a token document has to be an object.
        a.SetTokenJsonStr("[1,2]");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Can not convert string to json ([1,2])");
    }

    QString said;
    TSOAuth2 empty;
    empty.SetDebugOut([&said](TSDebugLevel, const QString& msg) { said = msg; });
    empty.SetOAuth2Type(sotGoogle);
    // Without a token document there is nowhere to put the token; this is reported through the
    // debug output and raises no exception.
    empty.SetAccessToken("x");
    EXPECT_EQ(said, "Can not set access token, TokenJson not initialized.");
}

TEST(OAuth2Object, ParametersReadBackAsAnEncodedQueryFragment) {
    TSAuth a;
    a.SetUserName("José Pérez");
    a.SetParams("a=1 b={UserName}");
    // {UserName} is replaced by the property, then encoded as UTF-8: é becomes %C3%A9 and the
    // space %20. The leading & lets the text be appended to an existing query.
    EXPECT_EQ(a.GetParams(), "&a=1&b=Jos%C3%A9%20P%C3%A9rez");
    a.SetDebugOut([](TSDebugLevel, const QString&) {});
    a.SetAuthType(satCustom);
    EXPECT_TRUE(a.DebugOut() != nullptr); // same kind: settings stay
    // A change of kind drops the debug output and the parameters, so they have to be set after the
    // type.
    a.SetAuthType(satBasic);
    EXPECT_TRUE(a.DebugOut() == nullptr);
    EXPECT_EQ(a.ParamsList().Count(), 0);
}

TEST(OAuth2Object, Sha256OfAbc) {
    QByteArray hex, raw;
    Sha256("abc", true, hex);
    Sha256("abc", false, raw);
    EXPECT_EQ(hex, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // toHex gives lower case while Sha256 writes its hex in capitals, hence the conversion.
    EXPECT_EQ(raw.toHex().toUpper(), hex);
}

} // namespace
