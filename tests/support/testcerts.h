#pragma once
// Keys and certificates made at test time with the openssl program, once per test process:
// a test CA, a signing certificate it issued (serial 0A0201, a subject with a comma and
// accents), that certificate as a modern PKCS#12 (AES, SHA-256 MAC) and as a legacy one (RC2 and
// 3DES, as older tools export it), both with the password Password(), and a short-lived
// certificate of the same name (expired after a day) for the renewal cases.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <stdexcept>

class TestCerts {
public:
    static const TestCerts& Get() {
        static TestCerts certs;
        return certs;
    }
    static QString Password() { return QStringLiteral("clave-p12 secreta"); }

    QString Dir() const { return dir_.path(); }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString CaCert() const { return Path("ca.pem"); }
    QString Cert() const { return Path("leaf.pem"); }
    QString Key() const { return Path("leaf.key"); }
    QString ModernP12() const { return Path("firma.p12"); }
    QString LegacyP12() const { return Path("firma-legacy.pfx"); }
    QString OldP12() const { return Path("firma-old.p12"); }      // expires one day after creation
    QString CertOnlyP12() const { return Path("solo-cert.p12"); } // no private key
    static QByteArray Read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        return f.readAll();
    }

private:
    TestCerts() {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder for the certificates");
        const QString pass = "pass:" + Password();
        const QString subject = QString::fromUtf8("/C=ES/O=Empresa, SL/CN=Ana Pérez Firma");
        Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-out",
             CaCert(), "-days", "36500", "-subj", "/C=ES/O=Qelvo Pruebas/CN=Qelvo CA Pruebas"});
        // The old certificate first, so that the renewed one has a later NotBefore.
        Leaf("old", subject, "0x0B01", "1");
        Run({"pkcs12", "-export", "-in", Path("old.pem"), "-inkey", Path("old.key"), "-out",
             OldP12(), "-passout", pass, "-name", "Ana Pérez Firma"});
        QThread::msleep(1100);
        Leaf("leaf", subject, "0x0A0201", "36500");
        Run({"pkcs12", "-export", "-in", Cert(), "-inkey", Key(), "-certfile", CaCert(), "-out",
             ModernP12(), "-passout", pass, "-name", "Ana Pérez Firma"});
        Run({"pkcs12", "-export", "-legacy", "-in", Cert(), "-inkey", Key(), "-certfile", CaCert(),
             "-out", LegacyP12(), "-passout", pass, "-name", "Ana Pérez Firma"});
        Run({"pkcs12", "-export", "-nokeys", "-in", Cert(), "-out", CertOnlyP12(), "-passout", pass,
             "-name", "Ana Pérez Firma"});
    }
    void Leaf(const QString& name, const QString& subject, const QString& serial,
              const QString& days) {
        Run({"req", "-newkey", "rsa:2048", "-nodes", "-utf8", "-keyout", Path(name + ".key"),
             "-out", Path(name + ".csr"), "-subj", subject});
        Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", CaCert(), "-CAkey", Path("ca.key"),
             "-set_serial", serial, "-days", days, "-out", Path(name + ".pem")});
    }
    static void Run(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                     p.readAllStandardError().toStdString());
    }
    QTemporaryDir dir_;
};
