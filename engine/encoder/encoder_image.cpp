// The patch image: header, texts, the scrambled bit area and the literals,
// laid out so that the literal area follows the bit area and ends the file.
#include <cstring>
#include <limits>

#include "crc.h"
#include "encoder.h"
#include "krx.h"

namespace krx {
namespace {

// Names the writer, this library, and its version (the project's, from
// CMake) in every patch; nobody reads it back.
constexpr char kEngineVersion[] = KRX_VERSION;
constexpr std::size_t kCreatorNameLen = sizeof kCreatorName - 1;
static_assert(kCreatorNameLen + sizeof kEngineVersion <= kCreatorTextSize);

// The engine keeps at most this many password characters, so a longer
// password could never be given back to it exactly.
constexpr std::size_t kMaxPasswordLen = 127;

constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();

void Append(std::vector<std::uint8_t>& image, std::string_view text) {
    image.insert(image.end(), text.begin(), text.end());
}

KrxHeader MakeHeader(Bytes oldData, Bytes newData, const EncodeSettings& s,
                     const BodyWriter& body) {
    KrxHeader h{};
    std::memcpy(h.Magic, kMagic, sizeof kMagic);
    std::memcpy(h.Version, kVersion, sizeof kVersion);
    h.LabelLen = static_cast<std::uint8_t>(s.label.size());
    h.Name1Len = h.Name2Len = static_cast<std::uint8_t>(s.name.size());
    h.CommentLen = static_cast<std::uint16_t>(s.comment.size());
    h.OldCrc = Crc32(0, oldData);
    h.NewCrc = Crc32(0, newData);
    h.NewAccessTime = s.accessTime;
    h.NewWriteTime = s.writeTime;
    h.BlockSize = s.blockSize;
    h.NewSize = static_cast<std::uint32_t>(newData.size());
    h.BitAreaSize = static_cast<std::uint32_t>(body.Bits().size());
    h.BlockCount = static_cast<std::uint32_t>(body.BlockCount());
    h.LiteralOffset = static_cast<std::uint32_t>(kHeaderSize + h.TextsSize() + h.BitAreaSize);
    h.PasswordCrc = KRX_StringCrc(s.password.c_str());
    std::memcpy(h.CreatorText, kCreatorName, kCreatorNameLen);
    std::memcpy(h.CreatorText + kCreatorNameLen, kEngineVersion, sizeof kEngineVersion);
    return h;
}

// Every count the header stores in 32 bits must fit: with NEW just under
// 4 GiB and one-byte blocks the block count alone would not.
bool FitsHeader(const EncodeSettings& s, const BodyWriter& body) {
    const std::uint64_t texts = s.label.size() + 2 * s.name.size() + s.comment.size();
    return body.BlockCount() <= kMaxField && kHeaderSize + texts + body.Bits().size() <= kMaxField;
}

}  // namespace

std::int16_t CheckSettings(const EncodeSettings& s) {
    if (s.blockSize < 1 || s.blockSize > kMaxBlockSize) return KRX_MAKE_BAD_BLOCK_SIZE;
    if (s.label.size() > kMaxTextLen) return KRX_MAKE_LABEL_TOO_LONG;
    if (s.name.size() > kMaxTextLen) return KRX_MAKE_NAME_TOO_LONG;
    if (s.comment.size() > kMaxCommentLen) return KRX_MAKE_COMMENT_TOO_LONG;
    // A PasswordCrc of 0 means "no password" to the engine, which would then
    // read the scrambled bit area unscrambled; an embedded NUL would cut the
    // password short when it is handed to the engine.
    const bool fits =
        s.password.size() <= kMaxPasswordLen && s.password.find('\0') == std::string::npos;
    if (!fits || (!s.password.empty() && KRX_StringCrc(s.password.c_str()) == 0)) {
        return KRX_MAKE_BAD_PASSWORD;
    }
    return KRX_MAKE_OK;
}

std::int16_t EncodePatch(Bytes oldData, Bytes newData, const EncodeSettings& settings,
                         std::vector<std::uint8_t>& image) {
    if (const std::int16_t status = CheckSettings(settings); status != KRX_MAKE_OK) return status;
    if (newData.size() > kMaxField) return KRX_MAKE_NEW_TOO_LARGE;

    BodyWriter body(oldData, newData, settings.blockSize);
    ChooseBlocks(oldData, newData, settings.blockSize, body, settings.progress);
    if (!FitsHeader(settings, body)) return KRX_MAKE_NEW_TOO_LARGE;

    const KrxHeader header = MakeHeader(oldData, newData, settings, body);
    const auto raw = EncodeHeader(header);
    image.clear();
    image.reserve(header.LiteralOffset + body.Literals().size());
    image.insert(image.end(), raw.begin(), raw.end());
    Append(image, settings.label);
    Append(image, settings.name);
    Append(image, settings.name);
    Append(image, settings.comment);
    image.insert(image.end(), body.Bits().begin(), body.Bits().end());
    Scramble(std::span(image).last(body.Bits().size()), ScrambleKey(settings.password.c_str()));
    image.insert(image.end(), body.Literals().begin(), body.Literals().end());

    if (!VerifyPatchImage(image, oldData, newData, settings.password)) {
        return KRX_MAKE_VERIFY_FAILED;
    }
    return KRX_MAKE_OK;
}

}  // namespace krx
