// Kits for any product: trevik-pack reads a description of the product, and the kit
// names that product, its kit and its files wherever the demo's are named.
#include <unistd.h>

#include <filesystem>

#include "kit_fixture.h"
#include "log_header.h"
#include "test_environment.h"

namespace {

namespace fs = std::filesystem;

// Fernwood 2.0 to 2.1: three files of which two change, a script, no module
// to find the installation by, and no list of files: the kit takes the files
// that differ.
constexpr const char* kFernwood = R"(product = "Fernwood"
from = "2.0"
to = "2.1"
kit = "Fern21"
level = "7"
support = "Please tell Fernwood's help desk."
maker = "Fernwood Labs"
years = "2026"
scripts = ["post.cmd"]
)";

class KitProduct : public KitFixture {
  protected:
    void SetUp() override {
        for (const char* tree : {"old", "new"}) fs::create_directories(work / tree);
        work.Write("old/a.bin", std::string(4000, 'a'));
        // The new a.bin keeps the first 3000 bytes and differs after them, 4200 bytes in all.
        // b.bin is the same in both trees, which is what lets a description without a files key
        // leave it out of the kit.
        work.Write("new/a.bin", std::string(3000, 'a') + std::string(1200, 'A'));
        work.Write("old/b.bin", std::string(2000, 'b'));
        work.Write("new/b.bin", std::string(2000, 'b'));
        work.Write("old/c.txt", "line one\nline two\n");
        work.Write("new/c.txt", "line one\nline 2\nline three\n");
        // post.cmd exists only in the new tree. It reaches the kit through --scripts, which
        // PackFernwood points at the new tree, and it must replace the installed 2.0 copy written
        // below.
        work.Write("new/post.cmd", "@echo 2.1\r\n");
        work.Write("fernwood.toml", kFernwood);
        // The installation holds the old tree's three files byte for byte, so the kit's checks of
        // a.bin and c.txt find the revision it expects.
        for (const char* name : {"a.bin", "b.bin", "c.txt"}) {
            fs::copy_file(work / (std::string("old/") + name), install / name);
        }
        install.Write("post.cmd", "@echo 2.0\r\n");
    }
    // An empty program leaves --kit out, so Pack packs its default program. Otherwise --kit names
    // the program the kit is made of.
    std::string PackFernwood(const std::string& program = "") {
        std::vector<std::string> options = {
            "--product", work / "fernwood.toml", "--old",     work / "old",
            "--new",     work / "new",           "--scripts", work / "new"};
        if (!program.empty()) options.insert(options.end(), {"--kit", program});
        return Pack(options);
    }
};

// Packing the same trees with the demo's description must give a kit byte for byte equal to one
// packed with no --product at all.
TEST_F(KitProduct, TheDemosDescriptionMakesTheKitThatTheDefaultsMake) {
    // SetUp already made these directories, and create_directories does nothing for one that
    // exists. The DLL sits beside Fernwood's files in both packs, so the two runs see identical
    // trees.
    for (const char* tree : {"old", "new"}) fs::create_directories(work / tree);
    work.Write("old/VTRLMD03.DLL", std::string(3000, 'o'));
    work.Write("new/VTRLMD03.DLL", std::string(3500, 'o'));
    const std::vector<std::string> trees = {"--old", work / "old", "--new", work / "new"};
    const std::string kit = Pack(trees);
    const std::string byDefault = ReadAll(kit);
    std::vector<std::string> described = trees;
    described.insert(described.end(),
                     {"--product", std::string(TREVIK_DEMO_DIR) + "/vantrel.toml"});
    EXPECT_TRUE(ReadAll(Pack(described)) == byDefault);
}

TEST_F(KitProduct, AnotherProductIsNamedInItsTextsAndTakesTheFilesThatDiffer) {
    const std::string kit = PackFernwood();
    const ProgramResult run = RunKit(kit);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string dir = install.path().string();
    // Each piece need only appear somewhere in the output; their order is not checked.
    for (const std::string& text : {
             std::string("TREVIK: Fernwood Update Utility\n"
                         "        Upgrade to Trevik level 7 (v2.1)\n"
                         "        Copyright (C) Fernwood Labs 2026.  All rights reserved.\n"),
             std::string(
                 "visit the Fernwood Labs web site.\n\nEnter path to Fernwood installation: \n"
                 "This trevik will update Fernwood files in the following directory:\n"),
             std::string("Checking file versions....\n\tChecking a.bin....OK\n"
                         "\tChecking c.txt....OK\n"),
             std::string("\nFiles for Fernwood Fern21 were successfully updated.\n"),
             "\t[ " + dir + "/Fern21 ]\n",
         }) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n---\n" << run.out;
    }
    // b.bin is identical in both trees, so it must not appear in any row of the output.
    EXPECT_EQ(run.out.find("b.bin"), std::string::npos) << "a file that did not change is no row";
    EXPECT_EQ(ReadAll(install / "a.bin"), ReadAll(work / "new/a.bin"));
    EXPECT_EQ(ReadAll(install / "c.txt"), ReadAll(work / "new/c.txt"));
    EXPECT_EQ(ReadAll(install / "post.cmd"), "@echo 2.1\r\n");
    // The backup holds a.bin as installed before the update: the old 4000 bytes of 'a'.
    EXPECT_EQ(ReadAll(install / "Fern21/a.bin"), std::string(4000, 'a'));
    const std::string log = ReadAll(install / "Trevik.Log");
    EXPECT_TRUE(log.starts_with("\nTrevik Fern21 processing started at ")) << log;
}

