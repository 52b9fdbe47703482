/*
 * Turns a snapshot of what moves or waits on screen into the delay before the next frame. The two
 * narrower tests clear some fields of a copy and ask is_active about the rest, so a field newly
 * tested there counts as other work until they clear it too. The delay is the shorter of the frame
 * pace and the earliest timer, and an empty result means that no frame is asked for.
 */
#include "app/pump/repaint.hpp"

#include <algorithm>
#include <cmath>

namespace kestruneplayer::app {

bool is_active(const Activity& a) {
    const MasterMeters& m = a.meters;
    // Levels count strictly above the floor: a meter at exactly -48 dB is at rest. Three unhandled
    // taps don't keep the frames going, a fourth does.
    return a.playing || a.notices ||
           std::max({m.left, m.left_hold, m.right, m.right_hold}) > METER_FLOOR_DB ||
           std::max(m.left_rms, m.right_rms) > METER_FLOOR_DB || m.gain_reduction_1 > 0.0f ||
           m.gain_reduction_2 > 0.0f || a.seek_drag || a.waveform_scratch || a.engine_scratch ||
           a.scan_or_import || a.add_files_pending || a.file_hover || a.midi_learn ||
           a.ipc_waiting || a.eq_open || a.fx_slot_active || a.master_chain_busy ||
           a.machines_view_active || a.stem_job_running || a.stem_tools_installing ||
           a.unhandled_taps > 3 || a.dj_deck_active || a.live_input_busy || a.console_meters ||
           a.after_input;
}

// An idle activity gives true as well, so next_repaint asks is_active first. The test needs a
// default MasterMeters to count as at rest.
bool only_shown_activity(const Activity& a) {
    Activity rest = a;
    rest.playing = false;
    rest.notices = false;
    rest.meters = MasterMeters{};
    rest.console_meters = false;
    return !is_active(rest);
}

bool only_player_activity(const Activity& a) {
    // Unlike only_shown_activity, this is false when idle. The console meters stay in the copy
    // below, so they make it false too.
    if (!is_active(a) || a.notices) return false;
    Activity rest = a;
    rest.playing = false;
    rest.meters = MasterMeters{};
    return !is_active(rest);
}

std::chrono::nanoseconds active_frame_delay(float t) {
    constexpr double LONGEST_S = 3600.0;
    std::chrono::nanoseconds predicted{0};
    if (std::isfinite(t) && t > 0.0f) {
        // The cap comes before the cast, which keeps the whole seconds in range. A t of 1.5 gives
        // 1 s + 500,000,000 ns, and with FRAME_GAP 1,516,667,000 ns.
        const double seconds = std::min(static_cast<double>(t), LONGEST_S);
        const double whole = std::floor(seconds);
        predicted = std::chrono::seconds(static_cast<long long>(whole)) +
                    std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9));
    }
    return predicted + FRAME_GAP;
}

std::optional<std::chrono::nanoseconds> next_repaint(bool active, float predicted_frame_time,
                                                     const PendingTimers& timers, MonoTime now) {
    std::optional<std::chrono::nanoseconds> delay;
    if (active) delay = active_frame_delay(predicted_frame_time);
    if (auto due = timers.earliest()) {
        // An overdue timer gives 0, not a negative delay. A timer 5 ms away beats the active pace,
        // which is at least 16.667 ms.
        const auto until = std::max(std::chrono::nanoseconds(*due - now), std::chrono::nanoseconds(0));
        delay = delay ? std::min(*delay, until) : until;
    }
    return delay;
}

std::optional<std::chrono::nanoseconds> next_repaint(const Activity& activity, bool minimized,
                                                     float predicted_frame_time,
                                                     const PendingTimers& timers, MonoTime now) {
    const bool active = is_active(activity);
    if (!active || !minimized || !only_shown_activity(activity))
        return next_repaint(active, predicted_frame_time, timers, now);
    // Passing false leaves the timers alone to count: one due in 100 ms gives 100 ms, one due in
    // 400 ms gives the gap of 250 ms.
    const std::optional<std::chrono::nanoseconds> timer = next_repaint(false, predicted_frame_time, timers, now);
    const std::chrono::nanoseconds gap = UNSEEN_FRAME_GAP;
    return timer ? std::min(*timer, gap) : gap;
}

}  // namespace kestruneplayer::app
