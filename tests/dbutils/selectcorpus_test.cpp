// Corpus check of the SELECT scanner and parser: every SELECT found in the program's own database
// scripts (db/*.sql) and in the Firebird examples (/usr/share/doc/firebird3.0-examples, Debian
// package firebird3.0-examples: its SQL scripts and its embedded-SQL programs, *.e, some of them
// gzip-compressed) either parses or fails with one of the parser's own
// messages, and nothing crashes, also for every statement cut short. A parsed statement also goes
// through the field, table and parameter extraction against a catalog that knows every name.
//
// The SELECTs are taken from the scripts as isql reads them: statements end at the terminator
// (";" until SET TERM changes it) outside strings and comments; a statement that begins with
// SELECT or WITH is taken whole, the query of a view, and inside procedure, trigger and block
// bodies every SELECT up to its ";" (or the DO of FOR SELECT) with the INTO list of PSQL left out.
// A SELECT in brackets within any other statement (a CHECK constraint, an IF condition) is taken as
// a subquery. "--" comments, which the scanner does not know, are blanked out.

#include "dbutils/select/parserobjects.h"
#include "dbutils/select/parserselect.h"
#include "fbaccess/ibdatabase.h"
#include "support/qstringprint.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>

namespace {

const char kExamplesFolder[] = "/usr/share/doc/firebird3.0-examples";

// ---- Extraction ------------------------------------------------------------------------------

struct Token {
    enum Kind { Word, Text, QuotedName, Comment, LineComment, Punct } kind;
    qsizetype begin;
    qsizetype end;
    QByteArray word; // upper-case text of a Word
};

bool IsWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

std::vector<Token> Tokenize(const QByteArray& s) {
    std::vector<Token> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const char c = s[i];
        const qsizetype start = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const qsizetype close = s.indexOf("*/", i + 2);
            i = close < 0 ? n : close + 2;
            out.push_back({Token::Comment, start, i, {}});
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const qsizetype eol = s.indexOf('\n', i);
            i = eol < 0 ? n : eol;
            out.push_back({Token::LineComment, start, i, {}});
        } else if (c == '\'' || c == '"') {
            ++i; // a doubled quote continues the text
            while (i < n && !(s[i] == c && (i + 1 >= n || s[i + 1] != c)))
                i += s[i] == c ? 2 : 1;
            i = qMin(i + 1, n);
            out.push_back({c == '\'' ? Token::Text : Token::QuotedName, start, i, {}});
        } else if (IsWordChar(c)) {
            while (i < n && IsWordChar(s[i]))
                ++i;
            out.push_back({Token::Word, start, i, s.mid(start, i - start).toUpper()});
        } else {
            ++i;
            out.push_back({Token::Punct, start, i, {}});
        }
    }
    return out;
}

struct Extracted {
    QString where; // file:line
    bool subquery;
    QByteArray sql;
};

class Extractor {
public:
    Extractor(const QString& name, const QByteArray& script)
        : name_(name), s_(script), t_(Tokenize(script)) {}

    std::vector<Extracted> Run() {
        QByteArray terminator = ";";
        size_t first = 0;
        for (size_t i = 0; i <= t_.size(); ++i) {
            const bool atEnd = i == t_.size();
            if (!atEnd && !(t_[i].kind == Token::Punct &&
                            s_.mid(t_[i].begin, terminator.size()) == terminator))
                continue;
            const size_t last = i; // statement: tokens [first, last)
            size_t next = i + 1;   // skip the rest of a terminator of several characters
            if (!atEnd)
                while (next < t_.size() && t_[next].begin < t_[i].begin + terminator.size())
                    ++next;
            const size_t a = SkipComments(first, last);
            if (a + 2 < last && t_[a].word == "SET" && t_[a + 1].word == "TERM")
                terminator = s_.mid(t_[a + 2].begin, t_[last - 1].end - t_[a + 2].begin).trimmed();
            else if (a < last)
                Statement(a, last);
            first = next;
            i = next - 1;
        }
        return std::move(found_);
    }

private:
    size_t SkipComments(size_t i, size_t end) const {
        while (i < end && (t_[i].kind == Token::Comment || t_[i].kind == Token::LineComment))
            ++i;
        return i;
    }
    bool IsPunct(size_t i, char c) const {
        return i < t_.size() && t_[i].kind == Token::Punct && s_[t_[i].begin] == c;
    }
    // The significant token before i (not before `from`), or `from` - 1 when there is none.
    std::ptrdiff_t Previous(size_t i, size_t from) const {
        std::ptrdiff_t p = std::ptrdiff_t(i) - 1;
        while (p >= std::ptrdiff_t(from) &&
               (t_[p].kind == Token::Comment || t_[p].kind == Token::LineComment))
            --p;
        return p;
    }
    size_t NextSignificant(size_t i, size_t end) const { return SkipComments(i + 1, end); }

