#include <krx.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "kit_contents.h"
#include "payload_store.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes, Problem& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = {"cannot read", path.string(), std::strerror(errno)};
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool SameContent(const fs::path& a, const fs::path& b, Problem& problem, bool& same) {
    std::vector<std::uint8_t> first, second;
    if (!ReadFile(a, first, problem) || !ReadFile(b, second, problem)) return false;
    same = first == second;
    return true;
}

std::vector<std::uint8_t> SizeNote(std::uint64_t oldSize, std::uint64_t newSize) {
    std::vector<std::uint8_t> note(16);
    for (int i = 0; i < 8; ++i) {
        note[i] = static_cast<std::uint8_t>(oldSize >> (8 * i));
        note[8 + i] = static_cast<std::uint8_t>(newSize >> (8 * i));
    }
    return note;
}

// The patch goes through files, since that is what the patch creator and
// the compact form's writer write; the files are removed again whatever
// happens. A compact patch keeps the size of the KRX file it stands for. A
// tiny patch, all header and texts, can come out larger in the compact
// form: it is then stored raw.
bool MakePatch(const fs::path& oldFile, const fs::path& newFile, const fs::path& workDir,
               bool compact, Resource& patch, Problem& problem) {
    const std::string stem = "." + std::to_string(getpid()) + "." + newFile.filename().string();
    const fs::path krxFile = workDir / (stem + ".PAT"), compactFile = workDir / (stem + ".PAZ");
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.BlockSize = 4;
    const std::int16_t made =
        KRX_MakePatch(oldFile.c_str(), newFile.c_str(), krxFile.c_str(), &options);
    const std::int16_t compacted =
        made == KRX_MAKE_OK && compact
            ? KRX_CompactPatch(oldFile.c_str(), krxFile.c_str(), compactFile.c_str())
            : std::int16_t{KRX_OK};
    std::error_code ignored;
    patch.krxSize = fs::file_size(krxFile, ignored);
    patch.compact = compact && fs::file_size(compactFile, ignored) < patch.krxSize;
    const bool read = made == KRX_MAKE_OK && compacted == KRX_OK &&
                      ReadFile(patch.compact ? compactFile : krxFile, patch.bytes, problem);
    fs::remove(krxFile, ignored);
    fs::remove(compactFile, ignored);
    if (made != KRX_MAKE_OK) {
        problem = {"cannot make the patch", newFile.string(),
                   std::string(KRX_MakeErrorText(made)) + " (status " + std::to_string(made) + ")"};
    } else if (compacted != KRX_OK) {
        problem = {
            "cannot make the compact patch", newFile.string(),
            std::string(KRX_ErrorText(compacted)) + " (status " + std::to_string(compacted) + ")"};
    }
    return read;
}

// What one tree holds at a path, never followed.
struct Side {
    product::Entry entry = product::Entry::kNothing;
    fs::perms mode = fs::perms::none;
    std::string link;
};

bool Look(const fs::path& path, Side& side, Problem& problem) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    side = {};
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) {
        problem = {"cannot read", path.string(), ec.message()};
        return false;
    }
    side.mode = status.permissions() & fs::perms::mask;
    switch (status.type()) {
        case fs::file_type::regular:
            side.entry = product::Entry::kFile;
            return true;
        case fs::file_type::directory:
            side.entry = product::Entry::kDirectory;
            return true;
        case fs::file_type::symlink:
            side.entry = product::Entry::kLink;
            side.link = fs::read_symlink(path, ec).string();
            if (!ec) return true;
            problem = {"cannot read", path.string(), ec.message()};
            return false;
        default:
            problem = {"cannot carry", path.string(),
                       "it is neither a file, a link nor a directory"};
            return false;
    }
}

