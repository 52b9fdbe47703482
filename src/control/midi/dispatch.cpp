/*
 * Routes each message to the consumers that want it and turns matching mappings into `carry_out`
 * calls. `on_frame` and `on_message` first bring the combiner up to date and index the 7-bit
 * mappings, then `handle` takes each message through its stages; combined values go on to
 * `matching_mappings`. While a learn is active, `handle` stops before the jog wheels and the
 * mappings, and the row learn takes precedence over the target learn. Learns also end by elapsed
 * time, so the owner has to keep polling them.
 */
#include "control/midi/dispatch.hpp"

#include <algorithm>
#include <utility>

#include "control/midi/targets.hpp"

namespace ks_control::midi {

using namespace ks_core::settings;

Carry carry(const MidiMapping& m, MidiValue value, std::optional<float> last_set, float current) {
    if (!is_continuous(m.target)) {
        if (value.pressed()) return {Carry::Kind::Press, 0.0f, 0.0};
        return {};
    }
    const ReadValue read = read_value(m.mode, value);
    // A button's press and release would set the value to the top and then
    // to the bottom (the master volume to -60 dB).
    if (m.mode == ControlMode::Button && !read.relative) return {};
    const bool stepping = m.target.kind == MidiTargetKind::ListScroll ||
                          (m.target.kind == MidiTargetKind::Rack &&
                           m.target.rack_ctl.kind == RackCtlKind::LibraryBrowse);
    // Only relative movement becomes steps; an absolute value for a list target goes on as a plain
    // value.
    if (read.relative && stepping) return {Carry::Kind::Steps, 0.0f, read.amount};
    return {Carry::Kind::Value, next_continuous(read, last_set, current), 0.0};
}

// The 7-bit mappings by channel, kind and number, for one frame's messages.
Dispatcher::SevenBitIndex Dispatcher::seven_bit_index(const std::vector<MidiMapping>& mappings) {
    // The index holds positions in `mappings`, so it is valid only while that list stays
    // unchanged.
    SevenBitIndex index;
    index.reserve(mappings.size());
    for (std::uint32_t i = 0; i < mappings.size(); ++i) {
        const MidiMapping& m = mappings[i];
        const auto k = m.control.kind;
        if (!m.enabled || (k != MidiControlKind::Cc && k != MidiControlKind::Note) || m.control.number > 127 ||
            is_jog_target(m.target))
            continue;
        // Channel 2 with note 60 gives 512 + 128 + 60 = 700, and controller 60 on that channel
        // gives 572, so notes and controllers never share a key.
        index.emplace_back(seven_bit_key(m.channel & 0x0F, k == MidiControlKind::Note, m.control.number), i);
    }
    // Stable: mappings of one control stay in list order.
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return index;
}

void Dispatcher::on_message(const MidiEvent& e, const std::vector<MidiMapping>& mappings,
                            DispatchPorts& ports, std::uint64_t now) {
    combiner_.refresh(pairing_keys(mappings));
    handle(e, mappings, seven_bit_index(mappings), ports, now);
}

void Dispatcher::handle(const MidiEvent& e, const std::vector<MidiMapping>& mappings,
                        const SevenBitIndex& index, DispatchPorts& ports, std::uint64_t now) {
    const std::uint8_t s = e.bytes[0];
    const std::uint8_t d1 = e.bytes[1];
    const std::uint8_t d2 = e.bytes[2];
    const std::uint8_t kind = s & 0xF0;
    const std::uint8_t channel = s & 0x0F;

    // 1. Step recording never ends the handling.
    if (kind == 0x90) ports.record_note(e, d1, d2);
    if (kind == 0x80) ports.record_note(e, d1, 0);

    // 2. The editor's row learn.
    if (row_request_) {
        if (!row_capture_) row_capture_.emplace();
        // The row learn ends early only if the capture holds a single entry and
        // `row_learn_decides` accepts it; otherwise `poll_row_learn` ends it when its window has
        // passed.
        if (record_learn_message(*row_capture_, e, true, true, now) &&
            row_capture_->captures.size() == 1 && row_learn_decides(row_capture_->captures[0]))
            finish_row();
        return;
    }
    // 3. The target learn.
    if (learn_) {
        const bool notes = !is_jog_motion(learn_->target);
        record_learn_message(learn_->capture, e, notes, is_continuous(learn_->target), now);
        return;
    }
    // 4. Jog wheels.
    if (!e.consumed) ports.jog(e);

    // 5. 7-bit mappings.
    if ((kind == 0x80 || kind == 0x90 || kind == 0xB0) && d1 <= 0x7F) {
        // A note-off counts as value 0 whatever its release velocity, and shares the key of its
        // note-on, so a mapping sees both press and release.
        const std::uint8_t value = kind == 0x80 ? 0 : d2;
        const std::uint16_t key = seven_bit_key(channel, kind != 0xB0, d1);
        // The search lands on the first entry of the key, and the loop walks its neighbours. The
        // key holds no port, so the port is compared separately.
        auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](const auto& entry, std::uint16_t k) { return entry.first < k; });
        std::vector<const MidiMapping*> matched;
        for (; it != index.end() && it->first == key; ++it)
            if (mappings[it->second].port == e.port) matched.push_back(&mappings[it->second]);
        for (const MidiMapping* m : matched) {
            const MidiMapping copy = *m;
            ports.carry_out(copy, MidiValue::seven(value));
        }
    }
    // 6.-8. Combination.
    std::vector<CombinedValue> combined;
    combiner_.on_message(e.port, s, d1, d2, e.time, combined);
    for (const CombinedValue& v : combined) matching_mappings(v, mappings, ports);
}

