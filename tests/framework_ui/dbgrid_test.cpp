// The data-aware grid on the offscreen platform: its model over the dataset (lazy rows, the
// cursor, DisableControls), the key table, row colours, export columns and clipboard text,
// copying the previous value, scrolling together, selection into a field of another dataset and
// the grid mode of the field builder.
#include "support.h"
#include "support/sqlfixture.h"

#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgriddelegates.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Counts the model tester's failure reports while it lives.
class FallosDelTester {
public:
    FallosDelTester() { previo_ = qInstallMessageHandler(&FallosDelTester::Registrar); }
    ~FallosDelTester() { qInstallMessageHandler(previo_); }
    FallosDelTester(const FallosDelTester&) = delete;
    FallosDelTester& operator=(const FallosDelTester&) = delete;
    static QStringList& Fallos() {
        static QStringList fallos;
        return fallos;
    }

private:
    static void Registrar(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && QByteArray(context.category) == "qt.modeltest")
            Fallos() << text;
    }
    QtMessageHandler previo_;
};

void Tecla(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
    QKeyEvent k(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &k);
}

// A window with a grid over a memory dataset: CODIGO, NOMBRE, IMPORTE, ROJO, AZUL, COLOR.
class GridTest : public ::testing::Test {
protected:
    GridTest() {
        ds_.setObjectName(QStringLiteral("DS"));
        ds_.FieldDefs().Add("CODIGO", ftString, 10);
        ds_.FieldDefs().Add("NOMBRE", ftString, 20);
        ds_.FieldDefs().Add("IMPORTE", ftFloat);
        ds_.FieldDefs().Add("ROJO", ftString, 1);
        ds_.FieldDefs().Add("AZUL", ftString, 1);
        ds_.FieldDefs().Add("COLOR", ftString, 20);
        ds_.Open();
        ds_.AppendRecord({"A1", "uno", 1.5, "N", "N", Variant::Null()});
        ds_.AppendRecord({"A2", "dos", 2.0, "N", "N", Variant::Null()});
        ds_.AppendRecord({"A3", "tres", 3.0, "N", "N", Variant::Null()});
        ds_.First();
        src_.SetDataSet(&ds_);
        win_.resize(700, 300);
        grid_ = new TQelDBGrid(&win_);
        grid_->setGeometry(10, 10, 600, 200);
        grid_->SetDataSource(&src_);
        win_.show();
        QApplication::setActiveWindow(&win_);
        ProcessEvents();
    }
    ~GridTest() override { delete grid_; }

    int Fila() const { return grid_->Model()->CurrentRow(); }
    QModelIndex Celda(int row, int col) const { return grid_->Model()->index(row, col); }

    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    TQelScriptedUIService& ui_ = static_cast<TQelScriptedUIService&>(UIService());
    QWidget win_;
    TMemDataSet ds_;
    TDataSource src_;
    TQelDBGrid* grid_;
};

