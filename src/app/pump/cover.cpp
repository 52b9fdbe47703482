#include "app/pump/cover.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/ports/frame.hpp"
#include "app/pump/pump.hpp"
#include "control/media/media_controls.hpp"

namespace kestruneplayer::app {

using ks_library::cover::CoverResult;

CoverSide::CoverSide() {
    auto [s, r] = ks_core::make_channel<CoverResult>();
    sender = std::move(s);
    results = std::move(r);
}

void request_cover(App& app, ks_library::cover::CoverRequest request) {
    CoverSide& cover = app.cover;
    if (!cover.worker) {
        auto started = ks_library::cover::CoverWorker::start(cover.sender, app.repaint);
        // No thread: the state stays without a picture.
        if (!started) return;
        cover.worker.emplace(std::move(*started));
    }
    cover.worker->request(std::move(request));
}

namespace {

void drop_texture(CoverSide& cover, Toolkit& toolkit) {
    if (cover.texture) toolkit.free_texture(std::exchange(cover.texture, nullptr));
}

// A search for the track when it is loaded; its state stays "no picture".
// The picture it finds is also the desktop's media controls' thumbnail.
void start_search(App& app, std::int64_t track, const RequestCover& request) {
    const ks_library::Track* t = app.track_map.get(track);
    if (!t) return;
    ks_library::cover::CoverRequest search{track, t->path, {}};
    if (auto controls = app.media_controls)
        search.found = [controls, track](std::span<const std::uint8_t> bytes) {
            // A thumbnail that can't be set leaves the one before.
            (void)controls->set_thumbnail(track, bytes);
        };
    if (request)
        request(std::move(search));
    else
        request_cover(app, std::move(search));
}

}  // namespace

void keep_cover(App& app, Toolkit& toolkit, const RequestCover& request) {
    CoverSide& cover = app.cover;
    const std::optional<std::int64_t> playing = app.player.current_track;
    if (cover.state == CoverSide::State::None) {
        if (playing) {
            cover.track = *playing;
            cover.state = CoverSide::State::NoPicture;
            start_search(app, *playing, request);
        }
    } else if (!playing || *playing != cover.track) {
        drop_texture(cover, toolkit);
        cover.state = playing ? CoverSide::State::NoPicture : CoverSide::State::None;
        if (playing) {
            cover.track = *playing;
            start_search(app, *playing, request);
        }
    }

    for (CoverResult& result : take_waiting(cover.results)) {
        // A late answer for a track that no longer plays.
        if (cover.state == CoverSide::State::None || result.track != cover.track) continue;
        drop_texture(cover, toolkit);
        cover.state = CoverSide::State::NoPicture;
        if (!result.picture) continue;
        const auto& p = *result.picture;
        if (auto texture = toolkit.make_texture(p.width, p.height, p.rgba)) {
            cover.texture = texture;
            cover.state = CoverSide::State::Texture;
        }
    }
}

}  // namespace kestruneplayer::app
