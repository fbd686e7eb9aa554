// Dataset tools and the database logs: statement dumps, the record caption, the reopen on the
// same record, the tree-view definition, the debug and message logs with their trace lines, the
// export path kept in the registry, and the error of a status vector.
#include "base/trace.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbregistry.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/iberrors.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ibase.h>

namespace {

// Texts compared as UTF-8, so a failure shows them readably.
std::string S(const QString& s) {
    return s.toStdString();
}
// One string per element, so a failed comparison of trace lines points at the element that
// differs.
std::vector<std::string> S(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// Base of the database tests. The fixture's own transaction `tr` plays the caller that is already
// at work. Idle() gives a caller that has not started yet, and Committed() reads the result from
// outside both.
class DbTools : public SqlFixture {
protected:
    // Attached to the database but not started. The log functions have to start and end such a
    // transaction themselves, so the tests check afterwards that it is inactive again.
    std::unique_ptr<TIBTransaction> Idle() {
        auto t = std::make_unique<TIBTransaction>();
        t->SetDefaultDatabase(db.get());
        return t;
    }
    // The first row of `select` as committed, columns joined with "|" (NULL as "<null>").
    QString Committed(const QString& select) {
        // A transaction of its own sees nothing that another one has left uncommitted, since
        // Firebird has no dirty reads. A row found here has therefore really been committed.
        TIBTransaction probe;
        probe.SetDefaultDatabase(db.get());
        probe.StartTransaction();
        TIBSQL sql;
        sql.SetTransaction(&probe);
        sql.SetSQLText(select);
        sql.ExecQuery();
        // Keeps "no row" apart from a row whose first column is NULL or empty.
        QString row = QStringLiteral("<none>");
        if (!sql.Eof()) {
            row.clear();
            for (int i = 0; i < sql.FieldCount(); ++i) {
                if (i > 0)
                    row += u'|';
                row += sql.Fields(i).IsNull() ? QStringLiteral("<null>") : sql.Fields(i).AsString();
            }
        }
        // The cursor is closed before its transaction ends.
        sql.Close();
        probe.Commit();
        return row;
    }
};

// ---- DumpIBSQL ------------------------------------------------------------------------------

TEST_F(DbTools, DumpIBSQLDescribesTheStatementInEachState) {
    // A null pointer gives a fixed text instead of an error.
    EXPECT_EQ(DumpIBSQL(nullptr), QStringLiteral("IBSQL not assigned"));

    // The where clause lets UNO decide whether there is a row: 0 gives none, 1 gives one. The
    // columns cover an integer, a string and a NULL.
    auto sql = Sql(QStringLiteral("select 7 as ID, cast(:TXT as varchar(10)) as TXT,"
                                  " cast(null as integer) as NADA from rdb$database"
                                  " where 1 = :UNO"));
    sql->setObjectName(QStringLiteral("qPrueba"));
    const QString head = QStringLiteral("IBSQL qPrueba...\r\n");
    const QString text = QStringLiteral(
        "SQL: select 7 as ID, cast(:TXT as varchar(10)) as TXT, cast(null as integer) as NADA"
        " from rdb$database where 1 = :UNO\r\n");

    // Before Prepare the dump has no "Parameters:" section, although the text already names two
    // parameters.
    EXPECT_EQ(S(DumpIBSQL(sql.get())), S(head + text + QStringLiteral("...EOF o no activo.")));

    sql->Prepare();
    // A string value is dumped with the prefix "(String) ", an integer bare, so TXT gives
    // "TXT=(String) abc" and UNO gives "UNO=0".
    sql->ParamByName(QStringLiteral("TXT")).SetAsString(QStringLiteral("abc"));
    sql->ParamByName(QStringLiteral("UNO")).SetAsInteger(0);
    const QString unset = QStringLiteral("Parameters:\r\n  TXT=(String) abc\r\n  UNO=0\r\n");
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + unset + text + QStringLiteral("...EOF o no activo.")));

    // No row: the cursor stands at its beginning and its end.
    sql->ExecQuery();
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + unset + text + QStringLiteral("...EOF o no activo.")));
    // The cursor is closed before the statement gets a new value and runs again.
    sql->Close();

    sql->ParamByName(QStringLiteral("UNO")).SetAsInteger(1);
    sql->ExecQuery();
    // With a current row the "Fields:" section takes the place of the closing "...EOF o no
    // activo.". The order stays name, parameters, SQL, fields, and a NULL is shown without a type
    // prefix.
    EXPECT_EQ(S(DumpIBSQL(sql.get())),
              S(head + QStringLiteral("Parameters:\r\n  TXT=(String) abc\r\n  UNO=1\r\n") + text +
                QStringLiteral("Fields:\r\n  ID=7\r\n  TXT=(String) abc\r\n  NADA=<null>\r\n")));
}

// ---- DumpDataSet ----------------------------------------------------------------------------

