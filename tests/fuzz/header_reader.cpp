// KRX_ReadHead on arbitrary file bytes. Whatever the file holds, the reader
// must keep to its contract: every text it fills is NUL-terminated within its
// field, and a refusal leaves the caller's record exactly as it was.
#include <cstdint>
#include <cstring>

#include "krx.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchDir::Get() / "head.krx";
    fuzz::WriteFile(path, {data, size});

    // No text of the caller's record starts out terminated, so any text the
    // reader leaves unterminated shows.
    KrxHeaderInfo info;
    std::memset(&info, 0xFF, sizeof info);
    const KrxHeaderInfo before = info;

    switch (KRX_ReadHead(path.c_str(), &info)) {
        case 1:
            fuzz::Require(Terminated(info.Version) && Terminated(info.Label) &&
                              Terminated(info.Name1) && Terminated(info.Name2) &&
                              Terminated(info.Comment),
                          "a supported file's texts are terminated");
            fuzz::Require(info.HasPassword <= 1, "HasPassword is 0 or 1");
            break;
        case -2:
            fuzz::Require(Terminated(info.Version), "another version's Version is terminated");
            break;
        case -1:
            fuzz::Require(std::memcmp(&info, &before, sizeof info) == 0,
                          "a file without the magic leaves the record alone");
            break;
        default:
            fuzz::Require(false, "a file that is there reads as 1, -1 or -2");
    }
    return 0;
}
