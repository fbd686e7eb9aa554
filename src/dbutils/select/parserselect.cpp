/*
 * Turns the text of one SELECT into flat lists of its output columns, its FROM tables and the
 * inputs of its selectable procedures. ParseSelect drives the work: it feeds the text to a shared
 * scanner, the parser builds objects from the token codes, and the resulting expression computes
 * each list when it is first asked for. Columns are resolved by walking FROM items, join steps and
 * WITH items; those of a plain table or procedure come from the Firebird catalog. The parsed
 * objects live only until the parser is reset, so results are copied out before that. Scanner and
 * parser are process-wide and must be used under the lock.
 */
#include "dbutils/select/parserselect.h"

#include "base/trace.h"
#include "platform/rtl/sysutils.h"

#include <QBuffer>
#include <QIODevice>

#include <cstring>

// ---- Keyword table ---------------------------------------------------------------------------

namespace {
// The position of a word is its token code: the scanner returns KW_ABS plus the index. The last
// entry, index 184, is YEARDAY with code 441, so the first must have code 257. The order has to
// follow the code list and not the alphabet; UPDATE, for example, stands after USING.
constexpr const char* kKeywords[] = {
    "ABS",
    "ACOS",
    "ALL",
    "ALTER",
    "AND",
    "AS",
    "ASC",
    "ASCII_CHAR",
    "ASCII_VAL",
    "ASIN",
    "ATAN",
    "ATAN2",
    "AVG",
    "BETWEEN",
    "BIGINT",
    "BIN_AND",
    "BIN_OR",
    "BIN_SHL",
    "BIN_SHR",
    "BIN_XOR",
    "BIT_LENGTH",
    "BLOB",
    "BOTH",
    "BY",
    "CASE",
    "CAST",
    "CEIL",
    "CHAR",
    "CHAR_LENGTH",
    "CHARACTER",
    "CHARACTER_LENGTH",
    "COALESCE",
    "COLLATE",
    "COLUMN",
    "CONCATENATE",
    "CONTAINING",
    "COS",
    "COSH",
    "COT",
    "COUNT",
    "CROSS",
    "CURRENT_CONNECTION",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_TRANSACTION",
    "CURRENT_USER",
    "DATE",
    "DATEADD",
    "DATEDIFF",
    "DAY",
    "DB_KEY",
    "DEC",
    "DECIMAL",
    "DECODE",
    "DELETING",
    "DESC",
    "DISTINCT",
    "DOUBLE",
    "ELSE",
    "END",
    "ESCAPE",
    "EXISTS",
    "EXP",
    "EXTRACT",
    "FIRST",
    "FLOAT",
    "FLOOR",
    "FOR",
    "FROM",
    "FULL",
    "GDSCODE",
    "GEN_ID",
    "GEN_UUID",
    "GROUP",
    "HASH",
    "HAVING",
    "HOUR",
    "IIF",
    "IN",
    "INDEX",
    "INNER",
    "INSERTING",
    "INT",
    "INTEGER",
    "IS",
    "JOIN",
    "LAST",
    "LEADING",
    "LEFT",
    "LIKE",
    "LIST",
    "LN",
    "LOCK",
    "LOG",
    "LOG10",
    "LONG",
    "LOWER",
    "LPAD",
    "MAX",
    "MAXVALUE",
    "MERGE",
    "MILLISECOND",
    "MIN",
    "MINUTE",
    "MINVALUE",
    "MOD",
    "MONTH",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NEXT",
    "NOT",
    "NULL",
    "NULLIF",
    "NULLS",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "ON",
    "OR",
    "ORDER",
    "OUTER",
    "OVERLAY",
    "PI",
    "PLACING",
    "PLAN",
    "POSITION",
    "POWER",
    "PRECISION",
    "RAND",
    "REAL",
    "RECURSIVE",
    "REPLACE",
    "REVERSE",
    "RIGHT",
    "ROUND",
    "ROW_COUNT",
    "ROWS",
    "RPAD",
    "SECOND",
    "SEGMENT",
    "SELECT",
    "SET",
    "SIGN",
    "SIN",
    "SINGULAR",
    "SINH",
    "SIZE",
    "SKIP",
    "SMALLINT",
    "SORT",
    "SQLCODE",
    "SQRT",
    "STARTING",
    "SUB_TYPE",
    "SUBSTRING",
    "SUM",
    "TAN",
    "TANH",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TO",
    "TRAILING",
    "TRIM",
    "TRUNC",
    "TYPE",
    "UNION",
    "UPDATING",
    "UPPER",
    "USER",
    "USING",
    "UPDATE",
    "VALUE",
    "VARCHAR",
    "VARYING",
    "WEEK",
    "WEEKDAY",
    "WHEN",
    "WHERE",
    "WITH",
    "YEAR",
    "YEARDAY",
};
// Catches an added or lost entry, which would give each later keyword its neighbour's code. Two
// swapped entries keep the count and are not noticed here.
static_assert(std::size(kKeywords) == 185);
// The operator and value codes follow the last keyword directly, so a new keyword moves these
// numbers too.
static_assert(KW_YEARDAY == 441 && KW_EQL == 442 && KW_VARIABLE == 455);
} // namespace

// The span points to static storage and stays valid for the whole run.
std::span<const char* const> SelectKeywordTable() {
    return kKeywords;
}

// ---- Scanner ---------------------------------------------------------------------------------
//
// A hand-coded automaton with longest-match selection: from the start state of the current
// condition it reads characters while the state has transitions, remembers the last accepting
// state (on equal length the lower rule wins, which the state encoding already resolves), and
// gives back the characters read beyond that match. The lookahead character counts against the
// match-text limit.

