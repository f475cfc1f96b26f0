// A small stand-in for Vantrel 1.5.0 and 1.5.1, the kit that trevik-pack
// makes from them, and the texts that a run of that kit prints. Twelve of the
// nineteen target files change between the releases, as in the real product;
// the sizes are chosen so that the patches show ten, six and four dots.
#pragma once

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "kit_fixture.h"
#include "log_header.h"

inline constexpr const char* kTargetNames[] = {
    "VTRLMD00.DLL", "VTRLMD01.DLL", "VTRLMD02.DLL", "VTRLMD03.DLL", "VTRLMD04.DLL",
    "VTRLMD05.DLL", "VTRLMD06.DLL", "VTRLMD07.DLL", "VTRLMD08.DLL", "VTRLMD09.DLL",
    "VTRLMD10.DLL", "VTRLMD11.DLL", "VTRLMD12.DLL", "VTRLMD13.DLL", "VTRLMD14.DLL",
    "VTRLMD15.DLL", "VTRLMD16.DLL", "VTRLMD17.DLL", "VTRLSETP.EXE"};
inline constexpr const char* kScriptNames[] = {"script1.cmd", "script2.cmd", "script3.cmd",
                                               "script4.cmd"};

class ProductFixture : public KitFixture {
  protected:
    using Outcome = std::function<std::string(int row)>;

    static bool Changes(int row) {
        return row != 1 && row != 4 && row != 6 && row != 7 && row != 11 && row != 13 && row != 14;
    }

    // A patch has a block record for every 4 bytes and an empty closing one:
    // 751 records show ten dots (interval 76), the 11 of VTRLSETP.EXE six
    // (interval 2), the 4 of VTRLMD17.DLL four (interval 1).
    static std::size_t NewSize(int row) { return row == 18 ? 40 : row == 17 ? 12 : 3000; }
    static std::string Dots(int row) {
        return std::string(row == 18 ? 6 : row == 17 ? 4 : 10, '.');
    }