TEST_F(DbTools, DumpDataSetDescribesEachKindOfDataset) {
    EXPECT_EQ(S(DumpDataSet(nullptr)), "Dataset not assigned");

    // Shared by the query and the dataset below, whose dumps may differ in the name line alone.
    const QString select = QStringLiteral("select 7 as ID, cast('abc' as varchar(5)) as TXT,"
                                          " cast(null as date) as NADA from rdb$database"
                                          " where 1 = :UNO");
    const QString sqlLine = QStringLiteral("SQL: ") + select + QStringLiteral("\r\n");
    const QString open = QStringLiteral("Parameters:\r\n  UNO=1\r\n") + sqlLine +
                         QStringLiteral("Fields:\r\n  ID=7\r\n  TXT=(String) abc\r\n"
                                        "  NADA=<null>\r\n");

    TIBQuery query;
    query.setObjectName(QStringLiteral("qPrueba"));
    query.SetDatabase(db.get());
    query.SetTransaction(tr.get());
    query.SetSQLText(select);
    // While the query is closed and UNO has no value, the dump goes from the name straight to the
    // SQL, with no parameter section.
    EXPECT_EQ(S(DumpDataSet(&query)), S(QStringLiteral("Dataset qPrueba...\r\n") + sqlLine +
                                        QStringLiteral("...no activo.")));
    // Has to be 1 before Open, or the where clause leaves no row for the "Fields:" section.
    query.ParamByName(QStringLiteral("UNO"))->SetAsInteger(1);
    query.Open();
    EXPECT_EQ(S(DumpDataSet(&query)), S(QStringLiteral("Dataset qPrueba...\r\n") + open));
    query.Close();

    TIBDataSet dataSet;
    dataSet.setObjectName(QStringLiteral("dsPrueba"));
    dataSet.SetDatabase(db.get());
    dataSet.SetTransaction(tr.get());
    dataSet.SetSelectSQL(select);
    dataSet.ParamByName(QStringLiteral("UNO")).SetAsInteger(1);
    dataSet.Open();
    EXPECT_EQ(S(DumpDataSet(&dataSet)), S(QStringLiteral("Dataset dsPrueba...\r\n") + open));
    dataSet.Close();

    // Any other dataset has no SQL of its own.
    TMemDataSet memory;
    memory.setObjectName(QStringLiteral("mTabla"));
    memory.FieldDefs().Add(QStringLiteral("CODIGO"), ftInteger);
    // The "SQL: " line stays even with nothing to put in it, and the closing text is "...no
    // activo.", not the "...EOF o no activo." of DumpIBSQL.
    EXPECT_EQ(S(DumpDataSet(&memory)), "Dataset mTabla...\r\nSQL: \r\n...no activo.");
    memory.CreateDataSet();
    memory.Append();
    memory.FieldByName(QStringLiteral("CODIGO"))->SetAsInteger(42);
    memory.Post();
    // After Post the new record is still the current one, so its value 42 is what the dump shows.
    EXPECT_EQ(S(DumpDataSet(&memory)), "Dataset mTabla...\r\nSQL: \r\nFields:\r\n  CODIGO=42\r\n");
}

// ---- GetTituloRegistro, ReabrirDataSet, GetTreeViewDef ---------------------------------------

// A small table with a two-column key, read by a TIBDataSet whose dictionary and key list are
// filled by hand, as the dictionary loader would.
class DbToolsDataSet : public DbTools {
protected:
    void SetUp() override {
        DbTools::SetUp();
        // CODIGO repeats across groups, so one key column is not enough: CODIGO 2 belongs to both
        // (1,2) and (7,2). CONFIRMADO takes its three cases here: 'N', null and, for ACME alone,
        // 'S'.
        Exec({"create table TV_ART (GRUPO integer not null, CODIGO integer not null,"
              " NOMBRE varchar(40), PADRE integer, CONFIRMADO char(1),"
              " constraint PK_TV_ART primary key (GRUPO, CODIGO))",
              "insert into TV_ART values (1, 1, 'Uno', null, 'N')",
              "insert into TV_ART values (1, 2, 'Dos', 1, 'N')",
              "insert into TV_ART values (2, 1, 'Tres', null, null)",
              "insert into TV_ART values (7, 2, 'ACME', null, 'S')"});
    }

    // What the dictionary loader would find: key columns, hidden fields, title, tree view.
    struct Dic {
        // May hold names that are no field of the select; some cases do this on purpose.
        QStringList pk;
        QStringList hidden;
        QString titulo;
        QString treeView;
    };
    // The defaults describe the table's real key with nothing hidden, no title and no tree view.
    // Key({}) is different: it gives an empty key list.
    static Dic Key(QStringList pk = {QStringLiteral("GRUPO"), QStringLiteral("CODIGO")},
                   QStringList hidden = {}, QString titulo = {}, QString treeView = {}) {
        return Dic{std::move(pk), std::move(hidden), std::move(titulo), std::move(treeView)};
    }

