#pragma once
// Authentication objects of the web services: TSAuth and its kinds TSAuthBasic (user and
// password), TSAuthCert (client certificate) and TSOAuth2 (OAuth2 bearer token with its provider
// settings and token requests), read from WS_AUT / OAUTH_TIPO by LoadAuth and written back by
// SaveAuth; and Sha256.
//
// Errors of an object go through Error(): raised when RaiseEx is set, otherwise kept in
// LastErrorMessage. Secrets (passwords, client secrets, tokens, the PKCE verifier) never appear in
// the diagnostic lines an object sends to DebugOut.

#include "platform/rtl/stringlist.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TIBTransaction;
class TQelCert;

enum TSAuthType { satCustom, satBasic, satCert, satOAuth2 };
enum TSAuthSubType { sstNone, sstClientCred, sstUserCred };
enum TSDebugLevel { sdlTrace, sdlInfo, sdlWarning, sdlError };
enum TSOAuth2Type { sotCustom, sotGoogle, sotOffice365, sotTarga, sotDocuware };
enum TSCodeChallengeMethod { sccmNone, sccmS256, sccmPlain };
enum TSTokenType { sttNone, sttBearer };

using TSDebug = std::function<void(TSDebugLevel level, const QString& msg)>;
using TSWaitFunc = std::function<bool()>;
using TSOpenWithExplorer = std::function<void(const QString& url)>;
using TSSaveJson = std::function<void(const QString& json)>;

// Text forms (column values). The conversions from text raise
// "Tipo de autenticación desconocido (<text>)" or "Método code challenge desconocido (<text>)".
QString AuthTypeToStr(TSAuthType value);
QString AuthSubTypeToStr(TSAuthSubType value);
QString OAuth2TypeToStr(TSOAuth2Type value);
QString CodeChallengeMethodToStr(TSCodeChallengeMethod value);    // "S256", "plain"
TSAuthType StrToAuthType(const QString& s);                       // exact
TSAuthSubType StrToAuthSubType(const QString& s);                 // exact
TSOAuth2Type StrToOAuth2Type(const QString& s);                   // exact
TSTokenType StrToTokenType(const QString& s);                     // case-insensitive
TSCodeChallengeMethod StrToCodeChallengeMethod(const QString& s); // case-insensitive

class TSAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Codigo READ Codigo WRITE SetCodigo)
    Q_PROPERTY(QString Nombre READ Nombre WRITE SetNombre)
    Q_PROPERTY(QString Descripcion READ Descripcion WRITE SetDescripcion)
    Q_PROPERTY(QString UserName READ UserName WRITE SetUserName)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(QString Params READ GetParams WRITE SetParams)
    Q_PROPERTY(bool Modified READ Modified WRITE SetModified)
    Q_PROPERTY(bool RaiseEx READ RaiseEx WRITE SetRaiseEx)
    Q_PROPERTY(QString LastErrorMessage READ LastErrorMessage WRITE SetLastErrorMessage)

public:
    Q_INVOKABLE explicit TSAuth(QObject* owner = nullptr);
    ~TSAuth() override;

    // Copies every setting into `dest` (its kind through SetAuthType, which clears it first when
    // the kinds differ).
    virtual void AssignTo(TSAuth& dest) const;
    // Back to an empty object of this kind; Codigo, Nombre and Descripcion stay.
    virtual void Clear();
    // Sends `msg` to DebugOut at sdlError, then raises it (RaiseEx) or keeps it.
    void Error(const QString& msg);
    // `text` with {USER_NAME}/{UserName} and {PASSWORD}/{Password} replaced (any case).
    virtual QString ReplaceTags(const QString& text) const;
    void DoDebugOut(TSDebugLevel level, const QString& msg) const;

    const QString& Codigo() const { return codigo_; }
    void SetCodigo(const QString& v) { codigo_ = v; }
    const QString& Nombre() const { return nombre_; }
    void SetNombre(const QString& v) { nombre_ = v; }
    const QString& Descripcion() const { return descripcion_; }
    void SetDescripcion(const QString& v) { descripcion_ = v; }
    TSAuthType AuthType() const { return authType_; }
    void SetAuthType(TSAuthType value);
    TSAuthSubType AuthSubType() const { return authSubType_; }
    void SetAuthSubType(TSAuthSubType value) { authSubType_ = value; }
    const QString& UserName() const { return userName_; }
    void SetUserName(const QString& v) { userName_ = v; }
    const QString& Password() const { return password_; }
    void SetPassword(const QString& v) { password_ = v; }
    const TSDebug& DebugOut() const { return debugOut_; }
    void SetDebugOut(TSDebug v) { debugOut_ = std::move(v); }
    const TSWaitFunc& WaitFunc() const { return waitFunc_; }
    void SetWaitFunc(TSWaitFunc v) { waitFunc_ = std::move(v); }
    TStringList& ParamsList() { return params_; }
    const TStringList& ParamsList() const { return params_; }
    // "&name=value..." with values tag-replaced and percent-encoded; empty when no parameters.
    QString GetParams() const;
    // Parses blank-, comma- or semicolon-separated name=value items (quotes " and ').
    void SetParams(const QString& text);
    bool Modified() const { return modified_; }
    void SetModified(bool v) { modified_ = v; }
    bool RaiseEx() const { return raiseEx_; }
    void SetRaiseEx(bool v) { raiseEx_ = v; }
    const QString& LastErrorMessage() const { return lastErrorMessage_; }
    void SetLastErrorMessage(const QString& v) { lastErrorMessage_ = v; }

