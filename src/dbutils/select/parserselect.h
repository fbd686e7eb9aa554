#pragma once
// Module parserselect: the scanner, parser and object model of the SELECT analysis.
//
// TSelectLexer turns statement text into tokens (codes below); TSelectParser checks one Firebird
// SELECT statement against the grammar and builds a small tree that keeps only what later code
// needs: the WITH items, the select list of the first query block (column references
// and aliases) and its FROM list (tables, selectable procedures with their arguments, derived
// tables). TSelectExpr turns the tree into selected-field, selected-table and procedure-parameter
// descriptors, reading column lists from the Firebird catalog through a TParserQuery.
//
// Every object of a parse lives in the parser's owner list until the next Reset or the parser's
// destruction. One parse at a time per parser: ParseSelect serialises the process-wide scanner and
// parser with SelectParserLock().
//
// Failures raise Exception (ESelectParserError for the scanner's and parser's own, with the
// position of the offending token): "syntax error", "yyparse stack overflow" (nesting too deep),
// "LexLib: ..." from the scanner, and the texts of the extraction operations.

#include "dbutils/select/parserobjects.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>
#include <span>
#include <vector>

class QIODevice;
class TSelectParser;

// Token codes. 0 is the end of the input, 1 to 255 a single character (its byte value), 257 + i
// the keyword at position i of SelectKeywordTable(); "||" is KW_CONCATENATE.
enum TSelectToken : int {
    KW_ABS = 257,
    KW_ACOS,
    KW_ALL,
    KW_ALTER,
    KW_AND,
    KW_AS,
    KW_ASC,
    KW_ASCII_CHAR,
    KW_ASCII_VAL,
    KW_ASIN,
    KW_ATAN,
    KW_ATAN2,
    KW_AVG,
    KW_BETWEEN,
    KW_BIGINT,
    KW_BIN_AND,
    KW_BIN_OR,
    KW_BIN_SHL,
    KW_BIN_SHR,
    KW_BIN_XOR,
    KW_BIT_LENGTH,
    KW_BLOB,
    KW_BOTH,
    KW_BY,
    KW_CASE,
    KW_CAST,
    KW_CEIL,
    KW_CHAR,
    KW_CHAR_LENGTH,
    KW_CHARACTER,
    KW_CHARACTER_LENGTH,
    KW_COALESCE,
    KW_COLLATE,
    KW_COLUMN,
    KW_CONCATENATE,
    KW_CONTAINING,
    KW_COS,
    KW_COSH,
    KW_COT,
    KW_COUNT,
    KW_CROSS,
    KW_CURRENT_CONNECTION,
    KW_CURRENT_DATE,
    KW_CURRENT_ROLE,
    KW_CURRENT_TIME,
    KW_CURRENT_TIMESTAMP,
    KW_CURRENT_TRANSACTION,
    KW_CURRENT_USER,
    KW_DATE,
    KW_DATEADD,
    KW_DATEDIFF,
    KW_DAY,
    KW_DB_KEY,
    KW_DEC,
    KW_DECIMAL,
    KW_DECODE,
    KW_DELETING,
    KW_DESC,
    KW_DISTINCT,
    KW_DOUBLE,
    KW_ELSE,
    KW_END,
    KW_ESCAPE,
    KW_EXISTS,
    KW_EXP,
    KW_EXTRACT,
    KW_FIRST,
    KW_FLOAT,
    KW_FLOOR,
    KW_FOR,
    KW_FROM,
    KW_FULL,
    KW_GDSCODE,
    KW_GEN_ID,
    KW_GEN_UUID,
    KW_GROUP,
    KW_HASH,
    KW_HAVING,
    KW_HOUR,
    KW_IIF,
    KW_IN,
    KW_INDEX,
    KW_INNER,
    KW_INSERTING,
    KW_INT,
    KW_INTEGER,
    KW_IS,
    KW_JOIN,
    KW_LAST,
    KW_LEADING,
    KW_LEFT,
    KW_LIKE,
    KW_LIST,
    KW_LN,
    KW_LOCK,
    KW_LOG,
    KW_LOG10,
    KW_LONG,
    KW_LOWER,
    KW_LPAD,
    KW_MAX,
    KW_MAXVALUE,
    KW_MERGE,
    KW_MILLISECOND,
    KW_MIN,
    KW_MINUTE,
    KW_MINVALUE,
    KW_MOD,
    KW_MONTH,
    KW_NATIONAL,
    KW_NATURAL,
    KW_NCHAR,
    KW_NEXT,
    KW_NOT,
    KW_NULL,
    KW_NULLIF,
    KW_NULLS,
    KW_NUMERIC,
    KW_OCTET_LENGTH,
    KW_OF,
    KW_ON,
    KW_OR,
    KW_ORDER,
    KW_OUTER,
    KW_OVERLAY,
    KW_PI,
    KW_PLACING,
    KW_PLAN,
    KW_POSITION,
    KW_POWER,
    KW_PRECISION,
    KW_RAND,
    KW_REAL,
    KW_RECURSIVE,
    KW_REPLACE,
    KW_REVERSE,
    KW_RIGHT,
    KW_ROUND,
    KW_ROW_COUNT,
    KW_ROWS,
    KW_RPAD,
    KW_SECOND,
    KW_SEGMENT,
    KW_SELECT,
    KW_SET,
    KW_SIGN,
    KW_SIN,
    KW_SINGULAR,
    KW_SINH,
    KW_SIZE,
    KW_SKIP,
    KW_SMALLINT,
    KW_SORT,
    KW_SQLCODE,
    KW_SQRT,
    KW_STARTING,
    KW_SUB_TYPE,
    KW_SUBSTRING,
    KW_SUM,
    KW_TAN,
    KW_TANH,
    KW_THEN,
    KW_TIME,
    KW_TIMESTAMP,
    KW_TO,
    KW_TRAILING,
    KW_TRIM,
    KW_TRUNC,
    KW_TYPE,
    KW_UNION,
    KW_UPDATING,
    KW_UPPER,
    KW_USER,
    KW_USING,
    KW_UPDATE,
    KW_VALUE,
    KW_VARCHAR,
    KW_VARYING,
    KW_WEEK,
    KW_WEEKDAY,
    KW_WHEN,
    KW_WHERE,
    KW_WITH,
    KW_YEAR,
    KW_YEARDAY,
    KW_EQL,     // 442 "="
    KW_NEQ,     // "<>"
    KW_GTR,     // ">"
    KW_LSS,     // "<"
    KW_GEQ,     // ">="
    KW_LEQ,     // "<="
    KW_NOT_GTR, // "!>"
    KW_NOT_LSS, // "!<"
    KW_SYMBOL,  // 450 identifier (value: TParserVar with the name)
    KW_NUMBER,  // unsigned integer
    KW_FLOAT_NUMBER,
    KW_INTRODUCER, // character-set introducer (_WIN1252)
    KW_STRING,
    KW_VARIABLE, // 455 named parameter (value: TParserVar with the name)
};

