#pragma once
// Module qelsqltokens: a general tokenizer driven by token types described with regular
// expressions (rtl/regexpr.h syntax). The parsed SQL statement (qelsqlparser.h) and the template
// engine of the web services build on it and walk the tokens themselves.
//
// Tokenizing a text: at each place the types of `TokenTypes` are tried in order and the first
// match wins; when none matches, the operator type's pattern (white space in group 1, then the
// operators, longest first) is searched from there: text skipped before it becomes an "UNKNOWN"
// token, the operator a token of the operator type, white space a token only with
// `ReturnWhitespaceTokens`. Bracket pairs of `LevelTokens` are then linked and every token
// records the nesting depth of each opener kind (`Levels`).
//
// Positions: a token's `Position()` is 1-based (row, column, byte: `Pos` and `Col` count UTF-8
// bytes, a line feed starts a new row); `Offset()` is the 0-based QString index of its `Value`
// in the list's `InputString`.
//
// Matching details callers rely on:
//  - Patterns match only where the attempt starts (anchored), whether or not they begin with "^".
//  - A start or end pattern written "(...)" (more than one character) is a raw regular expression;
//    any other value is literal text.
//  - Escape lines "name=value" (the name ends at the first "=" outside double quotes): inside a
//    delimited token, or in `Normalize`, the name stands for the value; an empty value keeps the
//    one character that follows the name (so "\=" lets "\'" stand inside a '...' token).
//  - Token texts are compared ignoring case by `FindTokens`/`FindToken` (searched sequences) and
//    exactly by the bracket matching (`LevelTokens`).
// Removing a token type that tokens still refer to leaves them dangling: clear the tokens first.
// One thread at a time per list.

#include "base/qelclassesbase.h"
#include "platform/rtl/regexpr.h"
#include "platform/rtl/tobject.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <bitset>
#include <memory>
#include <vector>

class TIBTransaction;
class TQelToken;
class TQelTokenList;

namespace qel::detail {
class FirstCharsParser;
} // namespace qel::detail

// Where a token starts: 1-based row, column and byte position in the tokenised text.
struct TQelTokenPos {
    int Row = 1;
    int Col = 1;
    int Pos = 1;
    friend bool operator==(const TQelTokenPos&, const TQelTokenPos&) = default;
};

// Error of the tokenizers and of the parsed statement: the message as given, plus the position
// where the failing match started ((1, 1, 1) unless given).
class EQelParser : public ERegExpr {
public:
    explicit EQelParser(const QString& message) : ERegExpr(message) {}
    EQelParser(const QString& message, const TQelTokenPos& position)
        : ERegExpr(message), position_(position) {}
    static EQelParser CreatePos(const QString& message, const TQelTokenPos& position) {
        return EQelParser(message, position);
    }
    const TQelTokenPos& Position() const noexcept { return position_; }

    const char* ClassName() const noexcept override { return "EQelParser"; }
    bool InheritsFrom(const char* className) const noexcept override {
        return qstrcmp(className, "EQelParser") == 0 || ERegExpr::InheritsFrom(className);
    }

private:
    TQelTokenPos position_;
};

// Which first characters a pattern can start a match with (a conservative over-estimate: when
// in doubt, any). Lets the tokenizer skip regular-expression runs that cannot match.
class TQelFirstChars {
public:
    static TQelFirstChars Any() { return TQelFirstChars(); }
    static TQelFirstChars ForPattern(const QString& pattern);
    static TQelFirstChars ForLiteral(const QString& literal);
    bool Accepts(QChar c) const noexcept {
        const char16_t u = c.unicode();
        return any_ || (u < 128 ? ascii_.test(u) : nonAscii_);
    }
    bool IsAny() const noexcept { return any_; }

private:
    friend class qel::detail::FirstCharsParser;
    std::bitset<128> ascii_;
    bool nonAscii_ = true;
    bool any_ = true;
};

