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
    product::Product p = Vantrel();
    p.module.clear();
    p.targets.push_back({77, std::string("with blanks and 'quotes' .bin")});
    const std::vector<std::uint8_t> record = product::Encode(p);
    EXPECT_EQ(product::RecordSize(record), record.size());
    std::vector<std::uint8_t> followed = record;
    followed.insert(followed.end(), {1, 2, 3});
    const std::optional<product::Product> back = product::Decode(followed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(product::Encode(*back), record);
}

TEST(ProductRecord, DamageAnywhereIsRefused) {
    const std::vector<std::uint8_t> record = product::Encode(Vantrel());
    for (std::size_t at = 0; at < record.size(); at += 7) {
        std::vector<std::uint8_t> flipped = record;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(product::Decode(flipped).has_value()) << "byte " << at;
    }
    EXPECT_FALSE(product::Decode(std::span(record).first(record.size() - 1)).has_value());
    // A head that claims more than any record may be is refused before
    // anything is read or sized for it.
    std::vector<std::uint8_t> head(record.begin(), record.begin() + product::kHeadSize);
    head[8] = head[9] = head[10] = head[11] = 0xff;
    EXPECT_FALSE(product::RecordSize(head).has_value());
}

// What the kit says of a product it must not follow.
struct Hostile {
    const char* what;
    std::function<void(product::Product&)> change;
    std::string said;  // subject, value and problem
};

TEST(ProductRecord, TheKitRefusesAProductThatWouldLeadItAstray) {
    const auto file = [](const char* name) {
        return [name](product::Product& p) { p.targets[3].name = name; };
    };
    const Hostile cases[] = {
        {"a parent directory", file("../VTRLMD03.DLL"),
         "the file '../VTRLMD03.DLL' is not a name in the installation's directory"},
        {"an absolute path", file("/etc/passwd"),
         "the file '/etc/passwd' is not a name in the installation's directory"},
        {"a subdirectory", file("bin/VTRLMD03.DLL"),
         "the file 'bin/VTRLMD03.DLL' is not a name in the installation's directory"},
        {"the directory itself", file("."),
         "the file '.' is not a name in the installation's directory"},
        {"an empty name", file(""), "the file '' is not a name in the installation's directory"},
        {"a line end", file("VTRLMD03.DLL\r\nDEL *"),
         "the file 'VTRLMD03.DLL\r\nDEL *' is not a name in the installation's directory"},
        {"a name given twice", file("VTRLMD00.DLL"),
         "the file 'VTRLMD00.DLL' is named twice, or is one of the kit's own"},
        {"the batch file", file("TREVIK1.CMD"),
         "the file 'TREVIK1.CMD' is named twice, or is one of the kit's own"},
        {"the log", [](product::Product& p) { p.scripts[0].name = "Trevik.Log"; },
         "the file 'Trevik.Log' is named twice, or is one of the kit's own"},
        {"a shared resource", [](product::Product& p) { p.scripts[0].id = p.targets[0].id; },
         "the file 'script1.cmd' has no resource of its own"},
        {"a work directory elsewhere", [](product::Product& p) { p.kit = "../elsewhere"; },
         "the work directory '../elsewhere' is not a short name in one directory"},
        {"a level that is a path", [](product::Product& p) { p.level = "1/../../x"; },
         "the level '1/../../x' is not letters and digits"},
    };
    ScratchDir dir;
    std::vector<std::uint8_t> program;
    pack::Problem problem;
    ASSERT_TRUE(pack::ReadProgram(BuiltProgram("trevik"), program, problem)) << problem.reason;
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        product::Product p = Vantrel();
        c.change(p);
        const std::string kit = dir / "kit";
        ASSERT_TRUE(pack::WriteKit(program,
                                   {{pack::kProductType, product::kResourceId, product::Encode(p)}},
                                   kit, problem))
            << problem.reason;
        const ProgramResult run = RunProgram(kit, {"/U"}, dir.path().string() + "\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "\nFatal error.  The trevik file '" + fs::canonical(kit).string() +
                               "' cannot be followed: " + c.said + ".\nNo files updated.\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
