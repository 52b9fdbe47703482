#pragma once
// What the settings window asks about sound devices through: the two
// device hosts, made when the window is first opened and kept for the
// run, and the question about a multi-channel driver (empty: the engine
// is asked). Tests give their own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/output/device.hpp"

namespace ks_platform::audio {
class Host;
}

namespace kestruneplayer::ui::dialogs {

struct DeviceHosts {
    std::shared_ptr<ks_platform::audio::Host> shared;
    std::shared_ptr<ks_platform::audio::Host> multi;
    std::function<std::optional<ks_engine::output::DriverDetails>(const std::string& driver)>
        ask_driver;
    // How long a host may take to list its devices or tell a device's
    // channels before it counts as not answering.
    std::chrono::milliseconds limit = ks_engine::output::QUERY_LIMIT;
};

}  // namespace kestruneplayer::ui::dialogs
