// The SELECT grammar: a recursive-descent parser over the scanner's tokens that accepts the
// Firebird SELECT language of the analysis and builds the parse objects in reduction order.
//
// Nesting (parentheses, sub-selects, unary signs, NOT, joins, plans) is counted; beyond
// TSelectParser::kMaxDepth levels the parse fails with "yyparse stack overflow" instead of
// exhausting the thread's stack. Everything the later analysis does not read (conditions,
// ordering, grouping, plans, most expressions) is checked and dropped.

#include "dbutils/select/parserselect.h"

namespace qel::detail {

// Turns a token stream into the tree of one SELECT by recursive descent, with about one method per
// grammar rule, started once through Statement(). Rules look at the next token, sometimes at the
// one after it, and take tokens in input order; a mismatch throws, so no rule returns a partial
// result. Methods that return a pointer pass up objects later analysis needs, and nullptr often
// means "checked but not kept". Look-ahead, nesting depth, last position and the joins of the
// current block are shared state, so a grammar object serves a single parse.
class SelectGrammar {
public:
    explicit SelectGrammar(TSelectParser& parser) : p_(parser) {}

    TSelectExpr* Statement();

private:
    // One scanned token with its position. The value is filled for identifiers and named
    // parameters and stays nullptr for other codes; the object belongs to the parser's owner list.
    struct Token {
        int code = 0;
        TParserVar* value = nullptr;
        int line = 0;
        int column = 0;
    };

    // Counts nesting for as long as it lives, in units of roughly one table-driven parser stack
    // entry: a sub-select holds several (its clauses so far), a parenthesis or sign one.
    class Nest {
    public:
        explicit Nest(SelectGrammar& g, int weight = 1) : g_(g), weight_(weight) {
            g_.depth_ += weight_;
            if (g_.depth_ > TSelectParser::kMaxDepth) {
                // A destructor does not run for an object whose constructor threw, so the weight
                // has to be taken back here; otherwise depth_ would stay too high while the
                // exception unwinds.
                g_.depth_ -= weight_;
                // The position reported is that of the last token taken, not of the look-ahead,
                // because the limit can be hit before the next token has been scanned.
                throw ESelectParserError(QStringLiteral("yyparse stack overflow"), g_.lastLine_,
                                         g_.lastColumn_);
            }
        }
        ~Nest() { g_.depth_ -= weight_; }
        // A copy would subtract its weight a second time on destruction, so the counter stays
        // balanced only while copying is forbidden.
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        SelectGrammar& g_;
        int weight_;
    };

    // ---- tokens
    const Token& Fill(int k) {
        // Scans just as many tokens as are needed to see position k. The queue holds three, so k
        // must not exceed 2.
        while (count_ <= k) {
            Token t;
            if (count_ > 0 && la_[count_ - 1].code == 0) {
                t = la_[count_ - 1]; // nothing is read past the end of the input
            } else {
                t.code = p_.lexer_->Execute();
                // A negative code from the scanner is treated as the end of the input, so the
                // rules have a single end code, 0, to test.
                if (t.code < 0)
                    t.code = 0;
                // The parser has one slot for the current token value, so it is copied as soon as
                // the token is scanned. Read later, after a further token was looked at, the slot
                // could already belong to that one.
                if (t.code == KW_SYMBOL || t.code == KW_VARIABLE)
                    t.value = p_.TokenValue();
                t.line = p_.lexer_->TokenLine();
                t.column = p_.lexer_->TokenColumn();
            }
            la_[count_++] = t;
        }
        return la_[k];
    }
    int Cur() { return Fill(0).code; }
    int Peek(int k) { return Fill(k).code; }
    bool Is(int code) { return Cur() == code; }
    // Removes the front token and moves the rest forward. The token is returned by value because
    // its place in the queue is overwritten.
    Token Take() {
        const Token t = Fill(0);
        for (int i = 1; i < count_; ++i)
            la_[i - 1] = la_[i];
        --count_;
        lastLine_ = t.line;
        lastColumn_ = t.column;
        return t;
    }
    // Tests and consumes in one step: true means the token is gone. In a chain of Accept calls
    // joined by && or || the order therefore decides what is consumed.
    bool Accept(int code) {
        if (Cur() != code)
            return false;
        Take();
        return true;
    }
    Token Expect(int code) {
        if (Cur() != code)
            SyntaxError();
        return Take();
    }
    // Reports the next token that has not been taken, so callers must raise the error before
    // consuming the token they object to.
    [[noreturn]] void SyntaxError() {
        const Token& t = Fill(0);
        throw ESelectParserError(QStringLiteral("syntax error"), t.line, t.column);
    }
    QString Symbol() {
        const Token t = Expect(KW_SYMBOL);
        return t.value ? t.value->Value : QString();
    }
    // KW_SYMBOL as an optional alias, with or without AS.
    QString OptionalAlias() {
        if (Accept(KW_AS))
            return Symbol();
        return Is(KW_SYMBOL) ? Symbol() : QString();
    }
    // Every tree object is created through here and belongs to the parser's owner list. The
    // grammar handles plain pointers and deletes nothing, so a parse that throws halfway leaves
    // its objects to the next Reset.
    template <class T, class... Args> T* New(Args&&... args) {
        return p_.objects_.New<T>(std::forward<Args>(args)...);
    }

