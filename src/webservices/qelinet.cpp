#include "webservices/qelinet.h"

#include "base/qelcompress.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"
#include "webservices/qelvooauth2.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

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

// The redirect codes of the accepted codes: such a reply is the answer, not followed.
QList<int> AcceptedRedirects(const TQelInetParams& params) {
    static const QRegularExpression separators("[;,\"]");
    QList<int> codes;
    for (const QString& token : params.AcceptedCodes.split(separators)) {
        bool ok = false;
        const int code = token.trimmed().toInt(&ok);
        if (ok && code >= 300 && code <= 399)
            codes << code;
    }
    return codes;
}

// Characters of each direction's log.
constexpr qsizetype kLogLimit = 1024 * 1024;

QString LeftOutText(qint64 characters) {
    return "\r\n[... " + QString::number(characters) +
           " caracteres más, no guardados en el registro]";
}

// The characters QString::fromUtf8 makes of `data`, without making them when it is UTF-8.
qsizetype Utf16Length(const QByteArray& data) {
    if (!data.isValidUtf8())
        return QString::fromUtf8(data).size();
    qsizetype n = 0;
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        n += (b & 0xC0) != 0x80; // a character's first byte
        n += b >= 0xF0;          // beyond the BMP: a surrogate pair
    }
    return n;
}

// The compressed body kept for the log: past it, a body is told by its size alone.
constexpr qsizetype kCompressedLogLimit = 16 * 1024 * 1024;

// The log's text of a compressed body (`size` bytes as it travelled, `data` their first ones;
// `encoding` as GetContentEncoding gives it): its inflated text, up to the log's limit, or what
// it was when it cannot be inflated.
QByteArray CompressedBodyLog(const QByteArray& data, qint64 size, int encoding) {
    const QByteArray kind = encoding == 2 ? "gzip" : "zlib";
    const QByteArray note =
        "[cuerpo comprimido con " + kind + " de " + QByteArray::number(size) + " bytes";
    if (size > data.size())
        return note + ", demasiado grande para descomprimirlo en el registro]";
    // A small body may inflate to any size: no more than the log keeps is inflated.
    QByteArray text;
    QString error;
    switch (InflateBounded(data, text, encoding == 2 ? cmGzipMem : cmZlibStream, kLogLimit * 4,
                           &error)) {
    case TInflateResult::Done:
        return text;
    case TInflateResult::TooLarge:
        return note + ", demasiado grande para descomprimirlo en el registro]";
    default:
        return note + " que no se puede descomprimir (" + error.toUtf8() + ")]";
    }
}

QString TooLargeText(const TQelInetParams& params, const QString& shownUrl) {
    return "La respuesta de la url " + Quoted(shownUrl) + " supera el tamaño máximo de " +
           QString::number(params.MaxResponseSize) + " bytes.";
}

// Headers longer than the transfer takes, in all or in one line.
QString HeadersTooLargeText(const THttpResponse& response, const QString& shownUrl) {
    return "Las cabeceras de la respuesta de la url " + Quoted(shownUrl) +
           " superan el tamaño máximo (" + response.ErrorText + ").";
}

// A compressed reply that cannot be inflated: one cut short says so.
QString InflateErrorText(TInflateResult result, const QString& error, const QString& shownUrl) {
    return "La respuesta comprimida de la url " + Quoted(shownUrl) +
           (result == TInflateResult::Truncated ? QStringLiteral(" está incompleta")
                                                : QStringLiteral(" no se puede descomprimir")) +
           " (" + error + ").";
}

QString DeadlineText(const TQelInetParams& params, const QString& shownUrl) {
    return "La petición a la url " + Quoted(shownUrl) + " no ha terminado en su plazo (" +
           QString::number(params.TotalTimeout / 1000.0, 'g', 6) + " s).";
}

