#pragma once
// The engine's options for a machine without sound hardware, as the tests
// that start the whole application use them: neither audio host has a
// device, and the engine's waits between attempts return at once.

#include <chrono>
#include <memory>

#include "engine/engine.hpp"
#include "platform/fake_audio_host.hpp"

namespace ks_test::app {

inline std::shared_ptr<ks_engine::engine::EngineOptions> silent_engine() {
    auto options = std::make_shared<ks_engine::engine::EngineOptions>();
    options->shared_host = std::make_shared<ks_platform::audio::FakeHost>("fake");
    options->multi_host = std::make_shared<ks_platform::audio::FakeHost>("multi");
    options->sleep = [](std::chrono::milliseconds) {};
    return options;
}

}  // namespace ks_test::app