    // Opens `select` (on the fixture's transaction) with a dictionary made from `dic`.
    std::unique_ptr<TIBDataSet> OpenWith(const QString& select, const Dic& dic) {
        // Builds the dataset in the order its parts need. Titulo and TreeView are filled in before
        // the dictionary is moved into the dataset, and the dictionary's field entries are added
        // after Open, because they are made from the fields of the opened select.
        auto ds = std::make_unique<TIBDataSet>();
        ds->setObjectName(QStringLiteral("dsArt"));
        ds->SetDatabase(db.get());
        ds->SetTransaction(tr.get());
        ds->SetSelectSQL(select);
        // Makes the dataset editable for the tests with a pending edit. The OLD_ parameters carry
        // the key as it was read, and NOMBRE is the one column written.
        ds->SetModifySQL(QStringLiteral("update TV_ART set NOMBRE = :NOMBRE where GRUPO = "
                                        ":OLD_GRUPO and CODIGO = :OLD_CODIGO"));
        auto dicInterno = std::make_unique<TDicInterno>();
        dicInterno->Titulo = dic.titulo;
        dicInterno->TreeView = dic.treeView;
        ds->SetDicInterno(std::move(dicInterno));
        ds->Open();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            TField* field = ds->Fields()[i];
            ds->DicInterno()->Add()->SetCampo(field->FieldName());
            // Visibility matters to both functions tested with it: a hidden key field is left out
            // of the caption and passed over when the tree view picks its key.
            field->SetVisible(!dic.hidden.contains(field->FieldName()));
        }
        // Added as given, unknown names included, so the functions have to cope with a key list
        // that does not match the select.
        ds->PKFields().AddStrings(dic.pk);
        return ds;
    }
    std::unique_ptr<TIBDataSet> OpenWith(const Dic& dic) {
        // The order by fixes the positions the tests rely on: record 1 is (1,1) and record 2 is
        // (1,2).
        return OpenWith(QStringLiteral("select GRUPO, CODIGO, NOMBRE, PADRE, CONFIRMADO from TV_ART"
                                       " order by GRUPO, CODIGO"),
                        dic);
    }
    // The current row as "GRUPO,CODIGO".
    static QString Row(TDataSet* ds) {
        // Needs both key columns in the select.
        return ds->FieldByName(QStringLiteral("GRUPO"))->AsString() + u',' +
               ds->FieldByName(QStringLiteral("CODIGO"))->AsString();
    }
};

