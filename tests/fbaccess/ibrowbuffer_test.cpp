// The typed row store: storage a cleared buffer leaves behind is taken again by the next rows
// (of this buffer or another, of the same shape or not); what they read is only what they wrote.
#include "fbaccess/ibrowbuffer.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

QByteArray Text(const TIBRowBuffer& b, int slot, int column) {
    qsizetype length = 0;
    const char* data = b.TextData(slot, column, length);
    return QByteArray(data, length);
}

// Fills `rows` rows of three columns: an integer, a text and a double (null on odd rows).
void Fill(TIBRowBuffer& b, int rows, const QByteArray& prefix) {
    for (int i = 0; i < rows; ++i) {
        const int slot = b.AddRow();
        b.SetInt(slot, 0, i);
        const QByteArray text = prefix + QByteArray::number(i);
        b.SetText(slot, 1, text.constData(), text.size());
        if (i % 2 == 0)
            b.SetDouble(slot, 2, i / 4.0);
    }
}

void Check(const TIBRowBuffer& b, int rows, const QByteArray& prefix) {
    ASSERT_EQ(b.RowCount(), rows);
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(b.Int(i, 0), i);
        EXPECT_EQ(Text(b, i, 1), prefix + QByteArray::number(i));
        EXPECT_EQ(b.IsNull(i, 2), i % 2 != 0) << i;
        if (i % 2 == 0) {
            EXPECT_EQ(b.Double(i, 2), i / 4.0);
        }
    }
}

