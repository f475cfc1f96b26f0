// Damaged patch files, made by flipping and cutting bytes of valid ones: the
// apply must end with one of its statuses and never read or write outside a
// buffer (the sanitizer build checks that), whatever the file says.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "krx.h"
#include "krx_fixture.h"
#include "old_paths.h"

using fixture::BitStream;
using fixture::Bytes;

namespace {

// A patch that uses every kind of record, with a password or without.
Bytes MixedPatch(const Bytes& prev, Bytes& next, bool protect) {
    BitStream bits;
    bits.Copy();                 // prev[0..4)
    bits.Replace({1, 0, 1, 0});  // prev[4..8) with two bytes replaced
    bits.Jump(2);                // prev[2..6)
    bits.Literal();              // four literal bytes
    bits.Copy();                 // prev[6..10)
    bits.Copy();                 // final empty record
    next = {prev[0], prev[1], prev[2], prev[3], prev[4], 'r', prev[6], 's',     prev[2], prev[3],
            prev[4], prev[5], 'w',     'x',     'y',     'z', prev[6], prev[7], prev[8], prev[9]};
    fixture::KrxFile f = fixture::MakePatch(prev, next, bits, 6, fixture::ToBytes("rswxyz"));
    if (protect) {
        f.passwordCrc = KRX_StringCrc("pw");
        fixture::Scramble(f, static_cast<std::uint8_t>(KRX_StringHash("pw")));
    }
    return f.Layout();
}

class DamagedPatch : public fixture::OldPathTest {};

INSTANTIATE_TEST_SUITE_P(, DamagedPatch, fixture::kBothOldPaths, fixture::OldPathName);

}  // namespace

TEST_P(DamagedPatch, EveryMutationEndsInAStatus) {
    const Bytes prev = fixture::ToBytes("0123456789abcdef");
    fixture::TempDir dir;
    fixture::WriteFile(dir / "old", prev);
    const std::set<int> allowed = {KRX_OK,
                                   KRX_NO_MEMORY,
                                   KRX_INVALID_KRX,
                                   KRX_BAD_VERSION,
                                   KRX_INCORRECT_OLD,
                                   KRX_NEW_CORRUPTED,
                                   KRX_ALREADY_PATCHED,
                                   KRX_WRONG_PASSWORD};
    std::mt19937 rng(20261212);
    int applied = 0;
    for (bool protect : {false, true}) {
        Bytes next;
        const Bytes good = MixedPatch(prev, next, protect);
        KRX_SetPassword(protect ? "pw" : "");
        for (int round = 0; round < 400; ++round) {
            Bytes bad = good;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
            }
            if (rng() % 4 == 0) bad.resize(rng() % bad.size());
            fixture::WriteFile(dir / "p.krx", bad);
            std::filesystem::remove(dir / "new");
            if (protect) KRX_SetPassword("pw");
            const int16_t status = KRX_PatchFile((dir / "p.krx").c_str(), (dir / "old").c_str(),
                                                 (dir / "new").c_str());
            ASSERT_TRUE(allowed.count(status)) << "round " << round << ": status " << status;
            if (status == KRX_OK) {
                ++applied;
                EXPECT_EQ(fixture::ReferenceCrc(fixture::ReadFile(dir / "new")),
                          fixture::ReferenceCrc(next))
                    << "round " << round;
            }
        }
    }
    // Flips that land in unread bytes (creator text, opaque words) still apply.
    EXPECT_GT(applied, 0);
    KRX_SetPassword("");
}
