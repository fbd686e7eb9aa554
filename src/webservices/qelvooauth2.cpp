/*
 * Obtains, renews and stores the credentials of web services: user and password, certificate or
 * OAuth2 tokens. LoadAuth builds the object from its WS_AUT row, then lays the OAUTH_TIPO row over
 * the provider's built-in defaults; SaveAuth writes both rows back in one transaction.
 * GetAccessToken returns the token held or goes to RefreshAccessToken, which turns to
 * NewAccessToken (browser, local listener, code for tokens) when the provider rejects the grant.
 * The token document is held twice, parsed and as formatted text, and the setters keep the two in
 * step. Failures go through TSAuth::Error, which raises or only records the message, so a caller
 * that does not ask for exceptions must look at the token or the last error.
 */
#include "webservices/qelvooauth2.h"

#include "base/qelcrypt.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/detail/openssl.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"
#include "webservices/qelinet.h"
#include "webservices/qelredirectlistener.h"
#include "webservices/qelvooauth2hooks.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QThread>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

using Json = nlohmann::ordered_json;

namespace {

// In these arrays the position of a text is the numeric value of its enum, in both directions, so
// an entry can only be added together with the enum and at the same place. The empty text at
// position 0 is what a NULL column reads as.
const std::array<const char*, 4> kAuthTypes = {"", "BASIC", "CERT", "OAUTH2"};
const std::array<const char*, 3> kAuthSubTypes = {"", "CLIENTCRED", "USERCRED"};
const std::array<const char*, 5> kOAuth2Types = {"", "GOOGLE", "MS", "TARGA", "DOCUWARE"};
const std::array<const char*, 3> kChallengeMethods = {"", "S256", "plain"};

QString UnknownType(const QString& s) {
    return QStringLiteral("Tipo de autenticación desconocido (%1)").arg(s);
}

// The comparison is exact, case included: "BASIC" gives 1, "basic" gives -1, and the callers turn
// -1 into an exception. An empty text gives 0.
template <size_t N> int IndexOfExact(const std::array<const char*, N>& texts, const QString& s) {
    for (size_t i = 0; i < N; ++i)
        if (s == QLatin1String(texts[i]))
            return int(i);
    return -1;
}

// The hooks live inside the function so that they are built on first use, whatever the order in
// which the static objects of other units start.
TOAuth2BrowserHooks& BrowserHooks() {
    static TOAuth2BrowserHooks hooks;
    return hooks;
}

// Provider defaults. Endpoint hosts of the document and single-sign-on services depend on the
// customer's installation: their defaults carry only the path, which the provider row completes.
struct ProviderDefaults {
    const char* urlAuth;
    const char* urlToken;
    const char* scopes;
    // Method used when the provider's row does not name one; sccmNone sends no challenge at all.
    TSCodeChallengeMethod pkce;
    // Serves two purposes: it is the path of the refresh token in the token document and also the
    // grant_type that RefreshAccessToken sends.
    const char* refreshTokenPath;
    // Sent as the grant_type when NewAccessToken exchanges the code.
    const char* authCodePath;
    // With satBasic, RefreshAccessToken sends the client's id and secret as the request's user and
    // password instead of as form fields.
    TSAuthType authAuthType;
};

// The rows follow the order of kOAuth2Types, and the type indexes the table without a range check,
// so a new provider needs its row here at the same position as its text there.
const ProviderDefaults& DefaultsOf(TSOAuth2Type type) {
    static const std::array<ProviderDefaults, 5> table = {{
        {"", "", "", sccmNone, "refresh_token", "authorization_code", satCustom},
        {"https://accounts.google.com/o/oauth2/v2/auth",
         "https://www.googleapis.com/oauth2/v4/token", "email,profile,https://mail.google.com/",
         sccmS256, "refresh_token", "authorization_code", satCustom},
        {"https://login.microsoftonline.com/{TenantId}/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/{TenantId}/oauth2/v2.0/token",
         "openid,profile,offline_access,https://outlook.office.com/SMTP.Send,"
         "https://outlook.office.com/POP.AccessAsUser.All,"
         "https://outlook.office.com/IMAP.AccessAsUser.All",
         sccmPlain, "refresh_token", "authorization_code", satCustom},
        {"", "/auth/realms/platform-api/protocol/openid-connect/token", "", sccmNone,
         "client_credentials", "authorization_code", satBasic},
        {"", "/{TenantId}/connect/token", "docuware.platform", sccmNone, "", "", satCustom},
    }};
    return table[size_t(type)];
}

// Text of a JSON value: strings as they are, other values in their JSON form, null empty.
QString JsonText(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    // A number or a boolean becomes its JSON text, so a numeric error code 400 reads as "400" and
    // can be handled like a textual one.
    return QString::fromStdString(value.dump());
}

// Walks the document one name at a time, the path being split at the dots. In
// {"error":{"code":"x"}} the path "error.code" reaches "x"; in {"error":"invalid_grant"} the same
// path gives null, since the value of "error" is not an object to go into. The pointer belongs to
// `doc` and lasts only as long as it stays unchanged.
const Json* FindPath(const Json& doc, const QString& path) {
    if (path.isEmpty())
        return nullptr;
    const Json* node = &doc;
    for (const QString& part : path.split('.')) {
        if (!node->is_object())
            return nullptr;
        const auto it = node->find(part.toStdString());
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

QString ReadJsonPath(const Json& doc, const QString& path) {
    const Json* node = FindPath(doc, path);
    return node ? JsonText(*node) : QString();
}

// Parses a token text; only a JSON object is a token document.
Json StrToJSON(const QString& text) {
    Json doc = Json::parse(text.toStdString()); // a syntax error raises the parser's own error
    // An array, a number or a quoted text is valid JSON but has no names to look up, so it is
    // refused here and the callers can use object operations without checking again.
    if (!doc.is_object())
        throw Exception("Can not convert string to json (" +
                        (text.size() > 100 ? text.left(100) + "..." : text) + ")");
    return doc;
}

// The single format in which a token document is kept, with an indent of two. SetTokenJsonStr
// compares texts in this form to tell whether a document changed. Bytes that are not valid UTF-8
// are replaced instead of raising an error.
QString Formatted(const Json& doc) {
    return QString::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// The mask has the same length for every secret, while an empty one stays empty, so the trace
// still shows whether there was a value.
QString Masked(const QString& secret) {
    return secret.isEmpty() ? QString() : QStringLiteral("***");
}

// Takes the oldest entry off the thread's OpenSSL error queue. When the queue is empty the text is
// empty, and RaiseSsl then shows just the library version and its label.
QString OpenSslError() {
    const unsigned long code = ERR_get_error();
    char buffer[256] = {0};
    if (code)
        ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

[[noreturn]] void RaiseSsl(const QString& label) {
    throw Exception("[" + QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)) + "] " + label +
                    OpenSslError());
}

// The code and description of a token endpoint's error document.
void ReadTokenError(const TSOAuth2& auth, const Json& doc, QString& code, QString& desc) {
    // Two shapes of error are understood, the nested one first. With the default paths,
    // {"error":{"code":401,"message":"m"}} gives "401" and "m". For
    // {"error":"invalid_grant","error_description":"d"} the path "error.code" finds nothing, so
    // the code comes from ErrorPath and the description from ErrorDescPath. An empty code on
    // return means that the document reports no error.
    desc.clear();
    code = ReadJsonPath(doc, auth.ErrorCodePath);
    if (code.isEmpty()) {
        code = ReadJsonPath(doc, auth.ErrorPath);
        if (!code.isEmpty() && !auth.ErrorDescPath.isEmpty())
            desc = ReadJsonPath(doc, auth.ErrorDescPath);
    } else if (!auth.ErrorMessagePath.isEmpty()) {
        desc = ReadJsonPath(doc, auth.ErrorMessagePath);
    }
}

// Only the value is encoded; the name is written as given and must already be fit for a form.
void AddField(QString& body, const QString& name, const QString& value) {
    if (!body.isEmpty())
        body += '&';
    body += name + '=' + OAuthPercentEncode(value);
}

// Every entry is written with a leading '&', so the result can be put straight after a query or
// body that already has a field, and an empty list adds nothing. The tags are replaced before
// encoding: "login_hint={USER_NAME}" with the user a@b gives "&login_hint=a%40b". Encoding first
// would turn the braces into escapes and the tag would no longer be found.
QString ParamsFragment(const TStringList& list, const std::function<QString(QString)>& tags) {
    QString result;
    for (int i = 0; i < list.Count(); ++i) {
        const QString entry = list[i].trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype eq = list[i].indexOf('=');
        // The '=' must have a name before it; an entry without one, or starting with '=', is
        // encoded whole as a single word.
        if (eq > 0)
            result += '&' + list[i].left(eq) + '=' + OAuthPercentEncode(tags(list[i].mid(eq + 1)));
        else
            result += '&' + OAuthPercentEncode(tags(entry));
    }
    return result;
}

// Used for the parameter lists and for the scopes. The comma has to stay among the separators,
// because SaveAuth stores these lists as comma text and LoadAuth reads them back through here.
void ParseParams(const QString& text, TStringList& list) {
    list.Clear();
    StringToList(text, &list, true, true, " ,;", "\"'", '=', false);
}

QString ReplaceUserTags(QString text, const QString& user) {
    text.replace(QLatin1String("{USER_NAME}"), user, Qt::CaseInsensitive);
    text.replace(QLatin1String("{UserName}"), user, Qt::CaseInsensitive);
    return text;
}

// NULL for an empty text.
void BindText(TIBSQL& sql, const QString& name, const QString& value) {
    TIBXSQLVAR& p = sql.ParamByName(name);
    if (value.isEmpty())
        p.SetIsNull(true);
    else
        p.SetAsString(value);
}

// The counterpart of BindText: NULL reads as an empty text, so an empty value survives being saved
// and loaded.
QString FieldText(TIBSQL& sql, const QString& name) {
    const TIBXSQLVAR& f = sql.FieldByName(name);
    return f.IsNull() ? QString() : f.AsString();
}

// Loading and saving do nothing, without an error, when this is false; a caller that needs to know
// must check the connection itself.
bool UsableTransaction(TIBTransaction* trans) {
    return trans && trans->DefaultDatabase() && trans->DefaultDatabase()->Connected();
}

} // namespace

// --- Hooks and helpers ------------------------------------------------------------------------

void SetOAuth2BrowserHooks(TOAuth2BrowserHooks hooks) {
    BrowserHooks() = std::move(hooks);
}

const TOAuth2BrowserHooks& OAuth2BrowserHooks() {
    return BrowserHooks();
}

// The lookups use at(), so a value outside the enum raises std::out_of_range instead of reading
// past the array.
QString AuthTypeToStr(TSAuthType value) {
    return QLatin1String(kAuthTypes.at(size_t(value)));
}
QString AuthSubTypeToStr(TSAuthSubType value) {
    return QLatin1String(kAuthSubTypes.at(size_t(value)));
}
QString OAuth2TypeToStr(TSOAuth2Type value) {
    return QLatin1String(kOAuth2Types.at(size_t(value)));
}
QString CodeChallengeMethodToStr(TSCodeChallengeMethod value) {
    return QLatin1String(kChallengeMethods.at(size_t(value)));
}

TSAuthType StrToAuthType(const QString& s) {
    const int i = IndexOfExact(kAuthTypes, s);
    if (i < 0)
        throw Exception(UnknownType(s));
    return TSAuthType(i);
}

TSAuthSubType StrToAuthSubType(const QString& s) {
    const int i = IndexOfExact(kAuthSubTypes, s);
    if (i < 0)
        throw Exception(UnknownType(s));
    return TSAuthSubType(i);
}

TSOAuth2Type StrToOAuth2Type(const QString& s) {
    const int i = IndexOfExact(kOAuth2Types, s);
    if (i < 0)
        throw Exception(UnknownType(s));
    return TSOAuth2Type(i);
}

// Upper and lower case are the same here, as providers write both "Bearer" and "bearer". A
// document without a type gives sttNone; any other type raises.
TSTokenType StrToTokenType(const QString& s) {
    const QString u = s.toUpper();
    if (u.isEmpty())
        return sttNone;
    if (u == QLatin1String("BEARER"))
        return sttBearer;
    throw Exception(UnknownType(s));
}

TSCodeChallengeMethod StrToCodeChallengeMethod(const QString& s) {
    const QString u = s.toUpper();
    // Both sides are put in upper case because SaveAuth stores the method in capitals: "PLAIN"
    // from the table finds "plain", which is the spelling the authorisation request must carry.
    for (size_t i = 0; i < kChallengeMethods.size(); ++i)
        if (u == QString::fromLatin1(kChallengeMethods[i]).toUpper())
            return TSCodeChallengeMethod(i);
    throw Exception(QStringLiteral("Método code challenge desconocido (%1)").arg(s));
}

// Works on the UTF-8 bytes, not on the characters, so "ñ" becomes "%C3%B1". A space becomes "%20"
// and '+' becomes "%2B", so neither can be confused with the form notation that writes a space as
// '+'. The separators '&' and '=' are escaped too, which lets any value be placed in a query or
// body.
QString OAuthPercentEncode(const QString& text) {
    static const QByteArray kept = "!$'()*,-._~";
    QString out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kept.contains(char(c)))
            out += QChar(c);
        else
            out += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// An empty alphabet gives raw random bytes, otherwise each byte is a character of the alphabet.
// The alphabet may hold at most 256 characters, as one random byte chooses each of them. A length
// of zero or less gives an empty result, and a failure of the generator raises.
QByteArray RandomString(int length, const QByteArray& alphabet) {
    if (length <= 0)
        return QByteArray();
    QByteArray bytes(length, '\0');
    if (alphabet.isEmpty()) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1)
            RaiseSsl("RandomString RAND_bytes: ");
        return bytes;
    }
    // Rejection sampling keeps every character of the alphabet equally likely.
    const int n = int(alphabet.size());
    // The largest multiple of n that fits in 256. With 62 characters it is 256 - 8 = 248, so bytes
    // 248 to 255 are drawn again; taking their remainder would favour the first eight characters.
    const int limit = 256 - 256 % n;
    for (int i = 0; i < length;) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            RaiseSsl("RandomString RAND_bytes: ");
        if (b < limit)
            bytes[i++] = alphabet[b % n];
    }
    return bytes;
}

