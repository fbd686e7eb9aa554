// The data-aware tree view over tables of a company database: building the tree from parent
// fields and from hierarchical codes, the cyclic-data error, the moves of the three modes (codes
// rewritten by one bound statement, parent field, line numbers that never repeat), typing a new
// node and the tree's keys.
#include "support.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibtable.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives each test three empty tables, one for each way of arranging the tree, and a helper that
// opens one of them in a visible tree. A test fills its table first and calls Arbol afterwards,
// since the tree is built from the rows present then.
class TreeView : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        RegisterDataSetHooks();
        Exec({"create table TV_COD (CODIGO varchar(40) not null primary key, NOMBRE "
              "varchar(40))",
              "create table TV_REF (ID integer not null primary key, PADRE integer, NOMBRE "
              "varchar(40))",
              "create table TV_NUM (LINEA integer not null primary key, NOMBRE varchar(40))"});
    }
    void TearDown() override {
        // The order matters. The tree is a child of the window, so resetting the window first
        // would delete it and leave tree_ to delete it again. The table works on the fixture's
        // database and transaction and has to go before the base class ends them.
        tree_.reset();
        win_.reset();
        tabla_.reset();
        SqlFixture::TearDown();
    }

    // A tree over a table, shown in a window.
    TQelDBTreeView* Arbol(const char* tabla, const char* clave, const char* ref,
                          const char* campoInc = nullptr) {
        tabla_ = std::make_unique<TQelIBTable>();
        tabla_->SetDatabase(db.get());
        tabla_->SetTransaction(tr.get());
        tabla_->SetTableName(QString::fromLatin1(tabla));
        tabla_->PostSoloAlCambiar = true;
        // Sorting by the key makes the rows arrive in a known order, on which the expected shapes
        // of the tree depend.
        tabla_->SetIndexFieldNames(QString::fromLatin1(clave));
        // Given only for the table of line numbers, where the key itself is the numbered field.
        if (campoInc)
            tabla_->CampoInc = QString::fromLatin1(campoInc);
        tabla_->Open();
        src_.SetDataSet(tabla_.get());
        win_ = std::make_unique<QWidget>();
        win_->resize(400, 500);
        tree_ = std::make_unique<TQelDBTreeView>(win_.get());
        tree_->setGeometry(0, 0, 400, 500);
        tree_->SetKeyFieldName(QString::fromLatin1(clave));
        tree_->SetRefFieldName(QString::fromLatin1(ref));
        tree_->SetLabelFieldName(QStringLiteral("NOMBRE"));
        // Connected last: with the table open and the field names set, the tree can build itself
        // at once from complete settings.
        tree_->SetDataSource(&src_);
        win_->show();
        tree_->expandAll();
        ProcessEvents();
        return tree_.get();
    }
    // The node of a key, expanded into view, and the centre of its row.
    QPoint Punto(const QString& key) {
        // Keys are passed as text even where the column is an integer, so "3" has to find the node
        // with ID 3.
        QTreeWidgetItem* i = tree_->BuscarNodo(Variant(key));
        // A function that returns a value cannot use ASSERT, so a missing node is recorded as a
        // failure and an empty point is returned.
        EXPECT_NE(i, nullptr) << key.toStdString();
        if (!i)
            return {};
        // A rebuild may have closed branches, and a row in a closed branch has no rectangle. The
        // point holds only until the next scroll or rebuild, so callers ask for it right before
        // using it.
        tree_->expandAll();
        tree_->scrollToItem(i);
        return tree_->visualItemRect(i).center();
    }
    void Seleccionar(const QString& key) {
        QTreeWidgetItem* i = tree_->BuscarNodo(Variant(key));
        ASSERT_NE(i, nullptr) << key.toStdString();
        // Making a node current also moves the dataset to its row, and it is the current node that
        // MoveNode moves.
        tree_->setCurrentItem(i);
    }
    // "child<parent" lines of the tree in order, roots with no "<".
    QStringList Forma() const {
        QStringList r;
        // The iterator goes depth first, each node before its children, and also visits closed
        // branches. A code 01|02 under 01 gives "01|02<01".
        for (QTreeWidgetItemIterator it(tree_.get()); *it; ++it) {
            const TQelDBTVNodeData* d = TQelDBTreeView::NodeData(*it);
            // A root has no parent item, so NodeData is asked about a null pointer here and a null
            // answer marks the root.
            const TQelDBTVNodeData* p = TQelDBTreeView::NodeData((*it)->parent());
            r << VarToStr(d->Id) + (p ? QStringLiteral("<") + VarToStr(p->Id) : QString());
        }
        return r;
    }
    // Reads the first column with a query of its own, so a test compares what is in the database
    // and not what the tree or its table shows. Nulls become "<null>" to keep them apart from
    // empty strings.
    QStringList Columna(const char* sql) {
        QStringList r;
        auto q = Sql(QString::fromLatin1(sql));
        q->ExecQuery();
        while (!q->Eof()) {
            r << (q->Fields(0).IsNull() ? QStringLiteral("<null>") : q->Fields(0).AsString());
            q->Next();
        }
        q->Close();
        return r;
    }

    // Declared ahead of the table, the window and the tree, so the scope outlives them.
    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    std::unique_ptr<TQelIBTable> tabla_;
    TDataSource src_;
    std::unique_ptr<QWidget> win_;
    std::unique_ptr<TQelDBTreeView> tree_;
};

