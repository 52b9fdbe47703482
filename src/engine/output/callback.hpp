#pragma once
// The device output's callbacks: render the graph in blocks, spread its
// seven stereo pairs over the device channels, convert to the device's
// sample format (16-bit with triangular dither), keep the process-wide
// callback counter and latency estimate, and turn failures into faults for
// the engine thread.

#include "engine/output/fault.hpp"
#include "engine/output/map.hpp"
#include "engine/output/rest.hpp"
#include "engine/render/render.hpp"
#include "platform/audio_host.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace ks_engine::output {

// Incremented at the start of every data callback of any output.
inline std::atomic<std::uint64_t> CALLBACK_COUNT{0};
// Latest estimate of the output latency in microseconds; 0 until known.
inline std::atomic<std::uint32_t> OUTPUT_LATENCY_US{0};

inline constexpr std::size_t MAX_BLOCK_FRAMES = 2048;
inline constexpr std::size_t MAX_DEVICE_CHANNELS = 64;
inline constexpr std::uint32_t DITHER_SEED = 0x9E3779B9u;

// Faults from the callbacks to the engine thread: 16 places, never waits.
// Any number of producers, one consumer; a full queue drops the new fault.
class FaultQueue {
  public:
    static constexpr std::size_t CAPACITY = 16;
    // False when the queue was full and the fault was dropped.
    bool push(OutputFault fault) noexcept;
    std::optional<OutputFault> pop() noexcept;
    // Takes and drops every waiting fault; returns how many.
    std::size_t drain() noexcept;

  private:
    // A slot holds the fault's value + 1; 0 is empty.
    std::array<std::atomic<std::uint8_t>, CAPACITY> slots_{};
};

// What the callback renders from.
class BlockSource {
  public:
    virtual ~BlockSource() = default;
    // At most MAX_BLOCK_FRAMES frames, 14 planes; a failure of the graph is
    // the error result. Real-time safe.
    virtual std::expected<render::OutputView, render::RenderError> render(
        std::size_t frames) noexcept = 0;
    // Latency the graph adds after the limiter's look-ahead (the effect
    // chain's). No default: a source that leaves it out does not build, so
    // the published latency cannot silently leave a delay out.
    virtual std::uint64_t extra_latency_frames() const noexcept = 0;
};

// The engine's renderer as a block source.
class RendererSource final : public BlockSource {
  public:
    explicit RendererSource(std::shared_ptr<render::Renderer> renderer)
        : renderer_(std::move(renderer)) {}
    std::expected<render::OutputView, render::RenderError> render(
        std::size_t frames) noexcept override {
        return renderer_->render_block(frames);
    }
    std::uint64_t extra_latency_frames() const noexcept override {
        return renderer_->player_chain_latency();
    }

  private:
    std::shared_ptr<render::Renderer> renderer_;
};

using ks_platform::audio::SampleFormat;

// Pure sample conversions (after dither).
float to_f32(float x) noexcept;
std::int16_t to_i16(float x) noexcept;
std::int32_t to_i24(float x) noexcept;  // in a 32-bit container
std::int32_t to_i32(float x) noexcept;

// xorshift32 triangular dither of one 16-bit step; `seed` carries the state.
float dither16(float x, std::uint32_t& seed) noexcept;

struct CallbackState {
    std::unique_ptr<BlockSource> source;
    std::array<std::optional<unsigned>, SLOT_COUNT> slots{};
    std::shared_ptr<FaultQueue> faults;
    SampleFormat format = SampleFormat::F32;
    bool dither = false;  // 16-bit devices only
    std::uint32_t seed = DITHER_SEED;
    double rate = 48000.0;
    unsigned channels = 2;
    bool pro_audio_pending = true;
    bool pro_audio = false;
    bool failed = false;
    std::uint64_t latest_playback = 0;  // ns
    // Told when the mix has rested long enough for the stream to pause.
    std::shared_ptr<StreamRest> rest;

    CallbackState(std::unique_ptr<BlockSource> src, const ChannelMap& map,
                  std::shared_ptr<FaultQueue> queue, SampleFormat fmt, double sample_rate,
                  unsigned device_channels, bool join_pro_audio);
};

// Fills `frames` interleaved frames of the state's format.
void data_callback(CallbackState& state, void* buffer, std::size_t frames,
                   ks_platform::audio::CallbackTimes times) noexcept;

// The fault a device-layer error becomes; none for buffer under/overruns.
std::optional<OutputFault> fault_for(ks_platform::audio::ErrorKind kind) noexcept;
void error_callback(FaultQueue& faults, ks_platform::audio::ErrorKind kind) noexcept;

}  // namespace ks_engine::output
