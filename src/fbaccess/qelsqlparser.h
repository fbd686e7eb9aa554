#pragma once
// Module qelsqlparser: the parsed form of a statement. A SELECT is split into clause
// objects (keywords inside parentheses do not count), so that callers can add named conditions
// to its WHERE clause (parts kind 0) and named items to its ORDER BY clause (kind 1) and get the
// rebuilt text back (`ModSql`). A TIBSQL prepares `ModSql` instead of its own text while the
// parsed form is `Modified`.
//
// All parsed objects are components: clause objects are owned by their SELECT, the SELECT by the
// parsed statement, and each is destroyed with its owner. Only the parsed statement owns its
// token list; clause objects refer to token ranges of it. A parsed statement is built once from
// its text and never follows later changes of that text: whoever changes the text drops it.
//
// Rebuilding:
//  - WHERE: the conditions (non-empty texts, in order) "(c1) AND (c2)..."; the clause becomes
//    "WHERE " + them when it had no condition of its own or the first one was stored with
//    replace, else "WHERE (" + own condition + ") AND (" + them + ")".
//  - ORDER BY: the items joined with ","; "ORDER BY " + them without an own clause or when the
//    first was stored with replace, else the own clause + "," + them.
//  - UNION: each member is rebuilt from its own clauses and keeps the keywords that introduce
//    it ("UNION ALL"). With a condition or sort item the members become a derived table,
//    "SELECT * FROM (<members>\n) QEL_UNION WHERE (c1) AND (c2) <ORDER BY> <ROWS>" (a WITH
//    clause stays in front), so that they apply to the whole result by its column names. A
//    clause ending in a "--" comment gets a line end, so that nothing appended after it is
//    commented out.
// Errors are EQelParser; an object that fails to build is destroyed.

#include "fbaccess/qelsqltokens.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// Kinds of parts.
enum : int { qpkWhere = 0, qpkOrderBy = 1 };

// A token list with the framework's SQL token types: operators "OP" (white space blank, tab,
// line feed, carriage return), COMMENT, IDENT (TQelSQLTokenType), HNUMBER, NUMBER, STRING,
// HSTRING, brackets "(" to ")".
std::unique_ptr<TQelTokenList> CreateSQLTokenList();

class TQelParsedSQLBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Sql READ Sql WRITE SetSql)
    Q_PROPERTY(QString ModSql READ ModSql STORED false)
    Q_PROPERTY(int TokenFrom READ TokenFrom)
    Q_PROPERTY(int TokenTo READ TokenTo)
    Q_PROPERTY(QString TraceString READ TraceString STORED false)
    Q_PROPERTY(bool Modified READ Modified STORED false)
    Q_PROPERTY(QString Delimiter READ Delimiter WRITE SetDelimiter)

