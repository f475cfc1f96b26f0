/*
 * Makes OLD and NEW byte buffers from seeds and applies edits to copies of them, and Pairs
 * combines these into a fixed list of named pairs. Each generator seeds its own std::mt19937, so
 * the same arguments always give the same bytes. The edit helpers take their data by value and
 * return the edited copy, which lets them nest, as Move does with Erase and then Insert.
 */
#include "pair_kinds.h"

#include <random>
#include <string_view>

namespace pairs {

Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    // Each 32-bit draw fills four bytes, low byte first, and the last draw is cut short when n is
    // not a multiple of 4: n = 6 uses two draws and keeps 2 bytes of the second.
    for (std::size_t at = 0; at < n; at += 4) {
        const auto word = static_cast<std::uint32_t>(gen());
        for (std::size_t k = 0; k < 4 && at + k < n; ++k) {
            out[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    return out;
}

Bytes Words(std::size_t n, std::uint32_t seed) {
    static const char* kWords[] = {"alpha ",    "beta ", "gamma ", "delta\n",
                                   "kernel32 ", "0x1f ", "call "};
    std::mt19937 gen(seed);
    Bytes out;
    // Whole words are appended until there are at least n bytes, and the resize then cuts the last
    // word to exactly n.
    while (out.size() < n) {
        const std::string_view w = kWords[gen() % std::size(kWords)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

Bytes WithAddresses(std::size_t n, std::uint32_t seed, std::uint32_t shift) {
    Bytes out = Random(n, seed);
    // Addresses sit at offsets 0, 16, 32 and so on, each one 0x00400000 plus eight times its
    // offset plus shift; offset 16 with shift 0x40 gives 0x004000C0. The loop stops before an
    // address that would not fit whole.
    for (std::size_t at = 0; at + 4 <= n; at += 16) {
        const std::uint32_t address = 0x00400000u + static_cast<std::uint32_t>(at) * 8 + shift;
        for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(address >> (8 * k));
    }
    return out;
}

Bytes Insert(Bytes data, std::size_t at, const Bytes& piece) {
    // at runs from 0 to data.size(); at the end the piece is appended, as the NEW longer pair does
    // at 20000.
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
    return data;
}

Bytes Erase(Bytes data, std::size_t at, std::size_t n) {
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
    data.erase(first, first + static_cast<std::ptrdiff_t>(n));
    return data;
}

Bytes Scatter(Bytes data, std::size_t every, std::uint32_t seed) {
    std::mt19937 gen(seed);
    // The first change falls at every / 2 and the gaps then vary from every - 3 to every + 3, so
    // with every = 40 they run from 37 to 43.
    for (std::size_t at = every / 2; at < data.size(); at += every - 3 + gen() % 7)
        data[at] ^= 0x5A;
    return data;
}

Bytes Move(const Bytes& data, std::size_t from, std::size_t n, std::size_t to) {
    const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(from),
                      data.begin() + static_cast<std::ptrdiff_t>(from + n));
    // The piece is copied out first because Erase returns data without it.
    return Insert(Erase(data, from, n), to, piece);
}

std::vector<Pair> Pairs() {
    // Seeds 1 and 2 fix the two bases that most pairs edit, so each call returns the same list.
    const Bytes base = Random(20000, 1);
    const Bytes text = Words(24000, 2);
    // Inner edits run first, so in the text-lines pair the insert at 15007 lands before the one at
    // 5003 shifts the later bytes, and in the NEW longer pair base is appended at its end before
    // five random bytes go in front.
    return {
        {"identical", base, base},
        {"unrelated", base, Random(17000, 3)},
        {"empty OLD", {}, base},
        {"empty NEW", base, {}},
        {"both empty", {}, {}},
        {"one byte inserted", base, Insert(base, 7001, {0xAB})},
        {"three bytes inserted", base, Insert(base, 9999, {1, 2, 3})},
        {"a block inserted", base, Insert(base, 4000, {9, 8, 7, 6})},
        {"long insertion", text, Insert(text, 12001, Random(3001, 4))},
        {"lines inserted in text", text,
         Insert(Insert(text, 15007, Words(301, 9)), 5003, fixture::ToBytes("a new line\n"))},
        {"deletion", base, Erase(base, 5003, 777)},
        {"moved ranges", text, Move(Move(text, 2000, 3000, 15000), 18000, 1500, 100)},
        {"scattered changes", base, Scatter(base, 40, 5)},
        {"shifted addresses", WithAddresses(20000, 6, 0),
         Insert(WithAddresses(20000, 6, 0x40), 10000, Random(13, 7))},
        {"NEW shorter", text, Bytes(text.begin() + 3000, text.begin() + 9000)},
        {"NEW longer", base, Insert(Insert(base, 20000, base), 0, Random(5, 8))},
        {"tiny", fixture::ToBytes("ABCDEFGH"), fixture::ToBytes("AxCDABCDyz")},
    };
}

}  // namespace pairs
