#include "fbaccess/ibrowbuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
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
    // Cells unaligned, one after another: every access copies through memcpy.
    size_t offset = nullBytes_;
    for (size_t c = 0; c < size_t(columns); ++c) {
        if (c < cells.size())
            cells_[c] = cells[c];
        offsets_[c] = quint32(offset);
        offset += cells_[c] == Cell::Narrow ? 4 : cells_[c] == Cell::Text ? 6 : 8;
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
    std::memset(Row(slot), 0xFF, nullBytes_);
    ++rowCount_;
    return slot;
}

void TIBRowBuffer::ResetRow(int slot) {
    std::memset(Row(slot), 0xFF, nullBytes_);
    if (blockShift_ == 0)
        blocks_[size_t(slot)].text.size = 0;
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
