#include "fbaccess/ibrowbuffer.h"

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
    std::deque<std::vector<char>> texts;
    size_t bytes = 0;

    void Trim() {
        while (bytes > kKeptBytes && (!rows.empty() || !texts.empty())) {
            // The larger of the two oldest goes.
            if (!rows.empty() &&
                (texts.empty() || rows.front().bytes >= texts.front().capacity())) {
                bytes -= rows.front().bytes;
                rows.pop_front();
            } else {
                bytes -= texts.front().capacity();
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
    void KeepText(std::vector<char>&& text) {
        if (text.capacity() == 0 || text.capacity() > kKeptBytes)
            return;
        text.clear();
        bytes += text.capacity();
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
    std::vector<char> TakeText(size_t reserve) {
        std::vector<char> text;
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->capacity() >= reserve) {
                bytes -= it->capacity();
                text = std::move(*it);
                texts.erase(std::next(it).base());
                break;
            }
        text.reserve(reserve);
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
            textReserve_ = blocks_.back().text.size() + blocks_.back().text.size() / 4 + 64;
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
        blocks_[size_t(slot)].text.clear();
}

const char* TIBRowBuffer::TextData(int slot, int column, qsizetype& length) const {
    quint32 where[2];
    std::memcpy(where, Cell(slot, column), sizeof where);
    length = qsizetype(where[1]);
    return blocks_[size_t(slot) >> blockShift_].text.data() + where[0];
}

void TIBRowBuffer::SetText(int slot, int column, const char* data, qsizetype length) {
    std::vector<char>& text = blocks_[size_t(slot) >> blockShift_].text;
    const size_t offset = text.size();
    // Offsets and lengths are 32-bit: a block's texts stay below 4 GiB.
    if (length < 0 || offset + size_t(length) > std::numeric_limits<quint32>::max())
        throw std::bad_alloc();
    text.insert(text.end(), data, data + length);
    const quint32 where[2] = {quint32(offset), quint32(length)};
    std::memcpy(Cell(slot, column), where, sizeof where);
    NullFlags(slot)[column] = 0;
}
