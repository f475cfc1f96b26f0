// The kit's dialogue, driven through standard input of the real program.
// The kit carries the demo's product and no payload, so an accepted run
// exports nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "\nOK to apply this fix? [yN]  ";
constexpr const char* kAborted = "\n\nAborted.  No Vantrel files updated.\n";

// Each search restarts one past the last match, so overlapping matches count: Count("aaa", "aa")
// is 2.
int Count(const std::string& text, const std::string& piece) {
    int count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

const std::string& EmptyKit() {
    // Static locals build the kit once, on first use, and every test shares it. The ScratchDir
    // lives until the program exits.
    static const ScratchDir dir;
    static const std::string kit = [] {
        const std::string path = dir / "kit";
        const ProgramResult packed =
            RunProgram(BuiltProgram("trevik-pack"), {"--allow-empty", "-q", "-o", path});
        // This EXPECT runs in whichever test calls EmptyKit first, so a failed pack shows up
        // there.
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return path;
    }();
    return kit;
}

// The typed text goes to standard input: the installation path on its first line, then any
// answers.
ProgramResult RunKit(const std::vector<std::string>& args, const std::string& input) {
    return RunProgram(EmptyKit(), args, input);
}

struct Answer {
    // These are the characters typed after the path line.
    const char* typed;
    // This is how many times the prompt must appear.
    int prompts;
    bool accepted;
};

TEST(KitDialogue, OnlyLowerCaseYesNoOrCarriageReturnEndTheQuestion) {
    const Answer answers[] = {
        {"y", 1, true},       {"n", 1, false},
        {"\r", 1, false},     {"abc\ny", 5, true},  // a, b, c and the line feed each ask again
        {"Y N \n", 6, false},  // then the input ends: declined, not asked forever
        {"", 1, false},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(testing::Message() << '"' << answer.typed << '"');
        ScratchDir install;
        const ProgramResult run = RunKit({}, install.path().string() + "\n" + answer.typed);
        // Each character other than y, n or a carriage return asks again. "abc\ny" gives the first
        // prompt and then four more, 5 in all; "Y N \n" has five such characters, so 6.
        EXPECT_EQ(Count(run.out, kPrompt), answer.prompts);
        if (answer.accepted) {
            // An accepted answer is followed straight away by the export, after the prompt's two
            // trailing blanks.
            EXPECT_NE(run.out.find("  \n\nExporting file patches....\n"), std::string::npos);
            EXPECT_TRUE(fs::exists(install / "Trevik.Log"));
        } else {
            EXPECT_TRUE(run.out.ends_with(kAborted)) << run.out;
            EXPECT_EQ(run.exitCode, 0);
            // A declined run leaves no log and no work directory.
            EXPECT_FALSE(fs::exists(install / "Trevik.Log"));
            EXPECT_FALSE(fs::exists(install / "Trevik15.1"));
        }
    }
}

TEST(KitDialogue, TheBannerAndTheTargetAreShownOnTheConsole) {
    ScratchDir install;
    const ProgramResult run = RunKit({}, install.path().string() + "\nn");
    EXPECT_TRUE(
        run.out.starts_with("\nTREVIK: Vantrel Update Utility\n"
                            "        Upgrade to Trevik level 1 (v1.5.1)\n"));
    // The path line ends in a line feed on the console before the target is shown, and the prompt
    // follows the bracketed path directly.
    EXPECT_NE(run.out.find("Enter path to Vantrel installation: \n"
                           "This trevik will update Vantrel files in the following directory:\n"
                           "\t [ " +
                           install.path().string() + " ]\n" + kPrompt),
              std::string::npos);
}

struct Option {
    std::vector<std::string> args;
    bool unattended;
};

TEST(KitDialogue, OnlyASlashUFirstArgumentSkipsTheQuestion) {
    const Option options[] = {
        {{"/u"}, true},
        {{"/U", "more"}, true},
        {{"-U"}, false},
        {{"x", "/U"}, false},
    };
    for (const Option& option : options) {
        SCOPED_TRACE(option.args.front());
        ScratchDir install;
        const ProgramResult run = RunKit(option.args, install.path().string() + "\n");
        EXPECT_EQ(Count(run.out, kPrompt), option.unattended ? 0 : 1);
        if (option.unattended) {
            // Without the question, the export follows the target line directly.
            EXPECT_NE(run.out.find(" ]\nExporting file patches....\n"), std::string::npos);
        }
    }
}

TEST(KitDialogue, AnOverlongTypedPathIsRefusedAndItsRestIsNotTakenForAnswers) {
    ScratchDir install;
    // Past the 259th character the line holds a 'y': it must not confirm.
    const std::string path = install.path().string() + "/" + std::string(280, 'y');
    const ProgramResult run = RunKit({}, path + "\n");
    EXPECT_EQ(run.exitCode, 1);
    // The run ends before it asks, so none of the 280 'y's is read as an answer.
    EXPECT_EQ(Count(run.out, kPrompt), 0);
    EXPECT_TRUE(run.out.ends_with(
        "Error.  The path of the Vantrel installation directory is too long: " +
        std::to_string(path.size()) + " characters, at most 227 are supported.\n"))
        << run.out;
}

TEST(KitDialogue, ADirectoryTooDeepForTheKitsPathsIsRefusedBeforeAnythingChanges) {
    ScratchDir install;
    std::string deep = install.path().string();
    while (deep.size() + 41 < 228) deep += "/" + std::string(40, 'd');
    // This last component brings the path to exactly 228 characters, one past the limit, for a
    // directory that exists.
    deep += "/" + std::string(227 - deep.size(), 'd');
    fs::create_directories(deep);
    const ProgramResult run = RunKit({"/U"}, deep + "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("too long: 228 characters, at most 227"), std::string::npos) << run.out;
    // Nothing is created in the directory: the length check comes before any write.
    EXPECT_TRUE(fs::is_empty(deep));
}

TEST(KitDialogue, AMissingInstallationEndsTheRun) {
    ScratchDir scratch;
    // A path that does not exist, an empty line, and input that ends at once each end the run with
    // exit code 1.
    for (const std::string& typed : {scratch / "none\n", std::string("\n"), std::string()}) {
        const ProgramResult run = RunKit({}, typed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with("Error.  Could not find Vantrel installation directory.\n"))
            << run.out;
    }
}

}  // namespace
