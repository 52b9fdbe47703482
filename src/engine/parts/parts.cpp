/*
 * Turns the parts' notes and live MIDI into audio, lane by lane, with the UI and audio threads
 * joined only by rings and atomics. Commands travel from the handle through one queue to `render`,
 * and replaced processors go back through a garbage ring per lane to be freed on the UI side. A
 * block takes commands first, then live notes, then part notes, and only then runs the chains and
 * mixes them; that order keeps a lane's event list sorted by frame. `install` must have set a rate
 * before anything sounds. `quiet_` lets a block with nothing to do leave early.
 */
#include "engine/parts/parts.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "engine/rt/shared.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ks_engine::parts {

namespace {

const ks_core::logging::Logger& parts_log() {
    return ks_core::logging::module<"ks_engine::parts">();
}

// A forward step of more than this many seconds between two frames counts as a seek, as does a
// step backwards.
constexpr double JUMP_S = 0.05;
constexpr float MAX_VOLUME = 4.0f;
constexpr std::uint64_t FEED_SIZE = ks_control::midi::NOTE_FEED_SIZE;
// How close to the newest entry an unfinished feed entry must be for the reader to wait for it
// instead of passing it over.
constexpr std::uint64_t FEED_WAIT = 64;

// Per-frame coefficient of a one-pole filter with a 20 ms time constant. At 48000 Hz that is 1 -
// exp(-1/960), about 0.00104, so after 960 frames some 63% of a volume change is done.
float smoothing(std::uint32_t rate) {
    return 1.0f - static_cast<float>(std::exp(-1.0 / (0.02 * static_cast<double>(rate))));
}

// A routing value from the UI: nearest integer, clamped; NaN counts as 0.
std::uint8_t routing(float value, float high) {
    if (!(value == value)) return 0;
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(value), 0.0f, high));
}

}  // namespace

void EventList::release(NoteSet& held, std::uint32_t frame) noexcept {
    if (!held.maybe_held_) return;
    held.maybe_held_ = false;
    for (std::size_t w = 0; w < held.words_.size(); ++w) {
        std::uint64_t word = held.words_[w];
        while (word != 0) {
            const int bit = std::countr_zero(word);
            word &= word - 1;
            // Two words make a channel, the low 64 notes first: word 3, bit 5 is channel 1, note
            // 69.
            add(frame, static_cast<std::uint8_t>(w / 2),
                static_cast<std::uint8_t>((w % 2) * 64 + static_cast<std::size_t>(bit)), 0);
        }
        held.words_[w] = 0;
    }
}

std::pair<PartsHandle, std::shared_ptr<Parts>> make_parts(ks_control::midi::NoteFeed& feed) {
    PartsHandle handle;
    std::array<GarbageProducer, LANES> producers;
    for (std::size_t i = 0; i < LANES; ++i) {
        auto [producer, consumer] = GarbageRing::create();
        producers[i] = std::move(producer);
        handle.returns_[i] = std::move(consumer);
    }
    handle.lanes_ = std::make_shared<LanesShared>();
    auto [producer, consumer] = SpscRing<PartsCommand>::create(COMMAND_SLOTS);
    handle.commands_ = std::move(producer);
    std::shared_ptr<Parts> parts(
        new Parts(feed, std::move(producers), handle.lanes_, std::move(consumer)));
    return {std::move(handle), std::move(parts)};
}

// The feed is kept as a bare pointer and must outlive the player. Reading starts at the feed's
// present write count, so notes played before the player existed are not heard.
Parts::Parts(ks_control::midi::NoteFeed& feed, std::array<GarbageProducer, LANES> returns,
             std::shared_ptr<LanesShared> shared, RingConsumer<PartsCommand> commands)
    : shared_(std::move(shared)),
      commands_(std::move(commands)),
      last_position_(std::numeric_limits<double>::quiet_NaN()),
      feed_(&feed),
      feed_position_(feed.write_count.load(std::memory_order_acquire)) {
    lanes_.reserve(LANES);
    for (auto& r : returns) lanes_.emplace_back(std::move(r));
}

Parts::~Parts() = default;

