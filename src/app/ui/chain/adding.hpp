#pragma once
// Adding plugins to what the devices panel points at (a DJ effect unit, or
// an effect chain: the browser's target when one is set, else the panel's
// chain), a plugin file whose class is still to be chosen, and opening the
// panel on a chain or a DJ effect unit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/fx/chains.hpp"
#include "plugins/plugin_ref.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chain {

// Adds the plugin to the panel's target; a failure's text becomes the
// panel's error line, and a success drops the file waiting for its class.
// The chain slot it went into, when it went into a chain.
std::optional<std::size_t> add_plugin(App& app, const ks_plugins::PluginRef& plugin);
// Adds a plugin file: a VST2 file at once, a VST3 file by its classes (all
// audio classes for a MIDI part's chain, else its effects): one is added,
// several wait in the chooser, none is the panel's error.
std::optional<std::size_t> add_plugin_file(App& app, const std::filesystem::path& path,
                                           ks_plugins::PluginFormat format);

// The chain the browser adds to: its target, else the panel's chain.
fx::ChainId add_target(const App& app);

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
