#pragma once
// One of the program's own listeners on loopback for the tests: its listen
// ring read as the engine would, and the tone in it measured.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/listener/listener.hpp"

namespace ks_test {

struct ListenRig {
    std::shared_ptr<std::atomic<std::uint32_t>> rate =
        std::make_shared<std::atomic<std::uint32_t>>(48000);
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::optional<ks_core::SampleConsumer> engine;
    std::optional<ks_stream::listener::Listener> listener;

    explicit ListenRig(ks_stream::listener::Signaller signaller,
                       ks_stream::listener::ListenerOptions options = {},
                       ks_stream::listener::ListenerEnvironment env = loopback_environment()) {
        auto [producer, consumer] = ks_core::sample_ring_new(4 * 48000);
        engine.emplace(std::move(consumer));
        listener.emplace(ks_stream::listener::Listener::start(
            std::move(options), std::move(producer), rate, std::move(signaller),
            [r = repaints] { ++*r; }, true, std::move(env)));
    }

    static ks_stream::listener::ListenerEnvironment loopback_environment() {
        ks_stream::listener::ListenerEnvironment env;
        env.lan_address = [] { return std::nullopt; };
        return env;
    }

    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // Reads what waits in the ring, as the engine would; the left channel.
    std::vector<float> drain() {
        std::vector<float> all(engine->len());
        engine->read_into(all);
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) left.push_back(all[i]);
        return left;
    }

    // The frequency of the first half second of sound louder than 0.05 that
    // arrives within `limit`: the median period between its upward zero
    // crossings (placed between samples), so that a packet lost or late on a
    // loaded machine, filled in by the decoder or left silent, does not
    // count as a change of pitch.
    std::optional<double> tone_frequency(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<float> heard;
        const std::size_t want = rate->load() / 2;
        while (std::chrono::steady_clock::now() < end) {
            for (float v : drain())
                if (!heard.empty() || std::abs(v) > 0.05f) heard.push_back(v);
            if (heard.size() >= want + 4800) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (heard.size() < want + 4800) return std::nullopt;
        // Past the first 0.1 s (the decoder's start).
        const std::size_t from = 4800;
        std::vector<double> crossings;
        for (std::size_t i = from + 1; i < from + want; ++i)
            if (heard[i - 1] < 0 && heard[i] >= 0)
                crossings.push_back(static_cast<double>(i - 1) +
                                    heard[i - 1] / (heard[i - 1] - heard[i]));
        if (crossings.size() < 3) return std::nullopt;
        std::vector<double> periods;
        for (std::size_t i = 1; i < crossings.size(); ++i)
            periods.push_back(crossings[i] - crossings[i - 1]);
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        return static_cast<double>(rate->load()) / periods[periods.size() / 2];
    }
};

}  // namespace ks_test