protected:
    // The fields Clear resets, without the virtual dispatch (constructors use it).
    void ClearBase();
    TSAuthType authType_ = satCustom;

private:
    QString codigo_, nombre_, descripcion_;
    TSAuthSubType authSubType_ = sstNone;
    QString userName_, password_;
    TSDebug debugOut_;
    TSWaitFunc waitFunc_;
    TStringList params_;
    bool modified_ = false;
    bool raiseEx_ = false;
    QString lastErrorMessage_;
};

class TSAuthBasic : public TSAuth {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TSAuthBasic(QObject* owner = nullptr);
    void Clear() override;
};

// The client certificate in the form the TLS layer takes: PKCS#12 bytes or a PKCS#12 file, with
// the password of its key.
struct TSAuthCertData {
    QByteArray Pkcs12;
    QString FileName;
    QString Password;
    bool IsEmpty() const { return Pkcs12.isEmpty() && FileName.isEmpty(); }
};

// Turns a certificate record into its PKCS#12 material, loading it when needed (the store alias
// exported from "MY", else the file, else the content kept in the database). An alias the store
// does not give raises "No se puede cargar el certificado <alias>.".
TSAuthCertData GetAuthCertData(TQelCert& cert);

class TSAuthCert : public TSAuth {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TSAuthCert(QObject* owner = nullptr);
    ~TSAuthCert() override;
    void AssignTo(TSAuth& dest) const override;
    void Clear() override; // the certificate stays

    TQelCert& Cert() { return *cert_; }
    const TQelCert& Cert() const { return *cert_; }
    // The certificate record of `codigo` (WS_CERT, LoadCert) replaces the current one; an empty
    // code, or no connected database, changes nothing.
    void ReadCert(TIBTransaction* trans, const QString& codigo);
    // Writes the certificate record back (SaveCert).
    void WriteCert(TIBTransaction* trans);

private:
    std::unique_ptr<TQelCert> cert_;
};

class TSOAuth2 : public TSAuth {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TSOAuth2(QObject* owner = nullptr);
    ~TSOAuth2() override;
    void AssignTo(TSAuth& dest) const override;
    void Clear() override;
    // Adds {TENANT_ID}/{TenantId}, {CLIENT_ID}/{ClientId} and {CLIENT_SECRET}/{ClientSecret} to
    // the user tags; the password tags are not replaced here.
    QString ReplaceTags(const QString& text) const override;

    TSOAuth2Type OAuth2Type() const { return oauth2Type_; }
    // A new kind loads its provider defaults (endpoints, scopes, PKCE, paths, AuthAuthType).
    void SetOAuth2Type(TSOAuth2Type value);
    const QString& OAuth2Codigo() const { return oauth2Codigo_; }
    void SetOAuth2Codigo(const QString& value);
    QString OAuth2Nombre, OAuth2Descripcion;
    QString TenantId, ClientId, ClientSecret;
    QString UrlAuth, UrlToken; // stored; GetUrlAuth/GetUrlToken replace the tags
    QString GetUrlAuth() const { return ReplaceTags(UrlAuth); }
    QString GetUrlToken() const { return ReplaceTags(UrlToken); }
    TStringList& ScopeList() { return scopeList_; }
    const TStringList& ScopeList() const { return scopeList_; }
    QString GetScope() const; // scopes separated by single blanks
    void SetScope(const QString& text);
    TSCodeChallengeMethod CodeChallengeMethod = sccmNone;
    // Port of the redirect listener, 0 to 65535 (0: the system picks a free one).
    int ListenPort = 0;
    TStringList& AuthParamsList() { return authParams_; }
    TStringList& TokenParamsList() { return tokenParams_; }
    const TStringList& AuthParamsList() const { return authParams_; }
    const TStringList& TokenParamsList() const { return tokenParams_; }
    QString GetAuthParams() const;
    void SetAuthParams(const QString& text);
    QString GetTokenParams() const;
    void SetTokenParams(const QString& text);
    TSAuthType AuthAuthType = satCustom;
    // The stored redirect address, or http://localhost[:ListenPort]/.
    QString GetRedirectUri() const;
    // Stores the address and takes ListenPort from it (80 when it names none).
    void SetRedirectUri(const QString& value);
    const QString& StoredRedirectUri() const { return redirectUri_; }
    TSOpenWithExplorer OpenWithExplorer;
    TSSaveJson OnSaveJson;