namespace {

// Where the notes say "character", the text so far is a token by itself but may grow into a longer
// one, as "|" does into "||". A new state needs its case in Move, and it must be listed in
// HasTransitions or Accepting when the answer there is no, since both say yes by default.
enum State : unsigned char {
    Dead,
    Start,       // normal condition
    Num,         // digits                              -> KW_NUMBER
    NumDot,      // digits "."
    Frac,        // digits "." digits                   -> KW_FLOAT_NUMBER
    NumE,        // ... E
    NumESign,    // ... E sign
    Exp,         // ... E [sign] digits                 -> KW_FLOAT_NUMBER
    StrOpen,     // "'"                                 -> character
    StrBody,     // inside a literal
    StrClosed,   // a complete literal                  -> KW_STRING
    Underscore,  // "_"                                 -> character
    Introducer,  // "_" letter {word char}              -> KW_INTRODUCER
    DqOpen,      // '"'                                 -> character
    DqBody,      // inside a quoted identifier
    DqClosed,    //                                     -> KW_SYMBOL
    Colon,       // ":"                                 -> character
    Var,         // ":" letter {word char}              -> KW_VARIABLE
    VarDqBody,   // ':"' ...
    VarDqClosed, //                                     -> KW_VARIABLE
    Ident,       // letter {word char}                  -> keyword or KW_SYMBOL
    Eql,
    Gtr,
    Geq,
    Lss,
    Neq,
    Leq,
    Bang, // "!", "^" or "~" -> character
    NotGtr,
    NotLss,
    Bar, // "|" -> character
    Concat,
    Blank,       // skipped
    Slash,       // "/" -> character
    Minus,       // "-" -> character
    LineComment, // "--" up to the line end (skipped)
    CommentOpen, // "/*"
    Single,      // any other character
    CStart,      // comment condition
    CStar,       // "*" inside a comment (skipped)
    CClose,      // "*/"
    CSkip,       // skipped inside a comment
};

// ASCII only. Outside quotes, a byte of any other letter falls to Single and is returned as its
// own value, 128 to 255, which stays below the keyword codes.
inline bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// "_" and "$" count only after a first letter. That keeps a name such as RDB$FIELD_NAME one word.
inline bool IsWordChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '$';
}

// One step of the automaton. Dead means that `c` cannot extend the text read so far; the caller
// has already taken `c` from the input and must give it back.
State Move(State s, char c) {
    switch (s) {
    case Start:
        if (IsDigit(c))
            return Num;
        if (IsLetter(c))
            return Ident;
        switch (c) {
        // '\0' is what ReadChar delivers at the end of the input. It matches nothing here, so the
        // scan stops instead of returning it as a character.
        case '\0':
            return Dead;
        case '\'':
            return StrOpen;
        case '_':
            return Underscore;
        case '"':
            return DqOpen;
        case ':':
            return Colon;
        case '=':
            return Eql;
        case '>':
            return Gtr;
        case '<':
            return Lss;
        case '!':
        case '^':
        case '~':
            return Bang;
        case '-':
            return Minus;
        case '|':
            return Bar;
        case '/':
            return Slash;
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            return Blank;
        default:
            return Single;
        }
    // Numbers may pass through unfinished states. In "12.x" the "." leads to NumDot and "x" to
    // Dead, so the match falls back to "12", and "." and "x" are scanned again. "1E5" runs Num,
    // NumE, Exp and is a float, though it has no point.
    case Num:
        if (IsDigit(c))
            return Num;
        if (c == '.')
            return NumDot;
        return (c == 'E' || c == 'e') ? NumE : Dead;
    case NumDot:
        return IsDigit(c) ? Frac : Dead;
    case Frac:
        if (IsDigit(c))
            return Frac;
        return (c == 'E' || c == 'e') ? NumE : Dead;
    case NumE:
        if (IsDigit(c))
            return Exp;
        return (c == '+' || c == '-') ? NumESign : Dead;
    case NumESign:
    case Exp:
        return IsDigit(c) ? Exp : Dead;
    // The end of the input must be Dead here, or an unclosed literal would read '\0' for ever. For
    // "'abc" the best match is then the opening quote alone, returned as a single character.
    case StrOpen:
    case StrBody:
        if (c == '\0')
            return Dead;
        return c == '\'' ? StrClosed : StrBody;
    // A quote right after the closing one reopens the literal, so 'it''s' is one token: the second
    // quote closes it for the moment and the third returns to StrBody.
    case StrClosed:
        return c == '\'' ? StrBody : Dead;
    case Underscore:
        return IsLetter(c) ? Introducer : Dead;
    case Introducer:
        return IsWordChar(c) ? Introducer : Dead;
    case DqOpen:
    case DqBody:
        if (c == '\0')
            return Dead;
        return c == '"' ? DqClosed : DqBody;
    case Colon:
        if (IsLetter(c))
            return Var;
        return c == '"' ? VarDqBody : Dead;
    case Var:
        return IsWordChar(c) ? Var : Dead;
    case VarDqBody:
        if (c == '\0')
            return Dead;
        return c == '"' ? VarDqClosed : VarDqBody;
    case Ident:
        return IsWordChar(c) ? Ident : Dead;
    case Gtr:
        return c == '=' ? Geq : Dead;
    case Lss:
        if (c == '>')
            return Neq;
        return c == '=' ? Leq : Dead;
    case Bang:
        // The engine's other spellings: "!=", "^=", "~=" and "^>", "~<" and the like.
        if (c == '=')
            return Neq;
        if (c == '>')
            return NotGtr;
        return c == '<' ? NotLss : Dead;
    case Bar:
        return c == '|' ? Concat : Dead;
    case Slash:
        return c == '*' ? CommentOpen : Dead;
    case Minus:
        return c == '-' ? LineComment : Dead;
    // The line feed is left out of the match and scanned next as a blank. Stopping at '\0' lets a
    // comment on the last line end with the input.
    case LineComment:
        return c == '\n' || c == '\0' ? Dead : LineComment;
    case CStart:
        if (c == '\0')
            return Dead;
        return c == '*' ? CStar : CSkip;
    case CStar:
        return c == '/' ? CClose : Dead;
    default:
        return Dead;
    }
}

// Tells whether another character could still lengthen the match. The states listed are complete
// as they stand, so no lookahead is read after "=" or ">=". StrClosed must not be added: a doubled
// quote continues the literal.
bool HasTransitions(State s) {
    switch (s) {
    case DqClosed:
    case VarDqClosed:
    case Eql:
    case Geq:
    case Neq:
    case Leq:
    case NotGtr:
    case NotLss:
    case Concat:
    case Blank:
    case CommentOpen:
    case Single:
    case CClose:
    case CSkip:
    case Dead:
        return false;
    default:
        return true;
    }
}

// Tells whether the text read so far is a token by itself. The states listed are midway through
// one: for "1EX" the match stays at "1", since NumE does not accept, and "EX" becomes the next
// word.
bool Accepting(State s) {
    switch (s) {
    case Dead:
    case Start:
    case NumDot:
    case NumE:
    case NumESign:
    case StrBody:
    case DqBody:
    case VarDqBody:
    case CStart:
        return false;
    default:
        return true;
    }
}

} // namespace

TSelectLexer::TSelectLexer() {
    text_.reserve(256);
    tokenBytes_.reserve(256);
}

TSelectLexer::~TSelectLexer() = default;

void TSelectLexer::Attach(TSelectParser* parser, QIODevice* input, QIODevice* output) {
    parser_ = parser;
    input_ = input;
    output_ = output;
    lineCount_ = 0;
    ClearState();
}

// Leaves `lineCount_` alone on purpose: Execute calls this at the end of the input, and an error
// reported after that still names the last line.
void TSelectLexer::ClearState() {
    buffer_.clear();
    pending_.clear();
    pendingPos_ = 0;
    lineChars_.clear();
    lineColumns_.clear();
    linePos_ = 0;
    lineEndDue_ = false;
    text_.clear();
    inComment_ = false;
    endColumn_ = 1;
}

