// The body of a patch: the records' bits (records.h) and the literal bytes
// they take, in block order.
#include <algorithm>

#include "encoder.h"

namespace krx {

BodyWriter::BodyWriter(Bytes oldData, Bytes newData, std::uint16_t blockSize)
    : old_(oldData), new_(newData), blockSize_(blockSize) {}

void BodyWriter::Add(const BlockRecord& record) {
    const auto len =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize_, new_.size() - produced_));
    const std::uint8_t* target = new_.data() + produced_;
    Record r{};
    r.kind = record.kind;
    switch (record.kind) {
        case BlockKind::Copy:
            break;
        case BlockKind::Replace:
            // A byte that differs from OLD's is taken from the literals.
            for (std::uint32_t j = 0; j < len; ++j) {
                r.keep[j / 64] |= std::uint64_t{old_[record.oldPos + j] == target[j]} << (j % 64);
            }
            ForEachReplaced(r, len, [&](std::uint32_t j) { literals_.push_back(target[j]); });
            break;
        case BlockKind::Jump:
            r.jumpTo = static_cast<std::uint32_t>(record.oldPos);
            break;
        case BlockKind::Literal:
            literals_.insert(literals_.end(), target, target + len);
            break;
    }
    (void)WriteRecord(packer_, r, len);
    produced_ += len;
    ++blocks_;
}

void BodyWriter::Finish() {
    (void)WriteRecord(packer_, Record{}, 0);
    (void)packer_.Finish();
    ++blocks_;
}

}  // namespace krx
