/*
 * Keeps each named store as a folder of PKCS#12 files without password and looks certificates up
 * in it. Nothing is cached: a search calls CertStoreList, which opens and parses the folder's
 * files anew, filters the entries by name or serial number and lets Best choose one. Import runs
 * the other way: decode with the caller's password, encode again without one, write a new file.
 * Threads share the root folder, so it is read and replaced under its mutex. Entries hold copied
 * text and DER bytes and no OpenSSL handle, so they outlive the parsed file.
 */
#include "platform/certstore/certstore.h"

#include "platform/certstore/detail/openssl.h"
#include "platform/certstore/opensslinit.h"
#include "platform/rtl/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

using namespace qel::detail;

namespace {

struct RootState {
    QMutex mutex;
    QString folder;
};

RootState& Root() {
    static RootState state;
    return state;
}

// The name becomes one component of a path, so a slash or a leading dot is refused: "MY" and "a.b"
// pass, "..", "a/b" and the empty name raise.
void CheckStoreName(const QString& storeName) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_\\-][A-Za-z0-9_\\-.]*$"));
    if (!plain.match(storeName).hasMatch())
        throw ECertStoreError("No se puede abrir el almacén de certificados " + storeName);
}

bool ReadEntry(const QString& fileName, TCertStoreEntry& entry) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Pkcs12Content content;
    QString error;
    // The empty password is what drops a protected file from the listing. The error text is not
    // used, so one bad file does not stop the others.
    if (!ReadPkcs12(file.readAll(), QString(), content, error))
        return false;
    // Not null here: ReadPkcs12 returns true only with a certificate. The pointer belongs to
    // content and dies with it.
    X509* cert = content.Cert.get();
    entry.FileName = fileName;
    entry.FriendlyName = content.FriendlyName.isEmpty() ? QFileInfo(fileName).completeBaseName()
                                                        : content.FriendlyName;
    entry.SimpleName = CommonName(X509_get_subject_name(cert));
    entry.Subject = NameText(X509_get_subject_name(cert));
    entry.Issuer = NameText(X509_get_issuer_name(cert));
    entry.SerialNumber = SerialHex(cert);
    entry.NotBefore = AsnTime(X509_get0_notBefore(cert));
    entry.NotAfter = AsnTime(X509_get0_notAfter(cert));
    // A key counts only when it is the one of this certificate, not merely present in the file.
    entry.HasPrivateKey = content.Key && X509_check_private_key(cert, content.Key.get()) == 1;
    entry.CertDer = CertDer(cert);
    return true;
}

// Valid certificates with a private key first, then the latest NotBefore.
std::optional<TCertStoreEntry> Best(QList<TCertStoreEntry> found, const QDateTime& now) {
    if (found.isEmpty())
        return std::nullopt;
    auto usable = [&](const TCertStoreEntry& e) {
        return e.HasPrivateKey && e.NotBefore <= now && now <= e.NotAfter;
    };
    // Stable, so entries equal in both criteria keep the file-name order of CertStoreList.
    // Example: an expired entry, a valid one from 2022 with its key and a valid one from 2024
    // without key give the 2022 one.
    std::stable_sort(found.begin(), found.end(),
                     [&](const TCertStoreEntry& a, const TCertStoreEntry& b) {
                         if (usable(a) != usable(b))
                             return usable(a);
                         return a.NotBefore > b.NotBefore;
                     });
    return found.first();
}

QString NormalSerial(QString serial) {
    serial = serial.trimmed().toUpper();
    serial.remove(QLatin1Char(' '));
    // The last digit stays, so "000" becomes "0" and not an empty text, which
    // CertStoreFindBySerial takes as no serial at all. " 00 1a2b" becomes "1A2B".
    while (serial.size() > 1 && serial.startsWith(QLatin1Char('0')))
        serial.remove(0, 1);
    return serial;
}

} // namespace

void SetCertStoreRoot(const QString& folder) {
    QMutexLocker lock(&Root().mutex);
    Root().folder = folder;
}

