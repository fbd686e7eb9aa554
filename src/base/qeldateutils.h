#pragma once
// Date texts of the base utilities: ISO and RFC 3339 timestamps with zone offsets, day-first
// dates and date expressions, the rewriting of day-first date literals inside SQL, typed
// conversion of texts and decimal rounding. No routine keeps state.
//
// Zone-dependent routines follow the C library's local time (the TZ environment variable,
// re-read on every call), so a test may switch zones with setenv + tzset.
// A date value of 0 stands for "no date" throughout.

#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/variant.h"

#include <QString>

// ---- ISO and RFC 3339 ------------------------------------------------------------------------

// "yyyy-mm-dd", plus " hh:nn:ss" when the time is not midnight, plus ".zzz" when there are
// milliseconds.
QString DateTimeToISO(TDateTime dt);

// Writes dt unchanged with the zone of `bias` (minutes, UTC = local + bias): "Z" for 0, "+01:00"
// for -60, "-05:30" for 330. "yyyy-mm-ddThh:nn:ss[.zzz]" + zone.
QString FormatRFC3339(int bias, bool withMs, TDateTime dt);

// dt taken as local time and stamped with GetUTCBias(dt).
QString DateTimeToRFC3339(bool withMs, TDateTime dt);

// The machine's standard bias, one hour less inside the EU summer-time period. The EU rule is
// applied whatever rules the machine itself has, so Spanish legal time is stamped even where the
// machine's zone does not change its clocks.
int GetUTCBias(TDateTime dt);

// The machine's bias in minutes (UTC = local + bias). With useDaylight, the bias in force right
// now (daylight saving included); otherwise the standard-time bias.
int GetTimeZoneBias(bool useDaylight);

// True when dt (a local standard-time clock reading) lies in the EU summer period of its year:
// from the last Sunday of March at 01:00 UTC to the last Sunday of October at 01:00 UTC, both
// moved into local standard time with GetTimeZoneBias(false). Valid for the years 1900-2099.
bool IsSummerTimeEU(TDateTime dt);

// Local time to UTC with the machine's own offset for that date (its daylight-saving rules).
TDateTime LocalToUTC(TDateTime dt);

// Reads "yyyy-mm-ddThh:nn:ss[.f{1,3}][Z|+hh:mm|-hh:mm]" and returns the clock time as written
// (the offset is NOT applied). The separator may be "T" or "t"; without strictT a blank too.
// offsetMinutes receives the written offset in minutes east of UTC (+01:00 gives 60), 0 for "Z"
// or no zone. Anything else (a fourth fraction digit, "+0100", month 13, hour 24...) gives 0 and
// offsetMinutes 0. Never raises.
TDateTime ParseRFC3339(const QString& s, int& offsetMinutes, bool strictT);

// ParseRFC3339 with a strict "T", offset applied, converted to the machine's local time (a
// timestamp without zone is read as UTC); 0 when the text is not a timestamp. Traces at tlTrace
// "RFC3339ToLocalTime(<s>): <yyyy-mm-dd hh:nn:ss.zzz>" in every case.
TDateTime RFC3339ToLocalTime(const QString& s);

// settings := the process-wide format settings; the date separator becomes "/" when the first
// "/" of text is its third character (a dd/... date).
void GetDateFormatSettings(const QString& text, TFormatSettings& settings);

// ---- Day-first dates and date expressions ----------------------------------------------------

// Reads text by a format of field letters d m y h n s z and separators (any other character).
// Fields start from today's date and 00:00:00.000; a year of at most two characters goes into
// the current century; text ending before the format leaves the rest unread. Every mismatch
// raises EConvertError "StringToDateTime: el formato <format> y la fecha <text> no coinciden.".
TDateTime StringToDateTime(const QString& format, const QString& text);

// A date with an optional time, the format chosen from the text's shape: "d/m/yy", "d.m.yy" or
// eight digits yyyymmdd, then after a blank (or directly after eight digits) "h:n:s", "h:n" or
// "hhnnss". A text of a time only gives the time on day 0. Mismatches raise as StringToDateTime.
TDateTime ParseFechaHora(const QString& text);

// A text not beginning with prefix (upper-cased text compared) is read as "d/m/y": on success
// dateOut is that date and resultText "yyyy-mm-dd"; on failure dateOut is left alone and
// resultText is text. Otherwise text is an expression prefix(day/month/year) on baseDate: each
// component is absolute or, with a leading sign, an offset; empty components keep baseDate's
// part ("FE(+1)" is the next day, "FE(1/+1)" the first of next month). Expression errors raise
// (EConvertError: a non-integer component, a day the month does not have). Traces at tlTrace
// "ParseFecha(<base yyyy-mm-dd>, <text>)..." and "...ParseFecha(workFecha=<yyyy-mm-dd>: <result>".
void ParseFecha(const QString& text, TDateTime& dateOut, const QString& prefix, QString& resultText,
                TDateTime baseDate);

// d/m/y text to "yyyy-mm-dd" (a two-character year below 70 is 20yy, otherwise 19yy; the date is
// not checked) or "***FECHA ERROR***" for a non-numeric part; without toISO to "m/d/y".
QString ConvertDMYDate(const QString& dateText, bool toISO);

// Rewrites every single-quoted day-first date literal of sql ('31/12/2024', and LIKE patterns
// '31/12/2024%') with ConvertDMYDate; literals that are not valid dates for the process-wide
// short date format and every "/" outside such literals are left as they are.
QString SQLDatesToISO(const QString& sql, bool toISO);

// ---- Typed conversion and rounding -----------------------------------------------------------

// Converts text to the kind of typeTemplate:
//   varSmallint, varInteger, varByte, varWord    32-bit integer -> varInteger
//   varLongWord, varInt64                         64-bit integer -> varInteger when it fits
//                                                 in 32 bits, else varInt64
//   varSingle, varDouble, varCurrency             decimal ("," and "." both accepted as the
//                                                 decimal separator) -> varDouble
//   varDate                                       ParseFechaHora, non-zero -> varDate
//   varString, varUString, varOleStr, varStrArg   the text -> varString
//   varBoolean                                    first character 1, S, T or Y (any case)
//   any other kind                                date, else integer, else decimal (all quiet),
//                                                 else the text
// A failed conversion gives Empty when quiet, otherwise raises EConvertError
// "Error al convertir "<text>" en un número entero." / "... en un número." / "... en una
// fecha/hora.".
Variant StringToVariant(const QString& text, const Variant& typeTemplate, bool quiet);

// x rounded to `decimals` places: the fraction is scaled and rounded half to even
// (RoundDecimals(0, 2.5) is 2, RoundDecimals(0, 3.5) is 4), the integer part kept exact.
double RoundDecimals(int decimals, double x);
