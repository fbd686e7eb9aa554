/*
 * Splits a Spanish tax identifier into leading letters, digits and trailing letters, computes the
 * check character from the digits and compares the two forms. The prefix chooses between the CIF
 * sum and the NIF/NIE remainder. Both arguments also carry results: nif is upper-cased at once,
 * while corrected is written only for a foreign number or once a candidate exists.
 */
#include "startup/qelutilsbase.h"

namespace {

bool IsAsciiUpper(QChar c) {
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

} // namespace

bool ValidarNIF(QString& nif, QString& corrected) {
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNÑOPQRSTUVWXYZ");

    for (QChar& c : nif)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    if (nif.size() >= 2 && IsAsciiUpper(nif[0]) && IsAsciiUpper(nif[1])) {
        corrected = nif;
        return true;
    }

    QString prefix, digits, suffix;
    bool letterAfterDigit = false;
    for (QChar c : nif) {
        if (kLetters.contains(c)) {
            if (digits.isEmpty())
                prefix += c;
            else {
                suffix += c;
                letterAfterDigit = true;
            }
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Digits written after the check letter do not belong to the number.
            if (!letterAfterDigit)
                digits += c;
        }
    }
    if (digits.isEmpty())
        return false;
    // Built before the CIF branch cuts digits to seven, so a numeric check digit still takes part
    // in the final comparison.
    const QString normalised = prefix + digits + suffix;
    const bool letterGiven = !suffix.isEmpty() && kAlphabet.contains(suffix);

    QString candidate;
    if (prefix.size() == 1 && QStringLiteral("ABCDEFGHPQSNJRUVW").contains(prefix[0])) {
        // CIF: seven digits; anything after them is the check character as written.
        if (digits.size() < 7)
            return false;
        digits.truncate(7);
        // Digits at even indexes are doubled, less 9 from 10 up: 1234567 gives 2+2+6+4+1+6+5 = 26,
        // so control is 4 and A12345674 passes.
        int sum = 0;
        for (int i = 0; i < 7; ++i) {
            const int d = digits[i].digitValue();
            if (i % 2 == 0) {
                const int twice = 2 * d;
                sum += twice >= 10 ? twice - 9 : twice;
            } else {
                sum += d;
            }
        }
        const int control = (10 - sum % 10) % 10;
        QChar check;
        // P, Q, S and R force a letter; other prefixes follow the form typed, so control 4 becomes
        // D or 4.
        if (QStringLiteral("PQSR").contains(prefix[0]) || letterGiven)
            check = QLatin1Char("JABCDEFGHI"[control]);
        else
            check = QLatin1Char(char('0' + control));
        candidate = prefix + digits + check;
    } else {
        // NIF and NIE: the prefix of Y and Z stands for a leading 1 and 2 of the number.
        if (digits.size() > 8)
            return false;
        if (!prefix.isEmpty() && !QStringList{"X", "M", "K", "L", "Y", "Z"}.contains(prefix))
            return false;
        QString numberText = digits;
        if (prefix == QLatin1String("Y"))
            numberText.prepend(QLatin1Char('1'));
        else if (prefix == QLatin1String("Z"))
            numberText.prepend(QLatin1Char('2'));
        const qint64 number = numberText.toLongLong();
        // For example, 12345678 leaves remainder 14, which picks Z.
        const qint64 r = number % 23;
        const QChar check = QLatin1Char("TRWAGMYFPDXBNJZSQVHLCKE"[r]);
        // A six-digit number with its right letter compares unequal here, but corrected then
        // offers the padded form.
        candidate = prefix + digits.rightJustified(7, QLatin1Char('0')) + check;
    }
    corrected = candidate;
    nif = normalised;
    return corrected == normalised;
}
