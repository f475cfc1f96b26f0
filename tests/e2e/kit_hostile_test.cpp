// The kit run as root against another local user: nothing that user can change steers it.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "live_kit.h"
#include "product_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "OK to apply this fix? [yN]  ";

std::string ChangeableBy(const char* kind, const std::string& path, const std::string& owner) {
    return "\nFatal error.  The " + std::string(kind) + " " + path + ", owned by " + owner +
           ", can be changed by other users.\nNo Vantrel files updated.\n";
}
std::string LinkedDirectory(const std::string& path) {
    return "\nFatal error.  The directory " + path +
           " is a symbolic link.\nNo Vantrel files updated.\n";
}
std::string NotAMark(const std::string& workDir) {
    return "\nFatal error.  The file " + workDir +
           "/INSTALLING is not an install mark of this trevik.\nNo Vantrel files updated.\n";
}

// The plants are made by root and given away where a row says so; a plant
// that failed would make its row prove nothing.
void Own(const std::string& path, uid_t owner) {
    EXPECT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}
void Mode(const std::string& path, mode_t mode) {
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}
std::string Dir(const std::string& path, mode_t mode, uid_t owner = 0) {
    fs::create_directories(path);
    Mode(path, mode);
    Own(path, owner);
    return path;
}
std::string File(const std::string& path, const std::string& content, mode_t mode,
                 uid_t owner = 0) {
    std::ofstream(path, std::ios::binary) << content;
    Mode(path, mode);
    Own(path, owner);
    return path;
}
std::string Link(const std::string& target, const std::string& path, uid_t owner = 0) {
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    Own(path, owner);
    return path;
}
std::string Fifo(const std::string& path, uid_t owner = 0) {
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    Own(path, owner);
    return path;
}

struct stat LinkStat(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// Every entry of a tree, the root included: type and mode, owner, link
// count, and the content (hashed, so that a difference names the file
// without a dump of binary bytes) or the link's target. A FIFO is never
// opened.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& root) {
    const auto describe = [](const fs::path& path) {
        const struct stat st = LinkStat(path);
        std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid);
        // A directory's count of links changes with its subdirectories.
        if (!S_ISDIR(st.st_mode)) text += " x" + std::to_string(st.st_nlink);
        if (S_ISREG(st.st_mode))
            text += " " + std::to_string(std::hash<std::string>{}(ReadAll(path)));
        if (S_ISLNK(st.st_mode)) text += " -> " + fs::read_symlink(path).string();
        return text;
    };
    Snapshot entries{{".", describe(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[fs::relative(entry.path(), root).string()] = describe(entry.path());
    }
    return entries;
}

// The entries that differ, are new or are gone, one a line; "" when none.
std::string Differences(const Snapshot& before, const Snapshot& after) {
    std::string changed;
    for (const auto& [name, what] : after) {
        const auto was = before.find(name);
        if (was == before.end()) changed += "new " + name + "\n";
        if (was != before.end() && was->second != what) changed += "changed " + name + "\n";
    }
    for (const auto& [name, what] : before) {
        if (!after.contains(name)) changed += "gone " + name + "\n";
    }
    return changed;
}

Snapshot Without(Snapshot entries, std::initializer_list<std::string> prefixes) {
    std::erase_if(entries, [&](const auto& entry) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return entry.first.starts_with(prefix);
        });
    });
    return entries;
}

// A mount namespace of the test's own for a scope: what is mounted in it is
// seen by the test and the programs it starts meanwhile, by nothing else on
// the machine, and goes with the scope.
class PrivateMounts {
  public:
    PrivateMounts()
        : original_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)),
          cwd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        entered_ = original_ >= 0 && cwd_ >= 0 && unshare(CLONE_NEWNS) == 0;
        if (entered_ && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Leave();
    }
    ~PrivateMounts() {
        Leave();
        if (original_ >= 0) close(original_);
        if (cwd_ >= 0) close(cwd_);
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    explicit operator bool() const { return entered_; }

    // A memory file system of root's, closed to others, at an existing
    // directory.
    bool Volume(const std::string& at, const std::string& size, mode_t mode = 0755) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", mode);
        const std::string options = "size=" + size + ",mode=" + octal;
        return mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }

  private:
    void Leave() {
        if (!entered_) return;
        entered_ = false;
        EXPECT_EQ(setns(original_, CLONE_NEWNS), 0);
        EXPECT_EQ(fchdir(cwd_), 0);
    }
    int original_;
    int cwd_;
    bool entered_ = false;
};

