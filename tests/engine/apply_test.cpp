// KRX_PatchFile: every status one process can see, the settings' rules, and
// what is left on disk afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "krx.h"
#include "krx_fixture.h"

using fixture::Bytes;
using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

// Both texts are 43 bytes long; every test turns kOld into kNew, and some later damage the patch
// that does it.
const Bytes kOld = ToBytes("The quick brown fox jumps over the lazy dog");
const Bytes kNew = ToBytes("The quick red fox jumped over the lazy cat!");

// Each test gets a fresh temporary directory with OLD already written; NEW is absent until an
// apply creates it.
class ApplyTest : public ::testing::Test {
  protected:
    // The password and the progress callback are settings that outlast a single apply
    // (PasswordRules relies on that), so each test clears them first to keep one test's setting
    // from reaching the next.
    void SetUp() override {
        KRX_SetPassword("");
        KRX_SetProgress(nullptr, 100);
        fixture::WriteFile(old_, kOld);
    }
    // Each call rewrites p.krx from the given patch, so one test can apply several different
    // patches in turn.
    int16_t Apply(const fixture::KrxFile& patch, const fs::path& oldPath, const fs::path& newPath) {
        patch.WriteTo(patch_);
        return KRX_PatchFile(patch_.c_str(), oldPath.c_str(), newPath.c_str());
    }
    int16_t Apply(const fixture::KrxFile& patch) { return Apply(patch, old_, new_); }

    fixture::TempDir dir_;
    // These paths are built from dir_, so dir_ must stay declared before them to be constructed
    // first.
    fs::path patch_ = dir_ / "p.krx", old_ = dir_ / "old.bin", new_ = dir_ / "new.bin";
};

// A fresh, undamaged patch each call; the tests change copies of it field by field.
fixture::KrxFile GoodPatch() {
    return fixture::LiteralPatch(kOld, kNew);
}

}  // namespace

// A clean apply takes the access and write times from the patch header, leaves OLD's bytes as they
// were, and sets the last error text to "OK!".
TEST_F(ApplyTest, SuccessLeavesNewWithItsSizeCrcAndTimes) {
    fixture::KrxFile f = GoodPatch();
    f.accessTime = 1000000000;
    f.writeTime = 1200000000;
    ASSERT_EQ(Apply(f), KRX_OK);
    struct stat st {};
    ASSERT_EQ(stat(new_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    EXPECT_STREQ(KRX_LastErrorText(), "OK!");
    EXPECT_EQ(fixture::ReadFile(old_), kOld);
}

// Every damaged header below must be refused before NEW is opened, so no partial NEW is ever left.
TEST_F(ApplyTest, RefusalsBeforeNewIsCreated) {
    struct Case {
        const char* name;
        void (*damage)(fixture::KrxFile&);
        int16_t status;
    };
    const Case cases[] = {
        {"lower-case magic",
         [](fixture::KrxFile& f) {
             // The magic is compared as exact bytes, so a lower-case spelling is not accepted.
             f.magic = {'k', 'r', 'x', '\0'};
         },
         KRX_INVALID_KRX},
        {"magic without NUL",
         [](fixture::KrxFile& f) {
             // The fourth magic byte must be NUL; any other byte there makes the file invalid.
             f.magic = {'K', 'R', 'X', '!'};
         },
         KRX_INVALID_KRX},
        {"version 1.40", [](fixture::KrxFile& f) { f.version = {'1', '.', '4', '0', '\0', '\0'}; },
         KRX_BAD_VERSION},
        {"version with a further character",
         [](fixture::KrxFile& f) { f.version = {'1', '.', '5', '0', '1', '\0'}; }, KRX_BAD_VERSION},
        {"wrong OLD CRC", [](fixture::KrxFile& f) { f.oldCrc ^= 1; }, KRX_INCORRECT_OLD},
        {"password needed", [](fixture::KrxFile& f) { f.passwordCrc = KRX_StringCrc("pw"); },
         KRX_WRONG_PASSWORD},
        {"bit area larger than the file", [](fixture::KrxFile& f) { f.bitAreaSize = 0x7FFFFFFF; },
         KRX_INVALID_KRX},
        {"literal area beyond the file", [](fixture::KrxFile& f) { f.literalOffset = 1u << 30; },
         KRX_INVALID_KRX},
        {"block size 0", [](fixture::KrxFile& f) { f.blockSize = 0; }, KRX_INVALID_KRX},
        {"block size 257", [](fixture::KrxFile& f) { f.blockSize = 257; }, KRX_INVALID_KRX},
    };
    // Each case damages its own fresh copy, so a failing case cannot hide behind an earlier one;
    // the last error text must match the status that was returned.
    for (const Case& c : cases) {
        fixture::KrxFile f = GoodPatch();
        c.damage(f);
        EXPECT_EQ(Apply(f), c.status) << c.name;
        EXPECT_STREQ(KRX_LastErrorText(), KRX_ErrorText(c.status)) << c.name;
        EXPECT_FALSE(fs::exists(new_)) << c.name;
    }
}

TEST_F(ApplyTest, ShortFilesAreInvalid) {
    const Bytes whole = GoodPatch().Layout();
    // Cuts at 10, 127 and 130 bytes all count as an invalid patch, not as one that could not be
    // opened.
    for (std::size_t size : {std::size_t{10}, std::size_t{127}, std::size_t{130}}) {
        // The cast gives the iterator offset a signed type.
        fixture::WriteFile(patch_, Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
        EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), new_.c_str()), KRX_INVALID_KRX)
            << size;
    }
    EXPECT_FALSE(fs::exists(new_));
}

