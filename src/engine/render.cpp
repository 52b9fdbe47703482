/*
 * Renders the program's sound one block at a time: commands are drained first, then the player,
 * effects and engine sources run, and a mix fills the output planes and taps. A track moves
 * through voice slots, from pending or next to current and, on a jump, to fade_out. The player's
 * sound comes from one of three paths, which are normal reading, key lock through the stretcher,
 * and scratching driven by the platter. The paths share State without a lock, above all the
 * current voice, the speed and the fade levels. What other threads may see leaves through atomics
 * in Shared, the event queue and the sample rings.
 */
#include "engine/render.hpp"

#include "engine/dsp/limiter.hpp"
#include "engine/fxchain.hpp"
#include "engine/parts.hpp"
#include "engine/platter.hpp"
#include "engine/player_channel.hpp"
#include "engine/reader.hpp"
#include "engine/stream_read.hpp"
#include "engine/stretcher.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace ks_engine::render {

namespace {

using engine::RenderEvent;
using engine::RenderEventKind;
using engine::RtCommand;
using engine::TrackVoice;

// Marks "no position": heard_position gives it when there is no voice, and the positions buffer
// holds it where the track is not playing. Test with isfinite, since NaN compares unequal even to
// itself.
constexpr double NAN_F64 = std::numeric_limits<double>::quiet_NaN();

// Coefficient for smoothing of the form value += (target - value) * c, run once per frame. After
// `seconds` the remaining distance has fallen to 1/e. For 0.02 s at 48000 Hz the exponent is
// -1/960 and c is about 0.00104. Both arguments must be above zero.
double one_pole(double seconds, double rate) {
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// Linear ramp of `value` toward `target` by `step`.
float ramp(float value, float target, float step) {
    // The last step lands on the target itself instead of passing it. Callers depend on that,
    // because they test levels with <= 0.0f to learn that a fade is over.
    if (value < target) return value + step < target ? value + step : target;
    if (value > target) return value - step > target ? value - step : target;
    return value;
}

// One bad side silences both, so a NaN cannot get into the limiters or the smoothed meters, where
// it would stay. The bound of 64 is about +36 dB.
std::pair<float, float> sanitise(float l, float r) {
    if (!std::isfinite(l) || !std::isfinite(r)) return {0.0f, 0.0f};
    return {std::clamp(l, -64.0f, 64.0f), std::clamp(r, -64.0f, 64.0f)};
}

// std::clamp hands a NaN through, so callers pass values that have already been through sanitise.
float clamp1(float v) {
    return std::clamp(v, -1.0f, 1.0f);
}

// An infinity takes the fallback too, not the nearer bound.
float finite_clamp(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Raises the meter to `value` unless it already stands higher. A failed exchange reloads `seen`,
// so the loop ends either by storing or by finding that another thread stored something at least
// as large.
void atomic_max(std::atomic<float>& meter, float value) {
    if (!std::isfinite(value)) return;
    float seen = meter.load(std::memory_order_relaxed);
    while (value > seen && !meter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// A voice in one of the player's slots: the frame reader's voice plus the
// ids, rate and gain the command carried.
struct Voice {
    // Holds the read position and the fade, so a copied Voice moves independently of the original.
    // Seeks use this: the copy jumps while the original fades out from the old place.
    StreamVoice sv;
    // Tells whether a command or a cache still belongs to this voice. Where there is no voice, 0
    // is published instead.
    std::uint64_t id = 0;
    std::uint64_t source_id = 0;
    std::uint32_t source_rate = 44100;
    float gain = 1.0f;
};

// Turns a command's voice into one the renderer can use without further checks: the slot stays
// inside the pool array, the stem count inside MAX_STEMS, and the gain is finite and not negative.
// The step is source frames per output frame, so 44100 Hz material on a 48000 Hz output gets
// 0.91875.
Voice voice_of(TrackVoice&& tv, std::uint32_t output_rate) {
    Voice v;
    v.sv.table = std::move(tv.table);
    v.sv.scratch_bank = std::move(tv.scratch_bank);
    v.sv.source.slot = tv.stream < pool::TRACK_POOLS ? tv.stream : 0;
    v.sv.source.stream = tv.generation;
    v.sv.source.stem_count = std::min<std::uint8_t>(tv.stem_count, MAX_STEMS);
    v.sv.source.stems = tv.stem_generations;
    v.id = tv.id;
    v.source_id = tv.source_id;
    // A zero rate would later divide by zero when positions are turned into seconds, so it is read
    // as the output rate.
    v.source_rate = tv.source_rate == 0 ? output_rate : tv.source_rate;
    v.gain = std::isfinite(tv.gain) ? std::max(tv.gain, 0.0f) : 0.0f;
    v.sv.step = static_cast<double>(v.source_rate) / static_cast<double>(output_rate);
    return v;
}

// The end of a voice's stream, when the reader has found it.
std::optional<double> known_end(const pool::PoolSet& pools, const Voice& v) {
    const pool::StreamEnd end = pools.tracks[v.sv.source.slot]->end_of(v.sv.source.stream);
    // While the end is not known, callers let the voice run on.
    if (!end.set) return std::nullopt;
    return static_cast<double>(end.frame);
}

// Makes `v` the heard voice at `position`: while sound is playing the old
// voice fades out as the new one fades in; in silence it simply starts.
void hand_over(std::optional<Voice>& current, std::optional<Voice>& fade_out, Voice&& v,
               double position, double step, float level) {
    v.sv.position = position;
    v.sv.step = step;
    v.sv.waiting = false;
    v.sv.fade_count = 0;
    // There is one fade-out slot, so a second jump during a fade replaces the voice still fading.
    // A voice that has already ended has nothing left to fade and is simply overwritten.
    if (level > 0.0f && current && !current->sv.ended()) {
        current->sv.fade = Fade::FadingOut;
        current->sv.fade_count = 0;
        fade_out = std::move(current);
        v.sv.fade = Fade::FadingIn;
    } else {
        // With sound on but no old voice the new one still fades in, to avoid a click. In silence
        // the caller's level ramp does that work, so the voice starts steady.
        v.sv.fade = level > 0.0f ? Fade::FadingIn : Fade::Steady;
    }
    current = std::move(v);
}

// The preview plays its stems as they are; the player's stem gains do not touch it.
const StemGains UNITY_GAINS = {1, 1, 1, 1, 1, 1};

// ---- preview ----

struct Preview {
    // Given by with_routing together with `status`. The preview's reads go through this set and
    // not through the player's.
    pool::PoolSet pools;
    // Null means that no preview is connected; pre_step and publish then do nothing, and mix does
    // not call frame.
    std::shared_ptr<shared::Shared> status;
    std::optional<Voice> current, fade_out, pending;
    double pending_start = 0.0;
    std::optional<double> pending_seek;
    bool playing = false;
    // `level` moves to `target` by `step` per output frame and scales the current voice. reset
    // sets the step for a 10 ms ramp, which is 1/480 at 48000 Hz.
    float level = 0.0f, target = 0.0f, step = 0.01f;
    std::uint32_t fade_length = 192;
    std::uint32_t rate = 48000;
    std::uint32_t misses = 0;

    bool attached() const { return status != nullptr; }

    // Leaves pools and status alone, so with_routing sets them after this call.
    void reset(std::uint32_t output_rate) {
        current.reset();
        fade_out.reset();
        pending.reset();
        pending_seek.reset();
        playing = false;
        level = target = 0.0f;
        rate = output_rate;
        step = 1.0f / std::max(0.01f * static_cast<float>(output_rate), 1.0f);
        fade_length = fade_frames(output_rate);
    }

    // p.sub picks the action: 0 loads a voice, 1 plays, 2 pauses, 3 unloads, 4 seeks. Other values
    // are ignored. Loads and seeks are only noted here and carried out by pre_step once the blocks
    // they need are there.
    void command(RtCommand::Preview& p) {
        switch (p.sub) {
            case 0:
                if (!p.voice) break;
                pending = voice_of(std::move(*p.voice), rate);
                pending_start = std::max(p.position, 0.0);
                // std::max returns its first argument when that is NaN, and keeps +infinity, so
                // the finite check has to come after it.
                if (!std::isfinite(pending_start)) pending_start = 0.0;
                // An earlier seek was meant for the track being replaced.
                pending_seek.reset();
                playing = false;
                target = 0.0f;
                break;
            case 1:
                playing = true;
                // While a load is waiting the target stays at 0, so the old track does not come up
                // again. pre_step raises it when the new voice starts.
                if (!pending) target = 1.0f;
                break;
            case 2:
                playing = false;
                target = 0.0f;
                break;
            case 3:
                playing = false;
                pending.reset();
                pending_seek.reset();
                target = 0.0f;
                if (current) {
                    current->sv.fade = Fade::FadingOut;
                    current->sv.fade_count = 0;
                    fade_out = std::move(current);
                    // Moving out of an optional leaves it engaged with a moved-from voice, so it
                    // has to be emptied explicitly.
                    current.reset();
                }
                break;
            case 4:
                // A target that is not finite is ignored here, whereas the player's own Seek
                // command turns it into 0.
                if (std::isfinite(p.position)) pending_seek = std::max(p.position, 0.0);
                break;
            default:
                break;
        }
    }

    void start(Voice v, double position) {
        // The jump happens now, so the published seek target no longer applies.
        if (status) status->seek_target.store(NONE_F64, std::memory_order_relaxed);
        const double step = static_cast<double>(v.source_rate) / static_cast<double>(rate);
        hand_over(current, fade_out, std::move(v), position, step, level);
    }

    void pre_step() {
        if (!attached()) return;
        // The old voice stays in place until the new track's blocks at the start position have
        // been read. The load goes before the seek below, so a seek that arrived after it finds
        // the new voice once that is ready.
        if (pending && blocks_ready(pools, pending->sv.source, pending_start)) {
            Voice v = std::move(*pending);
            pending.reset();
            start(std::move(v), pending_start);
            if (playing) target = 1.0f;
        }
        if (pending_seek) {
            // With no voice to move, the seek is dropped instead of being kept for a later track.
            if (!current) {
                pending_seek.reset();
            } else if (blocks_ready(pools, current->sv.source, *pending_seek)) {
                const double at = *pending_seek;
                pending_seek.reset();
                Voice copy = *current;
                start(std::move(copy), at);
            }
        }
    }

    // Makes one stereo frame and moves the voices on by one, so it must be called once per output
    // frame. The fading voice is not scaled by `level`: its own fade brings it down, and it is
    // read even when `level` is already 0.
    std::pair<float, float> frame() {
        level = ramp(level, target, step);
        Frame out{};
        Frame faded{};
        if ((level > 0.0f || target > 0.0f || fade_out) && fade_out) {
            faded = stream_frame(pools, fade_out->sv, fade_length, misses, UNITY_GAINS);
            if (fade_out->sv.ended()) fade_out.reset();
        }
        if ((level > 0.0f || target > 0.0f) && current) {
            out = stream_frame(pools, current->sv, fade_length, misses, UNITY_GAINS);
            if (auto end = known_end(pools, *current); end && current->sv.position >= *end) {
                // The position is pinned to the end exactly, and the level drops at once with no
                // ramp because there is no more sound to fade.
                current->sv.position = *end;
                playing = false;
                level = target = 0.0f;
            }
        }
        const float g = current ? current->gain : 1.0f;
        return {(out.left * level + faded.left) * g, (out.right * level + faded.right) * g};
    }

    // Called once per block. With no current voice the last position and rate are left standing.
    // busy_streams carries one bit for each slot some voice still reads: slots 0 and 2 give 5.
    void publish() {
        if (!attached()) return;
        status->focused_slot.store(current ? current->sv.source.slot : shared::Shared::NO_SLOT,
                                   std::memory_order_relaxed);
        status->rendering_id.store(current ? current->id : 0, std::memory_order_relaxed);
        if (current) {
            status->play_position.store(current->sv.position, std::memory_order_relaxed);
            status->source_rate.store(current->source_rate, std::memory_order_relaxed);
        }
        status->playing.store(playing, std::memory_order_relaxed);
        std::uint32_t busy = 0;
        for (const auto* v : {&current, &fade_out, &pending}) {
            if (*v) busy |= 1u << (*v)->sv.source.slot;
        }
        status->busy_streams.store(busy, std::memory_order_relaxed);
        misses = 0;
    }
};

// The scratch read cache: up to 1024 frames around the platter position.
struct ScratchCache {
    // Must stay a power of two. Frames are stored at their number masked with SIZE - 1, which
    // works as a ring only for such sizes.
    static constexpr std::size_t SIZE = 1024;
    std::array<float, SIZE> left{};
    std::array<float, SIZE> right{};
    std::int64_t first = 0;  // window [first, first + count)
    std::int64_t count = 0;
    // The stem gains the cached frames were mixed with. When the live gains move away from them
    // the cache is stale.
    StemGains gains{};
    // True forces a full refill at the next read. It is set for a new cache, and when a wanted
    // frame was not in the pools.
    bool missed = true;
    // Starts as all ones, so that a voice with id 0 does not look cached.
    std::uint64_t voice_id = ~std::uint64_t{0};
};

}  // namespace

// ---------------------------------------------------------------------------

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
    // Headphone blend: 0 gives the cue bus and the preview, 1 gives the program as it is before
    // the master gain.
    float cue = 0.0f, cue_t = 0.0f;
    float gain_coef = 0.0f;
    float ms_coef = 0.0f;

    // Entry 0 switches the headphone pair on. Entry 1 gives the player its own output pair and
    // takes it out of the master sum.
    Routing routing{};
    // Beats per minute and seconds into the track. A tempo of 0 means there is no beat grid.
    double tempo = 0.0, first_beat = 0.0;
    std::uint8_t beats_per_bar = 4, note_value = 4;

    // Meters.
    std::array<float, 2> master_peak{}, master_ms{}, player_peak{}, air_peak{};
    std::uint32_t misses = 0;
    std::uint64_t frame_counter = 0;
    // Counts the samples written to the scope since the start. The slot in the scope ring is this
    // count modulo its size.
    std::uint64_t scope_counter = 0;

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
    // In source frames, with the end exclusive. They mean something only while loop_on is set.
    double loop_start = 0.0, loop_end = 0.0;
    bool playing = false;
    bool stop_at_end = false;
    float play_level = 0.0f, play_target = 0.0f, play_step = 0.0f;
    // `speed` glides toward rate_cmd * bend and is the speed in force. The commanded rate stays
    // within 0.25 to 4 and the bend within 0.5 to 2, so the speed is always positive.
    double rate_cmd = 1.0, bend = 1.0, speed = 1.0, speed_coef = 0.0;
    std::array<float, 6> stem_target{1, 1, 1, 1, 1, 1};
    StemGains stem_value{1, 1, 1, 1, 1, 1};
    float stem_coef = 0.0f;
    // Smoothed gain of the current voice. It carries over from track to track, so a new track's
    // gain is glided to and not jumped to.
    float track_gain = 1.0f, track_coef = 0.0f;
    std::uint64_t track_last_id = ~std::uint64_t{0};
    std::uint32_t fade_length = 192;

    // ---- key lock ----
    std::unique_ptr<keylock::TimeStretcher> stretcher;
    std::uint64_t total_latency = 0, output_latency = 0, preroll = 0;
    std::vector<float> preroll_buf;
    // Three separate states: key_switch is what was asked for, ks_active says the key-lock path
    // renders the player, and ks_primed says the stretcher holds history for the current voice.
    // Moving the voice by hand must clear ks_primed.
    bool key_switch = false;
    bool ks_active = false;
    bool ks_primed = false;
    struct Priming {
        // Reads the part of the pre-roll that lies before the place to be heard first, so the
        // current voice need not move back for it.
        std::optional<Voice> copy;
        std::uint64_t copy_left = 0;
        std::uint64_t current_left = 0;
        // Frames already written to preroll_buf, counted over all the calls for this priming.
        std::uint64_t filled = 0;
        // With `step` and `elapsed` this lets heard_position run on while priming is silent,
        // although the voice itself has moved ahead.
        double start = 0.0;
        double step = 1.0;
        std::uint64_t elapsed = 0;
    };
    std::optional<Priming> priming;
    double ks_speed = 1.0;       // last speed given to the stretcher
    // Starts at the pre-roll length, because the stretcher counts heard_input from the first
    // history frame. The difference of the two is the input it still holds.
    std::uint64_t ks_fed = 0;    // frames the voice has given the stretcher since its seek
    bool ks_feeding = false;     // read_frame serves the stretcher: no speed, no glide
    struct Feed final : keylock::StretchSource {
        State* state = nullptr;
        void pull(float* left, float* right, std::size_t count) noexcept override {
            state->feed_stretcher(left, right, count);
        }
    } ks_feed;
    // A second fade on top of play_level, 3 ms long, that hides hard cuts in the player: key lock
    // going on or off, and jumps while key lock is on.
    float switch_level = 1.0f, switch_target = 1.0f, switch_step = 0.0f;
    struct PendingSwitch {
        // Empty when the pending change is key lock itself. Otherwise it is the voice to restart
        // at `position` once silence is reached.
        std::optional<Voice> voice;
        double position = 0.0;
    };
    std::optional<PendingSwitch> pending_switch;

    // ---- scratch ----
    scratch::JogEventList jog_events;
    scratch::Platter platter;
    bool scratching = false;
    // Set by a pause when a brake time is configured. The next block then enters scratch mode, and
    // the platter runs down to a stop.
    bool brake_request = false;
    std::uint64_t entry_counter = 0;
    bool entry_done = true;
    // Takes the scratch sound to silence before a new track or a seek; it is back at 1 once that
    // is done.
    float scratch_fade = 1.0f, scratch_fade_t = 1.0f;
    ScratchCache scratch_cache, tail_cache;
    bool tail_active = false;
    // Position and speed of the leftover scratch sound, which keeps moving evenly while the normal
    // voice fades in over it.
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
        // The block buffers get their largest size here, so render can fill them without
        // allocating. That is why render caps its frame count at the same constant.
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
        // The feed keeps a plain pointer to this object, so a State must not be moved or copied
        // once built. Renderer holds it through a unique_ptr.
        ks_feed.state = this;
        preview.reset(rate);
    }

    void push_event(RenderEventKind kind, std::uint64_t value) {
        // The result is dropped on purpose: an event that cannot be queued must not hold up the
        // audio.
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
    void render_player(std::size_t n, std::uint64_t id0);
    void render_normal(std::size_t n, std::uint64_t id0, float* l, float* r, double* pos);
    double heard_position() const;
    void pending_steps();
    // `id0` is the voice at the start of the block. When the next track takes over in mid-block,
    // the ids differ and the remaining frames get no position.
    bool frame_position_valid(std::uint64_t id0) const {
        return current && play_target > 0.0f && current->id == id0 && playing &&
               !current->sv.ended();
    }
    // Call once per output frame. SourceGain slows the glide to 0.5 s for the playing track; a
    // change of voice brings it back to 20 ms.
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
        // The stretcher is not used at normal tempo. The second test keeps key lock on until the
        // glide back to 1 is done. Dividing by the bend takes the bend out: with rate 1, bend 1.03
        // and speed settled at 1.03, both differences are 0 and key lock is not wanted.
        return key_switch && stretcher &&
               (std::fabs(rate_cmd - 1.0) > 1e-4 || std::fabs(speed / bend - 1.0) > 1e-4);
    }
    void set_key_lock_active(bool wanted);
    // Returns 0 while more calls are needed, 1 when the stretcher is ready to play in this same
    // block, and 2 when priming is not possible.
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
    // Places an event in the current block, in frames from its start. The added nanosecond makes
    // up for times cut to whole nanoseconds: at 48000 Hz frame 1 starts at 20833.33 ns, and a
    // stamp of 20833 would give 0.99998, which floors to frame 0.
    double event_offset(const scratch::JogEvent& e) const {
        return (static_cast<double>(e.time_ns) - block_start_ns + 1.0) / ns_per_frame;
    }

    OutputView render(std::size_t frames);
    void mix(std::size_t n, bool air_on, std::optional<shared::SampleProducer>* air_tap,
             std::array<std::optional<shared::SampleProducer>, 4>* guests);
    void publish(std::size_t n);
};

// ---- commands --------------------------------------------------------------

void Renderer::State::drain_commands() {
    if (!commands) return;
    while (RtCommand* next_command = commands.peek()) {
        // A chain slot waits (and everything behind it) until the way back
        // for the processor it replaces has room.
        if (std::holds_alternative<RtCommand::ChainSlot>(next_command->value) &&
            chain.return_places() < 10) {
            // The command has only been peeked at, so it stays at the head of the queue and is
            // tried again at the next block. Order among commands is kept.
            return;
        }
        std::optional<RtCommand> c = commands.pop();
        if (!c) return;
        apply(*c);
    }
}

// Changes settings, targets and pending slots; the sound follows when the block is rendered.
// Numbers are checked on the way in, because a NaN that reached a smoothed value would never leave
// it.
void Renderer::State::apply(RtCommand& c) {
    std::visit(
        [this](auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, RtCommand::Track>) {
                // The playing track carries on until pending_steps finds the new one's blocks
                // ready. A pending track that had not started yet is replaced.
                pending = voice_of(std::move(cmd.voice), rate);
                pending_start = std::isfinite(cmd.start) ? std::max(cmd.start, 0.0) : 0.0;
                pending_seek.reset();
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::Next>) {
                if (cmd.voice)
                    next = voice_of(std::move(*cmd.voice), rate);
                else
                    next.reset();
            } else if constexpr (std::is_same_v<T, RtCommand::Seek>) {
                // A later seek replaces one that has not been carried out.
                pending_seek = std::isfinite(cmd.target) ? std::max(cmd.target, 0.0) : 0.0;
            } else if constexpr (std::is_same_v<T, RtCommand::Play>) {
                playing = true;
                brake_request = false;
                // With a track still loading, the old voice is not brought up again; pending_steps
                // raises the target when the new one starts.
                if (!pending) play_target = 1.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::Pause>) {
                const float brake = shared->jog.brake.load(std::memory_order_relaxed);
                // The brake needs something audible to slow down, and the platter must not already
                // be in use. Otherwise the pause is the plain 10 ms fade.
                if (brake > 0.0f && playing && (play_level > 0.0f || play_target > 0.0f) &&
                    current && !scratching) {
                    brake_request = true;
                }
                playing = false;
                play_target = 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::Stop>) {
                playing = false;
                play_target = 0.0f;
                brake_request = false;
                // The jump to the start waits in pending_steps until the fade is over, so the
                // return to the start is not heard.
                pending_seek = 0.0;
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::MasterGain>) {
                master_t = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::LevelGain>) {
                level_t = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::SourceGain>) {
                const float g = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
                if (current && current->id == cmd.track_id) {
                    current->gain = g;
                    // The playing track moves to its new gain slowly. Voices in the other slots
                    // take it at once, since next_track_gain follows the current voice only.
                    track_coef = static_cast<float>(one_pole(0.5, rate_f));
                }
                for (auto* v : {&fade_out, &next, &pending}) {
                    if (*v && (*v)->id == cmd.track_id) (*v)->gain = g;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::Filter>) {
                FilterSetting f;
                f.kind = static_cast<FilterKind>(cmd.kind);
                f.on = cmd.on != 0;
                f.steep = cmd.steep != 0;
                f.value = cmd.value;
                f.resonance = cmd.resonance;
                (void)channel.filter.set(f);
            } else if constexpr (std::is_same_v<T, RtCommand::Dynamics>) {
                CompressorSetting cs;
                cs.threshold_db = cmd.threshold_db;
                cs.ratio = cmd.ratio;
                cs.attack_ms = cmd.attack_ms;
                cs.release_ms = cmd.release_ms;
                cs.knee_db = cmd.knee_db;
                cs.makeup_db = cmd.makeup_db;
                cs.on = cmd.compressor_on != 0;
                (void)channel.compressor.set(cs);
                // Switching the limiter off does not bypass it: the ceiling is then full scale.
                // Ceilings above 0 dB are held to 0 dB, and -1 dB gives about 0.891.
                float ceiling = 1.0f;
                if (cmd.limiter_on != 0 && std::isfinite(cmd.ceiling_db))
                    ceiling = std::pow(10.0f, std::min(cmd.ceiling_db, 0.0f) / 20.0f);
                const float rel_ms = std::isfinite(cmd.limiter_release_ms)
                                         ? std::max(cmd.limiter_release_ms, 1.0f)
                                         : 80.0f;
                const float release =
                    static_cast<float>(one_pole(static_cast<double>(rel_ms) * 0.001, rate_f));
                // One setting serves all the limiters: master, headphones, on-air and guests.
                for (auto& lim : limiters) {
                    lim.ceiling = ceiling;
                    lim.release = release;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::Equalizer>) {
                channel.equalizer.set_on(cmd.on != 0);
                for (std::size_t i = 0; i < cmd.bands.size(); ++i) {
                    const engine::RtEqBand& b = cmd.bands[i];
                    // State 2 ends the list, and the bands after it keep their settings. An
                    // unknown kind skips just that band.
                    if (b.state == 2) break;
                    if (b.kind > static_cast<std::uint8_t>(BandKind::Notch)) continue;
                    EqBand band;
                    band.on = b.state == 1;
                    band.kind = static_cast<BandKind>(b.kind);
                    band.freq = b.frequency;
                    band.gain_db = b.gain_db;
                    band.q = b.q;
                    (void)channel.equalizer.set_band(i, band);
                }
            } else if constexpr (std::is_same_v<T, RtCommand::StopAtEnd>) {
                stop_at_end = cmd.flag != 0;
            } else if constexpr (std::is_same_v<T, RtCommand::SetLoop>) {
                // The track id guards against a loop command that was sent for a track no longer
                // playing.
                if (current && current->id == cmd.track_id && cmd.end > cmd.start &&
                    std::isfinite(cmd.start) && std::isfinite(cmd.end)) {
                    loop_on = true;
                    loop_start = std::max(cmd.start, 0.0);
                    loop_end = cmd.end;
                    // Raising a negative start to 0 can empty the loop: -5 to -2 becomes 0 to -2,
                    // which must not stay on because the loop length is later used as a divisor in
                    // fmod.
                    if (loop_end <= loop_start) loop_on = false;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::LoopFromPlayhead>) {
                if (current && current->id == cmd.track_id && cmd.length > 0.0 &&
                    std::isfinite(cmd.length)) {
                    // Uses the heard place and not the voice's own position, which runs ahead of
                    // the sound under key lock.
                    loop_start = heard_position();
                    loop_end = loop_start + cmd.length;
                    loop_on = true;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::MoveLoop>) {
                if (current && current->id == cmd.track_id && loop_on && std::isfinite(cmd.delta) &&
                    loop_start + cmd.delta >= 0.0) {
                    loop_start += cmd.delta;
                    loop_end += cmd.delta;
                    // Starting from a seek that is still waiting lets moves add up. Heard at 5000,
                    // two moves of 1000 in one block give targets 6000 and 7000; without this the
                    // second would give 6000 again.
                    const double base = pending_seek ? *pending_seek : heard_position();
                    pending_seek = std::max(base + cmd.delta, 0.0);
                }
            } else if constexpr (std::is_same_v<T, RtCommand::ExitLoop>) {
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::ChainSlot>) {
                chain.set_slot(cmd.slot, std::move(cmd.processor));
            } else if constexpr (std::is_same_v<T, RtCommand::ChainBypass>) {
                if (cmd.slot <= 7) chain.set_bypass(cmd.slot, cmd.bypass != 0);
            } else if constexpr (std::is_same_v<T, RtCommand::ChainOrder>) {
                chain.set_order(std::span<const std::uint8_t, 8>(cmd.order));
            } else if constexpr (std::is_same_v<T, RtCommand::TempoGrid>) {
                tempo = std::isfinite(cmd.tempo) ? std::max(cmd.tempo, 0.0) : 0.0;
                first_beat = std::isfinite(cmd.first_beat) ? cmd.first_beat : 0.0;
            } else if constexpr (std::is_same_v<T, RtCommand::TimeSignature>) {
                beats_per_bar = cmd.beats_per_bar;
                note_value = cmd.note_value;
            } else if constexpr (std::is_same_v<T, RtCommand::StemGains>) {
                for (std::size_t i = 0; i < 6; ++i)
                    stem_target[i] = finite_clamp(cmd.gains[i], 0.0f, 4.0f, 0.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Rate>) {
                rate_cmd = std::isfinite(cmd.rate) ? std::clamp(cmd.rate, 0.25, 4.0) : 1.0;
            } else if constexpr (std::is_same_v<T, RtCommand::KeyLock>) {
                // Stays off when there is no stretcher, so the key-lock path is not entered
                // without one.
                key_switch = cmd.flag != 0 && stretcher != nullptr;
            } else if constexpr (std::is_same_v<T, RtCommand::RadioGain>) {
                air_t = finite_clamp(cmd.gain, 0.0f, 4.0f, 1.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Headphones>) {
                phones_t = finite_clamp(cmd.gain, 0.0f, 4.0f, 1.0f);
                cue_t = finite_clamp(cmd.cue_mix, 0.0f, 1.0f, 0.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Preview>) {
                preview.command(cmd);
            }
        },
        c.value);
}

// ---- player ------------------------------------------------------------------

void Renderer::State::restart_voice(Voice v, double position) {
    // A hard cut: the old sound stops and the voice sits at `position` with no fade. Callers must
    // be silent already or cover the change with a fade of their own. What the stretcher holds
    // belongs to the old place, so it has to be primed again.
    fade_out.reset();
    v.sv.position = position;
    v.sv.step = native_step(v) * speed;
    v.sv.fade = Fade::Steady;
    v.sv.fade_count = 0;
    v.sv.waiting = false;
    current = std::move(v);
    ks_primed = false;
    priming.reset();
}

void Renderer::State::start_voice(Voice v, double position) {
    shared->seek_target.store(NONE_F64, std::memory_order_relaxed);
    if (ks_active) {
        // Without a primed stretcher, or when nothing is sounding, the voice can be set down
        // directly.
        if (!ks_primed || (play_level <= 0.0f && play_target <= 0.0f)) {
            restart_voice(std::move(v), position);
        } else {
            // Under key lock two voices cannot be crossfaded through one stretcher. The sound
            // fades out instead, and render_player makes the jump at the first block that starts
            // in silence. Another jump before then replaces this one.
            pending_switch = PendingSwitch{std::move(v), position};
            switch_target = 0.0f;
        }
        return;
    }
    // The step is given without the speed, because read_frame works it out again before each read.
    const double step = native_step(v);
    hand_over(current, fade_out, std::move(v), position, step, play_level);
}

// Carries out waiting loads and seeks whose blocks have been read. It is not run while scratching,
// so leave_scratch_check has to end the scratch before a waiting jump can happen.
void Renderer::State::pending_steps() {
    if (pending && blocks_ready(pools, pending->sv.source, pending_start)) {
        Voice v = std::move(*pending);
        pending.reset();
        const std::uint64_t id = v.id;
        start_voice(std::move(v), pending_start);
        if (playing) play_target = 1.0f;
        push_event(RenderEventKind::Started, id);
    }
    if (pending_seek) {
        if (!current) {
            pending_seek.reset();
        } else if (play_target <= 0.0f && play_level > 0.0f && !ks_active) {
            // Still fading out after a pause or stop: jump once silent, so
            // the voice is left exactly at the target.
        } else if (blocks_ready(pools, current->sv.source, *pending_seek)) {
            const double target = *pending_seek;
            pending_seek.reset();
            // Seeking out of the loop ends it, and loop_end itself counts as outside. A seek made
            // by MoveLoop shifts with the loop, so a place inside it stays inside.
            if (loop_on && (target < loop_start || target >= loop_end)) loop_on = false;
            Voice copy = *current;
            start_voice(std::move(copy), target);
        }
    }
}

// Reads one frame of the track and handles loop end, track end and the change to the next track.
// Each call moves the voices, stem gains and, outside key lock, the speed by one frame. Both the
// normal path and the stretcher's input come through here.
Frame Renderer::State::read_frame() {
    for (std::size_t k = 0; k < 6; ++k)
        stem_value[k] += (stem_target[k] - stem_value[k]) * stem_coef;
    // The stretcher makes the speed itself: its input is read at the
    // track's own pitch, and the speed glides per output frame instead.
    if (!ks_feeding) speed += (rate_cmd * bend - speed) * speed_coef;
    const double read_speed = ks_feeding ? 1.0 : speed;
    Frame f{};
    if (fade_out) {
        // The fading voice follows the speed as well, so old and new sound glide together during a
        // crossfade.
        fade_out->sv.step = native_step(*fade_out) * read_speed;
        const Frame a = stream_frame(pools, fade_out->sv, fade_length, misses, stem_value);
        f.left += a.left;
        f.right += a.right;
        if (fade_out->sv.ended()) fade_out.reset();
    }
    if (!current) return f;
    current->sv.step = native_step(*current) * read_speed;
    const Frame b = stream_frame(pools, current->sv, fade_length, misses, stem_value);
    f.left += b.left;
    f.right += b.right;
    if (loop_on && !current->sv.ended() && current->sv.position >= loop_end) {
        const double length = loop_end - loop_start;
        // Carries the overshoot into the loop so its length stays exact. With a loop from 1000 to
        // 2000, a voice at 2003.5 goes on at 1003.5; fmod covers an overshoot longer than the
        // loop.
        const double at = loop_start + std::fmod(current->sv.position - loop_end, length);
        Voice copy = *current;
        start_voice(std::move(copy), at);
    }
    if (!current) return f;
    if (auto end = known_end(pools, *current); end && current->sv.position >= *end) {
        if (stop_at_end || !next) {
            current->sv.position = *end;
            playing = false;
            // The samples have run out, so the level is cut without a ramp. Play has to be sent
            // again before anything is read.
            play_level = play_target = 0.0f;
            push_event(RenderEventKind::Ended, current->id);
        } else {
            // The change of track is gapless: what was read past the end is carried into the next
            // track, scaled to its rate. Two frames over at 44100 Hz become about 2.18 frames at
            // 48000 Hz.
            const double over = current->sv.position - *end;
            Voice v = std::move(*next);
            next.reset();
            v.sv.position = over * static_cast<double>(v.source_rate) /
                            static_cast<double>(current->source_rate);
            v.sv.step = native_step(v);
            v.sv.fade = Fade::Steady;
            v.sv.fade_count = 0;
            v.sv.waiting = false;
            const std::uint64_t id = v.id;
            current = std::move(v);
            // The loop positions belong to the track that just ended.
            loop_on = false;
            push_event(RenderEventKind::Advanced, id);
        }
    }
    return f;
}

// The place in the track that is coming out of the speakers, in source frames. The tests go in
// order of who drives the sound: the platter, then a silent priming, then the stretcher, and last
// the voice itself.
double Renderer::State::heard_position() const {
    if (scratching) return platter.position;
    if (!current) return NAN_F64;
    if (priming) {
        return priming->start + static_cast<double>(priming->elapsed) * priming->step;
    }
    if (ks_active && ks_primed) return key_locked_position(key_locked_held(), 0.0);
    return current->sv.position;
}

// Input frames between the voice and what the stretcher plays next.
double Renderer::State::key_locked_held() const {
    // Right after a seek this equals the total latency. With 7200 frames of history and a latency
    // of 5760, heard_input starts at 1440 and 5760 frames are held.
    return stretcher ? static_cast<double>(ks_fed) - stretcher->heard_input() : 0.0;
}

// The position heard `behind` output frames before the stretcher's next
// output frame: the voice's position less the input the stretcher holds,
// read at the track's own pitch, wrapped into the loop.
double Renderer::State::key_locked_position(double held, double behind) const {
    // `behind` is in output frames, so it is turned into input frames by the speed before the
    // native step is applied. A voice at 100000 with 5760 held and step 1 is heard at 94240.
    double p = current->sv.position - (held + behind * speed) * native_step(*current);
    // A voice already inside the loop whose heard place falls before it has wrapped, so the sound
    // is still near the loop's end. Loop 1000 to 2000, voice at 1100, 300 held: 800 becomes 1800.
    if (loop_on && p < loop_start && current->sv.position >= loop_start) {
        const double length = loop_end - loop_start;
        p = loop_end - std::fmod(loop_start - p, length);
    }
    // Just after a change to the next track the held input is longer than what the new voice has
    // read, which would give a negative place.
    return std::max(p, 0.0);
}

void Renderer::State::render_normal(std::size_t n, std::uint64_t id0, float* l, float* r,
                                    double* pos) {
    for (std::size_t i = 0; i < n; ++i) {
        play_level = ramp(play_level, play_target, play_step);
        // The position is taken before read_frame moves the voice, so it belongs to the frame
        // about to be read.
        pos[i] = frame_position_valid(id0)
                     ? current->sv.position / static_cast<double>(current->source_rate)
                     : NAN_F64;
        switch_level = ramp(switch_level, switch_target, switch_step);
        Frame f{};
        // Once the fade to 0 is complete the voice is no longer read, so a paused track stands
        // still.
        if (play_level > 0.0f || play_target > 0.0f) {
            f = read_frame();
            const float g = play_level * switch_level;
            f.left *= g;
            f.right *= g;
        }
        const float tg = next_track_gain();
        l[i] = f.left * tg;
        r[i] = f.right * tg;
    }
}

void Renderer::State::render_player(std::size_t n, std::uint64_t id0) {
    // Key-lock switching.
    const bool wanted = key_lock_wanted();
    // While something sounds, key lock changes only after a short fade to silence. A jump already
    // waiting goes first, and the mode is looked at again afterwards.
    if (wanted != ks_active && !pending_switch) {
        if (play_level > 0.0f || play_target > 0.0f) {
            pending_switch = PendingSwitch{};
            switch_target = 0.0f;
        } else {
            set_key_lock_active(wanted);
        }
    }
    // switch_level moves only as frames are rendered, so the change falls on a block boundary. If
    // no voice came with the request, the wish for key lock is asked again here, since it may have
    // changed during the fade.
    if (pending_switch && switch_level <= 0.0f) {
        PendingSwitch ps = std::move(*pending_switch);
        pending_switch.reset();
        if (ps.voice)
            restart_voice(std::move(*ps.voice), ps.position);
        else
            set_key_lock_active(key_lock_wanted());
        switch_target = 1.0f;
    }
    if (ks_active) {
        render_key_locked(n, id0);
        return;
    }
    render_normal(n, id0, pl.data(), pr.data(), positions.data());
}

// ---- key lock ----------------------------------------------------------------

void Renderer::State::set_key_lock_active(bool wanted) {
    if (wanted == ks_active) return;
    // The voice has read ahead by what the stretcher holds. Putting it back at the heard place
    // keeps the track from skipping forward when the stretcher goes. heard_position must be asked
    // before the flags below change.
    if (!wanted && ks_primed && current) {
        const double at = heard_position();
        Voice v = *current;
        restart_voice(std::move(v), at);
    }
    priming.reset();
    ks_active = wanted;
    ks_primed = false;
}

// Fills the stretcher with history so its first output frame is the right one. The work is spread
// over several calls, one per block of `n` frames, and the first call plans the place where sound
// will come in.
int Renderer::State::prime(std::size_t n) {
    if (!stretcher || !current) return 2;
    const std::size_t E = preroll;
    if (!priming) {
        // The glide is skipped: the plan below counts on one speed for the whole priming.
        speed = rate_cmd * bend;
        const double m = native_step(*current) * speed;
        Priming p;
        p.start = current->sv.position;
        p.step = m;
        // The pre-roll divided by the 2048 frames read per call, rounded up. 7200 frames give
        // 18495 / 4096, so 4 calls.
        const std::uint64_t blocks = (2 * E + 4095) / 4096;
        // Moves the voice to where the track will be when sound starts. The last call plays in its
        // own block, so one block fewer is silent: with 4 calls, n = 512 and a step of 1 the voice
        // moves 1536 frames.
        current->sv.position += static_cast<double>(blocks - 1) * static_cast<double>(n) * m;
        // At the output rate the voice then reads whole frames, which
        // needs no interpolation; half a frame of position is not heard.
        if (native_step(*current) == 1.0) current->sv.position = std::round(current->sv.position);
        // The pre-roll is read at the track's own pitch; the stretcher
        // makes the speed.
        const double u = native_step(*current);
        // The stretcher's next output is history frame E - L. The copy reads the E - L frames up
        // to the voice's place and the voice itself reads the L after it, so the output begins
        // exactly at the voice's place.
        const std::uint64_t L = std::min<std::uint64_t>(E, total_latency);
        Voice copy = *current;
        copy.sv.position = current->sv.position - static_cast<double>(E - L) * u;
        copy.sv.step = u;
        copy.sv.fade = Fade::Steady;
        copy.sv.waiting = false;
        p.copy = std::move(copy);
        p.copy_left = E - L;
        p.current_left = L;
        fade_out.reset();
        priming = std::move(p);
        // The stretcher takes the pre-roll piece by piece as it is read, so
        // its work is spread over the priming blocks too.
        ks_speed = speed;
        stretcher->begin_seek(E, ks_speed);
    }
    Priming& p = *priming;
    // Where this call's piece of the pre-roll begins; only what is added from here on goes to
    // load_history.
    const std::uint64_t first = p.filled;
    // Limits the reading done in one block. The block count planned in the first call depends on
    // this same number.
    std::size_t budget = 2048;
    while (budget > 0 && p.copy_left > 0) {
        const Frame f =
            p.copy ? stream_frame(pools, p.copy->sv, fade_length, misses, stem_value) : Frame{};
        preroll_buf[2 * p.filled] = f.left;
        preroll_buf[2 * p.filled + 1] = f.right;
        ++p.filled;
        --p.copy_left;
        --budget;
    }
    // Makes read_frame read at the track's own pitch and leave the speed alone. It must be off
    // again before normal reading.
    ks_feeding = true;
    while (budget > 0 && p.current_left > 0 && current) {
        const Frame f = read_frame();
        preroll_buf[2 * p.filled] = f.left;
        preroll_buf[2 * p.filled + 1] = f.right;
        ++p.filled;
        --p.current_left;
        --budget;
    }
    ks_feeding = false;
    if (!current) {
        priming.reset();
        return 2;
    }
    stretcher->load_history(preroll_buf.data() + 2 * first, p.filled - first);
    if (p.copy_left > 0 || p.current_left > 0) return 0;
    ks_fed = E;
    ks_primed = true;
    priming.reset();
    return 1;
}

void Renderer::State::render_key_locked(std::size_t n, std::uint64_t id0) {
    if (!ks_primed && play_target > 0.0f) {
        const int r = prime(n);
        if (r == 0) {
            // Silence while priming goes on. Returning here also holds play_level and switch_level
            // still, so the fade in begins only when there is sound. Adding to `elapsed` keeps the
            // heard position moving.
            std::fill_n(pl.data(), n, 0.0f);
            std::fill_n(pr.data(), n, 0.0f);
            std::fill_n(positions.data(), n, NAN_F64);
            if (priming) priming->elapsed += n;
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        play_level = ramp(play_level, play_target, play_step);
        switch_level = ramp(switch_level, switch_target, switch_step);
        // The levels are stored before the stretcher runs, because reading past the track's end
        // inside process sets play_level to 0, and this block's output still needs its own ramp.
        env[i] = play_level * switch_level;
        if (ks_primed && (play_level > 0.0f || play_target > 0.0f))
            speed += (rate_cmd * bend - speed) * speed_coef;
    }
    if (stretcher && ks_primed) {
        // Compared with the speed last sent and not with the previous block's, so very slow
        // changes add up until they are passed on.
        if (std::fabs(speed - ks_speed) > 1e-6) {
            ks_speed = speed;
            stretcher->set_speed(speed);
        }
        // The stretcher calls back through ks_feed into feed_stretcher, which may move the voice
        // or change the track. The checks on the voice therefore come after this call.
        stretcher->process(ks_feed, ks_out.data(), n);
    } else {
        std::fill_n(ks_out.data(), 2 * n, 0.0f);
    }
    const bool valid = frame_position_valid(id0) && ks_primed;
    const double held = valid ? key_locked_held() : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The stretcher already stands at the end of the block, so frame i lies n - i output
        // frames back: for n = 512, frame 0 is 512 behind.
        positions[i] = valid ? key_locked_position(held, static_cast<double>(n - i)) /
                                   static_cast<double>(current->source_rate)
                             : NAN_F64;
        const float g = env[i] * next_track_gain();
        pl[i] = ks_out[2 * i] * g;
        pr[i] = ks_out[2 * i + 1] * g;
    }
    // After a pause has faded out, the voice goes back to the heard place and the stretcher's
    // contents are given up. Playing again primes from there, so nothing is skipped.
    if (ks_primed && play_level <= 0.0f && play_target <= 0.0f && current) {
        const double at = heard_position();
        Voice v = *current;
        restart_voice(std::move(v), at);
    }
}

// The stretcher's input: the voice at the track's own pitch while playing,
// silence once faded out (the voice then stands still).
void Renderer::State::feed_stretcher(float* left, float* right, std::size_t count) {
    ks_feeding = true;
    for (std::size_t i = 0; i < count; ++i) {
        Frame f{};
        if (ks_primed && current && (play_level > 0.0f || play_target > 0.0f)) {
            f = read_frame();
            // Silence is not counted, because the voice did not move for it.
            ++ks_fed;
        }
        left[i] = f.left;
        right[i] = f.right;
    }
    ks_feeding = false;
}

// ---- scratch -----------------------------------------------------------------

Frame Renderer::State::scratch_read(ScratchCache& cache, const Voice& v, double position,
                                    double speed_units, bool& missed) {
    // Reads the track at any fractional position, forward or backward, through a cache of mixed
    // frames, since scratching reads the same frames again and again. `speed_units` is 1 at the
    // track's normal speed and picks the filter table.
    const interp::SincTable* t1 = v.sv.table.get();
    const interp::SincTable* t2 = nullptr;
    float w2 = 0.0f;
    if (v.sv.scratch_bank) {
        const auto& limits = interp::SincBank::LIMITS;
        std::size_t k = 8;
        for (std::size_t i = 0; i < limits.size(); ++i) {
            // Takes the first table whose limit covers the speed; faster than all the limits, the
            // last table is used.
            if (limits[i] >= speed_units) {
                k = i;
                break;
            }
        }
        t1 = &v.sv.scratch_bank->table(k);
        // Near the top of a table's range its result is blended with the next one's, so changing
        // tables makes no step. With a limit of 1.0 the blend starts at 0.94, and a speed of 0.97
        // gives each half.
        if (k < 8 && speed_units > 0.94 * limits[k]) {
            t2 = &v.sv.scratch_bank->table(k + 1);
            w2 = static_cast<float>((speed_units - 0.94 * limits[k]) / (0.06 * limits[k]));
            w2 = std::clamp(w2, 0.0f, 1.0f);
        }
    }
    if (!t1) return {};
    // The wider of the two tables sets the window, so one fill serves both.
    const std::size_t half = std::max<std::size_t>(t1->half(), t2 ? t2->half() : 0);
    const std::int64_t base = static_cast<std::int64_t>(std::floor(position));
    // The window holds 2 * half frames around the position. Half 16 at position 100.25 covers
    // frames 85 to 116.
    const std::int64_t lo = base - static_cast<std::int64_t>(half) + 1;
    const std::int64_t hi = base + static_cast<std::int64_t>(half);  // inclusive
    const std::int64_t width = hi - lo + 1;
    if (width > static_cast<std::int64_t>(ScratchCache::SIZE)) return {};
    bool refill = cache.missed || cache.voice_id != v.id;
    for (std::size_t k = 0; k < 6 && !refill; ++k)
        if (std::fabs(cache.gains[k] - stem_value[k]) > 1e-6f) refill = true;
    auto read_into = [&](std::int64_t frame) {
        // The mask also works for frames before the track's start: -1 lands in the last cell.
        // Neighbouring frames stay neighbours in the ring.
        const std::size_t idx = static_cast<std::size_t>(frame) & (ScratchCache::SIZE - 1);
        if (frame < 0) {
            cache.left[idx] = cache.right[idx] = 0.0f;
            return;
        }
        auto f =
            read_track_frame(pools, v.sv.source, stem_value, static_cast<std::uint64_t>(frame));
        if (!f) {
            // Two separate notes: the cache's own flag makes the next read fetch the whole window
            // again, and the caller's flag lets it count one miss for the block.
            cache.missed = true;
            missed = true;
            cache.left[idx] = cache.right[idx] = 0.0f;
            return;
        }
        cache.left[idx] = f->left;
        cache.right[idx] = f->right;
    };
    if (refill || lo < cache.first - static_cast<std::int64_t>(ScratchCache::SIZE) ||
        hi >= cache.first + cache.count + static_cast<std::int64_t>(ScratchCache::SIZE)) {
        // Cleared before reading, because read_into sets it again when a frame is absent.
        cache.missed = false;
        cache.gains = stem_value;
        cache.voice_id = v.id;
        for (std::int64_t f = lo; f <= hi; ++f) read_into(f);
        cache.first = lo;
        cache.count = width;
    } else {
        const std::int64_t old_lo = cache.first;
        const std::int64_t old_hi = cache.first + cache.count - 1;
        for (std::int64_t f = lo; f <= hi; ++f) {
            // The window usually moves by a few frames, so only those outside the old one are
            // fetched.
            if (f < old_lo || f > old_hi) read_into(f);
        }
        cache.first = lo;
        cache.count = width;
    }
    float bl[512];
    float br[512];
    // Copies the ring cells into a straight run, because the table wants its taps in order. The
    // narrower table takes its frames from inside the wider window.
    auto interp = [&](const interp::SincTable& t) {
        const std::size_t taps = std::min<std::size_t>(t.taps(), 512);
        const std::int64_t first = base - static_cast<std::int64_t>(t.half()) + 1;
        for (std::size_t k = 0; k < taps; ++k) {
            const std::size_t idx = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) &
                                    (ScratchCache::SIZE - 1);
            bl[k] = cache.left[idx];
            br[k] = cache.right[idx];
        }
        return t.interpolate(position - static_cast<double>(base), {bl, taps}, {br, taps});
    };
    Frame f = interp(*t1);
    if (t2 && w2 > 0.0f) {
        const Frame g = interp(*t2);
        f.left = f.left * (1.0f - w2) + g.left * w2;
        f.right = f.right * (1.0f - w2) + g.right * w2;
    }
    return f;
}

void Renderer::State::maybe_enter_scratch(std::size_t n) {
    // Decides whether this block starts scratching, either for a brake or for a jog event that
    // falls inside it.
    if (scratching || !current) return;
    bool enter = brake_request;
    if (!enter) {
        while (jog_events.count > 0) {
            const scratch::JogEvent& e = jog_events.front();
            // The event belongs to a later block and stays in the list.
            if (event_offset(e) >= static_cast<double>(n)) break;
            // Letting go of a platter that is not being held has no effect, so it must not start a
            // scratch.
            if (e.tag == 0 && !e.touch) {
                jog_events.pop_front();
                continue;
            }
            // The event is left at the front, so that render_scratch applies it at its own frame.
            enter = true;
            break;
        }
    }
    if (!enter) return;
    // This block's normal output, for the entry crossfade.
    render_player(n, current->id);
    std::copy_n(pl.data(), n, normal_l.data());
    std::copy_n(pr.data(), n, normal_r.data());
    const double unit_v = unit();
    // The platter takes over at the speed of the sound. Pause has already cleared `playing`, so a
    // brake is tested for separately; without it the platter would start at rest with nothing to
    // slow down.
    const double v = (brake_request || (playing && play_target > 0.0f)) ? speed * unit_v : 0.0;
    // Must come before `scratching` is set, since heard_position then answers with the platter's
    // own position.
    const double at = heard_position();
    platter.enter(at, v, rate_f, static_cast<double>(current->source_rate));
    tail_active = false;
    entry_counter = 0;
    entry_done = false;
    brake_request = false;
    scratching = true;
    scratch_cache.missed = true;
}

void Renderer::State::render_scratch(std::size_t n) {
    const Voice& v = *current;
    const double unit_v = native_step(v);
    const double L = static_cast<double>(fade_length);
    bool missed = false;
    const float fade_step = 1.0f / std::max(0.01f * static_cast<float>(rate_f), 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        while (jog_events.count > 0) {
            const scratch::JogEvent& e = jog_events.front();
            const double off = event_offset(e);
            // Events are applied at the frame they fall on; late ones count as frame 0. Those
            // beyond this block remain for the next.
            if (off >= static_cast<double>(n) || std::floor(off) > static_cast<double>(i)) break;
            platter.on_event(e, std::max(off, 0.0) + static_cast<double>(frame_counter));
            jog_events.pop_front();
        }
        for (std::size_t k = 0; k < 6; ++k)
            stem_value[k] += (stem_target[k] - stem_value[k]) * stem_coef;
        speed += (rate_cmd * bend - speed) * speed_coef;
        // The platter's speed as a multiple of the track's normal speed, without direction.
        const double sp = std::fabs(platter.velocity) / unit_v;
        Frame f = scratch_read(scratch_cache, v, platter.position, sp, missed);
        const float tg = next_track_gain();
        scratch_fade = ramp(scratch_fade, scratch_fade_t, fade_step);
        // Below 8 % of normal speed the sound fades smoothly to nothing, as a nearly still platter
        // would otherwise hold one sample value. At 4 % x is 0.5 and the factor (3 - 1) * 0.25 is
        // 0.5.
        const float x = static_cast<float>(std::min(sp / 0.08, 1.0));
        const float g = tg * (3.0f - 2.0f * x) * x * x * scratch_fade;
        f.left *= g;
        f.right *= g;
        if (!entry_done) {
            const double c = static_cast<double>(entry_counter + i);
            if (c < L) {
                const double s = std::pow(std::sin(std::numbers::pi / 2.0 * c / L), 2.0);
                f.left = static_cast<float>(f.left * s + normal_l[i] * (1.0 - s));
                f.right = static_cast<float>(f.right * s + normal_r[i] * (1.0 - s));
            }
        }
        pl[i] = f.left;
        pr[i] = f.right;
        positions[i] = NAN_F64;
        const double target = playing ? speed * unit_v : 0.0;
        // Start and brake times are at least 3 ms, which also keeps the divisions below away from
        // zero.
        auto limit_time = [](float t) {
            double s = std::isfinite(t) ? static_cast<double>(t) : 0.003;
            return std::max(s, 0.003);
        };
        const double up = limit_time(shared->jog.spin_up.load(std::memory_order_relaxed));
        const double down = limit_time(shared->jog.brake.load(std::memory_order_relaxed));
        // Normal platter speed, held above zero. Divided by time and rate it gives a change per
        // frame: with 0.5 s at 48000 Hz, full speed takes 24000 steps.
        const double base = std::max(std::fabs(speed * unit_v), 1e-9);
        (void)platter.follow(static_cast<double>(i + frame_counter), target, base / (up * rate_f),
                             base / (down * rate_f));
        if (platter.position < 0.0) {
            platter.position = 0.0;
            // Only movement further out is stopped, so the platter can still be turned back into
            // the track.
            if (platter.velocity < 0.0) platter.velocity = 0.0;
        }
        if (auto end = known_end(pools, v); end && platter.position > *end) {
            platter.position = *end;
            if (platter.velocity > 0.0) platter.velocity = 0.0;
        }
    }
    if (!entry_done) {
        entry_counter += n;
        if (static_cast<double>(entry_counter) >= L) entry_done = true;
    }
    if (missed) ++misses;
}

void Renderer::State::leave_scratch_check() {
    if (!scratching || !current) {
        if (!current) scratching = false;
        return;
    }
    // A new track takes effect even under the hand, whereas a seek waits until the platter is let
    // go.
    if (pending || (pending_seek && !platter.touched())) scratch_fade_t = 0.0f;
    // The scratch is silent now. The voice is set down at the platter and scratching ends, which
    // lets pending_steps make the waiting jump at the next block.
    if (scratch_fade <= 0.0f) {
        scratch_fade = scratch_fade_t = 1.0f;
        ks_active = false;
        Voice v = *current;
        restart_voice(std::move(v), platter.position);
        play_level = 0.0f;
        play_target = playing ? 1.0f : 0.0f;
        scratching = false;
        return;
    }
    if (!entry_done || platter.touched()) return;
    const double target = playing ? speed * unit() : 0.0;
    const auto end = known_end(pools, *current);
    const bool at_end = end && platter.position >= *end;
    // The platter has to have reached its target speed exactly, not nearly, so that normal
    // playback joins without a change of pitch. At the track's end it cannot get there, so that
    // case is let through.
    if (!((playing && at_end) || platter.velocity == target)) return;
    Voice v = *current;
    // The platter has come to rest while paused, so the voice is left there in silence, ready for
    // Play.
    if (!playing) {
        ks_active = false;
        restart_voice(std::move(v), platter.position);
        play_level = play_target = 0.0f;
        scratching = false;
        return;
    }
    if (key_switch && stretcher && std::fabs(rate_cmd - 1.0) > 1e-4 && !at_end) {
        // Key-locked playback takes over once primed; the scratch sound
        // carries on meanwhile.
        restart_voice(std::move(v), platter.position);
        // `scratching` stays true, so render_scratch goes on making the sound while handback_step
        // primes the stretcher from this place.
        ks_active = true;
        handback = true;
        handback_done = 0;
        return;
    }
    ks_active = false;
    restart_voice(std::move(v), platter.position);
    start_release_tail();
    scratching = false;
}

void Renderer::State::start_release_tail() {
    // Full level at once: release_tail does the fade in, and a second ramp on top would make a
    // dip.
    play_level = 1.0f;
    play_target = 1.0f;
    tail_active = true;
    tail_pos = platter.position;
    tail_step = platter.velocity;
    tail_done = 0;
    // The tail has its own cache, which may still hold frames from an earlier release.
    tail_cache.missed = true;
}

void Renderer::State::handback_step(std::size_t n) {
    if (!current) {
        handback = false;
        scratching = false;
        return;
    }
    if (platter.touched()) {
        // Grabbed again before the hand-back finished: back to scratching.
        handback = false;
        // The half-filled stretcher is dropped. The scratch sound never stopped, so nothing else
        // needs restoring.
        ks_active = false;
        ks_primed = false;
        priming.reset();
        return;
    }
    if (!ks_primed) {
        const int r = prime(n);
        if (r == 0) return;
        // No key lock is possible after all, so normal playback takes over with the same short
        // tail as without key lock.
        if (r == 2) {
            ks_active = false;
            handback = false;
            Voice v = *current;
            restart_voice(std::move(v), platter.position);
            start_release_tail();
            scratching = false;
            return;
        }
        // Both levels go to full because the crossfade below does the fading.
        play_level = play_target = 1.0f;
        switch_level = switch_target = 1.0f;
        handback_done = 0;
    }
    // The scratch output of this block, then the key-locked output over it.
    std::copy_n(pl.data(), n, normal_l.data());
    std::copy_n(pr.data(), n, normal_r.data());
    // Writes its output over pl and pr, which is why the scratch output was put aside first.
    render_key_locked(n, current->id);
    const std::uint64_t L = fade_length;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = handback_done + i;
        double w = 1.0;
        // The stretcher's output is held back for its output latency and then faded in over L
        // frames. With a latency of 2000 and L = 192, the weight is 0 up to frame 1999 and 1 from
        // frame 2192.
        if (k < output_latency) {
            w = 0.0;
        } else if (k - output_latency < L) {
            const double x = static_cast<double>(k - output_latency) / static_cast<double>(L);
            w = std::pow(std::sin(std::numbers::pi / 2.0 * x), 2.0);
        }
        pl[i] = static_cast<float>(pl[i] * w + normal_l[i] * (1.0 - w));
        pr[i] = static_cast<float>(pr[i] * w + normal_r[i] * (1.0 - w));
        positions[i] = NAN_F64;
    }
    handback_done += n;
    if (handback_done >= output_latency + L) {
        handback = false;
        scratching = false;
    }
}

// Blends the end of the scratch sound out of the normal voice that render_player has just written,
// so it must run after that. The fade may span several blocks; tail_done carries its progress.
void Renderer::State::release_tail(std::size_t n) {
    if (!tail_active || !current) {
        tail_active = false;
        return;
    }
    const std::uint64_t L = fade_length;
    const double unit_v = native_step(*current);
    bool missed = false;
    for (std::size_t i = 0; i < n && tail_done < L; ++i, ++tail_done) {
        const double sp = std::fabs(tail_step) / unit_v;
        const Frame t = scratch_read(tail_cache, *current, tail_pos, sp, missed);
        const double w = std::pow(std::sin(std::numbers::pi / 2.0 * static_cast<double>(tail_done) /
                                           static_cast<double>(L)),
                                  2.0);
        const double x = std::min(sp / 0.08, 1.0);
        // The same low-speed curve and track gain as in render_scratch, so the tail goes on at the
        // level the scratch had.
        const double g = (3.0 - 2.0 * x) * x * x * track_gain;
        pl[i] = static_cast<float>(pl[i] * w + t.left * (1.0 - w) * g);
        pr[i] = static_cast<float>(pr[i] * w + t.right * (1.0 - w) * g);
        tail_pos += tail_step;
    }
    if (tail_done >= L) tail_active = false;
    if (missed) ++misses;
}

// ---- one block -------------------------------------------------------------------

OutputView Renderer::State::render(std::size_t frames) {
    // More than the buffers hold cannot be rendered at once; the view returned covers the
    // shortened count.
    const std::size_t n = std::min(frames, MAX_BLOCK_FRAMES);
    scratch::JogQueue& jog = shared->jog;
    // Read before the jog queue is drained. An event that arrives in between then lies at or past
    // the end of this block and waits for the next.
    const std::uint64_t jog_clock = scratch::monotonic_ns();
    drain_commands();
    if (!scratching) pending_steps();
    preview.pre_step();
    const float b = jog.bend.load(std::memory_order_relaxed);
    // The lower bound also protects key_lock_wanted, which divides by the bend.
    bend = std::isfinite(b) ? std::clamp(static_cast<double>(b), 0.5, 2.0) : 1.0;

    // Taken before anything is rendered, so the transport describes the start of the block.
    const double heard = heard_position();
    const double src_rate = current ? static_cast<double>(current->source_rate) : rate_f;
    const double heard_s = std::isfinite(heard) ? heard / src_rate : 0.0;

    // The locks in this function are only tried. If another thread holds one, the block goes on
    // without that part instead of waiting.
    auto listen = shared->listen_source.try_lock();
    const double nsf = 1e9 / rate_f;
    if (jog.sample_clock.load(std::memory_order_relaxed)) {
        // Jog times are then measured on the rendered frames themselves, which does not depend on
        // when blocks are called.
        block_start_ns = static_cast<double>(frame_counter) * nsf;
    } else {
        block_start_ns =
            std::max(static_cast<double>(jog_clock) - static_cast<double>(n) * nsf, 0.0);
    }
    jog.drain(jog_events);

    // Kept from before rendering, because the track can change in mid-block.
    const std::uint64_t id0 = current ? current->id : 0;
    if (listen && **listen) {
        shared::SampleConsumer& ring = ***listen;
        static_assert(sizeof(std::size_t) >= 4);
        // Counted in samples, two per frame: at 48000 Hz that is 7200 frames or 14400 samples.
        const std::uint64_t need = static_cast<std::uint64_t>(rate_f * 3.0 / 20.0) * 2;
        // The listen buffer starts playing once it holds 0.15 s.
        for (std::size_t i = 0; i < n; ++i) {
            pl[i] = pr[i] = 0.0f;
            positions[i] = NAN_F64;
        }
        if (ring.available() >= need || listen_running_) {
            listen_running_ = true;
            for (std::size_t i = 0; i < n; ++i) {
                if (ring.available() < 2) {
                    // The ring ran dry. The rest of the block stays silent, and playback waits
                    // until the ring has filled to 0.15 s again, so it does not stutter on every
                    // few samples.
                    listen_running_ = false;
                    break;
                }
                pl[i] = *ring.pop();
                pr[i] = *ring.pop();
            }
        }
    } else {
        if (!scratching) maybe_enter_scratch(n);
        // Asked again, since maybe_enter_scratch may just have switched over; the entry block is
        // already rendered by the scratch path.
        if (scratching) {
            render_scratch(n);
            if (handback)
                handback_step(n);
            else
                leave_scratch_check();
        } else {
            render_player(n, id0);
            release_tail(n);
        }
    }

    // Transport for the parts, the chain and the sources.
    const double speed_now = speed;
    SourceBlock block;
    block.frames = n;
    block.sample_rate = rate_f;
    block.tempo = tempo > 0.0 ? tempo * speed_now : 0.0;
    // Beats since the first beat. Heard at 10 s with the first beat at 0.5 s and 120 beats per
    // minute, this is 19.
    block.beat = tempo > 0.0 ? (heard_s - first_beat) * tempo / 60.0 : 0.0;
    // In frames at the output rate, unlike the voice's position, which counts source frames.
    block.position = static_cast<std::int64_t>(heard_s * rate_f);
    block.frame_counter = frame_counter;
    block.beats_per_bar = beats_per_bar;
    block.note_value = note_value;
    block.playing = playing && play_target > 0.0f;

    if (auto parts_slot = shared->parts_source.try_lock(); parts_slot && **parts_slot) {
        // -1 tells the parts that no track is loaded.
        const std::int64_t track = current ? static_cast<std::int64_t>(current->source_id) : -1;
        parts::render(***parts_slot, track, {positions.data(), n}, n, pl.data(), pr.data(),
                      block.transport());
    }
    listen.reset();

    channel.process({pl.data(), n}, {pr.data(), n});
    chain.process({pl.data(), n}, {pr.data(), n}, block.transport(), {});
    jog.clock.store(static_cast<std::uint64_t>(static_cast<double>(frame_counter + n) * nsf),
                    std::memory_order_relaxed);

    // Engine sources.
    std::fill_n(bus.data(), BUS_CHANNELS * n, 0.0f);
    // The player's sound leaves the chain this many frames late, but the engine sources do not
    // pass through it. Their transport is set back by the same amount so both line up in the mix.
    // 480 frames at 120 beats per minute and 48000 Hz are 0.02 beat.
    const double latency = static_cast<double>(chain.total_latency());
    block.bus = {bus.data(), BUS_CHANNELS * n};
    block.position -= static_cast<std::int64_t>(latency);
    if (tempo > 0.0) block.beat -= latency * tempo / 60.0 / rate_f;
    // The bus was cleared above, so a source that is absent or locked leaves silence. The sources
    // share one bus buffer.
    for (auto* slot : {&shared->dj_source, &shared->inputs_source, &shared->machines_source}) {
        if (auto guard = slot->try_lock(); guard && **guard) (**guard)->render(block);
    }

    auto air_tap = shared->air_tap.try_lock();
    auto guests = shared->guest_taps.try_lock();
    // One tap is enough to need the on-air sum: a guest may listen even when the on-air tap is
    // empty.
    bool air_on = air_tap && (*air_tap)->has_value();
    if (guests)
        for (auto& g : **guests) air_on = air_on || g.has_value();
    mix(n, air_on, air_tap ? &**air_tap : nullptr, guests ? &**guests : nullptr);
    air_tap.reset();
    guests.reset();

    frame_counter += n;
    publish(n);
    preview.publish();
    return {out.data(), n};
}

void Renderer::State::mix(std::size_t n, bool air_on,
                          std::optional<shared::SampleProducer>* air_tap,
                          std::array<std::optional<shared::SampleProducer>, 4>* guests) {
    std::fill_n(out.data(), OUTPUT_CHANNELS * n, 0.0f);
    const bool monitor = routing[0] != 0;
    const bool player_pair = routing[1] != 0;
    const bool scope_on = shared->scope_on.load(std::memory_order_relaxed);
    // Planes are packed by the actual block length, not by the maximum, so plane k starts at k *
    // n.
    auto plane = [&](std::size_t k) { return out.data() + k * n; };
    auto busc = [&](std::size_t k) { return bus.data() + k * n; };
    std::array<float, 2> air_block_peak{};
    std::array<float, 2> player_block_peak{};
    const bool has_air = air_tap && air_tap->has_value();
    for (std::size_t i = 0; i < n; ++i) {
        level += (level_t - level) * gain_coef;
        master += (master_t - master) * gain_coef;
        air += (air_t - air) * gain_coef;
        phones += (phones_t - phones) * gain_coef;
        cue += (cue_t - cue) * gain_coef;
        const auto [pL, pR] = sanitise(pl[i] * level, pr[i] * level);
        const auto [mL, mR] = sanitise(busc(0)[i], busc(1)[i]);
        const auto [cL, cR] = sanitise(busc(2)[i], busc(3)[i]);
        // With an output pair of its own, the player would be heard twice if it also stayed in the
        // master.
        const float sL = mL + (player_pair ? 0.0f : pL);
        const float sR = mR + (player_pair ? 0.0f : pR);
        if (scope_on) {
            // The scope sees the mono sum before the master gain, so turning the master down does
            // not flatten it.
            shared->scope[scope_counter % shared::Shared::SCOPE_SIZE].store(
                (sL + sR) * 0.5f, std::memory_order_relaxed);
            ++scope_counter;
        }
        const auto [oL, oR] = limiters[0].process(sL * master, sR * master);
        plane(0)[i] = oL;
        plane(1)[i] = oR;
        // The meters read what really goes out, after gain and limiter.
        master_peak[0] = std::max(master_peak[0], std::fabs(oL));
        master_peak[1] = std::max(master_peak[1], std::fabs(oR));
        master_ms[0] += (oL * oL - master_ms[0]) * ms_coef;
        master_ms[1] += (oR * oR - master_ms[1]) * ms_coef;
        if (air_on) {
            const auto [xL, xR] = sanitise(busc(4)[i], busc(5)[i]);
            // The on-air sum branches off before the master gain and has its own gain, so the room
            // level does not change the broadcast.
            const float aL = sL + xL;
            const float aR = sR + xR;
            if (has_air) {
                const auto [yL, yR] = limiters[2].process(aL * air, aR * air);
                air_buf[2 * i] = yL;
                air_buf[2 * i + 1] = yR;
                air_block_peak[0] = std::max(air_block_peak[0], std::fabs(yL));
                air_block_peak[1] = std::max(air_block_peak[1], std::fabs(yR));
            }
            if (guests) {
                for (std::size_t g = 0; g < 4; ++g) {
                    if (!(*guests)[g]) continue;
                    const auto [gL, gR] =
                        sanitise(busc(bus_guest(g))[i], busc(bus_guest(g) + 1)[i]);
                    // Each guest hears the on-air sum without their own voice, which would come
                    // back to them as an echo. That makes a separate sum and limiter necessary for
                    // each one.
                    const auto [zL, zR] = limiters[3 + g].process((aL - gL) * air, (aR - gR) * air);
                    guest_buf[g][2 * i] = zL;
                    guest_buf[g][2 * i + 1] = zR;
                }
            }
        }
        if (monitor) {
            std::pair<float, float> pv{0.0f, 0.0f};
            // frame moves the preview on, so the preview stands still while the headphone pair is
            // switched off.
            if (preview.attached()) pv = preview.frame();
            const auto [xL, xR] = sanitise(cL + pv.first, cR + pv.second);
            const auto [hL, hR] = limiters[1].process((sL * cue + xL * (1.0f - cue)) * phones,
                                                      (sR * cue + xR * (1.0f - cue)) * phones);
            plane(2)[i] = hL;
            plane(3)[i] = hR;
        }
        if (player_pair) {
            // Straight outputs: no limiter here, just a cut at full scale.
            plane(4)[i] = clamp1(pL);
            plane(5)[i] = clamp1(pR);
        }
        for (std::size_t d = 0; d < 4; ++d) {
            const auto [dL, dR] = sanitise(busc(bus_deck(d))[i], busc(bus_deck(d) + 1)[i]);
            plane(6 + 2 * d)[i] = clamp1(dL);
            plane(7 + 2 * d)[i] = clamp1(dR);
        }
        player_block_peak[0] = std::max(player_block_peak[0], std::fabs(pL));
        player_block_peak[1] = std::max(player_block_peak[1], std::fabs(pR));
    }
    for (std::size_t c = 0; c < 2; ++c) {
        atomic_max(shared->air_peak[c], air_block_peak[c]);
        atomic_max(shared->player_peak[c], player_block_peak[c]);
    }
    auto push_block = [n](shared::SampleProducer& ring, const std::vector<float>& buf) {
        // A block goes in whole or not at all, so left and right samples cannot get out of step
        // when the reader is slow.
        if (ring.free_slots() < 2 * n) return;
        for (std::size_t i = 0; i < 2 * n; ++i) (void)ring.push(buf[i]);
    };
    if (has_air) push_block(**air_tap, air_buf);
    if (guests && air_on)
        for (std::size_t g = 0; g < 4; ++g)
            if ((*guests)[g]) push_block(*(*guests)[g], guest_buf[g]);
    if (scope_on) shared->scope_written.store(scope_counter, std::memory_order_relaxed);
}

// Gives the block's results to other threads. Each value is a separate relaxed atomic, so a reader
// may see some from this block and some from the last.
void Renderer::State::publish(std::size_t /*n*/) {
    shared::Shared& sh = *shared;
    sh.focused_slot.store(current ? current->sv.source.slot : shared::Shared::NO_SLOT,
                          std::memory_order_relaxed);
    sh.rendering_id.store(current ? current->id : 0, std::memory_order_relaxed);
    if (current) {
        sh.source_rate.store(current->source_rate, std::memory_order_relaxed);
        const double h = heard_position();
        if (std::isfinite(h)) sh.play_position.store(h, std::memory_order_relaxed);
    }
    sh.playing.store(playing, std::memory_order_relaxed);
    sh.scratching.store(scratching, std::memory_order_relaxed);
    sh.reverse.store(scratching && platter.velocity < 0.0, std::memory_order_relaxed);
    sh.loop_start.store(loop_on ? loop_start : NONE_F64, std::memory_order_relaxed);
    sh.loop_end.store(loop_on ? loop_end : NONE_F64, std::memory_order_relaxed);
    // One bit per pool slot that some voice still reads, including the one fading out, whose
    // stream must not be reused yet.
    std::uint32_t busy = 0;
    for (const auto* v : {&current, &fade_out, &next, &pending})
        if (*v) busy |= 1u << (*v)->sv.source.slot;
    sh.busy_streams.store(busy, std::memory_order_relaxed);
    for (std::size_t c = 0; c < 2; ++c) {
        atomic_max(sh.peak[c], master_peak[c]);
        // The peak starts afresh each block, and atomic_max keeps the highest in the shared meter.
        // The mean square runs on, because it is a 75 ms average.
        master_peak[c] = 0.0f;
        sh.rms[c].store(std::sqrt(std::max(master_ms[c], 0.0f)), std::memory_order_relaxed);
    }
    const float g = limiters[0].min_gain;
    limiters[0].min_gain = 1.0f;
    // Turns the smallest limiter gain of the block into decibels: 0.5 gives about 6. The test
    // keeps log10 away from 0, and 180 is the value at 1e-9.
    atomic_max(sh.limiter_reduction, g <= 1e-9f ? 180.0f : -20.0f * std::log10(g));
    atomic_max(sh.dynamics_reduction, channel.compressor.take_reduction_db());
    // However many frames were short, one block sends one Underrun event; the count goes to the
    // shared total.
    if (misses > 0) {
        sh.misses.fetch_add(misses, std::memory_order_relaxed);
        misses = 0;
        push_event(RenderEventKind::Underrun, 0);
    }
}

// ---- Renderer ----------------------------------------------------------------

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr cannot delete an incomplete type.
Renderer::~Renderer() = default;

// Hands the chain's processors out when the renderer is done with. Chain commands still in the
// queue are applied first, so that a processor waiting there is handed out as well; other commands
// are thrown away.
std::array<fxchain::FxChain::HeldSlot, fxchain::SLOTS> Renderer::release_chain() {
    State& s = *state_;
    while (s.commands) {
        std::optional<RtCommand> c = s.commands.pop();
        if (!c) break;
        if (std::holds_alternative<RtCommand::ChainSlot>(c->value) ||
            std::holds_alternative<RtCommand::ChainBypass>(c->value) ||
            std::holds_alternative<RtCommand::ChainOrder>(c->value))
            s.apply(*c);
    }
    return s.chain.take_slots(static_cast<float>(s.rate));
}

std::unique_ptr<Renderer> Renderer::create(std::uint32_t sample_rate, pool::PoolSet pools,
                                           std::shared_ptr<shared::Shared> shared,
                                           engine::RtConsumer commands,
                                           engine::EventProducer events,
                                           GarbageProducer chain_returns) {
    // The smoothing and ramp steps divide by the rate, so zero must be replaced before State is
    // built.
    if (sample_rate == 0) sample_rate = 48000;
    auto s = std::make_unique<State>(sample_rate, std::move(chain_returns));
    s->pools = std::move(pools);
    s->shared = shared ? std::move(shared) : shared::Shared::create();
    s->commands = std::move(commands);
    s->events = std::move(events);
    return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

// Writes the state without a lock, as with_key_lock does, so neither may run at the same time as
// render_block. The preview is emptied first, since its voices refer to slots in the old pools.
void Renderer::with_routing(const Routing& routing, const reader::ReaderSet& preview_set) {
    state_->routing = routing;
    state_->preview.reset(state_->rate);
    state_->preview.pools = preview_set.pools;
    state_->preview.status = preview_set.shared;
}

void Renderer::with_key_lock(bool on) {
    State& s = *state_;
    // The stretcher is made once and kept; a later call only turns the switch. If it could not be
    // made, key lock stays off.
    if (!s.stretcher) {
        s.stretcher = keylock::make_stretcher(s.rate);
        if (s.stretcher) {
            s.output_latency = s.stretcher->output_latency();
            s.total_latency = s.stretcher->input_latency() + s.output_latency;
            // At least 0.15 s, which is 7200 frames at 48000 Hz, and always longer than the
            // latency, so that the first output frame has real history before it.
            s.preroll = std::max<std::uint64_t>(
                static_cast<std::uint64_t>(std::floor(0.15 * s.rate_f)), s.total_latency + 1);
            s.preroll_buf.assign(2 * s.preroll, 0.0f);
        }
    }
    s.key_switch = on && s.stretcher != nullptr;
}

OutputView Renderer::render_block(std::size_t frames) noexcept {
    return state_->render(frames);
}

std::uint32_t Renderer::sample_rate() const noexcept {
    return state_->rate;
}
std::uint64_t Renderer::frame_counter() const noexcept {
    return state_->frame_counter;
}
// A plain copy of the state with no locking. It hangs together only if no block is being rendered
// meanwhile.
PlayerView Renderer::player_view() const noexcept {
    const State& s = *state_;
    PlayerView v;
    v.has_voice = s.current.has_value();
    v.voice_id = s.current ? s.current->id : 0;
    v.heard_position = s.heard_position();
    v.read_position = s.current ? s.current->sv.position : NAN_F64;
    v.speed = s.speed;
    v.playing = s.playing;
    v.play_fade = s.play_level;
    v.pending_track = s.pending.has_value();
    v.pending_seek = s.pending_seek.has_value();
    v.loop_on = s.loop_on;
    v.loop_start = s.loop_start;
    v.loop_end = s.loop_end;
    v.key_lock_active = s.ks_active;
    v.key_lock_primed = s.ks_primed;
    v.scratching = s.scratching;
    return v;
}
// Like the two getters below, this is 0 until with_key_lock has made a stretcher.
std::uint64_t Renderer::stretcher_total_latency() const noexcept {
    return state_->total_latency;
}
std::uint64_t Renderer::stretcher_output_latency() const noexcept {
    return state_->output_latency;
}
std::uint64_t Renderer::preroll_frames() const noexcept {
    return state_->preroll;
}

// Writes an ending event for each note marked as held and clears the marks. The 32 words hold 2048
// bits, 128 for each of 16 groups. Word 2, bit 5 is index 133, which gives group 1 and note 5. New
// events go after the `count` already there.
void release_held_notes(std::span<std::uint64_t, 32> held, std::span<ks_plugins::NoteEvent> events,
                        std::size_t& count, std::uint32_t frame_offset) noexcept {
    for (std::size_t word = 0; word < held.size(); ++word) {
        std::uint64_t bits = held[word];
        while (bits != 0) {
            const int b = std::countr_zero(bits);
            // Clears the lowest set bit, so the loop runs once per held note and not once per bit.
            bits &= bits - 1;
            const std::size_t index = word * 64 + static_cast<std::size_t>(b);
            if (count < events.size()) {
                events[count++] =
                    ks_plugins::NoteEvent{frame_offset, static_cast<std::uint8_t>(index / 128),
                                          static_cast<std::uint8_t>(index % 128), 0};
            }
        }
        held[word] = 0;
    }
}

}  // namespace ks_engine::render
