// The URL client against servers on 127.0.0.1 that the tests start themselves: a canned HTTP and
// HTTPS server (certificates made with openssl for the run), pyftpdlib for FTP and FTPS, and
// local files.
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"

#include "support/localservers.h"
#include "support/testhttpserver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A small web site: /docs/a.xml exists, /old redirects to it, /private wants basic
// authorisation, /echo answers with the request's body, everything else is 404. A HEAD gets the
// headers without the body.
QByteArray Site(const CannedRequest& r) {
    QByteArray reply;
    // The path is matched exactly and the last branch answers 404, so a test may ask for an
    // unlisted path such as /missing or /nada.xml without adding it here.
    if (r.Path == "/docs/a.xml")
        reply = CannedReply(200, "OK", "<a>contenido</a>",
                            {"Content-Type: text/xml", "X-Uno: 1", "X-Dos: 2"});
    else if (r.Path == "/old")
        reply = CannedReply(302, "Found", "moved", {"Location: /docs/a.xml"});
    else if (r.Path == "/to-file")
        reply = CannedReply(302, "Found", "", {"Location: file:///etc/hostname"});
    else if (r.Path == "/loop")
        reply = CannedReply(302, "Found", "", {"Location: /loop"});
    else if (r.Path == "/private")
        reply = r.Header("Authorization").isEmpty()
                    ? CannedReply(401, "Unauthorized", "no", {"WWW-Authenticate: Basic"})
                    : CannedReply(200, "OK", "dentro");
    else if (r.Path == "/echo")
        reply = CannedReply(200, "OK", r.Method + ":" + r.Body);
    else if (r.Path == "/fail")
        reply = CannedReply(500, "Internal Server Error", "<error/>");
    else
        reply = CannedReply(404, "Not Found", "<html>no existe</html>");
    // The cut is made after CannedReply has built the whole reply, so a HEAD still announces the
    // length of the body it leaves out: 16 for /docs/a.xml. The 4 added to the index keeps the
    // blank line, without which the client would not see the headers end.
    if (r.Method == "HEAD")
        reply.truncate(reply.indexOf("\r\n\r\n") + 4);
    return reply;
}

// Port 0 lets the system pick a free port. The probe closes it again when it goes out of scope on
// return, so a client that connects to the returned number finds no listener and is refused.
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The limits bound a test whose server hangs: ten seconds to connect and sixty for the whole
// transfer. A test that needs other limits changes them on the returned request, as the deadline
// test does.
THttpRequest Get(const QString& url) {
    THttpRequest r;
    r.Url = url;
    r.ConnectTimeoutMs = 10000;
    r.TotalTimeoutMs = 60000;
    return r;
}

// googletest builds the fixture anew for each test, so a test starts with its own server, a
// request list without entries from other tests and a client without kept connections. server_ is
// declared first and so outlives client_.
class Http : public ::testing::Test {
protected:
    LocalHttpServer server_{Site};
    THttpClient client_;
};

// Two answers are kept apart here: Failure tells whether the exchange itself broke down, Succeeded
// also looks at the status. A 404 or 500 therefore has nfNone and still does not count as a
// success, and its body is handed over like that of a 200.
TEST_F(Http, ReportsStatusAndBodyOfEveryReply) {
    struct Case {
        const char* path;
        int status;
        const char* body;
        bool succeeded;
    } cases[] = {{"/docs/a.xml", 200, "<a>contenido</a>", true},
                 {"/missing", 404, "<html>no existe</html>", false},
                 {"/fail", 500, "<error/>", false}};
    for (const Case& c : cases) {
        const THttpResponse r = client_.Perform(Get(server_.Url(c.path)));
        EXPECT_EQ(r.Failure, nfNone) << c.path << ": an HTTP reply is a completed exchange";
        EXPECT_EQ(r.StatusCode, c.status) << c.path;
        EXPECT_EQ(r.Body, c.body) << c.path;
        EXPECT_EQ(r.Succeeded(), c.succeeded) << c.path;
    }
}

TEST_F(Http, KeepsTheResponseHeadersInOrderWithoutTheStatusLine) {
    const THttpResponse r = client_.Perform(Get(server_.Url("/docs/a.xml")));
    EXPECT_EQ(r.StatusText, "OK");
    EXPECT_EQ(r.HttpVersion, "1.1");
    // Three lines come from Site and the other two are added when the canned reply is built,
    // Content-Length among them. The status line is not counted; it is split into StatusText and
    // HttpVersion.
    ASSERT_EQ(r.Headers.size(), 5);
    EXPECT_EQ(r.Headers.mid(0, 3), QStringList({"Content-Type: text/xml", "X-Uno: 1", "X-Dos: 2"}));
    EXPECT_EQ(r.Header("content-length"), "16");
    // The 16 is the byte count of <a>contenido</a>: 3 for the opening tag, 9 for the word and 4
    // for the closing tag. The header keeps it as text, ContentLength as a number.
    EXPECT_EQ(r.ContentLength, 16);
}

