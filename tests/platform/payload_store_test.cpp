// The payload store's entry and trailer, byte by byte: kits already built
// must keep reading, so the layout is pinned here and not derived from the
// code that writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "module_table.h"
#include "os2.h"
#include "payload_reader.h"
#include "payload_store.h"
#include "scratch_dir.h"

namespace {

const payload::Entry kEntry = {
    .type = 0x01020304,
    .id = 0x0A0B0C0D,
    .offset = 0x1122334455667788,
    .storedSize = 0x2132435465768798,
    .size = 0x31425364758697A8,
    .checksum = 0xDEADBEEF,
    .encoding = 0x0102,
};

constexpr payload::EntryBytes kEntryBytes = {
    0x04, 0x03, 0x02, 0x01,                          // type
    0x0D, 0x0C, 0x0B, 0x0A,                          // id
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // offset
    0x98, 0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21,  // stored size
    0xA8, 0x97, 0x86, 0x75, 0x64, 0x53, 0x42, 0x31,  // size
    0xEF, 0xBE, 0xAD, 0xDE,                          // checksum
    0x02, 0x01,                                      // encoding
    0x00, 0x00,                                      // unused
};

const payload::Trailer kTrailer = {
    .version = 0x01000001,
    .count = 0x00000203,
    .storeStart = 0x0102030405060708,
    .directoryOffset = 0x1112131415161718,
    .directoryChecksum = 0xCAFEF00D,
    .programChecksum = 0xB0B1B2B3,
};

constexpr payload::TrailerBytes kTrailerBytes = {
    'T',  'R',  'V',  'K',  'S',  'T',  'O',  'R',   // magic
    0x01, 0x00, 0x00, 0x01,                          // version
    0x03, 0x02, 0x00, 0x00,                          // count
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // store start
    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // directory offset
    0x0D, 0xF0, 0xFE, 0xCA,                          // directory checksum
    0xB3, 0xB2, 0xB1, 0xB0,                          // program checksum
};

bool operator==(const payload::Entry& a, const payload::Entry& b) {
    return a.type == b.type && a.id == b.id && a.offset == b.offset &&
           a.storedSize == b.storedSize && a.size == b.size && a.checksum == b.checksum &&
           a.encoding == b.encoding;
}

bool operator==(const payload::Trailer& a, const payload::Trailer& b) {
    return a.version == b.version && a.count == b.count && a.storeStart == b.storeStart &&
           a.directoryOffset == b.directoryOffset && a.directoryChecksum == b.directoryChecksum &&
           a.programChecksum == b.programChecksum;
}

void Put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The smallest ELF program a store is looked for behind: a 64-bit header and
// one segment that maps all of its 120 bytes.
std::string ElfProgram() {
    std::string elf(120, '\0');
    elf.replace(0, 7,
                "\x7f"
                "ELF\x02\x01\x01");
    Put(elf, 32, 64, 8);   // program headers at 64
    Put(elf, 54, 56, 2);   // of 56 bytes
    Put(elf, 56, 1, 2);    // one
    Put(elf, 64, 1, 4);    // PT_LOAD
    Put(elf, 96, 120, 8);  // of 120 bytes from the file's start
    return elf;
}

// A kit laid out as trevik-pack lays one out: the program, the resources'
// bytes (type 256), the directory and the trailer.
std::string Kit(const std::string& program,
                const std::vector<std::pair<std::uint32_t, std::string>>& resources) {
    const auto bytes = [](const auto& from) {
        return std::vector<std::uint8_t>(from.begin(), from.end());
    };
    std::string kit = program, directory;
    for (const auto& [id, content] : resources) {
        const payload::Entry entry{
            256, id, kit.size(), content.size(), content.size(), payload::Checksum(bytes(content)),
            0};
        kit += content;
        const payload::EntryBytes encoded = payload::EncodeEntry(entry);
        directory.append(encoded.begin(), encoded.end());
    }
    payload::Trailer trailer;
    trailer.count = static_cast<std::uint32_t>(resources.size());
    trailer.storeStart = program.size();
    trailer.directoryOffset = kit.size();
    trailer.directoryChecksum = payload::Checksum(bytes(directory));
    trailer.programChecksum = payload::Checksum(bytes(program));
    const payload::TrailerBytes encoded = payload::EncodeTrailer(trailer);
    return kit + directory + std::string(encoded.begin(), encoded.end());
}

std::string Changed(std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

}  // namespace

TEST(PayloadStore, EntryLayout) {
    EXPECT_EQ(payload::EncodeEntry(kEntry), kEntryBytes);
    EXPECT_TRUE(payload::DecodeEntry(kEntryBytes) == kEntry);
}

TEST(PayloadStore, TrailerLayout) {
    EXPECT_EQ(payload::EncodeTrailer(kTrailer), kTrailerBytes);
    const auto decoded = payload::DecodeTrailer(kTrailerBytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == kTrailer);
}

TEST(PayloadStore, ATrailerWithoutTheWholeMagicIsNoStore) {
    for (std::size_t at = 0; at < payload::kMagic.size(); ++at) {
        payload::TrailerBytes bytes = kTrailerBytes;
        bytes[at] ^= 0x20;  // the same letter in the other case
        EXPECT_FALSE(payload::DecodeTrailer(bytes).has_value()) << "magic byte " << at;
    }
}

// The proof of a whole kit file: its program by the checksum the store keeps
// and by where its ELF image ends, then the store. A program that is damaged
// or cut short is told from a store that is; both from a program that
// carries nothing.
TEST(PayloadStore, TheProofCoversTheProgramAndTheStore) {
    using State = payload::StoreCheck::State;
    const std::string kit = Kit(ElfProgram(), {{1, "hello"}});  // 120 + 5 + 40 + 40 bytes
    const std::string plain = Kit("PROG", {{1, "hello"}});
    struct Case {
        const char* what;
        std::string file;
        State state;
        std::string reason;
        APIRET rc;  // of DosVerifyResources
    };
    const Case cases[] = {
        {"a whole kit", kit, State::Intact, "", NO_ERROR},
        {"a program that carries nothing", ElfProgram(), State::NoStore, "", NO_ERROR},
        {"a byte of the program changed", Changed(kit, 88, 'x'), State::ProgramDamaged,
         "its program is damaged", ERROR_BAD_EXE_FORMAT},
        {"the store's checksum of the program changed", Changed(kit, kit.size() - 1, 'x'),
         State::ProgramDamaged, "its program is damaged", ERROR_BAD_EXE_FORMAT},
        {"cut inside the program", kit.substr(0, 100), State::ProgramDamaged,
         "its program is cut short", ERROR_BAD_EXE_FORMAT},
        {"a store behind a program cut short", Kit(ElfProgram().substr(0, 100), {{1, "hello"}}),
         State::ProgramDamaged, "its program is cut short", ERROR_BAD_EXE_FORMAT},
        {"cut inside the store", kit.substr(0, 150), State::Damaged,
         "its payload store is cut short", ERROR_RESOURCE_DATA_INVALID},
        {"a store of version 1", Changed(kit, kit.size() - 32, 1), State::Damaged,
         "its payload store is of another version", ERROR_RESOURCE_DATA_INVALID},
        {"a byte of a resource changed", Changed(kit, 121, 'x'), State::Damaged,
         "resource 1 of type 256 is damaged", ERROR_RESOURCE_DATA_INVALID},
        {"a program of no known format changed", Changed(plain, 1, 'x'), State::ProgramDamaged,
         "its program is damaged", ERROR_BAD_EXE_FORMAT},
        // Without an ELF image there is no telling where the program ends.
        {"a program of no known format cut inside its store", plain.substr(0, 6), State::NoStore,
         "", NO_ERROR},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("kit", c.file);
        const payload::StoreCheck check = payload::VerifyStore(path);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(payload::Describe(check), c.reason);
        HMODULE module = 0;
        ASSERT_EQ(DosLoadModule(nullptr, 0, path.c_str(), &module), NO_ERROR);
        EXPECT_EQ(DosVerifyResources(module), c.rc);
    }
}

// A module opened once is read through its descriptor alone: a file renamed
// over its path later is never read, unlike for a module known by its path.
TEST(PayloadStore, AnOpenModuleReadsTheFileItOpenedWhateverItsPathNamesLater) {
    ScratchDir dir;
    const std::string path = dir.Write("kit", Kit(ElfProgram(), {{1000, "first"}}));
    const HMODULE opened =
        platform::RegisterOpenModule(path, open(path.c_str(), O_RDONLY | O_CLOEXEC));
    HMODULE byPath = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, path.c_str(), &byPath), NO_ERROR);
    ASSERT_NE(opened, byPath);
    std::filesystem::rename(dir.Write("other", Kit(ElfProgram(), {{1000, "second"}, {1001, "+"}})),
                            path);

    struct Reader {
        HMODULE module;
        std::string bytes;
        APIRET otherResource;
    };
    for (const Reader& reader :
         {Reader{opened, "first", ERROR_RESOURCE_NOT_FOUND}, Reader{byPath, "second", NO_ERROR}}) {
        SCOPED_TRACE(reader.bytes);
        ULONG size = 0;
        EXPECT_EQ(DosQueryResourceSize(reader.module, 256, 1000, &size), NO_ERROR);
        EXPECT_EQ(size, reader.bytes.size());
        PVOID data = nullptr;
        ASSERT_EQ(DosGetResource(reader.module, 256, 1000, &data), NO_ERROR);
        EXPECT_EQ(std::string(static_cast<const char*>(data), reader.bytes.size()), reader.bytes);
        EXPECT_EQ(DosFreeResource(data), NO_ERROR);
        EXPECT_EQ(DosQueryResourceSize(reader.module, 256, 1001, &size), reader.otherResource);
        EXPECT_EQ(DosVerifyResources(reader.module), NO_ERROR);
    }
    char name[260] = "";
    EXPECT_EQ(DosQueryModuleName(opened, sizeof name, name), NO_ERROR);
    EXPECT_EQ(name, path);
}

// The executable's handle is the file the process runs, opened once.
TEST(PayloadStore, TheExecutablesHandleReadsTheRunningFileThroughOneDescriptor) {
    PIB* process = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &process), NO_ERROR);
    const HMODULE self = process->pib_hmte;
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &process), NO_ERROR);
    EXPECT_EQ(process->pib_hmte, self);
    const int file = platform::ModuleDescriptor(self);
    ASSERT_GE(file, 0);
    struct stat opened {
    }, running{};
    ASSERT_EQ(fstat(file, &opened), 0);
    ASSERT_EQ(stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(opened.st_dev, running.st_dev);
    EXPECT_EQ(opened.st_ino, running.st_ino);
    // A test program carries no store.
    EXPECT_EQ(DosVerifyResources(self), NO_ERROR);
}
