// Makes a device of a kind for a sample rate, with every buffer it needs.

#include "devices/device.hpp"
#include "devices/distortion.hpp"
#include "devices/gate.hpp"
#include "devices/repeat.hpp"
#include "devices/voice.hpp"

namespace ks_devices {

// Builds the concrete device for a kind, handing it the parameter block, or the kind's defaults
// when none is passed.
std::unique_ptr<Device> new_device(DeviceKind kind, SharedParams params, double sample_rate) {
    if (!params) params = default_values(kind);
    // The device sizes its buffers and coefficients from this rate, so it is bounded first.
    const float rate = device_rate(sample_rate);
    switch (kind) {
        case DeviceKind::Distortion:
            return std::make_unique<distortion::Distortion>(std::move(params), rate);
        case DeviceKind::Gate:
            return std::make_unique<gate::Gate>(std::move(params), rate);
        case DeviceKind::Repeat:
            return std::make_unique<repeat::Repeat>(std::move(params), rate);
        case DeviceKind::Voice:
            return std::make_unique<voice::VoiceDevice>(std::move(params), rate);
    }
    // Reached when kind holds a value outside the four enumerators.
    return nullptr;
}

}  // namespace ks_devices
