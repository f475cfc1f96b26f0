// Diff, then apply: KRX_MakePatch on arbitrary OLD and NEW files must write a
// patch, and KRX_PatchFile must rebuild NEW from it byte for byte; the
// patch's compact form must expand against OLD to the patch byte for byte. The input
// is [block size - 1][flags][OLD length, 2 bytes little-endian][OLD][NEW];
// flag bit 0 protects the patch with a password.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input_reader.h"
#include "krx.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

constexpr const char* kPassword = "fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in({data, size});
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.BlockSize = static_cast<std::uint16_t>(in.Byte() + 1);
    const bool protect = (in.Byte() & 1) != 0;
    options.Password = protect ? kPassword : nullptr;
    const auto old = in.Take(in.Length16());
    const auto next = in.Rest();

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    const std::string oldPath = dir / "trip.old";
    const std::string newPath = dir / "trip.new";
    const std::string patchPath = dir / "trip.krx";
    const std::string rebuiltPath = dir / "trip.rebuilt";
    fuzz::WriteFile(oldPath, old);
    fuzz::WriteFile(newPath, next);
    fuzz::RemoveFile(patchPath);
    fuzz::RemoveFile(rebuiltPath);

    const std::int16_t made =
        KRX_MakePatch(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &options);
    if (made != KRX_MAKE_OK) std::fprintf(stderr, "make: %s\n", KRX_MakeErrorText(made));
    fuzz::Require(made == KRX_MAKE_OK, "a patch is made for any small OLD and NEW");

    KRX_SetPassword(protect ? kPassword : "");
    const std::int16_t applied =
        KRX_PatchFile(patchPath.c_str(), oldPath.c_str(), rebuiltPath.c_str());
    if (applied != KRX_OK) std::fprintf(stderr, "apply: %s\n", KRX_ErrorText(applied));
    fuzz::Require(applied == KRX_OK, "the patch applies to the OLD it was made from");

    const std::vector<std::uint8_t> rebuilt = fuzz::ReadFile(rebuiltPath);
    fuzz::Require(std::equal(rebuilt.begin(), rebuilt.end(), next.begin(), next.end()),
                  "the apply rebuilds NEW byte for byte");

    // The compact form of the patch expands against OLD to the same file.
    const std::string compactPath = dir / "trip.krz";
    const std::string expandedPath = dir / "trip.expanded";
    fuzz::RemoveFile(compactPath);
    fuzz::RemoveFile(expandedPath);
    fuzz::Require(
        KRX_CompactPatch(oldPath.c_str(), patchPath.c_str(), compactPath.c_str()) == KRX_OK,
        "a patch made from OLD is compacted against it");
    fuzz::Require(
        KRX_ExpandPatch(oldPath.c_str(), compactPath.c_str(), expandedPath.c_str(), 0) == KRX_OK,
        "a compact patch expands against its OLD");
    fuzz::Require(fuzz::ReadFile(expandedPath) == fuzz::ReadFile(patchPath),
                  "the expansion is the KRX file byte for byte");
    return 0;
}
