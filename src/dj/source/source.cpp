/*
 * Turns an engine block into DJ mixer output in sub-blocks of at most deck::BLOCK frames, so that
 * commands, control changes and effect routing take effect several times within a long block.
 * Commands arrive through a ring and settings through the atomics of DjShared; both are read at
 * the start of or during a sub-block. Audio runs from the decks through their strips and insert
 * effects to the bus, where send returns, master inserts and the master gain follow. Objects no
 * longer wanted leave through the garbage ring, with a small waiting list behind it. prepare must
 * give a rate before render does anything.
 */
#include "dj/source/source.hpp"

#include "engine/player/jog_queue.hpp"
#include "engine/rt/shared.hpp"
#include "core/overloaded.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj::source {

namespace {

// Relaxed order is enough because a control is a single value that publishes no other data.
float load(const std::atomic<float>& v) {
    return v.load(std::memory_order_relaxed);
}

using ks_core::Overloaded;

// NaN and either infinity give 0, so plus infinity mutes a send instead of opening it fully.
float clamp01(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// The negated test also sends NaN to target 0. Fractions are cut off: 2.7 gives 2 and 3.9 gives 3,
// while 4 and above, infinity included, give MASTER, so the cast sees just 1 to 3.
std::uint8_t unit_target(float value) {
    if (!(value > 0.0f)) return 0;
    const float t = std::trunc(value);
    return t > 3.0f ? fxunit::MASTER : static_cast<std::uint8_t>(t);
}

}  // namespace

// The 48000 here gives the strips, units and coefficients a valid start. rate_ stays 0, so a later
// prepare(48000) is still carried out and not taken for a repeat.
DjMixerSource::DjMixerSource(std::shared_ptr<DjShared> shared, deck::Decks decks,
                             CommandConsumer commands, ks_engine::GarbageProducer garbage,
                             const ks_core::clock_in::ClockIn* external_clock)
    : clock_(external_clock),
      decks_(std::move(decks)),
      units_{fxunit::FxUnit(48000), fxunit::FxUnit(48000), fxunit::FxUnit(48000),
             fxunit::FxUnit(48000)},
      shared_(std::move(shared)),
      commands_(std::move(commands)),
      garbage_(std::move(garbage)) {
    for (auto& s : strips_) s = std::make_unique<channel::ChannelStrip>(48000.0f);
    // One-pole smoothing with a 10 ms time constant: 0.010 x 48000 is 480 frames, the coefficient
    // is about 0.00208, and after 480 frames a level has gone about 63% of the way to its target.
    send_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * 48000.0)));
    master_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.020 * 48000.0)));
}

void DjMixerSource::prepare(std::uint32_t sample_rate) {
    // A repeat of the current rate must change nothing, since the steps below discard the strips'
    // state and empty the effect units.
    if (sample_rate == 0 || sample_rate == rate_) return;
    rate_ = sample_rate;
    const double sr = static_cast<double>(sample_rate);
    for (auto& d : decks_) d->set_sample_rate(sample_rate);
    for (auto& s : strips_) s = std::make_unique<channel::ChannelStrip>(static_cast<float>(sr));
    for (auto& u : units_) {
        // The processors go back to be dropped where they were made, never
        // here on the engine's thread.
        auto released = u.prepare(sample_rate);
        retire(std::move(released.processor));
        retire(std::move(released.pending));
    }
    // The smoothed levels belong to the old run; they restart from silence, and the master gain
    // below restarts from unity.
    send_level_.fill(0.0f);
    send_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * sr)));
    master_gain_ = 1.0f;
    master_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.020 * sr)));
}

// One byte a deck, deck 0 lowest: 0x00000100 gives deck 1 its own output and leaves the others in
// the mix. Any nonzero byte counts as on.
void DjMixerSource::setting(std::uint32_t value) {
    for (std::size_t d = 0; d < DECKS; ++d) {
        own_output_[d] = static_cast<std::uint8_t>((value >> (8 * d)) & 0xFFu);
    }
}

// Null is accepted so that callers can hand over the results of set_pending and route unchecked.
void DjMixerSource::retire(std::unique_ptr<ks_plugins::Processor> processor) noexcept {
    if (!processor) return;
    retire(ks_engine::Garbage(std::move(processor)));
}

