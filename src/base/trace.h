#pragma once
// The process-wide trace writer. Every subsystem writes its diagnostic lines through Trace().
//
// A line is written when its level is at or above the current level and the current level is not
// tlNone (the initial level: nothing is written until InitTrace or SetTraceLevel sets one). Each
// line is appended to the file under one lock; the file is opened and closed for every line, a new
// file starts each day and older files survive as numbered backups (RotateTraceFile).
//
// Line format: [thread id as 16 hex digits + blank] "yyyy/mm/dd hh:nn:ss.zzz (level  , 65001):
// text" followed by CR LF. The number is the code page of the message bytes, which are written as
// they are. A new file (first write, or the first line of a new day) begins with the line "New
// trace file opened, codepage: 65001".
//
// The writer's state is never destroyed, so components released late in the shut-down may still
// trace.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <exception>

// Fixed to int: levels are read back as stored numbers, and TraceLevelName guards their range.
enum TTraceLevel : int { tlIgnore = 0, tlAll, tlTrace, tlInfo, tlWarning, tlError, tlNone };

namespace qel::detail {
// The current level; read without the lock by the level test.
extern std::atomic<int> currentTraceLevel;
} // namespace qel::detail

// Cheap test whether a line at `level` would be written (no lock); lets hot paths skip building
// the message text.
inline bool TraceEnabled(TTraceLevel level) noexcept {
    const int current = qel::detail::currentTraceLevel.load(std::memory_order_relaxed);
    return current != tlNone && level >= current;
}

// Writes one line; true when written. Program text is written as UTF-8 (code page 65001).
// Never raises: when the file cannot be created, opened or written the result is false, the
// failure ("No se puede crear/abrir el fichero de traza <file>: <reason>", "No se puede escribir
// en el fichero de traza <file>: <reason>") is kept for LastTraceFailure and reported once on
// standard error; the next line tries the file again. With the file name "." nothing is written
// and the result is false.
bool Trace(TTraceLevel level, const QString& msg) noexcept;
// Writes bytes in another code page unchanged, the line naming `codePage`.
bool Trace(TTraceLevel level, const QByteArray& msg, unsigned codePage) noexcept;
// The message of the last failed trace write; empty when none failed since the start or since
// ClearTraceFailure. A later successful write does not clear it.
QString LastTraceFailure();
// Forgets the last failure and re-arms the report on standard error.
void ClearTraceFailure();

// Stores the writer's state and re-arms the first write (which rotates or continues the file).
// An empty file name writes to standard output; "." assigns no output.
// keepCount > 0 keeps that many numbered backups; 0 starts each new file afresh without a
// backup; below 0 also leaves out the daily new file. With useFileDate an existing file last
// written today is continued.
void InitTrace(TTraceLevel level, const QString& fileName, const QString& pattern, int keepCount,
               bool useFileDate, bool threadPrefix);
// Returns the level in force; unless `newLevel` is tlIgnore, sets it.
TTraceLevel SetTraceLevel(TTraceLevel newLevel);
// The level whose English or Spanish name (trimmed) equals `name` lower-cased; tlNone otherwise.
TTraceLevel TraceLevelFromName(const QString& name);
// Trimmed Spanish name when lang is "ES" (any case), else trimmed English name; "none" for a
// value outside the enumeration.
QString TraceLevelName(TTraceLevel level, const QString& lang);
// Two lines at tlError: "EXCEPCIÓN: [class] message" (or "EXCEPCIÓN: null"), then "Stacktrace:"
// with the raise address and one "[index] frame" line per further stack frame. Exceptions not
// derived from Exception carry no stack: their raise address reads "?".
void TraceException(const std::exception* e);
// Moves an existing file aside into numbered backups: pattern ".old%" and 10 keep x.log.old0..9;
// when all exist the oldest (lower number on equal times) is replaced. keepCount <= 0 moves it to
// the pattern without "%". Failed renames and deletions are ignored.
void RotateTraceFile(const QString& fileName, const QString& pattern, int keepCount,
                     bool changeExt);

// The thread prefix of a line: `threadId` as 16 upper-case hexadecimal digits and one blank.
QByteArray TraceThreadPrefix(quint64 threadId);

// Test hook: the clock that stamps lines and decides the day (local time); nullptr restores the
// system clock.
using TraceClock = QDateTime (*)();
void SetTraceClock(TraceClock clock);
