#pragma once
// The one dispatcher of player and playlist actions that keys, MIDI, the
// phone remote, the tray and the media keys use, and the setters of the
// master volume, filter and equalizer that continuous controls use.

#include <cstdint>
#include <variant>

#include "app/playback/playlists.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "engine/dsp/player_settings.hpp"

namespace kestruneplayer::playback {

// One request: a tag (the variant's index, 0-31) and at most one argument.
struct PlayerAction {
    struct PlayPause {};      // 0
    struct PlaySelected {};   // 1
    struct NextTrack {};      // 2
    struct PreviousTrack {};  // 3
    struct Jump {             // 4
        std::int32_t bars = 0;
    };
    struct MoveSelection {  // 5
        std::int32_t rows = 0;
    };
    struct SelectFirst {};   // 6
    struct SelectLast {};    // 7
    struct ToggleFilter {};  // 8
    struct VolumeStep {      // 9
        float db = 0.0f;
    };
    struct FocusSearch {};   // 10
    struct NewTab {};        // 11
    struct CloseTab {};      // 12
    struct RenameTab {};     // 13
    struct RemoveRows {};    // 14
    struct Undo {};          // 15
    struct OpenSettings {};  // 16
    struct ShowHelp {};      // 17
    struct BeatLoop {        // 18
        double beats = 0.0;
    };
    struct TimeLoop {  // 19
        double milliseconds = 0.0;
    };
    struct ToggleLoop {};  // 20
    struct HalveLoop {};   // 21
    struct DoubleLoop {};  // 22
    struct MoveLoop {      // 23
        std::int32_t lengths = 0;
    };
    struct LoopIn {};      // 24
    struct LoopOut {};     // 25
    struct ToggleSnap {};  // 26
    struct ExportLoop {};  // 27
    struct TapTempo {};    // 28
    struct Rate {          // 29
        std::uint8_t stars = 0;
    };
    struct CueSelected {};       // 30
    struct ToggleFullScreen {};  // 31

    using Value =
        std::variant<PlayPause, PlaySelected, NextTrack, PreviousTrack, Jump, MoveSelection,
                     SelectFirst, SelectLast, ToggleFilter, VolumeStep, FocusSearch, NewTab,
                     CloseTab, RenameTab, RemoveRows, Undo, OpenSettings, ShowHelp, BeatLoop,
                     TimeLoop, ToggleLoop, HalveLoop, DoubleLoop, MoveLoop, LoopIn, LoopOut,
                     ToggleSnap, ExportLoop, TapTempo, Rate, CueSelected, ToggleFullScreen>;
    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> PlayerAction(T&& action)
        : value(std::forward<T>(action)) {}  // NOLINT: implicit on purpose

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
};

// What the dispatcher keeps in the application object besides the playlists:
// the master filter record and the live master volume, and the one-shot
// requests it raises for the shell (cleared by whoever reads them).
struct MasterControls {
    ks_engine::render::FilterSetting filter;
    float volume_db = 0.0f;
    bool focus_search = false;
    bool toggle_full_screen = false;
};

// How far a jump of `bars` moves without a beat grid: 5 s a bar up to 30 s;
// the sign of `bars` gives the direction.
double jump_seconds_without_grid(std::int32_t bars);

void do_action(Playlists& playlists, MasterControls& master, const PlayerAction& action);
void set_master_volume(Playlists& playlists, MasterControls& master, float db);
void set_master_filter(Playlists& playlists, MasterControls& master,
                       const ks_engine::render::FilterSetting& filter);
void set_master_eq(Playlists& playlists, ks_core::settings::EqSettings eq);
// The compressor and limiter settings brought into their ranges, stored,
// marked for saving and sent whole to the engine.
void set_dynamics(Playlists& playlists, const ks_core::settings::Dynamics& dynamics);

}  // namespace kestruneplayer::playback