public:
    // Empty fragment: no text, no token list, range -1..-1.
    explicit TQelParsedSQLBase(QObject* owner = nullptr);
    ~TQelParsedSQLBase() override;

    // Builds a T from a statement text with its own SQL token list, then analyses it.
    template <class T> static T* CreateFromSql(QObject* owner, const QString& sql) {
        auto object = std::make_unique<T>(owner);
        static_cast<TQelParsedSQLBase*>(object.get())->InitFromSql(sql);
        return object.release();
    }
    // Builds a T over tokens `from`..`to` of `list` (not owned), then analyses it. Raises
    // EQelParser "TQelParsedSQLBase.Create critical error: aTokenList unassigned." or
    // "... aTokenFrom(<from>) or aTokenTo(<to>) out of range.".
    template <class T>
    static T* CreateFromTokens(QObject* owner, TQelTokenList* list, int from, int to) {
        auto object = std::make_unique<T>(owner);
        static_cast<TQelParsedSQLBase*>(object.get())->InitFromTokens(list, from, to);
        return object.release();
    }

    const QString& Sql() const noexcept { return sql_; }
    void SetSql(const QString& sql) { sql_ = sql; }
    QString ModSql() const { return GetModSql(); }
    TQelTokenList* TokenList() const noexcept { return tokenList_; }
    int TokenFrom() const noexcept { return tokenFrom_; }
    int TokenTo() const noexcept { return tokenTo_; }
    bool OwnsTokenList() const noexcept { return ownTokenList_ != nullptr; }
    QString TraceString() const { return GetTraceString(); }
    bool Modified() const { return GetModified(); }
    const QString& Delimiter() const noexcept { return delimiter_; }
    void SetDelimiter(const QString& value) { delimiter_ = value; }
    const TQelTokenPos& Position() const noexcept { return position_; }

    // The parsed fragments this one owns, in creation order.
    QList<TQelParsedSQLBase*> Fragments() const;

    virtual void Analyze();
    // The parts list of kind 0 or 1; null for another kind.
    virtual TQelStringList* GetPartsList(int kind);
    // Stores the part `name` = `text` of `kind`; `oldText` receives its previous text. With
    // `replace` every other part of that kind goes and the part is marked as replacing the
    // statement's own clause; otherwise an empty text removes the part.
    virtual void SetPart(int kind, const QString& name, QString& oldText, bool replace,
                         const QString& text);
    // The nearest parts list of `kind` from this fragment up through its owners.
    virtual TQelStringList* FindPartsList(int kind);
    virtual bool GetModified() const;
    virtual QString GetModSql() const;
    virtual QString GetTraceString() const;

protected:
    void InitFromSql(const QString& sql);
    void InitFromTokens(TQelTokenList* list, int from, int to);
    void DeleteFragments();
    // The fragment's text as rebuilt pieces use it (a line end after a closing "--" comment).
    QString SourceText() const;
    // Text of tokens from..to with the same care; empty when from > to.
    QString RangeText(int from, int to) const;
    bool IsComment(int index) const;
    // Index of the first token at or after `index` (up to TokenTo) that is not a comment.
    int SkipComments(int index) const;
    static void Join(QString& result, const QString& piece, const QString& delimiter);
    static const TObject* ReplaceMark();

private:
    QString sql_;
    TQelTokenPos position_;
    TQelTokenList* tokenList_ = nullptr;
    std::unique_ptr<TQelTokenList> ownTokenList_;
    int tokenFrom_ = -1;
    int tokenTo_ = -1;
    QString delimiter_;
    TQelStringList conditions_;
    TQelStringList sortItems_;
};

class TQelParsedSQLCTE : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

class TQelParsedSQLFlds : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

class TQelParsedSQLSelectFlds : public TQelParsedSQLFlds {
    Q_OBJECT
public:
    using TQelParsedSQLFlds::TQelParsedSQLFlds;
};

class TQelParsedSQLGroupBy : public TQelParsedSQLFlds {
    Q_OBJECT
public:
    using TQelParsedSQLFlds::TQelParsedSQLFlds;
};

class TQelParsedSQLOrderBy : public TQelParsedSQLFlds {
    Q_OBJECT
public:
    using TQelParsedSQLFlds::TQelParsedSQLFlds;
    QString GetModSql() const override;
};

class TQelParsedSQLTabs : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

class TQelParsedSQLConds : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

class TQelParsedSQLWhere : public TQelParsedSQLConds {
    Q_OBJECT
public:
    using TQelParsedSQLConds::TQelParsedSQLConds;
    QString GetModSql() const override;
};

class TQelParsedSQLHaving : public TQelParsedSQLConds {
    Q_OBJECT
public:
    using TQelParsedSQLConds::TQelParsedSQLConds;
};

class TQelParsedSQLPlan : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

class TQelParsedSQLRows : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;
};

