#pragma once
// What the signing tests share: the fixture documents, the xmlsec1 program as verifier, and a
// fixed signing time.

#include "support/testcerts.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline QString SignData(const QString& name) {
    return QStringLiteral(QEL_SOURCE_DIR "/tests/webservices/data/") + name;
}

inline QDateTime FixedSigningTime() {
    return QDateTime(QDate(2024, 3, 15), QTime(10, 30, 0), Qt::UTC);
}

// Runs xmlsec1 --verify on the document: with `trustedPem` the key comes from the signature's
// certificate, which must chain to it; with `keyCertPem` the key is that certificate's.
inline ::testing::AssertionResult VerifiedByXmlsec1(const QByteArray& signedXml,
                                                    const QString& trustedPem,
                                                    const QString& keyCertPem = {}) {
    QTemporaryDir dir;
    QFile f(dir.filePath("signed.xml"));
    if (!f.open(QIODevice::WriteOnly) || f.write(signedXml) != signedXml.size())
        return ::testing::AssertionFailure() << "cannot write the document";
    f.close();
    QStringList args{"--verify",
                     "--id-attr:Id",
                     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties",
                     "--id-attr:Id",
                     "http://www.w3.org/2000/09/xmldsig#:KeyInfo",
                     "--id-attr:Id",
                     "http://schemas.xmlsoap.org/soap/envelope/:Body",
                     "--id-attr:Id",
                     "Datos"};
    if (!trustedPem.isEmpty())
        args << "--trusted-pem" << trustedPem;
    if (!keyCertPem.isEmpty())
        args << "--pubkey-cert-pem" << keyCertPem;
    args << f.fileName();
    QProcess p;
    p.start("xmlsec1", args);
    if (!p.waitForFinished(60000))
        return ::testing::AssertionFailure() << "xmlsec1 did not end";
    if (p.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "xmlsec1 refused the signature: " << p.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}