// Perform hands over the body of an error reply, whereas FetchResource must leave the device
// untouched by it. A caller that fetches into a file would otherwise store the error page under
// the file's name.
TEST_F(Http, FetchWritesOnlyASuccessfulReplyIntoTheDevice) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(FetchResource(client_, Get(server_.Url("/docs/a.xml")), out).Succeeded());
    EXPECT_EQ(out.data(), "<a>contenido</a>");

    // Both kinds of refusal are tried, a client error and a server error. Each pass opens a fresh
    // buffer, so data left by the first could not be taken for data of the second.
    for (const char* path : {"/missing", "/fail"}) {
        QBuffer error;
        error.open(QIODevice::WriteOnly);
        const THttpResponse r = FetchResource(client_, Get(server_.Url(path)), error);
        EXPECT_FALSE(r.Succeeded()) << path;
        EXPECT_TRUE(error.data().isEmpty()) << path << ": an error page is not the file";
    }
}

// The probe learns the size from the headers alone, so ContentLength is 16 while Body stays empty.
// A missing file shows itself by the status 404, not by a transport failure.
TEST_F(Http, HeadTellsWhetherTheFileExists) {
    const THttpResponse found = ProbeResource(client_, Get(server_.Url("/docs/a.xml")));
    EXPECT_TRUE(found.Succeeded());
    EXPECT_EQ(found.ContentLength, 16);
    EXPECT_TRUE(found.Body.isEmpty());
    const THttpResponse missing = ProbeResource(client_, Get(server_.Url("/nada.xml")));
    EXPECT_FALSE(missing.Succeeded());
    EXPECT_EQ(missing.StatusCode, 404);
    // Get sets no method, so the HEAD seen by the server was chosen by ProbeResource. The last
    // request is the one for /nada.xml.
    EXPECT_EQ(server_.Requests().last().Method, "HEAD");
}

TEST_F(Http, FollowsRedirectsOnlyWhenAskedAndOnlyToWebAddresses) {
    // One call makes two requests here: /old answers 302 with a Location, then /docs/a.xml answers
    // 200. What the caller gets describes the second reply, with EffectiveUrl telling where the
    // body came from.
    const THttpResponse followed = client_.Perform(Get(server_.Url("/old")));
    EXPECT_EQ(followed.StatusCode, 200);
    EXPECT_EQ(followed.Body, "<a>contenido</a>") << "the redirect's own body is dropped";
    EXPECT_EQ(followed.EffectiveUrl, server_.Url("/docs/a.xml"));
    EXPECT_EQ(followed.Header("Location"), "") << "headers of the last reply only";

    // With following switched off the 302 is itself the result, and the caller can read Location
    // from it. The value is the relative path as the server sent it, not resolved against the
    // request's URL.
    THttpRequest stay = Get(server_.Url("/old"));
    stay.FollowRedirects = false;
    const THttpResponse kept = client_.Perform(stay);
    EXPECT_EQ(kept.StatusCode, 302);
    EXPECT_EQ(kept.Header("Location"), "/docs/a.xml");

    // A web server must not make the client read a local file.
    EXPECT_FALSE(client_.Perform(Get(server_.Url("/to-file"))).Succeeded());
    // /loop redirects to itself, so no final reply ever comes. The client has to give up by itself
    // and report a failure with a text; a client that followed without limit would stay in this
    // call.
    const THttpResponse loop = client_.Perform(Get(server_.Url("/loop")));
    EXPECT_NE(loop.Failure, nfNone);
    EXPECT_FALSE(loop.ErrorText.isEmpty());
}

// The credentials travel as base64 of name, colon and password. The password holds a colon of its
// own, which does no harm because the receiver splits at the first one, and an ñ, which must go
// out as UTF-8.
TEST_F(Http, SendsBasicAuthorisation) {
    // A 401 is an ordinary reply: without a user name the client sends no Authorization header and
    // returns the status to the caller.
    EXPECT_EQ(client_.Perform(Get(server_.Url("/private"))).StatusCode, 401);
    THttpRequest r = Get(server_.Url("/private"));
    r.UserName = "ana";
    r.Password = "clave:ñ";
    const THttpResponse reply = client_.Perform(r);
    EXPECT_EQ(reply.Body, "dentro");
    EXPECT_EQ(server_.Requests().last().Header("Authorization"),
              "Basic " + QByteArray("ana:clave:ñ").toBase64());
}

