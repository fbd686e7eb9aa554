#include "fbaccess/ibrowbuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace {

// Heap storage of the blocks of cleared row buffers, kept for the next blocks of any buffer: a
// dataset opened again (or another of the same shape) writes its rows into memory the process
// already has instead of asking the system for fresh pages, each of which faults on its first
// write. At most kKeptBytes are kept; the oldest storage goes first. The regions of a large
// result are not kept: they go back to the system when the buffer is cleared, so that closing a
// large dataset gives its memory back. One store for the process, under a lock (taken once per
// block of rows), never destroyed.
constexpr size_t kKeptBytes = size_t(16) << 20;

// The heap storage a buffer takes before its blocks come from regions: small results, most of
// them, stay in the heap.
constexpr size_t kHeapBeforeRegions = size_t(2) << 20;
// Regions are mapped in steps of this size.
constexpr size_t kRegionStep = size_t(2) << 20;
constexpr size_t kRegionBytes = 16 * kRegionStep;
// Pieces of a region start on a cache line.
constexpr size_t kPieceAlign = 64;

struct KeptRows {
    size_t bytes = 0;
    TIBRowBuffer::Storage rows;
};

struct BlockStore {
    std::deque<KeptRows> rows;
    std::deque<TIBRowBuffer::TextArea> texts;
    size_t bytes = 0;

    void Trim() {
        // The larger of the two oldest blocks first.
        while (bytes > kKeptBytes && (!rows.empty() || !texts.empty())) {
            if (!rows.empty() && (texts.empty() || rows.front().bytes >= texts.front().capacity)) {
                bytes -= rows.front().bytes;
                rows.pop_front();
            } else {
                bytes -= texts.front().capacity;
                texts.pop_front();
            }
        }
    }
    // Only heap storage is kept block by block: a piece of a region goes with its region.
    void KeepRows(size_t size, TIBRowBuffer::Storage block) {
        if (!block || !block.get_deleter().heap || size > kKeptBytes)
            return;
        bytes += size;
        rows.push_back({size, std::move(block)});
        Trim();
    }
    void KeepText(TIBRowBuffer::TextArea&& text) {
        if (!text.data || !text.data.get_deleter().heap || text.capacity > kKeptBytes)
            return;
        text.size = 0;
        bytes += text.capacity;
        texts.push_back(std::move(text));
        Trim();
    }
    TIBRowBuffer::Storage TakeRows(size_t size) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->bytes == size) {
                TIBRowBuffer::Storage block = std::move(it->rows);
                bytes -= size;
                rows.erase(std::next(it).base());
                return block;
            }
        return TIBRowBuffer::Storage(new char[size]);
    }
    // A text area with room for `reserve` bytes, when one kept lately has that room.
    bool TakeText(size_t reserve, TIBRowBuffer::TextArea& text) {
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->capacity >= reserve) {
                bytes -= it->capacity;
                text = std::move(*it);
                texts.erase(std::next(it).base());
                return true;
            }
        return false;
    }
};

std::mutex& StoreLock() {
    static std::mutex lock;
    return lock;
}

BlockStore& Store() {
    static BlockStore* const store = new BlockStore;
    return *store;
}

} // namespace

TIBRowBuffer::Region::Region(size_t bytes) {
    const size_t size = (bytes + kRegionStep - 1) & ~(kRegionStep - 1);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // Small pages, faulted in as the rows reach them, even where the system would give huge
    // ones unasked.
    madvise(mapped, size, MADV_NOHUGEPAGE);
    data_ = static_cast<char*>(mapped);
    size_ = size;
}

TIBRowBuffer::Region& TIBRowBuffer::Region::operator=(Region&& other) noexcept {
    if (this != &other) {
        if (data_)
            munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        used = std::exchange(other.used, 0);
    }
    return *this;
}

TIBRowBuffer::Region::~Region() {
    if (data_)
        munmap(data_, size_);
}

void TIBRowBuffer::KeepStorage() noexcept {
    try {
        const std::lock_guard<std::mutex> guard(StoreLock());
        BlockStore& store = Store();
        for (size_t b = 0; b < blocks_.size(); ++b) {
            store.KeepRows(BlockRows(b) * stride_, std::move(blocks_[b].rows));
            store.KeepText(std::move(blocks_[b].text));
        }
        blocks_.clear();
    } catch (...) {
        // Nothing more kept: the rest is freed with the lists.
    }
    blocks_.clear();
    // Unmapped: a large result's memory goes back to the system.
    regions_.clear();
    heapBytes_ = 0;
}

