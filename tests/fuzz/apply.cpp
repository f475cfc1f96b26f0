// KRX_PatchFile on arbitrary patch and OLD files. The input is
// [OLD length, 2 bytes little-endian][OLD][patch]. Whatever the bytes, the
// apply must end with one of its status codes: no crash, leak or hang.
#include <cstdint>
#include <cstring>

#include "input_reader.h"
#include "krx.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

// The password of the seed corpus's protected patches: with it set, a
// protected patch gets past the password check and its scrambled bit area
// is decoded as well.
constexpr const char* kPassword = "fuzz";

bool IsStatus(std::int16_t status) {
    return status >= KRX_OK && status <= KRX_WRONG_PASSWORD && status != 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in({data, size});
    const auto old = in.Take(in.Length16());
    const auto patch = in.Rest();

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    const std::string patchPath = dir / "apply.krx";
    const std::string oldPath = dir / "apply.old";
    const std::string newPath = dir / "apply.new";
    fuzz::WriteFile(patchPath, patch);
    fuzz::WriteFile(oldPath, old);
    // The engine's module state is set anew for every input, so no input
    // depends on the ones before it: an earlier NEW would make this one
    // "already patched", and an unprotected patch clears the password.
    fuzz::RemoveFile(newPath);
    KRX_SetPassword(kPassword);

    const std::int16_t status = KRX_PatchFile(patchPath.c_str(), oldPath.c_str(), newPath.c_str());
    fuzz::Require(IsStatus(status), "the apply returns one of its status codes");
    fuzz::Require(std::strcmp(KRX_LastErrorText(), KRX_ErrorText(status)) == 0,
                  "the last status is the one returned");
    return 0;
}
