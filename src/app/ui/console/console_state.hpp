#pragma once
// What the live input console keeps between frames: the recording devices
// as last listed and the output's multi-channel device's inputs as last
// asked, both found on a background task (a sound server can take seconds
// to answer, and the window does not wait for it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/console/strip_lists.hpp"

namespace kestruneplayer::ui::console {

struct ConsoleState {
    // None until the first listing has answered.
    std::optional<std::vector<RecordingDevice>> devices;
    bool listing = false;
    // The driver last asked about and its inputs (none: it could not tell).
    std::optional<std::string> asio_driver;
    std::optional<std::uint16_t> asio_inputs;
    bool asking = false;
    // Counts the times the devices were forgotten: an answer to an older
    // question is dropped.
    std::uint64_t generation = 0;
};

}  // namespace kestruneplayer::ui::console
