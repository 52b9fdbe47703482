/*
 * Links a UI-side handle to an audio-side source and turns the strips' samples into bus audio. The
 * handle queues commands and frees what comes back; render applies those commands first, then
 * takes each active strip through resampling, trim, effect chain, equalizer and mix, in that
 * order. Settings are read from the atomic records at each block, and gains glide per sample
 * towards them, so a change needs no command. Until prepare has set a rate, render applies
 * commands but adds no sound. Nothing the source gives up may be freed on the audio thread, which
 * is why commands sometimes wait.
 */
#include "engine/inputs/source.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace ks_engine::inputs {

namespace {

const ks_core::logging::Logger& inputs_log() {
    return ks_core::logging::module<"ks_engine::inputs">();
}

// Gain below which a fading send counts as silent, 100 dB under full level. One-pole fades only
// creep towards zero, so render needs a cutoff to stop working on a strip.
constexpr float SILENT_SEND = 1e-5f;
// Lowest fill in frames that read_source aims for. It also keeps the target, which read_source
// divides by, above zero.
constexpr std::uint64_t MIN_TARGET = 16;

// One-pole coefficient of the 20 ms smoothing at `rate`.
float smoothing(std::uint32_t rate) {
    // At 48,000 Hz the time constant is 960 samples, so the result is about 0.00104: each sample
    // closes that share of the remaining gap, and about 63% of it is closed after 960 samples.
    return 1.0f - static_cast<float>(std::exp(-1.0 / (0.02 * static_cast<double>(rate))));
}

// A setting from a strip's record; one that is not finite counts as
// `fallback` (the record's start value), so that it cannot stick a smoothed
// value at NaN.
float field_value(const std::atomic<float>& field, float fallback) noexcept {
    const float value = field.load(std::memory_order_relaxed);
    return std::isfinite(value) ? value : fallback;
}

// Keeps NaN and infinity out of state that feeds on itself, such as the resampler's history and
// the equalizer, and out of the buses shared with other sources.
float finite_or_zero(float x) noexcept {
    return std::isfinite(x) ? x : 0.0f;
}

// Raises a peak held as f32 bits to `value` if it is larger.
void merge_peak(std::atomic<std::uint32_t>& peak, float value) noexcept {
    std::uint32_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the comparison runs again against the newest value. If
    // the application takes the peak and zeroes it in between, this block's value still lands in
    // the fresh maximum.
    while (std::bit_cast<float>(seen) < value) {
        if (peak.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(value),
                                       std::memory_order_relaxed)) {
            break;
        }
    }
}

// Catmull-Rom interpolation between x1 and x2 at t (0 to below 1).
float catmull_rom(float x0, float x1, float x2, float x3, float t) noexcept {
    // Passes exactly through the samples: t = 0 gives x1, and t towards 1 approaches x2, so there
    // is no jump when the history moves on by one frame.
    return x1 + t * (x2 - x0) * 0.5f + t * t * (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) +
           t * t * t * (1.5f * (x1 - x2) + 0.5f * (x3 - x0));
}

}  // namespace

// --- UI side ---------------------------------------------------------------

void InputsHandle::push(InputsCommand command) {
    if (!commands_.push(std::move(command))) {
        // The command, and the ring end or processor it carries, is dropped
        // here on the UI thread.
        inputs_log().warn("the inputs' command queue is full");
        return;
    }
    // Reached only when the command was queued; a dropped one wakes nothing.
    ks_core::audio_wake::wake();
}

void InputsHandle::collect_garbage() {
    // The chains' return rings carry processors, while the single garbage ring below carries the
    // ring ends of all strips. Render stops taking chain or source commands when these fill up, so
    // this has to be called regularly.
    for (auto& r : returns_) GarbageRing::drain(r);
    while (auto end = garbage_.pop()) {
        if (!*end) break;
        end->reset();
    }
}

std::pair<InputsHandle, std::unique_ptr<InputsSource>> Inputs::create() {
    InputsHandle handle;
    std::array<GarbageProducer, STRIPS> producers;
    for (std::size_t i = 0; i < STRIPS; ++i) {
        auto [producer, consumer] = GarbageRing::create();
        producers[i] = std::move(producer);
        handle.returns_[i] = std::move(consumer);
    }
    handle.status_ = InputsStatus::create();
    auto [command_producer, command_consumer] = SpscRing<InputsCommand>::create(COMMAND_SLOTS);
    handle.commands_ = std::move(command_producer);
    auto [garbage_producer, garbage_consumer] = SpscRing<StripSource>::create(GARBAGE_SLOTS);
    handle.garbage_ = std::move(garbage_consumer);
    // The constructor is private, so std::make_unique cannot reach it. The status pointer is
    // copied here because both halves keep a reference to the same records.
    std::unique_ptr<InputsSource> source(new InputsSource(std::move(producers), handle.status_,
                                                          std::move(command_consumer),
                                                          std::move(garbage_producer)));
    return {std::move(handle), std::move(source)};
}

