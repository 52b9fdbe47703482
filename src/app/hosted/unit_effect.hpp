#pragma once
// The DJ effect units' effects are hosted plugins: in the application's
// process, or in a plug-in host process of their own when the unit asks.

#include <functional>
#include <string>

#include "app/dj/fx_units.hpp"
#include "app/hosted/hosted.hpp"

namespace kestruneplayer::hosted {

// Opens a unit's effect (never an instrument); `notice` is told when a
// plugin asked for its own process runs inside the app, and when one that
// runs in the plug-in host has crashed.
dj::UnitOpener unit_opener(HostPathSource host_path, std::function<void(std::string)> notice,
                           std::function<Clock::time_point()> clock = Clock::now);

// The plugin a unit's choice names.
ks_plugins::PluginRef unit_plugin_ref(const dj::UnitRef& ref);

}  // namespace kestruneplayer::hosted
