#pragma once
// The cover of the playing track: when the player's track changes the old
// texture goes and the cover worker "ks-cover" is asked for the new track's
// picture (the newest request wins: skipping through tracks decodes one
// picture at a time); its answer, when it is for the track that still
// plays, becomes a texture the views draw, reduced first when it is larger
// than the GPU takes.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/channel.hpp"
#include "library/cover/cover_art.hpp"
#include "library/cover/cover_worker.hpp"

namespace ks_platform::gui {
using TextureId = void*;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

class Toolkit;

struct CoverSide {
    enum class State : std::uint8_t { None, NoPicture, Texture };
    // The track the state belongs to (meaningless while None).
    std::int64_t track = 0;
    State state = State::None;
    ks_platform::gui::TextureId texture = nullptr;
    ks_core::Sender<ks_library::cover::CoverResult> sender;
    ks_core::Receiver<ks_library::cover::CoverResult> results;
    // Started with the first search; none when it could not start (the
    // state then stays without a picture).
    std::optional<ks_library::cover::CoverWorker> worker;

    CoverSide();
};

// Hands a search to the cover worker.
using RequestCover = std::function<void(ks_library::cover::CoverRequest)>;
// The application's cover worker, started when first asked.
void request_cover(App& app, ks_library::cover::CoverRequest request);

// The pump's cover step: follows the player's track, then takes the answers.
// `request` stands in for the worker (tests).
void keep_cover(App& app, Toolkit& toolkit, const RequestCover& request = {});

}  // namespace kestruneplayer::app