// A transfer that failed before any reply, in the user's words: what went wrong, then the
// transfer library's own description (in English) as the technical detail.
QString TransferText(const THttpResponse& response, const QString& shownUrl) {
    QString causa;
    switch (response.Failure) {
    case nfConnect:
        causa = "no se puede conectar con el servidor";
        break;
    case nfTls:
        causa = "ha fallado la conexión segura (TLS) con el servidor";
        break;
    case nfTimeout:
        causa = "el servidor no ha respondido a tiempo";
        break;
    case nfLogin:
        causa = "el servidor no acepta el usuario o la contraseña";
        break;
    case nfAccessDenied:
        causa = "el servidor no permite el acceso";
        break;
    case nfNotFound:
        causa = "no se encuentra el recurso";
        break;
    case nfBadRequest:
        causa = "la dirección no es válida o su protocolo no está soportado";
        break;
    case nfRedirect:
        causa = "el servidor redirige la petición a otra dirección";
        break;
    case nfTruncated:
        causa = "la respuesta ha llegado incompleta";
        break;
    case nfAborted:
        causa = "se ha interrumpido la transferencia";
        break;
    default:
        causa = "ha fallado la comunicación";
        break;
    }
    QString texto = "Error al conectar con la url " + Quoted(shownUrl) + ": " + causa;
    const QString detalle = MaskSecrets(response.ErrorText).trimmed();
    if (!detalle.isEmpty())
        texto += " (" + detalle + ')';
    return texto + '.';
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
    r.TotalTimeoutMs = kDefaultTotalTimeoutMs;
    r.MaxBodyBytes = kDefaultMaxResponseSize;
    if (sent)
        *sent = r.Headers;
    THttpClient client;
    return client.Perform(r, response);
}

} // namespace

bool DefaultVerifySSL() {
    return GetVar("SSL_SIN_VERIFICAR").toUpper() != "S";
}

bool IsSecretHeader(const QString& name) {
    static const QRegularExpression secret(
        R"((?i)^\s*(?:Cookie|\S*(?:auth|key|token|secret|passw|pwd|clave|contrase|credencial)\S*)\s*$)");
    return secret.match(name).hasMatch();
}

