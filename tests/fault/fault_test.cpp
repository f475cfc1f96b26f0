// Fault injection over whole runs of the kit. trevik-faulty, the kit behind
// fault_shim.cpp, has one call of one kind fail, or is killed at it, for
// each call of each kind that a run makes. Whatever happens, no installed
// file and no backup is ever half-written, no changed file ever lacks its
// backup, and the installation is left untouched, updated, or in a state
// that the fallback batch file or the next run of the kit brings to 1.5.1.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "live_kit.h"
#include "mapping_child.h"
#include "product_fixture.h"
#include "test_environment.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kKinds[] = {"copy", "replace", "mkdir", "delete", "write", "rename", "fsync"};

// Two changed modules that a running program has loaded. The kit cannot copy
// over them and replaces them instead, so every run replaces modules too.
constexpr const char* kModulesInUse[] = {"VTRLMD03.DLL", "VTRLMD10.DLL"};

// One call as the shim lists it; paths inside the installation are relative.
struct Call {
    std::string kind;
    unsigned long n = 0;
    std::string detail;
};

struct Listing {
    std::vector<Call> calls;
    std::map<std::string, unsigned long> counts;
};

// One file the kit updates, in both releases.
struct Entry {
    std::string name;
    std::string old;
    std::string updated;
    bool target;  // a target file, not a script

    bool Changes() const { return old != updated; }
};

