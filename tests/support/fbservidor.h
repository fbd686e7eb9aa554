// A Firebird server of a test's own on 127.0.0.1 (tests/fixtures/fbserver.sh, with a state folder
// of its own), stopped by the pid the script recorded when the object goes, and fresh copies of
// the template database that its clients open through it. Header only: it needs the database
// layer, which not every test program links.
#pragma once

#include "datasets/qeldb.h"
#include "support/testdb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

class FbServidor {
public:
    FbServidor() {
        if (!dir_.isValid())
            return;
        estado_ = dir_.path() + QStringLiteral("/fbserver");
        if (QProcess::execute(QStringLiteral("bash"),
                              {Script(), QStringLiteral("start"), estado_}) != 0)
            return;
        puerto_ = Salida({QStringLiteral("port"), estado_}).toUShort();
        clave_ = Salida({QStringLiteral("password")});
    }
    ~FbServidor() {
        if (!estado_.isEmpty())
            QProcess::execute(QStringLiteral("bash"), {Script(), QStringLiteral("stop"), estado_});
    }
    FbServidor(const FbServidor&) = delete;
    FbServidor& operator=(const FbServidor&) = delete;

    bool Activo() const { return puerto_ != 0 && !clave_.isEmpty(); }
    const QString& Clave() const { return clave_; }
    // A fresh copy of the template database in the server's folder; its connection name.
    QString NuevaBase() const {
        const QString ruta = estado_ + QStringLiteral("/db/") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             QStringLiteral(".fdb");
        if (!QFile::copy(TestDatabase::templatePath(), ruta))
            return QString();
        // The server may run as another user than the test.
        QFile::setPermissions(ruta, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther);
        return QStringLiteral("127.0.0.1/%1:").arg(puerto_) + ruta;
    }
    // SYSDBA's connection to `nombre` (a name NuevaBase gave) with the server's password.
    static std::unique_ptr<TQelDB> Abrir(const QString& nombre, const QString& clave) {
        return std::make_unique<TQelDB>(nombre, QStringLiteral("SYSDBA"), QString(), clave,
                                        QString(), true, false);
    }

private:
    static QString Script() { return QStringLiteral(QEL_SOURCE_DIR "/tests/fixtures/fbserver.sh"); }
    static QString Salida(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("bash"), QStringList{Script()} + args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir dir_;
    QString estado_;
    quint16 puerto_ = 0;
    QString clave_;
};
