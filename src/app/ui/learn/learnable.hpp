#pragma once
// MIDI learn from the controls themselves: the right-click menu of a
// learnable control ("MIDI learn", and "Forget MIDI mapping" when mapped),
// its marker (a pulsing highlight while it learns, a dot once mapped), and
// the jog wheels' learn menu.

#include <cstdint>
#include <optional>

#include "core/settings/records/midi_target.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::learn {

enum class LearnChoice : std::uint8_t { Learn = 0, Forget = 1, None = 2 };

// What one control shows of MIDI learn.
struct LearnMark {
    bool mapped = false;    // some mapping has its target
    bool learning = false;  // a learn runs for its very target
};

// The highlight's strength for the UI clock `t` (seconds): sin(6t) × 127 +
// 128, clamped to 0..255, truncated.
int pulse(double t);

// The marker of a learnable control at `rect`: the pulsing highlight 2
// points around it while it learns, the dot near its top-right corner once
// mapped.
void paint_learn_marker(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect rect,
                        LearnMark mark, double t);

// The items inside an open menu: "MIDI learn", then "Forget MIDI mapping"
// when mapped; a click closes the menu.
LearnChoice learn_menu_items(bool mapped);

// A learnable control: its right-click menu (under `id`, unique in the
// window) and its marker. Returns the choice made this frame.
LearnChoice learnable(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
                      const char* id, LearnMark mark, double t);

// The jog wheel's menu on a platter (a deck) or on the player's waveform
// (none): "MIDI learn · {target}" for touch, turn and outer ring. The target
// picked this frame, if any.
std::optional<ks_core::settings::MidiTarget> jog_learn_menu(
    ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
    std::optional<std::uint8_t> deck);

}  // namespace kestruneplayer::ui::learn
