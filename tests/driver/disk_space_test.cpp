// The free-space check: the strict rule (5 MiB for the demo's product) and a
// volume that cannot be queried.
#include <gtest/gtest.h>

#include "console_capture.h"
#include "disk_space.h"

namespace {

// 5 << 20 is 5,242,880 bytes; the cases below sit on this bound and just past it.
constexpr std::uint64_t kDemoFreeSpace = 5u << 20;

struct FreeSpaceCase {
    ULONG sectorsPerUnit;
    ULONG unitsAvailable;
    USHORT bytesPerSector;
    int enough;
};

TEST(FreeSpace, MoreThanFiveMebibytesStrictlyIsEnough) {
    // Free bytes are sectors per unit × units × bytes per sector, and only a total above the bound
    // is enough: 1 × 1280 × 4096 and 8 × 1280 × 512 both land exactly on it.
    const FreeSpaceCase cases[] = {
        {1, 1280, 4096, 0},                   // exactly 5,242,880 bytes
        {1, 5242881, 1, 1},                   // one byte more
        {8, 1280, 512, 0},                    // 5,242,880 again, split differently
        {0, 0, 0, 0},                         // nothing free
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 1},  // no overflow however large
    };
    for (const FreeSpaceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.sectorsPerUnit << " x " << c.unitsAvailable << " x " << c.bytesPerSector);
        FSALLOCATE alloc{};
        alloc.cSectorUnit = c.sectorsPerUnit;
        alloc.cUnitAvail = c.unitsAvailable;
        alloc.cbSector = c.bytesPerSector;
        EXPECT_EQ(EnoughFreeSpace(FreeBytes(alloc), kDemoFreeSpace), c.enough);
    }
    // The zeros fill the two fields that are not multiplied; the product, about 1.2e24, lies far
    // beyond 64 bits and is expected without wrapping.
    EXPECT_DOUBLE_EQ(FreeBytes({0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFF}),
                     4294967295.0 * 4294967295.0 * 65535.0);
}

TEST(FreeSpace, AVolumeWithRoomPassesSilently) {
    ScratchDir dir;
    ConsoleCapture console;
    EXPECT_EQ(CheckDiskSpace(dir.path().c_str(), kDemoFreeSpace), 1);
    EXPECT_EQ(console.Text(), "");
}

// A missing path makes the query fail with error 3; CheckDiskSpace prints that and returns 0, the
// same as too little space.
TEST(FreeSpace, AVolumeThatCannotBeQueriedIsReportedAndCountsAsFull) {
    ScratchDir dir;
    ConsoleCapture console;
    EXPECT_EQ(CheckDiskSpace((dir / "gone/away").c_str(), kDemoFreeSpace), 0);
    EXPECT_EQ(console.Text(), "Error.  DosQueryFSInfo() returned error 3 for drive 0\n");
}

}  // namespace
