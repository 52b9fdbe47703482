/*
 * Implements the ports through which the playlists reach the rest of the application, so that they
 * need not know App itself. Each method passes its call on to the engine, the writers, the player,
 * the decks or a window, and many do nothing when that neighbour has not been made. Player
 * operations go through with_player, which builds a context for the one call; deck operations go
 * through with_dj. make_playlists ties the ports to the playlists and needs the library database
 * to be open by then.
 */
#include "app/app/playlist_ports.hpp"

#include <imgui.h>

#include <filesystem>
#include <utility>

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/player_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/desktop/links.hpp"
#include "app/dj/actions.hpp"
#include "app/drops/imports.hpp"
#include "app/player/jumps.hpp"
#include "app/player/loops.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/player/loop_saves.hpp"
#include "engine/engine.hpp"
#include "library/tags/meta.hpp"

namespace kestruneplayer::app {

void AppEnginePort::send(ks_engine::engine::EngineCommand command) {
    // Without an engine the command is dropped, not kept for later.
    if (app_.engine) app_.engine->send(std::move(command));
}

void AppNotices::push(playback::Notice notice) {
    Toast toast{std::move(notice.text), std::nullopt, notice.error};
    // The detail is read as a file path, so a notice must not put other text there.
    if (notice.detail) toast.path = std::filesystem::path(std::move(*notice.detail));
    // Appended directly, so the same notice sent twice gives two toasts, unlike those that
    // player_context() sends through add_toast.
    app_.toast_list.push_back(std::move(toast));
}

void AppRowStore::store_rows(std::int64_t playlist_id, std::vector<ks_library::EntryData> rows,
                             std::vector<std::string> done_notes) {
    // The rows are moved into the message, and the write itself is left to the writer.
    app_.persist_writer.send(ks_library::persist::PersistMsg::playlist(playlist_id, std::move(rows),
                                                                       std::move(done_notes)));
}

void AppRowStore::store_value(std::string key, std::string value) {
    app_.persist_writer.send(
        ks_library::persist::PersistMsg::app_state(std::move(key), std::move(value)));
}

std::chrono::steady_clock::time_point AppClock::now() {
    // The same clock that keep_parts times its saves and retries by, so one replaced clock moves
    // them all.
    return app_.clock->now();
}

std::int64_t AppClock::wall_nanos() {
    return app_.clock->wall_nanos();
}

bool AppNeighbours::listening_to_radio() const {
    // A radio side can exist without anyone listening; only a set listener counts.
    return app_.radio && app_.radio->listener.has_value();
}

void AppNeighbours::stop_radio() {
    if (!app_.radio) return;
    // A named object, because stop_listening uses the ports for the length of the call.
    auto ports = radio_ports(app_);
    radio::stop_listening(*app_.radio, ports);
}

void AppNeighbours::forget_cue_point() {
    // Nothing to drop: the own cue point names its track, and cue_point()
    // uses it only while that track is the current one.
}

void AppNeighbours::choose_midi_file(std::int64_t track) { parts::choose_midi_file(app_, track); }

void AppNeighbours::show_help() { app_.dialog = ui::Dialog::Shortcuts{}; }

void AppNeighbours::open_settings() { ui::dialogs::open_settings(app_); }

void AppNeighbours::set_clipboard(const std::string& text) {
    // ImGui reaches the clipboard through its current context, so without one the text is dropped.
    if (ImGui::GetCurrentContext() != nullptr) ImGui::SetClipboardText(text.c_str());
}

void AppNeighbours::reveal_in_file_manager(const std::filesystem::path& path) {
    reveal_in_explorer(path.string(), notice_from_thread(app_));
}

void AppNeighbours::cue_on_headphones(std::int64_t track) {
    // A cue neither reads nor starts the rack clock.
    bool rack_running = false;
    playback::PlayerContext player = player_context(app_, rack_running);
    playback::cue_on_headphones(player, track);
}

namespace {

// One of the player's operations.
template <class F>
void with_player(App& app, F&& f) {
    // Used only while there is no rack, and a value written to it is lost on return. The context
    // refers to this local, so f must not keep the context or hand it to anything that runs later.
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    f(player);
}

}  // namespace

void AppNeighbours::beat_loop(double beats) {
    with_player(app_, [&](playback::PlayerContext& p) { playback::beat_loop(p, beats); });
}

void AppNeighbours::time_loop(double milliseconds) {
    with_player(app_, [&](playback::PlayerContext& p) { playback::time_loop(p, milliseconds); });
}

void AppNeighbours::toggle_loop() {
    with_player(app_, [](playback::PlayerContext& p) { playback::toggle_loop(p); });
}

void AppNeighbours::resize_loop(double factor) {
    with_player(app_, [&](playback::PlayerContext& p) { playback::resize_loop(p, factor); });
}

void AppNeighbours::loop_in() {
    with_player(app_, [](playback::PlayerContext& p) { playback::loop_in(p); });
}

void AppNeighbours::loop_out() {
    with_player(app_, [](playback::PlayerContext& p) { playback::loop_out(p); });
}

void AppNeighbours::remember_loop(double start, double end) {
    // Replaces the loop remembered before; the ends are stored as given, without sorting or
    // clamping.
    app_.player.remembered_loop = LoopSpan{start, end};
}

void AppNeighbours::export_loop() {
    with_player(app_, [&](playback::PlayerContext& p) { ui::save_loop(app_, p, false); });
}

const ks_core::analysis::TempoMap* AppNeighbours::player_tempo_map(std::int64_t track) const {
    const auto& held = app_.player.tempo_map;
    // The player holds one tempo map, so the track is compared before it is given out. The pointer
    // is borrowed: it must not be kept past the moment the player takes another map. Null means
    // there is none for this track.
    return held && held->track_id == track ? held->map.get() : nullptr;
}

void AppNeighbours::tap_tempo() {
    analysis::tap_tempo(app_);
}

// The app:: is needed here and in the stem methods below: inside the class the bare name finds the
// member first, which hides the free function of the same name.
void AppNeighbours::drop_player_stems() { app::drop_player_stems(app_); }

void AppNeighbours::refresh_stem_tools() { app::refresh_stem_tools(app_); }

// The row action has read the tool state again already.
void AppNeighbours::open_stems_window() { app::show_stems_window(app_); }

void AppNeighbours::queue_stem_jobs(const std::vector<std::int64_t>& tracks) { app::queue_stem_jobs(app_, tracks); }
void AppNeighbours::convert_stems_to_midi(const std::vector<std::int64_t>& tracks) {
    app::convert_stems_to_midi(app_, tracks);
}

void AppNeighbours::play_current_stems() { app::play_current_stems(app_); }

void AppNeighbours::read_tags(
    const std::vector<std::pair<std::int64_t, std::filesystem::path>>& tracks) {
    // An empty list sends no request at all.
    if (!app_.meta_loader || tracks.empty()) return;
    ks_library::meta::MetaRequest request;
    request.tracks.reserve(tracks.size());
    for (const auto& [id, path] : tracks) request.tracks.push_back({id, path});
    app_.meta_loader->send(std::move(request));
}

void AppNeighbours::read_again(std::int64_t track, const std::filesystem::path& path) {
    if (!app_.meta_loader) return;
    ks_library::meta::MetaRequest request;
    request.tracks.push_back({track, path});
    // This flag is what sets the request apart from the one read_tags sends.
    request.read_left_out = true;
    app_.meta_loader->send(std::move(request));
    // One never analysed is analysed once it reads.
    if (const auto* t = app_.track_map.get(track); t && !t->analysis) analyse({track});
}

void AppNeighbours::analyse(const std::vector<std::int64_t>& tracks) {
    if (!app_.analysis.worker) return;
    std::vector<ks_library::db::TrackPath> jobs;
    jobs.reserve(tracks.size());
    // Ids that are no longer in the track map are passed over, so fewer jobs than tracks may be
    // queued.
    for (const std::int64_t id : tracks)
        if (const ks_library::Track* track = app_.track_map.get(id))
            jobs.push_back({id, track->path.native()});
    app_.analysis.worker->jobs().enqueue(jobs);
}

void AppNeighbours::set_rating(const std::vector<std::int64_t>& tracks, std::optional<std::uint8_t> stars) {
    marks::set_rating(app_, tracks, stars);
}

void AppNeighbours::set_intensity(const std::vector<std::int64_t>& tracks, std::optional<std::int8_t> level) {
    marks::set_intensity(app_, tracks, level);
}

void AppNeighbours::queue_tag_write(std::int64_t track, bool forced) { marks::queue_write(app_, track, forced); }

void AppNeighbours::add_files(std::vector<jobs::AddFilesJob> batches) {
    if (batches.empty()) return;
    // The first batch decides for the whole list, so batches with different uses must not be mixed
    // in one call.
    if (batches.front().target.use == jobs::ImportTarget::Use::Import) {
        drops::queue_file_import(app_, std::move(batches));
        return;
    }
    // Target and paths are moved out of each batch; the batches are queued singly in the order
    // given.
    for (auto& batch : batches) drops::queue_import(app_, std::move(batch.target), std::move(batch.paths));
}

void AppNeighbours::write_tag_field(playback::TagFieldJob job) {
    // A failed send (the writer gone) is ignored: the library keeps the value.
    app_.tag_writer.jobs().send(
        ks_library::tagging::WriteField{std::move(job.path), std::move(job.text), job.track_id, job.field});
}

void make_playlists(App& app) {
    PlaylistPorts& ports = app.playlist_ports;
    // The database pointer is dereferenced here, so it must be set before this call. Calling again
    // replaces the playlists made earlier.
    app.playlists.emplace(playback::Services{
        *app.library_db, app.track_map, app.tempo_ranges, app.settings, app.settings_changed,
        ports.engine, ports.notices, ports.rows, ports.clock, ports.neighbours, app.player,
        app.library_writes, app.track_writes});
}

bool AppNeighbours::dj_mode() const { return app_.settings.dj.on; }

std::optional<std::size_t> AppNeighbours::first_free_deck() {
    std::optional<std::size_t> deck;
    // The answer leaves the callback through the captured variable; it is none if no deck is free.
    with_dj(app_, [&](dj::DjContext& c) { deck = dj::first_free_deck(c); });
    return deck;
}

void AppNeighbours::load_into_deck(std::size_t deck, std::int64_t track) {
    with_dj(app_, [&](dj::DjContext& c) { dj::load_track(c, deck, track); });
}

std::array<std::optional<std::int64_t>, 4> AppNeighbours::deck_tracks() const {
    std::array<std::optional<std::int64_t>, 4> tracks;
    // The place in the array is the deck's number, and a deck without a track gives none, so the
    // result keeps its four places.
    for (std::size_t d = 0; d < tracks.size(); ++d) tracks[d] = app_.dj.decks[d].track;
    return tracks;
}

void AppNeighbours::set_deck_gain(std::size_t deck, float factor) {
    // The deck number is checked before it goes into a command; one out of range, or a missing DJ
    // engine, makes this do nothing.
    if (app_.dj.engine && deck < dj::DECKS)
        app_.dj.engine->push(ks_dj::DjCommand::for_deck(deck, ks_dj::DjCommand::SetGain{factor}));
}

void AppNeighbours::share_file(const std::filesystem::path& path, bool share) {
    auto ports = chat_ports(app_);
    chat::share_file(ports, path, share);
}

}  // namespace kestruneplayer::app