// The caption is built as title, " - ", key values joined by ",", "-", name, " (CONFIRMADO)". For
// ACME with the title "T" that gives "T - 7,2-ACME (CONFIRMADO)". A part without a value
// disappears together with its separator.
TEST_F(DbToolsDataSet, GetTituloRegistroJoinsTitleKeyNameAndConfirmation) {
    struct Case {
        const char* name;
        QString where; // picks the current row
        Dic dic;
        QString titulo;
        QString caption;
    };
    const QString acme = QStringLiteral("GRUPO = 7");
    const QStringList pk = {QStringLiteral("GRUPO"), QStringLiteral("CODIGO")};
    // The unknown name stands between two real ones, so skipping it must not leave a stray comma
    // or stop the loop before CODIGO.
    const QStringList pkWithGhost = {QStringLiteral("GRUPO"), QStringLiteral("NO_EXISTE"),
                                     QStringLiteral("CODIGO")};
    // The suffix needs 'S' in CONFIRMADO: 'N' (row 1,2) and null (row 2,1) leave it out. Without a
    // key list the name comes first with no "-" before it, and without a row the title stands with
    // no " - " after it.
    const Case cases[] = {
        {"key, name and confirmation", acme, Key(), {}, QStringLiteral("7,2-ACME (CONFIRMADO)")},
        {"title argument", acme, Key(), QStringLiteral("T"),
         QStringLiteral("T - 7,2-ACME (CONFIRMADO)")},
        {"dictionary title",
         acme,
         Key(pk, {}, QStringLiteral("Artículos")),
         {},
         QStringLiteral("Artículos - 7,2-ACME (CONFIRMADO)")},
        {"the argument wins", acme, Key(pk, {}, QStringLiteral("Artículos")), QStringLiteral("T"),
         QStringLiteral("T - 7,2-ACME (CONFIRMADO)")},
        {"hidden key field and names of no field left out",
         acme,
         Key(pkWithGhost, {QStringLiteral("GRUPO")}),
         {},
         QStringLiteral("2-ACME (CONFIRMADO)")},
        {"not confirmed", QStringLiteral("GRUPO = 1 and CODIGO = 2"), Key(), QStringLiteral("T"),
         QStringLiteral("T - 1,2-Dos")},
        {"no key list", QStringLiteral("GRUPO = 2"), Key({}), {}, QStringLiteral("Tres")},
        {"empty dataset: the title alone", QStringLiteral("GRUPO = 99"), Key(), QStringLiteral("T"),
         QStringLiteral("T")},
        {"empty dataset, no title", QStringLiteral("GRUPO = 99"), Key(), {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each where clause leaves one row or none, so the current row after opening is the one
        // the case describes.
        auto ds = OpenWith(QStringLiteral("select GRUPO, CODIGO, NOMBRE, PADRE, CONFIRMADO"
                                          " from TV_ART where ") +
                               c.where,
                           c.dic);
        EXPECT_EQ(S(GetTituloRegistro(ds.get(), c.titulo)), S(c.caption));
    }
}

TEST_F(DbToolsDataSet, GetTituloRegistroTakesOnlyTheFirstNameFieldAndNeedsADictionary) {
    // DESCRIPCION comes first and is empty: NOMBRE is not looked at.
    auto ds =
        OpenWith(QStringLiteral("select GRUPO, CODIGO, cast(null as varchar(5)) as DESCRIPCION,"
                                " NOMBRE, CONFIRMADO from TV_ART where GRUPO = 7"),
                 Key());
    // The null DESCRIPCION also drops the "-" before the name, so the suffix follows the key
    // directly.
    EXPECT_EQ(S(GetTituloRegistro(ds.get(), QString())), "7,2 (CONFIRMADO)");
    ds->Close();
    // A closed dataset behaves like an empty one: the title comes back alone.
    EXPECT_EQ(S(GetTituloRegistro(ds.get(), QStringLiteral("T"))), "T");

    // The dataset is opened again after losing its dictionary, so the empty results below come
    // from the missing dictionary and not from a missing row. In that case even the title argument
    // is dropped.
    ds->SetDicInterno(nullptr);
    ds->Open();
    EXPECT_EQ(S(GetTituloRegistro(ds.get(), QStringLiteral("T"))), "");
    EXPECT_EQ(S(GetTituloRegistro(nullptr, QStringLiteral("T"))), "");
    TMemDataSet memory;
    EXPECT_EQ(S(GetTituloRegistro(&memory, QStringLiteral("T"))), "");
}

TEST_F(DbToolsDataSet, ReabrirDataSetReturnsToTheRecordWhenItCan) {
    // The alias matters: a column under this name is how the row's database key gets into the
    // dataset, and with it a row can be found although its key columns have changed.
    const QString withDbKey = QStringLiteral(
        "select RDB$DB_KEY as IBX_INTERNAL_DBKEY, GRUPO, CODIGO, NOMBRE, PADRE, CONFIRMADO"
        " from TV_ART order by GRUPO, CODIGO");
    const QString plain = QStringLiteral(
        "select GRUPO, CODIGO, NOMBRE, PADRE, CONFIRMADO from TV_ART order by GRUPO, CODIGO");
    struct Case {
        const char* name;
        QString select;
        QStringList pk;
        const char* change; // run in the dataset's transaction while it is open, or null
        // When false, the dataset stays on the first row after reopening and the call still counts
        // as a success.
        bool relocate;
        // False means that the record was looked for and not found; the dataset is open all the
        // same.
        bool result;
        QString row; // current row afterwards
    };
    const QStringList pk = {QStringLiteral("GRUPO"), QStringLiteral("CODIGO")};
    // Three ways to find the row again, in order: the database key if the select has it, then the
    // key columns, then the values of the fields. The pair of cases that change CODIGO from 2 to
    // 20 shows the difference: the database key leads to "1,20", the key columns still look for 2
    // and end on "1,1".
    const Case cases[] = {
        // Without the database key in the select the row's key is all zeros.
        {"composite key", plain, pk, nullptr, true, true, QStringLiteral("1,2")},
        {"database key", withDbKey, {}, nullptr, true, true, QStringLiteral("1,2")},
        {"every field when there is no key", plain, {}, nullptr, true, true, QStringLiteral("1,2")},
        {"no relocation asked", plain, pk, nullptr, false, true, QStringLiteral("1,1")},
        {"deleted row", withDbKey, pk, "delete from TV_ART where GRUPO = 1 and CODIGO = 2", true,
         false, QStringLiteral("1,1")},
        {"key changed, found by the database key", withDbKey, pk,
         "update TV_ART set CODIGO = 20 where GRUPO = 1 and CODIGO = 2", true, true,
         QStringLiteral("1,20")},
        {"key changed, not found by the key columns", plain, pk,
         "update TV_ART set CODIGO = 20 where GRUPO = 1 and CODIGO = 2", true, false,
         QStringLiteral("1,1")},
        {"other values changed, found by the key columns", plain, pk,
         "update TV_ART set NOMBRE = 'Otro' where GRUPO = 1 and CODIGO = 2", true, true,
         QStringLiteral("1,2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = OpenWith(c.select, Key(c.pk));
        // The second record, so that coming back to it can be told from simply landing on the
        // first one after reopening.
        ds->SetRecNo(2);
        ASSERT_EQ(S(Row(ds.get())), "1,2");
        if (c.change)
            Sql(QString::fromUtf8(c.change))->ExecQuery();
        EXPECT_EQ(ReabrirDataSet(ds.get(), c.relocate), c.result);
        EXPECT_TRUE(ds->Active());
        // The controls are disabled while the dataset is reopened. A call left without its
        // counterpart would keep attached controls frozen.
        EXPECT_FALSE(ds->ControlsDisabled());
        EXPECT_EQ(S(Row(ds.get())), S(c.row));
        // Undoes the update or delete of this case, as the next one needs (1,2) in its old state.
        // The transaction is started again because the next dataset opens on it.
        tr->Rollback();
        tr->StartTransaction();
    }
}

TEST_F(DbToolsDataSet, ReabrirDataSetOnAClosedOrEmptyDatasetOnlyReopensWhatIsOpen) {
    auto ds = OpenWith(QStringLiteral("select GRUPO, CODIGO, NOMBRE from TV_ART where GRUPO = 99"),
                       Key());
    // There was no record to return to, so ending without one is no failure.
    EXPECT_TRUE(ReabrirDataSet(ds.get(), true));
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->IsEmpty());
    ds->Close();
    // A closed dataset is left closed and the call reports success; a null pointer below gives the
    // same answer.
    EXPECT_TRUE(ReabrirDataSet(ds.get(), true));
    EXPECT_FALSE(ds->Active());
    EXPECT_TRUE(ReabrirDataSet(nullptr, true));
}

TEST_F(DbToolsDataSet, ReabrirDataSetPostsAPendingEditInsteadOfDroppingIt) {
    auto ds = OpenWith(Key());
    // Editing the second record checks two things at once: that the edit is stored and that the
    // position is kept.
    ds->SetRecNo(2);
    ds->Edit();
    ds->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("Editado"));
    // The post has to come before the close, which would throw the edit away. The row is then
    // found by its key columns, which the edit did not touch.
    EXPECT_TRUE(ReabrirDataSet(ds.get(), true));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(S(Row(ds.get())), "1,2");
    // Read from the reopened select, so the text has been through the database and is not what was
    // left in the edit buffer.
    EXPECT_EQ(S(ds->FieldByName(QStringLiteral("NOMBRE"))->AsString()), "Editado");
}

TEST_F(DbToolsDataSet, ReabrirDataSetPassesFailuresOnWithItsControlsEnabled) {
    // A post that fails keeps the dataset open with the edit in place.
    auto ds = OpenWith(Key());
    ds->Edit();
    ds->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("Editado"));
    // Raises before the update is sent. The error has to leave ReabrirDataSet before it closes
    // anything, or the user's text would be lost.
    ds->BeforePost = [](TDataSet*) { throw Exception(QStringLiteral("no se graba")); };
    ExpectRaises([&] { ReabrirDataSet(ds.get(), true); }, QStringLiteral("no se graba"));
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(S(ds->FieldByName(QStringLiteral("NOMBRE"))->AsString()), "Editado");
    EXPECT_FALSE(ds->ControlsDisabled());
    // The BeforePost handler is still in place, so with the edit still pending the next call would
    // fail at the post and not get as far as the opening.
    ds->Cancel();

    // This failure comes after the dataset has been closed, so here it stays closed. The controls
    // have to be enabled again on this path too.
    ds->BeforeOpen = [](TDataSet*) { throw Exception(QStringLiteral("no se abre")); };
    ExpectRaises([&] { ReabrirDataSet(ds.get(), true); }, QStringLiteral("no se abre"));
    EXPECT_FALSE(ds->Active());
    EXPECT_FALSE(ds->ControlsDisabled());
}

// The definition as "valid|key|ref|label|grid visible|join", flags as 1 or 0.
QString Describe(const TTreeViewDef& d) {
    // Puts the whole definition into one string, so one comparison covers six members. An empty
    // name leaves two bars side by side, as in "0||PADRE|NOMBRE|1|1".
    return QStringList{d.Valid ? QStringLiteral("1") : QStringLiteral("0"),
                       d.KeyField,
                       d.RefField,
                       d.LabelField,
                       d.GridVisible ? QStringLiteral("1") : QStringLiteral("0"),
                       d.JoinKeyAndLabel ? QStringLiteral("1") : QStringLiteral("0")}
        .join(u'|');
}

// An entry is the reference field, a backslash and the label field. Brackets around the reference
// field switch GridVisible off and end the name by themselves, so the backslash after them may be
// missing: "[PADRE]NOMBRE" gives PADRE, NOMBRE and 0.
TEST_F(DbToolsDataSet, GetTreeViewDefSplitsTheEntry) {
    struct Case {
        const char* entry;
        const char* def;
    };
    // The label may be empty, but a label or reference that names no field makes the definition
    // invalid, and KeyField then stays empty. A reference of one character, as "." or "P", is
    // accepted without being a field. A bracket that is not closed, or a backslash in first place,
    // is not split: the whole entry becomes the reference.
    const Case cases[] = {
        {"PADRE\\NOMBRE", "1|CODIGO|PADRE|NOMBRE|1|1"},
        {"[PADRE]\\NOMBRE", "1|CODIGO|PADRE|NOMBRE|0|1"},
        {"[PADRE]NOMBRE", "1|CODIGO|PADRE|NOMBRE|0|1"},
        {"PADRE", "1|CODIGO|PADRE||1|1"},
        {"PADRE\\", "1|CODIGO|PADRE||1|1"},
        {"[PADRE]", "1|CODIGO|PADRE||0|1"},
        {".\\NOMBRE", "1|CODIGO|.|NOMBRE|1|1"}, // a one-character separator
        {"[P]", "1|CODIGO|P||0|1"},
        {"NO_EXISTE\\NOMBRE", "0||NO_EXISTE|NOMBRE|1|1"},
        {"PADRE\\NO_EXISTE", "0||PADRE|NO_EXISTE|1|1"},
        {"[]NOMBRE", "0|||NOMBRE|0|1"},
        {"[PADRE", "0||[PADRE||1|1"},
        {"\\NOMBRE", "0||\\NOMBRE||1|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A single visible key field, so an invalid result here has its cause in the entry and not
        // in the key.
        auto ds = OpenWith(Key({QStringLiteral("CODIGO")}, {}, {}, QString::fromUtf8(c.entry)));
        EXPECT_EQ(S(Describe(GetTreeViewDef(ds.get()))), c.def);
    }
}

// A visible key field goes before a hidden one. A second visible field makes the definition
// invalid, with KeyField left on the first.
TEST_F(DbToolsDataSet, GetTreeViewDefNeedsExactlyOneKeyField) {
    struct Case {
        const char* name;
        QStringList pk, hidden;
        const char* def;
    };
    const QString grupo = QStringLiteral("GRUPO");
    const QString codigo = QStringLiteral("CODIGO");
    const QString ghost = QStringLiteral("NO_EXISTE");
    // With both key fields hidden the last is taken and JoinKeyAndLabel becomes 0, as a hidden key
    // is not to be shown beside the label. With no key list the reference and label are still
    // filled in, but Valid is 0.
    const Case cases[] = {
        {"two visible", {grupo, codigo}, {}, "0|GRUPO|PADRE|NOMBRE|1|1"},
        {"the visible one of two", {grupo, codigo}, {grupo}, "1|CODIGO|PADRE|NOMBRE|1|1"},
        {"visible first, hidden last", {grupo, codigo}, {codigo}, "1|GRUPO|PADRE|NOMBRE|1|1"},
        {"all hidden: the last one", {grupo, codigo}, {grupo, codigo}, "1|CODIGO|PADRE|NOMBRE|1|0"},
        {"names of no field skipped", {ghost, codigo}, {}, "1|CODIGO|PADRE|NOMBRE|1|1"},
        {"no key list", {}, {}, "0||PADRE|NOMBRE|1|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = OpenWith(Key(c.pk, c.hidden, {}, QStringLiteral("PADRE\\NOMBRE")));
        EXPECT_EQ(S(Describe(GetTreeViewDef(ds.get()))), c.def);
    }
}

TEST_F(DbToolsDataSet, GetTreeViewDefWithoutAnEntryIsInvalid) {
    auto ds = OpenWith(Key({QStringLiteral("CODIGO")}));
    TMemDataSet memory;
    // An empty entry, a dataset of another class and a null pointer give the same default
    // definition: not valid, no names, both flags on. The key CODIGO of the first one is not even
    // reported.
    for (TDataSet* subject : {static_cast<TDataSet*>(ds.get()), static_cast<TDataSet*>(&memory),
                              static_cast<TDataSet*>(nullptr)}) {
        EXPECT_EQ(S(Describe(GetTreeViewDef(subject))), "0||||1|1");
    }
    ds->SetDicInterno(nullptr);
    EXPECT_FALSE(GetTreeViewDef(ds.get()).Valid);
}

// ---- RegistrarDepuracion --------------------------------------------------------------------

TEST_F(DbTools, RegistrarDepuracionWritesOneRowWithTextsCutToTheirColumns) {
    // The accented letter is the last character that fits, the 60th, and the X after it is cut. In
    // UTF-8 that letter takes two bytes, so a cut at 60 bytes would split it; TEXTO has the same
    // pattern at 255.
    const QString objeto = QString(59, u'o') + QStringLiteral("ÑX"); // 61 characters
    const QString texto = QString(254, u't') + QStringLiteral("ÁX"); // 256 characters
    auto idle = Idle();
    RegistrarDepuracion(objeto, texto, idle.get());
    // Started by the logger, so ended by it as well; the row read next shows that it ended with a
    // commit.
    EXPECT_FALSE(idle->Active());
    EXPECT_EQ(Committed(QStringLiteral("select OBJETO, TEXTO, USUARIO from Z_DEPURACION")),
              objeto.left(60) + u'|' + texto.left(255) + QStringLiteral("|SYSDBA"));
}

TEST_F(DbTools, RegistrarDepuracionLeavesTheCallersTransactionActive) {
    RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), tr.get());
    // The logger ends just what it has started. Ending a transaction it found active would close
    // the caller's work in the middle.
    EXPECT_TRUE(tr->Active());
    // The log keeps its row even when the caller's work is rolled back.
    tr->Rollback();
    EXPECT_EQ(Committed(QStringLiteral("select OBJETO, TEXTO from Z_DEPURACION")),
              QStringLiteral("obj|txt"));
}

TEST_F(DbTools, RegistrarDepuracionWithoutTransactionDoesNothing) {
    EXPECT_NO_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), nullptr));
    EXPECT_EQ(Committed(QStringLiteral("select count(*) from Z_DEPURACION")), QStringLiteral("0"));
}

