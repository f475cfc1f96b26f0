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

// The longest name of a file or of the work directory: every path the kit
// makes of them fits beside an installation's path of some length.
inline constexpr std::size_t kMaxName = 128;
inline constexpr std::size_t kMaxKitName = 32;

// The store entry that holds the record (type payload::kProductType).
inline constexpr std::uint32_t kResourceId = 1;

// A file of the product and the payload resource that carries its patch
// (a target file) or its whole content (a script).
struct File {
    std::int32_t id = 0;
    std::string name;  // in the installation's directory, no directory of its own
};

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
// or the batch file, or leaves the directory it belongs in; a file named
// twice, or two target files whose patch files (named after the file less
// its extension) would be one; an id used twice. "<subject> '<value>'
// <problem>"; subject is null when the kit may follow the product.
struct Refusal {
    const char* subject = nullptr;
    std::string_view value;
    const char* problem = "";
};
Refusal Fault(const Product& product);

// The name less its extension: "VTRLMD00" for "VTRLMD00.DLL". The kit's
// exported patches are named after it.
std::string BaseName(std::string_view name);

}  // namespace product