// An install that fails leaves the product's batch file and names its help:
// the file to update is immutable, so that no copy or rename replaces it.
TEST_F(KitProduct, AFailedInstallWritesTheLevelsBatchFileAndNamesTheProductsSupport) {
    // Setting the immutable attribute needs root, so without it the failure cannot be caused and
    // the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
    const std::string kit = PackFernwood();
    const std::string pinned = install / "a.bin";
    if (!SetImmutable(pinned, true)) GTEST_SKIP() << "the file system has no immutable files";
    const ProgramResult run = RunKit(kit);
    // The attribute is cleared straight after the run, so the file is ordinary again whatever the
    // checks below find.
    SetImmutable(pinned, false);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::string dir = install.path().string();
    // The batch file's name takes its number from level = "7", and the message ends with the
    // description's support text.
    EXPECT_NE(run.out.find("An OS/2 batch file called 'TREVIK7.CMD' has been placed in the\n"
                           "directory '" +
                           dir +
                           "' to help process these files.\n\n"
                           "Please tell Fernwood's help desk.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(install / "TREVIK7.CMD"));
}

// The program as built carries no product: it says so, and still answers
// --help and --version; a kit's --help names its product.
TEST_F(KitProduct, TheProgramAsBuiltSaysItCarriesNothingAndAKitNamesItsProduct) {
    // The plain trevik with no arguments exits 1, while --help and --version exit 0 for it and for
    // the kit alike. Only the kit's --help names the product and its two versions.
    const std::string kit = PackFernwood();
    const struct {
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::string said;  // a piece of the output
    } cases[] = {
        {BuiltProgram("trevik"),
         {},
         1,
         "This kit program carries no update: trevik-pack makes a kit of it.\n"},
        {BuiltProgram("trevik"), {"--help"}, 0, "This kit program carries no update yet"},
        {BuiltProgram("trevik"), {"--version"}, 0, "trevik (Trevik) "},
        {kit, {"--help"}, 0, "Updates a Fernwood 2.0 installation to 2.1 with the patches and\n"},
        {kit, {"--version"}, 0, "trevik (Trevik) "},
    };
    for (const auto& c : cases) {
        // Each failure is labelled with the program and its first argument, for example the kit's
        // path followed by " --help".
        SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[0]));
        const ProgramResult run = RunProgram(c.program, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    }
}

// Each case writes a faulty description and packs with -o work/kit. It expects exit 1, a message
// that begins "trevik-pack: cannot " and ends with the case's text, and no kit file.
TEST_F(KitProduct, ADescriptionThatCannotBeUsedIsRefusedAndNoKitWritten) {
    const struct {
        const char* what;
        std::string
            edit;  // appended to Fernwood's description, or replacing it when it starts with '!'
        std::string said;  // the end of the message
    } cases[] = {
        {"not TOML", "!product = \"Fernwood", "(line 1, column 20)\n"},
        {"a key missing", "!product = \"Fernwood\"\n", "the key 'from' is missing\n"},
        {"a key of the wrong type", "files = \"a.bin\"\n",
         "the key 'files' must be a list of strings\n"},
        {"an unknown key", "colour = \"green\"\n", "unknown key 'colour'\n"},
        {"a size without sense", "free-space = \"lots\"\n",
         "the key 'free-space' must be a size such as \"5 MiB\", \"512 KiB\" or a number of "
         "bytes\n"},
        {"a flag that is not one", "keep-modes = \"yes\"\n",
         "the key 'keep-modes' must be true or false\n"},
        {"a file outside the installation", "files = [\"../a.bin\"]\n",
         "the file '../a.bin' is not a path inside the installation\n"},
        {"an absolute file", "files = [\"/etc/passwd\"]\n",
         "the file '/etc/passwd' is not a path inside the installation\n"},
        {"a file in the work directory", "files = [\"Fern21/a.bin\"]\n",
         "the file 'Fern21/a.bin' is named twice, or is one of the kit's own\n"},
        {"an empty file name", "files = [\"\"]\n",
         "the file '' is not a path inside the installation\n"},
        {"a file named twice", "files = [\"a.bin\", \"a.bin\"]\n",
         "the file 'a.bin' is named twice, or is one of the kit's own\n"},
        {"the kit's own log", "files = [\"Trevik.Log\"]\n",
         "the file 'Trevik.Log' is named twice, or is one of the kit's own\n"},
        {"a file that is a script too", "files = [\"post.cmd\"]\n",
         "the file 'post.cmd' is named twice, or is one of the kit's own\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With "!" the edit is the whole description: "!product = \"Fernwood\"\n" leaves only
        // product, so 'from' is missing. Without it the edit is appended to the valid description,
        // so only the appended key is at fault.
        const std::string text = c.edit.starts_with("!") ? c.edit.substr(1) : kFernwood + c.edit;
        work.Write("fernwood.toml", text);
        // The kit path is cleared before each case, so the final check sees only what this case's
        // pack wrote.
        fs::remove(work / "kit");
        const ProgramResult packed = RunProgram(
            BuiltProgram("trevik-pack"), {"--product", work / "fernwood.toml", "--old",
                                          work / "old", "--new", work / "new", "-o", work / "kit"});
        EXPECT_EQ(packed.exitCode, 1);
        EXPECT_TRUE(packed.err.starts_with("trevik-pack: cannot ")) << packed.err;
        EXPECT_TRUE(packed.err.ends_with(c.said)) << packed.err;
        EXPECT_FALSE(fs::exists(work / "kit"));
    }
}

}  // namespace