// Picks the best position known: the start of the token being read, else the next character given
// back, else the end of the current line.
void TSelectLexer::Fail(const QString& message) const {
    const Char* at =
        !text_.empty() ? &text_.front() : (!buffer_.empty() ? &buffer_.back() : nullptr);
    throw ESelectParserError(QStringLiteral("LexLib: ") + message, at ? at->line : lineCount_,
                             at ? at->column : endColumn_);
}

// Characters that were given back come first, with the positions they were read at, so a second
// reading reports the same line and column.
TSelectLexer::Char TSelectLexer::ReadChar() {
    if (!buffer_.empty()) {
        const Char ch = buffer_.back();
        buffer_.pop_back();
        return ch;
    }
    // A loop, because an empty line has no characters of its own and the scan must move on to its
    // line end or to the next line.
    while (linePos_ >= lineChars_.size()) {
        // Each line yields one '\n' after its characters, and so does a last line without a line
        // feed. A word at the end of one line therefore never runs into the next line.
        if (lineEndDue_) {
            lineEndDue_ = false;
            return Char{'\n', lineCount_, endColumn_};
        }
        if (!NextLine())
            return Char{'\0', std::max(lineCount_, 1), endColumn_};
    }
    const size_t i = linePos_++;
    return Char{lineChars_[i], lineCount_, lineColumns_[i]};
}

bool TSelectLexer::NextLine() {
    // The stream is taken in once; lines are cut from it as the scan needs them.
    if (input_ && !input_->atEnd())
        pending_ += input_->readAll();
    // Text that ends in a line feed has no extra empty line after it: "A\n" gives one line, and
    // the next call returns false.
    if (pendingPos_ >= pending_.size())
        return false;
    const char* begin = pending_.constData() + pendingPos_;
    const qsizetype rest = pending_.size() - pendingPos_;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size_t(rest)));
    const qsizetype length = lf ? lf - begin : rest;
    pendingPos_ += lf ? length + 1 : length;
    // Counted before the length check, so that the error names the line that is too long.
    ++lineCount_;
    if (length > maxLength_)
        throw ESelectParserError(QStringLiteral("LexLib: line %1 is longer than %2 characters")
                                     .arg(lineCount_)
                                     .arg(maxLength_),
                                 lineCount_, 1);
    // Carriage returns are dropped wherever they stand, so CR LF and LF texts give the same
    // columns.
    lineChars_.clear();
    for (qsizetype i = 0; i < length; ++i)
        if (begin[i] != '\r')
            lineChars_.push_back(begin[i]);
    // Columns count characters: UTF-8 continuation bytes share their lead byte's column.
    lineColumns_.resize(lineChars_.size());
    // For "ñA" the bytes C3 B1 41 get the columns 1, 1 and 2, and `endColumn_` becomes 3, the
    // place of the line end.
    int column = 0;
    for (size_t i = 0; i < lineChars_.size(); ++i) {
        if ((uchar(lineChars_[i]) & 0xC0) != 0x80)
            ++column;
        lineColumns_[i] = column;
    }
    endColumn_ = column + 1;
    linePos_ = 0;
    lineEndDue_ = true;
    return true;
}

void TSelectLexer::UnreadChar(const Char& ch) {
    buffer_.push_back(ch);
}

// Returns the code of the next token, or 0 at the end of the input. Blanks and comments are
// matched like tokens, but the loop goes on without returning them. The token's position and, for
// names and variables, its value are stored before the code is returned.
int TSelectLexer::Execute() {
    for (;;) {
        // One match: longest text an accepting state was reached with.
        text_.clear();
        // The comment condition outlasts a single match, so a block comment may span lines.
        State state = inComment_ ? CStart : Start;
        State best = Dead;
        size_t bestLength = 0;
        while (HasTransitions(state)) {
            if (qsizetype(text_.size()) > maxLength_)
                Fail(QStringLiteral("token at line %1 is longer than %2 characters")
                         .arg(text_.empty() ? lineCount_ : text_.front().line)
                         .arg(maxLength_));
            text_.push_back(ReadChar());
            state = Move(state, text_.back().c);
            if (state == Dead)
                break;
            // The match is extended as long as possible but remembered at the last point where it
            // was complete; what lies beyond that point is lookahead.
            if (Accepting(state)) {
                best = state;
                bestLength = text_.size();
            }
        }
        // Gives the lookahead back from its end. `buffer_` is a stack, so this order makes
        // ReadChar deliver the characters in their original sequence: after "12.x" it takes back
        // "x" and then ".", and reads "." first.
        while (text_.size() > bestLength) {
            UnreadChar(text_.back());
            text_.pop_back();
        }
        // '\0' is the one character that neither start condition accepts, so an empty match at
        // that point means the end of the input.
        if (best == Dead) {
            const Char ch = ReadChar();
            if (ch.c == '\0') {
                // The position must be stored before ClearState, which resets the column.
                // ClearState also ends the comment condition, so the next statement starts in the
                // normal one.
                tokenLine_ = ch.line;
                tokenColumn_ = ch.column;
                parser_->SetTokenValue(nullptr);
                ClearState();
                return 0;
            }
            if (output_)
                output_->putChar(ch.c);
            continue;
        }

        tokenLine_ = text_.front().line;
        tokenColumn_ = text_.front().column;
        const qsizetype size = qsizetype(text_.size());
        // Tokens of ordinary length stay on the stack.
        char shortToken[256];
        char* bytes = shortToken;
        // A literal or a quoted name can be longer than the stack buffer. `tokenBytes_` is kept
        // between tokens, so its memory is reused.
        if (text_.size() > sizeof shortToken) {
            tokenBytes_.resize(text_.size());
            bytes = tokenBytes_.data();
        }
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = text_[size_t(i)].c;
        // The value object goes to the parser's owner list. It therefore lives until the parser is
        // reset, and grammar objects may refer to it without owning it.
        const auto value = [this](const QString& text) {
            parser_->SetTokenValue(parser_->Objects().New<TParserVar>(text));
        };
        const auto plain = [this](int code) {
            parser_->SetTokenValue(nullptr);
            return code;
        };
        // Folds ASCII letters in place. The subtraction of 32 turns "a" (97) into "A" (65);
        // digits, "_" and "$" stay as they are.
        const auto upper = [bytes](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                if (bytes[i] >= 'a' && bytes[i] <= 'z')
                    bytes[i] = char(bytes[i] - 32);
        };
        switch (best) {
        case Num:
            return plain(KW_NUMBER);
        case Frac:
        case Exp:
            return plain(KW_FLOAT_NUMBER);
        case StrClosed:
            return plain(KW_STRING);
        case Introducer:
            return plain(KW_INTRODUCER);
        // Takes off the two quotes and keeps the case. `"Año"` has 6 bytes, since "ñ" takes two,
        // so 4 bytes from offset 1 are decoded.
        case DqClosed:
            value(QString::fromUtf8(bytes + 1, size - 2));
            return KW_SYMBOL;
        // The colon is left out of both the folding and the value: ":id" becomes ID, the same
        // value that ":ID" gives.
        case Var:
            upper(1, size);
            value(QString::fromLatin1(bytes + 1, size - 1));
            return KW_VARIABLE;
        // Three characters do not belong to the name: the colon and the two quotes. `:"Id"` has 5
        // bytes and gives the 2 bytes from offset 2, with their case kept.
        case VarDqClosed:
            value(QString::fromUtf8(bytes + 2, size - 3));
            return KW_VARIABLE;
        case Ident: {
            // Folding must come before the lookup, since the table holds upper-case words. "as"
            // becomes AS, index 5 in the table, and so code 262; a word that is not found becomes
            // a symbol with its folded text as value.
            upper(0, size);
            const int index = parser_->KeywordIndex(QByteArray::fromRawData(bytes, size));
            if (index >= 0)
                return plain(KW_ABS + index);
            value(QString::fromLatin1(bytes, size));
            return KW_SYMBOL;
        }
        case Eql:
            return plain(KW_EQL);
        case Gtr:
            return plain(KW_GTR);
        case Lss:
            return plain(KW_LSS);
        case Neq:
            return plain(KW_NEQ);
        case Geq:
            return plain(KW_GEQ);
        case Leq:
            return plain(KW_LEQ);
        case NotGtr:
            return plain(KW_NOT_GTR);
        case NotLss:
            return plain(KW_NOT_LSS);
        case Concat:
            return plain(KW_CONCATENATE);
        // Only the opening mark is consumed here. The text of the comment is then matched a
        // character at a time, so a long block comment does not run into the token length limit.
        case CommentOpen:
            inComment_ = true;
            continue;
        case CClose:
            inComment_ = false;
            continue;
        case Blank:
        case LineComment:
        case CStar:
        case CSkip:
            continue;
        // Also reached by the states that waited for a longer form, such as a lone ":" or "/". The
        // cast to unsigned keeps bytes above 127 positive, so they cannot be taken for the end
        // code 0 or a negative code.
        default: // a single character; the token value stays as it was
            return int(uchar(bytes[0]));
        }
    }
}

