#pragma once
// The cover of the playing track: when the player's track changes the old
// texture goes and a short-lived "ks-cover" looks for the new track's
// picture; its answer, when it is for the track that still plays, becomes a
// texture the views draw.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/channel.hpp"
#include "library/cover/cover_art.hpp"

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

    CoverSide();
};

// Starts a thread running the body; false when none could be started.
using SpawnCover = std::function<bool(std::function<void()> body)>;
// The thread "ks-cover", left to end on its own.
bool spawn_cover_thread(std::function<void()> body);

// The pump's cover step: follows the player's track, then takes the answers.
void keep_cover(App& app, Toolkit& toolkit, const SpawnCover& spawn = spawn_cover_thread);

}  // namespace kestruneplayer::app
