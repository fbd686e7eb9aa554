#pragma once
// Server descriptions: where a file lies (a web server, an FTP server, a local or shared folder),
// how to reach it, and the fetch of one file by the description's scheme.
//
// Named parameters in Params ("NAME=value" separated by ";", names compared without case):
//   CARPETA   folder on the server or share         FICHERO  file name
//   BUSQUEDA  query text of an address              TLS, SSL FTP security choices (below)
//
// FTP security: TLS (default on) asks for negotiated TLS (AUTH TLS) and then requires it; SSL
// (default off) asks for TLS from the first byte. A value beginning with S, Y or 1 (any case)
// switches a choice on, anything else off. Port 990 or the service name "ftps" always means TLS
// from the first byte. Server certificates are verified as the web-service client verifies them
// (see webservices/qelinet.h: on, unless the installation switches it off).
//
// Shared folders: Linux has no share connection with a user and password, so a description with
// scheme file and a host (a share address "\\host\share\dir") is refused when it is opened or
// fetched from: "No se puede conectar con la carpeta compartida \\host\share\dir". Without a
// host nothing is connected and local paths are read as they are.
//
// Passwords never appear in trace lines or messages: addresses show "***" in their place, and
// the FTP password command and HTTP authorisation headers are masked in traffic traces.

#include "platform/rtl/tobject.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class TStringList;
class TSOAuth2;

// Fixed to int: the protocol is a stored number, and GetProtoStr guards its range.
enum TServerProtocol : int { sspNone, sspTCP, sspUDP };
enum TServerScheme { qvtNone, qvtHTTP, qvtHTTPS, qvtFTP, qvtFTPS, qvtSFTP, qvtFILE };

// Why the connection's status callback was called, in the classic order of socket libraries.
// Fixed to int: a library may report a number beyond the list, which the tracing guards.
enum TSocketStatusReason : int {
    ssrResolvingBegin,
    ssrResolvingEnd,
    ssrSocketCreate,
    ssrSocketClose,
    ssrBind,
    ssrConnect,
    ssrCanRead,
    ssrCanWrite,
    ssrListen,
    ssrAccept,
    ssrReadCount,
    ssrWriteCount,
    ssrWait,
    ssrError
};
// The connection reports its steps (resolving, connecting, errors, closing) and the bytes it
// moved (`sent` true for the client's own); `sender` is the connection object.
using TSocketStatusEvent =
    std::function<void(TObject* sender, TSocketStatusReason reason, const QString& value)>;
using TSocketMonitorEvent =
    std::function<void(TObject* sender, bool sent, const QByteArray& buffer)>;

class TServerData : public TObject {
    QEL_TOBJECT(TServerData, TObject)
public:
    TServerData();
    TServerData(const QString& codigo, const QString& serverNames, const QString& serverPorts,
                TServerProtocol protocolo, const QString& userName, const QString& passwd,
                const QString& params, const QString& servicio, TServerScheme esquema,
                const QString& carpetaMntLinux);
    ~TServerData() override;
    TServerData(const TServerData&) = delete;
    TServerData& operator=(const TServerData&) = delete;

    QString Codigo;      // shown in trace lines
    QString ServerNames; // hosts separated by ";", tried in order
    QString ServerPorts; // ports (numbers or service names) separated by ";", tried in order
    TServerProtocol Protocolo = sspNone;
    QString UserName;
    QString Passwd;
    QString Servicio; // UrlToServerData stores the upper-cased scheme text here
    TServerScheme Esquema = qvtNone;
    QString CarpetaMntLinux; // stored only
    QString TmpFolder;       // sub-folder below CARPETA for the current fetch
    bool AutNecesario = false;

    // "TCP", "UDP" or empty. Writing upper-cases the text; an unknown one raises
    // "El protocolo '<text>' no está implementado.".
    virtual void SetProtoStr(const QString& value);
    virtual QString GetProtoStr() const;
    // "http", "https", "ftp", "ftps", "sftp", "file" or empty. Writing lower-cases the text; an
    // unknown one raises "El esquema '<lower-cased text>' no está implementado.".
    virtual void SetEsquemaStr(const QString& value);
    virtual QString GetEsquemaStr() const;