TEST_F(DbTools, RegistrarDepuracionPassesFailuresOnAndRollsBackWhatItStarted) {
    // The log row is written through this procedure; without it the call fails inside the
    // database, after the transaction has been started.
    Exec({"drop procedure Z_REGISTRA_DEPURACION"});
    auto idle = Idle();
    EXPECT_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), idle.get()),
                 EIBInterBaseError);
    // Inactive after the failure too, so an error does not leave a transaction open behind the
    // caller's back.
    EXPECT_FALSE(idle->Active());
    // The caller's transaction is not touched.
    EXPECT_THROW(RegistrarDepuracion(QStringLiteral("obj"), QStringLiteral("txt"), tr.get()),
                 EIBInterBaseError);
    EXPECT_TRUE(tr->Active());
}

// ---- LogMsg ---------------------------------------------------------------------------------

class DbToolsTrace : public DbTools {
protected:
    // Sends the trace to a file in a temporary folder, so that a test can compare the trace lines
    // with the log row of the same call.
    void SetUp() override {
        DbTools::SetUp();
        ASSERT_TRUE(dir.isValid());
        traceFile = dir.filePath(QStringLiteral("trace.log"));
        // The access layer's own lines are written at tlAll: keep them out.
        InitTrace(tlTrace, traceFile, QStringLiteral(".old%"), 0, false, false);
    }
    void TearDown() override {
        // The trace settings outlive the test, while the folder is deleted with the fixture.
        // Switched off here, the trace does not go on writing to a file that is gone.
        InitTrace(tlNone, QStringLiteral("."), QStringLiteral(".old%"), 0, false, false);
        DbTools::TearDown();
    }
    // The trace lines without their time stamp: "(level  , 65001): text".
    QStringList TraceLines() {
        QFile f(traceFile);
        // No file means that nothing was traced, which reads as an empty list.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
            // What stands before the first "(" is the time stamp. Lines without a parenthesis, as
            // the empty piece after the last line break, give -1 and are dropped.
            const qsizetype at = line.indexOf(u'(');
            if (at > 0 && !line.startsWith(QStringLiteral("New trace file")))
                lines << line.mid(at);
        }
        return lines;
    }

    QTemporaryDir dir;
    QString traceFile;
};