// The 185 keywords in token order (upper case).
std::span<const char* const> SelectKeywordTable();

// A failure of the scanner or the parser; Line() and Column() (1-based, characters) locate the
// token being read (0 when unknown). The message carries no position.
class ESelectParserError : public Exception {
public:
    ESelectParserError(const QString& message, int line, int column)
        : Exception(message), line_(line), column_(column) {}
    const char* ClassName() const noexcept override { return "ESelectParserError"; }
    bool InheritsFrom(const char* className) const noexcept override {
        return qstrcmp(className, "ESelectParserError") == 0 || Exception::InheritsFrom(className);
    }
    int Line() const noexcept { return line_; }
    int Column() const noexcept { return column_; }

private:
    int line_;
    int column_;
};

// Common base of the scanner and the parser.
class TLexerParserBase : public TObject {
    QEL_TOBJECT(TLexerParserBase, TObject)
public:
    explicit TLexerParserBase(TObject* userData = nullptr) : UserData(userData) {}
    // Scanner: the next token's code. Parser: runs the parse, 0 when accepted.
    virtual int Execute() = 0;

    TObject* UserData; // not owned
};

// The scanner: reads the input stream as bytes (UTF-8 text), line by line. Identifiers and named
// parameters come as new TParserVar values in the parser's owner list (unquoted ones upper-cased);
// words of the keyword table are never identifiers. Only "/*...*/" comments exist.
class TSelectLexer : public TLexerParserBase {
    QEL_TOBJECT(TSelectLexer, TLexerParserBase)
public:
    TSelectLexer();
    ~TSelectLexer() override;

