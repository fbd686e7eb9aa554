#pragma once
// Certificate records: how the program names the certificate it authenticates or signs with
// (a store alias, a PKCS#12 file, or PKCS#12 content kept in the database), with the password
// and the search parameters the signers read. The configuration fills two of them (section CERT).
//
// This is the record's data side; loading the material is done by the web-service layer.

#include "platform/rtl/stringlist.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Where a certificate lives.
enum TQelCertStore { csAuto, csWindows, csMac, csMozilla, csDni, csFileP12, csFileP11 };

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
    virtual void SetFileName(const QString& value) { fileName_ = value; }
    const QString& Password() const { return password_; }
    void SetPassword(const QString& value) { password_ = value; }
    TQelCertStore Store() const { return store_; }
    void SetStore(TQelCertStore value) { store_ = value; }
    // Name of the certificate in the user's certificate store.
    const QString& AliasName() const { return aliasName_; }
    virtual void SetAliasName(const QString& value) { aliasName_ = value; }
    // name=value lines describing the certificate for the signers; owned by the record.
    TStringList& Params() { return params_; }
    const TStringList& Params() const { return params_; }

    // Empties every field (Sealed false, Store csAuto), the parameter list and any loaded
    // certificate data.
    virtual void Clear();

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
};
