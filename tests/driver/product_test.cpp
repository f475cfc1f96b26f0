// The product a kit carries: its record read back as written, refused when
// damaged, and a product that would lead the kit astray refused by the kit
// itself, whatever trevik-pack would have said, before it asks anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kit_fixture.h"
#include "kit_store.h"
#include "product.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(ProductRecord, ReadsBackAsWrittenAndSaysHowLongItIs) {
    // Clearing module checks that an empty string survives the round trip.
    product::Product p = Vantrel();
    p.module.clear();
    // The added targets cover a name with blanks and quotes, a file that becomes nothing, a link
    // that stays a link with old and new targets, and a new file with mode 04755.
    p.targets.push_back({77, std::string("with blanks and 'quotes' .bin")});
    p.targets.push_back({0, "lib/gone.so", product::Entry::kFile, product::Entry::kNothing,
                         product::kKeepMode, 0xdeadbeef});
    p.targets.push_back({0, "lib/libx.so", product::Entry::kLink, product::Entry::kLink, 0755, 0,
                         "libx.so.1", "libx.so.2"});
    p.targets.push_back(
        {78, "share/new dir/a.txt", product::Entry::kNothing, product::Entry::kFile, 04755});
    p.patchNames = product::PatchNames::kWhole;
    const std::vector<std::uint8_t> record = product::Encode(p);
    // RecordSize must give the record's length from its bytes alone.
    EXPECT_EQ(product::RecordSize(record), record.size());
    std::vector<std::uint8_t> followed = record;
    // Three stray bytes after the record must be ignored. Re-encoding what was decoded must give
    // the same bytes, which shows every field survived.
    followed.insert(followed.end(), {1, 2, 3});
    const std::optional<product::Product> back = product::Decode(followed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(product::Encode(*back), record);
}

TEST(ProductRecord, DamageAnywhereIsRefused) {
    const std::vector<std::uint8_t> record = product::Encode(Vantrel());
    // This flips bit 0x10 in every seventh byte, one at a time. Each single change must make
    // Decode fail, so no stretch of the record goes unchecked.
    for (std::size_t at = 0; at < record.size(); at += 7) {
        std::vector<std::uint8_t> flipped = record;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(product::Decode(flipped).has_value()) << "byte " << at;
    }
    // A record one byte short is refused too.
    EXPECT_FALSE(product::Decode(std::span(record).first(record.size() - 1)).has_value());
    // A head that claims more than any record may be is refused before
    // anything is read or sized for it.
    std::vector<std::uint8_t> head(record.begin(), record.begin() + product::kHeadSize);
    head[8] = head[9] = head[10] = head[11] = 0xff;
    EXPECT_FALSE(product::RecordSize(head).has_value());
}

// What the kit says of a product it must not follow.
struct Hostile {
    // This is the label shown by SCOPED_TRACE when a case fails.
    const char* what;
    // This changes one field of a valid product, so that each case carries exactly one flaw.
    std::function<void(product::Product&)> change;
    std::string said;  // subject, value and problem
};

