/*
 * Splits an SQL SELECT into clause objects and writes it back with extra conditions and sort items
 * merged in. The statement is tokenised once, then Analyze cuts the token range at the clause
 * keywords, and each piece becomes a child object over its own sub-range of the same token list.
 * Added parts are kept as named entries on the WHERE and ORDER BY objects and leave the tokens
 * untouched; they show up only when GetModSql walks the clauses and joins their texts. The
 * children hold plain pointers into the list owned by the outermost object, so they must be
 * destroyed before it.
 */
#include "fbaccess/qelsqlparser.h"

#include "base/trace.h"

#include <algorithm>

namespace {

QString Num(int n) {
    return QString::number(n);
}

// The entries are separated by commas, so the comma operator itself has to be written in quotes,
// as ",".
const QString kSQLOperators = QStringLiteral(
    "%,&,(,),*,+,\",\",-,/,.,:,;,<,=,>,?,[,],^,{,},||,<>,!=,~=,^=,>=,<=,!>,~>,^>,!<,~<,^<");

enum class Clause { With, Select, From, Where, GroupBy, Having, Plan, Union, OrderBy, Rows };

// `tokens` lists the consecutive words of a keyword separated by commas, so "GROUP,BY" is one
// two-word keyword. `all` asks for every occurrence and is set only for UNION, which can appear
// several times in a statement.
struct ClauseSearch {
    const char* tokens;
    bool all;
    Clause clause;
};

// In this order: a clause keyword is only found after those before it.
constexpr ClauseSearch kClauseSearches[] = {
    {"WITH", false, Clause::With},        {"SELECT", false, Clause::Select},
    {"FROM", false, Clause::From},        {"WHERE", false, Clause::Where},
    {"GROUP,BY", false, Clause::GroupBy}, {"HAVING", false, Clause::Having},
    {"PLAN", false, Clause::Plan},        {"UNION", true, Clause::Union},
    {"ORDER,BY", false, Clause::OrderBy}, {"ROWS", false, Clause::Rows},
};

} // namespace

std::unique_ptr<TQelTokenList> CreateSQLTokenList() {
    auto list = std::make_unique<TQelTokenList>(QStringLiteral("OP"), kSQLOperators,
                                                QStringLiteral(" \t\n\r"), ccNone);
    TQelTokenTypes& types = list->TokenTypes();
    // A "--" comment also ends at the end of the text, so a closing comment without line end
    // stays one token.
    types.AddNew<TQelTokenType>(QStringLiteral("COMMENT"), QStringLiteral("/*"),
                                QStringLiteral("*/"), QString(), QStringLiteral("(?-g)--.*(\\n|$)"),
                                ccNone);
    // One type covers plain and quoted names. Analyze compares Token() with upper-case keywords,
    // so it relies on ccUpper here to recognise a statement typed in lower case.
    auto* ident = types.AddNew<TQelSQLTokenType>(QStringLiteral("IDENT"), QStringLiteral("\""),
                                                 QStringLiteral("\""), QString(),
                                                 QStringLiteral("[a-zA-Z][a-zA-Z0-9_$]*"), ccUpper);
    // A doubled quote inside a quoted name stands for one quote: "a""b" names a"b. The STRING type
    // below does the same with ''.
    ident->Escapes()->Add(QStringLiteral("\"\"=\""));
    types.AddNew<TQelTokenType>(QStringLiteral("HNUMBER"), QString(), QString(), QString(),
                                QStringLiteral("0[xX][0-9a-fA-F]+"), ccUpper);
    // Matches an optional sign, then digits with an optional fraction or a bare fraction: -12, 3.
    // and .5 match. The pattern has no exponent part.
    types.AddNew<TQelTokenType>(QStringLiteral("NUMBER"), QString(), QString(), QString(),
                                QStringLiteral("[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)"), ccNone);
    types.AddNew<TQelTokenType>(QStringLiteral("STRING"), QStringLiteral("'"), QStringLiteral("'"),
                                QStringLiteral("''='"), QString(), ccNone);
    // Needs at least one hex digit between the quotes, so x'' does not match this type.
    types.AddNew<TQelTokenType>(QStringLiteral("HSTRING"), QString(), QString(), QString(),
                                QStringLiteral("[xX]'[0-9a-fA-F]+'"), ccUpper);
    // Declares the bracket pair that raises the nesting level. TQelParsedSQLSelect::Analyze
    // searches at level 0 of "(", which keeps the keywords of a subselect out of the outer
    // statement's clauses.
    list->LevelTokens()->Add(QStringLiteral("(=)"));
    return list;
}

