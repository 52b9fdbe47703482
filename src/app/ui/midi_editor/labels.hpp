#pragma once
// The texts the MIDI mappings editor shows in many places: what an output
// mapping mirrors, how a control's value is read, note names, and the
// groups of functions and sources its pickers offer.

#include <functional>
#include <string>
#include <vector>

#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::ui::midi_editor {

using TargetLabel = std::function<std::string(const ks_core::settings::MidiTarget&)>;

// "Deck {deck}: beat", "Text: the title" and the others, translated; a
// target source reads as its target.
std::string out_source_label(const ks_core::settings::OutSource& source, const TargetLabel& target_label);

// "Knob or fader", "Wheel (its place, going round)", "Encoder (1 / 127)"...
std::string mode_label(ks_core::settings::ControlMode mode, bool wheel, bool high_resolution);

// "C-1" for 0, "C4" for 60, "G9" for 127.
std::string note_name(unsigned number);

// The modes in the order the mode list offers them.
inline constexpr ks_core::settings::ControlMode MODE_ORDER[] = {
    ks_core::settings::ControlMode::Button, ks_core::settings::ControlMode::Absolute,
    ks_core::settings::ControlMode::RelativeTwos, ks_core::settings::ControlMode::RelativeOffset,
    ks_core::settings::ControlMode::RelativeSigned};

template <class T>
struct PickGroup {
    std::string title;  // English; translated when shown
    std::vector<T> entries;
};

// An input row's function groups: the learn catalogue's, then "MIDI
// messages" with one entry per named message when there are any.
std::vector<PickGroup<ks_core::settings::MidiTarget>> target_groups(std::size_t sends);
// An output row's source groups: beat and levels, the decks, the drum
// steps, the texts, then the catalogue's targets without the list scroll
// and the message sends.
std::vector<PickGroup<ks_core::settings::OutSource>> source_groups();

}  // namespace kestruneplayer::ui::midi_editor