// ---- Parser shell (the grammar is in parserselectgrammar.cpp) ---------------------------------

TSelectParser::TSelectParser(TObject* userData, std::span<const char* const> keywords,
                             TSelectLexer* lexer, QIODevice* input, QIODevice* output)
    : TLexerParserBase(userData), lexer_(lexer) {
    // Each word is entered under the number of words before it, that is, its position in the
    // table, which the scanner adds to KW_ABS. The words must therefore be passed in code order.
    for (const char* word : keywords) {
        keywordIndex_.insert(QByteArray(word), keywords_.Count());
        keywords_.Add(QString::fromLatin1(word));
    }
    // The lexer is borrowed. Attaching it hands over the parser's address, through which the
    // scanner sets token values and looks up keywords.
    if (lexer_)
        lexer_->Attach(this, input, output);
}

TSelectParser::~TSelectParser() = default;

// Prepares the parser for another statement or, with null arguments, just drops the last one's
// objects. Pointers taken from the previous parse, its result included, are invalid afterwards.
// The keyword index is kept, so a shared parser builds it only once.
void TSelectParser::Reset(TObject* userData, TSelectLexer* lexer, QIODevice* input,
                          QIODevice* output) {
    // The token value may point into the owner list, so it is cleared before the list destroys its
    // objects.
    tokenValue_ = nullptr;
    objects_.Clear();
    UserData = userData;
    lexer_ = lexer;
    if (lexer_)
        lexer_->Attach(this, input, output);
}

// ---- Object model ----------------------------------------------------------------------------

TSelectParserUserData::TSelectParserUserData(TIBTransaction* transaction)
    : ownedQuery_(std::make_unique<TParserIBQuery>(transaction)), query_(ownedQuery_.get()) {}

TSelectParserUserData::TSelectParserUserData(std::unique_ptr<TParserQuery> query)
    : ownedQuery_(std::move(query)), query_(ownedQuery_.get()) {}

// Borrows the query: `ownedQuery_` stays empty, and the query has to outlive this object and the
// FROM items built from it.
TSelectParserUserData::TSelectParserUserData(TParserQuery* query) : query_(query) {}

TSelectParserUserData::~TSelectParserUserData() = default;

namespace {

QString TypeName(const TObject* object) {
    return QString::fromLatin1(object->ClassName());
}

// The FROM entry at `index` (nullptr when empty); any other class raises "<prefix><index> is of
// type <class>".
TTablePrimary* FromEntry(const TParserObjectList* list, int index, const QString& prefix) {
    TParserBaseObject* item = list->Items(index);
    if (!item)
        return nullptr;
    auto* table = dynamic_cast<TTablePrimary*>(item);
    if (!table)
        throw Exception(prefix + QString::number(index) + QStringLiteral(" is of type ") +
                        TypeName(item));
    return table;
}

// One name is looked up both as a table or view and as a procedure. Parameter type 1 selects a
// procedure's outputs, which are the columns it returns. Ordering by the second column puts them
// in declared order, which a union alone does not promise.
const char kCatalogColumns[] =
    "select RDB$FIELD_NAME, RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME "
    "= :tableName UNION ALL select RDB$PARAMETER_NAME as RDB$FIELD_NAME, RDB$PARAMETER_NUMBER from "
    "RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = :procName and RDB$PARAMETER_TYPE = 1 "
    "order by 2 ";

// Parameter type 0 selects the inputs. The order matters, because GetProcParams pairs these names
// with the arguments by position. The parameter is called tableName, but what it receives is the
// procedure's name.
const char kCatalogProcInputs[] =
    "select RDB$PARAMETER_NAME from RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = "
    ":tableName and RDB$PARAMETER_TYPE = 0 order by RDB$PARAMETER_NUMBER ";

} // namespace

// The list is built on the first request and kept, so asking for the count in a loop condition
// costs no further catalog reads.
int TSelectExpr::SelectedFieldCount() {
    if (!fieldsComputed_)
        ComputeSelectedFields();
    return int(selectedFields_.size());
}

// Asking for the count first makes sure that the list is built, so callers need not do so. An
// index out of range gives nullptr. The descriptor still belongs to this expression and dies with
// it; copy it if it is needed longer.
const TQelvoFieldDesc* TSelectExpr::GetSelectedField(int index) {
    const int count = SelectedFieldCount();
    return index >= 0 && index < count ? selectedFields_[size_t(index)].get() : nullptr;
}

