#pragma once
// The program's own devices opened like plugins: an instance of the plugin
// layer whose parameters are the device's shared parameter block, whose
// processor is the device itself and whose state is the "KSNV" blob.

#include <expected>
#include <memory>

#include "devices/device.hpp"
#include "plugins/instance.hpp"

namespace ks_devices {

// An instance of the own device `ref` names ("kestrune:gate" ...) at
// `sample_rate`; any other id is refused with the id followed by " is not
// one of the app's devices". Runs no plugin code and takes no lock.
std::expected<std::unique_ptr<ks_plugins::Instance>, ks_plugins::PluginError> open_own_device(
    const ks_plugins::PluginRef& ref, double sample_rate);

// Makes open_own_device the plugin layer's opener of own devices (once, at start).
void install_own_device_opener();

// The parameter block an own device's instance shares with its processor and
// its panel; null for any other instance.
SharedParams device_params(ks_plugins::Instance& instance);

// True once after the editor of an own device was asked for: the program
// shows its own panel for it.
bool take_editor_request(ks_plugins::Instance& instance);

}  // namespace ks_devices