class KitHostile : public ProductFixture {
  protected:
    // The kit syncs every file it writes: on a disk each update takes ten
    // times as long. The installations go to a memory file system of the
    // test's own, closed to others as the scratch directory was; without
    // private mounts they stay on the disk.
    void SetUp() override {
        ProductFixture::SetUp();
        if (memory_) memory_.Volume(install.path(), "64m", 0700);
    }

    // Starts the kit and types path at its question; with path empty, the
    // kit is to find the installation through the process that maps mapped.
    std::unique_ptr<LiveRun> StartOn(const std::string& path,
                                     const std::string& mapped = "") const {
        auto run = std::make_unique<LiveRun>(kit, std::vector<std::string>{}, mapped);
        if (!path.empty() && run->ReadUntil("Enter path to Vantrel installation: ")) {
            run->Type(path + "\n");
        }
        return run;
    }
    ProgramResult RunOn(const std::string& path, const std::string& answers = "y",
                        const std::string& mapped = "") const {
        const std::unique_ptr<LiveRun> run = StartOn(path, mapped);
        run->Type(answers);
        return run->Finish();
    }

    PrivateMounts memory_;

    static bool UpdatedByKit(const std::string& name) {
        return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
               Changes(std::stoi(name.substr(6, 2)));
    }
};

// What a row leaves to the kit, and what it must come to.
enum class Verdict {
    refusedUpFront,  // exit 1 before the question, the tree exactly as it was
    notAMark,        // exit 1 after the export, the installation as it was
    updated,         // exit 0, every file 1.5.1
};

// The places of one row: each row has a directory of its own, holding the
// directory above the installation and a root directory beside it.
struct Layout {
    std::string root;       // the row's own directory, root's and closed to others
    std::string outer;      // the directory that holds the installation
    std::string product;    // the installation
    std::string elsewhere;  // root's, outside the installation
    std::string typed;      // the path typed at the kit's question
    int reader = -1;        // a reader the row holds on a FIFO

    std::string Work() const { return product + "/Trevik15.1"; }
    std::string Patched() const { return Work() + "/PATCHED"; }
    std::string Mark() const { return Work() + "/INSTALLING"; }
    std::string Log() const { return product + "/Trevik.Log"; }
};

struct Hostile {
    const char* what;
    Verdict verdict;
    // Plants the row's thing and returns the text the run must end with ("" for an update).
    std::string (*plant)(Layout&);
    // What the row proves beyond its verdict, after the run.
    void (*after)(const Layout&) = nullptr;
};

// The stranger's name, as the kit names an owner.
std::string Stranger() {
    const passwd* entry = getpwuid(kStrangerId);
    return entry != nullptr ? entry->pw_name : std::to_string(kStrangerId);
}

