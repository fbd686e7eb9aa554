// The SQL script reader (statements, terminators, comments, strings, blocks, errors, the
// repository's own db scripts run statement by statement) and the text templates (conditional
// sections, variables, fixed fields, continuation lines).
#include "dbutils/scripts/qelscripts.h"

#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/stringlist.h"
#include "support/emptydb.h"
#include "support/errorof.h"
#include "support/scriptstatements.h"
#include "support/testconnection.h"
#include "support/testdb.h"
#include "support/tracecapture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

using qel::detail::FbStatus;

namespace {

// ================================================================================================
// Script reader
// ================================================================================================

// Every statement of `script` (line numbers from 1), as a caller reads them: until an empty one.
ScriptStatements SplitScript(const QByteArray& script, char terminator = ';',
                             unsigned codePage = 65001) {
    QBuffer buffer;
    buffer.setData(script);
    buffer.open(QIODevice::ReadOnly);
    const ScriptStatements r = ReadStatements(&buffer, terminator, codePage, 10000);
    if (!r.ended)
        ADD_FAILURE() << "the reader never reported the end of the script";
    return r;
}

QStringList L(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

TEST(ParseInput, SplitsScriptsIntoStatements) {
    struct Case {
        const char* script;
        QStringList statements;
        char terminatorAfter;
    };
    const Case cases[] = {
        {"a;b;", L({"a", "b"}), ';'},
        {"  select 1 from x  ;\n\n  select 2 from y\n;", L({"select 1 from x", "select 2 from y"}),
         ';'},
        // Two terminators in a row give no empty statement.
        {"a;;\n ; b;", L({"a", "b"}), ';'},
        {"", L({}), ';'},
        {" \r\n\t;; ", L({}), ';'},
        // The last statement needs no terminator.
        {"a;\nselect 1 from x", L({"a", "select 1 from x"}), ';'},
        // Terminators inside strings and comments do not split.
        {"select ';' from x; y;", L({"select ';' from x", "y"}), ';'},
        {"select \"a;b\" from x; y;", L({"select \"a;b\" from x", "y"}), ';'},
        {"select 'it''s; ok' from x;", L({"select 'it''s; ok' from x"}), ';'},
        {"select 1 /* ; */ from x;", L({"select 1 /* ; */ from x"}), ';'},
        {"select 1 -- ; here\nfrom x;", L({"select 1 -- ; here\nfrom x"}), ';'},
        // Comments before a statement are skipped; a comment alone is no statement.
        {"/* head; */ a;\n/* tail; */", L({"a"}), ';'},
        {"a;\n-- tail; comment\n", L({"a"}), ';'},
        {"a; -- x\n; b;", L({"a", "b"}), ';'},
        // A comment closed by "*/" followed by "*" opens nothing.
        {"select a /* c */* 2 from x;", L({"select a /* c */* 2 from x"}), ';'},
        // SET TERM around a procedure body; it is no statement of its own.
        {"SET TERM ^ ;\ncreate procedure p as begin a = 1; b = 2; end^\nSET TERM ; ^\nc;",
         L({"create procedure p as begin a = 1; b = 2; end", "c"}), ';'},
        {"set term ^;\na^\nset term ;^\nb;", L({"a", "b"}), ';'},
        {"SET TERM ^ ;\nx^", L({"x"}), '^'},
        {"-- switch\nSET TERM ^ ;\nx^", L({"x"}), '^'},
        {"/* c */ SET /* d */ TERM ^ ;\nx^", L({"x"}), '^'},
        {"SET TERM ^ ;", L({}), '^'},
        // SET TERM with other words is an ordinary statement.
        {"SET TERM ^ x;", L({"SET TERM ^ x"}), ';'},
        // COMMIT WORK alone on a line needs no terminator.
        {"insert x;\nCOMMIT WORK\ninsert y;", L({"insert x", "COMMIT", "insert y"}), ';'},
        {"commit work -- done\ninsert y;", L({"COMMIT", "insert y"}), ';'},
        {"COMMIT WORK;", L({"COMMIT WORK"}), ';'},
        // ... but only when those are the statement's only words.
        {"update t set a = 1 COMMIT WORK\nwhere b = 2;",
         L({"update t set a = 1 COMMIT WORK\nwhere b = 2"}), ';'},
        {"select 'COMMIT WORK'\nfrom x;", L({"select 'COMMIT WORK'\nfrom x"}), ';'},
        {"select x from COMMIT WORK\n;", L({"select x from COMMIT WORK"}), ';'},
        // A FOREACH block spans the terminators of its body up to END alone.
        {"FOREACH r IN q DO BEGIN\n a;\n b;\nEND;\nnext;",
         L({"FOREACH r IN q DO BEGIN\n a;\n b;\nEND", "next"}), ';'},
        {"FOREACH a DO BEGIN\nFOREACH b DO BEGIN\nx;\nEND;\ny;\nEND;\nz;",
         L({"FOREACH a DO BEGIN\nFOREACH b DO BEGIN\nx;\nEND;\ny;\nEND", "z"}), ';'},
        // An inner block closing just before the outer END.
        {"FOREACH a DO BEGIN\nFOREACH b DO BEGIN\nx;\nEND;\nEND;\nz;",
         L({"FOREACH a DO BEGIN\nFOREACH b DO BEGIN\nx;\nEND;\nEND", "z"}), ';'},
        {"FOREACH r DO BEGIN\n a;\n", L({"FOREACH r DO BEGIN\n a;"}), ';'},
    };
    for (const Case& c : cases) {
        const ScriptStatements r = SplitScript(c.script);
        EXPECT_EQ(r.statements, c.statements) << c.script;
        EXPECT_EQ(r.terminator, c.terminatorAfter) << c.script;
    }
}

TEST(ParseInput, CountsLinesAndGivesEachStatementItsStartLine) {
    const ScriptStatements r = SplitScript("a;\n\n  b\n c;\r\n/* x\n*/\nSET TERM ^ ;\n\nd^\n");
    EXPECT_EQ(r.statements, L({"a", "b\n c", "d"}));
    EXPECT_EQ(r.startLines, QList<int>({1, 3, 9}));
    EXPECT_EQ(r.lineNumber, 10);
}

TEST(ParseInput, RaisesOnUnclosedStringsCommentsAndBadSetTerm) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"select 'abc from x;", "Parser error: String (') not closed."},
        {"select \"abc from x;", "Parser error: String (\") not closed."},
        {"select 1 /* abc; ", "Parser error: Comment not closed."},
        {"a;\n/* abc; ", "Parser error: Comment not closed."},
        {"'", "Parser error: String (') not closed."},
        {"a;\nSET TERM !! ;\nb;", "Linea 2: Error en el comando SET TERM"},
        {"SET TERM ^ ;\n\nSET TERM ;; ^", "Linea 3: Error en el comando SET TERM"},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.setData(c.script);
        buffer.open(QIODevice::ReadOnly);
        char terminator = ';';
        int line = 1;
        int start = 0;
        QString statement;
        QString message;
        // The statements before the fault come out; the fault raises; nothing loops.
        for (int guard = 0; guard < 10 && message.isEmpty(); ++guard) {
            message = ErrorOf(
                [&] { ParseInput(&buffer, terminator, line, start, '\0', 65001, statement); });
            if (message.isEmpty() && statement.isEmpty())
                break;
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.script;
    }
}