void DjMixerSource::retire(ks_engine::Garbage item) noexcept {
    auto pushed = garbage_.push(std::move(item));
    if (pushed) return;
    if (pending_count_ < PENDING) {
        // A failed push gives the item back in its error, so ownership moves on to the waiting
        // list.
        pending_[pending_count_++] = std::move(pushed.error());
        return;
    }
    // Both full: dropped here, the last resort.
}

// Room in the ring is checked before the move, because an item moved into a failing push would
// come back in a result that is discarded here. Taking from the end keeps the list packed without
// shifting.
void DjMixerSource::retry_pending() noexcept {
    while (pending_count_ > 0 && garbage_.free_slots() > 0) {
        (void)garbage_.push(std::move(pending_[pending_count_ - 1]));
        --pending_count_;
    }
}

// Unit changes and repeat buffers are handled before the deck check, since what they own has to be
// retired even when their unit or deck index is out of range. What remains is for one deck.
void DjMixerSource::apply(DjCommand& command) noexcept {
    if (auto* fx = std::get_if<DjCommand::SetFxUnit>(&command.action)) {
        if (fx->unit < UNITS) {
            retire(units_[fx->unit].set_pending(std::move(fx->processor)));
        } else {
            retire(std::move(fx->processor));
        }
        return;
    }
    if (auto* repeat = std::get_if<DjCommand::RepeatBuffer>(&command.action)) {
        if (command.deck < DECKS) strips_[command.deck]->take_repeat_buffer(repeat->samples);
        // A buffer not taken goes back to be freed off the audio thread.
        if (repeat->samples) retire(ks_engine::Garbage(std::move(repeat->samples)));
        return;
    }
    if (command.deck >= DECKS) return;
    const std::size_t d = command.deck;
    deck::Deck& deck = *decks_[d];
    if (auto* seek = std::get_if<DjCommand::Seek>(&command.action)) {
        const bool synced = switch_on(load(shared_->decks[d].sync));
        const bool master = clock_.master() && *clock_.master() == d;
        // The seek is moved to keep phase when the deck is synced, audibly running and has a
        // usable tempo. The clock's master deck is left out and goes to the exact frame asked for.
        if (synced && deck.playing() && deck.phase_valid() && !master && deck.loaded() &&
            deck.has_tempo() && clock_.bpm() > 0.0) {
            // `seek` points into command.action, so its frame must be read before the next line
            // replaces the action and ends that object.
            const double t = clock_.align_seek(d, *shared_, deck, seek->frame);
            command.action = DjCommand::SeekKeepPhase{t};
        }
    } else if (std::holds_alternative<DjCommand::Play>(command.action)) {
        const auto distance = clock_.align_play(d, *shared_, deck);
        // The deck is shifted into phase before Play reaches it, and just while it is silent, so
        // the jump is not heard. At position 100 a distance of -250 stops at 0.
        if (distance && deck.silent() && deck.loaded() && !deck.staged() && !deck.scratching()) {
            deck.move_to(std::max(deck.position() + *distance, 0.0));
        }
    }
    deck.apply(command.action);
}

// Runs until the ring is empty, so commands queued together take effect in the same sub-block, in
// ring order.
void DjMixerSource::take_commands() noexcept {
    while (commands_.consume([this](DjCommand& command) { apply(command); })) {
    }
}

