// The body of a patch: block records as bits (least significant bit of each
// byte first, the kind's high bit first) and the literal bytes they take, in
// block order.
#include <algorithm>

#include "encoder.h"

namespace krx {

BodyWriter::BodyWriter(Bytes oldData, Bytes newData, std::uint16_t blockSize)
    : old_(oldData), new_(newData), blockSize_(blockSize) {}

void BodyWriter::PutBit(unsigned bit) {
    if ((bitCount_ & 7) == 0) bits_.push_back(0);
    bits_.back() = static_cast<std::uint8_t>(bits_.back() | (bit & 1u) << (bitCount_ & 7));
    ++bitCount_;
}

void BodyWriter::PutKind(BlockKind kind) {
    const auto k = static_cast<unsigned>(kind);
    PutBit(k >> 1);
    PutBit(k);
}

void BodyWriter::Add(const BlockRecord& record) {
    const std::size_t len = std::min<std::uint64_t>(blockSize_, new_.size() - produced_);
    const std::uint8_t* target = new_.data() + produced_;
    PutKind(record.kind);
    switch (record.kind) {
        case BlockKind::Copy:
            break;
        case BlockKind::Replace:
            // One bit per byte: 1 keeps the OLD byte, 0 takes the next literal.
            for (std::size_t j = 0; j < len; ++j) {
                const bool same = old_[record.oldPos + j] == target[j];
                PutBit(same ? 1 : 0);
                if (!same) literals_.push_back(target[j]);
            }
            break;
        case BlockKind::Jump:
            for (const std::uint8_t byte :
                 EncodeJumpOffset(static_cast<std::uint32_t>(record.oldPos))) {
                for (unsigned k = 0; k < 8; ++k) PutBit(static_cast<unsigned>(byte >> k));
            }
            break;
        case BlockKind::Literal:
            literals_.insert(literals_.end(), target, target + len);
            break;
    }
    produced_ += len;
    ++blocks_;
}

void BodyWriter::Finish() {
    PutKind(BlockKind::Copy);
    ++blocks_;
}

}  // namespace krx