    const QString& TokenJsonStr() const { return tokenJsonStr_; }
    // Parses and stores the token document (formatted); marks the object modified when the
    // stored text changes. A text that is not a JSON object raises
    // "Can not convert string to json (<text>)".
    void SetTokenJsonStr(const QString& value);
    QString ReadAccessToken() const;
    QString ReadRefreshToken() const;
    QString ReadTokenScope() const;
    // The stored access token; when none, the refresh request's.
    QString GetAccessToken();
    void SetAccessToken(const QString& value);
    QString GetRefreshToken() const { return ReadRefreshToken(); }
    void SetRefreshToken(const QString& value);
    TSTokenType GetTokenType() const;

    QString AccessTokenPath, RefreshTokenPath, TokenTypePath, AuthCodePath, ScopePath;
    QString ErrorPath, ErrorDescPath, ErrorUriPath, ErrorCodePath, ErrorMessagePath;

    // The value at a dotted member path of the token document, as text; empty when absent.
    QString ReadPath(const QString& path) const;

private:
    struct Doc;
    void SetPath(const QString& path, const QString& value, const char* missingDocMsg);
    void ClearOwn();

    TSOAuth2Type oauth2Type_ = sotCustom;
    QString oauth2Codigo_;
    TStringList scopeList_, authParams_, tokenParams_;
    QString redirectUri_;
    QString tokenJsonStr_;
    std::unique_ptr<Doc> doc_;
};

// Creates the object of a kind text ("BASIC", "CERT", "OAUTH2"); none for the empty text.
std::unique_ptr<TSAuth> CreateAuth(const QString& typeText, QObject* owner = nullptr);

// Reads the authentication `codigo` from WS_AUT, or (with an empty code) a bare OAuth2 object of
// the provider `oauthCodigo` from OAUTH_TIPO. None when both codes are empty or the transaction
// has no connected database. Raises "LoadAuth(<code>): auth no existe." and
// "LoadAuth(<code>): oauth no existe." for missing rows. Loading a token does not mark the object
// modified.
std::unique_ptr<TSAuth> LoadAuth(TIBTransaction* trans, const QString& codigo,
                                 QString oauthCodigo = QString());
// Writes the provider row (OAuth2 with a provider code) and the WS_AUT row (with a Codigo);
// clears Modified.
void SaveAuth(TIBTransaction* trans, TSAuth* auth);
// Writes only the token document of an OAuth2 authentication into its WS_AUT row (ciphered): what
// an exchange changes, and the one column of the table the ordinary users' role may write.
// Nothing without a Codigo; clears Modified.
void SaveAuthToken(TIBTransaction* trans, TSOAuth2* auth);

// SHA-256 of the bytes of `text`: 64 upper-case hexadecimal digits with `hex`, else the 32 raw
// bytes.
void Sha256(const QByteArray& text, bool hex, QByteArray& result);

// Token requests (see qelvooauth2.cpp). Each empties LastErrorMessage first and reports its
// failures through Error(); `token` is empty on failure.
void RefreshAccessToken(TSOAuth2& auth, QString& token);
void NewAccessToken(TSOAuth2& auth, QString& token);

// `length` characters drawn from `alphabet` by a cryptographic random source; with an empty
// alphabet, `length` random bytes (each a character 0 to 255, Latin-1).
QByteArray RandomString(int length, const QByteArray& alphabet);
// Base64 with the URL-safe alphabet, without trailing "=".
QByteArray Base64UrlEncode(const QByteArray& bytes);
// Percent-encoding of the token requests: every byte but letters, digits and !$'()*,-._~.
QString OAuthPercentEncode(const QString& text);
