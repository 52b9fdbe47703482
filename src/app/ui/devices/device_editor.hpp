#pragma once
// The editor of one of the program's own devices (distortion, gate, repeat,
// voice), drawn wherever the device is shown: a subtitle, the device's own
// page (the gate's step grid, the repeat pad, the voice looper), then one
// section per parameter group with a knob, choice box or on/off pill per
// parameter. It reads values and status only from the device's shared
// block and never touches the device: every edit is a ParamChange added to
// the caller's list, applied by the caller after drawing. Each control that
// MIDI can drive is listed with its target for the caller's learn menus.

#include <cstdint>
#include <vector>

#include "app/ui/devices/choice_menu.hpp"
#include "core/settings/records/midi_target.hpp"
#include "devices/device.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::devices {

struct LearnableControl {
    ks_platform::gui::Response response;
    ks_core::settings::MidiTarget target;
};

struct EditorContext {
    std::vector<LearnableControl>& learnable;
    // The panel's width in points.
    float width = 0.0f;
    // Where the device sits, for its MIDI targets: a chain and its slot, or
    // a DJ effect unit (its chain, slot 0).
    ks_core::settings::LanePart chain{};
    std::uint8_t slot = 0;
};

// Draws at the layout's cursor and moves the layout below the editor.
void show_device_editor(ks_platform::gui::Ui& ui, ks_devices::DeviceKind kind,
                        const ks_devices::DeviceParams& shared, std::vector<ParamChange>& changes,
                        EditorContext& context);

// The kind's subtitle and accent colour.
std::string_view device_subtitle(ks_devices::DeviceKind kind);
ks_platform::gui::Colour device_accent(ks_devices::DeviceKind kind);

}  // namespace kestruneplayer::ui::devices