// Makes row (whose name is set) what the two trees say of its path; changed
// is false when the update leaves the path as it is. A path that is a
// directory in one tree and something else in the other is refused: its
// contents and it would have to change places in one step.
bool Classify(const fs::path& oldDir, const fs::path& newDir, bool keepModes, product::File& row,
              bool& changed, Problem& problem) {
    Side before, after;
    const fs::path oldPath = oldDir / row.name, newPath = newDir / row.name;
    if (!Look(oldPath, before, problem) || !Look(newPath, after, problem)) return false;
    using product::Entry;
    if ((before.entry == Entry::kDirectory || after.entry == Entry::kDirectory) &&
        before.entry != after.entry && before.entry != Entry::kNothing &&
        after.entry != Entry::kNothing) {
        problem = {"cannot carry", newPath.string(),
                   "it is a directory in one tree and not in the other"};
        return false;
    }
    row.before = before.entry;
    row.after = after.entry;
    row.oldLink = before.link;
    row.newLink = after.link;
    const bool givesMode =
        !keepModes && (after.entry == Entry::kFile || after.entry == Entry::kDirectory);
    row.mode = givesMode ? static_cast<std::uint32_t>(after.mode) : product::kKeepMode;
    row.oldCrc = before.entry == Entry::kFile && after.entry != Entry::kFile
                     ? KRX_FileCrc(oldPath.c_str())
                     : 0;
    const bool modeChanged = givesMode && before.mode != after.mode;
    changed = before.entry != after.entry || before.link != after.link || modeChanged;
    if (!changed && before.entry == Entry::kFile) {
        if (!SameContent(oldPath, newPath, problem, changed)) return false;
        changed = !changed;
    }
    return true;
}

// Every path of either tree, relative to it, in path order, except that a
// directory the update removes comes after what it held: the kit removes it
// once it is empty.
std::vector<std::string> TreePaths(const fs::path& oldDir, const fs::path& newDir,
                                   Problem& problem) {
    std::set<fs::path> paths;
    for (const fs::path& dir : {oldDir, newDir}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            paths.insert(it->path().lexically_relative(dir));
        }
        if (ec) problem = {"cannot read the tree", dir.string(), ec.message()};
    }
    std::vector<std::string> names;
    for (const fs::path& path : paths) names.push_back(path.generic_string());
    return names;
}

std::vector<std::string> Components(const product::File& row) {
    std::vector<std::string> parts;
    for (const fs::path& part : fs::path(row.name)) parts.push_back(part.string());
    if (row.before == product::Entry::kDirectory && row.after == product::Entry::kNothing) {
        parts.emplace_back(1, '\xff');
    }
    return parts;
}

// Without a list of its files, a product's targets are every path that the
// two trees hold differently: files changed, added or removed, links,
// directories; its scripts, which the kit installs whole after them, are
// not among them. A list names the files that patches update, as the demo's
// table does: a listed file that is not in both trees, or that did not
// change, stays a row that the kit finds no patch for.
bool ClassifyTargets(const Options& options, product::Product& product, Problem& problem) {
    const fs::path &oldDir = *options.oldDir, &newDir = *options.newDir;
    const bool keepModes = options.description.keepModes;
    std::vector<product::File> rows;
    if (options.description.listsFiles) {
        for (product::File row : product.targets) {
            Side after;
            if (!Look(newDir / row.name, after, problem)) return false;
            if (!keepModes && after.entry == product::Entry::kFile) {
                row.mode = static_cast<std::uint32_t>(after.mode);
            }
            rows.push_back(std::move(row));
        }
    } else {
        const std::vector<std::string> names = TreePaths(oldDir, newDir, problem);
        if (!problem.what.empty()) return false;
        for (const std::string& name : names) {
            if (std::any_of(product.scripts.begin(), product.scripts.end(),
                            [&](const product::File& script) { return script.name == name; })) {
                continue;
            }
            product::File row{0, name};
            bool changed = false;
            if (!Classify(oldDir, newDir, keepModes, row, changed, problem)) return false;
            if (changed) rows.push_back(std::move(row));
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const product::File& a, const product::File& b) {
                             return Components(a) < Components(b);
                         });
    }
    product.targets = std::move(rows);
    NumberFiles(product);
    return true;
}

// A product of flat names whose patches, named after the file less its
// extension, meet no other name keeps those names, as the demo's always
// had; any other takes whole names.
product::PatchNames PatchNamesFor(product::Product product) {
    product.patchNames = product::PatchNames::kLessExtension;
    std::set<std::string> names, patches;
    for (const product::File& file : product.targets) {
        if (file.name.find('/') != std::string::npos) return product::PatchNames::kWhole;
        names.insert(file.name);
    }
    for (const product::File& file : product.scripts) names.insert(file.name);
    for (const product::File& file : product.targets) {
        if (!product::MadeByPatch(file)) continue;
        const std::string patch = product::PatchName(product, file.name);
        if (names.contains(patch) || !patches.insert(patch).second) {
            return product::PatchNames::kWhole;
        }
    }
    return product::PatchNames::kLessExtension;
}

