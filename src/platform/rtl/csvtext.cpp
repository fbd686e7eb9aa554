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