// A pattern of a token type (internal). Matches with TRegExpr's meaning; when the text passes a
// UTF-16 check once (the matcher keeps a reference to the text it checked), plain patterns run
// on PCRE directly without the check PCRE otherwise repeats over the whole rest of the text on
// every call, which would make tokenizing a long text quadratic. Patterns that need TRegExpr's
// own conventions beyond a leading "^" or "(?-g)" always go through TRegExpr.
class TQelPatternMatcher {
public:
    // Raises ERegExpr for a pattern that does not compile; an empty pattern matches nothing.
    void SetPattern(const QString& pattern);
    bool IsSet() const noexcept { return set_; }
    // Length of the match starting exactly at `offset`; -1 without one.
    int MatchAt(const QString& text, int offset);
    // First match from `offset` on: its index, length and the length of group 1 (-1 when the
    // group did not take part).
    bool Search(const QString& text, int offset, int& pos, int& length, int& group1Length);

private:
    bool UseDirect(const QString& text);

    TRegExpr re_;
    QRegularExpression direct_;
    bool hasDirect_ = false;
    bool set_ = false;
    QString checked_;
    bool checkedValid_ = false;
};

// A kind of token. Tokens matched by a type go to its `TokenList`, or, without one, to a list
// of the type's own (`OwnTokens`).
class TQelTokenType : public TObject {
    QEL_TOBJECT(TQelTokenType, TObject)
public:
    explicit TQelTokenType(TQelTokenList* tokenList = nullptr);
    // `escapes` is a comma text of "name=value" lines.
    TQelTokenType(TQelTokenList* tokenList, const QString& name, const QString& startPattern,
                  const QString& endPattern, const QString& escapes, const QString& pattern,
                  TQelCharCase charCase);
    TQelTokenType(const TQelTokenType&) = delete;
    TQelTokenType& operator=(const TQelTokenType&) = delete;
    ~TQelTokenType() override;

    TQelTokenList* TokenList() const noexcept { return tokenList_; }
    void SetTokenList(TQelTokenList* list) noexcept { tokenList_ = list; }
    const QString& Name() const noexcept { return name_; }
    void SetName(const QString& name) { name_ = name; }
    // The stored patterns: raw expressions without their parentheses, literal text escaped.
    const QString& StartPattern() const noexcept { return startPattern_; }
    virtual void SetStartPattern(const QString& value);
    const QString& EndPattern() const noexcept { return endPattern_; }
    virtual void SetEndPattern(const QString& value);
    TQelStringList* Escapes();
    const TQelStringList* Escapes() const { return escapes_.get(); }
    const QString& Pattern() const noexcept { return pattern_; }
    // Raises ERegExpr for a pattern that does not compile.
    virtual void SetPattern(const QString& value);
    TQelCharCase CharCase() const noexcept { return charCase_; }
    void SetCharCase(TQelCharCase value) noexcept { charCase_ = value; }
    QString TraceString() const { return GetTraceString(); }

    // Delimited match at `offset` (start and end patterns); the new token or null. With `whole`
    // the token must end where the text ends.
    virtual TQelToken* MatchStartEnd(const QString& text, int offset, bool whole);
    virtual QString GetTraceString() const;
    // Name, patterns and escapes emptied, char case ccNone.
    virtual void Clear();
    // True when the type can match nothing (no start/end pair and no pattern).
    virtual bool IsEmpty() const;
    // MatchStartEnd, else the pattern at `offset`; the new token (added to its list) or null.
    virtual TQelToken* MatchAt(const QString& text, int offset, bool whole);
    TQelToken* MatchAt(const QString& text, bool whole = false) { return MatchAt(text, 0, whole); }
    // Escapes replaced, then the char case applied.
    virtual QString Normalize(const QString& text) const;
    virtual void Assign(const TQelTokenType& source);
    // A new type of the same class, assigned from this one, matching into `tokenList`.
    virtual std::unique_ptr<TQelTokenType> Clone(TQelTokenList* tokenList) const;

