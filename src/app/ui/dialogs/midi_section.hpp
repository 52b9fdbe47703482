#pragma once
// The MIDI controllers page of the settings: the input ports with their
// switches and the rescan, the clock input, the output ports, the import of
// a Traktor mapping with its report, and the learnable targets in their
// groups, each learned with a click.

#include <string>

#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

// "CC {number} · ch {channel}", "Note {number} · ch {channel}" or
// "{control} · ch {channel}", the channel counted from 1.
std::string mapping_control_text(const ks_core::settings::MidiMapping& mapping);

// "{group}  ·  {n} mapped" when n of its targets have a mapping, else the
// group's name (translated).
std::string group_title(const char* group, std::size_t mapped);

// The page; true when it opened the mapping editor, a window the settings
// window (modal, above every other) is to give way to.
bool show_midi_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
