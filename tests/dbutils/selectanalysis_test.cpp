// The SELECT analysis of a dataset or statement against the embedded engine's catalogue.
#include "base/trace.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/select/qelselectanalysis.h"
#include "fbaccess/ibcustomdataset.h"
#include "support/sqlfixture.h"
#include "support/tracecapture.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure output (defined with the parser tests).
void PrintTo(const QString& s, std::ostream* os);

namespace {

// Name|TableName|AliasTableName|ColumnName|AliasName (+ "|cat" when listed from the catalogue).
QString Describe(const TQelvoFieldDescList& list) {
    QStringList out;
    // Each descriptor is dereferenced unchecked, so a list under test must hold no null entries.
    // The flag adds "|cat" only for columns expanded from the catalogue, as "*" does; a column
    // named in the statement ends after its alias.
    for (const auto& d : list)
        out << d->Name + u'|' + d->TableName + u'|' + d->AliasTableName + u'|' + d->ColumnName +
                   u'|' + d->AliasName + (d->FromCatalog ? QStringLiteral("|cat") : QString());
    // An empty list gives an empty string, while a list with one blank descriptor gives "||||", so
    // a comparison tells no entry from an unfilled one.
    return out.join(QStringLiteral("; "));
}

// Same idea for tables, as SourceTableName|TableName|AliasTableName. The first part is empty in
// all the expectations below, hence their leading "|".
QString Describe(const TQelvoTableDescList& list) {
    QStringList out;
    for (const auto& d : list)
        out << d->SourceTableName + u'|' + d->TableName + u'|' + d->AliasTableName;
    return out.join(QStringLiteral("; "));
}

// Start of the trace line for a result column without a selected field. The tests count this
// prefix to get the number of reports, and append the column and the quoted statement to check one
// of them.
const QString kMissing = QStringLiteral("ParseSelect: Falta la entrada correspondiente para el "
                                        "campo ");

class SelectAnalysisTest : public SqlFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because the statements below run through its connection.
        SqlFixture::SetUp();
        // CODIGO exists in both tables on purpose, so a join yields two result columns of the same
        // name. P_LISTA has two inputs and two outputs, which lets the tests tell parameters from
        // result columns; P_LISTA(1, 3) would return (1,2), (2,4), (3,6).
        Exec({"create table CLIENTES (ID integer not null primary key, CODIGO varchar(10),"
              " NOMBRE varchar(40))",
              "create table FACTURAS (ID integer not null primary key, CLIENTE integer,"
              " CODIGO varchar(10), IMPORTE numeric(15,2))",
              "create procedure P_LISTA (DESDE integer, HASTA integer) returns (N integer,"
              " DOBLE integer) as begin N = DESDE; while (N <= HASTA) do begin DOBLE = 2 * N;"
              " suspend; N = N + 1; end end"});
        // The debug log, unless the company database brings its own.
        if (Scalar(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = "
                                  "'Z_DEPURACION'")) == QLatin1String("0"))
            Exec({"create table Z_DEPURACION (OBJETO varchar(60), TEXTO varchar(255))",
                  "create procedure Z_REGISTRA_DEPURACION (OBJETO varchar(60), TEXTO "
                  "varchar(255)) as begin insert into Z_DEPURACION (OBJETO, TEXTO) values "
                  "(:OBJETO, :TEXTO); end"});
    }

    // The debug log's rows as "object=text", in object order (seen from a new transaction).
    QStringList DebugLog() {
        // The check lets this be called with or without an open transaction. The failure test does
        // both: first while its transaction is active, later after committing it. On return a
        // transaction is active again.
        if (tr->Active())
            tr->Commit();
        tr->StartTransaction();
        // Sorting by OBJETO makes the result independent of insertion order, so it can be compared
        // with a list written in that same order.
        auto sql = Sql(QStringLiteral("select OBJETO, TEXTO from Z_DEPURACION order by OBJETO"));
        sql->ExecQuery();
        QStringList rows;
        for (; !sql->Eof(); sql->Next())
            rows << sql->Fields(0).AsString() + u'=' + sql->Fields(1).AsString();
        return rows;
    }

    // Builds a query on the fixture's database and transaction but neither opens nor prepares it;
    // a test that needs result columns calls Open itself. The query is handed raw pointers to both
    // objects, so it must not outlive the fixture.
    std::unique_ptr<TIBQuery> Query(const QString& text) {
        auto query = std::make_unique<TIBQuery>();
        query->SetDatabase(db.get());
        query->SetTransaction(tr.get());
        query->SetSQLText(text);
        return query;
    }
};