    // ---- statement level
    void ColumnList(QStringList* names = nullptr);
    TSelectExpr* SelectExpr();
    TParserObjectList* WithClause();
    TWithItem* WithItem();
    TParserObjectList* DerivedColumnList();
    TQuerySpec* UnionExpr();
    TQuerySpec* QuerySpec();
    void LimitValue();
    TParserObjectList* SelectList();
    TParserObjectList* FromClause();
    TParserObjectList* TableReference(bool* joined = nullptr);
    TJoinStep::Kind JoinType();
    void AddJoinStep(TParserObjectList* left, TParserObjectList* right, TJoinStep::Kind kind,
                     bool natural, QStringList columns);
    TParserObjectList* TablePrimary();
    void PlanExpression();
    void PlanItem();
    void PlanIndexList();
    void OrderClause();

    // ---- values
    TParserObjectList* ValueList();
    TParserBaseObject* Value();
    void ValueAfterOperand();
    TParserBaseObject* Operand();
    TParserBaseObject* Primary();
    TParserBaseObject* ColumnOrFunction();
    void FunctionCall();
    void TimestampPart();
    void CastTarget();
    void ArrayOpt();
    void CharsetOpt();
    void SqlString();

    // ---- conditions
    void SearchCondition() {
        bool bare = false;
        Condition(false, bare);
    }
    void Condition(bool allowBare, bool& bare);
    void AndCondition(bool allowBare, bool& bare);
    void NotCondition(bool allowBare, bool& bare);
    void Predicate(bool allowBare, bool& bare);
    bool PredicateTail();