TEST_F(TreeView, CodesBuildChainsAndARowWithoutItsParentBecomesARoot) {
    // The bar separates the segments of a code, and a parent is the code without its last segment.
    // 02|05 would belong under 02, which has no row, so it is expected as a root.
    Exec({"insert into TV_COD values ('01', 'Uno')", "insert into TV_COD values ('01|02', 'Dos')",
          "insert into TV_COD values ('01|02|07', 'Siete')",
          "insert into TV_COD values ('02|05', 'Huerfano')"});
    // An empty parent field name makes the tree derive the parents from the codes.
    TQelDBTreeView* t = Arbol("TV_COD", "CODIGO", "");
    EXPECT_EQ(Forma(), QStringList({"01", "01|02<01", "01|02|07<01|02", "02|05"}));
    EXPECT_EQ(t->GetPadre(Variant("01|02|07")), Variant("01|02"));
    EXPECT_TRUE(VarIsNull(t->GetPadre(Variant("01"))));
    // Joined texts show the last code segment before the label.
    t->SetJoinIdAndLabel(true);
    t->RecargarArbol();
    // The last segment is enough because the position in the tree already tells the rest: 01|02|07
    // shows as "07 - Siete".
    EXPECT_EQ(t->BuscarNodo(Variant("01|02|07"))->text(0), "07 - Siete");
    EXPECT_EQ(t->BuscarNodo(Variant("02|05"))->text(0), "05 - Huerfano");
    // Moving in the dataset selects the node; selecting a node moves the dataset.
    tabla_->Locate(QStringLiteral("CODIGO"), Variant("01|02"));
    EXPECT_EQ(VarToStr(TQelDBTreeView::NodeData(t->currentItem())->Id), "01|02");
    Seleccionar(QStringLiteral("02|05"));
    EXPECT_EQ(tabla_->FieldByName(QStringLiteral("CODIGO"))->AsString(), "02|05");
    // A label changed in the row renews its node.
    tabla_->Edit();
    // The node has to follow the field while the row is still being edited, before any Post.
    tabla_->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("Otro"));
    EXPECT_EQ(t->BuscarNodo(Variant("02|05"))->text(0), "05 - Otro");
    tabla_->Cancel();
}

