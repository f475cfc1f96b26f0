/*
 * Gives each fuzz process one private temporary directory, made by the first call to Get and
 * removed with its contents when that static is destroyed at exit. The file helpers write, read
 * and remove inputs inside it. Writing aborts on any stream failure, while reading and removal
 * swallow errors.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fuzz {

namespace fs = std::filesystem;

const ScratchDir& ScratchDir::Get() {
    static const ScratchDir dir;
    return dir;
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "trevik-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable string handed
    // over through data().
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz: cannot make a scratch directory");
        std::abort();
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, Bytes bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the check also catches a failure to flush the buffered bytes.
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, so both iterators are at end and the
    // result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace fuzz
