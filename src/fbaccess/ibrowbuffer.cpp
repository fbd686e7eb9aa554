#include "fbaccess/ibrowbuffer.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Storage of the blocks of cleared row buffers, kept for the next blocks of any buffer: a dataset
// opened again (or another of the same shape) writes its rows into memory the process already
// has instead of asking the system for fresh pages, each of which faults on its first write. At
// most kKeptBytes are kept; the oldest storage goes first. One store for the process, under a
// lock (taken once per block of rows), never destroyed.
constexpr size_t kKeptBytes = size_t(64) << 20;

struct KeptRows {
    size_t bytes = 0;
    std::unique_ptr<char[]> rows;
};

struct BlockStore {
    std::deque<KeptRows> rows;
    std::deque<TIBRowBuffer::TextArea> texts;
    size_t bytes = 0;

    void Trim() {
        while (bytes > kKeptBytes && (!rows.empty() || !texts.empty())) {
            // The larger of the two oldest goes.
            if (!rows.empty() && (texts.empty() || rows.front().bytes >= texts.front().capacity)) {
                bytes -= rows.front().bytes;
                rows.pop_front();
            } else {
                bytes -= texts.front().capacity;
                texts.pop_front();
            }
        }
    }
    void KeepRows(size_t size, std::unique_ptr<char[]> block) {
        if (!block || size > kKeptBytes)
            return;
        bytes += size;
        rows.push_back({size, std::move(block)});
        Trim();
    }
    void KeepText(TIBRowBuffer::TextArea&& text) {
        if (!text.data || text.capacity > kKeptBytes)
            return;
        text.size = 0;
        bytes += text.capacity;
        texts.push_back(std::move(text));
        Trim();
    }
    std::unique_ptr<char[]> TakeRows(size_t size) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->bytes == size) {
                std::unique_ptr<char[]> block = std::move(it->rows);
                bytes -= size;
                rows.erase(std::next(it).base());
                return block;
            }
        return std::unique_ptr<char[]>(new char[size]);
    }
    // A text area with room for `reserve` bytes, kept lately if one has that room.
    TIBRowBuffer::TextArea TakeText(size_t reserve) {
        TIBRowBuffer::TextArea text;
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->capacity >= reserve) {
                bytes -= it->capacity;
                text = std::move(*it);
                texts.erase(std::next(it).base());
                return text;
            }
        if (reserve > 0) {
            text.data.reset(new char[reserve]);
            text.capacity = reserve;
        }
        return text;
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

// Hands the storage of `blocks` (each with `size` bytes of rows) to the store and empties the
// list.
template <class Block> void KeepBlocks(std::vector<Block>& blocks, size_t size) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(StoreLock());
        BlockStore& store = Store();
        for (Block& block : blocks) {
            store.KeepRows(size, std::move(block.rows));
            store.KeepText(std::move(block.text));
        }
    } catch (...) {
        // Nothing more kept: the rest is freed with the list.
    }
    blocks.clear();
}

} // namespace

void TIBRowBuffer::Reset(int columns, int blockShift) {
    KeepBlocks(blocks_, (blockMask_ + 1) * stride_);
    rowCount_ = 0;
    columns_ = columns;
    blockShift_ = blockShift;
    blockMask_ = (size_t(1) << blockShift) - 1;
    nullBytes_ = (size_t(columns) + 7) & ~size_t(7);
    stride_ = nullBytes_ + size_t(columns) * 8;
    textReserve_ = 0;
}

void TIBRowBuffer::Clear() {
    KeepBlocks(blocks_, (blockMask_ + 1) * stride_);
    rowCount_ = 0;
    textReserve_ = 0;
}

int TIBRowBuffer::AddRow() {
    const int slot = rowCount_;
    const size_t block = size_t(slot) >> blockShift_;
    if (block >= blocks_.size()) {
        Block fresh;
        // Rows of one result tend to be alike: a quarter more than the last block took, so that
        // a block rarely grows (a grown vector copies all its texts).
        if (!blocks_.empty())
            textReserve_ = blocks_.back().text.size + blocks_.back().text.size / 4 + 64;
        {
            const std::lock_guard<std::mutex> guard(StoreLock());
            BlockStore& store = Store();
            // Uninitialised on purpose: each row's null flags are set when the row is added,
            // and a cell is read only when its flag says it was written.
            fresh.rows = store.TakeRows((blockMask_ + 1) * stride_);
            fresh.text = store.TakeText(textReserve_);
        }
        blocks_.push_back(std::move(fresh));
    }
    std::memset(Row(slot), 1, size_t(columns_));
    ++rowCount_;
    return slot;
}

void TIBRowBuffer::ResetRow(int slot) {
    std::memset(Row(slot), 1, size_t(columns_));
    if (blockShift_ == 0)
        blocks_[size_t(slot)].text.size = 0;
}

void TIBRowBuffer::GrowText(TextArea& text, qsizetype length) {
    const size_t limit = std::numeric_limits<quint32>::max();
    if (length < 0 || text.size + size_t(length) > limit)
        throw std::bad_alloc();
    // Doubling, as a growing vector would: the texts are copied once per doubling.
    const size_t wanted = text.size + size_t(length);
    const size_t capacity = std::min(limit, std::max({wanted, text.capacity * 2, size_t(256)}));
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (text.size > 0)
        std::memcpy(grown.get(), text.data.get(), text.size);
    text.data = std::move(grown);
    text.capacity = capacity;
}
