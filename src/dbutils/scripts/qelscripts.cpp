/*
 * Cuts a stream of SQL script into single statements and fills text templates with values.
 * ParseInput reads byte by byte through one ScriptSource; a StatementReader gathers bytes and
 * words until the terminator, and a FOREACH block is read by a nested reader on the same source.
 * Terminator, line number and start line live in the caller's variables, so successive calls on
 * one stream must be given the same ones. AplicarPlantilla first settles the conditional sections,
 * then expands the variables, and last prints the wrapped text still waiting.
 */
#include "dbutils/scripts/qelscripts.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/dictionary/qelmemtab.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"

#include <QFile>
#include <QIODevice>

#include <cstdio>
#include <deque>
#include <map>
#include <unistd.h>
#include <vector>

// ================================================================================================
// Script reader
// ================================================================================================

namespace {

bool SameWord(const QByteArray& word, const char* keyword) {
    return word.compare(keyword, Qt::CaseInsensitive) == 0;
}

// Bytes are compared as unsigned: with a signed char, those from 0x80 up (accented letters in a
// code page) would be negative, count as blanks and be trimmed away.
QByteArray TrimBytes(const QByteArray& s) {
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && static_cast<unsigned char>(s[from]) <= ' ')
        ++from;
    while (to > from && static_cast<unsigned char>(s[to - 1]) <= ' ')
        --to;
    return s.mid(from, to - from);
}

// The byte source shared by a read and the reads of the blocks nested in it.
class ScriptSource {
public:
    // The line number is the caller's own variable and is advanced in place, so it runs on from
    // one ParseInput call to the next.
    ScriptSource(QIODevice* stream, int& lineNumber, unsigned codePage)
        : stream_(stream), lineNumber_(lineNumber), codePage_(codePage) {
        const auto* file = qobject_cast<const QFile*>(stream);
        // The prompt is written only when the stream is a file open on standard input; other
        // devices are read silently.
        promptOnStdin_ = file && file->handle() == STDIN_FILENO;
    }

    // The next byte; '\0' with AtEnd() once the stream is exhausted.
    char Read() {
        char c = '\0';
        // The end is remembered, so later reads do not touch the stream again. A zero byte in the
        // data also comes back as '\0', which is why callers must ask AtEnd() and not look at the
        // byte.
        if (atEnd_ || !stream_->getChar(&c)) {
            atEnd_ = true;
            return '\0';
        }
        // The line is counted as soon as its '\n' is read, so whatever follows already carries the
        // new number.
        if (c == '\n') {
            if (promptOnStdin_) {
                std::fputs("> ", stdout);
                std::fflush(stdout);
            }
            ++lineNumber_;
        }
        return c;
    }
    bool AtEnd() const { return atEnd_; }
    int& LineNumber() { return lineNumber_; }
    unsigned CodePage() const { return codePage_; }

private:
    QIODevice* stream_;
    int& lineNumber_;
    unsigned codePage_;
    bool promptOnStdin_ = false;
    bool atEnd_ = false;
};

// One statement being read: the top-level statement (endChar '\0') or the body of a block.
class StatementReader {
public:
    // A block body starts inside its statement: the blanks, slashes and comments after BEGIN are
    // part of its text, while at the top level they are skipped until a statement begins.
    StatementReader(ScriptSource& source, char& terminator, int& startLine, char endChar)
        : src_(source), term_(terminator), startLine_(startLine), endChar_(endChar),
          inStatement_(endChar != '\0') {}

    QByteArray Read();

private:
    // The terminator is looked up at each call, so a SET TERM takes effect on the very next byte.
    bool IsWordBreak(char c) const {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == term_;
    }
    void Track(char c);
    void CompleteWord();
    void ResetWords() {
        word_.clear();
        last_.clear();
        last2_.clear();
        last3_.clear();
        wordCount_ = 0;
    }
    void ResetStatement() {
        text_.clear();
        ResetWords();
        inStatement_ = false;
        block_ = false;
    }
    // Exactly three words since the last reset. With ';' in force, "SET TERM ^;" gives SET, TERM
    // and ^, because the ';' itself breaks the word and is not part of it.
    bool IsSetTerm() const {
        return wordCount_ == 3 && SameWord(last3_, "SET") && SameWord(last2_, "TERM");
    }
    void ApplySetTerm();
    // A statement of the two words COMMIT WORK, read at the top level up to a line end.
    bool IsCommitWork() const {
        return endChar_ == '\0' && wordCount_ == 2 && SameWord(last2_, "COMMIT") &&
               SameWord(last_, "WORK");
    }
    // Comments and strings that begin with the character just added; true when a line comment
    // was read up to its line end.
    bool Examine(bool keep);
    bool ReadLineComment(bool keep);
    void ReadBlockComment(bool keep);
    void ReadString(char quote, bool keep);
    static QByteArray CommitWithoutTerminator() {
        Trace(tlInfo, QStringLiteral("COMMIT WORK without termination."));
        return QByteArray("COMMIT");
    }
    QString Decoded(const QByteArray& bytes) const {
        return CodePageToString(bytes, src_.CodePage());
    }

