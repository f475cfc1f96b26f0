// What the encoder refuses to write, and that a refusal leaves nothing
// behind: no patch, no temporary file, an earlier patch untouched. Plus the
// in-memory proof that stands between a faulty patch and success.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "encoder.h"
#include "krx.h"
#include "krx_fixture.h"

using fixture::Bytes;
using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

// A password whose CRC-32 is 0: four bytes appended to a prefix can force
// any CRC, by walking the table steps backwards from the wanted register.
std::string PasswordWithCrcZero() {
    // Builds the standard reflected CRC-32 table. The top bytes of its 256 entries all differ,
    // which lets the backward walk below pick an entry from a register's top byte alone.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Tries the prefixes 'a' to 'z' in turn and keeps the first one whose four forced bytes hold
    // no NUL.
    for (char first = 'a'; first <= 'z'; ++first) {
        std::string text(1, first);
        std::uint8_t index[4];
        std::uint32_t reg = 0xFFFFFFFFu;  // the register whose complement is CRC 0
        // Walks the four table steps backwards from the final register 0xFFFFFFFF. The entry whose
        // top byte matches the register's top byte is the one the last step used; XOR removes it
        // and the left shift undoes the step's right shift, leaving a low byte for earlier steps
        // to fill. Indices go into index[3] down to index[0], so index[0] is the step to take
        // first.
        for (int k = 3; k >= 0; --k) {
            std::uint32_t i = 0;
            while ((table[i] >> 24) != (reg >> 24)) ++i;
            index[k] = static_cast<std::uint8_t>(i);
            reg = (reg ^ table[i]) << 8;
        }
        // The register after the prefix; KRX_StringCrc returns its complement, so ~ recovers it.
        reg = ~KRX_StringCrc(text.c_str());
        for (std::uint8_t i : index) {
            // A step uses entry (reg ^ byte) & 0xFF, so byte = (reg ^ i) & 0xFF makes it use
            // exactly entry i. After the four steps the register is 0xFFFFFFFF and the CRC is 0.
            const auto byte = static_cast<std::uint8_t>((reg ^ i) & 0xFFu);
            text += static_cast<char>(byte);
            reg = table[i] ^ (reg >> 8);
        }
        // A NUL would cut the password short at c_str(), so such a candidate moves on to the next
        // prefix.
        if (text.find('\0') == std::string::npos) return text;
    }
    // Reached only when every one of the 26 prefixes needs a NUL; the test asserts that this does
    // not happen.
    return "";
}

// Starts from zeroed fields and sets StructSize before the callback runs, so the callback can
// still overwrite it, as the case without a size does.
template <typename Set>
KrxMakeOptions Options(Set set) {
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    set(options);
    return options;
}

