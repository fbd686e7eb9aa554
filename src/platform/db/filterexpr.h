#pragma once
// TFilterExpression: the filter text of a dataset (its Filter property), parsed once and
// evaluated against each row the cursor considers.
//
// Syntax (keywords in any case):
//   condition  := term { OR term }        term := factor { AND factor }
//   factor     := NOT factor | "(" condition ")" | test
//   test       := operand ( op operand | [NOT] LIKE operand | IS [NOT] NULL )
//   op         := "=" | "<>" | "<" | ">" | "<=" | ">="
//   operand    := "[" field name "]" | field name | 'text' ('' is a quote) | number | NULL
// A field compares with a literal by the field's kind: texts by code units (case-sensitive),
// numbers as numbers, dates and times as date-times (a text literal read as yyyy-mm-dd
// [hh:nn[:ss]] or in the program's date format). In "=" and "<>" a "*" in a text literal stands
// for any run of characters; in LIKE "%" does and "_" is any one character. "= NULL" and
// "<> NULL" test for null. A comparison with a null value is unknown (SQL logic: NOT unknown is
// unknown); a row is shown only when the whole condition is true.
//
// Parsing raises EDatabaseError "Invalid filter expression \"<text>\": <reason>"; binding raises
// "Field 'X' not found", and a literal the field's kind cannot read raises "Invalid filter
// expression \"<text>\": '<literal>' is not a valid number|date for field <name>".

#include <QString>
#include <memory>

class TDataSet;

class TFilterExpression {
public:
    explicit TFilterExpression(const QString& text);
    ~TFilterExpression();
    TFilterExpression(const TFilterExpression&) = delete;
    TFilterExpression& operator=(const TFilterExpression&) = delete;

    const QString& Text() const { return text_; }
    // Resolves the field names against the dataset's fields and reads the literals for the kind
    // of the field they are compared with. Needed again whenever the fields change.
    void Bind(const TDataSet* dataSet);
    // True when the record the fields read now satisfies the condition (after Bind).
    bool Matches() const;

    struct Node;

private:
    QString text_;
    std::unique_ptr<Node> root_;
};