TEST(IBRowBuffer, RowsWrittenAfterAClearReadOnlyWhatTheyWrote) {
    TIBRowBuffer first;
    first.Reset(3, 4); // 16 rows a block
    Fill(first, 100, "primera fila ");
    Check(first, 100, "primera fila ");
    first.Clear();

    // The same buffer again, with shorter texts: every column of a new row starts null.
    Fill(first, 40, "f");
    Check(first, 40, "f");
    const int slot = first.AddRow();
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(first.IsNull(slot, c));

    // Another buffer of another shape takes what the first leaves.
    first.Reset(5, 3);
    TIBRowBuffer second;
    second.Reset(3, 4);
    Fill(second, 70, "segunda ");
    Check(second, 70, "segunda ");
    second.Clear();
    EXPECT_EQ(second.RowCount(), 0);
    const int again = second.AddRow();
    EXPECT_EQ(again, 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(second.IsNull(again, c));
}

// A large result goes past the heap into the buffer's own mapped regions: every row reads back
// what it wrote across the change and across regions, texts that outgrow their block's reserve
// included (rows whose texts lengthen as they go), and again after a Clear, when the regions
// kept for the process are taken again.
TEST(IBRowBuffer, ALargeResultReadsBackEveryRowFromItsRegions) {
    constexpr int kRows = 300000; // some 12 MB of rows and texts
    TIBRowBuffer b;
    b.Reset(3, 9);
    for (int round = 0; round < 2; ++round) {
        const QByteArray prefix = round == 0 ? "fila larga " : "otra ";
        Fill(b, kRows, prefix);
        Check(b, kRows, prefix);
        // Texts far longer than the rows before them: a block's reserve is outgrown.
        const QByteArray wide(70000, 'x');
        for (int i = 0; i < 600; ++i) {
            const int slot = b.AddRow();
            b.SetText(slot, 1, wide.constData(), 100 * i);
        }
        for (int i = 0; i < 600; ++i) {
            const QByteArray text = Text(b, kRows + i, 1);
            ASSERT_EQ(text.size(), 100 * i);
            ASSERT_EQ(text, wide.left(100 * i));
        }
        EXPECT_EQ(Text(b, 0, 1), prefix + "0");
        b.Clear();
    }
}

// The compact row: a null bit per column (columns past the first byte of bits included), narrow
// integer cells beside full ones, and short text cells holding texts empty, at the longest a
// short length holds and past it. Each column written alone reads back and leaves its
// neighbours' values and nulls as they were; a narrow cell keeps the low 32 bits of what it is
// given, as an int would, and a date (whole days) given as a floating value reads back the same.
TEST(IBRowBuffer, EachCellOfACompactRowKeepsItsOwnValueAndNull) {
    constexpr int kColumns = 11; // two bytes of null bits
    using Cell = TIBRowBuffer::Cell;
    // Narrow: 0, 3, 8 and 10 (the last bit of the second byte's range in use); texts: 1 and 2.
    const std::vector<Cell> cells = {Cell::Narrow, Cell::Text, Cell::Text,  Cell::Narrow,
                                     Cell::Full,   Cell::Full, Cell::Full,  Cell::Full,
                                     Cell::Narrow, Cell::Full, Cell::Narrow};
    const auto narrow = [&](int c) { return cells[size_t(c)] == Cell::Narrow; };
    struct Case {
        int column;
        qint64 written;
        qint64 read;
    };
    const Case ints[] = {
        {0, -1, -1},
        {0, 2147483647, 2147483647},
        {3, -2147483647 - 1, -2147483647 - 1},
        {3, (qint64(5) << 32) + 7, 7}, // past 32 bits: the low ones, as an int cast keeps
        {8, 1, 1},
        {10, 0, 0},
        {4, (qint64(1) << 62) + 3, (qint64(1) << 62) + 3},
        {4, -9, -9},
    };
    TIBRowBuffer b;
    b.Reset(kColumns, 2, cells);
    for (const Case& c : ints) {
        const int slot = b.AddRow();
        b.SetInt(slot, c.column, c.written);
        for (int other = 0; other < kColumns; ++other)
            EXPECT_EQ(b.IsNull(slot, other), other != c.column) << c.column << " " << other;
        EXPECT_EQ(b.Int(slot, c.column), c.read) << c.column;
    }
    // A date in a narrow cell: whole days from the first to the last day a date holds, each read
    // back as the same number, its neighbours still null.
    for (const double day : {-693593.0, -1.0, 0.0, 45000.0, 2958465.0}) {
        const int slot = b.AddRow();
        b.SetDouble(slot, 3, day);
        EXPECT_EQ(b.Double(slot, 3), day);
        for (int other = 0; other < kColumns; ++other)
            EXPECT_EQ(b.IsNull(slot, other), other != 3) << day << " " << other;
    }
    // Every column of a row written, then some set null again, for texts of each length.
    for (const int length : {0, 1, 65534, 65535, 70000}) {
        const QByteArray text(length, 'v');
        const QByteArray other = QByteArray::number(length);
        const int row = b.AddRow();
        for (int c = 0; c < kColumns; ++c) {
            if (c == 1)
                b.SetText(row, c, text.constData(), text.size());
            else if (c == 2)
                b.SetText(row, c, other.constData(), other.size());
            else if (c == 5)
                b.SetDouble(row, c, -0.5);
            else
                b.SetInt(row, c, narrow(c) ? -c : qint64(c) << 40);
        }
        b.SetNull(row, 9);
        b.SetNull(row, 10);
        for (int c = 0; c < kColumns; ++c)
            EXPECT_EQ(b.IsNull(row, c), c >= 9) << c;
        EXPECT_EQ(Text(b, row, 1), text) << length;
        EXPECT_EQ(Text(b, row, 2), other);
        EXPECT_EQ(b.Double(row, 5), -0.5);
        for (int c : {0, 3, 8})
            EXPECT_EQ(b.Int(row, c), -c);
        for (int c : {4, 6, 7})
            EXPECT_EQ(b.Int(row, c), qint64(c) << 40);
    }
    // The rows before kept theirs.
    for (size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(b.Int(int(i), ints[i].column), ints[i].read) << i;
}

// Past the heap, a block's text area gives back what it did not use when the next block starts:
// a text written later into a row of an earlier block (its area now full) goes elsewhere, and
// every text of the blocks around it still reads back.
TEST(IBRowBuffer, ATextAddedToAnEarlierBlockInARegionKeepsEveryOtherText) {
    constexpr int kRows = 200000; // well past the heap's share
    TIBRowBuffer b;
    b.Reset(3, 6); // 64 rows a block
    Fill(b, kRows, "fila ");
    const int early = kRows - 300; // a block some way back, in a region
    const QByteArray added(5000, 'n');
    b.SetText(early, 1, added.constData(), added.size());
    for (int i = early - 70; i < kRows; ++i) {
        ASSERT_EQ(Text(b, i, 1), i == early ? added : "fila " + QByteArray::number(i)) << i;
        ASSERT_EQ(b.Int(i, 0), i);
    }
    // More rows after it fill on from where the last block left off.
    Fill(b, 1000, "más ");
    EXPECT_EQ(Text(b, kRows + 999, 1), "más 999");
    EXPECT_EQ(Text(b, early, 1), added);
    EXPECT_EQ(Text(b, kRows - 1, 1), "fila " + QByteArray::number(kRows - 1));
}

// Blocks growing from a small first one: every row, written across the blocks' sizes as they
// double and past the largest, reads back what it wrote and stays where it was written while
// rows are added after it; so too a row of one-row blocks (a forward-only scan) made null
// again, whose texts go with it. A large result crosses into the regions on the way.
TEST(IBRowBuffer, BlocksGrowingFromASmallFirstOneKeepEveryRowInPlace) {
    struct Case {
        int blockShift, firstShift, rows;
    };
    const Case cases[] = {
        {4, 0, 1000},    // 1, 2, 4, 8, then 16 rows a block
        {16, 4, 300000}, // the dataset's sizes, into the regions
        {3, 3, 100},     // no growth: every block the same
        {5, 9, 100},     // a first block larger than the largest is the largest
        {0, 0, 50},      // a row a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockShift << " " << c.firstShift);
        TIBRowBuffer b;
        b.Reset(3, c.blockShift, {}, c.firstShift);
        std::vector<const unsigned char*> places;
        for (int i = 0; i < c.rows; ++i) {
            const int slot = b.AddRow();
            ASSERT_EQ(slot, i);
            b.SetInt(slot, 0, i);
            const QByteArray text = "fila creciente " + QByteArray::number(i);
            b.SetText(slot, 1, text.constData(), text.size());
            if (i % 2 == 0)
                b.SetDouble(slot, 2, i / 4.0);
            places.push_back(b.Ref(slot).row);
        }
        Check(b, c.rows, "fila creciente ");
        for (int i = 0; i < c.rows; ++i)
            ASSERT_EQ(b.Ref(i).row, places[size_t(i)]) << i;
        b.ResetRow(c.rows - 1);
        for (int col = 0; col < 3; ++col)
            EXPECT_TRUE(b.IsNull(c.rows - 1, col));
        EXPECT_EQ(Text(b, c.rows - 2, 1), "fila creciente " + QByteArray::number(c.rows - 2));
        b.Clear();
        Fill(b, 40, "de nuevo ");
        Check(b, 40, "de nuevo ");
    }
}

// A row's texts, written in any order, again, long, empty or made null, each read back as last
// written, beside a text in a full cell and in the rows around it, which keep theirs.
TEST(IBRowBuffer, TextsOfARowWrittenInAnyOrderReadBackAsLastWritten) {
    using Cell = TIBRowBuffer::Cell;
    // Texts in columns 0, 2 and 3; column 1 a full cell, given a text too.
    const std::vector<Cell> cells = {Cell::Text, Cell::Full, Cell::Text, Cell::Text};
    struct Step {
        int column;
        int length; // -1: made null
        char fill;
    };
    const Step steps[] = {
        {0, 5, 'a'},     {2, 3, 'b'}, {3, 4, 'c'}, // column order, as a fetch writes them
        {2, 7, 'd'},                               // a middle one again, longer
        {0, 0, 'e'},                               // the first one empty
        {3, 70000, 'f'},                           // the last one past a short length
        {1, 9, 'g'},                               // the full cell
        {0, 65535, 'h'},                           // the first one long, before a long one
        {2, -1, 'i'},                              // the middle one null
        {3, 2, 'j'},                               // the last one short again
        {2, 1, 'k'},                               // the null one written again
    };
    TIBRowBuffer b;
    b.Reset(4, 2, cells, 0);
    std::vector<QByteArray> neighbours;
    for (int i = 0; i < 3; ++i) {
        const int slot = b.AddRow();
        const QByteArray text = "vecina " + QByteArray::number(slot);
        for (const int c : {0, 2, 3})
            b.SetText(slot, c, text.constData(), text.size());
        neighbours.push_back(text);
    }
    const int row = 1; // between the other two
    std::vector<QByteArray> model(4, neighbours[row]);
    model[1] = QByteArray();
    std::vector<bool> null = {false, true, false, false};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.column << " " << step.length);
        if (step.length < 0) {
            b.SetNull(row, step.column);
            null[size_t(step.column)] = true;
        } else {
            const QByteArray text(step.length, step.fill);
            b.SetText(row, step.column, text.constData(), text.size());
            model[size_t(step.column)] = text;
            null[size_t(step.column)] = false;
        }
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(b.IsNull(row, c), null[size_t(c)]) << c;
            if (!null[size_t(c)]) {
                ASSERT_EQ(Text(b, row, c), model[size_t(c)]) << c;
            }
        }
        for (const int other : {0, 2})
            for (const int c : {0, 2, 3})
                ASSERT_EQ(Text(b, other, c), neighbours[size_t(other)]) << other << " " << c;
    }
}

