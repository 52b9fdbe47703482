#pragma once
// Driving a running engine from a test: tone files made with sox, the
// events it sends, the level of one frequency in what it played.

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "engine/engine.hpp"

#include <chrono>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ks_test::engine_run {

using namespace std::chrono_literals;
using ks_engine::EngineHandle;
using ks_engine::engine::EngineEvent;
namespace fs = std::filesystem;

// A copy of a cached fixture file made by `recipe` (see fixture_cache.hpp).
inline fs::path made_file(const ks_test::TempDir& dir, const std::string& name, const std::string& recipe) {
    auto made = ks_test::fixture_copy(recipe, dir.path() / name);
    if (!made) throw std::runtime_error(made.error());
    return *made;
}

using ks_test::tone;

// The engine thread's answer to a driver query, asked again each time the
// application's wait runs out (a busy machine, a sanitizer build), 15 times
// at most.
inline std::optional<ks_engine::engine::DriverReply> answer(EngineHandle& engine,
                                                             const std::string& driver) {
    for (int i = 0; i < 15; ++i)
        if (auto reply = engine.query_driver(driver)) return reply;
    return std::nullopt;
}

// Every event until `done` says so, or 20 s.
template <typename Done>
inline std::vector<EngineEvent> collect(EngineHandle& engine, Done done) {
    std::vector<EngineEvent> all;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit) {
        for (auto& e : engine.drain_events()) all.push_back(std::move(e));
        if (done(all)) break;
        std::this_thread::sleep_for(5ms);
    }
    return all;
}

template <typename T>
inline std::vector<const T*> only(const std::vector<EngineEvent>& events) {
    std::vector<const T*> out;
    for (const auto& e : events)
        if (const T* v = std::get_if<T>(&e.value)) out.push_back(v);
    return out;
}

// Level of the `freq` component over `n` samples from `first`.
inline double level_at(const std::vector<float>& x, std::size_t first, std::size_t n, double freq) {
    std::complex<double> acc = 0.0;
    const double w = 2.0 * std::numbers::pi * freq / 48000.0;
    for (std::size_t i = 0; i < n; ++i)
        acc += double(x[first + i]) * std::polar(1.0, -w * double(i));
    return 2.0 * std::abs(acc) / double(n);
}

}  // namespace ks_test::engine_run