    // Starts a fresh input: line count 0, empty buffers, normal condition.
    void Attach(TSelectParser* parser, QIODevice* input, QIODevice* output);
    // The next token's code; its value goes to the parser (SetTokenValue). At the end of the
    // input: 0, and the state is cleared as Attach does.
    int Execute() override;

    int LineCount() const noexcept { return lineCount_; }
    // Position of the first character of the last token returned.
    int TokenLine() const noexcept { return tokenLine_; }
    int TokenColumn() const noexcept { return tokenColumn_; }

    // Lines and tokens have no length limit of their own; this bound only keeps a runaway
    // input from exhausting memory (about 5 bytes per character of a line, 12 per character of
    // a token are held while it is scanned). Past it: "LexLib: line <n> is longer than <max>
    // characters" or "LexLib: token at line <n> is longer than <max> characters".
    static constexpr qsizetype kDefaultMaxLength = qsizetype(1) << 24;
    qsizetype MaxLength() const noexcept { return maxLength_; }
    void SetMaxLength(qsizetype value) noexcept { maxLength_ = value; }

private:
    struct Char {
        char c;
        int line;
        int column;
    };
    void ClearState();
    Char ReadChar();
    // Cuts the next line from the input; false at its end.
    bool NextLine();
    void UnreadChar(const Char& ch);
    [[noreturn]] void Fail(const QString& message) const;

    TSelectParser* parser_ = nullptr;
    QIODevice* input_ = nullptr;
    QIODevice* output_ = nullptr;
    int lineCount_ = 0;
    int endColumn_ = 1;
    QByteArray pending_; // input not yet cut into lines
    qsizetype pendingPos_ = 0;
    std::vector<char> lineChars_; // the current line, without its end
    std::vector<int> lineColumns_;
    size_t linePos_ = 0;       // next character of the current line
    bool lineEndDue_ = false;  // the current line's "\n" is still to be read
    std::vector<Char> buffer_; // characters taken back, next one last
    std::vector<Char> text_;   // characters of the current match
    std::vector<char> tokenBytes_;
    qsizetype maxLength_ = kDefaultMaxLength;
    bool inComment_ = false;
    int tokenLine_ = 0;
    int tokenColumn_ = 0;
};

class TSelectExpr;

namespace qel::detail {
class SelectGrammar;
} // namespace qel::detail

// The parser. Created once with its keyword table and scanner, then Reset for every statement.
class TSelectParser : public TLexerParserBase {
    QEL_TOBJECT(TSelectParser, TLexerParserBase)
public:
    TSelectParser(TObject* userData, std::span<const char* const> keywords, TSelectLexer* lexer,
                  QIODevice* input, QIODevice* output);
    ~TSelectParser() override;

    // Destroys the objects of the previous parse and attaches the scanner to the new streams.
    void Reset(TObject* userData, TSelectLexer* lexer, QIODevice* input, QIODevice* output);
    // Parses the whole input; returns 0 when accepted, raises otherwise.
    int Execute() override;
    // The statement's tree after a successful Execute (stale after a Reset or a failure).
    TSelectExpr* ParseResult() const noexcept { return parseResult_; }

    // For the scanner.
    TParserOwnerList& Objects() noexcept { return objects_; }
    const TStringList& Keywords() const noexcept { return keywords_; }
    // Position in the keyword list of an upper-case word, -1 when it is no keyword.
    int KeywordIndex(const QByteArray& upperWord) const {
        return keywordIndex_.value(upperWord, -1);
    }
    void SetTokenValue(TParserVar* value) noexcept { tokenValue_ = value; }
    TParserVar* TokenValue() const noexcept { return tokenValue_; }

    // Nesting beyond this raises "yyparse stack overflow".
    static constexpr int kMaxDepth = 1024;

private:
    friend class qel::detail::SelectGrammar;

    TSelectLexer* lexer_;
    TStringList keywords_;
    QHash<QByteArray, int> keywordIndex_;
    TParserOwnerList objects_;
    TParserVar* tokenValue_ = nullptr;
    TSelectExpr* parseResult_ = nullptr;
};

// ---- Object model ----------------------------------------------------------------------------

// What the parse gives every FROM item: the query that reads the catalog (owned or borrowed).
class TSelectParserUserData : public TObject {
    QEL_TOBJECT(TSelectParserUserData, TObject)
public:
    // A TParserIBQuery of its own over `transaction`.
    explicit TSelectParserUserData(TIBTransaction* transaction);
    explicit TSelectParserUserData(std::unique_ptr<TParserQuery> query);
    // Borrows `query`, which must outlive this object.
    explicit TSelectParserUserData(TParserQuery* query);
    ~TSelectParserUserData() override;

