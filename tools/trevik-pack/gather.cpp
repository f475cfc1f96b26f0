#include <krx.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Without a list of its files, a product's targets are the files of the old
// tree that the new tree holds too and that differ, in name order. Files
// that lie in subdirectories, or in one tree only, are not the kit's: the
// report says so.
bool ListChangedFiles(const fs::path& oldDir, const fs::path& newDir, product::Product& product,
                      Problem& problem) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(oldDir, ec)) {
        const fs::path newFile = newDir / entry.path().filename();
        if (!entry.is_regular_file() || !fs::is_regular_file(newFile)) continue;
        bool same = false;
        if (!SameContent(entry.path(), newFile, problem, same)) return false;
        if (!same) names.push_back(entry.path().filename().string());
    }
    if (ec) {
        problem = {"cannot read the tree", oldDir.string(), ec.message()};
        return false;
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> scripts;
    for (const product::File& script : product.scripts) scripts.push_back(script.name);
    NumberFiles(product, names, scripts);
    return true;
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
        bytes += size(options.oldDir, target.name) + 2 * size(options.newDir, target.name);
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

    bool Patches(const std::vector<product::File>& targets, const fs::path& oldDir,
                 const fs::path& newDir, const fs::path& workDir) {
        for (const product::File& target : targets) {
            if (!Patch(target, oldDir / target.name, newDir / target.name, workDir)) return false;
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
    bool Patch(const product::File& target, const fs::path& oldFile, const fs::path& newFile,
               const fs::path& workDir) {
        const bool inOld = fs::is_regular_file(oldFile), inNew = fs::is_regular_file(newFile);
        if (!inOld || !inNew) {
            if (inOld) Note(oldFile, false, "not in the new tree");
            if (inNew) Note(newFile, false, "not in the old tree");
            return true;
        }
        bool same = false;
        if (!SameContent(oldFile, newFile, problem_, same)) return false;
        if (same) {
            Note(oldFile, false, "the same in both trees");
            Note(newFile, false, "the same in both trees");
            return true;
        }
        const auto id = static_cast<std::uint32_t>(target.id);
        Resource patch{kPayloadType, id, {}};
        if (!MakePatch(oldFile, newFile, workDir, compact_, patch, problem_)) return false;
        resources_.push_back(std::move(patch));
        resources_.push_back(
            Resource{kPatchNoteType, id, SizeNote(fs::file_size(oldFile), fs::file_size(newFile))});
        Note(oldFile, true, "old side of patch " + std::to_string(id));
        Note(newFile, true, "patch " + std::to_string(id));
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
    if (options.oldDir) {
        // A mistyped directory would otherwise give a kit that patches nothing.
        for (const fs::path& dir : {*options.oldDir, *options.newDir}) {
            if (!fs::is_directory(dir)) {
                problem = {"cannot read the tree", dir.string(), "not a directory"};
                return false;
            }
        }
        if (!options.description.listsFiles &&
            !ListChangedFiles(*options.oldDir, *options.newDir, product, problem)) {
            return false;
        }
    }
    if (const product::Refusal refusal = product::Fault(product); refusal.subject != nullptr) {
        problem = {"cannot use the product", product.name,
                   std::string(refusal.subject) + " '" + std::string(refusal.value) + "' " +
                       refusal.problem};
        return false;
    }
    Gatherer gather(options.compact, resources, report, problem);
    if (options.oldDir &&
        !gather.Patches(product.targets, *options.oldDir, *options.newDir, workDir)) {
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