TEST_F(Http, SendsBodyAndHeaderLinesOfPostAndPut) {
    THttpRequest post = Get(server_.Url("/echo"));
    post.Method = "POST";
    // The length is given because the body holds a zero byte, at which a plain C string would end.
    // It counts 6 bytes for <soap>, 1 for the zero and 7 for </soap>, 14 in all; the echo shows
    // that the zero survives both ways.
    post.Body = QByteArray("<soap>\0</soap>", 14);
    post.Headers = QStringList{"Content-Type: text/xml;charset=UTF-8", "SOAPAction: \"x\""};
    EXPECT_EQ(client_.Perform(post).Body, "POST:" + post.Body);
    // The request is copied out of the server's list, so the later checks do not depend on what
    // the PUT below adds to it.
    const CannedRequest seen = server_.Requests().last();
    EXPECT_EQ(seen.Header("Content-Type"), "text/xml;charset=UTF-8");
    EXPECT_EQ(seen.Header("SOAPAction"), "\"x\"");
    EXPECT_EQ(seen.Header("Expect"), "");

    // All the bytes are alike, so it is the length of the echo that shows where the client began
    // to read: 200000 less the 100 skipped leaves 199900. big is declared before the QBuffer that
    // points at it and so outlives it.
    QByteArray big(200000, 'z');
    QBuffer device(&big);
    device.open(QIODevice::ReadOnly);
    device.seek(100); // the body runs from the device's position
    THttpRequest put = Get(server_.Url("/echo"));
    put.Method = "PUT";
    put.BodyDevice = &device;
    EXPECT_EQ(client_.Perform(put).Body, "PUT:" + big.mid(100));
}

TEST_F(Http, ReportsTheRawExchange) {
    QByteArray sent, received;
    THttpRequest r = Get(server_.Url("/docs/a.xml"));
    QByteArray receivedBody;
    // The first flag tells the direction, true for sent data, and the second tells body from
    // headers. Data is appended because a message may be reported in several pieces. The three
    // arrays are captured by reference and have to live until Perform returns.
    r.OnTraffic = [&](bool out, bool body, const QByteArray& data) {
        (out ? sent : received) += data;
        if (body && !out)
            receivedBody += data;
    };
    client_.Perform(r);
    EXPECT_TRUE(sent.startsWith("GET /docs/a.xml HTTP/1.1\r\n")) << sent.constData();
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    // The raw record holds headers, blank line and body in the order received, while receivedBody,
    // gathered from the pieces flagged as body, holds the 16 bytes of content alone.
    EXPECT_TRUE(received.endsWith("\r\n\r\n<a>contenido</a>"));
    EXPECT_EQ(receivedBody, "<a>contenido</a>");
}

// The caller's exception must cross libcurl's C frames only as a stored value.
TEST_F(Http, RaisesTheCallersExceptionAfterAbandoningTheTransfer) {
    THttpRequest r = Get(server_.Url("/docs/a.xml"));
    // The hook throws at the first piece it is given, so the transfer is abandoned early. Perform
    // has to raise the same exception type again in the caller, not turn it into a Failure value.
    r.OnTraffic = [](bool, bool, const QByteArray&) { throw EAbort("parar"); };
    EXPECT_THROW(client_.Perform(r), EAbort);
    EXPECT_TRUE(client_.Perform(Get(server_.Url("/docs/a.xml"))).Succeeded())
        << "the client stays usable";
}

// A QBuffer opened for reading refuses writes, which stands for a full disk or a closed file.
// Unlike an exception from the caller's own hook, this comes back as a result: nfAborted with a
// text that names the cause.
TEST_F(Http, AnOutputDeviceThatRefusesDataAbortsTheTransfer) {
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const THttpResponse r = client_.Perform(Get(server_.Url("/docs/a.xml")), &readOnly);
    EXPECT_EQ(r.Failure, nfAborted);
    EXPECT_TRUE(r.ErrorText.startsWith("Cannot write the received data"))
        << r.ErrorText.toStdString();
    EXPECT_FALSE(r.Succeeded());
}

// libcurl by itself takes a proxy from http_proxy. The variable is pointed at a port without a
// listener, so a client that obeyed it could not connect, and a successful reply proves that it
// went straight to the server.
TEST_F(Http, IgnoresTheEnvironmentsProxy) {
    const QByteArray old = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(ClosedPort()));
    const THttpResponse r = client_.Perform(Get(server_.Url("/docs/a.xml")));
    // A null value means that the variable did not exist. It is then removed again, not set to an
    // empty text, so that later tests in the process find the environment as it was. The check
    // comes after the restoring.
    if (old.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", old);
    EXPECT_TRUE(r.Succeeded()) << r.ErrorText.toStdString();
}

// A refused connection, a scheme the client does not take and a text that is no URL all come back
// as a response with a Failure and an ErrorText, so callers need no try block for them. One client
// serves the three cases in turn.
TEST(HttpFailures, TransportFailuresAreReportedNotRaised) {
    THttpClient client;
    struct Case {
        QString url;
        TNetFailure failure;
    } cases[] = {{"http://127.0.0.1:" + QString::number(ClosedPort()) + "/", nfConnect},
                 {"gopher://127.0.0.1/", nfBadRequest},
                 {"no es una url", nfBadRequest}};
    for (const Case& c : cases) {
        const THttpResponse r = client.Perform(Get(c.url));
        EXPECT_EQ(r.Failure, c.failure) << c.url.toStdString();
        EXPECT_FALSE(r.ErrorText.isEmpty());
        EXPECT_FALSE(r.Succeeded());
    }
}

// --- TLS -------------------------------------------------------------------------------------