    // WITH that opens a query: "WITH [RECURSIVE] name (AS | "(")".
    bool OpensQuery(size_t i, size_t end) const {
        size_t k = NextSignificant(i, end);
        if (k < end && t_[k].word == "RECURSIVE")
            return true;
        if (k >= end || (t_[k].kind != Token::Word && t_[k].kind != Token::QuotedName))
            return false;
        k = NextSignificant(k, end);
        return k < end && (t_[k].word == "AS" || IsPunct(k, '('));
    }

    void Statement(size_t a, size_t end) {
        if (t_[a].word == "GRANT" || t_[a].word == "REVOKE")
            return;
        for (size_t i = a; i < end; ++i) {
            const bool select = t_[i].word == "SELECT";
            if (!select && !(t_[i].word == "WITH" && OpensQuery(i, end)))
                continue;
            const std::ptrdiff_t p = Previous(i, a);
            const bool subquery = p >= std::ptrdiff_t(a) && IsPunct(size_t(p), '(');
            if (!select &&
                !(p < std::ptrdiff_t(a) || t_[p].word == "AS" || t_[p].word == "FOR" ||
                  t_[p].word == "BEGIN" || t_[p].word == "THEN" || t_[p].word == "ELSE" ||
                  t_[p].word == "DO" || subquery || IsPunct(size_t(p), ';')))
                continue; // WITH LOCK, STARTING WITH and the like
            // The query ends at its closing bracket, or at ";" or DO at its own depth.
            size_t e = i;
            int depth = 0;
            for (; e < end; ++e) {
                if (IsPunct(e, '('))
                    ++depth;
                else if (IsPunct(e, ')') && --depth < 0)
                    break;
                else if (depth == 0 && !subquery && (IsPunct(e, ';') || t_[e].word == "DO"))
                    break;
            }
            // A view's WITH CHECK OPTION is no part of its query.
            if (e >= i + 3 && t_[e - 3].word == "WITH" && t_[e - 2].word == "CHECK" &&
                t_[e - 1].word == "OPTION")
                e -= 3;
            if (e <= i)
                continue;
            Add(i, e, subquery);
            i = e - 1;
        }
    }

    // Copies tokens [i, e) with "--" comments and PSQL's INTO list blanked out.
    void Add(size_t i, size_t e, bool subquery) {
        QByteArray sql = s_.mid(t_[i].begin, t_[e - 1].end - t_[i].begin);
        const auto blank = [&](qsizetype from, qsizetype to) {
            for (qsizetype k = from; k < to; ++k)
                if (sql[k - t_[i].begin] != '\n')
                    sql[k - t_[i].begin] = ' ';
        };
        int depth = 0;
        for (size_t k = i; k < e; ++k) {
            if (t_[k].kind == Token::LineComment)
                blank(t_[k].begin, t_[k].end);
            depth += IsPunct(k, '(') ? 1 : IsPunct(k, ')') ? -1 : 0;
            if (depth != 0 || t_[k].word != "INTO")
                continue;
            size_t m = k + 1; // [":"] name {"," [":"] name}
            for (;;) {
                m = SkipComments(m, e);
                if (IsPunct(m, ':'))
                    ++m;
                if (m >= e || (t_[m].kind != Token::Word && t_[m].kind != Token::QuotedName))
                    break;
                ++m;
                const size_t comma = SkipComments(m, e);
                if (!IsPunct(comma, ',') || comma >= e)
                    break;
                m = comma + 1;
            }
            blank(t_[k].begin, t_[m - 1].end);
            k = m - 1;
        }
        const int line = int(s_.left(t_[i].begin).count('\n')) + 1;
        found_.push_back({name_ + u':' + QString::number(line), subquery, sql});
    }

