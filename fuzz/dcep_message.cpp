// Fuzz target: the data channel establishment messages on any bytes; an open
// read back from its own writing is the same. Seeds: fuzz/seeds/dcep_message.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/rtc/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dcep = ks_stream::rtc::dcep;
    const std::span<const std::uint8_t> message(data, size);
    (void)dcep::is_ack(message);
    const auto open = dcep::read_open(message);
    if (!open) return 0;
    if (12 + open->label.size() + open->protocol.size() > size) __builtin_trap();
    const auto again = dcep::read_open(dcep::write_open(*open));
    if (!again || again->label != open->label || again->protocol != open->protocol ||
        again->priority != open->priority || again->reliability != open->reliability ||
        again->channel_type != open->channel_type)
        __builtin_trap();
    return 0;
}
