#pragma once
// Format settings, Format, number and date text conversions, text and path helpers with the
// classic semantics. Texts are 1-based where the classic routines are (Pos, Copy).
//
// FormatSettings() is ONE process-wide object with the Spanish defaults, never read from the
// machine's locale, so results are the same everywhere. Change it only from the main thread;
// the overloads taking a TFormatSettings are for callers that need other separators.
//
// Conversion failures of a text raise EConvertError in Spanish, the language of every message
// the user reads: "'x' no es un número entero válido", "'x' no es un número válido",
// "'x' no es una fecha válida", "'x' no es una hora válida", "'x' no es una fecha y hora
// válida", "'x' no es un valor lógico válido". A wrong format string is the programmer's:
// "Format '%s' invalid or incompatible with argument".

#include "platform/rtl/dateutils.h"
#include "platform/rtl/variant.h"

#include <QChar>
#include <QString>
#include <array>
#include <concepts>
#include <initializer_list>
#include <vector>

struct TFormatSettings {
    QChar DecimalSeparator = u',';
    QChar ThousandSeparator = u'.';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QChar ListSeparator = u';';
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("a. m.");
    QString TimePMString = QStringLiteral("p. m.");
    QString CurrencyString = QStringLiteral("€");
    int CurrencyFormat = 3; // 0 "€1", 1 "1€", 2 "€ 1", 3 "1 €"
    int NegCurrFormat = 8;  // classic table 0..15; 8 is "-1 €"
    int CurrencyDecimals = 2;
    int TwoDigitYearCenturyWindow = 50;
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames; // Sunday first
    std::array<QString, 7> LongDayNames;  // Sunday first

    // The Spanish defaults.
    TFormatSettings();
};

// The process-wide settings (mutable).
TFormatSettings& FormatSettings();

// ---- Format --------------------------------------------------------------------------------
// "%[index:][-][width][.prec]type" with d u x e f g n m s p and "%%"; "*" takes width,
// precision or index from the arguments. %d/%u/%x need an integer argument, %e/%f/%g/%n/%m a
// number, %s a text; any other pairing raises the "Format '...' invalid" error, a missing
// argument "No argument for format '...'".
QString Format(const QString& fmt, std::initializer_list<Variant> args);
QString Format(const QString& fmt, std::initializer_list<Variant> args, const TFormatSettings& fs);
QString Format(const QString& fmt, const std::vector<Variant>& args);
QString Format(const QString& fmt, const std::vector<Variant>& args, const TFormatSettings& fs);
QString Format(const QString& fmt, const Variant* args, int count, const TFormatSettings& fs);

// ---- Numbers -------------------------------------------------------------------------------
enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Patterns with 0 # . , E+ E- e+ e- 'literal' "literal" and up to three ";" sections
// (positive;negative;zero). Doubles are taken to 15 significant digits, rounded half up.
QString FormatFloat(const QString& format, double value);
QString FormatFloat(const QString& format, double value, const TFormatSettings& fs);
QString FormatCurr(const QString& format, Currency value);
QString FormatCurr(const QString& format, Currency value, const TFormatSettings& fs);
QString FloatToStr(double value); // 15 significant digits, general format
QString FloatToStr(double value, const TFormatSettings& fs);
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits);
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings& fs);
QString CurrToStr(Currency value);
QString CurrToStr(Currency value, const TFormatSettings& fs);
QString CurrToStrF(Currency value, TFloatFormat format, int digits);
QString CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs);
// Exact fixed-point values with the patterns and formats of Currency, every digit kept.
QString FormatDecimal(const QString& format, Decimal value);
QString DecimalToStrF(Decimal value, TFloatFormat format, int digits);

