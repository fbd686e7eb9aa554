#pragma once
// Module ibwritestatement: what a dataset's modify or delete statement writes, read from its text
// without the server. The dataset uses it to refuse typing into a column of a stored row that the
// modify statement would not write (the typing would be shown and lost), and to read the stored
// row before its modify statement runs: a plain "update <table> [alias] set <column> = :<param>,
// ... where <condition>" gives the select of the written columns under the same condition.
//
// Recognised: blanks, "--" and "/* */" comments, '...' texts and "..." names (doubled quotes
// inside), names (letters, digits, "_", "$"), parameters ":NAME". Names compare upper-cased.

#include <QSet>
#include <QString>
#include <vector>

namespace qel::detail {

struct TIBWriteStatement {
    enum Kind { wsOther, wsUpdate, wsDelete };
    // One "target = :param" of an update's set list.
    struct Assignment {
        QString Target; // as written, qualified or quoted as there
        QString Column; // the select column the parameter takes its value from (upper case)
    };
    Kind kind = wsOther;
    // The parameters that take the edited values (without "OLD_", "NEW_" stripped, upper case):
    // of a plain update only those of its set list, of any other statement every one.
    QSet<QString> Written;
    // A plain update whose set list holds only "target = :param" items (others are left out
    // here, they are written as the statement says), its table as written (with its alias) and
    // its condition; empty Table when the statement is not of that shape.
    std::vector<Assignment> Assignments;
    QString Table;
    QString Condition;
};

// Reads `text`; never raises (a text it cannot follow gives kind wsOther and every parameter).
TIBWriteStatement ParseWriteStatement(const QString& text);

} // namespace qel::detail