void DjMixerSource::render(ks_engine::SourceBlock& block) noexcept {
    if (rate_ == 0) return;
    if (!switch_on(load(shared_->dj_on))) {
        // Nothing sounds, but the commands are still taken, so that a full
        // ring never drops a load and nothing old fires when the mixer
        // comes back.
        retry_pending();
        // Retrying first makes room on the waiting list for what these commands retire.
        take_commands();
        for (auto& d : decks_) d->publish();
        block.added_nothing = true;
        return;
    }
    const std::size_t frames = std::min(block.frames, ks_engine::MAX_BLOCK_FRAMES);
    const double ns_per_frame = 1e9 / static_cast<double>(rate_);
    const std::uint64_t now = ks_engine::scratch::monotonic_ns();
    const double duration = static_cast<double>(frames) * ns_per_frame;
    // The clock reading is taken as the end of the block: 480 frames at 48000 Hz last 10 ms, so
    // the first frame is stamped 10,000,000 ns earlier. The test keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t start =
        static_cast<double>(now) > duration ? now - static_cast<std::uint64_t>(duration) : 0;
    for (std::size_t offset = 0; offset < frames; offset += deck::BLOCK) {
        const std::size_t n = std::min(deck::BLOCK, frames - offset);
        render_sub_block(
            block, offset, n,
            start + static_cast<std::uint64_t>(static_cast<double>(offset) * ns_per_frame),
            ns_per_frame);
    }
}

