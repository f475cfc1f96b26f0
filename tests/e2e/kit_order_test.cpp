// Each phase does its rows in turn (text, work, outcome) and stops at its first failure.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "product_fixture.h"
#include "test_environment.h"

namespace {

namespace fs = std::filesystem;

// A FIFO whose writer offers the given bytes to every reader that opens it,
// then ends the stream: a kit that opened it would neither hang nor fail for
// want of content, and would read exactly the bytes offered. Each reader is
// counted before it gets a byte, so the count is complete once the reader
// has seen the end.
class OfferingFifo {
  public:
    OfferingFifo(const std::string& path, std::string bytes) : bytes_(std::move(bytes)) {
        int report[2];
        if (mkfifo(path.c_str(), 0644) != 0 || pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return;
        writer_ = fork();
        if (writer_ != 0) {
            close(report[1]);
            report_ = report[0];
            return;
        }
        // The child: only calls that are safe after a fork.
        std::signal(SIGPIPE, SIG_IGN);
        for (;;) {
            // A reader that has had its copy may still hold the FIFO open; a
            // writer opened now would hand it a second copy. Each copy waits
            // until no reader is left, then for the next one.
            for (int held; (held = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) {
                close(held);
                sched_yield();
            }
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0 || write(report[1], "r", 1) != 1) _exit(1);
            for (std::size_t sent = 0; sent < bytes_.size();) {
                const ssize_t put = write(fd, bytes_.data() + sent, bytes_.size() - sent);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            close(fd);
        }
    }
    ~OfferingFifo() {
        if (writer_ <= 0) return;
        kill(writer_, SIGKILL);
        waitpid(writer_, nullptr, 0);
        close(report_);
    }
    OfferingFifo(const OfferingFifo&) = delete;
    OfferingFifo& operator=(const OfferingFifo&) = delete;

    bool made() const { return writer_ > 0; }

    // How many readers have opened the FIFO so far.
    int Readers() {
        char seen[64];
        for (ssize_t got; (got = read(report_, seen, sizeof seen)) > 0;) readers_ += got;
        return static_cast<int>(readers_);
    }

  private:
    std::string bytes_;
    pid_t writer_ = -1;
    int report_ = -1;
    ssize_t readers_ = 0;
};

// One call as trevik-faulty lists it ("trevik-faulty: call KIND N DETAIL"),
// the installation's path left out of the detail.
struct Call {
    std::string kind;
    unsigned long n = 0;
    std::string detail;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class KitOrder : public ProductFixture {
  protected:
    // The releases, the kit and the same payload in trevik-faulty are the
    // same for every test: each is made once, when first needed, since
    // packing a kit costs as much as running one.
    struct Shared {
        ScratchDir dir;
        std::string kit;
        std::string faultyKit;
        std::vector<Call> calls;  // those of a run without fault, listed once asked for
    };
    static Shared* shared;

    static std::string PackShared(std::vector<std::string> options, const std::string& output) {
        options.insert(options.end(),
                       {"--old", shared->dir / "old", "--new", shared->dir / "new", "--scripts",
                        shared->dir / "new", "--force", "-q", "-o", shared->dir / output});
        const ProgramResult packed = RunProgram(BuiltProgram("trevik-pack"), options);
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return shared->dir / output;
    }

    static void SetUpTestSuite() {
        shared = new Shared;
        fs::create_directories(shared->dir / "old");
        fs::create_directories(shared->dir / "new");
        for (int row = 0; row < 19; ++row) {
            shared->dir.Write(std::string("old/") + kTargetNames[row], OldFile(row));
            shared->dir.Write(std::string("new/") + kTargetNames[row], NewFile(row));
        }
        for (int n = 1; n <= 4; ++n) {
            shared->dir.Write("new/" + std::string(kScriptNames[n - 1]), Script(n, "1.5.1"));
        }
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    // trevik-faulty and krx are built with everything else, not as
    // dependencies of these tests alone.
    void SetUp() override {
        for (const char* program : {"trevik-faulty", "krx"}) {
            ASSERT_TRUE(fs::exists(BuiltProgram(program))) << "build " << program << " first";
        }
    }
    void TearDown() override {
        for (const std::string& path : pinned) SetImmutable(path, false);
    }

    std::string Tree(const std::string& release) const { return shared->dir / release; }

    static const std::string& Kit() {
        if (shared->kit.empty()) shared->kit = PackShared({}, "kit");
        return shared->kit;
    }
    static const std::string& FaultyKit() {
        if (shared->faultyKit.empty()) {
            shared->faultyKit = PackShared({"--kit", BuiltProgram("trevik-faulty")}, "faulty-kit");
        }
        return shared->faultyKit;
    }

    // A kit of the same releases packed with further options.
    std::string PackWith(const std::vector<std::string>& options) {
        std::vector<std::string> all = options;
        all.insert(all.end(),
                   {"--old", Tree("old"), "--new", Tree("new"), "--scripts", Tree("new")});
        return Pack(all);
    }

    // Makes an installed file immutable for the rest of the test; false where
    // that cannot be done.
    bool Pin(const std::string& name) {
        if (geteuid() != 0 || !SetImmutable(product + "/" + name, true)) return false;
        pinned.push_back(product + "/" + name);
        return true;
    }
    void Unpin(const std::string& name) {
        SetImmutable(product + "/" + name, false);
        std::erase(pinned, product + "/" + name);
    }

    // A process elsewhere on the machine that has a VTRLMD02 module loaded
    // names its own installation to the kit, which then takes our path for
    // the answer to its question and stops before it changes anything. Such
    // a run is made again.
    ProgramResult RunWith(const std::string& program, const std::string& fault = "") const {
        std::optional<ScopedVariable> planned;
        if (!fault.empty()) planned.emplace("TREVIK_FAULT", fault);
        const std::string named = "\t [ " + product + " ]\n";
        ProgramResult run = RunProgram(program, {}, product + "\ny");
        for (int again = 0; again < 5 && run.out.find(named) == std::string::npos; ++again) {
            run = RunProgram(program, {}, product + "\ny");
        }
        return run;
    }
    ProgramResult RunKit() const { return RunWith(Kit()); }

    // Every counted call of trevik-faulty's run without fault, made once on
    // a fresh installation that is removed again: the numbers hold for any
    // installation path.
    const std::vector<Call>& Calls() {
        if (!shared->calls.empty()) return shared->calls;
        Install("listing");
        ProgramResult run;
        {
            const ScopedVariable count("TREVIK_FAULT_COUNT", "1");
            run = RunWith(FaultyKit());
        }
        EXPECT_EQ(run.exitCode, 0) << run.out;
        std::istringstream lines(ReplaceAll(run.err, product + "/", ""));
        static const std::regex call("trevik-faulty: call (\\w+) (\\d+) (.*)");
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, call)) {
                shared->calls.push_back({match[1], std::stoul(match[2]), match[3]});
            }
        }
        fs::remove_all(product);
        return shared->calls;
    }

    // The number of the call of that kind that ends at file (relative to the
    // installation); 0 when a run makes none.
    unsigned long CallTo(const std::string& kind, const std::string& file) {
        for (const Call& call : Calls()) {
            if (call.kind == kind && call.detail.ends_with(" -> " + file)) return call.n;
        }
        return 0;
    }

    std::string Mark() const { return Work() + "/INSTALLING"; }
    std::string BatchFile() const { return product + "/TREVIK1.CMD"; }

    // The updated copy of every changed row, as the patch phase leaves it.
    void RemovePatchedCopies() const {
        for (const char* name : kTargetNames) fs::remove(Patched() + "/" + name);
    }

    // Every installed target of a row before `upTo` that changes is 1.5.1,
    // every other installed file 1.5.0; rows in `skip` are not read.
    void ExpectUpdatedBefore(int upTo, int skip = -1) const {
        for (int row = 0; row < 19; ++row) {
            if (row == skip) continue;
            const bool isNew = row < upTo && Changes(row);
            EXPECT_TRUE(Read(kTargetNames[row]) == (isNew ? NewFile(row) : OldFile(row)))
                << kTargetNames[row] << (isNew ? " is not 1.5.1" : " is not 1.5.0");
        }
    }

    static mode_t Mode(const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    std::vector<std::string> pinned;
};

KitOrder::Shared* KitOrder::shared = nullptr;

std::string Ok(int) {
    return "OK\n";
}

// A patch that fails at row 8: the rows before keep their updated copies,
// the rows after are neither patched nor listed.
struct PatchFailure {
    const char* cause;
    int status;
    const char* text;
    bool decoded;  // the engine got to the blocks: the row has its dots, and NEW its bytes
    bool marked;   // the failing run finds an interrupted run's install mark
};

TEST_F(KitOrder, APatchThatFailsStopsThePhaseAtItsRow) {
    constexpr int kRow = 8;
    const std::string name = kTargetNames[kRow];
    const PatchFailure failures[] = {
        // The run before was killed at its first install copy, after its
        // mark: this run keeps that run's backups, and one of them has been
        // replaced by another row's file.
        {"a backup that is not the installed revision", 6, "Incorrect OLD file!", false, true},
        // One literal byte of the row's patch is flipped; the header, and
        // so the version check, is as it should be.
        {"a patch whose body is damaged", 9, "General failure: NEW file corrupted!", true, false},
    };
    for (const PatchFailure& failure : failures) {
        SCOPED_TRACE(failure.cause);
        std::string program = Kit();
        if (failure.status == 6) {
            program = FaultyKit();
            const unsigned long firstInstall = CallTo("copy", kTargetNames[0]);
            ASSERT_NE(firstInstall, 0u);
            Install("status6");
            const ProgramResult killed =
                RunWith(program, "copy:" + std::to_string(firstInstall) + ":kill");
            ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
            ASSERT_TRUE(fs::exists(Mark()));
            ASSERT_TRUE(Read(kTargetNames[0]) == OldFile(0));
            RemovePatchedCopies();
            WriteFile("Trevik15.1/" + name, OldFile(kRow + 1));
        } else {
            Install("status9");
            const std::string patch = work / "row.krx";
            const ProgramResult made =
                RunProgram(BuiltProgram("krx"),
                           {"diff", "-q", "-f", Tree("old/" + name), Tree("new/" + name), patch});
            ASSERT_EQ(made.exitCode, 0) << made.err;
            std::string bytes = ReadAll(patch);
            bytes.back() = static_cast<char>(~bytes.back());
            work.Write("damaged.krx", bytes);
            program = PackWith(
                {"--resource", std::to_string(1000 + kRow) + "=" + (work / "damaged.krx")});
        }

        const ProgramResult run = RunWith(program);
        const auto tail = [&](bool dots) {
            return PatchLines(dots, OkOrNoPatch, kRow) + "\tPatching " + name + "...." +
                   (dots && failure.decoded ? Dots(kRow) : "") +
                   "patch error occurred\n\nFatal Error.  Patch file error information:\n"
                   "\tError code: " +
                   std::to_string(failure.status) + "\n\tFile: " + Patched() + "/" +
                   name.substr(0, name.find('.')) + ".PAT" + "\n\tError text: " + failure.text +
                   "\n\n";
        };
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with(tail(true))) << run.out;
        EXPECT_TRUE(ProductLog().ends_with(tail(false))) << ProductLog();

        for (int row = 0; row < 19; ++row) {
            const std::string copy = Patched() + "/" + kTargetNames[row];
            if (row < kRow && Changes(row)) {
                EXPECT_TRUE(ReadAll(copy) == NewFile(row)) << kTargetNames[row];
            } else if (row == kRow && failure.decoded) {
                // The engine's rebuilt file, which failed its CRC check.
                EXPECT_EQ(fs::file_size(copy), NewSize(kRow));
                EXPECT_FALSE(ReadAll(copy) == NewFile(kRow));
            } else {
                EXPECT_FALSE(fs::exists(copy)) << kTargetNames[row];
            }
            if (row != kRow) {
                EXPECT_TRUE(ReadAll(Work() + "/" + kTargetNames[row]) == OldFile(row))
                    << "the backup of " << kTargetNames[row];
            }
        }
        ExpectNoPatchFiles();
        ExpectInstalled([](const std::string&) { return false; });
        EXPECT_EQ(fs::exists(Mark()), failure.marked);
        EXPECT_FALSE(fs::exists(BatchFile()));
    }
}

TEST_F(KitOrder, AFileThatCannotBePutInPlaceStopsTheInstallAtItsRow) {
    constexpr int kRow = 8;
    const std::string name = kTargetNames[kRow];
    Install();
    if (!Pin(name)) GTEST_SKIP() << "no immutable files here";
    const ProgramResult run = RunKit();
    const std::string tail = Lines("Updating files....\n", "Updating ", OkOrNoPatch, kRow) +
                             "\tUpdating " + name +
                             "....replace error (5) occurred\n"
                             "\nFatal Error.  Could not copy or replace file " +
                             product + "/" + name + ".\n" + FailedInstallText();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
    EXPECT_TRUE(ProductLog().ends_with(tail)) << ProductLog();

    ExpectUpdatedBefore(kRow);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Read(kScriptNames[n - 1]), Script(n, "1.5.0"));
    // The batch file copies every updated file, those already in place too,
    // from the copies that the failed run keeps.
    const std::string batch = ReadAll(BatchFile());
    for (int row = 0; row < 19; ++row) {
        const std::string copy = "COPY \"" + Patched() + "/" + kTargetNames[row] + "\" \"" +
                                 product + "/" + kTargetNames[row] + "\"\r\n";
        EXPECT_EQ(batch.find(copy) != std::string::npos, Changes(row)) << kTargetNames[row];
        if (Changes(row)) {
            EXPECT_TRUE(ReadAll(Patched() + "/" + kTargetNames[row]) == NewFile(row))
                << kTargetNames[row];
        }
    }
    EXPECT_TRUE(fs::exists(Mark()));
    ExpectNoPatchFiles();
}

TEST_F(KitOrder, AScriptThatCannotBePutInPlaceLeavesTheLaterScriptsAsTheyWere) {
    Install();
    for (const char* later : {"script3.cmd", "script4.cmd"}) {
        fs::permissions(product + "/" + later, static_cast<fs::perms>(0444));
    }
    if (!Pin("script2.cmd")) GTEST_SKIP() << "no immutable files here";
    const ProgramResult run = RunKit();
    const std::string tail = InstallLines() +
                             "Updating files....\n"
                             "\tUpdating file [script1.cmd]....OK\n"
                             "\tUpdating file [script2.cmd]....I/O error occurred\n"
                             "Error.  Could not find copy or replace file script2.cmd.\n";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
    EXPECT_TRUE(ProductLog().ends_with(tail)) << ProductLog();

    ExpectInstalled([](const std::string& name) {
        if (name.ends_with(".cmd")) return name == "script1.cmd";
        return name == "VTRLSETP.EXE" || Changes(std::stoi(name.substr(6, 2)));
    });
    EXPECT_EQ(Mode(product + "/script3.cmd"), 0444u);
    EXPECT_EQ(Mode(product + "/script4.cmd"), 0444u);
    for (const char* script : kScriptNames) {
        EXPECT_FALSE(fs::exists(Patched() + "/" + script)) << script;
    }
    EXPECT_TRUE(fs::exists(Mark()));
    EXPECT_FALSE(fs::exists(BatchFile()));
    ExpectNoPatchFiles();

    Unpin("script2.cmd");
    const ProgramResult again = RunKit();
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find(ExportLines() +
                             "An earlier run of this trevik installed the updated files and "
                             "stopped\nbefore it had installed its scripts.\n"
                             "The files it updated are taken as done, and its backups in\n\t[ " +
                             Work() + " ]\nare kept.\n\nChecking file versions....\n"),
              std::string::npos)
        << again.out;
    EXPECT_TRUE(again.out.ends_with(ScriptLines() + SuccessText())) << again.out;
    ExpectInstalled([](const std::string& name) {
        return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
               Changes(std::stoi(name.substr(6, 2)));
    });
    EXPECT_FALSE(fs::exists(Mark()));
}

