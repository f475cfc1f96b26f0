#include "compact_expand.h"

#include <algorithm>
#include <optional>

#include "compact_model.h"
#include "compact_streams.h"
#include "crc.h"
#include "zstd_frame.h"

namespace krx {
namespace {

// The CRC-32 of A then B, from the CRC-32 of each and B's length (as
// zlib's crc32_combine): the two areas of a body are made side by side, and
// the file's CRC is wanted in file order. A's CRC is carried across B's
// length by a multiplication with x^(8 * length) modulo the polynomial.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected: bit 31 is x^0

std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

}  // namespace

std::uint32_t CrcCombine(std::uint32_t a, std::uint32_t b, std::uint64_t lengthB) {
    std::uint32_t shift = 1u << 31;   // x^0
    std::uint32_t square = 1u << 23;  // x^8, one byte
    for (; lengthB != 0; lengthB >>= 1) {
        if ((lengthB & 1) != 0) shift = MultiplyModP(shift, square);
        square = MultiplyModP(square, square);
    }
    return MultiplyModP(shift, a) ^ b;
}

namespace {

// One stretch of the KRX file, from its offset on, with the room the header
// gives it: its bytes are gathered into pieces for the sink, and the CRC
// taken as they go. A put that would pass the room is refused, so a damaged
// patch cannot make the file grow past the size it claims.
class Run {
  public:
    Run(KrxFileSink& sink, std::uint64_t at, std::uint64_t room)
        : sink_(sink), at_(at), room_(room), piece_(kPiece) {}

    bool Byte(std::uint8_t byte) {
        if (room_ == 0) return false;
        --room_;
        piece_[used_++] = byte;
        if (used_ == piece_.size()) Flush();
        return true;
    }
    bool Bytes(ByteSpan bytes) {
        if (bytes.size() > room_) return false;
        room_ -= bytes.size();
        if (used_ == 0 && bytes.size() >= piece_.size()) {
            Send(bytes);
            return true;
        }
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), piece_.size() - used_);
            std::copy_n(bytes.begin(), n, piece_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ += n;
            bytes = bytes.subspan(n);
            if (used_ == piece_.size()) Flush();
        }
        return true;
    }
    // Sends what is gathered; Size() and Crc() then cover the whole run.
    void Flush() {
        if (used_ == 0) return;
        Send({piece_.data(), used_});
        used_ = 0;
    }
    std::uint64_t Size() const { return size_ + used_; }
    std::uint32_t Crc() const { return crc_; }

  private:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;

    void Send(ByteSpan bytes) {
        crc_ = Crc32(crc_, bytes);
        sink_.Put(at_, bytes);
        at_ += bytes.size();
        size_ += bytes.size();
    }

    KrxFileSink& sink_;
    std::uint64_t at_, room_;
    std::vector<std::uint8_t> piece_;
    std::size_t used_ = 0;
    std::uint64_t size_ = 0;  // sent
    std::uint32_t crc_ = 0;   // of what was sent
};

// The bit area's bytes go out through its run.
struct RunSink {
    Run& run;
    bool operator()(std::uint8_t byte) const { return run.Byte(byte); }
};
using RunBits = BitPacker<RunSink>;

// The bytes of literal records: as they are in the patch, or in a frame
// made against OLD.
class LiteralSource {
  public:
    bool Open(ByteReader& in, const KrxHeader& h, ByteSpan old) {
        const std::uint64_t tag = in.Varint();
        const std::uint64_t size = tag / 2;
        const bool framed = tag % 2 != 0;
        const std::uint64_t frameSize = framed ? in.Varint() : 0;
        if (!in.ok() || size > MaxStreamSize(h, Literals)) return false;
        if (!framed) {
            raw_ = ByteReader(in.Bytes(size));
            return in.ok();
        }
        const ByteSpan frame = in.Bytes(frameSize);
        if (!in.ok() || size == 0) return false;
        frame_.emplace(frame, old, size);
        return frame_->ok() && frame_->Size() == size;
    }
    ByteSpan Read(std::size_t n) { return frame_ ? frame_->Read(n) : raw_.Bytes(n); }
    bool ok() const { return frame_ ? frame_->ok() : raw_.ok(); }
    bool Finished() { return frame_ ? frame_->Finished() : raw_.ok() && raw_.Left() == 0; }

  private:
    ByteReader raw_{{}};
    std::optional<FrameReader> frame_;
};

// The differences of the replaced bytes: coded with the records' model, or
// in a frame of their own (an empty one when there are none).
class DiffSource {
  public:
    DiffSource(std::uint64_t tag, ByteSpan bytes, const KrxHeader& h, ByteSpan old) {
        if (tag % 2 == 0) {
            coded_.emplace(h, bytes, old);
        } else if (!bytes.empty()) {
            frame_.emplace(bytes, ByteSpan{}, MaxStreamSize(h, Diffs));
            ok_ = frame_->ok() && frame_->Size() != 0;
        }
    }
    std::uint8_t Next(std::uint64_t newPos, std::uint64_t oldPos) {
        if (coded_) return coded_->Next(newPos, oldPos);
        const ByteSpan byte = frame_ && ok_ ? frame_->Read(1) : ByteSpan{};
        if (byte.empty()) {
            ok_ = false;
            return 0;
        }
        return byte[0];
    }
    // True when every difference has been taken, and no more were there.
    bool Finished() {
        if (coded_) return !coded_->Damaged();
        return ok_ && (!frame_ || frame_->Finished());
    }