int TSelectExpr::SelectedTableCount() {
    if (!tablesComputed_)
        ComputeSelectedTables();
    return int(selectedTables_.size());
}

const TQelvoTableDesc* TSelectExpr::GetSelectedTable(int index) {
    const int count = SelectedTableCount();
    return index >= 0 && index < count ? selectedTables_[size_t(index)].get() : nullptr;
}

int TSelectExpr::ProcParamCount() {
    if (!procParamsComputed_)
        ComputeProcParams();
    return int(procParams_.size());
}

const TQelvoFieldDesc* TSelectExpr::GetProcParam(int index) {
    const int count = ProcParamCount();
    return index >= 0 && index < count ? procParams_[size_t(index)].get() : nullptr;
}

// An expression without a query specification counts as computed with no columns. The WITH list is
// passed down so that a FROM item can find the names defined there.
void TSelectExpr::ComputeSelectedFields() {
    if (querySpec_)
        querySpec_->AddSelectedFields(selectedFields_, withList_);
    fieldsComputed_ = true;
}

// Walks the FROM list of this expression only, in written order. Tables used inside a derived
// table or a WITH item are not listed, and empty entries are passed over.
void TSelectExpr::ComputeSelectedTables() {
    if (querySpec_ && querySpec_->FromList()) {
        const TParserObjectList* from = querySpec_->FromList();
        for (int i = 0; i < from->Count(); ++i) {
            const TTablePrimary* table = FromEntry(
                from, i, QStringLiteral("TSelectExpr.ComputeSelectedTables: fromList item "));
            if (!table)
                continue;
            auto desc = std::make_unique<TQelvoTableDesc>();
            desc->TableName = table->TableName();
            desc->AliasTableName = table->CorrelationName();
            selectedTables_.push_back(std::move(desc));
        }
    }
    tablesComputed_ = true;
}

// Inputs of several procedures are appended one procedure after another, in FROM order. Items
// without an argument list add nothing.
void TSelectExpr::ComputeProcParams() {
    if (querySpec_ && querySpec_->FromList()) {
        const TParserObjectList* from = querySpec_->FromList();
        for (int i = 0; i < from->Count(); ++i) {
            TTablePrimary* table = FromEntry(
                from, i, QStringLiteral("TSelectExpr.ComputeSelectedTables: fromList item "));
            if (table)
                table->GetProcParams(&procParams_);
        }
    }
    procParamsComputed_ = true;
}

// Appends the output columns in order. Each select item is handled by its kind: an expression,
// `a.*` or a single column. Without a select list, which stands for a bare "*", the whole FROM
// list is expanded. Errors are thrown, so a normal return gives true.
bool TQuerySpec::AddSelectedFields(TQelvoFieldDescList& list, const TParserObjectList* withList) {
    const QString prefix = QStringLiteral("TQuerySpec.AddSelectedFields: ");
    const auto checkedFromItem = [&](int index) -> TTablePrimary* {
        TParserBaseObject* item = fromList_->Items(index);
        if (!item)
            return nullptr;
        auto* table = dynamic_cast<TTablePrimary*>(item);
        if (!table)
            throw Exception(prefix + QStringLiteral("fromList item is of type ") + TypeName(item));
        return table;
    };
    if (selectList_) {
        for (int i = 0; i < selectList_->Count(); ++i) {
            TParserBaseObject* entry = selectList_->Items(i);
            if (!entry)
                throw Exception(prefix + QStringLiteral("item ") + QString::number(i) +
                                QStringLiteral(" of selectList is not assigned"));
            auto* item = dynamic_cast<TSelectItem*>(entry);
            if (!item)
                throw Exception(prefix + QStringLiteral("selectList item is of type ") +
                                TypeName(entry));
            const TColumnName* column = item->Value();
            // The item is no plain column, so there is no table or column to name. The empty
            // descriptor keeps its place, so that the items after it stay at their positions.
            if (!column) {
                list.push_back(std::make_unique<TQelvoFieldDesc>());
            } else if (column->ColumnName().isEmpty()) {
                // A column object without a column name stands for `a.*`; the qualifier then says
                // which FROM item to expand.
                const QString& qualifier = column->AliasTableName();
                if (qualifier.isEmpty())
                    throw Exception(
                        prefix +
                        QStringLiteral("selectItem of type a.* but without aliasTableName given"));
                bool found = false;
                for (int j = 0; fromList_ && j < fromList_->Count() && !found; ++j) {
                    TTablePrimary* table = checkedFromItem(j);
                    // The qualifier may be the table's own name or its correlation name, compared
                    // exactly. The first FROM item that fits is used and the loop ends.
                    if (table && (table->TableName() == qualifier ||
                                  table->CorrelationName() == qualifier)) {
                        table->GetFullSelectFields(list, withList);
                        found = true;
                    }
                }
                if (!found)
                    throw Exception(prefix + QStringLiteral("selectItem of type a.* but without "
                                                            "corresponding entry in fromList"));
            } else {
                auto desc = std::make_unique<TQelvoFieldDesc>();
                // The table names stay empty when no FROM item answers for the column; the
                // descriptor is still added with its column name.
                GetTableForField(column->ColumnName(), column->AliasTableName(), withList,
                                 desc->TableName, desc->AliasTableName);
                desc->ColumnName = column->ColumnName();
                desc->AliasName = item->AliasName();
                list.push_back(std::move(desc));
            }
        }
    } else {
        if (!fromList_)
            throw Exception(prefix + QStringLiteral("fromList is empty"));
        // All entries are checked before anything is expanded, because ExpandRange passes over an
        // empty or foreign one without an error. Here an empty entry is an error, while the search
        // for `a.*` above tolerates it.
        for (int j = 0; j < fromList_->Count(); ++j) {
            if (!fromList_->Items(j))
                throw Exception(prefix + QStringLiteral("fromList item is empty"));
            checkedFromItem(j);
        }
        // An empty list has no last position; the range would end at -1.
        if (fromList_->Count() > 0)
            ExpandRange(0, fromList_->Count() - 1, list, withList);
    }
    return true;
}

// Join steps refer to FROM items by address. This turns such a reference into a position in the
// list, or -1 when the item is not there.
int TQuerySpec::FromIndex(const TTablePrimary* table) const {
    for (int i = 0; fromList_ && i < fromList_->Count(); ++i)
        if (fromList_->Items(i) == table)
            return i;
    return -1;
}

