// trevik-pack --list on a store of many entries: every patch's row carries
// the sizes of its own note, wherever in the directory that note lies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit_contents.h"
#include "krx_fixture.h"
#include "payload_store.h"

namespace {

// Patches whose notes follow them all, in the reverse order: a lookup that
// paired rows with notes by position, or lost its place, shows at once.
constexpr std::uint32_t kPatches = 50000;
constexpr std::uint32_t kFirstId = 5000;  // past the product's tables: FILE is "-"

std::vector<std::uint8_t> LittleEndian64(std::uint64_t a, std::uint64_t b) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint64_t v : {a, b}) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return bytes;
}

pack::Resource Patch(std::uint32_t id) {
    fixture::KrxFile f;
    f.newSize = id * 3;
    return {pack::kPayloadType, id, f.Layout()};
}

// A line of the table, in ListKit's format.
std::string Line(const std::vector<std::string>& cells) {
    char line[256];
    std::snprintf(line, sizeof line, "%6s  %10s  %10s  %-8s  %-12s  %10s  %10s\n", cells[0].c_str(),
                  cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str(),
                  cells[5].c_str(), cells[6].c_str());
    return line;
}

std::string Row(const pack::Resource& r, const std::string& file, const std::string& oldSize,
                const std::string& newSize) {
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x",
                  static_cast<unsigned>(payload::Checksum(r.bytes)));
    const std::string size = std::to_string(r.bytes.size());
    return Line({std::to_string(r.id), size, size, checksum, file, oldSize, newSize});
}

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

}  // namespace

TEST(PackList, EveryPatchOfALargeStoreGetsTheSizesOfItsOwnNote) {
    std::vector<pack::Resource> resources;
    for (std::uint32_t i = 0; i < kPatches; ++i) resources.push_back(Patch(kFirstId + i));
    // Besides: a patch without a note, a note of the wrong size, a resource
    // that is no patch (its note is never read), and a target file's patch.
    const std::uint32_t unnoted = kFirstId + kPatches, badNote = unnoted + 1, plain = unnoted + 2;
    const product::Product vantrel = pack::VantrelProduct();
    const std::uint32_t target = static_cast<std::uint32_t>(vantrel.targets[0].id);
    resources.push_back(Patch(unnoted));
    resources.push_back(Patch(badNote));
    resources.push_back({pack::kPayloadType, plain, {'t', 'e', 'x', 't'}});
    resources.push_back(Patch(target));
    for (std::uint32_t i = kPatches; i-- > 0;) {
        const std::uint32_t id = kFirstId + i;
        resources.push_back({pack::kPatchNoteType, id, LittleEndian64(id * 7, id * 3)});
    }
    resources.push_back({pack::kPatchNoteType, badNote, {1, 2, 3}});
    resources.push_back({pack::kPatchNoteType, plain, LittleEndian64(1, 2)});
    resources.push_back({pack::kPatchNoteType, target, LittleEndian64(42, target * 3)});
    // The product's record names the rows; it is no row of its own.
    resources.push_back({pack::kProductType, product::kResourceId, product::Encode(vantrel)});

    fixture::TempDir dir;
    pack::Problem problem;
    ASSERT_TRUE(pack::WriteKit({'M', 'Z'}, resources, dir / "kit", problem)) << problem.reason;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(pack::ListKit(dir / "kit", out), 0);
    const std::string listing = ReadAll(out);
    std::fclose(out);

    std::string expected = Line({"ID", "SIZE", "STORED", "CRC-32", "FILE", "OLD SIZE", "NEW SIZE"});
    for (std::uint32_t i = 0; i < kPatches; ++i) {
        const std::uint32_t id = kFirstId + i;
        expected += Row(resources[i], "-", std::to_string(id * 7), std::to_string(id * 3));
    }
    expected += Row(resources[kPatches], "-", "?", std::to_string(unnoted * 3));
    expected += Row(resources[kPatches + 1], "-", "?", std::to_string(badNote * 3));
    expected += Row(resources[kPatches + 2], "-", "-", "-");
    expected +=
        Row(resources[kPatches + 3], vantrel.targets[0].name, "42", std::to_string(target * 3));
    EXPECT_EQ(listing, expected);
}