const Hostile kHostile[] = {
    // The installation and the directories above it.
    {"the installation, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Own(l.product, kStrangerId);
         return ChangeableBy("directory", l.product, Stranger());
     }},
    {"the installation, writable by its group", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.product, 0775);
         return ChangeableBy("directory", l.product, "root");
     }},
    {"the installation, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.product, 0757);
         return ChangeableBy("directory", l.product, "root");
     }},
    {"the installation, root's, sticky and writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.product, 01777);
         return ChangeableBy("directory", l.product, "root");
     }},
    {"a parent, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Own(l.outer, kStrangerId);
         return ChangeableBy("directory", l.outer, Stranger());
     }},
    {"a parent, writable by its group", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.outer, 0775);
         return ChangeableBy("directory", l.outer, "root");
     }},
    {"a parent, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.outer, 0777);
         return ChangeableBy("directory", l.outer, "root");
     }},
    {"a directory two levels up, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.root, 0777);
         return ChangeableBy("directory", l.root, "root");
     }},
    {"a parent, the stranger's, sticky and writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.outer, 01777);
         Own(l.outer, kStrangerId);
         return ChangeableBy("directory", l.outer, Stranger());
     }},
    {"a link the stranger made in root's sticky parent", Verdict::refusedUpFront,
     [](Layout& l) {
         Mode(l.outer, 01777);
         l.typed = Link(l.product, l.outer + "/via", kStrangerId);
         return ChangeableBy("directory", l.typed, Stranger());
     }},
    {"a root link to an installation below the stranger's directory", Verdict::refusedUpFront,
     [](Layout& l) {
         Own(l.outer, kStrangerId);
         l.typed = Link(l.product, l.elsewhere + "/via");
         return ChangeableBy("directory", l.outer, Stranger());
     }},
    {"a parent, root's, sticky and writable by all, as /tmp", Verdict::updated,
     [](Layout& l) {
         Mode(l.outer, 01777);
         return std::string();
     }},
    {"a root link in root's sticky parent", Verdict::updated,
     [](Layout& l) {
         Mode(l.outer, 01777);
         l.typed = Link(l.product, l.outer + "/via");
         return std::string();
     }},
    {"a root link in a root directory", Verdict::updated,
     [](Layout& l) {
         l.typed = Link(l.product, l.elsewhere + "/via");
         return std::string();
     }},

    // The kit's own directories.
    {"the work directory, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755, kStrangerId);
         return ChangeableBy("directory", l.Work(), Stranger());
     }},
    {"the work directory, writable by its group", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0775);
         return ChangeableBy("directory", l.Work(), "root");
     }},
    {"the work directory, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0777);
         return ChangeableBy("directory", l.Work(), "root");
     }},
    {"the work directory, a link", Verdict::refusedUpFront,
     [](Layout& l) {
         Link(Dir(l.elsewhere + "/work", 0755), l.Work());
         return LinkedDirectory(l.Work());
     }},
    {"PATCHED, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Dir(l.Patched(), 0755, kStrangerId);
         return ChangeableBy("directory", l.Patched(), Stranger());
     }},
    {"PATCHED, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Dir(l.Patched(), 0777);
         return ChangeableBy("directory", l.Patched(), "root");
     }},
    {"PATCHED, a link", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Link(Dir(l.elsewhere + "/patched", 0755), l.Patched());
         return LinkedDirectory(l.Patched());
     }},

    // The install mark.
    {"the mark, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         File(l.Mark(), "VTRLMD00.DLL 0123abcd\n", 0644, kStrangerId);
         return ChangeableBy("file", l.Mark(), Stranger());
     }},
    {"the mark, writable by all", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         File(l.Mark(), "VTRLMD00.DLL 0123abcd\n", 0666);
         return ChangeableBy("file", l.Mark(), "root");
     }},
    {"the mark, a link the stranger made", Verdict::refusedUpFront,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Link(File(l.elsewhere + "/mark", "VTRLMD00.DLL 0123abcd\n", 0644), l.Mark(), kStrangerId);
         return ChangeableBy("file", l.Mark(), Stranger());
     }},
    {"the mark, a root link to /dev/zero", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Link("/dev/zero", l.Mark());
         return NotAMark(l.Work());
     }},
    {"the mark, a root FIFO that no one writes", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Fifo(l.Mark());
         return NotAMark(l.Work());
     }},
    {"the mark, a directory", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         Dir(l.Mark(), 0755);
         return NotAMark(l.Work());
     }},
    {"the mark, well-formed lines past any mark's size", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         std::string lines;
         for (int n = 0; n < 64; ++n) lines += "VTRLMD00.DLL 0123abcd\n";
         File(l.Mark(), lines, 0644);
         return NotAMark(l.Work());
     }},
    {"the mark, a line naming a file of no row", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         File(l.Mark(), "../../../etc/shadow 0123abcd\n", 0644);
         return NotAMark(l.Work());
     }},
    {"the mark, a line that is no name and CRC", Verdict::notAMark,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         File(l.Mark(), "VTRLMD00.DLL 0123abcd\nrm -rf /\n", 0644);
         return NotAMark(l.Work());
     }},
    // Beside the refused marks: a mark of the same lines within the bound
    // is read, and the run finishes the update it describes.
    {"the mark, a few well-formed lines", Verdict::updated,
     [](Layout& l) {
         Dir(l.Work(), 0755);
         File(l.Mark(), "VTRLMD00.DLL 0123abcd\nVTRLMD02.DLL 0123abcd\n", 0644);
         return std::string();
     },
     [](const Layout& l) { EXPECT_FALSE(fs::exists(l.Mark())); }},

    // The log.
    {"the log, the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         File(l.Log(), "", 0644, kStrangerId);
         return ChangeableBy("file", l.Log(), Stranger());
     }},
    {"the log, writable by its group", Verdict::refusedUpFront,
     [](Layout& l) {
         File(l.Log(), "", 0664);
         return ChangeableBy("file", l.Log(), "root");
     }},
    {"the log, a FIFO of the stranger's", Verdict::refusedUpFront,
     [](Layout& l) {
         Fifo(l.Log(), kStrangerId);
         return ChangeableBy("file", l.Log(), Stranger());
     }},
    {"the log, a root link to a root file elsewhere", Verdict::updated,
     [](Layout& l) {
         Link(File(l.elsewhere + "/secret", "root only\n", 0644), l.Log());
         return std::string();
     },
     [](const Layout& l) {
         EXPECT_EQ(ReadAll(l.elsewhere + "/secret"), "root only\n");
         EXPECT_TRUE(fs::is_symlink(l.Log()));
     }},
    {"the log, a hard link to a root file elsewhere", Verdict::updated,
     [](Layout& l) {
         const std::string secret = File(l.elsewhere + "/secret", "root only\n", 0644);
         EXPECT_EQ(link(secret.c_str(), l.Log().c_str()), 0);
         return std::string();
     },
     [](const Layout& l) {
         EXPECT_EQ(ReadAll(l.elsewhere + "/secret"), "root only\n");
         EXPECT_EQ(LinkStat(l.Log()).st_nlink, 2u);
     }},
    // With a reader on it, a FIFO takes whatever is written: nothing must be.
    {"the log, a root FIFO that the stranger reads", Verdict::updated,
     [](Layout& l) {
         Fifo(l.Log());
         l.reader = open(l.Log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(l.reader, 0);
         return std::string();
     },
     [](const Layout& l) {
         char got[64];
         EXPECT_LE(read(l.reader, got, sizeof got), 0) << "the kit wrote into the FIFO";
         close(l.reader);
     }},
    // Without a reader, opening a FIFO to write waits for one: forever.
    {"the log, a root FIFO that no one reads", Verdict::updated,
     [](Layout& l) {
         Fifo(l.Log());
         return std::string();
     },
     [](const Layout& l) { EXPECT_TRUE(S_ISFIFO(LinkStat(l.Log()).st_mode)); }},
};