// The end of a console text: enough to tell where a run stopped.
std::string Tail(const std::string& text) {
    return text.size() <= 700 ? text : "..." + text.substr(text.size() - 700);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What a run left: every installed file 1.5.0, every one 1.5.1, or a mix.
enum class State { untouched, updated, mixed };

std::ostream& operator<<(std::ostream& out, State state) {
    return out << (state == State::untouched ? "all 1.5.0"
                   : state == State::updated ? "all 1.5.1"
                                             : "partly updated");
}

class FaultInjection : public ProductFixture {
  protected:
    void SetUp() override {
        ProductFixture::SetUp();
        // The same payload, carried by the faulty kit program in place of the
        // ordinary kit.
        fs::remove(kit);
        kit = Pack({"--kit", BuiltProgram("trevik-faulty"), "--old", work / "old", "--new",
                    work / "new", "--scripts", work / "new"});
    }

    // Runs body on a fresh 1.5.0 installation of the given name, with the
    // modules in use loaded throughout, and removes the installation after.
    template <typename Body>
    void OnFreshInstallation(const std::string& name, Body body) {
        Install(name);
        std::vector<std::unique_ptr<MappingChild>> running;
        for (const char* module : kModulesInUse) {
            running.push_back(std::make_unique<MappingChild>(product + "/" + module));
        }
        body();
        running.clear();
        fs::remove_all(product);
    }

    // A process elsewhere on the machine that has a VTRLMD02 module loaded
    // names its own installation to the kit, which then takes our path for
    // the answer to its question and stops before it changes anything. Such
    // a run is made again.
    ProgramResult RunHere() const {
        const std::string named = "\t [ " + product + " ]\n";
        ProgramResult run = Run();
        for (int again = 0; again < 5 && run.out.find(named) == std::string::npos; ++again) {
            run = Run();
        }
        return run;
    }

    ProgramResult RunWithFault(const std::string& plan) const {
        const ScopedVariable fault("TREVIK_FAULT", plan);
        return RunHere();
    }

    static bool Injected(const ProgramResult& run) {
        return run.err.find("trevik-faulty: injected ") != std::string::npos;
    }

    // Every call that a run without fault makes, and their counts by kind.
    Listing ListCalls() {
        Listing listing;
        OnFreshInstallation("listing", [&] {
            const ScopedVariable count("TREVIK_FAULT_COUNT", "1");
            const ProgramResult run = RunHere();
            EXPECT_EQ(run.exitCode, 0) << Tail(run.out);
            std::istringstream lines(ReplaceAll(run.err, product + "/", ""));
            static const std::regex call("trevik-faulty: call (\\w+) (\\d+) (.*)");
            static const std::regex total("(\\w+)=(\\d+)");
            std::smatch match;
            for (std::string line; std::getline(lines, line);) {
                if (std::regex_match(line, match, call)) {
                    listing.calls.push_back({match[1], std::stoul(match[2]), match[3]});
                } else if (line.starts_with("trevik-faulty: counts ")) {
                    for (std::sregex_iterator it(line.begin(), line.end(), total), end; it != end;
                         ++it) {
                        listing.counts[(*it)[1]] = std::stoul((*it)[2]);
                    }
                }
            }
        });
        return listing;
    }

    static const std::vector<Entry>& Entries() {
        static const std::vector<Entry> entries = [] {
            std::vector<Entry> list;
            for (int row = 0; row < 19; ++row) {
                list.push_back({kTargetNames[row], OldFile(row), NewFile(row), true});
            }
            for (int n = 1; n <= 4; ++n) {
                list.push_back(
                    {kScriptNames[n - 1], Script(n, "1.5.0"), Script(n, "1.5.1"), false});
            }
            return list;
        }();
        return entries;
    }

    std::string Backup(const std::string& name) const { return Work() + "/" + name; }
    std::string Mark() const { return Work() + "/INSTALLING"; }
    std::string BatchFile() const { return product + "/TREVIK1.CMD"; }

    // Each installed file is one release or the other, whole; each backup is
    // the 1.5.0 file, and no installed file has changed without one.
    State CheckFiles() const {
        bool allOld = true;
        bool allNew = true;
        for (const Entry& entry : Entries()) {
            const std::string installed = Read(entry.name);
            const bool isOld = installed == entry.old;
            const bool isNew = installed == entry.updated;
            EXPECT_TRUE(isOld || isNew) << entry.name << " is neither 1.5.0 nor 1.5.1";
            allOld = allOld && isOld;
            allNew = allNew && isNew;
            if (fs::exists(Backup(entry.name))) {
                EXPECT_TRUE(ReadAll(Backup(entry.name)) == entry.old)
                    << "the backup of " << entry.name << " is not 1.5.0";
            } else {
                EXPECT_TRUE(isOld) << entry.name << " changed without a backup";
            }
        }
        return allOld ? State::untouched : allNew ? State::updated : State::mixed;
    }

    // The installed files that are not 1.5.1, for the report of a failure.
    std::string NotUpdated() const {
        std::string names = "not 1.5.1:";
        for (const Entry& entry : Entries()) {
            if (Read(entry.name) != entry.updated) names += " " + entry.name;
        }
        return names;
    }

    // The temporaries of killed writers anywhere in the installation.
    std::string Temporaries() const {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(product)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".krx-tmp-") != std::string::npos) names += " " + name;
        }
        return names;
    }

    // What CMD does with the COPY lines of the fallback batch file after a
    // restart.
    void CarryOutBatchFile() const {
        std::istringstream lines(Read("TREVIK1.CMD"));
        static const std::regex copy("COPY \"([^\"]*)\" \"([^\"]*)\"\r");
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.ends_with('\r')) << "not a CR LF line: " << line;
            if (!std::regex_match(line, match, copy)) continue;
            std::error_code error;
            fs::copy_file(ReplaceAll(match[1], "%%", "%"), ReplaceAll(match[2], "%%", "%"),
                          fs::copy_options::overwrite_existing, error);
            EXPECT_FALSE(error) << line << ": " << error.message();
        }
    }

    // The lines by which the next run shows that it takes an interrupted
    // install's work as done: the files it updated, and the backups of the
    // files that the update changes. (The backup of an unchanged file goes
    // with its row in the export phase and is simply made again.)
    std::vector<std::string> ResumeLines() const {
        std::vector<std::string> lines;
        for (const Entry& entry : Entries()) {
            if (!entry.Changes()) continue;
            if (fs::exists(Backup(entry.name))) {
                lines.push_back("\tBacking up " + entry.name + "....already backed up\n");
            }
            if (!entry.target || Read(entry.name) != entry.updated) continue;
            for (const char* verb : {"Checking ", "Patching ", "Updating "}) {
                lines.push_back("\t" + std::string(verb) + entry.name + "....already updated\n");
            }
        }
        return lines;
    }

    // The next run finishes the job, leaves no temporary file behind, and,
    // when it finds the install mark, says what it takes as done.
    void ExpectFinishedByNextRun() const {
        const std::vector<std::string> resumed =
            fs::exists(Mark()) ? ResumeLines() : std::vector<std::string>{};
        const ProgramResult again = RunHere();
        SCOPED_TRACE("the next run, without a fault");
        EXPECT_EQ(again.exitCode, 0) << Tail(again.out);
        EXPECT_NE(again.out.find(SuccessText()), std::string::npos) << Tail(again.out);
        EXPECT_EQ(CheckFiles(), State::updated) << NotUpdated();
        // The next writer in each directory sweeps what a killed one left.
        EXPECT_EQ(Temporaries(), "");
        for (const std::string& line : resumed) {
            EXPECT_NE(again.out.find(line), std::string::npos) << "no line " << line << again.out;
        }
    }

    // A run that printed the success text has updated everything, even when
    // it was killed in the clean-up after. Any other run must have left a
    // batch file that finishes the update, or a state that the next run of
    // the kit finishes; a complete update stops the next run by design.
    void ExpectRecoverable(const ProgramResult& run) const {
        const State state = CheckFiles();
        const bool succeeded = run.out.find(SuccessText()) != std::string::npos;
        if (run.exitCode == 0 || succeeded) {
            EXPECT_EQ(state, State::updated)
                << "a run that reports success left a partial update, " << NotUpdated();
            EXPECT_TRUE(succeeded) << "exit " << run.exitCode << " without the success text\n"
                                   << Tail(run.out);
            return;
        }
        if (fs::exists(BatchFile())) {
            CarryOutBatchFile();
            EXPECT_EQ(CheckFiles(), State::updated)
                << "the batch file leaves a partial update, " << NotUpdated();
            return;
        }
        ExpectFinishedByNextRun();
    }

    int cases = 0;
};

