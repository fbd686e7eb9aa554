/*
 * Keeps the fields that locate a certificate and turns them, on demand, into PKCS#12 material for
 * the TLS layer and the signers. GetSSLData is the entry point: it runs Cargar once and then
 * serves the cached result until the loaded flag drops, which the parameter list brings about by
 * itself through its change handler. LoadCert fills a record from WS_CERT through the setters, in
 * an order that matters, and SaveCert writes it back with the password ciphered. After its own
 * read, LoadCert passes the raw stored password to CifrarSecretoLeido, which replaces clear text
 * in a separate transaction.
 */
#include "webservices/qelcert.h"

#include "base/qelcrypt.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/certstore.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelsentencias.h"

#include <QFileInfo>
#include <array>

namespace {

// Indexed by TQelCertStore: both conversions cast between position and enum value, so the order
// must follow the enum, and these texts are also what WS_CERT.ALMACEN holds.
constexpr std::array<const char*, 7> kStoreTexts = {"auto", "windows", "mac",   "mozilla",
                                                    "dni",  "pkcs12",  "pkcs11"};

const QString kFilterPrefix = QStringLiteral("FILTRO=");

// Params of a record as the parameter texts give them: line feed, comma and semicolon between
// entries, double and single quotes, "=" between name and value; the list is not cleared.
void AddParamsText(TStringList& params, const QString& text) {
    StringToList(text, &params, false, false, TQelCharSet("\n,;"), TQelCharSet("\"'"), QChar('='),
                 false);
}

bool DatabaseReady(TIBTransaction* transaction) {
    return transaction && transaction->DefaultDatabase() &&
           transaction->DefaultDatabase()->Connected();
}

// Empty text is stored as NULL, so the table does not distinguish an empty field from an absent
// one.
void SetTextOrNull(TIBSQL& sql, const char* name, const QString& value) {
    TIBXSQLVAR& p = sql.ParamByName(QString::fromLatin1(name));
    if (value.isEmpty())
        p.SetIsNull(true);
    else
        p.SetAsString(value);
}

} // namespace

TQelCert::TQelCert(QObject* owner) : QObject(owner) {
    // Parameters can be edited through the reference that Params() returns, without passing
    // through a setter, so the list itself has to report changes for the material to be loaded
    // again.
    params_.OnChange = [this](TObject*) { Invalidate(); };
    Clear();
}

// The delegated constructor has already hooked and emptied everything. Direct assignment keeps the
// given store: SetFileName would replace it with the one deduced from the extension.
TQelCert::TQelCert(const QString& codigo, const QString& nombre, const QString& descripcion,
                   const QByteArray& cert, bool sealed, const QString& fileName,
                   const QString& password, TQelCertStore store, const QString& aliasName,
                   const QString& params, QObject* owner)
    : TQelCert(owner) {
    codigo_ = codigo;
    nombre_ = nombre;
    descripcion_ = descripcion;
    cert_ = cert;
    sealed_ = sealed;
    fileName_ = fileName;
    password_ = password;
    store_ = store;
    aliasName_ = aliasName;
    AddParamsText(params_, params);
}

TQelCert::~TQelCert() {
    // The handler captures this, so it is detached before the members go and the list can no
    // longer call into a record being destroyed.
    params_.OnChange = nullptr;
}

void TQelCert::SetFileName(const QString& value) {
    if (value == fileName_)
        return;
    if (value.isEmpty()) {
        store_ = csAuto;
    } else {
        // Only the last path component is examined, so a dot in a folder name does not count:
        // "/a.p12/cert" has no extension and gives csFileP11, while "/a/x.y.p12" gives ".p12" and
        // csFileP12. The comparison is case-sensitive.
        const QString name = QFileInfo(value).fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot >= 0 ? name.mid(dot) : QString();
        store_ =
            (ext == QLatin1String(".p12") || ext == QLatin1String(".pfx")) ? csFileP12 : csFileP11;
    }
    fileName_ = value;
}

void TQelCert::SetAliasName(const QString& value) {
    // "filtro=abc" ends as the parameter "FILTER=abc" with no alias. The text goes through
    // AddParamsText, so an unquoted comma or semicolon inside the filter starts another parameter.
    if (value.left(7).toUpper() == kFilterPrefix) {
        aliasName_.clear();
        AddParamsText(params_, QStringLiteral("FILTER=") + value.mid(7));
    } else if (value != aliasName_) {
        aliasName_ = value;
    }
}