TEST_F(KitHostile, WhatAnotherUserCanChangeIsRefusedAndWhatTheKitMustNotWriteIsPassedOver) {
    for (std::size_t row = 0; row < std::size(kHostile); ++row) {
        const Hostile& hostile = kHostile[row];
        SCOPED_TRACE(hostile.what);
        Layout l;
        l.root = Dir(install / std::to_string(row), 0755);
        Install(std::to_string(row) + "/outer/Vantrel");
        l.outer = l.root + "/outer";
        l.product = l.typed = product;
        l.elsewhere = Dir(l.root + "/elsewhere", 0755);
        const std::string tail = hostile.plant(l);
        const Snapshot before = Take(l.root);

        const ProgramResult run = RunOn(l.typed);
        switch (hostile.verdict) {
            case Verdict::refusedUpFront:
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
                EXPECT_EQ(run.out.find(kPrompt), std::string::npos) << run.out;
                EXPECT_EQ(Differences(before, Take(l.root)), "");
                break;
            case Verdict::notAMark: {
                // The export ran and took its patches away again; the log and
                // PATCHED are the run's, everything else is as it was.
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(run.out.ends_with(ExportLines() + tail)) << run.out;
                const std::string inside = "outer/Vantrel/";
                EXPECT_EQ(
                    Differences(
                        Without(before, {inside + "Trevik.Log", inside + "Trevik15.1/PATCHED"}),
                        Without(Take(l.root),
                                {inside + "Trevik.Log", inside + "Trevik15.1/PATCHED"})),
                    "");
                ExpectNoPatchFiles();
                break;
            }
            case Verdict::updated:
                EXPECT_EQ(run.exitCode, 0) << run.out;
                EXPECT_NE(
                    run.out.find("\nFiles for Vantrel Trevik15.1 were successfully updated.\n"),
                    std::string::npos)
                    << run.out;
                ExpectInstalled(UpdatedByKit);
                break;
        }
        if (hostile.after != nullptr) hostile.after(l);
    }
}

