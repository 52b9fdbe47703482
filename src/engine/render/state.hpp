#pragma once
// The renderer's state, shared by the render files (commands, player, key
// lock, scratch, the block itself); nothing outside the renderer includes it.

#include "engine/render/preview_voice.hpp"
#include "engine/render/render.hpp"
#include "engine/render/voice.hpp"

#include "engine/dsp/fxchain.hpp"
#include "engine/dsp/limiter.hpp"
#include "engine/dsp/player_channel.hpp"
#include "engine/parts/parts.hpp"
#include "engine/player/platter.hpp"
#include "engine/player/reader.hpp"
#include "engine/player/stream_read.hpp"
#include "engine/player/stretcher.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace ks_engine::render {

using namespace detail;
using engine::RenderEvent;
using engine::RenderEventKind;
using engine::RtCommand;
using engine::TrackVoice;

// The scratch read cache: up to 1024 frames around the platter position.
struct ScratchCache {
    static constexpr std::size_t SIZE = 1024;
    std::array<float, SIZE> left{};
    std::array<float, SIZE> right{};
    std::int64_t first = 0;  // window [first, first + count)
    std::int64_t count = 0;
    StemGains gains{};
    bool missed = true;
    std::uint64_t voice_id = ~std::uint64_t{0};
};

struct Renderer::State {
    std::uint32_t rate = 48000;
    double rate_f = 48000.0;
    pool::PoolSet pools;
    std::shared_ptr<shared::Shared> shared;
    engine::RtConsumer commands;
    engine::EventProducer events;

    // Player channel, chain, limiters.
    PlayerChannel channel;
    fxchain::FxChain chain;
    std::array<dsp::limiter::Limiter, 7> limiters;  // master, headphones, on-air, guests 1-4

    // Smoothed gains: value, target.
    float master = 1.0f, master_t = 1.0f;
    float level = 1.0f, level_t = 1.0f;
    float air = 1.0f, air_t = 1.0f;
    float phones = 1.0f, phones_t = 1.0f;
    float cue = 0.0f, cue_t = 0.0f;
    float gain_coef = 0.0f;
    float ms_coef = 0.0f;

    Routing routing{};
    double tempo = 0.0, first_beat = 0.0;
    std::uint8_t beats_per_bar = 4, note_value = 4;

    // Meters.
    std::array<float, 2> master_peak{}, master_ms{}, player_peak{}, air_peak{};
    std::uint32_t misses = 0;
    std::uint64_t frame_counter = 0;
    std::uint64_t spectrum_counter = 0;
    // The jog clock at the last block's start, and whether this block starts
    // long enough after it (a quarter of a millisecond) for other work to
    // have taken the caches: a steady block then reads its sinc table through
    // once first. Blocks rendered back to back find it where they left it.
    std::uint64_t last_block_ns = 0;
    bool caches_taken = true;
    // The filter rows of the current voice's steady step (made on the
    // audio thread into storage made here).
    interp::PhaseRows phase_rows;

    // Block buffers.
    std::vector<float> pl, pr;      // player
    std::vector<double> positions;  // seconds, NaN where not playing
    std::vector<float> bus;         // 22 planar
    std::vector<float> out;         // 14 planar
    std::vector<float> air_buf;     // interleaved
    std::array<std::vector<float>, 4> guest_buf;
    std::vector<float> normal_l, normal_r;  // normal output kept for the scratch entry
    std::vector<float> ks_out;              // key-lock interleaved output
    std::vector<float> env;                 // key-lock envelope per frame

    // ---- player ----
    std::optional<Voice> current, fade_out, next, pending;
    double pending_start = 0.0;
    std::optional<double> pending_seek;
    bool loop_on = false;
    double loop_start = 0.0, loop_end = 0.0;
    bool playing = false;
    bool stop_at_end = false;
    float play_level = 0.0f, play_target = 0.0f, play_step = 0.0f;
    double rate_cmd = 1.0, bend = 1.0, speed = 1.0, speed_coef = 0.0;
    std::array<float, 6> stem_target{1, 1, 1, 1, 1, 1};
    StemGains stem_value{1, 1, 1, 1, 1, 1};
    float stem_coef = 0.0f;
    float track_gain = 1.0f, track_coef = 0.0f;
    std::uint64_t track_last_id = ~std::uint64_t{0};
    std::uint32_t fade_length = 192;