bool PartsHandle::push(PartsCommand command) {
    if (auto* set = std::get_if<SetParts>(&command)) {
        // Kept before the push, since the audio thread may take the command at once and let go of
        // its references; `sent_` makes sure that those are not the last ones.
        for (const auto& part : set->parts) sent_.keep(part);
    }
    if (!commands_.push(std::move(command))) {
        // The command (and the processor or parts it carries) is dropped
        // here, on the UI thread.
        parts_log().warn("the MIDI parts' command queue is full");
        return false;
    }
    // A resting output renders no blocks, so without a wake the command could lie in the queue
    // unheard.
    ks_core::audio_wake::wake();
    return true;
}

void PartsHandle::collect_garbage() {
    for (auto& r : returns_) GarbageRing::drain(r);
    sent_.collect();
}

void Parts::install(std::uint32_t sample_rate) {
    if (sample_rate == 0 || sample_rate == rate_) return;
    rate_ = sample_rate;
    for (auto& lane : lanes_) {
        auto held = lane.chain.take_slots(static_cast<float>(sample_rate));
        for (std::size_t p = 0; p < held.size(); ++p) {
            if (!held[p].processor) continue;
            lane.chain.set_bypass(p, held[p].bypass);
            lane.chain.set_slot(p, std::move(held[p].processor));
        }
        lane.coefficient = smoothing(sample_rate);
        lane.part_held.clear();
    }
    // With no last position the next playing frame counts as a jump, which makes the lanes look up
    // their next event afresh.
    last_position_ = std::numeric_limits<double>::quiet_NaN();
    quiet_ = false;
}

void Parts::apply(PartsCommand& command) noexcept {
    quiet_ = false;
    if (auto* set = std::get_if<SetParts>(&command)) {
        // Notes held from a replaced part would never get their note-off from the new one, so they
        // are ended here. A new track ends them on all lanes, even where the part pointer is the
        // same.
        for (std::size_t i = 0; i < LANES; ++i) {
            if (set->parts[i] != parts_[i] || set->track_id != track_id_) {
                lanes_[i].events.release(lanes_[i].part_held, 0);
            }
        }
        // The old parts are released here, but the handle still holds them,
        // so nothing is freed on the audio thread.
        for (std::size_t i = 0; i < LANES; ++i) parts_[i] = std::move(set->parts[i]);
        track_id_ = set->track_id;
        last_position_ = std::numeric_limits<double>::quiet_NaN();
    } else if (auto* slot = std::get_if<SetSlot>(&command)) {
        if (slot->lane < LANES) {
            lanes_[slot->lane].chain.set_slot(slot->slot, std::move(slot->processor));
        } else {
            // A lane out of range still hands its processor to a chain, lane 0's, at the first
            // index that SetBypass would refuse. Left in the command, the processor would be
            // destroyed on the audio thread when the command is reset.
            lanes_[0].chain.set_slot(fxchain::SLOTS, std::move(slot->processor));
        }
    } else if (auto* bypass = std::get_if<SetBypass>(&command)) {
        if (bypass->lane < LANES && bypass->slot < fxchain::SLOTS) {
            lanes_[bypass->lane].chain.set_bypass(bypass->slot, bypass->bypass);
        }
    } else if (auto* order = std::get_if<SetOrder>(&command)) {
        if (order->lane < LANES) lanes_[order->lane].chain.set_order(order->order);
    }
}

void Parts::apply_commands() noexcept {
    for (;;) {
        if (!held_command_) {
            held_command_ = commands_.pop();
            if (!held_command_) return;
        }
        if (std::holds_alternative<std::monostate>(*held_command_)) {
            held_command_.reset();
            return;
        }
        if (const auto* slot = std::get_if<SetSlot>(&*held_command_)) {
            const std::size_t lane = slot->lane < LANES ? slot->lane : 0;
            // The command stays in `held_command_` and nothing behind it is popped, so commands
            // keep their order while the UI thread makes room by draining the garbage rings.
            if (lanes_[lane].chain.return_places() < SET_SLOT_ROOM) return;  // try again next block
        }
        apply(*held_command_);
        held_command_.reset();
    }
}

