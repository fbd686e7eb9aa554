// The start-up object: command line, configuration files, the choice of the installation entry,
// the trace files of the start-up, the control-service test and the login. Every start-up runs in
// a temporary HOME with its own configuration folders and a program file of its own.
#include "startup/initapp.h"

#include "support/errorof.h"
#include "support/loopthread.h"
#include "support/progfiles.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// A stand-in for the control service on 127.0.0.1: answers every request line with `answer`.
class FakeControlService {
public:
    // Starts the loop thread and then blocks on the future until Serve has published the port, so
    // Port() has its final value as soon as the object exists and needs no lock.
    explicit FakeControlService(QByteArray answer) : answer_(std::move(answer)) {
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        loop_ = std::make_unique<LoopThread>(
            [this, &listening](LoopThread& loop) { Serve(loop, listening); });
        port_ = port.get();
    }
    ~FakeControlService() { loop_.reset(); }
    quint16 Port() const { return port_; }
    // Returns a copy taken under the lock, because the loop's thread may still be appending while
    // the test reads.
    QByteArray Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Runs as the body of the loop's thread. The server is a local of this function, so it is
    // created, used and destroyed in that thread and lives for as long as Exec() runs. Port 0 lets
    // the system pick a free one, which keeps parallel test runs from colliding.
    void Serve(LoopThread& loop, std::promise<quint16>& listening) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                std::lock_guard lock(mutex_);
                // TCP may deliver the request line in pieces, so the bytes are gathered first and
                // the answer goes out once the buffer holds a line end. The buffer is not emptied
                // afterwards, which is what lets Received() show the whole request.
                received_ += socket->readAll();
                if (received_.contains("\r\n")) {
                    socket->write(answer_);
                    socket->flush();
                }
            });
        });
        // Published after listen() and the connect: before that, the port number would still be 0
        // or a client could arrive with nobody to handle it.
        listening.set_value(server.serverPort());
        loop.Exec();
    }

    const QByteArray answer_;
    quint16 port_ = 0;
    std::mutex mutex_;
    QByteArray received_;
    std::unique_ptr<LoopThread> loop_; // last: stopped and joined before the rest goes
};

// Lets the system assign a free port and gives it up again when `probe` is destroyed on return.
// Nothing listens there afterwards unless another process takes the number in the meantime, so a
// connection to it is refused.
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The running program: Linux programs state their version in their own bytes.
const QByteArray kRunning = StandInProgram("1.2.3", "echo running");

// What the scripted operations answer and what they were asked.
struct Script {
    QString choice;                  // SelEmpresa's answer
    bool loginResult = true;         // LoginDB's answer
    std::optional<QString> newUser;  // written back by LoginDB
    std::optional<int> controlReply; // TestDBAccess's answer; none: the real request
    // From here on the fields are records written by ScriptedInitApp. They are not cleared between
    // two starts in one test, so the counters add up.
    int selCalls = 0;
    int loginCalls = 0;
    QString loginConexion;
    QString loginUser;
    bool loginShowDialog = false;
    // The connections passed to TestDBAccess, in the order of the calls.
    QStringList tested;
};

// The framework's start-up object with scripted operations.
class ScriptedInitApp : public TInitAppBase {
public:
    // The script is not owned and must outlive the object. It is set after the base constructor
    // has run; C++ does not dispatch to these overrides during that constructor, so no override
    // sees the pointer unset.
    template <class... Args>
    explicit ScriptedInitApp(Script* script, Args&&... args)
        : TInitAppBase(std::forward<Args>(args)...), script_(script) {}

    // Writes the scripted choice over whatever key came in. An empty `choice` therefore acts like
    // an answer that picks nothing.
    void SelEmpresa(QString& key) override {
        ++script_->selCalls;
        key = script_->choice;
    }
    bool LoginDB(QString& conexion, QString& usuario, QString& grupo, QString& contrasena,
                 bool showDialog) override {
        Q_UNUSED(grupo);
        Q_UNUSED(contrasena);
        ++script_->loginCalls;
        // The incoming values are recorded before `newUser` overwrites `usuario`, so `loginUser`
        // keeps what the start-up passed in and a test can compare it with what was written back.
        script_->loginConexion = conexion;
        script_->loginUser = usuario;
        script_->loginShowDialog = showDialog;
        if (script_->newUser)
            usuario = *script_->newUser;
        return script_->loginResult;
    }

protected:
    int TestDBAccess(const QString& conexion) override {
        script_->tested << conexion;
        // Without a scripted reply the base class sends its request to the port in
        // `process_.ControlService`, which is how the control-service tests reach
        // FakeControlService.
        return script_->controlReply ? *script_->controlReply
                                     : TInitAppBase::TestDBAccess(conexion);
    }

private:
    Script* script_;
};

// A file that cannot be opened reads as empty. A check that some text is absent therefore also
// passes when the file is missing; pair it with a check that finds something where that matters.
QByteArray ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can write into folders that the start-up has not made
// yet. The ASSERT leaves this helper alone: it marks the test as failed, but the caller goes on.
void WriteAll(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
    f.write(bytes);
}

class InitAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // Saved before any of them is changed below. The values are process-wide, so a variable
        // left altered would reach the tests that follow.
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "QEL_DATA_DIR"})
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        // Unset rather than redirected, so that the data folder is derived from HOME, which the
        // next lines point into the temporary folder.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("QEL_DATA_DIR");
        qputenv("HOME", Path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", Path("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", Path("etc").toUtf8());
        for (const char* dir : {"home", "config", "etc", "prog", "instal"})
            QDir().mkpath(Path(dir));
        // The start-up reads its version from this file's bytes, so it has to exist before any
        // start.
        WriteAll(ProgramFile(), kRunning);
        // Tracing is state of the whole process; this drops whatever level and file an earlier
        // test left behind.
        InitTrace(tlNone, ".", ".old%", 0, false, false);
        process_.ProgramFile = ProgramFile();
        // By default no control service answers. Tests that want one put its port here before they
        // call Start.
        process_.ControlService.Port = ClosedPort();
    }
    // Closes the trace before the temporary folder goes, and removes the dialogs, whose lambdas
    // refer to locals of the test that has just ended.
    void TearDown() override {
        InitTrace(tlNone, ".", ".old%", 0, false, false);
        SetInitAppDialogs({});
        for (const SavedVar& v : saved_) {
            if (v.set)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
    }

    QString Path(const QString& rel) const { return tmp_.filePath(rel); }
    QString ProgramFile() const { return Path("prog/qelvotest"); }
    QString SysConfig() const { return Path("etc/qelvotest/qelvotest.xml"); }
    QString UserFolder() const { return Path("config/qelvotest/"); }
    // The configuration copy of one installation: key "A" gives config/qelvotest/A/qelvotest.xml.
    // It does not fit a start whose main configuration has another file name, since the copy takes
    // that name.
    QString Copy(const QString& key) const { return UserFolder() + key + "/qelvotest.xml"; }

    // A main configuration in the machine-wide folder.
    void MainConfig(const QByteArray& inner) {
        WriteAll(SysConfig(),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>" + inner + "</CONFIG>\n");
    }
    // The files folder named here is "instal", not the "prog" folder the program runs from, so
    // starts configured this way do not count as run from their installation and never lead to a
    // self-update.
    QByteArray Instal(const QByteArray& entries) const {
        return "<INSTALACION CarpetaFicheros=\"" + Path("instal").toUtf8() + "\" Instalaciones=\"" +
               entries + "\"/>";
    }

    // Runs a whole start-up with the scripted choice and login. Everything in `process_` and
    // `script_` has to be set beforehand; a failed start throws, which tests catch through
    // ErrorOf.
    std::unique_ptr<ScriptedInitApp> Start(const QStringList& params, bool forzarLogin = false) {
        process_.Params = params;
        return TInitAppBase::Create<ScriptedInitApp>(
            &script_, QStringLiteral("PENDREL"), QStringLiteral("QelvoTest"),
            QStringLiteral(".pdx"), TAppOptClass::Of<TQelAppOpt>(), &TQelAppOpt::staticMetaObject,
            forzarLogin, process_);
    }
    // The same start with the real TInitApp, where the choice, the login and the error display go
    // through the dialogs set with SetInitAppDialogs, or do without them. `script_` plays no part
    // here.
    std::unique_ptr<TInitApp> StartApp(const QStringList& params) {
        process_.Params = params;
        return TInitAppBase::Create<TInitApp>(
            QStringLiteral("PENDREL"), QStringLiteral("QelvoTest"), QStringLiteral(".pdx"),
            TAppOptClass::Of<TQelAppOpt>(), &TQelAppOpt::staticMetaObject, false, process_);
    }

    QTemporaryDir tmp_;
    struct SavedVar {
        const char* name;
        // Tells an unset variable from one set to an empty value, since qgetenv returns empty
        // bytes for both and TearDown must restore the right one.
        bool set;
        QByteArray value;
    };
    std::vector<SavedVar> saved_;
    TInitAppProcess process_;
    Script script_;
};

// Test names from the cases' own names.
struct CaseNameFn {
    // GoogleTest appends this to the test's name, so a case name has to be unique in its suite and
    // made of letters, digits and underscores.
    template <class P> std::string operator()(const ::testing::TestParamInfo<P>& p) const {
        return p.param.name;
    }
} const CaseName;

// Entries are separated by ';' and their fields by '|': key, database and display name. The
// display name may be left out, as other tests here do.
const QByteArray kTwoEntries = "A|/data/qelEMPA.fdb|Alfa;B|/data/qelEMPB.fdb|Beta";

TEST_F(InitAppTest, WithoutAnyConfigurationTheDefaultEntryIsUsedAndItsCopyWritten) {
    const auto app = Start({});
    EXPECT_EQ(app->ClaveInstalacion(), "INS");
    // The default entry's database lies in the program's data folder (under HOME here).
    EXPECT_EQ(DefaultDatabaseFile(), Path("home/.local/share/QelvoPendrel/qelins.gdb"));
    EXPECT_EQ(app->PrgOpt()->Instalacion()->GetInstalaciones(),
              "INS|" + DefaultDatabaseFile() + "|Empresa");
    // With no configuration anywhere, the main one is taken to be beside the program, although no
    // such file exists.
    EXPECT_EQ(app->IniFileNameIni(), Path("prog/qelvotest.xml"));
    EXPECT_EQ(app->CarpetaConfigUsrOld(), UserFolder());
    EXPECT_EQ(app->CarpetaConfigUsr(), UserFolder() + "INS/");
    EXPECT_EQ(app->IniFileName(), Copy("INS"));
    EXPECT_EQ(app->CarpetaInstal(), "");
    EXPECT_EQ(app->CarpetaPrograma(), Path("prog/"));
    EXPECT_EQ(app->NombrePrograma(), "qelvotest");
    EXPECT_EQ(app->CarpetaConfigSys(), Path("etc/qelvotest/"));
    EXPECT_EQ(app->CarpetaPersonal(), Path("home/"));
    EXPECT_EQ(app->AppVersion(), "1.2.3");
    EXPECT_EQ(app->NombreApp(), "QelvoTest");
    EXPECT_EQ(app->TraceFileName(), UserFolder() + "INS/qelvotest.log");
    EXPECT_EQ(script_.loginConexion, DefaultDatabaseFile());
    EXPECT_TRUE(app->DBConnected());
    // Writing the copy leaves the tree unmodified, so releasing the object has nothing further to
    // save.
    EXPECT_FALSE(app->PrgOpt()->Modified());
    const QByteArray copy = ReadAll(Copy("INS"));
    EXPECT_TRUE(copy.contains("ClaveInstalacion=\"INS\"")) << copy.constData();
    EXPECT_TRUE(copy.contains("Conexion=\"" + DefaultDatabaseFile().toUtf8() + "\""))
        << copy.constData();
}

TEST_F(InitAppTest, AFrameworkLoginWithoutCredentialsStopsTheStartUpButTheCopyIsStillWritten) {
    // TInitAppBase is started directly, without the scripted overrides, so its own LoginDB runs.
    // It has no credentials and refuses, and the exception leaves `app` empty.
    std::unique_ptr<TInitAppBase> app;
    const QString error = ErrorOf([&] {
        process_.Params = {};
        app = TInitAppBase::Create<TInitAppBase>(
            QStringLiteral("PENDREL"), QString(), QStringLiteral(".pdx"),
            TAppOptClass::Of<TQelAppOpt>(), &TQelAppOpt::staticMetaObject, false, process_);
    });
    EXPECT_EQ(error, "Login interrumpido");
    // Shows the order of the steps: the copy is saved before the login is tried, so a refused
    // login does not lose it.
    EXPECT_TRUE(QFileInfo::exists(Copy("INS")));
}

struct CommandLineCase {
    const char* name;
    QStringList params; // "@" stands for the temporary folder
    const char* key;    // expected ClaveInstalacion
    // How often SelEmpresa must run: 0 when the key on the command line settles the choice, 1 when
    // the start-up has to ask.
    int selCalls;
    const char* error; // expected start-up failure, or nullptr
};

class InitAppCommandLine : public InitAppTest,
                           public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(InitAppCommandLine, ReadsParametersInOrder) {
    const CommandLineCase& c = GetParam();
    MainConfig(Instal(kTwoEntries));
    WriteAll(Path("opciones.pdx"), "<CONFIG/>");
    WriteAll(Path("notas.txt"), "x");
    // A folder with a configuration's extension, for the case that must tell "is a folder" from
    // "does not exist".
    QDir().mkpath(Path("instal.xml"));
    QStringList params;
    for (const QString& p : c.params)
        params << QString(p).replace("@", tmp_.path());
    // Differs from the "B" that the cases pass with "-c", so the resulting key shows whether it
    // came from the command line or from SelEmpresa.
    script_.choice = "A";
    std::unique_ptr<ScriptedInitApp> app;
    const QString error = ErrorOf([&] { app = Start(params); });
    if (c.error) {
        // The start threw, so there is no object to look at; the case's `key` and `selCalls` are
        // not compared.
        EXPECT_EQ(error, QString::fromUtf8(c.error).replace("@", tmp_.path()));
        return;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(app->ClaveInstalacion(), c.key);
    EXPECT_EQ(script_.selCalls, c.selCalls);
    EXPECT_EQ(app->LineaComando(),
              Path("prog/qelvotest") + (params.isEmpty() ? "" : " " + params.join(' ')));
}

// The word after "-c" is taken as the key whatever it looks like. In
// KeyAsLastParameterIsNoOptionsFile the path "@/opciones.pdx" is thus an unknown key: it is
// dropped, SelEmpresa is asked once and answers "A". Only a parameter that no "-c" consumes can be
// an options file or a configuration.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitAppCommandLine,
    ::testing::Values(
        CommandLineCase{"KnownKey", {"-c", "B"}, "B", 0, nullptr},
        CommandLineCase{"UnknownKeyIsDroppedForTheNormalChoice", {"-c", "Z"}, "A", 1, nullptr},
        CommandLineCase{"IgnoredParameters", {"-h", "otro", "-c", "B"}, "B", 0, nullptr},
        CommandLineCase{
            "KeyAsLastParameterIsNoOptionsFile", {"-c", "@/opciones.pdx"}, "A", 1, nullptr},
        CommandLineCase{
            "CWithoutKey", {"-h", "-c"}, "", 0, "Parametro \"-c\" sin clave de instalación"},
        CommandLineCase{"OptionsFileOfAnUnknownExtension",
                        {"-c", "A", "@/notas.txt"},
                        "",
                        0,
                        "La extensión del fichero de opciones @/notas.txt está desconocida."},
        // A configuration named on the command line is the company meant: one that is not
        // there stops the start instead of opening the default company.
        CommandLineCase{"NamedConfigurationMissing",
                        {"@/errata.xml"},
                        "",
                        0,
                        "No existe el fichero de configuración \"@/errata.xml\"."},
        CommandLineCase{"NamedConfigurationIsAFolder",
                        {"@/instal.xml"},
                        "",
                        0,
                        "El fichero de configuración \"@/instal.xml\" es una carpeta."}),
    CaseName);

struct OptionsFileCase {
    const char* name;
    QStringList params;
    bool loaded;
};

class InitAppOptionsFile : public InitAppTest,
                           public ::testing::WithParamInterface<OptionsFileCase> {};

// The options file is read after the copy is saved: what it sets stays out of the copy.
TEST_P(InitAppOptionsFile, OnlyAnExistingLastParameterIsRead) {
    MainConfig(Instal(kTwoEntries));
    WriteAll(Path("opciones.pdx"), "<CONFIG><EMAIL From=\"pdx@example.com\"/></CONFIG>");
    QStringList params{"-c", "A"};
    for (const QString& p : GetParam().params)
        params << QString(p).replace("@", tmp_.path());
    const auto app = Start(params);
    // An options file that is missing or not in last place is passed over without an error: the
    // start succeeds and the name stays empty.
    EXPECT_EQ(app->SXFFileName(), GetParam().loaded ? Path("opciones.pdx") : "");
    EXPECT_EQ(app->PrgOpt()->EMail()->From(), GetParam().loaded ? "pdx@example.com" : "");
    // Holds in every case: where the file was loaded the option is set in memory, yet the copy on
    // disk does not have it.
    EXPECT_FALSE(ReadAll(Copy("A")).contains("pdx@example.com"));
}

// In NotLast the same existing file is followed by "-h", which is enough for it to be ignored.
INSTANTIATE_TEST_SUITE_P(Cases, InitAppOptionsFile,
                         ::testing::Values(OptionsFileCase{"Existing", {"@/opciones.pdx"}, true},
                                           OptionsFileCase{
                                               "NotLast", {"@/opciones.pdx", "-h"}, false},
                                           OptionsFileCase{"Missing", {"@/falta.pdx"}, false}),
                         CaseName);

TEST_F(InitAppTest, AConfigurationNamedOnTheCommandLineIsTheMainOne) {
    // The single entry has the key X, which kTwoEntries lacks, so finding it proves which of the
    // two configurations was read.
    WriteAll(Path("otra/mia.xml"), "<CONFIG>" + Instal("X|/data/qelX.fdb") + "</CONFIG>");
    MainConfig(Instal(kTwoEntries)); // not read
    const QString current = QDir::currentPath();
    // The parameter below is a bare file name, so it is resolved against the current folder. That
    // folder is shared by the whole process, hence the return to the old one right after the
    // start.
    QDir::setCurrent(Path("otra"));
    script_.choice = "X";
    const auto app = Start({"mia.xml"});
    QDir::setCurrent(current);
    EXPECT_EQ(app->IniFileNameIni(), Path("otra/mia.xml"));
    EXPECT_EQ(app->CarpetaActual(), Path("otra/"));
    EXPECT_EQ(app->ClaveInstalacion(), "X");
    // The copy keeps the file name of the configuration that was named, here mia.xml, instead of
    // the program's name.
    EXPECT_EQ(app->IniFileName(), UserFolder() + "X/mia.xml");
    EXPECT_EQ(app->CarpetaInstal(), Path("instal/"));
}

TEST_F(InitAppTest, PatternCopyHoldsEveryOption) {
    MainConfig(Instal(kTwoEntries));
    const auto app = Start({"-o", "-c", "A"});
    EXPECT_TRUE(app->PatternFlag());
    const QByteArray pattern = ReadAll(UserFolder() + "A/qelvotest_patron.xml");
    // TraceDB is set nowhere in this test, so its value is the default. The pattern lists defaults
    // too, while the ordinary copy, checked below, leaves them out.
    EXPECT_TRUE(pattern.contains("TraceDB=\"No\"")) << pattern.constData();
    EXPECT_TRUE(pattern.contains("Conexion=\"/data/qelEMPA.fdb\"")) << pattern.constData();
    EXPECT_FALSE(ReadAll(Copy("A")).contains("TraceDB"));
    // Writing every option must be limited to the pattern; were the flag left on, later saves of
    // the copy would fill it with defaults.
    EXPECT_FALSE(app->PrgOpt()->SaveAll());
}

struct TraceCase {
    const char* name;
    QStringList params;
    const char* nivelDebug; // DEBUG.NivelDebug of the configuration, or nullptr
    bool startupLines;      // lines before the installation's trace file opened
    bool laterLines;        // lines after it
};

class InitAppTrace : public InitAppTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(InitAppTrace, StartupLinesFollowTheStartupLevelLaterOnesTheConfiguredOne) {
    const TraceCase& c = GetParam();
    MainConfig(
        Instal(kTwoEntries) +
        (c.nivelDebug ? "<DEBUG NivelDebug=\"" + QByteArray(c.nivelDebug) + "\"/>" : QByteArray()));
    // The case's flags go in front, so that "-c A" stays together at the end of the line.
    const auto app = Start(QStringList(c.params) << "-c"
                                                 << "A");
    // Either flag, "-t" or "-d", raises the start-up level to tlAll; without one nothing is traced
    // until the configured level applies.
    EXPECT_EQ(app->StartupTraceLevel(), c.params.isEmpty() ? tlNone : tlAll);
    EXPECT_EQ(app->TraceFileName(), UserFolder() + "A/qelvotest.log");
    // The first file was moved into the installation's folder.
    EXPECT_FALSE(QFileInfo::exists(UserFolder() + "qelvotest.log"));
    const QString text = QString::fromUtf8(ReadAll(app->TraceFileName()));
    EXPECT_EQ(text.contains("Leer fichero de configuración \"" + SysConfig() + "\"."),
              c.startupLines)
        << text.toStdString();
    // The line about the move is written between the two phases and appears only where both levels
    // let it through, hence the "and" of the two flags.
    EXPECT_EQ(text.contains("File renamed from \"" + UserFolder() + "qelvotest.log\" to \"" +
                            app->TraceFileName() + "\"."),
              c.startupLines && c.laterLines);
    EXPECT_EQ(text.contains("NombreApp: QelvoTest\r\n"), c.laterLines);
    EXPECT_EQ(text.contains("XMLFileName: " + Copy("A") + "\r\n"), c.laterLines);
}

// DFlagDefaultLevel shows the split: "-d" lets the early lines through, then the configured level
// takes over and the later trace lines are missing. NoFlagLevelTrace is the reverse.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitAppTrace,
    // The default level (information) leaves the start-up's trace lines out.
    ::testing::Values(TraceCase{"NoFlagDefaultLevel", {}, nullptr, false, false},
                      TraceCase{"NoFlagLevelTrace", {}, "trace", false, true},
                      TraceCase{"TFlagLevelNone", {"-t"}, "none", true, false},
                      TraceCase{"DFlagDefaultLevel", {"-d"}, nullptr, true, false},
                      TraceCase{"DFlagLevelTrace", {"-d"}, "trace", true, true},
                      TraceCase{"NoFlagLevelNone", {}, "none", false, false}),
    CaseName);

