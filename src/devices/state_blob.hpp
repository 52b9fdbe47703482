#pragma once
// The saved state of a built-in device: the bytes "KSNV", the number of
// values as a 32-bit little-endian count, then each parameter position as
// 32-bit little-endian float bits, in parameter order. Exactly 8 + 4 x count
// bytes, with no checksum, padding or version.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ks_devices {

class DeviceParams;

struct StateError {
    // "the saved settings are damaged", as the user reads it.
    std::string display() const;
};

// The blob of a value list.
std::vector<uint8_t> write_device_state(std::span<const float> values);
// The blob of a block's present positions.
std::vector<uint8_t> write_device_state(const DeviceParams& params);

// Reads a blob into `values`: it must begin with "KSNV" and be exactly
// 8 + 4 x count bytes long, else it is refused and `values` stays as it was.
// The first min(count, values.size()) values are taken, each clamped to
// 0..1; a value that is not finite takes its entry of `defaults` (or keeps
// the present one past the end of `defaults`). Values beyond the list are
// ignored, and parameters beyond the blob's keep their present values.
std::expected<void, StateError> read_device_state(std::span<const uint8_t> blob,
                                                  std::span<float> values,
                                                  std::span<const float> defaults);

// The same into a device's parameter block, with its table's defaults.
std::expected<void, StateError> read_device_state(std::span<const uint8_t> blob,
                                                  DeviceParams& params);

}  // namespace ks_devices