TEST_F(TreeView, ParentsThatPointAtEachOtherRaiseNamingTheirKeys) {
    // Rows 1 and 2 name each other and can never be reached from a root. Row 3 has no parent and
    // is sound, so the message must leave it out.
    Exec({"insert into TV_REF values (1, 2, 'A')", "insert into TV_REF values (2, 1, 'B')",
          "insert into TV_REF values (3, null, 'C')"});
    // The link's own rebuild reports through the application; the explicit one raises.
    TQelDBTreeView* t = Arbol("TV_REF", "ID", "PADRE");
    EXPECT_EQ(ErrorOf([&] { t->RecargarArbol(); }),
              QString::fromUtf8("Error en la estructura de los datos, posiblemente existe una "
                                "dependencia cíclica.\r\nCódigos afectados: 1;2"));
    // With joined texts the separator is what tells the code from the label, so splitting a text
    // without one is refused with an error.
    EXPECT_EQ(ErrorOf([&] {
                  t->SetIdAndLabelSeparator(QString());
                  t->SetJoinIdAndLabel(true);
                  QString c, l;
                  t->SepararIdTexto(QStringLiteral("x"), c, l);
              }),
              "If you set JoinIdAndLable to True you have to give a string for field "
              "IdAndLabelSeparator");
}

TEST_F(TreeView, ARowThatIsItsOwnParentIsNoRootButACycle) {
    Exec({"insert into TV_REF values (1, null, 'A')", "insert into TV_REF values (4, 4, 'D')"});
    TQelDBTreeView* t = Arbol("TV_REF", "ID", "PADRE");
    // The parent of row 4 does exist, being the row itself, so it is not treated like a row whose
    // parent is missing, which would become a root.
    EXPECT_EQ(ErrorOf([&] { t->RecargarArbol(); }),
              QString::fromUtf8("Error en la estructura de los datos, posiblemente existe una "
                                "dependencia cíclica.\r\nCódigos afectados: 4"));
    EXPECT_EQ(t->BuscarNodo(Variant(4)), nullptr);
}

// The codes travel as parameters and STARTING WITH matches them literally: "0_" is no
// pattern that also takes "0a", and a quote in a code is just a character.
TEST_F(TreeView, ACodeMoveRewritesTheWholeSubtreeAndNothingElse) {
    // Several rows are near misses that must stay: 01|020 begins with the same characters as 01|02
    // but is another segment, 0a would match 0_ as a pattern, and 0%9 begins with 0% without being
    // under it. The doubled quote is SQL for the code x'y.
    Exec({"insert into TV_COD values ('01', 'a')", "insert into TV_COD values ('01|02', 'b')",
          "insert into TV_COD values ('01|02|07', 'c')",
          "insert into TV_COD values ('01|020', 'd')", "insert into TV_COD values ('03', 'e')",
          "insert into TV_COD values ('0_', 'f')", "insert into TV_COD values ('0_|1', 'g')",
          "insert into TV_COD values ('0a', 'h')", "insert into TV_COD values ('0a|1', 'i')",
          "insert into TV_COD values ('x''y', 'j')", "insert into TV_COD values ('0%', 'k')",
          "insert into TV_COD values ('0%|9', 'l')", "insert into TV_COD values ('0%9', 'm')"});
    TQelDBTreeView* t = Arbol("TV_COD", "CODIGO", "");
    struct Caso {
        const char* origen;
        const char* destino;
        // False puts the node under the target, true beside it, under the target's own parent.
        bool hermano;
    };
    // The moves build on each other: 03|02, the target of the third, exists only after the first.
    // Placed beside it, x'y becomes a child of 03 and gets the code 03|x'y.
    for (const Caso& c : {Caso{"01|02", "03", false}, Caso{"0_", "03", false},
                          Caso{"x'y", "03|02", true}, Caso{"0%", "03", false}}) {
        SCOPED_TRACE(c.origen);
        Seleccionar(QString::fromUtf8(c.origen));
        EXPECT_TRUE(t->MoveNode(Punto(QString::fromUtf8(c.destino)).x(),
                                Punto(QString::fromUtf8(c.destino)).y(), c.hermano));
    }
    QStringList codigos = Columna("select CODIGO from TV_COD");
    // Both lists are sorted by the same rule here, so the database's own order of characters such
    // as the bar and the quote does not matter.
    codigos.sort();
    // Each moved branch keeps its tail: 01|02|07 becomes 03|02|07 and 0%|9 becomes 03|0%|9.
    QStringList esperados = {"01",    "01|020",  "03",     "03|02", "03|02|07", "03|0%", "03|0%|9",
                             "03|0_", "03|0_|1", "03|x'y", "0%9",   "0a",       "0a|1"};
    esperados.sort();
    EXPECT_EQ(codigos, esperados);
    // The tree follows the database.
    EXPECT_NE(t->BuscarNodo(Variant("03|0_|1")), nullptr);
    EXPECT_EQ(t->BuscarNodo(Variant("0_|1")), nullptr);
    // A node never goes under itself or its own descendant.
    Seleccionar(QStringLiteral("03"));
    // The target lies two levels below the moved node. The refusal is a false result, not an
    // error, and the count afterwards shows that no code was touched.
    EXPECT_FALSE(t->MoveNode(Punto(QStringLiteral("03|02|07")).x(),
                             Punto(QStringLiteral("03|02|07")).y(), false));
    // The eight are 03 itself, 03|02 with its child, 03|0% with its child, 03|0_ with its child,
    // and 03|x'y.
    EXPECT_EQ(Columna("select count(*) from TV_COD where CODIGO starting with '03'"),
              QStringList({"8"}));
}