// A missing patch is reported before anything about OLD or NEW.
TEST_F(ApplyTest, MissingFilesAndUnwritableNew) {
    EXPECT_EQ(KRX_PatchFile((dir_ / "none.krx").c_str(), old_.c_str(), new_.c_str()),
              KRX_CANT_OPEN_KRX);
    // A missing OLD fails before NEW is created.
    EXPECT_EQ(Apply(GoodPatch(), dir_ / "no-old", new_), KRX_CANT_OPEN_OLD);
    EXPECT_FALSE(fs::exists(new_));
    // A parent that is a regular file cannot hold NEW, whoever runs the test.
    EXPECT_EQ(Apply(GoodPatch(), old_, old_ / "new.bin"), KRX_CANT_CREATE_NEW);
    // NEW naming an existing directory cannot be created either.
    EXPECT_EQ(Apply(GoodPatch(), old_, dir_.path()), KRX_CANT_CREATE_NEW);
}

// A NEW whose CRC fails the header is still left on disk with its times set, and the status
// reports it.
TEST_F(ApplyTest, CorruptResultIsKeptAndReported) {
    fixture::KrxFile f = GoodPatch();
    f.newCrc ^= 0x80;
    f.writeTime = 1300000000;
    EXPECT_EQ(Apply(f), KRX_NEW_CORRUPTED);
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    struct stat st {};
    ASSERT_EQ(stat(new_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1300000000);
}

// NEW is proven by the CRC of the bytes written only when a regular file
// took them all; a device that swallows them (a null device of this test's
// own, so no system file is touched) is read back, and its empty reading
// fails the proof.
TEST_F(ApplyTest, NewThatIsNoRegularFileIsReadBack) {
    const fs::path device = dir_ / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
    }
    EXPECT_EQ(Apply(GoodPatch(), old_, device), KRX_NEW_CORRUPTED);
    // The same fixture then applies normally to a regular NEW, which gets the whole of kNew.
    EXPECT_EQ(Apply(GoodPatch(), old_, new_), KRX_OK);
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
}

// OLD does not exist here, so NEW's match with the header must be checked before OLD is opened.
TEST_F(ApplyTest, AlreadyPatchedNeedsNoOld) {
    fixture::WriteFile(new_, kNew);
    EXPECT_EQ(Apply(GoodPatch(), dir_ / "gone", new_), KRX_ALREADY_PATCHED);
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
}

// An empty target has CRC 0; the first apply makes a zero-length NEW, and the second finds that
// file already matching.
TEST_F(ApplyTest, EmptyNewIsCreatedWhenMissingAndAlreadyPatchedWhenThere) {
    const fixture::KrxFile f = fixture::LiteralPatch(kOld, {});
    ASSERT_EQ(f.newCrc, 0u);
    EXPECT_EQ(Apply(f), KRX_OK);
    ASSERT_TRUE(fs::exists(new_));
    EXPECT_EQ(fs::file_size(new_), 0u);
    EXPECT_EQ(Apply(f), KRX_ALREADY_PATCHED);
}

// Upper case, a "." step, a hard link and a symbolic link all lead to OLD; each is refused, and
// OLD keeps its bytes.
TEST_F(ApplyTest, OneFileUnderTwoNamesIsRefusedAndKept) {
    fs::create_hard_link(old_, dir_ / "hard");
    fs::create_symlink(old_, dir_ / "soft");
    const std::string upper = (dir_ / "OLD.BIN").string();
    const std::string dotted = (dir_ / "." / "old.bin").string();
    for (const std::string& other :
         {upper, dotted, (dir_ / "hard").string(), (dir_ / "soft").string()}) {
        EXPECT_EQ(Apply(GoodPatch(), old_, other), KRX_SAME_FILE) << other;
        EXPECT_EQ(fixture::ReadFile(old_), kOld) << other;
    }
}

// With OLD already holding kNew, the already-patched check wins over the same-file refusal.
TEST_F(ApplyTest, SamePathGivesAlreadyPatchedOnceOldIsTheNewFile) {
    fixture::WriteFile(old_, kNew);
    EXPECT_EQ(Apply(GoodPatch(), old_, old_), KRX_ALREADY_PATCHED);
}