struct ChoiceCase {
    const char* name;
    QByteArray mainConfig;    // inner XML; "@" stands for the program folder
    bool inProgramFolder;     // the main configuration lies in the program's folder
    const char* dialogChoice; // the company dialog's answer, nullptr: no dialog installed
    const char* key;
    int dialogCalls;
    const char* error;
};

class InitAppChoice : public InitAppTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(InitAppChoice, ChoosesTheInstallationEntry) {
    const ChoiceCase& c = GetParam();
    const QByteArray xml =
        "<CONFIG>" + QByteArray(c.mainConfig).replace("@", Path("prog").toUtf8()) + "</CONFIG>";
    // The place matters as well as the content: without any entry, a configuration beside the
    // program is an installation error.
    WriteAll(c.inProgramFolder ? Path("prog/qelvotest.xml") : SysConfig(), xml);
    int dialogCalls = 0;
    QStringList shownKeys;
    TInitAppDialogs dialogs;
    if (c.dialogChoice)
        dialogs.SeleccionarEmpresa = [&](const TQelInstalaciones& entries, const QString& appName,
                                         QString& key) {
            ++dialogCalls;
            EXPECT_EQ(appName, "QelvoTest");
            for (int i = 0; i < entries.Count(); ++i)
                shownKeys << entries.GetItem(i)->Clave();
            key = QString::fromUtf8(c.dialogChoice);
        };
    // Accepts the login without touching a database, so these cases test the choice alone. No
    // connection object is expected to be passed in during the start-up.
    dialogs.AbrirBaseDatos = [](QString&, QString&, QString&, QString&, bool, quint16,
                                TIBDatabase* db) {
        EXPECT_EQ(db, nullptr);
        return true;
    };
    SetInitAppDialogs(dialogs);
    std::unique_ptr<TInitApp> app;
    const QString error = ErrorOf([&] { app = StartApp({}); });
    if (c.error) {
        // After an expected failure there is no object, and neither the key nor the number of
        // dialog calls is compared.
        EXPECT_EQ(error, c.error);
        return;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(app->ClaveInstalacion(), c.key);
    EXPECT_EQ(dialogCalls, c.dialogCalls);
    if (dialogCalls) {
        // The dialog is asked only when there is something to choose, and each case that reaches
        // it defines two entries.
        EXPECT_EQ(shownKeys.size(), 2);
    }
    const TQelInstalacion* entry =
        app->PrgOpt()->Instalacion()->ListaInstalaciones().Find(app->ClaveInstalacion());
    ASSERT_NE(entry, nullptr);
    // The chosen entry's database must become the connection in use, whether the entry came from a
    // list, a connection text or the default.
    EXPECT_EQ(app->PrgOpt()->BaseDeDatos()->Conexion(), entry->BaseDeDatos());
    EXPECT_TRUE(ReadAll(Copy(c.key)).contains("ClaveInstalacion=\"" + QByteArray(c.key) + "\""));
}

// Keys made from a connection text follow the file name: /data/qelDOS.fdb gives DOS and
// /ruta/empresa.fdb gives EMPRESA. A cancelled dialog, here an empty answer, falls back to INS. A
// remembered key without an entry is an error instead, so that a damaged configuration does not
// silently open another company.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitAppChoice,
    ::testing::Values(
        ChoiceCase{"OneEntryNeedsNoDialog", "<INSTALACION Instalaciones=\"E|/data/qelE.fdb\"/>",
                   false, "X", "E", 0, nullptr},
        ChoiceCase{"SeveralEntriesAskTheDialog",
                   "<INSTALACION Instalaciones=\"" + kTwoEntries + "\"/>", false, "B", "B", 1,
                   nullptr},
        ChoiceCase{"RememberedKeyNeedsNoDialog",
                   "<INSTALACION Instalaciones=\"" + kTwoEntries +
                       "\"/><BASE_DE_DATOS ClaveInstalacion=\"B\"/>",
                   false, "A", "B", 0, nullptr},
        ChoiceCase{"ConnectionTextBecomesTheEntries",
                   "<BASE_DE_DATOS Conexion=\"/data/qelUNO.fdb;/data/qelDOS.fdb\"/>", false, "DOS",
                   "DOS", 1, nullptr},
        // A file name that gives no key is keyed by its base name, not passed over for the
        // default company.
        ChoiceCase{"ConnectionTextOfAnyFileNameIsAnEntry",
                   "<BASE_DE_DATOS Conexion=\"/ruta/empresa.fdb\"/>", false, nullptr, "EMPRESA", 0,
                   nullptr},
        ChoiceCase{"CancelledDialogOutsideTheProgramFolderTakesTheDefault",
                   "<INSTALACION Instalaciones=\"" + kTwoEntries + "\"/>", false, "", "INS", 1,
                   nullptr},
        ChoiceCase{"NoDialogInstalledTakesTheDefault",
                   "<INSTALACION Instalaciones=\"" + kTwoEntries + "\"/>", false, nullptr, "INS", 0,
                   nullptr},
        ChoiceCase{"NoEntryInTheProgramFolder", "<INSTALACION CarpetaFicheros=\"@\"/>", true, "",
                   "", 0,
                   "Error de instalación: No se ha definido ninguna empresa en el fichero de "
                   "configuración."},
        ChoiceCase{"RememberedKeyWithoutEntry",
                   "<INSTALACION Instalaciones=\"" + kTwoEntries +
                       "\"/><BASE_DE_DATOS ClaveInstalacion=\"Z\"/>",
                   false, "A", "", 0,
                   "Error interno: No existe ninguna entrada en FPrgOpt.INSTALACION para la clave "
                   "Z"}),
    CaseName);

