// Fuzz target: the built-in devices' saved state. Any bytes either restore
// (values in 0..1, and writing them back gives a blob that reads back to
// the same values) or are refused with the values left as they were.
// KS_FUZZ_LINK: ks_devices

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/device.hpp"
#include "devices/state_blob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (ks_devices::DeviceKind kind : ks_devices::DEVICE_KINDS) {
        auto params = ks_devices::default_values(kind);
        const std::vector<float> before = params->values();
        if (!ks_devices::read_device_state(bytes, *params)) {
            if (params->values() != before) __builtin_trap();
            continue;
        }
        const std::vector<float> values = params->values();
        for (float v : values)
            if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
        auto again = ks_devices::default_values(kind);
        if (!ks_devices::read_device_state(ks_devices::write_device_state(values), *again))
            __builtin_trap();
        if (again->values() != values) __builtin_trap();
    }
    return 0;
}