    QString name_;
    QByteArray s_;
    std::vector<Token> t_;
    std::vector<Extracted> found_;
};

// A file's bytes, through zlib (which reads plain files as they are and .gz files unpacked).
QByteArray ReadMaybeCompressed(const QString& path) {
    QByteArray out;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return out;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    const bool failed = n < 0;
    gzclose(file);
    if (failed)
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return out;
}

// ---- Parsing ---------------------------------------------------------------------------------

// Every table and procedure has the columns ID and NOMBRE and the input parameters IN1, IN2.
class AnyCatalog : public TParserQuery {
public:
    TIBDatabase* Database() const override { return &database_; }
    TIBTransaction* Transaction() const override { return &transaction_; }
    bool DatabaseConnected() const override { return true; }
    bool TransactionActive() const override { return true; }
    QStringList SelectFirstColumn(const QString& sql, const Params&) override {
        if (sql.contains(QLatin1String("RDB$PARAMETER_TYPE = 0")))
            return {QStringLiteral("IN1"), QStringLiteral("IN2")};
        return {QStringLiteral("ID"), QStringLiteral("NOMBRE")};
    }

private:
    mutable TIBDatabase database_;
    mutable TIBTransaction transaction_;
};

bool IsParserMessage(const QString& message) {
    static const QStringList known = {
        QStringLiteral("syntax error"),
        QStringLiteral("yyparse stack overflow"),
        QStringLiteral("LexLib: too many rules"),
        QStringLiteral("LexLib: match stack overflow"),
    };
    return known.contains(message);
}

// One scanner and parser reused for every statement, as the program uses them.
class CorpusParser {
public:
    CorpusParser() : parser_(&userData_, SelectKeywordTable(), &lexer_, nullptr, &output_) {
        output_.open(QIODevice::WriteOnly);
    }

    // Empty when the statement parsed (and its descriptors were computed), else the message.
    QString Parse(const QByteArray& sql, bool extract) {
        QByteArray text = sql;
        QBuffer input(&text);
        input.open(QIODevice::ReadOnly);
        parser_.Reset(&userData_, &lexer_, &input, &output_);
        try {
            EXPECT_EQ(parser_.Execute(), 0);
        } catch (const ESelectParserError& e) {
            EXPECT_TRUE(IsParserMessage(e.Message()))
                << "unexpected message " << e.Message().toStdString() << " for\n"
                << sql.constData();
            return e.Message();
        } catch (const Exception& e) {
            ADD_FAILURE() << e.ClassName() << ": " << e.Message().toStdString() << " for\n"
                          << sql.constData();
            return e.Message();
        }
        TSelectExpr* result = parser_.ParseResult();
        if (!result) {
            ADD_FAILURE() << "no result for\n" << sql.constData();
            return QStringLiteral("no result");
        }
        if (extract) {
            try {
                result->ComputeSelectedFields();
                result->ComputeSelectedTables();
                result->ComputeProcParams();
            } catch (const Exception& e) {
                ADD_FAILURE() << "extraction: " << e.Message().toStdString() << " for\n"
                              << sql.constData();
            }
        }
        return {};
    }

private:
    AnyCatalog catalog_;
    TSelectParserUserData userData_{static_cast<TParserQuery*>(&catalog_)};
    TSelectLexer lexer_;
    QBuffer output_;
    TSelectParser parser_;
};

