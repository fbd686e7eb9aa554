#include "webservices/qelinet.h"

#include "base/qelcompress.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"
#include "webservices/qelvooauth2.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The address as trace lines and messages may show it: a password becomes "***".
QString ShownUrl(const QString& url) {
    QUrl u(url);
    if (!u.isValid() || u.password().isEmpty())
        return url;
    u.setPassword("***");
    return u.toString();
}

QString Quoted(const QString& text) {
    return '"' + text + '"';
}

QString RequestLine(const QString& method, const QString& url, const QString& version) {
    const QUrl u(url);
    QString path = u.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = "/";
    if (u.hasQuery())
        path += '?' + u.query(QUrl::FullyEncoded);
    return method + ' ' + path + " HTTP/" + version;
}

QString Cut(const QString& text, int length) {
    return text.size() > length ? text.left(length) + "..." : text;
}

// The exchange of one form post.
THttpResponse DoPostForm(const QString& url, const QByteArray& formData, QIODevice* response,
                         const QString& userName, const QString& password, QStringList* sent) {
    THttpRequest r;
    r.Method = "POST";
    r.Url = url;
    r.Headers << "Content-Type: application/x-www-form-urlencoded";
    r.Body = formData;
    r.UserName = userName;
    r.Password = password;
    r.Tls.VerifyPeer = r.Tls.VerifyHost = DefaultVerifySSL();
    if (sent)
        *sent = r.Headers;
    THttpClient client;
    return client.Perform(r, response);
}

} // namespace

bool DefaultVerifySSL() {
    return GetVar("SSL_SIN_VERIFICAR").toUpper() != "S";
}

QString MaskSecrets(const QString& text) {
    static const QRegularExpression auth(R"((?im)^((?:Proxy-)?Authorization:)[^\r\n]*)");
    static const QRegularExpression form(
        R"((?i)(^|[&?\s])(password|client_secret|refresh_token|access_token|id_token|code|code_verifier)=[^&\s]*)");
    static const QRegularExpression json(
        R"re((?i)"(access_token|refresh_token|id_token|client_secret|password)"(\s*:\s*)"[^"]*")re");
    static const QRegularExpression urlPassword(R"(((?:https?|ftps?)://[^/:@\s]*:)[^@/\s]*@)");
    QString masked = text;
    masked.replace(auth, "\\1 ***");
    masked.replace(form, "\\1\\2=***");
    masked.replace(json, "\"\\1\"\\2\"***\"");
    masked.replace(urlPassword, "\\1***@");
    return masked;
}

TQelInetParams::TQelInetParams() {
    Reset();
}

TQelInetParams::~TQelInetParams() = default;

void TQelInetParams::Reset() {
    IOTimeout = 0;
    ConnectTimeout = 0;
    HTTPVersion = "1.1";
    URL.clear();
    Method = "GET";
    RequestHeaders.clear();
    RequestBody = nullptr;
    VerifySSLCertificate = DefaultVerifySSL();
    ResultCode.clear();
    ResultText.clear();
    ResponseHeaders.clear();
    ResponseStream = nullptr;
    OnLog = nullptr;
    ErrorText.clear();
    RaiseOnError = false;
    SentLog.clear();
    ReceivedLog.clear();
    Auth = nullptr;
}

int TQelInetParams::GetContentEncoding(const QStringList& headers) const {
    for (const QString& line : headers) {
        if (!line.toUpper().startsWith("CONTENT-ENCODING:"))
            continue;
        const QString value = line.mid(17).trimmed().toUpper();
        if (value.startsWith("COMPRESS"))
            return 1;
        if (value.startsWith("GZIP"))
            return 2;
        if (value.startsWith("IDENTITY"))
            return 0;
        return 3;
    }
    return 0;
}

bool TQelInetParams::IsAcceptedCode(const QString& code) const {
    static const QRegularExpression separators("[;,]");
    const QString wanted = code.trimmed();
    for (QString token : AcceptedCodes.split(separators)) {
        token = token.trimmed();
        if (token.size() >= 2 && token.startsWith('"') && token.endsWith('"'))
            token = token.mid(1, token.size() - 2).trimmed();
        if (!token.isEmpty() && token == wanted)
            return true;
    }
    return false;
}

int FindHeader(const QStringList& lines, const QString& name, QString* value) {
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!line.startsWith(name))
            continue;
        const QString rest = line.mid(name.size()).trimmed();
        if (!rest.startsWith(':'))
            continue;
        if (value)
            *value = rest.mid(1).trimmed();
        return i;
    }
    return -1;
}

