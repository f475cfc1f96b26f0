// The kit is shipped to machines that have nothing of ours installed: its
// program needs the C library alone, and a kit runs where nothing else is.
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "product_fixture.h"

namespace {

namespace fs = std::filesystem;

// A sanitizer build links the kit like every other program, since the
// sanitizers' runtimes are shared libraries: these tests do not apply there.
#if TREVIK_KIT_SELF_CONTAINED

using KitSelfContained = ProductFixture;

constexpr const char* kUnshare = "/usr/bin/unshare";

// The shared libraries a program names (its NEEDED entries), as readelf -d shows them.
std::set<std::string> NeededLibraries(const std::string& program) {
    const ProgramResult dynamic = RunCommand({"/usr/bin/readelf", "-d", program});
    EXPECT_EQ(dynamic.exitCode, 0) << dynamic.err;
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(dynamic.out.begin(), dynamic.out.end(), needed);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

bool IsCLibrary(const std::string& name) {
    return name == "libc.so.6" || name.starts_with("ld-linux");
}

// Copies the C library and the dynamic loader that the program would load, as
// ldd finds them, to the same paths under root; nothing else it may need.
void CopyCLibrary(const std::string& program, const fs::path& root) {
    const ProgramResult ldd = RunCommand({"/usr/bin/ldd", program});
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    const std::regex line(R"(^\s*(\S+)(?: => (/\S+))? \(0x)");
    std::size_t copied = 0;
    std::istringstream lines(ldd.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        const std::string path = match[2].matched ? match[2].str() : match[1].str();
        if (!path.starts_with("/") || !IsCLibrary(fs::path(match[1].str()).filename())) continue;
        const fs::path copy = root / fs::path(path).relative_path();
        fs::create_directories(copy.parent_path());
        fs::copy_file(path, copy);  // the file a link leads to, under the link's name
        ++copied;
    }
    ASSERT_EQ(copied, 2u) << ldd.out;
}

TEST(KitProgram, NeedsTheCLibraryAlone) {
    const std::set<std::string> needed = NeededLibraries(BuiltProgram("trevik"));
    EXPECT_TRUE(needed.contains("libc.so.6"));
    for (const std::string& name : needed) EXPECT_TRUE(IsCLibrary(name)) << name;
}

// The root of the run holds the kit, the C library, an empty /proc for the
// kit to find itself through, and the installation: nothing of ours and no
// other library.
TEST_F(KitSelfContained, AKitUpdatesAnInstallationWhereOnlyTheCLibraryIsInstalled) {
    const ProgramResult probe =
        RunProgram(kUnshare, {"--mount", "--pid", "--fork", "--mount-proc", "/bin/true"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount and process namespaces: " << probe.err;
    const fs::path root = install.path();
    Install("opt/vantrel");
    fs::copy_file(kit, root / "kit");
    fs::create_directory(root / "proc");
    ASSERT_NO_FATAL_FAILURE(CopyCLibrary(kit, root));

    const ProgramResult run = RunProgram(
        kUnshare,
        {"--mount", "--pid", "--fork", "--mount-proc", "--root=" + root.string(), "/kit", "/U"},
        "/opt/vantrel\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[ /opt/vantrel ]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("were successfully updated"), std::string::npos) << run.out;
    ExpectInstalled([](const std::string& name) {
        return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
               Changes(std::stoi(name.substr(6, 2)));
    });
}

#endif

}  // namespace
