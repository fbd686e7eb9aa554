#pragma once
// The process-wide trace writer. Every subsystem writes its diagnostic lines through Trace().
//
// A line is written when its level is at or above the current level and the current level is not
// tlNone (the initial level: nothing is written until InitTrace or SetTraceLevel sets one). Each
// line is appended to the file under one lock; the file is opened and closed for every line, a new
// file starts each day and older files survive as numbered backups (RotateTraceFile).
//
// Line format: [thread id as 16 hex digits + blank] "yyyy/mm/dd hh:nn:ss.zzz (level  , 65001): text"
// The number is the code page of the message bytes, which are written as they are.

#include <QByteArray>
#include <QString>
#include <exception>

enum TTraceLevel { tlIgnore = 0, tlAll, tlTrace, tlInfo, tlWarning, tlError, tlNone };

// Cheap test whether a line at `level` would be written (no lock); lets hot paths skip building
// the message text.
bool TraceEnabled(TTraceLevel level) noexcept;

// Writes one line; true when written. Program text is written as UTF-8 (code page 65001).
// Raises EInOutError when the file cannot be created or opened.
bool Trace(TTraceLevel level, const QString& msg);
// Writes bytes in another code page unchanged, the line naming `codePage`.
bool Trace(TTraceLevel level, const QByteArray& msg, unsigned codePage);

// Stores the writer's state and re-arms the first write (which rotates or continues the file).
// An empty file name writes to standard output; "." assigns no output.
void InitTrace(TTraceLevel level, const QString& fileName, const QString& pattern, int keepCount,
               bool useFileDate, bool threadPrefix);
// Returns the level in force; unless `newLevel` is tlIgnore, sets it.
TTraceLevel SetTraceLevel(TTraceLevel newLevel);
TTraceLevel TraceLevelFromName(const QString& name);
// Trimmed Spanish name when lang is "ES" (any case), else trimmed English name.
QString TraceLevelName(TTraceLevel level, const QString& lang);
// Two lines at tlError: the exception's class and message, then its stack.
void TraceException(const std::exception* e);
// Moves an existing file aside into numbered backups: pattern ".old%" and 10 keep x.log.old0..9.
void RotateTraceFile(const QString& fileName, const QString& pattern, int keepCount, bool changeExt);
