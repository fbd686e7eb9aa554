// Dataset tools and the database logs: statement dumps, the debug and message logs with their
// trace lines, the export path kept in the registry, and the error of a status vector.
#include "dbutils/qeldbregistry.h"
#include "dbutils/qeldbtools.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/sqlfixture.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "startup/trace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ibase.h>

namespace {

// Texts compared as UTF-8, so a failure shows them readably.
std::string S(const QString& s) {
    return s.toStdString();
}
std::vector<std::string> S(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

template <typename Call> void ExpectRaises(Call call, const QString& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message.toStdString();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

class DbTools : public SqlFixture {
protected:
    std::unique_ptr<TIBTransaction> Idle() {
        auto t = std::make_unique<TIBTransaction>();
        t->SetDefaultDatabase(db.get());
        return t;
    }
    // The first row of `select` as committed, columns joined with "|" (NULL as "<null>").
    QString Committed(const QString& select) {
        TIBTransaction probe;
        probe.SetDefaultDatabase(db.get());
        probe.StartTransaction();
        TIBSQL sql;
        sql.SetTransaction(&probe);
        sql.SetSQLText(select);
        sql.ExecQuery();
        QString row = QStringLiteral("<none>");
        if (!sql.Eof()) {
            row.clear();
            for (int i = 0; i < sql.FieldCount(); ++i) {
                if (i > 0)
                    row += u'|';
                row += sql.Fields(i).IsNull() ? QStringLiteral("<null>") : sql.Fields(i).AsString();
            }
        }
        sql.Close();
        probe.Commit();
        return row;
    }
};

// ---- DumpIBSQL ------------------------------------------------------------------------------

TEST_F(DbTools, DumpIBSQLDescribesTheStatementInEachState) {
    EXPECT_EQ(DumpIBSQL(nullptr), QStringLiteral("IBSQL not assigned"));

    auto sql = Sql(QStringLiteral("select 7 as ID, cast(:TXT as varchar(10)) as TXT,"
                                  " cast(null as integer) as NADA from rdb$database"
                                  " where 1 = :UNO"));
    sql->setObjectName(QStringLiteral("qPrueba"));
    const QString head = QStringLiteral("IBSQL qPrueba...\r\n");
    const QString text = QStringLiteral(
        "SQL: select 7 as ID, cast(:TXT as varchar(10)) as TXT, cast(null as integer) as NADA"
        " from rdb$database where 1 = :UNO\r\n");

    EXPECT_EQ(S(DumpIBSQL(sql.get())), S(head + text + QStringLiteral("...EOF o no activo.")));

    sql->Prepare();
    sql->ParamByName(QStringLiteral("TXT")).SetAsString(QStringLiteral("abc"));
    sql->ParamByName(QStringLiteral("UNO")).SetAsInteger(0);
    const QString unset = QStringLiteral("Parameters:\r\n  TXT=(String) abc\r\n  UNO=0\r\n");
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + unset + text + QStringLiteral("...EOF o no activo.")));

    // No row: the cursor stands at its beginning and its end.
    sql->ExecQuery();
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + unset + text + QStringLiteral("...EOF o no activo.")));
    sql->Close();

    sql->ParamByName(QStringLiteral("UNO")).SetAsInteger(1);
    sql->ExecQuery();
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + QStringLiteral("Parameters:\r\n  TXT=(String) abc\r\n  UNO=1\r\n") + text +
                QStringLiteral("Fields:\r\n  ID=7\r\n  TXT=(String) abc\r\n  NADA=<null>\r\n")));
}

// ---- DumpDataSet ----------------------------------------------------------------------------

TEST_F(DbTools, DumpDataSetDescribesEachKindOfDataset) {
    EXPECT_EQ(S(DumpDataSet(nullptr)), "Dataset not assigned");

    const QString select = QStringLiteral("select 7 as ID, cast('abc' as varchar(5)) as TXT,"
                                          " cast(null as date) as NADA from rdb$database"
                                          " where 1 = :UNO");
    const QString sqlLine = QStringLiteral("SQL: ") + select + QStringLiteral("\r\n");
    const QString open = QStringLiteral("Parameters:\r\n  UNO=1\r\n") + sqlLine +
                         QStringLiteral("Fields:\r\n  ID=7\r\n  TXT=(String) abc\r\n"
                                        "  NADA=<null>\r\n");

    TIBQuery query;
    query.setObjectName(QStringLiteral("qPrueba"));
    query.SetDatabase(db.get());
    query.SetTransaction(tr.get());
    query.SetSQLText(select);
    EXPECT_EQ(S(DumpDataSet(&query)), S(QStringLiteral("Dataset qPrueba...\r\n") + sqlLine +
                                        QStringLiteral("...no activo.")));
    query.ParamByName(QStringLiteral("UNO"))->SetAsInteger(1);
    query.Open();
    EXPECT_EQ(S(DumpDataSet(&query)), S(QStringLiteral("Dataset qPrueba...\r\n") + open));
    query.Close();

    TIBDataSet dataSet;
    dataSet.setObjectName(QStringLiteral("dsPrueba"));
    dataSet.SetDatabase(db.get());
    dataSet.SetTransaction(tr.get());
    dataSet.SetSelectSQL(select);
    dataSet.ParamByName(QStringLiteral("UNO")).SetAsInteger(1);
    dataSet.Open();
    EXPECT_EQ(S(DumpDataSet(&dataSet)), S(QStringLiteral("Dataset dsPrueba...\r\n") + open));
    dataSet.Close();

    // Any other dataset has no SQL of its own.
    TMemDataSet memory;
    memory.setObjectName(QStringLiteral("mTabla"));
    memory.FieldDefs().Add(QStringLiteral("CODIGO"), ftInteger);
    EXPECT_EQ(S(DumpDataSet(&memory)), "Dataset mTabla...\r\nSQL: \r\n...no activo.");
    memory.CreateDataSet();
    memory.Append();
    memory.FieldByName(QStringLiteral("CODIGO"))->SetAsInteger(42);
    memory.Post();
    EXPECT_EQ(S(DumpDataSet(&memory)), "Dataset mTabla...\r\nSQL: \r\nFields:\r\n  CODIGO=42\r\n");
}