TEST_F(GridTest, ModelFollowsTheCursorAndNeverMovesIt) {
    FallosDelTester fallos;
    FallosDelTester::Fallos().clear();
    QAbstractItemModelTester tester(grid_->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(grid_->Model()->rowCount(), 3);
    ASSERT_EQ(grid_->Model()->columnCount(), 6);
    EXPECT_EQ(grid_->Model()->headerData(1, Qt::Horizontal).toString(), "NOMBRE");
    // Reading any row leaves the cursor where it is.
    EXPECT_EQ(Celda(2, 1).data().toString(), "tres");
    EXPECT_EQ(Celda(0, 1).data().toString(), "uno");
    EXPECT_EQ(ds_.RecNo(), 1);
    ds_.Next();
    EXPECT_EQ(Fila(), 1);
    EXPECT_EQ(grid_->currentIndex().row(), 1);
    // Editing shows the edit buffer in the current row only.
    ds_.Edit();
    ds_.FieldByName("NOMBRE")->SetAsString("DOS");
    EXPECT_EQ(Celda(1, 1).data().toString(), "DOS");
    ds_.Cancel();
    EXPECT_EQ(Celda(1, 1).data().toString(), "dos");
    // Inserting shows the new record as a row of its own, before the current one.
    ds_.Insert();
    EXPECT_EQ(grid_->Model()->rowCount(), 4);
    EXPECT_EQ(Fila(), 1);
    EXPECT_EQ(grid_->Model()->headerData(1, Qt::Vertical).toString(), "*");
    ds_.FieldByName("CODIGO")->SetAsString("B1");
    ds_.Post();
    EXPECT_EQ(grid_->Model()->rowCount(), 4);
    EXPECT_EQ(Celda(1, 0).data().toString(), "B1");
    EXPECT_EQ(Celda(2, 0).data().toString(), "A2");
    ds_.Append();
    EXPECT_EQ(Fila(), 4);
    ds_.Cancel();
    EXPECT_EQ(grid_->Model()->rowCount(), 4);
    ds_.Delete();
    EXPECT_EQ(grid_->Model()->rowCount(), 3);
    // A filter hides rows; the grid follows.
    ds_.SetOnFilterRecord(
        [](TDataSet* d, bool& accept) { accept = d->FieldByName("CODIGO")->AsString() != "A1"; });
    ds_.SetFiltered(true);
    EXPECT_EQ(grid_->Model()->rowCount(), 2);
    EXPECT_EQ(Celda(0, 0).data().toString(), "A2");
    ds_.SetFiltered(false);
    // While controls are disabled nothing is read and the grid does not follow.
    ds_.First();
    ds_.DisableControls();
    ds_.Next();
    EXPECT_FALSE(Celda(0, 1).data().isValid());
    EXPECT_EQ(Fila(), 1);
    EXPECT_EQ(grid_->currentIndex().row(), 0);
    ds_.EnableControls();
    EXPECT_EQ(grid_->currentIndex().row(), 1);
    // The user moving the current row moves the cursor.
    grid_->IrACelda(2, 1);
    EXPECT_EQ(ds_.FieldByName("CODIGO")->AsString(), "A3");
    ds_.Close();
    EXPECT_EQ(grid_->Model()->rowCount(), 0);
    EXPECT_EQ(grid_->Model()->columnCount(), 0);
    EXPECT_EQ(FallosDelTester::Fallos(), QStringList());
}

struct ColorCase {
    const char* name;
    const char* color; // nullptr: no colour column named
    Variant value;
    const char* rojo;
    const char* azul;
    QColor expected; // invalid: normal colour
};

TEST_F(GridTest, RowColourPrecedence) {
    const ColorCase cases[] = {
        {"null colour keeps normal over red and blue", "COLOR", Variant::Null(), "S", "S", {}},
        {"colour name", "COLOR", "clRed", "N", "S", QColor(255, 0, 0)},
        {"number is blue-green-red", "COLOR", "255", "N", "N", QColor(255, 0, 0)},
        {"hex number", "COLOR", "$FF0000", "N", "N", QColor(0, 0, 255)},
        {"text that is no colour", "COLOR", "rojizo", "S", "N", {}},
        {"red wins over blue", nullptr, Variant::Null(), "S", "S", QColor(255, 204, 204)},
        {"blue alone", nullptr, Variant::Null(), "N", "S", QColor(204, 204, 255)},
        {"neither", nullptr, Variant::Null(), "N", "N", {}},
    };
    grid_->SetNombreCampoRojo("ROJO");
    grid_->SetNombreCampoAzul("AZUL");
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.name);
        grid_->SetNombreCampoColor(c.color ? QString::fromLatin1(c.color) : QString());
        ds_.Last();
        ds_.Edit();
        ds_.FieldByName("COLOR")->SetAsVariant(c.value);
        ds_.FieldByName("ROJO")->SetAsString(c.rojo);
        ds_.FieldByName("AZUL")->SetAsString(c.azul);
        ds_.Post();
        ds_.First(); // the coloured row is read away from the cursor
        const QVariant fondo = Celda(2, 1).data(Qt::BackgroundRole);
        if (c.expected.isValid())
            EXPECT_EQ(fondo.value<QColor>(), c.expected);
        else
            EXPECT_FALSE(fondo.isValid());
    }
    // The colour column is found by its name when the grid becomes active.
    TMemDataSet otro;
    otro.FieldDefs().Add("S_QEL$COLOR", ftString, 20);
    otro.Open();
    TDataSource fuente;
    fuente.SetDataSet(&otro);
    TQelDBGrid g;
    g.SetDataSource(&fuente);
    EXPECT_EQ(g.NombreCampoColor(), "S_QEL$COLOR");
}

// Plain text cells are drawn by the grid's delegates themselves (the style's drawing lays every
// text out twice; the grid's own drawing places the glyphs from the font's measures), and the
// grid lines by the grid: the picture is the style's and the view's, with coloured rows,
// right-aligned numbers, an empty cell, texts that do not fit, kerned pairs, ligatures, accents,
// a combining mark, a trailing space, a euro sign and the current cell among them; scrolled and
// with a hidden column too.
TEST_F(GridTest, CellsLookAsTheStyleDrawsThem) {
    grid_->SetNombreCampoRojo("ROJO");
    ds_.Last();
    ds_.Edit();
    ds_.FieldByName("ROJO")->SetAsString("S");
    ds_.FieldByName("NOMBRE")->SetAsString("un nombre bastante largo");
    ds_.FieldByName("COLOR")->SetAsString("clAqua");
    ds_.Post();
    ds_.AppendRecord({"A4", Variant::Null(), -4.25, "N", "N", Variant::Null()});
    const char* textos[] = {
        "AVATAR Te Yo", "office fly",      "Ñandú, áéíóú",     "n\u0303o",
        "fin ",         "1.234,56 \u20ac", "WAVE. \"Ty\" L'T", "cliente número 12"};
    int n = 5;
    for (const char* t : textos)
        ds_.AppendRecord({QStringLiteral("B%1").arg(n++), QString::fromUtf8(t), n * 1.25, "N",
                          n % 2 ? "S" : "N", QString::fromUtf8(t)});
    grid_->SetNombreCampoAzul("AZUL");
    // AZUL as a check-box column, drawn by its own delegate in both pictures.
    grid_->Column(4)->ButtonStyle = cbsCheckboxColumn;
    grid_->Column(4)->ValueChecked = QStringLiteral("S");
    grid_->Column(4)->ValueUnchecked = QStringLiteral("N");
    grid_->AplicarColumnas();
    ds_.First();
    grid_->resize(600, 420);
    grid_->setColumnWidth(1, 60);
    grid_->setColumnWidth(5, 140);
    ProcessEvents();
    // With QEL_SCREENSHOT_DIR set (a run under xvfb-run), the window is saved there as PNG.
    if (const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        win_.resize(620, 440);
        QTest::qWait(200);
        win_.grab().save(dir + QStringLiteral("/rejilla.png"));
    }

    QStyledItemDelegate estilo;
    const auto comparar = [&](const char* caso) {
        SCOPED_TRACE(caso);
        grid_->viewport()->repaint();
        const QImage propia = grid_->viewport()->grab().toImage();
        // The style's delegate for every column and the view's own grid lines.
        std::vector<QAbstractItemDelegate*> previos;
        for (int c = 0; c < grid_->Model()->columnCount(); ++c) {
            previos.push_back(grid_->itemDelegateForColumn(c));
            if (c != 4)
                grid_->setItemDelegateForColumn(c, &estilo);
        }
        grid_->setGridStyle(Qt::SolidLine);
        const QImage deQt = grid_->viewport()->grab().toImage();
        grid_->setGridStyle(Qt::NoPen);
        for (int c = 0; c < grid_->Model()->columnCount(); ++c)
            grid_->setItemDelegateForColumn(c, previos[size_t(c)]);
        ASSERT_FALSE(propia.isNull());
        EXPECT_EQ(propia, deQt);
    };
    comparar("top");
    grid_->setColumnHidden(2, true);
    grid_->verticalScrollBar()->setValue(3);
    grid_->horizontalScrollBar()->setValue(grid_->horizontalScrollBar()->maximum());
    ProcessEvents();
    comparar("scrolled, a hidden column");
}

