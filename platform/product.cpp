#include "product.h"

#include <algorithm>

#include "byte_stream.h"
#include "payload_store.h"

namespace product {
namespace {

// The record: a tag with the version in its last byte, the body's length
// (u32), the body, and the CRC-32 of the body. The body holds the fields in
// the order of Fields(): a text is its length, as a varint, and its bytes; a
// list is its count and its items.
constexpr std::uint8_t kTag[] = {'T', 'R', 'V', 'K', 'P', 'R', 'D', 1};

void Text(krx::ByteWriter& out, const std::string& text) {
    out.Varint(text.size());
    out.Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Text(krx::ByteReader& in, std::string& text) {
    const std::span<const std::uint8_t> bytes = in.Bytes(in.Varint());
    text.assign(bytes.begin(), bytes.end());
}

void Files(krx::ByteWriter& out, const std::vector<File>& files) {
    out.Varint(files.size());
    for (const File& file : files) {
        out.Varint(static_cast<std::uint32_t>(file.id));
        Text(out, file.name);
    }
}

void Files(krx::ByteReader& in, std::vector<File>& files) {
    // Every file takes at least two bytes: a count beyond what is left is
    // damage, refused before it sizes anything.
    const std::uint64_t count = in.Varint();
    if (count > in.Left() / 2) {
        (void)in.Bytes(in.Left() + 1);
        return;
    }
    files.resize(count);
    for (File& file : files) {
        file.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Varint()));
        Text(in, file.name);
    }
}

void Number(krx::ByteWriter& out, const std::uint64_t& n) {
    out.Varint(n);
}

void Number(krx::ByteReader& in, std::uint64_t& n) {
    n = in.Varint();
}

// One field list for both directions: Io is a ByteReader or a ByteWriter.
template <typename Io, typename P>
void Fields(Io& io, P& p) {
    Text(io, p.name);
    Text(io, p.from);
    Text(io, p.to);
    Text(io, p.kit);
    Text(io, p.level);
    Text(io, p.module);
    Text(io, p.support);
    Text(io, p.maker);
    Text(io, p.years);
    Number(io, p.freeSpace);
    Files(io, p.targets);
    Files(io, p.scripts);
}

// A character that would change what a path or the batch file says, or
// what the console shows: a control character, a quote, or one outside
// ASCII, whose meaning depends on the console's code page.
bool PlainText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"';
    });
}

// One name inside one directory: no separator, not the directory itself or
// its parent, and not longer than kMaxName.
bool PlainName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
           PlainText(name) && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

}  // namespace

std::vector<std::uint8_t> Encode(const Product& product) {
    krx::ByteWriter body;
    Fields(body, product);
    krx::ByteWriter out;
    out.Tag(kTag);
    out.U32(static_cast<std::uint32_t>(body.Data().size()));
    out.Bytes(body.Data());
    out.U32(payload::Checksum(body.Data()));
    return std::move(out.Data());
}

std::optional<std::uint64_t> RecordSize(std::span<const std::uint8_t> head) {
    krx::ByteReader in(head);
    in.Tag(kTag);
    const std::uint32_t bodySize = in.U32();
    const std::uint64_t size = std::uint64_t{kHeadSize} + bodySize + 4;
    if (!in.ok() || size > kMaxRecordSize) return std::nullopt;
    return size;
}

std::optional<Product> Decode(std::span<const std::uint8_t> bytes) {
    krx::ByteReader in(bytes);
    in.Tag(kTag);
    const std::span<const std::uint8_t> body = in.Bytes(in.U32());
    const std::uint32_t checksum = in.U32();
    if (!in.ok() || checksum != payload::Checksum(body)) return std::nullopt;
    krx::ByteReader fields(body);
    Product product;
    Fields(fields, product);
    if (!fields.ok() || fields.Left() != 0) return std::nullopt;
    return product;
}

std::string BaseName(std::string_view name) {
    return std::string(name.substr(0, name.rfind('.')));
}

Refusal Fault(const Product& p) {
    const std::string* texts[] = {&p.name, &p.from, &p.to, &p.support, &p.maker, &p.years};
    for (const std::string* text : texts) {
        if (text->empty() || !PlainText(*text)) {
            return {"a text", *text, "is empty or holds a character no text of a kit may"};
        }
    }
    if (!PlainName(p.kit) || p.kit.size() > kMaxKitName) {
        return {"the work directory", p.kit, "is not a short name in one directory"};
    }
    if (p.level.empty() || !std::all_of(p.level.begin(), p.level.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        })) {
        return {"the level", p.level, "is not letters and digits"};
    }
    if (!p.module.empty() && !PlainName(p.module)) {
        return {"the module", p.module, "is not a name in one directory"};
    }
    // The kit's own files in the installation are not the product's to name;
    // the batch file, TREVIK<level>.CMD, is told by its parts.
    std::vector<std::string_view> names = {p.kit, "Trevik.Log"};
    std::vector<std::string_view> patches;
    std::vector<std::int32_t> ids;
    for (const std::vector<File>* files : {&p.targets, &p.scripts}) {
        for (const File& file : *files) {
            const std::string_view name = file.name;
            if (!PlainName(name)) {
                return {"the file", name, "is not a name in the installation's directory"};
            }
            const bool batchFile = name.size() == 6 + p.level.size() + 4 &&
                                   name.starts_with("TREVIK") && name.ends_with(".CMD") &&
                                   name.substr(6, p.level.size()) == p.level;
            if (batchFile || std::find(names.begin(), names.end(), name) != names.end()) {
                return {"the file", name, "is named twice, or is one of the kit's own"};
            }
            if (file.id <= 0 || std::find(ids.begin(), ids.end(), file.id) != ids.end()) {
                return {"the file", name, "has no resource of its own"};
            }
            names.push_back(name);
            ids.push_back(file.id);
            if (files != &p.targets) continue;
            const std::string_view patch = name.substr(0, name.rfind('.'));
            if (std::find(patches.begin(), patches.end(), patch) != patches.end()) {
                return {"the file", name,
                        "has the patch file of another (its name less the extension)"};
            }
            patches.push_back(patch);
        }
    }
    return {};
}

}  // namespace product
