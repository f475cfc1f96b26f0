// The demo product: the two release trees, what changes between them, and the
// setup program run from a copied installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "program_run.h"

namespace fs = std::filesystem;

namespace {

// Every path the tests read from the build tree starts here; the hold test also checks that the
// running program's mappings never mention it.
const fs::path kDemoRoot = VANTREL_DEMO_DIR;
// These strings serve both as the directory suffixes that Tree appends and as the version text the
// setup program is expected to print.
const std::string kOld = "1.5.0";
const std::string kNew = "1.5.1";

struct TargetRow {
    const char* name;
    bool changed;  // whether 1.5.1 ships a different file, and so the kit a patch
};

// Twelve rows, the setup program among them, are marked changed and seven are not. The flag is
// checked against the bytes of the two trees, and it decides which version each module must report
// under the new release.
constexpr std::array<TargetRow, 19> kTargets = {{
    {"VTRLMD00.DLL", true},  {"VTRLMD01.DLL", false}, {"VTRLMD02.DLL", true},
    {"VTRLMD03.DLL", true},  {"VTRLMD04.DLL", false}, {"VTRLMD05.DLL", true},
    {"VTRLMD06.DLL", false}, {"VTRLMD07.DLL", false}, {"VTRLMD08.DLL", true},
    {"VTRLMD09.DLL", true},  {"VTRLMD10.DLL", true},  {"VTRLMD11.DLL", false},
    {"VTRLMD12.DLL", true},  {"VTRLMD13.DLL", false}, {"VTRLMD14.DLL", false},
    {"VTRLMD15.DLL", true},  {"VTRLMD16.DLL", true},  {"VTRLMD17.DLL", true},
    {"VTRLSETP.EXE", true},
}};
// The scripts are not targets: they change in every release and are checked for CRLF line ends
// rather than for patches.
constexpr std::array<const char*, 4> kScripts = {"script1.cmd", "script2.cmd", "script3.cmd",
                                                 "script4.cmd"};

fs::path Tree(const std::string& release) {
    return kDemoRoot / ("vantrel-" + release);
}

// A file that cannot be opened fails the current test but still returns empty contents, so the
// caller's comparisons fail instead of crashing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private copy of one release tree, laid out somewhere the build never
// wrote to, and removed again at the end of the test.
class Installation {
  public:
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a mutable string; the tree
    // is copied into a fixed-name subdirectory of that fresh root.
    explicit Installation(const std::string& release) {
        std::string pattern = (fs::temp_directory_path() / "vantrel-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        dir_ = root_ / "Vantrel";
        fs::copy(Tree(release), dir_, fs::copy_options::recursive);
    }
    // Removing root_ rather than dir_ also removes the temporary directory that mkdtemp created.
    ~Installation() { fs::remove_all(root_); }
    // A copy would remove the same directory twice on destruction.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path setup() const { return dir_ / "VTRLSETP.EXE"; }

  private:
    fs::path root_;
    fs::path dir_;
};

struct RunResult {
    int exit_code;
    std::string output;  // standard output, then standard error
};

// The two streams are joined, not interleaved, so a prefix check on output sees standard output
// first.
RunResult RunSetup(const fs::path& program) {
    const ProgramResult run = RunProgram(program.string(), {});
    return {run.exitCode, run.out + run.err};
}

// Module name to version, from lines such as "VTRLMD03 1.5.1".
std::map<std::string, std::string> ModuleVersions(const std::string& output) {
    // regex_match needs the whole line to match, so a line with extra text, or one still ending in
    // the CR that getline leaves, is not counted; "VTRLMD03 1.5.1" sets versions["VTRLMD03"] to
    // "1.5.1", and a later line for the same module overwrites it.
    static const std::regex kLine(R"((VTRLMD\d\d) (\d+\.\d+\.\d+))");
    std::map<std::string, std::string> versions;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kLine)) versions[m[1]] = m[2];
    }
    return versions;
}

// Keeps the first eight characters of the file name, so VTRLMD03.DLL gives VTRLMD03, the key
// ModuleVersions uses.
std::string ModuleName(const TargetRow& row) {
    return std::string(row.name).substr(0, 8);
}

// Name sets are compared, so a missing or extra entry in either tree fails, and a non-regular
// entry fails separately.
TEST(DemoTrees, EachReleaseHoldsTheNineteenTargetsAndFourScripts) {
    std::set<std::string> expected(kScripts.begin(), kScripts.end());
    for (const TargetRow& row : kTargets) expected.insert(row.name);
    for (const std::string& release : {kOld, kNew}) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(Tree(release))) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, expected) << release;
    }
}

TEST(DemoTrees, ReleaseChangesExactlyTheFilesThatCarryAPatch) {
    for (const TargetRow& row : kTargets) {
        SCOPED_TRACE(row.name);
        const std::string old_file = ReadFile(Tree(kOld) / row.name);
        const std::string new_file = ReadFile(Tree(kNew) / row.name);
        // The floor is 16 × 1024 = 16,384 bytes.
        EXPECT_GT(old_file.size(), 16u * 1024) << "a product file of realistic size";
        EXPECT_EQ(old_file.substr(0, 4),
                  "\x7f"
                  "ELF");
        EXPECT_EQ(old_file != new_file, row.changed);
    }
}