    const QString& Params() const noexcept { return params_; }
    // Also rebuilds ParamArr (one "NAME=value" per item); an unchanged text does nothing.
    virtual void SetParams(const QString& value);
    const TStringList& ParamArr() const noexcept { return *paramArr_; }

    // The open FTP or HTTP client, or a marker for a connected share; none when not connected.
    TObject* Connection() const noexcept { return connection_.get(); }
    virtual bool GetConnected() const;
    // Opening: http(s) prepares a client (no connection yet), ftp(s) logs in trying every port
    // and host in order (a refused login is traced and shows at the next command), file without
    // a host opens nothing real, file with a host (a share) raises "No se puede conectar con la
    // carpeta compartida <share>"; sftp and none open nothing. Closing logs out. A failure
    // while opening releases the new connection and is raised.
    virtual void SetConnected(bool value);

    // Fetches `fileName` from the folder CARPETA / `subFolder` into `stream` (owned by the
    // caller), or with `checkOnly` only tests that it exists. True when the file was fetched or
    // exists. Only a 200 reply counts as a file on HTTP; a missing FTP or local file is false
    // when testing. Failures of a fetch raise with the server or path named (below); the
    // connection is closed again when it was not open before.
    //   "No se puede bajar el documento desde <url>"
    //   "No se puede cambiar a la carpeta <folder> del servidor ftp <hosts>"
    //   "No se puede bajar el fichero <file> del servidor ftp <hosts> de la carpeta <folder>."
    //   "No se puede abrir el documento <path>"
    //   "No se puede conectar con la carpeta compartida <share>" (scheme file with a host)
    virtual bool GetFileFromServerInt(std::unique_ptr<QIODevice>& stream, const QString& fileName,
                                      const QString& subFolder, bool checkOnly);

    // The description's own flag, or its OAuth2 object's Modified flag.
    virtual bool GetCambiado() const;
    void SetCambiado(bool value) noexcept { cambiado_ = value; }

    TSOAuth2* OAuth2() const noexcept { return oauth2_.get(); }
    // Takes ownership; the previous object is released.
    void SetOAuth2(std::unique_ptr<TSOAuth2> value);

    // When none was set and the trace level is tlAll, the built-in tracing callbacks.
    TSocketStatusEvent OnSocketStatus() const;
    TSocketMonitorEvent OnSocketMonitor() const;
    void SetOnSocketStatus(TSocketStatusEvent value) { onStatus_ = std::move(value); }
    void SetOnSocketMonitor(TSocketMonitorEvent value) { onMonitor_ = std::move(value); }

    // Closes the connection, empties every text and list, resets both enumerations and flags
    // and releases the OAuth2 object.
    void Clear();

private:
    bool FtpLogin();
    bool HttpPrepare();
    void ConnectShare();
    bool FtpFetch(std::unique_ptr<QIODevice>& stream, const QString& fileName,
                  const QString& subFolder, bool checkOnly);
    bool FileFetch(std::unique_ptr<QIODevice>& stream, const QString& fileName,
                   const QString& subFolder, bool checkOnly);

    QString params_;
    std::unique_ptr<TStringList> paramArr_;
    std::unique_ptr<TObject> connection_;
    std::unique_ptr<TSOAuth2> oauth2_;
    bool cambiado_ = false;
    TSocketStatusEvent onStatus_;
    TSocketMonitorEvent onMonitor_;
};

// Analyses an address: scheme://[user[:password]@]host[:port][/folder/file][?query], a share
// "\\host\share\...", a drive path "C:\..." or a path beginning with "/" or "\". The new
// description belongs to the caller; none (and a warning trace) when the text cannot be
// analysed. Never raises. An IPv6 host is written in brackets ("http://[::1]:8080/").
std::unique_ptr<TServerData> UrlToServerData(const QString& url);

// Builds the address of `fileName` on the description's first host and port (default ports
// left out). Local addresses (no host) use "\" and carry no user, port or query.
void ServerDataToUrl(const TServerData& data, const QString& fileName, QString& url);

// The address as trace lines and messages show it: a password after "user:" becomes "***".
QString MaskUrlPassword(const QString& url);
