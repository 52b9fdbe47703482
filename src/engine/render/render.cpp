#include "engine/render/state.hpp"

#include "core/audio_wake.hpp"

#include <tuple>

namespace ks_engine::render {

namespace {
// Fresh stretchers waiting beside the one in use.
constexpr std::size_t SPARE_STRETCHERS = 2;

// Whether every value is a finite number: the exponent bits of a float
// that is infinite or not a number are all set.
bool all_finite(const float* values, std::size_t count) noexcept {
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i)
        bad |= (std::bit_cast<std::uint32_t>(values[i]) & 0x7F800000u) == 0x7F800000u;
    return bad == 0;
}

bool all_zero(const float* values, std::size_t count) noexcept {
    // A run of 64 at a time: a sounding block stops at its first run.
    constexpr std::size_t RUN = 64;
    std::size_t i = 0;
    for (; i + RUN <= count; i += RUN) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < RUN; ++k) bits |= std::bit_cast<std::uint32_t>(values[i + k]);
        // -0.0 is silence too.
        if ((bits & 0x7FFFFFFFu) != 0) return false;
    }
    std::uint32_t bits = 0;
    for (; i < count; ++i) bits |= std::bit_cast<std::uint32_t>(values[i]);
    return (bits & 0x7FFFFFFFu) == 0;
}

}  // namespace

