/*
 * Tells a compact patch from a KRX file by handing its first bytes to the engine. It also maps the
 * engine statuses of a conversion to krx messages, each naming the file that status concerns.
 */
#include "compact_form.h"

#include <array>
#include <cstdio>

#include "cli.h"
#include "krx.h"

namespace krxtool {

bool IsCompactFile(const std::string& path) {
    std::array<unsigned char, 4> magic{};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened counts as not compact, and no error is reported here.
    if (file == nullptr) return false;
    // For a file shorter than four bytes, only as many bytes as were read are passed to the
    // engine.
    const std::size_t n = std::fread(magic.data(), 1, magic.size(), file);
    std::fclose(file);
    return KRX_IsCompactPatch(magic.data(), n) == 1;
}

int ConversionFailure(std::string_view what, std::int16_t status, const ConversionFiles& f) {
    const auto fail = [&](const std::string& path, const std::string& reason) {
        return Fail(what, path, reason + " (status " + std::to_string(status) + ")");
    };
    const auto unreadable = [](const std::string& file) {
        const int error = ReadError(file);
        // A ReadError of 0 leaves no system text to show, so a plain one is used instead.
        return error != 0 ? cli::ErrorText(error) : std::string("cannot be opened");
    };
    switch (status) {
        case KRX_CANT_OPEN_KRX:
            return fail(f.input, unreadable(f.input));
        case KRX_INVALID_KRX:
            return fail(f.input, "not of the expected kind of patch, or damaged");
        case KRX_BAD_VERSION:
            return fail(f.input, "a version of its format that this krx does not know");
        case KRX_CANT_OPEN_OLD:
            return fail(f.old, unreadable(f.old));
        case KRX_INCORRECT_OLD:
            return fail(f.old, "not the file this patch was made from (CRC-32 differs)");
        case KRX_SAME_FILE:
            return fail(f.output, "it is one of the input files");
        case KRX_CANT_CREATE_NEW:
            return fail(f.output, "cannot be written");
        default:
            return fail(f.input, KRX_ErrorText(status));
    }
}

}  // namespace krxtool
