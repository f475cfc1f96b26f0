// The body of a compact patch (everything after the KRX header and texts)
// expanded as it is decoded, into a KrxFileSink: no more of the KRX file is
// ever held than a piece, whatever its size, and no byte is written outside
// the room the header gives each area, nor twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "byte_stream.h"
#include "compact.h"
#include "format.h"

namespace krx {

// Where a body goes: size bytes of the KRX file from offset at.
struct BodyOut {
    KrxFileSink& sink;
    std::uint64_t at;
    std::uint64_t size;
};

// Form 2, the body whole in one frame made against old. The body's CRC-32,
// or nothing when the frame is damaged or not of the body's size.
std::optional<std::uint32_t> ExpandWholeBody(std::span<const std::uint8_t> frame,
                                             std::span<const std::uint8_t> old,
                                             const BodyOut& body);

// Form 3, the streams, read from in to its end: the records, their
// differences and their literals are decoded in step, and the bit area and
// the literal area written side by side as the records come. The body's
// CRC-32, or nothing when the streams are damaged or do not fit the header
// h and the body's size.
std::optional<std::uint32_t> ExpandModelledBody(ByteReader& in, const KrxHeader& h,
                                                std::span<const std::uint8_t> old,
                                                const BodyOut& body);

// The CRC-32 of A then B, from the CRC-32 of each and B's length.
std::uint32_t CrcCombine(std::uint32_t a, std::uint32_t b, std::uint64_t lengthB);

}  // namespace krx
