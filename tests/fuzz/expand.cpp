// Expanding a compact patch against an OLD: any input must be refused
// cleanly or give a KRX file of the size the compact patch names, never
// read out of bounds. The input is [OLD length, 2 bytes little-endian][OLD]
// [compact patch].
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input_reader.h"
#include "krx.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

// Larger block counts make every run slow, not any different.
constexpr std::uint32_t kMaxBlockCount = 1u << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in({data, size});
    const auto old = in.Take(in.Length16());
    const auto compact = in.Rest();
    KrxCompactInfo info{};
    info.StructSize = sizeof info;
    const bool known = KRX_ReadCompactInfo(compact.data(), compact.size(), &info) == 1;
    if (known && info.Patch.BlockCount > kMaxBlockCount) return 0;

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    const std::string oldPath = dir / "expand.old";
    fuzz::WriteFile(oldPath, old);

    // The room a kit would make for the KRX file; what a damaged patch claims
    // is bounded here only to keep runs quick.
    std::vector<std::uint8_t> out(known ? std::min<std::uint64_t>(info.KrxSize, 1u << 24) : 0);
    std::size_t length = 0;
    const std::int16_t status = KRX_ExpandPatchToMemory(
        oldPath.c_str(), compact.data(), compact.size(), out.data(), out.size(), &length, 0);
    if (status == KRX_OK) {
        fuzz::Require(known, "an expanded patch reports itself");
        fuzz::Require(length == info.KrxSize, "the KRX file has the size the compact patch names");
    }
    // Into a file, through the file's own writer, the same patch must come
    // to the same verdict and the same bytes.
    if (known && out.size() == info.KrxSize) {
        const std::string compactPath = dir / "expand.krz", krxPath = dir / "expand.krx";
        fuzz::WriteFile(compactPath, compact);
        fuzz::RemoveFile(krxPath);
        const std::int16_t fileStatus =
            KRX_ExpandPatch(oldPath.c_str(), compactPath.c_str(), krxPath.c_str(), 0);
        fuzz::Require(fileStatus == status, "a file and a buffer expand alike");
        if (status == KRX_OK) {
            const std::vector<std::uint8_t> file = fuzz::ReadFile(krxPath);
            fuzz::Require(std::equal(file.begin(), file.end(), out.begin(), out.begin() + length),
                          "a file and a buffer hold the same KRX file");
        }
    }
    KRX_ExpandPatchToMemory(nullptr, compact.data(), compact.size(), out.data(), out.size(),
                            &length, KRX_EXPAND_HEAD_ONLY);
    return 0;
}
