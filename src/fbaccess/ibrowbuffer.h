#pragma once
// Module ibrowbuffer: the typed row store of the buffered dataset. Rows live in blocks of a power
// of two rows, which may grow from a small first block, each twice the one before up to the
// largest size, so that a result of a few rows takes a small block and a large one few blocks;
// a block is one allocation holding, per row, a null bit per
// column and one cell per column with the value in its native form (integers and scaled numbers
// as 64-bit integers, floating values and dates as doubles, a Boolean as 0/1, a blob or array as
// its 64-bit id). A cell takes 8 bytes, or 4 for a column laid out narrow (an integer column of
// 32 bits at most: a value written there keeps its low 32 bits, as a conversion to int would; or
// a date column, whose values are whole days: a floating value written there keeps its whole
// part).
// Texts are kept as the engine's bytes (in the attachment's code page) in the block's text area;
// the caller decodes them when a field reads them. The texts of a row's columns laid out as text
// lie one after another, in column order, in a run of the text area: the row holds where its run
// starts (4 bytes, once) and each such column a 16-bit length (a text of 65535 bytes or more,
// which no fetched text is, has its 32-bit length in the run just before its bytes); a column's
// text starts past those of the text columns before it. A fetched row writes its texts in column
// order, each at the run's end, which is the area's end; any other write copies the row's run
// anew to the area's end. A text in any other column takes 8 bytes: its offset and length.
// Once written a row stays where it is: slots never move.
//
// Every byte a row takes is memory the first open of a large result must fault in, which costs
// more than anything else the buffer does; hence bits for the nulls, narrow cells, and texts at
// their actual length with no reserve left behind (below).
//
// Once a buffer holds some MiB from the heap, its next blocks are cut from regions of its own,
// mapped for it. A region goes with the buffer's rows and back to the system when they are
// cleared (the heap blocks are kept for the next rows, up to a few MiB for the process): closing
// a large result gives its memory back. Regions are not marked for huge pages: a huge page's
// fault clears 2 MiB the rows have not reached yet, out of the cache, and waits for the system to
// find that much contiguous memory; measured on a first open of a million rows it cost more
// system time than the small pages' faults it spared. There a block's text area is the region's
// last piece while the block fills: it grows in place, and what it did not use goes back to the
// region when the next block starts.
//
// Rows are addressed by slot (0-based, in the order they were added). A new row has every column
// null. Main thread only, as the dataset that owns it.

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace qel::detail {
// Frees a row buffer's storage when it came from the heap.
struct RowStorageRelease {
    bool heap = true;
    void operator()(char* data) const noexcept {
        if (heap)
            delete[] data;
    }
};
} // namespace qel::detail

class TIBRowBuffer {
public:
    TIBRowBuffer() = default;
    TIBRowBuffer(const TIBRowBuffer&) = delete;
    TIBRowBuffer& operator=(const TIBRowBuffer&) = delete;

    // Drops every row and lays rows out for `columns` columns, 1 << blockShift rows a block;
    // with `firstShift` (at most blockShift) the first block takes 1 << firstShift rows and each
    // next one twice the one before, up to 1 << blockShift.
    // How a column's cell is laid out (see the header comment); every column is Full unless
    // `cells` (one entry per column) says otherwise.
    enum class Cell : quint8 { Full, Narrow, Text };
    void Reset(int columns, int blockShift, const std::vector<Cell>& cells = {},
               int firstShift = -1);
    // Drops every row; the layout stays.
    void Clear();
    int RowCount() const { return rowCount_; }
    int ColumnCount() const { return columns_; }

    // A new row at the end (every column null); answers its slot.
    int AddRow();
    // Forgets the last row added (its storage stays for the next one).
    void DropLastRow() { --rowCount_; }
    // Makes every column of `slot` null again. With one row per block the block's texts go too,
    // so a slot reused for row after row (a forward-only scan) takes constant memory.
    void ResetRow(int slot);

