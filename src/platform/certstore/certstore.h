#pragma once
// The user's certificate store. A named store ("MY", ...) is a folder of PKCS#12 files (.p12,
// .pfx) under the user's data folder: <data folder>/certstore/<store name>/. Files in a store are
// kept without password (the folder and its files are private to the user, as the system store
// of a desktop is); a file that cannot be opened without password is not listed.
//
// Names are given the way the signers and the options form read them:
//  - friendly name: the friendlyName of the certificate's PKCS#12 bag, else the file's base name;
//  - simple name: the subject's common name, else its first attribute value;
//  - subject and issuer: RDN form with dotted object identifiers, most significant attribute
//    last, ", " between attributes, a value with special characters in double quotes
//    ("2.5.4.3=Ana Pérez, 2.5.4.10=\"Empresa, SL\", 2.5.4.6=ES");
//  - serial number: upper-case hexadecimal, most significant byte first.
//
// Failures raise ECertStoreError; no message carries a password.

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

QEL_DECLARE_EXCEPTION(ECertStoreError, Exception)

struct TCertStoreEntry {
    QString FileName;
    QString FriendlyName;
    QString SimpleName;
    QString Subject;
    QString Issuer;
    QString SerialNumber;
    QDateTime NotBefore;
    QDateTime NotAfter;
    bool HasPrivateKey = false;
    QByteArray CertDer;
};

// Where the stores live. Empty (the default) means <user data folder>/certstore; a test points
// it into a temporary folder.
void SetCertStoreRoot(const QString& folder);
QString CertStoreRoot();
// The folder of one store. A store name must be a plain name (letters, digits, "_", "-", ".",
// not starting with "."): anything else raises "No se puede abrir el almacén de certificados "
// + name.
QString CertStoreFolder(const QString& storeName);

// Every certificate of the store, in file-name order; a missing folder is an empty store.
QList<TCertStoreEntry> CertStoreList(const QString& storeName);

// The certificate whose friendly or simple name contains `name` (case-sensitive). Among several
// matches: valid at `now` with a private key first, then the latest NotBefore, so that a renewed
// certificate wins over the expired one of the same name. None when nothing matches or `name`
// is empty.
std::optional<TCertStoreEntry>
CertStoreFind(const QString& storeName, const QString& name,
              const QDateTime& now = QDateTime::currentDateTimeUtc());
// The same choice among the certificates whose serial number equals `serial` (hexadecimal, any
// case, leading zeros ignored) and, when `issuerCommonName` is not empty, whose issuer's common
// name equals it.
std::optional<TCertStoreEntry>
CertStoreFindBySerial(const QString& storeName, const QString& serial,
                      const QString& issuerCommonName,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());

// The certificate with its private key and chain as PKCS#12 without password.
QByteArray CertStoreExportPfx(const TCertStoreEntry& entry);

// Adds PKCS#12 content opened with `password` to the store, re-encoded without password, under
// `friendlyName` (the bag's own name when empty); returns the new file's name. The file is
// written privately (0600) and appears complete or not at all.
QString CertStoreImport(const QString& storeName, const QByteArray& pfx, const QString& password,
                        const QString& friendlyName = {});

// Name helpers shared with the signers (OpenSSL objects stay in the .cpp files).
// The RDN text of a DER certificate's subject or issuer, as above.
QString CertNameText(const QByteArray& certDer, bool issuer);