    ScriptSource& src_;
    // In a nested reader this refers to the enclosing reader's copy, so a SET TERM inside a block
    // ends with the block.
    char& term_;
    int& startLine_;
    const char endChar_;
    bool inStatement_;
    QByteArray text_;
    char cur_ = '\0';
    char prev_ = '\0';
    QByteArray word_;
    // The three latest complete words, newest in last_. They and wordCount_ start afresh after
    // each statement, also inside a block.
    QByteArray last_, last2_, last3_;
    int wordCount_ = 0;
    // The statement began with FOREACH, so a later DO BEGIN opens a nested body.
    bool block_ = false;
};

// Feeds one byte to the word being built. Must run before the tests in Read, since the byte that
// breaks a word is also the one on which those tests look at the word.
void StatementReader::Track(char c) {
    // The opening of a comment is no part of a word.
    if (prev_ == '/' && c == '*') {
        if (word_.endsWith('/'))
            word_.chop(1);
        return;
    }
    if (prev_ == '-' && c == '-') {
        if (word_.endsWith('-'))
            word_.chop(1);
        return;
    }
    // The second case matters once a SET TERM inside the body has made the terminator differ from
    // endChar_: in "END^" the '^' would otherwise be glued to the word, and the block's end would
    // not be seen.
    if (IsWordBreak(c) ||
        (endChar_ != '\0' && c == endChar_ && wordCount_ == 0 && SameWord(word_, "END"))) {
        CompleteWord();
        return;
    }
    word_.append(c);
}

// Shifts the finished word into last_. An empty word is not counted, so a run of blanks or a
// comment between two words leaves the count right.
void StatementReader::CompleteWord() {
    const QByteArray w = TrimBytes(word_);
    word_.clear();
    if (w.isEmpty())
        return;
    last3_ = last2_;
    last2_ = last_;
    last_ = w;
    ++wordCount_;
}

void StatementReader::ApplySetTerm() {
    // The new terminator must be a single byte, since term_ is compared with one byte at a time;
    // "SET TERM !!;" raises the error with the current line.
    if (last_.size() != 1)
        throw Exception(
            QStringLiteral("Linea %1: Error en el comando SET TERM").arg(src_.LineNumber()));
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("DelimiterChange: ") + Decoded(QByteArray(1, term_)) +
                         QStringLiteral(" -> ") + Decoded(last_) + QStringLiteral("."));
    term_ = last_[0];
}

// Returns true only if the comment ended at a '\n'; at the end of the stream it just stops. That
// '\n' is consumed here and never reaches Track, hence the caller needs the result.
bool StatementReader::ReadLineComment(bool keep) {
    QByteArray comment("--");
    bool lineEnd = false;
    for (;;) {
        const char c = src_.Read();
        if (src_.AtEnd())
            break;
        comment.append(c);
        if (keep)
            text_.append(c);
        if (c == '\n') {
            lineEnd = true;
            break;
        }
    }
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("Coment: ") + Decoded(comment));
    // The line end closing the comment ends the word before it.
    CompleteWord();
    return lineEnd;
}

void StatementReader::ReadBlockComment(bool keep) {
    QByteArray comment("/*");
    char before = '\0';
    for (;;) {
        const char c = src_.Read();
        if (src_.AtEnd())
            throw Exception(QStringLiteral("Parser error: Comment not closed."));
        comment.append(c);
        if (keep)
            text_.append(c);
        if (before == '*' && c == '/')
            break;
        before = c;
    }
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("Coment: ") + Decoded(comment));
}

// A terminator inside the string is passed over, and its content never reaches the word tracking.
// A doubled quote needs no special case: 'it''s' is read as the string 'it' followed at once by
// the string 's', and the text comes out unchanged.
void StatementReader::ReadString(char quote, bool keep) {
    QByteArray string(1, quote);
    for (;;) {
        const char c = src_.Read();
        if (src_.AtEnd())
            throw Exception(quote == '\''
                                ? QStringLiteral("Parser error: String (') not closed.")
                                : QStringLiteral("Parser error: String (\") not closed."));
        string.append(c);
        if (keep)
            text_.append(c);
        if (c == quote)
            break;
    }
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("Cadena: ") + Decoded(string));
}

bool StatementReader::Examine(bool keep) {
    bool lineEnd = false;
    if (prev_ == '-' && cur_ == '-')
        lineEnd = ReadLineComment(keep);
    else if (prev_ == '/' && cur_ == '*')
        ReadBlockComment(keep);
    else if (cur_ == '\'' || cur_ == '"')
        ReadString(cur_, keep);
    else
        return false;
    // The last character of a comment or string must not open another one ("*/*").
    cur_ = '\0';
    return lineEnd;
}