// A row whose backup fails: every row is still listed and backed up, then
// the run stops before anything in the installation changes.
struct BackupFailure {
    const char* cause;
    int row;
    const char* outcome;
    bool faulty;  // run by trevik-faulty, whose copy to the row's backup fails
};

TEST_F(KitOrder, AFailedBackupStillListsAndBacksUpEveryRow) {
    const BackupFailure failures[] = {
        {"a directory in place of the backup", 3, "failed\n", false},
        {"a full disk at the copy", 10, "failed, the disk is full\n", true},
    };
    for (const BackupFailure& failure : failures) {
        SCOPED_TRACE(failure.cause);
        const std::string backup = std::string("Trevik15.1/") + kTargetNames[failure.row];
        std::string fault;
        if (failure.faulty) fault = "copy:" + std::to_string(CallTo("copy", backup)) + ":fail";
        Install(failure.cause);
        if (!failure.faulty) fs::create_directories(product + "/" + backup + "/in-the-way");
        const ProgramResult run = RunWith(failure.faulty ? FaultyKit() : Kit(), fault);
        const std::string tail =
            BackupLines([&](int row) { return row == failure.row ? failure.outcome : "OK\n"; }) +
            "\nFatal Error.  Could not back up every file.  No Vantrel files updated.\n";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
        EXPECT_TRUE(ProductLog().ends_with(tail)) << ProductLog();

        for (int row = 0; row < 19; ++row) {
            if (row == failure.row) continue;
            EXPECT_TRUE(ReadAll(Work() + "/" + kTargetNames[row]) == OldFile(row))
                << "the backup of " << kTargetNames[row];
        }
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(ReadAll(Work() + "/" + kScriptNames[n - 1]), Script(n, "1.5.0"));
        }
        // The obstacle stays; the failed copy left nothing.
        EXPECT_TRUE(failure.faulty ? !fs::exists(product + "/" + backup)
                                   : fs::is_directory(product + "/" + backup));
        EXPECT_TRUE(fs::is_empty(Patched()));
        ExpectInstalled([](const std::string&) { return false; });
        EXPECT_FALSE(fs::exists(Mark()));
        EXPECT_FALSE(fs::exists(BatchFile()));
    }
}