THttpRequest Trusting(const QString& url) {
    // Adds the authority that signed the test servers' certificates. Tests pass plain http and ftp
    // addresses through here too, where no certificate is checked and the setting has no effect.
    THttpRequest r = Get(url);
    r.Tls.CaFile = TestPki::Shared().CaFile();
    return r;
}

TEST(Https, VerifiesTheServerAgainstTheGivenAuthority) {
    LocalHttpServer server(Site, LocalHttpServer::Tls{});
    THttpClient client;
    const THttpResponse trusted = client.Perform(Trusting(server.Url("/docs/a.xml")));
    EXPECT_TRUE(trusted.Succeeded()) << trusted.ErrorText.toStdString();
    EXPECT_EQ(trusted.Body, "<a>contenido</a>");

    // The same server is asked again, now with an authority that did not sign its certificate. The
    // failure belongs to the handshake, so no reply is read and the body is empty.
    THttpRequest other = Get(server.Url("/docs/a.xml"));
    other.Tls.CaFile = TestPki::Shared().OtherCaFile();
    const THttpResponse refused = client.Perform(other);
    EXPECT_EQ(refused.Failure, nfTls) << refused.ErrorText.toStdString();
    EXPECT_TRUE(refused.Body.isEmpty());

    // The wrong authority is still set in this request, so the success shows that VerifyPeer alone
    // decides whether the certificate is checked.
    other.Tls.VerifyPeer = false;
    EXPECT_TRUE(client.Perform(other).Succeeded()) << "verification switched off";
}

TEST(Https, PresentsTheClientCertificateFromAPkcs12FileOrItsBytes) {
    LocalHttpServer server(Site, LocalHttpServer::Tls{true});
    const TestPki& pki = TestPki::Shared();
    THttpClient client;

    THttpRequest fromFile = Trusting(server.Url("/docs/a.xml"));
    fromFile.Tls.ClientPkcs12File = pki.ClientP12File();
    fromFile.Tls.ClientPkcs12Password = TestPki::ClientPassword;
    const THttpResponse r = client.Perform(fromFile);
    // An assertion that ends the test, because the next line takes the last entry of the server's
    // request list, which has none if the request failed.
    ASSERT_TRUE(r.Succeeded()) << r.ErrorText.toStdString();
    EXPECT_EQ(server.Requests().last().ClientCertName, TestPki::ClientName);

    THttpRequest fromBytes = Trusting(server.Url("/docs/a.xml"));
    QFile p12(pki.ClientP12File());
    ASSERT_TRUE(p12.open(QIODevice::ReadOnly));
    // The same PKCS#12 container as above, handed over as bytes without a file name, for callers
    // that keep the certificate somewhere other than on disk. The password is needed in both
    // forms.
    fromBytes.Tls.ClientPkcs12 = p12.readAll();
    fromBytes.Tls.ClientPkcs12Password = TestPki::ClientPassword;
    EXPECT_TRUE(client.Perform(fromBytes).Succeeded());
    EXPECT_EQ(server.Requests().size(), 2);

    fromBytes.Tls.ClientPkcs12Password = "otra";
    EXPECT_EQ(client.Perform(fromBytes).Failure, nfTls) << "wrong password of the file";
    EXPECT_FALSE(client.Perform(Trusting(server.Url("/docs/a.xml"))).Succeeded())
        << "the server wants a certificate";
    // Still the two requests of the good certificates: neither the wrong password nor the missing
    // certificate got as far as an HTTP request on the server.
    EXPECT_EQ(server.Requests().size(), 2);
}

// --- Kept connections --------------------------------------------------------------------------

// A series of posts through one client goes over one connection, over TLS with a client
// certificate too (one handshake, one reading of the PKCS#12 file); a request whose kept
// connection closes after it went out, without a reply, is not sent again (the server may have
// taken it) and fails as a lost reply does; the next request opens a new connection.
TEST(KeptConnection, PostsShareOneConnectionAndALostReplyIsNotSentAgain) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestReply lost;
        lost.Drop = true;
        TestServerOptions options;
        options.Tls = tls;
        options.RequireClientCert = tls;
        // The replies are used up in order, one for each post: the third request is read and its
        // connection dropped, the fourth finds a normal reply again.
        TestHttpServer server({TestReply::Text(200, "uno"), TestReply::Text(200, "dos"), lost,
                               TestReply::Text(200, "cuatro")},
                              options);
        THttpClient client;
        // Builds the same request each time apart from the body. The TLS settings have to be equal
        // too, since a kept connection may serve only requests made with the same certificate.
        const auto post = [&](const QByteArray& body) {
            THttpRequest r = Trusting(server.Url("/registro"));
            r.Method = "POST";
            r.Body = body;
            if (tls) {
                r.Tls.ClientPkcs12File = TestPki::Shared().ClientP12File();
                r.Tls.ClientPkcs12Password = TestPki::ClientPassword;
            }
            return client.Perform(r);
        };
        EXPECT_EQ(post("1").Body, "uno");
        EXPECT_EQ(post("2").Body, "dos");
        EXPECT_EQ(server.Connections(), 1);

        const THttpResponse r = post("3");
        EXPECT_EQ(r.Failure, nfConnect) << r.ErrorText.toStdString();
        EXPECT_TRUE(r.ErrorText.contains("not sent again")) << r.ErrorText.toStdString();
        // The count of 3 includes the dropped post, so the server did read it. A client that
        // repeated it would show 4 here and might have registered the same thing twice.
        EXPECT_EQ(server.Requests().size(), 3) << "the lost request went once";

        EXPECT_EQ(post("4").Body, "cuatro");
        const QList<TestRequest> requests = server.Requests();
        // Ends the test if a request is missing, because the entries 2 and 3 are read by index
        // below.
        ASSERT_EQ(requests.size(), 4);
        QList<QByteArray> bodies;
        for (const TestRequest& q : requests)
            bodies << q.Body;
        EXPECT_EQ(bodies, (QList<QByteArray>{"1", "2", "3", "4"}));
        EXPECT_EQ(requests[2].Connection, 1);
        // The lost post still went over connection 1. For the one after it the check asks just for
        // a later number, so it does not depend on how many connections were opened in between.
        EXPECT_GT(requests[3].Connection, 1);
        if (tls) {
            // A new connection means a new handshake, in which the certificate has to be presented
            // again.
            EXPECT_EQ(requests[3].ClientCertName, TestPki::ClientName);
        }
    }
}