    // ---- key lock ----
    // The stretcher in use. A seek needs a fresh one: a used one goes back
    // through `used_stretchers` and a fresh one comes from
    // `fresh_stretchers`, both reset off the audio thread.
    std::unique_ptr<keylock::TimeStretcher> stretcher;
    RingConsumer<std::unique_ptr<keylock::TimeStretcher>> fresh_stretchers;
    RingProducer<std::unique_ptr<keylock::TimeStretcher>> used_stretchers;
    std::uint64_t total_latency = 0, output_latency = 0, preroll = 0;
    std::vector<float> preroll_buf;
    // Takes the parts by move when it has no stretcher yet (nothing is
    // freed: the members they replace are empty).
    void take_key_lock_parts(engine::KeyLockKit& kit) noexcept {
        if (stretcher || !kit.stretcher) return;
        stretcher = std::move(kit.stretcher);
        fresh_stretchers = std::move(kit.fresh);
        used_stretchers = std::move(kit.used);
        total_latency = kit.total_latency;
        output_latency = kit.output_latency;
        preroll = kit.preroll;
        preroll_buf = std::move(kit.preroll_buf);
    }
    bool key_switch = false;
    bool ks_active = false;
    bool ks_primed = false;
    struct Priming {
        std::optional<Voice> copy;
        std::uint64_t copy_left = 0;
        std::uint64_t current_left = 0;
        std::uint64_t filled = 0;
        double start = 0.0;
        double step = 1.0;
        std::uint64_t elapsed = 0;
    };
    std::optional<Priming> priming;
    double ks_speed = 1.0;     // last speed given to the stretcher
    std::uint64_t ks_fed = 0;  // frames the voice has given the stretcher since its seek
    bool ks_feeding = false;   // read_frame serves the stretcher: no speed, no glide
    struct Feed final : keylock::StretchSource {
        State* state = nullptr;
        void pull(float* left, float* right, std::size_t count) noexcept override {
            state->feed_stretcher(left, right, count);
        }
    } ks_feed;
    float switch_level = 1.0f, switch_target = 1.0f, switch_step = 0.0f;
    struct PendingSwitch {
        std::optional<Voice> voice;
        double position = 0.0;
    };
    std::optional<PendingSwitch> pending_switch;

    // ---- scratch ----
    scratch::JogEventList jog_events;
    scratch::Platter platter;
    bool scratching = false;
    bool brake_request = false;
    std::uint64_t entry_counter = 0;
    bool entry_done = true;
    float scratch_fade = 1.0f, scratch_fade_t = 1.0f;
    ScratchCache scratch_cache, tail_cache;
    bool tail_active = false;
    double tail_pos = 0.0, tail_step = 0.0;
    std::uint64_t tail_done = 0;
    double block_start_ns = 0.0;
    double ns_per_frame = 1.0;
    // Hand-back from a scratch to key-locked playback: priming runs under
    // the scratch output, then a crossfade once the stretcher's output
    // latency has passed.
    bool handback = false;
    std::uint64_t handback_done = 0;

    Preview preview;
    bool listen_running_ = false;

    // ---- rest ----
    // Frames of exact silence in and out in a row: once the chain's tail
    // has died away this long, silent blocks skip the channel, the chain
    // and the mix (rest), and the output buffer holds zeros.
    std::uint64_t quiet_frames = 0;
    bool resting_ = false;
    // The bus holds what a source added in the last block (else zeros), in
    // that block's layout of `bus_dirty_frames_` frames a channel.
    bool bus_dirty_ = false;
    std::size_t bus_dirty_frames_ = 0;
    // The output planes known to hold zeros (bit k: plane k) in the layout
    // of `zeroed_frames_` frames a plane (any layout after a rest), and the
    // planes from the first that a limiter wrote in the last mix.
    static constexpr std::uint32_t ALL_PLANES = (1u << OUTPUT_CHANNELS) - 1;
    static constexpr std::size_t ANY_FRAMES = ~std::size_t{0};
    std::uint32_t zeroed_planes_ = ALL_PLANES;
    std::size_t zeroed_frames_ = ANY_FRAMES;
    std::size_t limited_planes_ = 2;
    std::uint64_t quiet_hold() const { return 2 * static_cast<std::uint64_t>(rate); }
    // Frames the mix has rested through with nothing that could sound by
    // itself (see OutputView::may_sleep).
    std::uint64_t sleepy_frames_ = 0;
    // Set by Renderer::break_next_block (tests).
    std::atomic<bool> break_next{false};

