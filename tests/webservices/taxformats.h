#pragma once
// The official schemas of the tax services (the tax-formats folder beside the project, or the one
// QEL_TAX_FORMATS_DIR names) and xmllint's verdict on a document against one of them.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline QString TaxFormatsDir() {
    const QByteArray env = qgetenv("QEL_TAX_FORMATS_DIR");
    return env.isEmpty() ? QStringLiteral(QEL_TAX_FORMATS_DIR) : QString::fromLocal8Bit(env);
}

inline bool TaxFormatsPresent() {
    return QFile::exists(TaxFormatsDir() + QStringLiteral("/catalog.xml"));
}

// Skips the running test when the official schemas are absent (a clone away from the shared
// folder); .ci/run refuses to run without them.
#define QEL_SKIP_WITHOUT_TAX_FORMATS()                                                             \
    if (!TaxFormatsPresent())                                                                      \
    GTEST_SKIP() << "the official schemas of the tax services are absent ("                        \
                 << TaxFormatsDir().toStdString()                                                  \
                 << "): put shared/tax-formats beside the project or name the folder in "          \
                    "QEL_TAX_FORMATS_DIR"

// `schema` is relative to the tax-formats folder ("verifactu/SuministroLR.xsd").
inline ::testing::AssertionResult ValidXml(const QString& xml, const QString& schema) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("doc.xml")));
    if (!file.open(QIODevice::WriteOnly))
        return ::testing::AssertionFailure() << "cannot write the document";
    file.write(xml.toUtf8());
    file.close();
    QProcess lint;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XML_CATALOG_FILES"),
               TaxFormatsDir() + QStringLiteral("/catalog.xml"));
    lint.setProcessEnvironment(env);
    lint.start(QStringLiteral("xmllint"),
               {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                TaxFormatsDir() + u'/' + schema, file.fileName()});
    if (!lint.waitForFinished(60000))
        return ::testing::AssertionFailure() << "xmllint did not finish";
    if (lint.exitCode() != 0)
        return ::testing::AssertionFailure() << lint.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}