// ---- TQelParsedSQLBase ------------------------------------------------------------------------

TQelParsedSQLBase::TQelParsedSQLBase(QObject* owner) : QObject(owner) {
    // The delimiter is copied once at construction. A later SetDelimiter on the owner reaches only
    // fragments created after it.
    if (const auto* parsed = qobject_cast<const TQelParsedSQLBase*>(owner))
        delimiter_ = parsed->Delimiter();
    else
        delimiter_ = QStringLiteral(" ");
}

// QObject deletes children in its own destructor, which runs after the members of this class are
// gone, ownTokenList_ included. Deleting the fragments here keeps them from outliving the list
// they point into.
TQelParsedSQLBase::~TQelParsedSQLBase() {
    // Owned fragments refer to the token list this object may own.
    DeleteFragments();
}

// Only the address of this object matters: SetPart stores it beside a part's text, and the
// GetModSql methods compare pointers to learn whether the part replaces the clause's own text.
const TObject* TQelParsedSQLBase::ReplaceMark() {
    static const TObject mark;
    return &mark;
}

void TQelParsedSQLBase::InitFromSql(const QString& sql) {
    sql_ = sql;
    ownTokenList_ = CreateSQLTokenList();
    tokenList_ = ownTokenList_.get();
    tokenList_->Tokenize(sql);
    // With no tokens the range stays -1..-1, which the Analyze methods test before they touch a
    // token.
    if (tokenList_->Count() > 0) {
        tokenFrom_ = 0;
        tokenTo_ = tokenList_->Count() - 1;
    }
    // Runs from the factory template once the object is fully constructed, so this virtual call
    // reaches the derived type's Analyze. Called from the base constructor it would run the empty
    // base version.
    Analyze();
}

void TQelParsedSQLBase::InitFromTokens(TQelTokenList* list, int from, int to) {
    if (!list)
        throw EQelParser(
            QStringLiteral("TQelParsedSQLBase.Create critical error: aTokenList unassigned."));
    // Both ends are inclusive: a list of 10 tokens accepts 0..9, while `to` = 10 raises.
    if (from < 0 || to >= list->Count())
        throw EQelParser(QStringLiteral("TQelParsedSQLBase.Create critical error: aTokenFrom(") +
                         Num(from) + QStringLiteral(") or aTokenTo(") + Num(to) +
                         QStringLiteral(") out of range."));
    tokenList_ = list;
    tokenFrom_ = from;
    tokenTo_ = to;
    // The text of a clause includes its keyword, for example "WHERE a = 1", so code that wants
    // only the condition has to step over the first token.
    sql_ = list->SubString(from, to);
    Analyze();
}

QList<TQelParsedSQLBase*> TQelParsedSQLBase::Fragments() const {
    QList<TQelParsedSQLBase*> result;
    for (QObject* child : children())
        if (auto* fragment = qobject_cast<TQelParsedSQLBase*>(child))
            result.append(fragment);
    return result;
}

// Works on a copy of the list, because deleting a fragment also takes it out of children() while
// the loop runs.
void TQelParsedSQLBase::DeleteFragments() {
    const QList<TQelParsedSQLBase*> fragments = Fragments();
    for (TQelParsedSQLBase* fragment : fragments)
        delete fragment;
}

void TQelParsedSQLBase::Analyze() {}

TQelStringList* TQelParsedSQLBase::GetPartsList(int kind) {
    if (kind == qpkWhere)
        return &conditions_;
    if (kind == qpkOrderBy)
        return &sortItems_;
    return nullptr;
}