// Only the old configuration of the chosen company's database is read: the others hold another
// company's users, passwords and certificates.
TEST_F(InitAppTest, OldConfigurationsAreSearchedWithoutLoadingTheOthers) {
    // No copy for "B" is written, which is what sets off the search through the user folder's
    // older files.
    MainConfig(Instal(kTwoEntries));
    // The prefixes a to d put the files in name order: another company's file, one with an invalid
    // value, the matching one, and a later match for the same database.
    WriteAll(UserFolder() + "a_otra.xml",
             "<CONFIG><BASE_DE_DATOS Conexion=\"/data/qelOTRA.fdb\" Usuario=\"OTRO\" "
             "Contrasena=\"secreto-otro\"/><CERT AutCertContrasena=\"cert-otro\"/></CONFIG>");
    // The value of TraceDB is not a valid one. Loading this file as options would fail, and the
    // search must still get past it.
    WriteAll(UserFolder() + "b_rota.xml", "<CONFIG><DEBUG TraceDB=\"quizás\"/></CONFIG>");
    WriteAll(UserFolder() + "c_nuestra.xml",
             "<CONFIG><BASE_DE_DATOS Conexion=\"/data/qelEMPB.fdb\" Usuario=\"JUAN\"/>"
             "<EMAIL From=\"juan@example.com\"/></CONFIG>");
    WriteAll(UserFolder() + "d_tarde.xml",
             "<CONFIG><BASE_DE_DATOS Conexion=\"/data/qelEMPB.fdb\" Usuario=\"TARDE\"/></CONFIG>");
    // The "-t" is needed for the trace checks below, because the search takes place during the
    // start-up.
    const auto app = Start({"-t", "-c", "B"});
    const TQelAppOpt* opt = app->PrgOpt();
    // JUAN and not TARDE: the first match ends the search.
    EXPECT_EQ(opt->BaseDeDatos()->Usuario(), "JUAN");
    // The matching file sets no password, so any text here would have come from a_otra.xml.
    EXPECT_EQ(opt->BaseDeDatos()->Contrasena(), "");
    EXPECT_EQ(opt->Cert()->AutCertContrasena(), "");
    EXPECT_EQ(opt->EMail()->From(), "juan@example.com");
    EXPECT_EQ(opt->BaseDeDatos()->Conexion(), "/data/qelEMPB.fdb");
    EXPECT_EQ(script_.loginUser, "JUAN");
    const QString trace = QString::fromUtf8(ReadAll(app->TraceFileName()));
    EXPECT_TRUE(trace.contains("Ini-File \"" + Copy("B") +
                               "\" no existe. Buscar por configuraciones antiguas en \"" +
                               UserFolder() + "\"..."))
        << trace.toStdString();
    EXPECT_TRUE(trace.contains("Base de datos \"/data/qelEMPB.fdb\" encontrado en el fichero de "
                               "configuración antiguo \"" +
                               UserFolder() + "c_nuestra.xml\"."));
    const QByteArray copy = ReadAll(Copy("B"));
    EXPECT_TRUE(copy.contains("JUAN"));
    // The copy is a new file on disk, so it is checked apart from the options in memory: nothing
    // of the other company may have been written into it.
    EXPECT_FALSE(copy.contains("secreto-otro"));
    EXPECT_FALSE(copy.contains("cert-otro"));
}

