#include "format.h"

#include <cstring>
#include <type_traits>

#include "krx.h"

namespace krx {
namespace {

// Walks the packed header in field order, so that offsets follow from the
// field sizes instead of being written out twice.
class HeaderReader {
  public:
    explicit HeaderReader(std::span<const std::uint8_t, kHeaderSize> raw) : raw_(raw) {}
    std::uint8_t U8() { return raw_[pos_++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | std::uint32_t{U16()} << 16;
    }
    void Bytes(char* dst, std::size_t n) {
        std::memcpy(dst, raw_.data() + pos_, n);
        pos_ += n;
    }

  private:
    std::span<const std::uint8_t, kHeaderSize> raw_;
    std::size_t pos_ = 0;
};

class HeaderWriter {
  public:
    void U8(std::uint8_t v) { raw_[pos_++] = v; }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void Bytes(const char* src, std::size_t n) {
        std::memcpy(raw_.data() + pos_, src, n);
        pos_ += n;
    }
    std::array<std::uint8_t, kHeaderSize> Done() const { return raw_; }

  private:
    std::array<std::uint8_t, kHeaderSize> raw_{};
    std::size_t pos_ = 0;
};

// One field list serves both directions: Io is a HeaderReader or HeaderWriter.
template <typename Io, typename Header>
void Fields(Io& io, Header& h) {
    auto u8 = [&](auto& f) {
        if constexpr (std::is_const_v<Header>)
            io.U8(f);
        else
            f = io.U8();
    };
    auto u16 = [&](auto& f) {
        if constexpr (std::is_const_v<Header>)
            io.U16(f);
        else
            f = io.U16();
    };
    auto u32 = [&](auto& f) {
        if constexpr (std::is_const_v<Header>)
            io.U32(f);
        else
            f = io.U32();
    };
    io.Bytes(h.Magic, sizeof h.Magic);
    io.Bytes(h.Version, sizeof h.Version);
    u8(h.LabelLen);
    u32(h.OldCrc);
    u32(h.Aux1);
    u8(h.Name1Len);
    u32(h.NewAccessTime);
    u32(h.SpareTime);
    u32(h.NewWriteTime);
    u32(h.NewCrc);
    u32(h.Aux2);
    u8(h.Name2Len);
    u16(h.BlockSize);
    u32(h.NewSize);
    u32(h.BitAreaSize);
    u32(h.BlockCount);
    u32(h.LiteralOffset);
    u16(h.CommentLen);
    u32(h.PasswordCrc);
    u32(h.Aux3);
    u8(h.AuxByte);
    io.Bytes(h.CreatorText, sizeof h.CreatorText);
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

KrxHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> raw) {
    KrxHeader h{};
    HeaderReader in(raw);
    Fields(in, h);
    return h;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const KrxHeader& header) {
    HeaderWriter out;
    Fields(out, header);
    return out.Done();
}

bool HasExactMagic(const KrxHeader& header) {
    return std::memcmp(header.Magic, kMagic, sizeof kMagic) == 0;
}

bool HasExactVersion(const KrxHeader& header) {
    // "1.50" and its NUL; whatever follows the NUL is not part of the text.
    return std::memcmp(header.Version, kVersion, 5) == 0;
}

bool HasMagicAnyCase(const KrxHeader& header) {
    const char* m = header.Magic;
    return FoldAscii(m[0]) == 'K' && FoldAscii(m[1]) == 'R' && FoldAscii(m[2]) == 'X' &&
           m[3] == '\0';
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    }
    return *a == *b;
}

std::uint8_t ScrambleKey(const char* password) {
    return static_cast<std::uint8_t>(KRX_StringHash(password) & 0xFFu);
}

void Scramble(std::span<std::uint8_t> area, std::uint8_t key) {
    if (key == 0) return;
    for (std::uint8_t& byte : area) byte ^= key;
}

}  // namespace krx