// Appends the columns of the FROM items `first` to `last`, both included, in the order "*" gives
// them. A join that merges columns is split into its two operands, each expanded by a call of its
// own, and the results are then merged.
void TQuerySpec::ExpandRange(int first, int last, TQelvoFieldDescList& list,
                             const TParserObjectList* withList) {
    const auto table = [this](int index) {
        return dynamic_cast<TTablePrimary*>(fromList_->Items(index));
    };
    // A NATURAL or USING join over exactly this run (the outermost one: it was read last).
    const TJoinStep* whole = nullptr;
    for (auto it = joinSteps_.rbegin(); it != joinSteps_.rend() && !whole; ++it)
        if (FromIndex((*it)->leftFirst) == first && FromIndex((*it)->rightLast) == last)
            whole = *it;
    if (!whole) {
        // Plain items, comma lists, CROSS and ON joins: every column of each operand in turn.
        for (int pos = first; pos <= last;) {
            int end = pos;
            // Finds the longest join that starts at `pos` and lies within the range. With A, B
            // NATURAL JOIN C, D the item at 0 stands alone, the join covers 1 to 2, and D follows
            // at 3. The run found is shorter than the whole range, since a join over all of it
            // would have been `whole`, so the recursion ends.
            for (const TJoinStep* step : joinSteps_) {
                const int stepLast = FromIndex(step->rightLast);
                if (FromIndex(step->leftFirst) == pos && stepLast <= last && stepLast > end)
                    end = stepLast;
            }
            if (end == pos) {
                if (TTablePrimary* item = table(pos))
                    item->GetFullSelectFields(list, withList);
            } else {
                ExpandRange(pos, end, list, withList);
            }
            pos = end + 1;
        }
        return;
    }
    // The right operand must start inside the run, after its first item. With `split` equal to
    // `first` the second call below would get the same range again and never end, so the items are
    // then listed one by one without merging.
    const int split = FromIndex(whole->rightFirst);
    if (split <= first || split > last) {
        for (int pos = first; pos <= last; ++pos)
            if (TTablePrimary* item = table(pos))
                item->GetFullSelectFields(list, withList);
        return;
    }
    TQelvoFieldDescList left;
    TQelvoFieldDescList right;
    ExpandRange(first, split - 1, left, withList);
    ExpandRange(split, last, right, withList);
    QStringList common;
    // A natural join merges each name that both sides have, once and in the left side's order.
    // With ID, NAME on the left and ID, CITY on the right, ID is common and the result is ID,
    // NAME, CITY.
    if (whole->natural) {
        for (const auto& column : left)
            if (!common.contains(column->ColumnName) &&
                std::any_of(right.begin(), right.end(), [&](const auto& other) {
                    return other->ColumnName == column->ColumnName;
                }))
                common.append(column->ColumnName);
    } else {
        common = whole->columns;
    }
    // The left operand's columns where they are, a join column standing for the value the
    // engine gives: the left one (inner, left join), the right one (right join), or the merged
    // column, named without a table (full join).
    QStringList merged;
    for (auto& column : left) {
        // Only the first left column of a common name stands for the join column; a second one of
        // the same name is kept as an ordinary column.
        if (common.contains(column->ColumnName) && !merged.contains(column->ColumnName)) {
            merged.append(column->ColumnName);
            if (whole->kind == TJoinStep::Right) {
                // The right list is still complete here: its entries are moved away only in the
                // last loop.
                for (const auto& other : right)
                    if (other->ColumnName == column->ColumnName) {
                        column->Assign(*other);
                        break;
                    }
            } else if (whole->kind == TJoinStep::Full) {
                column->TableName.clear();
                column->AliasTableName.clear();
                column->FromCatalog = false;
            }
        }
        // Moves the descriptor, so the left list holds empty pointers after this loop and must not
        // be read again.
        list.push_back(std::move(column));
    }
    // Then the right operand's, without its join columns.
    QStringList dropped;
    for (auto& column : right) {
        // Drops one column for each common name, the one that the left side already stands for.
        // Further right columns of the same name stay in the result.
        if (common.contains(column->ColumnName) && !dropped.contains(column->ColumnName)) {
            dropped.append(column->ColumnName);
            continue;
        }
        list.push_back(std::move(column));
    }
}

// Finds the FROM item that a column comes from. Both results stay empty when none is found, which
// is no error. The cases go from cheap to costly: a single item or a qualifier needs no catalog
// read, while an unqualified name among several items does when plain tables have to be listed.
void TQuerySpec::GetTableForField(const QString& fieldName, const QString& qualifier,
                                  const TParserObjectList* withList, QString& tableName,
                                  QString& aliasTableName) {
    tableName.clear();
    aliasTableName.clear();
    if (fieldName.isEmpty())
        return;
    if (!fromList_)
        throw Exception(QStringLiteral("TQuerySpec.GetTableForField: fromList is empty"));
    const QString prefix = QStringLiteral("TQuerySpec.GetTableForField: fromList item ");
    if (qualifier.isEmpty()) {
        if (fromList_->Count() == 1) {
            // The only FROM item answers for every unqualified column, without a catalog read.
            if (const TTablePrimary* table = FromEntry(fromList_, 0, prefix)) {
                tableName = table->TableName();
                aliasTableName = table->CorrelationName();
            }
            return;
        }
        if (!joinSteps_.empty()) {
            // A join column of a NATURAL or USING join is the value the engine merges.
            for (int i = 0; i < fromList_->Count(); ++i)
                FromEntry(fromList_, i, prefix);
            TQelvoFieldDescList columns;
            ExpandRange(0, fromList_->Count() - 1, columns, withList);
            for (const auto& column : columns) {
                // The first column of that name decides. For a full join its table names are
                // empty, which is then the answer: the merged value belongs to neither table.
                if (column->ColumnName == fieldName) {
                    tableName = column->TableName;
                    aliasTableName = column->AliasTableName;
                    return;
                }
            }
            return;
        }
        for (int i = 0; i < fromList_->Count(); ++i) {
            TTablePrimary* table = FromEntry(fromList_, i, prefix);
            if (!table)
                continue;
            // Without merging joins the items are tried in FROM order and the first that has the
            // column wins. Each plain table tried costs one catalog read, and nothing is kept for
            // the next column.
            TQelvoFieldDescList columns;
            table->GetFullSelectFields(columns, withList);
            for (const auto& column : columns) {
                if (column->ColumnName == fieldName) {
                    tableName = column->TableName;
                    aliasTableName = column->AliasTableName;
                    return;
                }
            }
        }
        return;
    }
    // With a qualifier the first item of that name answers. Whether it really has the column is
    // not checked.
    for (int i = 0; i < fromList_->Count(); ++i) {
        const TTablePrimary* table = FromEntry(fromList_, i, prefix);
        if (table && (table->TableName() == qualifier || table->CorrelationName() == qualifier)) {
            tableName = table->TableName();
            aliasTableName = table->CorrelationName();
            return;
        }
    }
}

