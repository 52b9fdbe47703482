#pragma once
// A listener's playout sink against a sound card on a simulated clock: the
// station's 20 ms packets arrive by the station's clock, the card takes
// fixed callbacks of frames by its own, which runs `speed` times as fast,
// and plays the listen ring as the engine does (it starts once the ring
// holds 0.15 s and stops when it runs dry). No real time passes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/sink/sink.hpp"

namespace ks_test {

struct CardRun {
    // The level is the ring's when each packet is due.
    double worst_ms = 0;        // the largest distance of a second's mean level from 0.15 s
    double last_minute_ms = 0;  // the same over the run's last minute
    double lowest_factor = 1.0;
    double highest_factor = 1.0;
    double largest_step = 0;         // of the factor between two packets
    std::size_t underruns = 0;       // times the card found the ring dry while playing
    std::vector<double> seconds_ms;  // each second's mean level less 0.15 s, once the card plays
    double aimed_ms = 0;             // what the sink put in (left out) at its first second
    // The factor's range once settled (after the first 30 s), against the
    // card's speed.
    double settled_low = 0;
    double settled_high = 0;
};

// `seconds` of the station's sound against a card `speed` times the output
// rate taking `frames` a callback; packet i arrives at 20·i ms plus the
// `late` function's delay for it (in seconds, never before the one ahead).
// The card's first callback comes `phase` of a callback after the first
// packet. `timed`: each packet goes with its arrival and the station's
// timestamp, as the listener pushes them.
template <typename Late>
CardRun run_card(double speed, double seconds, std::uint32_t rate, std::size_t frames, Late late,
                 double phase = 0.25, bool timed = true) {
    auto held = std::make_shared<std::atomic<std::uint32_t>>(rate);
    auto [producer, consumer] = ks_core::sample_ring_new(4 * std::max<std::uint32_t>(rate, 8000));
    ks_stream::sink::Sink sink(std::move(producer), held);
    std::vector<float> packet(1920), out(2 * frames);
    for (std::size_t i = 0; i < 960; ++i)
        packet[2 * i] = packet[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.0576));

    CardRun run;
    const double callback = static_cast<double>(frames) / (rate * speed);
    const std::size_t need = static_cast<std::size_t>(rate * 3.0 / 20.0) * 2;
    const auto packets = static_cast<std::size_t>(seconds * 50);
    // Apart, so that a packet and a callback never fall at one instant.
    double next_callback = phase * callback;
    double arrival = 0;
    bool playing = false;
    double sum = 0;
    int in_second = 0;
    double previous = sink.factor();
    for (std::size_t i = 0; i < packets; ++i) {
        const double due = 0.020 * static_cast<double>(i);
        arrival = std::max(arrival, due + late(i));
        const auto play_until = [&](double until) {
            for (; next_callback < until; next_callback += callback) {
                const std::size_t have = consumer.len();
                if (!playing && have >= need) playing = true;
                if (!playing) continue;
                if (have < out.size()) ++run.underruns;
                if (consumer.read_into(out) < out.size()) playing = false;
            }
        };
        // The level the station's sound finds: the ring when the packet was
        // due, however late it came.
        play_until(due);
        const double level = static_cast<double>(consumer.len()) / (2.0 * rate);
        play_until(arrival);
        if (timed)
            sink.push(packet,
                      ks_stream::sink::Sink::Arrival{arrival, static_cast<std::uint32_t>(960 * i)});
        else
            sink.push(packet);
        if (i >= 30 * 50) {
            const double off = sink.factor() - speed;
            run.settled_low = i == 30 * 50 ? off : std::min(run.settled_low, off);
            run.settled_high = i == 30 * 50 ? off : std::max(run.settled_high, off);
        }
        run.lowest_factor = std::min(run.lowest_factor, sink.factor());
        run.highest_factor = std::max(run.highest_factor, sink.factor());
        run.largest_step = std::max(run.largest_step, std::abs(sink.factor() - previous));
        previous = sink.factor();
        // The first second fills the ring; the card plays from there on.
        if (i < 50) continue;
        sum += level;
        if (++in_second < 50) continue;
        run.seconds_ms.push_back((sum / 50 - 0.15) * 1000);
        const double off = std::abs(sum / 50 - 0.15) * 1000;
        run.worst_ms = std::max(run.worst_ms, off);
        if (static_cast<double>(i) > (seconds - 60) * 50)
            run.last_minute_ms = std::max(run.last_minute_ms, off);
        sum = 0;
        in_second = 0;
    }
    run.aimed_ms = sink.aimed() * 1000;
    return run;
}

// A loaded machine: the listener's thread now and then held up for 40 to
// 120 ms (about every two seconds), the packets of that time then coming
// all at once, and every packet up to 10 ms late besides; the lateness of
// each of `packets` packets.
inline std::vector<double> held_up_and_bunched(std::size_t packets) {
    std::vector<double> late(packets);
    double held_until = 0;
    for (std::size_t i = 0; i < packets; ++i) {
        const double due = 0.020 * static_cast<double>(i);
        if (due >= held_until && (i * 2654435761u) % 97 == 0)
            held_until = due + 0.040 + 0.001 * static_cast<double>((i * 7919) % 81);
        late[i] = std::max(0.0, held_until - due) + 0.001 * static_cast<double>((i * 7919) % 11);
    }
    return late;
}

inline CardRun run_card(double speed, double seconds, std::uint32_t rate = 44100,
                        std::size_t frames = 441) {
    return run_card(speed, seconds, rate, frames, [](std::size_t) { return 0.0; });
}

}  // namespace ks_test
