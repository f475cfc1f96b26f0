// The KRX 1.50 file layout: a packed 128-byte little-endian header, four
// length-prefixed texts, the bit area and the literal area. The header is
// always read and written as one 128-byte block and converted field by field,
// so nothing here depends on the compiler's struct packing or byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace krx {

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::size_t kMaxBlockSize = 256;    // the decoder's block buffer
inline constexpr std::size_t kMaxTextLen = 255;      // Label, Name1, Name2
inline constexpr std::size_t kMaxCommentLen = 2047;  // what the engine keeps of a comment
inline constexpr std::size_t kCreatorTextSize = 58;
// What the encoder writes unless told otherwise: blocks of this length, and
// a creator text of this name, then the engine's version (and zeros). The
// compact form predicts a header from them.
inline constexpr std::uint16_t kDefaultBlockSize = 4;
inline constexpr char kCreatorName[] = "libkrx ";

inline constexpr char kMagic[4] = {'K', 'R', 'X', '\0'};
inline constexpr char kVersion[6] = {'1', '.', '5', '0', '\0', '\0'};

// The two-bit block kinds of the bit area.
enum class BlockKind : std::uint8_t {
    Copy = 0,     // next len bytes of OLD at the OLD cursor
    Replace = 1,  // as Copy, with single bytes replaced from the literal area
    Jump = 2,     // len bytes of OLD from a stored 24-bit offset
    Literal = 3,  // next len bytes of the literal area
};

struct KrxHeader {
    char Magic[4];
    char Version[6];
    std::uint8_t LabelLen;
    std::uint32_t OldCrc;
    std::uint32_t Aux1;
    std::uint8_t Name1Len;
    std::uint32_t NewAccessTime;
    std::uint32_t SpareTime;
    std::uint32_t NewWriteTime;
    std::uint32_t NewCrc;
    std::uint32_t Aux2;
    std::uint8_t Name2Len;
    std::uint16_t BlockSize;
    std::uint32_t NewSize;
    std::uint32_t BitAreaSize;
    std::uint32_t BlockCount;
    std::uint32_t LiteralOffset;
    std::uint16_t CommentLen;
    std::uint32_t PasswordCrc;
    std::uint32_t Aux3;
    std::uint8_t AuxByte;
    char CreatorText[kCreatorTextSize];

    // Bytes of the four texts, which sit between the header and the bit area.
    std::uint64_t TextsSize() const {
        return std::uint64_t{LabelLen} + Name1Len + Name2Len + CommentLen;
    }
};

KrxHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> raw);
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const KrxHeader& header);

// The exact checks of an apply: "KRX" NUL, and "1.50" NUL.
bool HasExactMagic(const KrxHeader& header);
bool HasExactVersion(const KrxHeader& header);

// The header reader's looser magic test: the first bytes, read as a
// NUL-terminated text, equal "KRX" with ASCII letters folded.
bool HasMagicAnyCase(const KrxHeader& header);

// ASCII-only case-insensitive equality of two NUL-terminated texts.
bool EqualNoCase(const char* a, const char* b);

// The byte that scrambles a protected patch's bit area: the low byte of the
// password's KRX_StringHash. The empty password of an unprotected patch gives 0.
std::uint8_t ScrambleKey(const char* password);

// XORs every byte of a bit area with the key, so the same call scrambles and
// unscrambles.
void Scramble(std::span<std::uint8_t> area, std::uint8_t key);

}  // namespace krx
