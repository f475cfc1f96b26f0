// The log: console and log output, one header per run, appending, a log that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "console_capture.h"
#include "kit_fixture.h"
#include "log.h"
#include "log_header.h"
#include "paths.h"

namespace {

// Each test gets a fresh scratch directory and a KitRun built for it by RunFor. Members are
// initialised in declaration order, so dir exists before RunFor reads its path.
class LogTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    KitRun run = RunFor(dir.path());
};

TEST_F(LogTest, BeforeTheRunStartsItsLogTextsReachTheConsoleOnly) {
    ConsoleCapture console;
    // The return value counts the formatted characters: "Error." is 6, the two blanks make 8,
    // "gone" makes 12 and the line feed makes 13.
    EXPECT_EQ(LogPrintf("Error.  %s\n", "gone"), 13);
    EXPECT_EQ(console.Text(), "Error.  gone\n");
    // StartLog was never called, so no log file is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogTest, TheHeaderComesOnceBeforeTheFirstLoggedTextAndNeverToTheConsole) {
    // Starting the log writes nothing yet. The header is written with the first text, so capturing
    // after StartLog still shows it never reaches the console.
    StartLog(run);
    ConsoleCapture console;
    // A line built by two calls must join up with nothing written between its pieces.
    LogPrintf("\tChecking %s....", "VTRLMD00.DLL");
    LogPrintf("OK\n");
    LogPrintf("%d rows\n", 19);
    EXPECT_EQ(console.Text(), "\tChecking VTRLMD00.DLL....OK\n19 rows\n");
    const std::string log = ReadAll(dir / "Trevik.Log");
    std::smatch header;
    ASSERT_TRUE(std::regex_search(log, header, LogHeaderPattern())) << log;
    EXPECT_EQ(header.position(0), 0);
    // Once the header is cut off, the file holds exactly what the console got.
    EXPECT_EQ(log.substr(header.length(0)), "\tChecking VTRLMD00.DLL....OK\n19 rows\n");
}

TEST_F(LogTest, ASecondRunAppendsUnderItsOwnHeader) {
    StartLog(run);
    ConsoleCapture console;
    LogPrintf("first run\n");
    // A second StartLog on the same run begins another header. The expected text shows how
    // MaskHeaders replaces each header with "<header>".
    StartLog(run);
    LogPrintf("second run\n");
    const std::string log = ReadAll(dir / "Trevik.Log");
    const std::string withoutHeaders = MaskHeaders(log);
    EXPECT_EQ(withoutHeaders, "<header>first run\n<header>second run\n");
}

TEST_F(LogTest, ALogThatCannotBeOpenedIsPassedOverAndTheHeaderWaits) {
    // A log path whose parent is a regular file cannot be opened, even by
    // root. Once a directory stands in its place, the log opens, and the
    // header comes before the first text that reaches it.
    const std::string install = dir.Write("install", "");
    // The parent of install/Trevik.Log is a regular file, so the open fails.
    KitRun elsewhere = RunFor(install);
    StartLog(elsewhere);
    ConsoleCapture console;
    LogPrintf("lost\n");
    EXPECT_EQ(console.Text(), "lost\n");
    std::filesystem::remove(install);
    std::filesystem::create_directory(install);
    // This call tries the open again and writes the waiting header before "kept"; "lost" never
    // reaches the file.
    LogPrintf("kept\n");
    EXPECT_EQ(MaskHeaders(ReadAll(install + "/Trevik.Log")), "<header>kept\n");
}

TEST_F(LogTest, OnceTheRunHasEndedTextsReachTheConsoleOnly) {
    {
        // The run lives only in this block, and its end ends the log. The fixture's own run was
        // never started, so it does not reopen it.
        KitRun ended = RunFor(dir.path());
        StartLog(ended);
        LogPrintf("during\n");
    }
    ConsoleCapture console;
    LogPrintf("after\n");
    EXPECT_EQ(console.Text(), "after\n");
    EXPECT_EQ(MaskHeaders(ReadAll(dir / "Trevik.Log")), "<header>during\n");
}

TEST_F(LogTest, ALongTextIsNeitherCutNorSpilled) {
    StartLog(run);
    const std::string path(3000, 'p');
    ConsoleCapture console;
    EXPECT_EQ(LogPrintf("\tCOPY %s/PATCHED/*.DLL to %s\n\n", path.c_str(), path.c_str()),
              static_cast<int>(6 + 3000 + 18 + 3000 + 2));
    const std::string expected = "\tCOPY " + path + "/PATCHED/*.DLL to " + path + "\n\n";
    EXPECT_EQ(console.Text(), expected);
    // The check uses ends_with because the header comes first in the file.
    EXPECT_TRUE(ReadAll(dir / "Trevik.Log").ends_with(expected));
}

}  // namespace