void SetHeader(QStringList& lines, const QString& name, const QString& value) {
    const int i = FindHeader(lines, name);
    if (i >= 0)
        lines[i] = name + ": " + value;
    else
        lines << name + ": " + value;
}

void RemoveEmptyLines(QStringList& lines) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].trimmed().isEmpty() || lines[i].startsWith(QChar(0)))
            lines.removeAt(i);
}

bool GetInetResource(TQelInetParams& params) {
    const QString shown = ShownUrl(params.URL);
    Trace(tlTrace, "GetInetResource(" + shown + ")...");
    params.ResultCode.clear();
    params.ResultText.clear();
    params.ResponseHeaders.clear();
    params.ErrorText.clear();
    const QString method = params.Method.trimmed().toUpper();

    // The body is prepared once and sent whole by every attempt, so a repeat after 401 sends it
    // again from its start.
    QByteArray body;
    if (params.RequestBody) {
        const int encoding = params.GetContentEncoding(params.RequestHeaders);
        if (encoding == 3)
            throw Exception("Tipo de compresión de salida desconocida");
        if (!params.RequestBody->isSequential())
            params.RequestBody->seek(0);
        const QByteArray raw = params.RequestBody->readAll();
        if (encoding == 0)
            body = raw;
        else
            CompressString(raw, nullptr, 10, encoding == 2 ? cmGzipMem : cmZlibStream, body);
    }

    bool done = false;
    try {
        if (method != "GET" && method != "POST" && method != "PUT" && method != "HEAD")
            throw Exception("GetInetResource(" + shown + "): método " + params.Method +
                            " no soportado.");
        THttpRequest request;
        request.Url = params.URL;
        request.Method = method;
        request.ConnectTimeoutMs = params.ConnectTimeout;
        request.IoTimeoutMs = params.IOTimeout;
        request.HttpVersion = params.HTTPVersion;
        request.Headers = params.RequestHeaders;
        request.Body = body;
        request.Tls.VerifyPeer = params.VerifySSLCertificate;
        request.Tls.VerifyHost = params.VerifySSLCertificate;

        TSOAuth2* oauth = qobject_cast<TSOAuth2*>(params.Auth);
        if (auto* basic = qobject_cast<TSAuthBasic*>(params.Auth)) {
            request.UserName = basic->UserName();
            request.Password = basic->Password();
        } else if (auto* cert = qobject_cast<TSAuthCert*>(params.Auth)) {
            const TSAuthCertData data = GetAuthCertData(cert->Cert());
            if (!data.IsEmpty()) {
                request.Tls.ClientPkcs12 = data.Pkcs12;
                request.Tls.ClientPkcs12File = data.FileName;
                request.Tls.ClientPkcs12Password = data.Password;
                Trace(tlTrace, "...CertPFX assigned...");
            }
        }
        request.OnTraffic = [&params](bool sent, const QByteArray& data) {
            const QString text = MaskSecrets(QString::fromUtf8(data));
            if (params.OnLog)
                params.OnLog(sent ? 1 : 0, text);
            if (sent) {
                params.SentLog += text;
                Trace(tlAll, ">>>>" + text);
            } else {
                params.ReceivedLog += text;
                Trace(tlAll, "<<<<" + text);
            }
        };

        THttpClient client;
        bool renewed = false;
        for (;;) {
            if (oauth) {
                QString token = oauth->ReadAccessToken();
                if (token.isEmpty() && !renewed) {
                    renewed = true;
                    RefreshAccessToken(*oauth, token);
                }
                if (token.isEmpty())
                    Trace(tlWarning,
                          "GetInetResource OAuth2: no se puede refrescar el AccessToken");
                if (oauth->GetTokenType() == sttBearer)
                    SetHeader(request.Headers, "Authorization", "Bearer " + token);
                else
                    Trace(tlWarning, "GetInetResource OAuth2: TokenType no puesto");
            }
            if (method != "HEAD") {
                Trace(tlTrace, ">>>>> Request >>>>>");
                Trace(tlTrace, RequestLine(method, params.URL, params.HTTPVersion));
            }
            // Each attempt's body is kept apart: only the answer that counts reaches the stream.
            QBuffer reply;
            reply.open(QIODevice::ReadWrite);
            const THttpResponse response =
                client.Perform(request, method == "HEAD" ? nullptr : &reply);
            if (response.Failure != nfNone)
                throw Exception(MaskSecrets(response.ErrorText));

            Trace(tlTrace, "<<<<< Response <<<<<");
            Trace(tlTrace, "HTTP/" + response.HttpVersion + ' ' +
                               QString::number(response.StatusCode) + ' ' + response.StatusText);
            for (const QString& line : response.Headers)
                Trace(tlTrace, line);
            if (params.ResponseStream)
                Trace(tlTrace, QString::number(reply.size()) + " bytes recibidos.");
            else if (method != "HEAD")
                Trace(tlTrace, "Datos recibidos: " +
                                   MaskSecrets(Cut(QString::fromUtf8(reply.data()), 1024)));

            const int code = response.StatusCode;
            params.ResultCode = QString::number(code);
            params.ResultText = response.StatusText;
            params.ResponseHeaders = response.Headers;
            RemoveEmptyLines(params.ResponseHeaders);
            if (code == 401) {
                params.ErrorText = "No tiene privilegios para acceder la url " + Quoted(shown) +
                                   " (resultado 401).";
                if (oauth && !renewed) {
                    // The next attempt finds no token and renews it, once.
                    oauth->SetAccessToken(QString());
                    continue;
                }
            } else if (code == 200 || params.IsAcceptedCode(params.ResultCode)) {
                done = true;
            } else if (code == 404) {
                params.ErrorText =
                    "No se ha encontrado la url " + Quoted(shown) + " (resultado 404).";
            } else {
                params.ErrorText = "Error en la petición a la url " + Quoted(shown) +
                                   " (resultado " + params.ResultCode + ").";
            }

            if (params.ResponseStream && method != "HEAD") {
                const int encoding = params.GetContentEncoding(response.Headers);
                if (encoding == 3)
                    throw Exception("Compresión de entrada desconocida");
                if (encoding == 0) {
                    params.ResponseStream->write(reply.data());
                } else {
                    reply.seek(0);
                    DecompressStream(&reply, params.ResponseStream, nullptr, 10,
                                     encoding == 2 ? cmGzipMem : cmZlibStream);
                }
            }
            break;
        }
        if (done)
            params.ErrorText.clear();
    } catch (const Exception& e) {
        done = false;
        Trace(tlWarning, "GetInetResource excepción: " + e.Message());
        params.ErrorText = e.Message();
    }
    if (done) {
        Trace(tlTrace, "...GetInetResource OK");
    } else {
        Trace(tlWarning, "...GetInetResource: No se puede bajar la url '" + shown + "'.");
        if (params.RaiseOnError && !params.ErrorText.isEmpty())
            throw Exception(params.ErrorText);
    }
    return done;
}

