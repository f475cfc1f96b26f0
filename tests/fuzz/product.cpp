// The product record a kit reads before anything else, on arbitrary bytes:
// the reader either refuses them or gives a product that is written and read
// back the same, whose length the record's head says, and that the kit's
// rules judge without failing.
#include <algorithm>
#include <cstdint>
#include <span>

#include "product.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<product::Product> product = product::Decode(bytes);
    if (!product) return 0;
    const std::optional<std::uint64_t> length = product::RecordSize(bytes);
    fuzz::Require(length.has_value() && *length <= size, "a record read says how long it is");
    const std::vector<std::uint8_t> written = product::Encode(*product);
    const std::optional<product::Product> again = product::Decode(written);
    fuzz::Require(again.has_value() && product::Encode(*again) == written,
                  "a product read is written and read back the same");
    const product::Refusal refusal = product::Fault(*product);
    fuzz::Require(refusal.subject == nullptr || refusal.problem[0] != '\0',
                  "a refusal says what is wrong");
    return 0;
}