// Returns the next statement without its terminator. At the top level an empty result means that
// the stream has nothing more to run, because empty statements, comments alone and SET TERM are
// passed over in the loop.
QByteArray StatementReader::Read() {
    for (;;) {
        prev_ = cur_;
        cur_ = src_.Read();
        if (src_.AtEnd())
            break;

        if (!inStatement_) {
            const char c = cur_;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == term_)
                continue;
            if (prev_ == '/' && c == '*') {
                ReadBlockComment(false);
                cur_ = '\0';
                continue;
            }
            inStatement_ = true;
            Track(c);
            // Set after the byte is read, so it is the line of the statement's first character,
            // after any blank lines and block comments.
            startLine_ = src_.LineNumber();
            text_.append(c);
            Examine(true);
            continue;
        }

        Track(cur_);
        // COMMIT WORK may end at its line end alone. If a terminator follows on the next line, the
        // next read drops it as a leading one.
        if (cur_ == '\n' && IsCommitWork())
            return CommitWithoutTerminator();
        // END must be the only word since the last terminator, so an END that closes something
        // within a longer statement does not end the block. This must come before the terminator
        // test, because endChar_ and term_ are usually the same byte. The returned text has the
        // END but not the byte after it.
        if (endChar_ != '\0' && wordCount_ == 1 && cur_ == endChar_ && SameWord(last_, "END"))
            return text_; // end of a block
        if (cur_ == term_) {
            if (endChar_ == '\0') {
                // At the top level SET TERM is carried out and never returned; the reading goes on
                // with the new terminator.
                if (IsSetTerm()) {
                    ApplySetTerm();
                    ResetStatement();
                    continue;
                }
                const QByteArray statement = TrimBytes(text_);
                // A lone terminator, or comments only: nothing to run.
                if (statement.isEmpty() || wordCount_ == 0) {
                    ResetStatement();
                    continue;
                }
                return statement;
            }
            // Inside a block the terminators, and a SET TERM too, stay in the text; only the words
            // start afresh for the next inner statement.
            text_.append(cur_);
            if (IsSetTerm())
                ApplySetTerm();
            ResetWords();
            continue;
        }
        text_.append(cur_);
        // Covers "COMMIT WORK -- note": the comment has swallowed the line end, so the test on
        // '\n' above never sees it.
        if (Examine(true) && IsCommitWork())
            return CommitWithoutTerminator();
        if (wordCount_ == 1 && SameWord(last_, "FOREACH"))
            block_ = true;
        // With ';' as terminator, "FOREACH ... DO BEGIN a; b; END;" is returned as one statement
        // up to END: the nested reader takes "a; b; END" and stops at the ';' after it. Each
        // nested FOREACH adds one more call of Read.
        if (block_ && SameWord(last2_, "DO") && SameWord(last_, "BEGIN")) {
            char innerTerminator = term_;
            // The body's start line is thrown away, so startLine_ keeps pointing at the outer
            // statement.
            int innerStart = 0;
            StatementReader body(src_, innerTerminator, innerStart, term_);
            text_.append(body.Read());
            if (endChar_ == '\0')
                return TrimBytes(text_);
            // The inner block consumed the terminator after its END: put it back and go on
            // with the next statement of this block.
            text_.append(term_);
            block_ = false;
            ResetWords();
            cur_ = '\0';
        }
    }

    // End of the stream.
    if (!inStatement_)
        return QByteArray();
    if (endChar_ != '\0')
        return text_;
    // The last word has no byte after it to complete it. Without this a script ending in "SET TERM
    // ;" would show two words and be returned as a statement.
    CompleteWord();
    if (IsSetTerm()) {
        ApplySetTerm();
        return QByteArray();
    }
    if (wordCount_ == 0)
        return QByteArray();
    return TrimBytes(text_);
}

} // namespace

// Reads one statement into `statement`; it is empty when the stream is null or has nothing left to
// run. `terminator` is changed by a SET TERM and must be handed to the next call. `startLine` is
// written only when a statement begins at the top level. An endChar other than '\0' reads a block
// body up to END and that character.
void ParseInput(QIODevice* stream, char& terminator, int& lineNumber, int& startLine, char endChar,
                unsigned codePage, QString& statement) {
    // An unsupported code page fails before anything is read.
    (void)CodePageToString(QByteArray(), codePage);
    if (!stream) {
        statement.clear();
        return;
    }
    ScriptSource source(stream, lineNumber, codePage);
    StatementReader reader(source, terminator, startLine, endChar);
    // Decoding waits for the complete statement, so reading in single bytes cannot cut a character
    // of several bytes.
    statement = CodePageToString(reader.Read(), codePage);
    if (TraceEnabled(tlTrace))
        Trace(tlTrace, QStringLiteral("...ParseInput (devuelve CP %1):").arg(codePage) + statement);
}

// ================================================================================================
// Templates
// ================================================================================================

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// ---- Conditional sections ----------------------------------------------------------------------

struct Named {
    bool found = false;
    Variant value;
    TFieldType type = ftString;
};

// The value of a condition's NAME: the dataset's field, else the list's text (null when empty).
Named ConditionValue(const QString& name, TDataSet* dataset, const TStringList* values) {
    Named v;
    if (dataset) {
        if (TField* field = dataset->FindField(name)) {
            v.found = true;
            v.value = field->Value();
            v.type = field->DataType();
            return v;
        }
    }
    v.type = ftString;
    // A name that is missing from the list and one with an empty value give the same null, and
    // `found` stays false for both; ConditionHolds looks only at the value. A dataset field of
    // that name hides the list even when it is null.
    const QString text = values ? StripQuotes(values->Values(name)) : QString();
    v.value = text.isEmpty() ? Variant::Null() : Variant(text);
    return v;
}