    // The list of tokens matched while the type has no `TokenList` (created on first use).
    TQelTokenList* OwnTokens();

protected:
    // A new token of this type at `offset` of the text, in the list tokens go to, at that list's
    // current position.
    TQelToken* NewToken(int offset);
    // Replaces escapes in text[from, to) into `out`; stops early at the first character accepted
    // by `stop` (returns that index), else returns `to`.
    int ReplaceEscapes(const QString& text, int from, int to, QString& out,
                       const TQelFirstChars* stop) const;
    QString ApplyCase(const QString& text) const;

private:
    struct Escape {
        QString name;
        QString value;
    };
    const std::vector<Escape>& ParsedEscapes() const;
    // Length of the end match at `pos`, -1 when the end pattern does not match there.
    int EndMatchAt(const QString& text, int pos);
    static void SetDelimiterPattern(const QString& value, QString& stored, QString& literal,
                                    bool& isLiteral, TQelPatternMatcher& re, TQelFirstChars& first);

    TQelTokenList* tokenList_ = nullptr;
    QString name_;
    QString startPattern_, endPattern_, pattern_;
    QString startLiteral_, endLiteral_;
    bool startIsLiteral_ = false, endIsLiteral_ = false;
    TQelPatternMatcher startRe_, endRe_, patternRe_;
    TQelFirstChars startFirst_, endFirst_, patternFirst_;
    std::unique_ptr<TQelStringList> escapes_;
    mutable std::vector<Escape> parsedEscapes_;
    mutable QString escapeFirstChars_;
    mutable bool escapesDirty_ = true;
    TQelCharCase charCase_ = ccNone;
    std::unique_ptr<TQelTokenList> ownTokens_;
};

// Operators and white space of a token list. `Ops` is sorted in descending order (duplicates
// ignored), so an operator is tried before any shorter one it begins with; `Pattern` is always
// "(" + WhitespacePattern + ")" followed by "|" and each escaped operator.
class TQelTokenTypeOps : public TQelTokenType {
    QEL_TOBJECT(TQelTokenTypeOps, TQelTokenType)
public:
    explicit TQelTokenTypeOps(TQelTokenList* tokenList = nullptr);
    // `ops` is a comma text; `whitespaceChars` the white-space characters ("(...)": a raw
    // expression instead).
    TQelTokenTypeOps(TQelTokenList* tokenList, const QString& name, const QString& ops,
                     const QString& whitespaceChars, TQelCharCase charCase);

    // Changing the list rebuilds `OpsPattern` and `Pattern`.
    TQelStringList* Ops() { return ops_.get(); }
    const TQelStringList* Ops() const { return ops_.get(); }
    const TQelStringList* OpsPattern() const { return opsPattern_.get(); }
    const QString& WhitespacePattern() const noexcept { return whitespacePattern_; }

    virtual void OpsChange();
    virtual void SetWhitespacePattern(const QString& value);
    virtual void RebuildPattern();
    void Assign(const TQelTokenType& source) override;
    std::unique_ptr<TQelTokenType> Clone(TQelTokenList* tokenList) const override;

    // First white space or operator from `offset` (anywhere after it): its index and length,
    // and whether it is white space. False when none (or only an empty match) is found.
    bool Search(const QString& text, int offset, int& pos, int& length, bool& whitespace);

private:
    // Length of white space (from `whitespaceChars_`) or of the first operator, in pattern order,
    // starting at `offset`; 0 when neither starts there.
    int LiteralAt(const QString& text, int offset, bool& whitespace) const;

    std::unique_ptr<TQelStringList> ops_;
    std::unique_ptr<TQelStringList> opsPattern_;
    QString whitespacePattern_;
    // The white-space characters when the pattern was made from characters, else empty.
    QString whitespaceChars_;
    // Operators by their first character, in `Ops` order.
    QHash<QChar, QStringList> opsByFirst_;
    TQelPatternMatcher searchRe_;
};

// Identifiers of SQL: marks reserved words (Attributes bit 0) and keywords (bit 1), compared
// ignoring case; quoted identifiers are never marked. The word lists are the Firebird lists, built
// on first access; until a caller touches them the look-ups use shared tables.
class TQelSQLTokenType : public TQelTokenType {
    QEL_TOBJECT(TQelSQLTokenType, TQelTokenType)
public:
    using TQelTokenType::TQelTokenType;
    ~TQelSQLTokenType() override;

    TQelStringList* ReservedWords();
    TQelStringList* Keywords();
    TIBTransaction* Transaction() const;
    void SetTransaction(TIBTransaction* transaction);

