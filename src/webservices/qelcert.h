#pragma once
// Certificate records: how the program names the certificate it authenticates or signs with
// (a store alias, a PKCS#12 file, or PKCS#12 content kept in the database), with the password
// and the search parameters the signers read. Records come from the table WS_CERT (LoadCert),
// from the configuration (section CERT) and from the store listing (GetCertificateNames).
//
// The store is the user's certificate store of platform/certstore: "MY" is the personal store.
// Store names in Params and listings:
//  - SUBJECT_NAME / ISSUER_SUBJECT_NAME: RDN form with dotted object identifiers, most
//    significant attribute last, values with special characters in double quotes
//    ("2.5.4.3=Ana Pérez, 2.5.4.10=\"Empresa, SL\", 2.5.4.6=ES");
//  - SERIAL_NUMBER: upper-case hexadecimal, most significant byte first.
// A search by name prefers a valid certificate with its private key, then the latest NotBefore.
//
// Passwords never appear in trace lines or error texts.

#include "platform/rtl/stringlist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TIBTransaction;

// Where a certificate lives. Text forms, in order: "auto", "windows", "mac", "mozilla", "dni",
// "pkcs12", "pkcs11".
enum TQelCertStore { csAuto, csWindows, csMac, csMozilla, csDni, csFileP12, csFileP11 };

// The loaded material handed to the TLS layer and the signers: a PKCS#12 file name or PKCS#12
// bytes (exactly one of them is set once loaded; both empty when there is nothing to load).
struct TQelSSLData {
    QString FileName;
    QByteArray Data;
    void Clear() {
        FileName.clear();
        Data.clear();
    }
};

class TQelCert : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Codigo READ Codigo WRITE SetCodigo)
    Q_PROPERTY(QString Nombre READ Nombre WRITE SetNombre)
    Q_PROPERTY(QString Descripcion READ Descripcion WRITE SetDescripcion)
    Q_PROPERTY(QByteArray Cert READ Cert WRITE SetCert)
    Q_PROPERTY(bool Sealed READ Sealed WRITE SetSealed)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(TQelCertStore Store READ Store WRITE SetStore)
    Q_PROPERTY(QString AliasName READ AliasName WRITE SetAliasName)
    Q_PROPERTY(TStringList* Params READ ParamsList CONSTANT)

public:
    Q_INVOKABLE explicit TQelCert(QObject* owner = nullptr);
    // Every field from the arguments; FileName and AliasName are stored as given (no setter),
    // the parameter text is added to Params.
    TQelCert(const QString& codigo, const QString& nombre, const QString& descripcion,
             const QByteArray& cert, bool sealed, const QString& fileName, const QString& password,
             TQelCertStore store, const QString& aliasName, const QString& params,
             QObject* owner = nullptr);
    ~TQelCert() override;

    const QString& Codigo() const { return codigo_; }
    void SetCodigo(const QString& value) { codigo_ = value; }
    const QString& Nombre() const { return nombre_; }
    void SetNombre(const QString& value) { nombre_ = value; }
    const QString& Descripcion() const { return descripcion_; }
    void SetDescripcion(const QString& value) { descripcion_ = value; }
    // PKCS#12 content kept in the database.
    const QByteArray& Cert() const { return cert_; }
    void SetCert(const QByteArray& value) { cert_ = value; }
    // Sealed (organisation) certificate.
    bool Sealed() const { return sealed_; }
    void SetSealed(bool value) { sealed_ = value; }
    const QString& FileName() const { return fileName_; }
    // An empty name sets Store csAuto; ".p12" or ".pfx" (exactly) csFileP12; any other
    // extension csFileP11.
    virtual void SetFileName(const QString& value);
    const QString& Password() const { return password_; }
    void SetPassword(const QString& value) { password_ = value; }
    TQelCertStore Store() const { return store_; }
    void SetStore(TQelCertStore value) { store_ = value; }
    // Name of the certificate in the user's store "MY". "FILTRO=..." (any case) leaves the alias
    // empty and adds "FILTER=..." to Params instead.
    const QString& AliasName() const { return aliasName_; }
    virtual void SetAliasName(const QString& value);
    // name=value lines describing the certificate for the signers; owned by the record. Every
    // change unloads the record.
    TStringList& Params() { return params_; }
    const TStringList& Params() const { return params_; }

    // Copies every field and the parameters of another record (not the loaded material: the
    // copy is unloaded). Any other source raises EConvertError.
    virtual void Assign(const QObject* source);
    // Empties every field (Sealed false, Store csAuto), the parameter list and any loaded
    // certificate data.
    virtual void Clear();
    void Invalidate() { loaded_ = false; }
    // No alias, no file, no content and no parameters (Codigo, Nombre and Password do not count).
    bool IsEmpty() const;
    // Loads the material: the store alias (exported from "MY"), else the file, else the content.
    virtual void Cargar();
    void AssignSiNoVacio(const TQelCert* source);
    bool Loaded() const { return loaded_; }
    // The loaded material, loading it first when needed.
    const TQelSSLData& GetSSLData();