// A value that is not a plain column, such as a function call, turns into nullptr in the cast.
// AddSelectedFields recognises expressions by that.
TSelectItem::TSelectItem(TParserBaseObject* value, const QString& aliasName)
    : value_(dynamic_cast<TColumnName*>(value)), aliasName_(aliasName) {}

namespace {
// Runs while the base class of a FROM item is being initialised, so wrong user data stops the
// construction before any member is set. The cast also gives nullptr for null user data, which
// ends in the same error.
TParserQuery* QueryOfUserData(TObject* userData) {
    auto* data = dynamic_cast<TSelectParserUserData*>(userData);
    if (!data)
        throw Exception(QStringLiteral(
            "TTablePrimary.Create: aIBDBObject is not assigned or is of wrong type"));
    return data->Query();
}
} // namespace

// The base class checks the query's database, transaction and connection, so a FROM item cannot be
// built without a connected database. The expression and the lists are only referred to, never
// freed here.
TTablePrimary::TTablePrimary(TObject* userData, TSelectExpr* selectExpr, const QString& tableName,
                             const QString& correlationName, TParserObjectList* columnList,
                             TParserObjectList* procParamList)
    : TParserIBDBObject(QueryOfUserData(userData)), selectExpr_(selectExpr), tableName_(tableName),
      correlationName_(correlationName), columnList_(columnList), procParamList_(procParamList) {}

// Looks for the columns in a fixed order: the item's own subselect, then the WITH items, then the
// catalog. Because the WITH items come before the catalog, a WITH name hides a table of the same
// name.
bool TTablePrimary::GetFullSelectFields(TQelvoFieldDescList& list,
                                        const TParserObjectList* withList) {
    const QString prefix = QStringLiteral("TTablePrimary.GetFullSelectFields: ");
    const auto append = [&](const QString& table, const QString& column, bool fromCatalog) {
        auto desc = std::make_unique<TQelvoFieldDesc>();
        desc->TableName = table;
        desc->AliasTableName = correlationName_;
        desc->ColumnName = column;
        desc->FromCatalog = fromCatalog;
        list.push_back(std::move(desc));
    };
    if (selectExpr_) {
        // Names listed after a derived table's alias replace those of its subselect. In both cases
        // the table name is left empty and only the correlation name is given.
        if (columnList_) {
            for (int i = 0; i < columnList_->Count(); ++i) {
                TParserBaseObject* entry = columnList_->Items(i);
                if (!entry)
                    throw Exception(prefix +
                                    QStringLiteral("item %1 of columnList is empty").arg(i));
                auto* item = dynamic_cast<TSelectItem*>(entry);
                if (!item)
                    throw Exception(prefix +
                                    QStringLiteral("item %1 of columnList is of type ").arg(i) +
                                    TypeName(entry));
                append(QString(), item->AliasName(), false);
            }
        } else {
            for (int i = 0; i < selectExpr_->SelectedFieldCount(); ++i)
                append(QString(), selectExpr_->GetSelectedField(i)->ColumnName, false);
        }
        return true;
    }
    if (tableName_.isEmpty())
        throw Exception(prefix + QStringLiteral("tableName AND selectExpr are empty"));
    for (int w = 0; withList && w < withList->Count(); ++w) {
        TParserBaseObject* entry = withList->Items(w);
        if (!entry)
            continue;
        auto* with = dynamic_cast<TWithItem*>(entry);
        if (!with)
            throw Exception(prefix + QStringLiteral("item %1 of withList is of type ").arg(w) +
                            TypeName(entry));
        // The first WITH item of that name ends the search; the return below it keeps the catalog
        // from being read as well.
        if (with->AliasName() != tableName_)
            continue;
        // As with a derived table, a column list on the WITH item takes precedence over the names
        // its subselect gives. The columns carry the WITH name as their table.
        if (const TParserObjectList* columns = with->DerivedColumnList()) {
            for (int j = 0; j < columns->Count(); ++j) {
                TParserBaseObject* column = columns->Items(j);
                if (!column)
                    throw Exception(
                        prefix +
                        QStringLiteral("item %1 of columnList of withList item %2 is empty")
                            .arg(j)
                            .arg(w));
                auto* item = dynamic_cast<TSelectItem*>(column);
                if (!item)
                    throw Exception(prefix +
                                    QStringLiteral("item %1 of derivedColumnList of withList item "
                                                   "%2 is of type ")
                                        .arg(j)
                                        .arg(w) +
                                    TypeName(column));
                append(tableName_, item->AliasName(), false);
            }
        } else {
            TSelectExpr* inner = with->SelectExpr();
            if (!inner)
                throw Exception(
                    prefix +
                    QStringLiteral("item %1 of withList has no selectExpr assigned").arg(w));
            // The count makes the inner expression compute its own columns, which may in turn
            // resolve further FROM items and read the catalog.
            for (int j = 0; j < inner->SelectedFieldCount(); ++j)
                append(tableName_, inner->GetSelectedField(j)->ColumnName, false);
        }
        return true;
    }
    // Names are looked up as written: the scanner has upper-cased unquoted ones already, and a
    // quoted name keeps the case it has in the catalog.
    const QStringList names = Query()->SelectFirstColumn(
        QString::fromLatin1(kCatalogColumns),
        {{QStringLiteral("tableName"), tableName_}, {QStringLiteral("procName"), tableName_}});
    // CHAR values arrive padded with blanks and would never equal a scanned name, hence the trim.
    // A name that the catalog does not know gives no rows and so no columns, not an error.
    for (const QString& name : names)
        append(tableName_, Trim(name), true);
    return true;
}

bool TTablePrimary::GetProcParams(TQelvoFieldDescList* list) {
    // An item without arguments is left before the catalog is read, so plain tables cost nothing
    // here.
    if (!list || !procParamList_ || procParamList_->Count() == 0)
        return false;
    const QStringList names = Query()->SelectFirstColumn(
        QString::fromLatin1(kCatalogProcInputs), {{QStringLiteral("tableName"), tableName_}});
    for (int k = 0; k < names.size(); ++k) {
        auto desc = std::make_unique<TQelvoFieldDesc>();
        desc->TableName = tableName_;
        desc->AliasTableName = correlationName_;
        desc->ColumnName = Trim(names[k]);
        // Arguments and inputs are paired by position. For P(:A, 5) with the inputs X and Y, X
        // gets the name A, while Y keeps an empty name because 5 is no variable. Inputs beyond the
        // last argument are listed without a name too.
        if (k < procParamList_->Count())
            if (const auto* variable = dynamic_cast<const TVariable*>(procParamList_->Items(k)))
                desc->Name = variable->VariableName();
        list->push_back(std::move(desc));
    }
    return true;
}

// ---- Analysis of one statement ---------------------------------------------------------------

