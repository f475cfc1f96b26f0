/*
 * Builds KRX patch files in memory for tests. BitStream packs record kinds and values into the bit
 * area, least significant bit first. KrxFile::Layout writes the 128-byte header at fixed offsets,
 * then appends the four texts, the bit area and the literals in that order. MakePatch and
 * LiteralPatch fill a KrxFile from an OLD and NEW pair. Scramble XORs the stored bit area
 * afterwards, and ReadFile and WriteFile move the bytes to and from disk.
 */
#include "krx_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The register starts all ones, takes each byte into its low bits, shifts eight times folding in
// the polynomial whenever a 1 is shifted out, and is inverted at the end; an empty input therefore
// gives 0.
std::uint32_t ReferenceCrc(const Bytes& data) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        reg ^= byte;
        for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return ~reg;
}

void BitStream::Put(unsigned bit) {
    // A new zero byte is appended whenever the bit count is a multiple of 8, so the ninth bit
    // (count_ 8) starts byte 1 at its bit 0.
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 1u << (count_ % 8));
    ++count_;
}

void BitStream::Value(std::uint32_t value, int bits) {
    for (int k = 0; k < bits; ++k) Put((value >> k) & 1u);
}

void BitStream::Kind(unsigned kind) {
    // The two-bit kind goes high bit first: kind 2 puts 1 then 0, and kind 3 puts 1 then 1.
    Put(kind >> 1);
    Put(kind & 1u);
}

void BitStream::Replace(std::initializer_list<unsigned> keepBits) {
    // A replace record is kind 1 followed by one bit per keep flag, in the order given; the number
    // of flags is not written.
    Kind(1);
    for (unsigned bit : keepBits) Put(bit);
}

void BitStream::Jump(std::uint32_t offset) {
    Kind(2);
    // The offset takes exactly 24 bits, so any bits above them are dropped.
    Value(offset, 24);
}

namespace {

// These store little-endian into a buffer that is already long enough, as Layout's 128-byte header
// is; indexing does not grow the vector.
void Put8(Bytes& b, std::size_t at, std::uint8_t v) {
    b[at] = v;
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes KrxFile::Layout() const {
    // Offset just past the texts: 128 header bytes plus the four text lengths, e.g. 128 + 5 + 9 +
    // 5 + 9 = 156 for the texts the patch info test sets.
    const std::uint32_t textsEnd = static_cast<std::uint32_t>(128 + label.size() + name1.size() +
                                                              name2.size() + comment.size());
    // Left unset, bitAreaSize and literalOffset come from the real contents; setting either writes
    // a header that disagrees with the bytes after it.
    const std::uint32_t areaSize = bitAreaSize.value_or(static_cast<std::uint32_t>(bitArea.size()));
    Bytes b(128, 0);
    std::copy(magic.begin(), magic.end(), b.begin());
    std::copy(version.begin(), version.end(), b.begin() + 4);
    Put8(b, 10, static_cast<std::uint8_t>(label.size()));
    Put32(b, 11, oldCrc);
    Put32(b, 15, aux1);
    Put8(b, 19, static_cast<std::uint8_t>(name1.size()));
    Put32(b, 20, accessTime);
    Put32(b, 24, spareTime);
    Put32(b, 28, writeTime);
    Put32(b, 32, newCrc);
    Put32(b, 36, aux2);
    Put8(b, 40, static_cast<std::uint8_t>(name2.size()));
    Put16(b, 41, blockSize);
    Put32(b, 43, newSize);
    Put32(b, 47, areaSize);
    Put32(b, 51, blockCount);
    // By default the literals start right after the texts and the bit area, which matches the
    // append order below.
    Put32(b, 55, literalOffset.value_or(textsEnd + static_cast<std::uint32_t>(bitArea.size())));
    Put16(b, 59, static_cast<std::uint16_t>(comment.size()));
    Put32(b, 61, passwordCrc);
    Put32(b, 65, aux3);
    Put8(b, 69, auxByte);
    // At most 58 creator bytes go to offsets 70 to 127, so a longer text is cut and a shorter one
    // keeps zero padding up to the end of the header.
    std::copy(creator.begin(), creator.begin() + std::min<std::size_t>(creator.size(), 58),
              b.begin() + 70);
    // The texts follow the header as label, name1, name2, comment, with no terminators, so a
    // reader finds each one only through the lengths stored above.
    for (const std::string* text : {&label, &name1, &name2, &comment})
        b.insert(b.end(), text->begin(), text->end());
    b.insert(b.end(), bitArea.begin(), bitArea.end());
    b.insert(b.end(), literals.begin(), literals.end());
    return b;
}

void KrxFile::WriteTo(const std::filesystem::path& path) const {
    WriteFile(path, Layout());
}

KrxFile MakePatch(const Bytes& prev, const Bytes& next, const BitStream& bits,
                  std::uint32_t blockCount, Bytes literals, std::uint16_t blockSize) {
    KrxFile f;
    // The CRCs and the size are computed from the actual data, so the header matches prev and next
    // whatever records the caller passes.
    f.oldCrc = ReferenceCrc(prev);
    f.newCrc = ReferenceCrc(next);
    f.newSize = static_cast<std::uint32_t>(next.size());
    f.blockSize = blockSize;
    f.blockCount = blockCount;
    f.bitArea = bits.bytes();
    f.literals = std::move(literals);
    f.name1 = f.name2 = "NEW.BIN";
    return f;
}

KrxFile LiteralPatch(const Bytes& prev, const Bytes& next, std::uint16_t blockSize) {
    BitStream bits;
    std::uint32_t blocks = 0;
    // One literal record per block of NEW, counting a partial last block: 10 bytes at block size 4
    // gives 3 records, and an empty NEW gives none.
    for (std::size_t done = 0; done < next.size(); done += blockSize, ++blocks) bits.Literal();
    bits.Copy();  // the final empty record
    // The block count includes the closing copy record, so 10 bytes at block size 4 gives 4, and
    // all of next serves as the literal bytes.
    return MakePatch(prev, next, bits, blocks + 1, next, blockSize);
}

void Scramble(KrxFile& file, std::uint8_t key) {
    // Only the bit area is XORed, with the one key byte; scrambling twice with the same key
    // restores it.
    for (std::uint8_t& byte : file.bitArea) byte ^= key;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream-buffer iterators read every byte unformatted until end of file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // The stream state is checked once after the write, so a failed open and a failed write raise
    // the same error.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace fixture