// --- Against python's http.server --------------------------------------------------------------

// One plain server, one HTTPS server and one HTTPS server that wants a client certificate, shared
// by the tests of the suite (each takes seconds to start).
class PythonHttp : public ::testing::Test {
protected:
    // googletest calls this once before the first test of the suite and TearDownTestSuite once
    // after the last. The servers' request lists therefore grow from test to test, and a test that
    // counts requests compares with the state it found.
    static void SetUpTestSuite() {
        plain_ = new PythonHttpServer(PythonHttpServer::Plain);
        tls_ = new PythonHttpServer(PythonHttpServer::Tls);
        clientCert_ = new PythonHttpServer(PythonHttpServer::TlsClientCert);
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        delete clientCert_;
    }
    static THttpRequest Send(const QString& method, const QString& url) {
        THttpRequest r = Trusting(url);
        r.Method = method;
        // Every method apart from GET and HEAD carries a body, DELETE included, so the echo can
        // show whether a redirect lost it.
        if (method != "GET" && method != "HEAD")
            r.Body = "hola";
        return r;
    }
    static QString Redirect(PythonHttpServer* server, int code, const QString& to) {
        // The target is percent-encoded because it is itself a value inside the query: /echo goes
        // as %2Fecho. A whole URL as target, with its own colon and slashes, stays one value in
        // the same way.
        return server->Url("/redirect?code=" + QString::number(code) +
                           "&to=" + QUrl::toPercentEncoding(to));
    }

    static inline PythonHttpServer* plain_ = nullptr;
    static inline PythonHttpServer* tls_ = nullptr;
    static inline PythonHttpServer* clientCert_ = nullptr;
    THttpClient client_;
};

// A redirect that would turn a request with a body into a GET without it is a failure naming the
// redirect; 307 and 308 keep the method and the body.
TEST_F(PythonHttp, RedirectsKeepTheMethodAndBodyOrAreRefused) {
    struct Case {
        const char* method;
        int code;
        const char* body; // the echo's answer; empty: refused
    } cases[] = {
        {"POST", 301, ""},
        {"POST", 302, ""},
        {"POST", 303, ""},
        {"PUT", 301, ""},
        {"PUT", 303, ""},
        {"PATCH", 302, ""},
        {"POST", 307, "POST:hola"},
        {"POST", 308, "POST:hola"},
        {"PUT", 307, "PUT:hola"},
        {"PATCH", 307, "PATCH:hola"},
        {"PATCH", 308, "PATCH:hola"},
        {"DELETE", 307, "DELETE:hola"},
        {"DELETE", 308, "DELETE:hola"},
        {"GET", 302, "GET:"},
        {"GET", 301, "GET:"},
    };
    // The echo answers with method, colon and body, so POST:hola proves that both survived, and a
    // followed GET gives GET: with nothing after it. In this table 301, 302 and 303 are refused
    // for methods with a body and followed for GET.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.code));
        const int before = plain_->Requests().size();
        const THttpResponse r = client_.Perform(Send(c.method, Redirect(plain_, c.code, "/echo")));
        if (*c.body) {
            EXPECT_TRUE(r.Succeeded()) << r.ErrorText.toStdString();
            EXPECT_EQ(r.Body, c.body);
            // A followed redirect costs two requests, one for /redirect and one for /echo; a
            // refused one costs just the first.
            EXPECT_EQ(plain_->Requests().size(), before + 2);
        } else {
            EXPECT_EQ(r.Failure, nfRedirect);
            // The text has to name code, target and method, since the caller gets no reply from
            // the target that could explain what happened.
            EXPECT_TRUE(r.ErrorText.contains(QString::number(c.code)) &&
                        r.ErrorText.contains("/echo") && r.ErrorText.contains(c.method))
                << r.ErrorText.toStdString();
            EXPECT_EQ(plain_->Requests().size(), before + 1) << "the redirect is not followed";
        }
    }

    // A code the caller takes as the answer is returned as it came.
    THttpRequest accepted = Send("POST", Redirect(plain_, 302, "/echo"));
    // The same exchange as the refused POST with 302 in the table. Listing the code turns it from
    // a failure into the answer, with status and Location for the caller to read.
    accepted.AcceptedRedirects = {302};
    const THttpResponse r = client_.Perform(accepted);
    EXPECT_EQ(r.Failure, nfNone) << r.ErrorText.toStdString();
    EXPECT_EQ(r.StatusCode, 302);
    EXPECT_EQ(r.Header("Location"), "/echo");
}