// --- audio side ------------------------------------------------------------

InputsSource::StripState::StripState(GarbageProducer returns)
    : chain(48000.0f, std::move(returns)), coefficient(smoothing(48000)), equalizer(48000.0f) {}

InputsSource::InputsSource(std::array<GarbageProducer, STRIPS> returns,
                           std::shared_ptr<InputsStatus> status,
                           RingConsumer<InputsCommand> commands,
                           RingProducer<StripSource> garbage)
    : status_(std::move(status)), commands_(std::move(commands)), garbage_(std::move(garbage)) {
    // Reserving first means no strip is moved to new storage while the list is filled; each holds
    // two full sample buffers.
    strips_.reserve(STRIPS);
    for (auto& r : returns) strips_.emplace_back(std::move(r));
}

InputsSource::~InputsSource() = default;

// Returns a copy of plain, non-atomic values that render changes, so it must not run at the same
// time as render. `k` has to be below STRIPS; it is not checked.
InputsSource::StripView InputsSource::strip(std::size_t k) const noexcept {
    const StripState& s = strips_[k];
    return {static_cast<bool>(s.source),
            s.source_rate,
            s.primed,
            s.ratio,
            s.drift,
            s.phase,
            s.trim,
            s.master,
            s.on_air,
            s.cue,
            s.pan};
}

void InputsSource::prepare(std::uint32_t sample_rate) {
    if (sample_rate == 0 || sample_rate == sample_rate_) return;
    sample_rate_ = sample_rate;
    const auto rate = static_cast<float>(sample_rate);
    for (StripState& s : strips_) {
        // The strip keeps its effects: the chain starts over for the new
        // rate with the same processors in the same places.
        auto held = s.chain.take_slots(rate);
        for (std::size_t p = 0; p < fxchain::SLOTS; ++p) {
            s.chain.set_bypass(p, held[p].bypass);
            if (held[p].processor) s.chain.set_slot(p, std::move(held[p].processor));
        }
        s.equalizer = render::Equalizer(rate);
        s.eq_seen = 2;
        s.coefficient = smoothing(sample_rate);
        // Source frames used per output frame: a 44,100 Hz source at a 48,000 Hz output gives
        // 0.91875. Without a source the ratio is 1.0 until a source command sets it.
        s.ratio = s.source_rate != 0
                      ? static_cast<double>(s.source_rate) / static_cast<double>(sample_rate)
                      : 1.0;
    }
}

// Hands one end to the UI for release. There is a single held place, which is enough because a
// source command discards at most one end and waits while the place is taken.
void InputsSource::discard(StripSource end) noexcept {
    if (!end) return;
    // Releasing the end here could free its ring on the audio thread: with
    // the garbage ring full it waits in the held place instead (empty now,
    // see apply_commands).
    auto refused = garbage_.push(std::move(end));
    if (!refused) held_ = std::move(refused.error());
}

void InputsSource::send_held() noexcept {
    if (!held_) return;
    // A refused push gives the end back through the error, so it returns to the held place and is
    // tried again at the next render.
    auto refused = garbage_.push(std::move(held_));
    if (!refused) held_ = std::move(refused.error());
}

