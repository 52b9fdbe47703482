#pragma once
// The machines rack's UI side without the application: its state over a
// shared block of its own, a command port that records what is sent (and
// refuses when told to), and services that record notices and changes.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/machines/rack_state.hpp"
#include "common/shell.hpp"
#include "app/machines/rack_update.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine_source.hpp"
#include "engine/machines/shared.hpp"
#include "common/wait_until.hpp"

namespace ks_test::rack {

namespace km = kestruneplayer::machines;
namespace kcmd = ks_engine::machines::command;
using ks_engine::machines::MachinesCommand;
using ks_engine::machines::SharedSample;

// A sample of `frames` frames whose samples all hold `value`.
inline SharedSample tone(std::size_t frames, float value = 0.5f, std::uint32_t rate = 48000) {
    auto s = std::make_shared<ks_engine::machines::sample::Sample>();
    s->samples.assign(2 * frames, value);
    s->rate = rate;
    return s;
}

// A stereo sine of `seconds` at 48 kHz made by sox at `path`; true when made.
inline bool sox_tone(const std::filesystem::path& path, double seconds, double hz = 440.0) {
    return ks_test::run_command("sox -n -r 48000 -c 2 -b 16 " + ks_test::sh_quote(path.string()) +
                                " synth " + std::to_string(seconds) + " sine " + std::to_string(hz))
               .status == 0;
}

class RecordingPort final : public km::CommandPort {
  public:
    RecordingPort() {
        for (std::size_t k = 0; k < 5; ++k)
            for (std::size_t v = 0; v < 10; ++v) kits[k][v] = tone(4, static_cast<float>(10 * k + v));
    }
    std::expected<void, MachinesCommand> push(MachinesCommand command) override {
        if (room == 0) return std::unexpected(std::move(command));
        --room;
        sent.push_back(std::move(command));
        return {};
    }
    SharedSample kit_voice(std::size_t kit, std::size_t voice) const override {
        return kits_ready ? kits[kit][voice] : nullptr;
    }
    void collect_garbage() override { ++collected; }

    // The commands of kind T sent, in order.
    template <typename T>
    std::vector<const T*> of() const {
        std::vector<const T*> out;
        for (const auto& c : sent)
            if (const T* t = std::get_if<T>(&c)) out.push_back(t);
        return out;
    }

    std::vector<MachinesCommand> sent;
    std::size_t room = static_cast<std::size_t>(-1);
    bool kits_ready = true;
    std::array<std::array<SharedSample, 10>, 5> kits{};
    int collected = 0;
};

class FakeServices final : public km::RackServices {
  public:
    void error_notice(std::string text) override { errors.push_back(std::move(text)); }
    void settings_changed() override { ++changes; }
    void set_machines_source(std::unique_ptr<ks_engine::EngineSource> source) override {
        ++sources;
        (void)source;
    }
    std::uint64_t output_latency_ns() const override { return latency; }
    void set_clock_latency_ns(std::uint64_t ns) override { clock_latency = ns; }
    std::uint8_t input_port_id(const std::string& port) override {
        return port == "Pads" ? 3 : 0;
    }
    std::filesystem::path loops_dir() const override { return loops; }
    void pick_loop_folder() override { ++folder_pickers; }
    void show_folder(const std::filesystem::path& folder) override { shown.push_back(folder); }
    std::uint64_t wall_clock_ns() const override { return 12345; }

    std::vector<std::string> errors;
    int changes = 0;
    int sources = 0;
    int folder_pickers = 0;
    std::uint64_t latency = 0;
    std::uint64_t clock_latency = 0;
    std::filesystem::path loops;
    std::vector<std::filesystem::path> shown;
};

struct RackRig {
    ks_core::settings::Settings settings;
    km::RackState state;
    RecordingPort* port = nullptr;
    FakeServices services;
    km::RackContext ctx{state, settings, services};

    RackRig() {
        state.shared = std::make_shared<ks_engine::machines::MachinesShared>();
        auto p = std::make_unique<RecordingPort>();
        port = p.get();
        state.commands = std::move(p);
    }

    ks_engine::machines::MachinesShared& shared() { return *state.shared; }

    // The first frame: the settings shaped and everything sent; then the
    // record starts empty.
    void first_frame() {
        km::update_rack(ctx, 0.0f);
        port->sent.clear();
    }

    // Waits until the loader has done what it was given, then runs a frame.
    void frame_after_loads(float dt = 0.016f) {
        EXPECT_TRUE(ks_test::wait_until([&] { return state.loader.pending() == 0; }));
        km::update_rack(ctx, dt);
    }
};

}  // namespace ks_test::rack