std::recursive_mutex& SelectParserLock() {
    // Recursive, so that a thread that already holds the lock can still call ParseSelect. As a
    // function-local static it is made exactly once, even when two threads arrive together.
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// The process-wide scanner and parser, made on first use and kept for the rest of the run.
struct SharedSelectParser {
    // Declared before the parser and so destroyed after it, since the parser holds a plain pointer
    // to the lexer.
    std::unique_ptr<TSelectLexer> lexer;
    std::unique_ptr<TSelectParser> parser;
};

SharedSelectParser& Shared() {
    static SharedSelectParser shared;
    return shared;
}

// Lets the caller leave out an optional result list.
template <class List> void ClearList(List* list) {
    if (list)
        list->clear();
}

} // namespace

// Analyses one SELECT and fills the lists with copies that belong to the caller. On failure the
// lists come back empty. The message tells two kinds of false apart: it stays empty when the text
// was not analysed at all (a missing argument or no SELECT) and carries the error's text when the
// analysis failed.
bool ParseSelect(const QString& sql, TParserQuery* query, TQelvoFieldDescList* selectedFields,
                 TQelvoTableDescList* selectedTables, TQelvoFieldDescList* procParams,
                 QString* failureMessage) {
    if (failureMessage)
        failureMessage->clear();
    if (!selectedFields || !selectedTables)
        return false;
    // Cleared before the remaining checks, so that an early false does not leave the results of an
    // earlier statement behind.
    selectedFields->clear();
    selectedTables->clear();
    ClearList(procParams);
    if (!query)
        return false;

    // Held to the end of the function, because the parser and the objects it owns are shared by
    // the whole process.
    std::lock_guard<std::recursive_mutex> locker(SelectParserLock());
    // The first six characters must spell SELECT, in any case. They are cut off before the trim,
    // so " SELECT" yields SELEC and is refused, as is a statement that starts with WITH.
    if (Trim(sql.left(6)).toUpper() != QLatin1String("SELECT"))
        return false;
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("ParseSelect(") + sql + u')');

    QString failure;
    try {
        // Checked inside the try block, so that a closed transaction is reported through
        // `failureMessage` like a parse error and does not reach the caller as an exception.
        if (!query->TransactionActive())
            throw Exception(QStringLiteral("ParseSelect: La transacción de aIBCustomDataset no "
                                           "está asignada o no está abierta"));
        // The buffer reads straight from this array, which therefore has to outlive `input`.
        QByteArray text = sql.toUtf8();
        QBuffer input(&text);
        input.open(QIODevice::ReadOnly);
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        TSelectParserUserData userData(query);

        SharedSelectParser& shared = Shared();
        if (!shared.lexer)
            shared.lexer = std::make_unique<TSelectLexer>();
        if (!shared.parser)
            shared.parser = std::make_unique<TSelectParser>(&userData, SelectKeywordTable(),
                                                            shared.lexer.get(), &input, &output);
        else
            shared.parser->Reset(&userData, shared.lexer.get(), &input, &output);
        // The parse's objects refer to the user data: drop them before it goes.
        struct ResetAfter {
            TSelectParser* parser;
            // Declared after the streams and the user data, so it runs before they are destroyed,
            // whether the block ends by return or by exception. The shared parser then holds no
            // objects of this statement.
            ~ResetAfter() { parser->Reset(nullptr, nullptr, nullptr, nullptr); }
        } resetAfter{shared.parser.get()};

        shared.parser->Execute();
        TSelectExpr* result = shared.parser->ParseResult();

        // The first count starts the resolution of the columns, so catalog errors appear here and
        // not during the parse itself.
        for (int i = 0; i < result->SelectedFieldCount(); ++i) {
            auto desc = std::make_unique<TQelvoFieldDesc>();
            // A copy is needed, since the original belongs to the parse and goes with the reset.
            desc->Assign(*result->GetSelectedField(i));
            const QString base = desc->AliasName.isEmpty() ? desc->ColumnName : desc->AliasName;
            QString candidate = base;
            int k = 0;
            // Each clash with an earlier name moves on to the next number. For three columns
            // called ID, the third starts as ID, meets the first and becomes ID1, meets the second
            // and ends as ID2.
            for (const auto& earlier : *selectedFields) {
                if (earlier->Name == candidate)
                    candidate = base + QString::number(++k);
            }
            desc->Name = candidate;
            selectedFields->push_back(std::move(desc));
        }
        for (int i = 0; i < result->SelectedTableCount(); ++i) {
            auto desc = std::make_unique<TQelvoTableDesc>();
            desc->Assign(*result->GetSelectedTable(i));
            selectedTables->push_back(std::move(desc));
        }
        // Without a list for them the inputs are never computed, which saves a catalog read for
        // each procedure.
        if (procParams) {
            for (int i = 0; i < result->ProcParamCount(); ++i) {
                auto desc = std::make_unique<TQelvoFieldDesc>();
                desc->Assign(*result->GetProcParam(i));
                procParams->push_back(std::move(desc));
            }
        }
        if (TraceEnabled(tlTrace))
            Trace(tlTrace, QStringLiteral("SelectParser success: ") + sql);
        return true;
    } catch (const Exception& e) {
        // Keeps only the text; logging and clearing happen after the block, when the parser has
        // already been reset.
        failure = e.Message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }

    Trace(tlError, failure);
    Trace(tlInfo, sql);
    // The lists may be partly filled, for example when the columns were copied and the tables then
    // failed. What was found is traced before it is thrown away.
    for (size_t i = 0; i < selectedFields->size(); ++i) {
        const TQelvoFieldDesc& d = *(*selectedFields)[i];
        Trace(tlTrace, QStringLiteral("Campo %1: ").arg(i) + d.AliasTableName + u'(' + d.TableName +
                           QStringLiteral(").") + d.ColumnName + QStringLiteral(" as ") +
                           d.AliasName);
    }
    selectedFields->clear();
    for (size_t i = 0; i < selectedTables->size(); ++i) {
        const TQelvoTableDesc& d = *(*selectedTables)[i];
        Trace(tlTrace,
              QStringLiteral("Tabla %1: ").arg(i) + d.AliasTableName + u'(' + d.TableName + u')');
    }
    selectedTables->clear();
    if (procParams) {
        for (size_t i = 0; i < procParams->size(); ++i) {
            const TQelvoFieldDesc& d = *(*procParams)[i];
            Trace(tlTrace, QStringLiteral("Parametro %1: ").arg(i) + d.ColumnName +
                               QStringLiteral(" para proc. ") + d.AliasTableName + u'(' +
                               d.TableName + QStringLiteral(")."));
        }
        procParams->clear();
    }
    if (failureMessage)
        *failureMessage = failure;
    return false;
}