void InputsSource::apply(InputsCommand& command) noexcept {
    std::visit(
        [this](auto& c) noexcept {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, InputsCommand::Source>) {
                if (c.strip >= STRIPS) {
                    discard(std::move(c.source));
                    return;
                }
                StripState& s = strips_[c.strip];
                // The old end is moved out before the new one is assigned; assigning over it would
                // destroy it on the audio thread.
                discard(std::move(s.source));
                s.source = std::move(c.source);
                // An empty end stores rate 0 whatever the command says, which selects the neutral
                // ratio both here and in prepare.
                s.source_rate = s.source ? c.sample_rate : 0;
                s.ratio =
                    s.source_rate != 0 && sample_rate_ != 0
                        ? static_cast<double>(s.source_rate) / static_cast<double>(sample_rate_)
                        : 1.0;
                // Makes read_source wait for the target fill of the new source and start its drift
                // again from zero.
                s.primed = false;
            } else if constexpr (std::is_same_v<T, InputsCommand::ChainSlot>) {
                if (c.strip < STRIPS) {
                    strips_[c.strip].chain.set_slot(c.slot, std::move(c.processor));
                } else {
                    // A command for a strip that does not exist still carries a processor, which
                    // would be destroyed with the command on this thread. It is passed to strip
                    // 0's chain under an index one past the last slot instead; apply_commands has
                    // checked that chain's room for this case.
                    strips_[0].chain.set_slot(fxchain::SLOTS, std::move(c.processor));
                }
            } else if constexpr (std::is_same_v<T, InputsCommand::ChainBypass>) {
                if (c.strip < STRIPS && c.slot < fxchain::SLOTS)
                    strips_[c.strip].chain.set_bypass(c.slot, c.bypass != 0);
            } else if constexpr (std::is_same_v<T, InputsCommand::ChainOrder>) {
                if (c.strip < STRIPS) strips_[c.strip].chain.set_order(c.order);
            }
        },
        command.value);
}

void InputsSource::apply_commands() noexcept {
    send_held();
    for (;;) {
        // Looks without taking, so a command that has to wait stays at the front and the order of
        // the queue is kept.
        InputsCommand* next = commands_.peek();
        if (next == nullptr) return;
        // A source command lets go of one end: it waits (and everything
        // behind it) while an end is still held.
        if (held_ && std::holds_alternative<InputsCommand::Source>(next->value)) return;
        if (const auto* slot = std::get_if<InputsCommand::ChainSlot>(&next->value)) {
            const std::size_t k = slot->strip < STRIPS ? slot->strip : 0;
            // Not enough room on the way back: this command and the ones
            // after it wait for the UI to collect.
            if (strips_[k].chain.return_places() < CHAIN_SLOT_ROOM) return;
        }
        auto command = commands_.pop();
        apply(*command);
    }
}

void InputsSource::read_source(StripState& s, StripStatus& status, std::size_t n) noexcept {
    float* left = s.left.data();
    float* right = s.right.data();
    const std::uint64_t block = status.block_frames.load(std::memory_order_relaxed);
    // Fill to hold, in frames: 2 ms of the source or two capture blocks, whichever is more. At
    // 48,000 Hz, blocks of 480 frames give max(96, 960, 16) = 960, and a guest's 1920 give 3840.
    const std::uint64_t target =
        std::max({std::uint64_t{s.source_rate} / 500, 2 * block, MIN_TARGET});
    std::uint64_t available = s.source.available() / 2;
    if (!s.primed) {
        if (available < target) {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
            return;
        }
        s.primed = true;
        s.drift = 0.0;
    }
    // A large backlog is cut at once to the target, as the drift correction would take too long.
    // With a target of 96 the limit is 1408 frames: 1500 waiting means 1404 are skipped, or 2808
    // values, since the ring counts two per frame.
    if (available > 4 * target + 1024) s.source.skip(2 * (available - target));
    available = s.source.available() / 2;
    // Steers the reading speed by the fill, to follow a device clock that differs from the
    // output's. At 1.5 times the target v is 0.002, so reading tends to 0.2% faster; below the
    // target it slows down. Each block moves the drift only a twentieth of the way, which keeps
    // pitch changes gradual.
    const double v =
        std::clamp((static_cast<double>(available) / static_cast<double>(target) - 1.0) * 0.004,
                   -0.005, 0.005);
    s.drift += (v - s.drift) * 0.05;
    const double step = (1.0 + s.drift) * s.ratio;

    auto& h = s.history;
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(s.phase);
        // The output lies between h[1] and h[2], with h[0] and h[3] shaping the curve, so the
        // sound runs a few frames behind the newest one read.
        left[i] = catmull_rom(h[0].left, h[1].left, h[2].left, h[3].left, t);
        right[i] = catmull_rom(h[0].right, h[1].right, h[2].right, h[3].right, t);
        s.phase += step;
        // One output frame can use up no source frame or several: at a ratio of 2.0 about two are
        // read each time, at 0.5 one every second time.
        while (s.phase >= 1.0) {
            float a = 0.0f;
            float b = 0.0f;
            if (!s.source.pop_pair(a, b)) {
                // Dry: silence for the rest of the block, then wait for the
                // target fill again.
                s.primed = false;
                s.phase = 0.0;
                h = {};
                status.underruns.fetch_add(1, std::memory_order_relaxed);
                // Starts at i + 1 because frame i was computed before the ring ran dry.
                std::fill(left + i + 1, left + n, 0.0f);
                std::fill(right + i + 1, right + n, 0.0f);
                return;
            }
            h[0] = h[1];
            h[1] = h[2];
            h[2] = h[3];
            h[3] = {finite_or_zero(a), finite_or_zero(b)};
            s.phase -= 1.0;
        }
    }
}

