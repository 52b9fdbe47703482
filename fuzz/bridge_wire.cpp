// Fuzz target: the plug-in host's wire protocol at both ends. A payload
// either end reads is written again and reads back to the same message.
// KS_FUZZ_LINK: ks_plugins

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plugins/bridge/wire.hpp"

namespace br = ks_plugins::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);

    if (auto request = br::decode_request(payload)) {
        std::vector<std::uint8_t> again;
        br::encode_wire_message(again, request->first, request->second);
        auto back = br::decode_request(again);
        if (!back || back->first != request->first) __builtin_trap();
        // NaN values compare unequal: compare the bytes written instead.
        std::vector<std::uint8_t> twice;
        br::encode_wire_message(twice, back->first, back->second);
        if (twice != again) __builtin_trap();
    }

    if (auto message = br::decode_host_message(payload)) {
        std::vector<std::uint8_t> again;
        if (auto* answer = std::get_if<br::Answer>(&*message)) {
            br::encode_reply(again, answer->id, answer->reply);
        } else {
            br::encode_host_event(again, std::get<br::HostEvent>(*message));
        }
        auto back = br::decode_host_message(again);
        if (!back || back->index() != message->index()) __builtin_trap();
    }

    // The frame reader over the same bytes as a pipe.
    std::size_t at = 0;
    std::vector<std::uint8_t> frame;
    while (br::wire::read_frame(
               [&](std::span<std::uint8_t> into) {
                   const std::size_t n = std::min(into.size(), size - at);
                   std::copy_n(data + at, n, into.data());
                   at += n;
                   return static_cast<long>(n);
               },
               frame) != br::wire::FrameStatus::End) {
    }
    return 0;
}