namespace {

// Cheap tests of whether an expression of MaskSecrets could match a text at all. Every request
// and reply body passes there (a record of kilobytes each exchange), and the expressions cost
// more than the rest of its logging; a body seldom holds anything they look for. Each test errs
// towards "could": a character outside ASCII always could be one the expression takes
// caselessly (the Kelvin sign for "k", the long s for "s"), and every character that may end a
// line counts as a line end.

// The ASCII characters of a header line's name (and of "Cookie"), and those that may end a line.
constexpr unsigned char kNombre = 1, kFin = 2;
constexpr std::array<unsigned char, 128> kClases = [] {
    std::array<unsigned char, 128> t{};
    for (char c : std::string_view("!#$%&'*+.^_`|~-0123456789abcdefghijklmnopqrstuvwxyz"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        t[static_cast<unsigned char>(c)] = kNombre;
    for (char c : std::string_view("\n\r\v\f"))
        t[static_cast<unsigned char>(c)] = kFin;
    return t;
}();

bool FinDeLinea(char16_t c) {
    return c < 0x80 ? kClases[c] == kFin : c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool DeNombre(char16_t c) {
    return c >= 0x80 || kClases[c] == kNombre;
}

// Some line has the shape of a header line: from its start, characters of a name, then blanks
// or tabs and a colon (the lines of a signature's base64 text have none).
bool PodriaTenerCabecera(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype inicio = 0; inicio < n;) {
        qsizetype i = inicio;
        while (i < n && DeNombre(text[i].unicode()))
            ++i;
        if (i > inicio) {
            while (i < n && (text[i] == u' ' || text[i] == u'\t'))
                ++i;
            if (i < n && text[i] == u':')
                return true;
        }
        while (i < n && !FinDeLinea(text[i].unicode()))
            ++i;
        inicio = i + 1;
    }
    return false;
}

// Some occurrence of `marca` follows one of `nombres` (ASCII, lower case; compared without case,
// a character outside ASCII matching anything).
template <size_t N>
bool PodriaSeguir(QStringView text, char16_t marca, const std::array<QLatin1String, N>& nombres) {
    for (qsizetype i = text.indexOf(QChar(marca)); i >= 0; i = text.indexOf(QChar(marca), i + 1)) {
        for (const QLatin1String nombre : nombres) {
            const qsizetype largo = nombre.size();
            if (largo > i)
                continue;
            const QStringView antes = text.sliced(i - largo, largo);
            bool igual = true;
            for (qsizetype k = 0; k < largo && igual; ++k) {
                const char16_t c = antes[k].unicode();
                igual = c >= 0x80 ||
                        (c >= u'A' && c <= u'Z' ? c + 32 : c) == char16_t(nombre[k].unicode());
            }
            if (igual)
                return true;
        }
    }
    return false;
}

// The secret fields of a form body and of a JSON body, named once for MaskSecrets' expressions
// and for the cheap tests above.
constexpr std::array kCamposForm = {QLatin1String("password"),      QLatin1String("client_secret"),
                                    QLatin1String("refresh_token"), QLatin1String("access_token"),
                                    QLatin1String("id_token"),      QLatin1String("code"),
                                    QLatin1String("code_verifier")};
constexpr std::array kCamposJson = {QLatin1String("access_token"), QLatin1String("refresh_token"),
                                    QLatin1String("id_token"), QLatin1String("client_secret"),
                                    QLatin1String("password")};

template <size_t N> QString Alternativas(const std::array<QLatin1String, N>& nombres) {
    QStringList lista;
    for (const QLatin1String nombre : nombres)
        lista << nombre;
    return lista.join(u'|');
}

} // namespace

QString MaskSecrets(const QString& text) {
    // A header line's name: the characters HTTP allows in it.
    static const QRegularExpression auth(
        R"((?im)^(Cookie[ \t]*:|[!#$%&'*+.^_`|~0-9a-z-]*(?:auth|key|token|secret|passw|pwd|clave|contrase|credencial)[!#$%&'*+.^_`|~0-9a-z-]*[ \t]*:)[^\r\n]*)");
    static const QRegularExpression form(QStringLiteral(R"((?i)(^|[&?\s])()") +
                                         Alternativas(kCamposForm) +
                                         QStringLiteral(R"()=[^&\s]*)"));
    static const QRegularExpression json(QStringLiteral(R"re((?i)"()re") +
                                         Alternativas(kCamposJson) +
                                         QStringLiteral(R"re()"(\s*:\s*)"(?:[^"\\]|\\.)*"?)re"));
    static const QRegularExpression urlPassword(R"(((?:https?|ftps?)://[^/:@\s]*:)[^@/\s]*@)");
    QString masked = text;
    if (PodriaTenerCabecera(masked))
        masked.replace(auth, "\\1 ***");
    // A field's name just before "=" or before the quote that closes it. A JSON value is a whole
    // string literal, escaped quotes included, up to its closing quote (or the text's end).
    if (PodriaSeguir(masked, u'=', kCamposForm))
        masked.replace(form, "\\1\\2=***");
    if (PodriaSeguir(masked, u'"', kCamposJson))
        masked.replace(json, "\"\\1\"\\2\"***\"");
    if (masked.contains(u'@') && masked.contains(QStringLiteral("://")))
        masked.replace(urlPassword, "\\1***@");
    return masked;
}

namespace {

// Masks the value of every line of `text` (lines end at "\n") that starts with `name` in any case,
// then blanks or tabs and a colon: what follows the colon up to the line's end ("\r" or "\n")
// becomes " ***". A scan instead of an expression made for each name and call: the exchange's
// log passes here for every block of every request.
void MaskHeaderLines(QString& text, QStringView name) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (end - start > name.size() &&
            QStringView(text).mid(start, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            qsizetype p = start + name.size();
            while (p < end && (text.at(p) == u' ' || text.at(p) == u'\t'))
                ++p;
            if (p < end && text.at(p) == u':') {
                ++p;
                qsizetype valueEnd = p;
                while (valueEnd < end && text.at(valueEnd) != u'\r')
                    ++valueEnd;
                static constexpr QStringView kMask = u" ***";
                text.replace(p, valueEnd - p, kMask.data(), kMask.size());
                end += kMask.size() - (valueEnd - p);
            }
        }
        start = end + 1;
    }
}

} // namespace

