// Whole runs of a kit made by trevik-pack from real patches, on temporary
// installations: the texts on the console and in the log, the exit code, and
// the files and directories afterwards.
#include <filesystem>
#include <regex>

#include "mapping_child.h"
#include "product_fixture.h"

namespace {

namespace fs = std::filesystem;

using KitUpdate = ProductFixture;

std::string Ok(int) {
    return "OK\n";
}

TEST_F(KitUpdate, ASuccessfulRunUpdatesEveryPatchedFileAndKeepsTheBackups) {
    Install();
    const ProgramResult run = Run();
    const auto phases = [&](bool dots) {
        return ExportLines() + CheckLines() + BackupLines(Ok) + PatchLines(dots) + InstallLines() +
               ScriptLines() + SuccessText();
    };
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("\nTREVIK: Vantrel Update Utility\n")) << run.out;
    const auto dialogue = run.out.find("Enter path");
    ASSERT_NE(dialogue, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(dialogue),
              "Enter path to Vantrel installation: \n"
              "This trevik will update Vantrel files in the following directory:\n\t [ " +
                  product + " ]\n\nOK to apply this fix? [yN]  \n\n" + phases(true));
    EXPECT_EQ(ProductLog(), "<header>" + phases(false));

    ExpectInstalled([](const std::string& name) {
        return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
               Changes(std::stoi(name.substr(6, 2)));
    });
    // WorkDir holds the 1.5.0 files and nothing else; PatchedDir is gone.
    for (int row = 0; row < 19; ++row) {
        EXPECT_TRUE(ReadAll(Work() + "/" + kTargetNames[row]) == OldFile(row)) << kTargetNames[row];
    }
    EXPECT_EQ(ReadAll(Work() + "/script3.cmd"), Script(3, "1.5.0"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Work()), fs::directory_iterator()), 23);
    EXPECT_FALSE(fs::exists(Patched()));
    EXPECT_FALSE(fs::exists(product + "/TREVIK1.CMD"));
}

// Patches are stored compact unless raw is asked for (a tiny patch that
// would not shrink stays raw); the kit expands them against the installed
// files and runs the same update either way.
TEST_F(KitUpdate, KitsOfCompactAndOfRawPatchesRunTheSameUpdate) {
    const std::regex patchRow("\\n +10\\d\\d +(\\d+) +(\\d+) +[0-9a-f]{8} +VTRL");
    for (const std::string store : {"compact", "raw"}) {
        SCOPED_TRACE(store);
        kit = Pack({"--old", work / "old", "--new", work / "new", "--scripts", work / "new",
                    "--store", store});
        const std::string list = RunProgram(BuiltProgram("trevik-pack"), {"--list", kit}).out;
        int patches = 0;
        std::uint64_t sizes = 0, stored = 0;
        for (std::sregex_iterator row(list.begin(), list.end(), patchRow), end; row != end;
             ++row, ++patches) {
            sizes += std::stoull((*row)[1]);
            stored += std::stoull((*row)[2]);
            EXPECT_LE(std::stoull((*row)[2]), std::stoull((*row)[1])) << list;
        }
        EXPECT_EQ(patches, 12) << list;
        EXPECT_TRUE(store == "raw" ? stored == sizes : stored < sizes * 2 / 3) << list;

        Install(store);
        const ProgramResult run = Run();
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(ProductLog(), "<header>" + ExportLines() + CheckLines() + BackupLines(Ok) +
                                    PatchLines(false) + InstallLines() + ScriptLines() +
                                    SuccessText());
        ExpectInstalled([](const std::string& name) {
            return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
                   Changes(std::stoi(name.substr(6, 2)));
        });
    }
}

