// Fuzz target: the STUN and TURN message reader on any datagram, with the
// readers of its attributes and the integrity check; nothing may read past
// the datagram. Seeds: fuzz/seeds/stun_message.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/turn/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace wire = ks_stream::turn::wire;
    const std::span<const std::uint8_t> datagram(data, size);
    const auto message = wire::parse(datagram);
    if (!message) return 0;
    const auto mask = wire::xor_mask(message->transaction_id);
    for (const auto& attribute : message->attributes) {
        if (attribute.offset + 4 + attribute.value.size() > size) __builtin_trap();
        (void)wire::read_address(attribute.value, &mask);
        (void)wire::read_address(attribute.value, nullptr);
    }
    (void)wire::read_error_code(*message);
    (void)wire::read_lifetime(*message);
    const std::uint8_t key[16] = {};
    (void)wire::check_integrity(datagram, key);
    (void)wire::check_fingerprint(datagram);
    return 0;
}