// A column with pictures shows, for each row, the picture at its text's place in the key list
// instead of the text; a text not in the list shows nothing; the cell still edits its text.
TEST_F(GridTest, AColumnWithAnImageListShowsThePictureOfEachValue) {
    ds_.Edit();
    ds_.FieldByName("ROJO")->SetAsString("S");
    ds_.Post();
    ds_.Next();
    ds_.Edit();
    ds_.FieldByName("ROJO")->SetAsString("X");
    ds_.Post();
    ds_.First();
    QImage rojo(12, 12, QImage::Format_RGB32), verde(12, 12, QImage::Format_RGB32);
    rojo.fill(Qt::red);
    verde.fill(Qt::green);
    TQelColumn* col = grid_->Column(3);
    ASSERT_EQ(col->Field(), ds_.FieldByName("ROJO"));
    col->ImageList = {verde, rojo};
    col->KeyList = {QStringLiteral("N"), QStringLiteral("S")};
    grid_->AplicarColumnas();
    grid_->setColumnWidth(3, 60);
    ds_.Next(); // the current row, read through the cursor, is the one without a picture
    ProcessEvents();
    auto* m = grid_->Model();
    EXPECT_EQ(m->data(Celda(0, 3), Qt::DecorationRole).value<QImage>(), rojo);
    EXPECT_FALSE(m->data(Celda(1, 3), Qt::DecorationRole).isValid()) << "X is not a key";
    EXPECT_EQ(m->data(Celda(2, 3), Qt::DecorationRole).value<QImage>(), verde);
    EXPECT_FALSE(m->data(Celda(2, 3), Qt::DisplayRole).isValid()) << "no text beside it";
    EXPECT_EQ(m->data(Celda(2, 3), Qt::EditRole).toString(), "N");
    EXPECT_EQ(m->data(Celda(2, 1), Qt::DisplayRole).toString(), "tres") << "other columns";
    // What the user sees: red in the first row's cell, green in the third, neither in the
    // second.
    grid_->viewport()->repaint();
    const QImage vista = grid_->viewport()->grab().toImage();
    auto colores = [&](int fila) {
        const QRect r = grid_->visualRect(Celda(fila, 3));
        int rojos = 0, verdes = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = vista.pixelColor(x, y);
                rojos += c == QColor(Qt::red);
                verdes += c == QColor(Qt::green);
            }
        return std::pair{rojos, verdes};
    };
    EXPECT_GT(colores(0).first, 50);
    EXPECT_EQ(colores(0).second, 0);
    EXPECT_EQ(colores(1), std::pair(0, 0));
    EXPECT_GT(colores(2).second, 50);
}

// The row titles draw each look once: the pixels are those of a table view's own titles over
// the same rows, with the current row's indicator, after a scroll and in another state.
TEST_F(GridTest, RowTitlesLookAsQtDrawsThem) {
    for (int i = 0; i < 30; ++i)
        ds_.AppendRecord(
            {QStringLiteral("C%1").arg(i), "otro", i * 1.0, "N", "N", Variant::Null()});
    ds_.First();
    grid_->resize(600, 300);
    QTableView qt(&win_);
    qt.setModel(grid_->Model());
    qt.setGeometry(QRect(QPoint(0, 0), grid_->size()));
    qt.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    qt.verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    qt.verticalHeader()->setMinimumWidth(16);
    qt.show();
    ProcessEvents();
    for (const int paso : {0, 7, 1}) {
        for (QTableView* v : {static_cast<QTableView*>(grid_), &qt}) {
            v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + paso);
            v->selectionModel()->setCurrentIndex(grid_->currentIndex(),
                                                 QItemSelectionModel::ClearAndSelect);
        }
        ProcessEvents();
        const QImage propia = grid_->verticalHeader()->grab().toImage();
        ASSERT_FALSE(propia.isNull());
        EXPECT_EQ(propia, qt.verticalHeader()->grab().toImage()) << paso;
    }
    grid_->verticalHeader()->setEnabled(false);
    qt.verticalHeader()->setEnabled(false);
    EXPECT_EQ(grid_->verticalHeader()->grab().toImage(), qt.verticalHeader()->grab().toImage());
}

