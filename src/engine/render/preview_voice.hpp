#pragma once
// The preview player inside the renderer: one voice with its fades, played
// on the headphones beside the main player.

#include "engine/render/voice.hpp"
#include "engine/rt/shared.hpp"

#include <memory>

namespace ks_engine::render::detail {

using engine::RtCommand;

struct Preview {
    pool::PoolSet pools;
    std::shared_ptr<shared::Shared> status;
    std::optional<Voice> current, fade_out, pending;
    double pending_start = 0.0;
    std::optional<double> pending_seek;
    bool playing = false;
    float level = 0.0f, target = 0.0f, step = 0.01f;
    std::uint32_t fade_length = 192;
    std::uint32_t rate = 48000;
    std::uint32_t misses = 0;

    bool attached() const { return status != nullptr; }

    // Drops every voice and sets the fades for an output at `output_rate`.
    void reset(std::uint32_t output_rate);
    // Load, play, pause, stop or seek.
    void command(RtCommand::Preview& p);
    void start(Voice v, double position);
    // Starts a pending load or seek once its blocks are in the pool.
    void pre_step();
    // One output frame.
    std::pair<float, float> frame();
    // Position, slot and busy streams into the preview's status record.
    void publish();
};

}  // namespace ks_engine::render::detail