private:
    TStringList* ParamsList() { return &params_; }

    QString codigo_;
    QString nombre_;
    QString descripcion_;
    QByteArray cert_;
    bool sealed_ = false;
    QString fileName_;
    QString password_;
    TQelCertStore store_ = csAuto;
    QString aliasName_;
    TStringList params_;
    bool loaded_ = false;
    TQelSSLData sslData_;
};

// Reads the WS_CERT row `codigo` in the transaction (started and committed here when it was not
// active). Null when the code is empty, or the transaction or its database is missing or not
// connected. A missing row raises "LoadCert(" + codigo + "): cert no existe.".
std::unique_ptr<TQelCert> LoadCert(TIBTransaction* transaction, const QString& codigo);
// Writes the record into WS_CERT (update or insert; PARAMS holds the Params lines). Nothing
// happens without record, transaction or connected database. A record without Codigo raises
// "SaveCert: el certificado no tiene código." and writes nothing.
void SaveCert(TIBTransaction* transaction, const TQelCert* cert);

// A secret found in the clear where the program keeps it ciphered (typed into the table by hand,
// or kept from before): the column `columna` of the row CODIGO = `codigo` of `tabla` is written
// back as CifrarSecreto(`claro`), so that the text does not stay readable to every user of the
// table once the program has used it. The write goes in a short transaction of its own that waits
// for no lock, and only while the row still holds the text read; a user without the right to
// write the table, or a row that another connection is changing, leaves it as it is for a later
// read. Raises nothing: whoever read the secret goes on with it. `tabla` and `columna` are the
// program's own names, never input.
void CifrarSecretoLeido(TIBTransaction* lectura, const char* tabla, const char* columna,
                        const QString& codigo, const QString& claro);

TQelCertStore StrToCertStore(const QString& text);
QString CertStoreToStr(TQelCertStore store);

// The value of the first attribute of SUBJECT_NAME (or ISSUER_SUBJECT_NAME with `issuer`) in the
// record's Params whose text begins with `prefix`: the text after its first "=". Parts are
// separated by commas (double quotes group) and left-trimmed; no unquoting. Empty when none.
QString GetCertNameValue(const TQelCert* cert, const QString& prefix, bool issuer);

// The names of the certificates of a store (friendly names, in store order). With `details`,
// one new record per name whose Params hold DESCRIPTIVE_NAME, SUBJECT_NAME,
// ISSUER_SUBJECT_NAME and SERIAL_NUMBER.
void GetCertificateNames(QStringList& names, const QString& storeName,
                         std::vector<std::unique_ptr<TQelCert>>* details = nullptr);
// Exports the store certificate found by `name` with its private key as PKCS#12 (no password)
// into data.Data. Raises "GetCertificatePFX - No se ha encontrado el certificado " + name.
bool GetCertificatePFX(TQelSSLData& data, const QString& name, const QString& storeName);