std::expected<OutputView, RenderError> Renderer::State::render(std::size_t frames) {
    const std::size_t n = std::min(frames, MAX_BLOCK_FRAMES);
    if (break_next.load(std::memory_order_relaxed)) {
        break_next.store(false, std::memory_order_relaxed);
        master = std::numeric_limits<float>::quiet_NaN();
    }
    scratch::JogQueue& jog = shared->jog;
    const std::uint64_t jog_clock = scratch::monotonic_ns();
    caches_taken = jog_clock - last_block_ns >= 250'000;
    last_block_ns = jog_clock;
    // Read before any ring is: whatever was handed over after this is
    // either taken in this block or woke the output after this count.
    const std::uint32_t wakes = ks_core::audio_wake::count();
    drain_commands();
    if (!scratching) pending_steps();
    preview.pre_step();
    const float b = jog.bend.load(std::memory_order_relaxed);
    bend = std::isfinite(b) ? std::clamp(static_cast<double>(b), 0.5, 2.0) : 1.0;

    const double heard = heard_position();
    const double src_rate = current ? static_cast<double>(current->source_rate) : rate_f;
    const double heard_s = std::isfinite(heard) ? heard / src_rate : 0.0;

    std::optional<shared::TapConsumer>* listen = shared->listen_source.take();
    const double nsf = 1e9 / rate_f;
    if (jog.sample_clock.load(std::memory_order_relaxed)) {
        block_start_ns = static_cast<double>(frame_counter) * nsf;
    } else {
        block_start_ns =
            std::max(static_cast<double>(jog_clock) - static_cast<double>(n) * nsf, 0.0);
    }
    jog.drain(jog_events);

    const std::uint64_t id0 = current ? current->id : 0;
    if (listen && *listen) {
        shared::TapConsumer& ring = **listen;
        static_assert(sizeof(std::size_t) >= 4);
        const std::uint64_t need = static_cast<std::uint64_t>(rate_f * 3.0 / 20.0) * 2;
        // The listen buffer starts playing once it holds 0.15 s.
        for (std::size_t i = 0; i < n; ++i) {
            pl[i] = pr[i] = 0.0f;
            positions[i] = NAN_F64;
        }
        if (ring.len() >= need || listen_running_) {
            listen_running_ = true;
            for (std::size_t i = 0; i < n; ++i) {
                if (ring.len() < 2) {
                    listen_running_ = false;
                    break;
                }
                pl[i] = *ring.pop();
                pr[i] = *ring.pop();
            }
        }
    } else {
        if (!scratching) maybe_enter_scratch(n);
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
    block.beat = tempo > 0.0 ? (heard_s - first_beat) * tempo / 60.0 : 0.0;
    block.position = static_cast<std::int64_t>(heard_s * rate_f);
    block.frame_counter = frame_counter;
    block.beats_per_bar = beats_per_bar;
    block.note_value = note_value;
    block.playing = playing && play_target > 0.0f;

    bool parts_idle = true;
    if (auto* parts_player = shared->parts_source.take(); parts_player && *parts_player) {
        const std::int64_t track = current ? static_cast<std::int64_t>(current->source_id) : -1;
        parts::render(**parts_player, track, {positions.data(), n}, n, pl.data(), pr.data(),
                      block.transport());
        parts_idle = (*parts_player)->lanes_idle();
    }

    // Silence in and the chain's tail died away: the player's channel, its
    // effect chain and the mix would only turn zeros into zeros.
    bool silent_in = all_zero(pl.data(), n) && all_zero(pr.data(), n) && chain.is_idle();
    const bool skip = silent_in && quiet_frames >= quiet_hold();
    if (!skip) {
        channel.process({pl.data(), n}, {pr.data(), n});
        chain.process({pl.data(), n}, {pr.data(), n}, block.transport(), {});
    }
    jog.clock.store(static_cast<std::uint64_t>(static_cast<double>(frame_counter + n) * nsf),
                    std::memory_order_relaxed);

    // Engine sources.
    const double latency = static_cast<double>(chain.total_latency());
    block.bus = {bus.data(), BUS_CHANNELS * n};
    block.position -= static_cast<std::int64_t>(latency);
    if (tempo > 0.0) block.beat -= latency * tempo / 60.0 / rate_f;
    // The bus holds zeros before the first source: it is cleared only after
    // a block in which a source added to it, so that sources with nothing to
    // add (a stopped rack, inputs all off) cost neither a clear nor a scan.
    if (bus_dirty_) {
        std::fill_n(bus.begin(), BUS_CHANNELS * bus_dirty_frames_, 0.0f);
        bus_dirty_ = false;
    }
    bool sources_quiet = true;
    for (auto* slot : {&shared->dj_source, &shared->inputs_source, &shared->machines_source}) {
        if (auto* source = slot->take(); source && *source) {
            block.added_nothing = false;
            (*source)->render(block);
            if (!block.added_nothing) bus_dirty_ = true;
            sources_quiet = sources_quiet && block.added_nothing;
        }
    }
    bus_dirty_frames_ = n;
    if (bus_dirty_) silent_in = silent_in && all_zero(bus.data(), BUS_CHANNELS * n);

    std::optional<shared::TapProducer>* air_slot = shared->air_tap.take();
    shared::TapProducer* air_tap = air_slot && *air_slot ? &**air_slot : nullptr;
    GuestTaps guests{};
    bool air_on = air_tap != nullptr;
    for (std::size_t g = 0; g < guests.size(); ++g) {
        if (auto* tap = shared->guest_taps[g].take(); tap && *tap) {
            guests[g] = &**tap;
            air_on = true;
        }
    }
    // The taps, the spectrum and the preview read the mix frame by frame.
    const bool preview_quiet = !preview.attached() ||
                               (!preview.playing && preview.level == 0.0f &&
                                preview.target == 0.0f && !preview.fade_out && !preview.pending);
    silent_in = silent_in && !air_on && preview_quiet &&
                !shared->spectrum_on.load(std::memory_order_relaxed);
    if (skip && silent_in) {
        rest(n);
    } else {
        if (skip) {
            // A source or a tap came in: the chain starts from where it stood.
            channel.process({pl.data(), n}, {pr.data(), n});
            chain.process({pl.data(), n}, {pr.data(), n}, block.transport(), {});
        }
        resting_ = false;
        mix(n, air_on, air_tap, guests);
        // Every output was exactly zero with silence in: the tail is that
        // much older. (The planes the mix left at zero need no look.)
        bool out_zero = silent_in;
        for (std::size_t k = 0; out_zero && k < OUTPUT_CHANNELS; ++k)
            if ((zeroed_planes_ >> k & 1u) == 0) out_zero = all_zero(out.data() + k * n, n);
        quiet_frames = out_zero ? quiet_frames + n : 0;
    }

    // Nothing here can sound before something is handed over: no voice
    // plays, waits or fades, no source added anything and no station is
    // listened to (its samples come without a command), and no part lane
    // holds an instrument (one can be played from its own editor).
    const bool sleepy = resting_ && sources_quiet && parts_idle && !playing && play_level == 0.0f &&
                        !pending && !pending_seek && !fade_out && !scratching && !tail_active &&
                        !handback && !brake_request && !(listen && *listen);
    sleepy_frames_ = sleepy ? sleepy_frames_ + n : 0;

    frame_counter += n;
    publish(n);
    preview.publish();
    // Every input of the mix was made finite, so a value that is not comes
    // from a state that went wrong; it must not reach a device.
    // Only the limiters' planes can hold one: the others are clamped from
    // finite values or are zeros.
    if (!resting_ && !all_finite(out.data(), limited_planes_ * n))
        return std::unexpected(RenderError::NotFinite);
    return OutputView{out.data(), n, resting_,
                      sleepy_frames_ >= static_cast<std::uint64_t>(rate) * SLEEP_HOLD_SECONDS,
                      wakes};
}

void Renderer::State::rest(std::size_t /*n*/) {
    // The output buffer is zeroed once and stays so while the mix rests.
    if (!resting_) {
        std::fill(out.begin(), out.end(), 0.0f);
        resting_ = true;
        zeroed_planes_ = ALL_PLANES;
        zeroed_frames_ = ANY_FRAMES;
    }
    // Nothing is heard: the smoothed gains may as well be where they go,
    // and the meters read silence.
    level = level_t;
    master = master_t;
    air = air_t;
    phones = phones_t;
    cue = cue_t;
    master_ms = {0.0f, 0.0f};
}

namespace {

// Whether a smoothed gain stands still: its step, value + (target - value)
// x coefficient, gives the value itself, bit for bit, and so does every step
// after it. (A glide may come to rest a little short of its target.)
bool settled(float value, float target, float coefficient) {
    return std::bit_cast<std::uint32_t>(value + (target - value) * coefficient) ==
           std::bit_cast<std::uint32_t>(value);
}

// The mix's frames. Without `BusLive` no source added anything this block:
// the bus holds zeros, read here as constants, and the decks' planes stay
// zero (they are not written). `MasterOnly` is the mix of a block with
// nothing but the master to make (no bus, monitor, player pair, on-air or
// guest mix, spectrum) whose on-air, headphone and cue gains are settled:
// the same frames without the steps and tests that change nothing.
template <bool BusLive, bool MasterOnly = false>
void mix_frames(Renderer::State& s, std::size_t n, bool spectrum_on, bool air_on,
                shared::TapProducer* air_tap,
                const Renderer::State::GuestTaps& guests, std::array<float, 2>& air_block_peak,
                std::array<float, 2>& player_block_peak) {
    static_assert(!(BusLive && MasterOnly));
    if constexpr (MasterOnly) {
        spectrum_on = false;
        air_on = false;
    }
    const bool monitor = !MasterOnly && s.routing[0] != 0;
    const bool player_pair = !MasterOnly && s.routing[1] != 0;
    const bool has_air = !MasterOnly && air_tap != nullptr;
    float* const out = s.out.data();
    const float* const bus = s.bus.data();
    auto plane = [&](std::size_t k) { return out + k * n; };
    auto busc = [&](std::size_t k) { return bus + k * n; };
    const float* const pl = s.pl.data();
    const float* const pr = s.pr.data();
    float level = s.level, master = s.master, air = s.air, phones = s.phones, cue = s.cue;
    const float level_t = s.level_t, master_t = s.master_t, air_t = s.air_t,
                phones_t = s.phones_t, cue_t = s.cue_t, gain_coef = s.gain_coef,
                ms_coef = s.ms_coef;
    std::array<float, 2> master_peak = s.master_peak;
    std::array<float, 2> master_ms = s.master_ms;
    float* const o0 = plane(0);
    float* const o1 = plane(1);
    dsp::limiter::Limiter::Run master_limiter(s.limiters[0]);
    for (std::size_t i = 0; i < n; ++i) {
        level += (level_t - level) * gain_coef;
        master += (master_t - master) * gain_coef;
        if constexpr (!MasterOnly) {
            air += (air_t - air) * gain_coef;
            phones += (phones_t - phones) * gain_coef;
            cue += (cue_t - cue) * gain_coef;
        }
        const auto [pL, pR] = sanitise(pl[i] * level, pr[i] * level);
        float mL = 0.0f, mR = 0.0f, cL = 0.0f, cR = 0.0f;
        if constexpr (BusLive) {
            std::tie(mL, mR) = sanitise(busc(0)[i], busc(1)[i]);
            std::tie(cL, cR) = sanitise(busc(2)[i], busc(3)[i]);
        }
        const float sL = mL + (player_pair ? 0.0f : pL);
        const float sR = mR + (player_pair ? 0.0f : pR);
        if (spectrum_on) {
            s.shared->spectrum_ring[s.spectrum_counter % shared::Shared::SPECTRUM_SIZE].store(
                (sL + sR) * 0.5f, std::memory_order_relaxed);
            ++s.spectrum_counter;
        }
        const auto [oL, oR] = master_limiter.process(sL * master, sR * master);
        o0[i] = oL;
        o1[i] = oR;
        master_peak[0] = std::max(master_peak[0], std::fabs(oL));
        master_peak[1] = std::max(master_peak[1], std::fabs(oR));
        master_ms[0] += (oL * oL - master_ms[0]) * ms_coef;
        master_ms[1] += (oR * oR - master_ms[1]) * ms_coef;
        if (air_on) {
            float xL = 0.0f, xR = 0.0f;
            if constexpr (BusLive) std::tie(xL, xR) = sanitise(busc(4)[i], busc(5)[i]);
            const float aL = sL + xL;
            const float aR = sR + xR;
            if (has_air) {
                const auto [yL, yR] = s.limiters[2].process(aL * air, aR * air);
                s.air_buf[2 * i] = yL;
                s.air_buf[2 * i + 1] = yR;
                air_block_peak[0] = std::max(air_block_peak[0], std::fabs(yL));
                air_block_peak[1] = std::max(air_block_peak[1], std::fabs(yR));
            }
            for (std::size_t g = 0; g < guests.size(); ++g) {
                if (guests[g] == nullptr) continue;
                float gL = 0.0f, gR = 0.0f;
                if constexpr (BusLive)
                    std::tie(gL, gR) = sanitise(busc(bus_guest(g))[i], busc(bus_guest(g) + 1)[i]);
                const auto [zL, zR] =
                    s.limiters[3 + g].process((aL - gL) * air, (aR - gR) * air);
                s.guest_buf[g][2 * i] = zL;
                s.guest_buf[g][2 * i + 1] = zR;
            }
        }
        if (monitor) {
            std::pair<float, float> pv{0.0f, 0.0f};
            if (s.preview.attached()) pv = s.preview.frame();
            const auto [xL, xR] = sanitise(cL + pv.first, cR + pv.second);
            const auto [hL, hR] = s.limiters[1].process((sL * cue + xL * (1.0f - cue)) * phones,
                                                        (sR * cue + xR * (1.0f - cue)) * phones);
            plane(2)[i] = hL;
            plane(3)[i] = hR;
        }
        if (player_pair) {
            plane(4)[i] = clamp1(pL);
            plane(5)[i] = clamp1(pR);
        }
        if constexpr (BusLive) {
            for (std::size_t d = 0; d < 4; ++d) {
                const auto [dL, dR] = sanitise(busc(bus_deck(d))[i], busc(bus_deck(d) + 1)[i]);
                plane(6 + 2 * d)[i] = clamp1(dL);
                plane(7 + 2 * d)[i] = clamp1(dR);
            }
        }
        player_block_peak[0] = std::max(player_block_peak[0], std::fabs(pL));
        player_block_peak[1] = std::max(player_block_peak[1], std::fabs(pR));
    }
    s.level = level;
    s.master = master;
    s.air = air;
    s.phones = phones;
    s.cue = cue;
    s.master_peak = master_peak;
    s.master_ms = master_ms;
}

}  // namespace

void Renderer::State::mix(std::size_t n, bool air_on, shared::TapProducer* air_tap,
                          const GuestTaps& guests) {
    const bool monitor = routing[0] != 0;
    const bool player_pair = routing[1] != 0;
    const bool spectrum_on = shared->spectrum_on.load(std::memory_order_relaxed);
    const bool bus_live = bus_dirty_;
    // The planes this block leaves at zero; of those, only the ones that do
    // not hold zeros in this layout yet are cleared.
    std::uint32_t zero = 0;
    if (!monitor) zero |= 0b11u << 2;
    if (!player_pair) zero |= 0b11u << 4;
    if (!bus_live) zero |= 0xFFu << 6;
    const std::uint32_t known =
        zeroed_frames_ == n || zeroed_frames_ == ANY_FRAMES ? zeroed_planes_ : 0;
    for (std::size_t k = 0; k < OUTPUT_CHANNELS; ++k) {
        const std::uint32_t bit = 1u << k;
        if ((zero & bit) != 0 && (known & bit) == 0) std::fill_n(out.data() + k * n, n, 0.0f);
    }
    zeroed_planes_ = zero;
    zeroed_frames_ = n;
    limited_planes_ = monitor ? 4 : 2;

    std::array<float, 2> air_block_peak{};
    std::array<float, 2> player_block_peak{};
    const bool has_air = air_tap != nullptr;
    const bool master_only = !bus_live && !monitor && !player_pair && !air_on && !spectrum_on &&
                             settled(air, air_t, gain_coef) &&
                             settled(phones, phones_t, gain_coef) && settled(cue, cue_t, gain_coef);
    if (bus_live)
        mix_frames<true>(*this, n, spectrum_on, air_on, air_tap, guests, air_block_peak, player_block_peak);
    else if (master_only)
        mix_frames<false, true>(*this, n, spectrum_on, air_on, air_tap, guests, air_block_peak,
                                player_block_peak);
    else
        mix_frames<false>(*this, n, spectrum_on, air_on, air_tap, guests, air_block_peak, player_block_peak);
    for (std::size_t c = 0; c < 2; ++c) {
        atomic_max(shared->air_peak[c], air_block_peak[c]);
        atomic_max(shared->player_peak[c], player_block_peak[c]);
    }
    // A whole block or nothing.
    auto push_block = [n](shared::TapProducer& ring, const std::vector<float>& buf) {
        (void)ring.push_slice(std::span<const float>(buf).first(2 * n));
    };
    if (has_air) push_block(*air_tap, air_buf);
    if (air_on)
        for (std::size_t g = 0; g < guests.size(); ++g)
            if (guests[g] != nullptr) push_block(*guests[g], guest_buf[g]);
    if (spectrum_on) shared->spectrum_pos.store(spectrum_counter, std::memory_order_release);
}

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
    std::uint32_t busy = 0;
    for (const auto* v : {&current, &fade_out, &next, &pending})
        if (*v) busy |= 1u << (*v)->sv.source.slot;
    sh.busy_streams.store(busy, std::memory_order_relaxed);
    for (std::size_t c = 0; c < 2; ++c) {
        atomic_max(sh.peak[c], master_peak[c]);
        master_peak[c] = 0.0f;
        sh.rms[c].store(std::sqrt(std::max(master_ms[c], 0.0f)), std::memory_order_relaxed);
    }
    const float g = limiters[0].min_gain;
    limiters[0].min_gain = 1.0f;
    atomic_max(sh.limiter_reduction, g <= 1e-9f ? 180.0f : -20.0f * std::log10(g));
    atomic_max(sh.dynamics_reduction, channel.compressor.take_reduction_db());
    if (misses > 0) {
        sh.misses.fetch_add(misses, std::memory_order_relaxed);
        misses = 0;
        push_event(RenderEventKind::Underrun, 0);
    }
}