void Parts::read_feed() noexcept {
    live_count_ = 0;
    const std::uint64_t written = feed_->write_count.load(std::memory_order_acquire);
    std::uint64_t pos = feed_position_;
    // A reader more than a whole ring behind has lost the oldest entries to overwriting and goes
    // on from the oldest that can still be there.
    if (written - pos > FEED_SIZE) pos = written - FEED_SIZE;
    while (pos < written) {
        const std::uint64_t entry = feed_->entries[pos % FEED_SIZE].load(std::memory_order_acquire);
        const std::uint32_t seq = ks_control::midi::entry_sequence(entry);
        // The entry at position `pos` carries sequence `pos + 1`; any other number means the slot
        // is not yet written or already overwritten. The signed difference below tells older from
        // newer across the 32-bit wrap. With 100 written, an older number at position 98 stops the
        // reading there until the next block, while one at position 30, 70 behind, is given up and
        // skipped.
        const auto expected = static_cast<std::uint32_t>(pos + 1);
        if (seq == expected) {
            // Notes beyond `MAX_LIVE` in one block are still read past, and so are dropped, not
            // delayed.
            if (live_count_ < MAX_LIVE) {
                auto note = ks_control::midi::unpack_note(entry);
                note.channel &= 15;
                note.note &= 127;
                note.velocity &= 127;
                live_[live_count_++] = note;
            }
        } else if (written - pos <= FEED_WAIT && static_cast<std::int32_t>(seq - expected) < 0) {
            break;  // not written yet: resume here next block
        }
        ++pos;
    }
    feed_position_ = pos;
}

void Parts::live_input() noexcept {
    for (std::size_t l = 0; l < LANES; ++l) {
        const LaneShared& shared = (*shared_)[l];
        const std::uint8_t port =
            routing(shared.input_port.load(std::memory_order_relaxed), 255.0f);
        const std::uint8_t channel =
            routing(shared.input_channel.load(std::memory_order_relaxed), 16.0f);
        if (port != last_port_[l] || channel != last_channel_[l]) {
            last_port_[l] = port;
            last_channel_[l] = channel;
            Lane& lane = lanes_[l];
            // The note-offs for these keys may come from a port or channel the lane no longer
            // hears, so the notes are ended before the new routing takes effect.
            lane.events.release(lane.live_held, 0);
            quiet_ = false;
        }
        if (port == 0) continue;
        for (std::size_t i = 0; i < live_count_; ++i) {
            const auto& note = live_[i];
            const bool port_ok = note.port == port || (port == 254 && note.port != 255);
            // The setting counts channels from 1 and the notes from 0: a setting of 10 takes
            // channel 9.
            const bool channel_ok = channel == 0 || note.channel == channel - 1;
            if (!port_ok || !channel_ok) continue;
            Lane& lane = lanes_[l];
            lane.events.add(0, note.channel, note.note, note.velocity);
            lane.live_held.set(note.channel, note.note, note.velocity > 0);
            quiet_ = false;
        }
    }
}