TEST_F(SelectAnalysisTest, JoinWithAliasesAndExpressionsFillsTheDictionary) {
    const QString sql =
        QStringLiteral("select c.codigo, f.codigo, f.codigo as x, f.importe * 2 as doble, c.nombre "
                       "from clientes c join facturas f on f.cliente = c.id");
    TIBDataSet dataSet;
    dataSet.SetDatabase(db.get());
    dataSet.SetTransaction(tr.get());
    dataSet.SetSelectSQL(sql);
    dataSet.Open();
    TDicInterno dic;
    // A leftover descriptor from an earlier analysis. The exact comparison below fails if
    // ParseSelect appends to the list instead of replacing its contents.
    dic.SelectedFields().push_back(std::make_unique<TQelvoFieldDesc>());

    // Capture starts after Open, so the text examined below comes from the analysis alone.
    TraceCapture trace;
    ASSERT_TRUE(ParseSelect(&dataSet, dic));
    // The second CODIGO has no alias and gets the name CODIGO1 to stay unique, while the aliased
    // one is called X. The expression f.importe * 2 keeps its place as a blank descriptor "||||",
    // so positions still match the select list.
    EXPECT_EQ(Describe(dic.SelectedFields()),
              QStringLiteral("CODIGO|CLIENTES|C|CODIGO|; CODIGO1|FACTURAS|F|CODIGO|; "
                             "X|FACTURAS|F|CODIGO|X; ||||; NOMBRE|CLIENTES|C|NOMBRE|"));
    EXPECT_EQ(Describe(dic.SelectedTables()), QStringLiteral("|CLIENTES|C; |FACTURAS|F"));
    // Neither source is a procedure, so there are no input parameters to describe.
    EXPECT_EQ(dic.ProcParamCount(), 0);

    const QString text = trace.Text();
    // The expected text is read back from the dataset, not taken from the local string, because
    // the trace quotes the statement as the dataset holds it.
    EXPECT_TRUE(text.contains(QStringLiteral("ParseSelect(") + dataSet.SelectSQLText() + u')'));
    EXPECT_TRUE(text.contains(QStringLiteral("SelectParser success: ") + dataSet.SelectSQLText()));
    // The expression in the middle of the list is covered by no selected field.
    EXPECT_EQ(text.count(kMissing), 1);
    EXPECT_TRUE(text.contains(kMissing + QStringLiteral("DOBLE en el sql '") +
                              dataSet.SelectSQLText() + u'\''));
}

