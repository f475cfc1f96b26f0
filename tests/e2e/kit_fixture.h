// A product installation and kits built for it with trevik-pack.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_run.h"
#include "scratch_dir.h"

class KitFixture : public ::testing::Test {
  protected:
    // Builds a kit from the given trevik-pack options (without -o), in place
    // of any kit built before, and returns its path.
    std::string Pack(std::vector<std::string> options) {
        const std::string kit = work / "kit";
        options.push_back("--force");
        options.push_back("-o");
        options.push_back(kit);
        const ProgramResult packed = RunProgram(BuiltProgram("trevik-pack"), options);
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return kit;
    }

    ProgramResult RunKit(const std::string& kit, const std::string& answers = "y") {
        return RunProgram(kit, {}, install.path().string() + "\n" + answers);
    }

    std::string Log() const { return ReadAll(install / "Trevik.Log"); }
    std::string PatchedDir() const { return install / "Trevik15.1/PATCHED"; }

    ScratchDir work;
    ScratchDir install;
};
