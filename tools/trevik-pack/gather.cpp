#include <krx.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kit_contents.h"
#include "payload_store.h"
#include "tables.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path.string() + "'";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool SameContent(const fs::path& a, const fs::path& b, std::string& error, bool& same) {
    std::vector<std::uint8_t> first, second;
    if (!ReadFile(a, first, error) || !ReadFile(b, second, error)) return false;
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

// The patch goes through a file, since that is what the patch creator writes;
// the file is removed again whatever happens.
bool MakePatch(const fs::path& oldFile, const fs::path& newFile, const fs::path& workDir,
               std::vector<std::uint8_t>& patch, std::string& error) {
    const fs::path patchFile =
        workDir / ("." + std::to_string(getpid()) + "." + newFile.filename().string() + ".PAT");
    KrxMakeOptions options{};
    options.BlockSize = 4;
    const std::int16_t rc =
        KRX_MakePatch(oldFile.c_str(), newFile.c_str(), patchFile.c_str(), &options);
    const bool read = rc == KRX_MAKE_OK && ReadFile(patchFile, patch, error);
    std::error_code ignored;
    fs::remove(patchFile, ignored);
    if (rc != KRX_MAKE_OK) {
        error = "cannot make the patch for '" + newFile.string() + "': " + KRX_MakeErrorText(rc);
    }
    return read;
}

bool GatherPatches(const fs::path& oldDir, const fs::path& newDir, const fs::path& workDir,
                   std::vector<Resource>& resources, std::string& error) {
    // A mistyped directory would otherwise give a kit that patches nothing.
    for (const fs::path& dir : {oldDir, newDir}) {
        if (!fs::is_directory(dir)) {
            error = "'" + dir.string() + "' is not a directory";
            return false;
        }
    }
    for (const PayloadFile& target : TargetFiles) {
        const fs::path oldFile = oldDir / target.name;
        const fs::path newFile = newDir / target.name;
        if (!fs::is_regular_file(oldFile) || !fs::is_regular_file(newFile)) continue;
        bool same = false;
        if (!SameContent(oldFile, newFile, error, same)) return false;
        if (same) continue;
        Resource patch{PayloadResourceType, static_cast<std::uint32_t>(target.id), {}};
        if (!MakePatch(oldFile, newFile, workDir, patch.bytes, error)) return false;
        resources.push_back(std::move(patch));
        resources.push_back(Resource{kPatchNoteType, static_cast<std::uint32_t>(target.id),
                                     SizeNote(fs::file_size(oldFile), fs::file_size(newFile))});
    }
    return true;
}

bool GatherScripts(const fs::path& dir, std::vector<Resource>& resources, std::string& error) {
    for (const PayloadFile& script : ScriptFiles) {
        Resource resource{PayloadResourceType, static_cast<std::uint32_t>(script.id), {}};
        if (!ReadFile(dir / script.name, resource.bytes, error)) return false;
        resources.push_back(std::move(resource));
    }
    return true;
}

// An explicit resource replaces whatever was gathered under its id, note
// included: the note would describe a patch that is no longer carried.
bool GatherExplicit(const std::map<std::uint32_t, fs::path>& files,
                    std::vector<Resource>& resources, std::string& error) {
    for (const auto& [id, path] : files) {
        std::erase_if(resources, [id](const Resource& r) { return r.id == id; });
        Resource resource{PayloadResourceType, id, {}};
        if (!ReadFile(path, resource.bytes, error)) return false;
        resources.push_back(std::move(resource));
    }
    return true;
}

}  // namespace

bool GatherResources(const Options& options, std::vector<Resource>& resources, std::string& error) {
    const fs::path workDir =
        options.output.parent_path().empty() ? fs::path(".") : options.output.parent_path();
    if (options.oldDir &&
        !GatherPatches(*options.oldDir, *options.newDir, workDir, resources, error)) {
        return false;
    }
    if (options.scriptsDir && !GatherScripts(*options.scriptsDir, resources, error)) return false;
    if (!GatherExplicit(options.resources, resources, error)) return false;
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        return std::tie(a.type, a.id) < std::tie(b.type, b.id);
    });
    return true;
}

}  // namespace pack
