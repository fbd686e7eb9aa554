// GetInetResource against a canned server on 127.0.0.1: what counts as done, the texts of the
// failures, existence tests with HEAD, and the masking of passwords.
#include "webservices/qelinet.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "support/localservers.h"

#include <QBuffer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Reply(const CannedRequest& r) {
    QByteArray reply;
    if (r.Path == "/docs/a.xml")
        reply = CannedReply(200, "OK", "<a/>");
    else if (r.Path == "/private")
        reply = CannedReply(401, "Unauthorized", "");
    else if (r.Path == "/fail")
        reply = CannedReply(500, "Internal Server Error", "<fault/>");
    else
        reply = CannedReply(404, "Not Found", "<html>no existe</html>");
    if (r.Method == "HEAD")
        reply.truncate(reply.indexOf("\r\n\r\n") + 4);
    return reply;
}

class QelInet : public ::testing::Test {
protected:
    QString Quoted(const QString& path) const { return '"' + server_.Url(path) + '"'; }
    LocalHttpServer server_{Reply};
};

TEST_F(QelInet, AReplyOf200IsDoneAndFillsTheResponseStream) {
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    TQelInetParams p;
    p.URL = server_.Url("/docs/a.xml");
    p.ResponseStream = &body;
    EXPECT_TRUE(GetInetResource(p));
    EXPECT_EQ(body.data(), "<a/>");
    EXPECT_EQ(p.ResultCode, "200");
    EXPECT_EQ(p.ResultText, "OK");
    EXPECT_EQ(p.ErrorText, "");
}

TEST_F(QelInet, OtherRepliesAreNotDoneAndSayWhy) {
    struct Case {
        const char* path;
        QString code, error;
    } cases[] = {
        {"/missing", "404",
         "No se ha encontrado la url " + Quoted("/missing") + " (resultado 404)."},
        {"/private", "401",
         "No tiene privilegios para acceder la url " + Quoted("/private") + " (resultado 401)."},
        {"/fail", "500", "Error en la petición a la url " + Quoted("/fail") + " (resultado 500)."},
    };
    for (const Case& c : cases) {
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        TQelInetParams p;
        p.URL = server_.Url(c.path);
        p.ResponseStream = &body;
        EXPECT_FALSE(GetInetResource(p)) << c.path;
        EXPECT_EQ(p.ResultCode, c.code);
        EXPECT_EQ(p.ErrorText, c.error);
    }
    // A service's fault reply reaches the caller, who may want to read it.
    QBuffer fault;
    fault.open(QIODevice::WriteOnly);
    TQelInetParams p;
    p.URL = server_.Url("/fail");
    p.ResponseStream = &fault;
    GetInetResource(p);
    EXPECT_EQ(fault.data(), "<fault/>");
}

// A HEAD on a missing file must not report it as present.
TEST_F(QelInet, HeadIsDoneOnlyForAnExistingResource) {
    TQelInetParams p;
    p.Method = "HEAD";
    p.URL = server_.Url("/docs/a.xml");
    EXPECT_TRUE(GetInetResource(p));
    p.URL = server_.Url("/docs/nada.xml");
    EXPECT_FALSE(GetInetResource(p));
    EXPECT_EQ(p.ErrorText,
              "No se ha encontrado la url " + Quoted("/docs/nada.xml") + " (resultado 404).");
    EXPECT_EQ(server_.Requests().last().Method, "HEAD");
}

TEST_F(QelInet, FailuresOnTheWayAreNotDoneAndRaiseOnlyWhenAsked) {
    quint16 closed;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    TQelInetParams p;
    p.URL = "http://127.0.0.1:" + QString::number(closed) + "/a.xml";
    EXPECT_FALSE(GetInetResource(p));
    EXPECT_EQ(p.ResultCode, "");
    EXPECT_FALSE(p.ErrorText.isEmpty());

    p.Reset();
    p.URL = server_.Url("/docs/a.xml");
    p.Method = "DELETE";
    EXPECT_FALSE(GetInetResource(p));
    EXPECT_EQ(p.ErrorText, "GetInetResource(" + p.URL + "): método DELETE no soportado.");
    EXPECT_TRUE(server_.Requests().isEmpty());

    p.Reset();
    p.URL = server_.Url("/missing");
    p.RaiseOnError = true;
    try {
        GetInetResource(p);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), p.ErrorText);
    }
}

TEST_F(QelInet, MasksThePasswordOfTheAddressInTextsAndTrace) {
    QTemporaryDir dir;
    const QString traceFile = dir.filePath("trace.log");
    InitTrace(tlTrace, traceFile, ".old%", 0, false, false);
    TQelInetParams p;
    p.URL = "http://ana:secreto@127.0.0.1:" + QString::number(server_.Port()) + "/missing";
    EXPECT_FALSE(GetInetResource(p));
    SetTraceLevel(tlNone);
    EXPECT_EQ(p.ErrorText, "No se ha encontrado la url \"http://ana:***@127.0.0.1:" +
                               QString::number(server_.Port()) + "/missing\" (resultado 404).");
    QFile f(traceFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(f.readAll());
    EXPECT_FALSE(trace.contains("secreto"));
    EXPECT_TRUE(trace.contains("...GetInetResource: No se puede bajar la url 'http://ana:***@"));
}

TEST(QelInetTls, VerifiesTheServerCertificateUnlessSwitchedOff) {
    LocalHttpServer server(Reply, LocalHttpServer::Tls{});
    TQelInetParams p;
    p.URL = server.Url("/docs/a.xml"); // signed by the test authority, unknown to the system
    EXPECT_TRUE(p.VerifySSLCertificate);
    EXPECT_FALSE(GetInetResource(p));
    EXPECT_EQ(p.ResultCode, "");
    EXPECT_FALSE(p.ErrorText.isEmpty());
    p.VerifySSLCertificate = false;
    EXPECT_TRUE(GetInetResource(p)) << p.ErrorText.toStdString();
}

} // namespace