void InputsSource::set_bands(StripState& s, const StripStatus& status) noexcept {
    const float low = std::clamp(field_value(status.eq_low, 0.0f), -15.0f, 15.0f);
    const float mid = std::clamp(field_value(status.eq_mid, 0.0f), -15.0f, 15.0f);
    const float high = std::clamp(field_value(status.eq_high, 0.0f), -15.0f, 15.0f);
    const std::uint8_t cut = switch_on(field_value(status.low_cut, 1.0f)) ? 1 : 0;
    // Compares the clamped values, so the bands are rebuilt only on an audible change: moving a
    // gain from 15 to 20 does nothing. An `eq_seen` of 2 forces the first setup after creation or
    // a new rate.
    if (s.eq_seen != 2 && s.eq_seen == cut && s.eq_low_seen == low && s.eq_mid_seen == mid &&
        s.eq_high_seen == high) {
        return;
    }
    s.eq_seen = cut;
    s.eq_low_seen = low;
    s.eq_mid_seen = mid;
    s.eq_high_seen = high;
    using render::BandKind;
    const std::array<render::EqBand, render::EQ_BANDS> bands{{
        {cut != 0, BandKind::LowCut, 80.0f, 0.0f, 0.71f},
        {true, BandKind::LowShelf, 120.0f, low, 0.71f},
        {true, BandKind::Bell, 1000.0f, mid, 0.8f},
        {true, BandKind::HighShelf, 8000.0f, high, 0.71f},
        {false, BandKind::Bell, 2500.0f, 0.0f, 1.0f},
        {false, BandKind::Bell, 6000.0f, 0.0f, 1.0f},
        {false, BandKind::HighShelf, 12000.0f, 0.0f, 0.71f},
        {false, BandKind::HighCut, 18000.0f, 0.0f, 0.71f},
    }};
    s.equalizer.set_on(true);
    // Finite gains held in range and fixed frequencies and Qs: there is
    // nothing here the setter could refuse.
    for (std::size_t i = 0; i < bands.size(); ++i) (void)s.equalizer.set_band(i, bands[i]);
}

