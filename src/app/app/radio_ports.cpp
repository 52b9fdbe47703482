/*
 * Connects the radio code to the application and runs its recurring step. radio_ports bundles the
 * engine, the radio settings and callbacks, several of which capture App by reference, so the
 * application object must outlive whatever keeps them. keep_radio builds a fresh bundle on each
 * call and hands it to the radio's pump with the current track's texts and the cover path.
 */
#include "app/app/radio_ports.hpp"

#include <cstdlib>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "engine/engine.hpp"
#include "engine/inputs/source.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::radio {

void RadioSideEnd::operator()(RadioSide* side) const {
    delete side;
}

std::unique_ptr<RadioSide, RadioSideEnd> make_radio_side() {
    return std::unique_ptr<RadioSide, RadioSideEnd>(new RadioSide());
}

}  // namespace kestruneplayer::radio

namespace kestruneplayer::app {

namespace {

// The title and artist of the track playing, for the station.
ks_stream::radio::NowPlaying now_playing_of(const App& app) {
    // Both texts stay empty when no track is current or its id is not in the track map.
    ks_stream::radio::NowPlaying now;
    if (app.player.current_track)
        if (const auto* track = app.track_map.get(*app.player.current_track)) {
            now.title = track->display_title();
            now.artist = track->meta.artist.value_or("");
        }
    return now;
}

}  // namespace

radio::RadioPorts radio_ports(App& app) {
    return radio::RadioPorts{
        app.engine.get(),
        app.settings.radio,
        app.settings_changed,
        [&app](std::string text) { push_error_toast(app, std::move(text)); },
        task_port(app),
        app.repaint,
        std::getenv("KS_REMOTE_LOOPBACK") != nullptr,
        radio::web_http(),
        [&app](std::size_t slot, std::optional<ks_core::SampleConsumer> voice) {
            if (!app.live_inputs) return;
            const std::uint64_t strip = ks_engine::inputs::SLOT_STRIPS + slot;
            if (!voice) {
                app.live_inputs->push(ks_engine::inputs::InputsCommand::Source{strip, {}, 0});
                return;
            }
            // The bound keeps a large slot from indexing past the strips. The counters are set
            // before the push, so figures from the strip's previous source are gone when the new
            // one is queued.
            if (strip < ks_engine::inputs::STRIPS) {
                auto& status = app.live_inputs->status()->strips[strip];
                status.block_frames.store(radio::VOICE_BLOCK_FRAMES, std::memory_order_relaxed);
                status.underruns.store(0, std::memory_order_relaxed);
            }
            app.live_inputs->push(
                ks_engine::inputs::InputsCommand::Source{strip, std::move(*voice), radio::VOICE_RATE});
        },
        [&app] { return now_playing_of(app); }};
}

void keep_radio(App& app, Frame& frame) {
    radio::RadioSide& side = *app.radio;
    // With neither part present no repaint is requested, so an idle radio does not keep the window
    // drawing.
    if (!side.radio && !side.listener) return;
    const ks_stream::radio::NowPlaying now = now_playing_of(app);
    const auto& cover = app.settings.radio.show_cover;
    std::optional<std::filesystem::path> cover_path;
    if (cover && !cover->empty()) cover_path = std::filesystem::path(*cover);
    auto ports = radio_ports(app);
    radio::pump(side, now, cover_path, ports);
    frame.repaint_after(std::chrono::seconds(1));
}

}  // namespace kestruneplayer::app
