// Fuzz target: the Base64 reader on any text; what reads is written back in
// the padded form, which reads to the same bytes.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto bytes = ks_stream::base64_decode(text);
    if (!bytes) return 0;
    const std::string written = ks_stream::base64_encode(*bytes);
    if (written.size() % 4 != 0) __builtin_trap();
    const auto again = ks_stream::base64_decode(written);
    if (!again || *again != *bytes) __builtin_trap();
    return 0;
}