// The grid's vertical scroll bar draws itself in bands, kept while the handle stays out of
// them: the pixels are Qt's own, at the top, in the middle and at the end of the range, after
// steps of less than a pixel, of a few pixels and long jumps, enabled or not.
TEST_F(GridTest, ScrollBarLooksAsQtDrawsIt) {
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->resize(600, 460);
    ProcessEvents();
    QScrollBar* propia = grid_->verticalScrollBar();
    ASSERT_GT(propia->height(), 300);
    // Qt's own bar beside it, in the same window.
    QScrollBar qt(Qt::Vertical, &win_);
    qt.setGeometry(QRect(QPoint(620, 10), propia->size()));
    qt.show();
    for (QScrollBar* b : {propia, &qt}) {
        b->setRange(0, 5000);
        b->setPageStep(21);
    }
    for (const bool activa : {true, false})
        for (const int valor : {0, 1, 40, 2500, 2510, 2700, 4990, 5000, 4999, 300}) {
            for (QScrollBar* b : {propia, &qt}) {
                b->setValue(valor);
                b->setEnabled(activa);
            }
            const QImage a = propia->grab().toImage();
            ASSERT_FALSE(a.isNull());
            EXPECT_EQ(a, qt.grab().toImage()) << valor << (activa ? " enabled" : " disabled");
        }
}

TEST_F(GridTest, ExportColumnList) {
    ds_.FieldByName("ROJO")->SetVisible(false);
    grid_->Column(4)->Width = 0; // AZUL
    grid_->Column(1)->Visible = false;
    grid_->AplicarColumnas();
    struct {
        int max;
        QList<int> expected;
    } cases[] = {{-1, {0, 1, 2, 3, 4, 5}}, {0, {0, 2, 5}}, {3, {0, 2}}, {99, {0, 2, 5}}, {1, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        EXPECT_EQ(grid_->GetColumnasExportar(c.max), c.expected);
    }
    TQelDBGrid vacia;
    EXPECT_TRUE(vacia.GetColumnasExportar(-1).isEmpty());
}

TEST_F(GridTest, ClipboardTextQuotesTabsAndLineBreaks) {
    ds_.Last();
    ds_.Edit();
    ds_.FieldByName("NOMBRE")->SetAsString("a\tb");
    ds_.Post();
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("NOMBRE")->SetAsString("dice \"x\"\ny");
    ds_.Post();
    ds_.Next();
    const QString texto = grid_->TextoPortapapeles({0, 1});
    EXPECT_EQ(texto, "CODIGO\tNOMBRE\t\r\n"
                     "A1\t\"dice \"\"x\"\"\ny\"\t\r\n"
                     "A2\tdos\t\r\n"
                     "A3\t\"a\tb\"\t\r\n");
    EXPECT_EQ(ds_.RecNo(), 2); // back where it was
    // An empty list takes every visible field; a field of another kind takes no part.
    ds_.FieldByName("COLOR")->SetVisible(false);
    const QStringList lineas = grid_->TextoPortapapeles({}).split("\r\n");
    EXPECT_EQ(lineas[0], "CODIGO\tNOMBRE\tIMPORTE\tROJO\tAZUL\t");
    // Only in browse state.
    ds_.Edit();
    grid_->CopiarAlPortapapeles({0});
    EXPECT_TRUE(grid_->TextoPortapapeles({0}).isEmpty());
    ds_.Cancel();
    grid_->CopiarAlPortapapeles({0});
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("CODIGO\t\r\nA1\t\r\n"));
}

// ---- keys ----------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    std::function<void(GridTest&)> setup;
    std::function<void(GridTest&)> check;
};

class GridKeyTest : public GridTest {
public:
    TMemDataSet& ds() { return ds_; }
    TQelDBGrid* grid() { return grid_; }
    TQelScriptedUIService& ui() { return ui_; }
    QWidget& win() { return win_; }
};