  private:
    std::optional<DiffDecoder> coded_;
    std::optional<FrameReader> frame_;
    bool ok_ = true;
};

// One record into the bit area and the literal area; false when it does not
// fit the header (a jump out of the 24-bit range, an area overrun) or its
// literals run short.
bool PutRecord(DecodedRecord& d, ByteSpan old, RunBits& bits, Run& literalArea,
               LiteralSource& literals, DiffSource& diffs) {
    Record& r = d.record;
    if (r.kind == BlockKind::Jump) {
        if (d.cursor >= kMaxJumpOffset) return false;
        r.jumpTo = static_cast<std::uint32_t>(d.cursor);
    }
    if (!WriteRecord(bits, r, d.len)) return false;
    bool ok = true;
    // A literal record without a source takes its bytes as they are; one
    // with a source is measured from it as a replace record whose bytes are
    // all replaced; a replace record's replaced bytes are measured from its
    // source or the cursor, or taken as they are.
    if (r.kind == BlockKind::Literal && TravelsAsIs(r.kind, d.source)) {
        const ByteSpan bytes = literals.Read(d.len);
        ok = literals.ok() && literalArea.Bytes(bytes);
    } else if (r.kind == BlockKind::Replace || r.kind == BlockKind::Literal) {
        const std::uint64_t base = MeasuredFrom(d.source, d.cursor);
        ForEachReplaced(r, d.len, [&](std::uint32_t j) {
            std::uint8_t byte = 0;
            if (d.source == kAsLiteral) {
                const ByteSpan one = literals.Read(1);
                ok = ok && literals.ok();
                if (ok) byte = one[0];
            } else {
                const std::uint64_t oldPos = base + j;
                const std::uint8_t oldByte = OldAt(old, oldPos);
                byte = static_cast<std::uint8_t>(diffs.Next(d.start + j, oldPos) + oldByte);
            }
            ok = ok && literalArea.Byte(byte);
        });
    }
    return ok;
}

}  // namespace

// Form 2: the body is the frame's content.
std::optional<std::uint32_t> ExpandWholeBody(ByteSpan frame, ByteSpan old, const BodyOut& body) {
    if (body.size == 0) return frame.empty() ? std::optional<std::uint32_t>(0) : std::nullopt;
    FrameReader reader(frame, old, body.size);
    if (!reader.ok() || reader.Size() != body.size) return std::nullopt;
    Run run(body.sink, body.at, body.size);
    for (std::uint64_t left = body.size; left > 0;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, FrameReader::kMaxPiece));
        const ByteSpan piece = reader.Read(n);
        if (!reader.ok() || !run.Bytes(piece)) return std::nullopt;
        left -= n;
    }
    run.Flush();
    if (!reader.Finished()) return std::nullopt;
    return run.Crc();
}

// Form 3: literals, differences, then the records to the end, decoded in
// step, the body's two areas written as the records come.
std::optional<std::uint32_t> ExpandModelledBody(ByteReader& in, const KrxHeader& h, ByteSpan old,
                                                const BodyOut& body) {
    LiteralSource literals;
    if (!literals.Open(in, h, old)) return std::nullopt;
    const std::uint64_t diffsTag = in.Varint();
    const ByteSpan diffBytes = in.Bytes(diffsTag / 2);
    const ByteSpan recordBytes = in.Bytes(in.Left());
    if (!in.ok() || h.BlockSize == 0 || h.BlockSize > kMaxBlockSize || h.BitAreaSize > body.size) {
        return std::nullopt;
    }
    DiffSource diffs(diffsTag, diffBytes, h, old);
    Run bitArea(body.sink, body.at, h.BitAreaSize);
    Run literalArea(body.sink, body.at + h.BitAreaSize, body.size - h.BitAreaSize);
    RunBits bits(RunSink{bitArea});
    RecordDecoder records(h, recordBytes, old);
    for (DecodedRecord r{}; records.Next(r);) {
        if (!PutRecord(r, old, bits, literalArea, literals, diffs)) return std::nullopt;
    }
    if (records.Damaged() || !bits.Finish() || !diffs.Finished() || !literals.Finished()) {
        return std::nullopt;
    }
    bitArea.Flush();
    literalArea.Flush();
    if (bitArea.Size() != h.BitAreaSize || literalArea.Size() != body.size - h.BitAreaSize) {
        return std::nullopt;
    }
    return CrcCombine(bitArea.Crc(), literalArea.Crc(), literalArea.Size());
}

}  // namespace krx