void DjMixerSource::render_sub_block(ks_engine::SourceBlock& block, std::size_t offset,
                                     std::size_t n, std::uint64_t start_ns,
                                     double ns_per_frame) noexcept {
    retry_pending();
    take_commands();
    clock_.update(*shared_, decks_);

    std::array<deck::BlockReport, DECKS> reports{};
    bool any_moving = false;
    for (std::size_t d = 0; d < DECKS; ++d) {
        // The decks render into their own buffers, which the strips, inserts and output stage
        // below then change in place.
        reports[d] = decks_[d]->render({deck_left_[d].data(), n}, {deck_right_[d].data(), n},
                                       start_ns, frames_rendered_, ns_per_frame);
        any_moving = any_moving || reports[d].moving;
    }

    // Unit routing.
    std::array<float, UNITS> mixes{};
    for (std::size_t u = 0; u < UNITS; ++u) {
        const UnitControls& c = shared_->units[u];
        // Routing runs for idle units too, since a waiting processor change is carried out there.
        // It comes before the audio, so insert, target and running state hold for the whole
        // sub-block.
        retire(units_[u].route(switch_on(load(c.on)), switch_on(load(c.insert)),
                               unit_target(load(c.target)), n));
        mixes[u] = load(c.mix);
    }

    // Transport of this sub-block.
    transport_.sample_rate = static_cast<double>(rate_);
    transport_.tempo = clock_.bpm();
    transport_.beat = clock_.bpm() > 0.0 ? clock_.beat() : 0.0;
    transport_.position = static_cast<std::int64_t>(clock_.frame_count());
    transport_.frame_counter = frames_rendered_;
    transport_.beats_per_bar = clock_.time_sig().numerator;
    transport_.note_value = clock_.time_sig().denominator;
    transport_.playing = any_moving;
    // The engine block carries the transport of its first sub-block, so its beat and position
    // describe the block's first frame.
    if (offset == 0) {
        block.tempo = transport_.tempo;
        block.beat = transport_.beat;
        block.position = transport_.position;
        block.frame_counter = transport_.frame_counter;
        block.beats_per_bar = transport_.beats_per_bar;
        block.note_value = transport_.note_value;
        block.playing = transport_.playing;
    }

    std::fill_n(bus_left_.data(), n, 0.0f);
    std::fill_n(bus_right_.data(), n, 0.0f);
    const bool xfader_on = switch_on(load(shared_->xfader_on));
    const float crossfader = xfader_on ? load(shared_->xfader) : 0.5f;

    for (std::size_t d = 0; d < DECKS; ++d) {
        float* l = deck_left_[d].data();
        float* r = deck_right_[d].data();
        ChannelControls& controls = shared_->channels[d];
        strips_[d]->process(controls, reports[d], {l, n}, {r, n});
        for (std::size_t u = 0; u < UNITS; ++u) {
            fxunit::FxUnit& unit = units_[u];
            // Inserts on one channel run in unit order, before the cue, own output and crossfader
            // stages, so the cue hears them too.
            if (unit.is_insert() && unit.target() == d && unit.running()) {
                unit.run_insert({l, n}, {r, n}, mixes[u], transport_);
            }
        }
        if (switch_on(load(controls.pfl))) {
            float* cl = block.channel(ks_engine::BUS_CUE).data() + offset;
            float* cr = block.channel(ks_engine::BUS_CUE + 1).data() + offset;
            for (std::size_t i = 0; i < n; ++i) {
                cl[i] += l[i];
                cr[i] += r[i];
            }
        }
        // A deck with its own output leaves here: it skips the crossfader stage, the mix bus and
        // the sends.
        if (own_output_[d] != 0) {
            float* ol = block.channel(ks_engine::bus_deck(d)).data() + offset;
            float* orr = block.channel(ks_engine::bus_deck(d) + 1).data() + offset;
            float peak = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                ol[i] += l[i];
                orr[i] += r[i];
                peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
            }
            ks_engine::shared::raise_max(controls.peak, peak);
            // Zeroed so that the sends glide up from silence if the deck returns to the mix.
            for (std::size_t u = 0; u < UNITS; ++u) send_level_[d * UNITS + u] = 0.0f;
            continue;
        }
        strips_[d]->output(controls, crossfader, {l, n}, {r, n});
        for (std::size_t i = 0; i < n; ++i) {
            bus_left_[i] += l[i];
            bus_right_[i] += r[i];
        }
        for (std::size_t u = 0; u < UNITS; ++u) {
            fxunit::FxUnit& unit = units_[u];
            float& level = send_level_[d * UNITS + u];
            // The send is taken after output() has changed l and r, so it follows that stage.
            const float t = clamp01(load(controls.send[u]));
            if (!unit.is_insert() && unit.running()) {
                float* sl = unit.send_left().data();
                float* sr = unit.send_right().data();
                for (std::size_t i = 0; i < n; ++i) {
                    level += (t - level) * send_coef_;
                    sl[i] += l[i] * level;
                    sr[i] += r[i] * level;
                }
            } else {
                // Nothing is heard from this send now, so the level jumps to its control and needs
                // no glide when the unit starts.
                level = t;
            }
        }
    }

    // Send returns, then master inserts.
    for (std::size_t u = 0; u < UNITS; ++u) {
        fxunit::FxUnit& unit = units_[u];
        if (!unit.is_insert() && unit.running()) {
            unit.run_return({bus_left_.data(), n}, {bus_right_.data(), n}, mixes[u], transport_);
        }
    }
    for (std::size_t u = 0; u < UNITS; ++u) {
        fxunit::FxUnit& unit = units_[u];
        if (unit.is_insert() && unit.target() == fxunit::MASTER && unit.running()) {
            unit.run_insert({bus_left_.data(), n}, {bus_right_.data(), n}, mixes[u], transport_);
        }
    }

    // Master gain into the engine's master pair.
    float db = load(shared_->master_gain_db);
    db = std::isfinite(db) ? std::clamp(db, -60.0f, 12.0f) : 0.0f;
    // -6 dB gives about 0.501. The bottom of the range is made true silence, where -60 dB would
    // still leave 0.001.
    const float target = db <= -59.9f ? 0.0f : std::pow(10.0f, db / 20.0f);
    float* ml = block.channel(ks_engine::BUS_MASTER).data() + offset;
    float* mr = block.channel(ks_engine::BUS_MASTER + 1).data() + offset;
    float peak_l = 0.0f, peak_r = 0.0f;
    // A settled gain is not stepped frame by frame.
    const bool settled = master_gain_ + (target - master_gain_) * master_coef_ == master_gain_;
    for (std::size_t i = 0; i < n; ++i) {
        if (!settled) master_gain_ += (target - master_gain_) * master_coef_;
        const float l = bus_left_[i] * master_gain_;
        const float r = bus_right_[i] * master_gain_;
        ml[i] += l;
        mr[i] += r;
        peak_l = std::max(peak_l, std::fabs(l));
        peak_r = std::max(peak_r, std::fabs(r));
    }
    ks_engine::shared::raise_max(shared_->master_peak[0], peak_l);
    ks_engine::shared::raise_max(shared_->master_peak[1], peak_r);

    // Advanced last, so that the decks and the transport above saw the count at the sub-block's
    // first frame.
    frames_rendered_ += n;
    clock_.advance(n, rate_);
    shared_->frames.store(frames_rendered_, std::memory_order_relaxed);
}

}  // namespace ks_dj::source