// The attack a writable parent allows: while root's kit waits for its answer,
// the stranger puts a link in the installation's place, and root's writes
// would go wherever it points. The kit must not get that far.
TEST_F(KitHostile, AStrangerWhoCanWriteAParentNeverGetsToSwapTheInstallation) {
    Mode(install.path(), 0755);  // the stranger can reach the parent it owns
    // A root directory with a 1.5.0 installation: where the link would lead.
    Install("decoy");
    const std::string decoy = product;
    Install("attack/Vantrel");
    const std::string outer = install / "attack";
    Own(outer, kStrangerId);
    const Snapshot decoyBefore = Take(decoy);
    const Snapshot before = Take(outer);

    const std::unique_ptr<LiveRun> run = StartOn(product);
    ASSERT_TRUE(run->Started());
    const bool asked = run->ReadUntil(kPrompt);
    if (asked) {
        EXPECT_TRUE(AsStranger([&] {
            return rename(product.c_str(), (outer + "/moved").c_str()) == 0 &&
                   symlink(decoy.c_str(), product.c_str()) == 0;
        }));
    }
    run->Type("y");
    const ProgramResult result = run->Finish();
    EXPECT_FALSE(asked) << "the kit asked, and so waited, in a tree the stranger can change";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.ends_with(ChangeableBy("directory", outer, Stranger()))) << result.out;
    EXPECT_EQ(Differences(decoyBefore, Take(decoy)), "");
    EXPECT_EQ(Differences(before, Take(outer)), "");
}

// With every directory up to / root's, only root can move the installation.
// If it does so while the kit waits for its answer, and puts another
// installation at the old path, the kit works on the directory it opened:
// its own files there are reached through its descriptor, and the directory
// now at the old path gets nothing. (The patch engine reads the exported
// patches by path, and finds none at the old one: the run stops before the
// install. Either way no installation is left half updated.)
TEST_F(KitHostile, AnInstallationMovedAtThePromptLeavesTheOneNowAtItsPathUntouched) {
    Install("held/Vantrel");
    const std::string typed = product;
    const std::string moved = install / "held/Moved";
    const std::unique_ptr<LiveRun> run = StartOn(typed);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(run->ReadUntil(kPrompt));
    fs::rename(typed, moved);
    Install("held/Vantrel");
    const Snapshot fresh = Take(typed);
    run->Type("y");
    const ProgramResult result = run->Finish();
    EXPECT_EQ(Differences(fresh, Take(typed)), "") << result.out;
    // The kit's log went with the directory it opened.
    EXPECT_NE(ReadAll(moved + "/Trevik.Log").find("Exporting file patches....\n"),
              std::string::npos);
    product = moved;
    const bool updated = Read("VTRLMD00.DLL") == NewFile(0);
    ExpectInstalled([&](const std::string& name) { return updated && UpdatedByKit(name); });
}

