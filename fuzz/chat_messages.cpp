// Fuzz target: the chat's readers (`Up`, `Down`, the sealed `Private`) on any
// text; whatever reads is written and read back to the same message, and the
// writing is the same again.
// KS_FUZZ_LINK: ks_stream
// src/core/text.cpp src/core/utf8.cpp src/core/white_space.cpp src/core/read_messages.cpp

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream/chat/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ks_stream::chat;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto up = decode_up(text)) {
        const std::string written = encode_up(*up);
        const auto again = decode_up(written);
        if (!again || !(*again == *up) || encode_up(*again) != written) __builtin_trap();
    }
    if (const auto down = decode_down(text)) {
        const std::string written = encode_down(*down);
        const auto again = decode_down(written);
        if (!again || !(*again == *down) || encode_down(*again) != written) __builtin_trap();
    }
    if (const auto plain = decode_private(text)) {
        const auto again = decode_private(encode_private(*plain));
        if (!again || !(*again == *plain)) __builtin_trap();
    }
    return 0;
}