TEST(DemoTrees, ScriptsChangeAndEndEveryLineInCrLf) {
    for (const char* name : kScripts) {
        SCOPED_TRACE(name);
        const std::string old_text = ReadFile(Tree(kOld) / name);
        const std::string new_text = ReadFile(Tree(kNew) / name);
        EXPECT_NE(old_text, new_text);
        for (const std::string& text : {old_text, new_text}) {
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            for (size_t at = text.find('\n'); at != std::string::npos;
                 at = text.find('\n', at + 1)) {
                // at > 0 guards text[at - 1] when the text begins with LF, and ASSERT ends the
                // test at the first bare LF, so the fault is reported only once.
                ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare LF at byte " << at;
            }
        }
    }
}

class SetupRun : public testing::TestWithParam<std::string> {};

// Each release's copied setup must exit 0, begin with a header naming its release, and report
// every module except itself.
TEST_P(SetupRun, ReportsEveryModuleOfACopiedInstallation) {
    const std::string release = GetParam();
    const Installation installation(release);
    const RunResult run = RunSetup(installation.setup());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // rfind starting at position 0 can only match at 0, so this is a prefix test.
    EXPECT_EQ(run.output.rfind("Vantrel setup " + release + "\n", 0), 0u) << run.output;

    std::map<std::string, std::string> expected;
    for (const TargetRow& row : kTargets) {
        // The setup program does not report itself; under the new release VTRLMD00 maps to 1.5.1
        // while VTRLMD01, which is unchanged, maps to 1.5.0.
        if (ModuleName(row) == "VTRLSETP") continue;
        // An unchanged module is the 1.5.0 file itself and says so.
        expected[ModuleName(row)] = release == kNew && row.changed ? kNew : kOld;
    }
    EXPECT_EQ(ModuleVersions(run.output), expected) << run.output;
}

// Instances are named Old and New because test names must be identifiers and the version strings
// contain dots.
INSTANTIATE_TEST_SUITE_P(Releases, SetupRun, testing::Values(kOld, kNew),
                         [](const auto& param_info) {
                             return param_info.param == kOld ? "Old" : "New";
                         });

// One module is overwritten with text; setup must exit 1, name that file, and report no version
// for it.
TEST(SetupLoad, RefusesAModuleThatCannotBeLoaded) {
    const Installation installation(kNew);
    std::ofstream(installation.dir() / "VTRLMD05.DLL", std::ios::binary | std::ios::trunc)
        << "not a module\r\n";
    const RunResult run = RunSetup(installation.setup());
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("VTRLMD05.DLL"), std::string::npos) << run.output;
    EXPECT_EQ(ModuleVersions(run.output).count("VTRLMD05"), 0u) << run.output;
}

// Starts VTRLSETP.EXE --hold with its output on a pipe; the caller reads it.
pid_t StartHolding(const fs::path& program, int& output) {
    // Only standard output goes to the pipe. The child closes both ends after dup2, and a failed
    // exec exits 127. Failure of pipe or fork returns -1.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(program.c_str(), program.c_str(), "--hold", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file when the child
    // exits.
    close(fds[1]);
    output = fds[0];
    return pid;
}

// Reads the child's output until the line that says the modules are held, or
// until the child closes its output without saying so.
std::string ReadUntilHolding(int fd) {
    // Reads a byte at a time so nothing past the marker line is consumed, searching the whole text
    // again after each byte.
    std::string text;
    char c;
    while (text.find("holding modules; stop with Ctrl+C\n") == std::string::npos &&
           read(fd, &c, 1) == 1) {
        text.push_back(c);
    }
    return text;
}

// The maps are read while the child holds, once it has printed the marker line. A WIFEXITED status
// of 0 after SIGTERM means the program handled the signal instead of being killed by it.
TEST(SetupHold, KeepsEveryModuleMappedUntilStopped) {
    const Installation installation(kOld);
    int output = -1;
    const pid_t pid = StartHolding(installation.setup(), output);
    ASSERT_GT(pid, 0);
    const std::string said = ReadUntilHolding(output);
    const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");

    // The child is stopped and reaped before the asserts, so a failing ASSERT below leaves no
    // process running.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(output);

    ASSERT_NE(said.find("holding modules"), std::string::npos) << said;
    for (const TargetRow& row : kTargets) {
        // The mapped path is the copy's: the program loads its own
        // installation's modules, not the build tree's.
        EXPECT_NE(maps.find((installation.dir() / row.name).string()), std::string::npos)
            << row.name;
    }
    // No mapping at all may come from the build tree.
    EXPECT_EQ(maps.find(kDemoRoot.string()), std::string::npos);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
