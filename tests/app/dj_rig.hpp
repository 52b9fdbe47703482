/*
 * Lets tests run DJ actions and compare the outcome with plain strings and fields. A test fills a
 * DjRig with tracks and deck positions and passes its context to an action. The action's engine
 * calls land in one log in call order, while its notices and stored analyses pile up in the
 * recorded services. Nothing here moves a deck by itself: a logged play or seek leaves the status
 * as the test last set it. Controls written straight to the shared block skip the log and are read
 * back from there.
 */
#pragma once
// The DJ actions without a DJ engine: the engine's operations are written
// down as text, the decks' statuses are set by the test, the shared
// controls are real, the analysis side and the notices are recorded.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "app/dj/actions.hpp"
#include "app/dj/dj_side.hpp"
#include "core/settings/settings.hpp"

namespace ks_test {

using namespace kestruneplayer::dj;

class FakeDecks final : public DeckEngine {
  public:
    std::expected<std::uint64_t, std::string> load(std::size_t deck,
                                                   const std::filesystem::path& path,
                                                   std::span<const std::filesystem::path> stems,
                                                   double start_s, float gain_db) override {
        // Logged before the error check, so a refused load still leaves its line.
        sent.push_back(fmt::format("load {} {} stems={} start={:.3f} gain={:.2f}", deck,
                                   path.string(), stems.size(), start_s, gain_db));
        if (!load_error.empty()) return std::unexpected(load_error);
        // Numbers start at 1, and a refused load uses none up. The error stays in force until the
        // test empties load_error.
        return ++loads;
    }
    void play(std::size_t deck) override { sent.push_back(fmt::format("play {}", deck)); }
    void seek(std::size_t deck, double s) override {
        sent.push_back(fmt::format("seek {} {:.4f}", deck, s));
    }
    void set_loop(std::size_t deck, double a, double b) override {
        sent.push_back(fmt::format("loop {} {:.4f} {:.4f}", deck, a, b));
    }
    void set_tempo_map(std::size_t deck, SharedTempoMap map) override {
        // A null map is written as first=-1, the same text as a map numbered from -1.
        sent.push_back(fmt::format("map {} first={}", deck, map ? map->first() : -1));
    }
    bool push(ks_dj::DjCommand command) override {
        using C = ks_dj::DjCommand;
        // The explicit return type is needed: some branches give a literal and others a formatted
        // string, and std::visit wants one type for all alternatives.
        std::string text = std::visit(
            [&](const auto& a) -> std::string {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, C::Play>) return "Play";
                if constexpr (std::is_same_v<T, C::Pause>) return "Pause";
                if constexpr (std::is_same_v<T, C::ClearLoop>) return "ClearLoop";
                if constexpr (std::is_same_v<T, C::SetGrid>) {
                    if (!a.grid) return "SetGrid none";
                    // Period comes before anchor here, the reverse of the pair built in
                    // grid_track: period 0.5 and anchor 0 with a valid phase start as "SetGrid
                    // 0.5000 0.0000 1".
                    return fmt::format("SetGrid {:.4f} {:.4f} {}", a.grid->period, a.grid->anchor,
                                       a.grid->phase_valid ? 1 : 0);
                }
                if constexpr (std::is_same_v<T, C::SetGain>) return fmt::format("SetGain {:.4f}", a.gain);
                if constexpr (std::is_same_v<T, C::SetFxUnit>)
                    return fmt::format("SetFxUnit {} {}", a.unit, a.processor ? "processor" : "none");
                // Commands without a branch above still show up in the log, but a test can't tell
                // them apart or see their values.
                return "other";
            },
            command.action);
        // The deck goes last, so a pause on deck 1 reads "Pause 1". SetFxUnit carries its unit in
        // its own text, as in "SetFxUnit 2 none".
        if (command.is_deck_command()) text += fmt::format(" {}", command.deck);
        sent.push_back(std::move(text));
        return true;
    }
    ks_dj::DjStatus deck_status(std::size_t deck) const override {
        return deck < status.size() ? status[deck] : ks_dj::DjStatus{};
    }
    ks_dj::DjShared& shared() const override { return *shared_; }

    // Empties the log as it returns it, so the next check sees only what was sent since.
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    std::array<ks_dj::DjStatus, 4> status{};
    std::vector<std::string> sent;
    std::string load_error;
    std::uint64_t loads = 0;

