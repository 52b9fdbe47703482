#pragma once
// The devices panel's contents: one effect chain as its slot modules in
// processing order (a row in the playlist's place, a column at the side)
// followed by the add tile, or one DJ effect unit as its module or the tile
// that asks for a plugin. The editor only draws: the modules' requests go
// into the action list, and each module's rectangle into the list the panel
// places drops with. Also the instrument row of a MIDI part lane's menu and
// the plugin menu of a live input strip.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/fx/chains.hpp"
#include "app/ui/chain/slot_module.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chain {

struct ChainAreaInputs {
    std::vector<std::size_t> slots;  // the chain's held slots, ascending
    bool side = false;
    float width = 0.0f;  // the inner width (area width less 16)
    fx::ChainId chain;
    std::vector<SlotAction>* actions = nullptr;
    std::vector<std::pair<std::size_t, ks_platform::gui::Rect>>* rects = nullptr;
    // The other chains a module's menu can move its plugin to, with their labels.
    std::vector<std::pair<fx::ChainId, std::string>> move_targets;
};

// The add tile's size and texts: 132 (or the width at the side) by 142 for
// an empty chain, by 120 otherwise; "Add instrument…" for an empty part
// chain, "Add effect…" otherwise, "The chain holds {n} effects." when full.
struct AddTile {
    ks_platform::gui::Vec2 size;
    std::string text;
    std::optional<std::string> empty_text;  // "No instrument yet" / "No effects yet"
    bool full = false;
};
AddTile add_tile_of(bool side, float width, std::size_t held, fx::ChainKind kind);

// A rectangle that holds nothing (for a slot found empty when drawn).
ks_platform::gui::Rect empty_rect();

void chain_area(ks_platform::gui::Ui& ui, App& app, const ChainAreaInputs& in);
void chain_modules(ks_platform::gui::Ui& ui, App& app, const ChainAreaInputs& in);
void unit_area(ks_platform::gui::Ui& ui, std::size_t unit, bool side, ks_platform::gui::Rect area, App& app);
// The tile of an empty or replaceable DJ unit.
void unit_choose_tile(App& app, ks_platform::gui::Ui& ui, float width);

// The instrument's row in a MIDI part lane's instrument menu: its name, then
// "Remove" and "Its window"; true when the menu is to close.
bool instrument_row(ks_platform::gui::Ui& ui, std::string_view name, App& app, fx::ChainId chain,
                    std::size_t slot, bool has_window);

// The plugin menu of a live input strip: (0 switch on or off, 1 open its
// window, 2 remove; the slot) when a choice was made.
std::optional<std::pair<int, std::size_t>> strip_plugin_menu(std::size_t slot, bool bypassed);
// Carries out the strip menu's choice on the strip's chain.
void apply_strip_plugin_choice(App& app, std::size_t strip, std::pair<int, std::size_t> choice);

// What the module of a chain slot shows.
ModuleInputs module_inputs(App& app, fx::ChainId chain, std::size_t slot, std::size_t position, bool side,
                           float width);
LearnView learn_view(const App& app);

}  // namespace kestruneplayer::ui::chain
