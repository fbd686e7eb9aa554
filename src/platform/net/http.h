#pragma once
// Blocking URL client: HTTP and HTTPS requests, FTP and FTPS retrieval and size, file:// reads.
//
// One THttpClient runs one transfer at a time on the calling thread and keeps its connections
// open between transfers (a series of requests to one server reuses them). A transfer that fails
// on the way (name resolution, connection, TLS, login, time-out, a refused folder or file) does
// not raise: the response says what happened. Only an exception raised by the caller's own
// callback or output device is raised again, after the transfer has been abandoned.
//
// Safe defaults: the server certificate and host name are verified, no proxy is used (the
// environment's proxy settings are ignored), redirects are followed only to http and https
// addresses, and only the schemes http, https, ftp, ftps and file are accepted.
//
// Redirects that would lose something are not followed: once on https, never to a plain http
// address (the request would travel in clear, a client certificate's request included); a
// request with a body (POST, PUT, PATCH, DELETE, ...) answered by 301, 302 or 303, which would
// go on as a GET without its body, unless the caller takes that code as the answer
// (AcceptedRedirects). 307 and 308 keep the method and the body.
//
// A reply over TLS whose body runs until the connection closes (no length, not chunked) is
// complete only when the server closed TLS properly (close_notify); without it the reply may
// have been cut and the transfer fails. Reply header lines are read as UTF-8, or as Latin-1
// where their bytes are not valid UTF-8.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

// Why a transfer did not complete.
enum TNetFailure {
    nfNone = 0,     // completed (an HTTP reply of any status counts as completed)
    nfConnect,      // the host could not be resolved or reached
    nfLogin,        // the server refused the user name or password (FTP)
    nfAccessDenied, // the server refused a folder or the access (FTP)
    nfNotFound,     // no such file (FTP, file://)
    nfTls,          // TLS handshake or certificate verification failed
    nfTimeout,      // a time-out expired
    nfAborted,      // the output device or a callback stopped the transfer
    nfBadRequest,   // the address or an option is not usable (unsupported scheme, ...)
    nfRedirect,     // a redirect refused (see above)
    nfTooLarge,     // the reply body is larger than MaxBodyBytes
    nfDeadline,     // the whole transfer took longer than TotalTimeoutMs
    nfTruncated,    // the reply ended before it was complete
    nfOther,
    // The reply's headers are larger than kMaxReplyHeaderBytes in all, or one of their lines is
    // larger than the transfer library takes (kMaxReplyHeaderLine).
    nfHeadersTooLarge,
};

// The most bytes the headers of one HTTP reply may take (status line and line ends included,
// as the transfer library counts them for its own limit of the same size), and the longest
// header line the transfer library takes.
constexpr qint64 kMaxReplyHeaderBytes = 300 * 1024;
constexpr qint64 kMaxReplyHeaderLine = 100 * 1024;

enum TFtpTls {
    ftNone,     // plain FTP for ftp:// addresses
    ftExplicit, // ftp:// addresses must switch to TLS (AUTH TLS) for control and data
};
// ftps:// addresses always use implicit TLS (TLS from the first byte, port 990 by default).

struct THttpTlsOptions {
    QString CaFile;         // PEM file of trusted authorities; empty: the system's authorities
    bool VerifyPeer = true; // check the server's certificate chain
    bool VerifyHost = true; // check that the certificate names the host
    // Client certificate with its key, from a PKCS#12 file or its bytes (the bytes win).
    QString ClientPkcs12File;
    QByteArray ClientPkcs12;
    QString ClientPkcs12Password;
};

struct THttpRequest {
    QString Method = "GET"; // GET, POST, PUT, HEAD (no body: existence and size) or another verb
    QString Url;
    // Header lines "Name: value", sent as given after the client's own; "Name:" removes one of
    // the client's own headers.
    QStringList Headers;
    // The body of POST, PUT and other verbs: read from BodyDevice (from its current position to
    // its end) when set, else Body.
    QByteArray Body;
    QIODevice* BodyDevice = nullptr;

    int ConnectTimeoutMs = 0;    // 0: the library's own (300 s)
    int IoTimeoutMs = 0;         // abort when no byte moved for this long; 0: no limit
    int TotalTimeoutMs = 0;      // abort the whole transfer after this long; 0: no limit
    QString HttpVersion = "1.1"; // "1.0", "1.1" or "2"

    THttpTlsOptions Tls;
    TFtpTls FtpTls = ftNone;
    // Basic authorisation (HTTP) or login (FTP) when UserName is not empty.
    QString UserName;
    QString Password;

    bool FollowRedirects = true;
    int MaxRedirects = 10;
    // Redirect codes the caller takes as the answer: such a reply is returned, not followed
    // (its body is not read).
    QList<int> AcceptedRedirects;
    // The largest reply body taken, in bytes (as it travels, before any decompression by the
    // caller); a larger one ends the transfer with nfTooLarge. 0: no limit.
    qint64 MaxBodyBytes = 0;
    QString Proxy; // "host:port"; empty: no proxy at all
    // Write the body of an HTTP reply only when its status is 2xx (an error page is no file).
    bool BodyOnlyOnSuccess = false;

    // Told every block of bytes that went over the connection (TLS already removed), headers
    // and body alike: sent is true for the client's bytes, body for the bytes of a message's
    // body as they travel (still compressed when its headers say so), false for request and
    // status lines and headers. For FTP these are the commands and replies of the control
    // connection besides the data.
    std::function<void(bool sent, bool body, const QByteArray& data)> OnTraffic;
    // Called while the transfer runs, often while bytes move and about once a second while
    // nothing does, with the body bytes received and sent so far: a caller that waits on the
    // main thread keeps its window painted there. What it raises ends the transfer and is raised
    // by Perform.
    std::function<void(qint64 received, qint64 sent)> OnProgress;
};

struct THttpResponse {
    TNetFailure Failure = nfNone;
    QString ErrorText; // the library's description when Failure is not nfNone

    bool IsHttp = false;
    int StatusCode = 0; // HTTP status of the last reply; FTP: code of the last server reply
    QString StatusText; // HTTP reason phrase
    QString HttpVersion;
    // Header lines of the last HTTP reply ("Name: value", in the order received, without the
    // status line; folded lines joined).
    QStringList Headers;
    QByteArray Body; // the body when no output device was given
    QString EffectiveUrl;
    qint64 ContentLength = -1; // the announced or measured size; -1 unknown
    QString LastReply;         // FTP: the server's last full reply (all its lines)

    // The transfer completed and, for HTTP, the status is 2xx.
    bool Succeeded() const {
        return Failure == nfNone && (!IsHttp || (StatusCode >= 200 && StatusCode < 300));
    }
    // The value of the first header with that name (case-insensitive), trimmed; empty when none.
    QString Header(const QString& name) const;
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Runs the transfer; the body goes into `bodyOut` when given, else into the response's Body.
    THttpResponse Perform(const THttpRequest& request, QIODevice* bodyOut = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fetches a file (http, https, ftp, ftps, file) into `out`. Succeeded() tells whether it was one:
// an HTTP error reply (404, 500, ...) writes nothing into `out`.
THttpResponse FetchResource(THttpClient& client, THttpRequest request, QIODevice& out);
// Tests that a file exists without fetching it (HTTP HEAD, FTP SIZE, file information).
// Succeeded() tells; ContentLength holds the size when the server gave it.
THttpResponse ProbeResource(THttpClient& client, THttpRequest request);

// The file:// address of a local path (absolute, percent-encoded).
QString FileUrl(const QString& localPath);