template <std::integral T> QString IntToStr(T value) {
    if constexpr (std::is_signed_v<T>)
        return QString::number(static_cast<qint64>(value));
    else
        return QString::number(static_cast<quint64>(value));
}
QString IntToHexBits(quint64 value, int digits, bool wide);
// Upper-case hex, at least `digits` digits; negative 32-bit values print their 32-bit pattern.
template <std::integral T> QString IntToHex(T value, int digits) {
    if constexpr (sizeof(T) <= 4)
        return IntToHexBits(static_cast<quint32>(value), digits, false);
    else
        return IntToHexBits(static_cast<quint64>(value), digits, true);
}

// Leading blanks, a sign, decimal digits or hex after "$", "0x" or "x". Trailing text fails.
// Hex may use the full unsigned range ("$FFFFFFFF" is -1).
int StrToInt(const QString& s);
int StrToIntDef(const QString& s, int def);
bool TryStrToInt(const QString& s, int& value);
qint64 StrToInt64(const QString& s);
qint64 StrToInt64Def(const QString& s, qint64 def);
bool TryStrToInt64(const QString& s, qint64& value);

// Blanks around, a sign, digits with the settings' decimal separator, an optional exponent.
// No thousands separators; "." is not accepted when the decimal separator is ",".
double StrToFloat(const QString& s);
double StrToFloat(const QString& s, const TFormatSettings& fs);
double StrToFloatDef(const QString& s, double def);
double StrToFloatDef(const QString& s, double def, const TFormatSettings& fs);
bool TryStrToFloat(const QString& s, double& value);
bool TryStrToFloat(const QString& s, double& value, const TFormatSettings& fs);
// Exact decimal reading, rounded half away from zero to 4 decimals.
Currency StrToCurr(const QString& s);
Currency StrToCurr(const QString& s, const TFormatSettings& fs);
bool TryStrToCurr(const QString& s, Currency& value, const TFormatSettings& fs);

// useBoolStrs: "True"/"False"; otherwise "-1"/"0".
QString BoolToStr(bool value, bool useBoolStrs = false);
// "true"/"false" in any case, or a number (non-zero is true).
bool StrToBool(const QString& s);
bool StrToBoolDef(const QString& s, bool def);
bool TryStrToBool(const QString& s, bool& value);

// ---- Dates as text -------------------------------------------------------------------------
// Pattern letters: d dd ddd dddd ddddd dddddd m mm mmm mmmm (m after h/hh: minutes) yy yyyy
// h hh n nn s ss z zzz t tt c am/pm a/p ampm, "/" and ":" as the settings' separators, and
// literals in '...' or "...". An empty pattern is "c".
QString FormatDateTime(const QString& format, TDateTime value);
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs);
QString DateToStr(TDateTime value);
QString DateToStr(TDateTime value, const TFormatSettings& fs);
QString TimeToStr(TDateTime value);
QString TimeToStr(TDateTime value, const TFormatSettings& fs);
QString DateTimeToStr(TDateTime value); // the time is left out at midnight
QString DateTimeToStr(TDateTime value, const TFormatSettings& fs);