class EncoderRefusalTest : public ::testing::Test {
  protected:
    // Both inputs exist before every test, so each refusal is checked against a directory holding
    // exactly these two files.
    void SetUp() override {
        fixture::WriteFile(old_, ToBytes("The quick brown fox jumps over the lazy dog"));
        fixture::WriteFile(new_, ToBytes("The quick red fox jumped over the lazy cat!"));
    }
    int16_t Make(const fs::path& oldPath, const fs::path& newPath, const fs::path& patchPath,
                 const KrxMakeOptions& options = Options([](auto&) {})) {
        return KRX_MakePatch(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &options);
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

    // Declared before the paths that are built from it, so it is constructed first.
    fixture::TempDir dir_;
    fs::path old_ = dir_ / "old.bin", new_ = dir_ / "new.bin", patch_ = dir_ / "p.krx";
    // Already in sorted order, to match Listing().
    const std::vector<std::string> inputsOnly_{"new.bin", "old.bin"};
};

TEST_F(EncoderRefusalTest, OptionsThatDoNotFit) {
    // Each of the label, comment and password lengths, like block size 257, is one past the value
    // LongestTextsThatFit accepts (255, 2047, 127, 256). The name is tried only at 256.
    const std::string label(256, 'L'), name(256, 'N'), comment(2048, 'C'), longPassword(128, 'P');
    const std::string zeroCrc = PasswordWithCrcZero();
    // These checks make the CRC case test the CRC rule alone, since its short password passes on
    // length.
    ASSERT_FALSE(zeroCrc.empty());
    ASSERT_EQ(KRX_StringCrc(zeroCrc.c_str()), 0u);
    struct Case {
        const char* what;
        KrxMakeOptions options;
        int16_t status;
    };
    const Case cases[] = {
        {"block size 257", Options([](auto& o) { o.BlockSize = 257; }), KRX_MAKE_BAD_BLOCK_SIZE},
        {"label of 256 bytes", Options([&](auto& o) { o.Label = label.c_str(); }),
         KRX_MAKE_LABEL_TOO_LONG},
        {"name of 256 bytes", Options([&](auto& o) { o.Name = name.c_str(); }),
         KRX_MAKE_NAME_TOO_LONG},
        {"comment of 2048 bytes", Options([&](auto& o) { o.Comment = comment.c_str(); }),
         KRX_MAKE_COMMENT_TOO_LONG},
        {"password of 128 bytes", Options([&](auto& o) { o.Password = longPassword.c_str(); }),
         KRX_MAKE_BAD_PASSWORD},
        {"password with CRC 0", Options([&](auto& o) { o.Password = zeroCrc.c_str(); }),
         KRX_MAKE_BAD_PASSWORD},
        {"options without their size", Options([](auto& o) { o.StructSize = 0; }),
         KRX_MAKE_BAD_OPTIONS},
    };
    // Besides giving the right status, each case must leave no file in the directory but the two
    // inputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Make(old_, new_, patch_, c.options), c.status);
        EXPECT_EQ(Listing(), inputsOnly_);
    }
}

TEST_F(EncoderRefusalTest, LongestTextsThatFit) {
    // The largest lengths accepted, each one short of the refused ones in OptionsThatDoNotFit.
    const std::string label(255, 'L'), comment(2047, 'C'), password(127, 'P');
    const KrxMakeOptions options = Options([&](auto& o) {
        o.BlockSize = 256;
        o.Password = password.c_str();
        o.Label = label.c_str();
        o.Comment = comment.c_str();
    });
    ASSERT_EQ(Make(old_, new_, patch_, options), KRX_MAKE_OK);
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_EQ(std::string(info.Label), label);
    EXPECT_EQ(std::string(info.Comment), comment);
    // The patch carries a password, so the engine must be given it before applying.
    KRX_SetPassword(password.c_str());
    EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), (dir_ / "out").c_str()), KRX_OK);
}

TEST_F(EncoderRefusalTest, InputsThatCannotBeRead) {
    // This directory stays in place, so the cases below check only that no patch appears, not the
    // whole listing.
    fs::create_directory(dir_ / "adir");
    struct Case {
        const char* what;
        fs::path oldPath, newPath;
        int16_t status;
    };
    const Case cases[] = {
        {"missing OLD", dir_ / "none", new_, KRX_MAKE_CANT_READ_OLD},
        {"OLD is a directory", dir_ / "adir", new_, KRX_MAKE_CANT_READ_OLD},
        {"missing NEW", old_, dir_ / "none", KRX_MAKE_CANT_READ_NEW},
        {"NEW is a directory", old_, dir_ / "adir", KRX_MAKE_CANT_READ_NEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Make(c.oldPath, c.newPath, patch_), c.status);
        EXPECT_FALSE(fs::exists(patch_));
    }
}

TEST_F(EncoderRefusalTest, NewOfFourGibibytes) {
    // A sparse file: the size is refused before a byte of it is read.
    fs::resize_file(new_, std::uintmax_t{1} << 32);
    EXPECT_EQ(Make(old_, new_, patch_), KRX_MAKE_NEW_TOO_LARGE);
    EXPECT_EQ(Listing(), inputsOnly_);
}

TEST_F(EncoderRefusalTest, PatchOverAnInput) {
    const Bytes before = fixture::ReadFile(old_);
    // The "." component names old.bin by another spelling, so the refusal cannot rest on the two
    // path strings being equal.
    EXPECT_EQ(Make(old_, new_, dir_.path() / "." / "old.bin"), KRX_MAKE_SAME_FILE);
    EXPECT_EQ(Make(old_, new_, new_), KRX_MAKE_SAME_FILE);
    // OLD keeps its bytes, so nothing was written over it before the refusal.
    EXPECT_EQ(fixture::ReadFile(old_), before);
    EXPECT_EQ(Listing(), inputsOnly_);
}

