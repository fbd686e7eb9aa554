#include "platform/rtl/csvtext.h"

#include <QRegularExpression>

namespace {

// What a reader may take for the end of a cell: a separator it may be told to use, or a line
// break when it reads the file without honouring quotes.
bool FinDeCelda(QChar c) {
    return c == u';' || c == u',' || c == u'\t' || c == u'|' || c == u'\n' || c == u'\r';
}

} // namespace

QString CsvSafeText(const QString& text) {
    if (text.isEmpty())
        return text;
    if (text.at(0) == u'\t' || text.at(0) == u'\r')
        return QLatin1Char('\'') + text;
    // A reader that trims spaces sees the cell from its first other character.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i == text.size())
        return text;
    const QChar c = text.at(i);
    if (c != u'=' && c != u'+' && c != u'-' && c != u'@')
        return text;
    static const QRegularExpression numero(
        QStringLiteral("^[+-]\\d[\\d.,]*([eE][+-]?\\d+)?( ?[%\u20AC])?$"));
    if (numero.match(QStringView(text).mid(i)).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

QString CsvCell(const QString& text, QChar separator) {
    QString cell;
    cell.reserve(text.size() + 2);
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < text.size() && !FinDeCelda(text.at(end)))
            ++end;
        cell += CsvSafeText(text.mid(start, end - start));
        if (end == text.size())
            break;
        cell += text.at(end);
        start = end + 1;
    }
    // A leading tab or carriage return ends a piece of its own above, but is a formula start of
    // the whole cell too.
    if (text.startsWith(u'\t') || text.startsWith(u'\r'))
        cell.prepend(u'\'');
    if (!cell.contains(separator) && !cell.contains(u'"') && !cell.contains(u'\n') &&
        !cell.contains(u'\r') && !cell.contains(u'\t'))
        return cell;
    cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}
