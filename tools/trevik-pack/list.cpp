#include <fcntl.h>
#include <krx.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "kit_contents.h"
#include "payload_reader.h"
#include "product.h"
#include "unique_fd.h"

namespace pack {
namespace {

// A patch is at least its header long.
constexpr std::size_t kPatchHeaderSize = 128;

// SIZE is the resource's (a patch's KRX file), STORED what the kit holds of it.
constexpr const char* kRowFormat = "%6s  %10s  %10s  %-8s  %-12s  %10s  %10s\n";

std::uint64_t LittleEndian64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

// What the listing reads from: the kit, opened once, its notes by patch
// id, and the names its product gives the ids. Looking each note up in the
// directory would scan it once per patch, which a kit of many entries makes
// quadratic.
struct Store {
    int file;
    const payload::Directory& directory;
    std::unordered_map<std::uint32_t, const payload::Entry*> notes;
    std::unordered_map<std::uint32_t, std::string> names;

    Store(int f, const payload::Directory& d) : file(f), directory(d) {
        // The first note of an id is the one Directory::Find would give.
        for (const payload::Entry& entry : d.entries) {
            if (entry.type == kPatchNoteType) notes.emplace(entry.id, &entry);
        }
        std::vector<std::uint8_t> record;
        const payload::Entry* entry = d.Find(kProductType, product::kResourceId);
        if (entry == nullptr || payload::ReadEntry(file, d, *entry, record) != NO_ERROR) return;
        if (const std::optional<product::Product> product = product::Decode(record)) {
            for (const auto* files : {&product->targets, &product->scripts}) {
                for (const product::File& row : *files) {
                    names.emplace(static_cast<std::uint32_t>(row.id), row.name);
                }
            }
        }
    }

    std::string NameOf(std::uint32_t id) const {
        const auto name = names.find(id);
        return name == names.end() ? "-" : name->second;
    }
};

// OLD's size is not in a KRX header; the builder left it in a note.
std::string OldSizeOf(const Store& store, std::uint32_t id) {
    const auto note = store.notes.find(id);
    std::vector<std::uint8_t> bytes;
    if (note == store.notes.end() ||
        payload::ReadEntry(store.file, store.directory, *note->second, bytes) != NO_ERROR ||
        bytes.size() != 16) {
        return "?";
    }
    return std::to_string(LittleEndian64(bytes, 0));
}

// The KRX header of a patch in either form; nothing for other resources.
std::optional<KrxPatchInfo> PatchHeader(const std::vector<std::uint8_t>& bytes) {
    KrxCompactInfo compact{};
    compact.StructSize = sizeof compact;
    if (KRX_ReadCompactInfo(bytes.data(), bytes.size(), &compact) == 1) return compact.Patch;
    KrxPatchInfo patch{};
    patch.StructSize = sizeof patch;
    if (bytes.size() >= kPatchHeaderSize &&
        KRX_ReadPatchInfoFromMemory(bytes.data(), bytes.size(), &patch) != -1) {
        return patch;
    }
    return std::nullopt;
}

// One row of the table; false when the entry cannot be delivered.
bool PrintEntry(const Store& store, const payload::Entry& entry, std::FILE* out) {
    const std::string id = std::to_string(entry.id);
    const std::string size = std::to_string(entry.size);
    const std::string stored = std::to_string(entry.storedSize);
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(entry.checksum));
    std::vector<std::uint8_t> bytes;
    if (payload::ReadEntry(store.file, store.directory, entry, bytes) != NO_ERROR) {
        std::fprintf(out, kRowFormat, id.c_str(), size.c_str(), stored.c_str(), checksum, "DAMAGED",
                     "-", "-");
        return false;
    }
    std::string oldSize = "-", newSize = "-";
    if (const std::optional<KrxPatchInfo> patch = PatchHeader(bytes)) {
        oldSize = OldSizeOf(store, entry.id);
        newSize = std::to_string(patch->NewSize);
    }
    std::fprintf(out, kRowFormat, id.c_str(), size.c_str(), stored.c_str(), checksum,
                 store.NameOf(entry.id).c_str(), oldSize.c_str(), newSize.c_str());
    return true;
}

}  // namespace

int ListKit(const std::filesystem::path& kit, std::FILE* out) {
    const std::string path = kit.string();
    const auto fail = [&](const std::string& reason) {
        std::fprintf(stderr, "trevik-pack: cannot read the kit: '%s': %s\n", path.c_str(),
                     reason.c_str());
        return 1;
    };
    const krx::Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(std::strerror(errno));
    // The whole store is proven first, so that a truncated or damaged kit is
    // told apart from a file that never was a kit, and neither lists as empty.
    const payload::StoreCheck check = payload::VerifyStore(file.get());
    switch (check.state) {
        case payload::StoreCheck::State::Unreadable:
            return fail(payload::Describe(check));
        case payload::StoreCheck::State::ProgramDamaged:
        case payload::StoreCheck::State::Damaged:
            return fail("damaged: " + payload::Describe(check));
        case payload::StoreCheck::State::NoStore:
            return fail("not a kit: it carries no payload store");
        case payload::StoreCheck::State::Intact:
            break;
    }
    const payload::Directory directory = payload::ReadDirectory(file.get());
    const Store store(file.get(), directory);
    std::fprintf(out, kRowFormat, "ID", "SIZE", "STORED", "CRC-32", "FILE", "OLD SIZE", "NEW SIZE");
    int damaged = 0;
    for (const payload::Entry& entry : directory.entries) {
        if (entry.type != kPayloadType) continue;
        if (!PrintEntry(store, entry, out)) ++damaged;
    }
    if (damaged > 0) {
        return fail("damaged: " + std::to_string(damaged) + " resource(s) cannot be read");
    }
    return 0;
}

}  // namespace pack
