#pragma once
// Where the devices panel points and what it holds between frames: open or
// not, its plugin chooser shown or not, a DJ effect unit or an effect chain,
// where the browser's adds go, a plugin file whose class is still to be
// chosen, the panel's error line, and the slot module being dragged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fx/chains.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "plugins/plugin_ref.hpp"

namespace kestruneplayer::fx {

struct PendingClasses {
    std::filesystem::path path;
    std::vector<ks_plugins::PluginClass> classes;
};

// What an add puts a plugin into: a DJ effect unit, or a chain.
struct AddTarget {
    std::optional<std::size_t> unit;
    ChainId chain = ChainId::master();
    bool operator==(const AddTarget&) const = default;
};

// A plugin file whose classes are being asked of a child of the program,
// and the add that waits for them.
struct PendingListing {
    std::filesystem::path path;
    std::string name;  // as the browser's row named it
    AddTarget target;
    // A row dropped on the chain: its place among the chain's plugins.
    std::optional<std::size_t> position;
    // Picked in a MIDI part lane's instrument menu: the lane, which takes
    // the file's first instrument class.
    std::optional<std::uint8_t> lane;
};

struct DevicesState {
    bool open = false;
    bool chooser = false;
    std::optional<std::size_t> unit;  // a DJ effect unit (0-3) instead of a chain
    ChainId chain = ChainId::master();
    std::optional<ChainId> browser_target;
    std::optional<PendingClasses> pending_classes;
    std::optional<PendingListing> listing;
    std::optional<std::string> error;
    // The slot module being dragged by its header.
    std::optional<std::pair<ChainId, std::size_t>> module_drag;
};

// The panel is open and on screen: docked at the side, or the view of the
// playlist's place.
bool devices_visible(const DevicesState& devices, const ks_core::settings::UiSettings& ui);
// The panel shows the master chain on screen and one of its plugins is on:
// the frames keep coming while the user looks at it.
bool master_chain_busy(const Chains& chains, const DevicesState& devices, const ks_core::settings::UiSettings& ui);

// Shows the panel: open, and in the playlist's place unless it is docked
// at the side.
void show_devices(DevicesState& devices, ks_core::settings::UiSettings& ui);
// Shows the panel on DJ effect unit `unit` (0-3), its chooser shown when the
// unit holds nothing.
void show_unit(DevicesState& devices, ks_core::settings::UiSettings& ui, std::size_t unit, bool empty);

}  // namespace kestruneplayer::fx