// The URL alphabet without '=' padding needs no percent-encoding, so NewAccessToken puts these
// texts in its query and body as they are.
QByteArray Base64UrlEncode(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives the 32 raw bytes of the digest, or 64 capital hexadecimal digits when `hex` is true. A
// PKCE challenge needs the raw bytes, as it is the Base64 form of the digest itself and not of its
// hexadecimal text. `result` is only written once every step has succeeded; a failing step raises.
void Sha256(const QByteArray& text, bool hex, QByteArray& result) {
    qel::detail::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        RaiseSsl("Sha256 EVP_MD_CTX_create: ");
    const EVP_MD* md = EVP_get_digestbyname("SHA256");
    if (!md)
        RaiseSsl("Sha256 EVP_get_digestbyname: ");
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        RaiseSsl("Sha256 EVP_DigestInit_ex: ");
    if (EVP_DigestUpdate(ctx.get(), text.constData(), size_t(text.size())) != 1)
        RaiseSsl("Sha256 EVP_DigestUpdate: ");
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length == 0)
        RaiseSsl("Sha256 EVP_DigestSignFinal get buffer size (" + QString::number(length) + "): ");
    const QByteArray raw(reinterpret_cast<const char*>(digest.data()), qsizetype(length));
    result = hex ? raw.toHex().toUpper() : raw;
    // The input may be a secret (a PKCE verifier): only its size is traced.
    Trace(tlAll, "Sha265(" + QString::number(text.size()) + " bytes): \"" +
                     (hex ? QString::fromLatin1(result) : Hex(result)) + "\"");
}