void TQelParsedSQLBase::SetPart(int kind, const QString& name, QString& oldText, bool replace,
                                const QString& text) {
    TQelStringList* list = GetPartsList(kind);
    if (!list) {
        oldText.clear();
        return;
    }
    // The old text is read before either branch changes the list, since both may drop the entry.
    oldText = list->Values(name);
    if (replace) {
        // With an empty text the list simply stays empty, so the clause goes back to its own text
        // in the rebuilt statement.
        list->Clear();
        if (!text.isEmpty())
            list->AddObject(name + u'=' + text, const_cast<TObject*>(ReplaceMark()));
    } else {
        list->SetValues(name, text);
    }
}

// The base GetPartsList already answers for both known kinds, so the walk moves up only for an
// unknown kind or an override that returns null. It stops at the first owner that is not a parsed
// object.
TQelStringList* TQelParsedSQLBase::FindPartsList(int kind) {
    for (QObject* o = this; o; o = o->parent()) {
        auto* fragment = qobject_cast<TQelParsedSQLBase*>(o);
        if (!fragment)
            break;
        if (TQelStringList* list = fragment->GetPartsList(kind))
            return list;
    }
    return nullptr;
}

// Parts sit on the clause objects, so the answer for a whole statement comes from recursion
// through its fragments. Entries are counted here even if their text is empty, while the rebuild
// skips those.
bool TQelParsedSQLBase::GetModified() const {
    if (conditions_.Count() > 0 || sortItems_.Count() > 0)
        return true;
    const QList<TQelParsedSQLBase*> fragments = Fragments();
    return std::any_of(fragments.begin(), fragments.end(),
                       [](const TQelParsedSQLBase* f) { return f->Modified(); });
}

// Skipping empty pieces keeps delimiters from doubling: joining "SELECT a", "" and "FROM t" with a
// blank gives "SELECT a FROM t".
void TQelParsedSQLBase::Join(QString& result, const QString& piece, const QString& delimiter) {
    if (piece.isEmpty())
        return;
    if (!result.isEmpty())
        result += delimiter;
    result += piece;
}

bool TQelParsedSQLBase::IsComment(int index) const {
    if (!tokenList_ || index < 0 || index >= tokenList_->Count())
        return false;
    const TQelTokenType* type = tokenList_->GetToken(index)->TokenType();
    return type && type->Name() == QLatin1String("COMMENT");
}

// Returns tokenTo_ + 1 when only comments are left, so callers must compare the result with the
// end of the range before calling GetToken.
int TQelParsedSQLBase::SkipComments(int index) const {
    while (index <= tokenTo_ && IsComment(index))
        ++index;
    return index;
}

QString TQelParsedSQLBase::RangeText(int from, int to) const {
    if (!tokenList_ || from > to)
        return QString();
    QString text = tokenList_->SubString(from, to);
    // The COMMENT pattern takes the line end into the token, so it is missing only when the
    // comment closes the whole text.
    if (IsComment(to)) {
        const QString& value = tokenList_->GetToken(to)->Value();
        if (value.startsWith(QLatin1String("--")) && !value.endsWith(u'\n'))
            text += u'\n';
    }
    return text;
}

// Returns sql_, so a text stored through SetSql is the one that gets rebuilt; the tokens only
// decide whether a line end is added.
QString TQelParsedSQLBase::SourceText() const {
    if (tokenList_ && tokenFrom_ >= 0 && tokenTo_ >= tokenFrom_ && IsComment(tokenTo_)) {
        const QString& value = tokenList_->GetToken(tokenTo_)->Value();
        if (value.startsWith(QLatin1String("--")) && !value.endsWith(u'\n'))
            return sql_ + u'\n';
    }
    return sql_;
}

