// The buffered reader behind OLD files too large to hold in memory and the
// literal area: reads across refills and seeks in and out of the buffer.
#include <gtest/gtest.h>

#include <numeric>

#include "buffered_io.h"
#include "file.h"
#include "krx_fixture.h"
#include "old_input.h"

namespace {

// Each byte equals its offset modulo 256, so a read from the wrong place shows up as wrong values.
// For n = 100 there is no wraparound, and byte k is simply k.
fixture::Bytes Counting(std::size_t n) {
    fixture::Bytes data(n);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    return data;
}

}  // namespace

TEST(BufferedIo, ReaderAndMemoryReaderAgreeOnReadsAndSeeks) {
    const fixture::Bytes data = Counting(100);
    fixture::TempDir dir;
    fixture::WriteFile(dir / "data", data);
    krx::File file = krx::File::Open((dir / "data").c_str(), "rb");
    ASSERT_TRUE(file);
    krx::BufferedReader stream(file.get(), 7);  // tiny, so every step crosses a refill
    // The in-memory reader over the same bytes is the reference that each step of the buffered
    // reader is compared against.
    krx::MemoryReader memory(data);

    struct Step {
        long seek;  // -1: read on from where the last step stopped
        std::size_t count;
    };
    // Traced: two reads go on from 0 to 10, then a seek back to 3. At 90, only 10 of the 20 bytes
    // exist. The read after that starts at the end. At 200, the seek is past the end. Every short
    // count must match the reference.
    const Step steps[] = {{-1, 5}, {-1, 5},  {3, 4}, {90, 20}, {-1, 3},
                          {95, 2}, {20, 30}, {6, 1}, {200, 4}};
    for (const Step& step : steps) {
        if (step.seek >= 0) {
            stream.Seek(static_cast<std::uint64_t>(step.seek));
            memory.Seek(static_cast<std::uint64_t>(step.seek));
        }
        // Both buffers start as 0xEE, so the tails that a short read leaves untouched compare
        // equal, and any stray write shows up.
        fixture::Bytes fromStream(step.count, 0xEE), fromMemory(step.count, 0xEE);
        const std::size_t gotStream = stream.Read(fromStream.data(), step.count);
        const std::size_t gotMemory = memory.Read(fromMemory.data(), step.count);
        EXPECT_EQ(gotStream, gotMemory) << "seek " << step.seek;
        EXPECT_EQ(fromStream, fromMemory) << "seek " << step.seek;
        // This check runs only when the whole read lies inside the data. For example, 95 + 2 = 97
        // is checked, while 90 + 20 and 200 + 4 are skipped.
        if (step.seek >= 0 && static_cast<std::size_t>(step.seek) + step.count <= data.size()) {
            EXPECT_EQ(fromStream[0], data[static_cast<std::size_t>(step.seek)]);
        }
    }
}

TEST(BufferedIo, WriterKeepsOrderAcrossFlushes) {
    fixture::TempDir dir;
    const fixture::Bytes data = Counting(50);
    {
        krx::File file = krx::File::Open((dir / "out").c_str(), "wb");
        krx::BufferedWriter writer(file.get(), 8);
        // Chunks of 3 against a buffer of 8 keep landing across a flush. The last chunk, at 48, is
        // cut to 2 bytes so that the total stays at 50.
        for (std::size_t at = 0; at < data.size(); at += 3) {
            const std::size_t n = std::min<std::size_t>(3, data.size() - at);
            std::copy_n(data.begin() + static_cast<long>(at), n, writer.Reserve(n));
            writer.Commit(n);
        }
    }
    EXPECT_EQ(fixture::ReadFile(dir / "out"), data);
}
