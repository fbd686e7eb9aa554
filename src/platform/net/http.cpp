#include "platform/net/http.h"

#include "platform/certstore/opensslinit.h"

#include "platform/rtl/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

namespace {

// libcurl is loaded on the first client rather than with the program: with its own TLS,
// Kerberos, LDAP, SSH and IDN libraries it brings some twenty shared libraries, whose loading
// and relocation were a good part of every start, and most runs make no exchange at all.
// Loaded once per process and never unloaded; initialised after loading, cleaned up at exit.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

class CurlLibrary {
public:
    CurlLibrary() {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            error_ = QString("libcurl: ") + QString::fromLocal8Bit(dlerror());
            return;
        }
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn && ok) {
                ok = false;
                error_ = QString("libcurl: %1 not found").arg(QString::fromLatin1(name));
            }
        };
        bind(api_.global_init, "curl_global_init");
        bind(api_.global_cleanup, "curl_global_cleanup");
        bind(api_.easy_init, "curl_easy_init");
        bind(api_.easy_cleanup, "curl_easy_cleanup");
        bind(api_.easy_reset, "curl_easy_reset");
        bind(api_.easy_setopt, "curl_easy_setopt");
        bind(api_.easy_getinfo, "curl_easy_getinfo");
        bind(api_.easy_perform, "curl_easy_perform");
        bind(api_.easy_strerror, "curl_easy_strerror");
        bind(api_.slist_append, "curl_slist_append");
        bind(api_.slist_free_all, "curl_slist_free_all");
        if (!ok)
            return;
        const CURLcode code = api_.global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            error_ = QString("curl_global_init: ") + api_.easy_strerror(code);
            return;
        }
        ready_ = true;
    }
    ~CurlLibrary() {
        if (ready_)
            api_.global_cleanup();
    }
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    bool Ready() const noexcept { return ready_; }
    const QString& Error() const noexcept { return error_; }
    const CurlApi& Api() const noexcept { return api_; }

private:
    CurlApi api_;
    QString error_;
    bool ready_ = false;
};

const CurlLibrary& Library() {
    static const CurlLibrary library;
    return library;
}

// The loaded library's functions. Only a client calls it first (and raises the load's error);
// every other caller works on a handle, so the library is there.
const CurlApi& Curl() {
    const CurlLibrary& library = Library();
    if (!library.Ready())
        throw Exception(library.Error());
    return library.Api();
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const noexcept { Curl().easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { Curl().slist_free_all(list); }
};

// A header list that frees itself; curl_slist_append returns a new head or null on failure.
class CurlSlist {
public:
    void Append(const QByteArray& line) {
        curl_slist* head = Curl().slist_append(list_.get(), line.constData());
        if (!head)
            throw std::bad_alloc();
        list_.release();
        list_.reset(head);
    }
    curl_slist* Get() const noexcept { return list_.get(); }

private:
    std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

// What the TLS layer of the client's connections told during one transfer. OpenSSL calls in on
// the transfer's thread; the connection's context points here (THttpClient::Impl owns it, and
// the connections die with the handle before it).
struct TlsWatch {
    bool closeNotify = false;          // the server closed TLS properly
    bool fatalAlert = false;           // the server ended the connection with a TLS alert
    QString alert;                     // its description
    bool certAskedWithoutCert = false; // the server asked for a client certificate; none given
};

int TlsWatchIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TlsWatch* WatchOf(const SSL* ssl) {
    return static_cast<TlsWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TlsWatchIndex()));
}

void OnTlsInfo(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT)
        return; // an alert of our own side shares the SSL_CB_ALERT bit
    TlsWatch* watch = WatchOf(ssl);
    if (!watch)
        return;
    if ((value & 0xff) == SSL_AD_CLOSE_NOTIFY) {
        watch->closeNotify = true;
    } else if ((value >> 8) == SSL3_AL_FATAL) {
        watch->fatalAlert = true;
        watch->alert = QString::fromLatin1(SSL_alert_desc_string_long(value));
    }
}

// Called only when the server asks for a client certificate and the connection has none.
int OnClientCertWanted(SSL* ssl, X509**, EVP_PKEY**) {
    if (TlsWatch* watch = WatchOf(ssl))
        watch->certAskedWithoutCert = true;
    return 0; // go on without one: the server decides
}

CURLcode OnSslContext(CURL*, void* context, void* user) noexcept {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (TlsWatchIndex() < 0 || !SSL_CTX_set_ex_data(ctx, TlsWatchIndex(), user))
        return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
    SSL_CTX_set_client_cert_cb(ctx, &OnClientCertWanted);
    return CURLE_OK;
}