QString TQelParsedSQLBase::GetModSql() const {
    // Only the outermost object traces, otherwise each nested clause would log its own part of the
    // same text.
    const bool top = !qobject_cast<const TQelParsedSQLBase*>(parent());
    const bool trace = top && TraceEnabled(tlTrace);
    const QString className = QString::fromLatin1(metaObject()->className());
    if (trace)
        Trace(tlTrace, className + QStringLiteral("(TQelParsedSQLBase).GetModSql..."));
    QString result;
    for (const TQelParsedSQLBase* fragment : Fragments())
        Join(result, fragment->ModSql(), delimiter_);
    // A clause without children ends up here and gives its own text. One created by SetPart has
    // neither, so the result is empty and Join leaves it out.
    if (result.isEmpty())
        result = SourceText();
    if (trace)
        Trace(tlTrace, QStringLiteral("...") + className +
                           QStringLiteral("(TQelParsedSQLBase).GetModSql: ") + result);
    return result;
}

QString TQelParsedSQLBase::GetTraceString() const {
    const QString className = QString::fromLatin1(metaObject()->className());
    const QString name = objectName();
    QString s = name.isEmpty() ? className + QStringLiteral(": ") + sql_
                               : name + u'[' + className + QStringLiteral("]: ") + sql_;
    // Only the object that owns the token list prints it, so the shared list is not repeated for
    // each clause.
    if (ownTokenList_)
        s += QStringLiteral("\r\nTokenList: ") + ownTokenList_->TraceString();
    return s;
}

// ---- Clauses ----------------------------------------------------------------------------------

QString TQelParsedSQLWhere::GetModSql() const {
    const QString base = TQelParsedSQLBase::GetModSql();
    // GetPartsList is not const because callers may edit the list it returns; here the list is
    // only read.
    auto* self = const_cast<TQelParsedSQLWhere*>(this);
    const TQelStringList* parts = self->GetPartsList(qpkWhere);
    QString conditions;
    bool firstReplaces = false;
    for (int i = 0; i < parts->Count(); ++i) {
        const QString text = parts->ValueFromIndex(i);
        if (text.isEmpty())
            continue;
        if (conditions.isEmpty()) {
            // The mark counts only on the first entry that has text; a mark on a later entry has
            // no effect.
            firstReplaces = parts->Objects(i) == ReplaceMark();
            conditions = u'(' + text + u')';
        } else {
            conditions += QStringLiteral(" AND (") + text + u')';
        }
    }
    if (conditions.isEmpty())
        return base;
    // TokenFrom() is the WHERE keyword itself, so the condition starts one token later.
    const QString own =
        TokenList() && TokenFrom() >= 0 ? RangeText(TokenFrom() + 1, TokenTo()) : QString();
    if (base.isEmpty() || firstReplaces || own.trimmed().isEmpty())
        return QStringLiteral("WHERE ") + conditions;
    // Both sides are bracketed so that an OR in either keeps its meaning. "WHERE a = 1 OR b = 2"
    // with parts c = 3 and d = 4 becomes "WHERE (a = 1 OR b = 2) AND ((c = 3) AND (d = 4))".
    return QStringLiteral("WHERE (") + own + QStringLiteral(") AND (") + conditions + u')';
}

QString TQelParsedSQLOrderBy::GetModSql() const {
    const QString base = TQelParsedSQLBase::GetModSql();
    auto* self = const_cast<TQelParsedSQLOrderBy*>(this);
    const TQelStringList* parts = self->GetPartsList(qpkOrderBy);
    QString items;
    bool firstReplaces = false;
    for (int i = 0; i < parts->Count(); ++i) {
        const QString text = parts->ValueFromIndex(i);
        if (text.isEmpty())
            continue;
        if (items.isEmpty()) {
            firstReplaces = parts->Objects(i) == ReplaceMark();
            items = text;
        } else {
            items += u',' + text;
        }
    }
    if (items.isEmpty())
        return base;
    if (base.isEmpty() || firstReplaces)
        return QStringLiteral("ORDER BY ") + items;
    // The statement's own items come first, so added ones only order rows that tie on them: "ORDER
    // BY a" with b DESC and c becomes "ORDER BY a,b DESC,c".
    return base + u',' + items;
}

