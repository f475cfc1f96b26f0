// The kit's payload is the one it was started from, whole: a kit whose file
// is swapped while it runs installs what it carried, and a kit damaged or cut
// short in transit, in its program or its store, is refused before it
// changes anything.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "product_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr const char* kPrompt = "\nOK to apply this fix? [yN]  ";

// A kit started without /U, held at its confirmation prompt: its input is a
// pipe that the test writes, so the test can act after the kit has looked
// at its payload's installation and before it answers.
class HeldKit {
  public:
    HeldKit(const std::string& kit, const std::string& installDir) {
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        char* argv[] = {const_cast<char*>(kit.c_str()), nullptr};
        if (posix_spawn(&pid_, kit.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        Send(installDir + "\n");
        // Blocking reads: the prompt comes, or the kit ends and the read
        // gives nothing more.
        while (!output_.ends_with(kPrompt) && ReadSome()) {
        }
    }
    ~HeldKit() { Finish(); }
    HeldKit(const HeldKit&) = delete;
    HeldKit& operator=(const HeldKit&) = delete;

    bool AtPrompt() const { return output_.ends_with(kPrompt); }
    const std::string& Output() const { return output_; }

    // Answers, then collects the rest of the run.
    ProgramResult Answer(const std::string& answer) {
        Send(answer);
        return Finish();
    }

  private:
    void Send(const std::string& text) {
        if (in_ >= 0 && write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            close(std::exchange(in_, -1));
        }
    }
    bool ReadSome() {
        char buffer[4096];
        const ssize_t got = out_ < 0 ? 0 : read(out_, buffer, sizeof buffer);
        if (got <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    ProgramResult Finish() {
        ProgramResult result;
        if (in_ >= 0) close(std::exchange(in_, -1));
        while (ReadSome()) {
        }
        if (out_ >= 0) close(std::exchange(out_, -1));
        int status = 0;
        if (pid_ > 0 && waitpid(std::exchange(pid_, -1), &status, 0) > 0) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.out = output_;
        return result;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
};

ProgramResult AsNobody(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/setpriv", args);
}

// A kit that lost the product it carries cannot name it.
std::string DamagedText(const std::string& kit, bool named = true) {
    return "\nFatal error.  The trevik file '" + fs::canonical(kit).string() +
           "' is damaged.\nNo " + (named ? "Vantrel " : "") + "files updated.\n";
}

class KitPayload : public ProductFixture {
  protected:
    // The files a fresh installation holds, by name.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(product)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    std::set<std::string> Installed() const {
        std::set<std::string> names(std::begin(kTargetNames), std::end(kTargetNames));
        names.insert(std::begin(kScriptNames), std::end(kScriptNames));
        return names;
    }
    static bool Updated(const std::string& name) {
        return name.ends_with(".cmd") || name == "VTRLSETP.EXE" ||
               Changes(std::stoi(name.substr(6, 2)));
    }
};

// Someone who can write the directory that holds the kit (a download
// folder) swaps the file while root's kit waits for its answer: another kit,
// intact and proven on its own, carries that someone's files.
TEST_F(KitPayload, AKitSwappedWhileItRunsInstallsWhatItWasStartedWith) {
    // Every target file and script of the other kit differs from both releases.
    fs::create_directories(work / "other");
    for (int row = 0; row < 19; ++row) {
        std::string bytes = OldFile(row);
        for (std::size_t at = 7; at < bytes.size(); at += 89) bytes[at] = 'E';
        work.Write(std::string("other/") + kTargetNames[row], bytes);
    }
    for (int n = 1; n <= 4; ++n) {
        work.Write("other/" + std::string(kScriptNames[n - 1]), Script(n, "planted"));
    }
    const fs::path downloads = work / "downloads";
    fs::permissions(work.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::create_directory(downloads);
    ASSERT_EQ(chown(downloads.c_str(), kNobody, kNobody), 0);
    const std::string other = downloads / "other-kit";
    const ProgramResult packed =
        RunProgram(BuiltProgram("trevik-pack"), {"--old", work / "old", "--new", work / "other",
                                                 "--scripts", work / "other", "-q", "-o", other});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    ASSERT_EQ(chown(other.c_str(), kNobody, kNobody), 0);
    const std::string otherBytes = ReadAll(other);

    struct Swap {
        const char* what;
        std::vector<std::string> command;  // run as nobody; {KIT} is the kit's path
        bool kitOwnedByNobody;
        bool mustReplace;  // else the system may refuse, and the file keeps its bytes
    };
    const Swap swaps[] = {
        {"another kit renamed over it", {"/bin/mv", "-f", other, "{KIT}"}, false, true},
        // Linux refuses to write a running program (ETXTBSY), root or not:
        // then the file keeps its bytes, and so must the run.
        {"another kit written into it",
         {"/bin/dd", "if=" + other, "of={KIT}", "conv=notrunc", "status=none"},
         true,
         false},
    };
    for (std::size_t n = 0; n < std::size(swaps); ++n) {
        const Swap& swap = swaps[n];
        SCOPED_TRACE(swap.what);
        Install("swap" + std::to_string(n));
        const std::string held = downloads / "kit";
        fs::copy_file(kit, held, fs::copy_options::overwrite_existing);
        if (swap.kitOwnedByNobody) {
            ASSERT_EQ(chown(held.c_str(), kNobody, kNobody), 0);
        }
        if (!fs::exists(other)) {
            std::ofstream(other, std::ios::binary) << otherBytes;
            ASSERT_EQ(chown(other.c_str(), kNobody, kNobody), 0);
        }

        HeldKit run(held, product);
        ASSERT_TRUE(run.AtPrompt()) << run.Output();
        // A kit that found some other installation through a running
        // program took the typed path for answers: it is not answered yes.
        ASSERT_NE(run.Output().find("\t [ " + product + " ]\n"), std::string::npos) << run.Output();
        std::vector<std::string> command = swap.command;
        for (std::string& arg : command) {
            if (const auto at = arg.find("{KIT}"); at != std::string::npos) {
                arg.replace(at, 5, held);
            }
        }
        const ProgramResult swapped = AsNobody(command);
        const bool replaced = ReadAll(held) == otherBytes;
        if (swap.mustReplace) {
            ASSERT_EQ(swapped.exitCode, 0) << swapped.err;
            ASSERT_TRUE(replaced);
        }
        const ProgramResult answered = run.Answer("y");
        if (answered.exitCode == 0) {
            EXPECT_NE(answered.out.find("were successfully updated"), std::string::npos)
                << answered.out;
            ExpectInstalled(Updated);
        } else {
            // Refusing is sound too; taking the other kit's files never is.
            EXPECT_EQ(answered.exitCode, 1) << answered.out;
            EXPECT_NE(answered.out.find("' is damaged.\nNo Vantrel files updated.\n"),
                      std::string::npos)
                << answered.out;
            ExpectInstalled([](const std::string&) { return false; });
        }
        RecordProperty(swap.what, replaced ? std::string("the file was replaced") : swapped.err);
        fs::remove(held);
    }
}

// The end of the program's loaded part in the file: the furthest byte that a
// PT_LOAD segment of the (64-bit, little-endian) kit program maps.
std::size_t LoadedEnd(const std::string& program) {
    const auto number = [&](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= std::uint64_t{static_cast<std::uint8_t>(program.at(at + i))} << (8 * i);
        }
        return static_cast<std::size_t>(value);
    };
    std::size_t end = 0;
    const std::size_t phoff = number(32, 8), phentsize = number(54, 2), phnum = number(56, 2);
    for (std::size_t at = phoff; at < phoff + phnum * phentsize; at += phentsize) {
        if (number(at, 4) == 1) end = std::max(end, number(at + 8, 8) + number(at + 32, 8));
    }
    return end;
}

struct Damage {
    const char* what;
    std::function<void(std::string& kit)> apply;
    bool toProgram;  // refused at once; else after the confirmation, into the log
    // The product's record, which heads the store, is still found where the
    // program's image ends: the texts name the product.
    bool named = true;
};

// Every cut that lets the system start the kit at all, and bytes changed in
// its program or its store: refused as damaged, exit 1, and nothing in the
// installation changed or created (but the log, for a store found damaged
// after the confirmation, as it always was). A kit that lost its product's
// record, or where its program ends, is refused at once, without a name.
TEST_F(KitPayload, ADamagedOrCutShortKitIsRefusedBeforeAnythingChanges) {
#if !TREVIK_KIT_SELF_CONTAINED
    GTEST_SKIP() << "the cuts are placed by the layout of the self-contained kit program";
#endif
    const std::string good = ReadAll(kit);
    const std::string program = ReadAll(BuiltProgram("trevik"));
    const std::size_t programSize = program.size(), loadedEnd = LoadedEnd(program);
    ASSERT_GT(loadedEnd, 4096u);
    ASSERT_LT(loadedEnd, programSize);
    // The system maps the loaded part's pages; one that starts at or beyond
    // the file's end stops the start itself. The last page kept, with all but
    // its first byte lost, still starts, the lost bytes read as zeros.
    const std::size_t lastPage = (loadedEnd - 1) / 4096 * 4096;
    const std::size_t banner = good.find(" Update Utility");
    ASSERT_LT(banner, programSize);

    const auto cut = [](std::size_t size) {
        return [size](std::string& bytes) { bytes.resize(size); };
    };
    const auto flip = [](std::size_t at) {
        return [at](std::string& bytes) { bytes[at] ^= 0x01; };
    };
    const std::size_t size = good.size();
    const Damage damages[] = {
        {"the program's last byte lost", cut(programSize - 1), true, false},
        {"all of the program after its loaded part lost", cut(loadedEnd), true, false},
        {"the loaded part's last page cut after its first byte", cut(lastPage + 1), true, false},
        {"a letter of the banner changed", flip(banner), true},
        {"the section table's offset changed", flip(40), true, false},
        {"the program's last byte changed", flip(programSize - 1), true},
        {"the store's checksum of the program changed", flip(size - 4), true},
        {"the store lost all but its first byte", cut(programSize + 1), true, false},
        {"the trailer lost", cut(size - 40), false},
        {"the last byte lost", cut(size - 1), false},
        {"the store of version 1", [](std::string& bytes) { bytes[bytes.size() - 32] = 1; }, false},
    };
    for (std::size_t n = 0; n < std::size(damages); ++n) {
        const Damage& damage = damages[n];
        SCOPED_TRACE(damage.what);
        Install("damage" + std::to_string(n));
        std::string bytes = good;
        damage.apply(bytes);
        std::ofstream(kit, std::ios::binary | std::ios::trunc) << bytes;

        const ProgramResult run = Run();
        EXPECT_EQ(run.exitCode, 1);
        const std::string text = DamagedText(kit, damage.named);
        std::set<std::string> expected = Installed();
        if (damage.toProgram) {
            EXPECT_EQ(run.out, text);
        } else {
            EXPECT_TRUE(run.out.ends_with(kPrompt + std::string("\n\n") + text)) << run.out;
            EXPECT_EQ(ProductLog(), "<header>" + text);
            expected.insert("Trevik.Log");
        }
        EXPECT_EQ(Listing(), expected);
        ExpectInstalled([](const std::string&) { return false; });
    }
}

// Cut deeper, the kit program does not start: the system stops the start
// when it cannot map a page the program loads, before any of the kit runs.
// Nothing can be said then but by the shell, and nothing changes.
TEST_F(KitPayload, AKitCutTooShortToStartChangesNothing) {
    const std::string good = ReadAll(kit);
    const std::size_t loadedEnd = LoadedEnd(good);
    for (const std::size_t size :
         {std::size_t{4096}, good.size() / 2, (loadedEnd - 1) / 4096 * 4096}) {
        SCOPED_TRACE(size);
        Install("cut at " + std::to_string(size));
        std::ofstream(kit, std::ios::binary | std::ios::trunc) << good.substr(0, size);
        const ProgramResult run = Run();
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(Listing(), Installed());
        ExpectInstalled([](const std::string&) { return false; });
    }
}

}  // namespace