// A SELECT (or one member of a UNION) split into its clauses.
class TQelParsedSQLSelect : public TQelParsedSQLBase {
    Q_OBJECT
    Q_PROPERTY(int UnionCount READ UnionCount STORED false)
    Q_PROPERTY(bool UnionSelect READ UnionSelect STORED false)
    Q_PROPERTY(bool UnionAll READ UnionAll STORED false)
    Q_PROPERTY(int First READ First STORED false)
    Q_PROPERTY(int Skip READ Skip STORED false)

public:
    using TQelParsedSQLBase::TQelParsedSQLBase;

    TQelParsedSQLCTE* CTE() const noexcept { return cte_; }
    TQelParsedSQLSelectFlds* Select() const noexcept { return select_; }
    TQelParsedSQLTabs* From() const noexcept { return from_; }
    TQelParsedSQLWhere* Where() const noexcept { return where_; }
    TQelParsedSQLGroupBy* GroupBy() const noexcept { return groupBy_; }
    TQelParsedSQLHaving* Having() const noexcept { return having_; }
    TQelParsedSQLPlan* Plan() const noexcept { return plan_; }
    TQelParsedSQLOrderBy* OrderBy() const noexcept { return orderBy_; }
    TQelParsedSQLRows* Rows() const noexcept { return rows_; }
    int UnionCount() const { return GetUnionCount(); }
    // Raises EQelParser "GetUnionMember: Index out of bounds." outside 0..UnionCount-1.
    TQelParsedSQLSelect* UnionMember(int index) const;
    bool UnionSelect() const noexcept { return unionSelect_; }
    bool UnionAll() const noexcept { return unionAll_; }
    int First() const noexcept { return first_; }
    int Skip() const noexcept { return skip_; }

    // Raises "TQelParsedSQLSelect.Analyze error: No select fields found in "<Sql>"" or
    // "... No select tables found in ...".
    void Analyze() override;
    // Kind 0 goes to WHERE, kind 1 to ORDER BY (each made, empty, when the statement has none).
    void SetPart(int kind, const QString& name, QString& oldText, bool replace,
                 const QString& text) override;
    QString GetModSql() const override;
    virtual int GetUnionCount() const;

private:
    void Reset();

    TQelParsedSQLCTE* cte_ = nullptr;
    TQelParsedSQLSelectFlds* select_ = nullptr;
    TQelParsedSQLTabs* from_ = nullptr;
    TQelParsedSQLWhere* where_ = nullptr;
    TQelParsedSQLGroupBy* groupBy_ = nullptr;
    TQelParsedSQLHaving* having_ = nullptr;
    TQelParsedSQLPlan* plan_ = nullptr;
    TQelParsedSQLOrderBy* orderBy_ = nullptr;
    TQelParsedSQLRows* rows_ = nullptr;
    QList<TQelParsedSQLSelect*> unions_;
    bool unionSelect_ = false;
    bool unionAll_ = false;
    int first_ = -1;
    int skip_ = -1;
    // Last token before the first clause keyword (leading comments, "UNION ALL"); -1 when none.
    int prefixTo_ = -1;
};

// The parsed form of a whole statement. Statements that do not begin with WITH or SELECT
// (leading comments aside) have no SELECT object: parts set on them are ignored and their
// ModSql is their text.
class TQelParsedSQL : public TQelParsedSQLBase {
    Q_OBJECT
public:
    using TQelParsedSQLBase::TQelParsedSQLBase;

    // Tokenises and analyses `sql`; raises EQelParser (nothing is left of the object then).
    static TQelParsedSQL* Create(QObject* owner, const QString& sql) {
        return CreateFromSql<TQelParsedSQL>(owner, sql);
    }

    TQelParsedSQLSelect* SelectSql() const noexcept { return selectSql_; }
    TQelParsedSQLSelect* SqlObject() const { return GetSqlObject(); }

    void Analyze() override;
    void SetPart(int kind, const QString& name, QString& oldText, bool replace,
                 const QString& text) override;
    virtual TQelParsedSQLSelect* GetSqlObject() const;

private:
    TQelParsedSQLSelect* selectSql_ = nullptr;
};