// The patch stores the CRC of the first 127 characters and is scrambled with the low byte of their
// hash, so only a password that truncates to the same 127 characters unlocks it.
TEST_F(ApplyTest, PasswordRules) {
    const std::string password(200, 'p');
    const std::string kept = password.substr(0, 127);
    fixture::KrxFile guarded = GoodPatch();
    guarded.passwordCrc = KRX_StringCrc(kept.c_str());
    fixture::Scramble(guarded, static_cast<std::uint8_t>(KRX_StringHash(kept.c_str())));

    // No password has been set yet, so the guarded patch is refused.
    EXPECT_EQ(Apply(guarded), KRX_WRONG_PASSWORD);
    KRX_SetPassword(password.c_str());  // kept as its first 127 characters
    EXPECT_EQ(Apply(guarded), KRX_OK);
    fs::remove(new_);
    EXPECT_EQ(Apply(guarded), KRX_OK);  // the password stays for later applies
    fs::remove(new_);

    EXPECT_EQ(Apply(GoodPatch()), KRX_OK);  // an unprotected file empties it
    fs::remove(new_);
    // The password was cleared by the unprotected apply, so the guarded patch is refused again.
    EXPECT_EQ(Apply(guarded), KRX_WRONG_PASSWORD);

    // A password on an unprotected file is ignored: its area reads as stored.
    KRX_SetPassword("irrelevant");
    EXPECT_EQ(Apply(GoodPatch()), KRX_OK);
}

// A 5000-byte comment must be skipped in full, so the areas after it are still found.
TEST_F(ApplyTest, LongCommentIsSkippedWhole) {
    fixture::KrxFile f = GoodPatch();
    f.comment = std::string(5000, 'c');
    EXPECT_EQ(Apply(f), KRX_OK);
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
}

// A bit area of size zero must not be reported as an allocation failure.
TEST_F(ApplyTest, EmptyBitAreaIsNotOutOfMemory) {
    const fixture::KrxFile f = fixture::MakePatch(kOld, {}, {}, 0, {});
    ASSERT_TRUE(f.bitArea.empty());
    EXPECT_EQ(Apply(f), KRX_OK);
}

namespace {

// The progress callback takes no context, so the nested call's inputs and results live in this
// global; the 99s show whether the callback ever ran.
struct Nested {
    fs::path patch, prev, next;
    int16_t status = 99;
    std::string text;
    int headResult = 99;
} nested;

// Runs inside the outer apply: a second apply, its error text, and a header read of the same
// patch.
void ApplyFromCallback() {
    nested.status = KRX_PatchFile(nested.patch.c_str(), nested.prev.c_str(), nested.next.c_str());
    nested.text = KRX_LastErrorText();
    KrxHeaderInfo info;
    nested.headResult = KRX_ReadHead(nested.patch.c_str(), &info);
}

}  // namespace

TEST_F(ApplyTest, SecondApplyFromTheCallbackIsRefusedAsBusy) {
    // The busy mark holds even when the bit area is empty.
    for (const fixture::KrxFile& f : {GoodPatch(), fixture::MakePatch(kOld, {}, {}, 1, {})}) {
        f.WriteTo(patch_);
        // Reset for each patch so the first pass's results cannot satisfy the second pass's
        // checks.
        nested = Nested{patch_, old_, dir_ / "other.bin", 99, "", 99};
        KRX_SetProgress(ApplyFromCallback, 1);
        // Removed so the second pass finds no NEW already matching the patch.
        fs::remove(new_);
        EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), new_.c_str()), KRX_OK);
        EXPECT_EQ(nested.status, KRX_BUSY);
        EXPECT_EQ(nested.text, "Can't run more than one patch in the same time!");
        EXPECT_EQ(nested.headResult, 1);
        EXPECT_STREQ(KRX_LastErrorText(), "OK!");  // the outer result replaces -1
        // The refused inner apply never creates its own NEW.
        EXPECT_FALSE(fs::exists(dir_ / "other.bin"));
    }
}

TEST(ErrorText, KnownAndUnknownCodes) {
    EXPECT_STREQ(KRX_ErrorText(-1), "Can't run more than one patch in the same time!");
    EXPECT_STREQ(KRX_ErrorText(9), "General failure: NEW file corrupted!");
    // Codes outside the known set share one text.
    for (int code : {-2, 5, 13, 32767})
        EXPECT_STREQ(KRX_ErrorText(static_cast<int16_t>(code)), "Internal error!") << code;
}

TEST_F(ApplyTest, BitAreaThatCannotBeAllocatedIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // A sparse file backs a 2 GiB bit area, so the header passes every size
    // check; a child with a 1 GiB address-space limit cannot allocate it.
    fixture::KrxFile f = fixture::MakePatch(kOld, kNew, {}, 1, {});
    f.bitAreaSize = 2u << 30;
    f.literalOffset = 0;
    f.WriteTo(patch_);
    // The sparse tail makes the file really as long as the header claims, without writing 2 GiB of
    // data.
    std::filesystem::resize_file(patch_, (2ull << 30) + 4096);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The address-space limit applies only to the child, so the test process keeps its own
        // limits.
        rlimit limit{1ull << 30, 1ull << 30};
        setrlimit(RLIMIT_AS, &limit);
        // The child's status code is carried back to the parent as its exit status.
        _exit(KRX_PatchFile(patch_.c_str(), old_.c_str(), new_.c_str()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), KRX_NO_MEMORY);
    // NEW was already created, empty, before the allocation failed.
    ASSERT_TRUE(fs::exists(new_));
    EXPECT_EQ(fs::file_size(new_), 0u);
#endif
}
