#include "kit_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "atomic_file.h"
#include "payload_reader.h"
#include "payload_store.h"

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
        entry.storedSize = resource.bytes.size();
        entry.size = resource.compact ? resource.krxSize : resource.bytes.size();
        entry.checksum = payload::Checksum(resource.bytes);
        entry.encoding = static_cast<std::uint16_t>(resource.compact ? payload::Encoding::KrxCompact
                                                                     : payload::Encoding::Raw);
        Append(kit, resource.bytes);
        Append(directory, payload::EncodeEntry(entry));
    }
    payload::Trailer trailer;
    trailer.count = static_cast<std::uint32_t>(resources.size());
    trailer.storeStart = program.size();
    trailer.directoryOffset = kit.size();
    trailer.directoryChecksum = payload::Checksum(directory);
    trailer.programChecksum = payload::Checksum(program);
    Append(kit, directory);
    Append(kit, payload::EncodeTrailer(trailer));
    return kit;
}

}  // namespace

bool ReadProgram(const std::filesystem::path& path, std::vector<std::uint8_t>& program,
                 Problem& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = {"cannot read the kit program", path.string(), std::strerror(errno)};
        return false;
    }
    program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A kit proves its program by the checksum its store keeps: one built on
    // a program that was cut short or damaged would prove the damage sound.
    const payload::StoreCheck check = payload::VerifyStore(path.string());
    switch (check.state) {
        case payload::StoreCheck::State::NoStore:
            return true;
        case payload::StoreCheck::State::Intact:
            program.resize(payload::ReadDirectory(path.string()).trailer.storeStart);
            return true;
        case payload::StoreCheck::State::Unreadable:
            problem = {"cannot read the kit program", path.string(), payload::Describe(check)};
            return false;
        default:
            problem = {"cannot use the kit program", path.string(),
                       "it is damaged: " + payload::Describe(check)};
            return false;
    }
}

bool WriteKit(const std::vector<std::uint8_t>& program, const std::vector<Resource>& resources,
              const std::filesystem::path& kit, Problem& problem) {
    // A kit is a program: it is made executable, and KIT is either the old
    // file or the whole new one.
    const int failure = krx::WriteFileAtomically(kit.string(), Assemble(program, resources), 0755);
    if (failure != 0) problem = {"cannot write the kit", kit.string(), std::strerror(failure)};
    return failure == 0;
}

}  // namespace pack