TEST_F(GridKeyTest, KeyTable) {
    auto nombre = [](GridTest& t) {
        return static_cast<GridKeyTest&>(t).ds().FieldByName("NOMBRE");
    };
    auto self = [](GridTest& t) -> GridKeyTest& { return static_cast<GridKeyTest&>(t); };
    const KeyCase cases[] = {
        {"Escape cancels an edit", Qt::Key_Escape, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).ds().Edit();
             nombre(t)->SetAsString("otro");
         },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsBrowse);
             EXPECT_EQ(nombre(t)->AsString(), "uno");
         }},
        {"Delete clears the field and keeps the row", Qt::Key_Delete, Qt::NoModifier, nullptr,
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsEdit);
             EXPECT_TRUE(nombre(t)->IsNull());
             EXPECT_EQ(self(t).ds().RecordCount(), 3);
         }},
        {"Ctrl+Delete deletes no row either", Qt::Key_Delete, Qt::ControlModifier, nullptr,
         [&](GridTest& t) {
             EXPECT_TRUE(nombre(t)->IsNull());
             EXPECT_EQ(self(t).ds().RecordCount(), 3);
         }},
        {"Enter without Salto does nothing", Qt::Key_Return, Qt::NoModifier, nullptr,
         [&](GridTest& t) {
             EXPECT_EQ(self(t).grid()->SelectedIndex(), 1);
             EXPECT_EQ(self(t).ds().RecNo(), 1);
         }},
        {"Enter with Salto 1 keeps the column", Qt::Key_Return, Qt::NoModifier,
         [&](GridTest& t) { nombre(t)->setProperty("Salto", 1); },
         [&](GridTest& t) { EXPECT_EQ(self(t).grid()->SelectedIndex(), 1); }},
        {"Enter with Salto 3 moves two columns", Qt::Key_Return, Qt::NoModifier,
         [&](GridTest& t) { nombre(t)->setProperty("Salto", 3); },
         [&](GridTest& t) { EXPECT_EQ(self(t).grid()->SelectedIndex(), 3); }},
        {"Enter with Salto 0 is Tab", Qt::Key_Return, Qt::NoModifier,
         [&](GridTest& t) { nombre(t)->setProperty("Salto", 0); },
         [&](GridTest& t) { EXPECT_EQ(self(t).grid()->SelectedIndex(), 2); }},
        {"Enter with Salto -1 goes down and left", Qt::Key_Return, Qt::NoModifier,
         [&](GridTest& t) { nombre(t)->setProperty("Salto", -1); },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().RecNo(), 2);
             EXPECT_EQ(self(t).grid()->SelectedIndex(), 0);
         }},
        // A row is saved when the user leaves it, not at each of its cells.
        {"Enter keeps an edit in its row", Qt::Key_Return, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).ds().Edit();
             nombre(t)->SetAsString("UNO");
         },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsEdit);
             EXPECT_EQ(nombre(t)->AsString(), "UNO");
         }},
        {"Tab moves on within the row and keeps the edit", Qt::Key_Tab, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).ds().Edit();
             nombre(t)->SetAsString("UNO");
         },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsEdit);
             EXPECT_EQ(self(t).grid()->SelectedIndex(), 2);
         }},
        {"Tab from the row's last cell posts it and goes to the next row", Qt::Key_Tab,
         Qt::NoModifier,
         [&](GridTest& t) {
             self(t).grid()->IrACelda(0, self(t).grid()->ColumnCount() - 1);
             self(t).ds().Edit();
             nombre(t)->SetAsString("UNO");
         },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsBrowse);
             EXPECT_EQ(self(t).ds().RecNo(), 2);
             EXPECT_EQ(self(t).grid()->SelectedIndex(), 0);
             self(t).ds().First();
             EXPECT_EQ(nombre(t)->AsString(), "UNO");
         }},
        {"Down posts an edit", Qt::Key_Down, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).ds().Edit();
             nombre(t)->SetAsString("UNO");
         },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().State(), dsBrowse);
             EXPECT_EQ(self(t).ds().RecNo(), 2);
             self(t).ds().First();
             EXPECT_EQ(nombre(t)->AsString(), "UNO");
         }},
        {"Ctrl+End on a big table refuses", Qt::Key_End, Qt::ControlModifier,
         [&](GridTest& t) { self(t).ds().setProperty("GranTabla", true); },
         [&](GridTest& t) {
             EXPECT_EQ(self(t).ds().RecNo(), 1);
             EXPECT_EQ(self(t).ui().registro,
                       QStringList{"Mensaje: La tabla es demasiado grande.\rUtilice filtros y "
                                   "AvPág en lugar de Ctrl+Fin"});
         }},
        {"Ctrl+End goes to the last row", Qt::Key_End, Qt::ControlModifier, nullptr,
         [&](GridTest& t) { EXPECT_EQ(self(t).ds().RecNo(), 3); }},
        {"Home selects the first visible column", Qt::Key_Home, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).grid()->Column(0)->Width = 0;
             self(t).grid()->AplicarColumnas();
         },
         [&](GridTest& t) { EXPECT_EQ(self(t).grid()->SelectedIndex(), 1); }},
        {"Right skips a hidden column", Qt::Key_Right, Qt::NoModifier,
         [&](GridTest& t) {
             self(t).grid()->Column(2)->Visible = false;
             self(t).grid()->AplicarColumnas();
         },
         [&](GridTest& t) { EXPECT_EQ(self(t).grid()->SelectedIndex(), 3); }},
        {"Down moves the cursor", Qt::Key_Down, Qt::NoModifier, nullptr,
         [&](GridTest& t) { EXPECT_EQ(self(t).ds().RecNo(), 2); }},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ds_.setProperty("GranTabla", QVariant());
        nombre(*this)->setProperty("Salto", QVariant());
        for (int i = 0; i < grid_->ColumnCount(); ++i) {
            grid_->Column(i)->Width = -1;
            grid_->Column(i)->Visible = true;
        }
        grid_->AplicarColumnas();
        ds_.Cancel();
        ds_.First();
        ds_.Edit();
        nombre(*this)->SetAsString("uno");
        ds_.Post();
        grid_->IrACelda(0, 1);
        ui_.registro.clear();
        if (c.setup)
            c.setup(*this);
        Tecla(grid_, c.key, c.mods);
        c.check(*this);
    }
}