// The per-installation copy overrides every section but INSTALACION.
TEST_F(InitAppTest, TheCopyOverridesAllButTheInstallationSection) {
    MainConfig(Instal(kTwoEntries) + "<EMAIL From=\"main@example.com\"/>");
    // The entry Q is there to be ignored. If it were taken, the list of companies would depend on
    // an old copy instead of the main configuration.
    WriteAll(Copy("A"), "<CONFIG><INSTALACION Instalaciones=\"Q|/data/qelQ.fdb\"/>"
                        "<BASE_DE_DATOS ClaveInstalacion=\"A\" Conexion=\"/data/qelEMPA.fdb\"/>"
                        "<EMAIL From=\"copy@example.com\"/></CONFIG>");
    const auto app = Start({"-c", "A"});
    EXPECT_EQ(app->PrgOpt()->EMail()->From(), "copy@example.com");
    EXPECT_EQ(app->PrgOpt()->Instalacion()->GetInstalaciones(), QString::fromUtf8(kTwoEntries));
    // Leaving the section out applies to the reading of the copy; the mark must not stay on the
    // tree afterwards.
    EXPECT_FALSE(app->PrgOpt()->Instalacion()->Excluded());
}

struct ControlCase {
    const char* name;
    const char* answer; // nullptr: nothing listens
    // Whether LoginDB is expected to run, which here also decides DBConnected().
    bool login;
    const char* warning;
};