TEST(ParseInput, DecodesTheStatementFromTheCodePage) {
    EXPECT_EQ(SplitScript("select 'Compañía';").statements, L({"select 'Compañía'"}));
    EXPECT_EQ(SplitScript("select 'Compa\xf1\xed"
                          "a';",
                          ';', 1252)
                  .statements,
              L({"select 'Compañía'"}));
    // 65535: one byte, one character.
    EXPECT_EQ(SplitScript("select 'ñ';", ';', 65535).statements,
              QStringList({QStringLiteral("select '\u00c3\u00b1'")}));
    QBuffer buffer;
    buffer.open(QIODevice::ReadOnly);
    char terminator = ';';
    int line = 1;
    int start = 0;
    QString statement;
    EXPECT_FALSE(ErrorOf([&] {
                     ParseInput(&buffer, terminator, line, start, '\0', 1, statement);
                 }).isEmpty());
}

TEST(ParseInput, TracesStatementsTerminatorChangesCommentsAndStrings) {
    TraceCapture capture;
    SplitScript("SET TERM ^ ;\nselect 'x' /* c */ from t^\nSET TERM ; ^\nCOMMIT WORK\n");
    const QStringList lines = capture.Lines();
    for (const char* expected :
         {"DelimiterChange: ; -> ^.", "Cadena: 'x'", "Coment: /* c */",
          "...ParseInput (devuelve CP 65001):select 'x' /* c */ from t", "DelimiterChange: ^ -> ;.",
          "COMMIT WORK without termination.", "...ParseInput (devuelve CP 65001):COMMIT",
          "...ParseInput (devuelve CP 65001):"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
}

// ---- The repository's own scripts ------------------------------------------------------------

QString SourceRoot() {
    // The build names the source tree (a file's own name may be relative to the build folder).
    return QStringLiteral(QEL_SOURCE_DIR);
}

std::unique_ptr<TIBDatabase> Attach(const QString& path) {
    auto db = std::make_unique<TIBDatabase>();
    SetUpTestConnection(*db, path);
    db->Open();
    return db;
}

// Rows of a catalogue query, one text line per row.
QString Rows(TIBDatabase* db, const QString& select) {
    TIBTransaction tr;
    tr.SetDefaultDatabase(db);
    tr.StartTransaction();
    TIBSQL sql;
    sql.SetDatabase(db);
    sql.SetTransaction(&tr);
    sql.SetSQLText(select);
    sql.ExecQuery();
    QString text;
    while (!sql.Eof()) {
        for (int i = 0; i < sql.FieldCount(); ++i)
            text += sql.Fields(i).AsString() + u'|';
        text += u'\n';
        sql.Next();
    }
    sql.Close();
    tr.Commit();
    return text;
}

// A definition's source in four pieces, each fitting a VARCHAR of UTF-8 text, and its length.
#define QEL_SOURCE(col)                                                                            \
    "char_length(" col "), cast(substring(" col " from 1 for 8000) as varchar(8000)),"             \
    " cast(substring(" col " from 8001 for 8000) as varchar(8000)),"                               \
    " cast(substring(" col " from 16001 for 8000) as varchar(8000)),"                              \
    " cast(substring(" col " from 24001 for 8000) as varchar(8000))"

// What the scripts made: user objects with their definitions, grants and row counts.
QString Catalogue(TIBDatabase* db) {
    QString text;
    const char* const queries[] = {
        "select trim(r.RDB$RELATION_NAME), trim(f.RDB$FIELD_NAME), f.RDB$FIELD_POSITION,"
        " d.RDB$FIELD_TYPE, d.RDB$FIELD_SUB_TYPE, d.RDB$FIELD_LENGTH, d.RDB$FIELD_SCALE,"
        " f.RDB$NULL_FLAG, cast(coalesce(f.RDB$DEFAULT_SOURCE, d.RDB$DEFAULT_SOURCE) as"
        " varchar(2000)), " QEL_SOURCE(
            "r.RDB$VIEW_SOURCE") " from RDB$RELATIONS r join RDB$RELATION_FIELDS f on "
                                 "f.RDB$RELATION_NAME ="
                                 " r.RDB$RELATION_NAME join RDB$FIELDS d on d.RDB$FIELD_NAME = "
                                 "f.RDB$FIELD_SOURCE"
                                 " where coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2",
        "select trim(RDB$PROCEDURE_NAME), " QEL_SOURCE(
            "RDB$PROCEDURE_SOURCE") " from RDB$PROCEDURES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                                    "order by 1",
        "select trim(RDB$PROCEDURE_NAME), trim(RDB$PARAMETER_NAME), RDB$PARAMETER_TYPE,"
        " RDB$PARAMETER_NUMBER from RDB$PROCEDURE_PARAMETERS"
        " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1, 3, 4",
        "select trim(RDB$TRIGGER_NAME), trim(RDB$RELATION_NAME), RDB$TRIGGER_TYPE,"
        " RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE,"
        " " QEL_SOURCE("RDB$TRIGGER_SOURCE") " from RDB$TRIGGERS"
                                             " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1",
        "select trim(i.RDB$INDEX_NAME), trim(i.RDB$RELATION_NAME), i.RDB$UNIQUE_FLAG,"
        " i.RDB$INDEX_TYPE, trim(s.RDB$FIELD_NAME), s.RDB$FIELD_POSITION"
        " from RDB$INDICES i left join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME ="
        " i.RDB$INDEX_NAME where coalesce(i.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 6",
        "select trim(RDB$CONSTRAINT_NAME), trim(RDB$CONSTRAINT_TYPE), trim(RDB$RELATION_NAME)"
        " from RDB$RELATION_CONSTRAINTS where RDB$RELATION_NAME not starting with 'RDB$'"
        " and RDB$RELATION_NAME not starting with 'MON$' and RDB$RELATION_NAME not starting"
        " with 'SEC$' order by 1",
        "select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS"
        " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1",
        "select trim(RDB$USER), trim(RDB$PRIVILEGE), trim(RDB$RELATION_NAME),"
        " trim(RDB$FIELD_NAME), RDB$OBJECT_TYPE, RDB$USER_TYPE from RDB$USER_PRIVILEGES"
        " where RDB$RELATION_NAME not starting with 'RDB$' and RDB$RELATION_NAME not"
        " starting with 'MON$' and RDB$RELATION_NAME not starting with 'SEC$'"
        " order by 1, 2, 3, 4",
    };
#undef QEL_SOURCE
    for (const char* query : queries)
        text += Rows(db, QString::fromUtf8(query)) + QStringLiteral("--\n");
    const QStringList tables =
        Rows(db, QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where"
                                " coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null"
                                " order by 1"))
            .split(u'\n', Qt::SkipEmptyParts);
    for (QString table : tables) {
        table.chop(1); // the column separator
        text += table + QStringLiteral(": ") +
                Rows(db, QStringLiteral("select count(*) from \"%1\"").arg(table));
    }
    return text;
}

// Every db script, split by the reader and run statement by statement on a new empty database,
// gives the catalogue that isql made of the same scripts in the template database.
TEST(ParseInput, DbScriptsSplitIntoStatementsThatRebuildTheTemplateDatabase) {
    TestDatabase templateCopy;
    const QString path = QDir(templateCopy.dir()).filePath(QStringLiteral("split.fdb"));
    CreateEmptyDatabase(path, 8192);

    const QDir dbDir(SourceRoot() + QStringLiteral("/db"));
    const QStringList scripts = dbDir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(scripts.isEmpty()) << dbDir.absolutePath().toStdString();
    int procedures = 0;
    {
        auto db = Attach(path);
        TIBTransaction tr;
        tr.SetDefaultDatabase(db.get());
        tr.StartTransaction();
        for (const QString& name : scripts) {
            QFile file(dbDir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const ScriptStatements read = ReadStatements(&file);
            ASSERT_TRUE(read.ended) << name.toStdString();
            for (qsizetype i = 0; i < read.statements.size(); ++i) {
                const QString& statement = read.statements[i];
                if (statement.startsWith(QStringLiteral("CREATE OR ALTER PROCEDURE"),
                                         Qt::CaseInsensitive) ||
                    statement.startsWith(QStringLiteral("CREATE PROCEDURE"), Qt::CaseInsensitive))
                    ++procedures;
                // A COMMIT may follow a comment of its own, which isql skips as well.
                static const QRegularExpression comentarios(
                    QStringLiteral("^(\\s*(--[^\\n]*(\\n|$)|/\\*.*?\\*/))*\\s*"),
                    QRegularExpression::DotMatchesEverythingOption);
                if (QString(statement)
                        .remove(comentarios)
                        .compare(QStringLiteral("COMMIT"), Qt::CaseInsensitive) != 0) {
                    // The text goes to the server exactly as read, as isql sends it.
                    const QByteArray bytes = statement.toUtf8();
                    try {
                        FbStatus status;
                        isc_dsql_execute_immediate(status.Get(), db->Handle().Ptr(),
                                                   tr.Handle().Ptr(), 0, bytes.constData(), 3,
                                                   nullptr);
                        db->Call(status, statement);
                    } catch (const Exception& e) {
                        FAIL() << name.toStdString() << " line " << read.startLines[i] << ": "
                               << e.Message().toStdString() << "\n"
                               << statement.toStdString();
                    }
                }
                // DDL is committed at once, as isql does.
                tr.Commit();
                tr.StartTransaction();
            }
            EXPECT_GT(read.statements.size(), 0) << name.toStdString();
            EXPECT_EQ(read.terminator, ';') << name.toStdString();
        }
        tr.Commit();
    }
    EXPECT_GT(procedures, 0);

    // Both attached afresh, so that connection triggers fire once in each.
    auto built = Attach(path);
    auto reference = Attach(templateCopy.path());
    // The creation script adds the demo's test certificate, made at creation time, and the
    // record of the scripts it ran beside what the db scripts make; taking them out counts as
    // a change of this connection's definitions.
    for (const char* sql : {"drop table Z_SCRIPT_APLICADO",
                            "delete from Z_DIC_VERSION where ID_CONEXION = current_connection",
                            "update WS_FIRMA set COD_CERT = null where COD_CERT = 'DEMO'",
                            "delete from WS_CERT where CODIGO = 'DEMO'",
                            "delete from WS_VERSION where ID_CONEXION = current_connection"}) {
        TIBTransaction tr;
        tr.SetDefaultDatabase(reference.get());
        tr.StartTransaction();
        TIBSQL statement;
        statement.SetDatabase(reference.get());
        statement.SetTransaction(&tr);
        statement.SetSQLText(QString::fromUtf8(sql));
        statement.ExecQuery();
        tr.Commit();
    }
    const QString expected = Catalogue(reference.get());
    const QString actual = Catalogue(built.get());
    EXPECT_GT(expected.count(u'\n'), 20);
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
    built->Close();
    reference->Close();
}

// ================================================================================================
// Templates
// ================================================================================================

QString Apply(const QString& tpl, TDataSet* dataset, const TStringList* values) {
    QString result = QStringLiteral("<stale>");
    AplicarPlantilla(tpl, dataset, values, result);
    return result;
}

std::unique_ptr<TStringList> List(std::initializer_list<const char*> lines) {
    auto list = std::make_unique<TStringList>();
    for (const char* line : lines)
        list->Add(QString::fromUtf8(line));
    return list;
}

// A header dataset "CAB" and a lines dataset "LIN" of the same owner, one record each.
class Templates : public ::testing::Test {
protected:
    void SetUp() override {
        cab = new TMemDataSet(&owner);
        cab->setObjectName(QStringLiteral("CAB"));
        cab->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 30);
        cab->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
        cab->FieldDefs().Add(QStringLiteral("NUM"), ftInteger);
        cab->FieldDefs().Add(QStringLiteral("FECHA"), ftDateTime);
        cab->FieldDefs().Add(QStringLiteral("NOTAS"), ftMemo);
        cab->FieldDefs().Add(QStringLiteral("VACIO"), ftFloat);
        cab->CreateDataSet();
        cab->FieldByName(QStringLiteral("IMPORTE"))->SetDisplayLabel(QStringLiteral("Total"));
        cab->AppendRecord({"Ana María", 1234.5, 3,
                           Variant::FromDate(EncodeDateTime(2024, 3, 5, 10, 30, 15, 0)),
                           "uno dos tres cuatro cinco", Variant::Null()});
        lin = new TMemDataSet(&owner);
        lin->setObjectName(QStringLiteral("LIN"));
        lin->FieldDefs().Add(QStringLiteral("ARTICULO"), ftString, 20);
        lin->CreateDataSet();
        lin->AppendRecord({"Tornillo"});
    }
    void SetNotas(const QString& text) {
        cab->Edit();
        cab->FieldByName(QStringLiteral("NOTAS"))->SetAsString(text);
        cab->Post();
    }

    QObject owner;
    TMemDataSet* cab = nullptr;
    TMemDataSet* lin = nullptr;
};

TEST_F(Templates, ConditionalSectionsChooseByTheValueOfTheirName) {
    const struct {
        const char* tpl;
        std::initializer_list<const char*> values;
        const char* expected;
    } cases[] = {
        {"{IFDEF TIPO=A}x{ELSE}y{ENDIF}", {"TIPO='A'"}, "x"},
        {"{IFDEF TIPO=A}x{ELSE}y{ENDIF}", {"TIPO=B"}, "y"},
        {"{IFDEF TIPO=A}x{ELSE}y{ENDIF}", {"TIPO="}, "y"},
        {"{IFDEF TIPO=A}x{ELSE}y{ENDIF}", {"TIPO=''"}, "y"},
        {"{IFDEF TIPO=A}x{ELSE}y{ENDIF}", {}, "y"},
        {"<{IFDEF TIPO}x{ENDIF}>", {"TIPO=Z"}, "<x>"},
        {"<{IFDEF tipo = }x{ENDIF}>", {"TIPO=Z"}, "<x>"},
        {"<{IFDEF TIPO}x{ENDIF}>", {}, "<>"},
        {"{ifdef TIPO}x{else}y{endif}", {"tipo=1"}, "x"},
        {"a{IFDEF A}1{IFDEF B}2{ELSE}3{ENDIF}4{ELSE}5{IFDEF B}6{ENDIF}{ENDIF}z", {"A=1"}, "a134z"},
        {"a{IFDEF A}1{IFDEF B}2{ELSE}3{ENDIF}4{ELSE}5{IFDEF B}6{ENDIF}{ENDIF}z", {"B=1"}, "a56z"},
        {"{IFDEF A}x{ENDIF}-{IFDEF B}y{ELSE}n{ENDIF}", {"B=1"}, "-y"},
        // Without {ENDIF} the section runs to the end.
        {"a{IFDEF A}b", {"A=1"}, "ab"},
        {"a{IFDEF A}b{ELSE}c", {}, "ac"},
        {"plain {text}", {}, "plain {text}"},
        // What closes no section, and a section's second {ELSE}, are left to the variables'
        // expansion (names without a value).
        {"{ELSE}a{ENDIF}", {}, "a"},
        {"{IFDEF A}1{ELSE}2{ELSE}3{ENDIF}{ENDIF}", {}, "23"},
        {"{IFDEF A}1{ELSE}2{ELSE}3{ENDIF}{ENDIF}", {"A=1"}, "1"},
        // A condition is read only where its section's text is emitted.
        {"{IFDEF A}{IFDEF B{ENDIF}{ENDIF}ok", {}, "ok"},
    };
    for (const auto& c : cases) {
        const auto values = List(c.values);
        QString result;
        AplicarPlantilla(QString::fromUtf8(c.tpl), nullptr, values.get(), result);
        // Variables of the outcome are expanded too: compare what the sections left.
        EXPECT_EQ(result,
                  QString::fromUtf8(c.expected).replace(QStringLiteral("{text}"), QString()))
            << c.tpl;
    }
}

// Sections nest as deep as a template writes them: no depth exhausts the stack, and the time
// follows the template's length (before, each section was resolved by a call of its own).
TEST_F(Templates, DeeplyNestedAndManySectionsExpandInOnePass) {
    const auto values = List({"A=1"});
    const int n = 200000;
    QString nested =
        QStringLiteral("{IFDEF A}x").repeated(n) + QStringLiteral("{ENDIF}").repeated(n);
    QString result;
    AplicarPlantilla(nested, nullptr, values.get(), result);
    EXPECT_EQ(result, QString(n, u'x'));
    const QString flat = QStringLiteral("{IFDEF A}x{ELSE}y{ENDIF}{IFDEF B}z{ENDIF}").repeated(n);
    AplicarPlantilla(flat, nullptr, values.get(), result);
    EXPECT_EQ(result, QString(n, u'x'));
}

TEST_F(Templates, ConditionsCompareDatasetFieldsWithTheirType) {
    const struct {
        const char* condition;
        bool holds;
    } cases[] = {
        {"NUM=3", true},
        {"NUM=03", true},
        {"NUM<>3", false},
        {"NUM>=3", true},
        {"NUM<=3", true},
        {"NUM>3", false},
        {"NUM<3", false},
        {"num = 3", true},
        {"IMPORTE=1234.5", true},
        {"NOMBRE=Ana María", true},
        {"NOMBRE=ana maría", false},
        {"VACIO", false},
        {"VACIO=1", false},
        {"NUM", true},
        {"FECHA", true},
    };
    for (const auto& c : cases) {
        const QString tpl =
            QStringLiteral("{IFDEF %1}T{ELSE}E{ENDIF}").arg(QString::fromUtf8(c.condition));
        EXPECT_EQ(Apply(tpl, cab, nullptr), c.holds ? QStringLiteral("T") : QStringLiteral("E"))
            << c.condition;
    }
    EXPECT_EQ(ErrorOf([&] { Apply(QStringLiteral("{IFDEF NUM=x}T{ENDIF}"), cab, nullptr); }),
              QStringLiteral("'x' no es un número entero válido"));
}

// "{IFDEF X>5}" holds when 5 > X: the literal stands on the left of the comparison. Stored
// templates are written against this, so it stays.
TEST_F(Templates, IfdefComparisonKeepsTheLiteralOnTheLeftAsStoredTemplatesRelyOnIt) {
    const struct {
        const char* condition;
        bool holds;
    } cases[] = {
        // NUM is 3.
        {"NUM>5", true},  {"NUM<5", false}, {"NUM>=5", true},  {"NUM<=5", false},
        {"NUM>1", false}, {"NUM<1", true},  {"NUM>=1", false}, {"NUM<=1", true},
    };
    for (const auto& c : cases) {
        const QString tpl =
            QStringLiteral("{IFDEF %1}T{ELSE}E{ENDIF}").arg(QString::fromUtf8(c.condition));
        EXPECT_EQ(Apply(tpl, cab, nullptr), c.holds ? QStringLiteral("T") : QStringLiteral("E"))
            << c.condition;
    }
}

TEST_F(Templates, VariablesAndFixedFieldsAreFormatted) {
    const auto values = List({"TEXTO='hola mundo'", "ENTERO=42", "REAL=3.5", "COMA=3,5",
                              "VACIA=", "NOMBRE='de la lista'"});
    const struct {
        const char* tpl;
        const char* expected;
    } cases[] = {
        {"{NOMBRE}", "Ana María"},
        {"[{nombre|R12}]", "[   Ana María]"},
        {"[{NOMBRE|L12}]", "[Ana María   ]"},
        {"[{NOMBRE|>12}]", "[   Ana María]"},
        {"[{NOMBRE|12}]", "[Ana María]"},
        {"[{NOMBRE|5}]", "[Ana M]"},
        {"[{NOMBRE|L5}]", "[Ana M]"},
        {"[{NOMBRE||<%s>}]", "[<Ana María>]"},
        {"[{IMPORTE|R10|0.00}]", "[   1234,50]"},
        {"{IMPORTE||#,##0.00}", "1.234,50"},
        {"{IMPORTE}", "1234,5"},
        {"{Total}", "1234,5"},
        {"{NUM|R4|000}", " 003"},
        {"{FECHA||yyyy-mm-dd hh:nn}", "2024-03-05 10:30"},
        {"{CAB.NOMBRE}", "Ana María"},
        {"{lin.ARTICULO} x{LIN.ARTICULO|3}", "Tornillo xTor"},
        {"[{OTRO.NOMBRE}]", "[de la lista]"},
        {"[{VACIO|4}]", "[]"},
        {"[{VACIO|L4}]", "[    ]"},
        {"[{NADA|4}][{NADA}][{NADA|R2}]", "[    ][][  ]"},
        {"{TEXTO}|{ENTERO|R4}|{REAL}|{COMA||0.00}|{VACIA}.", "hola mundo|  42|3,5|3,50|."},
        {"#IMPORTE|D10", "   1234,50"},
        {"#IMPORTE|E9!", " 1234,500!"},
        {"#NUM|I5", "    3"},
        {"#NUM|i3", "  3"},
        {"#FECHA|T10", "05/03/2024"},
        {"#FECHA|T5 #FECHA|T8", "10:30 10:30:15"},
        {"#FECHA|T16", "05/03/2024 10:30"},
        {"#FECHA|T19", "05/03/2024 10:30:15"},
        {"[#NOMBRE|S12]", "[Ana María   ]"},
        {"[#NOMBRE|3]", "[Ana]"},
        {"[#NOMBRE]", "[Ana María]"},
        {"[#VACIO|D6]", "[      ]"},
        {"{$0D0A}{$41626a}{$}", "\r\nAbj"},
        {"\\{NOMBRE} \\#NUM a\\b", "{NOMBRE} #NUM a\\b"},
        {"Nº # y #.", "Nº # y #."},
        {"}{NUM}}", "}3}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(QString::fromUtf8(c.tpl), cab, values.get()), QString::fromUtf8(c.expected))
            << c.tpl;
}

TEST_F(Templates, MalformedVariablesRaiseTheirMessages) {
    const auto values = List({"MAL=abc"});
    const struct {
        const char* tpl;
        const char* message;
    } cases[] = {
        {"{$0D0}", "La cadena HEX \"0D0\" está mal formada."},
        {"{$0G}", "La cadena HEX \"0G\" está mal formada."},
        {"a {NOMBRE", "Falta '}' en la definición de una variable de la plantilla."},
        {"{IFDEF A", "Falta '}' en un IFDEF de la plantilla"},
        {"{NOMBRE|RX}", "La longitud no es numérica en la variable NOMBRE|RX."},
        {"{NOMBRE|R-3}", "La longitud no es numérica en la variable NOMBRE|R-3."},
        {"#NUM|D1X", "La longitud no es numérica en la variable NUM|D1X."},
        {"{MAL}", "'abc' no es un número entero válido"},
        // A width is written out in blanks: one past the limit is refused, not made.
        {"{A|L999999999}", "La longitud de la variable A|L999999999 pasa de 32767 caracteres."},
        {"#NUM|I99999999999",
         "La longitud de la variable NUM|I99999999999 pasa de 32767 caracteres."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { Apply(QString::fromUtf8(c.tpl), cab, values.get()); }),
                  QString::fromUtf8(c.message))
            << c.tpl;
}

TEST_F(Templates, LongTextsWrapOntoContinuationLinesUnderTheirColumn) {
    const struct {
        const char* notas;
        const char* tpl;
        const char* expected;
    } cases[] = {
        {"uno dos tres cuatro cinco", "{NOTAS|<10}|\r\nfin",
         "uno dos   |\r\ntres      \r\ncuatro    \r\ncinco     \r\nfin"},
        {"uno dos tres cuatro cinco", "Nota: {NOTAS|<10}.\r\n",
         "Nota: uno dos   .\r\n      tres      \r\n      cuatro    \r\n      cinco     \r\n"},
        // At the end of the template the rest follows after a line end.
        {"uno dos tres", "{NOTAS|>10}", "   uno dos\r\n      tres"},
        // No blank in the second half of the window: cut at the width.
        {"abcdefghijklmno", "{NOTAS|<6}", "abcdef\r\nghijkl\r\nmno   "},
        // A line break inside the window ends the line there.
        {"ab\r\ncd ef gh ij", "{NOTAS|<10}\r\n", "ab        \r\ncd ef gh  \r\nij        \r\n"},
        // Without alignment a multi-line text continues at its line breaks.
        {"línea 1\r\nlínea 2\r\nlínea 3", "- {NOTAS}\r\n",
         "- línea 1\r\n  línea 2\r\n  línea 3\r\n"},
        {"uno\r\ndos", "[#NOTAS|S6]\r\n", "[uno   ]\r\n dos   \r\n"},
        // "<" and ">" without a width do not wrap.
        {"uno dos tres cuatro cinco", "{NOTAS|<}|{NOTAS|>}|\r\n",
         "uno dos tres cuatro cinco|uno dos tres cuatro cinco|\r\n"},
        {"uno dos tres\r\ncuatro", "{NOTAS|<}\r\n", "uno dos tres\r\ncuatro\r\n"},
        // A declared continuation line replaces the automatic one.
        {"uno dos tres cuatro cinco", "{NOTAS|<10} fin\\\r\n> {NOTAS|<10}\r\n",
         "uno dos    fin\r\n> tres      \r\n  cuatro    \r\n  cinco     \r\n"},
        // A declared continuation line waits until a value leaves a rest.
        {"corto", "{NOTAS|<10}\\\r\n> {NOTAS|<10}\r\nx\r\n", "corto     \r\nx\r\n"},
    };
    for (const auto& c : cases) {
        SetNotas(QString::fromUtf8(c.notas));
        EXPECT_EQ(Apply(QString::fromUtf8(c.tpl), cab, nullptr), QString::fromUtf8(c.expected))
            << c.tpl;
    }
    SetNotas(QStringLiteral("uno dos tres"));
    EXPECT_EQ(ErrorOf([&] { Apply(QStringLiteral("{NOTAS|<8}\\\r\n{A}{B}\r\n"), cab, nullptr); }),
              QStringLiteral("No existe ningún valor para el parámetro B de la línea de "
                             "continuación \"{A}{B}\"."));
}

TEST_F(Templates, EmptyInputsGiveEmptyOrUnchangedText) {
    EXPECT_EQ(Apply(QString(), nullptr, nullptr), QString());
    EXPECT_EQ(Apply(QStringLiteral("[{X|3}] {IFDEF X}a{ELSE}b{ENDIF}"), nullptr, nullptr),
              QStringLiteral("[   ] b"));
    EXPECT_EQ(Apply(QStringLiteral("{A.X}{$4142}"), nullptr, nullptr), QStringLiteral("AB"));
}

} // namespace