    State(std::uint32_t sample_rate, GarbageProducer returns)
        : rate(sample_rate),
          rate_f(sample_rate),
          channel(static_cast<float>(sample_rate)),
          chain(static_cast<float>(sample_rate), std::move(returns)),
          limiters{dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f),
                   dsp::limiter::Limiter(static_cast<float>(sample_rate), -1.0f)} {
        gain_coef = static_cast<float>(one_pole(0.02, rate_f));
        ms_coef = static_cast<float>(one_pole(0.075, rate_f));
        play_step = 1.0f / std::max(0.01f * static_cast<float>(rate_f), 1.0f);
        speed_coef = one_pole(0.03, rate_f);
        stem_coef = static_cast<float>(one_pole(0.01, rate_f));
        track_coef = static_cast<float>(one_pole(0.02, rate_f));
        switch_step = 1.0f / std::max(0.003f * static_cast<float>(rate_f), 1.0f);
        fade_length = fade_frames(rate);
        ns_per_frame = std::max(1e9 / rate_f, 0.001);
        const std::size_t m = MAX_BLOCK_FRAMES;
        pl.assign(m, 0.0f);
        pr.assign(m, 0.0f);
        positions.assign(m, NAN_F64);
        bus.assign(BUS_CHANNELS * m, 0.0f);
        out.assign(OUTPUT_CHANNELS * m, 0.0f);
        air_buf.assign(2 * m, 0.0f);
        for (auto& g : guest_buf) g.assign(2 * m, 0.0f);
        normal_l.assign(m, 0.0f);
        normal_r.assign(m, 0.0f);
        ks_out.assign(2 * m, 0.0f);
        env.assign(m, 0.0f);
        ks_feed.state = this;
        preview.reset(rate);
    }

    void push_event(RenderEventKind kind, std::uint64_t value) {
        if (events) (void)events.push(RenderEvent{kind, value});
    }

    double native_step(const Voice& v) const { return static_cast<double>(v.source_rate) / rate_f; }
    // Source frames per output frame at normal speed for the current voice.
    double unit() const { return current ? native_step(*current) : 1.0; }

    // ---- commands ----
    void drain_commands();
    void apply(RtCommand& c);

    // ---- player ----
    void start_voice(Voice v, double position);
    void restart_voice(Voice v, double position);
    Frame read_frame();
    // After the current voice gave a frame: its loop's jump, its end and
    // the next track.
    void current_moved();
    // Nothing in the player moves but the current voice's position: no
    // fade, glide or wait (render_steady can render the block).
    bool steady_player() const;
    // Renders frames from 0 while the player stays steady; the count rendered.
    std::size_t render_steady(std::size_t n, std::uint64_t id0, float* l, float* r, double* pos);
    void render_player(std::size_t n, std::uint64_t id0);
    void render_normal(std::size_t n, std::uint64_t id0, float* l, float* r, double* pos);
    double heard_position() const;
    void pending_steps();
    bool frame_position_valid(std::uint64_t id0) const {
        return current && play_target > 0.0f && current->id == id0 && playing &&
               !current->sv.ended();
    }
    float next_track_gain() {
        const float target = current ? current->gain : 1.0f;
        const std::uint64_t id = current ? current->id : 0;
        if (id != track_last_id) {
            track_last_id = id;
            track_coef = static_cast<float>(one_pole(0.02, rate_f));
        }
        track_gain += (target - track_gain) * track_coef;
        return track_gain;
    }

    // ---- key lock ----
    bool key_lock_wanted() const {
        return key_switch && stretcher &&
               (std::fabs(rate_cmd - 1.0) > 1e-4 || std::fabs(speed / bend - 1.0) > 1e-4);
    }
    void set_key_lock_active(bool wanted);
    int prime(std::size_t n);
    void render_key_locked(std::size_t n, std::uint64_t id0);
    void feed_stretcher(float* left, float* right, std::size_t count);
    double key_locked_held() const;
    double key_locked_position(double held, double behind) const;

    // ---- scratch ----
    void maybe_enter_scratch(std::size_t n);
    void render_scratch(std::size_t n);
    void leave_scratch_check();
    void handback_step(std::size_t n);
    void start_release_tail();
    Frame scratch_read(ScratchCache& cache, const Voice& v, double position, double speed_units,
                       bool& missed);
    void release_tail(std::size_t n);
    double event_offset(const scratch::JogEvent& e) const {
        return (static_cast<double>(e.time_ns) - block_start_ns + 1.0) / ns_per_frame;
    }

    std::expected<OutputView, RenderError> render(std::size_t frames);
    // The guests' taps in use this block (null where a guest has none).
    using GuestTaps = std::array<shared::TapProducer*, shared::Shared::GUESTS>;
    void mix(std::size_t n, bool air_on, shared::TapProducer* air_tap, const GuestTaps& guests);
    void rest(std::size_t n);
    void publish(std::size_t n);
};

}  // namespace ks_engine::render
