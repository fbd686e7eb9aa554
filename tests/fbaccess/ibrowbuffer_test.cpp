// The typed row store: storage a cleared buffer leaves behind is taken again by the next rows
// (of this buffer or another, of the same shape or not); what they read is only what they wrote.
#include "fbaccess/ibrowbuffer.h"

#include <QByteArray>
#include <gtest/gtest.h>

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

} // namespace
