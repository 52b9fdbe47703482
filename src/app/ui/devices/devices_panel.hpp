#pragma once
// The devices panel: a header (its title, a handle to drag it to the other
// dock place, a dock-move button, a close button) with a strip of pills that
// chooses what it shows (the master chain, the input strips' chains, the
// MIDI parts' chains, and the DJ effect units while the DJ mixer is on); a
// line that says where the shown chain sits; the panel's error line; the
// plugin chooser when it is shown; and the chain's modules or the unit. It
// carries out what the modules ask for and takes two drags: a module to
// another place or chain, and a browser row dropped onto a chain or a unit.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/ui/chain/slot_module.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::devices {

// Draws the panel into the available area and carries out its actions.
void show(App& app, ks_platform::gui::Ui& ui);

// Carries out the actions gathered on `chain`, in order.
void carry_out(App& app, fx::ChainId chain, std::vector<chain::SlotAction> actions);

// --- the panel's rules ----------------------------------------------------------
// How many modules' centres lie before the pointer (along y in a column,
// along x in a row); an empty rectangle's centre is no number and never
// counts.
std::size_t insertion_position(std::span<const std::pair<std::size_t, ks_platform::gui::Rect>> rects,
                               ks_platform::gui::Pos2 pointer, bool side);
// The pills that fit a strip from `start` to `end`: chain pills stop at the
// first that does not fit, the unit pills continue from there and stop
// likewise. Each pill's left edge, or none for a pill not drawn.
std::vector<std::optional<float>> fit_pills(std::span<const float> chain_widths,
                                            std::span<const float> unit_widths, float start, float end);
// The texts of the description line.
std::string description(bool unit, fx::ChainKind kind);

}  // namespace kestruneplayer::ui::devices
