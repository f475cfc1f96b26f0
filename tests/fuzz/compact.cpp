// Compacting an arbitrary KRX file against its OLD, then expanding: whatever
// the header holds (counts the records do not give, texts and times of any
// kind, a creator not the encoder's), a file that compacts must expand to
// itself byte for byte, and its header and texts alone must come out
// without OLD as they are in the file. The input is [OLD length, 2 bytes
// little-endian][OLD][KRX file]; the apply target's seeds serve.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "input_reader.h"
#include "krx.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

constexpr std::size_t kHeaderSize = 128;

// The KRX header and texts of a file that holds them all.
std::size_t HeadSize(std::span<const std::uint8_t> krxFile) {
    KrxPatchInfo info{};
    info.StructSize = sizeof info;
    KRX_ReadPatchInfoFromMemory(krxFile.data(), krxFile.size(), &info);
    return kHeaderSize + info.LabelLen + info.Name1Len + info.Name2Len + info.CommentLen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in({data, size});
    const auto old = in.Take(in.Length16());
    const auto krxFile = in.Rest();

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    const std::string oldPath = dir / "compact.old", krxPath = dir / "compact.krx";
    const std::string compactPath = dir / "compact.krz", backPath = dir / "compact.back";
    fuzz::WriteFile(oldPath, old);
    fuzz::WriteFile(krxPath, krxFile);
    fuzz::RemoveFile(compactPath);
    if (KRX_CompactPatch(oldPath.c_str(), krxPath.c_str(), compactPath.c_str()) != KRX_OK) {
        return 0;
    }
    fuzz::RemoveFile(backPath);
    fuzz::Require(
        KRX_ExpandPatch(oldPath.c_str(), compactPath.c_str(), backPath.c_str(), 0) == KRX_OK,
        "a compacted file expands against its OLD");
    const std::vector<std::uint8_t> back = fuzz::ReadFile(backPath);
    fuzz::Require(std::ranges::equal(back, krxFile), "the expansion is the file compacted");

    fuzz::RemoveFile(backPath);
    fuzz::Require(KRX_ExpandPatch(nullptr, compactPath.c_str(), backPath.c_str(),
                                  KRX_EXPAND_HEAD_ONLY) == KRX_OK,
                  "a compacted file gives its header alone");
    const std::vector<std::uint8_t> head = fuzz::ReadFile(backPath);
    fuzz::Require(std::ranges::equal(head, krxFile.first(HeadSize(krxFile))),
                  "the header alone is the file's header and texts");
    return 0;
}