QString MaskSecrets(const QString& text, const QStringList& headers, const QStringList& values) {
    QString masked = MaskSecrets(text);
    for (const QString& header : headers) {
        const QString name = header.trimmed();
        if (!name.isEmpty())
            MaskHeaderLines(masked, name);
    }
    // The longest first: a secret that holds another is masked whole.
    QStringList sorted = values;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : sorted)
        if (value.size() >= 3)
            masked.replace(value, QStringLiteral("***"));
    return masked;
}

QStringList AuthSecrets(const TSAuth* auth) {
    QStringList secrets;
    if (!auth)
        return secrets;
    secrets << auth->Password();
    if (const auto* oauth = qobject_cast<const TSOAuth2*>(auth))
        secrets << oauth->ReadAccessToken() << oauth->ReadRefreshToken() << oauth->ClientSecret;
    secrets.removeAll(QString());
    return secrets;
}

TQelInetParams::TQelInetParams() {
    Reset();
}

TQelInetParams::~TQelInetParams() = default;

void TQelInetParams::Reset() {
    IOTimeout = 0;
    ConnectTimeout = 0;
    TotalTimeout = kDefaultTotalTimeoutMs;
    MaxResponseSize = kDefaultMaxResponseSize;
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
    OnProgress = nullptr;
    SecretHeaders.clear();
    SecretValues.clear();
    ErrorText.clear();
    RaiseOnError = false;
    SentLog.clear();
    ReceivedLog.clear();
    Auth = nullptr;
    Client = nullptr;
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
    // One pass: a reply may bring tens of thousands of lines.
    lines.removeIf(
        [](const QString& line) { return line.trimmed().isEmpty() || line.startsWith(QChar(0)); });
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
        QByteArray raw;
        // A buffer's bytes are taken as they are, not copied (a body of megabytes).
        if (auto* buffer = qobject_cast<QBuffer*>(params.RequestBody);
            buffer && buffer->isReadable()) {
            raw = buffer->data();
            buffer->seek(raw.size());
        } else {
            if (!params.RequestBody->isSequential())
                params.RequestBody->seek(0);
            raw = params.RequestBody->readAll();
        }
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
        request.MaxBodyBytes = params.MaxResponseSize;
        request.AcceptedRedirects = AcceptedRedirects(params);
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
        // The logs keep the first kLogLimit characters of each direction: a large body is
        // stored whole only once, as the exchange's data.
        qint64 sentLeftOut = 0, receivedLeftOut = 0;
        const auto logText = [&](bool sent, const QByteArray& data) {
            QString& log = sent ? params.SentLog : params.ReceivedLog;
            qint64& leftOut = sent ? sentLeftOut : receivedLeftOut;
            // Past the limit, with nobody else told, a block is only counted: the rest of a
            // request of megabytes is neither converted nor searched for secrets.
            if (log.size() >= kLogLimit && !params.OnLog && !TraceEnabled(tlAll)) {
                leftOut += Utf16Length(data);
                return;
            }
            // The authentication's secrets as they are now: a token renewed on the way too.
            const QString text = MaskSecrets(QString::fromUtf8(data), params.SecretHeaders,
                                             params.SecretValues + AuthSecrets(params.Auth));
            if (params.OnLog)
                params.OnLog(sent ? 1 : 0, text);
            const qsizetype room = std::max<qsizetype>(kLogLimit - log.size(), 0);
            if (room > 0) {
                // Room for the whole log at once: a large body comes in many pieces.
                if (log.capacity() < kLogLimit && log.size() + text.size() > 64 * 1024)
                    log.reserve(kLogLimit + 4096);
                log += room < text.size() ? QStringView(text).left(room) : QStringView(text);
            }
            leftOut += std::max<qsizetype>(text.size() - room, 0);
            if (TraceEnabled(tlAll))
                Trace(tlAll, (sent ? ">>>>" : "<<<<") + text);
        };
        // A compressed body is logged as its text, never as its bytes read as text: it is
        // gathered as it travels and inflated when its message ends (the next message's
        // headers or the end of the transfer).
        struct Compressed {
            bool EncodingSeen = false; // the message's first Content-Encoding line was read
            int Encoding = 0;          // GetContentEncoding of the message's headers
            QByteArray Body;
            qint64 Size = 0;
        } compressed[2]; // received, sent
        const auto flushBody = [&](bool sent) {
            Compressed& c = compressed[sent ? 1 : 0];
            if (c.Size == 0)
                return;
            logText(sent, CompressedBodyLog(c.Body, c.Size, c.Encoding));
            c.Body.clear();
            c.Size = 0;
        };
        request.OnTraffic = [&](bool sent, bool isBody, const QByteArray& data) {
            Compressed& c = compressed[sent ? 1 : 0];
            if (!isBody) {
                flushBody(sent);
                // A sent message's headers come as one block, a received one's a line at a time
                // from its status line on.
                // Each line is looked at once: the first Content-Encoding line decides.
                if (sent || data.startsWith("HTTP/")) {
                    c.EncodingSeen = false;
                    c.Encoding = 0;
                }
                for (const QByteArray& line : data.split('\n')) {
                    if (c.EncodingSeen)
                        break;
                    const QString header = QString::fromLatin1(line).trimmed();
                    if (header.startsWith(QLatin1String("CONTENT-ENCODING:"),
                                          Qt::CaseInsensitive)) {
                        c.Encoding = params.GetContentEncoding({header});
                        c.EncodingSeen = true;
                    }
                }
                logText(sent, data);
            } else if (c.Encoding == 1 || c.Encoding == 2) {
                // Beyond the limit the size is still counted for the note.
                if (c.Body.size() < kCompressedLogLimit)
                    c.Body += data;
                c.Size += data.size();
            } else {
                logText(sent, data);
            }
        };
        request.OnProgress = params.OnProgress;
        const auto noteLeftOut = [&] {
            flushBody(true);
            flushBody(false);
            if (sentLeftOut > 0)
                params.SentLog += LeftOutText(sentLeftOut);
            if (receivedLeftOut > 0)
                params.ReceivedLog += LeftOutText(receivedLeftOut);
            sentLeftOut = receivedLeftOut = 0;
        };

        std::optional<THttpClient> own;
        THttpClient& client = params.Client ? *params.Client : own.emplace();
        bool renewed = false;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // The deadline covers every attempt.
            if (params.TotalTimeout > 0) {
                const qint64 left = params.TotalTimeout - clock.elapsed();
                if (left <= 0)
                    throw Exception(DeadlineText(params, shown));
                request.TotalTimeoutMs = int(left);
            }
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
            noteLeftOut();
            if (response.Failure != nfNone) {
                // What the reply said before it failed is kept.
                params.ResponseHeaders = response.Headers;
                RemoveEmptyLines(params.ResponseHeaders);
                if (response.Failure == nfTooLarge)
                    throw Exception(TooLargeText(params, shown));
                if (response.Failure == nfDeadline)
                    throw Exception(DeadlineText(params, shown));
                if (response.Failure == nfHeadersTooLarge)
                    throw Exception(HeadersTooLargeText(response, shown));
                throw Exception(TransferText(response, shown));
            }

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
                    // A small compressed reply may inflate to any size: the inflater (on the
                    // compression worker) stops at the cap, whatever the body's headers and
                    // trailer say.
                    QByteArray inflated;
                    QString error;
                    const TInflateResult result = DecompressBounded(
                        reply.data(), inflated, nullptr, 10,
                        encoding == 2 ? cmGzipMem : cmZlibStream,
                        params.MaxResponseSize > 0 ? params.MaxResponseSize : -1, &error);
                    if (result == TInflateResult::TooLarge)
                        throw Exception(TooLargeText(params, shown));
                    if (result != TInflateResult::Done)
                        throw Exception(InflateErrorText(result, error, shown));
                    params.ResponseStream->write(inflated);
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