// Something that is not a regular file where a changed target should be is
// a wrong revision, whatever form the kit's patches take: nothing reads it,
// so a FIFO cannot hold the kit, and the export never fails on it.
TEST_F(KitOrder, SomethingNotAFileInPlaceOfAChangedTargetFailsTheVersionCheck) {
    constexpr int kRow = 5;
    const std::string name = kTargetNames[kRow];
    const std::string stop =
        "\tChecking " + name +
        "....difference error occurred\n"
        "\a\n\nAn unrecoverable error occurred.\n\n"
        "The file '" +
        name +
        "' is not the proper revision.\n"
        "The proper version of Vantrel is not installed to apply this trevik.\n\n"
        "If you have previously applied any private fixes for Vantrel,\n"
        "you must restore the previous versions of files before proceeding.\n\n";
    for (const std::string store : {"compact", "raw"}) {
        const std::string program = store == "compact" ? Kit() : PackWith({"--store", store});
        for (const std::string obstacle : {"directory", "fifo"}) {
            SCOPED_TRACE(store + " patches, a " + obstacle);
            Install(store + "-" + obstacle);
            const std::string path = product + "/" + name;
            fs::remove(path);
            std::optional<OfferingFifo> fifo;
            if (obstacle == "directory") {
                fs::create_directories(path + "/inside");
            } else {
                // Offered the very 1.5.0 file: a kit that read it would pass
                // the check.
                fifo.emplace(path, OldFile(kRow));
                ASSERT_TRUE(fifo->made());
            }
            const ProgramResult run = RunWith(program);
            if (fifo) {
                EXPECT_EQ(fifo->Readers(), 0) << "the kit opened the FIFO";
            }
            fifo.reset();
            const std::string tail =
                "  \n\n" + ExportLines() +
                CheckLines().substr(0, CheckLines().find("\tChecking " + name)) + stop;
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
            EXPECT_TRUE(ProductLog().ends_with(tail.substr(4))) << ProductLog();

            EXPECT_TRUE(obstacle == "fifo" ? fs::is_fifo(path) : fs::is_directory(path));
            ExpectUpdatedBefore(0, kRow);
            // No backup was made; the exported patches are gone again.
            EXPECT_EQ(std::distance(fs::directory_iterator(Work()), fs::directory_iterator()), 1);
            EXPECT_TRUE(fs::is_empty(Patched()));
            EXPECT_FALSE(fs::exists(Mark()));
        }
    }
}

