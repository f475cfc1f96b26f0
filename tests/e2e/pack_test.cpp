// trevik-pack: building kits and listing what they carry.
#include <filesystem>
#include <regex>

#include "kit_fixture.h"

namespace {

namespace fs = std::filesystem;

using KitPack = KitFixture;

// Returns only what --list prints on standard output; the exit code and the error output are
// dropped, so a kit that cannot be read gives an empty string here.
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
    // The row for patch 1003 gives the id, two byte counts, an eight-digit hex CRC and the name,
    // then the sizes of the old and new file, 3000 and 3500 as written above.
    const std::regex row1003("\\n +1003 +\\d+ +\\d+ +[0-9a-f]{8} +VTRLMD03\\.DLL +3000 +3500\\n");
    EXPECT_TRUE(std::regex_search(packed.out, row1003)) << packed.out;
    // The explicit resource replaced the script under its id; 0xcbf53a1c is
    // the CRC-32 of "12345".
    EXPECT_NE(packed.out.find("3003           5           5  cbf53a1c  script4.cmd"),
              std::string::npos)
        << packed.out;
    // VTRLMD04.DLL exists only in the new tree, so no patch 1004 is made and no such row may
    // appear.
    EXPECT_EQ(packed.out.find(" 1004 "), std::string::npos);
    // Every file of the trees is accounted for before the table.
    for (const std::string& line :
         {"took     " + work / "new/VTRLMD03.DLL" + ": patch 1003\n",
          "ignored  " + work / "new/VTRLMD04.DLL" + ": not in the old tree\n",
          "ignored  " + work / "scripts/script4.cmd" + ": replaced by --resource 3003\n",
          "took     " + work / "extra" + ": resource 3003\n"}) {
        EXPECT_NE(packed.out.find(line), std::string::npos) << line << packed.out;
    }
    // The table printed while packing must be exactly the one --list reads back from the written
    // kit.
    EXPECT_TRUE(packed.out.ends_with("\n" + ListOf(kit))) << packed.out;
    // The kit is written as a program the owner can run.
    EXPECT_TRUE((fs::status(kit).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(KitPack, RepackingAKitReplacesItsStore) {
    work.Write("a", std::string(10000, 'a'));
    work.Write("b", "b");
    // This first kit carries a 10000-byte resource under id 1000, which must not survive the
    // repack below.
    const std::string first = Pack({"--resource", "1000=" + (work / "a")});
    const std::string copy = work / "first";
    fs::copy_file(first, copy);
    const ProgramResult again =
        RunProgram(BuiltProgram("trevik-pack"),
                   {"--kit", copy, "--resource", "1001=" + (work / "b"), "--force", "-o", first});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The kit's product record and the trailer, as an empty kit has them,
    // then one byte and its entry.
    const std::string empty = work / "empty";
    ASSERT_EQ(
        RunProgram(BuiltProgram("trevik-pack"), {"--allow-empty", "-q", "-o", empty}).exitCode, 0);
    // If anything of the earlier store had been kept, the 10000 bytes of resource 1000 would show
    // here. For an empty kit of E bytes, the repacked kit must be E + 41 bytes: the single byte of
    // "b" plus its 40-byte entry.
    EXPECT_EQ(fs::file_size(first), fs::file_size(empty) + 1 + 40);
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
    // Each offset counts back from the end of the kit. The trailer is taken as the last 40 bytes
    // and the one entry as the 40 bytes before it. So the cases hit 50 bytes before the entry, 8
    // bytes into the entry and 31 bytes into the trailer; for a 1000-byte kit that is 870, 928 and
    // 991.
    for (const Damage damage :
         {Damage{"entry bytes", size - 80 - 50}, Damage{"entry offset", size - 80 + 8},
          Damage{"directory offset", size - 40 + 24 + 7}}) {
        SCOPED_TRACE(damage.what);
        // The kit is restored before each case, so only one byte differs from a good kit.
        std::ofstream(kit, std::ios::binary) << good;
        {
            std::fstream file(kit, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(damage.offset));
            file.put('\x7F');
        }
        const ProgramResult listed = RunProgram(BuiltProgram("trevik-pack"), {"--list", kit});
        EXPECT_EQ(listed.exitCode, 1);
        // Only the start of the message is fixed; the reason after "damaged: " differs from case
        // to case.
        EXPECT_TRUE(
            listed.err.starts_with("trevik-pack: cannot read the kit: '" + kit + "': damaged: "))
            << listed.err;
    }
}

// A kit that lost its last byte still has its program and most of its store:
// it is damaged, not "a program that carries nothing", and neither it nor a
// program that never was a kit lists as an empty table.
TEST_F(KitPack, ACutShortKitIsDamagedAndAProgramWithoutAStoreIsNotAKit) {
    work.Write("a", std::string(100, 'a'));
    const std::string kit = Pack({"--resource", "1000=" + (work / "a")});
    // Dropping only the final byte leaves the program and nearly all of the store in place.
    fs::resize_file(kit, fs::file_size(kit) - 1);
    const struct {
        std::string file;
        const char* message;
    } cases[] = {{kit, "': damaged: its payload store is cut short\n"},
                 {"/usr/bin/ls", "': not a kit: it carries no payload store\n"},
                 {BuiltProgram("trevik"), "': not a kit: it carries no payload store\n"}};
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const ProgramResult listed = RunProgram(BuiltProgram("trevik-pack"), {"--list", file});
        EXPECT_EQ(listed.exitCode, 1);
        // Nothing on standard output: an unreadable file must never look like a kit that carries
        // nothing.
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, "trevik-pack: cannot read the kit: '" + file + message);
    }
}

TEST_F(KitPack, UsageErrorsAreRefused) {
    // The cases are no arguments at all, --old without --new, a --resource value without an id,
    // and an unknown option. Exit code 2 sets these usage errors apart from the failures with code
    // 1 below.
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
    // Every case names an input that is absent or gives nothing to pack. Each must end with code 1
    // before a kit file appears.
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

// The conventions trevik-pack keeps, one row each: --help and --version, -f
// for an existing kit, no empty kit unless --allow-empty, every file of the
// trees listed as taken or ignored, -q and -v, and the message style.
TEST_F(KitPack, CommandLineConventions) {
    const std::string kit = work / "kit", fresh = work / "fresh", none = work / "none";
    fs::create_directories(work / "old");
    fs::create_directories(work / "new");
    work.Write("old/readme.txt", "1.5.0");
    work.Write("new/readme.txt", "1.5.1");
    work.Write("a", "payload");
    const std::vector<std::string> trees = {"--old", work / "old", "--new", work / "new"};
    // Takes args by value and returns an extended copy, so the shared trees vector stays unchanged
    // for the next row.
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // TREVIK_VERSION comes from the build, so the expected text follows whatever version is built.
    const std::string version = std::string("trevik-pack (Trevik) ") + TREVIK_VERSION + "\n";
    // Both readme.txt files are reported as ignored. A blank line follows, and in the refused case
    // nothing comes after it.
    const std::string ignored = "ignored  " + work / "old/readme.txt" +
                                ": not a file the kit carries\nignored  " +
                                work / "new/readme.txt" + ": not a file the kit carries\n\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // the whole output, or its start where outIsStart
        std::string err;  // the whole error output, or its start where errIsStart
        bool outIsStart = false, errIsStart = false;
        bool freshWritten = false;
    };
    // The last three fields default to false. Only the rows that expect fresh to be written, or
    // check just the start of an output, set them.
    const Row rows[] = {
        {"--version", {"--version"}, 0, version, ""},
        {"--help", {"--help"}, 0, "usage: trevik-pack [OPTIONS] -o KIT\n", "", true},
        {"an existing kit is kept without --force",
         {"-r", "1000=" + (work / "a"), "-o", kit},
         1,
         "",
         "trevik-pack: cannot write the kit: '" + kit +
             "': already exists (give -f to replace it)\n"},
        {"-f replaces it, -q prints nothing",
         {"-qf", "-r", "1000=" + (work / "a"), "-o", kit},
         0,
         "",
         ""},
        {"a kit that would carry nothing is refused", with(trees, {"-o", fresh}), 1, ignored,
         "trevik-pack: cannot write the kit: '" + fresh +
             "': it would carry nothing (give --allow-empty to write it anyway)\n"},
        {"--allow-empty writes it", with(trees, {"--allow-empty", "-o", fresh}), 0, ignored, "",
         true, false, true},
        {"-v names what was written",
         {"-v", "--resource=1000=" + (work / "a"), "--output", fresh},
         0,
         "took     " + work / "a" + ": resource 1000\n",
         "trevik-pack: wrote '" + fresh + "' (",
         true,
         true,
         true},
        {"a failure names what failed, the file and the reason",
         {"--old", none, "--new", work / "new", "-o", fresh},
         1,
         "",
         "trevik-pack: cannot read the tree: '" + none + "': not a directory\n"},
        {"a kit is no stream",
         {"-r", "1000=" + (work / "a"), "-o", "-"},
         2,
         "",
         "trevik-pack: a kit is an executable file, not a stream: name it (see 'trevik-pack "
         "--help')\n"},
        {"'--' ends the options",
         {"-o", fresh, "--", "-q"},
         2,
         "",
         "trevik-pack: unexpected argument '-q' (see 'trevik-pack --help')\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts from the same state: kit holds a short text and fresh does not exist.
        // This keeps each row's outcome independent of the rows before it.
        work.Write("kit", "an earlier kit");
        fs::remove(fresh);
        const ProgramResult r = RunProgram(BuiltProgram("trevik-pack"), row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        if (row.outIsStart)
            EXPECT_TRUE(r.out.starts_with(row.out)) << r.out;
        else
            EXPECT_EQ(r.out, row.out);
        if (row.errIsStart)
            EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
        else
            EXPECT_EQ(r.err, row.err);
        // Only the --allow-empty and -v rows may create fresh; every refused or failing row must
        // leave it absent.
        EXPECT_EQ(fs::exists(fresh), row.freshWritten);
        // Of all the rows, only the one led by -qf names kit with a replace flag. Every other row
        // must leave the earlier text in kit untouched.
        EXPECT_EQ(ReadAll(kit) == "an earlier kit", row.args[0] != "-qf");
    }
}

}  // namespace
