// The product a kit updates, as the kit carries it: the names and versions
// its texts give, its work directory and batch file, and its files.
// trevik-pack writes it into the kit's store from a description file (or the
// demo's, by default) as one record; the kit reads the record before it
// prints anything, and refuses one that could lead it out of the
// installation, or that names one file twice, before anything changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace product {

// The longest path of a file (relative to the installation) or name of the
// work directory: every path the kit makes of them fits beside an
// installation's path of some length.
inline constexpr std::size_t kMaxName = 128;
inline constexpr std::size_t kMaxKitName = 32;

// The store entry that holds the record (type payload::kProductType).
inline constexpr std::uint32_t kResourceId = 1;

// What a target's path holds before the update and after it. A file after
// the update is made by its patch: from the file before it, or from nothing
// (a file added, or one that replaces a link), which carries it whole.
enum class Entry : std::uint8_t { kNothing = 0, kFile = 1, kLink = 2, kDirectory = 3 };

// The permission bits a row leaves as the installation has them.
inline constexpr std::uint32_t kKeepMode = 0xFFFFFFFF;

// A file of the product and the payload resource that carries its patch
// (a target file) or its whole content (a script). A target is a path
// relative to the installation ("usr/lib/libx.so"); a script is a name in
// the installation's directory.
struct File {
    std::int32_t id = 0;  // 0 for a target that needs no resource: removed, a link, a directory
    std::string name;
    Entry before = Entry::kFile;
    Entry after = Entry::kFile;
    std::uint32_t mode = kKeepMode;    // permission bits (07777) of the file or directory made
    std::uint32_t oldCrc = 0;          // CRC-32 of a file before that no patch reads: removed
    std::string oldLink{}, newLink{};  // the targets of a link before and after
};

// How a target's exported patch is named in the work directory: after the
// file less its extension ("VTRLMD00.PAT" for "VTRLMD00.DLL"), or after the
// whole path with ".PAT" added, where names less their extensions would meet
// ("a.conf" and "a.service").
enum class PatchNames : std::uint8_t { kLessExtension = 0, kWhole = 1 };

struct Product {
    std::string name;             // "Vantrel": in every text that names the product
    std::string from;             // "1.5.0": the installed version the kit updates
    std::string to;               // "1.5.1": the version it makes
    std::string kit;              // "Trevik15.1": the work directory, the texts, the log header
    std::string level;            // "1": the banner, and the batch file TREVIK<level>.CMD
    std::string module;           // "VTRLMD02.DLL": its loaded copy names the installation; "" asks
    std::string support;          // "This error should be reported to ...": after a failed install
    std::string maker;            // "Orvane": the banner's notice, whose web site it names
    std::string years;            // "1996, 2025": the years of the banner's notice
    std::uint64_t freeSpace = 0;  // bytes the installation's volume must have free, and more
    std::vector<File> targets;    // patched, in this order
    std::vector<File> scripts;    // installed whole after the targets
    PatchNames patchNames = PatchNames::kLessExtension;
};

// The record says how long it is and proves itself by a checksum, so that a
// kit finds it where its payload begins even when the rest of its store is
// damaged: it is what names the product in the message that says so.
std::vector<std::uint8_t> Encode(const Product& product);

// The bytes of the record that head (at least kHeadSize of) bytes; empty
// when they are not the head of a record of this version, or claim more
// than kMaxRecordSize.
inline constexpr std::size_t kHeadSize = 12;
inline constexpr std::uint64_t kMaxRecordSize = 16u << 20;
std::optional<std::uint64_t> RecordSize(std::span<const std::uint8_t> head);

// The product of the record at the start of bytes (what follows it is not
// its); empty when they do not hold a whole, proven record of this version.
std::optional<Product> Decode(std::span<const std::uint8_t> bytes);

// Why a kit must not follow the product: a text it prints or a name it
// makes paths of that is empty, holds a character that would change a path
// or the batch file, or leaves the directory it belongs in (absolute, "..",
// into the kit's own files, or below a target that is not a directory); a
// file named twice, or a patch file that would be another's or another
// file; an id used twice or missing; a row that changes nothing or whose
// link has no target. "<subject> '<value>' <problem>"; subject is null when
// the kit may follow the product.
struct Refusal {
    const char* subject = nullptr;
    std::string_view value;
    const char* problem = "";
};
Refusal Fault(const Product& product);

// The name less its extension: "VTRLMD02" for "VTRLMD02.DLL", the module's
// name as the system knows a loaded module.
std::string BaseName(std::string_view name);

// The name of a target's exported patch, relative to the directory that
// holds the updated files: "VTRLMD00.PAT" for "VTRLMD00.DLL", or, with
// whole names, "usr/lib/a.conf.PAT".
std::string PatchName(const Product& product, std::string_view name);

// Whether a target of that kind is made by a patch, from nothing when it
// had no file before.
inline bool MadeByPatch(const File& file) {
    return file.after == Entry::kFile;
}
inline bool MadeFromNothing(const File& file) {
    return file.after == Entry::kFile && file.before != Entry::kFile;
}

}  // namespace product