TIBRowBuffer::Storage TIBRowBuffer::Take(size_t bytes) {
    if (heapBytes_ < kHeapBeforeRegions) {
        heapBytes_ += bytes;
        return Storage(new char[bytes]);
    }
    const size_t size = (bytes + kPieceAlign - 1) & ~(kPieceAlign - 1);
    if (regions_.empty() || regions_.back().Size() - regions_.back().used < size) {
        if (regions_.size() == regions_.capacity())
            regions_.reserve(std::max<size_t>(4, regions_.capacity() * 2));
        regions_.push_back(Region(std::max(size, kRegionBytes)));
    }
    Region& region = regions_.back();
    char* const piece = region.Data() + region.used;
    region.used += size;
    return Storage(piece, Release{false});
}

void TIBRowBuffer::Reset(int columns, int blockShift, const std::vector<Cell>& cells,
                         int firstShift) {
    KeepStorage();
    rowCount_ = 0;
    columns_ = columns;
    blockShift_ = blockShift;
    firstShift_ = firstShift < 0 ? blockShift : std::min(firstShift, blockShift);
    nullBytes_ = (size_t(columns) + 7) / 8;
    offsets_.assign(size_t(columns), 0);
    cells_.assign(size_t(columns), Cell::Full);
    textCells_.clear();
    textIndex_.assign(size_t(columns), -1);
    for (size_t c = 0; c < size_t(columns) && c < cells.size(); ++c)
        cells_[c] = cells[c];
    // Cells unaligned, one after another: every access copies through memcpy. The start of the
    // row's text run first, when it has text columns.
    const bool texts = std::find(cells_.begin(), cells_.end(), Cell::Text) != cells_.end();
    size_t offset = nullBytes_ + (texts ? sizeof(quint32) : 0);
    for (size_t c = 0; c < size_t(columns); ++c) {
        offsets_[c] = quint32(offset);
        if (cells_[c] == Cell::Text) {
            textIndex_[c] = int(textCells_.size());
            textCells_.push_back(quint32(offset));
        }
        offset += cells_[c] == Cell::Narrow ? 4 : cells_[c] == Cell::Text ? 2 : 8;
    }
    stride_ = offset;
    textReserve_ = 0;
}

void TIBRowBuffer::Clear() {
    KeepStorage();
    rowCount_ = 0;
    textReserve_ = 0;
}

int TIBRowBuffer::AddRow() {
    const int slot = rowCount_;
    const size_t block = Place(slot).block;
    if (block >= blocks_.size()) {
        Block fresh;
        const size_t rows = BlockRows(block);
        if (!blocks_.empty()) {
            TextArea& last = blocks_.back().text;
            // Rows of one result tend to be alike: a quarter more a row than the last block
            // took, so that a block rarely grows (a grown area copies all its texts).
            const size_t taken = last.size * (rows / BlockRows(block - 1));
            textReserve_ = taken + taken / 4 + 64;
            // What the last block's texts did not use goes back to its region.
            ResizeInRegion(last, last.size);
        }
        // Uninitialised on purpose: each row's null bits are set when the row is added, and a
        // cell is read only when its bit says it was written.
        const size_t rowBytes = rows * stride_;
        if (heapBytes_ < kHeapBeforeRegions) {
            const std::lock_guard<std::mutex> guard(StoreLock());
            BlockStore& store = Store();
            fresh.rows = store.TakeRows(rowBytes);
            if (!store.TakeText(textReserve_, fresh.text) && textReserve_ > 0) {
                fresh.text.data.reset(new char[textReserve_]);
                fresh.text.capacity = textReserve_;
            }
            heapBytes_ += rowBytes + fresh.text.capacity;
        } else {
            fresh.rows = Take(rowBytes);
            if (textReserve_ > 0) {
                fresh.text.data = Take(textReserve_);
                fresh.text.capacity = textReserve_;
            }
        }
        // Room made before the push, which then cannot fail; doubling, so that the list of
        // blocks is not copied whole at every new block of a large result.
        if (blocks_.size() == blocks_.capacity())
            blocks_.reserve(std::max<size_t>(16, blocks_.capacity() * 2));
        blocks_.push_back(std::move(fresh));
    }
    char* const row = Row(slot);
    std::memset(row, 0xFF, nullBytes_);
    ClearTexts(row);
    ++rowCount_;
    return slot;
}

void TIBRowBuffer::ResetRow(int slot) {
    char* const row = Row(slot);
    std::memset(row, 0xFF, nullBytes_);
    ClearTexts(row);
    if (blockShift_ == 0)
        blocks_[size_t(slot)].text.size = 0;
}

