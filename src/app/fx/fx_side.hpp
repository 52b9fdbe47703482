#pragma once
// The effect chains' side of the application: the 22 chains with their
// plugins, the plugin catalog with its scan, and where the devices panel
// points. It ends after the audio engine, which lets go of the chains'
// processors first.

#include <filesystem>
#include <optional>

#include "app/fx/catalog.hpp"
#include "app/fx/chains.hpp"
#include "app/fx/devices_state.hpp"

namespace kestruneplayer::fx {

struct FxSide {
    Chains chains;
    DevicesState devices;
    // Made at start-up from plugins.json.
    std::optional<PluginCatalog> catalog;
    // The notice that plugins run inside the app for want of a plug-in
    // host was shown (once a run).
    bool host_notice_shown = false;
    // What describes plugin files apart ("--describe-plugin"): this program
    // when none is given (tests give their own).
    std::optional<std::filesystem::path> describer;
    // The data folder's "fx" folder, once asked for (the effect chains'
    // context is made every frame).
    std::filesystem::path folder;
};
}  // namespace kestruneplayer::fx