// One call leaves two records. The trace gets the contexts 2 to 4 in brackets with the message,
// then the detail on a second line if there is one; the table row gets every argument, context 1
// included.
TEST_F(DbToolsTrace, LogMsgTracesTheContextsAndWritesOneLogRow) {
    struct Case {
        const char* name;
        TTraceLevel level;
        QString c1, c2, c3, c4, message, detail;
        bool flag;
        QStringList trace;
        QString row; // NIVEL|CONTEXTO1..4|MENSAJE|DETALLE|MARCA
    };
    // Longer than the columns for contexts and message: 20 for CONTEXTO1, 60 for the other three,
    // 255 for MENSAJE. DETALLE takes the 300 characters whole, and so does the trace.
    const QString longText = QString(300, u'm');
    // Empty texts become NULL in the row. In the trace the empty contexts at the end leave no ";"
    // behind, so "plantilla" and "linea 3" give "[plantilla;linea 3]", and no context gives "[]".
    // The row has its own level names, as AVISO for tlWarning, and the flag is stored as S or N.
    const Case cases[] = {
        {"every text",
         tlError,
         QStringLiteral("SII"),
         QStringLiteral("Factura"),
         QStringLiteral("2024"),
         QStringLiteral("A-15"),
         QStringLiteral("Envío rechazado"),
         QStringLiteral("Código 1100, segunda línea"),
         true,
         {QStringLiteral("(error  , 65001): [Factura;2024;A-15]: Envío rechazado"),
          QStringLiteral("(error  , 65001): Código 1100, segunda línea")},
         QStringLiteral(
             "ERROR|SII|Factura|2024|A-15|Envío rechazado|Código 1100, segunda línea|S")},
        // The template engine's report of an ignored read error.
        {"read error ignored",
         tlWarning,
         QString(),
         QStringLiteral("plantilla"),
         QStringLiteral("linea 3"),
         QString(),
         QStringLiteral("Error de lectura ignorado"),
         QStringLiteral("Fin de fichero"),
         false,
         {QStringLiteral("(warning, 65001): [plantilla;linea 3]: Error de lectura ignorado"),
          QStringLiteral("(warning, 65001): Fin de fichero")},
         QStringLiteral("AVISO|<null>|plantilla|linea 3|<null>|Error de lectura "
                        "ignorado|Fin de fichero|N")},
        {"empty message",
         tlInfo,
         QString(),
         QString(),
         QString(),
         QString(),
         QString(),
         QString(),
         false,
         {QStringLiteral("(info   , 65001): []: ")},
         QStringLiteral("INFO|<null>|<null>|<null>|<null>|<null>|<null>|N")},
        {"texts cut to their columns",
         tlTrace,
         longText,
         longText,
         longText,
         longText,
         longText,
         longText,
         false,
         {QStringLiteral("(trace  , 65001): [%1;%1;%1]: %1").arg(longText),
          QStringLiteral("(trace  , 65001): ") + longText},
         QStringLiteral("TRACE|%1|%2|%2|%2|%3|%4|N")
             .arg(longText.left(20), longText.left(60), longText.left(255), longText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is created again by the next trace line, so the list read below holds the lines
        // of this case alone.
        QFile::remove(traceFile);
        auto idle = Idle();
        LogMsg(c.level, c.c1, c.c2, c.c3, c.c4, c.message, c.detail, idle.get(), c.flag);
        EXPECT_FALSE(idle->Active());
        EXPECT_EQ(S(TraceLines()), S(c.trace));
        // The rows of earlier cases are still in the table. With the highest ID first, the one row
        // that Committed() returns is the one just written.
        EXPECT_EQ(S(Committed(QStringLiteral(
                      "select NIVEL, CONTEXTO1, CONTEXTO2, CONTEXTO3,"
                      " CONTEXTO4, MENSAJE, DETALLE, MARCA from Z_LOG order by ID desc"))),
                  S(c.row));
    }
}

TEST_F(DbToolsTrace, LogMsgPassesDatabaseFailuresOn) {
    // Makes the database half of the call fail while the trace half still works.
    Exec({"drop procedure Z_LOG_MSG"});
    auto idle = Idle();
    EXPECT_ANY_THROW(LogMsg(tlError, QString(), QStringLiteral("a"), QString(), QString(),
                            QStringLiteral("m"), QString(), idle.get(), false));
    // The transaction started for the row is ended on failure as well.
    EXPECT_FALSE(idle->Active());
    // The trace line was written before the database was asked.
    EXPECT_EQ(TraceLines(), QStringList{QStringLiteral("(error  , 65001): [a]: m")});
}

TEST_F(DbToolsTrace, ReabrirDataSetTracesAFailedLocateAndStaysOpenOnTheFirstRow) {
    Exec({"create table TV_UNO (ID integer not null primary key)", "insert into TV_UNO values (1)",
          "insert into TV_UNO values (2)"});
    TIBDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(tr.get());
    ds.SetSelectSQL(QStringLiteral("select ID from TV_UNO order by ID"));
    ds.PKFields().Add(QStringLiteral("ID"));
    ds.Open();
    // Moves to ID 2, so returning to the record requires a move that the handler below can stop.
    ds.Next();
    // Set after Next(), which would otherwise raise the error itself.
    ds.BeforeScroll = [](TDataSet*) { throw Exception(QStringLiteral("sin desplazamiento")); };
    // A failure while looking for the record is not passed on, unlike one in the post or the
    // opening: it becomes a warning in the trace and the result false, since the dataset is open
    // and usable.
    EXPECT_FALSE(ReabrirDataSet(&ds, true));
    EXPECT_TRUE(ds.Active());
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
    EXPECT_EQ(S(TraceLines()),
              S(QStringList{QStringLiteral("(warning, 65001): Locate error: sin desplazamiento")}));
}

// ---- GetCarpetaExportacion ------------------------------------------------------------------

TEST_F(DbTools, GetCarpetaExportacionGivesAStoredPathOnlyWhileTheFileExists) {
    const QString key = QStringLiteral("BRINDEL\\OPCIONES\\EXPORT");
    const QString name = QStringLiteral("EXCEL_PATH");
    QTemporaryDir dir;
    // A space and an accented letter in the name check that the path comes back from the registry
    // unchanged.
    const QString program = dir.filePath(QStringLiteral("hoja de cálculo"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An empty file is enough: the path is checked for a file, not for its contents.
    f.close();

    EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());

    // Only this workstation's value counts.
    DBRegSetValor(0, key, name, tr.get(), Variant(program));
    // The value stored under 0 is not used as a fallback.
    EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());

    // The same path under 2 is found, so the first argument alone made the difference.
    DBRegSetValor(2, key, name, tr.get(), Variant(program));
    EXPECT_EQ(GetCarpetaExportacion(tr.get()), program);
    Variant v;
    // A good path stays stored after it has been read.
    EXPECT_TRUE(DBRegGetValor(2, key, name, tr.get(), v));

    // A path whose file is gone is forgotten; a folder is no program either.
    for (const QString& gone : {dir.filePath(QStringLiteral("no-existe")), dir.path()}) {
        SCOPED_TRACE(gone.toStdString());
        DBRegSetValor(2, key, name, tr.get(), Variant(gone));
        EXPECT_EQ(GetCarpetaExportacion(tr.get()), QString());
        // The lookup has a side effect: it deletes the stale value, so it does more than read.
        EXPECT_FALSE(DBRegGetValor(2, key, name, tr.get(), v));
    }
    // The deletion is limited to the entry under 2; the one under 0, written at the start, is
    // still there.
    EXPECT_TRUE(DBRegGetValor(0, key, name, tr.get(), v));
    EXPECT_TRUE(tr->Active());
}

// ---- RaiseStatusError -----------------------------------------------------------------------

TEST(RaiseStatusError, AVectorWithoutErrorRaisesNothing) {
    // An error takes isc_arg_gds in first place and a code other than 0 in second. This vector has
    // the first without the second, the next one has neither.
    const ISC_STATUS clean[] = {isc_arg_gds, 0, isc_arg_end};
    const ISC_STATUS warningOnly[] = {0, 0, isc_arg_end};
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), clean));
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), warningOnly));
    EXPECT_NO_THROW(RaiseStatusError(QStringLiteral("ctx"), nullptr));
}