// --- TSAuth ------------------------------------------------------------------------------------

TSAuth::TSAuth(QObject* owner) : QObject(owner) {
    ClearBase();
}

TSAuth::~TSAuth() = default;

// Leaves the code, name and description alone: they say which stored row this is, while everything
// reset here is its content. SetAuthType relies on that to change the type without losing the
// identity.
void TSAuth::ClearBase() {
    authType_ = satCustom;
    authSubType_ = sstNone;
    userName_.clear();
    password_.clear();
    params_.Clear();
    debugOut_ = nullptr;
    waitFunc_ = nullptr;
    modified_ = false;
    raiseEx_ = false;
    lastErrorMessage_.clear();
}

void TSAuth::Clear() {
    ClearBase();
}

void TSAuth::AssignTo(TSAuth& dest) const {
    dest.SetCodigo(codigo_);
    dest.SetNombre(nombre_);
    dest.SetDescripcion(descripcion_);
    // Has to come before the fields below, since a change of type clears the target. The code,
    // name and description set above are not touched by that clearing.
    dest.SetAuthType(authType_);
    dest.SetAuthSubType(authSubType_);
    dest.SetUserName(userName_);
    dest.SetPassword(password_);
    dest.SetDebugOut(debugOut_);
    dest.SetWaitFunc(waitFunc_);
    dest.ParamsList().Assign(params_);
    dest.SetModified(modified_);
    dest.SetRaiseEx(raiseEx_);
    dest.SetLastErrorMessage(lastErrorMessage_);
}

// Changing the type discards the user, password, parameters and callbacks, so it must be called
// before they are set. Setting the type already held changes nothing.
void TSAuth::SetAuthType(TSAuthType value) {
    if (value == authType_)
        return;
    Clear();
    // Assigned after Clear(), which puts a type of its own in this field.
    authType_ = value;
}

// The message always goes to the debug output first. Then it is either raised, so that the
// statements after the call do not run, or stored as the last error and control returns; callers
// therefore leave their function right after calling this.
void TSAuth::Error(const QString& msg) {
    DoDebugOut(sdlError, msg);
    if (raiseEx_)
        throw Exception(msg);
    lastErrorMessage_ = msg;
}

QString TSAuth::ReplaceTags(const QString& text) const {
    QString result = ReplaceUserTags(text, userName_);
    result.replace(QLatin1String("{PASSWORD}"), password_, Qt::CaseInsensitive);
    result.replace(QLatin1String("{Password}"), password_, Qt::CaseInsensitive);
    return result;
}

void TSAuth::DoDebugOut(TSDebugLevel level, const QString& msg) const {
    if (debugOut_)
        debugOut_(level, msg);
}

QString TSAuth::GetParams() const {
    return ParamsFragment(params_, [this](const QString& v) { return ReplaceTags(v); });
}

void TSAuth::SetParams(const QString& text) {
    ParseParams(text, params_);
}

TSAuthBasic::TSAuthBasic(QObject* owner) : TSAuth(owner) {
    authType_ = satBasic;
}

void TSAuthBasic::Clear() {
    TSAuth::Clear();
    // The base Clear() leaves satCustom, so the type of the class has to be set again.
    authType_ = satBasic;
}

// --- TSAuthCert --------------------------------------------------------------------------------

TSAuthCertData GetAuthCertData(TQelCert& cert) {
    TSAuthCertData data;
    const TQelSSLData& ssl = cert.GetSSLData();
    data.Pkcs12 = ssl.Data;
    data.FileName = ssl.FileName;
    data.Password = cert.Password();
    if (data.IsEmpty() && !cert.AliasName().isEmpty())
        throw Exception("No se puede cargar el certificado " + cert.AliasName() + ".");
    return data;
}

TSAuthCert::TSAuthCert(QObject* owner) : TSAuth(owner), cert_(std::make_unique<TQelCert>()) {
    authType_ = satCert;
}

TSAuthCert::~TSAuthCert() = default;

void TSAuthCert::AssignTo(TSAuth& dest) const {
    // The base fields are copied to a target of any class; the certificate only when the target
    // can hold one.
    TSAuth::AssignTo(dest);
    if (auto* d = qobject_cast<TSAuthCert*>(&dest))
        d->Cert().Assign(cert_.get());
}

void TSAuthCert::Clear() {
    TSAuth::Clear();
    authType_ = satCert;
}

void TSAuthCert::ReadCert(TIBTransaction* trans, const QString& codigo) {
    if (codigo.isEmpty())
        return;
    // The certificate held is replaced only by one that was really loaded, so cert_, created in
    // the constructor, never becomes null and Cert() can always be used.
    if (std::unique_ptr<TQelCert> cert = LoadCert(trans, codigo))
        cert_ = std::move(cert);
}

void TSAuthCert::WriteCert(TIBTransaction* trans) {
    SaveCert(trans, cert_.get());
}

// --- TSOAuth2 ----------------------------------------------------------------------------------

struct TSOAuth2::Doc {
    Json json;
};

TSOAuth2::TSOAuth2(QObject* owner) : TSAuth(owner) {
    ClearOwn();
}

TSOAuth2::~TSOAuth2() = default;

// Kept apart from Clear() so that the constructor resets only the fields of this class, the base
// constructor having just reset its own.
void TSOAuth2::ClearOwn() {
    authType_ = satOAuth2;
    oauth2Type_ = sotCustom;
    OAuth2Nombre.clear();
    OAuth2Descripcion.clear();
    TenantId.clear();
    ClientId.clear();
    ClientSecret.clear();
    UrlAuth.clear();
    UrlToken.clear();
    redirectUri_.clear();
    tokenJsonStr_.clear();
    AccessTokenPath.clear();
    RefreshTokenPath.clear();
    TokenTypePath.clear();
    AuthCodePath.clear();
    ScopePath.clear();
    ErrorPath.clear();
    ErrorDescPath.clear();
    ErrorUriPath.clear();
    ErrorCodePath.clear();
    ErrorMessagePath.clear();
    scopeList_.Clear();
    authParams_.Clear();
    tokenParams_.Clear();
    CodeChallengeMethod = sccmNone;
    ListenPort = 0;
    AuthAuthType = satCustom;
    OpenWithExplorer = nullptr;
    OnSaveJson = nullptr;
    doc_.reset();
}

void TSOAuth2::Clear() {
    TSAuth::Clear();
    ClearOwn();
}

// Starts from ReplaceUserTags and not from the base method, so {PASSWORD} is left as written while
// the tenant, client id and client secret are filled in.
QString TSOAuth2::ReplaceTags(const QString& text) const {
    QString result = ReplaceUserTags(text, UserName());
    result.replace(QLatin1String("{TENANT_ID}"), TenantId, Qt::CaseInsensitive);
    result.replace(QLatin1String("{TenantId}"), TenantId, Qt::CaseInsensitive);
    result.replace(QLatin1String("{CLIENT_ID}"), ClientId, Qt::CaseInsensitive);
    result.replace(QLatin1String("{ClientId}"), ClientId, Qt::CaseInsensitive);
    result.replace(QLatin1String("{CLIENT_SECRET}"), ClientSecret, Qt::CaseInsensitive);
    result.replace(QLatin1String("{ClientSecret}"), ClientSecret, Qt::CaseInsensitive);
    return result;
}

