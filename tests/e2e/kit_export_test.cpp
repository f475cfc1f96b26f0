// The kit's patch export, with kits built by trevik-pack. None of these kits
// carries scripts, so every run ends in the script install; the phases after
// the export have their own tests beside this one.
#include <filesystem>
#include <regex>

#include "kit_fixture.h"
#include "log_header.h"
#include "mapping_child.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNextPhase = "Checking file versions....\n";

std::string ExportLines(const std::vector<std::string>& carried) {
    std::string lines = "Exporting file patches....\n";
    const char* names[] = {"VTRLMD00.DLL", "VTRLMD01.DLL", "VTRLMD02.DLL", "VTRLMD03.DLL",
                           "VTRLMD04.DLL", "VTRLMD05.DLL", "VTRLMD06.DLL", "VTRLMD07.DLL",
                           "VTRLMD08.DLL", "VTRLMD09.DLL", "VTRLMD10.DLL", "VTRLMD11.DLL",
                           "VTRLMD12.DLL", "VTRLMD13.DLL", "VTRLMD14.DLL", "VTRLMD15.DLL",
                           "VTRLMD16.DLL", "VTRLMD17.DLL", "VTRLSETP.EXE"};
    for (const char* name : names) {
        const bool has = std::find(carried.begin(), carried.end(), name) != carried.end();
        lines += std::string("\tExporting patch for file ") + name + "...." +
                 (has ? "OK\n" : "no patch necessary\n");
    }
    return lines;
}

using KitExport = KitFixture;

TEST_F(KitExport, ExportsWhatTheKitCarriesAndLogsIt) {
    fs::create_directories(work / "old");
    fs::create_directories(work / "new");
    work.Write("old/VTRLMD00.DLL", std::string(5000, 'a'));
    work.Write("new/VTRLMD00.DLL", std::string(4000, 'a') + std::string(1000, 'b'));
    work.Write("old/VTRLMD01.DLL", "same");
    work.Write("new/VTRLMD01.DLL", "same");
    work.Write("old/VTRLSETP.EXE", "setup 1.5.0");
    work.Write("new/VTRLSETP.EXE", "setup 1.5.1");
    const std::string kit = Pack({"--old", work / "old", "--new", work / "new"});

    const ProgramResult run = RunKit(kit);
    const std::string logged = ExportLines({"VTRLMD00.DLL", "VTRLSETP.EXE"}) + kNextPhase;
    EXPECT_NE(run.out.find("  \n\n" + logged), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(MaskHeaders(Log()).starts_with("<header>" + logged));
    // The exported patches were removed again at the end of the run.
    EXPECT_FALSE(fs::exists(PatchedDir() + "/VTRLMD00.PAT"));
    EXPECT_FALSE(fs::exists(PatchedDir() + "/VTRLSETP.PAT"));
}

// A kit without scripts fails at the script install, after the install
// phase: the second run is told how far the first one got.
TEST_F(KitExport, ASecondRunAppendsToTheLogUnderItsOwnHeader) {
    const std::string kit = Pack({"--allow-empty"});
    RunKit(kit);
    const std::string first = MaskHeaders(Log());
    RunKit(kit, "n");  // declined: nothing reaches the log
    RunKit(kit);
    const std::string start = "<header>" + ExportLines({});
    ASSERT_TRUE(first.starts_with(start + kNextPhase)) << first;
    const std::string notice =
        "An earlier run of this trevik installed the updated files and stopped\n"
        "before it had installed its scripts.\n"
        "The files it updated are taken as done, and its backups in\n"
        "\t[ " +
        (install / "Trevik15.1") + " ]\nare kept.\n\n";
    EXPECT_EQ(MaskHeaders(Log()), first + start + notice + first.substr(start.size()));
}

// A kit damaged in transit is found before it writes anything: one flipped
// bit in the last resource, or the last byte of the kit lost.
TEST_F(KitExport, ADamagedKitChangesNothingButTheLog) {
    work.Write("zero.pat", "patch for row zero");
    work.Write("script.cmd", "@echo off\r\n");
    const std::string kit = Pack({"--resource", "1000=" + (work / "zero.pat"), "--resource",
                                  "3003=" + (work / "script.cmd")});
    const std::string good = ReadAll(kit);
    struct Damage {
        const char* what;
        std::string bytes;
    };
    // The bytes of resource 3003 sit just before the directory of two
    // 40-byte entries and the 40-byte trailer.
    std::string flipped = good;
    flipped[good.size() - 40 * 3 - 3] ^= 0x08;
    for (const Damage& damage : {Damage{"a flipped bit", flipped},
                                 Damage{"a lost last byte", good.substr(0, good.size() - 1)}}) {
        SCOPED_TRACE(damage.what);
        std::ofstream(kit, std::ios::binary | std::ios::trunc) << damage.bytes;
        fs::remove_all(install.path() / "Trevik15.1");
        fs::remove(install / "Trevik.Log");
        const ProgramResult run = RunKit(kit);
        const std::string text = "\nFatal error.  The trevik file '" + fs::canonical(kit).string() +
                                 "' is damaged.\nNo Vantrel files updated.\n";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with("  \n\n" + text)) << run.out;
        EXPECT_EQ(MaskHeaders(Log()), "<header>" + text);
        EXPECT_FALSE(fs::exists(install.path() / "Trevik15.1"));
    }
}

// The installation is found through the product module that a running
// program has loaded, without asking.
TEST_F(KitExport, ALoadedProductModuleNamesTheInstallation) {
    const std::string module = install.Write("VTRLMD02.DLL", "module");
    MappingChild product(module);
    const std::string kit = Pack({"--allow-empty"});
    const ProgramResult run = RunProgram(kit, {"/U"});
    EXPECT_EQ(run.out.find("Enter path"), std::string::npos);
    EXPECT_NE(run.out.find("\t [ " + fs::canonical(install.path()).string() + " ]\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(install / "Trevik.Log"));
}

}  // namespace
