#include "platform/net/http.h"

#include "platform/certstore/opensslinit.h"

#include "platform/rtl/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace {

// libcurl is initialised once per process, before the first handle, and cleaned up at exit.
class CurlGlobal {
public:
    CurlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
    ~CurlGlobal() {
        if (code_ == CURLE_OK)
            curl_global_cleanup();
    }
    CURLcode Code() const noexcept { return code_; }

private:
    CURLcode code_;
};

void EnsureCurlGlobal() {
    static const CurlGlobal global;
    if (global.Code() != CURLE_OK)
        throw Exception(QString("curl_global_init: ") + curl_easy_strerror(global.Code()));
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// A header list that frees itself; curl_slist_append returns a new head or null on failure.
class CurlSlist {
public:
    void Append(const QByteArray& line) {
        curl_slist* head = curl_slist_append(list_.get(), line.constData());
        if (!head)
            throw std::bad_alloc();
        list_.release();
        list_.reset(head);
    }
    curl_slist* Get() const noexcept { return list_.get(); }

private:
    std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

// State shared with the C callbacks of one transfer. A callback never lets an exception escape
// into libcurl: it stores it, asks libcurl to stop, and Perform raises it after the call.
struct Transfer {
    const THttpRequest* request = nullptr;
    THttpResponse* response = nullptr;
    CURL* handle = nullptr;
    QIODevice* out = nullptr;
    // No body wanted: FTP and file:// also pass their size lines to the body callback then.
    bool noBody = false;
    // Body source.
    QIODevice* in = nullptr;
    qint64 inStart = 0;
    const QByteArray* inBytes = nullptr;
    qint64 inPos = 0;

    std::exception_ptr error;
    QString abortReason;
    // FTP reply being collected (a multi-line reply ends with "code " + text).
    QStringList replyLines;
    QString replyCode;
    bool headerAfterFold = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        if (t->noBody)
            return n;
        if (t->request->BodyOnlyOnSuccess && t->response->IsHttp) {
            long code = 0;
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200 || code >= 300)
                return n; // an error page is not the file: read and drop it
        }
        if (!t->out) {
            t->response->Body.append(data, qsizetype(n));
            return n;
        }
        qint64 done = 0;
        while (done < qint64(n)) {
            const qint64 w = t->out->write(data + done, qint64(n) - done);
            if (w <= 0) {
                t->abortReason = "Cannot write the received data: " + t->out->errorString();
                return CURL_WRITEFUNC_ERROR;
            }
            done += w;
        }
        return n;
    } catch (...) {
        t->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const qint64 room = qint64(size * count);
    try {
        if (t->in) {
            const qint64 r = t->in->read(buffer, room);
            if (r < 0) {
                t->abortReason = "Cannot read the request body: " + t->in->errorString();
                return CURL_READFUNC_ABORT;
            }
            return size_t(r);
        }
        const qint64 left = t->inBytes->size() - t->inPos;
        const qint64 r = std::min(left, room);
        std::memcpy(buffer, t->inBytes->constData() + t->inPos, size_t(r));
        t->inPos += r;
        return size_t(r);
    } catch (...) {
        t->error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Rewinds the body when libcurl must send it again (a redirect that keeps the method, an
// authorisation round).
int OnSeek(void* user, curl_off_t offset, int origin) noexcept {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    if (t->in) {
        if (t->in->isSequential())
            return CURL_SEEKFUNC_CANTSEEK;
        return t->in->seek(t->inStart + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
    if (offset < 0 || offset > t->inBytes->size())
        return CURL_SEEKFUNC_FAIL;
    t->inPos = offset;
    return CURL_SEEKFUNC_OK;
}

bool IsReplyStart(const QString& line) {
    return line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit() &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

void CollectFtpReply(Transfer& t, const QString& line) {
    if (!t.replyCode.isEmpty()) { // inside a multi-line reply
        t.replyLines << line;
        if (line.startsWith(t.replyCode + ' ')) {
            t.response->LastReply = t.replyLines.join("\r\n");
            t.replyCode.clear();
        }
        return;
    }
    if (!IsReplyStart(line))
        return; // the library's own lines (the size it learnt, ...) are no server reply
    if (line.size() > 3 && line[3] == '-') {
        t.replyCode = line.left(3);
        t.replyLines = QStringList{line};
    } else {
        t.response->LastReply = line;
    }
}

void CollectHttpHeader(Transfer& t, const QString& line) {
    THttpResponse& r = *t.response;
    if (line.startsWith("HTTP/")) {
        // A new reply (after a redirect or an interim 100): only the last one's headers count.
        r.Headers.clear();
        const QStringList parts = line.split(' ');
        r.HttpVersion = parts.value(0).mid(5);
        r.StatusCode = parts.value(1).toInt();
        r.StatusText = parts.mid(2).join(' ');
        return;
    }
    if (line.isEmpty())
        return;
    if ((line[0] == ' ' || line[0] == '\t') && !r.Headers.isEmpty()) {
        r.Headers.last() += ' ' + line.trimmed();
        return;
    }
    r.Headers << line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        QByteArray bytes(data, qsizetype(n));
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        // Header bytes are Latin-1 by the protocol; UTF-8 would garble a stray 8-bit byte.
        const QString line = QString::fromLatin1(bytes);
        if (t->response->IsHttp)
            CollectHttpHeader(*t, line);
        else
            CollectFtpReply(*t, line);
        return n;
    } catch (...) {
        t->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    if (t->error)
        return 0;
    try {
        switch (type) {
        case CURLINFO_HEADER_OUT:
        case CURLINFO_DATA_OUT:
            t->request->OnTraffic(true, QByteArray(data, qsizetype(size)));
            break;
        case CURLINFO_HEADER_IN:
        case CURLINFO_DATA_IN:
            t->request->OnTraffic(false, QByteArray(data, qsizetype(size)));
            break;
        default:
            break;
        }
    } catch (...) {
        // The debug callback cannot stop the transfer; the progress callback does it next.
        t->error = std::current_exception();
    }
    return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(user)->error ? 1 : 0;
}

TNetFailure FailureOf(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return nfNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return nfConnect;
    case CURLE_LOGIN_DENIED:
        return nfLogin;
    case CURLE_REMOTE_ACCESS_DENIED:
        return nfAccessDenied;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return nfNotFound;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return nfTls;
    case CURLE_OPERATION_TIMEDOUT:
        return nfTimeout;
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return nfAborted;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
        return nfBadRequest;
    default:
        return nfOther;
    }
}

// Applies one option; a refused option is a programming or build fault, so it raises.
template <class T> void Set(CURL* h, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(h, option, value);
    if (code != CURLE_OK)
        throw Exception(QString("curl_easy_setopt(%1): %2")
                            .arg(int(option))
                            .arg(QString::fromUtf8(curl_easy_strerror(code))));
}

long HttpVersionOption(const QString& version) {
    if (version == "1.0")
        return CURL_HTTP_VERSION_1_0;
    if (version == "2" || version == "2.0")
        return CURL_HTTP_VERSION_2TLS;
    return CURL_HTTP_VERSION_1_1;
}

bool HasHeader(const QStringList& lines, const QString& name) {
    for (const QString& line : lines)
        if (line.section(':', 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString THttpResponse::Header(const QString& name) const {
    for (const QString& line : Headers)
        if (line.section(':', 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.section(':', 1).trimmed();
    return QString();
}

struct THttpClient::Impl {
    CurlEasy handle;
};

THttpClient::THttpClient() : impl_(std::make_unique<Impl>()) {
    EnsureCurlGlobal();
    impl_->handle.reset(curl_easy_init());
    if (!impl_->handle)
        throw Exception("curl_easy_init failed");
}

THttpClient::~THttpClient() = default;

THttpResponse THttpClient::Perform(const THttpRequest& request, QIODevice* bodyOut) {
    CURL* h = impl_->handle.get();
    curl_easy_reset(h); // keeps the open connections and caches, forgets the last options

    THttpResponse response;
    const QString scheme = QUrl(request.Url).scheme().toLower();
    response.IsHttp = scheme == "http" || scheme == "https";

    Transfer t;
    t.request = &request;
    t.response = &response;
    t.handle = h;
    t.out = bodyOut;

    const QByteArray url = request.Url.toUtf8();
    const QByteArray method = request.Method.trimmed().toUpper().toUtf8();
    const QByteArray user = request.UserName.toUtf8();
    const QByteArray password = request.Password.toUtf8();
    const QByteArray proxy = request.Proxy.toUtf8();
    const QByteArray caFile = QFile::encodeName(request.Tls.CaFile);
    const QByteArray certFile = QFile::encodeName(request.Tls.ClientPkcs12File);
    const QByteArray certPassword = request.Tls.ClientPkcs12Password.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CurlSlist headers;

    Set(h, CURLOPT_URL, url.constData());
    Set(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
    Set(h, CURLOPT_ERRORBUFFER, errorBuffer);
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_PROXY, proxy.constData()); // "" switches off the environment's proxy
    Set(h, CURLOPT_WRITEFUNCTION, &OnWrite);
    Set(h, CURLOPT_WRITEDATA, &t);
    Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(h, CURLOPT_HEADERDATA, &t);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(h, CURLOPT_XFERINFODATA, &t);
    Set(h, CURLOPT_NOPROGRESS, 0L);
    if (request.OnTraffic) {
        Set(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
        Set(h, CURLOPT_DEBUGDATA, &t);
        Set(h, CURLOPT_VERBOSE, 1L);
    }

    if (request.ConnectTimeoutMs > 0)
        Set(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.ConnectTimeoutMs));
    if (request.TotalTimeoutMs > 0)
        Set(h, CURLOPT_TIMEOUT_MS, long(request.TotalTimeoutMs));
    if (request.IoTimeoutMs > 0) {
        Set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        Set(h, CURLOPT_LOW_SPEED_TIME, long((request.IoTimeoutMs + 999) / 1000));
    }

    if (request.FollowRedirects) {
        Set(h, CURLOPT_FOLLOWLOCATION, 1L);
        Set(h, CURLOPT_MAXREDIRS, long(request.MaxRedirects));
        Set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (!request.UserName.isEmpty()) {
        Set(h, CURLOPT_USERNAME, user.constData());
        Set(h, CURLOPT_PASSWORD, password.constData());
        if (response.IsHttp)
            Set(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }

    // TLS: the same settings serve https, ftps and explicit TLS on ftp.
    Set(h, CURLOPT_SSL_VERIFYPEER, request.Tls.VerifyPeer ? 1L : 0L);
    Set(h, CURLOPT_SSL_VERIFYHOST, request.Tls.VerifyHost ? 2L : 0L);
    if (!caFile.isEmpty())
        Set(h, CURLOPT_CAINFO, caFile.constData());
    if (!request.Tls.ClientPkcs12.isEmpty() || !certFile.isEmpty()) {
        LoadOpenSSLProviders(); // PKCS#12 files made by older tools
        Set(h, CURLOPT_SSLCERTTYPE, "P12");
        if (!request.Tls.ClientPkcs12.isEmpty()) {
            curl_blob blob{const_cast<char*>(request.Tls.ClientPkcs12.constData()),
                           size_t(request.Tls.ClientPkcs12.size()), CURL_BLOB_COPY};
            Set(h, CURLOPT_SSLCERT_BLOB, &blob);
        } else {
            Set(h, CURLOPT_SSLCERT, certFile.constData());
        }
        Set(h, CURLOPT_KEYPASSWD, certPassword.constData());
    }
    if (scheme == "ftp" && request.FtpTls == ftExplicit)
        Set(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));

    if (response.IsHttp) {
        Set(h, CURLOPT_HTTP_VERSION, HttpVersionOption(request.HttpVersion));
        // The client's own headers come first; the caller's lines follow and may replace them.
        if (!HasHeader(request.Headers, "Expect"))
            headers.Append("Expect:"); // no 100-continue round trip: many servers ignore it
        for (const QString& line : request.Headers)
            headers.Append(line.toUtf8());
        Set(h, CURLOPT_HTTPHEADER, headers.Get());
    }

    // Method and body.
    const bool sendsBody = method != "GET" && method != "HEAD";
    if (method == "HEAD") {
        t.noBody = true;
        Set(h, CURLOPT_NOBODY, 1L);
    } else if (response.IsHttp && sendsBody) {
        qint64 size = -1;
        if (request.BodyDevice) {
            t.in = request.BodyDevice;
            t.inStart = t.in->pos();
            if (!t.in->isSequential())
                size = t.in->size() - t.inStart;
        } else {
            t.inBytes = &request.Body;
            size = request.Body.size();
        }
        Set(h, CURLOPT_READFUNCTION, &OnRead);
        Set(h, CURLOPT_READDATA, &t);
        Set(h, CURLOPT_SEEKFUNCTION, &OnSeek);
        Set(h, CURLOPT_SEEKDATA, &t);
        if (method == "PUT") {
            Set(h, CURLOPT_UPLOAD, 1L);
            if (size >= 0)
                Set(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        } else {
            Set(h, CURLOPT_POST, 1L);
            if (size >= 0)
                Set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
            if (method != "POST")
                Set(h, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (response.IsHttp && method != "GET") {
        Set(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    const CURLcode code = curl_easy_perform(h);
    if (t.error)
        std::rethrow_exception(t.error);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = int(status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.EffectiveUrl = QString::fromUtf8(effective);
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        response.ContentLength = qint64(length);

    response.Failure = FailureOf(code);
    if (code != CURLE_OK) {
        if (!t.abortReason.isEmpty())
            response.ErrorText = t.abortReason;
        else if (errorBuffer[0])
            response.ErrorText = QString::fromUtf8(errorBuffer);
        else
            response.ErrorText = QString::fromUtf8(curl_easy_strerror(code));
    }
    return response;
}

THttpResponse FetchResource(THttpClient& client, THttpRequest request, QIODevice& out) {
    if (request.Method == "HEAD")
        request.Method = "GET";
    request.BodyOnlyOnSuccess = true;
    return client.Perform(request, &out);
}

THttpResponse ProbeResource(THttpClient& client, THttpRequest request) {
    request.Method = "HEAD";
    return client.Perform(request);
}

QString FileUrl(const QString& localPath) {
    return QUrl::fromLocalFile(QFileInfo(localPath).absoluteFilePath())
        .toString(QUrl::FullyEncoded);
}