// ---- TQelParsedSQLSelect ----------------------------------------------------------------------

void TQelParsedSQLSelect::Reset() {
    // Deleting the fragments leaves the clause pointers below dangling, so each must be cleared
    // before Analyze fills them again. Parts stored on the old WHERE and ORDER BY objects are lost
    // with them.
    DeleteFragments();
    cte_ = nullptr;
    select_ = nullptr;
    from_ = nullptr;
    where_ = nullptr;
    groupBy_ = nullptr;
    having_ = nullptr;
    plan_ = nullptr;
    orderBy_ = nullptr;
    rows_ = nullptr;
    unions_.clear();
    unionSelect_ = false;
    unionAll_ = false;
    prefixTo_ = -1;
}

void TQelParsedSQLSelect::Analyze() {
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("TQelParsedSQLSelect.Analyze..."));
    Reset();
    TQelTokenList* list = TokenList();
    const int last = TokenTo();
    int scan = TokenFrom();
    if (list && scan >= 0) {
        int k = SkipComments(scan);
        // The range of a UNION member starts at its UNION token. Moving `scan` past the
        // introducing words makes the search begin at the member's own SELECT; the words
        // themselves are kept through prefixTo_.
        if (k <= last && list->GetToken(k)->Token() == QLatin1String("UNION")) {
            unionSelect_ = true;
            k = SkipComments(k + 1);
            if (k <= last && list->GetToken(k)->Token() == QLatin1String("ALL")) {
                unionAll_ = true;
                k = SkipComments(k + 1);
            } else if (k <= last && list->GetToken(k)->Token() == QLatin1String("DISTINCT")) {
                // DISTINCT is what a plain UNION means anyway, so unionAll_ stays false and the
                // word is merely stepped over.
                k = SkipComments(k + 1);
            }
            scan = k;
        }
    }

    struct Found {
        int index;
        Clause clause;
    };
    std::vector<Found> found;
    if (list && scan >= 0 && scan <= last) {
        TQelTokenSearchList searches;
        searches.SetSorted(true);
        for (const ClauseSearch& s : kClauseSearches)
            searches.Add(QString::fromLatin1(s.tokens), s.all);
        // Clause keywords are reserved words: a quoted name such as "WHERE" is not one.
        list->FindTokens(searches, {{QStringLiteral("("), 0}}, qtaReservedWord, scan, false);
        // `searches` received one entry per row of kClauseSearches in the same order, so `s`
        // indexes both. Adding to one without the other would assign keywords to the wrong clause.
        for (int s = 0; s < searches.Count(); ++s)
            for (const TQelToken* token : searches.GetSearch(s)->TokensFound())
                // A member of a UNION ends where its owner says: what follows belongs to the
                // next member or to the whole statement.
                if (token->Index() <= last)
                    found.push_back({token->Index(), kClauseSearches[s].clause});
        // The hits arrive grouped by clause, but the loop below needs them in text order, because
        // each clause ends where the next begins.
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.index < b.index; });
    }

    // For a member with UNION, ALL and SELECT at tokens 7, 8 and 9, prefixTo_ becomes 8, and the
    // rebuild writes tokens 7..8 back in front.
    if (!found.empty() && found.front().index > TokenFrom())
        prefixTo_ = found.front().index - 1;
    for (size_t j = 0; j < found.size(); ++j) {
        const int from = found[j].index;
        // Keywords at tokens 0, 4 and 6 with `last` = 12 give the ranges 0..3, 4..5 and 6..12, so
        // no token between them is lost.
        const int to = j + 1 < found.size() ? found[j + 1].index - 1 : last;
        switch (found[j].clause) {
        case Clause::With:
            cte_ = CreateFromTokens<TQelParsedSQLCTE>(this, list, from, to);
            break;
        case Clause::Select:
            select_ = CreateFromTokens<TQelParsedSQLSelectFlds>(this, list, from, to);
            break;
        case Clause::From:
            from_ = CreateFromTokens<TQelParsedSQLTabs>(this, list, from, to);
            break;
        case Clause::Where:
            where_ = CreateFromTokens<TQelParsedSQLWhere>(this, list, from, to);
            break;
        case Clause::GroupBy:
            groupBy_ = CreateFromTokens<TQelParsedSQLGroupBy>(this, list, from, to);
            break;
        case Clause::Having:
            having_ = CreateFromTokens<TQelParsedSQLHaving>(this, list, from, to);
            break;
        case Clause::Plan:
            plan_ = CreateFromTokens<TQelParsedSQLPlan>(this, list, from, to);
            break;
        case Clause::Union:
            // A member is a full SELECT over its own range, so this recurses into Analyze, and a
            // member lacking SELECT or FROM raises for the whole statement.
            unions_.append(CreateFromTokens<TQelParsedSQLSelect>(this, list, from, to));
            break;
        case Clause::OrderBy:
            orderBy_ = CreateFromTokens<TQelParsedSQLOrderBy>(this, list, from, to);
            break;
        case Clause::Rows:
            rows_ = CreateFromTokens<TQelParsedSQLRows>(this, list, from, to);
            break;
        }
    }
    if (!select_)
        throw EQelParser(
            QStringLiteral("TQelParsedSQLSelect.Analyze error: No select fields found in \"") +
            Sql() + u'"');
    if (!from_)
        throw EQelParser(
            QStringLiteral("TQelParsedSQLSelect.Analyze error: No select tables found in \"") +
            Sql() + u'"');
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...TQelSQLSelect.Analyze"));
}