    TSelectParser& p_;
    // Look-ahead queue, next token first; count_ tells how many entries are filled.
    Token la_[3];
    int count_ = 0;
    int depth_ = 0;
    // The NATURAL and USING joins of the query block being read.
    std::vector<TJoinStep*> joinSteps_;
    int lastLine_ = 1;
    int lastColumn_ = 1;
};

namespace {

// All operators are treated alike, without precedence. Nothing is evaluated, so A + B * C needs
// only to be recognised as operands with operators between them.
bool IsBinaryOperator(int code) {
    return code == '+' || code == '-' || code == '*' || code == '/' || code == KW_CONCATENATE;
}

bool IsComparison(int code) {
    // Relies on the comparison tokens standing together in TSelectToken, from 442 (KW_EQL) to 449
    // (KW_NOT_LSS). A token inserted between them would count as a comparison, and one moved out
    // would no longer be one.
    return code >= KW_EQL && code <= KW_NOT_LSS;
}

bool IsTimestampPart(int code) {
    switch (code) {
    case KW_YEAR:
    case KW_MONTH:
    case KW_DAY:
    case KW_HOUR:
    case KW_MINUTE:
    case KW_SECOND:
    case KW_MILLISECOND:
    case KW_WEEK:
    case KW_WEEKDAY:
    case KW_YEARDAY:
        return true;
    default:
        return false;
    }
}

// Functions with an ordinary comma-separated argument list, possibly empty. Neither the number nor
// the type of arguments is checked; functions with keywords or fixed shapes inside the parentheses
// have their own cases in FunctionCall().
bool IsBuiltinFunction(int code) {
    switch (code) {
    case KW_ABS:
    case KW_ACOS:
    case KW_ASCII_CHAR:
    case KW_ASCII_VAL:
    case KW_ASIN:
    case KW_ATAN:
    case KW_ATAN2:
    case KW_BIN_AND:
    case KW_BIN_OR:
    case KW_BIN_SHL:
    case KW_BIN_SHR:
    case KW_BIN_XOR:
    case KW_CEIL:
    case KW_COS:
    case KW_COSH:
    case KW_COT:
    case KW_EXP:
    case KW_FLOOR:
    case KW_GEN_UUID:
    case KW_HASH:
    // LEFT and RIGHT are also join words. The two uses do not collide: this table is consulted
    // where a value begins, while JoinType() runs after a complete table reference.
    case KW_LEFT:
    case KW_LN:
    case KW_LOG:
    case KW_LOG10:
    case KW_LPAD:
    case KW_MAXVALUE:
    case KW_MINVALUE:
    case KW_MOD:
    case KW_PI:
    case KW_POWER:
    case KW_RAND:
    case KW_REPLACE:
    case KW_REVERSE:
    case KW_RIGHT:
    case KW_ROUND:
    case KW_RPAD:
    case KW_SIGN:
    case KW_SIN:
    case KW_SINH:
    case KW_SQRT:
    case KW_TAN:
    case KW_TANH:
    case KW_TRUNC:
        return true;
    default:
        return false;
    }
}

} // namespace

// statement: select_expr [FOR UPDATE [OF column_list]] [WITH LOCK] [";"]
TSelectExpr* SelectGrammar::Statement() {
    Nest nest(*this);
    TSelectExpr* result = SelectExpr();
    if (Accept(KW_FOR)) {
        Expect(KW_UPDATE);
        if (Accept(KW_OF))
            ColumnList(nullptr);
    }
    if (Accept(KW_WITH))
        Expect(KW_LOCK);
    Accept(';');
    // The whole input must be used up, so text after the optional semicolon is an error. The end
    // token is tested and left in the queue, where Fill() can repeat it.
    if (!Is(0))
        SyntaxError();
    return result;
}

// Reads one or more names. With nullptr the list is merely checked, as for FOR UPDATE OF and plan
// indexes; the USING clause passes a list to collect them.
void SelectGrammar::ColumnList(QStringList* names) {
    do {
        const QString name = Symbol();
        if (names)
            names->append(name);
    } while (Accept(','));
}

// select_expr: [with_clause] union_expr [order_clause] [rows_clause]
TSelectExpr* SelectGrammar::SelectExpr() {
    // For scalar sub-selects nested in select lists, each level costs 8 here and 1 in Operand().
    // With the 1 from Statement(), level k reaches depth 9k: level 113 gives 1017 and passes,
    // level 114 would give 1026 and fails against the limit of 1024.
    Nest nest(*this, 8);
    TParserObjectList* withList = Is(KW_WITH) ? WithClause() : nullptr;
    // The ordering and ROWS clauses are read after the complete union, so they belong to all its
    // blocks together and not to the last one.
    TQuerySpec* querySpec = UnionExpr();
    if (Is(KW_ORDER))
        OrderClause();
    if (Accept(KW_ROWS)) {
        Value();
        if (Accept(KW_TO))
            Value();
    }
    return New<TSelectExpr>(withList, querySpec);
}

TParserObjectList* SelectGrammar::WithClause() {
    Expect(KW_WITH);
    Accept(KW_RECURSIVE);
    TWithItem* first = WithItem();
    auto* list = New<TParserObjectList>();
    list->Add(first);
    while (Accept(','))
        list->Add(WithItem());
    return list;
}

// with_item: name [derived_column_list] AS "(" select_expr ")"
TWithItem* SelectGrammar::WithItem() {
    const QString name = Symbol();
    // Without a column list nullptr is kept, which sets it apart from a list of names; an empty
    // pair of parentheses is a syntax error, because DerivedColumnList() needs at least one name.
    TParserObjectList* columns = Is('(') ? DerivedColumnList() : nullptr;
    Expect(KW_AS);
    Expect('(');
    TSelectExpr* inner = SelectExpr();
    Expect(')');
    return New<TWithItem>(name, columns, inner);
}

TParserObjectList* SelectGrammar::DerivedColumnList() {
    Expect('(');
    auto* list = New<TParserObjectList>();
    // Each name becomes the alias of a select item without a value, so a derived column list has
    // the same element type as a select list.
    do
        list->Add(New<TSelectItem>(nullptr, Symbol()));
    while (Accept(','));
    Expect(')');
    return list;
}

// Later query blocks of a UNION are checked and dropped.
TQuerySpec* SelectGrammar::UnionExpr() {
    // The first block stands for the whole union, so the output columns and their names come from
    // it. Objects built for the later blocks stay in the owner list without being linked to the
    // result.
    TQuerySpec* first = QuerySpec();
    while (Accept(KW_UNION)) {
        if (!Accept(KW_DISTINCT))
            Accept(KW_ALL);
        QuerySpec();
    }
    return first;
}

TQuerySpec* SelectGrammar::QuerySpec() {
    Expect(KW_SELECT);
    if (Accept(KW_FIRST))
        LimitValue();
    if (Accept(KW_SKIP))
        LimitValue();
    if (!Accept(KW_DISTINCT))
        Accept(KW_ALL);
    // nullptr is the mark for "*", and SelectList() always returns a list, so the two cannot be
    // confused. After "*" the next token must be FROM; "*, A" is a syntax error, while "T.*, A"
    // goes through SelectList().
    TParserObjectList* selectList = Accept('*') ? nullptr : SelectList();
    // The joins of this block only: a sub-select keeps its own.
    std::vector<TJoinStep*> outerSteps;
    // Sets the enclosing block's joins aside and starts with an empty list. In "A NATURAL JOIN
    // (SELECT * FROM B NATURAL JOIN C) D" the inner block then records B with C alone, and the
    // outer one A with D.
    std::swap(outerSteps, joinSteps_);
    TParserObjectList* fromList = nullptr;
    std::vector<TJoinStep*> steps;
    try {
        fromList = FromClause();
    } catch (...) {
        // Puts the enclosing block's joins back before the error travels on, so the member is
        // restored on both ways out.
        std::swap(outerSteps, joinSteps_);
        throw;
    }
    // The first swap takes this block's joins and leaves the member empty; the second returns the
    // enclosing block's. In the opposite order the two sets would be mixed up.
    std::swap(steps, joinSteps_);
    std::swap(outerSteps, joinSteps_);
    if (Accept(KW_WHERE))
        SearchCondition();
    if (Accept(KW_GROUP)) {
        Expect(KW_BY);
        do
            Value();
        while (Accept(','));
    }
    if (Accept(KW_HAVING))
        SearchCondition();
    if (Accept(KW_PLAN))
        PlanExpression();
    return New<TQuerySpec>(selectList, fromList, std::move(steps));
}

// Accepts a plain number, "?" or any value in parentheses: FIRST 10, FIRST ? and FIRST (:N + 1)
// pass, while FIRST :N without parentheses is a syntax error.
void SelectGrammar::LimitValue() {
    if (Accept(KW_NUMBER) || Accept('?'))
        return;
    Expect('(');
    Value();
    Expect(')');
}

TParserObjectList* SelectGrammar::SelectList() {
    TParserObjectList* list = nullptr;
    do {
        // The value is read in a statement of its own, so its tokens are consumed before
        // OptionalAlias() looks for a name.
        TParserBaseObject* value = Value();
        auto* item = New<TSelectItem>(value, OptionalAlias());
        if (!list)
            list = New<TParserObjectList>();
        list->Add(item);
    } while (Accept(','));
    return list;
}

TParserObjectList* SelectGrammar::FromClause() {
    Expect(KW_FROM);
    TParserObjectList* list = TableReference();
    while (Accept(','))
        list->AddList(TableReference());
    return list;
}

// table_reference with its joins. The right operand of a qualified join is itself a table
// reference, so "a JOIN b JOIN c ON x ON y" nests to the right, as the grammar has it.
TParserObjectList* SelectGrammar::TableReference(bool* joined) {
    Nest nest(*this, 2);
    TParserObjectList* left = TablePrimary();
    for (;;) {
        const int code = Cur();
        if (code == KW_CROSS) {
            Take();
            Expect(KW_JOIN);
            // The right operand of CROSS and NATURAL joins is a single primary, because no ON or
            // USING follows to close a longer one. Such chains therefore group to the left.
            left->AddList(TablePrimary());
        } else if (code == KW_NATURAL) {
            Take();
            const TJoinStep::Kind kind = JoinType();
            Expect(KW_JOIN);
            TParserObjectList* right = TablePrimary();
            AddJoinStep(left, right, kind, true, {});
            left->AddList(right);
        } else if (code == KW_JOIN || code == KW_INNER || code == KW_LEFT || code == KW_RIGHT ||
                   code == KW_FULL) {
            const TJoinStep::Kind kind = JoinType();
            Expect(KW_JOIN);
            // In "A JOIN B JOIN C ON X ON Y" this call reads B, joins C with ON X and returns at
            // the second ON, which then closes the join with A. In "A JOIN B ON X JOIN C ON Y" it
            // returns B at once, and the loop joins C to the result.
            TParserObjectList* right = TableReference();
            // A join with ON keeps the columns of both operands, so no join step is recorded for
            // it. The condition is checked and dropped.
            if (Accept(KW_ON)) {
                SearchCondition();
            } else {
                Expect(KW_USING);
                Expect('(');
                QStringList columns;
                ColumnList(&columns);
                Expect(')');
                // The step is recorded while the operands are still separate lists, since its
                // bounds are read from the first item of the left one and the first and last items
                // of the right one.
                AddJoinStep(left, right, kind, false, std::move(columns));
            }
            left->AddList(right);
        } else {
            return left;
        }
        // Tells the caller that at least one join was read at this level; the flag is left
        // untouched when there was none.
        if (joined)
            *joined = true;
    }
}

// Consumes the words before JOIN and reads a plain JOIN as an inner join without taking anything.
// OUTER is accepted after LEFT, RIGHT and FULL, but not after INNER.
TJoinStep::Kind SelectGrammar::JoinType() {
    if (Accept(KW_INNER))
        return TJoinStep::Inner;
    TJoinStep::Kind kind = TJoinStep::Inner;
    if (Accept(KW_LEFT))
        kind = TJoinStep::Left;
    else if (Accept(KW_RIGHT))
        kind = TJoinStep::Right;
    else if (Accept(KW_FULL))
        kind = TJoinStep::Full;
    else
        return kind;
    Accept(KW_OUTER);
    return kind;
}

void SelectGrammar::AddJoinStep(TParserObjectList* left, TParserObjectList* right,
                                TJoinStep::Kind kind, bool natural, QStringList columns) {
    if (left->Count() == 0 || right->Count() == 0)
        return;
    // Items are remembered by pointer because positions shift when lists are appended: in "X, A
    // NATURAL JOIN B" item A is first in its own list but second in the FROM list. For "A NATURAL
    // JOIN B NATURAL JOIN C" the steps start at A both times, with B and then C as the right run.
    auto* leftFirst = dynamic_cast<TTablePrimary*>(left->Items(0));
    auto* rightFirst = dynamic_cast<TTablePrimary*>(right->Items(0));
    auto* rightLast = dynamic_cast<TTablePrimary*>(right->Items(right->Count() - 1));
    if (leftFirst && rightFirst && rightLast)
        joinSteps_.push_back(
            New<TJoinStep>(leftFirst, rightFirst, rightLast, kind, natural, std::move(columns)));
}

// table_primary: table_proc | derived_table | "(" joined_table ")"
TParserObjectList* SelectGrammar::TablePrimary() {
    if (Is('(')) {
        // The token after the parenthesis decides between a derived table and a parenthesised
        // join, and it must be looked at without taking the parenthesis.
        if (Peek(1) == KW_SELECT || Peek(1) == KW_WITH) {
            Take();
            TSelectExpr* inner = SelectExpr();
            Expect(')');
            // The name stays optional even after AS, so a column list may follow directly.
            Accept(KW_AS);
            const QString alias = Is(KW_SYMBOL) ? Symbol() : QString();
            TParserObjectList* columns = Is('(') ? DerivedColumnList() : nullptr;
            auto* table =
                New<TTablePrimary>(p_.UserData, inner, QString(), alias, columns, nullptr);
            auto* list = New<TParserObjectList>();
            list->Add(table);
            return list;
        }
        Take();
        bool joined = false;
        TParserObjectList* list = TableReference(&joined);
        // Parentheses that are no sub-select must hold a join at their own level; "(A)" around a
        // single table is refused.
        if (!joined)
            SyntaxError();
        Expect(')');
        return list;
    }
    const QString name = Symbol();
    TParserObjectList* arguments = nullptr;
    if (Accept('(')) {
        // At least one argument is required inside the parentheses. Without them the pointer stays
        // nullptr, which marks a plain name or a procedure called without arguments.
        arguments = ValueList();
        Expect(')');
    }
    const QString alias = OptionalAlias();
    // UserData goes into each FROM item because the item later reads its columns and parameters
    // from the catalog through the query it holds.
    auto* table = New<TTablePrimary>(p_.UserData, nullptr, name, alias, nullptr, arguments);
    auto* list = New<TParserObjectList>();
    list->Add(table);
    return list;
}

// plan_expression: [JOIN | SORT MERGE | MERGE | SORT] "(" plan_item {"," plan_item} ")"
void SelectGrammar::PlanExpression() {
    Nest nest(*this, 2);
    // The short-circuit covers all five forms: JOIN or MERGE ends the test at once, SORT may be
    // followed by MERGE, and with none of the words nothing is consumed.
    if (!Accept(KW_JOIN) && !Accept(KW_MERGE) && Accept(KW_SORT))
        Accept(KW_MERGE);
    Expect('(');
    do
        PlanItem();
    while (Accept(','));
    Expect(')');
}

void SelectGrammar::PlanItem() {
    // Anything that does not start with a name must be a nested plan. Its recursion is counted in
    // PlanExpression().
    if (!Is(KW_SYMBOL)) {
        PlanExpression();
        return;
    }
    // Several names in a row are accepted, so an item may list more than one alias before its
    // access method. At least one of NATURAL, INDEX or ORDER has to follow.
    while (Is(KW_SYMBOL))
        Take();
    if (Accept(KW_NATURAL))
        return;
    if (Accept(KW_INDEX)) {
        PlanIndexList();
        return;
    }
    Expect(KW_ORDER);
    Symbol();
    if (Accept(KW_INDEX))
        PlanIndexList();
}

void SelectGrammar::PlanIndexList() {
    Expect('(');
    ColumnList();
    Expect(')');
}

void SelectGrammar::OrderClause() {
    Expect(KW_ORDER);
    Expect(KW_BY);
    do {
        Value();
        if (!Accept(KW_ASC))
            Accept(KW_DESC);
        // NULLS must be followed by FIRST or LAST. LAST is demanded only when NULLS was taken and
        // FIRST was not found.
        if (Accept(KW_NULLS) && !Accept(KW_FIRST))
            Expect(KW_LAST);
    } while (Accept(','));
}

// ---- values ----------------------------------------------------------------------------------

TParserObjectList* SelectGrammar::ValueList() {
    TParserObjectList* list = nullptr;
    do {
        TParserBaseObject* value = Value();
        if (!list)
            list = New<TParserObjectList>();
        // The value is passed on even when it is nullptr. P(1, :A) thus makes two Add calls, one
        // per argument, the first with nullptr for the literal and the second with the variable.
        list->Add(value);
    } while (Accept(','));
    return list;
}

// A value keeps the object of its only operand (column, variable or sub-select, through signs
// and parentheses); any operator or COLLATE makes it an expression without one.
TParserBaseObject* SelectGrammar::Value() {
    TParserBaseObject* value = Operand();
    if (!IsBinaryOperator(Cur()))
        return value;
    // From here on the value is an expression: A + 1 yields nullptr, and the column object read
    // for A stays unlinked in the owner list.
    ValueAfterOperand();
    return nullptr;
}

void SelectGrammar::ValueAfterOperand() {
    // Value() arrives here with COLLATE already consumed by Operand(). The loop serves
    // Predicate(), which comes here straight after a closing parenthesis, as in (A) COLLATE C =
    // 'x'.
    while (Accept(KW_COLLATE))
        Symbol();
    while (IsBinaryOperator(Cur())) {
        Take();
        Operand();
    }
}

TParserBaseObject* SelectGrammar::Operand() {
    // Each sign calls this method again, so a long run of signs counts towards the nesting limit
    // just as parentheses do.
    Nest nest(*this);
    if (Accept('-') || Accept('+'))
        return Operand();
    TParserBaseObject* value = Primary();
    while (Accept(KW_COLLATE)) {
        Symbol();
        value = nullptr;
    }
    return value;
}

TParserBaseObject* SelectGrammar::Primary() {
    const int code = Cur();
    switch (code) {
    case KW_SYMBOL:
        return ColumnOrFunction();
    case KW_VARIABLE: {
        const Token t = Take();
        return New<TVariable>(t.value ? t.value->Value : QString());
    }
    case '(': {
        Take();
        // A sub-select in parentheses returns its TSelectExpr and any other content returns what
        // Value() kept, so ((A)) still yields the column A.
        TParserBaseObject* value =
            Is(KW_SELECT) || Is(KW_WITH) ? static_cast<TParserBaseObject*>(SelectExpr()) : Value();
        Expect(')');
        return value;
    }
    case '?':
    case KW_NUMBER:
    case KW_FLOAT_NUMBER:
    case KW_STRING:
    case KW_USER:
    case KW_CURRENT_USER:
    case KW_CURRENT_ROLE:
    case KW_CURRENT_CONNECTION:
    case KW_CURRENT_TRANSACTION:
    case KW_GDSCODE:
    case KW_SQLCODE:
    case KW_ROW_COUNT:
    case KW_DB_KEY:
    case KW_VALUE:
    case KW_CURRENT_DATE:
    case KW_NULL:
        Take();
        return nullptr;
    case KW_INTRODUCER:
        SqlString();
        return nullptr;
    case KW_DATE:
    case KW_TIME:
    case KW_TIMESTAMP:
        Take();
        Expect(KW_STRING);
        return nullptr;
    case KW_CURRENT_TIME:
    case KW_CURRENT_TIMESTAMP:
        Take();
        // The precision is optional, but empty parentheses are refused: CURRENT_TIME and
        // CURRENT_TIME(3) pass.
        if (Accept('(')) {
            Expect(KW_NUMBER);
            Expect(')');
        }
        return nullptr;
    case KW_NEXT:
        Take();
        Expect(KW_VALUE);
        Expect(KW_FOR);
        Symbol();
        return nullptr;
    case KW_CASE: {
        Nest nest(*this, 3);
        Take();
        // WHEN directly after CASE means the branches are conditions; otherwise a value comes
        // first and each branch is a value compared with it. Both forms need at least one WHEN,
        // and the choice holds for all branches.
        const bool searched = Is(KW_WHEN);
        if (!searched)
            Value();
        Expect(KW_WHEN);
        do {
            if (searched)
                SearchCondition();
            else
                Value();
            Expect(KW_THEN);
            Value();
        } while (Accept(KW_WHEN));
        if (Accept(KW_ELSE))
            Value();
        Expect(KW_END);
        return nullptr;
    }
    default:
        // Tokens that can start no other value end up here, so this is also where a misplaced
        // keyword or sign becomes a syntax error.
        FunctionCall();
        return nullptr;
    }
}

// column_name ["[" value_list "]"], qualifier.DB_KEY, or a user-defined function.
TParserBaseObject* SelectGrammar::ColumnOrFunction() {
    // A name directly followed by a parenthesis is a function call. This needs the second
    // look-ahead token, because a column must still find its name in the queue.
    if (Peek(1) == '(') {
        Nest nest(*this, 2);
        Take();
        Take();
        if (!Is(')'))
            ValueList();
        Expect(')');
        return nullptr;
    }
    QString qualifier;
    QString column = Symbol();
    if (Accept('.')) {
        // The first name turns out to be the qualifier once a dot follows. T.C gives T and C, T.*
        // gives T with an empty column name.
        qualifier = column;
        if (Accept(KW_DB_KEY))
            return nullptr;
        column = Accept('*') ? QString() : Symbol();
    }
    auto* name = New<TColumnName>(qualifier, column);
    // An array element such as A[1] is an expression rather than the column itself, so the name
    // object just made is not returned.
    if (Accept('[')) {
        ValueList();
        Expect(']');
        return nullptr;
    }
    return name;
}

void SelectGrammar::FunctionCall() {
    Nest nest(*this, 2);
    const int code = Cur();
    if (IsBuiltinFunction(code)) {
        Take();
        Expect('(');
        if (!Is(')'))
            ValueList();
        Expect(')');
        return;
    }
    switch (code) {
    case KW_COUNT:
    case KW_SUM:
    case KW_AVG:
    case KW_MIN:
    case KW_MAX:
    case KW_LIST:
        Take();
        Expect('(');
        // The code is tested first because Accept() consumes: the star is allowed for COUNT and
        // must remain unread, and so be refused, for the other aggregates.
        if (code == KW_COUNT && Accept('*')) {
            Expect(')');
            return;
        }
        if (!Accept(KW_ALL))
            Accept(KW_DISTINCT);
        Value();
        if (code == KW_LIST && Accept(',')) {
            if (Is(KW_VARIABLE))
                New<TVariable>(Take().value->Value);
            else if (!Accept('?'))
                SqlString();
        }
        Expect(')');
        return;
    case KW_NULLIF:
        Take();
        Expect('(');
        Value();
        Expect(',');
        Value();
        Expect(')');
        return;
    case KW_IIF:
        Take();
        Expect('(');
        SearchCondition();
        Expect(',');
        Value();
        Expect(',');
        Value();
        Expect(')');
        return;
    case KW_COALESCE:
        Take();
        Expect('(');
        Value();
        Expect(',');
        ValueList();
        Expect(')');
        return;
    case KW_DECODE:
        // value, then pairs, then an optional default
        Take();
        Expect('(');
        Value();
        Expect(',');
        Value();
        Expect(',');
        Value();
        // Whether a value is a search value or the default shows only at the next comma. DECODE(A,
        // 1, 'x', 2, 'y', 'z') has read A, 1 and 'x' here; the loop takes the pair 2 and 'y', then
        // 'z', finds no comma and stops with 'z' as the default.
        while (Accept(',')) {
            Value();
            if (!Accept(','))
                break;
            Value();
        }
        Expect(')');
        return;
    case KW_CAST:
        Take();
        Expect('(');
        Value();
        Expect(KW_AS);
        CastTarget();
        Expect(')');
        return;
    case KW_GEN_ID:
        Take();
        Expect('(');
        Symbol();
        Expect(',');
        Value();
        Expect(')');
        return;
    case KW_EXTRACT:
        Take();
        Expect('(');
        TimestampPart();
        Expect(KW_FROM);
        Value();
        Expect(')');
        return;
    case KW_BIT_LENGTH:
    case KW_CHAR_LENGTH:
    case KW_CHARACTER_LENGTH:
    case KW_OCTET_LENGTH:
    case KW_UPPER:
    case KW_LOWER:
        Take();
        Expect('(');
        Value();
        Expect(')');
        return;
    case KW_SUBSTRING:
    case KW_OVERLAY:
        Take();
        Expect('(');
        Value();
        if (code == KW_OVERLAY) {
            Expect(KW_PLACING);
            Value();
        }
        Expect(KW_FROM);
        Value();
        if (Accept(KW_FOR))
            Value();
        Expect(')');
        return;
    case KW_TRIM:
        Take();
        Expect('(');
        // Covers TRIM(BOTH FROM A), TRIM(BOTH 'x' FROM A), TRIM('x' FROM A) and TRIM(A). After one
        // of the three words FROM is required; without them it is needed only when two values are
        // given.
        if (Accept(KW_BOTH) || Accept(KW_TRAILING) || Accept(KW_LEADING)) {
            if (!Is(KW_FROM))
                Value();
            Expect(KW_FROM);
            Value();
        } else {
            Value();
            if (Accept(KW_FROM))
                Value();
        }
        Expect(')');
        return;
    case KW_DATEADD:
        Take();
        Expect('(');
        // Two spellings are accepted, told apart by the first token: DATEADD(DAY, 1, D) starts
        // with the unit, DATEADD(1 DAY TO D) with the amount.
        if (IsTimestampPart(Cur())) {
            Take();
            Expect(',');
            Value();
            Expect(',');
            Value();
        } else {
            Value();
            TimestampPart();
            Expect(KW_TO);
            Value();
        }
        Expect(')');
        return;
    case KW_DATEDIFF:
        Take();
        Expect('(');
        TimestampPart();
        // The unit comes first in both spellings, DATEDIFF(DAY FROM A TO B) and DATEDIFF(DAY, A,
        // B), so the token after it decides.
        if (Accept(KW_FROM)) {
            Value();
            Expect(KW_TO);
            Value();
        } else {
            Expect(',');
            Value();
            Expect(',');
            Value();
        }
        Expect(')');
        return;
    case KW_POSITION:
        Take();
        Expect('(');
        Value();
        Expect(KW_IN);
        Value();
        Expect(')');
        return;
    default:
        SyntaxError();
    }
}

void SelectGrammar::TimestampPart() {
    if (!IsTimestampPart(Cur()))
        SyntaxError();
    Take();
}

void SelectGrammar::SqlString() {
    Accept(KW_INTRODUCER);
    Expect(KW_STRING);
}

// cast_target: data_type | TYPE OF name | domain name
void SelectGrammar::CastTarget() {
    // Kept in a local because the cases take the token first and some then still ask which keyword
    // it was.
    const int code = Cur();
    const auto optionalLength = [this] {
        if (Accept('(')) {
            Expect(KW_NUMBER);
            Expect(')');
        }
    };
    const auto requiredLength = [this] {
        Expect('(');
        Expect(KW_NUMBER);
        Expect(')');
    };
    // KW_NUMBER is unsigned, so a minus sign arrives as a token of its own and is accepted
    // separately.
    const auto signedNumber = [this] {
        Accept('-');
        Expect(KW_NUMBER);
    };
    switch (code) {
    case KW_TYPE:
        Take();
        Expect(KW_OF);
        Symbol();
        return;
    case KW_SYMBOL:
        Take();
        return;
    case KW_NCHAR:
    case KW_NATIONAL:
        Take();
        if (code == KW_NATIONAL && !Accept(KW_CHARACTER))
            Expect(KW_CHAR);
        if (Accept(KW_VARYING))
            requiredLength();
        else
            optionalLength();
        ArrayOpt();
        return;
    case KW_NUMERIC:
    case KW_DECIMAL:
    case KW_DEC:
        Take();
        if (Accept('(')) {
            signedNumber();
            if (Accept(','))
                signedNumber();
            Expect(')');
        }
        ArrayOpt();
        return;
    case KW_LONG:
    case KW_FLOAT:
        Take();
        if (code == KW_LONG)
            Expect(KW_FLOAT);
        optionalLength();
        ArrayOpt();
        return;
    case KW_DOUBLE:
        Take();
        Expect(KW_PRECISION);
        ArrayOpt();
        return;
    case KW_REAL:
    case KW_BIGINT:
    case KW_INTEGER:
    case KW_INT:
    case KW_SMALLINT:
    case KW_DATE:
    case KW_TIME:
    case KW_TIMESTAMP:
        Take();
        ArrayOpt();
        return;
    case KW_CHARACTER:
    case KW_CHAR:
    case KW_VARCHAR:
        Take();
        // For VARCHAR the test stops before looking for VARYING, so CHAR VARYING(10) and
        // VARCHAR(10) are accepted and VARCHAR VARYING(10) is not. The varying forms need a
        // length; CHAR alone may go without.
        if (code == KW_VARCHAR || Accept(KW_VARYING))
            requiredLength();
        else
            optionalLength();
        ArrayOpt();
        CharsetOpt();
        return;
    case KW_BLOB:
        Take();
        if (Accept('(')) {
            // In the short form either part may be missing: BLOB(80), BLOB(80, 1) and BLOB(, 1)
            // pass, but not empty parentheses. This form ends the type, so SUB_TYPE, SEGMENT and
            // CHARACTER SET belong to the long form below.
            if (Accept(',')) {
                signedNumber();
            } else {
                Expect(KW_NUMBER);
                if (Accept(','))
                    signedNumber();
            }
            Expect(')');
            return;
        }
        if (Accept(KW_SUB_TYPE)) {
            if (!Accept(KW_SYMBOL))
                signedNumber();
        }
        if (Accept(KW_SEGMENT)) {
            Expect(KW_SIZE);
            Expect(KW_NUMBER);
        }
        CharsetOpt();
        return;
    default:
        SyntaxError();
    }
}

void SelectGrammar::ArrayOpt() {
    if (!Accept('['))
        return;
    // Each dimension is one bound or a pair, either of which may be negative: [5], [1:5] and
    // [-2:2, 10] are accepted. The order of the bounds is not checked.
    do {
        Accept('-');
        Expect(KW_NUMBER);
        if (Accept(':')) {
            Accept('-');
            Expect(KW_NUMBER);
        }
    } while (Accept(','));
    Expect(']');
}

void SelectGrammar::CharsetOpt() {
    if (Accept(KW_CHARACTER)) {
        Expect(KW_SET);
        Symbol();
    }
}

// ---- conditions ------------------------------------------------------------------------------
//
// "(" opens either a parenthesised condition or a parenthesised value that a predicate goes on
// with; the inner text decides, so conditions are parsed with `allowBare`: a lone value is then
// accepted and reported through `bare` for the caller to continue as a value.

void SelectGrammar::Condition(bool allowBare, bool& bare) {
    AndCondition(allowBare, bare);
    while (Is(KW_OR)) {
        // A lone value cannot be an operand of OR, even in parentheses: (A OR B = 1) fails here at
        // the OR. The operands after it are read with allowBare off and fail by themselves.
        if (bare)
            SyntaxError();
        Take();
        bool inner = false;
        AndCondition(false, inner);
    }
}

void SelectGrammar::AndCondition(bool allowBare, bool& bare) {
    NotCondition(allowBare, bare);
    while (Is(KW_AND)) {
        if (bare)
            SyntaxError();
        Take();
        bool inner = false;
        NotCondition(false, inner);
    }
}

void SelectGrammar::NotCondition(bool allowBare, bool& bare) {
    if (!Is(KW_NOT)) {
        Predicate(allowBare, bare);
        return;
    }
    Nest nest(*this);
    Take();
    bool inner = false;
    NotCondition(false, inner);
    // NOT makes the result a condition whatever its operand was, so the caller must not continue
    // it as a value.
    bare = false;
}

void SelectGrammar::Predicate(bool allowBare, bool& bare) {
    bare = false;
    switch (Cur()) {
    case KW_EXISTS:
    case KW_SINGULAR:
        Take();
        Expect('(');
        SelectExpr();
        Expect(')');
        return;
    case KW_INSERTING:
    case KW_UPDATING:
    case KW_DELETING:
        Take();
        return;
    default:
        break;
    }
    // A parenthesised sub-select can only begin a value here, as in (SELECT ...) = 1, so it is
    // left to Value(). Every other parenthesis may hold a condition or a value and is read as a
    // condition that allows both.
    if (Is('(') && Peek(1) != KW_SELECT && Peek(1) != KW_WITH) {
        Nest nest(*this, 2);
        Take();
        bool innerBare = false;
        Condition(true, innerBare);
        Expect(')');
        // For (A + B) * 2 > C the inner call reports a bare value, so "* 2" is read next and
        // PredicateTail() finds "> C". For (A > B) the condition is already complete and nothing
        // more belongs to it.
        if (!innerBare)
            return;
        ValueAfterOperand();
    } else {
        Value();
    }
    if (PredicateTail())
        return;
    if (!allowBare)
        SyntaxError();
    // The caller allowed a lone value, and the one just read has no predicate after it. The caller
    // must then consume the closing parenthesis and go on with it as an operand.
    bare = true;
}

// The part of a predicate after its first value; false when none follows.
bool SelectGrammar::PredicateTail() {
    int code = Cur();
    if (IsComparison(code)) {
        Take();
        // ALL takes a sub-select in parentheses. Without it the right side is an ordinary value,
        // which includes a scalar sub-select.
        if (Accept(KW_ALL)) {
            Expect('(');
            SelectExpr();
            Expect(')');
        } else {
            Value();
        }
        return true;
    }
    if (code == KW_IS) {
        Take();
        // NOT applies to both forms that follow: IS [NOT] NULL and IS [NOT] DISTINCT FROM value.
        Accept(KW_NOT);
        if (Accept(KW_NULL))
            return true;
        Expect(KW_DISTINCT);
        Expect(KW_FROM);
        Value();
        return true;
    }
    const bool negated = code == KW_NOT;
    if (negated) {
        Take();
        code = Cur();
    }
    switch (code) {
    case KW_BETWEEN:
        Take();
        Value();
        // This AND belongs to BETWEEN. It is consumed here, before AndCondition() looks for its
        // own, so A BETWEEN 1 AND 5 AND B = 2 has two conditions.
        Expect(KW_AND);
        Value();
        return true;
    case KW_LIKE:
        Take();
        Value();
        if (Accept(KW_ESCAPE))
            Value();
        return true;
    case KW_IN:
        Take();
        Expect('(');
        if (Is(KW_SELECT) || Is(KW_WITH))
            SelectExpr();
        else
            ValueList();
        Expect(')');
        return true;
    case KW_CONTAINING:
        Take();
        Value();
        return true;
    case KW_STARTING:
        Take();
        Accept(KW_WITH);
        Value();
        return true;
    default:
        // Once NOT has been taken the method can no longer report "no predicate", since the caller
        // would go on after a token that is already gone.
        if (negated)
            SyntaxError();
        return false;
    }
}

} // namespace qel::detail

int TSelectParser::Execute() {
    // Without a scanner no token exists to point at, hence the position 0, 0 for "unknown".
    if (!lexer_)
        throw ESelectParserError(QStringLiteral("syntax error"), 0, 0);
    // A new grammar object for each run starts with an empty look-ahead queue, depth 0 and no
    // joins, so nothing is carried over from an earlier statement or a failed one.
    qel::detail::SelectGrammar grammar(*this);
    // The result is stored after Statement() has returned, that is, once the whole input was
    // accepted. On an exception the assignment does not happen and the previous pointer remains.
    parseResult_ = grammar.Statement();
    return 0;
}