    TParserQuery* Query() const noexcept { return query_; }

private:
    std::unique_ptr<TParserQuery> ownedQuery_;
    TParserQuery* query_;
};

class TQuerySpec;

// A select expression: its WITH items and its first query block. The three descriptor
// lists are computed on first use, once each; an index outside a list gives nullptr.
class TSelectExpr : public TParserBaseObject {
    QEL_TOBJECT(TSelectExpr, TParserBaseObject)
public:
    TSelectExpr(TParserObjectList* withList, TQuerySpec* querySpec)
        : withList_(withList), querySpec_(querySpec) {}

    TParserObjectList* WithList() const noexcept { return withList_; }
    TQuerySpec* QuerySpec() const noexcept { return querySpec_; }

    int SelectedFieldCount();
    const TQelvoFieldDesc* GetSelectedField(int index);
    int SelectedTableCount();
    const TQelvoTableDesc* GetSelectedTable(int index);
    int ProcParamCount();
    const TQelvoFieldDesc* GetProcParam(int index);

    void ComputeSelectedFields();
    void ComputeSelectedTables();
    void ComputeProcParams();

private:
    TParserObjectList* withList_;
    TQuerySpec* querySpec_;
    TQelvoFieldDescList selectedFields_;
    TQelvoTableDescList selectedTables_;
    TQelvoFieldDescList procParams_;
    bool fieldsComputed_ = false;
    bool tablesComputed_ = false;
    bool procParamsComputed_ = false;
};

class TTablePrimary;

// A NATURAL join or a join with USING: the engine gives each join column once, where the left
// operand has it, and leaves it out of the right operand's columns. The operands are runs of the
// FROM list: the left one from `leftFirst` up to the item before `rightFirst`, the right one from
// `rightFirst` to `rightLast`.
class TJoinStep : public TParserBaseObject {
    QEL_TOBJECT(TJoinStep, TParserBaseObject)
public:
    enum Kind { Inner, Left, Right, Full };
    TJoinStep(TTablePrimary* leftStart, TTablePrimary* rightStart, TTablePrimary* rightEnd,
              Kind joinKind, bool isNatural, QStringList usingColumns)
        : leftFirst(leftStart), rightFirst(rightStart), rightLast(rightEnd), kind(joinKind),
          natural(isNatural), columns(std::move(usingColumns)) {}

    TTablePrimary* leftFirst;
    TTablePrimary* rightFirst;
    TTablePrimary* rightLast;
    Kind kind;
    bool natural;
    QStringList columns; // the USING list (empty for NATURAL)
};

// One query block: select list (nullptr for "*") and FROM list of TTablePrimary.
class TQuerySpec : public TParserBaseObject {
    QEL_TOBJECT(TQuerySpec, TParserBaseObject)
public:
    TQuerySpec(TParserObjectList* selectList, TParserObjectList* fromList,
               std::vector<TJoinStep*> joinSteps = {})
        : selectList_(selectList), fromList_(fromList), joinSteps_(std::move(joinSteps)) {}

    TParserObjectList* SelectList() const noexcept { return selectList_; }
    TParserObjectList* FromList() const noexcept { return fromList_; }

    // Appends one descriptor per output column (a qualifier.* or "*" expands to every column of
    // the FROM item); true.
    bool AddSelectedFields(TQelvoFieldDescList& list, const TParserObjectList* withList);
    // The FROM item a column comes from (both outputs empty when none is found).
    void GetTableForField(const QString& fieldName, const QString& qualifier,
                          const TParserObjectList* withList, QString& tableName,
                          QString& aliasTableName);

private:
    // The columns "*" gives over FROM items first..last, NATURAL and USING joins merged.
    void ExpandRange(int first, int last, TQelvoFieldDescList& list,
                     const TParserObjectList* withList);
    int FromIndex(const TTablePrimary* table) const;

    TParserObjectList* selectList_;
    TParserObjectList* fromList_;
    std::vector<TJoinStep*> joinSteps_;
};

class TWithItem : public TParserBaseObject {
    QEL_TOBJECT(TWithItem, TParserBaseObject)
public:
    TWithItem(const QString& aliasName, TParserObjectList* derivedColumnList,
              TSelectExpr* selectExpr)
        : aliasName_(aliasName), derivedColumnList_(derivedColumnList), selectExpr_(selectExpr) {}