void TQelParsedSQLSelect::SetPart(int kind, const QString& name, QString& oldText, bool replace,
                                  const QString& text) {
    oldText.clear();
    if (kind == qpkWhere) {
        // A clause made here has no tokens and no text, so it adds nothing to the rebuilt
        // statement until a part with text is stored on it.
        if (!where_)
            where_ = new TQelParsedSQLWhere(this);
        where_->SetPart(kind, name, oldText, replace, text);
    } else if (kind == qpkOrderBy) {
        if (!orderBy_)
            orderBy_ = new TQelParsedSQLOrderBy(this);
        orderBy_->SetPart(kind, name, oldText, replace, text);
    }
}

namespace {

// True when the parts list of `kind` on `clause` holds a text that changes the statement.
bool HasParts(TQelParsedSQLBase* clause, int kind) {
    if (!clause)
        return false;
    const TQelStringList* parts = clause->GetPartsList(kind);
    for (int i = 0; parts && i < parts->Count(); ++i)
        if (!parts->ValueFromIndex(i).isEmpty())
            return true;
    return false;
}

} // namespace

QString TQelParsedSQLSelect::GetModSql() const {
    QString result;
    const QString& delimiter = Delimiter();
    // A condition or sort item on a UNION is about its whole result, not its first member: the
    // members become a derived table, filtered and sorted by the names of the result's columns.
    if (!unions_.isEmpty() && (HasParts(where_, qpkWhere) || HasParts(orderBy_, qpkOrderBy))) {
        // The conditions are collected here and not taken from where_->ModSql(), which would merge
        // them into the first member's own WHERE.
        const TQelStringList* parts = where_ ? where_->GetPartsList(qpkWhere) : nullptr;
        QString conditions;
        bool replacesOwn = false;
        for (int i = 0; parts && i < parts->Count(); ++i) {
            const QString text = parts->ValueFromIndex(i);
            if (text.isEmpty())
                continue;
            if (conditions.isEmpty())
                replacesOwn = parts->Objects(i) == ReplaceMark();
            conditions +=
                (conditions.isEmpty() ? QStringLiteral("WHERE (") : QStringLiteral(" AND (")) +
                text + u')';
        }
        // With the condition a = 1, "SELECT a FROM t UNION SELECT a FROM u" becomes "SELECT * FROM
        // (SELECT a FROM t UNION SELECT a FROM u", a line end, then ") QEL_UNION WHERE (a = 1)".
        QString members;
        if (prefixTo_ >= 0)
            Join(members, RangeText(TokenFrom(), prefixTo_), delimiter);
        Join(members, select_->ModSql(), delimiter);
        Join(members, from_->ModSql(), delimiter);
        // The qualified call bypasses the WHERE override and yields only the first member's own
        // clause, without the added conditions. If the first condition replaces, that clause is
        // dropped, while the other members keep theirs.
        if (where_ && !replacesOwn)
            Join(members, where_->TQelParsedSQLBase::GetModSql(), delimiter);
        // ORDER BY and ROWS are left out of this list because they belong to the whole result and
        // follow the derived table.
        const TQelParsedSQLBase* inner[] = {groupBy_, having_, plan_};
        for (const TQelParsedSQLBase* clause : inner)
            if (clause)
                Join(members, clause->ModSql(), delimiter);
        for (const TQelParsedSQLSelect* member : unions_)
            Join(members, member->ModSql(), delimiter);
        if (cte_)
            Join(result, cte_->ModSql(), delimiter);
        // The line end keeps a closing "--" comment of the last member from hiding the ")".
        Join(result, QStringLiteral("SELECT * FROM (") + members + QStringLiteral("\n) QEL_UNION"),
             delimiter);
        Join(result, conditions, delimiter);
        if (orderBy_)
            Join(result, orderBy_->ModSql(), delimiter);
        if (rows_)
            Join(result, rows_->ModSql(), delimiter);
        return result;
    }
    if (prefixTo_ >= 0)
        Join(result, RangeText(TokenFrom(), prefixTo_), delimiter);
    // The order is fixed by SQL syntax and not by creation, so a WHERE made later by SetPart still
    // lands between FROM and GROUP BY.
    const TQelParsedSQLBase* clauses[] = {cte_, select_, from_, where_, groupBy_, having_, plan_};
    for (const TQelParsedSQLBase* clause : clauses)
        if (clause)
            Join(result, clause->ModSql(), delimiter);
    for (const TQelParsedSQLSelect* member : unions_)
        Join(result, member->ModSql(), delimiter);
    if (orderBy_)
        Join(result, orderBy_->ModSql(), delimiter);
    if (rows_)
        Join(result, rows_->ModSql(), delimiter);
    return result;
}

