#include "product.h"

#include <algorithm>

#include "byte_stream.h"
#include "payload_store.h"

namespace product {
namespace {

// The record: a tag with the version in its last byte, the body's length
// (u32), the body, and the CRC-32 of the body. The body holds the fields in
// the order of Fields(): a text is its length, as a varint, and its bytes; a
// list is its count and its items; a file its id, name, what its path holds
// before and after (a byte, before in the low two bits), its mode plus one
// (0 keeps the installation's), the CRC-32 of the file it removes, and the
// targets of its links.
constexpr std::uint8_t kTag[] = {'T', 'R', 'V', 'K', 'P', 'R', 'D', 2};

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
        out.Varint(static_cast<std::uint8_t>(file.before) | static_cast<std::uint8_t>(file.after)
                                                                << 2);
        out.Varint(file.mode == kKeepMode ? 0 : std::uint64_t{file.mode} + 1);
        out.Varint(file.oldCrc);
        Text(out, file.oldLink);
        Text(out, file.newLink);
    }
}

// A value beyond what its field holds is damage: the read is made to fail.
void Fail(krx::ByteReader& in) {
    (void)in.Bytes(in.Left() + 1);
}

void Files(krx::ByteReader& in, std::vector<File>& files) {
    // Every file takes at least seven bytes: a count beyond what is left is
    // damage, refused before it sizes anything.
    const std::uint64_t count = in.Varint();
    if (count > in.Left() / 7) return Fail(in);
    files.resize(count);
    for (File& file : files) {
        file.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Varint()));
        Text(in, file.name);
        const std::uint64_t entries = in.Varint(), mode = in.Varint(), crc = in.Varint();
        if (entries > 15 || mode > 07777 + 1 || crc > 0xFFFFFFFFu) return Fail(in);
        file.before = static_cast<Entry>(entries & 3);
        file.after = static_cast<Entry>(entries >> 2);
        file.mode = mode == 0 ? kKeepMode : static_cast<std::uint32_t>(mode - 1);
        file.oldCrc = static_cast<std::uint32_t>(crc);
        Text(in, file.oldLink);
        Text(in, file.newLink);
    }
}

void Number(krx::ByteWriter& out, const std::uint64_t& n) {
    out.Varint(n);
}

void Number(krx::ByteReader& in, std::uint64_t& n) {
    n = in.Varint();
}

void Naming(krx::ByteWriter& out, const PatchNames& naming) {
    out.Varint(static_cast<std::uint8_t>(naming));
}