void InputsSource::mix(std::size_t k, StripState& s, StripStatus& status, SourceBlock& block,
                       std::size_t n) noexcept {
    float* left = s.left.data();
    float* right = s.right.data();
    // What a chain made of it must not reach the equalizer's state.
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = finite_or_zero(left[i]);
        right[i] = finite_or_zero(right[i]);
    }
    set_bands(s, status);

    // The targets stay zero for a strip that is off, so switching off fades it out through the
    // smoothing below instead of cutting it.
    float master_target = 0.0f;
    float on_air_target = 0.0f;
    float cue_target = 0.0f;
    const bool on = switch_on(field_value(status.on, 0.0f));
    if (on) {
        float f = 0.0f;
        if (!switch_on(field_value(status.mute, 0.0f))) {
            const float p = std::clamp(field_value(status.fader, 0.8f), 0.0f, 1.0f);
            if (p > 0.001f) {
                // Cubic fader curve with unity at 0.8: 0.4 gives 0.125 (about -18 dB) and 1.0
                // gives about 1.95 (+5.8 dB). Positions up to 0.001 stay at exactly zero.
                const float x = p / 0.8f;
                f = x * x * x;
            }
        }
        const bool radio_only = switch_on(field_value(status.radio_only, 0.0f));
        // The fader gain goes to one of the two buses, never both, so a radio-only strip leaves
        // the master.
        master_target = radio_only ? 0.0f : f;
        on_air_target = radio_only ? f : 0.0f;
        cue_target = switch_on(field_value(status.cue, 0.0f)) ? 1.0f : 0.0f;
    }
    const float pan_target = std::clamp(field_value(status.pan, 0.0f), -1.0f, 1.0f);

    s.equalizer.process_block({left, n}, {right, n});

    float* master_l = block.channel(BUS_MASTER).data();
    float* master_r = block.channel(BUS_MASTER + 1).data();
    float* cue_l = block.channel(BUS_CUE).data();
    float* cue_r = block.channel(BUS_CUE + 1).data();
    float* air_l = block.channel(BUS_ON_AIR).data();
    float* air_r = block.channel(BUS_ON_AIR + 1).data();
    const bool guest = k >= SLOT_STRIPS;
    // Strips 0-3 have no guest channels; their null pointers are only used behind the `guest`
    // test. Strip 5 maps to guest index 1.
    float* guest_l = guest ? block.channel(bus_guest(k - SLOT_STRIPS)).data() : nullptr;
    float* guest_r = guest ? block.channel(bus_guest(k - SLOT_STRIPS) + 1).data() : nullptr;

    const float c = s.coefficient;
    float peak_l = 0.0f;
    float peak_r = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float l = finite_or_zero(left[i]);
        const float r = finite_or_zero(right[i]);
        s.cue += c * (cue_target - s.cue);
        // Cue is taken before fader, mute and pan, so a strip can be heard there while it is
        // closed.
        if (s.cue > 0.0f) {
            cue_l[i] += l * s.cue;
            cue_r[i] += r * s.cue;
        }
        s.pan += c * (pan_target - s.pan);
        s.master += c * (master_target - s.master);
        s.on_air += c * (on_air_target - s.on_air);
        // Pan only lowers the side it moves away from: at 0.5 the left is halved and the right
        // stays at 1.0. In the centre both sides pass unchanged.
        const float pl = l * std::min(1.0f - s.pan, 1.0f);
        const float pr = r * std::min(1.0f + s.pan, 1.0f);
        if (s.master > 0.0f) {
            master_l[i] += pl * s.master;
            master_r[i] += pr * s.master;
        }
        if (s.on_air > 0.0f) {
            air_l[i] += pl * s.on_air;
            air_r[i] += pr * s.on_air;
        }
        if (guest) {
            // Switching radio-only fades one gain down as the other rises at the same rate. Their
            // sum follows the fader alone, so the guest's own channels hear no dip.
            const float send = s.master + s.on_air;
            if (send > 0.0f) {
                guest_l[i] += pl * send;
                guest_r[i] += pr * send;
            }
        }
        peak_l = std::max(peak_l, std::fabs(l));
        peak_r = std::max(peak_r, std::fabs(r));
    }
    // Peaks are measured after the equalizer but before pan and fader, and a strip that is off
    // leaves the meters alone even while it fades out.
    if (on) {
        merge_peak(status.peak_left, peak_l);
        merge_peak(status.peak_right, peak_r);
    }
}

void InputsSource::render(SourceBlock& block) noexcept {
    apply_commands();
    if (sample_rate_ == 0) return;
    // The cap keeps every loop inside the strips' fixed buffers.
    const std::size_t n = std::min(block.frames, MAX_FRAMES);
    ks_plugins::Transport transport = block.transport();
    transport.sample_rate = static_cast<double>(sample_rate_);
    transport.frame_counter = frames_;
    frames_ += n;

    bool added = false;
    for (std::size_t k = 0; k < STRIPS; ++k) {
        StripState& s = strips_[k];
        StripStatus& status = status_->strips[k];
        const bool on = switch_on(field_value(status.on, 0.0f));
        // A strip that is off but has a source is still processed, which keeps its ring drained
        // and its latency steady. One without a source runs on until its gains have faded out.
        if (!on && !s.source && s.master < SILENT_SEND && s.on_air < SILENT_SEND &&
            s.cue < SILENT_SEND) {
            continue;
        }
        added = true;
        if (s.source) {
            read_source(s, status, n);
        } else {
            // Silence still goes through the chain and the equalizer, so they keep running when a
            // source is taken away.
            std::fill_n(s.left.data(), n, 0.0f);
            std::fill_n(s.right.data(), n, 0.0f);
        }
        // Decibels to linear gain: 6 dB is about 2.0, and the limits of -24 and 24 dB are about
        // 0.063 and 15.8.
        const float g =
            std::pow(10.0f, std::clamp(field_value(status.trim_db, 0.0f), -24.0f, 24.0f) / 20.0f);
        for (std::size_t i = 0; i < n; ++i) {
            s.trim += s.coefficient * (g - s.trim);
            s.left[i] *= s.trim;
            s.right[i] *= s.trim;
        }
        s.chain.process({s.left.data(), n}, {s.right.data(), n}, transport, {});
        mix(k, s, status, block, n);
    }
    // Every strip off and faded out: the bus is as it was.
    if (!added) block.added_nothing = true;
}

}  // namespace ks_engine::inputs