TEST_F(TreeView, AParentFieldMoveRewritesTheParentOnly) {
    Exec({"insert into TV_REF values (1, null, 'A')", "insert into TV_REF values (2, 1, 'B')",
          "insert into TV_REF values (3, null, 'C')", "insert into TV_REF values (4, 3, 'D')"});
    TQelDBTreeView* t = Arbol("TV_REF", "ID", "PADRE");
    EXPECT_EQ(Forma(), QStringList({"1", "2<1", "3", "4<3"}));
    Seleccionar(QStringLiteral("3"));
    // Row 4 goes along with its parent although its own row does not change: its PADRE is still 3.
    EXPECT_TRUE(t->MoveNode(Punto("2").x(), Punto("2").y(), false));
    EXPECT_EQ(Forma(), QStringList({"1", "2<1", "3<2", "4<3"}));
    Seleccionar(QStringLiteral("4"));
    // Beside a root there is no parent, so PADRE becomes null, which the query below shows as -1.
    EXPECT_TRUE(t->MoveNode(Punto("1").x(), Punto("1").y(), true));
    EXPECT_EQ(Columna("select coalesce(PADRE, -1) from TV_REF order by ID"),
              QStringList({"-1", "1", "2", "-1"}));
}

TEST_F(TreeView, ANumberedMoveTakesAFreeNumberNearestTheMiddle) {
    Exec({"insert into TV_NUM values (10, 'a')", "insert into TV_NUM values (14, 'b')",
          "insert into TV_NUM values (15, 'c')", "insert into TV_NUM values (16, 'd')",
          "insert into TV_NUM values (20, 'e')", "insert into TV_NUM values (40, 'f')"});
    // The key and the numbered field are the same column, so moving a row here means giving it
    // another key.
    TQelDBTreeView* t = Arbol("TV_NUM", "LINEA", "", "LINEA");
    ASSERT_TRUE(t->ModoNumerado());
    // The middle, 15, is taken, and so are 14 and 16. The next two, 13 and 17, are equally near,
    // and the lower one is returned.
    EXPECT_EQ(t->NumeroLibre(10, 20), 13);
    EXPECT_EQ(t->NumeroLibre(20, 40), 30);
    // Only 15 lies between the two, and it is taken; -1 stands for no free number. The limits
    // themselves do not count, so 15 and 16 leave nothing either.
    EXPECT_EQ(t->NumeroLibre(14, 16), -1);
    EXPECT_EQ(t->NumeroLibre(15, 16), -1);
    // Behind the last line: the middle of 40 and 40 + 20000.
    Seleccionar(QStringLiteral("10"));
    // With numbers, false means right behind the target. The middle of 40 and 20040 is 10040.
    EXPECT_TRUE(t->MoveNode(Punto("40").x(), Punto("40").y(), false));
    // Between 20 and 40.
    Seleccionar(QStringLiteral("14"));
    // The neighbours are 20 and 40, so row 14 takes 30.
    EXPECT_TRUE(t->MoveNode(Punto("20").x(), Punto("20").y(), false));
    EXPECT_EQ(Columna("select LINEA from TV_NUM order by LINEA"),
              QStringList({"15", "16", "20", "30", "40", "10040"}));
    // No number lies between 15 and 16: the move is refused and nothing changes.
    Seleccionar(QStringLiteral("40"));
    // Behind 15 comes 16, with no number between them. Unlike a move under a descendant, this is
    // raised as an error that names both neighbours.
    const QString error = ErrorOf([&] { t->MoveNode(Punto("15").x(), Punto("15").y(), false); });
    EXPECT_TRUE(error.contains(QStringLiteral("entre 15 y 16"))) << error.toStdString();
    EXPECT_EQ(Columna("select LINEA from TV_NUM order by LINEA"),
              QStringList({"15", "16", "20", "30", "40", "10040"}));
}