int TQelParsedSQLSelect::GetUnionCount() const {
    return int(unions_.size());
}

// The leading SELECT is not counted: "SELECT ... UNION SELECT ..." has one member, and index 0 is
// the second SELECT.
TQelParsedSQLSelect* TQelParsedSQLSelect::UnionMember(int index) const {
    if (index < 0 || index >= unions_.size())
        throw EQelParser(QStringLiteral("GetUnionMember: Index out of bounds."));
    return unions_.at(index);
}

// ---- TQelParsedSQL ----------------------------------------------------------------------------

void TQelParsedSQL::Analyze() {
    DeleteFragments();
    selectSql_ = nullptr;
    TQelTokenList* list = TokenList();
    if (!list || list->Count() == 0 || TokenFrom() < 0)
        return;
    // Leading comments do not hide a SELECT.
    const int first = SkipComments(TokenFrom());
    if (first > TokenTo())
        return;
    const QString& keyword = list->GetToken(first)->Token();
    // The range starts at TokenFrom() and not at `first`, so leading comments go into the SELECT's
    // prefix and survive the rebuild.
    if (keyword == QLatin1String("WITH") || keyword == QLatin1String("SELECT"))
        selectSql_ = CreateFromTokens<TQelParsedSQLSelect>(this, list, TokenFrom(), TokenTo());
}

void TQelParsedSQL::SetPart(int kind, const QString& name, QString& oldText, bool replace,
                            const QString& text) {
    // Parts are kept on the SELECT's clauses and not on this object; Modified and ModSql find them
    // through the fragments.
    if (selectSql_)
        selectSql_->SetPart(kind, name, oldText, replace, text);
    else
        oldText.clear();
}

TQelParsedSQLSelect* TQelParsedSQL::GetSqlObject() const {
    return selectSql_;
}