void TQelCert::Assign(const QObject* source) {
    const auto* other = qobject_cast<const TQelCert*>(source);
    if (!other)
        throw EConvertError(QStringLiteral("Cannot assign a %1 to a TQelCert")
                                .arg(source ? source->metaObject()->className() : "nil"));
    // Without this test Clear would empty the source before it is copied.
    if (other == this)
        return;
    Clear();
    // Fields are copied directly, since SetFileName would deduce the store again and lose an
    // explicitly chosen one.
    codigo_ = other->codigo_;
    nombre_ = other->nombre_;
    descripcion_ = other->descripcion_;
    cert_ = other->cert_;
    sealed_ = other->sealed_;
    fileName_ = other->fileName_;
    password_ = other->password_;
    store_ = other->store_;
    aliasName_ = other->aliasName_;
    params_.BeginUpdate();
    for (int i = 0; i < other->params_.Count(); ++i)
        params_.Add(other->params_[i]);
    params_.EndUpdate();
    loaded_ = false;
}

void TQelCert::Clear() {
    codigo_.clear();
    nombre_.clear();
    descripcion_.clear();
    cert_.clear();
    sealed_ = false;
    fileName_.clear();
    password_.clear();
    store_ = csAuto;
    aliasName_.clear();
    params_.Clear();
    sslData_.Clear();
    loaded_ = false;
}

// A record with parameters alone is not empty, although Cargar finds nothing to load from it.
bool TQelCert::IsEmpty() const {
    return cert_.isEmpty() && fileName_.isEmpty() && aliasName_.isEmpty() &&
           params_.Text().trimmed().isEmpty();
}

void TQelCert::Cargar() {
    loaded_ = true;
    // Emptied first so that a reload from another source does not leave both members set, for
    // example old Data beside a new FileName.
    sslData_.Clear();
    if (!aliasName_.isEmpty())
        GetCertificatePFX(sslData_, aliasName_, QStringLiteral("MY"));
    else if (!fileName_.isEmpty())
        sslData_.FileName = fileName_;
    else if (!cert_.isEmpty())
        sslData_.Data = cert_;
}

void TQelCert::AssignSiNoVacio(const TQelCert* source) {
    if (source && !source->IsEmpty())
        Assign(source);
}

const TQelSSLData& TQelCert::GetSSLData() {
    if (!loaded_)
        Cargar();
    return sslData_;
}

// ---- Secrets read in the clear ------------------------------------------------------------------

void CifrarSecretoLeido(TIBTransaction* lectura, const char* tabla, const char* columna,
                        const QString& codigo, const QString& claro) {
    if (claro.isEmpty() || EsSecretoCifrado(claro) || !DatabaseReady(lectura))
        return;
    const QString donde =
        QStringLiteral("%1.%2 de %3").arg(QLatin1String(tabla), QLatin1String(columna), codigo);
    try {
        TIBTransaction escritura;
        escritura.SetDefaultDatabase(lectura->DefaultDatabase());
        // The default action discards an update that was never committed.
        escritura.SetDefaultAction(TARollback);
        // With nowait a row locked by another connection raises at once and ends in the catch
        // below, so the reader is not held up.
        escritura.Params().SetText(QStringLiteral("write\nread_committed\nrec_version\nnowait"));
        TTransactionGuard guard(&escritura, TACommit); // started here, committed by Finish
        int filas = 0;
        {
            TIBSQL sql;
            sql.SetDatabase(lectura->DefaultDatabase());
            sql.SetTransaction(&escritura);
            // The comparison with the text read makes the update conditional: if the secret was
            // changed in the meantime, zero rows match and the newer value stays. Table and column
            // are inserted as text because SQL parameters stand only for values.
            sql.SetSQLText(QStringLiteral("update %1 set %2 = :CIFRADO where CODIGO = :CODIGO "
                                          "and %2 = :CLARO")
                               .arg(QLatin1String(tabla), QLatin1String(columna)));
            sql.ParamByName(QStringLiteral("CIFRADO")).SetAsString(CifrarSecreto(claro));
            sql.ParamByName(QStringLiteral("CODIGO")).SetAsString(codigo);
            sql.ParamByName(QStringLiteral("CLARO")).SetAsString(claro);
            sql.ExecQuery();
            filas = sql.RowsAffected();
        }
        guard.Finish();
        if (filas > 0)
            Trace(tlInfo, QStringLiteral("Secreto en claro de %1 guardado cifrado.").arg(donde));
    } catch (const std::exception& e) {
        // Most often the user's rights: the secret stays as it is for a user who may write it.
        Trace(tlTrace, QStringLiteral("El secreto en claro de %1 sigue en claro: %2")
                           .arg(donde, QString::fromUtf8(e.what())));
    }
}

