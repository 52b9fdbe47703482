#pragma once
// The rows of an own device's choice parameter in its pop-up: one
// selectable row per label, the current one marked; a click records the
// row's position as a change and closes the pop-up. The device itself is
// never touched here.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "devices/device.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::devices {

// One edit of a device parameter: its number in the kind's table and its
// new position 0..1. Whoever shows the editor applies them in order.
struct ParamChange {
    std::uint32_t param = 0;
    float value = 0.0f;
    bool operator==(const ParamChange&) const = default;
};

// Drawn inside the open pop-up, once a frame.
void choice_menu(ks_platform::gui::Ui& ui, std::span<const std::string_view> labels,
                 const ks_devices::ParamSpec& spec, float value, std::uint32_t param,
                 std::vector<ParamChange>& changes);

}  // namespace kestruneplayer::ui::devices