TEST_F(KitUpdate, ASecondRunStopsAtTheVersionCheckAndKeepsTheFirstBackups) {
    Install();
    ASSERT_EQ(Run().exitCode, 0);
    const std::string firstLog = ProductLog();
    const ProgramResult again = Run();
    const std::string stop =
        "Checking file versions....\n"
        "\tChecking VTRLMD00.DLL....difference error occurred\n"
        "\a\n\nAn unrecoverable error occurred.\n\n"
        "The file 'VTRLMD00.DLL' is not the proper revision.\n"
        "The proper version of Vantrel is not installed to apply this trevik.\n\n"
        "If you have previously applied any private fixes for Vantrel,\n"
        "you must restore the previous versions of files before proceeding.\n\n";
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.out.ends_with("  \n\n" + ExportLines() + stop)) << again.out;
    EXPECT_EQ(ProductLog(), firstLog + "<header>" + ExportLines() + stop);
    EXPECT_TRUE(ReadAll(Work() + "/VTRLMD00.DLL") == OldFile(0));
    // The failed run leaves its work directories, emptied of its patches.
    EXPECT_TRUE(fs::is_directory(Patched()));
    EXPECT_TRUE(fs::is_empty(Patched()));
}

TEST_F(KitUpdate, AFileThatIsNotInstalledIsLeftOutOfTheRun) {
    Install();
    fs::remove(product + "/VTRLMD05.DLL");
    // A backup from an earlier run must not survive for a missing file.
    fs::create_directories(Work());
    WriteFile("Trevik15.1/VTRLMD05.DLL", "stale backup");
    const ProgramResult run = Run();
    const auto row5 = [](const std::string& otherwise) {
        return [otherwise](int row) { return row == 5 ? otherwise : OkOrNoPatch(row); };
    };
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ProductLog(),
              "<header>" + ExportLines() + CheckLines(row5("file not processed\n")) +
                  BackupLines([](int row) { return row == 5 ? "not found\n" : "OK\n"; }) +
                  PatchLines(false, row5("no patch necessary\n")) +
                  InstallLines(row5("no patch necessary\n")) + ScriptLines() + SuccessText());
    EXPECT_FALSE(fs::exists(product + "/VTRLMD05.DLL"));
    EXPECT_FALSE(fs::exists(Work() + "/VTRLMD05.DLL"));
    EXPECT_TRUE(Read("VTRLMD08.DLL") == NewFile(8));
}

// The kit finds the installation through the loaded module, copies what it
// can and replaces the module in use; the running process keeps the content
// it loaded.
TEST_F(KitUpdate, AModuleInUseIsReplacedWhileItsProcessRuns) {
    Install();
    MappingChild running(product + "/VTRLMD02.DLL");
    const ProgramResult run = RunProgram(kit, {"/U"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.find("Enter path"), std::string::npos);
    EXPECT_NE(run.out.find(
                  InstallLines([](int row) { return row == 2 ? "Replaced\n" : OkOrNoPatch(row); })),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(Read("VTRLMD02.DLL") == NewFile(2));
    EXPECT_TRUE(running.StillSeesOriginal());
}

// Something in the way, where a phase must write, fails the run at that
// phase. Nothing in the installation changes before the install phase.
struct Obstacle {
    const char* phase;
    const char* directory;  // made where a file should be, inside the installation
    std::string (*tail)(const std::string& workDir, bool dots);  // dots on the console only
    const char* updated;  // the installed files that end up 1.5.1: "none", "targets and script1"
};

TEST_F(KitUpdate, AFailingPhaseStopsTheRunWithItsOwnText) {
    const Obstacle obstacles[] = {
        {"backup", "Trevik15.1/script2.cmd",
         [](const std::string&, bool) {
             std::string lines =
                 BackupLines([](int row) { return row == 20 ? "failed\n" : "OK\n"; });
             return lines +
                    "\nFatal Error.  Could not back up every file.  No Vantrel files updated.\n";
         },
         "none"},
        {"patch", "Trevik15.1/PATCHED/VTRLMD03.DLL",
         [](const std::string& workDir, bool dots) {
             return PatchLines(dots, OkOrNoPatch, 3) +
                    "\tPatching VTRLMD03.DLL....patch error occurred\n"
                    "\nFatal Error.  Patch file error information:\n\tError code: 8\n\tFile: " +
                    workDir + "/PATCHED/VTRLMD03.PAT\n\tError text: Can't create NEW file!\n\n";
         },
         "none"},
        {"script install", "Trevik15.1/PATCHED/script2.cmd",
         [](const std::string& workDir, bool) {
             return InstallLines() +
                    "Updating files....\n\tUpdating file [script1.cmd]....OK\n"
                    "\nFatal error.  Can't open '" +
                    workDir +
                    "/PATCHED/script2.cmd' for writing.\n"
                    "Fatal Error.  Could not export file script2.cmd to directory " +
                    workDir + ".\n";
         },
         "targets and script1"},
    };
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.phase);
        Install(obstacle.phase);
        fs::create_directories(product + "/" + obstacle.directory + "/in-the-way");
        const ProgramResult run = Run();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(ProductLog().ends_with(obstacle.tail(Work(), false))) << ProductLog();
        EXPECT_TRUE(run.out.ends_with(obstacle.tail(Work(), true))) << run.out;
        const bool targetsUpdated = std::string(obstacle.updated) != "none";
        ExpectInstalled([&](const std::string& name) {
            if (name == "script1.cmd") return targetsUpdated;
            if (name.ends_with(".cmd")) return false;
            return targetsUpdated &&
                   (name == "VTRLSETP.EXE" || Changes(std::stoi(name.substr(6, 2))));
        });
        ExpectNoPatchFiles();
        EXPECT_FALSE(fs::exists(product + "/TREVIK1.CMD"));
    }
}