class InitAppControlService : public InitAppTest,
                              public ::testing::WithParamInterface<ControlCase> {};

TEST_P(InitAppControlService, DecidesWhetherTheLoginRuns) {
    const ControlCase& c = GetParam();
    MainConfig(Instal("E|127.0.0.1:/data/qelEMP01.fdb"));
    // Several connections: the first is asked and logged into.
    WriteAll(Copy("E"), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\" "
                        "Conexion=\"127.0.0.1:/data/qelEMP01.fdb;127.0.0.1:/data/qelEMP02.fdb\" "
                        "Usuario=\"JUAN\" Contrasena=\"pw\"/></CONFIG>");
    // Declared before `app`, so the service is still there when the start-up object is released.
    std::optional<FakeControlService> service;
    if (c.answer) {
        service.emplace(c.answer);
        // Has to be in place before Start, which hands `process_` to the new object.
        process_.ControlService.Port = service->Port();
    }
    script_.choice = "E";
    const auto app = Start({});
    // The configuration copy lists two databases, and exactly one of them is asked about.
    EXPECT_EQ(script_.tested, QStringList{"127.0.0.1:/data/qelEMP01.fdb"});
    EXPECT_EQ(script_.loginCalls, c.login ? 1 : 0);
    // A locked database is no failed start: the object is created all the same, only without a
    // connection.
    EXPECT_EQ(app->DBConnected(), c.login);
    if (c.login) {
        EXPECT_EQ(script_.loginConexion, "127.0.0.1:/data/qelEMP01.fdb");
    }
    if (service) {
        // The request names the database by the key from its file name, so qelEMP01.fdb is asked
        // for as EMP01.
        EXPECT_TRUE(service->Received().startsWith("LOCK:EMP01"));
    }
    const QString trace = QString::fromUtf8(ReadAll(app->TraceFileName()));
    if (c.warning) {
        EXPECT_TRUE(trace.contains(c.warning)) << trace.toStdString();
    }
    // Covers the cases without a warning: there the trace must not speak of a locked database at
    // all.
    EXPECT_FALSE(trace.contains("bloqueada") && !c.warning);
}

// "MAL;" and "MTO;" both keep the login from running and differ in the warning. In NoAnswer the
// port is closed, and a service that cannot be reached must not keep anyone out.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitAppControlService,
    ::testing::Values(ControlCase{"Locked", "MAL;", false, "Base de datos bloqueada.\r\n"},
                      ControlCase{"Maintenance", "MTO;", false,
                                  "Base de datos bloqueada por mantenimiento.\r\n"},
                      ControlCase{"MayOpen", "OK;", true, nullptr},
                      ControlCase{"NoAnswer", nullptr, true, nullptr}),
    CaseName);

struct LoginCase {
    const char* name;
    bool mostrarLogin;
    // Passed by the program itself, in contrast to `mostrarLogin`, which comes from the
    // configuration; either one is enough to ask for the dialog.
    bool forzarLogin;
    bool restart;
    bool showDialog;
};

class InitAppLoginDialog : public InitAppTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(InitAppLoginDialog, ShowsTheDialogWhenAskedUnlessRestarted) {
    const LoginCase& c = GetParam();
    MainConfig(Instal(kTwoEntries) + "<BASE_DE_DATOS MostrarLogin=\"" +
               (c.mostrarLogin ? "Si" : "No") + "\"/>");
    const auto app =
        Start(c.restart ? QStringList{"-x", "-c", "A"} : QStringList{"-c", "A"}, c.forzarLogin);
    // "-x" marks a program that was started again by itself, as the self-update does. The user has
    // already been through the login then, so both requests for the dialog are overruled.
    EXPECT_EQ(app->RestartFlag(), c.restart);
    EXPECT_EQ(script_.loginShowDialog, c.showDialog);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitAppLoginDialog,
                         ::testing::Values(LoginCase{"Plain", false, false, false, false},
                                           LoginCase{"MostrarLogin", true, false, false, true},
                                           LoginCase{"ForzarLogin", false, true, false, true},
                                           LoginCase{"RestartedMostrar", true, false, true, false},
                                           LoginCase{"RestartedForzar", false, true, true, false}),
                         CaseName);

