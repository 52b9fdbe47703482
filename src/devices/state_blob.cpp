/*
 * Converts parameter positions to bytes and back. The overloads for a parameter block go through a
 * plain value list, so the byte format is handled in one place. Reading checks the whole frame of
 * the blob before it touches a value.
 */
#include "devices/state_blob.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/text.hpp"
#include "devices/device.hpp"

namespace ks_devices {

namespace {

constexpr uint8_t MAGIC[4] = {'K', 'S', 'N', 'V'};

// Shifting makes the byte order independent of the machine: 1 becomes 01 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The caller must make sure that four bytes exist from `at` on.
uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::string StateError::display() const {
    return ks_core::text::tr("the saved settings are damaged");
}

std::vector<uint8_t> write_device_state(std::span<const float> values) {
    std::vector<uint8_t> out;
    out.reserve(8 + 4 * values.size());
    for (uint8_t b : MAGIC) out.push_back(b);
    put_u32(out, static_cast<uint32_t>(values.size()));
    for (float v : values) put_u32(out, std::bit_cast<uint32_t>(v));
    return out;
}

std::vector<uint8_t> write_device_state(const DeviceParams& params) {
    const std::vector<float> values = params.values();
    return write_device_state(values);
}

std::expected<void, StateError> read_device_state(std::span<const uint8_t> blob,
                                                  std::span<float> values,
                                                  std::span<const float> defaults) {
    // The size is tested first, since the comparison and the count read the first 8 bytes.
    if (blob.size() < 8 || !std::equal(std::begin(MAGIC), std::end(MAGIC), blob.begin()))
        return std::unexpected(StateError{});
    // Held in 64 bits so that count * 4 can't wrap: in 32 bits a count of 0x40000000 would give 0
    // and match an empty body.
    const uint64_t count = get_u32(blob, 4);
    // The length decides; the count never sizes anything.
    if (blob.size() - 8 != count * 4) return std::unexpected(StateError{});
    const std::size_t n = std::min<uint64_t>(count, values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::bit_cast<float>(get_u32(blob, 8 + 4 * i));
        // Tested before the clamp, because std::clamp passes a NaN through.
        if (std::isfinite(v))
            values[i] = std::clamp(v, 0.0f, 1.0f);
        else if (i < defaults.size())
            values[i] = defaults[i];
    }
    return {};
}

std::expected<void, StateError> read_device_state(std::span<const uint8_t> blob,
                                                  DeviceParams& params) {
    // Starts from the present values, so that parameters the blob doesn't reach are written back
    // unchanged.
    std::vector<float> values = params.values();
    const auto specs = param_specs(params.kind());
    std::vector<float> defaults(specs.size());
    // The blob holds positions, so the defaults are normalized from their units first.
    for (std::size_t i = 0; i < specs.size(); ++i)
        defaults[i] = specs[i].normalize(specs[i].default_value);
    auto read = read_device_state(blob, values, defaults);
    // Returning here leaves the block untouched; it is written only after a successful read.
    if (!read) return read;
    for (std::size_t i = 0; i < values.size(); ++i) params.set_value(i, values[i]);
    return {};
}

}  // namespace ks_devices