    const QString& AliasName() const noexcept { return aliasName_; }
    TParserObjectList* DerivedColumnList() const noexcept { return derivedColumnList_; }
    TSelectExpr* SelectExpr() const noexcept { return selectExpr_; }

private:
    QString aliasName_;
    TParserObjectList* derivedColumnList_;
    TSelectExpr* selectExpr_;
};

class TColumnName;

// A select-list entry (or a name of a derived column list, then without value).
class TSelectItem : public TParserBaseObject {
    QEL_TOBJECT(TSelectItem, TParserBaseObject)
public:
    // `value` is kept only when it is a TColumnName.
    TSelectItem(TParserBaseObject* value, const QString& aliasName);

    TColumnName* Value() const noexcept { return value_; }
    const QString& AliasName() const noexcept { return aliasName_; }

private:
    TColumnName* value_;
    QString aliasName_;
};

// A column reference; ColumnName is empty for qualifier.*.
class TColumnName : public TParserBaseObject {
    QEL_TOBJECT(TColumnName, TParserBaseObject)
public:
    TColumnName(const QString& aliasTableName, const QString& columnName)
        : aliasTableName_(aliasTableName), columnName_(columnName) {}

    const QString& AliasTableName() const noexcept { return aliasTableName_; }
    const QString& ColumnName() const noexcept { return columnName_; }

private:
    QString aliasTableName_;
    QString columnName_;
};

// A named parameter used as a value.
class TVariable : public TParserBaseObject {
    QEL_TOBJECT(TVariable, TParserBaseObject)
public:
    explicit TVariable(const QString& variableName) : variableName_(variableName) {}
    const QString& VariableName() const noexcept { return variableName_; }

private:
    QString variableName_;
};

// One FROM item: a derived table (SelectExpr set, no TableName) or a table, view, selectable
// procedure or WITH item (TableName set). `userData` must be a TSelectParserUserData; its query
// is borrowed for the catalog reads.
class TTablePrimary : public TParserIBDBObject {
    QEL_TOBJECT(TTablePrimary, TParserIBDBObject)
public:
    TTablePrimary(TObject* userData, TSelectExpr* selectExpr, const QString& tableName,
                  const QString& correlationName, TParserObjectList* columnList,
                  TParserObjectList* procParamList);

    TSelectExpr* SelectExpr() const noexcept { return selectExpr_; }
    const QString& TableName() const noexcept { return tableName_; }
    const QString& CorrelationName() const noexcept { return correlationName_; }
    TParserObjectList* ColumnList() const noexcept { return columnList_; }
    TParserObjectList* ProcParamList() const noexcept { return procParamList_; }

    // Appends every column of this item (from its column list, its inner select, a WITH item
    // of `withList`, or the catalog); true.
    bool GetFullSelectFields(TQelvoFieldDescList& list, const TParserObjectList* withList);
    // For a procedure called with arguments, appends one descriptor per input parameter (named
    // after the argument when that is a variable); true when it read the catalog.
    bool GetProcParams(TQelvoFieldDescList* list);

private:
    TSelectExpr* selectExpr_;
    QString tableName_;
    QString correlationName_;
    TParserObjectList* columnList_;
    TParserObjectList* procParamList_;
};

// ---- Analysis of one statement ---------------------------------------------------------------

// The SELECT-parser lock: held for one whole analysis (recursive, so a caller may hold it around
// ParseSelect to check the result under the same lock). A standard mutex, whose hand-over between
// threads the thread sanitizer can follow.
std::recursive_mutex& SelectParserLock();

// Analyses `sql` with the process-wide scanner and parser under SelectParserLock() and fills the
// lists (emptied first; procParams only when given) with copies of the result's descriptors;
// every selected field gets a unique Name (its alias, else its column, with 1, 2, ... appended on
// repetition). False when a list is missing, the statement does not begin with SELECT, or the
// analysis fails: the failure is traced, the lists are emptied and its message goes to
// `failureMessage`. The query's transaction must be active: the catalog is read through it.
bool ParseSelect(const QString& sql, TParserQuery* query, TQelvoFieldDescList* selectedFields,
                 TQelvoTableDescList* selectedTables, TQelvoFieldDescList* procParams,
                 QString* failureMessage = nullptr);
