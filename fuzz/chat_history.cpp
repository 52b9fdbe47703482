// Fuzz target: chat history files; reading never crashes, and what reads
// is written back to a text that reads the same.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/chat_history/history.hpp"

namespace history = ks_formats::chat_history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto entries = history::read_history(text);
    if (!entries) return 0;
    const std::string written = history::write_history(*entries);
    auto again = history::read_history(written);
    if (!again || *again != *entries || history::write_history(*again) != written) __builtin_trap();
    return 0;
}