// What a run writes into the installation's volume: a backup of every
// installed target and script, the exported patches and the updated files,
// with a margin of 1 MiB for the work directories, the mark and the log.
std::uint64_t SpaceTheRunWrites(const product::Product& product, const Options& options) {
    std::uint64_t bytes = 1u << 20;
    std::error_code ec;
    const auto size = [&](const std::optional<fs::path>& dir, const std::string& name) {
        const std::uintmax_t n = dir ? fs::file_size(*dir / name, ec) : 0;
        return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
    };
    for (const product::File& target : product.targets) {
        if (target.before == product::Entry::kFile) bytes += size(options.oldDir, target.name);
        if (target.after == product::Entry::kFile) bytes += 2 * size(options.newDir, target.name);
    }
    for (const product::File& script : product.scripts) {
        bytes += 2 * size(options.scriptsDir, script.name);
    }
    return bytes;
}

class Gatherer {
  public:
    Gatherer(bool compact, std::vector<Resource>& resources, std::vector<Considered>& report,
             Problem& problem)
        : compact_(compact), resources_(resources), report_(report), problem_(problem) {}

    // Rows found by comparing the trees (classified) are known to differ;
    // listed rows are compared here.
    bool Patches(const std::vector<product::File>& targets, const fs::path& oldDir,
                 const fs::path& newDir, const fs::path& workDir, bool classified) {
        for (const product::File& target : targets) {
            if (!Target(target, oldDir / target.name, newDir / target.name, workDir, classified)) {
                return false;
            }
        }
        return true;
    }

    bool Scripts(const std::vector<product::File>& scripts, const fs::path& dir) {
        for (const product::File& script : scripts) {
            Resource resource{kPayloadType, static_cast<std::uint32_t>(script.id), {}};
            if (!ReadFile(dir / script.name, resource.bytes, problem_)) return false;
            resources_.push_back(std::move(resource));
            Note(dir / script.name, true, "script " + std::to_string(script.id));
        }
        return true;
    }

    // An explicit resource replaces whatever was gathered under its id, note
    // included: the note would describe a patch that is no longer carried.
    bool Explicit(const std::map<std::uint32_t, fs::path>& files) {
        for (const auto& [id, path] : files) {
            std::erase_if(resources_, [id](const Resource& r) { return r.id == id; });
            const std::string tag = " " + std::to_string(id);
            for (Considered& c : report_) {
                if (c.taken && c.note.ends_with(tag))
                    c = {c.path, false, "replaced by --resource" + tag};
            }
            Resource resource{kPayloadType, id, {}};
            if (!ReadFile(path, resource.bytes, problem_)) return false;
            resources_.push_back(std::move(resource));
            Note(path, true, "resource" + tag);
        }
        return true;
    }