// The row states' list: values stay where they were put across chunks (a reference taken early
// still reads its value after many more are added), and a place used again after pop_back or
// clear starts from a fresh value, not the one it held.
TEST(IBChunkedList, ValuesStayPutAndReusedPlacesStartFresh) {
    struct Estado {
        int valor = -1;
        bool marcado = false;
    };
    TIBChunkedList<Estado, 2> lista; // chunks of 4, so that 11 values span three
    Estado& primero = lista.emplace_back();
    primero.valor = 100;
    for (int i = 1; i < 11; ++i)
        lista.emplace_back() = {i, true};
    ASSERT_EQ(lista.size(), 11u);
    EXPECT_EQ(&lista[0], &primero);
    EXPECT_EQ(primero.valor, 100);
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(lista[size_t(i)].valor, i);

    lista.pop_back();
    EXPECT_EQ(lista.size(), 10u);
    EXPECT_EQ(lista.emplace_back().valor, -1);
    EXPECT_FALSE(lista[10].marcado);

    lista.clear();
    EXPECT_TRUE(lista.empty());
    const Estado& nuevo = lista.emplace_back();
    EXPECT_EQ(&nuevo, &primero); // the same storage, taken again
    EXPECT_EQ(nuevo.valor, -1);
    EXPECT_FALSE(nuevo.marcado);
}