QString CertStoreRoot() {
    {
        QMutexLocker lock(&Root().mutex);
        if (!Root().folder.isEmpty())
            return Root().folder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/QelvoPendrel/certstore");
}

QString CertStoreFolder(const QString& storeName) {
    CheckStoreName(storeName);
    return CertStoreRoot() + QLatin1Char('/') + storeName;
}

QList<TCertStoreEntry> CertStoreList(const QString& storeName) {
    LoadOpenSSLProviders();
    QDir dir(CertStoreFolder(storeName));
    QList<TCertStoreEntry> entries;
    if (!dir.exists())
        return entries;
    const QStringList files = dir.entryList({QStringLiteral("*.p12"), QStringLiteral("*.pfx")},
                                            QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : files) {
        TCertStoreEntry entry;
        if (ReadEntry(dir.filePath(name), entry))
            entries << entry;
    }
    return entries;
}

std::optional<TCertStoreEntry> CertStoreFind(const QString& storeName, const QString& name,
                                             const QDateTime& now) {
    // Every string contains the empty one, so without this test an empty name would match the
    // whole store.
    if (name.isEmpty())
        return std::nullopt;
    QList<TCertStoreEntry> found;
    for (const TCertStoreEntry& e : CertStoreList(storeName))
        if (e.FriendlyName.contains(name) || e.SimpleName.contains(name))
            found << e;
    return Best(found, now);
}

std::optional<TCertStoreEntry> CertStoreFindBySerial(const QString& storeName,
                                                     const QString& serial,
                                                     const QString& issuerCommonName,
                                                     const QDateTime& now) {
    const QString wanted = NormalSerial(serial);
    if (wanted.isEmpty())
        return std::nullopt;
    QList<TCertStoreEntry> found;
    for (const TCertStoreEntry& e : CertStoreList(storeName)) {
        if (NormalSerial(e.SerialNumber) != wanted)
            continue;
        // The entry's Issuer is the full RDN text; the common name alone has to be read again from
        // the DER bytes.
        if (!issuerCommonName.isEmpty()) {
            X509Ptr cert = CertFromDer(e.CertDer);
            if (!cert || CommonName(X509_get_issuer_name(cert.get())) != issuerCommonName)
                continue;
        }
        found << e;
    }
    return Best(found, now);
}

// Returns the stored bytes unchanged, since store files already have no password. Parsing them
// only proves that they still open and hold a key.
QByteArray CertStoreExportPfx(const TCertStoreEntry& entry) {
    LoadOpenSSLProviders();
    QFile file(entry.FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ECertStoreError("No se puede exportar el certificado " + entry.FriendlyName);
    const QByteArray bytes = file.readAll();
    Pkcs12Content content;
    QString error;
    if (!ReadPkcs12(bytes, QString(), content, error) || !content.Key)
        throw ECertStoreError("No se puede exportar el certificado " + entry.FriendlyName);
    return bytes;
}

QString CertStoreImport(const QString& storeName, const QByteArray& pfx, const QString& password,
                        const QString& friendlyName) {
    LoadOpenSSLProviders();
    const QString folder = CertStoreFolder(storeName);
    Pkcs12Content content;
    QString error;
    if (!ReadPkcs12(pfx, password, content, error))
        throw ECertStoreError("No se puede importar el certificado: " + error);
    if (!friendlyName.isEmpty())
        content.FriendlyName = friendlyName;
    if (content.FriendlyName.isEmpty())
        content.FriendlyName = CommonName(X509_get_subject_name(content.Cert.get()));
    // Encoded before the folder is touched, so a wrong password or a failed encoding leaves
    // nothing on disk.
    const QByteArray plain = WritePkcs12(content, QString());
    if (plain.isEmpty())
        throw ECertStoreError("No se puede importar el certificado: " + OpenSSLErrors());

    if (!QDir().mkpath(folder))
        throw ECertStoreError("No se puede abrir el almacén de certificados " + storeName);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Named after the serial number; another certificate with the same serial (a copy without
    // key, another issuer) gets a counter.
    const QString base = folder + QLatin1Char('/') + SerialHex(content.Cert.get());
    QString fileName = base + QStringLiteral(".p12");
    // With 1A2B.p12 present the next names tried are 1A2B-1.p12 and 1A2B-2.p12. Importing the same
    // certificate twice therefore gives two files.
    for (int n = 1; QFile::exists(fileName); ++n)
        fileName = base + QStringLiteral("-%1.p12").arg(n);
    TAtomicFile out(fileName, TFileAccess::Private);
    if (out.Open())
        out.Device()->write(plain);
    if (!out.Commit())
        throw ECertStoreError("No se puede escribir en el almacén de certificados " + storeName +
                              ": " + out.ErrorString());
    return fileName;
}

QString CertNameText(const QByteArray& certDer, bool issuer) {
    X509Ptr cert = CertFromDer(certDer);
    if (!cert)
        return {};
    // The name belongs to cert, so its text is made before cert is released on return.
    return NameText(issuer ? X509_get_issuer_name(cert.get()) : X509_get_subject_name(cert.get()));
}
