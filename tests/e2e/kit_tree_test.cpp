// Kits for a whole tree, on a real product that nobody here wrote: two
// versions of a Debian package's files (tests/fixtures/debian-product.sh),
// with subdirectories, files changed, added and removed, links changed,
// added and removed, and executables. A copy of the old tree must become
// exactly the new tree: contents, links, modes, and no file more or less.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ranges>
#include <regex>
#include <sstream>
#include <tuple>

#include "kit_fixture.h"
#include "test_environment.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDescription = R"(product = "Ant"
from = "1.10.13"
to = "1.10.15"
kit = "Ant1015"
level = "5"
support = "Report it to the packager of Ant."
maker = "Debian"
years = "2026"
)";

// The two trees, fetched once for the whole test program and cached in the
// build tree. A machine without the network may set TREVIK_OFFLINE=1 to skip
// these tests; anywhere else a fetch that fails fails them.
const fs::path& ProductTrees() {
    static const fs::path cache = [] {
        const ProgramResult fetched = RunProgram(TREVIK_PRODUCT_FIXTURE, {TREVIK_PRODUCT_CACHE});
        return fetched.exitCode == 0 ? fs::path(TREVIK_PRODUCT_CACHE) : fs::path();
    }();
    return cache;
}

// What one path of a tree is, as the comparison sees it.
struct Entry {
    fs::file_type type;
    fs::perms mode;       // none for a link, whose own bits mean nothing
    std::string content;  // a file's bytes, a link's target
    bool operator==(const Entry&) const = default;
};

// Every path below root, but the kit's own files in an installation.
std::map<std::string, Entry> Tree(const fs::path& root) {
    std::map<std::string, Entry> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (name == "Ant1015" || name == "Trevik.Log") {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        Entry entry{status.type(), status.permissions(), {}};
        if (status.type() == fs::file_type::symlink) {
            entry.mode = fs::perms::none;
            entry.content = fs::read_symlink(it->path()).string();
        } else if (status.type() == fs::file_type::regular) {
            entry.content = ReadAll(it->path());
        }
        tree.emplace(name, std::move(entry));
    }
    return tree;
}

// The names whose entries differ between two trees, for a readable failure.
std::string Differences(const std::map<std::string, Entry>& got,
                        const std::map<std::string, Entry>& want) {
    std::string said;
    for (const auto& [name, entry] : want) {
        const auto found = got.find(name);
        if (found == got.end()) {
            said += "missing " + name + "\n";
        } else if (!(found->second == entry)) {
            said += "differs " + name + "\n";
        }
    }
    for (const auto& [name, entry] : got) {
        if (!want.contains(name)) said += "extra " + name + "\n";
    }
    return said;
}

class KitTree : public KitFixture {
  protected:
    void SetUp() override {
        if (std::getenv("TREVIK_OFFLINE") != nullptr && ProductTrees().empty()) {
            GTEST_SKIP() << "TREVIK_OFFLINE is set and the product's trees are not cached";
        }
        ASSERT_FALSE(ProductTrees().empty())
            << "tests/fixtures/debian-product.sh could not fetch the product";
        work.Write("ant.toml", kDescription);
    }

    fs::path Side(const char* side) const { return ProductTrees() / side; }

    // The installation becomes a copy of one side, links and modes kept.
    void Install(const char* side) {
        fs::remove_all(install.path());
        fs::create_directory(install.path());
        const ProgramResult copied =
            RunCommand({"/bin/cp", "-a", Side(side).string() + "/.", install.path().string()});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        fs::permissions(install.path(), fs::perms(0755));
    }

    std::string PackFrom(const char* from, const char* to, const std::string& program = "") {
        std::vector<std::string> options = {"--product", work / "ant.toml", "--old",
                                            Side(from),  "--new",           Side(to)};
        if (!program.empty()) options.insert(options.end(), {"--kit", program});
        return Pack(options);
    }

    void ExpectInstalled(const char* side) {
        EXPECT_EQ(Differences(Tree(install.path()), Tree(Side(side))), "");
    }
};