  private:
    std::shared_ptr<ks_dj::DjShared> shared_ = ks_dj::DjShared::create();
};

class RecordedServices final : public DjServices {
  public:
    void notice(std::string text) override { notices.push_back(std::move(text)); }
    void error_notice(std::string text) override { errors.push_back(std::move(text)); }
    void settings_changed() override { ++changes; }
    double auto_cue_point(std::int64_t) override { return cue_point; }
    void prioritize_analysis(std::int64_t track, const std::filesystem::path&) override {
        prioritized.push_back(track);
    }
    // The track id is ignored here and in the other lookups: one preset value answers for every
    // track.
    SharedWaveform waveform_of(std::int64_t) override { return waveform; }
    SharedTempoMap tempo_map_of(std::int64_t) override { return tempo_map; }
    void store_track_analysis(std::int64_t track, const ks_library::TrackAnalysis& v) override {
        stored.emplace_back(track, v);
    }
    void set_track_tempo_map(std::int64_t track, SharedTempoMap map) override {
        // Recorded only: tempo_map_of goes on returning the preset map.
        maps.emplace_back(track, std::move(map));
    }
    std::optional<ks_library::stems::StemSet> stem_set_of(std::int64_t) override { return stems; }
    bool player_playing() const override { return playing; }
    // Counts the request but leaves `playing` as it was, so a test that needs a stopped player
    // sets that itself.
    void pause_player() override { ++player_paused; }
    std::optional<std::pair<std::string, double>> player_track() const override { return player_at; }
    void show_unit_in_devices(std::size_t unit) override { shown_units.push_back(unit); }
    unsigned long owner_window() const override { return window; }

    std::vector<std::string> notices, errors;
    int changes = 0;
    double cue_point = 0.0;
    std::vector<std::int64_t> prioritized;
    SharedWaveform waveform;
    SharedTempoMap tempo_map;
    std::vector<std::pair<std::int64_t, ks_library::TrackAnalysis>> stored;
    std::vector<std::pair<std::int64_t, SharedTempoMap>> maps;
    std::optional<ks_library::stems::StemSet> stems;
    bool playing = false;
    int player_paused = 0;
    std::optional<std::pair<std::string, double>> player_at;
    std::vector<std::size_t> shown_units;
    unsigned long window = 0x3a00007;  // the program window's X11 id
};

// A track with an analysis of a steady grid.
inline ks_library::Track grid_track(std::int64_t id, double anchor, double period) {
    ks_library::Track t;
    t.id = id;
    t.path = fmt::format("/music/{}.flac", id);
    ks_library::TrackAnalysis a;
    // Period is in seconds per beat: 0.5 gives 120 bpm. It must not be zero.
    a.bpm = 60.0 / period;
    a.grid = std::pair(anchor, period);
    t.analysis = a;
    return t;
}

// Beats `spacing` apart from 0, numbered from `first`.
inline SharedTempoMap even_map(double spacing, int count, std::int64_t first = 0) {
    std::vector<double> beats;
    for (int i = 0; i < count; ++i) beats.push_back(spacing * i);
    // The result of create is dereferenced without a check, so spacing and count must give beats
    // it accepts. With spacing 0.5, count 3 and first 8, beats 8, 9 and 10 fall at 0, 0.5 and 1.0.
    return std::make_shared<const ks_core::analysis::TempoMap>(
        *ks_core::analysis::TempoMap::create(std::move(beats), first));
}

struct DjRig {
    FakeDecks engine;
    Decks decks{};
    FxUnits units;
    ks_core::settings::Settings settings{};
    ks_library::TrackMap tracks;
    RecordedServices services;
    // Declared last because members are initialized in order and this one is built from those
    // above. Actions change the rig's own members through it, so tests read results from either
    // side.
    DjContext c{engine, decks, units, settings, tracks, services};

    // `track` put on `deck` as a load would, without the engine.
    void hold(std::size_t deck, const ks_library::Track& track, SharedTempoMap map = nullptr) {
        tracks.insert(track);
        decks[deck].track = track.id;
        decks[deck].tempo_map = std::move(map);
    }
    // Also marks the deck current, and stops it unless `playing` is passed. The deck must be below
    // 4, as the index is not checked here.
    void at(std::size_t deck, double position, bool playing = false) {
        engine.status[deck].current = true;
        engine.status[deck].position = position;
        engine.status[deck].playing = playing;
    }
};

}  // namespace ks_test