void TIBRowBuffer::Append(TextArea& text, const char* data, size_t length, bool prefixed) {
    const size_t needed = length + (prefixed ? sizeof(quint32) : 0);
    // Offsets and lengths are 32-bit: a block's texts stay below 4 GiB (GrowText checks).
    if (needed > text.capacity - text.size)
        GrowText(text, qsizetype(needed));
    if (prefixed) {
        const auto size = quint32(length);
        std::memcpy(text.data.get() + text.size, &size, sizeof size);
        text.size += sizeof size;
    }
    if (length > 0)
        std::memcpy(text.data.get() + text.size, data, length);
    text.size += length;
}

void TIBRowBuffer::SetText(int slot, int column, const char* data, qsizetype length) {
    if (length < 0)
        throw std::bad_alloc();
    const SlotPlace place = Place(slot);
    char* const row = RowAt(place);
    TextArea& text = blocks_[place.block].text;
    char* const cell = row + offsets_[size_t(column)];
    const RowRef ref{reinterpret_cast<unsigned char*>(row), this};
    if (cells_[size_t(column)] != Cell::Text) {
        Append(text, data, size_t(length), false);
        const auto where = quint32(text.size - size_t(length));
        const auto size = quint32(length);
        std::memcpy(cell, &where, sizeof where);
        std::memcpy(cell + 4, &size, sizeof size);
        ClearNull(ref, column);
        return;
    }
    const bool prefixed = length >= kLongText;
    const auto shortSize = quint16(prefixed ? kLongText : length);
    const int index = textIndex_[size_t(column)];
    // The row's run: what the columns before this one take, this one's, the whole.
    quint32 start;
    std::memcpy(&start, row + nullBytes_, sizeof start);
    size_t before = 0, own = 0, total = 0;
    for (int t = 0; t < int(textCells_.size()); ++t) {
        const size_t span = Span(row, text.data.get(), start + total, t);
        if (t < index)
            before += span;
        else if (t == index)
            own = span;
        total += span;
    }
    if (total == 0 || (before + own == total && own == 0 && start + total == text.size)) {
        // The row's first text, or the next in column order: at the run's end, the area's.
        if (total == 0) {
            const auto where = quint32(text.size);
            std::memcpy(row + nullBytes_, &where, sizeof where);
        }
        Append(text, data, size_t(length), prefixed);
    } else {
        // The run copied anew to the area's end with this text in place of the old one (the
        // area may move as it grows, and `data` may lie in it: copied first).
        std::string run;
        run.reserve(total - own + size_t(length) + sizeof(quint32));
        const char* const area = text.data.get();
        run.append(area + start, before);
        if (prefixed) {
            const auto size = quint32(length);
            run.append(reinterpret_cast<const char*>(&size), sizeof size);
        }
        run.append(data, size_t(length));
        run.append(area + start + before + own, total - before - own);
        const auto where = quint32(text.size);
        Append(text, run.data(), run.size(), false);
        std::memcpy(row + nullBytes_, &where, sizeof where);
    }
    std::memcpy(cell, &shortSize, sizeof shortSize);
    ClearNull(ref, column);
}

bool TIBRowBuffer::ResizeInRegion(TextArea& text, size_t capacity) {
    if (!text.data || text.data.get_deleter().heap || regions_.empty() || capacity < text.size)
        return false;
    Region& region = regions_.back();
    const auto piece = [](size_t bytes) { return (bytes + kPieceAlign - 1) & ~(kPieceAlign - 1); };
    const auto start = reinterpret_cast<uintptr_t>(text.data.get());
    const auto base = reinterpret_cast<uintptr_t>(region.Data());
    if (start < base || start + piece(text.capacity) != base + region.used)
        return false;
    const size_t at = size_t(start - base);
    if (piece(capacity) > region.Size() - at)
        return false;
    region.used = at + piece(capacity);
    text.capacity = capacity;
    return true;
}

void TIBRowBuffer::GrowText(TextArea& text, qsizetype length) {
    const size_t limit = std::numeric_limits<quint32>::max();
    if (length < 0 || text.size + size_t(length) > limit)
        throw std::bad_alloc();
    // Doubling, as a growing vector would: the texts are copied once per doubling, unless the
    // area is the end of its region and grows where it is.
    const size_t wanted = text.size + size_t(length);
    const size_t capacity = std::min(limit, std::max({wanted, text.capacity * 2, size_t(256)}));
    if (ResizeInRegion(text, capacity))
        return;
    Storage grown = Take(capacity);
    if (text.size > 0)
        std::memcpy(grown.get(), text.data.get(), text.size);
    text.data = std::move(grown);
    text.capacity = capacity;
}