TEST_F(KitTree, TheOldTreeBecomesExactlyTheNewOneAndASecondRunRefuses) {
    Install("old");
    const std::string kit = PackFrom("old", "new");
    const ProgramResult run = RunKit(kit);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInstalled("new");
    // Each kind of row says what became of its path, named by its path.
    for (const char* line : {
             "\tChecking usr/share/java/ant-1.10.15.jar....OK\n",
             "\tBacking up usr/share/java/ant-1.10.15.jar....not found\n",
             "\tPatching usr/share/java/ant.jar....no patch necessary\n",
             "\tUpdating usr/share/ant/bin/ant....OK\n",
             "\tUpdating usr/share/java/ant-1.10.13.jar....Deleted\n",
             "\tUpdating usr/share/java/ant.jar....OK\n",
             "\tUpdating usr/share/maven-repo/org/apache/ant/ant/1.10.13....Deleted\n",
             "\tUpdating usr/share/maven-repo/org/apache/ant/ant/1.10.15....OK\n",
         }) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    // The backups are the way back: the removed jar and the link as it was.
    EXPECT_EQ(ReadAll(install / "Ant1015/usr/share/java/ant-1.10.13.jar"),
              ReadAll(Side("old") / "usr/share/java/ant-1.10.13.jar"));
    EXPECT_EQ(fs::read_symlink(install / "Ant1015/usr/share/java/ant.jar"), "ant-1.10.13.jar");
    EXPECT_FALSE(fs::exists(install / "Ant1015/PATCHED"));

    const ProgramResult again = RunKit(kit);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("is not the proper revision"), std::string::npos) << again.out;
    ExpectInstalled("new");
}

TEST_F(KitTree, ADowngradeKitRemovesWhatTheUpdateAdded) {
    Install("new");
    const ProgramResult run = RunKit(PackFrom("new", "old"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInstalled("old");
    EXPECT_FALSE(fs::exists(install / "usr/share/java/ant-1.10.15.jar"));
    EXPECT_FALSE(fs::exists(install / "usr/share/maven-repo/org/apache/ant/ant/1.10.15"));
}

// A kill in the middle of the install leaves a tree that is neither; the
// next run of the same kit finishes it, taking what was done as done. The
// kill comes at a rename three quarters of the way, and at the rename that
// would put a link made under a temporary name in place: the next run must
// leave no trace of that temporary.
TEST_F(KitTree, AKillDuringTheInstallIsFinishedByTheNextRun) {
    const std::string kit = PackFrom("old", "new", BuiltProgram("trevik-faulty"));
    // Which renames the run makes, in order: the install phase puts each row
    // in place by one, after the mark's.
    Install("old");
    std::vector<std::pair<std::string, std::string>> renames;  // number, what is renamed
    {
        const ScopedVariable count("TREVIK_FAULT_COUNT", "1");
        const ProgramResult listed = RunKit(kit);
        ASSERT_EQ(listed.exitCode, 0) << listed.out;
        static const std::regex call("trevik-faulty: call rename (\\d+) (.*)");
        std::istringstream lines(listed.err);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, call)) renames.emplace_back(match[1], match[2]);
        }
    }
    ASSERT_GT(renames.size(), 10u);
    // The link's last rename: the install's, after the backup's.
    const auto link = std::ranges::find_if(renames | std::views::reverse, [](const auto& rename) {
        return rename.second.ends_with("/usr/share/java/ant.jar");
    });
    ASSERT_NE(link, (renames | std::views::reverse).end());

    for (const std::string& at : {renames[renames.size() * 3 / 4].first, link->first}) {
        SCOPED_TRACE("killed at rename " + at);
        Install("old");
        {
            const ScopedVariable fault("TREVIK_FAULT", "rename:" + at + ":kill");
            const ProgramResult killed = RunKit(kit);
            ASSERT_NE(killed.err.find("trevik-faulty: injected"), std::string::npos) << killed.err;
        }
        EXPECT_NE(Differences(Tree(install.path()), Tree(Side("new"))), "");
        EXPECT_TRUE(fs::exists(install / "Ant1015/INSTALLING"));

        const ProgramResult resumed = RunKit(kit);
        ASSERT_EQ(resumed.exitCode, 0) << resumed.out;
        // A removed file already gone and an added one already in place are
        // done, as is a patched file that the mark names.
        for (const char* line : {"\tChecking usr/share/java/ant-1.10.13.jar....already updated\n",
                                 "\tChecking usr/share/java/ant-1.10.15.jar....already updated\n",
                                 "\tChecking usr/share/ant/bin/ant....already updated\n"}) {
            EXPECT_NE(resumed.out.find(line), std::string::npos) << line << resumed.out;
        }
        ExpectInstalled("new");
    }
}

