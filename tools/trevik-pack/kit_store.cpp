#include "kit_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "payload_reader.h"
#include "payload_store.h"
#include "stdio_file.h"

namespace pack {
namespace {

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The whole kit in memory: kits are a program and a few patches, small
// enough that one buffer keeps the writing simple.
std::vector<std::uint8_t> Assemble(const std::vector<std::uint8_t>& program,
                                   const std::vector<Resource>& resources) {
    std::vector<std::uint8_t> kit = program;
    std::vector<std::uint8_t> directory;
    for (const Resource& resource : resources) {
        payload::Entry entry;
        entry.type = resource.type;
        entry.id = resource.id;
        entry.offset = kit.size();
        entry.storedSize = entry.size = resource.bytes.size();
        entry.checksum = payload::Checksum(resource.bytes);
        entry.encoding = static_cast<std::uint16_t>(payload::Encoding::Raw);
        Append(kit, resource.bytes);
        Append(directory, payload::EncodeEntry(entry));
    }
    payload::Trailer trailer;
    trailer.count = static_cast<std::uint32_t>(resources.size());
    trailer.storeStart = program.size();
    trailer.directoryOffset = kit.size();
    trailer.directoryChecksum = payload::Checksum(directory);
    Append(kit, directory);
    Append(kit, payload::EncodeTrailer(trailer));
    return kit;
}

}  // namespace

bool ReadProgram(const std::filesystem::path& path, std::vector<std::uint8_t>& program,
                 std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read kit program '" + path.string() + "'";
        return false;
    }
    program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const payload::Directory directory = payload::ReadDirectory(path.string());
    switch (directory.state) {
        case payload::Directory::State::Absent:
            return true;
        case payload::Directory::State::Intact:
            program.resize(directory.trailer.storeStart);
            return true;
        default:
            error = "kit program '" + path.string() + "' carries a damaged payload store";
            return false;
    }
}

bool WriteKit(const std::vector<std::uint8_t>& program, const std::vector<Resource>& resources,
              const std::filesystem::path& kit, std::string& error) {
    const std::vector<std::uint8_t> bytes = Assemble(program, resources);
    std::string temp = (kit.parent_path().empty() ? std::filesystem::path(".") : kit.parent_path())
                           .append(".trevik-pack.XXXXXX")
                           .string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot create a file beside '" + kit.string() + "': " + std::strerror(errno);
        return false;
    }
    std::FILE* raw = fdopen(fd, "wb");
    if (raw == nullptr) {
        ::close(fd);
        std::remove(temp.c_str());
        error = "cannot write '" + kit.string() + "': " + std::strerror(errno);
        return false;
    }
    StdioFile out(raw);
    // A kit is a program: it is made executable, and flushed to disk before
    // it takes the final name, so that KIT is either the old file or whole.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), raw) == bytes.size() &&
                         std::fflush(raw) == 0 && fsync(fd) == 0 && fchmod(fd, 0755) == 0;
    const bool closed = std::fclose(out.release()) == 0;
    if (!written || !closed || std::rename(temp.c_str(), kit.c_str()) != 0) {
        error = "cannot write '" + kit.string() + "': " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace pack