// The rows' states: a value never written reads as the default without any chunk behind it;
// a written one keeps its value while others are added and written around it; a place used
// again after pop_back starts from the default, and clear forgets every value.
TEST(IBSparseList, UnwrittenValuesReadAsDefaultAndReusedPlacesStartFresh) {
    struct Estado {
        int valor = -1;
        bool marcado = false;
    };
    TIBSparseList<Estado, 2> lista; // chunks of 4
    for (int i = 0; i < 11; ++i)
        lista.push_default();
    ASSERT_EQ(lista.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(lista[i].valor, -1);
    EXPECT_EQ(&lista[0], &lista[9]); // nothing allocated: every place reads the one default

    lista.Edit(5) = {5, true};
    Estado& decimo = lista.Edit(10);
    decimo.valor = 10;
    lista.Edit(0).valor = 0; // a chunk before, allocated after
    EXPECT_EQ(&lista[10], &decimo);
    EXPECT_EQ(lista[5].valor, 5);
    EXPECT_TRUE(lista[5].marcado);
    EXPECT_EQ(lista[4].valor, -1); // same chunk as 5, never written
    EXPECT_EQ(lista[8].valor, -1); // a chunk of its own, never written
    EXPECT_EQ(lista[0].valor, 0);
    EXPECT_EQ(lista[10].valor, 10);

    lista.pop_back();
    lista.push_default();
    EXPECT_EQ(lista[10].valor, -1);

    lista.clear();
    EXPECT_TRUE(lista.empty());
    lista.push_default();
    EXPECT_EQ(lista[0].valor, -1);
    EXPECT_FALSE(lista[0].marcado);
}

} // namespace