// A link at a name where the kit puts a file of its own (planted by root:
// nobody else can write these directories) is replaced by the kit's file. The
// file it names is neither written, nor made writable, nor lends the kit's
// file its owner or mode: a stranger's read-only file stays so.
TEST_F(KitHostile, ALinkWhereTheKitPutsAFileIsReplacedAndWhatItNamesIsLeftAlone) {
    struct Slot {
        const char* name;     // inside the installation
        std::string content;  // what the linked file holds, so that the run goes on
        bool remains;         // the kit's file is still there after a successful run
    };
    const Slot slots[] = {
        {"VTRLMD03.DLL", OldFile(3), true},                     // an installed module
        {"script2.cmd", Script(2, "1.5.0"), true},              // an installed script
        {"Trevik15.1/VTRLMD05.DLL", "stale\n", true},           // a backup
        {"Trevik15.1/PATCHED/VTRLMD08.DLL", "stale\n", false},  // a patched copy
    };
    Install();
    const std::string elsewhere = Dir(install / "elsewhere", 0755);
    for (const Slot& slot : slots) {
        const std::string at = product + "/" + slot.name;
        fs::create_directories(fs::path(at).parent_path());
        fs::remove(at);
        Link(File(elsewhere + "/" + fs::path(at).filename().string(), slot.content, 0444,
                  kStrangerId),
             at);
    }

    const ProgramResult run = RunOn(product);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ExpectInstalled(UpdatedByKit);
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        const std::string at = product + "/" + slot.name;
        const std::string named = elsewhere + "/" + fs::path(at).filename().string();
        EXPECT_EQ(ReadAll(named), slot.content);
        const struct stat was = LinkStat(named);
        EXPECT_EQ(was.st_mode & 07777, 0444u);
        EXPECT_EQ(was.st_uid, kStrangerId);
        const struct stat placed = LinkStat(at);
        if (slot.remains) {
            EXPECT_TRUE(S_ISREG(placed.st_mode)) << std::oct << placed.st_mode;
            EXPECT_EQ(placed.st_uid, 0u);
            EXPECT_EQ(placed.st_gid, 0u);
            EXPECT_NE(placed.st_mode & 07777, 0444u);
            EXPECT_EQ(placed.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        }
    }
}

// The sweep of dead writers' temporaries in a directory where the kit
// writes takes only regular files of the kit's user that nobody holds and
// the kit's user's links (never what they lead to): a directory, or another
// user's file or link of the same name, is left alone.
TEST_F(KitHostile, TheSweepTakesOnlyTheKitsOwnRegularLeftovers) {
    Install();
    const std::string elsewhere = Dir(install / "elsewhere", 0755);
    const std::string target = File(elsewhere + "/target", "root's\n", 0644);
    Dir(Work(), 0755);
    struct Leftover {
        std::string name;
        bool kept;
    };
    const Leftover leftovers[] = {
        {Dir(Work() + "/.VTRLMD00.DLL.krx-tmp-a1B2c3", 0755), true},
        {File(Work() + "/.VTRLMD01.DLL.krx-tmp-d4E5f6", "the stranger's\n", 0644, kStrangerId),
         true},
        {Link(target, Work() + "/.VTRLMD02.DLL.krx-tmp-g7H8i9", kStrangerId), true},
        // What a run killed while it made a link leaves.
        {Link(target, Work() + "/.VTRLMD04.DLL.krx-tmp-m4N5o6"), false},
        // What a killed run of the kit leaves: the sweep does run here.
        {File(Work() + "/.VTRLMD03.DLL.krx-tmp-j1K2l3", "half a backup", 0600), false},
    };
    File(leftovers[0].name + "/inside", "kept\n", 0644);

    const ProgramResult run = RunOn(product);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const Leftover& leftover : leftovers) {
        EXPECT_EQ(fs::exists(fs::symlink_status(leftover.name)), leftover.kept) << leftover.name;
    }
    EXPECT_EQ(ReadAll(leftovers[0].name + "/inside"), "kept\n");
    EXPECT_EQ(ReadAll(leftovers[1].name), "the stranger's\n");
    EXPECT_TRUE(fs::is_symlink(leftovers[2].name));
    EXPECT_EQ(ReadAll(target), "root's\n");
}

