#pragma once
// Opening the devices panel on a chain or a DJ effect unit, and its way to
// the plugin settings. Adding plugins to what it points at is the
// application's (app/app/fx_ports.hpp).

#include <cstddef>
#include <cstdint>

#include "app/fx/chains.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chain {

// Opens the devices panel on a chain (kind 0 master, 1 input, 2 part), or
// closes it when it shows that chain already.
void toggle_plugin_browser(App& app, std::uint8_t kind, std::uint8_t index);
// Opens the devices panel on an input strip's chain, with its chooser when
// asked or when the chain is empty.
void open_plugin_browser_for_strip(App& app, std::size_t strip, bool show_chooser);
// Opens the devices panel on a DJ effect unit, its chooser shown when the
// unit holds nothing.
void show_effect_unit(App& app, std::size_t unit);
// The settings window on its Plugins section (the plugin folders' footer
// link).
void open_plugin_settings(App& app);
// Whether the panel is visible: open, and docked at the side or holding the
// playlist's place.
bool devices_visible(const App& app);

}  // namespace kestruneplayer::ui::chain