// The shim is between the kit and every kind of call; without a fault it
// only passes them through.
TEST_F(FaultInjection, TheShimSeesEveryKindOfCallOfASuccessfulRun) {
    const Listing listing = ListCalls();
    for (const char* kind : kKinds) {
        EXPECT_GT(listing.counts.count(kind) ? listing.counts.at(kind) : 0, 0u) << kind;
    }
}

// A run makes some 350 counted calls, and each takes a run of the kit or
// two: the sweep tries every one of the first calls of each kind, then every
// third (not every second, which would meet only one of the two syncs of
// each file), and always the last call that a run without fault makes.
constexpr unsigned long kEveryCallUpTo = 8;
constexpr unsigned long kStride = 3;

unsigned long NextCall(unsigned long n, unsigned long last) {
    if (n < kEveryCallUpTo) return n + 1;
    if (n < last && n + kStride > last) return last;
    return n + kStride;
}

class FaultSweep : public FaultInjection, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultSweep, EveryCallOfEveryKindLeavesARecoverableInstallation) {
    const std::string mode = GetParam();
    const Listing listing = ListCalls();
    for (const std::string kind : kKinds) {
        const unsigned long last = listing.counts.count(kind) ? listing.counts.at(kind) : 0;
        EXPECT_GT(last, 0u) << kind << " is never called";
        bool reached = true;
        for (unsigned long n = 1; reached; n = NextCall(n, last)) {
            const std::string plan = kind + ":" + std::to_string(n) + ":" + mode;
            SCOPED_TRACE(plan);
            OnFreshInstallation("case" + std::to_string(++cases), [&] {
                const ProgramResult run = RunWithFault(plan);
                reached = Injected(run);
                // The first run that no longer reaches the call ends normally.
                if (!reached) {
                    EXPECT_EQ(run.exitCode, 0) << Tail(run.out);
                    EXPECT_GT(n, last) << "the run ended before the call";
                }
                ExpectRecoverable(run);
            });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep, ::testing::Values("fail", "kill"));

// A kill at each boundary between the phases, found among the calls of a
// run without fault. From the install mark on, the next run must say that it
// takes the installed files and the backups as done.
struct Boundary {
    const char* name;
    const char* kind;
    const char* file;  // the file the call makes, relative to the installation; "" for the last
    bool marked;       // the install mark is there when the kit is killed
};

// The number of the call of that kind that makes file: a copy or deletion
// names it, a write goes to it or to the temporary file renamed to it.
unsigned long Locate(const Listing& listing, const Boundary& boundary) {
    const std::string file = boundary.file;
    std::string written = file;
    unsigned long found = 0;
    for (const Call& call : listing.calls) {
        if (call.kind == "rename" && call.detail.ends_with(" -> " + file)) {
            written = call.detail.substr(0, call.detail.size() - file.size() - 4);
        }
    }
    for (const Call& call : listing.calls) {
        if (call.kind != boundary.kind) continue;
        const bool makes = call.kind == "write"  ? call.detail.starts_with(written + " ")
                           : call.kind == "copy" ? call.detail.ends_with(" -> " + file)
                                                 : call.detail == file;
        if (file.empty() || makes) found = call.n;
        if (!file.empty() && makes) break;
    }
    return found;
}

TEST_F(FaultInjection, AKillAtEachPhaseBoundaryIsFinishedByTheNextRun) {
    const Boundary boundaries[] = {
        {"a backup copy", "copy", "Trevik15.1/VTRLMD05.DLL", false},
        {"a patch export write", "write", "Trevik15.1/PATCHED/VTRLMD05.PAT", false},
        {"the install mark's write", "write", "Trevik15.1/INSTALLING", false},
        {"the first install copy", "copy", "VTRLMD00.DLL", true},
        {"a middle install copy", "copy", "VTRLMD09.DLL", true},
        {"a script install", "copy", "script2.cmd", true},
        {"the install mark's deletion", "delete", "Trevik15.1/INSTALLING", true},
        {"the last deletion of the run", "delete", "", false},
    };
    const Listing listing = ListCalls();
    for (const Boundary& boundary : boundaries) {
        const unsigned long n = Locate(listing, boundary);
        const std::string plan = std::string(boundary.kind) + ":" + std::to_string(n) + ":kill";
        SCOPED_TRACE(std::string(boundary.name) + ", " + plan);
        if (n == 0) {
            ADD_FAILURE() << "a run without fault makes no such call";
            continue;
        }
        OnFreshInstallation("case" + std::to_string(++cases), [&] {
            const ProgramResult run = RunWithFault(plan);
            ASSERT_TRUE(Injected(run)) << run.err;
            EXPECT_EQ(fs::exists(Mark()), boundary.marked);
            ExpectRecoverable(run);
        });
    }
}

// A run held by the shim at one call, and what it did once let go.
struct HeldRun {
    bool held = false;  // the kit stopped at the call, and the test acted
    ProgramResult result;
};

std::string ReadBack(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Runs kit with input, held at the call of plan (KIND:N:stop) while act
// runs, as the stranger when asStranger.
HeldRun RunHeld(const std::string& kit, const std::string& input, const std::string& plan,
                bool asStranger, const std::function<void()>& act) {
    HeldRun run;
    const int in = memfd_create("input", MFD_CLOEXEC);
    const int out = memfd_create("output", MFD_CLOEXEC);
    const int err = memfd_create("errors", MFD_CLOEXEC);
    if (in < 0 || out < 0 || err < 0 ||
        pwrite(in, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) {
        return run;
    }
    const ScopedVariable fault("TREVIK_FAULT", plan);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        const bool became = !asStranger || (setgroups(0, nullptr) == 0 &&
                                            setresgid(kStrangerId, kStrangerId, kStrangerId) == 0 &&
                                            setresuid(kStrangerId, kStrangerId, kStrangerId) == 0);
        if (became) execl(kit.c_str(), kit.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        run.held = true;
        act();
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
    }
    run.result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.result.out = ReadBack(out);
    run.result.err = ReadBack(err);
    for (const int fd : {in, out, err}) close(fd);
    return run;
}

// The log is opened for every text, so a text reaches only what is the
// kit's log at that moment. Held after its first texts, a run whose log is
// moved away for a directory, or made read-only for a kit run by an
// ordinary user, writes nothing more to it, and goes on to the end.
TEST_F(FaultInjection, ALogThatChangesUnderARunGetsNoFurtherTexts) {
    struct Case {
        const char* name;
        bool asStranger;
        const char* kept;  // where the log's file is found afterwards, in the installation
        std::function<void(const std::string& log)> change;
    };
    const Case changes[] = {
        {"replaced by a directory", false, "Trevik.Log.moved",
         [](const std::string& log) {
             fs::rename(log, log + ".moved");
             fs::create_directory(log);
         }},
        {"made read-only", true, "Trevik.Log",
         [](const std::string& log) {
             fs::permissions(
                 log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
    };
    // The stranger reaches the kit and the installation as any user would:
    // through directories only their owner can change.
    for (const fs::path& dir : {work.path(), install.path()}) {
        fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    for (const Case& c : changes) {
        SCOPED_TRACE(c.name);
        Install(std::string("held-") + (c.asStranger ? "stranger" : "root"));
        if (c.asStranger) {
            ASSERT_EQ(chown(product.c_str(), kStrangerId, kStrangerId), 0);
            for (const auto& entry : fs::directory_iterator(product)) {
                ASSERT_EQ(chown(entry.path().c_str(), kStrangerId, kStrangerId), 0);
            }
        }
        const std::string log = product + "/Trevik.Log";
        std::string atHold;
        // The first copy is the first backup: the log holds the export and
        // the check by then.
        HeldRun run;
        for (int again = 0; again < 5 && !run.held; ++again) {
            run = RunHeld(kit, product + "\ny", "copy:1:stop", c.asStranger, [&] {
                atHold = ReadAll(log);
                c.change(log);
            });
        }
        ASSERT_TRUE(run.held) << Tail(run.result.out) << run.result.err;
        EXPECT_EQ(run.result.exitCode, 0) << Tail(run.result.out);
        ExpectInstalled([](const std::string&) { return true; });
        EXPECT_NE(atHold.find("Exporting file patches....\n"), std::string::npos) << atHold;
        EXPECT_EQ(ReadAll(product + "/" + c.kept), atHold);
        EXPECT_TRUE(run.result.out.ends_with(SuccessText())) << Tail(run.result.out);
        if (!c.asStranger) {
            EXPECT_TRUE(fs::is_empty(log));
        }
        fs::remove_all(product);
    }
}

}  // namespace
