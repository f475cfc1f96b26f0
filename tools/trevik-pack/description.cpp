/*
 * Turns a TOML product description into a Description. The whole file is parsed first, and any
 * top-level key outside the fixed list rejects it before a value is read. Reader then reads each
 * key in a fixed order and stops at the first bad one, writing the reason into the caller's
 * Problem. The file lists become File entries with id 0, and NumberFiles then gives targets and
 * scripts their ids.
 */
#include "description.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <string_view>

namespace pack {
namespace {

// The only top-level keys accepted; a key that is read below but missing from this list would be
// rejected as unknown.
constexpr std::string_view kKeys[] = {"product", "from",       "to",        "kit",   "level",
                                      "module",  "support",    "maker",     "years", "files",
                                      "scripts", "free-space", "keep-modes"};

// "5 MiB", "512 KiB", "1 GB", "1048576": a size with an optional unit.
bool ParseSize(std::string_view text, std::uint64_t& bytes) {
    std::size_t at = 0;
    std::uint64_t number = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        // Guards number * 10 + 9, so the largest digit still fits in 64 bits before it is added.
        if (number > (UINT64_MAX - 9) / 10) return false;
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    // At least one digit is required, so "MiB" alone or " 5" fails.
    if (at == 0) return false;
    while (at < text.size() && text[at] == ' ') ++at;
    const std::string_view unit = text.substr(at);
    const struct {
        std::string_view name;
        std::uint64_t scale;
    } units[] = {{"", 1},           {"B", 1},     {"KiB", 1u << 10}, {"MiB", 1u << 20},
                 {"GiB", 1u << 30}, {"KB", 1000}, {"MB", 1000000},   {"GB", 1000000000}};
    for (const auto& u : units) {
        if (unit != u.name) continue;
        // Rejects a product that would exceed 64 bits; otherwise bytes is left unchanged.
        if (number > UINT64_MAX / u.scale) return false;
        bytes = number * u.scale;
        return true;
    }
    return false;
}

// Each reading method returns false only after Fail has filled the shared Problem, so the reads
// can be chained with && and the first failure is the one reported.
class Reader {
  public:
    Reader(const toml::table& table, const std::string& path, Problem& problem)
        : table_(table), path_(path), problem_(problem) {}

    bool Text(const char* key, std::string& value, bool required = true) {
        const toml::node* node = table_.get(key);
        if (node == nullptr)
            return !required || Fail(std::string("the key '") + key + "' is missing");
        const auto text = node->value<std::string>();
        if (!text) return Fail(std::string("the key '") + key + "' must be a string");
        value = *text;
        return true;
    }

    bool Names(const char* key, std::vector<std::string>& names, bool& given) {
        const toml::node* node = table_.get(key);
        // An empty list counts as given with no names, which is different from a missing key.
        given = node != nullptr;
        if (!given) return true;
        const toml::array* array = node->as_array();
        if (array == nullptr)
            return Fail(std::string("the key '") + key + "' must be a list of strings");
        for (const toml::node& item : *array) {
            const auto name = item.value<std::string>();
            if (!name) return Fail(std::string("the key '") + key + "' must be a list of strings");
            names.push_back(*name);
        }
        return true;
    }

    bool Flag(const char* key, bool& value) {
        const toml::node* node = table_.get(key);
        // A missing key keeps the caller's default.
        if (node == nullptr) return true;
        const auto flag = node->value<bool>();
        if (!flag) return Fail(std::string("the key '") + key + "' must be true or false");
        value = *flag;
        return true;
    }

    bool Size(const char* key, std::uint64_t& bytes, bool& given) {
        const toml::node* node = table_.get(key);
        given = node != nullptr;
        if (!given) return true;
        // A non-negative integer is taken as bytes; a negative integer or a float falls through
        // and fails, because it is not a string either.
        if (const auto number = node->value<std::int64_t>(); number && *number >= 0) {
            bytes = static_cast<std::uint64_t>(*number);
            return true;
        }
        const auto text = node->value<std::string>();
        if (!text || !ParseSize(*text, bytes)) {
            return Fail(std::string("the key '") + key +
                        "' must be a size such as \"5 MiB\", \"512 KiB\" or a number of bytes");
        }
        return true;
    }

    // Always returns false, so that a caller can return its result directly.
    bool Fail(const std::string& reason) {
        problem_ = {"cannot use the description", path_, reason};
        return false;
    }

  private:
    const toml::table& table_;
    const std::string& path_;
    Problem& problem_;
};

}  // namespace

// Target ids come from their position, from 1000 upwards; a target that is not made by a patch
// gets 0 but still uses up its number. Scripts follow from 3000, or later when targets reach past
// that: three targets take 1000 to 1002 and scripts start at 3000, while 2500 targets make scripts
// start at 3500.
void NumberFiles(product::Product& product) {
    std::int32_t id = 1000;
    for (product::File& target : product.targets) {
        target.id = product::MadeByPatch(target) ? id : 0;
        ++id;
    }
    id = std::max<std::int32_t>(3000, id);
    for (product::File& script : product.scripts) script.id = id++;
}

bool ReadDescription(const std::filesystem::path& path, Description& description,
                     Problem& problem) {
    const std::string name = path.string();
    toml::table table;
    try {
        table = toml::parse_file(name);
    } catch (const toml::parse_error& error) {
        // The parse error's start position is added, so the reason names a line and a column.
        const toml::source_position at = error.source().begin;
        problem = {"cannot read the description", name,
                   std::string(error.description()) + " (line " + std::to_string(at.line) +
                       ", column " + std::to_string(at.column) + ")"};
        return false;
    }
    Reader read(table, name, problem);
    // All keys are checked before any value is read, so an unknown key is reported even when a
    // required one is also missing.
    for (const auto& [key, value] : table) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys)) {
            return read.Fail("unknown key '" + std::string(key.str()) + "'");
        }
    }
    product::Product& p = description.product;
    std::vector<std::string> targets, scripts;
    bool scriptsGiven = false;
    // The && chain reads the keys in this order and stops at the first failure; only "module" may
    // be absent among the texts.
    const bool read_all = read.Text("product", p.name) && read.Text("from", p.from) &&
                          read.Text("to", p.to) && read.Text("kit", p.kit) &&
                          read.Text("level", p.level) && read.Text("module", p.module, false) &&
                          read.Text("support", p.support) && read.Text("maker", p.maker) &&
                          read.Text("years", p.years) &&
                          read.Names("files", targets, description.listsFiles) &&
                          read.Names("scripts", scripts, scriptsGiven) &&
                          read.Size("free-space", p.freeSpace, description.setsFreeSpace) &&
                          read.Flag("keep-modes", description.keepModes);
    if (!read_all) return false;
    // Ids start as 0 and are set by NumberFiles once both lists are complete.
    for (std::string& target : targets) p.targets.push_back({0, std::move(target)});
    for (std::string& script : scripts) p.scripts.push_back({0, std::move(script)});
    NumberFiles(p);
    return true;
}

}  // namespace pack
