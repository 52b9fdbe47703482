#pragma once
// What the DJ actions reach outside themselves: the DJ engine's operations
// (DeckEngine, over ks_dj::DjEngine in the program, recorded in tests), and
// the rest of the application (DjServices: notices, the settings mark, the
// analysis side, the stems, the main player). The actions get these with
// the decks, the effect units, the settings and the loaded tracks in one
// DjContext.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/dj/deck_state.hpp"
#include "dj/dj_shared.hpp"
#include "library/db/track.hpp"

namespace ks_dj {
class DjEngine;
}
namespace ks_core::settings {
struct Settings;
}

namespace kestruneplayer::dj {

struct FxUnits;

class DeckEngine {
  public:
    virtual ~DeckEngine() = default;
    // The load id, or the engine's error text.
    virtual std::expected<std::uint64_t, std::string> load(
        std::size_t deck, const std::filesystem::path& path,
        std::span<const std::filesystem::path> stems, double start_s, float gain_db) = 0;
    // Play, with the reader woken.
    virtual void play(std::size_t deck) = 0;
    virtual void seek(std::size_t deck, double seconds) = 0;
    virtual void set_loop(std::size_t deck, double start_s, double end_s) = 0;
    virtual void set_tempo_map(std::size_t deck, SharedTempoMap map) = 0;
    virtual bool push(ks_dj::DjCommand command) = 0;
    virtual ks_dj::DjStatus deck_status(std::size_t deck) const = 0;
    virtual ks_dj::DjShared& shared() const = 0;
};

// The DJ engine itself.
class EngineDecks final : public DeckEngine {
  public:
    explicit EngineDecks(ks_dj::DjEngine& engine) : engine_(engine) {}
    std::expected<std::uint64_t, std::string> load(std::size_t deck,
                                                   const std::filesystem::path& path,
                                                   std::span<const std::filesystem::path> stems,
                                                   double start_s, float gain_db) override;
    void play(std::size_t deck) override;
    void seek(std::size_t deck, double seconds) override;
    void set_loop(std::size_t deck, double start_s, double end_s) override;
    void set_tempo_map(std::size_t deck, SharedTempoMap map) override;
    bool push(ks_dj::DjCommand command) override;
    ks_dj::DjStatus deck_status(std::size_t deck) const override;
    ks_dj::DjShared& shared() const override;

  private:
    ks_dj::DjEngine& engine_;
};

// Every entry is to be filled: a new one without a body makes the build
// name each side that must give it.
class DjServices {
  public:
    virtual ~DjServices() = default;
    // A plain notice and an error notice, texts already translated.
    virtual void notice(std::string text) = 0;
    virtual void error_notice(std::string text) = 0;
    // A setting was edited.
    virtual void settings_changed() = 0;
    // The analysis side.
    virtual double auto_cue_point(std::int64_t track) = 0;
    virtual void prioritize_analysis(std::int64_t track, const std::filesystem::path& path) = 0;
    virtual SharedWaveform waveform_of(std::int64_t track) = 0;
    virtual SharedTempoMap tempo_map_of(std::int64_t track) = 0;
    // Stores values set by hand; the analysis side then sends every deck
    // that holds the track its tempo (apply_track_tempo).
    virtual void store_track_analysis(std::int64_t track, const ks_library::TrackAnalysis& values) = 0;
    virtual void set_track_tempo_map(std::int64_t track, SharedTempoMap map) = 0;
    // The track's stem set, when it has one.
    virtual std::optional<ks_library::stems::StemSet> stem_set_of(std::int64_t track) = 0;
    // The main player.
    virtual bool player_playing() const = 0;
    virtual void pause_player() = 0;
    // The title of the player's track and its place in seconds; none
    // without a track.
    virtual std::optional<std::pair<std::string, double>> player_track() const = 0;
    // The devices panel shown on an effect unit (an own device's panel).
    virtual void show_unit_in_devices(std::size_t unit) = 0;
    // The program's window (its X11 id), over which plugin editors open.
    virtual unsigned long owner_window() const = 0;
};

struct DjContext {
    DeckEngine& engine;
    Decks& decks;
    FxUnits& units;
    ks_core::settings::Settings& settings;
    const ks_library::TrackMap& tracks;
    DjServices& services;
};

}  // namespace kestruneplayer::dj
