// Server descriptions: the analysis and building of addresses, the fetch of a file over HTTP,
// HTTPS, FTP (plain and TLS) and from local folders against servers on 127.0.0.1, and what the
// trace shows (never a password).
#include "base/qelutils.h"
#include "startup/qelserverdata.h"
#include "webservices/qelvooauth2.h"

#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "support/errorof.h"
#include "support/localservers.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TraceFile {
public:
    explicit TraceFile(TTraceLevel level = tlAll) {
        path_ = dir_.filePath("trace.log");
        InitTrace(level, path_, ".old%", 0, false, false);
    }
    ~TraceFile() { SetTraceLevel(tlNone); }
    QString Text() const {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ---- Enumerations and parameters --------------------------------------------------------------

TEST(ServerData, ProtocolAndSchemeTextsReadAndWriteTheirEnumerations) {
    TServerData d;
    d.SetProtoStr("tcp");
    EXPECT_EQ(d.Protocolo, sspTCP);
    EXPECT_EQ(d.GetProtoStr(), "TCP");
    d.SetProtoStr("");
    EXPECT_EQ(d.Protocolo, sspNone);
    d.SetEsquemaStr("HTTPS");
    EXPECT_EQ(d.Esquema, qvtHTTPS);
    EXPECT_EQ(d.GetEsquemaStr(), "https");
    d.SetEsquemaStr("File");
    EXPECT_EQ(d.Esquema, qvtFILE);

    EXPECT_EQ(ErrorOf([&] { d.SetProtoStr("Icmp"); }), "El protocolo 'Icmp' no está implementado.");
    EXPECT_EQ(ErrorOf([&] { d.SetEsquemaStr("Gopher"); }),
              "El esquema 'gopher' no está implementado.");
    EXPECT_EQ(d.Esquema, qvtFILE);
    d.Protocolo = TServerProtocol(7);
    EXPECT_EQ(ErrorOf([&] { d.GetProtoStr(); }),
              "TServerData.GetProtoStr error interno: índice fuera de rango (7).");
}

TEST(ServerData, ParamsFillTheNamedListAndClearEmptiesEverything) {
    TServerData d("WEB", "srv1;srv2", "80;8080", sspTCP, "ana", "clave",
                  "CARPETA=docs;fichero=a.xml;BUSQUEDA=x=1", "HTTP", qvtHTTP, "/mnt/web");
    EXPECT_EQ(d.ParamArr().Count(), 3);
    EXPECT_EQ(d.ParamArr().Values("CARPETA"), "docs");
    EXPECT_EQ(d.ParamArr().Values("FICHERO"), "a.xml");
    EXPECT_EQ(d.ParamArr().Values("BUSQUEDA"), "x=1");
    d.SetParams("TLS=N");
    EXPECT_EQ(d.ParamArr().Count(), 1);

    d.SetCambiado(true);
    d.AutNecesario = true;
    d.Clear();
    EXPECT_EQ(d.Codigo + d.ServerNames + d.ServerPorts + d.UserName + d.Passwd + d.Params() +
                  d.Servicio + d.CarpetaMntLinux,
              "");
    EXPECT_EQ(d.Protocolo, sspNone);
    EXPECT_EQ(d.Esquema, qvtNone);
    EXPECT_EQ(d.ParamArr().Count(), 0);
    EXPECT_FALSE(d.GetCambiado());
    EXPECT_FALSE(d.AutNecesario);
}

TEST(ServerData, AnOwnedOAuth2ObjectCountsAsChangedAndIsReleased) {
    TServerData d;
    auto owned = std::make_unique<TSOAuth2>();
    QPointer<TSOAuth2> watch(owned.get());
    d.SetOAuth2(std::move(owned));
    EXPECT_FALSE(d.GetCambiado());
    d.OAuth2()->SetModified(true);
    EXPECT_TRUE(d.GetCambiado());
    d.Clear();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(d.OAuth2(), nullptr);
    EXPECT_FALSE(d.GetCambiado());
}

// ---- Addresses ----------------------------------------------------------------------------------

TEST(UrlToServerData, AnalysesAddressesOfEveryScheme) {
    struct Case {
        QString url, servicio, esquema, user, passwd, hosts, ports, params;
    } cases[] = {
        {"https://ana@srv1:8443/docs/a/b.pdf?x=1", "HTTPS", "https", "ana", "", "srv1", "8443",
         "BUSQUEDA=x=1;FICHERO=b.pdf;CARPETA=docs/a"},
        {"ftp://ana:cl:ave@ftp.example.org/pub/f.zip", "FTP", "ftp", "ana", "cl:ave",
         "ftp.example.org", "21", "FICHERO=f.zip;CARPETA=pub"},
        {"http://srv/docs", "HTTP", "http", "", "", "srv", "80", "CARPETA=docs"},
        {"http://srv", "HTTP", "http", "", "", "srv", "80", ""},
        {"HTTP://srv:", "HTTP", "http", "", "", "srv", "", ""},
        {"ftps://h/a.txt", "FTPS", "ftps", "", "", "h", "990", "FICHERO=a.txt"},
        {"sftp://h:22/x", "SFTP", "sftp", "", "", "h", "22", "CARPETA=x"},
        {"http://[::1]:8080/a.xml", "HTTP", "http", "", "", "[::1]", "8080", "FICHERO=a.xml"},
        {"http://[::1]/a.xml", "HTTP", "http", "", "", "[::1]", "80", "FICHERO=a.xml"},
        // An "@" in the path or query names no user.
        {"http://srv/a@b.pdf?to=x@y", "HTTP", "http", "", "", "srv", "80",
         "BUSQUEDA=to=x@y;FICHERO=a@b.pdf"},
        {"file:///srv/data/x.xml", "FILE", "file", "", "", "", "",
         "FICHERO=x.xml;CARPETA=/srv/data"},
        {"\\\\host\\share\\dir\\f.txt", "", "file", "", "", "host", "",
         "FICHERO=f.txt;CARPETA=share\\dir"},
        {"\\\\host", "", "file", "", "", "host", "", ""},
        {"C:\\data\\x.xml", "", "file", "", "", "", "", "FICHERO=x.xml;CARPETA=C:\\data"},
        {"/home/data/x.xml", "", "file", "", "", "", "", "FICHERO=x.xml;CARPETA=/home/data"},
        {"/home/data", "", "file", "", "", "", "", "CARPETA=/home/data"},
        {"/x.xml", "", "file", "", "", "", "", "FICHERO=x.xml;CARPETA=/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const auto d = UrlToServerData(c.url);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Servicio, c.servicio);
        EXPECT_EQ(d->GetEsquemaStr(), c.esquema);
        EXPECT_EQ(d->UserName, c.user);
        EXPECT_EQ(d->Passwd, c.passwd);
        EXPECT_EQ(d->ServerNames, c.hosts);
        EXPECT_EQ(d->ServerPorts, c.ports);
        EXPECT_EQ(d->Params(), c.params);
    }
}

TEST(UrlToServerData, GivesNoneForWhatItCannotAnalyse) {
    struct Case {
        QString url, warning;
    } cases[] = {
        {"abc", "UrlToServerData: No se puede analizar la url \"abc\""},
        {"mailto:x", "UrlToServerData: No se puede analizar la url \"mailto:x\""},
        {"", "UrlToServerData: No se puede analizar la url \"\""},
        {"://host", "UrlToServerData: No se puede analizar la url \"://host\""},
        {"ftp://@host", "UrlToServerData: No se puede analizar la url \"ftp://@host\""},
        {"gopher://host", "El esquema 'gopher' no está implementado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        TraceFile trace(tlWarning);
        EXPECT_EQ(UrlToServerData(c.url), nullptr);
        EXPECT_TRUE(trace.Text().contains(c.warning)) << trace.Text().toStdString();
    }
}

TEST(UrlToServerData, TracesItsAnalysisWithoutThePassword) {
    TraceFile trace(tlTrace);
    ASSERT_NE(UrlToServerData("ftp://ana:clave@srv:2121/pub/f.zip?a=1"), nullptr);
    const QString text = trace.Text();
    EXPECT_FALSE(text.contains("clave"));
    for (const char* line :
         {"UrlToServerData(ftp://ana:***@srv:2121/pub/f.zip?a=1)...", "Dominio/IP: srv",
          "Puertos:    2121", "Servicio:   FTP", "Esquema:    ftp",
          "Parametros: BUSQUEDA=a=1;FICHERO=f.zip;CARPETA=pub"})
        EXPECT_TRUE(text.contains(line)) << line;
}

TEST(ServerDataToUrl, BuildsAddressesOnTheFirstHostAndPort) {
    struct Case {
        TServerScheme esquema;
        QString hosts, ports, user, passwd, params, file, url;
    } cases[] = {
        {qvtHTTP, "srv", "80", "", "", "CARPETA=/docs/", "a.xml", "http://srv/docs/a.xml"},
        {qvtHTTP, "srv", "8080", "", "", "CARPETA=/docs/", "a.xml", "http://srv:8080/docs/a.xml"},
        {qvtHTTPS, "srv;srv2", "443;8443", "ana", "clave", "BUSQUEDA=x=1", "/a.xml",
         "https://ana:clave@srv/a.xml?x=1"},
        {qvtFTP, "h", "21", "ana", "", "CARPETA=pub\\sub", "f.zip", "ftp://ana@h/pub/sub/f.zip"},
        {qvtFTPS, "h", "990", "", "", "BUSQUEDA=?q", "", "ftps://h?q"},
        {qvtHTTP, "srv", "", "", "", "CARPETA=docs;FICHERO=b.pdf", "", "http://srv/docs/b.pdf"},
        {qvtHTTP, "::1", "8080", "", "", "", "a.xml", "http://[::1]:8080/a.xml"},
        {qvtFILE, "", "", "", "", "CARPETA=C:/data", "x.xml", "file:\\C:\\data\\x.xml"},
        {qvtNone, "srv", "", "", "", "CARPETA=share/dir", "f.txt", "\\\\srv\\share\\dir\\f.txt"},
    };
    for (const Case& c : cases) {
        TServerData d("C", c.hosts, c.ports, sspTCP, c.user, c.passwd, c.params, "", c.esquema, "");
        QString url = "old";
        ServerDataToUrl(d, c.file, url);
        EXPECT_EQ(url, c.url);
    }
}

TEST(ServerDataToUrl, RebuildsTheAddressesItAnalyses) {
    for (const char* url : {"https://ana:clave@srv1:8443/docs/a/b.pdf?x=1", "http://srv/docs",
                            "ftp://h/pub/f.zip", "http://[::1]:8080/a.xml"}) {
        const auto d = UrlToServerData(url);
        ASSERT_NE(d, nullptr);
        QString back;
        ServerDataToUrl(*d, "", back);
        EXPECT_EQ(back, url);
    }
}

TEST(ServerDataToUrl, LocalAddressesDropUserPortAndQueryWithAWarning) {
    TraceFile trace(tlTrace);
    TServerData d("LOCAL", "", "8080", sspNone, "ana", "clave", "CARPETA=/datos;BUSQUEDA=x", "",
                  qvtFILE, "");
    QString url;
    ServerDataToUrl(d, "a.xml", url);
    EXPECT_EQ(url, "file:\\datos\\a.xml");
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("ServerDataToUrl(LOCAL, a.xml)"));
    EXPECT_TRUE(text.contains(
        "ServerDataToUrl LOCAL - se suprime el nombre de usuario y/o el puerto y/o la búsqueda."));
    EXPECT_TRUE(text.contains("...ServerDataToUrl: file:\\datos\\a.xml"));

    TServerData web("WEB", "srv", "", sspTCP, "ana", "clave", "", "", qvtHTTP, "");
    ServerDataToUrl(web, "a.xml", url);
    EXPECT_EQ(url, "http://ana:clave@srv/a.xml");
    EXPECT_TRUE(trace.Text().contains("...ServerDataToUrl: http://ana:***@srv/a.xml"));
    EXPECT_FALSE(trace.Text().contains("clave"));
}

// ---- HTTP and HTTPS ---------------------------------------------------------------------------

QByteArray WebReply(const CannedRequest& r) {
    QByteArray reply;
    if (r.Path == "/docs/a.xml" || r.Path == "/docs/sub/b.xml")
        reply = CannedReply(200, "OK", "<a/>");
    else if (r.Path == "/docs/fail.xml")
        reply = CannedReply(500, "Internal Server Error", "<fault/>");
    else
        reply = CannedReply(404, "Not Found", "<html>no existe</html>");
    if (r.Method == "HEAD")
        reply.truncate(reply.indexOf("\r\n\r\n") + 4);
    return reply;
}

// The test server's certificate comes from a test authority: its verification is switched off
// the way an installation switches it off for a test endpoint.
class NoServerVerification {
public:
    NoServerVerification() { SetVar("SSL_SIN_VERIFICAR", "S"); }
    ~NoServerVerification() { SetVar("SSL_SIN_VERIFICAR", ""); }
};

class ServerDataHttp : public ::testing::TestWithParam<bool> {
protected:
    ServerDataHttp()
        : server_(WebReply, GetParam() ? std::optional(LocalHttpServer::Tls{}) : std::nullopt),
          data_("WEB", GetParam() ? "localhost" : "127.0.0.1", QString::number(server_.Port()),
                sspTCP, "", "", "CARPETA=docs", "", GetParam() ? qvtHTTPS : qvtHTTP, "") {}
    NoServerVerification noVerification_;
    QString Url(const QString& path) const { return server_.Url(path); }

    LocalHttpServer server_;
    TServerData data_;
};

TEST(ServerDataHttps, VerifiesTheServerCertificateByDefault) {
    LocalHttpServer server(WebReply, LocalHttpServer::Tls{});
    TServerData data("WEB", "localhost", QString::number(server.Port()), sspTCP, "", "",
                     "CARPETA=docs", "", qvtHTTPS, "");
    std::unique_ptr<QIODevice> stream;
    EXPECT_EQ(ErrorOf([&] { data.GetFileFromServerInt(stream, "a.xml", "", false); }),
              "No se puede bajar el documento desde " + server.Url("/docs/a.xml"));
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_P(ServerDataHttp, FetchesAFileOnlyFromASuccessfulReply) {
    std::unique_ptr<QIODevice> stream;
    EXPECT_TRUE(data_.GetFileFromServerInt(stream, "a.xml", "", false));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->readAll(), "<a/>");
    EXPECT_TRUE(data_.GetFileFromServerInt(stream, "b.xml", "sub", false));
    EXPECT_EQ(data_.TmpFolder, "sub");

    // An error page is no file: 404 and 500 raise and leave no stream.
    for (const char* file : {"nada.xml", "fail.xml"}) {
        EXPECT_EQ(ErrorOf([&] { data_.GetFileFromServerInt(stream, file, "", false); }),
                  "No se puede bajar el documento desde " + Url(QString("/docs/") + file));
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_FALSE(data_.GetConnected());
}

TEST_P(ServerDataHttp, ChecksExistenceWithHead) {
    std::unique_ptr<QIODevice> stream;
    EXPECT_TRUE(data_.GetFileFromServerInt(stream, "a.xml", "", true));
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(data_.GetFileFromServerInt(stream, "nada.xml", "", true));
    EXPECT_FALSE(data_.GetFileFromServerInt(stream, "fail.xml", "", true));
    EXPECT_EQ(server_.Requests().last().Method, "HEAD");
}

TEST_P(ServerDataHttp, SendsTheCredentialsButNeverTracesThePassword) {
    TraceFile trace(tlAll);
    data_.UserName = "ana";
    data_.Passwd = "clave";
    std::unique_ptr<QIODevice> stream;
    EXPECT_TRUE(data_.GetFileFromServerInt(stream, "a.xml", "", false));
    EXPECT_EQ(server_.Requests().last().Header("Authorization"), "Basic YW5hOmNsYXZl");
    const QString port = QString::number(server_.Port());
    EXPECT_EQ(ErrorOf([&] { data_.GetFileFromServerInt(stream, "nada.xml", "", false); }),
              "No se puede bajar el documento desde " +
                  Url("/docs/nada.xml").replace("://", "://ana:***@"));
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("GetFileFromServerInt: Bajar el fichero a.xml..."));
    EXPECT_TRUE(
        text.contains("Servidor http: " + Url("/docs/a.xml").replace("://", "://ana:***@")));
    EXPECT_FALSE(text.contains("clave"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ServerDataHttp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Https" : "Http";
                         });

// ---- FTP
// ------------------------------------------------------------------------------------------

class ServerDataFtp : public ::testing::Test {
protected:
    NoServerVerification noVerification_;
    void Start(LocalFtpServer::Mode mode) {
        if (!LocalFtpServer::Available(mode))
            GTEST_SKIP() << "pyftpdlib (and pyOpenSSL) are not installed";
        ASSERT_TRUE(WriteFile(root_.filePath("pub/f.txt"), "contenido ftp"));
        ASSERT_TRUE(WriteFile(root_.filePath("pub/sub/g.txt"), "otro"));
        ASSERT_TRUE(WriteFile(root_.filePath("vacio.txt"), ""));
        server_ = std::make_unique<LocalFtpServer>(root_.path(), mode);
        port_ = QString::number(server_->Port());
    }
    std::unique_ptr<TServerData> Data(const QString& params, const QString& ports = QString()) {
        return std::make_unique<TServerData>("FTP", "127.0.0.1", ports.isEmpty() ? port_ : ports,
                                             sspTCP, LocalFtpServer::User, LocalFtpServer::Password,
                                             params, "FTP", qvtFTP, "");
    }
    static QString Fetch(TServerData& d, const QString& file, const QString& sub = QString()) {
        std::unique_ptr<QIODevice> stream;
        if (!d.GetFileFromServerInt(stream, file, sub, false) || !stream)
            return "<nothing>";
        return QString::fromUtf8(stream->readAll());
    }
    static bool Exists(TServerData& d, const QString& file) {
        std::unique_ptr<QIODevice> stream;
        const bool exists = d.GetFileFromServerInt(stream, file, "", true);
        EXPECT_EQ(stream, nullptr);
        return exists;
    }

    QTemporaryDir root_;
    std::unique_ptr<LocalFtpServer> server_;
    QString port_;
};

TEST_F(ServerDataFtp, PlainFtpFetchesAndChecksFilesInTheFolder) {
    Start(LocalFtpServer::Plain);
    TraceFile trace(tlTrace);
    auto d = Data("TLS=N;CARPETA=pub");
    EXPECT_EQ(Fetch(*d, "f.txt"), "contenido ftp");
    EXPECT_EQ(Fetch(*d, "g.txt", "sub"), "otro");
    EXPECT_TRUE(Exists(*d, "f.txt"));
    EXPECT_FALSE(Exists(*d, "nada.txt"));
    d->SetParams("TLS=N");
    EXPECT_TRUE(Exists(*d, "vacio.txt")); // a size of 0 is a file
    EXPECT_EQ(Fetch(*d, "vacio.txt"), "");
    EXPECT_FALSE(d->GetConnected());

    const QString text = trace.Text();
    for (const QString& line :
         QStringList{"GetFileFromServerInt: Bajar el fichero f.txt...",
                     "GetFileFromServerInt: Comprobar existencia del fichero f.txt...",
                     "Servidor ftp: 127.0.0.1", "Cambiar a la carpeta pub/sub",
                     "Conectado con 127.0.0.1 en el puerto " + port_})
        EXPECT_TRUE(text.contains(line)) << line.toStdString();
}

TEST_F(ServerDataFtp, RefusedFolderOrFileRaiseWithTheServerReplyTraced) {
    Start(LocalFtpServer::Plain);
    TraceFile trace(tlTrace);
    auto d = Data("TLS=N;CARPETA=pub");
    std::unique_ptr<QIODevice> stream;
    EXPECT_EQ(
        ErrorOf([&] { d->GetFileFromServerInt(stream, "nada.txt", "", false); }),
        "No se puede bajar el fichero nada.txt del servidor ftp 127.0.0.1 de la carpeta pub.");
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(
        trace.Text().contains("No se puede bajar el fichero nada.txt de la carpeta pub:\r\n550"));
    EXPECT_EQ(ErrorOf([&] { d->GetFileFromServerInt(stream, "f.txt", "nada", true); }),
              "No se puede cambiar a la carpeta pub/nada del servidor ftp 127.0.0.1");
    EXPECT_TRUE(trace.Text().contains("No se puede cambiar a la carpeta pub/nada:\r\n550"));
    EXPECT_FALSE(d->GetConnected());
}

TEST_F(ServerDataFtp, AnOpenConnectionStaysOpenAcrossFetches) {
    Start(LocalFtpServer::Plain);
    auto d = Data("TLS=N");
    d->SetConnected(true);
    ASSERT_TRUE(d->GetConnected());
    EXPECT_STREQ(d->Connection()->ClassName(), "TQelFtpConnection");
    EXPECT_EQ(Fetch(*d, "f.txt", "pub"), "contenido ftp");
    EXPECT_EQ(Fetch(*d, "g.txt", "/pub/sub"), "otro");
    EXPECT_TRUE(d->GetConnected());
    d->SetConnected(false);
    EXPECT_EQ(d->Connection(), nullptr);
}

TEST_F(ServerDataFtp, ARefusedLoginIsTracedPerPortAndShowsAtTheNextCommand) {
    Start(LocalFtpServer::Plain);
    TraceFile trace(tlTrace);
    auto d = Data("TLS=N", port_ + ";x;" + port_); // a port that does not resolve is skipped
    d->Passwd = "mala";
    EXPECT_EQ(ErrorOf([&] { Fetch(*d, "f.txt", "pub"); }),
              "No se puede cambiar a la carpeta pub del servidor ftp 127.0.0.1");
    const QString text = trace.Text();
    const QString refused = "No se puede conectar con 127.0.0.1 en el puerto " + port_ + " (530): ";
    EXPECT_EQ(text.count(refused), 1) << text.toStdString();
    EXPECT_FALSE(text.contains("mala"));
}

TEST_F(ServerDataFtp, TlsIsRequiredUnlessSwitchedOff) {
    Start(LocalFtpServer::Plain);
    TraceFile trace(tlTrace);
    auto d = Data("");
    EXPECT_FALSE(Exists(*d, "pub/f.txt"));
    EXPECT_TRUE(trace.Text().contains("No se puede conectar con 127.0.0.1 en el puerto " + port_));
    d->SetParams("tls=no");
    EXPECT_TRUE(Exists(*d, "pub/f.txt"));
}

TEST_F(ServerDataFtp, ExplicitTlsIsTheDefault) {
    Start(LocalFtpServer::Explicit);
    auto d = Data("CARPETA=pub");
    EXPECT_TRUE(Exists(*d, "f.txt"));
    // The server requires TLS: the refused login shows at the change of folder.
    d->SetParams("TLS=N;CARPETA=pub");
    EXPECT_EQ(ErrorOf([&] { Exists(*d, "f.txt"); }),
              "No se puede cambiar a la carpeta pub del servidor ftp 127.0.0.1");
}

TEST_F(ServerDataFtp, SslAsksForImplicitTlsOnPort990ByDefault) {
    Start(LocalFtpServer::Implicit);
    auto d = Data("SSL=S;CARPETA=pub");
    d->Esquema = qvtFTPS;
    EXPECT_TRUE(Exists(*d, "f.txt"));

    TraceFile trace(tlTrace);
    d->ServerPorts.clear();
    d->SetParams("SSL=S");
    EXPECT_FALSE(Exists(*d, "pub/f.txt"));
    EXPECT_EQ(d->ServerPorts, "990");
    EXPECT_TRUE(trace.Text().contains("No se puede conectar con 127.0.0.1 en el puerto 990 ("));
}

TEST_F(ServerDataFtp, TrafficTraceMasksThePassword) {
    Start(LocalFtpServer::Plain);
    TraceFile trace(tlAll);
    auto d = Data("TLS=N");
    EXPECT_TRUE(Exists(*d, "vacio.txt"));
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains(">> USER ana")) << text.toStdString();
    EXPECT_TRUE(text.contains(">> PASS ***"));
    EXPECT_TRUE(text.contains("##### Connect: 127.0.0.1:" + port_ + " #####"));
    EXPECT_TRUE(text.contains("##### SocketClose: 127.0.0.1 #####"));
    EXPECT_FALSE(text.contains(LocalFtpServer::Password));
}

// ---- Local and shared folders -------------------------------------------------------------------

class ServerDataFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFile(dir_.filePath("docs/a.txt"), "local"));
        ASSERT_TRUE(WriteFile(dir_.filePath("docs/sub/b.txt"), "sub"));
    }
    QTemporaryDir dir_;
};