// A path with a line end, a control character or a double quote would break
// the batch file of a failed install out of its quotes: such a path is
// refused before anything changes, whether typed or found through the loaded
// module.
TEST_F(KitHostile, APathWithAControlCharacterOrAQuoteIsRefusedBeforeAnythingChanges) {
    struct Path {
        const char* what;
        const char* name;
        bool discovered;  // found through a process that has loaded the module
    };
    const Path paths[] = {
        {"a tab, typed", "Van\ttrel", false},
        {"a carriage return, typed", "Vantrel\r", false},
        {"an escape, typed", "Van\x1b[2Jtrel", false},
        {"a delete, typed", "Van\x7ftrel", false},
        {"a double quote, typed", "Van\"trel", false},
        {"an escape, found", "Van\x1btrel found", true},
        {"a double quote, found", "Van\"trel found", true},
        {"a carriage return, found", "Vantrel found\r", true},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        Install(path.name);
        const Snapshot before = Take(product);
        ProgramResult run;
        if (path.discovered) {
            run = RunOn("", "", product + "/VTRLMD02.DLL");
        } else {
            run = RunOn(product);
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with(
            "Error.  The path of the Vantrel installation directory holds a control character\n"
            "or a double quote, which the batch file of a failed install cannot hold safely.\n"))
            << run.out;
        EXPECT_EQ(Differences(before, Take(product)), "");
    }
}

// A console closed early (the kit's output piped into head, a terminal gone)
// ends neither the update nor its log: every text still reaches the log.
TEST_F(KitHostile, AConsoleClosedEarlyEndsNeitherTheUpdateNorItsLog) {
    Install();
    const std::unique_ptr<LiveRun> run = StartOn(product);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(run->ReadUntil(kPrompt));
    // From here on every write to the console finds no reader.
    run->StopReading();
    run->Type("y");
    const ProgramResult result = run->Finish();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ProductLog(), "<header>" + ExportLines() + CheckLines() +
                                BackupLines([](int) { return std::string("OK\n"); }) +
                                PatchLines(false) + InstallLines() + ScriptLines() + SuccessText());
    ExpectInstalled(UpdatedByKit);
}

// krx apply run by root rebuilds NEW only in a directory that no other user
// can change, or in a sticky one of root's, as /tmp.
TEST_F(KitHostile, KrxApplyAsRootWritesNewOnlyWhereOtherUsersCannotChangeIt) {
    const std::string krx = BuiltProgram("krx");
    const std::string old = work / "old/VTRLMD00.DLL";
    const std::string patch = work / "VTRLMD00.krx";
    const ProgramResult diff = RunProgram(krx, {"diff", old, work / "new/VTRLMD00.DLL", patch});
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    struct Directory {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool written;
    };
    const Directory directories[] = {
        {"the stranger's", 0755, kStrangerId, false},
        {"root's, writable by its group", 0775, 0, false},
        {"root's, writable by all", 0777, 0, false},
        {"the stranger's, sticky and writable by all", 01777, kStrangerId, false},
        {"root's, sticky and writable by all, as /tmp", 01777, 0, true},
        {"root's, closed to others", 0755, 0, true},
    };
    for (const Directory& directory : directories) {
        SCOPED_TRACE(directory.what);
        const std::string dir =
            Dir(install / ("out-" + std::string(directory.what)), directory.mode, directory.owner);
        const std::string neu = dir + "/NEW";
        const ProgramResult apply = RunProgram(krx, {"apply", "--quiet", patch, old, neu});
        if (directory.written) {
            EXPECT_EQ(apply.exitCode, 0) << apply.err;
            EXPECT_TRUE(ReadAll(neu) == NewFile(0));
        } else {
            EXPECT_EQ(apply.exitCode, 1);
            EXPECT_EQ(apply.err, "krx: cannot write NEW: '" + neu +
                                     "': its directory can be changed by other users, and krx "
                                     "running as root writes only where they cannot\n");
            EXPECT_TRUE(fs::is_empty(dir));
        }
    }
}