// ---- Renderer ----------------------------------------------------------------

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::~Renderer() = default;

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
    if (sample_rate == 0) sample_rate = 48000;
    auto s = std::make_unique<State>(sample_rate, std::move(chain_returns));
    s->pools = std::move(pools);
    s->shared = shared ? std::move(shared) : shared::Shared::create();
    s->commands = std::move(commands);
    s->events = std::move(events);
    return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

void Renderer::with_routing(const Routing& routing, const reader::ReaderSet& preview_set) {
    state_->routing = routing;
    state_->preview.reset(state_->rate);
    state_->preview.pools = preview_set.pools;
    state_->preview.status = preview_set.shared;
}

engine::KeyLockKit Renderer::key_lock_parts() {
    engine::KeyLockKit kit;
    if (key_lock_made_) return kit;
    // The rate is set when the renderer is made and never changes.
    const std::uint32_t rate = state_->rate;
    kit.stretcher = keylock::make_stretcher(rate);
    if (!kit.stretcher) return kit;
    key_lock_made_ = true;
    output_latency_ = kit.stretcher->output_latency();
    total_latency_ = kit.stretcher->input_latency() + output_latency_;
    preroll_ = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::floor(0.15 * static_cast<double>(rate))), total_latency_ + 1);
    kit.total_latency = total_latency_;
    kit.output_latency = output_latency_;
    kit.preroll = preroll_;
    kit.preroll_buf.assign(2 * preroll_, 0.0f);
    // Seeks in quick succession each take a fresh one before the engine's
    // next turn resets the used ones.
    auto [fresh_in, fresh_out] =
        SpscRing<std::unique_ptr<keylock::TimeStretcher>>::create(SPARE_STRETCHERS + 1);
    auto [used_in, used_out] =
        SpscRing<std::unique_ptr<keylock::TimeStretcher>>::create(SPARE_STRETCHERS + 1);
    for (std::size_t i = 0; i < SPARE_STRETCHERS; ++i) {
        if (auto spare = kit.stretcher->another()) (void)fresh_in.push(std::move(spare));
    }
    fresh_stretchers_ = std::move(fresh_in);
    used_stretchers_ = std::move(used_out);
    kit.fresh = std::move(fresh_out);
    kit.used = std::move(used_in);
    return kit;
}