// Today's fault: a POST with a client certificate, answered by 307 to http://, went on in clear.
TEST_F(PythonHttp, AnHttpsRequestIsNeverFollowedToAPlainAddress) {
    QFile p12(TestPki::Shared().ClientP12File());
    ASSERT_TRUE(p12.open(QIODevice::ReadOnly));
    const QStringList before = plain_->Requests();
    for (const char* method : {"POST", "GET"}) {
        // 307 would repeat the method and body at the plain address, and 302 would go there with a
        // GET. Both are tried with both methods, since even a GET without a body must not leave
        // TLS.
        for (int code : {307, 302}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(code));
            THttpRequest r = Send(method, Redirect(clientCert_, code, plain_->Url("/echo")));
            r.Tls.ClientPkcs12 = p12.readAll();
            // readAll leaves the file at its end. Without going back, the second of the four
            // passes would get no certificate bytes and would fail for another reason than the one
            // tested.
            p12.seek(0);
            r.Tls.ClientPkcs12Password = TestPki::ClientPassword;
            const THttpResponse reply = client_.Perform(r);
            EXPECT_EQ(reply.Failure, nfRedirect);
            EXPECT_TRUE(reply.ErrorText.contains(plain_->Url("/echo")))
                << reply.ErrorText.toStdString();
            EXPECT_TRUE(reply.Body.isEmpty());
        }
    }
    // The whole lists are compared, not just their sizes, as the plain server is shared and
    // already holds requests from other tests.
    EXPECT_EQ(plain_->Requests(), before) << "nothing reached the plain server";

    const THttpResponse same = client_.Perform(Send("POST", Redirect(tls_, 307, "/echo")));
    EXPECT_EQ(same.Body, "POST:hola") << "https to https is followed";
}

TEST_F(PythonHttp, ReplyHeaderValuesAreReadAsUtf8OrElseLatin1) {
    const THttpResponse r = client_.Perform(Send("GET", plain_->Url("/headers")));
    ASSERT_TRUE(r.Succeeded()) << r.ErrorText.toStdString();
    EXPECT_EQ(r.Header("X-Nombre"), QString::fromUtf8("José Ñandú"));
    // In Latin-1 the ñ of España is the single byte F1, and F1 followed by an a is not valid
    // UTF-8. That is how a reader can tell that the value needs the second encoding.
    EXPECT_EQ(r.Header("X-Latin"), QString::fromUtf8("España"));
    EXPECT_EQ(r.Header("X-Plegada"), "uno dos");
}

// Under TLS 1.3 the server refuses the missing certificate after the client's handshake is done;
// the refusal arrives while the request goes out or while the reply is awaited (both are tried).
TEST_F(PythonHttp, AMissingClientCertificateUnderTls13IsATlsFailure) {
    // The moment at which the refusal arrives varies from run to run, so six requests are made,
    // GET for even i and POST for odd. Trusting sets the authority but no client certificate, and
    // each timing must give nfTls.
    for (int i = 0; i < 6; ++i) {
        const THttpResponse r =
            client_.Perform(Send(i % 2 ? "POST" : "GET", clientCert_->Url("/echo")));
        EXPECT_EQ(r.Failure, nfTls) << r.ErrorText.toStdString();
    }
}

TEST_F(PythonHttp, AReplyWithoutLengthIsCompleteOnlyAfterAProperTlsClose) {
    // Without a length the body ends where the connection ends. TLS announces a proper end with a
    // closing message; if that is missing, the client cannot know whether the rest was cut off,
    // and reports nfTruncated.
    const THttpResponse cut = client_.Perform(Send("GET", tls_->Url("/until-close?close=cut")));
    EXPECT_EQ(cut.Failure, nfTruncated) << cut.ErrorText.toStdString();
    EXPECT_FALSE(cut.Succeeded());

    const THttpResponse closed = client_.Perform(Send("GET", tls_->Url("/until-close?close=tls")));
    EXPECT_TRUE(closed.Succeeded()) << closed.ErrorText.toStdString();
    EXPECT_EQ(closed.Body, "primera parte, segunda parte");

    const THttpResponse plain = client_.Perform(Send("GET", plain_->Url("/until-close?close=cut")));
    EXPECT_TRUE(plain.Succeeded()) << "plain HTTP has no better end to wait for";
    EXPECT_EQ(plain.Body, "primera parte, segunda parte");

    // Here the reply does state a length, and fewer bytes arrive than it promises. The failure is
    // the same as for the cut connection.
    const THttpResponse partial = client_.Perform(Send("GET", tls_->Url("/partial")));
    EXPECT_EQ(partial.Failure, nfTruncated) << "shorter than its length";
}