TEST_F(ServerDataFile, ReadsAndChecksFilesOfALocalFolder) {
    TraceFile trace(tlInfo);
    const auto d = UrlToServerData(dir_.filePath("docs/a.txt"));
    ASSERT_NE(d, nullptr);
    std::unique_ptr<QIODevice> stream;
    EXPECT_TRUE(d->GetFileFromServerInt(stream, "a.txt", "", false));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->readAll(), "local");
    EXPECT_TRUE(d->GetFileFromServerInt(stream, "b.txt", "sub", false));
    EXPECT_EQ(stream->readAll(), "sub");
    EXPECT_TRUE(d->GetFileFromServerInt(stream, "a.txt", "", true));
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(d->GetFileFromServerInt(stream, "nada.txt", "", true));
    EXPECT_FALSE(d->GetFileFromServerInt(stream, "sub", "", true)); // a folder is no file

    const QString missing = dir_.filePath("docs/nada.txt");
    EXPECT_EQ(ErrorOf([&] { d->GetFileFromServerInt(stream, "nada.txt", "", false); }),
              "No se puede abrir el documento " + missing);
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(d->GetConnected());
    EXPECT_TRUE(trace.Text().contains("Documento local: " + dir_.filePath("docs/a.txt")));
}

// Linux has no share connection: a share address fails, even where the same path exists
// locally ("\\tmp\x" must not be read as /tmp/x).
struct ShareCase {
    const char* name;
    const char* address; // "@" stands for the temporary folder as a share path
    const char* subFolder;
    bool checkOnly;
    const char* share; // expected in the message
};