TEST_F(InitAppTest, ConfirmedLoginValuesAreWrittenBack) {
    MainConfig(Instal(kTwoEntries));
    WriteAll(Copy("A"),
             "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"A\" "
             "Conexion=\"/data/qelEMPA.fdb;/data/qelEMPA2.fdb\" Usuario=\"JUAN\"/></CONFIG>");
    // LoginDB will change JUAN to PEDRO, like a user who types another name into the dialog.
    script_.newUser = "PEDRO";
    const auto app = Start({"-c", "A"});
    EXPECT_EQ(script_.loginUser, "JUAN");
    EXPECT_EQ(app->PrgOpt()->BaseDeDatos()->Usuario(), "PEDRO");
    // The login works with a single connection, yet writing its values back must leave the whole
    // list of two in the options.
    EXPECT_EQ(app->PrgOpt()->BaseDeDatos()->Conexion(), "/data/qelEMPA.fdb;/data/qelEMPA2.fdb");
    // The new user has already been saved, as the next check on the file shows, so no change is
    // left pending.
    EXPECT_FALSE(app->PrgOpt()->Modified());
    EXPECT_TRUE(ReadAll(Copy("A")).contains("Usuario=\"PEDRO\""));
}

TEST_F(InitAppTest, RefusedLoginStopsTheStartUp) {
    MainConfig(Instal(kTwoEntries));
    script_.loginResult = false;
    const QString error = ErrorOf([&] { Start({"-t", "-c", "A"}); });
    EXPECT_EQ(error, "Login interrumpido");
    // The refusal is also traced, in the installation's own folder, so the file had been moved
    // there before the login was tried.
    EXPECT_TRUE(ReadAll(UserFolder() + "A/qelvotest.log")
                    .contains("No se puede conectar con la base de datos."));
}

TEST_F(InitAppTest, LogsIntoARealDatabase) {
    // A real database and no dialogs: TInitApp has to connect by itself with the user from the
    // copy. One entry is enough to avoid any question about the company.
    TestDatabase db;
    MainConfig(Instal("E|" + db.path().toUtf8() + "|Empresa"));
    WriteAll(Copy("E"), "<CONFIG><BASE_DE_DATOS ClaveInstalacion=\"E\" Conexion=\"" +
                            db.path().toUtf8() + "\" Usuario=\"SYSDBA\"/></CONFIG>");
    const auto app = StartApp({});
    EXPECT_TRUE(app->DBConnected());
}

TEST_F(InitAppTest, AMissingDatabaseRefusesTheLogin) {
    // The database file is never created, so the connection fails. That failure must come out as
    // the same message as a refused login.
    MainConfig(Instal("E|" + Path("falta.fdb").toUtf8()));
    WriteAll(Copy("E"), "<CONFIG><BASE_DE_DATOS Usuario=\"SYSDBA\"/></CONFIG>");
    const QString error = ErrorOf([&] { StartApp({}); });
    EXPECT_EQ(error, "Login interrumpido");
}

TEST_F(InitAppTest, ReleaseSavesAModifiedTreeAndSurvivesAFailedSave) {
    MainConfig(Instal(kTwoEntries));
    auto app = Start({"-c", "A"});
    app->PrgOpt()->EMail()->SetFrom("later@example.com");
    // Set explicitly, because the save on release depends on this mark; the first start left it
    // cleared.
    app->PrgOpt()->SetModified(true);
    app.reset();
    EXPECT_TRUE(ReadAll(Copy("A")).contains("later@example.com"));

    app = Start({"-c", "A"});
    // Marked again, so that the release really tries to save and runs into the folder made below.
    app->PrgOpt()->SetModified(true);
    // A folder where the file should be: the save fails.
    ASSERT_TRUE(QFile::remove(Copy("A")));
    ASSERT_TRUE(QDir().mkpath(Copy("A")));
    // The save happens while the object is destroyed. An exception leaving a destructor ends the
    // process by default, so a failed save has to be dealt with inside.
    EXPECT_NO_THROW(app.reset());
}

TEST_F(InitAppTest, MostrarErrorRaisesWithoutADialogAndShowsWithOne) {
    MainConfig(Instal(kTwoEntries));
    const auto app = Start({"-c", "A"});
    EXPECT_EQ(ErrorOf([&] { app->MostrarError("Mensaje"); }), "Mensaje");

    TInitAppDialogs dialogs;
    QString shown;
    dialogs.MostrarError = [&](const QString& msg) { shown = msg; };
    // Needed for the start alone: with it the login succeeds although /data/qelEMPA.fdb does not
    // exist.
    dialogs.AbrirBaseDatos = [](QString&, QString&, QString&, QString&, bool, quint16,
                                TIBDatabase*) { return true; };
    SetInitAppDialogs(dialogs);
    const auto ui = StartApp({"-c", "A"});
    ui->MostrarError("Aviso");
    EXPECT_EQ(shown, "Aviso");
}

TEST_F(InitAppTest, EulaAndReadmeAreFoundInTheInstallationFolder) {
    MainConfig(Instal(kTwoEntries));
    WriteAll(Path("instal/EULA.txt"), "eula");
    const auto app = Start({"-c", "A"});
    EXPECT_EQ(app->EulaFileName(), Path("instal/EULA.txt"));
    // Only EULA.txt was written. A text that is not found gives an empty name, not the path where
    // it would have been.
    EXPECT_EQ(app->ReadmeFileName(), "");
}

// ---- Self-update at start-up ------------------------------------------------------------------

const QByteArray kStored = StandInProgram("2.0.0", "echo stored");

