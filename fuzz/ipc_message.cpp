// Fuzz target: the single-instance message reader on any bytes; whatever
// reads as a message is written and read back to the same message.
// KS_FUZZ_LINK: ks_core
// KS_FUZZ_SOURCES: app/ipc/ipc_message.cpp

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ipc/ipc_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto message = kestruneplayer::ipc::parse_message(bytes);
    if (message) {
        const auto again =
            kestruneplayer::ipc::parse_message(kestruneplayer::ipc::message_text(*message));
        if (!again || !(*again == *message)) __builtin_trap();
    }
    return 0;
}
