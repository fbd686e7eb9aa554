// The statements of an SQL script, read with the script reader as a caller reads them: one after
// another until the reader gives an empty one. Header only, without test-framework calls, so the
// benchmarks use it too.
#pragma once

#include "dbutils/scripts/qelscripts.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

struct ScriptStatements {
    QStringList statements;
    QList<int> startLines; // the line each statement begins on (1-based)
    char terminator = ';'; // the terminator in force after the last statement
    int lineNumber = 1;    // the line the reader stopped on
    bool ended = false;    // the reader reported the end (false: stopped after `most` statements)
};

// Reads the statements of `stream` from its current position, beginning with `terminator`,
// decoding from `codePage`; at most `most` of them, so that a reader that never reports the end
// cannot hang the caller. Errors of the reader pass on.
inline ScriptStatements ReadStatements(QIODevice* stream, char terminator = ';',
                                       unsigned codePage = 65001, int most = 100000) {
    ScriptStatements r;
    r.terminator = terminator;
    while (r.statements.size() < most) {
        int start = 0;
        QString statement;
        ParseInput(stream, r.terminator, r.lineNumber, start, '\0', codePage, statement);
        if (statement.isEmpty()) {
            r.ended = true;
            break;
        }
        r.statements << statement;
        r.startLines << start;
    }
    return r;
}
