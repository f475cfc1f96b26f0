// Runs a fuzz target's entry point once on each input, without libFuzzer, so
// the ordinary build replays the seed corpus and every input that once
// failed. Arguments are files or folders of files, taken in name order. A
// folder that is not there is skipped: a target with no regressions yet has
// none. Replaying nothing at all fails, since then the test proves nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& where) {
    std::error_code ec;
    if (fs::is_regular_file(where, ec)) return {where};
    std::vector<fs::path> files;
    if (!fs::is_directory(where, ec)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(where, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : InputsIn(argv[i])) {
            std::fprintf(stderr, "replaying %s\n", file.c_str());
            const std::vector<std::uint8_t> bytes = fuzz::ReadFile(file.string());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