TEST_F(GridTest, EscapeClosesTheOwnerForm) {
    auto* dlg = new QDialog(&win_);
    auto* g = new TQelDBGrid(dlg);
    g->SetDataSource(&src_);
    dlg->show();
    ProcessEvents();
    ASSERT_TRUE(dlg->isVisible());
    Tecla(g, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(GridTest, CtrlArrowPostsAndMovesTheFocus) {
    auto* abajo = new QLineEdit(&win_);
    abajo->setGeometry(10, 250, 100, 20);
    abajo->show();
    grid_->setFocus();
    grid_->IrACelda(0, 1);
    ds_.Edit();
    ds_.FieldByName("NOMBRE")->SetAsString("nuevo");
    Tecla(grid_, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(QApplication::focusWidget(), abajo);
}

TEST_F(GridTest, TypedCharactersFollowTheField) {
    grid_->setFocus();
    struct {
        int column;
        const char* typed;
        const char* expected;
    } cases[] = {{2, "3.5", "3,5"}, {1, "a.b", "a.b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ds_.Cancel();
        grid_->IrACelda(0, c.column);
        for (QChar ch : QString::fromLatin1(c.typed))
            Tecla(QApplication::focusWidget(), 0, Qt::NoModifier, QString(ch));
        auto* editor = qobject_cast<QLineEdit*>(grid_->EditorAbierto());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), c.expected);
        EXPECT_EQ(ds_.State(), dsEdit); // typing put the record into edit state
        Tecla(editor, Qt::Key_Escape);
    }
}

TEST_F(GridTest, ScrollingPassesToTheOtherGridOnce) {
    for (int i = 0; i < 200; ++i)
        ds_.AppendRecord({QString("X%1").arg(i), "x", 0.0, "N", "N", Variant::Null()});
    ds_.First();
    auto* otra = new TQelDBGrid(&win_);
    otra->setGeometry(10, 220, 600, 200);
    TDataSource fuente2;
    fuente2.SetDataSet(&ds_);
    otra->SetDataSource(&fuente2);
    otra->show();
    grid_->SetSyncGrid(otra);
    otra->SetSyncGrid(grid_);
    grid_->Model()->FetchAll();
    otra->Model()->FetchAll();
    ProcessEvents();
    grid_->verticalScrollBar()->setValue(0);
    otra->verticalScrollBar()->setValue(0);
    grid_->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid_->ScrollsPasados(), 1);
    EXPECT_EQ(otra->ScrollsPasados(), 0);
    EXPECT_EQ(otra->verticalScrollBar()->value(), grid_->verticalScrollBar()->value());
    otra->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(otra->ScrollsPasados(), 1);
    EXPECT_EQ(grid_->ScrollsPasados(), 1);
    EXPECT_EQ(otra->verticalScrollBar()->value(), grid_->verticalScrollBar()->value());
    // Only the directions asked for.
    grid_->SetSyncAction(qsaHorizontal);
    grid_->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid_->ScrollsPasados(), 1);
    delete otra;
}

// ---- selection into a field of another dataset ---------------------------------------------

class GridSeleccionTest : public GridTest {
protected:
    GridSeleccionTest() {
        destino_.FieldDefs().Add("REF", ftString, 10);
        destino_.FieldDefs().Add("NOMBRE", ftString, 20);
        destino_.Open();
        destino_.AppendRecord({Variant::Null(), Variant::Null()});
        dlg_ = new QDialog(&win_);
        sel_ = new TQelDBGrid(dlg_);
        sel_->SetDataSource(&src_);
        sel_->SetCampoRel(destino_.FieldByName("REF"));
        dlg_->show();
        ProcessEvents();
    }
    TMemDataSet destino_;
    QDialog* dlg_;
    TQelDBGrid* sel_;
};

TEST_F(GridSeleccionTest, EnterOnTheFirstColumnCopiesAndFinishes) {
    ds_.Next();
    sel_->IrACelda(1, 0);
    Tecla(sel_, Qt::Key_Return);
    EXPECT_EQ(destino_.FieldByName("REF")->AsString(), "A2");
    EXPECT_EQ(destino_.State(), dsBrowse); // posted
    EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(GridSeleccionTest, OjearCampoPicksTheSourceField) {
    destino_.FieldByName("REF")->setProperty("OjearCampo", "NOMBRE");
    sel_->Seleccionar();
    EXPECT_EQ(destino_.FieldByName("REF")->AsString(), "uno");
    // A name of no field keeps the first field.
    destino_.FieldByName("REF")->setProperty("OjearCampo", "NADA");
    dlg_->show();
    sel_->Seleccionar();
    EXPECT_EQ(destino_.FieldByName("REF")->AsString(), "A1");
}

TEST_F(GridSeleccionTest, RowMarkedNoF6IsRefused) {
    TMemDataSet marcado;
    marcado.FieldDefs().Add("CODIGO", ftString, 10);
    marcado.FieldDefs().Add("S_NO_F6", ftString, 1);
    marcado.Open();
    marcado.AppendRecord({"Z", "S"});
    TDataSource fuente;
    fuente.SetDataSet(&marcado);
    sel_->SetDataSource(&fuente);
    try {
        sel_->Seleccionar();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Este elemento no puede seleccionarse, pruebe con otro o consulte "
                               "con el administrador de su sistema o con el servicio técnico");
    }
    EXPECT_TRUE(destino_.FieldByName("REF")->IsNull());
    EXPECT_TRUE(dlg_->isVisible());
    // Enter on another column than the first does not select.
    sel_->SetDataSource(&src_);
    sel_->IrACelda(0, 1);
    Tecla(sel_, Qt::Key_Return);
    EXPECT_TRUE(destino_.FieldByName("REF")->IsNull());
}

// ---- grid mode of the field builder ----------------------------------------------------------

