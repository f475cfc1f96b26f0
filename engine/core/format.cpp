#include "format.h"

#include <cstring>

#include "byte_stream.h"
#include "krx.h"

namespace krx {
namespace {

// The header's fields in order, one list for both directions (Io is a
// ByteReader or a ByteWriter), so that offsets follow from the field sizes
// instead of being written out twice.
template <typename Io, typename Header>
void Fields(Io& io, Header& h) {
    io.Field(h.Magic);
    io.Field(h.Version);
    io.Field(h.LabelLen);
    io.Field(h.OldCrc);
    io.Field(h.Aux1);
    io.Field(h.Name1Len);
    io.Field(h.NewAccessTime);
    io.Field(h.SpareTime);
    io.Field(h.NewWriteTime);
    io.Field(h.NewCrc);
    io.Field(h.Aux2);
    io.Field(h.Name2Len);
    io.Field(h.BlockSize);
    io.Field(h.NewSize);
    io.Field(h.BitAreaSize);
    io.Field(h.BlockCount);
    io.Field(h.LiteralOffset);
    io.Field(h.CommentLen);
    io.Field(h.PasswordCrc);
    io.Field(h.Aux3);
    io.Field(h.AuxByte);
    io.Field(h.CreatorText);
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

KrxHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> raw) {
    KrxHeader h{};
    ByteReader in(raw);
    Fields(in, h);
    return h;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const KrxHeader& header) {
    ByteWriter out;
    Fields(out, header);
    return out.Record<kHeaderSize>();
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