// ---- RegistrarDepuracion --------------------------------------------------------------------

TEST_F(DbTools, RegistrarDepuracionWritesOneRowWithTextsCutToTheirColumns) {
    const QString objeto = QString(59, u'o') + QStringLiteral("ÑX"); // 61 characters
    const QString texto = QString(254, u't') + QStringLiteral("ÁX"); // 256 characters
    auto idle = Idle();
    RegistrarDepuracion(objeto, texto, idle.get());
    EXPECT_FALSE(idle->Active());
    EXPECT_EQ(Committed(QStringLiteral("select OBJETO, TEXTO, USUARIO from Z_DEPURACION")),
              objeto.left(60) + u'|' + texto.left(255) + QStringLiteral("|SYSDBA"));
}

TEST_F(DbTools, RegistrarDepuracionLeavesTheCallersTransactionActive) {
    RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), tr.get());
    EXPECT_TRUE(tr->Active());
    // The log keeps its row even when the caller's work is rolled back.
    tr->Rollback();
    EXPECT_EQ(Committed(QStringLiteral("select OBJETO, TEXTO from Z_DEPURACION")),
              QStringLiteral("obj|txt"));
}

TEST_F(DbTools, RegistrarDepuracionWithoutTransactionDoesNothing) {
    EXPECT_NO_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), nullptr));
    EXPECT_EQ(Committed(QStringLiteral("select count(*) from Z_DEPURACION")), QStringLiteral("0"));
}

TEST_F(DbTools, RegistrarDepuracionPassesFailuresOnAndRollsBackWhatItStarted) {
    Exec({"drop procedure Z_REGISTRA_DEPURACION"});
    auto idle = Idle();
    EXPECT_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), idle.get()),
                 EIBInterBaseError);
    EXPECT_FALSE(idle->Active());
    // The caller's transaction is not touched.
    EXPECT_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), tr.get()),
                 EIBInterBaseError);
    EXPECT_TRUE(tr->Active());
}

// ---- LogMsg ---------------------------------------------------------------------------------

class DbToolsTrace : public DbTools {
protected:
    void SetUp() override {
        DbTools::SetUp();
        ASSERT_TRUE(dir.isValid());
        traceFile = dir.filePath(QStringLiteral("trace.log"));
        // The access layer's own lines are written at tlAll: keep them out.
        InitTrace(tlTrace, traceFile, QStringLiteral(".old%"), 0, false, false);
    }
    void TearDown() override {
        InitTrace(tlNone, QStringLiteral("."), QStringLiteral(".old%"), 0, false, false);
        DbTools::TearDown();
    }
    // The trace lines without their time stamp: "(level  , 65001): text".
    QStringList TraceLines() {
        QFile f(traceFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
            const qsizetype at = line.indexOf(u'(');
            if (at > 0 && !line.startsWith(QStringLiteral("New trace file")))
                lines << line.mid(at);
        }
        return lines;
    }

    QTemporaryDir dir;
    QString traceFile;
};