TEST_F(GridTest, CrearCamposEnModoRejilla) {
    int ancho = -1, alto = -1;
    TPanel panel(&win_);
    CrearCamposFromDataset(&src_, &panel, true, 1000, 240, ancho, alto, false);
    auto grids = panel.findChildren<TQelDBGrid*>();
    ASSERT_EQ(grids.size(), 1);
    TQelDBGrid* g = grids[0];
    EXPECT_EQ(g->GetDataSource(), &src_);
    EXPECT_EQ(g->objectName(), "QelDBGrid0");
    EXPECT_EQ(AlineacionDe(g), alClient);
    EXPECT_TRUE(g->Options() & dgAlwaysShowEditor);
    EXPECT_EQ(ancho, 0);
    EXPECT_EQ(alto, 0);
    // A second call rebinds the grid that is there.
    TMemDataSet otro;
    otro.FieldDefs().Add("X", ftInteger);
    otro.Open();
    TDataSource fuente;
    fuente.SetDataSet(&otro);
    CrearCamposFromDataset(&fuente, &panel, true, 1000, 240, ancho, alto, false);
    EXPECT_EQ(panel.findChildren<TQelDBGrid*>().size(), 1);
    EXPECT_EQ(g->GetDataSource(), &fuente);
    // A tab widget: the grid goes to the first page.
    QTabWidget tabs(&win_);
    CrearCamposFromDataset(&src_, &tabs, true, 1000, 240, ancho, alto, false);
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.widget(0)->findChildren<TQelDBGrid*>().size(), 1);
    // A closed dataset: the error, and nothing made.
    otro.Close();
    TPanel vacio(&win_);
    EXPECT_THROW(CrearCamposFromDataset(&fuente, &vacio, true, 1000, 240, ancho, alto, false),
                 Exception);
    EXPECT_TRUE(vacio.findChildren<TQelDBGrid*>().isEmpty());
}

// ---- over the embedded engine ----------------------------------------------------------------

class GridIBTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        Exec({"create table T_GRID (ID integer not null primary key, NOMBRE varchar(30), "
              "IMPORTE numeric(15,2))",
              "execute block as declare i integer = 1; begin while (i <= 300) do begin "
              "insert into T_GRID values (:i, 'fila ' || :i, :i * 1.5); i = i + 1; end end"});
        ds_ = std::make_unique<TIBDataSet>();
        ds_->SetDatabase(db.get());
        ds_->SetTransaction(tr.get());
        ds_->SetSelectSQL("select ID, NOMBRE, IMPORTE from T_GRID order by ID");
        ds_->SetInsertSQL("insert into T_GRID values (:ID, :NOMBRE, :IMPORTE)");
        ds_->SetModifySQL(
            "update T_GRID set ID = :ID, NOMBRE = :NOMBRE, IMPORTE = :IMPORTE where ID = :OLD_ID");
        ds_->SetDeleteSQL("delete from T_GRID where ID = :OLD_ID");
        src_.SetDataSet(ds_.get());
    }
    void TearDown() override {
        delete grid_;
        grid_ = nullptr;
        ds_.reset();
        SqlFixture::TearDown();
    }
    void Mostrar() {
        grid_ = new TQelDBGrid;
        grid_->resize(500, 300);
        grid_->SetDataSource(&src_);
        grid_->show();
        ProcessEvents();
    }

    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    std::unique_ptr<TIBDataSet> ds_;
    TDataSource src_;
    TQelDBGrid* grid_ = nullptr;
};

TEST_F(GridIBTest, FetchesInBlocksAsTheViewScrolls) {
    ds_->Open();
    Mostrar();
    TQelDBGridModel* m = grid_->Model();
    EXPECT_LT(m->rowCount(), 300);
    EXPECT_LE(ds_->FetchedRows(), m->rowCount() + TQelDBGridModel::kBloque);
    // Scrolling to the bottom again and again learns every row, one block at a time.
    for (int i = 0; i < 20 && m->rowCount() < 300; ++i) {
        grid_->verticalScrollBar()->setValue(grid_->verticalScrollBar()->maximum());
        ProcessEvents();
        const int ultima = grid_->rowAt(grid_->viewport()->height() - 1);
        EXPECT_LE(ds_->FetchedRows(),
                  (ultima >= 0 ? ultima : m->rowCount() - 1) + 1 + TQelDBGridModel::kBloque);
    }
    EXPECT_EQ(m->rowCount(), 300);
    EXPECT_EQ(ds_->RecNo(), 1); // painting moved nothing
    EXPECT_EQ(m->data(m->index(299, 1)).toString(), "fila 300");
    // Editing through the model; posts renumber nothing the grid shows wrongly.
    FallosDelTester fallos;
    FallosDelTester::Fallos().clear();
    QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::Warning);
    grid_->IrACelda(150, 1);
    EXPECT_EQ(ds_->FieldByName("ID")->AsInteger(), 151);
    EXPECT_TRUE(m->setData(m->index(150, 1), "cambiada"));
    ds_->Post();
    EXPECT_EQ(m->data(m->index(150, 1)).toString(), "cambiada");
    EXPECT_EQ(m->CurrentRow(), 150);
    ds_->Insert();
    EXPECT_EQ(m->InsertRow(), 150);
    ds_->FieldByName("ID")->SetAsInteger(1000);
    ds_->Post();
    EXPECT_EQ(m->rowCount(), 301);
    EXPECT_EQ(m->data(m->index(150, 0)).toString(), "1000");
    ds_->Delete();
    EXPECT_EQ(m->rowCount(), 300);
    EXPECT_EQ(FallosDelTester::Fallos(), QStringList());
}