void TSOAuth2::AssignTo(TSAuth& dest) const {
    TSAuth::AssignTo(dest);
    auto* d = qobject_cast<TSOAuth2*>(&dest);
    if (!d)
        return;
    // Applies the provider's defaults to the target, so it must precede the assignments below,
    // which overwrite them with the actual values.
    d->SetOAuth2Type(oauth2Type_);
    d->OAuth2Nombre = OAuth2Nombre;
    d->OAuth2Descripcion = OAuth2Descripcion;
    d->TenantId = TenantId;
    d->ClientId = ClientId;
    d->ClientSecret = ClientSecret;
    d->AuthAuthType = AuthAuthType;
    d->UrlAuth = GetUrlAuth();
    d->UrlToken = GetUrlToken();
    d->scopeList_.Assign(scopeList_);
    d->authParams_.Assign(authParams_);
    d->tokenParams_.Assign(tokenParams_);
    d->CodeChallengeMethod = CodeChallengeMethod;
    d->ListenPort = ListenPort;
    // After ListenPort, because setting a redirect address also derives the port from it.
    if (!redirectUri_.isEmpty())
        d->SetRedirectUri(redirectUri_);
    d->OpenWithExplorer = OpenWithExplorer;
    d->SetTokenJsonStr(tokenJsonStr_);
    d->AccessTokenPath = AccessTokenPath;
    d->RefreshTokenPath = RefreshTokenPath;
    d->TokenTypePath = TokenTypePath;
    d->AuthCodePath = AuthCodePath;
    d->ScopePath = ScopePath;
    d->ErrorPath = ErrorPath;
    d->ErrorDescPath = ErrorDescPath;
    d->ErrorUriPath = ErrorUriPath;
    d->ErrorCodePath = ErrorCodePath;
    d->ErrorMessagePath = ErrorMessagePath;
    d->OnSaveJson = OnSaveJson;
}

// Overwrites addresses, scopes, paths and PKCE method with the provider's defaults, so it has to
// run before any customised value is set. The type already held returns at once and keeps the
// values edited since.
void TSOAuth2::SetOAuth2Type(TSOAuth2Type value) {
    if (value == oauth2Type_)
        return;
    const ProviderDefaults& d = DefaultsOf(value);
    UrlAuth = QString::fromLatin1(d.urlAuth);
    UrlToken = QString::fromLatin1(d.urlToken);
    scopeList_.SetCommaText(QString::fromLatin1(d.scopes));
    CodeChallengeMethod = d.pkce;
    RefreshTokenPath = QString::fromLatin1(d.refreshTokenPath);
    TokenTypePath = QStringLiteral("token_type");
    AuthCodePath = QString::fromLatin1(d.authCodePath);
    AccessTokenPath = QStringLiteral("access_token");
    ErrorPath = QStringLiteral("error");
    ErrorDescPath = QStringLiteral("error_description");
    ErrorUriPath = QStringLiteral("error_uri");
    ErrorCodePath = QStringLiteral("error.code");
    ErrorMessagePath = QStringLiteral("error.message");
    AuthAuthType = d.authAuthType;
    oauth2Type_ = value;
}

void TSOAuth2::SetOAuth2Codigo(const QString& value) {
    if (value == oauth2Codigo_)
        return;
    // Raises when the code is not one of kOAuth2Types, before the code is stored, so a refused
    // code leaves the object as it was.
    SetOAuth2Type(StrToOAuth2Type(value));
    oauth2Codigo_ = value;
}

// OAuth2 separates scopes by spaces while the list gives commas: "openid,profile" becomes "openid
// profile".
QString TSOAuth2::GetScope() const {
    return scopeList_.CommaText().replace(',', ' ');
}

void TSOAuth2::SetScope(const QString& text) {
    ParseParams(text, scopeList_);
}

QString TSOAuth2::GetAuthParams() const {
    return ParamsFragment(authParams_, [this](const QString& v) { return ReplaceTags(v); });
}

void TSOAuth2::SetAuthParams(const QString& text) {
    ParseParams(text, authParams_);
}

QString TSOAuth2::GetTokenParams() const {
    return ParamsFragment(tokenParams_, [this](const QString& v) { return ReplaceTags(v); });
}

void TSOAuth2::SetTokenParams(const QString& text) {
    ParseParams(text, tokenParams_);
}

QString TSOAuth2::GetRedirectUri() const {
    if (!redirectUri_.isEmpty())
        return redirectUri_;
    return QStringLiteral("http://localhost") +
           (ListenPort >= 1 ? ':' + QString::number(ListenPort) : QString()) + '/';
}

void TSOAuth2::SetRedirectUri(const QString& value) {
    if (value == redirectUri_)
        return;
    int port = 80;
    const qsizetype first = value.indexOf(':');
    if (first >= 0) {
        const qsizetype second = value.indexOf(':', first + 1);
        if (second >= 0) {
            qsizetype end = second + 1;
            while (end < value.size() && value[end].isDigit())
                ++end;
            if (end > second + 1)
                port = value.mid(second + 1, end - second - 1).toInt();
        }
    }
    ListenPort = port;
    redirectUri_ = value;
}

void TSOAuth2::SetTokenJsonStr(const QString& value) {
    if (value == tokenJsonStr_)
        return;
    if (value.isEmpty()) {
        doc_.reset();
        tokenJsonStr_.clear();
        SetModified(true);
        return;
    }
    // The new text is parsed into a document of its own, so a text that is not a JSON object
    // raises with the document and text held still untouched.
    auto doc = std::make_unique<Doc>();
    doc->json = StrToJSON(value);
    const QString formatted = Formatted(doc->json);
    // Compared again once formatted: the same document with other spacing is no change and does
    // not mark the object as modified.
    if (formatted == tokenJsonStr_)
        return;
    doc_ = std::move(doc);
    tokenJsonStr_ = formatted;
    SetModified(true);
}

QString TSOAuth2::ReadPath(const QString& path) const {
    return doc_ ? ReadJsonPath(doc_->json, path) : QString();
}

QString TSOAuth2::ReadAccessToken() const {
    return ReadPath(AccessTokenPath);
}

QString TSOAuth2::ReadRefreshToken() const {
    return ReadPath(RefreshTokenPath);
}

QString TSOAuth2::ReadTokenScope() const {
    return ReadPath(ScopePath);
}

// A token already held is returned without looking at its age; only an empty one causes a request.
// That request can lead to the user's consent, so the call may block for as long as NewAccessToken
// waits. An empty result means failure.
QString TSOAuth2::GetAccessToken() {
    QString token = ReadAccessToken();
    if (token.isEmpty())
        RefreshAccessToken(*this, token);
    return token;
}

