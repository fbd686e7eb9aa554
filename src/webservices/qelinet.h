#pragma once
// One HTTP(S) request described by a TQelInetParams object, performed by GetInetResource on the
// calling thread (it blocks) through the platform client (libcurl). There is no WinInet here: the
// "EVITAR_WININET" choice has no effect and every method takes this path.
//
// The request applies its authentication object: Basic credentials, a client certificate
// (PKCS#12), or an OAuth2 bearer token, renewed once when the server answers 401 (the body is
// sent again from its start). A request body is compressed and a reply body decompressed when the
// Content-Encoding headers say gzip or compress.
//
// The request counts as done when the server answers 200 or a code listed in AcceptedCodes; any
// other answer, and any failure on the way (connection, TLS, time-out), leaves it not done with
// the reason in ErrorText. "HEAD" asks only whether the resource exists: it is done for 200 (or an
// accepted code) alone, so a missing file is never reported as present.
//
// Server certificates are verified (peer and host name) against the system's authorities unless
// VerifySSLCertificate is switched off; its default is on, and off only when the installation sets
// the application variable "SSL_SIN_VERIFICAR" to "S" (a test endpoint with its own certificate).
//
// A request has an overall deadline (TotalTimeout) and its reply a size cap (MaxResponseSize,
// counted as the bytes travel and again after decompression); past either the request is not
// done and ErrorText says which limit it met. Redirects are followed as the platform client
// allows (never from https to plain http, never turning a request with a body into a GET); a
// redirect whose code is listed in AcceptedCodes is the answer itself.
//
// Secrets never reach trace lines, ErrorText or the logs: passwords in addresses, the header
// lines that carry credentials (IsSecretHeader) and the secret fields of token forms and token
// documents are shown as "***". When the transfer fails after the reply began, the header lines
// received so far stay in ResponseHeaders.

#include "platform/rtl/tobject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;
class THttpClient;
class TSAuth;

// Defaults of the two limits of a request.
// A person waits for the exchange with the window busy: a minute, not the five of old.
inline constexpr int kDefaultTotalTimeoutMs = 60000;                // 1 minute
inline constexpr qint64 kDefaultMaxResponseSize = 32 * 1024 * 1024; // 32 MiB

class TQelInetParams : public TObject {
    QEL_TOBJECT(TQelInetParams, TObject)
public:
    TQelInetParams();
    ~TQelInetParams() override;

    // Back to the values below; AcceptedCodes stays.
    virtual void Reset();
    // Of the first "Content-Encoding:" line: 0 none, 1 compress, 2 gzip, 3 unknown.
    virtual int GetContentEncoding(const QStringList& headers) const;

    int IOTimeout = 0;      // milliseconds without traffic; 0 keeps the client's own
    int ConnectTimeout = 0; // milliseconds; 0 keeps the client's own
    // Milliseconds the whole request may take (every attempt together); 0: no limit.
    int TotalTimeout = kDefaultTotalTimeoutMs;
    // Largest reply body in bytes, compressed as it travels and decompressed; 0: no limit.
    qint64 MaxResponseSize = kDefaultMaxResponseSize;
    QString HTTPVersion = "1.1";
    QString URL;                         // with scheme
    QString Method = "GET";              // "GET", "POST", "PUT" or "HEAD"
    QStringList RequestHeaders;          // "Name: value"
    QIODevice* RequestBody = nullptr;    // borrowed; sent from its start
    bool VerifySSLCertificate = true;    // see above for the default
    QString AcceptedCodes;               // further codes that count as done, ";" or "," separated
    QIODevice* ResponseStream = nullptr; // borrowed; receives the (decompressed) body of the reply
    // Told every block moved (direction 0 received, 1 sent), secrets masked.
    std::function<void(int direction, const QString& text)> OnLog;
    // Further secrets of this request, masked in the logs and the trace besides those MaskSecrets
    // knows: the value of every header line of these names, and every occurrence of these texts
    // (the password, tokens and client secret of Auth are added by GetInetResource itself).
    QStringList SecretHeaders;
    QStringList SecretValues;
    // Told while the request runs (see THttpRequest::OnProgress): body bytes received and sent.
    std::function<void(qint64 received, qint64 sent)> OnProgress;
    bool RaiseOnError = false; // raise ErrorText when the request is not done
    TSAuth* Auth = nullptr;    // borrowed
    // Borrowed: the client whose open connections (and their TLS sessions) the request uses, so
    // that a series of requests to one server goes over one connection; none: a client of its
    // own, closed when the request ends.
    THttpClient* Client = nullptr;

    // Results.
    QString ResultCode; // the reply's status code as text; empty when no reply came
    QString ResultText; // the reply's status text
    QStringList ResponseHeaders;
    QString ErrorText;   // why the request is not done
    QString SentLog;     // the raw exchange as sent (secrets masked)
    QString ReceivedLog; // the raw exchange as received

    // True when a token of AcceptedCodes, trimmed, equals the trimmed code.
    bool IsAcceptedCode(const QString& code) const;
};

// Index of the first line "name :" (same case, blanks allowed before the colon), with its
// trimmed value in `value`; -1 when none.
int FindHeader(const QStringList& lines, const QString& name, QString* value = nullptr);
// Replaces that line by "name: value", or adds it at the end.
void SetHeader(QStringList& lines, const QString& name, const QString& value);
// Removes, from the last line to the first, blank lines and lines that begin with a NUL.
void RemoveEmptyLines(QStringList& lines);

// Performs the request; true when it counts as done. Raises only with RaiseOnError (Exception
// with ErrorText), for an unknown Content-Encoding of the request body ("Tipo de compresión de
// salida desconocida"), or when the response stream's owner raises while the body is written.
bool GetInetResource(TQelInetParams& params);

// Posts `formData` as application/x-www-form-urlencoded to `url` (Basic credentials when
// `userName` is not empty) and writes the reply's body into `response`. True when the reply is
// 200; otherwise the exchange is traced (secrets masked).
bool PostURL(const QString& url, const QByteArray& formData, QIODevice* response,
             const QString& userName, const QString& password);
// The same post; the status of the reply, or 0 when none arrived (`error` then says why).
int PostForm(const QString& url, const QByteArray& formData, QIODevice* response,
             const QString& userName, const QString& password, QString* error = nullptr);

// Whether requests verify server certificates unless told otherwise ("SSL_SIN_VERIFICAR").
bool DefaultVerifySSL();
// Whether a header of that name carries a secret: Authorization, Proxy-Authorization, Cookie,
// and any name that contains "key", "token", "secret" or "password" (case-insensitive).
bool IsSecretHeader(const QString& name);
// `text` with passwords in addresses, the values of secret header lines (IsSecretHeader, a line
// "Name: value" at a line start) and the secret fields of forms and JSON token documents
// replaced by "***".
QString MaskSecrets(const QString& text);
// The same, and the values of the header lines named in `headers` and every occurrence of the
// texts of `values` (three characters or more) replaced by "***" too.
QString MaskSecrets(const QString& text, const QStringList& headers, const QStringList& values);
// The secrets an authentication object holds now: password, access and refresh tokens, client
// secret (the empty ones left out).
QStringList AuthSecrets(const TSAuth* auth);
