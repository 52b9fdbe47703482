#pragma once
// The panel of one of the program's own devices (distortion, gate, repeat,
// voice), drawn inside its slot module or its DJ effect unit: its
// parameters by their sections, a knob each (a choice as a field with its
// menu, an on/off parameter as a chip). Every edit only adds a (parameter,
// position) change to the list; whoever shows the panel applies them to the
// device it holds. Each control is learnable as the device's parameter.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/settings/records/midi_target.hpp"
#include "devices/device.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::devices {

struct DeviceEditorOut {
    std::vector<std::pair<std::uint32_t, float>> changes;
    std::vector<std::pair<ks_platform::gui::Response, ks_core::settings::MidiTarget>> learnable;
};

// Draws at the layout's cursor, `width` points wide. `chain` and `slot`
// address the device for its MIDI targets.
void show_device_editor(ks_platform::gui::Ui& ui, ks_devices::DeviceKind kind,
                        const ks_devices::DeviceParams& params, float width,
                        ks_core::settings::LanePart chain, std::uint8_t slot, DeviceEditorOut& out);

}  // namespace kestruneplayer::ui::devices
