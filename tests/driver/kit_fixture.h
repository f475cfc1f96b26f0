// Kits for the driver's tests: a stand-in program with a payload store,
// opened as the kit's own module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit.h"
#include "kit_store.h"
#include "paths.h"
#include "scratch_dir.h"
#include "vantrel.h"

inline constexpr std::size_t kProgramSize = 8;

// Writes a kit carrying the given (id, content) resources of type 256 and
// opens it as module. The first resource's bytes start at kProgramSize.
inline std::string UseKit(HMODULE& module, const ScratchDir& dir,
                          const std::vector<std::pair<std::uint32_t, std::string>>& carried) {
    std::vector<pack::Resource> resources;
    for (const auto& [id, content] : carried) {
        resources.push_back({256, id, std::vector<std::uint8_t>(content.begin(), content.end())});
    }
    const std::string kit = dir / "kit";
    pack::Problem problem;
    EXPECT_TRUE(
        pack::WriteKit(std::vector<std::uint8_t>(kProgramSize, 'P'), resources, kit, problem))
        << problem.reason;
    EXPECT_EQ(DosLoadModule(nullptr, 0, kit.c_str(), &module), NO_ERROR);
    return kit;
}

// The demo's product, which the driver's tests run with.
inline const product::Product& Vantrel() {
    static const product::Product vantrel = pack::VantrelProduct();
    return vantrel;
}

// A new run for an installation directory, which must fit its paths.
inline KitRun RunFor(const std::string& installDir) {
    KitRun run(Vantrel());
    EXPECT_TRUE(FormatPath(run.InstallDir, "%s", installDir.c_str()) && MakeRunPaths(run))
        << installDir;
    return run;
}

// An installation directory whose work directories still fit their buffers
// but whose row paths do not.
inline std::string DeepInstallDir(const ScratchDir& dir) {
    const std::size_t parent = dir.path().string().size() + 1;
    return dir /
           std::string(kPathSize - 1 - parent - std::string("/Trevik15.1/PATCHED").size(), 'i');
}

// Overwrites one byte of a file in place.
inline void DamageByte(const std::string& path, std::size_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put('\xA5');
}