    // Writing or reading a whole row: its place found once (valid until a row is added or the
    // buffer is cleared), then the cells by column.
    struct RowRef {
        unsigned char* row; // the null bits, then the cells
        const TIBRowBuffer* buffer;
    };
    RowRef Ref(int slot) const { return {reinterpret_cast<unsigned char*>(Row(slot)), this}; }
    static bool IsNull(RowRef row, int column) {
        return (row.row[column >> 3] >> (column & 7) & 1) != 0;
    }
    static qint64 Int(RowRef row, int column) {
        const unsigned char* cell = row.row + row.buffer->offsets_[size_t(column)];
        if (row.buffer->cells_[size_t(column)] == Cell::Narrow) {
            qint32 value;
            std::memcpy(&value, cell, sizeof value);
            return value;
        }
        qint64 value;
        std::memcpy(&value, cell, sizeof value);
        return value;
    }
    static double Double(RowRef row, int column) {
        const unsigned char* cell = row.row + row.buffer->offsets_[size_t(column)];
        if (row.buffer->cells_[size_t(column)] == Cell::Narrow) {
            qint32 whole;
            std::memcpy(&whole, cell, sizeof whole);
            return double(whole);
        }
        double value;
        std::memcpy(&value, cell, sizeof value);
        return value;
    }
    static void SetInt(RowRef row, int column, qint64 value) {
        unsigned char* cell = row.row + row.buffer->offsets_[size_t(column)];
        if (row.buffer->cells_[size_t(column)] == Cell::Narrow) {
            const auto low = qint32(quint32(quint64(value)));
            std::memcpy(cell, &low, sizeof low);
        } else {
            std::memcpy(cell, &value, sizeof value);
        }
        ClearNull(row, column);
    }
    static void SetDouble(RowRef row, int column, double value) {
        unsigned char* cell = row.row + row.buffer->offsets_[size_t(column)];
        if (row.buffer->cells_[size_t(column)] == Cell::Narrow) {
            const auto whole = qint32(value);
            std::memcpy(cell, &whole, sizeof whole);
        } else {
            std::memcpy(cell, &value, sizeof value);
        }
        ClearNull(row, column);
    }

    bool IsNull(int slot, int column) const { return IsNull(Ref(slot), column); }
    void SetNull(int slot, int column) {
        Ref(slot).row[column >> 3] |= static_cast<unsigned char>(1u << (column & 7));
    }
    qint64 Int(int slot, int column) const { return Int(Ref(slot), column); }
    double Double(int slot, int column) const { return Double(Ref(slot), column); }
    void SetInt(int slot, int column, qint64 value) { SetInt(Ref(slot), column, value); }
    void SetDouble(int slot, int column, double value) { SetDouble(Ref(slot), column, value); }

    // The bytes of a text cell (valid until the row's block gets more text or is dropped).
    const char* TextData(int slot, int column, qsizetype& length) const {
        const SlotPlace place = Place(slot);
        const char* const row = RowAt(place);
        const char* const area = blocks_[place.block].text.data.get();
        const char* const cell = row + offsets_[size_t(column)];
        quint32 at;
        quint32 size;
        if (cells_[size_t(column)] == Cell::Text) {
            std::memcpy(&at, row + nullBytes_, sizeof at);
            const int index = textIndex_[size_t(column)];
            for (int t = 0; t < index; ++t)
                at += quint32(Span(row, area, at, t));
            quint16 shortSize;
            std::memcpy(&shortSize, cell, sizeof shortSize);
            size = shortSize;
            if (shortSize == kLongText) {
                std::memcpy(&size, area + at, sizeof size);
                at += sizeof size;
            }
        } else {
            std::memcpy(&at, cell, sizeof at);
            std::memcpy(&size, cell + 4, sizeof size);
        }
        length = qsizetype(size);
        return area + at;
    }
    // Copies `length` bytes into the block's text area.
    void SetText(int slot, int column, const char* data, qsizetype length);

    // Storage of a block: its own heap allocation (freed or kept with the block), or a piece of
    // one of the buffer's regions (the region frees it).
    using Release = qel::detail::RowStorageRelease;
    using Storage = std::unique_ptr<char[], Release>;

    // A block's text bytes: `size` used of `capacity`.
    struct TextArea {
        Storage data;
        size_t size = 0;
        size_t capacity = 0;
    };

    // A range of memory mapped for the rows of one buffer at a time (unmapped when dropped).
    class Region {
    public:
        explicit Region(size_t bytes); // raises std::bad_alloc when the system has no room
        Region(Region&& other) noexcept
            : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
              used(std::exchange(other.used, 0)) {}
        Region& operator=(Region&& other) noexcept;
        ~Region();
        char* Data() const { return data_; }
        size_t Size() const { return size_; }

    private:
        char* data_ = nullptr;
        size_t size_ = 0;

    public:
        size_t used = 0;
    };

private:
    struct Block {
        Storage rows;  // the block's rows * stride bytes
        TextArea text; // the texts of the block's rows
    };

    // Where a slot is: its block and its row there. Counted from the first block's size, a
    // slot's highest bit names its block while blocks still grow; past them, every block takes
    // 1 << blockShift_ rows.
    struct SlotPlace {
        size_t block;
        size_t row;
    };
    SlotPlace Place(int slot) const {
        const size_t from = size_t(slot) + (size_t(1) << firstShift_);
        const int shift = std::min(int(std::bit_width(from)) - 1, blockShift_);
        return {(from >> shift) - 1 + size_t(shift - firstShift_),
                from & ((size_t(1) << shift) - 1)};
    }
    // The rows of block `block`.
    size_t BlockRows(size_t block) const {
        return size_t(1) << std::min(size_t(firstShift_) + block, size_t(blockShift_));
    }

