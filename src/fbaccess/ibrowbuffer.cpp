#include "fbaccess/ibrowbuffer.h"

#include <limits>
#include <new>

void TIBRowBuffer::Reset(int columns, int blockShift) {
    blocks_.clear();
    rowCount_ = 0;
    columns_ = columns;
    blockShift_ = blockShift;
    blockMask_ = (size_t(1) << blockShift) - 1;
    nullBytes_ = (size_t(columns) + 7) & ~size_t(7);
    stride_ = nullBytes_ + size_t(columns) * 8;
    textReserve_ = 0;
}

void TIBRowBuffer::Clear() {
    blocks_.clear();
    rowCount_ = 0;
    textReserve_ = 0;
}

int TIBRowBuffer::AddRow() {
    const int slot = rowCount_;
    const size_t block = size_t(slot) >> blockShift_;
    if (block >= blocks_.size()) {
        Block fresh;
        // Uninitialised on purpose: each row's null flags are set when the row is added, and a
        // cell is read only when its flag says it was written.
        fresh.rows.reset(new char[(blockMask_ + 1) * stride_]);
        // Rows of one result tend to be alike: a quarter more than the last block took, so that
        // a block rarely grows (a grown vector copies all its texts).
        if (!blocks_.empty())
            textReserve_ = blocks_.back().text.size() + blocks_.back().text.size() / 4 + 64;
        fresh.text.reserve(textReserve_);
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
