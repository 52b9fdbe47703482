/*
 * Picks one source of musical time per block and turns it into a position in beats and a rate in
 * beats per frame, then shifts that clock for each machine. An outside clock comes first, then the
 * internal one, then the player; otherwise the position stands. Each running block's end is kept
 * to judge whether the next continues it, so blocks must be handled in order, the transport before
 * the machines.
 */
#include "engine/machines/transport.hpp"

#include <algorithm>
#include <cmath>

#include "engine/machines/shared.hpp"

namespace ks_engine::machines {

TimeSignature time_signature(float code) noexcept {
    // 608 gives 6/8; 317 leaves a denominator of 17 and falls back to 4/4, as does a code that is
    // not finite, which stays 0.
    long t = 0;
    if (std::isfinite(code)) t = std::lround(std::clamp(code, 0.0f, 10000.0f));
    const long numerator = std::min(t / 100, 255L);
    const long denominator = t - 100 * (t / 100);
    const bool den_ok = denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16;
    if (numerator >= 1 && numerator <= 16 && den_ok)
        return {static_cast<std::uint8_t>(numerator), static_cast<std::uint8_t>(denominator)};
    return {};
}

MachineClock Transport::advance(const TransportInput& in, std::size_t frames,
                                double sample_rate) noexcept {
    const bool internal = on(in.internal);
    const bool external = on(in.external);
    const double b = bend_factor(in.bend);
    const double tempo = std::isfinite(in.tempo) ? std::clamp(in.tempo, 30.0f, 300.0f) : 120.0;
    const double n = static_cast<double>(frames);
    const double s = n / sample_rate;

    // The branch for a player with a tempo moves last_end_ but not stored_, so an internal clock
    // switched on mid-play takes over that end instead of an older beat.
    if (internal && !internal_seen_ && running_) stored_ = last_end_;
    internal_seen_ = internal;
    signature_ = time_signature(in.time_signature);

    MachineClock out;
    out.tempo = tempo;

    const auto own_clock = [&](double bend) {
        // A start from standstill counts as a jump and begins at beat 0. At 120 BPM and 48000 Hz,
        // 480 frames then add 0.02 beats.
        out.jumped = !running_ || std::fabs(stored_ - last_end_) > 0.05;
        if (!running_) stored_ = 0.0;
        out.position = stored_;
        out.beats_per_frame = bend * tempo / 60.0 / sample_rate;
        last_end_ = stored_ = out.position + n * out.beats_per_frame;
        out.running = true;
    };

    if (external) {
        const auto& c = in.clock;
        if (c.valid && c.running && c.bpm > 0.0) {
            const double t = std::clamp(c.bpm, 30.0, 300.0);
            out.tempo = t;
            const double target = c.beat + external_offset_;
            const double error = target - smoothed_;
            // Within a quarter beat the position glides: a 10 ms block takes up a fifth of the
            // error. A larger error, or no lock, snaps to the target.
            if (locked_ && std::fabs(error) <= 0.25) {
                out.position = smoothed_ + error * std::min(1.0, s / 0.05);
                out.jumped = false;
            } else {
                out.position = target;
                locked_ = true;
                out.jumped = true;
            }
            const double drift = (b - 1.0) * t / 60.0 * s;
            const double end = out.position + c.bpm / 60.0 * s + drift;
            // Keeps the bend's extra beats in the next target; without this the correction would
            // pull a bent clock back to the incoming beat.
            external_offset_ += drift;
            last_end_ = smoothed_ = stored_ = end;
            out.running = true;
            out.beats_per_frame = b * t / 60.0 / sample_rate;
        } else {
            locked_ = false;
            out.position = smoothed_;
            out.beats_per_frame = tempo / 60.0 / sample_rate;
            out.running = false;
        }
    } else {
        external_offset_ = 0.0;
        const bool run = on(in.run);
        if (internal && run) {
            own_clock(b);
        } else if (internal) {
            out.position = stored_;
            out.beats_per_frame = b * tempo / 60.0 / sample_rate;
        } else if (in.player_playing && in.player_tempo > 0.0) {
            out.tempo = in.player_tempo;
            out.position = in.player_beat;
            signature_ = {in.player_numerator, in.player_denominator};
            out.beats_per_frame = in.player_tempo / 60.0 / sample_rate;
            out.jumped = !running_ || std::fabs(in.player_beat - last_end_) > 0.05;
            last_end_ = out.position + n * out.beats_per_frame;
            out.running = true;
        } else if (in.player_playing) {
            own_clock(1.0);
        } else {
            out.position = stored_;
            out.beats_per_frame = tempo / 60.0 / sample_rate;
        }
    }
    running_ = out.running;
    return out;
}

MachineClock MachineClocks::clock(std::size_t m, const MachineClock& transport, float bend_cell,
                                  std::size_t frames, std::uint64_t latency) noexcept {
    const double bend = bend_factor(bend_cell);
    MachineClock c = transport;
    // Uses the offset from before this block. At bend 1.1, 480 frames of 1/24000 beat add 0.002
    // beats for the next one.
    c.position += offsets_[m];
    c.beats_per_frame *= bend;
    if (transport.running)
        offsets_[m] += (bend - 1.0) * static_cast<double>(frames) * transport.beats_per_frame;
    else
        offsets_[m] = 0.0;
    if (m != static_cast<std::size_t>(ClockedMachine::Seq)) {
        // The memo is updated while standing too, so a change made then is not reported as a jump
        // later.
        if (latency != latency_[m]) {
            latency_[m] = latency;
            if (transport.running) c.jumped = true;
        }
        // Ahead by what the chain holds back, also in the block that
        // re-finds its place, so the next block continues it.
        c.position += static_cast<double>(latency) * c.beats_per_frame;
    }
    return c;
}

}  // namespace ks_engine::machines