    // Whatever else lies in a tree the builder was given.
    void Rest(const fs::path& dir) {
        std::vector<fs::path> rest;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            const bool seen = std::any_of(report_.begin(), report_.end(), [&](const Considered& c) {
                return c.path == entry.path();
            });
            if (!seen) rest.push_back(entry.path());
        }
        std::sort(rest.begin(), rest.end());
        for (const fs::path& path : rest) {
            Note(path, false,
                 fs::is_directory(path) ? "a directory" : "not a file the kit carries");
        }
    }

  private:
    // A row that a patch makes gets its patch, from its old file or from
    // nothing; any other is noted for what the kit does with it.
    bool Target(const product::File& target, const fs::path& oldFile, const fs::path& newFile,
                const fs::path& workDir, bool classified) {
        using product::Entry;
        const std::string id = std::to_string(target.id);
        switch (target.after) {
            case Entry::kNothing:
                Note(oldFile, true,
                     target.before == Entry::kDirectory ? "directory removed" : "removed");
                return true;
            case Entry::kLink:
                if (target.before != Entry::kNothing) Note(oldFile, true, "replaced by a link");
                Note(newFile, true, "link to " + target.newLink);
                return true;
            case Entry::kDirectory:
                Note(newFile, true, "directory");
                return true;
            case Entry::kFile:
                break;
        }
        if (product::MadeFromNothing(target)) {
            if (target.before == Entry::kLink) Note(oldFile, true, "link replaced by a file");
            return Patch(target, std::nullopt, newFile, workDir, "whole, as patch " + id);
        }
        if (!classified) {
            const bool inOld = fs::is_regular_file(oldFile), inNew = fs::is_regular_file(newFile);
            if (!inOld || !inNew) {
                if (inOld) Note(oldFile, false, "not in the new tree");
                if (inNew) Note(newFile, false, "not in the old tree");
                return true;
            }
            bool same = false;
            if (!SameContent(oldFile, newFile, problem_, same)) return false;
            const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
            if (same && (target.mode == product::kKeepMode || mode(oldFile) == mode(newFile))) {
                Note(oldFile, false, "the same in both trees");
                Note(newFile, false, "the same in both trees");
                return true;
            }
        }
        Note(oldFile, true, "old side of patch " + id);
        return Patch(target, oldFile, newFile, workDir, "patch " + id);
    }

    // A file made from nothing is patched from an empty file: its patch is
    // all literals, which the compact form compresses as zstd would the file.
    bool Patch(const product::File& target, const std::optional<fs::path>& oldFile,
               const fs::path& newFile, const fs::path& workDir, std::string note) {
        const fs::path empty = workDir / ("." + std::to_string(getpid()) + ".empty");
        if (!oldFile) {
            std::ofstream created(empty, std::ios::binary | std::ios::trunc);
            if (!created) {
                problem_ = {"cannot write", empty.string(), std::strerror(errno)};
                return false;
            }
        }
        const auto id = static_cast<std::uint32_t>(target.id);
        Resource patch{kPayloadType, id, {}};
        const bool made =
            MakePatch(oldFile.value_or(empty), newFile, workDir, compact_, patch, problem_);
        std::error_code ignored;
        if (!oldFile) fs::remove(empty, ignored);
        if (!made) return false;
        resources_.push_back(std::move(patch));
        resources_.push_back(
            Resource{kPatchNoteType, id,
                     SizeNote(oldFile ? fs::file_size(*oldFile) : 0, fs::file_size(newFile))});
        Note(newFile, true, std::move(note));
        return true;
    }

    void Note(const fs::path& path, bool taken, std::string note) {
        report_.push_back({path, taken, std::move(note)});
    }

    bool compact_;
    std::vector<Resource>& resources_;
    std::vector<Considered>& report_;
    Problem& problem_;
};

}  // namespace

bool GatherResources(const Options& options, std::vector<Resource>& resources,
                     std::vector<Considered>& report, Problem& problem) {
    const fs::path workDir =
        options.output.parent_path().empty() ? fs::path(".") : options.output.parent_path();
    product::Product product = options.description.product;
    // A product is judged as the kit will judge it before any path of it is
    // read: a listed file must not lead out of the trees either.
    const auto refused = [&] {
        const product::Refusal refusal = product::Fault(product);
        if (refusal.subject == nullptr) return false;
        problem = {"cannot use the product", product.name,
                   std::string(refusal.subject) + " '" + std::string(refusal.value) + "' " +
                       refusal.problem};
        return true;
    };
    if (refused()) return false;
    if (options.oldDir) {
        // A mistyped directory would otherwise give a kit that patches nothing.
        for (const fs::path& dir : {*options.oldDir, *options.newDir}) {
            if (!fs::is_directory(dir)) {
                problem = {"cannot read the tree", dir.string(), "not a directory"};
                return false;
            }
        }
        if (!ClassifyTargets(options, product, problem)) return false;
    }
    product.patchNames = PatchNamesFor(product);
    if (refused()) return false;
    Gatherer gather(options.compact, resources, report, problem);
    if (options.oldDir && !gather.Patches(product.targets, *options.oldDir, *options.newDir,
                                          workDir, !options.description.listsFiles)) {
        return false;
    }
    if (options.scriptsDir && !gather.Scripts(product.scripts, *options.scriptsDir)) return false;
    if (!gather.Explicit(options.resources)) return false;
    for (const auto& dir : {options.oldDir, options.newDir, options.scriptsDir}) {
        if (dir) gather.Rest(*dir);
    }
    if (!options.description.setsFreeSpace) product.freeSpace = SpaceTheRunWrites(product, options);
    // The product's record heads the store: a kit finds it where its payload
    // begins, without the directory (product.h).
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        return std::tie(a.type, a.id) < std::tie(b.type, b.id);
    });
    resources.insert(resources.begin(),
                     Resource{kProductType, product::kResourceId, product::Encode(product)});
    return true;
}

}  // namespace pack