// A kill at the rename that puts a row's file in place: the console and the
// log end with that row's text and no outcome; the row's file is as it was,
// the previous row's is in place.
struct KilledRow {
    const char* phase;
    const char* file;      // renamed into place, relative to the installation
    const char* previous;  // the file of the row before, relative to the installation
    std::string (*lines)();
    std::optional<std::string> (*unchanged)();  // the file as it was; none: absent
    std::string (*done)();                      // the previous row's file as the phase left it
    bool marked;                                // the install mark is there
};

TEST_F(KitOrder, ARowsTextPrecedesItsFileAndItsOutcomeFollows) {
    const KilledRow rows[] = {
        {"backup", "Trevik15.1/VTRLMD05.DLL", "Trevik15.1/VTRLMD04.DLL",
         [] {
             return Lines("Backing up current files....\n", "Backing up ", Ok, 5) +
                    "\tBacking up VTRLMD05.DLL....";
         },
         []() -> std::optional<std::string> { return std::nullopt; }, [] { return OldFile(4); },
         false},
        // Row 4 does not change: the row before with a file to install is 3.
        {"install", "VTRLMD05.DLL", "VTRLMD03.DLL",
         [] {
             return Lines("Updating files....\n", "Updating ", OkOrNoPatch, 5) +
                    "\tUpdating VTRLMD05.DLL....";
         },
         []() -> std::optional<std::string> { return OldFile(5); }, [] { return NewFile(3); },
         true},
        {"scripts", "script2.cmd", "script1.cmd",
         [] {
             return InstallLines() +
                    "Updating files....\n\tUpdating file [script1.cmd]....OK\n"
                    "\tUpdating file [script2.cmd]....";
         },
         []() -> std::optional<std::string> { return Script(2, "1.5.0"); },
         [] { return Script(1, "1.5.1"); }, true},
    };
    for (const KilledRow& row : rows) {
        SCOPED_TRACE(row.phase);
        const unsigned long n = CallTo("rename", row.file);
        ASSERT_NE(n, 0u) << "no rename to " << row.file;
        Install(row.phase);
        const ProgramResult run = RunWith(FaultyKit(), "rename:" + std::to_string(n) + ":kill");
        EXPECT_EQ(run.exitCode, 128 + SIGKILL) << run.err;
        EXPECT_TRUE(run.out.ends_with(row.lines())) << run.out;
        EXPECT_TRUE(ProductLog().ends_with(row.lines())) << ProductLog();

        const std::string file = product + "/" + row.file;
        const std::optional<std::string> unchanged = row.unchanged();
        EXPECT_EQ(fs::exists(file), unchanged.has_value());
        if (unchanged) {
            EXPECT_TRUE(ReadAll(file) == *unchanged) << row.file << " changed";
        }
        EXPECT_TRUE(ReadAll(product + "/" + row.previous) == row.done())
            << row.previous << " is not in place";
        EXPECT_EQ(fs::exists(Mark()), row.marked);
    }
}

}  // namespace