int PostForm(const QString& url, const QByteArray& formData, QIODevice* response,
             const QString& userName, const QString& password, QString* error) {
    const THttpResponse r = DoPostForm(url, formData, response, userName, password, nullptr);
    if (r.Failure != nfNone) {
        if (error)
            *error = MaskSecrets(r.ErrorText);
        return 0;
    }
    return r.StatusCode;
}

bool PostURL(const QString& url, const QByteArray& formData, QIODevice* response,
             const QString& userName, const QString& password) {
    QStringList sent;
    const THttpResponse r = DoPostForm(url, formData, response, userName, password, &sent);
    if (r.Failure == nfNone && r.StatusCode == 200)
        return true;
    const QString status = r.Failure == nfNone ? QString::number(r.StatusCode) : QString("0");
    const QString text = r.Failure == nfNone ? r.StatusText : r.ErrorText;
    Trace(tlInfo, MaskSecrets("PostURL(" + url + ", " + QString::fromUtf8(formData) +
                              "): " + status + ": " + text));
    if (!userName.isEmpty())
        sent << "Authorization: Basic";
    Trace(tlInfo, MaskSecrets("Headers env: " + sent.join("\r\n")));
    Trace(tlInfo, "Headers rec: " + r.Headers.join("\r\n"));
    if (response && response->size() > 0 && !response->isSequential()) {
        const qint64 pos = response->pos();
        response->seek(0);
        Trace(tlInfo, MaskSecrets("Datos rec: " + QString::fromUtf8(response->readAll())));
        response->seek(pos);
    }
    return false;
}