TEST_F(PythonHttp, AReplyLargerThanTheCapEndsTheTransfer) {
    // With a stated length the excess is known from the headers; without one it shows only while
    // the data comes in. The limit must hold in both cases.
    for (const char* length : {"yes", "no"}) {
        SCOPED_TRACE(length);
        THttpRequest big = Send("GET", tls_->Url(QString("/big?size=300000&length=") + length));
        big.MaxBodyBytes = 200000;
        const THttpResponse refused = client_.Perform(big);
        EXPECT_EQ(refused.Failure, nfTooLarge);
        EXPECT_TRUE(refused.ErrorText.contains("200000")) << refused.ErrorText.toStdString();
        // The body may keep what arrived before the refusal, but not more than the cap.
        EXPECT_LE(refused.Body.size(), 200000);

        THttpRequest fits = Send("GET", tls_->Url(QString("/big?size=200000&length=") + length));
        // The limit is inclusive: exactly 200000 bytes pass, so the transfer ends only when the
        // body is larger than MaxBodyBytes.
        fits.MaxBodyBytes = 200000;
        const THttpResponse taken = client_.Perform(fits);
        EXPECT_TRUE(taken.Succeeded()) << taken.ErrorText.toStdString();
        EXPECT_EQ(taken.Body.size(), 200000);
    }
}

// One byte every 100 ms never trips the read time-out; the whole transfer's deadline ends it.
TEST_F(PythonHttp, ATricklingServerMeetsTheDeadline) {
    THttpRequest r = Send("GET", plain_->Url("/trickle?every=0.1"));
    // With a byte every 100 ms, the ten seconds without data are never reached. The total of 1500
    // ms, which replaces the sixty seconds set by Get, runs out after about fifteen bytes.
    r.IoTimeoutMs = 10000;
    r.TotalTimeoutMs = 1500;
    const THttpResponse reply = client_.Perform(r);
    EXPECT_EQ(reply.Failure, nfDeadline) << reply.ErrorText.toStdString();
    EXPECT_TRUE(reply.ErrorText.contains("1500 ms")) << reply.ErrorText.toStdString();
}

// --- Local files -----------------------------------------------------------------------------

TEST(FileUrls, FetchAndProbeLocalFiles) {
    QTemporaryDir dir;
    // The spaces and the ñ are there on purpose: FileUrl has to encode them so that the client
    // finds the same file again.
    const QString name = dir.filePath("carpeta con espacio/fichero ñ.txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("datos locales");
    // Closing writes out what QFile still buffers; before that the client might read an empty
    // file.
    f.close();

    THttpClient client;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(FetchResource(client, Get(FileUrl(name)), out).Succeeded());
    EXPECT_EQ(out.data(), "datos locales");
    const THttpResponse size = ProbeResource(client, Get(FileUrl(name)));
    EXPECT_TRUE(size.Succeeded());
    // The text datos locales has 13 bytes. A probe of a local file gives its size without its
    // content, as a HEAD does for a web address.
    EXPECT_EQ(size.ContentLength, 13);
    EXPECT_TRUE(size.Body.isEmpty());

    const THttpResponse missing = ProbeResource(client, Get(FileUrl(dir.filePath("no.txt"))));
    // A missing local file has no HTTP status to show it, so it is a Failure, unlike the 404 of a
    // web server. FetchResource gives the same answer below.
    EXPECT_EQ(missing.Failure, nfNotFound);
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    EXPECT_EQ(FetchResource(client, Get(FileUrl(dir.filePath("no.txt"))), none).Failure,
              nfNotFound);
}

// --- FTP -------------------------------------------------------------------------------------

class Ftp : public ::testing::TestWithParam<LocalFtpServer::Mode> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so server_, which is still null at
        // this point, is not used.
        if (!LocalFtpServer::Available(GetParam()))
            GTEST_SKIP() << "python3-pyftpdlib (and python3-openssl) are not installed";
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath("docs/sub"));
        QFile f(root_.filePath("docs/sub/b.pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 70003 bytes: 70000 equal ones and a different ending, so that a transfer which loses its
        // tail shows up in the content as well as in the size.
        f.write(QByteArray(70000, 'b') + "fin");
        f.close();
        server_ = std::make_unique<LocalFtpServer>(root_.path(), GetParam());
    }

    THttpRequest At(const QString& path) const {
        // Implicit TLS is asked for by the scheme ftps. Explicit TLS starts as ordinary ftp and is
        // asked for by FtpTls, so both the scheme and the flag depend on the mode.
        const QString scheme = GetParam() == LocalFtpServer::Implicit ? "ftps" : "ftp";
        THttpRequest r =
            Trusting(scheme + "://localhost:" + QString::number(server_->Port()) + path);
        r.UserName = LocalFtpServer::User;
        r.Password = LocalFtpServer::Password;
        if (GetParam() == LocalFtpServer::Explicit)
            r.FtpTls = ftExplicit;
        return r;
    }

    // Members are destroyed in reverse order, so the folder is removed only after the server that
    // serves it is gone.
    QTemporaryDir root_;
    std::unique_ptr<LocalFtpServer> server_;
    THttpClient client_;
};