bool ConditionHolds(const QString& condition, TDataSet* dataset, const TStringList* values) {
    // The two-character operators come first: otherwise "A<=5" would be split at "<" and leave
    // "=5" as the literal.
    static const char* const kOperators[] = {"<>", ">=", "<=", ">", "<", "="};
    QString op;
    qsizetype at = -1;
    for (const char* candidate : kOperators) {
        at = condition.indexOf(QLatin1String(candidate));
        if (at >= 0) {
            op = QLatin1String(candidate);
            break;
        }
    }
    const QString name = UpperCase(Trim(at >= 0 ? condition.left(at) : condition));
    const QString literal = at >= 0 ? Trim(condition.mid(at + op.size())) : QString();

    const Named v = ConditionValue(name, dataset, values);
    // A null value fails every condition, "<>" included.
    if (VarIsNull(v.value))
        return false;
    // A bare name, or an operator with nothing after it, asks only whether there is a value:
    // "{IFDEF TOTAL}" holds when TOTAL is not null.
    if (op.isEmpty() || literal.isEmpty())
        return true;
    Variant left;
    StringToFieldValue(literal, v.type, left);
    // The literal stands on the left, as templates have always been written against.
    const TVariantRelationship r = VarCompareValue(left, v.value);
    // With the literal on the left, "TOTAL>5" compares 5 with TOTAL: it holds for a TOTAL of 3 and
    // not for 8. A result that is neither equal, less nor greater satisfies only "<>".
    if (op == QLatin1String("="))
        return r == vrEqual;
    if (op == QLatin1String("<>"))
        return r != vrEqual;
    if (op == QLatin1String(">="))
        return r == vrGreaterThan || r == vrEqual;
    if (op == QLatin1String("<="))
        return r == vrLessThan || r == vrEqual;
    if (op == QLatin1String(">"))
        return r == vrGreaterThan;
    return r == vrLessThan;
}

// The blank belongs to the keyword, so "{IFDEF}" opens no section and is later treated as an
// ordinary variable.
const QString kIfdef = QStringLiteral("{IFDEF ");
const QString kElse = QStringLiteral("{ELSE}");
const QString kEndif = QStringLiteral("{ENDIF}");

bool At(const QString& text, qsizetype pos, const QString& keyword) {
    // Near the end of the text mid() gives a shorter view, which simply does not match, so callers
    // need no length check.
    return QStringView(text).mid(pos, keyword.size()).compare(keyword, Qt::CaseInsensitive) == 0;
}

// One pass over the template with a stack of the open sections, so that the time follows the
// template's length and no depth of nesting can exhaust the call stack. A section's condition is
// read (and must be closed by "}") only where its text would be emitted; an {ELSE} or {ENDIF}
// that closes nothing, and a second {ELSE} of one section, stay as text.
QString ResolveSections(const QString& text, TDataSet* dataset, const TStringList* values) {
    qsizetype open = text.indexOf(kIfdef, 0, Qt::CaseInsensitive);
    if (open < 0)
        return text;
    struct Section {
        bool outerEmits; // the text around the section is emitted
        bool holds;      // its condition held (read only when outerEmits)
        bool inElse;
    };
    std::vector<Section> sections;
    // Looking at the innermost section is enough, because outerEmits already sums up all those
    // around it. In "{IFDEF A}x{IFDEF B}y{ELSE}z{ENDIF}{ENDIF}" with A null, B is pushed with
    // outerEmits false, so neither y nor z appears, although B's condition counts as not held.
    const auto emitting = [&sections] {
        if (sections.empty())
            return true;
        const Section& s = sections.back();
        return s.outerEmits && (s.inElse ? !s.holds : s.holds);
    };
    QString out = text.left(open);
    qsizetype i = open;
    qsizetype copyFrom = open; // start of the text not yet copied (or skipped)
    // Text is copied in runs, not by character. At a tag it must be called before the stack
    // changes, with the state that held in front of the tag.
    const auto flush = [&](qsizetype upTo, bool keep) {
        if (keep && upTo > copyFrom)
            out += QStringView(text).mid(copyFrom, upTo - copyFrom);
        copyFrom = upTo;
    };
    while (i < text.size()) {
        if (text[i] != u'{') {
            ++i;
            continue;
        }
        const bool emits = emitting();
        if (At(text, i, kIfdef)) {
            flush(i, emits);
            if (emits) {
                const qsizetype condStart = i + kIfdef.size();
                const qsizetype condEnd = text.indexOf(u'}', condStart);
                if (condEnd < 0)
                    throw Exception(QStringLiteral("Falta '}' en un IFDEF de la plantilla"));
                const QString condition = Trim(text.mid(condStart, condEnd - condStart));
                sections.push_back({true, ConditionHolds(condition, dataset, values), false});
                i = condEnd + 1;
            } else {
                // The section is pushed even though its text is dropped, so that its {ELSE} and
                // {ENDIF} are not taken for those of an outer section.
                sections.push_back({false, false, false});
                i += kIfdef.size();
            }
            copyFrom = i;
        } else if (!sections.empty() && !sections.back().inElse && At(text, i, kElse)) {
            flush(i, emits);
            sections.back().inElse = true;
            i += kElse.size();
            copyFrom = i;
        } else if (!sections.empty() && At(text, i, kEndif)) {
            flush(i, emits);
            sections.pop_back();
            i += kEndif.size();
            copyFrom = i;
        } else {
            ++i;
        }
    }
    // A section still open here runs to the end of the template.
    flush(text.size(), emitting());
    return out;
}