// Dates in the order of ShortDateFormat (day first by default) with the date separator; a
// missing year is this year; years of one or two digits fall in the 50-year window around
// today. Times are h[:n[:s[.zzz]]] with an optional am/pm marker; the milliseconds are a
// decimal fraction of the second (".5" is 500 ms).
TDateTime StrToDate(const QString& s);
TDateTime StrToDate(const QString& s, const TFormatSettings& fs);
TDateTime StrToDateDef(const QString& s, TDateTime def);
bool TryStrToDate(const QString& s, TDateTime& value);
bool TryStrToDate(const QString& s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(const QString& s);
TDateTime StrToTime(const QString& s, const TFormatSettings& fs);
bool TryStrToTime(const QString& s, TDateTime& value);
bool TryStrToTime(const QString& s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDateTime(const QString& s);
TDateTime StrToDateTime(const QString& s, const TFormatSettings& fs);
TDateTime StrToDateTimeDef(const QString& s, TDateTime def);
bool TryStrToDateTime(const QString& s, TDateTime& value);
bool TryStrToDateTime(const QString& s, TDateTime& value, const TFormatSettings& fs);

// Reads a text by a FormatDateTime pattern: d dd, m mm (minutes right after h or hh), mmm mmmm
// (month names of the settings, any case), yy yyyy, h hh, n nn, s ss, z zzz; "/" and ":" stand
// for the settings' separators, '...' and "..." are literals, any other character must appear as
// it is. Number fields take up to their width in digits (one-letter fields up to two, z up to
// three). Missing fields keep 30/12/1899 00:00:00.000. A mismatch, a bad date or time, or text
// left over raises EConvertError "'<text>' no es una fecha y hora válida".
TDateTime ScanDateTime(const QString& pattern, const QString& s);
TDateTime ScanDateTime(const QString& pattern, const QString& s, const TFormatSettings& fs);

// ---- Text ----------------------------------------------------------------------------------
QString Trim(const QString& s); // removes characters <= ' ' at both ends
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
QString UpperCase(const QString& s); // ASCII letters only
QString LowerCase(const QString& s);
QString AnsiUpperCase(const QString& s); // all letters
QString AnsiLowerCase(const QString& s);
bool SameText(const QString& a, const QString& b);       // ASCII case-insensitive
int CompareText(const QString& a, const QString& b);     // ASCII case-insensitive, ordinal
int CompareStr(const QString& a, const QString& b);      // ordinal
int AnsiCompareText(const QString& a, const QString& b); // Spanish collation, no case
int AnsiCompareStr(const QString& a, const QString& b);  // Spanish collation, with case
bool AnsiSameText(const QString& a, const QString& b);
QString QuotedStr(const QString& s); // 'it''s'
QString AnsiQuotedStr(const QString& s, QChar quote);
// Undoes AnsiQuotedStr; a text that does not start with the quote, or is not closed, is
// returned unchanged; text after the closing quote is dropped.
QString AnsiDequotedStr(const QString& s, QChar quote);

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = int;
QString StringReplace(const QString& s, const QString& oldPattern, const QString& newPattern,
                      TReplaceFlags flags);

int Pos(const QString& sub, const QString& s); // 1-based, 0 when absent or sub is empty
int PosEx(const QString& sub, const QString& s, int offset = 1);
QString Copy(const QString& s, int index, int count); // clamped like the classic one
QString Copy(const QString& s, int index);            // to the end
QString LeftStr(const QString& s, int count);
QString RightStr(const QString& s, int count);
QString DupeString(const QString& s, int count);
QString StringOfChar(QChar ch, int count);

// ---- Paths (Linux, "/") --------------------------------------------------------------------
constexpr QChar PathDelim = u'/';
QString IncludeTrailingPathDelimiter(const QString& path);
QString ExcludeTrailingPathDelimiter(const QString& path);
QString ExtractFilePath(const QString& fileName); // with the trailing "/"
QString ExtractFileDir(const QString& fileName);  // without it (except the root)
QString ExtractFileName(const QString& fileName);
QString ExtractFileExt(const QString& fileName);      // ".txt", "" when none
QString ExtractFileNameOnly(const QString& fileName); // name without extension
QString ChangeFileExt(const QString& fileName, const QString& ext);
bool FileExists(const QString& fileName); // regular files (and links to them)
bool DirectoryExists(const QString& dir);
bool ForceDirectories(const QString& dir); // creates every missing level
bool DeleteFile(const QString& fileName);
bool RenameFile(const QString& oldName, const QString& newName);
QString GetTempDir(); // TEMP, else TMP, else the system's; with the trailing "/"
// Modification time as seconds since 1970 (-1 when the file is missing).
qint64 FileAge(const QString& fileName);
bool FileAge(const QString& fileName, TDateTime& value); // local time
TDateTime FileDateToDateTime(qint64 fileDate);           // local time