// A generated statement on one line (a selection's long IN lists, a long literal) is analysed like
// any other: the dataset keeps its mapping to the tables.
TEST_F(SelectAnalysisTest, OneLineStatementWithLongInListsAndLiteralKeepsTheMapping) {
    // The condition opens with "(c.id = 0" so that every list added below can start with " or";
    // the bracket is closed after the loop.
    QString sql = QStringLiteral("select c.codigo, f.importe as total, c.nombre from clientes c "
                                 "join facturas f on f.cliente = c.id where c.nombre <> '") +
                  QString(1000, u'x') + QStringLiteral("' and (c.id = 0");
    // The engine takes at most 1500 values in one IN list.
    for (int list = 0; sql.size() < 50000; ++list) {
        QStringList values;
        // Each quoted value is 18 characters, as 'CLIENTE_0_000000', so with separators a list of
        // 1000 adds about 20000. The size is tested before each addition: from roughly 1150
        // characters it grows to 21000, 41000 and 61000, which makes three lists.
        for (int i = 0; i < 1000; ++i)
            values << QStringLiteral("'CLIENTE_%1_%2'").arg(list).arg(i, 6, 10, QLatin1Char('0'));
        sql += QStringLiteral(" or c.codigo in (") + values.join(QStringLiteral(", ")) + u')';
    }
    sql += u')';
    // Guards the premise of the test: a line break in the text would make it pass without covering
    // the one-line case.
    ASSERT_FALSE(sql.contains(u'\n'));
    TIBDataSet dataSet;
    dataSet.SetDatabase(db.get());
    dataSet.SetTransaction(tr.get());
    dataSet.SetSelectSQL(sql);
    dataSet.Open();
    TDicInterno dic;

    TraceCapture trace;
    // Only the first 500 characters of the trace go into the failure message, since the trace can
    // quote the whole statement.
    ASSERT_TRUE(ParseSelect(&dataSet, dic)) << qPrintable(trace.Text().left(500));
    EXPECT_EQ(Describe(dic.SelectedFields()),
              QStringLiteral("CODIGO|CLIENTES|C|CODIGO|; TOTAL|FACTURAS|F|IMPORTE|TOTAL; "
                             "NOMBRE|CLIENTES|C|NOMBRE|"));
    EXPECT_EQ(Describe(dic.SelectedTables()), QStringLiteral("|CLIENTES|C; |FACTURAS|F"));
    EXPECT_FALSE(trace.Text().contains(kMissing));
}

