#pragma once
// What the audio engine reports, applied on the UI thread one event at a
// time in the order sent: the playing cycle (started, went on into the
// queued track, ended, could not play) goes to the playlists, which keep
// the playing and queued rows in step and tell the user about a track that
// cannot be played; an output that opened gives its name; the engine's own
// warnings, refused settings and stopped threads become error notices.

#include <string>

#include "app/playback/playlists.hpp"
#include "app/playback/services.hpp"

namespace ks_engine::engine {
struct EngineEvent;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// What the engine's events change.
struct EngineEventTargets {
    // The playlists take the playing cycle; without them it is dropped.
    playback::Playlists* playlists = nullptr;
    playback::NoticeSink& notices;
    // The name of the open audio output.
    std::string& output_name;
    // Whether that output stands in for the chosen one (which the engine
    // tries again); none: not kept.
    bool* output_stand_in = nullptr;
};

void apply_engine_event(EngineEventTargets targets, const ks_engine::engine::EngineEvent& event);

}  // namespace kestruneplayer::app