// Parses every statement found in `files` and its prefixes (cut before each token), and writes
// the counts; answers how many statements were found.
size_t CheckCorpus(const char* title, const QDir& root, const QStringList& files) {
    CorpusParser parser;
    size_t statements = 0;
    size_t subqueries = 0;
    size_t parsed = 0;
    std::map<QString, size_t> failures;
    QStringList failed;
    for (const QString& file : files) {
        const QString name = root.relativeFilePath(file);
        for (const Extracted& x : Extractor(name, ReadMaybeCompressed(file)).Run()) {
            ++(x.subquery ? subqueries : statements);
            const QString message = parser.Parse(x.sql, true);
            if (message.isEmpty())
                ++parsed;
            else {
                ++failures[message];
                failed << x.where + QStringLiteral(": ") + message;
            }
            // Cut short anywhere, a statement still ends in a result or a parser message.
            for (const Token& t : Tokenize(x.sql))
                parser.Parse(x.sql.left(t.begin), false);
        }
    }
    std::printf("[ corpus   ] %s: %zu SELECT statements and %zu subqueries in %lld files; "
                "%zu parsed",
                title, statements, subqueries, static_cast<long long>(files.size()), parsed);
    for (const auto& [message, count] : failures)
        std::printf(", %zu failed with \"%s\"", count, message.toUtf8().constData());
    std::printf("\n");
    for (const QString& line : failed)
        std::printf("[ corpus   ]   %s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return statements + subqueries;
}

// ---- Tests -----------------------------------------------------------------------------------

TEST(SelectCorpus, ExtractionFollowsTheScriptSyntax) {
    const QByteArray script =
        "-- select in a line comment;\n"
        "/* select in a comment; */ INSERT INTO T VALUES ('select;', 1);\n"
        "SELECT A FROM T WHERE B = ';'; with w as (select 1 x from rdb$database) select * from w;\n"
        "GRANT SELECT ON T TO PUBLIC;\n"
        "CREATE VIEW V AS SELECT A FROM T -- mine\n WITH CHECK OPTION;\n"
        "CREATE TABLE C (X INTEGER CHECK (X < (SELECT MAX(Y) FROM T)));\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE P RETURNS (R INTEGER) AS BEGIN\n"
        "  SELECT COUNT(*) FROM T INTO :R;\n"
        "  FOR SELECT A FROM T ORDER BY A INTO R DO SUSPEND;\n"
        "  IF (EXISTS(WITH M AS (SELECT A FROM T) SELECT 1 FROM M WHERE A STARTING WITH 'x'))\n"
        "    THEN EXIT;\n"
        "END^\n"
        "SET TERM ; ^\n"
        "SELECT Z FROM T";
    QStringList got;
    for (const Extracted& x : Extractor(QStringLiteral("s.sql"), script).Run())
        got << x.where + (x.subquery ? QStringLiteral(" sub ") : QStringLiteral(" ")) +
                   QString::fromUtf8(x.sql).simplified();
    EXPECT_EQ(
        got,
        QStringList({
            "s.sql:3 SELECT A FROM T WHERE B = ';'",
            "s.sql:3 with w as (select 1 x from rdb$database) select * from w",
            "s.sql:5 SELECT A FROM T",
            "s.sql:7 sub SELECT MAX(Y) FROM T",
            "s.sql:10 SELECT COUNT(*) FROM T",
            "s.sql:11 SELECT A FROM T ORDER BY A",
            "s.sql:12 sub WITH M AS (SELECT A FROM T) SELECT 1 FROM M WHERE A STARTING WITH 'x'",
            "s.sql:16 SELECT Z FROM T",
        }));
}

TEST(SelectCorpus, StatementsOfTheDatabaseScripts) {
    const QDir root(QStringLiteral(QEL_SOURCE_DIR));
    const QDir db(root.filePath(QStringLiteral("db")));
    QStringList files;
    for (const QString& name : db.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        files << db.filePath(name);
    ASSERT_FALSE(files.isEmpty()) << "no scripts in " << root.filePath("db").toStdString();
    EXPECT_GT(CheckCorpus("db/*.sql", root, files), 0u);
}

TEST(SelectCorpus, StatementsOfTheFirebirdExamples) {
    if (!QFileInfo(QString::fromLatin1(kExamplesFolder)).isDir())
        GTEST_SKIP() << kExamplesFolder << " is absent (package firebird3.0-examples)";
    const QDir root(QString::fromLatin1(kExamplesFolder));
    QStringList files;
    QDirIterator it(root.path(),
                    {QStringLiteral("*.sql"), QStringLiteral("*.sql.gz"), QStringLiteral("*.e"),
                     QStringLiteral("*.e.gz")},
                    QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext())
        files << it.next();
    files.sort();
    ASSERT_FALSE(files.isEmpty()) << "no scripts in " << kExamplesFolder;
    EXPECT_GT(CheckCorpus("Firebird examples", root, files), 0u);
}

} // namespace