TEST_F(GridIBTest, CopiarAnterior) {
    ds_->Open();
    Mostrar();
    struct {
        const char* name;
        std::function<void()> setup;
        const char* expected; // NOMBRE of the current record afterwards
        const char* message;
    } cases[] = {
        {"first record changes nothing", [&] { ds_->First(); }, "fila 1", nullptr},
        {"browse copies the row above", [&] { grid_->IrACelda(5, 1); }, "fila 5", nullptr},
        {"insert copies the row before the insert point",
         [&] {
             grid_->IrACelda(3, 1);
             ds_->Insert();
         },
         "fila 3", nullptr},
        {"insert at the start has no row above",
         [&] {
             ds_->First();
             ds_->Insert();
         },
         "", "Error: No se puede repetir un dato cuando se está insertando una fila"},
    };
    auto& ui = static_cast<TQelScriptedUIService&>(UIService());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ds_->Cancel();
        ui.registro.clear();
        c.setup();
        grid_->SetSelectedIndex(1);
        grid_->CopiarAnterior();
        EXPECT_EQ(ds_->FieldByName("NOMBRE")->AsString(), c.expected);
        EXPECT_EQ(ui.registro, c.message ? QStringList{c.message} : QStringList{});
    }
    ds_->Cancel();
    // A read-only grid copies nothing.
    grid_->IrACelda(7, 1);
    grid_->SetReadOnly(true);
    grid_->CopiarAnterior();
    EXPECT_EQ(ds_->FieldByName("NOMBRE")->AsString(), "fila 8");
}

TEST_F(GridIBTest, LeavingARowPostsAndCommitsRetaining) {
    ds_->Open();
    Mostrar();
    grid_->IrACelda(0, 1);
    ds_->Edit();
    ds_->FieldByName("NOMBRE")->SetAsString("primera");
    grid_->IrACelda(0, 2); // another cell of the row: still being typed
    EXPECT_EQ(ds_->State(), dsEdit);
    grid_->IrACelda(1, 2); // leaving the row posts
    EXPECT_EQ(ds_->State(), dsBrowse);
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(OtherScalar("select NOMBRE from T_GRID where ID = 1").toStdString(),
              "primera"); // committed
}

// A lines grid whose first column (a key) is hidden shows every row it has room for, whatever
// brought the rows: the first show, a grid shown after its panel, a posted new row, a reopen.
TEST_F(GridIBTest, EveryRowShowsWithTheFirstColumnHidden) {
    ds_->SetSelectSQL("select ID, NOMBRE, IMPORTE from T_GRID where ID <= 3 order by ID");
    ds_->AfterOpen = [](TDataSet* d) { d->FieldByName("ID")->SetVisible(false); };
    QWidget panel;
    panel.resize(500, 300);
    struct {
        const char* name;
        std::function<void()> action;
        int rows;
    } cases[] = {
        {"opened before the grid shows", [&] { ds_->Open(); }, 3},
        {"the grid's panel shown after it opened",
         [&] {
             panel.hide();
             ds_->Close();
             ds_->Open();
             panel.show();
         },
         3},
        {"a new row posted",
         [&] {
             ds_->Append();
             ds_->FieldByName("ID")->SetAsInteger(0);
             ds_->FieldByName("NOMBRE")->SetAsString("nueva");
             ds_->Post();
         },
         4},
        {"reopened",
         [&] {
             ds_->Close();
             ds_->Open();
         },
         4},
    };
    grid_ = new TQelDBGrid(&panel);
    grid_->resize(480, 280);
    grid_->SetDataSource(&src_);
    panel.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.action();
        EXPECT_TRUE(Esperar([&] { return grid_->Model()->rowCount() == c.rows; }))
            << grid_->Model()->rowCount();
        EXPECT_TRUE(grid_->isColumnHidden(0));
    }
    grid_->setParent(nullptr);
}

// The keys typed into the new row that F3 (an insert while the grid has the focus) opens all
// reach it, the first one too: with no cell editor open yet, and with one open that has not
// got the focus (the grid keeps it while the form settles).
TEST_F(GridIBTest, TheFirstKeyAfterAnInsertIsTyped) {
    ds_->SetSelectSQL("select ID, NOMBRE, IMPORTE from T_GRID where ID <= 3 order by ID");
    ds_->Open();
    Mostrar();
    QApplication::setActiveWindow(grid_);
    const struct {
        int fila;
        bool editorAbierto;
    } cases[] = {{0, false}, {2, false}, {0, true}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fila << (c.editorAbierto ? " editor open" : ""));
        grid_->setFocus();
        grid_->IrACelda(c.fila, 1);
        ProcessEvents();
        ds_->Insert();
        ProcessEvents();
        if (c.editorAbierto) {
            grid_->edit(grid_->currentIndex());
            grid_->setFocus();
            ProcessEvents();
            ASSERT_NE(grid_->EditorAbierto(), nullptr);
        }
        ASSERT_EQ(QApplication::focusWidget(), grid_);
        QTest::keyClick(grid_, Qt::Key_A);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_B);
        ProcessEvents();
        grid_->GuardarEditor();
        EXPECT_EQ(ds_->FieldByName("NOMBRE")->AsString(), "ab");
        ds_->Cancel();
        ProcessEvents();
    }
}

} // namespace
