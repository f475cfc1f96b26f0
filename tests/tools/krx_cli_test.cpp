// krx apply, info and crc as a user runs them: messages, streams and the files they leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "krx.h"
#include "krx_fixture.h"
#include "program_run.h"

using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

const fixture::Bytes kOld = ToBytes("old contents of the file");
const fixture::Bytes kNew = ToBytes("new contents of the file, longer");

// SetUp writes OLD and a literal patch from kOld to kNew into a fresh directory. Looping tests
// call it again to reset both between cases.
class KrxCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(old_, kOld);
        fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
        // The quotes in the label and the newline in the comment are what the info tests check
        // escaping against.
        f.label = "Label \"quoted\"";
        f.comment = "line one\nline two";
        f.WriteTo(patch_);
    }
    // Everything in the test directory, by name.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // krx's line for an engine status about one of the files.
    static std::string Refusal(const std::string& path, const std::string& reason, int16_t status) {
        // For example Refusal("/t/new", "gone", 5) gives "krx: cannot apply patch: '/t/new': gone
        // (status 5)" and a newline.
        return "krx: cannot apply patch: '" + path + "': " + reason + " (status " +
               std::to_string(status) + ")\n";
    }
    std::string AlreadyPatched() const {
        // The already-patched refusal always names NEW, not OLD.
        return Refusal(new_, "already patched: it is the file this patch makes",
                       KRX_ALREADY_PATCHED);
    }

    // dir_ is declared before the path members because they are built from it, and members are
    // initialised in declaration order.
    fixture::TempDir dir_;
    std::string patch_ = (dir_ / "p.krx").string(), old_ = (dir_ / "old").string(),
                new_ = (dir_ / "new").string();
};

}  // namespace