// An install that fails leaves the batch file, which names every kind of
// row by its path: files copied from the updated copies, files erased,
// links made, directories made and removed.
TEST_F(KitTree, AFailedInstallLeavesABatchFileForEveryKindOfRow) {
    const std::string kit = PackFrom("old", "new", BuiltProgram("trevik-faulty"));
    // A read-only installed file is replaced as a module, and that fails.
    Install("old");
    fs::permissions(install / "usr/share/doc/ant/changelog.Debian.gz", fs::perms(0444));
    const ScopedVariable failure("TREVIK_FAULT", "replace:1:fail");
    const ProgramResult run = RunKit(kit);
    EXPECT_EQ(run.exitCode, 1);
    const std::string batch = ReadAll(install / "TREVIK5.CMD");
    const std::string at = install.path().string(), patched = at + "/Ant1015/PATCHED";
    for (const std::string& line : {
             "COPY \"" + patched + "/usr/share/java/ant-launcher-1.10.15.jar\" \"" + at +
                 "/usr/share/java/ant-launcher-1.10.15.jar\"\r\nif errorlevel 1 goto error\r\n",
             "ERASE \"" + at + "/usr/share/java/ant-1.10.13.jar\"\r\n",
             "ERASE \"" + at + "/usr/share/java/ant.jar\"\r\nMKLINK \"" + at +
                 "/usr/share/java/ant.jar\" \"ant-1.10.15.jar\"\r\n",
             "RMDIR \"" + at + "/usr/share/maven-repo/org/apache/ant/ant/1.10.13\"\r\n",
             "MKDIR \"" + at + "/usr/share/maven-repo/org/apache/ant/ant/1.10.15\"\r\n",
         }) {
        EXPECT_NE(batch.find(line), std::string::npos) << line << batch;
    }
}

// Permission bits come from the new tree, set-user-ID and set-group-ID bits
// included, and from nowhere else: an installed file's are never carried
// over to the file that replaces it.
TEST_F(KitFixture, ModesComeFromTheNewTreeAndSetIdBitsFromTheKitAlone) {
    const struct {
        const char* name;
        const char* old;  // content, or null when the old tree lacks it
        fs::perms oldMode;
        const char* now;
        fs::perms newMode;
    } files[] = {
        {"bin/tool", "tool 1", fs::perms(04755), "tool 2", fs::perms(0755)},
        {"bin/helper", nullptr, fs::perms::none, "helper", fs::perms(02755)},
        {"share/notes", "notes", fs::perms(0644), "notes", fs::perms(0600)},
    };
    for (const auto& f : files) {
        for (const auto& [tree, content, mode] :
             {std::tuple(work / "old", f.old, f.oldMode),
              std::tuple(work / "new", f.now, f.newMode),
              std::tuple(install.path().string(), f.old, f.oldMode)}) {
            if (content == nullptr) continue;
            fs::create_directories(fs::path(tree) / f.name);
            fs::remove(fs::path(tree) / f.name);
            work.Write(fs::path(tree) / f.name, content);
            fs::permissions(fs::path(tree) / f.name, mode);
        }
    }
    work.Write("tool.toml", kDescription);
    const ProgramResult run = RunKit(
        Pack({"--product", work / "tool.toml", "--old", work / "old", "--new", work / "new"}));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (const auto& f : files) {
        EXPECT_EQ(fs::status(install / f.name).permissions(), f.newMode) << f.name;
        EXPECT_EQ(ReadAll(install / f.name), f.now) << f.name;
    }
}

// A directory of the installation that a row's path leads through is a link
// to elsewhere: the kit would act there. It refuses before anything changes.
TEST_F(KitTree, APathThroughALinkInTheInstallationChangesNothing) {
    Install("old");
    const std::string kit = PackFrom("old", "new");
    ScratchDir elsewhere;
    fs::rename(install / "usr/share/java", elsewhere / "java");
    fs::create_directory_symlink(elsewhere / "java", install / "usr/share/java");
    const auto before = Tree(install.path());
    const auto outside = Tree(elsewhere.path());

    const ProgramResult run = RunKit(kit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("The path of usr/share/java/ant-1.10.13.jar leads through " +
                           install / "usr/share/java" + ", which is not a directory."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Differences(Tree(install.path()), before), "");
    EXPECT_EQ(Differences(Tree(elsewhere.path()), outside), "");
}

// A directory below the installation that another user owns could be made
// to hold something else between two of the kit's calls: refused, as the
// installation itself would be, before anything changes.
TEST_F(KitTree, ADirectoryOnTheWayThatAnotherUserOwnsChangesNothing) {
    Install("old");
    const std::string kit = PackFrom("old", "new");
    const std::string java = install / "usr/share/java";
    ASSERT_EQ(chown(java.c_str(), 65534, 65534), 0);
    const auto before = Tree(install.path());

    const ProgramResult run = RunKit(kit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("\tChecking usr/share/java/ant-1.10.13.jar....path error occurred\n\n"
                           "Fatal error.  The directory " +
                           java + ", owned by nobody, can be changed by other users.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Differences(Tree(install.path()), before), "");
}

}  // namespace