class ServerDataShare : public ServerDataFile, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ServerDataShare, AShareAddressFailsWithTheShareNamed) {
    const ShareCase& c = GetParam();
    const QStringList parts = dir_.path().split('/', Qt::SkipEmptyParts);
    ASSERT_GE(parts.size(), 2);
    const QString here = "\\\\" + parts.join('\\');
    const auto at = [&](const char* text) { return QString::fromUtf8(text).replace("@", here); };
    TraceFile trace(tlTrace);
    const auto d = UrlToServerData(at(c.address));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Esquema, qvtFILE);
    d->UserName = "ana";
    d->Passwd = "clave";
    std::unique_ptr<QIODevice> stream;
    const QString message = "No se puede conectar con la carpeta compartida " + at(c.share);
    EXPECT_EQ(ErrorOf([&] { d->GetFileFromServerInt(stream, "a.txt", c.subFolder, c.checkOnly); }),
              message);
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(d->GetConnected());
    d->TmpFolder = c.subFolder;
    EXPECT_EQ(ErrorOf([&] { d->SetConnected(true); }), message);
    EXPECT_FALSE(d->GetConnected());
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("Conectar con la carpeta compartida " + at(c.share)));
    EXPECT_FALSE(text.contains("Documento"));
    EXPECT_FALSE(text.contains("clave"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDataShare,
    ::testing::Values(ShareCase{"Fetch", "@\\docs\\a.txt", "", false, "@\\docs"},
                      ShareCase{"Check", "@\\docs\\a.txt", "", true, "@\\docs"},
                      ShareCase{"SubFolder", "@\\docs\\a.txt", "sub", false, "@\\docs\\sub"},
                      ShareCase{"HostOnly", "\\\\srv", "", false, "\\\\srv\\"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A description opened without a host and given one afterwards is refused all the same.
TEST_F(ServerDataFile, AHostGivenAfterOpeningIsRefusedToo) {
    const auto d = UrlToServerData(dir_.filePath("docs/a.txt"));
    ASSERT_NE(d, nullptr);
    d->SetConnected(true);
    ASSERT_TRUE(d->GetConnected());
    d->ServerNames = "srv";
    std::unique_ptr<QIODevice> stream;
    EXPECT_EQ(ErrorOf([&] { d->GetFileFromServerInt(stream, "a.txt", "", false); }),
              "No se puede conectar con la carpeta compartida \\\\srv\\" +
                  dir_.filePath("docs").mid(1).replace('/', '\\'));
    EXPECT_EQ(stream, nullptr);
}

// ---- Socket callbacks ---------------------------------------------------------------------------

TEST(ServerDataCallbacks, BuiltInTracingOnlyAtTheLevelAll) {
    TServerData d;
    {
        TraceFile trace(tlTrace);
        EXPECT_FALSE(d.OnSocketStatus());
        EXPECT_FALSE(d.OnSocketMonitor());
    }
    TraceFile trace(tlAll);
    ASSERT_TRUE(d.OnSocketStatus());
    ASSERT_TRUE(d.OnSocketMonitor());
    d.OnSocketStatus()(nullptr, ssrConnect, "h:21");
    d.OnSocketStatus()(nullptr, TSocketStatusReason(99), "x");
    d.OnSocketMonitor()(nullptr, false, QByteArray(130, 'a'));
    d.OnSocketMonitor()(nullptr, true, "Authorization: Basic YW5hOmNsYXZl\r\nPASS clave\r\n");
    d.OnSocketMonitor()(nullptr, false,
                        "ma\xc3\xb1"
                        "ana");
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains("##### Connect: h:21 #####"));
    EXPECT_TRUE(text.contains("##### ResolvingBegin: x #####"));
    EXPECT_TRUE(text.contains("<< " + QString(128, 'a') + "...\r\n"));
    EXPECT_TRUE(text.contains(">> Authorization: ***\r\nPASS ***"));
    EXPECT_TRUE(text.contains("<< ma??ana"));
    EXPECT_FALSE(text.contains("YW5h") || text.contains("clave"));

    int calls = 0;
    d.SetOnSocketStatus([&](TObject*, TSocketStatusReason, const QString&) { ++calls; });
    d.OnSocketStatus()(nullptr, ssrError, "");
    EXPECT_EQ(calls, 1);
}

} // namespace