void Parts::render(std::int64_t track_id, std::span<const double> positions, std::size_t frames,
                   float* left, float* right, const ks_plugins::Transport& transport) noexcept {
    frames = std::min({frames, MAX_FRAMES, positions.size()});
    // Quiet lanes hold no events from the last block.
    if (!quiet_)
        for (auto& lane : lanes_) lane.events.count = 0;
    // Runs after the lists are emptied, because a SetParts adds note-offs that belong to this
    // block.
    apply_commands();
    read_feed();
    // Before the first `install` commands and live notes are still consumed, so old notes do not
    // burst out once a rate is set.
    if (rate_ == 0) return;
    live_input();

    const bool all_off = track_id != track_id_ || track_id < 0;
    bool any_part = false;
    for (std::size_t l = 0; l < LANES; ++l) any_part = any_part || parts_[l] != nullptr;
    // `quiet_` is tested only now because a command, a routing change or a live note above may
    // have cleared it.
    if (quiet_ && (!any_part || all_off)) {
        // What the block below does here: a release of nothing held, and
        // chains that do not run.
        if (frames > 0) last_position_ = positions[frames - 1];
        return;
    }
    if (any_part && !all_off) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double p = positions[i];
            if (std::isnan(p)) {
                jumps_[i] = false;
            } else {
                // From 2.00 s, a step to 2.04 plays on and one to 2.06 is a jump. After a frame
                // that was not playing the last position is NaN, so starting again is a jump as
                // well.
                jumps_[i] = std::isnan(last_position_) || p < last_position_ ||
                            p > last_position_ + JUMP_S;
            }
            last_position_ = p;
        }
    } else if (frames > 0) {
        // No lane plays a part: the jumps are not asked for, only where the
        // block left the player.
        last_position_ = positions[frames - 1];
    }
    for (std::size_t l = 0; l < LANES; ++l) {
        Lane& lane = lanes_[l];
        const PartEvents* part = parts_[l].get();
        if (part == nullptr || all_off) {
            lane.events.release(lane.part_held, 0);
            continue;
        }
        const auto& events = part->events;
        // Notes are sent ahead by the chain's latency so that they are heard on time: 480 frames
        // at 48000 Hz make 0.01 s, and an event at 1.00 s is sent when the player reaches 0.99 s.
        const double early =
            static_cast<double>(lane.chain.total_latency()) / static_cast<double>(rate_);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto frame = static_cast<std::uint32_t>(i);
            if (std::isnan(positions[i])) {
                lane.events.release(lane.part_held, frame);
                continue;
            }
            const double t = positions[i] + early;
            if (jumps_[i]) {
                lane.events.release(lane.part_held, frame);
                // The first event at or after `t`; this search relies on the events being sorted
                // by time. A note that began before the target is not started late.
                lane.next_event = static_cast<std::size_t>(
                    std::lower_bound(events.begin(), events.end(), t,
                                     [](const PartEvent& e, double v) { return e.time < v; }) -
                    events.begin());
            }
            while (lane.next_event < events.size() && events[lane.next_event].time <= t) {
                const PartEvent& e = events[lane.next_event];
                lane.events.add(frame, e.channel & 15, e.note & 127, e.velocity & 127);
                // Recorded even if the full list dropped the event, so a later release may send a
                // note-off for a note that never started, but does not miss one that did.
                lane.part_held.set(e.channel, e.note, (e.velocity & 127) > 0);
                ++lane.next_event;
            }
        }
    }

    for (std::size_t l = 0; l < LANES; ++l) {
        Lane& lane = lanes_[l];
        if (lane.chain.is_idle()) continue;
        std::fill_n(lane.left.begin(), frames, 0.0f);
        std::fill_n(lane.right.begin(), frames, 0.0f);
        lane.chain.process({lane.left.data(), frames}, {lane.right.data(), frames}, transport,
                           lane.events.view());
        const float volume = (*shared_)[l].volume.load(std::memory_order_relaxed);
        const float target = volume == volume ? std::clamp(volume, 0.0f, MAX_VOLUME) : 0.0f;
        float peak_l = 0.0f;
        float peak_r = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            // The gain moves on every frame, also on those skipped below for a sample that is not
            // finite, which would otherwise spoil the whole mix.
            lane.gain += (target - lane.gain) * lane.coefficient;
            const float a = lane.left[i] * lane.gain;
            const float b = lane.right[i] * lane.gain;
            if (!std::isfinite(a) || !std::isfinite(b)) continue;
            left[i] += a;
            right[i] += b;
            peak_l = std::max(peak_l, std::abs(a));
            peak_r = std::max(peak_r, std::abs(b));
        }
        shared::raise_max((*shared_)[l].peak_left, peak_l);
        shared::raise_max((*shared_)[l].peak_right, peak_r);
    }
    // A lane with events in this block keeps `quiet_` false, since the next block empties the
    // lists only when it is false. A lane with held part notes does too, so their note-offs are
    // not skipped.
    quiet_ = true;
    for (const Lane& lane : lanes_)
        quiet_ = quiet_ && lane.events.count == 0 && !lane.part_held.maybe_held() &&
                 lane.chain.is_idle();
}

}  // namespace ks_engine::parts