TEST_F(DbToolsTrace, LogMsgTracesTheContextsAndWritesOneLogRow) {
    struct Case {
        const char* name;
        TTraceLevel level;
        QString c1, c2, c3, c4, message, detail;
        bool flag;
        QStringList trace;
        QString row; // NIVEL|CONTEXTO1..4|MENSAJE|DETALLE|MARCA
    };
    const QString longText = QString(300, u'm');
    const Case cases[] = {
        {"every text",
         tlError,
         QStringLiteral("SII"),
         QStringLiteral("Factura"),
         QStringLiteral("2024"),
         QStringLiteral("A-15"),
         QStringLiteral("Envío rechazado"),
         QStringLiteral("Código 1100, segunda línea"),
         true,
         {QStringLiteral("(error  , 65001): [Factura;2024;A-15]: Envío rechazado"),
          QStringLiteral("(error  , 65001): Código 1100, segunda línea")},
         QStringLiteral(
             "ERROR|SII|Factura|2024|A-15|Envío rechazado|Código 1100, segunda línea|S")},
        // The template engine's report of an ignored read error.
        {"read error ignored",
         tlWarning,
         QString(),
         QStringLiteral("plantilla"),
         QStringLiteral("linea 3"),
         QString(),
         QStringLiteral("Error de lectura ignorado"),
         QStringLiteral("Fin de fichero"),
         false,
         {QStringLiteral("(warning, 65001): [plantilla;linea 3]: Error de lectura ignorado"),
          QStringLiteral("(warning, 65001): Fin de fichero")},
         QStringLiteral("AVISO|<null>|plantilla|linea 3|<null>|Error de lectura "
                        "ignorado|Fin de fichero|N")},
        {"empty message",
         tlInfo,
         QString(),
         QString(),
         QString(),
         QString(),
         QString(),
         QString(),
         false,
         {QStringLiteral("(info   , 65001): []: ")},
         QStringLiteral("INFO|<null>|<null>|<null>|<null>|<null>|<null>|N")},
        {"texts cut to their columns",
         tlTrace,
         longText,
         longText,
         longText,
         longText,
         longText,
         longText,
         false,
         {QStringLiteral("(trace  , 65001): [%1;%1;%1]: %1").arg(longText),
          QStringLiteral("(trace  , 65001): ") + longText},
         QStringLiteral("TRACE|%1|%2|%2|%2|%3|%4|N")
             .arg(longText.left(20), longText.left(60), longText.left(255), longText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(traceFile);
        auto idle = Idle();
        LogMsg(c.level, c.c1, c.c2, c.c3, c.c4, c.message, c.detail, idle.get(), c.flag);
        EXPECT_FALSE(idle->Active());
        EXPECT_EQ(S(TraceLines()), S(c.trace));
        EXPECT_EQ(S(Committed(QStringLiteral(
                      "select NIVEL, CONTEXTO1, CONTEXTO2, CONTEXTO3,"
                      " CONTEXTO4, MENSAJE, DETALLE, MARCA from Z_LOG order by ID desc"))),
                  S(c.row));
    }
}

TEST_F(DbToolsTrace, LogMsgPassesDatabaseFailuresOn) {
    Exec({"drop procedure Z_LOG_MSG"});
    auto idle = Idle();
    EXPECT_ANY_THROW(LogMsg(tlError, QString(), QStringLiteral("a"), QString(), QString(),
                            QStringLiteral("m"), QString(), idle.get(), false));
    EXPECT_FALSE(idle->Active());
    // The trace line was written before the database was asked.
    EXPECT_EQ(TraceLines(), QStringList{QStringLiteral("(error  , 65001): [a]: m")});
}

// ---- GetCarpetaExportacion ------------------------------------------------------------------

TEST_F(DbTools, GetCarpetaExportacionGivesAStoredPathOnlyWhileTheFileExists) {
    const QString key = QStringLiteral("BRINDEL\\OPCIONES\\EXPORT");
    const QString name = QStringLiteral("EXCEL_PATH");
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("hoja de cálculo"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());

    // Only this workstation's value counts.
    DBRegSetValor(0, key, name, tr.get(), Variant(program));
    EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());

    DBRegSetValor(2, key, name, tr.get(), Variant(program));
    EXPECT_EQ(GetCarpetaExportacion(tr.get()), program);
    Variant v;
    EXPECT_TRUE(DBRegGetValor(2, key, name, tr.get(), v));

    // A path whose file is gone is forgotten; a folder is no program either.
    for (const QString& gone : {dir.filePath(QStringLiteral("no-existe")), dir.path()}) {
        SCOPED_TRACE(gone.toStdString());
        DBRegSetValor(2, key, name, tr.get(), Variant(gone));
        EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());
        EXPECT_FALSE(DBRegGetValor(2, key, name, tr.get(), v));
    }
    EXPECT_TRUE(DBRegGetValor(0, key, name, tr.get(), v));
    EXPECT_TRUE(tr->Active());
}

// ---- RaiseStatusError -----------------------------------------------------------------------

TEST(RaiseStatusError, AVectorWithoutErrorRaisesNothing) {
    const ISC_STATUS clean[] = {isc_arg_gds, 0, isc_arg_end};
    const ISC_STATUS warningOnly[] = {0, 0, isc_arg_end};
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), clean));
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), warningOnly));
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), nullptr));
}

TEST(RaiseStatusError, EachMessageOfTheVectorBecomesALineOfTheError) {
    const char* first = "primer mensaje";
    const char* second = "segundo mensaje";
    const ISC_STATUS status[] = {
        isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(first),
        isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(second),
        isc_arg_end};
    try {
        RaiseStatusError(QStringLiteral("Backup de empresa.fdb"), status);
        ADD_FAILURE() << "no exception";
    } catch (const EIBError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Backup de empresa.fdb : \r\n -primer mensaje"
                                              "\r\n -segundo mensaje"));
        EXPECT_EQ(e.SQLCode(), isc_sqlcode(status));
        EXPECT_EQ(e.IBErrorCode(), isc_random);
        EXPECT_STREQ(e.ClassName(), "EIBError");
    }
}

} // namespace