    TQelToken* MatchAt(const QString& text, int offset, bool whole) override;
    using TQelTokenType::MatchAt;
    void Assign(const TQelTokenType& source) override;
    std::unique_ptr<TQelTokenType> Clone(TQelTokenList* tokenList) const override;

    bool IsReservedWord(const QString& word) const;
    bool IsKeyword(const QString& word) const;

private:
    std::unique_ptr<TQelStringList> reservedWords_;
    std::unique_ptr<TQelStringList> keywords_;
    QPointer<QObject> transaction_;
};

enum : quint32 { qtaReservedWord = 1, qtaKeyword = 2 };

// One token of a TQelTokenList.
class TQelToken : public TObject {
    QEL_TOBJECT(TQelToken, TObject)
public:
    TQelToken() = default;
    TQelToken(const TQelToken&) = delete;
    TQelToken& operator=(const TQelToken&) = delete;
    // Unlinks its bracket partner.
    ~TQelToken() override;

    TQelTokenList* TokenList() const { return GetTokenList(); }
    // Index in its list, -1 outside one.
    int Index() const noexcept { return index_; }
    TQelTokenType* TokenType() const noexcept { return tokenType_; }
    void SetTokenType(TQelTokenType* type) noexcept { tokenType_ = type; }
    const QString& Value() const noexcept { return value_; }
    void SetValue(const QString& value) { value_ = value; }
    const QString& Token() const noexcept { return token_; }
    void SetToken(const QString& token) { token_ = token; }
    const QString& Prefix() const noexcept { return prefix_; }
    void SetPrefix(const QString& prefix) { prefix_ = prefix; }
    const QString& Postfix() const noexcept { return postfix_; }
    void SetPostfix(const QString& postfix) { postfix_ = postfix; }
    TQelToken* OpenToken() const noexcept { return openToken_; }
    TQelToken* CloseToken() const noexcept { return closeToken_; }
    bool IsWhitespace() const noexcept { return isWhitespace_; }
    void SetIsWhitespace(bool value) noexcept { isWhitespace_ = value; }
    quint32 Attributes() const noexcept { return attributes_; }
    void SetAttributes(quint32 value) noexcept { attributes_ = value; }
    // Free sorted list for callers (created on first use).
    TQelStringList* Info();
    bool HasInfo() const noexcept { return info_ != nullptr; }
    const TQelTokenPos& Position() const noexcept { return position_; }
    void SetPosition(const TQelTokenPos& position) noexcept { position_ = position; }
    int Offset() const noexcept { return offset_; }
    void SetOffset(int offset) noexcept { offset_ = offset; }
    QString TraceString() const { return GetTraceString(); }

    // Nesting depths at this token, one per opener text of the list's LevelTokens.
    int LevelCount() const noexcept { return int(levelDepths_.size()); }
    QString LevelName(int i) const { return levelNames_ ? levelNames_->at(i) : QString(); }
    int LevelDepth(int i) const { return levelDepths_.at(i); }
    // The depth of `opener` at this token; false when the token records none.
    bool LevelOf(const QString& opener, int& depth) const;
    // Replaces the recorded depths (names shared between the tokens of one list).
    void SetLevels(std::shared_ptr<const QStringList> names, const QVarLengthArray<int, 2>& depths);
    // The recorded depths as a named-value list (opener -> depth), made on first use.
    const TQelVarSL& Levels() const;

    virtual TQelTokenList* GetTokenList() const { return tokenList_; }
    virtual QString GetTraceString() const;
    // Links this closing bracket to its opener (and the opener back); a previous partner of
    // either is unlinked. Null unlinks.
    virtual void SetOpenToken(TQelToken* token);
    virtual void SetCloseToken(TQelToken* token);
    // Copies the texts, type, flags, attributes, info, position and levels; not the bracket
    // links (they belong to the source's list: TQelTokenList::Assign re-links its copies).
    virtual void Assign(const TQelToken& source);

private:
    friend class TQelTokenList;
    TQelTokenList* tokenList_ = nullptr;
    int index_ = -1;
    TQelTokenType* tokenType_ = nullptr;
    QString value_, token_, prefix_, postfix_;
    TQelToken* openToken_ = nullptr;
    TQelToken* closeToken_ = nullptr;
    bool isWhitespace_ = false;
    quint32 attributes_ = 0;
    std::unique_ptr<TQelStringList> info_;
    TQelTokenPos position_;
    int offset_ = 0;
    std::shared_ptr<const QStringList> levelNames_;
    QVarLengthArray<int, 2> levelDepths_;
    mutable std::unique_ptr<TQelVarSL> levels_;
};

