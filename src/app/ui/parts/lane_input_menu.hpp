#pragma once
// A MIDI part lane's input menu: where live MIDI that also plays the lane's
// instrument comes from (none, the sequencer, every input, one port) and
// its channel (all or 1 to 16). Drawn inside the open menu; a click fills
// the result, which the caller writes into the lane.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/settings/records/dj_settings.hpp"

namespace kestruneplayer::ui::parts {

using ks_core::settings::MidiInput;
using ks_core::settings::MidiInputSource;

// The source entries in their order: None, the sequencer, every input, the
// known ports, and the current port when it is not among them.
struct SourceEntry {
    MidiInputSource source;
    std::string label;
    bool operator==(const SourceEntry&) const = default;
};
std::vector<SourceEntry> source_entries(const MidiInput& current, std::span<const std::string> ports);

// One selectable source entry.
void input_source_item(const MidiInput& current, std::optional<MidiInput>& result, const MidiInputSource& source,
                       const std::string& label);
// The 17 channel cells: All, 1 to 7; 8 to 15; 16.
void channel_grid(const MidiInput& current, std::optional<MidiInput>& result);
// The whole menu; `grid_id` keeps the channel grid apart from other lanes'.
void lane_input_menu(const MidiInput& current, std::span<const std::string> ports, int grid_id,
                     std::optional<MidiInput>& result);

}  // namespace kestruneplayer::ui::parts