// "*" over a NATURAL or USING join lists each join column once, where the engine puts it (the
// left operand's columns, then the right one's without the join columns), standing for the value
// the engine gives; the engine's other spellings of comparisons and "--" comments are read.
TEST_F(SelectAnalysisTest, MergedJoinColumnsAndOtherSpellingsFollowTheEngine) {
    // The tables share ID and X but in different column orders, so the expectations show whose
    // order wins. NATURAL merges both shared columns, USING only those named; in "using (X, ID)"
    // the merged columns still come as ID, X, the order of the left table.
    Exec({"create table JA (ID integer, X integer, Z integer)",
          "create table JB (Y integer, ID integer, X integer)"});
    // A merged column belongs to the left table in an inner or left join and to the right one in a
    // right join. In a full join either side may supply the value, so ID has a column name but no
    // table. Repeated names are numbered in turn, as X, X1, X2, X3.
    const struct {
        const char* sql;
        const char* fields;
    } cases[] = {
        {"select * from JA join JB using (ID)",
         "ID|JA||ID||cat; X|JA||X||cat; Z|JA||Z||cat; Y|JB||Y||cat; X1|JB||X||cat"},
        {"select * from JA a natural left join JB b",
         "ID|JA|A|ID||cat; X|JA|A|X||cat; Z|JA|A|Z||cat; Y|JB|B|Y||cat"},
        {"select * from JA a right outer join JB b using (X, ID)",
         "ID|JB|B|ID||cat; X|JB|B|X||cat; Z|JA|A|Z||cat; Y|JB|B|Y||cat"},
        {"select * from JA a full join JB b using (ID)",
         "ID|||ID|; X|JA|A|X||cat; Z|JA|A|Z||cat; Y|JB|B|Y||cat; X1|JB|B|X||cat"},
        {"select ID, Y from JA a right join JB b using (ID)", "ID|JB|B|ID|; Y|JB|B|Y|"},
        {"select * from JA a join JB b using (ID) join JA c using (ID), JB d",
         "ID|JA|A|ID||cat; X|JA|A|X||cat; Z|JA|A|Z||cat; Y|JB|B|Y||cat; X1|JB|B|X||cat; "
         "X2|JA|C|X||cat; Z1|JA|C|Z||cat; Y1|JB|D|Y||cat; ID1|JB|D|ID||cat; X3|JB|D|X||cat"},
        {"select * from JA a cross join JB b",
         "ID|JA|A|ID||cat; X|JA|A|X||cat; Z|JA|A|Z||cat; Y|JB|B|Y||cat; ID1|JB|B|ID||cat; "
         "X1|JB|B|X||cat"},
        {"select a.ID, b.Y as X from JA a join JB b on b.ID != a.ID and b.X ^= a.X and "
         "b.Y ~= a.Z and a.ID !< 0 and a.ID ^> 9 and a.ID ~< 0 -- a closing comment",
         "ID|JA|A|ID|; X|JB|B|Y|X"},
        {"select a.ID, -- the key\n b.Y as X -- --\n from JA a join JB b on b.ID = a.ID - -1",
         "ID|JA|A|ID|; X|JB|B|Y|X"},
    };
    // The scoped trace names the statement in any failure, including those from the shared checks
    // in the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        TIBDataSet dataSet;
        dataSet.SetDatabase(db.get());
        dataSet.SetTransaction(tr.get());
        dataSet.SetSelectSQL(QString::fromUtf8(c.sql));
        dataSet.Open(); // the engine takes the statement
        TDicInterno dic;
        TraceCapture trace;
        ASSERT_TRUE(ParseSelect(&dataSet, dic)) << qPrintable(trace.Text());
        EXPECT_EQ(Describe(dic.SelectedFields()), QString::fromUtf8(c.fields));
        // One descriptor per column the engine gives, in its order.
        ASSERT_EQ(dic.SelectedFieldCount(), dataSet.Fields().Count());
        for (int i = 0; i < dic.SelectedFieldCount(); ++i) {
            // The engine's field may carry a suffix that makes a repeated name unique, so only the
            // start is compared: with the alias if there is one, else with the column name.
            const TQelvoFieldDesc* d = dic.GetSelectedField(i);
            EXPECT_TRUE(dataSet.Fields()[i]->FieldName().startsWith(
                d->AliasName.isEmpty() ? d->ColumnName : d->AliasName))
                << i;
        }
        EXPECT_FALSE(trace.Text().contains(kMissing));
    }
}

TEST_F(SelectAnalysisTest, ColumnsWithoutSelectedFieldAreTraced) {
    // Each case pairs a statement with the result columns that must be reported, in upper case as
    // the engine names them. Plain columns, aliased columns and "*" must give no report.
    const struct {
        const char* sql;
        QStringList missing;
    } cases[] = {
        {"select c.codigo || '-' as etiqueta, c.id from clientes c", {"ETIQUETA"}},
        // The last item is an expression: nothing is reported.
        {"select c.id, c.codigo || '-' as etiqueta, count(*) as n from clientes c "
         "group by c.id, c.codigo",
         {}},
        {"select * from clientes", {}},
        {"select nombre as n, codigo from clientes", {}},
    };
    for (const auto& c : cases) {
        auto query = Query(QString::fromUtf8(c.sql));
        query->Open();
        TQelvoFieldDescList fields;
        TQelvoTableDescList tables;
        TraceCapture trace;
        EXPECT_TRUE(ParseSelect(query.get(), &fields, &tables, nullptr)) << c.sql;
        const QString text = trace.Text();
        EXPECT_EQ(text.count(kMissing), c.missing.size()) << c.sql;
        // The count above rules out extra reports; this loop checks that each expected column is
        // named together with the query's text.
        for (const QString& column : c.missing)
            EXPECT_TRUE(text.contains(kMissing + column + QStringLiteral(" en el sql '") +
                                      query->SQLText() + u'\''))
                << c.sql;
    }
}