    // `bytes` of storage for a block: from the process's kept storage or the heap while this
    // buffer has taken little, then from its regions.
    Storage Take(size_t bytes);
    // Makes room for `length` more bytes in `text` (raises std::bad_alloc past 4 GiB).
    void GrowText(TextArea& text, qsizetype length);
    // Hands the heap storage of the blocks to the process's store, unmaps the regions and empties
    // both lists.
    void KeepStorage() noexcept;
    // When `text` is the last piece of the current region, gives it `capacity` bytes in place
    // (more or fewer, never below what it holds); false when it cannot.
    bool ResizeInRegion(TextArea& text, size_t capacity);

    // The short length that says the text's length precedes its bytes.
    static constexpr quint16 kLongText = 0xFFFF;

    static void ClearNull(RowRef row, int column) {
        row.row[column >> 3] &= static_cast<unsigned char>(~(1u << (column & 7)));
    }
    char* RowAt(SlotPlace place) const {
        return blocks_[place.block].rows.get() + place.row * stride_;
    }
    char* Row(int slot) const { return RowAt(Place(slot)); }
    // The bytes the text of the row's `t`-th text column takes in its run, at `at` of `area`.
    size_t Span(const char* row, const char* area, size_t at, int t) const {
        quint16 shortSize;
        std::memcpy(&shortSize, row + textCells_[size_t(t)], sizeof shortSize);
        if (shortSize != kLongText)
            return shortSize;
        quint32 size;
        std::memcpy(&size, area + at, sizeof size);
        return sizeof size + size;
    }
    // Every text column of the row empty, its run nowhere yet.
    void ClearTexts(char* row) const {
        for (const quint32 cell : textCells_)
            std::memset(row + cell, 0, sizeof(quint16));
    }
    // Appends `length` bytes (after their 32-bit length when `prefixed`) to `text`.
    void Append(TextArea& text, const char* data, size_t length, bool prefixed);

    int columns_ = 0;
    int blockShift_ = 0;   // of the largest block
    int firstShift_ = 0;   // of the first
    size_t nullBytes_ = 0; // a bit per column
    size_t stride_ = 0;
    std::vector<quint32> offsets_; // of each column's cell in a row
    std::vector<Cell> cells_;
    std::vector<quint32> textCells_; // offsets of the text columns' cells, in column order
    std::vector<int> textIndex_;     // by column: its place among the text columns
    size_t textReserve_ = 0;         // text bytes the next block reserves (what the last one took)
    size_t heapBytes_ = 0;           // storage taken from the heap since the last Clear
    int rowCount_ = 0;
    std::vector<Region> regions_; // before the blocks, whose pieces of them go first
    std::vector<Block> blocks_;
};

// A list of values by index that grows without moving what it holds: chunks of 1 << Shift
// values, kept when the list is cleared for the values added next. The buffered dataset keeps
// one entry per fetched row here; a growing vector would copy them all at every doubling and
// fault in a new array each time, on the first open above all. T is default-constructible and
// copy-assignable; a value dropped or cleared is assigned T{} when its place is used again.
template <class T, int Shift = 12> class TIBChunkedList {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return chunks_[i >> Shift][i & kMask]; }
    const T& operator[](size_t i) const { return chunks_[i >> Shift][i & kMask]; }

    T& emplace_back() {
        if ((size_ >> Shift) >= chunks_.size())
            chunks_.push_back(std::make_unique<T[]>(size_t(1) << Shift));
        T& value = (*this)[size_];
        value = T{};
        ++size_;
        return value;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    // Empties the list and gives its chunks back.
    void release() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        size_ = 0;
    }

private:
    static constexpr size_t kMask = (size_t(1) << Shift) - 1;
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// A list of values by index, most of which keep their default value: a chunk of 1 << Shift
// values is allocated only when one of them is written (Edit), and a value of a chunk never
// written reads as T{}. The buffered dataset keeps here the state of each fetched row, which
// stays the default for every row that nobody changes: a large first open then allocates and
// faults in nothing for them. Adding a value (push_default) costs a count only. T is
// default-constructible and copy-assignable.
template <class T, int Shift = 12> class TIBSparseList {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const {
        const size_t chunk = i >> Shift;
        return chunk < chunks_.size() && chunks_[chunk] ? chunks_[chunk][i & kMask] : kDefault;
    }
    // The value at `i` (< size()) to write, its chunk allocated when it has none.
    T& Edit(size_t i) {
        const size_t chunk = i >> Shift;
        if (chunk >= chunks_.size())
            chunks_.resize(chunk + 1);
        if (!chunks_[chunk])
            chunks_[chunk] = std::make_unique<T[]>(size_t(1) << Shift);
        return chunks_[chunk][i & kMask];
    }
    // A new value at the end, T{}.
    void push_default() {
        const size_t chunk = size_ >> Shift;
        if (chunk < chunks_.size() && chunks_[chunk])
            chunks_[chunk][size_ & kMask] = T{};
        ++size_;
    }
    void pop_back() { --size_; }
    // Empties the list and gives its chunks back.
    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        size_ = 0;
    }

private:
    static constexpr size_t kMask = (size_t(1) << Shift) - 1;
    static inline const T kDefault{};
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};
