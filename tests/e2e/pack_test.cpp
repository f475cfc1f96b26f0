// trevik-pack: building kits and listing what they carry.
#include <filesystem>
#include <regex>

#include "kit_fixture.h"

namespace {

namespace fs = std::filesystem;

using KitPack = KitFixture;

std::string ListOf(const std::string& kit) {
    return RunProgram(BuiltProgram("trevik-pack"), {"--list", kit}).out;
}

TEST_F(KitPack, ListsPatchesScriptsAndResourcesAndListsThemAgainFromTheKit) {
    fs::create_directories(work / "old");
    fs::create_directories(work / "new");
    fs::create_directories(work / "scripts");
    work.Write("old/VTRLMD03.DLL", std::string(3000, 'o'));
    work.Write("new/VTRLMD03.DLL", std::string(3500, 'o'));
    work.Write("new/VTRLMD04.DLL", "only in new");
    for (int i = 1; i <= 4; ++i) {
        work.Write("scripts/script" + std::to_string(i) + ".cmd", "echo " + std::to_string(i));
    }
    work.Write("extra", "12345");
    const std::string kit = work / "kit";
    const ProgramResult packed =
        RunProgram(BuiltProgram("trevik-pack"),
                   {"--old", work / "old", "--new", work / "new", "--scripts", work / "scripts",
                    "--resource", "3003=" + (work / "extra"), "-o", kit});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::regex row1003("\\n +1003 +\\d+ +[0-9a-f]{8} +VTRLMD03\\.DLL +3000 +3500\\n");
    EXPECT_TRUE(std::regex_search(packed.out, row1003)) << packed.out;
    // The explicit resource replaced the script under its id; 0xcbf53a1c is
    // the CRC-32 of "12345".
    EXPECT_NE(packed.out.find("3003           5  cbf53a1c  script4.cmd"), std::string::npos)
        << packed.out;
    EXPECT_EQ(packed.out.find("1004"), std::string::npos);
    EXPECT_EQ(ListOf(kit), packed.out);
    EXPECT_TRUE((fs::status(kit).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(KitPack, RepackingAKitReplacesItsStore) {
    work.Write("a", std::string(10000, 'a'));
    work.Write("b", "b");
    const std::string first = Pack({"--resource", "1000=" + (work / "a")});
    const std::string copy = work / "first";
    fs::copy_file(first, copy);
    const ProgramResult again =
        RunProgram(BuiltProgram("trevik-pack"),
                   {"--kit", copy, "--resource", "1001=" + (work / "b"), "-o", first});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(fs::file_size(first), fs::file_size(BuiltProgram("trevik")) + 1 + 40 + 40);
    EXPECT_EQ(ListOf(first).find("1000"), std::string::npos);
}

TEST_F(KitPack, ADamagedKitIsReportedNeverReadPastItsEnd) {
    work.Write("a", std::string(100, 'a'));
    const std::string kit = Pack({"--resource", "1000=" + (work / "a")});
    const auto size = fs::file_size(kit);
    struct Damage {
        const char* what;
        std::uintmax_t offset;
    };
    const std::string good = ReadAll(kit);
    for (const Damage damage :
         {Damage{"entry bytes", size - 80 - 50}, Damage{"entry offset", size - 80 + 8},
          Damage{"directory offset", size - 40 + 24 + 7}}) {
        SCOPED_TRACE(damage.what);
        std::ofstream(kit, std::ios::binary) << good;
        {
            std::fstream file(kit, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(damage.offset));
            file.put('\x7F');
        }
        const ProgramResult listed = RunProgram(BuiltProgram("trevik-pack"), {"--list", kit});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_NE(listed.err.find("is damaged"), std::string::npos) << listed.err;
    }
}

// A kit that lost its last byte still has its program and most of its store:
// it is damaged, not "a program that carries nothing", and neither it nor a
// program that never was a kit lists as an empty table.
TEST_F(KitPack, ACutShortKitIsDamagedAndAProgramWithoutAStoreIsNotAKit) {
    work.Write("a", std::string(100, 'a'));
    const std::string kit = Pack({"--resource", "1000=" + (work / "a")});
    fs::resize_file(kit, fs::file_size(kit) - 1);
    const struct {
        std::string file;
        const char* message;
    } cases[] = {{kit, "' is damaged: its payload store is cut short\n"},
                 {"/usr/bin/ls", "' is not a kit: it carries no payload store\n"},
                 {BuiltProgram("trevik"), "' is not a kit: it carries no payload store\n"}};
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const ProgramResult listed = RunProgram(BuiltProgram("trevik-pack"), {"--list", file});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, "trevik-pack: '" + file + message);
    }
}

TEST_F(KitPack, UsageErrorsAreRefused) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--old", "x", "-o", "k"},
                                                 {"--resource", "x", "-o", "k"},
                                                 {"--bogus", "1", "-o", "k"}}) {
        EXPECT_EQ(RunProgram(BuiltProgram("trevik-pack"), args).exitCode, 2);
    }
}

TEST_F(KitPack, MissingInputsFailWithoutWritingAKit) {
    fs::create_directories(work / "new");
    const std::string kit = work / "kit";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--old", work / "none", "--new", work / "new", "-o", kit},
          {"--scripts", work / "new", "-o", kit},
          {"--resource", "1000=" + (work / "none"), "-o", kit},
          {"--kit", work / "none", "-o", kit}}) {
        const ProgramResult packed = RunProgram(BuiltProgram("trevik-pack"), args);
        EXPECT_EQ(packed.exitCode, 1);
        EXPECT_TRUE(packed.err.starts_with("trevik-pack: ")) << packed.err;
        EXPECT_FALSE(fs::exists(kit));
    }
}

}  // namespace