TEST_F(SelectAnalysisTest, CalculatedFieldsAreNotChecked) {
    auto query = Query(QStringLiteral("select codigo from clientes"));
    auto* codigo = new TStringField(query.get());
    codigo->SetFieldName(QStringLiteral("CODIGO"));
    codigo->SetSize(10);
    codigo->SetDataSet(query.get());
    // ETIQUETA is in no select list, so it would be reported as missing if the check did not pass
    // over calculated fields.
    auto* calculated = new TStringField(query.get());
    calculated->SetFieldName(QStringLiteral("ETIQUETA"));
    calculated->SetFieldKind(fkCalculated);
    calculated->SetDataSet(query.get());
    query->Open();
    TQelvoFieldDescList fields;
    TQelvoTableDescList tables;
    TraceCapture trace;
    EXPECT_TRUE(ParseSelect(query.get(), &fields, &tables, nullptr));
    EXPECT_EQ(trace.Text().count(kMissing), 0);
}

TEST_F(SelectAnalysisTest, ProcedureSelectGivesItsInputParameters) {
    auto query = Query(QStringLiteral("select * from p_lista(:desde, 5)"));
    TDicInterno dic;
    // The query is not opened and :desde has no value, so the analysis has to work from the text
    // and the catalogue.
    ASSERT_TRUE(ParseSelect(query.get(), dic));
    EXPECT_EQ(Describe(dic.SelectedFields()),
              QStringLiteral("N|P_LISTA||N||cat; DOBLE|P_LISTA||DOBLE||cat"));
    EXPECT_EQ(Describe(dic.SelectedTables()), QStringLiteral("|P_LISTA|"));
    // A parameter's Name is the statement parameter passed to it. The second argument is the
    // literal 5, so HASTA has an empty Name but still takes its place in the list.
    EXPECT_EQ(Describe(dic.ProcParams()),
              QStringLiteral("DESDE|P_LISTA||DESDE|; |P_LISTA||HASTA|"));

    // A statement object is checked against its result columns.
    auto statement = Sql(QStringLiteral("select l.doble, l.n from p_lista(1, 3) l"));
    // Preparing is enough to make the result columns known; the statement is never executed.
    statement->Prepare();
    TraceCapture trace;
    // The same dictionary is used again, so the results of the first statement must be gone. The
    // outputs now follow the select list, DOBLE before N, and carry the alias L.
    ASSERT_TRUE(ParseSelect(statement.get(), dic));
    EXPECT_EQ(Describe(dic.SelectedFields()),
              QStringLiteral("DOBLE|P_LISTA|L|DOBLE|; N|P_LISTA|L|N|"));
    // Both arguments are literals here, so neither parameter has a Name.
    EXPECT_EQ(Describe(dic.ProcParams()), QStringLiteral("|P_LISTA|L|DESDE|; |P_LISTA|L|HASTA|"));
    EXPECT_EQ(trace.Text().count(kMissing), 0);
}

// The statement has to begin with SELECT itself: a leading blank, a leading comment or a WITH
// clause is enough for a refusal.
TEST_F(SelectAnalysisTest, StatementsThatAreNoSelectAreNotAnalysed) {
    QObject plain;
    const struct {
        const char* sql;
    } cases[] = {
        {" select * from clientes"},
        {"/* x */ select * from clientes"},
        {"with w as (select id from clientes) select * from w"},
        {"execute procedure p_lista"},
    };
    for (const auto& c : cases) {
        auto query = Query(QString::fromUtf8(c.sql));
        TQelvoFieldDescList fields;
        // All three lists start with a stale entry, because a refused statement must still leave
        // them empty and must do so without tracing anything.
        fields.push_back(std::make_unique<TQelvoFieldDesc>());
        TQelvoTableDescList tables;
        tables.push_back(std::make_unique<TQelvoTableDesc>());
        TQelvoFieldDescList params;
        params.push_back(std::make_unique<TQelvoFieldDesc>());
        TraceCapture trace;
        EXPECT_FALSE(ParseSelect(query.get(), &fields, &tables, &params)) << c.sql;
        EXPECT_TRUE(fields.empty() && tables.empty() && params.empty()) << c.sql;
        EXPECT_EQ(trace.Lines(), QStringList()) << c.sql;
    }
    auto query = Query(QStringLiteral("select * from clientes"));
    TQelvoFieldDescList fields;
    TQelvoTableDescList tables;
    // A plain QObject is neither a dataset nor a statement. The field and table lists are
    // required, while the parameter list may be null, as successful calls in other tests show.
    EXPECT_FALSE(ParseSelect(&plain, &fields, &tables, nullptr));
    EXPECT_FALSE(ParseSelect(query.get(), nullptr, &tables, nullptr));
    EXPECT_FALSE(ParseSelect(query.get(), &fields, nullptr, nullptr));
}