void TSOAuth2::SetPath(const QString& path, const QString& value, const char* missingDocMsg) {
    // Without a document there is nowhere to put the value: it is reported to the debug output
    // only, with no exception and no last error.
    if (!doc_) {
        if (!value.isEmpty())
            DoDebugOut(sdlError, QString::fromLatin1(missingDocMsg));
        return;
    }
    // Goes down to the object that holds the last name of the path: for "a.b" it stops at "a" and
    // sets "b" in it. A path of a single name skips the loop and is set at the top of the
    // document.
    Json* node = &doc_->json;
    const QStringList parts = path.split('.');
    bool nested = true;
    for (int i = 0; i < parts.size() - 1 && nested; ++i) {
        auto it = node->find(parts[i].toStdString());
        if (it == node->end() || !it->is_object())
            nested = false;
        else
            node = &*it;
    }
    if (nested && node->is_object())
        (*node)[parts.last().toStdString()] = value.toStdString();
    else
        doc_->json[path.toStdString()] = value.toStdString();
    // The text is rebuilt from the document, as it is the text that is saved and compared.
    tokenJsonStr_ = Formatted(doc_->json);
    SetModified(true);
}

void TSOAuth2::SetAccessToken(const QString& value) {
    SetPath(AccessTokenPath, value, "Can not set access token, TokenJson not initialized.");
}

void TSOAuth2::SetRefreshToken(const QString& value) {
    SetPath(RefreshTokenPath, value, "Can not set refresh token, TokenJson not initialized.");
}

TSTokenType TSOAuth2::GetTokenType() const {
    return StrToTokenType(ReadPath(TokenTypePath));
}

// --- Token requests ----------------------------------------------------------------------------

void RefreshAccessToken(TSOAuth2& auth, QString& token) {
    auth.DoDebugOut(sdlInfo, "RefreshAccessToken...");
    auth.SetLastErrorMessage(QString());
    token.clear();
    const QString url = auth.GetUrlToken();
    // sstUserCred sends the user's name and password instead of the client's secret, which is why
    // the checks on ClientSecret and RefreshTokenPath do not apply to it.
    const bool userCred = auth.AuthSubType() == sstUserCred;
    if (url.isEmpty())
        return auth.Error("RefreshAccessToken: Token URL not set.");
    if (auth.ClientId.isEmpty())
        return auth.Error("RefreshAccessToken: ClientId not set.");
    if (!userCred && auth.ClientSecret.isEmpty())
        return auth.Error("RefreshAccessToken: ClientSecret not set.");
    if (!userCred && auth.RefreshTokenPath.isEmpty())
        return auth.Error("RefreshAccessToken: RefreshTokenPath not set.");
    if (auth.AccessTokenPath.isEmpty())
        return auth.Error("RefreshAccessToken: AccessTokenPath not set.");
    // One of the two is enough to recognise an error document; with neither, an error answer would
    // look like one that merely lacks a token.
    if (auth.ErrorPath.isEmpty() && auth.ErrorCodePath.isEmpty())
        return auth.Error("RefreshAccessToken: ErrorPath and ErrorCodePath not set.");

    QString body, basicUser, basicPassword;
    if (userCred) {
        body = "grant_type=password&scope=" + OAuthPercentEncode(auth.GetScope()) +
               "&client_id=" + OAuthPercentEncode(auth.ClientId) +
               "&username=" + OAuthPercentEncode(auth.UserName()) +
               "&password=" + OAuthPercentEncode(auth.Password());
    } else {
        if (auth.AuthAuthType == satBasic) {
            basicUser = auth.ClientId;
            basicPassword = auth.ClientSecret;
        } else {
            AddField(body, "client_id", auth.ClientId);
            AddField(body, "client_secret", auth.ClientSecret);
        }
        // A client that has no refresh token sends just the grant type. That is the usual case for
        // the provider whose RefreshTokenPath is "client_credentials": the name finds nothing in
        // the document and still serves as the grant_type below.
        const QString refresh = auth.ReadRefreshToken();
        if (!refresh.isEmpty())
            AddField(body, "refresh_token", refresh);
        AddField(body, "grant_type", auth.RefreshTokenPath);
    }
    // The fragment brings its own leading '&', and the body has fields by now in either branch.
    body += auth.GetTokenParams();

    // An error answer (400 with an error document) is read like a success, so that an expired
    // refresh token leads to the user's consent; only no answer at all is a connection failure.
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    const bool ok = PostURL(url, body.toUtf8(), &answer, basicUser, basicPassword);
    const QString connectError = "RefreshAccessToken: Error al conectar con la url \"" + url + '"';
    const QString text = QString::fromUtf8(answer.data());
    if (text.isEmpty())
        return auth.Error(connectError);
    auth.DoDebugOut(sdlInfo, "JSON received: " + MaskSecrets(text));
    Json doc;
    try {
        doc = StrToJSON(text);
    } catch (const std::exception& e) {
        // A failed request whose body is not JSON, such as a proxy's HTML page, is reported as a
        // connection failure; the parser's message would say nothing useful about it.
        return auth.Error(ok ? "RefreshAccessToken: " + QString::fromUtf8(e.what()) : connectError);
    }
    QString code, desc;
    ReadTokenError(auth, doc, code, desc);
    if (!code.isEmpty()) {
        // Only traced here and not raised yet, because an invalid_grant may still be solved by the
        // user's consent below.
        auth.DoDebugOut(sdlError,
                        QStringLiteral("RefreshAccessToken error: %1 - %2").arg(code, desc));
    } else if (!ok) {
        // A token only comes with a 200 answer: another status without an error document is a
        // failure of the endpoint, whatever its body holds.
        return auth.Error(connectError);
    } else {
        token = ReadJsonPath(doc, auth.AccessTokenPath);
        if (!token.isEmpty()) {
            // A renewal may leave the refresh token out, and the one held then stays valid.
            const QString previousRefresh = auth.ReadRefreshToken();
            // Replaces the whole document, so the refresh token held had to be read before this
            // line; afterwards it could no longer be recovered.
            auth.SetTokenJsonStr(text);
            if (!auth.RefreshTokenPath.isEmpty() && auth.ReadRefreshToken().isEmpty() &&
                !previousRefresh.isEmpty())
                auth.SetRefreshToken(previousRefresh);
            // Called once the old refresh token is back in place, so the text handed over to be
            // saved holds both tokens.
            if (auth.OnSaveJson)
                auth.OnSaveJson(auth.TokenJsonStr());
            auth.DoDebugOut(sdlInfo, "RefreshAccessToken: " + Masked(token));
        }
    }
    // invalid_grant is the standard OAuth2 code for a refresh token that has expired or been
    // revoked. Only the type without a subtype goes on to the consent: client credentials and user
    // credentials work without a browser.
    if (token.isEmpty() && code == QLatin1String("invalid_grant") && auth.AuthSubType() == sstNone)
        NewAccessToken(auth, token);
    // Reached with an empty token after any failure not yet returned, a failed consent included.
    // When errors are only recorded, this message replaces the one left by NewAccessToken.
    if (token.isEmpty())
        auth.Error("RefreshAccessToken: " +
                   (code.isEmpty() ? QStringLiteral("Esperando afirmación OAuth2 del usuario")
                                   : QStringLiteral("%1 - %2").arg(code, desc)));
}