// Sizes and refusals need only the control connection, so they show that each mode's TLS
// (negotiated or from the first byte) is set up. Data over TLS is not shown here: the test server
// (pyftpdlib) drops the client's TLS handshake on the data connection.
TEST_P(Ftp, TellsTheSizeWithoutFetching) {
    const THttpResponse size = ProbeResource(client_, At("/docs/sub/b.pdf"));
    EXPECT_TRUE(size.Succeeded()) << size.ErrorText.toStdString();
    EXPECT_EQ(size.ContentLength, 70003);
    EXPECT_TRUE(size.Body.isEmpty());
}

TEST_P(Ftp, RefusalsCarryTheServersReply) {
    const THttpResponse file = ProbeResource(client_, At("/docs/sub/nada.pdf"));
    EXPECT_EQ(file.Failure, nfNotFound) << file.ErrorText.toStdString();
    EXPECT_FALSE(file.Succeeded());

    // A folder that cannot be entered gives nfAccessDenied, a missing file in an existing folder
    // nfNotFound. The reply code 550 alone does not tell them apart: PlainFtp sees it for a
    // missing file too. LastReply keeps the server's line.
    const THttpResponse folder = ProbeResource(client_, At("/otra/b.pdf"));
    EXPECT_EQ(folder.Failure, nfAccessDenied) << folder.ErrorText.toStdString();
    EXPECT_TRUE(folder.LastReply.startsWith("550 ")) << folder.LastReply.toStdString();

    THttpRequest login = At("/docs/sub/b.pdf");
    login.Password = "mala";
    EXPECT_EQ(ProbeResource(client_, login).Failure, nfLogin);
}

// googletest gives parameters to a suite by its class, so these tests need a class of their own to
// run in the plain mode alone. They are the ones that move a file over the data connection.
class PlainFtp : public Ftp {};

TEST_P(PlainFtp, RetrievesAFileOrReportsTheRefusal) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const THttpResponse got = FetchResource(client_, At("/docs/sub/b.pdf"), out);
    ASSERT_TRUE(got.Succeeded()) << got.ErrorText.toStdString();
    EXPECT_EQ(out.data(), QByteArray(70000, 'b') + "fin");

    QBuffer none;
    none.open(QIODevice::WriteOnly);
    const THttpResponse missing = FetchResource(client_, At("/docs/sub/nada.pdf"), none);
    EXPECT_EQ(missing.Failure, nfNotFound) << missing.ErrorText.toStdString();
    EXPECT_TRUE(missing.LastReply.startsWith("550 ")) << missing.LastReply.toStdString();
    // As over HTTP, a refusal leaves the device empty.
    EXPECT_TRUE(none.data().isEmpty());
}

std::string ModeName(const ::testing::TestParamInfo<LocalFtpServer::Mode>& mode) {
    // The mode's numeric value is the index, so the names have to stay in the order of the
    // enumeration, and a new mode needs a name here. googletest accepts letters, digits and
    // underscores in them, without repeats.
    const char* names[] = {"Plain", "ExplicitTls", "ImplicitTls"};
    return names[mode.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, Ftp,
                         ::testing::Values(LocalFtpServer::Plain, LocalFtpServer::Explicit,
                                           LocalFtpServer::Implicit),
                         ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, PlainFtp, ::testing::Values(LocalFtpServer::Plain), ModeName);

TEST(FtpTls, ExplicitTlsRequiredAgainstAPlainServerFails) {
    if (!LocalFtpServer::Available(LocalFtpServer::Plain))
        GTEST_SKIP() << "python3-pyftpdlib is not installed";
    QTemporaryDir root;
    QFile f(root.filePath("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a");
    f.close();
    LocalFtpServer server(root.path(), LocalFtpServer::Plain);
    THttpClient client;
    THttpRequest r = Trusting("ftp://localhost:" + QString::number(server.Port()) + "/a.txt");
    r.UserName = LocalFtpServer::User;
    r.Password = LocalFtpServer::Password;
    // The plain transfer comes first to show that server, login and file are in order. What fails
    // next can then be due only to the TLS that ftExplicit demands, although the same client has
    // just talked to this server without it.
    EXPECT_TRUE(client.Perform(r).Succeeded());
    r.FtpTls = ftExplicit;
    EXPECT_EQ(client.Perform(r).Failure, nfTls) << "no silent fall-back to plain text";
}

} // namespace
