#pragma once
// The effect chains' side of the application: the plugin catalog with its
// scan. It ends after the audio engine, which lets go of the chains'
// processors first.

#include <optional>

#include "app/fx/catalog.hpp"

namespace kestruneplayer::fx {

struct FxSide {
    // Made at start-up from plugins.json.
    std::optional<PluginCatalog> catalog;
};

}  // namespace kestruneplayer::fx