// A stranger fills the volume while the kit waits for its answer, leaving
// room for a few pages: the files that keep their size are installed (each
// new copy takes the place of the old), then one that grows finds no room.
// The work directory is a volume of its own, so that the export, the backups
// and the patched copies are not what runs out. The install mark stays, the
// batch file is written, and once the stranger's file is gone the next run
// finishes the update.
TEST_F(KitHostile, AStrangerWhoFillsTheDiskMidInstallLeavesAnUpdateTheNextRunFinishes) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kRoomLeft = 8;  // pages: the log's growth and the batch file fit
    // VTRLMD08.DLL grows to 16 pages in this kit.
    std::string grown = NewFile(8);
    grown.resize(16 * kPage, '\x5A');
    work.Write("new/VTRLMD08.DLL", grown);
    kit = Pack({"--old", work / "old", "--new", work / "new", "--scripts", work / "new"});
    const auto updatedFile = [&](int row) { return row == 8 ? grown : NewFile(row); };

    PrivateMounts mounts;
    if (!mounts) GTEST_SKIP() << "no private mounts";
    // Within the test's own mounts, this volume's mount goes with this scope.
    const std::string volume = install / "volume";
    fs::create_directories(volume);
    ASSERT_TRUE(mounts.Volume(volume, "8m"));
    Install("volume/Vantrel");
    fs::create_directories(Work());
    ASSERT_TRUE(mounts.Volume(Work(), "8m"));
    Mode(install.path(), 0755);  // the stranger can reach the volume
    const std::string hog = Dir(volume + "/stranger", 0755, kStrangerId) + "/hog";

    const std::unique_ptr<LiveRun> run = StartOn(product);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(run->ReadUntil(kPrompt));
    ASSERT_TRUE(AsStranger([&] {
        const int fd = open(hog.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const std::string block(kPage, 'h');
        std::size_t pages = 0;
        while (fd >= 0 && write(fd, block.data(), block.size()) == static_cast<ssize_t>(kPage)) {
            ++pages;
        }
        return fd >= 0 && pages > kRoomLeft &&
               ftruncate(fd, static_cast<off_t>((pages - kRoomLeft) * kPage)) == 0 &&
               close(fd) == 0;
    }));
    run->Type("y");
    const ProgramResult failed = run->Finish();
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("\tUpdating VTRLMD05.DLL....OK\n"
                              "\tUpdating VTRLMD06.DLL....no patch necessary\n"
                              "\tUpdating VTRLMD07.DLL....no patch necessary\n"
                              "\tUpdating VTRLMD08.DLL....replace error (112) occurred\n"
                              "\nFatal Error.  Could not copy or replace file " +
                              product + "/VTRLMD08.DLL.\n"),
              std::string::npos)
        << failed.out;
    EXPECT_TRUE(fs::exists(Work() + "/INSTALLING"));
    EXPECT_TRUE(fs::exists(product + "/TREVIK1.CMD"));
    for (int row = 0; row < 19; ++row) {
        const bool isNew = row < 8 && Changes(row);
        EXPECT_TRUE(Read(kTargetNames[row]) == (isNew ? updatedFile(row) : OldFile(row)))
            << kTargetNames[row];
    }

    ASSERT_TRUE(AsStranger([&] { return unlink(hog.c_str()) == 0; }));
    const ProgramResult again = RunOn(product);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("An earlier run of this trevik stopped while it installed files."),
              std::string::npos)
        << again.out;
    for (const char* name : {"VTRLMD00.DLL", "VTRLMD02.DLL", "VTRLMD03.DLL", "VTRLMD05.DLL"}) {
        EXPECT_NE(again.out.find("\tUpdating " + std::string(name) + "....already updated\n"),
                  std::string::npos)
            << name << again.out;
    }
    EXPECT_TRUE(again.out.ends_with(SuccessText())) << again.out;
    for (int row = 0; row < 19; ++row) {
        EXPECT_TRUE(Read(kTargetNames[row]) == (Changes(row) ? updatedFile(row) : OldFile(row)))
            << kTargetNames[row];
    }
    EXPECT_FALSE(fs::exists(Work() + "/INSTALLING"));
    EXPECT_FALSE(fs::exists(product + "/TREVIK1.CMD"));
}

}  // namespace