// ---- Expansion ---------------------------------------------------------------------------------

bool IsTextType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftBlob:
    case ftGraphic:
        return true;
    default:
        return false;
    }
}

bool IsNumberType(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftAutoInc:
    case ftFloat:
    case ftExtended:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return true;
    default:
        return false;
    }
}

bool IsDateType(TFieldType t) {
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsDigits(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The widest field a template may ask for: fixed-width records are a few hundred characters
// wide, and a width is written out in blanks, so a typing slip must not make gigabytes of text.
constexpr int kMaxWidth = 32767;

// Width text to a number; "" gives -1.
int ParseWidth(const QString& text, const QString& variable) {
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const qlonglong width = text.toLongLong(&ok);
    // toLongLong also accepts signs and surrounding blanks, so "-5" is caught by the digit test.
    // Once that has passed, a false `ok` can only mean overflow, which is reported as too long.
    if (!IsDigits(text))
        throw Exception(QStringLiteral("La longitud no es numérica en la variable ") + variable +
                        QStringLiteral("."));
    if (!ok || width > kMaxWidth)
        throw Exception(QStringLiteral("La longitud de la variable %1 pasa de %2 caracteres.")
                            .arg(variable)
                            .arg(kMaxWidth));
    return int(width);
}

int HexDigit(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

// How one value is written.
struct Layout {
    QString variable; // the brace variable's text, repeated on the continuation line
    int width = -1;   // -1: none
    QChar align;      // L R < > or none
    QString format;
};

// Serves one template: Expand, then Finish. When a value does not fit its line, Emit queues the
// rest in waiting_ and adds its variable to continuation_; at the next line feed Expand prints
// that line through ExpandContinuation, which calls Expand again with taking_ set, so that
// variables take the rests instead of looking up names.
class TemplateExpander {
public:
    TemplateExpander(TDataSet* dataset, const TStringList* values)
        : dataset_(dataset), values_(values) {}

    void Expand(const QString& tpl, QString& out);
    // What is still pending at the end of the template.
    void Finish(QString& out);

private:
    void BraceVariable(const QString& variable, QString& out);
    qsizetype FixedField(const QString& tpl, qsizetype from, QString& out);
    void Emit(const QString& name, TDataSet* dataset, const Layout& layout, QString& out);
    Named Lookup(const QString& name, TDataSet* dataset);
    TDataSet* DataSetNamed(const QString& name);
    QString FormatValue(const Named& v, const Layout& layout, QString& remainder) const;
    QString ExpandContinuation();

    TDataSet* dataset_;
    const TStringList* values_;
    // Keyed by upper-case name. Only datasets that were found are kept; an unknown name is
    // searched for again each time.
    std::map<QString, TDataSet*> foundDataSets_;
    // The continuation line waiting for the next line feed, and the rests of wrapped values.
    bool continuationPending_ = false;
    QString continuation_;
    std::deque<QString> waiting_;
    // While a continuation line is expanded: the rests its variables take, and its text.
    std::deque<QString>* taking_ = nullptr;
    QString expandingLine_;
};

void TemplateExpander::Expand(const QString& tpl, QString& out) {
    const qsizetype n = tpl.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = tpl[i];
        // "\{" and "\#" print the bare character. Any other backslash is ordinary text, unless it
        // stands right before a CR LF.
        if (c == u'\\' && i + 1 < n && (tpl[i + 1] == u'{' || tpl[i + 1] == u'#')) {
            out += tpl[i + 1];
            i += 2;
            continue;
        }
        // A backslash at the line end makes the next template line the continuation line,
        // replacing the one Emit has built so far. Its own line end is left unread, so it ends the
        // current output line and sets off the printing below.
        if (c == u'\\' && i + 2 < n && tpl[i + 1] == u'\r' && tpl[i + 2] == u'\n') {
            qsizetype end = i + 3;
            while (end < n && tpl[end] != u'\r' && tpl[end] != u'\n')
                ++end;
            continuation_ = tpl.mid(i + 3, end - i - 3);
            continuationPending_ = true;
            i = end;
            continue;
        }
        if (c == u'{') {
            const qsizetype close = tpl.indexOf(u'}', i + 1);
            if (close < 0)
                throw Exception(
                    QStringLiteral("Falta '}' en la definición de una variable de la plantilla."));
            BraceVariable(tpl.mid(i + 1, close - i - 1), out);
            i = close + 1;
            continue;
        }
        if (c == u'#') {
            i = FixedField(tpl, i, out);
            continue;
        }
        out += c;
        ++i;
        // Only a line feed of the template itself comes through here, not one inside a value. Each
        // turn prints one continuation line, which may queue further rests for the next turn.
        if (c == u'\n') {
            while (continuationPending_ && !waiting_.empty())
                out += ExpandContinuation() + kCrLf;
        }
    }
}

void TemplateExpander::Finish(QString& out) {
    // For a template without a final line feed: the break goes before each line, so the result
    // again ends without one.
    while (continuationPending_ && !waiting_.empty())
        out += kCrLf + ExpandContinuation();
}

QString TemplateExpander::ExpandContinuation() {
    const QString line = continuation_;
    continuation_.clear();
    // Cleared before the expansion, so the callers' loops go on only if this line queues a new
    // rest. A continuation line without variables is thus printed once and cannot loop for ever.
    continuationPending_ = false;
    std::deque<QString> rests;
    // The rests are moved out first, because Emit adds new ones to waiting_ while this line is
    // being expanded.
    rests.swap(waiting_);

    std::deque<QString>* const outerTaking = taking_;
    const QString outerLine = expandingLine_;
    taking_ = &rests;
    expandingLine_ = line;
    QString expanded;
    try {
        Expand(line, expanded);
    } catch (...) {
        taking_ = outerTaking;
        expandingLine_ = outerLine;
        throw;
    }
    taking_ = outerTaking;
    expandingLine_ = outerLine;
    // Rests this line did not use keep waiting, before those it queued.
    waiting_.insert(waiting_.begin(), rests.begin(), rests.end());
    return expanded;
}

void TemplateExpander::BraceVariable(const QString& variable, QString& out) {
    // "{$...}" writes characters by their hexadecimal codes, two digits each: "{$0D0A}" gives CR
    // LF. An odd number of digits or any other character raises an exception.
    if (variable.startsWith(u'$')) {
        const QString digits = variable.mid(1);
        QString chars;
        bool ok = digits.size() % 2 == 0;
        for (qsizetype k = 0; ok && k < digits.size(); k += 2) {
            const int hi = HexDigit(digits[k]);
            const int lo = HexDigit(digits[k + 1]);
            ok = hi >= 0 && lo >= 0;
            if (ok)
                chars += QChar(char16_t(hi * 16 + lo));
        }
        if (!ok)
            throw Exception(QStringLiteral("La cadena HEX \"") + digits +
                            QStringLiteral("\" está mal formada."));
        out += chars;
        return;
    }

    Layout layout;
    layout.variable = variable;
    QString namePart = variable;
    // The form is NAME|width|format, with an optional alignment sign before the width:
    // "TOTAL|R10|0.00" is right-aligned in 10 characters with the format 0.00. The spec is cut off
    // before the dot is looked for, so a decimal point in the format is not taken for a dataset
    // prefix.
    const qsizetype bar = variable.indexOf(u'|');
    if (bar >= 0) {
        namePart = variable.left(bar);
        // Upper-casing lets "l10" work like "L10"; it also covers the format, which is passed on
        // in capitals.
        const QString spec = UpperCase(variable.mid(bar + 1));
        const qsizetype bar2 = spec.indexOf(u'|');
        QString widthText = bar2 >= 0 ? spec.left(bar2) : spec;
        if (bar2 >= 0)
            layout.format = spec.mid(bar2 + 1);
        if (!widthText.isEmpty() && QStringLiteral("LR<>").contains(widthText[0])) {
            layout.align = widthText[0];
            widthText.remove(0, 1);
        }
        layout.width = ParseWidth(widthText, variable);
    }
    TDataSet* dataset = dataset_;
    const qsizetype dot = namePart.indexOf(u'.');
    if (dot >= 0) {
        // An unknown dataset name gives null, and the variable is then looked up in the value list
        // only.
        dataset = DataSetNamed(Trim(namePart.left(dot)));
        namePart = namePart.mid(dot + 1);
    }
    Emit(Trim(namePart), dataset, layout, out);
}

// Reads "#NAME|type width", such as "#TOTAL|D10", and returns the position after it. The field
// ends at the first character that cannot belong to it; a '#' with nothing usable after it prints
// itself.
qsizetype TemplateExpander::FixedField(const QString& tpl, qsizetype from, QString& out) {
    qsizetype end = from + 1;
    while (end < tpl.size()) {
        const QChar c = tpl[end];
        if (!(IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$' || c == u'|'))
            break;
        ++end;
    }
    const QString run = tpl.mid(from + 1, end - from - 1);
    if (run.isEmpty()) {
        out += u'#';
        return from + 1;
    }
    QString name = run;
    QChar type = u'S';
    QString widthText;
    const qsizetype bar = run.indexOf(u'|');
    if (bar >= 0) {
        name = run.left(bar);
        widthText = UpperCase(run.mid(bar + 1));
        if (!widthText.isEmpty() && widthText[0] >= u'A' && widthText[0] <= u'Z') {
            type = widthText[0];
            widthText.remove(0, 1);
        }
    }
    Layout layout;
    layout.width = ParseWidth(widthText, run);
    layout.align = u'L';
    auto number = [&](const char* pattern) {
        layout.format = QLatin1String(pattern);
        // Optional digits fill the pattern to one more than the width: for D with width 6, "0.00#"
        // becomes "##0.00#". Without a width the pattern stays as it is.
        while (layout.format.size() < layout.width + 1)
            layout.format.prepend(u'#');
        layout.align = u'R';
    };
    switch (type.unicode()) {
    case u'D':
        number("0.00#");
        break;
    case u'E':
        number("0.000");
        break;
    case u'I':
        number("0");
        break;
    case u'T':
        // The width picks the date format of the same length; any other width gives the date
        // alone.
        switch (layout.width) {
        case 5:
            layout.format = QStringLiteral("hh:mm");
            break;
        case 8:
            layout.format = QStringLiteral("hh:mm:ss");
            break;
        case 16:
            layout.format = QStringLiteral("dd/mm/yyyy hh:mm");
            break;
        case 19:
            layout.format = QStringLiteral("dd/mm/yyyy hh:mm:ss");
            break;
        default:
            layout.format = QStringLiteral("dd/mm/yyyy");
            break;
        }
        break;
    default:
        break;
    }
    // On a continuation line the rest of a text is printed by the equivalent brace variable.
    layout.variable = name + u'|' + layout.align +
                      (layout.width >= 0 ? QString::number(layout.width) : QString());
    Emit(name, dataset_, layout, out);
    return end;
}

TDataSet* TemplateExpander::DataSetNamed(const QString& name) {
    // Other datasets are searched for among the components of the main dataset's owner, so without
    // a main dataset none can be found.
    if (!dataset_)
        return nullptr;
    if (SameText(name, dataset_->objectName()))
        return dataset_;
    const QString key = UpperCase(name);
    const auto known = foundDataSets_.find(key);
    if (known != foundDataSets_.end())
        return known->second;
    auto* found = FindComponentOfClass<TDataSet>(Owner(dataset_), name);
    if (found)
        foundDataSets_[key] = found;
    return found;
}

Named TemplateExpander::Lookup(const QString& name, TDataSet* dataset) {
    Named v;
    // On a continuation line the names are ignored: each variable takes the next rest in the
    // queue, so the variables must stand in the order in which the rests arose. One variable too
    // many raises an exception.
    if (taking_) {
        if (taking_->empty())
            throw Exception(QStringLiteral("No existe ningún valor para el parámetro ") + name +
                            QStringLiteral(" de la línea de continuación \"") + expandingLine_ +
                            QStringLiteral("\"."));
        v.found = true;
        v.value = Variant(taking_->front());
        v.type = ftString;
        taking_->pop_front();
        return v;
    }
    const QString upper = UpperCase(name);
    if (dataset) {
        TField* field = dataset->FindField(upper);
        // The second search is by display name, compared exactly with the name as the template
        // writes it; the first match wins.
        if (!field) {
            for (int k = 0; k < dataset->FieldCount(); ++k) {
                if (dataset->Fields()[k]->DisplayName() == name) {
                    field = dataset->Fields()[k];
                    break;
                }
            }
        }
        if (field) {
            v.found = true;
            v.value = field->Value();
            v.type = field->DataType();
            return v;
        }
    }
    if (values_) {
        const int index = values_->IndexOfName(upper);
        if (index >= 0) {
            const QString raw = values_->ValueFromIndex(index);
            v.found = true;
            // In the list the form decides the type: 'Ana' in quotes is text, 12 an integer, 3,5
            // or 3.5 a decimal number. Text therefore has to be quoted.
            if (raw.size() > 1 && raw.startsWith(u'\'') && raw.endsWith(u'\'')) {
                v.value = Variant(raw.mid(1, raw.size() - 2));
                v.type = ftString;
            } else if (raw.isEmpty()) {
                v.value = Variant(QString());
                v.type = ftString;
            } else if (!raw.contains(u',') && !raw.contains(u'.')) {
                v.value = Variant(StrToInt64(raw));
                v.type = ftLargeint;
            } else {
                QString number = raw;
                const QChar sep = FormatSettings().DecimalSeparator;
                // Comma and dot both become the decimal separator in force, so the number must not
                // carry thousands separators.
                number.replace(u',', sep).replace(u'.', sep);
                v.value = Variant(StrToFloat(number));
                v.type = ftFloat;
            }
        }
    }
    return v;
}

// Splits a text value at the line end (or, for "<" and ">" with a width, where it wraps).
void SplitText(const QString& text, const Layout& layout, QString& line, QString& rest) {
    const int w = layout.width;
    const bool wraps = (layout.align == u'<' || layout.align == u'>') && w > 0;
    if (wraps) {
        line = text;
        rest.clear();
        if (text.size() <= w)
            return;
        // One character more than the width, so that a word ending exactly there still fits: "casa
        // roja" with width 4 gives "casa" and "roja".
        const qsizetype window = std::min<qsizetype>(w + 1, text.size());
        // A line break inside the window ends the line there.
        for (qsizetype k = 0; k < window; ++k) {
            if (text[k] == u'\r' || text[k] == u'\n') {
                line = TrimRight(text.left(k));
                const qsizetype skip =
                    (text[k] == u'\r' && k + 1 < text.size() && text[k + 1] == u'\n') ? 2 : 1;
                rest = text.mid(k + skip);
                return;
            }
        }
        qsizetype blank = -1;
        for (qsizetype k = window - 1; k >= 0; --k) {
            if (text[k] == u' ' || text[k] == u'\t') {
                blank = k;
                break;
            }
        }
        // A blank in the first half is not used, as it would leave the line too empty. With width
        // 10, "abc defghijklmnop" has its blank at index 3, and 4 < 5, so it is cut hard into "abc
        // defghi" and "jklmnop". "uno dos tres cuatro" with width 8 breaks at its blanks into "uno
        // dos" and "tres cuatro".
        if (blank >= 0 && blank + 1 >= w / 2) {
            line = TrimRight(text.left(blank));
            rest = TrimLeft(text.mid(blank + 1));
        } else {
            line = text.left(w);
            rest = text.mid(w);
        }
        return;
    }
    // Without wrapping only CR LF splits the text; a lone CR or LF stays in the line.
    const qsizetype crlf = text.indexOf(kCrLf);
    if (crlf >= 0) {
        line = text.left(crlf);
        rest = text.mid(crlf + 2);
    } else {
        line = text;
        rest.clear();
    }
}

// Turns a value into its printed text and leaves in `remainder` what belongs on later lines. A
// null prints as nothing, or as blanks when there are a width and an alignment.
QString TemplateExpander::FormatValue(const Named& v, const Layout& layout,
                                      QString& remainder) const {
    const bool isText = IsTextType(v.type);
    const bool isNull = VarIsNull(v.value) || VarIsEmpty(v.value);
    QString text;
    if (!isNull) {
        QString plain = VarToStr(v.value);
        // The copy is needed because `plain` is also the output: SplitText would change its own
        // input before taking the rest from it. A width of 0 skips the split, so the text is
        // printed whole, line breaks included.
        if (isText && layout.width != 0)
            SplitText(QString(plain), layout, plain, remainder);
        if (layout.format.isEmpty())
            text = plain;
        else if (isText)
            text = Format(layout.format, {Variant(plain)});
        else if (v.type == ftCurrency || v.type == ftBCD || v.type == ftFMTBcd)
            text = FormatCurr(layout.format, v.value.AsCurrency());
        else if (IsNumberType(v.type))
            text = FormatFloat(layout.format, v.value.AsDouble());
        else if (IsDateType(v.type))
            text = FormatDateTime(layout.format, v.value.AsDateTime());
        else
            text = plain;
    }
    const int w = layout.width;
    // Only text is cut: a number wider than its field is printed in full and pushes the line out.
    // With "L" or "R" the cut part is lost, whereas "<" and ">" have already moved it to the
    // remainder.
    if (isText && w > 0 && text.size() > w)
        text.truncate(w);
    if (w > 0 && text.size() < w && !layout.align.isNull()) {
        const QString fill(w - text.size(), u' ');
        if (layout.align == u'R' || layout.align == u'>')
            text.prepend(fill);
        else
            text.append(fill);
    }
    return text;
}

void TemplateExpander::Emit(const QString& name, TDataSet* dataset, const Layout& layout,
                            QString& out) {
    const Named v = Lookup(name, dataset);
    if (!v.found) {
        // An unknown name is no error; it leaves blanks of its width so that the columns after it
        // keep their place.
        if (layout.width > 0)
            out += QString(layout.width, u' ');
        return;
    }
    // Measured before the value is written, counting from the last line feed; with none,
    // lastIndexOf gives -1 and the column is the whole length. After "Nota: " it is 6, so the
    // continuation line gets six blanks and then the variable, and the rest is printed right
    // below.
    const qsizetype column = out.size() - (out.lastIndexOf(u'\n') + 1);
    QString remainder;
    out += FormatValue(v, layout, remainder);
    if (remainder.isEmpty())
        return;
    waiting_.push_back(remainder);
    if (continuation_.size() < column)
        continuation_ += QString(column - continuation_.size(), u' ');
    continuation_ += u'{' + layout.variable + u'}';
    continuationPending_ = true;
}

} // namespace

// Sections are settled first, so variables in a dropped section are never looked up and cannot
// raise errors. Values go straight to the output, so braces inside them are not expanded. `result`
// is cleared at the start and filled only at the end: after an exception it is empty, and it must
// not be the same object as `plantilla`.
void AplicarPlantilla(const QString& plantilla, TDataSet* dataset, const TStringList* values,
                      QString& result) {
    result.clear();
    const QString resolved = ResolveSections(plantilla, dataset, values);
    TemplateExpander expander(dataset, values);
    QString out;
    expander.Expand(resolved, out);
    expander.Finish(out);
    result = out;
}