void NewAccessToken(TSOAuth2& auth, QString& token) {
    auth.DoDebugOut(sdlInfo, "NewAccessToken(get user consent)...");
    token.clear();
    auth.SetLastErrorMessage(QString());
    const QString urlToken = auth.GetUrlToken();
    // The function of this object comes first, the process-wide hook is the fallback; with neither
    // there is no way to ask the user and the checks below stop.
    const TSOpenWithExplorer open =
        auth.OpenWithExplorer ? auth.OpenWithExplorer : OAuth2BrowserHooks().OpenUrl;
    if (auth.ScopeList().Text().trimmed().isEmpty())
        return auth.Error("NewAccessToken: Scope list not set.");
    if (auth.GetUrlAuth().isEmpty())
        return auth.Error("NewAccessToken: Authorization URL not set.");
    if (urlToken.isEmpty())
        return auth.Error("NewAccessToken: Token URL not set.");
    if (auth.ClientId.isEmpty())
        return auth.Error("NewAccessToken: ClientId not set.");
    if (auth.ClientSecret.isEmpty())
        return auth.Error("NewAccessToken: ClientSecret not set.");
    if (auth.AuthCodePath.isEmpty())
        return auth.Error("NewAccessToken: AuthCodePath not set.");
    if (auth.ErrorPath.isEmpty() && auth.ErrorCodePath.isEmpty())
        return auth.Error("NewAccessToken: ErrorPath and ErrorCodePath not set.");
    if (!open)
        return auth.Error("NewAccessToken: Can not open explorer (OpenWithExplorer unset).");

    QString verifier, pkce;
    if (auth.CodeChallengeMethod != sccmNone) {
        // 32 random bytes give 43 Base64 characters, the shortest verifier PKCE accepts. The
        // verifier is kept until the token request, while the browser only carries the challenge
        // derived from it.
        verifier = QString::fromLatin1(Base64UrlEncode(RandomString(32, QByteArray())));
        auth.DoDebugOut(sdlTrace, "codeVerifier: " + Masked(verifier));
        QString challenge = verifier;
        if (auth.CodeChallengeMethod == sccmS256) {
            QByteArray digest;
            // The digest is taken over the 43 characters of the verifier as sent, not over the
            // random bytes behind them, since the provider repeats the calculation on the text it
            // receives.
            Sha256(verifier.toLatin1(), false, digest);
            auth.DoDebugOut(sdlTrace, "codeChallenge not encoded: " + Hex(digest));
            challenge = QString::fromLatin1(Base64UrlEncode(digest));
        }
        auth.DoDebugOut(sdlTrace, "codeChallenge: " + challenge);
        pkce = "&code_challenge=" + challenge +
               "&code_challenge_method=" + CodeChallengeMethodToStr(auth.CodeChallengeMethod);
    }
    // The state ties the redirect to this consent.
    const QString state = QString::fromLatin1(Base64UrlEncode(RandomString(16, QByteArray())));

    // Both outlive the block below: the code is exchanged after the listener has gone, and the
    // token request must repeat the very redirect address used in the browser.
    QString code, redirectUri;
    {
        // Without a port and a stored address the listener takes a free port, and the redirect
        // address names it, so that the browser's redirect reaches the listener.
        const bool freePort = auth.ListenPort == 0 && auth.StoredRedirectUri().isEmpty();
        // Created before the browser opens: its port may be part of the address, and a user who is
        // already signed in can be redirected at once.
        THTTPServerThread listener(freePort ? 0 : auth.ListenPort, state);
        redirectUri = freePort ? "http://localhost:" + QString::number(listener.Port()) + '/'
                               : auth.GetRedirectUri();
        const QString query = "response_type=code&client_id=" + OAuthPercentEncode(auth.ClientId) +
                              "&redirect_uri=" + OAuthPercentEncode(redirectUri) +
                              "&scope=" + OAuthPercentEncode(auth.GetScope()) + "&state=" + state +
                              pkce + auth.GetAuthParams();
        // The query is joined with '?', so the authorisation address must not carry a query of its
        // own; extra fields belong in the AuthParams list.
        open(auth.GetUrlAuth() + '?' + query);

        QElapsedTimer waited;
        waited.start();
        while (!listener.GetCancel()) {
            // With a wait function, that function sets the pace and decides when to give up by
            // returning false; there is no time limit then. Without one the loop sleeps 100 ms at
            // a time and gives up after 120000 ms, two minutes.
            if (auth.WaitFunc()) {
                if (!auth.WaitFunc()())
                    break;
            } else {
                QThread::msleep(100);
                if (waited.elapsed() >= 120000)
                    break;
            }
        }
        // The code is read only when the listener has ended by itself. When the wait was given up
        // the listener is told to stop, and the end of the block destroys it before the token
        // request starts.
        if (listener.GetCancel())
            code = listener.GetAuthCode();
        else
            listener.SetCancel(true);
    }
    // An empty code covers a wait given up, a refused consent and a redirect with another state
    // alike; the message does not tell them apart.
    if (code.isEmpty())
        return auth.Error("Esperando afirmación OAuth2 del usuario");

    auth.DoDebugOut(sdlTrace, "Get new refresh token");
    // The redirect address comes from the variable and not from GetRedirectUri(), which does not
    // know the port the listener picked. Providers compare it with the one in the authorisation
    // request and refuse a different one.
    QString body = "code=" + OAuthPercentEncode(code) +
                   "&client_id=" + OAuthPercentEncode(auth.ClientId) +
                   "&client_secret=" + OAuthPercentEncode(auth.ClientSecret) +
                   "&redirect_uri=" + OAuthPercentEncode(redirectUri) +
                   "&grant_type=" + OAuthPercentEncode(auth.AuthCodePath);
    // The verifier goes in the clear here, so that the provider can derive the challenge from it
    // and compare. It is empty, and left out, when no PKCE method is set.
    if (!verifier.isEmpty())
        body += "&code_verifier=" + verifier;
    body += auth.GetTokenParams();

    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    const QString connectError = "NewAccessToken: Error al conectar con la url \"" + urlToken + '"';
    const int status = PostForm(urlToken, body.toUtf8(), &answer, QString(), QString());
    if (status == 0)
        return auth.Error(connectError);
    const QString text = QString::fromUtf8(answer.data());
    if (text.isEmpty())
        return;
    auth.DoDebugOut(sdlInfo, "JSON received: " + MaskSecrets(text));
    Json doc;
    try {
        doc = StrToJSON(text);
    } catch (const std::exception& e) {
        return auth.Error("NewAccessToken: " + QString::fromUtf8(e.what()));
    }
    QString errorCode, desc;
    // Looked at before the status, so that a 400 with an error document is reported with the
    // provider's own code and description and not as a connection failure.
    ReadTokenError(auth, doc, errorCode, desc);
    if (!errorCode.isEmpty())
        return auth.Error(QStringLiteral("NewAccessToken: %1 - %2").arg(errorCode, desc));
    if (status != 200)
        return auth.Error(connectError); // tokens only come with a 200 answer
    token = ReadJsonPath(doc, auth.AccessTokenPath);
    const QString refresh = ReadJsonPath(doc, auth.RefreshTokenPath);
    // The document is stored only when both tokens came. Without a refresh token the access token
    // could not be renewed, and the user would be asked again as soon as it expired.
    if (!token.isEmpty() && !refresh.isEmpty()) {
        auth.SetTokenJsonStr(text);
        auth.DoDebugOut(sdlInfo, "NewAccessToken: " + Masked(token));
    } else {
        auth.Error(
            QStringLiteral("NewAccessToken: Respuesta sin identificador de acceso o refresco (%1)")
                .arg(MaskSecrets(text)));
    }
}

// --- Loading and saving ------------------------------------------------------------------------

std::unique_ptr<TSAuth> CreateAuth(const QString& typeText, QObject* owner) {
    // An empty type gives null through the default branch, while an unknown text raises in
    // StrToAuthType; callers have to handle both.
    switch (StrToAuthType(typeText)) {
    case satBasic:
        return std::make_unique<TSAuthBasic>(owner);
    case satCert:
        return std::make_unique<TSAuthCert>(owner);
    case satOAuth2:
        return std::make_unique<TSOAuth2>(owner);
    default:
        return nullptr;
    }
}