// The update starts only on a volume with more than 5 MiB free: here a
// 4 MiB file system mounted for the kit alone.
TEST_F(KitUpdate, TooLittleFreeSpaceEndsTheRunBeforeAnythingIsWritten) {
    Install();
    const ProgramResult run = RunProgram("/usr/bin/unshare",
                                         {"--mount", "sh", "-c",
                                          "mount -t tmpfs -o size=4m,mode=755 tmpfs \"$1\" || exit "
                                          "99; \"$2\"; status=$?; ls -A \"$1\"; "
                                          "exit $status",
                                          "sh", product, kit},
                                         product + "\ny");
    if (run.exitCode == 99 || run.exitCode == 127) GTEST_SKIP() << "no private mounts: " << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.out.ends_with("Error.  There is not enough disk space available on the drive where\n"
                          "Vantrel is installed to apply this trevik.\n"))
        << run.out;  // and ls found neither a log nor a work directory
}

// A volume that passes the free-space check but fills up during the export:
// the message says so, and no partial patch or temporary file is left.
TEST_F(KitUpdate, AFullDiskIsNamedAndLeavesNoPartialFile) {
    Install();
    std::string big(7 << 20, '\0');
    std::uint32_t state = 1;
    for (char& byte : big) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    work.Write("big.pat", big);
    const std::string bigKit = Pack({"--resource", "1000=" + (work / "big.pat")});
    const ProgramResult run = RunProgram(
        "/usr/bin/unshare",
        {"--mount", "sh", "-c",
         "mount -t tmpfs -o size=6m,mode=755 tmpfs \"$1\" || exit 99; \"$2\"; status=$?; "
         "ls -A \"$1/Trevik15.1/PATCHED\"; exit $status",
         "sh", product, bigKit},
        product + "\ny");
    if (run.exitCode == 99 || run.exitCode == 127) GTEST_SKIP() << "no private mounts: " << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.out.ends_with("\tExporting patch for file VTRLMD00.DLL....\n"
                          "Fatal error.  Can't write '" +
                          Patched() +
                          "/VTRLMD00.PAT'.\n"
                          "The disk is full.\n"
                          "I/O error occurred\n"))
        << run.out;  // and ls found nothing in PATCHED
}

}  // namespace