// ---- Table WS_CERT -----------------------------------------------------------------------------

std::unique_ptr<TQelCert> LoadCert(TIBTransaction* transaction, const QString& codigo) {
    if (codigo.isEmpty() || !DatabaseReady(transaction))
        return nullptr;
    TTransactionGuard guard(transaction, TACommit);
    std::unique_ptr<TQelCert> cert;
    QString guardada;
    {
        TSentenciaPreparada preparada(
            transaction, QStringLiteral("select * from WS_CERT a where a.CODIGO = :CODIGO "));
        TIBSQL& sql = *preparada;
        sql.ParamByName(QStringLiteral("CODIGO")).SetAsString(codigo);
        sql.ExecQuery();
        if (sql.Eof())
            throw Exception("LoadCert(" + codigo + "): cert no existe.");
        cert = std::make_unique<TQelCert>();
        cert->SetCodigo(codigo);
        cert->SetNombre(sql.FieldByName(QStringLiteral("NOMBRE")).AsString());
        cert->SetDescripcion(sql.FieldByName(QStringLiteral("DESCRIPCION")).AsString());
        cert->SetCert(sql.FieldByName(QStringLiteral("CERT")).AsBytes());
        cert->SetFileName(sql.FieldByName(QStringLiteral("NOMBRE_FICHERO")).AsString());
        // Kept ciphered (a row written before, in the clear, still reads).
        guardada = sql.FieldByName(QStringLiteral("CONTRASENA")).AsString();
        cert->SetPassword(DescifrarSecreto(guardada));
        // Set after the file name, because SetFileName has just deduced a store: a row with
        // "a.p12" and "pkcs11" must end as csFileP11. Unknown text gives csAuto.
        cert->SetStore(StrToCertStore(sql.FieldByName(QStringLiteral("ALMACEN")).AsString()));
        // Goes through the setter, so a stored "FILTRO=..." becomes a parameter here and joins
        // those read from PARAMS below.
        cert->SetAliasName(sql.FieldByName(QStringLiteral("CERT_ALIAS")).AsString());
        cert->SetSealed(sql.FieldByName(QStringLiteral("SELLADO")).AsString() ==
                        QLatin1String("S"));
        // PARAMS keeps the parameter lines as SaveCert wrote them (subject names hold commas, so
        // the lines are not split further).
        const QString params = sql.FieldByName(QStringLiteral("PARAMS")).AsString();
        if (!params.trimmed().isEmpty()) {
            TStringList lines;
            lines.SetText(params);
            for (int i = 0; i < lines.Count(); ++i)
                if (!lines[i].trimmed().isEmpty())
                    cert->Params().Add(lines[i]);
        }
        sql.Close();
    }
    guard.Finish();
    // Takes the column text as stored, not the deciphered password, since that is how it tells a
    // clear secret from a ciphered one.
    CifrarSecretoLeido(transaction, "WS_CERT", "CONTRASENA", codigo, guardada);
    return cert;
}