std::unique_ptr<TSAuth> LoadAuth(TIBTransaction* trans, const QString& codigo,
                                 QString oauthCodigo) {
    if ((codigo.isEmpty() && oauthCodigo.isEmpty()) || !UsableTransaction(trans))
        return nullptr;
    // The code of a WS_AUT row wins: the provider then comes from that row's OAUTH_TIPO column and
    // not from the argument. With only `oauthCodigo` the result is a provider's configuration
    // without user or tokens.
    if (!codigo.isEmpty())
        oauthCodigo.clear();
    TTransactionGuard guard(trans, TACommit);
    std::unique_ptr<TSAuth> auth;
    // The secrets as stored, so that one found in the clear is ciphered once read.
    QString contrasena, tokenGuardado, secretoCliente;
    {
        // The statement lives in a block of its own so that it is gone before the transaction is
        // finished below.
        TIBSQL sql;
        sql.SetDatabase(trans->DefaultDatabase());
        sql.SetTransaction(trans);
        if (!codigo.isEmpty()) {
            sql.SetSQLText("select * from WS_AUT a where a.CODIGO = :CODIGO ");
            sql.ParamByName("CODIGO").SetAsString(codigo);
            sql.ExecQuery();
            if (sql.Eof())
                throw Exception("LoadAuth(" + codigo + "): auth no existe.");
            auth = CreateAuth(FieldText(sql, "TIPO"));
            // A row whose TIPO is NULL gives no object: its columns are skipped, oauthCodigo stays
            // empty and the function returns null.
            if (auth) {
                auth->SetCodigo(codigo);
                auth->SetNombre(FieldText(sql, "NOMBRE"));
                auth->SetDescripcion(FieldText(sql, "DESCRIPCION"));
                if (auto* cert = qobject_cast<TSAuthCert*>(auth.get()))
                    cert->ReadCert(trans, FieldText(sql, "COD_CERT"));
                auth->SetUserName(FieldText(sql, "USUARIO"));
                // Kept ciphered (a row written before, in the clear, still reads).
                contrasena = FieldText(sql, "CONTRASENA");
                auth->SetPassword(DescifrarSecreto(contrasena));
                auth->SetAuthSubType(StrToAuthSubType(FieldText(sql, "SUB_TIPO")));
                auth->SetParams(FieldText(sql, "PARAMS"));
                if (auto* oauth = qobject_cast<TSOAuth2*>(auth.get())) {
                    tokenGuardado = FieldText(sql, "OAUTH_TOKEN_JSON");
                    oauth->SetTokenJsonStr(DescifrarSecreto(tokenGuardado));
                    oauthCodigo = FieldText(sql, "OAUTH_TIPO");
                }
            }
            sql.Close();
        }
        if (!oauthCodigo.isEmpty()) {
            if (!auth)
                auth = std::make_unique<TSOAuth2>();
            auto* oauth = qobject_cast<TSOAuth2*>(auth.get());
            if (oauth) {
                // Sets the built-in defaults of the provider, so it must run before the columns
                // are read over them. The code has to be one of kOAuth2Types, otherwise this
                // raises.
                oauth->SetOAuth2Codigo(oauthCodigo);
                sql.SetSQLText("select * from OAUTH_TIPO a where a.CODIGO = :CODIGO ");
                sql.ParamByName("CODIGO").SetAsString(oauthCodigo);
                sql.ExecQuery();
                if (sql.Eof())
                    throw Exception("LoadAuth(" + oauthCodigo + "): oauth no existe.");
                oauth->OAuth2Nombre = FieldText(sql, "NOMBRE");
                oauth->OAuth2Descripcion = FieldText(sql, "DESCRIPCION");
                // A NULL column leaves the default in place: a row with no URL_TOKEN keeps the
                // provider's usual address. As SaveAuth writes an empty field as NULL, a field
                // emptied and saved comes back with its default on the next load.
                const auto set = [&sql](const char* column,
                                        const std::function<void(QString)>& to) {
                    const TIBXSQLVAR& f = sql.FieldByName(QLatin1String(column));
                    if (!f.IsNull())
                        to(f.AsString());
                };
                set("TENANT_ID", [&](QString v) { oauth->TenantId = v; });
                set("CLIENT_ID", [&](QString v) { oauth->ClientId = v; });
                set("CLIENT_SECRET", [&](QString v) {
                    // Kept as stored, next to the deciphered value, since the check after the
                    // transaction needs the stored form.
                    secretoCliente = v;
                    oauth->ClientSecret = DescifrarSecreto(v);
                });
                set("URL_AUTH", [&](QString v) { oauth->UrlAuth = v; });
                set("URL_TOKEN", [&](QString v) { oauth->UrlToken = v; });
                set("SCOPE", [&](QString v) { oauth->SetScope(v); });
                set("CODE_CHALLENGE_METHOD",
                    [&](QString v) { oauth->CodeChallengeMethod = StrToCodeChallengeMethod(v); });
                set("PUERTO_CALLBACK", [&](QString v) { oauth->ListenPort = v.toInt(); });
                set("AUTH_PARAMS", [&](QString v) { oauth->SetAuthParams(v); });
                set("TOKEN_PARAMS", [&](QString v) { oauth->SetTokenParams(v); });
                set("AUTH_TIPO", [&](QString v) { oauth->AuthAuthType = StrToAuthType(v); });
                set("ACCESS_TOKEN_PATH", [&](QString v) { oauth->AccessTokenPath = v; });
                set("REFRESH_TOKEN_PATH", [&](QString v) { oauth->RefreshTokenPath = v; });
                set("TOKEN_TYPE_PATH", [&](QString v) { oauth->TokenTypePath = v; });
                set("AUTH_CODE_PATH", [&](QString v) { oauth->AuthCodePath = v; });
                set("SCOPE_PATH", [&](QString v) { oauth->ScopePath = v; });
                set("ERROR_PATH", [&](QString v) { oauth->ErrorPath = v; });
                set("ERROR_DESC_PATH", [&](QString v) { oauth->ErrorDescPath = v; });
                set("ERROR_URI_PATH", [&](QString v) { oauth->ErrorUriPath = v; });
                set("ERROR_CODE_PATH", [&](QString v) { oauth->ErrorCodePath = v; });
                set("ERROR_MESSAGE_PATH", [&](QString v) { oauth->ErrorMessagePath = v; });
                sql.Close();
            }
        }
    }
    guard.Finish();
    // These run after the reading is over and its transaction finished. By now oauthCodigo holds
    // the provider's code whether it came from the argument or from the row.
    CifrarSecretoLeido(trans, "WS_AUT", "CONTRASENA", codigo, contrasena);
    CifrarSecretoLeido(trans, "WS_AUT", "OAUTH_TOKEN_JSON", codigo, tokenGuardado);
    CifrarSecretoLeido(trans, "OAUTH_TIPO", "CLIENT_SECRET", oauthCodigo, secretoCliente);
    // What was just read is what the database holds: nothing to write back yet.
    if (auth)
        auth->SetModified(false);
    return auth;
}