TEST(ProductRecord, TheKitRefusesAProductThatWouldLeadItAstray) {
    // The messages below show that targets[3] is VTRLMD03.DLL; each file case renames it.
    const auto file = [](const char* name) {
        return [name](product::Product& p) { p.targets[3].name = name; };
    };
    // This makes targets[0], VTRLMD00.DLL, into a link to /etc with id 0, so it carries no
    // resource. The two link cases start from this valid link.
    const auto link = [](product::Product& p) {
        p.targets[0].after = product::Entry::kLink;
        p.targets[0].newLink = "/etc";
        p.targets[0].id = 0;
    };
    const Hostile cases[] = {
        {"a parent directory", file("../VTRLMD03.DLL"),
         "the file '../VTRLMD03.DLL' is not a path inside the installation"},
        {"a parent directory further down", file("bin/../../VTRLMD03.DLL"),
         "the file 'bin/../../VTRLMD03.DLL' is not a path inside the installation"},
        {"an absolute path", file("/etc/passwd"),
         "the file '/etc/passwd' is not a path inside the installation"},
        {"a backslash", file("..\\VTRLMD03.DLL"),
         "the file '..\\VTRLMD03.DLL' is not a path inside the installation"},
        {"an empty directory name", file("bin//VTRLMD03.DLL"),
         "the file 'bin//VTRLMD03.DLL' is not a path inside the installation"},
        {"the directory itself", file("."), "the file '.' is not a path inside the installation"},
        {"an empty name", file(""), "the file '' is not a path inside the installation"},
        {"a line end", file("VTRLMD03.DLL\r\nDEL *"),
         "the file 'VTRLMD03.DLL\r\nDEL *' is not a path inside the installation"},
        {"a name given twice", file("VTRLMD00.DLL"),
         "the file 'VTRLMD00.DLL' is named twice, or is one of the kit's own"},
        {"the batch file", file("TREVIK1.CMD"),
         "the file 'TREVIK1.CMD' is named twice, or is one of the kit's own"},
        {"into the work directory", file("Trevik15.1/PATCHED/VTRLMD03.DLL"),
         "the file 'Trevik15.1/PATCHED/VTRLMD03.DLL' is named twice, or is one of the kit's own"},
        {"the log", [](product::Product& p) { p.scripts[0].name = "Trevik.Log"; },
         "the file 'Trevik.Log' is named twice, or is one of the kit's own"},
        {"a script in a directory", [](product::Product& p) { p.scripts[0].name = "bin/x.cmd"; },
         "the file 'bin/x.cmd' is not a name in the installation's directory"},
        {"a shared resource", [](product::Product& p) { p.scripts[0].id = p.targets[0].id; },
         "the file 'script1.cmd' has no resource of its own"},
        {"below a link the kit makes",
         [&](product::Product& p) {
             link(p);
             // VTRLMD00.DLL is now a link the kit makes, so a file below it would be written
             // through that link.
             p.targets[3].name = "VTRLMD00.DLL/passwd";
         },
         "the file 'VTRLMD00.DLL/passwd' lies below a file or link of the kit"},
        {"a link without a target",
         [&](product::Product& p) {
             link(p);
             // With its target cleared, the link case fails as having no target.
             p.targets[0].newLink.clear();
         },
         "the file 'VTRLMD00.DLL' is a link without a target, or has one it is not"},
        {"a removed file with a patch",
         [](product::Product& p) { p.targets[3].after = product::Entry::kNothing; },
         "the file 'VTRLMD03.DLL' has no resource of its own, or one it has no use for"},
        {"a patch file that is another file", file("VTRLMD00.PAT"),
         "the file 'VTRLMD00.DLL' has a patch file that is another's, or another file"},
        {"a work directory elsewhere", [](product::Product& p) { p.kit = "../elsewhere"; },
         "the work directory '../elsewhere' is not a short name in one directory"},
        {"a level that is a path", [](product::Product& p) { p.level = "1/../../x"; },
         "the level '1/../../x' is not letters and digits"},
    };
    // All cases share one directory; each case overwrites the kit at dir/kit.
    ScratchDir dir;
    std::vector<std::uint8_t> program;
    pack::Problem problem;
    // The built trevik program is read once, and each case packs it afresh with its own product.
    ASSERT_TRUE(pack::ReadProgram(BuiltProgram("trevik"), program, problem)) << problem.reason;
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        product::Product p = Vantrel();
        c.change(p);
        const std::string kit = dir / "kit";
        // The kit is written with the product resource alone, straight from the encoded record, so
        // only the kit's own checks can refuse it.
        ASSERT_TRUE(pack::WriteKit(program,
                                   {{pack::kProductType, product::kResourceId, product::Encode(p)}},
                                   kit, problem))
            << problem.reason;
        // /U skips the question, and the typed line names the scratch directory as the
        // installation.
        const ProgramResult run = RunProgram(kit, {"/U"}, dir.path().string() + "\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "\nFatal error.  The trevik file '" + fs::canonical(kit).string() +
                               "' cannot be followed: " + c.said + ".\nNo files updated.\n");
        // The directory still holds only the kit: the refusal came before anything was created.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