void SaveCert(TIBTransaction* transaction, const TQelCert* cert) {
    if (!cert || !DatabaseReady(transaction))
        return;
    // The code is the key LoadCert searches by, so a blank one is refused before the guard is
    // built.
    if (cert->Codigo().trimmed().isEmpty())
        throw Exception(QStringLiteral("SaveCert: el certificado no tiene código."));
    TTransactionGuard guard(transaction, TACommit);
    {
        TIBSQL sql;
        sql.SetDatabase(transaction->DefaultDatabase());
        sql.SetTransaction(transaction);
        sql.SetSQLText(QStringLiteral(
            "update or insert into WS_CERT (CODIGO, NOMBRE, DESCRIPCION, CERT, NOMBRE_FICHERO, "
            "CONTRASENA, ALMACEN, CERT_ALIAS, PARAMS, SELLADO) VALUES (:CODIGO, :NOMBRE, "
            ":DESCRIPCION, :CERT, :NOMBRE_FICHERO, :CONTRASENA, :ALMACEN, :CERT_ALIAS, :PARAMS, "
            ":SELLADO) "));
        sql.Prepare();
        sql.ParamByName(QStringLiteral("CODIGO")).SetAsString(cert->Codigo());
        SetTextOrNull(sql, "NOMBRE", cert->Nombre());
        SetTextOrNull(sql, "DESCRIPCION", cert->Descripcion());
        TIBXSQLVAR& content = sql.ParamByName(QStringLiteral("CERT"));
        if (cert->Cert().isEmpty())
            content.SetIsNull(true);
        else
            content.SetAsBytes(cert->Cert());
        SetTextOrNull(sql, "NOMBRE_FICHERO", cert->FileName());
        // Ordinary users read this table: the password goes ciphered.
        SetTextOrNull(sql, "CONTRASENA", CifrarSecreto(cert->Password()));
        SetTextOrNull(sql, "ALMACEN", CertStoreToStr(cert->Store()));
        SetTextOrNull(sql, "CERT_ALIAS", cert->AliasName());
        SetTextOrNull(sql, "PARAMS", cert->Params().Text().trimmed());
        sql.ParamByName(QStringLiteral("SELLADO"))
            .SetAsString(cert->Sealed() ? QStringLiteral("S") : QStringLiteral("N"));
        sql.ExecQuery();
    }
    guard.Finish();
}

// ---- Names
// ---------------------------------------------------------------------------------------

TQelCertStore StrToCertStore(const QString& text) {
    // "PKCS12" is lowered, found at index 5 and becomes csFileP12; text outside the table gives
    // csAuto.
    const QString lower = text.toLower();
    for (size_t i = 0; i < kStoreTexts.size(); ++i)
        if (lower == QLatin1String(kStoreTexts[i]))
            return TQelCertStore(i);
    return csAuto;
}

QString CertStoreToStr(TQelCertStore store) {
    const auto i = size_t(store);
    return i < kStoreTexts.size() ? QString::fromLatin1(kStoreTexts[i]) : QString();
}

QString GetCertNameValue(const TQelCert* cert, const QString& prefix, bool issuer) {
    if (!cert)
        return {};
    QString text = cert->Params().Values(issuer ? QStringLiteral("ISSUER_SUBJECT_NAME")
                                                : QStringLiteral("SUBJECT_NAME"));
    // Split at commas outside double quotes.
    QStringList parts;
    QString part;
    bool quoted = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(',') && !quoted) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    for (QString p : parts) {
        while (!p.isEmpty() && p.front().isSpace())
            p.remove(0, 1);
        if (p.startsWith(prefix)) {
            const int eq = p.indexOf(QLatin1Char('='));
            return eq >= 0 ? p.mid(eq + 1) : QString();
        }
    }
    return {};
}

// ---- Store
// -----------------------------------------------------------------------------------------

void GetCertificateNames(QStringList& names, const QString& storeName,
                         std::vector<std::unique_ptr<TQelCert>>* details) {
    // Names are appended to what the list already holds. The detail records carry only parameters,
    // so one must be given an alias, a file or content before Cargar can load it.
    const QList<TCertStoreEntry> entries = CertStoreList(storeName);
    for (const TCertStoreEntry& e : entries) {
        names << e.FriendlyName;
        if (!details)
            continue;
        auto record = std::make_unique<TQelCert>();
        TStringList& p = record->Params();
        p.BeginUpdate();
        p.Add("DESCRIPTIVE_NAME=" + e.FriendlyName);
        p.Add("SUBJECT_NAME=" + e.Subject);
        p.Add("ISSUER_SUBJECT_NAME=" + e.Issuer);
        p.Add("SERIAL_NUMBER=" + e.SerialNumber);
        p.EndUpdate();
        details->push_back(std::move(record));
    }
}

bool GetCertificatePFX(TQelSSLData& data, const QString& name, const QString& storeName) {
    const auto entry = CertStoreFind(storeName, name);
    if (!entry)
        throw Exception("GetCertificatePFX - No se ha encontrado el certificado " + name);
    Trace(tlTrace,
          "GetCertificatePFX - certificate in store " + storeName + ": " + entry->FriendlyName);
    data.Data = CertStoreExportPfx(*entry);
    return true;
}