// State shared with the C callbacks of one transfer. A callback never lets an exception escape
// into libcurl: it stores it, asks libcurl to stop, and Perform raises it after the call.
struct Transfer {
    const THttpRequest* request = nullptr;
    THttpResponse* response = nullptr;
    CURL* handle = nullptr;
    TlsWatch* tls = nullptr;
    QByteArray method;
    bool sendsBody = false;
    qint64 bodyBytes = 0; // of the current reply
    // A callback stopped the transfer for this reason (nfNone: the caller's device or callback).
    TNetFailure abortFailure = nfNone;
    // The reply is a redirect the caller takes as the answer: stopped on purpose.
    bool stoppedAtRedirect = false;
    // A status line arrived for this request.
    bool replyStarted = false;
    // Header bytes of the current reply, and whether its headers have ended.
    qint64 headerBytes = 0;
    bool headersEnded = false;
    // Bytes of the body handed to libcurl so far.
    qint64 bodyRead = 0;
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
        const qint64 limit = t->request->MaxBodyBytes;
        t->bodyBytes += qint64(n);
        if (limit > 0 && t->bodyBytes > limit) {
            t->abortFailure = nfTooLarge;
            t->abortReason = QString("The reply is larger than the limit of %1 bytes").arg(limit);
            return CURL_WRITEFUNC_ERROR;
        }
        if (t->request->BodyOnlyOnSuccess && t->response->IsHttp) {
            long code = 0;
            Curl().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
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
            t->bodyRead += r;
            return size_t(r);
        }
        const qint64 left = t->inBytes->size() - t->inPos;
        const qint64 r = std::min(left, room);
        std::memcpy(buffer, t->inBytes->constData() + t->inPos, size_t(r));
        t->inPos += r;
        t->bodyRead += r;
        return size_t(r);
    } catch (...) {
        t->error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Rewinds the body when libcurl must send it again (a redirect that keeps the method, an
// authorisation round). A kept connection that closes after the request went out and before any
// reply came makes libcurl repeat the request on a new one: the server may have taken the first
// (a tax service its records), so a body that went out is not sent again and the request fails
// as a reply lost on a new connection does. (A rewind before any of the body went out is
// harmless: libcurl asks for one at the start of a transfer after some refused redirects.)
int OnSeek(void* user, curl_off_t offset, int origin) noexcept {
    auto* t = static_cast<Transfer*>(user);
    if (t->response->IsHttp && !t->replyStarted && t->bodyRead > 0) {
        t->abortFailure = nfConnect;
        t->abortReason = "The connection closed without a reply after the request was sent (not "
                         "sent again: the server may have taken it)";
        return CURL_SEEKFUNC_FAIL;
    }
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

// Whether libcurl may follow the reply whose headers just ended; false stops the transfer (on
// purpose for a redirect the caller takes as the answer, else with the reason).
bool MayFollow(Transfer& t) {
    const THttpResponse& r = *t.response;
    const int code = r.StatusCode;
    if (!t.request->FollowRedirects || code < 300 || code > 399 || code == 304)
        return true;
    const QString location = r.Header("Location");
    if (location.isEmpty())
        return true; // nothing to follow: the reply is the answer
    if (t.request->AcceptedRedirects.contains(code)) {
        t.stoppedAtRedirect = true;
        return false;
    }
    char* current = nullptr;
    Curl().easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &current);
    const QUrl from(QString::fromUtf8(current ? current : ""));
    const QUrl to = from.resolved(QUrl(location));
    const QString target = to.toString();
    if (from.scheme().compare("https", Qt::CaseInsensitive) == 0 &&
        to.scheme().compare("https", Qt::CaseInsensitive) != 0) {
        t.abortFailure = nfRedirect;
        t.abortReason = QString("Refused to follow the redirect (%1) from the https address %2 to "
                                "the plain address %3: the request would travel unencrypted")
                            .arg(code)
                            .arg(from.toString(), target);
        return false;
    }
    if (t.sendsBody && (code == 301 || code == 302 || code == 303)) {
        t.abortFailure = nfRedirect;
        t.abortReason = QString("Refused to follow the redirect (%1 %2) to %3: the %4 request "
                                "would go on as a GET without its body")
                            .arg(code)
                            .arg(r.StatusText, target, QString::fromLatin1(t.method));
        return false;
    }
    return true;
}

// A header line as text: UTF-8 (as request headers are written), Latin-1 where the bytes are not
// valid UTF-8.
QString HeaderText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// False when the transfer must stop here (see MayFollow).
bool CollectHttpHeader(Transfer& t, const QString& line) {
    THttpResponse& r = *t.response;
    if (line.startsWith("HTTP/")) {
        // A new reply (after a redirect or an interim 100): only the last one's headers count.
        r.Headers.clear();
        t.bodyBytes = 0;
        t.headersEnded = false;
        t.replyStarted = true;
        if (t.tls)
            t.tls->closeNotify = false;
        const QStringList parts = line.split(' ');
        r.HttpVersion = parts.value(0).mid(5);
        r.StatusCode = parts.value(1).toInt();
        r.StatusText = parts.mid(2).join(' ');
        return true;
    }
    if (line.isEmpty()) {
        t.headersEnded = true;
        return MayFollow(t); // the end of this reply's headers
    }
    if ((line[0] == ' ' || line[0] == '\t') && !r.Headers.isEmpty()) {
        QString& last = r.Headers.last();
        if (!last.endsWith(':'))
            last += ' ';
        last += line.trimmed();
        return true;
    }
    r.Headers << line;
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        QByteArray bytes(data, qsizetype(n));
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        if (t->response->IsHttp) {
            if (bytes.startsWith("HTTP/"))
                t->headerBytes = 0;
            t->headerBytes += qint64(n);
            if (t->headerBytes > kMaxReplyHeaderBytes) {
                t->abortFailure = nfHeadersTooLarge;
                t->abortReason =
                    QString("The reply's headers are larger than the limit of %1 bytes")
                        .arg(kMaxReplyHeaderBytes);
                return CURL_WRITEFUNC_ERROR;
            }
            if (!CollectHttpHeader(*t, HeaderText(bytes)))
                return CURL_WRITEFUNC_ERROR;
        } else {
            CollectFtpReply(*t, QString::fromLatin1(bytes));
        }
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
            t->request->OnTraffic(true, type == CURLINFO_DATA_OUT,
                                  QByteArray(data, qsizetype(size)));
            break;
        case CURLINFO_HEADER_IN:
        case CURLINFO_DATA_IN:
            t->request->OnTraffic(false, type == CURLINFO_DATA_IN,
                                  QByteArray(data, qsizetype(size)));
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

int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept {
    auto* t = static_cast<Transfer*>(user);
    if (t->error)
        return 1;
    if (t->request->OnProgress) {
        try {
            t->request->OnProgress(qint64(received), qint64(sent));
        } catch (...) {
            t->error = std::current_exception();
            return 1;
        }
    }
    return 0;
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
    case CURLE_FILESIZE_EXCEEDED:
        return nfTooLarge;
    case CURLE_PARTIAL_FILE:
        return nfTruncated;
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
    const CURLcode code = Curl().easy_setopt(h, option, value);
    if (code != CURLE_OK)
        throw Exception(QString("Curl().easy_setopt(%1): %2")
                            .arg(int(option))
                            .arg(QString::fromUtf8(Curl().easy_strerror(code))));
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

// Refines the failure of a transfer that libcurl ended with `code` by what the callbacks and the
// TLS layer saw.
void ClassifyFailure(Transfer& t, CURLcode code) {
    THttpResponse& r = *t.response;
    if (code == CURLE_OK)
        return;
    if (t.abortFailure != nfNone) {
        r.Failure = t.abortFailure;
        return;
    }
    // libcurl refuses a header line longer than it takes as if memory had run out, and headers
    // larger than its own total limit as a receive error.
    if (r.IsHttp && !t.headersEnded &&
        (code == CURLE_OUT_OF_MEMORY ||
         (code == CURLE_RECV_ERROR && r.ErrorText.startsWith("Too large response headers")))) {
        r.Failure = nfHeadersTooLarge;
        r.ErrorText =
            code == CURLE_OUT_OF_MEMORY
                ? QString("A header line of the reply is longer than the limit of %1 "
                          "bytes")
                      .arg(kMaxReplyHeaderLine)
                : QString("The reply's headers are larger than the limit (%1)").arg(r.ErrorText);
        return;
    }
    switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
        r.ErrorText =
            QString("The reply is larger than the limit of %1 bytes").arg(t.request->MaxBodyBytes);
        break;
    case CURLE_OPERATION_TIMEDOUT: {
        const qint64 limit = t.request->TotalTimeoutMs;
        curl_off_t elapsed = 0; // microseconds
        Curl().easy_getinfo(t.handle, CURLINFO_TOTAL_TIME_T, &elapsed);
        if (limit > 0 && elapsed / 1000 + 100 >= limit) {
            r.Failure = nfDeadline;
            r.ErrorText =
                QString("The transfer did not end within %1 ms (%2)").arg(limit).arg(r.ErrorText);
        }
        break;
    }
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        // Under TLS 1.3 the server refuses a missing client certificate after the client's side
        // of the handshake is done: the refusal arrives while the request goes out or the reply
        // is awaited.
        if (t.tls->certAskedWithoutCert && r.StatusCode == 0) {
            r.Failure = nfTls;
            r.ErrorText = "The server asked for a client certificate and none was given (" +
                          r.ErrorText + ')';
        } else if (t.tls->fatalAlert) {
            r.Failure = nfTls;
            r.ErrorText += " (TLS alert: " + t.tls->alert + ')';
        }
        break;
    default:
        break;
    }
}

// A reply over TLS whose body ran until the connection closed, without the server closing TLS:
// it may have been cut anywhere. Sets the reason.
bool CutShort(Transfer& t) {
    THttpResponse& r = *t.response;
    char* effective = nullptr;
    Curl().easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &effective);
    if (!effective || QUrl(QString::fromUtf8(effective)).scheme().toLower() != "https")
        return false;
    if (t.noBody || r.HttpVersion.startsWith('2') || r.HttpVersion.startsWith('3') ||
        r.StatusCode < 200 || r.StatusCode == 204 || r.StatusCode == 304)
        return false;
    if (!r.Header("Content-Length").isEmpty() ||
        r.Header("Transfer-Encoding").contains("chunked", Qt::CaseInsensitive))
        return false; // the body's end is known
    if (t.tls->closeNotify)
        return false;
    r.ErrorText = "The server closed the connection without closing TLS: the reply, which has "
                  "no length, may have been cut short";
    return true;
}

} // namespace

QString THttpResponse::Header(const QString& name) const {
    for (const QString& line : Headers)
        if (line.section(':', 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.section(':', 1).trimmed();
    return QString();
}

struct THttpClient::Impl {
    TlsWatch tls; // before the handle: the handle's connections point to it
    CurlEasy handle;
};

THttpClient::THttpClient() : impl_(std::make_unique<Impl>()) {
    impl_->handle.reset(Curl().easy_init());
    if (!impl_->handle)
        throw Exception("curl_easy_init failed");
}

THttpClient::~THttpClient() = default;

THttpResponse THttpClient::Perform(const THttpRequest& request, QIODevice* bodyOut) {
    CURL* h = impl_->handle.get();
    Curl().easy_reset(h); // keeps the open connections and caches, forgets the last options

    THttpResponse response;
    const QString scheme = QUrl(request.Url).scheme().toLower();
    response.IsHttp = scheme == "http" || scheme == "https";

    const QByteArray method = request.Method.trimmed().toUpper().toUtf8();
    impl_->tls = TlsWatch();
    Transfer t;
    t.request = &request;
    t.response = &response;
    t.handle = h;
    t.out = bodyOut;
    t.tls = &impl_->tls;
    t.method = method;
    t.sendsBody = response.IsHttp && method != "GET" && method != "HEAD";

    const QByteArray url = request.Url.toUtf8();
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
    if (request.MaxBodyBytes > 0)
        Set(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.MaxBodyBytes));
    if (request.IoTimeoutMs > 0) {
        Set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        Set(h, CURLOPT_LOW_SPEED_TIME, long((request.IoTimeoutMs + 999) / 1000));
    }

    if (request.FollowRedirects) {
        Set(h, CURLOPT_FOLLOWLOCATION, 1L);
        Set(h, CURLOPT_MAXREDIRS, long(request.MaxRedirects));
        // Checked again at every redirect (MayFollow), with a reason for the refusal.
        Set(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    }
    if (!request.UserName.isEmpty()) {
        Set(h, CURLOPT_USERNAME, user.constData());
        Set(h, CURLOPT_PASSWORD, password.constData());
        if (response.IsHttp)
            Set(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }

    // TLS: the same settings serve https, ftps and explicit TLS on ftp.
    Set(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    Set(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&impl_->tls));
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
    if (method == "HEAD") {
        t.noBody = true;
        Set(h, CURLOPT_NOBODY, 1L);
    } else if (t.sendsBody) {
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

    CURLcode code = Curl().easy_perform(h);
    if (t.error)
        std::rethrow_exception(t.error);
    if (t.stoppedAtRedirect)
        code = CURLE_OK; // the redirect is the answer

    long status = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = int(status);
    char* effective = nullptr;
    if (Curl().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.EffectiveUrl = QString::fromUtf8(effective);
    curl_off_t length = -1;
    if (Curl().easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        response.ContentLength = qint64(length);

    response.Failure = FailureOf(code);
    if (code != CURLE_OK) {
        if (!t.abortReason.isEmpty())
            response.ErrorText = t.abortReason;
        else if (errorBuffer[0])
            response.ErrorText = QString::fromUtf8(errorBuffer);
        else
            response.ErrorText = QString::fromUtf8(Curl().easy_strerror(code));
    }
    ClassifyFailure(t, code);
    if (code == CURLE_OK && response.IsHttp && !t.stoppedAtRedirect && CutShort(t))
        response.Failure = nfTruncated;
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