// The token types of a list, owned, tried in list order. Adding a type points its TokenList
// at the owning list.
class TQelTokenTypes {
public:
    explicit TQelTokenTypes(TQelTokenList* owner) : owner_(owner) {}
    int Count() const noexcept { return int(items_.size()); }
    TQelTokenType* Items(int index) const { return items_.at(size_t(index)).get(); }
    TQelTokenType* Add(std::unique_ptr<TQelTokenType> type);
    TQelTokenType* Insert(int index, std::unique_ptr<TQelTokenType> type);
    void Delete(int index);
    void Clear() { items_.clear(); }
    int IndexOf(const TQelTokenType* type) const;
    // Builds a T(owner list, args...) and adds it.
    template <class T, class... Args> T* AddNew(Args&&... args) {
        auto type = std::make_unique<T>(owner_, std::forward<Args>(args)...);
        T* result = type.get();
        Add(std::move(type));
        return result;
    }

private:
    TQelTokenList* owner_;
    std::vector<std::unique_ptr<TQelTokenType>> items_;
};

// A level condition of a search: tokens whose depth of `Opener` equals `Depth`.
struct TQelLevelCond {
    QString Opener;
    int Depth = 0;
};
using TQelLevelFilter = QList<TQelLevelCond>;

// One searched token sequence and the first tokens of its matches.
class TQelTokenSearch {
public:
    TQelTokenSearch() = default;
    TQelTokenSearch(const QString& tokens, bool searchAll);

    TQelStringList* Tokens() { return &tokens_; }
    const TQelStringList* Tokens() const { return &tokens_; }
    const QList<TQelToken*>& TokensFound() const noexcept { return found_; }
    QList<TQelToken*>& TokensFound() noexcept { return found_; }
    int TokensFoundCount() const noexcept { return int(found_.size()); }
    // Raises EQelParser "TQelTokenSearch.GetTokenFound: index out of bounds (<i>)." outside.
    TQelToken* GetTokenFound(int index) const;
    bool SearchAll() const noexcept { return searchAll_; }
    void SetSearchAll(bool value) noexcept { searchAll_ = value; }
    void Assign(const TQelTokenSearch& source);
    QString TraceString() const;

private:
    TQelStringList tokens_;
    QList<TQelToken*> found_;
    bool searchAll_ = false;
};

class TQelTokenSearchList {
public:
    TQelTokenSearchList() = default;
    TQelTokenSearchList(const TQelTokenSearchList&) = delete;
    TQelTokenSearchList& operator=(const TQelTokenSearchList&) = delete;
    // Writes the trace line "TQelTokenSearchList(TQelTokenSearchList).Destroy".
    ~TQelTokenSearchList();

    // Adds a search for the comma text sequence; returns its index.
    int Add(const QString& tokens, bool searchAll);
    int Count() const noexcept { return int(items_.size()); }
    // Both raise EQelParser "TQelTokenSearchList.GetSearch: index out of bounds (<i>)." outside.
    TQelTokenSearch* GetSearch(int index) const;
    void SetSearch(int index, const TQelTokenSearch& search);
    // When set, a match drops every search before the matching one: the searches are found in
    // list order.
    bool Sorted() const noexcept { return sorted_; }
    void SetSorted(bool value) noexcept { sorted_ = value; }
    QString TraceString() const;

private:
    std::vector<std::unique_ptr<TQelTokenSearch>> items_;
    bool sorted_ = false;
};