TEST_F(EncoderRefusalTest, UnwritablePatchLeavesNothing) {
    // Root may write anywhere, so the failures come from the paths themselves.
    fixture::WriteFile(dir_ / "plain", ToBytes("x"));
    // The parent is a regular file, so no file can be created under it.
    EXPECT_EQ(Make(old_, new_, dir_ / "plain" / "p.krx"), KRX_MAKE_CANT_WRITE);
    fs::create_directory(dir_ / "taken");
    fixture::WriteFile(dir_ / "taken" / "inside", ToBytes("y"));
    // The target is a non-empty directory; the checks below confirm it stays a directory.
    EXPECT_EQ(Make(old_, new_, dir_ / "taken"), KRX_MAKE_CANT_WRITE);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new.bin", "old.bin", "plain", "taken"}));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
}

TEST_F(EncoderRefusalTest, RefusalKeepsAnEarlierPatch) {
    ASSERT_EQ(Make(old_, new_, patch_), KRX_MAKE_OK);
    // Kept for comparison after the failed second run, which must neither truncate nor replace the
    // patch.
    const Bytes earlier = fixture::ReadFile(patch_);
    EXPECT_EQ(Make(dir_ / "none", new_, patch_), KRX_MAKE_CANT_READ_OLD);
    EXPECT_EQ(fixture::ReadFile(patch_), earlier);
}

TEST(EncoderErrorText, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    // Walks every status code from OK to NO_SPACE; the set drops duplicate texts.
    for (int16_t code = KRX_MAKE_OK; code <= KRX_MAKE_NO_SPACE; ++code) {
        texts.insert(KRX_MakeErrorText(code));
    }
    // The set reaches this size only if every text differs. No code may share the fallback text
    // that an unknown code such as 99 gets.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(KRX_MAKE_NO_SPACE + 1));
    EXPECT_EQ(texts.count("Internal error!"), 0u);
    EXPECT_STREQ(KRX_MakeErrorText(99), "Internal error!");
}

// The proof refuses every image that would not rebuild NEW exactly.
TEST(VerifyPatchImage, RefusesDamagedImages) {
    const Bytes prev = ToBytes("The quick brown fox jumps over the lazy dog, again and again.");
    const Bytes next = ToBytes("The quick red fox jumped over the lazy cat, again and again!!");
    krx::EncodeSettings settings;
    settings.password = "pw";
    std::vector<std::uint8_t> image;
    ASSERT_EQ(krx::EncodePatch(prev, next, settings, image), KRX_MAKE_OK);
    // The undamaged image passes first, so each refusal below comes from its damage alone.
    ASSERT_TRUE(krx::VerifyPatchImage(image, prev, next, "pw"));

    struct Case {
        const char* what;
        void (*damage)(Bytes& image);
        const char* password;
    };
    // The wrong-password case differs from "pw" only in letter case.
    const Case cases[] = {
        {"last literal changed", [](Bytes& b) { b.back() ^= 1; }, "pw"},
        {"a bit flipped", [](Bytes& b) { b[128 + 2 * 3 + 1] ^= 0x04; }, "pw"},
        {"image cut short", [](Bytes& b) { b.pop_back(); }, "pw"},
        {"a byte too many", [](Bytes& b) { b.push_back(0); }, "pw"},
        {"block size 0", [](Bytes& b) { b[41] = b[42] = 0; }, "pw"},
        {"wrong password", [](Bytes&) {}, "PW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, leaving image whole for the next case.
        Bytes damaged = image;
        c.damage(damaged);
        EXPECT_FALSE(krx::VerifyPatchImage(damaged, prev, next, c.password));
    }
    // The image stays intact but the expected NEW differs in one bit, so the proof must compare
    // what it rebuilds with the NEW it is given.
    Bytes other = next;
    other[3] ^= 1;
    EXPECT_FALSE(krx::VerifyPatchImage(image, prev, other, "pw"));
}

}  // namespace
