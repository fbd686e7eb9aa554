#include "webservices/qelinet.h"

#include "base/trace.h"
#include "platform/net/http.h"
#include "platform/rtl/exceptions.h"

#include <QBuffer>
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

} // namespace

TQelInetParams::TQelInetParams() = default;
TQelInetParams::~TQelInetParams() = default;

void TQelInetParams::Reset() {
    IOTimeout = 0;
    ConnectTimeout = 0;
    HTTPVersion = "1.1";
    URL.clear();
    Method = "GET";
    VerifySSLCertificate = false;
    ResponseStream = nullptr;
    RaiseOnError = false;
    ResultCode.clear();
    ResultText.clear();
    ErrorText.clear();
}

bool GetInetResource(TQelInetParams& params) {
    const QString shown = ShownUrl(params.URL);
    Trace(tlTrace, "GetInetResource(" + shown + ")...");
    params.ResultCode.clear();
    params.ResultText.clear();
    params.ErrorText.clear();
    bool done = false;
    const QString method = params.Method.trimmed().toUpper();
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
        request.Tls.VerifyPeer = params.VerifySSLCertificate;
        request.Tls.VerifyHost = params.VerifySSLCertificate;
        if (method != "HEAD") {
            Trace(tlTrace, ">>>>> Request >>>>>");
            Trace(tlTrace, RequestLine(method, params.URL, params.HTTPVersion));
        }

        // Without a response stream the body is kept only for the trace.
        QBuffer traceBody;
        QIODevice* out = params.ResponseStream;
        if (!out && method != "HEAD") {
            traceBody.open(QIODevice::WriteOnly);
            out = &traceBody;
        }
        const qint64 startSize = params.ResponseStream ? params.ResponseStream->size() : 0;
        THttpClient client;
        const THttpResponse response = client.Perform(request, out);
        if (response.Failure != nfNone)
            throw Exception(response.ErrorText);

        Trace(tlTrace, "<<<<< Response <<<<<");
        Trace(tlTrace, "HTTP/" + response.HttpVersion + ' ' + QString::number(response.StatusCode) +
                           ' ' + response.StatusText);
        for (const QString& line : response.Headers)
            Trace(tlTrace, line);
        if (params.ResponseStream) {
            Trace(tlTrace,
                  QString::number(params.ResponseStream->size() - startSize) + " bytes recibidos.");
        } else if (method != "HEAD") {
            QString text = QString::fromUtf8(traceBody.data());
            if (text.size() > 1024)
                text = text.left(1024) + "...";
            Trace(tlTrace, "Datos recibidos: " + text);
        }

        params.ResultCode = QString::number(response.StatusCode);
        params.ResultText = response.StatusText;
        switch (response.StatusCode) {
        case 200:
            done = true;
            break;
        case 401:
            params.ErrorText =
                "No tiene privilegios para acceder la url " + Quoted(shown) + " (resultado 401).";
            break;
        case 404:
            params.ErrorText = "No se ha encontrado la url " + Quoted(shown) + " (resultado 404).";
            break;
        default:
            params.ErrorText = "Error en la petición a la url " + Quoted(shown) + " (resultado " +
                               params.ResultCode + ").";
            break;
        }
    } catch (const Exception& e) {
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