TEST_F(TreeView, ATypedCodeAndLabelInsertAChildRow) {
    Exec({"insert into TV_COD values ('01', 'Uno')", "insert into TV_COD values ('02', 'Dos')"});
    TQelDBTreeView* t = Arbol("TV_COD", "CODIGO", "");
    t->SetJoinIdAndLabel(true);
    t->RecargarArbol();
    Seleccionar(QStringLiteral("01"));
    // Only opens an editor on the new node; the row is checked in the database after Return.
    ASSERT_TRUE(t->InsertarNodo(-2, -2, QString(), Variant::Null(), true));
    ProcessEvents();
    auto* editor = t->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Cambiar");
    // The editor starts with a placeholder text, which has to be replaced and not added to.
    editor->selectAll();
    // On Return the text is split at the separator into 05 and Cinco, and the code is completed
    // with that of the selected node: 01|05.
    QTest::keyClicks(editor, QStringLiteral("05 - Cinco"));
    QTest::keyClick(editor, Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(Columna("select CODIGO || '=' || NOMBRE from TV_COD order by CODIGO"),
              QStringList({"01=Uno", "01|05=Cinco", "02=Dos"}));
    EXPECT_EQ(t->BuscarNodo(Variant("01|05"))->text(0), "05 - Cinco");
    // Escape while the row is being edited cancels it; Ctrl+End goes to the last sibling.
    tabla_->Edit();
    // The editor had the focus until now, and Escape has to reach the tree itself.
    t->setFocus();
    QTest::keyClick(t, Qt::Key_Escape);
    EXPECT_EQ(tabla_->State(), dsBrowse);
    Seleccionar(QStringLiteral("01"));
    // From the root 01 the last sibling is 02; the new child 01|05 is not among the candidates.
    QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(VarToStr(TQelDBTreeView::NodeData(t->currentItem())->Id), "02");
}

TEST_F(TreeView, RedWinsOverBlue) {
    Exec({"insert into TV_REF values (1, null, 'R')", "insert into TV_REF values (2, null, 'B')"});
    TQelDBTreeView* t = Arbol("TV_REF", "ID", "PADRE");
    t->SetRedFieldNameValue(QStringLiteral("NOMBRE=R"));
    // Row 1 now fits both rules, by its name for red and by its ID for blue, and red is expected.
    t->SetBlueFieldNameValue(QStringLiteral("ID=1"));
    t->RecargarArbol();
    EXPECT_EQ(t->BuscarNodo(Variant("1"))->foreground(0).color(), QColor(255, 0, 0));
    // Now row 2 fits only the blue rule, which shows that blue works when red does not apply.
    t->SetBlueFieldNameValue(QStringLiteral("ID=2"));
    t->RecargarArbol();
    EXPECT_EQ(t->BuscarNodo(Variant("2"))->foreground(0).color(), QColor(0, 0, 255));
}

} // namespace