    static std::string OldFile(int row) {
        std::string bytes(3000, '\0');
        std::uint32_t state = 2166136261u ^ static_cast<std::uint32_t>(row);
        for (char& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }
    static std::string NewFile(int row) {
        std::string bytes = OldFile(row);
        if (!Changes(row)) return bytes;
        for (std::size_t at = 100; at < bytes.size(); at += 97) bytes[at] = '\x5A';
        bytes.resize(NewSize(row));
        return bytes;
    }
    static std::string Script(int n, const char* release) {
        return "@echo off\r\nrem Vantrel script " + std::to_string(n) + " " + release + "\r\n";
    }

    // Writes both releases and packs the kit from them.
    void SetUp() override {
        std::filesystem::create_directories(work / "old");
        std::filesystem::create_directories(work / "new");
        for (int row = 0; row < 19; ++row) {
            work.Write(std::string("old/") + kTargetNames[row], OldFile(row));
            work.Write(std::string("new/") + kTargetNames[row], NewFile(row));
        }
        for (int n = 1; n <= 4; ++n) {
            work.Write("new/" + std::string(kScriptNames[n - 1]), Script(n, "1.5.1"));
        }
        kit = Pack({"--old", work / "old", "--new", work / "new", "--scripts", work / "new"});
    }

    // Lays out 1.5.0 in a fresh directory of the given name.
    void Install(const std::string& name = "Vantrel") {
        product = install / name;
        std::filesystem::create_directories(product);
        for (int row = 0; row < 19; ++row) WriteFile(kTargetNames[row], OldFile(row));
        for (int n = 1; n <= 4; ++n) WriteFile(kScriptNames[n - 1], Script(n, "1.5.0"));
    }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(product + "/" + name, std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const { return ReadAll(product + "/" + name); }
    std::string Work() const { return product + "/Trevik15.1"; }
    std::string Patched() const { return Work() + "/PATCHED"; }
    std::string ProductLog() const { return MaskHeaders(ReadAll(product + "/Trevik.Log")); }

    ProgramResult Run(const std::string& answers = "y") const {
        return RunProgram(kit, {}, product + "\n" + answers);
    }

    // The row lines of one phase over the target files.
    static std::string Lines(const std::string& heading, const std::string& verb,
                             const Outcome& outcome, int rows = 19) {
        std::string lines = heading;
        for (int row = 0; row < rows; ++row) {
            lines += "\t" + verb + kTargetNames[row] + "...." + outcome(row);
        }
        return lines;
    }
    static std::string OkOrNoPatch(int row) {
        return Changes(row) ? "OK\n" : "no patch necessary\n";
    }

    static std::string ExportLines() {
        return Lines("Exporting file patches....\n", "Exporting patch for file ", OkOrNoPatch);
    }
    static std::string CheckLines(const Outcome& outcome = OkOrNoPatch) {
        return Lines("Checking file versions....\n", "Checking ", outcome);
    }
    static std::string BackupLines(const Outcome& outcome) {
        std::string lines = Lines("Backing up current files....\n", "Backing up ", outcome);
        for (int n = 0; n < 4; ++n) {
            lines += std::string("\tBacking up ") + kScriptNames[n] + "...." + outcome(19 + n);
        }
        return lines;
    }
    // The dots reach the console only; the log has the lines without them.
    static std::string PatchLines(bool dots, const Outcome& outcome = OkOrNoPatch, int rows = 19) {
        return Lines(
            "Patching files....\n", "Patching ",
            [&](int row) { return (dots && Changes(row) ? Dots(row) : "") + outcome(row); }, rows);
    }
    static std::string InstallLines(const Outcome& outcome = OkOrNoPatch) {
        return Lines("Updating files....\n", "Updating ", outcome);
    }
    static std::string ScriptLines() {
        std::string lines = "Updating files....\n";
        for (const char* name : kScriptNames)
            lines += std::string("\tUpdating file [") + name + "]....OK\n";
        return lines;
    }
    std::string SuccessText() const {
        return "\nFiles for Vantrel Trevik15.1 were successfully updated.\n"
               "You must reboot your computer to cause changes to take effect.\n\n"
               "A copy of the files updated by this trevik has been placed in the directory:\n"
               "\t[ " +
               Work() + " ]\n\n";
    }

    // The closing text of a failed install, as the fallback batch file needs it.
    std::string FailedInstallText() const {
        return "\nWarning!\n\n"
               "The updated files contained in this trevik were not successfully installed to\n"
               "your system.\n\n"
               "To update your system, it is necessary to copy the DLL files contained in the\n"
               "following directory to your installation directory.\n\n"
               "\tCOPY " +
               Work() + "/PATCHED/*.DLL to " + product +
               "\n\n"
               "In order to copy these files, you must restart your computer using OS/2\n"
               "support floppy disks, or use the OS/2 Warp \"boot to command line\" processing\n"
               "using Alt+F1 during bootup.\n\n"
               "An OS/2 batch file called 'TREVIK1.CMD' has been placed in the\n"
               "directory '" +
               product +
               "' to help process these files.\n\n"
               "This error should be reported to Orvane Technical Support staff.\n";
    }

    // Every installed file is 1.5.0 or 1.5.1 as the predicate says.
    void ExpectInstalled(const std::function<bool(const std::string& name)>& updated) const {
        for (int row = 0; row < 19; ++row) {
            const bool isNew = updated(kTargetNames[row]);
            // Compared as a whole: a dump of binary content would drown the report.
            EXPECT_TRUE(Read(kTargetNames[row]) == (isNew ? NewFile(row) : OldFile(row)))
                << kTargetNames[row] << (isNew ? " is not 1.5.1" : " is not 1.5.0");
        }
        for (int n = 1; n <= 4; ++n) {
            const bool isNew = updated(kScriptNames[n - 1]);
            EXPECT_EQ(Read(kScriptNames[n - 1]), Script(n, isNew ? "1.5.1" : "1.5.0"))
                << kScriptNames[n - 1];
        }
    }

    // No exported patch is left behind by any run that got past the export.
    void ExpectNoPatchFiles() const {
        if (!std::filesystem::exists(Patched())) return;
        for (const auto& entry : std::filesystem::directory_iterator(Patched())) {
            EXPECT_NE(entry.path().extension(), ".PAT") << entry.path();
        }
    }

    std::string kit;
    std::string product;
};