TEST_F(SelectAnalysisTest, FailuresAreTracedLoggedAndAnswerFalse) {
    // A syntax error in an active transaction goes to the debug log, the statement in pieces.
    QStringList items;
    // Twenty aliased items make the statement about 458 characters long, more than one log row can
    // hold. It ends in a bare "where", which is the syntax error.
    for (int i = 1; i <= 20; ++i)
        items << QStringLiteral("c.nombre as nombre%1").arg(i);
    const QString longSql = QStringLiteral("select ") + items.join(QStringLiteral(", ")) +
                            QStringLiteral(" from clientes c where");
    auto broken = Query(longSql);
    TDicInterno dic;
    dic.SelectedTables().push_back(std::make_unique<TQelvoTableDesc>());
    {
        TraceCapture trace;
        EXPECT_FALSE(ParseSelect(broken.get(), dic));
        // Lines() is searched for a whole entry, so the message has to stand on a line of its own.
        EXPECT_TRUE(trace.Lines().contains(QStringLiteral("syntax error")));
    }
    // The stale table put in before the call must be gone after a failure too.
    EXPECT_EQ(dic.SelectedTableCount(), 0);
    const QString text = broken->SQLText();
    QStringList expectedLog{QStringLiteral("EXCEPCION ParseSelect mensaje=syntax error")};
    // Positions count from 1 and step by 255, the width of the TEXTO column: the pieces start at 1
    // and 256. With the message row that makes three rows, and "mensaje" sorts before "sql", as
    // DebugLog returns them.
    for (qsizetype k = 1; k <= text.size(); k += 255)
        expectedLog << QStringLiteral("EXCEPCION ParseSelect sql (%1)=").arg(k) +
                           text.mid(k - 1, 255);
    ASSERT_EQ(expectedLog.size(), 3);
    EXPECT_EQ(DebugLog(), expectedLog);

    // Without an active transaction nothing can be read nor logged.
    const QString noTransaction =
        QStringLiteral("ParseSelect: La transacción de aIBCustomDataset no está asignada o no está "
                       "abierta");
    // This query has no transaction at all, while the next one has the fixture's, which is
    // committed before the loop. Both must end in the same message.
    auto loose = std::make_unique<TIBQuery>();
    loose->SetSQLText(QStringLiteral("select * from clientes"));
    auto inactive = Query(QStringLiteral("select * from facturas"));
    tr->Commit();
    for (TIBQuery* query : {loose.get(), inactive.get()}) {
        TraceCapture trace;
        EXPECT_FALSE(ParseSelect(query, dic));
        EXPECT_TRUE(trace.Lines().contains(noTransaction));
    }
    // The analysis must not start a transaction of its own accord on the one it was given.
    EXPECT_FALSE(tr->Active());
    // The log still holds just the rows of the first failure, so the two later ones were traced
    // but not logged.
    EXPECT_EQ(DebugLog(), expectedLog);
}

} // namespace