void Renderer::with_key_lock(bool on) {
    State& s = *state_;
    if (on) {
        engine::KeyLockKit kit = key_lock_parts();
        s.take_key_lock_parts(kit);
    }
    s.key_switch = on && s.stretcher != nullptr;
}

void Renderer::refresh_stretchers() {
    if (!used_stretchers_) return;
    while (auto used = used_stretchers_.pop()) {
        (*used)->reset();
        // The ring has a place for every stretcher there is.
        (void)fresh_stretchers_.push(std::move(*used));
    }
}

std::expected<OutputView, RenderError> Renderer::render_block(std::size_t frames) noexcept {
    return state_->render(frames);
}

void Renderer::break_next_block() noexcept {
    state_->break_next.store(true, std::memory_order_relaxed);
}

std::uint32_t Renderer::sample_rate() const noexcept {
    return state_->rate;
}
std::uint64_t Renderer::frame_counter() const noexcept {
    return state_->frame_counter;
}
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
    v.scratch_bank = s.current && s.current->sv.scratch_bank;
    return v;
}
std::uint64_t Renderer::stretcher_total_latency() const noexcept { return total_latency_; }
std::uint64_t Renderer::stretcher_output_latency() const noexcept { return output_latency_; }
std::uint64_t Renderer::preroll_frames() const noexcept { return preroll_; }
std::uint64_t Renderer::player_chain_latency() const noexcept { return state_->chain.total_latency(); }

void release_held_notes(std::span<std::uint64_t, 32> held, std::span<ks_plugins::NoteEvent> events,
                        std::size_t& count, std::uint32_t frame_offset) noexcept {
    for (std::size_t word = 0; word < held.size(); ++word) {
        std::uint64_t bits = held[word];
        while (bits != 0) {
            const int b = std::countr_zero(bits);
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