void SaveAuth(TIBTransaction* trans, TSAuth* auth) {
    if (!auth || !UsableTransaction(trans))
        return;
    TTransactionGuard guard(trans, TACommit);
    {
        TIBSQL sql;
        sql.SetDatabase(trans->DefaultDatabase());
        sql.SetTransaction(trans);
        auto* oauth = qobject_cast<TSOAuth2*>(auth);
        // The provider's row is written first, as the WS_AUT row below refers to it by code, and
        // both belong to the same transaction. It is shared by every WS_AUT row with that
        // provider, so a change made here reaches them all.
        if (oauth && !oauth->OAuth2Codigo().isEmpty()) {
            // Without a MATCHING clause Firebird finds the row by its primary key. All the columns
            // listed are written, so the object must be completely loaded: a field left empty
            // overwrites the stored value with NULL.
            sql.SetSQLText(
                "update or insert into OAUTH_TIPO (CODIGO, NOMBRE, DESCRIPCION, TENANT_ID, "
                "CLIENT_ID, CLIENT_SECRET, URL_AUTH, URL_TOKEN, SCOPE, CODE_CHALLENGE_METHOD, "
                "PUERTO_CALLBACK, AUTH_PARAMS, TOKEN_PARAMS, AUTH_TIPO, ACCESS_TOKEN_PATH, "
                "REFRESH_TOKEN_PATH, TOKEN_TYPE_PATH, AUTH_CODE_PATH, SCOPE_PATH, ERROR_PATH, "
                "ERROR_DESC_PATH, ERROR_URI_PATH, ERROR_CODE_PATH, ERROR_MESSAGE_PATH) VALUES "
                "(:CODIGO, :NOMBRE, :DESCRIPCION, :TENANT_ID, :CLIENT_ID, :CLIENT_SECRET, "
                ":URL_AUTH, :URL_TOKEN, :SCOPE, :CODE_CHALLENGE_METHOD, :PUERTO_CALLBACK, "
                ":AUTH_PARAMS, :TOKEN_PARAMS, :AUTH_TIPO, :ACCESS_TOKEN_PATH, "
                ":REFRESH_TOKEN_PATH, :TOKEN_TYPE_PATH, :AUTH_CODE_PATH, :SCOPE_PATH, "
                ":ERROR_PATH, :ERROR_DESC_PATH, :ERROR_URI_PATH, :ERROR_CODE_PATH, "
                ":ERROR_MESSAGE_PATH) ");
            sql.ParamByName("CODIGO").SetAsString(oauth->OAuth2Codigo());
            BindText(sql, "NOMBRE", oauth->OAuth2Nombre);
            BindText(sql, "DESCRIPCION", oauth->OAuth2Descripcion);
            BindText(sql, "TENANT_ID", oauth->TenantId);
            BindText(sql, "CLIENT_ID", oauth->ClientId);
            // Ordinary users read this table: the client's secret goes ciphered.
            BindText(sql, "CLIENT_SECRET", CifrarSecreto(oauth->ClientSecret));
            BindText(sql, "URL_AUTH", oauth->GetUrlAuth());
            BindText(sql, "URL_TOKEN", oauth->GetUrlToken());
            BindText(sql, "SCOPE", oauth->ScopeList().CommaText());
            BindText(sql, "CODE_CHALLENGE_METHOD",
                     CodeChallengeMethodToStr(oauth->CodeChallengeMethod).toUpper());
            // A port of 0 is stored as NULL, and the next load then leaves ListenPort at 0, which
            // without a stored redirect address means a free port at each consent.
            if (oauth->ListenPort > 0)
                sql.ParamByName("PUERTO_CALLBACK").SetAsInteger(oauth->ListenPort);
            else
                sql.ParamByName("PUERTO_CALLBACK").SetIsNull(true);
            BindText(sql, "AUTH_PARAMS", oauth->AuthParamsList().CommaText());
            BindText(sql, "TOKEN_PARAMS", oauth->TokenParamsList().CommaText());
            BindText(sql, "AUTH_TIPO", AuthTypeToStr(oauth->AuthAuthType));
            BindText(sql, "ACCESS_TOKEN_PATH", oauth->AccessTokenPath);
            BindText(sql, "REFRESH_TOKEN_PATH", oauth->RefreshTokenPath);
            BindText(sql, "TOKEN_TYPE_PATH", oauth->TokenTypePath);
            BindText(sql, "AUTH_CODE_PATH", oauth->AuthCodePath);
            BindText(sql, "SCOPE_PATH", oauth->ScopePath);
            BindText(sql, "ERROR_PATH", oauth->ErrorPath);
            BindText(sql, "ERROR_DESC_PATH", oauth->ErrorDescPath);
            BindText(sql, "ERROR_URI_PATH", oauth->ErrorUriPath);
            BindText(sql, "ERROR_CODE_PATH", oauth->ErrorCodePath);
            BindText(sql, "ERROR_MESSAGE_PATH", oauth->ErrorMessagePath);
            sql.ExecQuery();
            sql.Close();
        }
        if (!auth->Codigo().isEmpty()) {
            sql.SetSQLText("update or insert into WS_AUT (CODIGO, NOMBRE, DESCRIPCION, TIPO, "
                           "SUB_TIPO, USUARIO, CONTRASENA, PARAMS, COD_CERT, OAUTH_TIPO, "
                           "OAUTH_TOKEN_JSON) VALUES (:CODIGO, :NOMBRE, :DESCRIPCION, :TIPO, "
                           ":SUB_TIPO, :USUARIO, :CONTRASENA, :PARAMS, :COD_CERT, :OAUTH_TIPO, "
                           ":OAUTH_TOKEN_JSON) ");
            sql.ParamByName("CODIGO").SetAsString(auth->Codigo());
            BindText(sql, "NOMBRE", auth->Nombre());
            BindText(sql, "DESCRIPCION", auth->Descripcion());
            BindText(sql, "TIPO", AuthTypeToStr(auth->AuthType()));
            BindText(sql, "SUB_TIPO", AuthSubTypeToStr(auth->AuthSubType()));
            BindText(sql, "USUARIO", auth->UserName());
            // Ordinary users read this table: the password goes ciphered.
            BindText(sql, "CONTRASENA", CifrarSecreto(auth->Password()));
            BindText(sql, "PARAMS", auth->ParamsList().CommaText());
            // The columns that depend on the type start as NULL, and only the branch of the actual
            // class fills its own. This also removes what a previous type left in the row.
            sql.ParamByName("COD_CERT").SetIsNull(true);
            sql.ParamByName("OAUTH_TIPO").SetIsNull(true);
            sql.ParamByName("OAUTH_TOKEN_JSON").SetIsNull(true);
            if (auto* cert = qobject_cast<TSAuthCert*>(auth)) {
                // The certificate is saved before its code is read and before the row that names
                // it is written.
                cert->WriteCert(trans);
                sql.ParamByName("COD_CERT").SetAsString(cert->Cert().Codigo());
            }
            if (oauth) {
                BindText(sql, "OAUTH_TIPO", oauth->OAuth2Codigo());
                // The tokens are as good as a password while they last.
                BindText(sql, "OAUTH_TOKEN_JSON", CifrarSecreto(oauth->TokenJsonStr()));
            }
            sql.ExecQuery();
            sql.Close();
        }
    }
    guard.Finish();
    // Cleared only after the transaction has finished, so an exception on the way leaves the
    // object marked as still to be saved.
    auth->SetModified(false);
}

// Writes just the token column, which suits a renewal: the rest of the row and the provider's row
// keep what the database holds. It is a plain update, so a code with no row changes nothing and
// none is created. An empty token text is stored through the same path as any other.
void SaveAuthToken(TIBTransaction* trans, TSOAuth2* auth) {
    if (!auth || auth->Codigo().isEmpty() || !UsableTransaction(trans))
        return;
    TTransactionGuard guard(trans, TACommit);
    {
        TIBSQL sql;
        sql.SetDatabase(trans->DefaultDatabase());
        sql.SetTransaction(trans);
        sql.SetSQLText("update WS_AUT set OAUTH_TOKEN_JSON = :OAUTH_TOKEN_JSON where CODIGO = "
                       ":CODIGO");
        sql.ParamByName("CODIGO").SetAsString(auth->Codigo());
        BindText(sql, "OAUTH_TOKEN_JSON", CifrarSecreto(auth->TokenJsonStr()));
        sql.ExecQuery();
        sql.Close();
    }
    guard.Finish();
    auth->SetModified(false);
}