void Naming(krx::ByteReader& in, PatchNames& naming) {
    const std::uint64_t value = in.Varint();
    if (value > 1) return Fail(in);
    naming = static_cast<PatchNames>(value);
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
    Naming(io, p.patchNames);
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

// A path relative to the installation: plain names joined by single
// slashes, not longer than kMaxName. Nothing in it can climb out: no
// leading slash, no "..", no backslash that another system would take for
// a separator.
bool PlainPath(std::string_view path) {
    if (path.empty() || path.size() > kMaxName) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        if (!PlainName(path.substr(start, end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A link's target is the product's, and may point anywhere: the kit never
// follows one. It still must not hold what would change a text or the batch
// file that names it.
bool LinkFits(Entry entry, const std::string& link) {
    return entry == Entry::kLink ? !link.empty() && link.size() <= kMaxName && PlainText(link)
                                 : link.empty();
}

// What is wrong with a target's own fields, or nullptr.
const char* TargetFault(const File& file) {
    if (file.before > Entry::kDirectory || file.after > Entry::kDirectory ||
        (file.before == Entry::kNothing && file.after == Entry::kNothing)) {
        return "changes nothing, or in a way no kit knows";
    }
    if (MadeByPatch(file) ? file.id <= 0 : file.id != 0) {
        return "has no resource of its own, or one it has no use for";
    }
    if (!LinkFits(file.before, file.oldLink) || !LinkFits(file.after, file.newLink)) {
        return "is a link without a target, or has one it is not";
    }
    if (file.mode != kKeepMode && file.mode > 07777) return "has no permission bits of a file";
    return nullptr;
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

std::string PatchName(const Product& product, std::string_view name) {
    if (product.patchNames == PatchNames::kWhole) return std::string(name) + ".PAT";
    const std::size_t directory = name.rfind('/') + 1;  // 0 without one
    const std::size_t dot = name.rfind('.');
    const std::size_t end = dot != std::string_view::npos && dot >= directory ? dot : name.size();
    return std::string(name.substr(0, end)) + ".PAT";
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
    // Every name the kit makes in the installation and in its work
    // directories: the product's files and their exported patches. The kit's
    // own files are not the product's to name; the batch file,
    // TREVIK<level>.CMD, is told by its parts. A product is checked by
    // looking through its lists, which costs no memory to speak of: a file
    // against those listed before it (the later of two is named), or with
    // anywhere, against all.
    const auto another = [&p](const File& file, std::string_view name, bool anywhere = false) {
        for (const std::vector<File>* files : {&p.targets, &p.scripts}) {
            for (const File& other : *files) {
                if (&other == &file && !anywhere) return false;
                if (&other != &file && other.name == name) return true;
            }
        }
        return false;
    };
    std::vector<std::string> patches;  // of the targets, in order; "" for none
    for (const File& file : p.targets) {
        patches.push_back(MadeByPatch(file) ? PatchName(p, file.name) : std::string());
    }
    for (const std::vector<File>* files : {&p.targets, &p.scripts}) {
        const bool targets = files == &p.targets;
        for (const File& file : *files) {
            const std::string& name = file.name;
            if (targets ? !PlainPath(name) : !PlainName(name)) {
                return {"the file", name,
                        targets ? "is not a path inside the installation"
                                : "is not a name in the installation's directory"};
            }
            const std::string_view top = std::string_view(name).substr(0, name.find('/'));
            const bool batchFile = top.size() == 6 + p.level.size() + 4 &&
                                   top.starts_with("TREVIK") && top.ends_with(".CMD") &&
                                   top.substr(6, p.level.size()) == p.level;
            if (batchFile || top == p.kit || top == "Trevik.Log" || another(file, name)) {
                return {"the file", name, "is named twice, or is one of the kit's own"};
            }
            if (const char* fault = targets ? TargetFault(file) : nullptr) {
                return {"the file", name, fault};
            }
            // The files before this one: the targets before it, or all
            // the targets and the scripts before it.
            const auto sameId = [&](const File& o) { return o.id == file.id; };
            const File* targetsEnd = targets ? &file : p.targets.data() + p.targets.size();
            const bool shared = std::any_of(p.targets.data(), targetsEnd, sameId) ||
                                (!targets && std::any_of(p.scripts.data(), &file, sameId));
            if ((!targets && file.id <= 0) || (file.id != 0 && shared)) {
                return {"the file", name, "has no resource of its own"};
            }
            if (!targets) continue;
            // A target below another lies in a directory the kit makes or
            // removes: below a file or a link the kit writes, it would lead
            // elsewhere.
            const auto notDirectory = [](Entry e) {
                return e != Entry::kNothing && e != Entry::kDirectory;
            };
            if (std::any_of(p.targets.begin(), p.targets.end(), [&](const File& o) {
                    return name.size() > o.name.size() && name[o.name.size()] == '/' &&
                           name.starts_with(o.name) &&
                           (notDirectory(o.before) || notDirectory(o.after));
                })) {
                return {"the file", name, "lies below a file or link of the kit"};
            }
        }
    }
    for (std::size_t row = 0; row < patches.size(); ++row) {
        const std::string& patch = patches[row];
        const File& file = p.targets[row];
        if (!patch.empty() && (std::count(patches.begin(), patches.end(), patch) > 1 ||
                               file.name == patch || another(file, patch, true))) {
            return {"the file", file.name, "has a patch file that is another's, or another file"};
        }
    }
    return {};
}

}  // namespace product