// A start-up through the program entry's first steps on a real company database whose
// EJECUTABLES may hold a newer stand-in of the program; starting the copy is recorded, not done.
class InitAppSelfUpdate : public InitAppTest {
protected:
    void SetUp() override {
        // Must come first: it fills `process_` and the environment that the rest builds on.
        InitAppTest::SetUp();
        // Takes the place of the real program start. Each call is kept as one list, the program
        // and its folder followed by the parameters; returning true reports that the start worked.
        process_.StartProgram = [this](const QString& program, const QString& folder,
                                       const QStringList& params) {
            started_ << (QStringList{program, folder} + params);
            return true;
        };
    }
    void TearDown() override {
        // StartInitApp leaves its object in the global InitApp. It is released while the temporary
        // environment still holds, since the release may save the configuration.
        InitApp.reset();
        InitAppTest::TearDown();
    }
    // One entry on the test database; `instal` is INSTALACION.CarpetaFicheros.
    // The trace level "trace": the restart's line is a trace line, below the default level.
    void Config(const QString& instal) {
        // The user is named here because no copy for "E" exists before the first run.
        // CarpetaFicheros is what decides whether the program counts as run from its installation.
        MainConfig("<INSTALACION CarpetaFicheros=\"" + instal.toUtf8() + "\" Instalaciones=\"E|" +
                   db_.path().toUtf8() +
                   "|Empresa\"/><BASE_DE_DATOS Usuario=\"SYSDBA\"/><DEBUG NivelDebug=\"trace\"/>");
    }
    // Returns what the program's entry would get: true to go on running, false to end because
    // another copy has been started.
    bool Run(const QStringList& params) {
        process_.Params = params;
        return StartInitApp(QStringLiteral("PENDREL"), QStringLiteral("QelvoTest"),
                            QStringLiteral(".pdx"), TAppOptClass::Of<TQelAppOpt>(),
                            &TQelAppOpt::staticMetaObject, false, process_);
    }
    // Where the refreshed program is put: the user's folder for installation E, not the folder the
    // program was started from.
    QString StartCopy() const { return UserFolder() + "E/qelvotest"; }

    TestDatabase db_;
    QList<QStringList> started_;
};

struct SelfUpdateCase {
    const char* name;
    QStringList params;
    const char* instal;      // "@" stands for the temporary folder
    QByteArray stored;       // version of the stand-in in EJECUTABLES
    QStringList startParams; // empty: no update, the run goes on
};

class InitAppSelfUpdateCases : public InitAppSelfUpdate,
                               public ::testing::WithParamInterface<SelfUpdateCase> {};

TEST_P(InitAppSelfUpdateCases, RefreshesAndRestartsOnlyANewerProgramRunFromItsInstallation) {
    const SelfUpdateCase& c = GetParam();
    Config(QString::fromUtf8(c.instal).replace("@", tmp_.path()));
    // The version column and the program's bytes are set separately: every case stores the same
    // bytes, and `stored` alone changes what is compared with the running 1.2.3.
    StoreProgram(db_, "qelvotest", c.stored, ZlibCompressed(kStored));
    const bool update = !c.startParams.isEmpty();

    EXPECT_EQ(Run(c.params), !update);

    ASSERT_TRUE(InitApp);
    // True with and without an update, since the newer program comes out of the database and the
    // login has to be done first.
    EXPECT_TRUE(InitApp->DBConnected());
    // The update never writes to the program that is running; it works on the copy in the user's
    // folder.
    EXPECT_EQ(ReadAll(ProgramFile()), kRunning);
    const QString trace = QString::fromUtf8(ReadAll(InitApp->TraceFileName()));
    EXPECT_EQ(trace.contains("Cerrar, porque hemos arrancado otra instancia del programa."),
              update);
    if (!update) {
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(StartCopy()));
        return;
    }
    EXPECT_EQ(ReadAll(StartCopy()), kStored);
    // Same layout as the recorded call: the program's name, its working folder and then the
    // parameters.
    QStringList expected{"qelvotest", UserFolder() + "E/"};
    for (const QString& p : c.startParams)
        expected << (p == "@ini" ? Copy("E") : p);
    EXPECT_EQ(started_, QList<QStringList>{expected});
}

// The restarted program gets "-x" and the path of its configuration copy, and a start-up trace
// asked for with "-t" is passed on as "-d". The Restarted case shows why "-x" matters: with it, a
// newer stored version no longer leads to another start, which prevents an endless loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitAppSelfUpdateCases,
    ::testing::Values(SelfUpdateCase{"Newer", {}, "@/prog", "2.0.0", {"-x", "@ini"}},
                      SelfUpdateCase{
                          "NewerWithStartupTrace", {"-t"}, "@/prog", "2.0.0", {"-x", "@ini", "-d"}},
                      SelfUpdateCase{"Restarted", {"-x"}, "@/prog", "2.0.0", {}},
                      SelfUpdateCase{"NoInstallationFolder", {}, "", "2.0.0", {}},
                      SelfUpdateCase{"OtherInstallationFolder", {}, "@/instal", "2.0.0", {}},
                      SelfUpdateCase{"EqualVersion", {}, "@/prog", "1.2.3", {}}),
    CaseName);

// A failed refresh is shown through the start-up object's MostrarError: the dialog when one is
// installed (the update road goes on with the running program), else it raises.
TEST_F(InitAppSelfUpdate, AFailedRefreshIsShownThroughMostrarError) {
    Config(Path("prog"));
    // Cutting the compressed data to 20 bytes leaves a newer version number that still calls for
    // an update, but a program that cannot be unpacked.
    StoreProgram(db_, "qelvotest", "2.0.0", ZlibCompressed(kStored).left(20)); // damaged blob
    EXPECT_TRUE(ErrorOf([&] { Run({}); }).startsWith("Error al actualizar el ejecutable: "));
    // The exception leaves Run before any start, so nothing was launched.
    EXPECT_TRUE(started_.isEmpty());

    TInitAppDialogs dialogs;
    QStringList shown;
    dialogs.MostrarError = [&](const QString& msg) { shown << msg; };
    SetInitAppDialogs(dialogs);
    // With a dialog the error is shown and control comes back. The update then carries on, so this
    // run still ends in favour of the started copy.
    EXPECT_FALSE(Run({}));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Error al actualizar el ejecutable: "));
    // The copy holds the running program's bytes, not a piece of the damaged one, so what gets
    // started is a complete program.
    EXPECT_EQ(ReadAll(StartCopy()), kRunning);
    EXPECT_EQ(started_.size(), 1);
}

} // namespace
