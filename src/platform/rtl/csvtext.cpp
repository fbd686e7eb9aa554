#include "platform/rtl/csvtext.h"

#include <QRegularExpression>

QString CsvSafeText(const QString& text) {
    if (text.isEmpty())
        return text;
    const QChar c = text.at(0);
    if (c != u'=' && c != u'+' && c != u'-' && c != u'@' && c != u'\t' && c != u'\r')
        return text;
    static const QRegularExpression numero(
        QStringLiteral("^[+-]\\d[\\d.,]*([eE][+-]?\\d+)?( ?[%\u20AC])?$"));
    if (numero.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

QString CsvCell(const QString& text, QChar separator) {
    QString cell;
    cell.reserve(text.size() + 2);
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u';' && text.at(end) != u',' &&
               text.at(end) != u'\t')
            ++end;
        cell += CsvSafeText(text.mid(start, end - start));
        if (end == text.size())
            break;
        cell += text.at(end);
        start = end + 1;
    }
    // A leading tab is a separator of its own above, but a formula start of the whole cell too.
    if (text.startsWith(u'\t'))
        cell.prepend(u'\'');
    if (!cell.contains(separator) && !cell.contains(u'"') && !cell.contains(u'\n') &&
        !cell.contains(u'\r') && !cell.contains(u'\t'))
        return cell;
    cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}
