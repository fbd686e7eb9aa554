// What the tests of the data modules and the main window need around them: a start-up object
// built in a temporary HOME with its own configuration folders (no control service answers), a
// few company databases, and short helpers. Header only: it needs the start-up and database
// layers, which not every test program links.
#pragma once

#include "support/progfiles.h"
#include "support/testdb.h"

#include "base/trace.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <memory>
#include <vector>

class SpineEnv {
public:
    SpineEnv() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"})
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv("HOME", Path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", Path("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", Path("etc").toUtf8());
        qputenv("XDG_DATA_HOME", Path("data").toUtf8());
        for (const char* dir : {"home", "config", "etc", "prog", "data"})
            QDir().mkpath(Path(dir));
        QFile f(Path("prog/qelvotest"));
        if (f.open(QIODevice::WriteOnly))
            f.write(StandInProgram("1.2.3"));
        // The start-up's framework login needs a user and a password; it opens nothing.
        QDir().mkpath(Path("etc/qelvotest"));
        QFile config(Path("etc/qelvotest/qelvotest.xml"));
        if (config.open(QIODevice::WriteOnly))
            config.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><BASE_DE_DATOS "
                         "Usuario=\"SYSDBA\" Contrasena=\"x\"/></CONFIG>\n");
    }
    ~SpineEnv() {
        // The trace writer lives for the process: it must not keep a file of this folder.
        InitTrace(tlNone, ".", ".old%", 0, false, false);
        for (const Saved& v : saved_) {
            if (v.set)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
    }
    SpineEnv(const SpineEnv&) = delete;
    SpineEnv& operator=(const SpineEnv&) = delete;

    QString Path(const QString& rel) const { return tmp_.filePath(rel); }

    // A start-up object of the application code "PENDREL" whose BASE_DE_DATOS holds
    // `conexiones` and the user SYSDBA; `dbConnected` as the start-up's login left it.
    template <class Opt>
    std::unique_ptr<TInitAppBase> Start(const QString& conexiones, bool dbConnected = true) {
        TInitAppProcess process;
        process.ProgramFile = Path("prog/qelvotest");
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        process.ControlService.Port = probe.serverPort();
        probe.close();
        auto app = TInitAppBase::Create<TInitAppBase>(
            QStringLiteral("PENDREL"), QStringLiteral("QelvoTest"), QStringLiteral(".pdx"),
            TAppOptClass::Of<Opt>(), &TQelAppOpt::staticMetaObject, false, process);
        app->PrgOpt()->BaseDeDatos()->SetConexion(conexiones);
        app->PrgOpt()->BaseDeDatos()->SetUsuario(QStringLiteral("SYSDBA"));
        app->PrgOpt()->BaseDeDatos()->SetContrasena(QStringLiteral("x"));
        app->PrgOpt()->SetModified(false);
        app->SetDBConnected(dbConnected);
        return app;
    }

private:
    QTemporaryDir tmp_;
    struct Saved {
        const char* name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

// Gives the company of `db` another short name.
inline void SetNombreCorto(const TestDatabase& db, const QString& nombre) {
    ExecSql(db, QStringLiteral("update EMPRESA set NOMBRE_CORTO = :N"),
            [&](TIBSQL& sql) { sql.ParamByName("N").SetAsString(nombre); });
}

// Gives the company of `db` listening ports of its own: a range that starts at a UDP port the
// system has just handed out, so that test programs running side by side never race for the
// configured ones (a port found free can be taken by another process before the listener binds).
inline void SetPuertosPropios(const TestDatabase& db) {
    QUdpSocket probe;
    probe.bind(QHostAddress::Any, 0);
    const int first = probe.localPort();
    probe.close();
    // The first port of the range is the company's own, which no connection takes.
    ExecSql(db, QStringLiteral("update Z_DATABASE set PUERTO_ESCUCHA_BASE = %1, "
                               "PUERTO_ESCUCHA_NRO = 20")
                    .arg(first - 1));
}
