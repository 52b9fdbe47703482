#include "engine/machines/rack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/overloaded.hpp"

namespace ks_engine::machines {

namespace {

constexpr std::size_t B = MAX_BLOCK_FRAMES;
// Places in the six buffers.
constexpr std::size_t DIRECT_L = 0, DIRECT_R = 1, WORK_L = 2, WORK_R = 3, BUS_L = 4, BUS_R = 5;

std::int64_t position_frames(double beats, double tempo, double rate) noexcept {
    const double f = beats * 60.0 / std::max(tempo, 1.0) * rate;
    if (std::isnan(f)) return 0;
    if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

}  // namespace

MachinesRack::MachinesRack(std::shared_ptr<MachinesShared> shared,
                           RingConsumer<MachinesCommand> commands, GarbageProducer returns,
                           std::array<GarbageProducer, RACK_PARTS> chain_returns, RackInputs inputs)
    : shared_(std::move(shared)),
      commands_(std::move(commands)),
      returns_(std::move(returns)),
      inputs_(inputs),
      drums_(*shared_),
      bass_(std::make_unique<NoteMachine>(true, *shared_, inputs.delay_rings)),
      synth_(std::make_unique<NoteMachine>(false, *shared_, inputs.delay_rings)),
      seq_(*shared_),
      buffers_(new float[6 * B]()) {
    chains_.reserve(RACK_PARTS);
    for (auto& r : chain_returns) chains_.emplace_back(48000.0f, std::move(r));
    // Notes played before the rack existed are not replayed.
    live_index_ = inputs_.feed->write_count.load(std::memory_order_acquire);
}

MachinesRack::~MachinesRack() = default;

void MachinesRack::prepare(std::uint32_t sample_rate) {
    if (sample_rate == 0) return;
    rate_ = sample_rate;
    for (auto& chain : chains_) {
        auto held = chain.take_slots(static_cast<float>(sample_rate));
        for (std::size_t p = 0; p < held.size(); ++p) {
            if (!held[p].processor) continue;
            chain.set_bypass(p, held[p].bypass);
            chain.set_slot(p, std::move(held[p].processor));
        }
    }
    drums_.prepare();
    looper_.prepare(static_cast<double>(sample_rate));
    bass_->prepare(sample_rate);
    synth_->prepare(sample_rate);
    transport_.stop();
}

void MachinesRack::hand_back() noexcept {
    while (overflow_count_ > 0) {
        auto pushed = returns_.push(std::move(overflow_[overflow_count_ - 1]));
        if (!pushed) {
            overflow_[overflow_count_ - 1] = std::move(pushed.error());
            return;
        }
        --overflow_count_;
    }
}

void MachinesRack::return_pattern(Garbage garbage) noexcept {
    if (!garbage) return;
    // Into the ring when nothing waits before it, or when the overflow list
    // is full (the command waited until the ring had room, which only grows
    // while it waits: the rack is its one producer).
    if (overflow_count_ == 0 || overflow_count_ == RETURN_OVERFLOW) {
        auto pushed = returns_.push(std::move(garbage));
        if (pushed) return;
        garbage = std::move(pushed.error());
    }
    if (overflow_count_ < RETURN_OVERFLOW) overflow_[overflow_count_++] = std::move(garbage);
}

bool MachinesRack::return_room() noexcept {
    return overflow_count_ < RETURN_OVERFLOW || returns_.free_slots() > 0;
}

void MachinesRack::apply_commands() noexcept {
    while (MachinesCommand* next = commands_.peek()) {
        commanded_ = true;
        if (auto* slot = std::get_if<command::SetChainSlot>(next)) {
            const std::size_t part = slot->part < RACK_PARTS ? slot->part : 0;
            if (chains_[part].return_places() < 10) return;
        } else if (std::holds_alternative<command::SetDrumPattern>(*next) ||
                   std::holds_alternative<command::SetNotePattern>(*next) ||
                   std::holds_alternative<command::SetDelayRing>(*next)) {
            if (!return_room()) return;
        }
        commands_.consume([&](MachinesCommand& c) { apply(c); });
    }
}

void MachinesRack::apply(MachinesCommand& command) noexcept {
    MachinesShared& shared = *shared_;
    std::visit(
        ks_core::Overloaded{
            [&](command::SetChainSlot& c) {
                // An unknown part hands the processor straight back.
                if (c.part < RACK_PARTS)
                    chains_[c.part].set_slot(c.slot, std::move(c.processor));
                else
                    chains_[0].set_slot(fxchain::SLOTS, std::move(c.processor));
            },
            [&](command::SetSlotBypass& c) {
                if (c.part < RACK_PARTS && c.slot < fxchain::SLOTS)
                    chains_[c.part].set_bypass(c.slot, c.bypass);
            },
            [&](command::SetChainOrder& c) {
                if (c.part < RACK_PARTS)
                    chains_[c.part].set_order(std::span<const std::uint8_t, 8>(c.order));
            },
            [&](command::SetDrumSound& c) {
                // The replaced sample is dropped here; the handle still holds it.
                drums_.set_sample(c.channel, std::move(c.sample));
            },
            [&](command::SetDrumPattern& c) {
                return_pattern(Garbage(drums_.set_pattern(c.index, std::move(c.pattern))));
            },
            [&](command::TriggerDrum& c) {
                drums_.trigger(c.channel, c.velocity, rate_);
                voiced_ = true;
            },
            [&](command::SetLoopSlot& c) {
                looper_.set_clip(c.slot, std::move(c.clip), clamp_loop_beats(c.beats),
                                 clamp_loop_offset(c.offset), clamp_loop_gain(c.gain), c.reverse,
                                 c.one_shot);
            },
            [&](command::SetLoopSlotParams& c) {
                looper_.set_params(c.slot, clamp_loop_beats(c.beats), clamp_loop_offset(c.offset),
                                   clamp_loop_gain(c.gain), c.reverse, c.one_shot);
            },
            [&](command::SetNotePattern& c) {
                std::unique_ptr<NotePattern> back;
                if (c.machine == 0)
                    back = bass_->set_pattern(c.index, std::move(c.pattern));
                else if (c.machine == 1)
                    back = synth_->set_pattern(c.index, std::move(c.pattern));
                else
                    back = seq_.set_pattern(c.index, std::move(c.pattern));
                return_pattern(Garbage(std::move(back)));
            },
            [&](command::Audition& c) {
                voiced_ = true;
                if (c.machine == 0) {
                    bass_->audition(c.note, 0);
                } else if (c.machine == 1) {
                    synth_->audition(c.note, c.chord);
                } else {
                    seq_audition_ = true;
                    seq_audition_note_ = c.note & 127;
                    seq_audition_left_ = rate_ / 4;
                }
            },
            [&](command::LiveNote& c) {
                voiced_ = true;
                if (c.machine == 0) bass_->live_note(c.note, c.velocity);
                if (c.machine == 1) synth_->live_note(c.note, c.velocity);
            },
            [&](command::SetWavetable& c) {
                if (c.machine == 0) bass_->set_wavetable(c.index, std::move(c.table));
                if (c.machine == 1) synth_->set_wavetable(c.index, std::move(c.table));
            },
            [&](command::SetSample& c) {
                if (c.machine == 0) bass_->set_sample(std::move(c.sample));
                if (c.machine == 1) synth_->set_sample(std::move(c.sample));
            },
            [&](command::LaunchSlot& c) {
                looper_.launch(c.slot, shared);
                voiced_ = true;
            },
            [&](command::StopColumn& c) { looper_.stop(c.column, shared); },
            [&](command::StopAll&) {
                for (std::size_t col = 0; col < looper::COLUMNS; ++col) looper_.stop(col, shared);
            },
            [&](command::SetDelayRing& c) {
                if (c.machine == 0) bass_->synth().take_delay_ring(c.ring);
                if (c.machine == 1) synth_->synth().take_delay_ring(c.ring);
                // A ring not taken goes back to be freed off the audio thread.
                return_pattern(Garbage(std::move(c.ring)));
            },
        },
        command);
}

void MachinesRack::read_live_bus() noexcept {
    using ks_control::midi::NOTE_FEED_SIZE;
    auto& feed = *inputs_.feed;
    const std::uint64_t written = feed.write_count.load(std::memory_order_acquire);
    if (written - live_index_ > NOTE_FEED_SIZE && written > live_index_)
        live_index_ = written - NOTE_FEED_SIZE;
    while (live_index_ < written) {
        const std::uint64_t entry =
            feed.entries[live_index_ % NOTE_FEED_SIZE].load(std::memory_order_acquire);
        const std::uint32_t stamp = ks_control::midi::entry_sequence(entry);
        const auto expected = static_cast<std::uint32_t>(live_index_ + 1);
        if (stamp == expected) {
            const auto note = ks_control::midi::unpack_note(entry);
            if (note.port != SEQUENCER_SOURCE)
                events_.push({0, note.port, static_cast<std::uint8_t>(note.channel & 15),
                              static_cast<std::uint8_t>(note.note & 127),
                              static_cast<std::uint8_t>(note.velocity & 127)});
            ++live_index_;
        } else if (written - live_index_ > 64 || static_cast<std::int32_t>(stamp - expected) > 0) {
            ++live_index_;  // lost to a later lap, or long abandoned
        } else {
            break;  // a writer has not finished: taken next block
        }
    }
}

void MachinesRack::render(SourceBlock& block) noexcept {
    if (block.frames == 0 || block.bus.size() < 2 * block.frames) {
        hand_back();
        apply_commands();
        return;
    }
    Player player{block.tempo, block.beat, block.beats_per_bar, block.note_value, block.playing};
    // The master bus is channels 0 and 1, planar: the same layout as a
    // stereo output of `frames` frames.
    render(block.bus.data() + BUS_MASTER * block.frames, block.frames, player);
    if (resting_) block.added_nothing = true;
}

std::uint64_t MachinesRack::settle_hold() const noexcept {
    // As long as a note machine renders silence before it sleeps, and more
    // than its settings' smoothing takes.
    return static_cast<std::uint64_t>(rate_);
}

std::uint64_t MachinesRack::quiet_hold() const noexcept {
    // Longer than the longest memory of a machine's effects (the delay's
    // ring) at any rate, so that nothing they still hold can come out.
    return effects::Effects::DELAY_RING + static_cast<std::uint64_t>(rate_);
}

void MachinesRack::render(float* out, std::size_t frames, const Player& player) noexcept {
    hand_back();
    commanded_ = false;
    voiced_ = false;
    apply_commands();
    if (rate_ == 0) return;
    MachinesShared& shared = *shared_;
    const std::size_t n = std::min(frames, B);
    const double rate = static_cast<double>(rate_);

    TransportInput in;
    in.internal = shared.f32(cell::INTERNAL);
    in.external = shared.f32(cell::EXTERNAL);
    in.bend = shared.f32(cell::CLOCK_BEND);
    in.tempo = shared.f32(cell::TEMPO);
    in.run = shared.f32(cell::RUN);
    in.time_signature = shared.f32(cell::TIME_SIG);
    in.player_tempo = player.tempo;
    in.player_beat = player.beat;
    in.player_numerator = player.numerator;
    in.player_denominator = player.denominator;
    in.player_playing = player.playing;
    if (on(in.external)) {
        const auto* clock = inputs_.clock != nullptr ? inputs_.clock
                                                     : &ks_core::clock_in::ClockIn::instance();
        in.clock = clock->read();
    }
    const MachineClock t = transport_.advance(in, n, rate);
    const TimeSignature sig = transport_.signature();
    if (std::isfinite(static_cast<float>(t.tempo))) shared.set_f32(cell::TEMPO_USED, static_cast<float>(t.tempo));
    // The beat the output reaches at the block's end, as the engine reports
    // the player's position: what the UI reads of both belongs to the same
    // instant, so the player's sync does not lag the rack by a block.
    const double end = t.position + static_cast<double>(n) * t.beats_per_frame;
    if (std::isfinite(static_cast<float>(end))) shared.set_f32(cell::POSITION, static_cast<float>(end));
    shared.set_f32(cell::RUNNING, t.running ? 1.0f : 0.0f);
    shared.set_f32(cell::TIME_SIG_USED, static_cast<float>(sig.numerator * 100 + sig.denominator));

    const ks_plugins::Transport info{rate,           t.tempo,       t.position,
                                     position_frames(t.position, t.tempo, rate),
                                     frame_counter_, sig.numerator, sig.denominator,
                                     t.running};
    frame_counter_ += n;

    float* buf = buffers_.get();
    float* dl = buf + DIRECT_L * B;
    float* dr = buf + DIRECT_R * B;
    float* wl = buf + WORK_L * B;
    float* wr = buf + WORK_R * B;
    float* bl = buf + BUS_L * B;
    float* br = buf + BUS_R * B;
    // Clocks: latency of the machine's chain, and of the rack's when it goes there.
    const std::uint64_t rack_latency = chains_[static_cast<std::size_t>(RackPart::Rack)].total_latency();
    const auto latency = [&](RackPart part, std::size_t in_rack_cell) {
        std::uint64_t l = chains_[static_cast<std::size_t>(part)].total_latency();
        if (on(shared.f32(in_rack_cell))) l += rack_latency;
        return l;
    };
    const MachineClock c_drums = clocks_.clock(0, t, shared.f32(cell::DRUM_BEND), n,
                                               latency(RackPart::Drums, cell::IN_RACK + 0));
    const MachineClock c_looper = clocks_.clock(1, t, shared.f32(cell::LOOP_BEND), n,
                                                latency(RackPart::Looper, cell::IN_RACK + 1));
    const MachineClock c_bass = clocks_.clock(2, t, shared.f32(cell::BASS + cell::BEND), n,
                                              latency(RackPart::Bass, cell::IN_RACK + 2));
    const MachineClock c_synth = clocks_.clock(3, t, shared.f32(cell::SYNTH + cell::BEND), n,
                                               latency(RackPart::Synth, cell::IN_RACK + 3));
    const MachineClock c_seq = clocks_.clock(4, t, shared.f32(cell::SEQ + cell::BEND), n, 0);

    // Notes: the live bus first (offset 0), then the sequencer's.
    events_.clear();
    read_live_bus();
    seq_out_.clear();
    seq_.render(c_seq, n, seq_out_);
    if (seq_audition_) {
        const std::uint8_t ch = seq_.out_channel();
        if (seq_audition_left_ == rate_ / 4)
            seq_out_.push({0, SEQUENCER_SOURCE, ch, seq_audition_note_, 100});
        seq_audition_left_ -= static_cast<std::uint32_t>(std::min<std::size_t>(seq_audition_left_, n));
        if (seq_audition_left_ == 0) {
            seq_out_.push({n > 0 ? n - 1 : 0, SEQUENCER_SOURCE, ch, seq_audition_note_, 0});
            seq_audition_ = false;
        }
    }
    for (const MachineEvent& e : seq_out_.view()) {
        inputs_.feed->push(SEQUENCER_SOURCE, e.channel, e.note, e.velocity);
        events_.push(e);
    }
    events_.sort();

    // Nothing can sound: the clock stands (or it runs with no machine
    // switched on to play its patterns and no looper column playing or
    // waiting), no note or command came, every chain passes its input and
    // the rack has given exact silence for longer than any tail lasts. The
    // machines are not run (their state waits as it is) until one of those
    // changes, in the block it changes.
    bool chains_idle = true;
    for (const auto& chain : chains_) chains_idle = chains_idle && chain.is_idle();
    const bool nothing_to_play = !on(shared.f32(cell::DRUM_ON)) &&
                                 !on(shared.f32(cell::note_block(0) + cell::ON)) &&
                                 !on(shared.f32(cell::note_block(1) + cell::ON)) && looper_.idle();
    const bool quiet_in = (!t.running || nothing_to_play) && !commanded_ && events_.size() == 0 &&
                          !seq_audition_ && chains_idle;
    // What sounded since the rack last rested may still come out of an
    // effect's memory; a rack that has sounded nothing since (one just
    // made, one woken by a command that only set something) holds nothing
    // there and rests once its machines have taken in their settings.
    resting_ = quiet_in && quiet_frames_ >= (tails_empty_ ? settle_hold() : quiet_hold());
    if (resting_) {
        tails_empty_ = true;
        // A running clock still moves the idle looper's beat and column
        // gains on, as its render does (adding nothing): a clip launched
        // once the clock stands starts where it stood.
        if (t.running)
            looper_.render(c_looper.position, c_looper.beats_per_frame, c_looper.running, shared,
                           wl, wr, n);
        return;
    }

    std::fill_n(dl, n, 0.0f);
    std::fill_n(dr, n, 0.0f);
    std::fill_n(bl, n, 0.0f);
    std::fill_n(br, n, 0.0f);

    const auto mix = [&](RackPart part, std::size_t in_rack_cell) {
        auto& chain = chains_[static_cast<std::size_t>(part)];
        if (!chain.is_idle())
            chain.process(std::span(wl, n), std::span(wr, n), info, {});
        const bool to_bus = on(shared.f32(in_rack_cell));
        float* tl = to_bus ? bl : dl;
        float* tr = to_bus ? br : dr;
        for (std::size_t i = 0; i < n; ++i) {
            tl[i] += wl[i];
            tr[i] += wr[i];
        }
    };
    const auto clear_work = [&] {
        std::fill_n(wl, n, 0.0f);
        std::fill_n(wr, n, 0.0f);
    };

    clear_work();
    drums_.render(c_drums, events_.view(), rate, wl, wr, n);
    mix(RackPart::Drums, cell::IN_RACK + 0);
    clear_work();
    looper_.render(c_looper.position, c_looper.beats_per_frame, c_looper.running, shared, wl, wr, n);
    mix(RackPart::Looper, cell::IN_RACK + 1);
    clear_work();
    bass_->render(c_bass, events_.view(), wl, wr, n);
    mix(RackPart::Bass, cell::IN_RACK + 2);
    clear_work();
    synth_->render(c_synth, events_.view(), wl, wr, n);
    mix(RackPart::Synth, cell::IN_RACK + 3);

    auto& rack_chain = chains_[static_cast<std::size_t>(RackPart::Rack)];
    if (!rack_chain.is_idle()) rack_chain.process(std::span(bl, n), std::span(br, n), info, {});
    for (std::size_t i = 0; i < n; ++i) {
        dl[i] += bl[i];
        dr[i] += br[i];
    }
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(dl[i]) && std::isfinite(dr[i])) {
            out[i] += dl[i];
            out[frames + i] += dr[i];
        }
        bits |= std::bit_cast<std::uint32_t>(dl[i]) | std::bit_cast<std::uint32_t>(dr[i]);
    }
    // -0.0 is silence too.
    const bool silent = (bits & 0x7FFFFFFFu) == 0;
    quiet_frames_ = quiet_in && silent ? quiet_frames_ + n : 0;
    // Only commands that set something and silence out: nothing went into
    // a machine's effects.
    const bool only_settings = (!t.running || nothing_to_play) && !voiced_ &&
                               events_.size() == 0 && !seq_audition_ && chains_idle;
    tails_empty_ = tails_empty_ && only_settings && silent;
}

Machines Machines::create(RackInputs inputs) {
    Machines m;
    m.shared = std::make_shared<MachinesShared>();
    auto [commands_in, commands_out] = SpscRing<MachinesCommand>::create(COMMAND_RING);
    auto [returns_in, returns_out] = SpscRing<Garbage>::create(RETURN_RING);
    std::array<GarbageProducer, RACK_PARTS> chain_in;
    std::array<GarbageConsumer, RACK_PARTS> chain_out;
    for (std::size_t p = 0; p < RACK_PARTS; ++p) {
        auto [a, b] = GarbageRing::create();
        chain_in[p] = std::move(a);
        chain_out[p] = std::move(b);
    }
    m.handle = MachinesHandle(std::move(commands_in), std::move(returns_out), std::move(chain_out));
    if (inputs.synth_kits) m.handle.synth_kits();
    m.rack = std::make_unique<MachinesRack>(m.shared, std::move(commands_out), std::move(returns_in),
                                            std::move(chain_in), inputs);
    return m;
}

}  // namespace ks_engine::machines
