// What a modify or delete statement writes, read from its text: the columns that take typing on a
// stored row, and the table, set list and condition of a plain update that the post reads the
// stored row with.
#include "fbaccess/ibwritestatement.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>

using qel::detail::ParseWriteStatement;
using qel::detail::TIBWriteStatement;

namespace {

struct Case {
    const char* name;
    const char* text;
    TIBWriteStatement::Kind kind;
    const char* written;     // sorted, comma separated
    const char* assignments; // "target>COLUMN" comma separated
    const char* table;
    const char* condition;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WriteStatementTest : public ::testing::TestWithParam<Case> {};

TEST_P(WriteStatementTest, ReadsWhatTheStatementWrites) {
    const Case& c = GetParam();
    const TIBWriteStatement s = ParseWriteStatement(QString::fromUtf8(c.text));
    EXPECT_EQ(s.kind, c.kind);
    QStringList written(s.Written.begin(), s.Written.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written.join(u','), QString::fromUtf8(c.written));
    QStringList assignments;
    for (const auto& a : s.Assignments)
        assignments << a.Target + u'>' + a.Column;
    EXPECT_EQ(assignments.join(u','), QString::fromUtf8(c.assignments));
    EXPECT_EQ(s.Table, QString::fromUtf8(c.table));
    EXPECT_EQ(s.Condition, QString::fromUtf8(c.condition));
}

INSTANTIATE_TEST_SUITE_P(
    Statements, WriteStatementTest,
    ::testing::Values(
        // The dictionary's key-based update: the key is the condition, never written.
        Case{"KeyBasedUpdate",
             "update MOTIVO_ABONO_FRA_VTA set \r\n\r\nDESCRIPCION = :DESCRIPCION, \r\nTIPO = "
             ":TIPO\r\n where CODIGO = :OLD_CODIGO",
             TIBWriteStatement::wsUpdate, "DESCRIPCION,TIPO", "DESCRIPCION>DESCRIPCION,TIPO>TIPO",
             "MOTIVO_ABONO_FRA_VTA", "CODIGO = :OLD_CODIGO"},
        Case{"AliasQualifiedTargetsAndNewPrefix",
             "Update Z_CONEXION A Set \n  A.TRACE = :NEW_TRACE, \"Mixto\" = :\"Mixto\"\nWhere "
             "A.ID_CONEXION = :OLD_ID_CONEXION",
             TIBWriteStatement::wsUpdate, "MIXTO,TRACE", "A.TRACE>TRACE,\"Mixto\">MIXTO",
             "Z_CONEXION A", "A.ID_CONEXION = :OLD_ID_CONEXION"},
        // An expression is written as the statement says: its parameters take typing, but the
        // post cannot merge its column.
        Case{"ExpressionsAndComments",
             "update T as X set N = upper(:N), -- a comment, with :NOTPARAM\n M = :M, "
             "/* :NOR_THIS, where */ S = 'a '':b', F = coalesce(:F, 0) where (ID = :OLD_ID)",
             TIBWriteStatement::wsUpdate, "F,M,N", "M>M", "T as X", "(ID = :OLD_ID)"},
        Case{"NoCondition", "update T set A = :A", TIBWriteStatement::wsUpdate, "A", "A>A", "", ""},
        Case{"ReturningIsNotPlain", "update T set A = :A where ID = :OLD_ID returning A",
             TIBWriteStatement::wsUpdate, "A", "A>A", "", ""},
        // Not updates of a stored row: every parameter is written, nothing to merge.
        Case{"UpdateOrInsert", "update or insert into T (ID, A) values (:ID, :A) matching (ID)",
             TIBWriteStatement::wsOther, "A,ID", "", "", ""},
        Case{"Procedure", "execute procedure P_GUARDAR :ID, :OLD_ID, :NEW_A",
             TIBWriteStatement::wsOther, "A,ID", "", "", ""},
        Case{"Delete", "delete from T where ID = :OLD_ID", TIBWriteStatement::wsDelete, "", "", "",
             ""},
        Case{"Empty", "  ", TIBWriteStatement::wsOther, "", "", "", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