TEST_F(KrxCli, ApplyRebuildsNewAndReportsEngineFailures) {
    auto r = RunCommand({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);

    // NEW now holds kNew, so even --force is refused with exit 1 rather than rebuilding.
    r = RunCommand({KRX_BIN, "apply", "--force", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, AlreadyPatched());
}

struct FailedApply {
    const char* what;
    std::function<void(const std::string& patch, const std::string& old)> spoil;
    int16_t status;
    // aboutOld picks which path the expected message names.
    bool aboutOld;  // else about NEW
    const char* reason;
};

const FailedApply kFailedApplies[] = {
    {"wrong OLD",
     [](const std::string&, const std::string& old) { fixture::WriteFile(old, ToBytes("other")); },
     KRX_INCORRECT_OLD, true, "not the file this patch was made from (CRC-32 differs)"},
    {"missing OLD", [](const std::string&, const std::string& old) { fs::remove(old); },
     KRX_CANT_OPEN_OLD, true, "No such file or directory"},
    {"result that fails its CRC",
     [](const std::string& patch, const std::string&) {
         fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
         // Flipping the lowest bit of the recorded CRC makes correctly rebuilt bytes fail the
         // check.
         f.newCrc ^= 1;
         f.WriteTo(patch);
     },
     KRX_NEW_CORRUPTED, false, "the rebuilt file failed its CRC-32 check; the patch is damaged"},
};

TEST_F(KrxCli, AFailedApplyLeavesAnEarlierNewAsItWas) {
    for (const FailedApply& failure : kFailedApplies) {
        SCOPED_TRACE(failure.what);
        // SetUp rewrites OLD and the patch, undoing the previous case's spoil before this one
        // applies its own.
        SetUp();
        fixture::WriteFile(new_, ToBytes("earlier"));
        failure.spoil(patch_, old_);
        // The listing is taken after the spoil, so a removed OLD is absent from both listings.
        const std::vector<std::string> before = Listing();
        const auto r = RunCommand({KRX_BIN, "apply", "-f", patch_, old_, new_});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, Refusal(failure.aboutOld ? old_ : new_, failure.reason, failure.status));
        EXPECT_EQ(fixture::ReadFile(new_), ToBytes("earlier"));
        EXPECT_EQ(Listing(), before);  // no temporary left
    }
}

// The rebuilt NEW is a new file renamed over the old one: the old file is
// never written (a second link to it keeps the earlier bytes), so no run,
// however it ends, leaves a half-written NEW. It takes OLD's mode.
TEST_F(KrxCli, ApplyNeverWritesIntoTheFileAtNew) {
    fixture::WriteFile(new_, ToBytes("earlier"));
    ASSERT_EQ(chmod(old_.c_str(), 0751), 0);
    // The second link shares the inode: writing into the file in place would make it read kNew
    // too.
    fs::create_hard_link(new_, dir_ / "second-link");
    const auto r = RunCommand({KRX_BIN, "apply", "--force", patch_, old_, new_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    EXPECT_EQ(fixture::ReadFile(dir_ / "second-link"), ToBytes("earlier"));
    struct stat st {};
    ASSERT_EQ(stat(new_.c_str(), &st), 0);
    // 07777 keeps the permission, set-ID and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx", "second-link"}));
}

// Killed while it reads OLD (here a pipe it waits on), an apply leaves NEW as
// it was and its temporary beside NEW behind; the next apply there removes it.
TEST_F(KrxCli, AKilledApplyLeavesNewAndTheNextOneCleansUp) {
    fixture::WriteFile(new_, ToBytes("earlier"));
    const std::string pipe = (dir_ / "old-pipe").string();
    // A FIFO as OLD makes the apply block in its read until the test writes, and stays open for it
    // to be killed there.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(KRX_BIN, KRX_BIN, "apply", "--quiet", "--force", patch_.c_str(), pipe.c_str(),
              new_.c_str(), nullptr);
        // Exit 127 marks a failed exec; the writer loop below then sees the child end and fails
        // the assertion.
        _exit(127);
    }
    // The pipe opens for writing once the apply has opened OLD.
    int writer = -1;
    // A non-blocking open for writing fails while no reader has the FIFO open. The loop retries
    // every millisecond until the apply opens OLD or waitpid with WNOHANG reports that it ended.
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           waitpid(child, nullptr, WNOHANG) == 0) {
        usleep(1000);
    }
    ASSERT_GE(writer, 0) << "the apply ended before it opened OLD";
    // Only four bytes of OLD are sent, so the apply is still waiting for more when it is killed.
    ASSERT_EQ(write(writer, kOld.data(), 4), 4);
    // SIGKILL gives the apply no chance to remove its temporary.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(writer);
    fs::remove(pipe);

    EXPECT_EQ(fixture::ReadFile(new_), ToBytes("earlier"));
    const std::vector<std::string> left = Listing();
    // After the FIFO is removed, four entries remain: new, old, p.krx and the temporary left
    // behind.
    EXPECT_EQ(left.size(), 4u);
    const auto r = RunCommand({KRX_BIN, "apply", "-f", patch_, old_, new_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    // Only the three starting files remain, so the next apply removed the leftover temporary.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx"}));
}

// On a file system too small for NEW (a 1 MiB tmpfs mounted for this run
// alone), the earlier NEW stays and the message names the cause.
TEST_F(KrxCli, AFullDiskKeepsTheEarlierNewAndSaysSo) {
    // 2 << 20 is 2 MiB, twice the 1 MiB tmpfs.
    const fixture::Bytes big(2 << 20, 0x42);
    fixture::LiteralPatch(kOld, big).WriteTo(patch_);
    const std::string disk = (dir_ / "disk").string();
    fs::create_directory(disk);
    // The shell runs in its own mount namespace. Its arguments after "sh" (which becomes $0) are
    // $1 the mount point, $2 krx, $3 the patch and $4 OLD. It prints NEW's content in brackets and
    // the directory listing, then exits with krx's status.
    const auto r = RunCommand(
        {"/usr/bin/unshare", "--mount", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; printf earlier > \"$1/new\"; "
         "\"$2\" apply --quiet --force \"$3\" \"$4\" \"$1/new\"; status=$?; "
         "echo \"[$(cat \"$1/new\")]\"; ls -A \"$1\"; exit $status",
         "sh", disk, KRX_BIN, patch_, old_});
    // 99 comes from a failed mount and 127 from a command that could not be run; both mean the
    // machine cannot give a private mount.
    if (r.exitCode == 99 || r.exitCode == 127) GTEST_SKIP() << "no private mounts: " << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "krx: cannot write NEW: '" + disk + "/new': No space left on device\n");
    // NEW still holds "earlier" and is the only entry, so no temporary was left on the full disk.
    EXPECT_EQ(r.out, "[earlier]\nnew\n");
}

// "Already patched" is judged as before: from the file at NEW, before OLD
// is looked at; and for a patch whose NEW is empty only when a file is there.
TEST_F(KrxCli, AlreadyPatchedIsJudgedFromTheFileAtNew) {
    fixture::WriteFile(new_, kNew);
    // With OLD gone, a check of OLD first would give a missing-OLD error; getting already-patched
    // proves NEW is judged first.
    fs::remove(old_);
    auto r = RunCommand({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, AlreadyPatched());

    fixture::WriteFile(old_, kOld);
    // For a patch whose NEW is empty, the first apply creates an empty file, and only the second,
    // which finds a file there, is refused.
    fixture::LiteralPatch(kOld, {}).WriteTo(patch_);
    fs::remove(new_);
    r = RunCommand({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(new_));
    EXPECT_EQ(fs::file_size(new_), 0u);
    r = RunCommand({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.err, AlreadyPatched());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx"}));
}

TEST_F(KrxCli, OldAndNewAsOneFileAreRefusedAfterOldIsChecked) {
    fs::create_symlink(old_, dir_ / "link");
    // NEW given as OLD's own path and as a symlink to it are both refused, and OLD stays
    // unchanged.
    for (const std::string& newPath : {old_, (dir_ / "link").string()}) {
        SCOPED_TRACE(newPath);
        auto r = RunCommand({KRX_BIN, "apply", patch_, old_, newPath});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, Refusal(newPath, "OLD and NEW are the same file", KRX_SAME_FILE));
        EXPECT_EQ(fixture::ReadFile(old_), kOld);
    }
    // When OLD does not match, the same paths give the CRC refusal instead, so OLD's check comes
    // before the same-file check.
    fixture::WriteFile(old_, ToBytes("other"));
    const auto r = RunCommand({KRX_BIN, "apply", patch_, old_, old_});
    EXPECT_EQ(r.err, Refusal(old_, "not the file this patch was made from (CRC-32 differs)",
                             KRX_INCORRECT_OLD));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link", "old", "p.krx"}));
}

TEST_F(KrxCli, ApplyTakesThePasswordFromAFile) {
    fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
    // The patch is protected by storing the password's CRC and scrambling the body with the low
    // byte of its hash.
    f.passwordCrc = KRX_StringCrc("s3cret");
    fixture::Scramble(f, static_cast<std::uint8_t>(KRX_StringHash("s3cret")));
    f.WriteTo(patch_);

    auto r = RunCommand({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Refusal(patch_, "this patch is protected: give --password or --password-file",
                             KRX_WRONG_PASSWORD));
    // "-" reads the password from standard input. The apply succeeds even though the input ends in
    // a newline.
    r = RunCommand({KRX_BIN, "apply", "--password-file", "-", patch_, old_, new_}, "s3cret\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
}

TEST_F(KrxCli, UsageErrorsExitTwoWithOneLine) {
    // The calls are: no command, an unknown command, a missing NEW, an unknown option, --password
    // with no value, and info and crc with no file.
    const std::vector<std::vector<std::string>> calls = {
        {KRX_BIN},
        {KRX_BIN, "frobnicate"},
        {KRX_BIN, "apply", patch_, old_},
        {KRX_BIN, "apply", "--bogus", patch_, old_, new_},
        {KRX_BIN, "apply", patch_, old_, new_, "--password"},
        {KRX_BIN, "info"},
        {KRX_BIN, "crc"},
    };
    for (const auto& call : calls) {
        const auto r = RunCommand(call);
        // call.back() identifies the failing call in the message.
        EXPECT_EQ(r.exitCode, 2) << call.back();
        EXPECT_FALSE(r.err.empty()) << call.back();
    }
}

TEST_F(KrxCli, HelpOnEveryCommand) {
    for (const char* command : {"apply", "info", "crc", "compact", "expand"}) {
        const auto r = RunCommand({KRX_BIN, command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // Help goes to standard output, and its usage line names the command.
        EXPECT_NE(r.out.find(std::string("usage: krx ") + command), std::string::npos) << command;
    }
}

TEST_F(KrxCli, InfoShowsFieldsAndTexts) {
    auto r = RunCommand({KRX_BIN, "info", patch_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Values start at column 15: "Version" plus eight spaces. NewSize 32 is the length of kNew.
    for (const char* line : {"Version        1.50\n", "NewSize        32\n", "BlockSize      4\n",
                             "Label          Label \"quoted\"\n", "Password       no\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    r = RunCommand({KRX_BIN, "info", "--json", patch_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"label\":\"Label \\\"quoted\\\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"comment\":\"line one\\u000aline two\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"NewSize\":32,"), std::string::npos) << r.out;

    // Giving OLD, which is no patch, to info is refused with exit 1.
    r = RunCommand({KRX_BIN, "info", old_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "krx: cannot read patch: '" + old_ + "': not a KRX patch file\n");
}

// The texts are the patch maker's: in the table a control character is
// shown as an escape, so a hostile patch cannot steer the terminal or forge
// a line, and printable text (UTF-8 too) is shown as it is.
TEST_F(KrxCli, InfoEscapesControlCharactersOfTheTexts) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ESC of a colour sequence", "a\x1b[31mred", "a\\x1b[31mred"},
        {"a window title (OSC ... BEL)", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"CR that would overwrite the line", "kept\rfake", "kept\\rfake"},
        {"LF that would forge a field", "x\nPassword       no", "x\\nPassword       no"},
        {"tab, backspace and DEL", "a\tb\bc\x7f", "a\\tb\\x08c\\x7f"},
        {"8-bit CSI, raw",
         "\x9b"
         "2J",
         "\\x9b"
         "2J"},
        {"CSI as UTF-8",
         "\xc2\x9b"
         "2J",
         "\\u009b"
         "2J"},
        {"a byte that is no UTF-8", "caf\xe9", "caf\\xe9"},
        {"UTF-8 and a backslash stay",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac OS2\\DLL",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac OS2\\DLL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
        f.label = c.text;
        f.name1 = c.text;
        f.name2 = c.text;
        f.comment = c.text;
        f.creator = c.text;
        f.WriteTo(patch_);
        const auto r = RunCommand({KRX_BIN, "info", patch_});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* field : {"CreatorText", "Label", "Name1", "Name2", "Comment"}) {
            std::string line = field;
            // Padding the field name to 15 characters gives the start of its table line, e.g.
            // "Label" and ten spaces.
            line.resize(15, ' ');
            line += c.shown + "\n";
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        }
        // Nothing a terminal acts on is left, and no line but the 28 of the table.
        for (const unsigned char byte : r.out) {
            // Only LF and printable bytes pass. Every other byte below 0x20 fails, as do DEL and
            // the raw 8-bit CSI 0x9B. Other bytes at or above 0x80 pass, so UTF-8 text shows
            // through.
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F && byte != 0x9B))
                << static_cast<int>(byte);
        }
        // A count of 28 shows that no newline inside the texts added a line to the table.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 28) << r.out;
    }
}

// The compact form: written by diff --compact or compact, given back by
// expand byte for byte, and read by apply and info as the patch itself.
TEST_F(KrxCli, CompactFormConvertsBothWaysAndIsReadByApplyAndInfo) {
    const std::string target = (dir_ / "target").string(), made = (dir_ / "made.krx").string(),
                      compact = (dir_ / "c.krz").string(), again = (dir_ / "again.krz").string(),
                      back = (dir_ / "back.krx").string();
    fixture::WriteFile(target, kNew);
    // diff writes the full patch made and the compact one. compact converts made into again,
    // expand turns the compact patch back into back, and apply reads the compact patch directly.
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{KRX_BIN, "diff", "-q", old_, target, made},
          {KRX_BIN, "diff", "-q", "--compact", old_, target, compact},
          {KRX_BIN, "compact", old_, made, again},
          {KRX_BIN, "expand", old_, compact, back},
          {KRX_BIN, "apply", "-q", compact, old_, new_}}) {
        const auto r = RunCommand(call);
        ASSERT_EQ(r.exitCode, 0) << call[1] << ": " << r.err;
    }
    // Both conversions must reproduce the other form byte for byte.
    EXPECT_EQ(fixture::ReadFile(again), fixture::ReadFile(compact));
    EXPECT_EQ(fixture::ReadFile(back), fixture::ReadFile(made));
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    const auto info = RunCommand({KRX_BIN, "info", compact});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const fixture::Bytes compactBytes = fixture::ReadFile(compact);
    KrxCompactInfo compactInfo{};
    compactInfo.StructSize = sizeof compactInfo;
    // A return of 1 means the compact header was read; its Version builds the expected Form line.
    ASSERT_EQ(KRX_ReadCompactInfo(compactBytes.data(), compactBytes.size(), &compactInfo), 1);
    const std::string form = "Form           compact, version " +
                             std::to_string(compactInfo.Version) + ", of a KRX patch of " +
                             std::to_string(fs::file_size(made)) + " bytes\n";
    for (const std::string& line :
         {form, std::string("NewSize        32\n"), std::string("Name1          target\n")}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
    }

    const std::string wrongOld =
        "': not the file this patch was made from (CRC-32 differs) (status 6)\n";
    const std::string notCompact = "': not of the expected kind of patch, or damaged (status 3)\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"expand", target, compact, (dir_ / "x").string()},
         "krx: cannot expand patch: '" + target + wrongOld},
        {{"apply", compact, target, (dir_ / "x").string()},
         "krx: cannot apply patch: '" + target + wrongOld},
        {{"expand", old_, made, (dir_ / "x").string()},
         "krx: cannot expand patch: '" + made + notCompact},
        {{"compact", old_, compact, (dir_ / "x").string()},
         "krx: cannot compact patch: '" + compact + notCompact},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> argv = {KRX_BIN};
        argv.insert(argv.end(), refusal.args.begin(), refusal.args.end());
        const auto r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, 1) << refusal.args[0];
        EXPECT_EQ(r.err, refusal.err);
        // After each refusal no output file x may exist.
        EXPECT_FALSE(fs::exists(dir_ / "x"));
    }
}

// krx expand writes the KRX file as it is expanded: a compact patch of a
// few KiB that stands for 160 MiB (a body of zeros, kept whole in one zstd
// frame) expands in a process whose address space is 64 MiB.
TEST_F(KrxCli, ExpandHoldsNoMoreThanItsDecoders) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // 160 MiB in blocks of 128 KiB makes 1280 blocks.
    constexpr std::uint64_t kBody = 160u << 20, kBlock = 128u << 10;
    // The container of a KRX file whose header is all the compact form
    // predicts (OLD's CRC, zeros, no texts), kBody bytes after it, kept whole.
    fixture::Bytes compact = ToBytes("KRXZ");
    compact.insert(compact.end(), {14, 64});  // kCompactVersion; the body whole, in one frame
    const std::uint32_t oldCrc = KRX_FileCrc(old_.c_str());
    for (int i = 0; i < 4; ++i) compact.push_back(static_cast<std::uint8_t>(oldCrc >> (8 * i)));
    compact.insert(compact.end(), 8 + 1 + 1, 0);  // NewCrc to the name: 0
    fixture::Bytes head(1 << 10);
    std::size_t headSize = 0;
    // HEAD_ONLY expands only the KRX header, which must fit in the 1 KiB buffer; headSize gives
    // its real length.
    ASSERT_EQ(KRX_ExpandPatchToMemory(nullptr, compact.data(), compact.size(), head.data(),
                                      head.size(), &headSize, KRX_EXPAND_HEAD_ONLY),
              KRX_OK);
    head.resize(headSize);
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : head) crc = KRX_CrcByte(byte, crc);
    // The expected CRC covers the whole expanded file: the header, then 160 Mi zero bytes. It is
    // compared with the output at the end.
    for (std::uint64_t i = 0; i < kBody; ++i) crc = KRX_CrcByte(0, crc);
    // The bytes after LiteralOffset, as a signed varint.
    KrxPatchInfo info{};
    info.StructSize = sizeof info;
    KRX_ReadPatchInfoFromMemory(head.data(), head.size(), &info);
    // The length is doubled to encode a non-negative signed varint and emitted seven bits at a
    // time, low bits first, with the high bit set while more follow. For example, 300 doubles to
    // 600 and becomes 0xD8 0x04.
    for (std::uint64_t v = (head.size() + kBody - info.LiteralOffset) * 2; v != 0; v >>= 7) {
        compact.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
    }
    // The whole file's CRC is written little-endian after the varint.
    for (int i = 0; i < 4; ++i) compact.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    // The frame: an 8-byte content size, a window of one block, then blocks
    // that each repeat a zero byte.
    compact.insert(compact.end(), {0xC0, 0x38});
    for (int i = 0; i < 8; ++i) compact.push_back(static_cast<std::uint8_t>(kBody >> (8 * i)));
    // kBody is an exact multiple of kBlock, so left reaches zero and never wraps.
    for (std::uint64_t left = kBody; left > 0; left -= kBlock) {
        // The block size sits from bit 3 up, 1 in bits 1 and 2, and the low bit is set only for
        // the last block, where left equals kBlock. The three header bytes go out little-endian,
        // followed by the 0 byte that the block repeats.
        const auto header = static_cast<std::uint32_t>(kBlock << 3 | 1u << 1 | (left == kBlock));
        compact.insert(compact.end(),
                       {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                        static_cast<std::uint8_t>(header >> 16), 0});
    }
    const std::string in = (dir_ / "huge.krz").string(), out = (dir_ / "huge.krx").string();
    fixture::WriteFile(in, compact);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 64 MiB of address space is far below the 160 MiB body, so expand cannot hold its output
        // in memory.
        const rlimit limit{64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &limit);
        execl(KRX_BIN, KRX_BIN, "expand", old_.c_str(), in.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The output must be exactly the header plus the body.
    EXPECT_EQ(fs::file_size(out), head.size() + kBody);
    EXPECT_EQ(KRX_FileCrc(out.c_str()), crc);
#endif
}

TEST_F(KrxCli, CrcPrintsEachFileAndFlagsUnreadableOnes) {
    fixture::WriteFile(dir_ / "nine", ToBytes("123456789"));
    const std::string nine = (dir_ / "nine").string(), missing = (dir_ / "missing").string();
    const auto r = RunCommand({KRX_BIN, "crc", nine, missing});
    EXPECT_EQ(r.exitCode, 1);
    // Each readable file gets its CRC in hex, two spaces and its path. An unreadable one goes to
    // standard error and makes the exit code 1 without hiding the others.
    EXPECT_EQ(r.out, "cbf43926  " + nine + "\n");
    EXPECT_NE(r.err.find(missing), std::string::npos);
}

// The conventions every krx command keeps, one row each: --help and
// --version, "-" for a stream where one fits and a refusal for OLD, "--",
// -f for an existing output, OLD's mode for NEW, -v, and the message style.
TEST_F(KrxCli, CommandLineConventions) {
    const std::string target = (dir_ / "target").string(), other = (dir_ / "other").string(),
                      missing = (dir_ / "missing").string();
    // The patch as a string serves as standard input for the rows that read PATCH from "-".
    const std::string patchBytes = [&] {
        const fixture::Bytes bytes = fixture::ReadFile(patch_);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string version = std::string("krx (Trevik) ") + TREVIK_VERSION + "\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;  // after "krx"
        std::string input;
        int exitCode;
        std::string out;  // the whole output, or its start where outIsStart
        std::string err;
        bool outIsStart = false;
        // Rows that give only six fields keep these defaults: no preparation and no extra check.
        std::function<void()> prepare = [] {};
        std::function<void(const ProgramResult&)> check = [](const ProgramResult&) {};
    };
    const Row rows[] = {
        {"--version", {"--version"}, "", 0, version, ""},
        {"--version of a command", {"apply", "--version"}, "", 0, version, ""},
        {"--help", {"--help"}, "", 0, "usage: krx COMMAND", "", true},
        {"--help of a command", {"diff", "-h"}, "", 0, "usage: krx diff", "", true},
        {"apply reads PATCH '-' from standard input",
         {"apply", "-", old_, new_},
         patchBytes,
         0,
         "",
         "",
         false,
         [] {},
         [&](const ProgramResult&) { EXPECT_EQ(fixture::ReadFile(new_), kNew); }},
        {"apply writes NEW '-' to standard output",
         {"apply", patch_, old_, "-"},
         "",
         0,
         std::string(kNew.begin(), kNew.end()),
         ""},
        {"apply refuses OLD '-'",
         {"apply", patch_, "-", new_},
         "",
         2,
         "",
         "krx apply: OLD cannot be standard input: the patch reads it by position "
         "(see 'krx apply --help')\n"},
        {"diff writes PATCH '-' to standard output",
         {"diff", old_, target, "-"},
         "",
         0,
         "KRX",
         "",
         true,
         [] {},
         [&](const ProgramResult& r) {
             // The patch captured from standard output is written to a file and applied through
             // the library, which shows the stream held a whole, usable patch.
             fixture::WriteFile(dir_ / "piped.krx", ToBytes(r.out));
             ASSERT_EQ(KRX_PatchFile((dir_ / "piped.krx").c_str(), old_.c_str(), new_.c_str()),
                       KRX_OK);
             EXPECT_EQ(fixture::ReadFile(new_), kNew);
         }},
        {"crc reads '-' after '--' from standard input",
         {"crc", "--", "-"},
         "123456789",
         0,
         "cbf43926  -\n",
         ""},
        {"info reads PATCH '-' from standard input",
         {"info", "-"},
         patchBytes,
         0,
         "File           - (" + std::to_string(patchBytes.size()) + " bytes)\n",
         "",
         true},
        {"an existing NEW is kept without --force",
         {"apply", patch_, old_, other},
         "",
         1,
         "",
         "krx: cannot write NEW: '" + other + "': already exists (give -f to replace it)\n",
         false,
         [&] { fixture::WriteFile(other, ToBytes("keep me")); },
         [&](const ProgramResult&) { EXPECT_EQ(fixture::ReadFile(other), ToBytes("keep me")); }},
        {"-f replaces it (flags may be bundled)",
         {"apply", "-qf", patch_, old_, other},
         "",
         0,
         "",
         "",
         false,
         [&] { fixture::WriteFile(other, ToBytes("keep me")); },
         [&](const ProgramResult&) { EXPECT_EQ(fixture::ReadFile(other), kNew); }},
        {"an existing PATCH is kept without --force",
         {"diff", old_, target, patch_},
         "",
         1,
         "",
         "krx: cannot write patch: '" + patch_ + "': already exists (give -f to replace it)\n",
         false,
         [] {},
         [&](const ProgramResult&) { EXPECT_EQ(fixture::ReadFile(patch_), ToBytes(patchBytes)); }},
        {"NEW takes OLD's permission bits without set-ID bits",
         {"apply", patch_, old_, new_},
         "",
         0,
         "",
         "",
         false,
         [&] { ASSERT_EQ(chmod(old_.c_str(), 06751), 0); },
         [&](const ProgramResult&) {
             struct stat st {};
             ASSERT_EQ(stat(new_.c_str(), &st), 0);
             // OLD's 06751 becomes 0751 on NEW: the set-user-ID and set-group-ID bits are dropped.
             EXPECT_EQ(st.st_mode & 07777, 0751u);
         }},
        {"-v says what was done",
         {"apply", "-v", patch_, old_, new_},
         "",
         0,
         "",
         "krx: rebuilt '" + new_ + "' from '" + old_ + "' with '" + patch_ + "'\n"},
        {"a failure names what failed, the file and the reason",
         {"diff", missing, target, other},
         "",
         1,
         "",
         "krx: cannot read OLD: '" + missing + "': No such file or directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts in an empty directory. SetUp then rewrites OLD and the patch, and target
        // is written again.
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry);
        SetUp();
        fixture::WriteFile(target, kNew);
        row.prepare();
        std::vector<std::string> argv = {KRX_BIN};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const auto r = RunCommand(argv, row.input);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        // For outIsStart rows, only the beginning of standard output is compared.
        if (row.outIsStart)
            EXPECT_TRUE(r.out.starts_with(row.out)) << r.out;
        else
            EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        row.check(r);
    }
}
