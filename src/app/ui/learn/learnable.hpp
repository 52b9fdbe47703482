#pragma once
// MIDI learn from the controls themselves: the right-click menu of a
// learnable control ("MIDI learn", and "Forget MIDI mapping" when mapped),
// its marker (a pulsing highlight while it learns, a dot once mapped), and
// the jog wheels' learn menu.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/settings/records/midi_target.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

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

// Whether some menu may be open at this level of ImGui's popups: when not,
// no BeginPopup here can succeed, and a menu's identity need not be made.
bool menu_may_be_open();
// What a BeginPopup that fails does: the next window's settings are dropped.
void skip_menu();

// The items inside an open menu: "MIDI learn", then "Forget MIDI mapping"
// when mapped; a click closes the menu.
LearnChoice learn_menu_items(bool mapped);

// A learnable control: its right-click menu (under `id`, unique in the
// window) and its marker. Returns the choice made this frame.
LearnChoice learnable(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
                      const char* id, LearnMark mark, double t);
// The same under the menu identity `popup`.
LearnChoice learnable(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
                      ks_platform::gui::Id popup, LearnMark mark, double t);

// MIDI learn for the controls that one part of the window draws in a frame:
// which targets have a mapping, the one being learned and the UI clock, and
// the choice made in one of their menus (at most one a frame).
class Learning {
  public:
    // Nothing mapped, nothing learning: the controls get their menus only.
    Learning() = default;
    Learning(std::vector<ks_core::settings::MidiTarget> mapped,
             std::optional<ks_core::settings::MidiTarget> learning, double time);

    LearnMark mark(const ks_core::settings::MidiTarget& target) const;
    // A learnable control: its right-click menu and its marker.
    void control(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
                 const ks_core::settings::MidiTarget& target);
    // The learn items inside a menu of the control's own, after a
    // separator, and the marker over its rectangle.
    void menu_items(const ks_core::settings::MidiTarget& target);
    // One line of a menu that lists several targets: "Learn: {target}", and
    // "Forget" once it is mapped; a click closes the menu.
    void menu_item(const ks_core::settings::MidiTarget& target);
    void marker(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                const ks_core::settings::MidiTarget& target) const;
    // The choice made this frame: the target and learn or forget.
    const std::optional<std::pair<ks_core::settings::MidiTarget, LearnChoice>>& choice() const {
        return choice_;
    }

  private:
    void take(const ks_core::settings::MidiTarget& target, LearnChoice choice);

    std::vector<ks_core::settings::MidiTarget> mapped_;
    std::optional<ks_core::settings::MidiTarget> learning_;
    double time_ = 0.0;
    std::optional<std::pair<ks_core::settings::MidiTarget, LearnChoice>> choice_;
};

// The application's mappings and learn for this frame's controls.
Learning learning_of(const App& app);
// Carries out the choice made in `learning`: a learn of its target starts,
// or every mapping of the target goes.
void apply_choice(App& app, const Learning& learning);

// The jog wheel's menu on a platter (a deck) or on the player's waveform
// (none): "MIDI learn · {target}" for touch, turn and outer ring. The target
// picked this frame, if any.
std::optional<ks_core::settings::MidiTarget> jog_learn_menu(
    ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
    std::optional<std::uint8_t> deck);

}  // namespace kestruneplayer::ui::learn