TEST(RaiseStatusError, EachMessageOfTheVectorBecomesALineOfTheError) {
    // The vector stores the address of the text and not a copy, so the strings have to live until
    // the error has been built.
    const char* first = "primer mensaje";
    const char* second = "segundo mensaje";
    // Two groups of code and string argument, closed by isc_arg_end. The message of isc_random is
    // nothing but its argument, so the expected lines are the two strings themselves.
    const ISC_STATUS status[] = {
        isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(first),
        isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(second),
        isc_arg_end};
    try {
        RaiseStatusError(QStringLiteral("Backup de empresa.fdb"), status);
        // Without this line a call that raises nothing would pass the test.
        ADD_FAILURE() << "no exception";
    } catch (const EIBError& e) {
        // The context and " : " come first, then each message on a new line after " -".
        EXPECT_EQ(e.Message(), QStringLiteral("Backup de empresa.fdb : \r\n -primer mensaje"
                                              "\r\n -segundo mensaje"));
        // Both codes come from the vector: the SQL code is what the client library works out for
        // it, the other is its second element.
        EXPECT_EQ(e.SQLCode(), isc_sqlcode(status));
        EXPECT_EQ(e.IBErrorCode(), isc_random);
        // The catch would also take a derived class; the name makes sure it is EIBError itself.
        EXPECT_STREQ(e.ClassName(), "EIBError");
    }
}

} // namespace