void Dispatcher::matching_mappings(const CombinedValue& v, const std::vector<MidiMapping>& mappings,
                                   DispatchPorts& ports) {
    // The matches are copied out before the first one is carried out, so the second loop no longer
    // reads the mapping list.
    std::vector<MidiMapping> matched;
    for (const MidiMapping& m : mappings) {
        if (!m.enabled || m.port != v.port || m.channel != v.channel ||
            m.control.kind != v.control.kind || is_jog_target(m.target))
            continue;
        if (v.control.kind != MidiControlKind::PitchBend && m.control.number != v.control.number)
            continue;
        matched.push_back(m);
    }
    for (const MidiMapping& m : matched)
        ports.carry_out(m, v.is_steps ? MidiValue::steps(v.steps) : MidiValue::fourteen(v.value));
}

void Dispatcher::on_frame(std::span<const MidiEvent> events, const std::vector<MidiMapping>& mappings,
                          DispatchPorts& ports, std::uint64_t now) {
    // Carrying a mapping out leaves the list as it is: one lookup serves the frame.
    combiner_.refresh(pairing_keys(mappings));
    if (!events.empty()) {
        const SevenBitIndex index = seven_bit_index(mappings);
        for (const MidiEvent& e : events) handle(e, mappings, index, ports, now);
    }
    std::vector<CombinedValue> stale;
    // Runs after the queued events, so a partner that is already in the queue can still join its
    // half.
    combiner_.flush_stale(now, stale);
    // Asked after the flush, so only halves still inside their window count; without the request
    // no frame might come to finish them.
    if (combiner_.pending()) ports.repaint_after(PAIR_WINDOW_NS);
    for (const CombinedValue& v : stale) matching_mappings(v, mappings, ports);
}

// Starting again replaces a running learn together with everything it has captured.
void Dispatcher::start_learn(const MidiTarget& target) { learn_ = TargetLearn{target, {}}; }

std::optional<MidiTarget> Dispatcher::learn_target() const {
    if (!learn_) return std::nullopt;
    return learn_->target;
}

bool Dispatcher::learn_waiting() const {
    return (learn_ && learn_->capture.port) || row_capture_.has_value();
}

std::optional<LearnResult> Dispatcher::poll_learn(std::uint64_t now) {
    if (!learn_ || !learn_->capture.port) return std::nullopt;
    // The first test protects the unsigned subtraction: a `now` before the start would wrap to a
    // huge age and end the learn at once.
    if (now < learn_->capture.started || now - learn_->capture.started < LEARN_WINDOW_NS)
        return std::nullopt;
    // The learn is taken out and cleared before it is evaluated, so it is over whatever
    // `complete_learn` returns.
    const TargetLearn done = std::move(*learn_);
    learn_.reset();
    return complete_learn(done.capture, done.target);
}

// Switching off drops the capture but not a finished result, which the next poll still hands out.
void Dispatcher::set_row_request(bool on) {
    row_request_ = on;
    if (!on) row_capture_.reset();
}

void Dispatcher::finish_row() {
    if (!row_capture_ || !row_capture_->port) return;
    // If nothing can be learned from the capture, the request ends all the same and no result is
    // stored.
    if (auto learned = learn(row_capture_->captures, true))
        row_done_ = RowLearn{*row_capture_->port, std::move(*learned)};
    row_capture_.reset();
    row_request_ = false;
}

std::optional<RowLearn> Dispatcher::poll_row_learn(std::uint64_t now) {
    if (!row_request_) row_capture_.reset();
    if (row_capture_ && row_capture_->port && now >= row_capture_->started &&
        now - row_capture_->started >= ROW_LEARN_WINDOW_NS)
        finish_row();
    return std::exchange(row_done_, std::nullopt);
}

}  // namespace ks_control::midi