class TQelTokenList : public TObject {
    QEL_TOBJECT(TQelTokenList, TObject)
public:
    // Empty: operator type "TTOPS" without operators or white space, type "UNKNOWN".
    TQelTokenList();
    // With the operator type built from these values (operators as a comma text).
    TQelTokenList(const QString& opsName, const QString& ops, const QString& whitespaceChars,
                  TQelCharCase charCase);
    TQelTokenList(const TQelTokenList&) = delete;
    TQelTokenList& operator=(const TQelTokenList&) = delete;
    ~TQelTokenList() override;

    // Tokens (the list owns them; pointers stay valid until the token is deleted).
    int Count() const noexcept { return int(tokens_.size()); }
    // Raise EQelParser "GetToken: Index out of bounds." / "SetToken: ..." outside 0..Count-1.
    virtual TQelToken* GetToken(int index) const;
    TQelToken* operator[](int index) const { return GetToken(index); }
    // Assigns `token` to the item at `index`.
    virtual void SetToken(int index, const TQelToken& token);
    TQelToken* Add();
    TQelToken* Insert(int index);
    void Delete(int index);
    void Clear();

    const QString& InputString() const noexcept { return inputString_; }
    void SetInputString(const QString& text) { inputString_ = text; }
    TQelTokenTypes& TokenTypes() noexcept { return tokenTypes_; }
    const TQelTokenTypes& TokenTypes() const noexcept { return tokenTypes_; }
    // Raises EQelParser "List index out of bounds (<i>)" outside the list.
    virtual TQelTokenType* GetTokenTypes(int index) const;
    TQelTokenTypeOps* TokenTypeOps() const noexcept { return tokenTypeOps_.get(); }
    TQelTokenType* TokenTypeUnknown() const noexcept { return tokenTypeUnknown_.get(); }
    // Bracket pairs "opener=closer".
    TQelStringList* LevelTokens() noexcept { return &levelTokens_; }
    const TQelStringList* LevelTokens() const noexcept { return &levelTokens_; }
    bool ReturnWhitespaceTokens() const noexcept { return returnWhitespace_; }
    void SetReturnWhitespaceTokens(bool value) noexcept { returnWhitespace_ = value; }
    // The current position (where the next token will start while tokenising).
    const TQelTokenPos& Position() const noexcept { return position_; }
    void SetPosition(const TQelTokenPos& position) noexcept { position_ = position; }
    QString TraceString() const { return GetTraceString(); }

    // Replaces the tokens with those of `text` (which becomes InputString); raises EQelParser
    // with the position where no token could be made. A failure keeps the tokens made so far.
    void Tokenize(const QString& text);
    void Tokenize() { Tokenize(inputString_); }
    // Links the bracket pairs of LevelTokens and records every token's depths.
    virtual void LevelAdjust();
    // Searches from `start` (forwards or backwards) for the sequences of `searches`; tokens must
    // pass the level filter and carry every bit of `attributeMask`. With a filter, a bracketed
    // part is skipped whole. Matches are appended to each search's TokensFound; the result is
    // the first token found, or null.
    virtual TQelToken* FindTokens(TQelTokenSearchList& searches, const TQelLevelFilter& filter,
                                  quint32 attributeMask, int start, bool backward);
    // FindTokens with one search (comma text sequence, first match only).
    virtual TQelToken* FindToken(const QString& tokens, const TQelLevelFilter& filter,
                                 quint32 attributeMask, int start, bool backward);
    // InputString from the first character of token `from` to the last of token `to`; raises
    // EQelParser "TQelTokenList.SubString(<from>,<to>): list index out of bounds!".
    virtual QString SubString(int from, int to) const;
    virtual QString GetTraceString() const;
    // Copies text, types (each as its own class), operator type, LevelTokens, position and
    // tokens (bracket links re-made between the copies).
    virtual void Assign(const TQelTokenList& source);

private:
    void Renumber(int from);
    void Advance(const QString& text, int from, int to);
    void TraceWhitespace(const QString& text) const;

    std::vector<std::unique_ptr<TQelToken>> tokens_;
    QString inputString_;
    TQelTokenTypes tokenTypes_;
    std::unique_ptr<TQelTokenTypeOps> tokenTypeOps_;
    std::unique_ptr<TQelTokenType> tokenTypeUnknown_;
    TQelStringList levelTokens_;
    bool returnWhitespace_ = false;
    TQelTokenPos position_;
};
