/*
 * Answers the phone remote's requests from the application's state and carries out its commands.
 * Requests wait in the remote side's incoming queue until apply_commands drains it, and
 * answer_request then picks the handler for each by its type. Commands run through the same
 * playback, stems and analysis functions as the rest of the program, and most of them reply with
 * the whole state, so the caller sees the result at once. The JSON builders read App directly and
 * do no locking, so they belong on the thread that owns it. The scratch strip is the one control
 * with a held state here, and release_remote_scratch must be called regularly to end a hold that
 * has gone quiet.
 */
#include "app/app/remote_app.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/phone_pads.hpp"
#include "app/app/player_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playback/actions.hpp"
#include "app/player/jumps.hpp"
#include "app/player/loops.hpp"
#include "app/remote/json_number.hpp"
#include "app/remote/scratch.hpp"
#include "app/remote/server.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/mix.hpp"
#include "app/stems/sets.hpp"
#include "app/stems/stem_label.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/analysis.hpp"
#include "core/siphash.hpp"
#include "engine/engine.hpp"
#include "engine/player/jog_queue.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::remote {

void RemoteSideEnd::operator()(RemoteSide* side) const { delete side; }

std::unique_ptr<RemoteSide, RemoteSideEnd> make_remote_side() {
    return std::unique_ptr<RemoteSide, RemoteSideEnd>(new RemoteSide());
}

}  // namespace kestruneplayer::remote

namespace kestruneplayer::app {

namespace {

using nlohmann::json;
using remote::reply::Error;
using remote::RemoteReply;

// Playlist entries that are not library tracks, such as divider labels, give nullopt. The callers
// use this to tell playable rows from the others.
std::optional<std::int64_t> track_of(const ks_library::EntryData& d) {
    if (const auto* t = std::get_if<ks_library::EntryData::LibraryTrack>(&d.value)) return t->track_id;
    return std::nullopt;
}

json number_or_null(std::optional<double> v) {
    // JSON has no notation for NaN or infinity, so these become null just as a missing value does.
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

// A JSON number as an index or count: truncated toward zero, negative
// values 0, values beyond the range saturated.
std::uint64_t to_index(double v) {
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0.
    if (!(v > 0)) return 0;
    // The limit is 2 to the power 64. Converting a double of that size or more to a 64-bit integer
    // is undefined, so it has to be caught before the cast.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// A missing key and a value of another type both give nullopt, so callers can tell "not mentioned"
// from an explicit false. Numbers such as 0 or 1 are not taken as booleans.
std::optional<bool> boolean(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::string hex_colour(const ks_platform::gui::Colour& c) {
    return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

const char* filter_kind(ks_engine::render::FilterKind kind) {
    using K = ks_engine::render::FilterKind;
    switch (kind) {
        case K::HighPass: return "HPF";
        case K::LowPass: return "LPF";
        case K::BandPass: return "BPF";
        case K::Notch: return "NOTCH";
        case K::Dj: return "DJ";
    }
    return "HPF";
}

std::string key_text(const App& app, std::uint8_t key) {
    return std::string(ks_core::analysis::key_name(key, app.settings.ui.key_notation));
}

// Whether the stem-set index holds a set for the current track (the index
// only: no file is looked at on the UI thread; the switch checks its files).
bool has_stem_set(const App& app) {
    if (!app.playlists || !app.playlists->current) return false;
    const ks_library::Track* track = app.track_map.get(app.playlists->current->track_id);
    if (!track) return false;
    const auto& index = app.stems->index;
    const auto it = index.find(stems::index_key(track->path));
    // A set with a single stem does not count, since at least two are required.
    return it != index.end() && it->second.stems.size() >= 2;
}

// The current track's stems as the remote page shows them: null while the
// track has none the player could play.
json stems_json(const App& app) {
    const auto& player = app.stems->player;
    const bool playing = app.playlists && app.playlists->current && player.plays(app.playlists->current->track_id);
    // A set that exists but is not playing still gives an object, with "on" false and an empty
    // list. Null is kept for the case where there is nothing to switch on.
    if (!playing && !has_stem_set(app)) return nullptr;
    json list = json::array();
    if (playing) {
        // Bounded by the player's count and by the fixed number of slots, because i indexes both
        // the set's files and the mix.
        for (std::size_t i = 0; i < player.count() && i < stems::STEM_SLOTS; ++i) {
            const auto& file = player.set->stems[i];
            const auto& control = player.mix[i];
            list.push_back(json{{"kind", file.name},
                                {"name", stems::stem_label(file.name)},
                                {"mute", control.mute},
                                {"solo", control.solo},
                                {"volume", number_or_null(control.volume)}});
        }
    }
    return json{{"on", playing}, {"stems", std::move(list)}};
}

// Gives null both when nothing is current and when the current row's track is not in the track
// map, so "track" can be null although has_current_track is true.
json track_json(App& app) {
    if (!app.playlists || !app.playlists->current) return nullptr;
    const auto& row = *app.playlists->current;
    const ks_library::Track* track = app.track_map.get(row.track_id);
    if (!track) return nullptr;
    bool rack_running = false;
    const playback::PlayerContext player = player_context(app, rack_running);
    json t = json::object();
    t["id"] = track->id;
    t["title"] = track->display_title();
    t["artist"] = track->meta.artist.value_or("");
    // The playback side's tempo comes first, and the stored analysis is only the fallback when
    // that gives none.
    std::optional<double> bpm = playback::track_bpm(player);
    if (!bpm && track->analysis) bpm = track->analysis->bpm;
    t["bpm"] = number_or_null(bpm);
    // The player may still hold the tempo map of another track, so the map counts only when its
    // track id matches. Even then "grid" needs the track to have an analysis.
    const bool held_map = app.player.tempo_map && app.player.tempo_map->track_id == track->id;
    t["grid"] = track->analysis.has_value() && (track->analysis->grid.has_value() || held_map);
    const ks_core::TimeSig sig = track->time_sig.value_or(app.settings.playback.time_sig);
    t["time_sig"] = fmt::format("{}/{}", sig.beats, sig.unit);
    t["key"] = track->analysis && track->analysis->key ? json(key_text(app, *track->analysis->key)) : json(nullptr);
    std::optional<double> duration;
    // The engine's duration is used only while the engine's track is this one. Right after a track
    // change it can still describe the previous track, and the length from the tags is sent
    // instead if it is above zero.
    if (app.player.engine_track == track->id && app.player.duration) duration = app.player.duration;
    else if (track->meta.duration_secs && *track->meta.duration_secs > 0) duration = track->meta.duration_secs;
    t["duration"] = number_or_null(duration);
    const auto tab = app.playlists->tab_of(row.playlist_id);
    t["tab"] = tab ? json(*tab) : json(nullptr);
    t["row"] = row.row_id;
    return t;
}

bool has_current_track(const App& app) {
    return app.playlists && app.playlists->current.has_value();
}

RemoteReply state_reply(App& app) { return remote::reply::Json{state_json(app)}; }

// The phone's scratch strip, held through the player's jog queue.
RemoteReply scratch(App& app, const json& body) {
    const std::optional<bool> touch = boolean(body, "touch");
    // An absent touch also compares unequal to false, so without a track only an explicit release
    // gets through. This lets the phone end its hold even when the track went away while the
    // finger was down.
    if (!has_current_track(app) && touch != false) return Error{400, "scratch needs a track"};
    const auto events =
        remote::scratch_events(app.remote->scratch_held_since, touch, json_object_get(body, "by"), app.clock->now());
    // The events are worked out before the engine is checked, and without an engine they are
    // dropped. A move is queued ahead of the touch change from the same request, so on a release
    // the last movement comes before the letting go.
    if (app.engine) {
        auto& jog = app.engine->shared()->jog;
        if (events.move) jog.push_event(ks_engine::scratch::JogRelative{*events.move}, jog.now_ns());
        if (events.touch) jog.push_touch(*events.touch);
    }
    return state_reply(app);
}

// One stem slot of the stems the player plays for the current track.
RemoteReply stem(App& app, const json& body) {
    auto& player = app.stems->player;
    const auto index = json_object_get(body, "index");
    // A missing index becomes STEM_SLOTS, which is out of range. A given one is truncated, so 1.7
    // means slot 1, and a negative one means slot 0.
    const std::uint64_t slot = index ? to_index(*index) : stems::STEM_SLOTS;
    // The order of the tests matters: the current track must be known to exist before its id is
    // read, and the slot must be below the player's count before the mix is indexed further down.
    if (!index || slot >= stems::STEM_SLOTS || !has_current_track(app) ||
        !player.plays(app.playlists->current->track_id) || slot >= player.count())
        return Error{400, "no such stem playing"};
    const bool part = part_soloed(app);
    const auto send = [&app](const stems::Gains& gains) {
        if (app.engine) app.engine->send(ks_engine::engine::EngineCommand::StemGains{gains});
    };
    const stems::StemControl& control = player.mix[slot];
    // The player offers toggles while the request names the wanted state, so the toggle runs only
    // when the two differ. Sending mute true twice therefore leaves the stem muted. Because
    // control is a reference into the mix, the solo test below sees any change the mute toggle
    // made.
    if (const auto mute = boolean(body, "mute"); mute && *mute != control.mute)
        stems::toggle_stem_mute(player, slot, part, send);
    if (const auto solo = boolean(body, "solo"); solo && *solo != control.solo)
        stems::toggle_stem_solo(player, slot, part, send);
    if (const auto volume = json_object_get(body, "volume"))
        stems::set_stem_volume(player, slot, static_cast<float>(*volume), part, send);
    return state_reply(app);
}

// The stems switch of the player: "on" asks for the current track's stems
// (or its own file again); without a bool it switches.
RemoteReply stems_switch(App& app, const json& body) {
    if (!has_current_track(app)) return Error{400, "this track has no stems"};
    const bool playing = app.stems->player.plays(app.playlists->current->track_id);
    const bool on = boolean(body, "on").value_or(!playing);
    // toggle_player_stems can only flip the state, so it must not be reached when the wanted state
    // already holds. Switching off never needs the stem-set index, which is why the check for a
    // set applies to "on" alone.
    if (on == playing) return state_reply(app);
    if (on && !has_stem_set(app)) return Error{400, "this track has no stems"};
    toggle_player_stems(app);
    return state_reply(app);
}

// Maps the body's "cmd" to one action. A missing or non-string name stays empty and ends at the
// unknown-command error. Each branch checks its own arguments before it acts, so a request refused
// for bad arguments changes nothing.
RemoteReply command(App& app, const json& body) {
    std::string name;
    if (body.is_object())
        if (const auto it = body.find("cmd"); it != body.end() && it->is_string()) name = it->get<std::string>();
    // The branches below dereference the playlist model freely, so this check has to stay ahead of
    // them.
    if (!app.playlists) return Error{503, "the player is not ready"};
    auto& playlists = *app.playlists;
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    const auto act = [&](playback::PlayerAction action) {
        playback::do_action(playlists, app.master, action);
        return state_reply(app);
    };

    if (name == "toggle_play") return act(playback::PlayerAction::PlayPause{});
    if (name == "next") return act(playback::PlayerAction::NextTrack{});
    if (name == "prev") return act(playback::PlayerAction::PreviousTrack{});
    if (name == "filter_toggle") return act(playback::PlayerAction::ToggleFilter{});
    if (name == "loop_toggle") {
        playback::toggle_loop(player);
        return state_reply(app);
    }
    if (name == "seek") {
        const auto secs = json_object_get(body, "secs");
        if (!secs || !has_current_track(app)) return Error{400, "seek needs secs and a track"};
        player.send(ks_engine::engine::EngineCommand::Seek{std::max(*secs, 0.0)});
        return state_reply(app);
    }
    if (name == "jump") {
        const auto dir = json_object_get(body, "dir");
        // Only the sign of dir counts: -0.5 jumps back, while 0 or a missing dir jumps forward.
        playback::beat_jump(player, dir && *dir < 0 ? -1 : 1);
        return state_reply(app);
    }
    if (name == "jump_size") {
        const auto beats = json_object_get(body, "beats");
        // Clamped to the largest 32-bit value first, so that a huge or negative number can be
        // converted. The conversion drops fractions, so 2.7 is taken as 2.
        const double clamped = beats ? std::clamp(*beats, 0.0, 4294967295.0) : 0.0;
        const auto size = static_cast<std::uint32_t>(clamped);
        // A power of two shares no bits with the number below it: 8 & 7 is 0, but 6 & 5 is 4. The
        // mask keeps the low seven bits, so 64 passes while 128 and larger powers give 0 and are
        // refused.
        const bool allowed = size != 0 && (size & (size - 1)) == 0 && (size & 0x7F) != 0;
        if (!beats || !allowed) return Error{400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"};
        // The settings are marked as changed only for a different size, so repeating the same
        // choice leaves the flag alone.
        if (app.settings.ui.jump_beats != size) {
            app.settings.ui.jump_beats = size;
            app.settings_changed = true;
        }
        return state_reply(app);
    }
    if (name == "loop") {
        const auto beats = json_object_get(body, "beats");
        constexpr double SIZES[] = {0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};
        // Comparing doubles exactly works here because every listed size is a power of two, which
        // a double holds without rounding.
        if (!beats || std::find(std::begin(SIZES), std::end(SIZES), *beats) == std::end(SIZES))
            return Error{400, "unknown loop size"};
        playback::beat_loop(player, *beats);
        return state_reply(app);
    }
    if (name == "volume") {
        const auto db = json_object_get(body, "db");
        if (!db) return Error{400, "volume needs db"};
        playback::set_master_volume(playlists, app.master, static_cast<float>(*db));
        return state_reply(app);
    }
    if (name == "cutoff") {
        const auto value = json_object_get(body, "value");
        if (!value) return Error{400, "cutoff needs a value from 0 to 1"};
        // As the MIDI-learn target "cutoff" sets it: within 0..1.
        ks_engine::render::FilterSetting filter = app.master.filter;
        // std::clamp returns NaN unchanged, because both of its comparisons are false, so NaN is
        // turned into 0 separately.
        filter.value = std::isnan(*value) ? 0.0f : static_cast<float>(std::clamp(*value, 0.0, 1.0));
        playback::set_master_filter(playlists, app.master, filter);
        return state_reply(app);
    }
    if (name == "play") {
        const auto tab = json_object_get(body, "tab");
        const auto key = body.is_object() ? body.find("key") : body.end();
        // The row key is read as an unsigned integer and not as a double, because a double cannot
        // hold every integer above 2 to the power 53 and could name a different row.
        if (!tab || key == body.end() || !key->is_number_unsigned()) return Error{400, "play needs tab and key"};
        const std::uint64_t index = to_index(*tab);
        const std::uint64_t row = key->get<std::uint64_t>();
        const tabs::PlaylistTab* t = index < playlists.tabs.size() ? &playlists.tabs[index] : nullptr;
        // Looks the row up by its id, not its position, since rows may have moved since the phone
        // read the list. A divider's id is found but refused, as it holds no track.
        const auto holds_track = [&] {
            if (!t) return false;
            for (const auto& e : t->playlist.entries)
                if (e.row_id == row) return track_of(e.data).has_value();
            return false;
        };
        if (!holds_track()) return Error{404, "no such track"};
        playlists.play_row(static_cast<std::size_t>(index), row, true, 0.0);
        return state_reply(app);
    }
    if (name == "show_tab") {
        const auto tab = json_object_get(body, "tab");
        // A huge tab number saturates in to_index and so fails the range check, while a negative
        // one selects the first tab.
        if (!tab || to_index(*tab) >= playlists.tabs.size()) return Error{404, "no such tab"};
        playlists.active_tab = static_cast<std::size_t>(to_index(*tab));
        app.settings_changed = true;
        return state_reply(app);
    }
    if (name == "bpm") {
        const auto factor = json_object_get(body, "factor");
        // Only exact doubling or halving is accepted. Both factors are exact as doubles, so the
        // comparison needs no tolerance.
        if (!has_current_track(app) || !factor || (*factor != 2.0 && *factor != 0.5))
            return Error{400, "bpm needs a track and factor 2 or 0.5"};
        analysis::scale_track_tempo(app, playlists.current->track_id, *factor);
        return state_reply(app);
    }
    if (name == "reanalyze") {
        if (!has_current_track(app)) return Error{400, "nothing is playing"};
        analysis::analyze_track_again(app, playlists.current->track_id, 70.0, 180.0);
        return state_reply(app);
    }
    if (name == "stem") return stem(app, body);
    if (name == "stems") return stems_switch(app, body);
    if (name == "scratch") return scratch(app, body);
    return Error{400, "unknown command " + name};
}

// Makes sure the stream is running and returns a function that answers a connection offer. A
// failed start is passed on as a 503 with the radio side's own message.
RemoteReply listen(App& app) {
    radio::RadioPorts ports = radio_ports(app);
    auto host = radio::start_streaming(*app.radio, ports, false);
    if (!host) return Error{503, host.error()};
    // The lambda keeps its own copy of the handle, because the local result is gone by the time an
    // offer is answered.
    return remote::reply::Stream{[host = *host](std::string_view offer) { return host->answer_offer(offer); }};
}

// The 0xFF byte, which cannot occur in valid UTF-8, marks the end of the name, and the entry count
// comes before the row ids. Neighbouring fields therefore cannot run together into the same bytes.
// The ids are fed in order, so moving a row changes the hash too.
void feed_tab(ks_core::SipHasher13& h, const tabs::PlaylistTab& tab) {
    h.write_u64(static_cast<std::uint64_t>(tab.playlist.id));
    h.write(tab.playlist.name);
    h.write_u8(0xFF);
    h.write_u64(tab.playlist.entries.size());
    for (const auto& e : tab.playlist.entries) h.write_u64(e.row_id);
}

}  // namespace

json theme_json(const ui::theme::Palette& p) {
    json t = json::object();
    t["dark"] = p.dark;
    t["bg"] = hex_colour(p.bg);
    t["panel"] = hex_colour(p.panel);
    t["panel_hi"] = hex_colour(p.panel_hi);
    t["line"] = hex_colour(p.line);
    t["text"] = hex_colour(p.text);
    t["dim"] = hex_colour(p.text_dim);
    t["accent"] = hex_colour(p.accent);
    t["ok"] = hex_colour(p.ok);
    t["danger"] = hex_colour(p.danger);
    // The weights add up to 1000, so luma runs from 0 to 255000. A pure blue accent gives 114 *
    // 255 = 29070 and gets white text, while an orange of 255, 128, 0 gives 76245 + 75136 = 151381
    // and gets dark text.
    const long luma = 299L * p.accent.r + 587L * p.accent.g + 114L * p.accent.b;
    t["on_accent"] = luma < 141000 ? "#ffffff" : "#111111";
    return t;
}

// A string that changes when the tabs, their rows or the tracks change, so the page can tell
// whether its lists are out of date without fetching them. Hashing walks every row, so the result
// is kept until one of the cache's keys differs.
std::string tabs_rev(App& app) {
    auto& cache = app.remote->tabs_rev;
    std::vector<std::tuple<std::int64_t, std::string, std::size_t>> tabs;
    const std::uint64_t rows_revision = app.playlists ? app.playlists->rows_revision : 0;
    if (app.playlists) {
        tabs.reserve(app.playlists->tabs.size());
        for (const auto& t : app.playlists->tabs)
            tabs.emplace_back(t.playlist.id, t.playlist.name, t.playlist.entries.size());
    }
    // The tab list holds only ids, names and row counts. Swapping two rows leaves all of these
    // equal and is noticed only through a revision, so code that changes rows must raise
    // rows_revision.
    if (!cache || cache->tracks_revision != app.track_map.revision() || cache->rows_revision != rows_revision ||
        cache->tabs != tabs) {
        ks_core::SipHasher13 h(0, 0);
        h.write_u64(app.track_map.revision());
        if (app.playlists)
            for (const auto& t : app.playlists->tabs) feed_tab(h, t);
        // tabs is moved into the cache here, so it must not be read after this point.
        cache = remote::RemoteSide::TabsRevCache{app.track_map.revision(), rows_revision, std::move(tabs), h.finish()};
    }
    // Sent as text because the hash uses all 64 bits, and a reader that keeps JSON numbers as
    // doubles would round it.
    return std::to_string(cache->hash);
}

json state_json(App& app) {
    json s = json::object();
    const bool current = has_current_track(app);
    s["playing"] = app.player.playing;
    // While a new track is loading, the player's report may still be about the old one. The
    // position is then sent as 0 instead of a place in the wrong track.
    const bool report_is_current =
        current && app.player.engine_track == app.playlists->current->track_id;
    s["position"] = report_is_current && std::isfinite(app.player.position) ? app.player.position : 0.0;
    if (app.player.running_loop)
        s["loop"] = json::array({number_or_null(app.player.running_loop->start),
                                 number_or_null(app.player.running_loop->end)});
    else
        s["loop"] = nullptr;
    s["track"] = track_json(app);
    s["volume_db"] = number_or_null(app.master.volume_db);
    s["filter"] = json{{"on", app.master.filter.on},
                       {"kind", filter_kind(app.master.filter.kind)},
                       {"cutoff", number_or_null(app.master.filter.value)}};
    s["jump_beats"] = app.settings.ui.jump_beats;
    s["active_tab"] = app.playlists ? app.playlists->active_tab : 0;
    s["tabs_rev"] = tabs_rev(app);
    s["stems"] = stems_json(app);
    s["theme"] = theme_json(ui::theme::active_palette());
    return s;
}

json tabs_json(App& app) {
    json list = json::array();
    if (!app.playlists) return list;
    for (std::size_t i = 0; i < app.playlists->tabs.size(); ++i) {
        const auto& p = app.playlists->tabs[i].playlist;
        std::size_t count = 0;
        // Adds 1 for a track and 0 for a divider, so the count can be lower than the number of
        // rows.
        for (const auto& e : p.entries) count += track_of(e.data).has_value();
        list.push_back(json{{"index", i}, {"name", p.name}, {"count", count}});
    }
    return list;
}

json tab_rows_json(App& app, std::size_t index) {
    // The caller must make sure that the playlist model exists; answer_request does so and checks
    // the index as well. An index out of range would throw here.
    const auto& p = app.playlists->tabs.at(index).playlist;
    json rows = json::array();
    std::uint64_t n = 0;
    for (const auto& e : p.entries) {
        const auto id = track_of(e.data);
        if (!id) {
            // Any entry that is not a track is read as a label, and std::get throws if it holds
            // something else. A further kind of entry would need its own case before this.
            rows.push_back(json{{"key", e.row_id}, {"divider", std::get<ks_library::EntryData::Label>(e.data.value).text}});
            continue;
        }
        const ks_library::Track* t = app.track_map.get(*id);
        json row = json::object();
        row["key"] = e.row_id;
        // Only tracks are numbered: a track, a divider and another track show 1, nothing and 2.
        row["n"] = ++n;
        // A row whose track is not in the map is still listed, with empty texts and "playable"
        // false, so the numbering and the keys stay in step with the playlist.
        row["title"] = t ? t->display_title() : "";
        row["artist"] = t ? t->meta.artist.value_or("") : "";
        row["bpm"] = t && t->analysis ? number_or_null(t->analysis->bpm) : json(nullptr);
        row["key_name"] =
            t && t->analysis && t->analysis->key ? json(key_text(app, *t->analysis->key)) : json(nullptr);
        row["time"] = t && t->meta.duration_secs ? number_or_null(t->meta.duration_secs) : json(nullptr);
        row["playable"] = t != nullptr && t->meta_state < 2;
        rows.push_back(std::move(row));
    }
    return json{{"index", index}, {"name", p.name}, {"rows", std::move(rows)}};
}

json pad_json(App& app) {
    static constexpr const char* KINDS[] = {"pad", "fader", "knob", "encoder"};
    json layout = json::array();
    for (const auto& page : app.settings.midi.pad_pages()) {
        json controls = json::array();
        // The mask keeps the index within the four names, whatever value the kind holds.
        for (const auto& c : page.controls)
            controls.push_back(json{{"kind", KINDS[static_cast<std::size_t>(c.kind) & 3]},
                                    {"label", c.label},
                                    {"channel", c.channel},
                                    {"number", c.number}});
        layout.push_back(json{{"name", page.name}, {"cols", page.cols}, {"controls", std::move(controls)}});
    }
    json values = json::array();
    const auto& phone = app.midi->phone;
    // Each entry is a flat array of four: the three parts of the key, then the value.
    for (const auto& [key, value] : phone.values)
        values.push_back(json::array({std::get<0>(key), std::get<1>(key), std::get<2>(key), value}));
    return json{{"rev", phone.rev},
                {"layout", std::move(layout)},
                {"values", std::move(values)},
                {"theme", theme_json(ui::theme::active_palette())}};
}

RemoteReply answer_request(App& app, remote::RemoteRequest request) {
    using namespace remote::request;
    // The last branch takes whatever type is left over, so a new request type needs its own branch
    // ahead of it or it would start the stream.
    return std::visit(
        [&app](auto& r) -> RemoteReply {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, State>) return state_reply(app);
            else if constexpr (std::is_same_v<R, Tabs>) return remote::reply::Json{tabs_json(app)};
            else if constexpr (std::is_same_v<R, Tab>) {
                if (!app.playlists || r.index >= app.playlists->tabs.size()) return Error{404, "no such tab"};
                return remote::reply::Json{tab_rows_json(app, r.index)};
            } else if constexpr (std::is_same_v<R, Command>) return command(app, r.body);
            else if constexpr (std::is_same_v<R, Cover>) {
                const ks_library::Track* t = app.track_map.get(r.track);
                // Only a copy of the path is handed back, so no image is read here. An unknown
                // track gives an empty reply, not an error.
                return remote::reply::Cover{t ? std::optional(t->path) : std::nullopt};
            } else if constexpr (std::is_same_v<R, Pad>) return remote::reply::Json{pad_json(app)};
            else if constexpr (std::is_same_v<R, PadEvents>) {
                // Applied before the pad is read, so the reply already shows the effect of these
                // events.
                apply_pad_events(app, r.body);
                return remote::reply::Json{pad_json(app)};
            } else return listen(app);
        },
        request);
}

void start_remote_server(App& app) {
    // Off, and nothing left of a server or of a try to start one: nothing
    // to stop or start (and the environment is not read).
    const auto& settings = app.settings.remote;
    const remote::RemoteSide& side = *app.remote;
    // An enabled remote whose key is empty or unopened counts as off. If anything remains from an
    // earlier server or attempt, start_server is still called even though the setting is off.
    if ((!settings.enabled || settings.key.text.empty() || settings.key.unopened) && !side.server &&
        side.bound_port == 0 && !side.last_attempt && !side.status)
        return;
    remote::start_server(*app.remote, app.settings.remote, app.repaint, app.clock->now(),
                         std::getenv("KS_REMOTE_LOOPBACK") != nullptr);
}

std::optional<std::string> remote_address(App& app) {
    return remote::phone_address(*app.remote, app.clock->now());
}

std::optional<std::string> remote_status(const App& app) { return app.remote->status; }

std::optional<std::uint16_t> remote_port(const App& app) {
    // The port is reported only while a server exists, whatever bound_port holds.
    if (!app.remote->server) return std::nullopt;
    return app.remote->bound_port;
}

void apply_commands(App& app) {
    start_remote_server(app);
    std::vector<remote::Asked> waiting;
    std::optional<remote::Asked> next;
    // The queue is emptied before anything is answered, so a request arriving during the answers
    // waits for the next call. Requests are answered in the order they came, and a later one sees
    // the effects of an earlier one.
    while (app.remote->incoming.try_recv(next) == ks_core::RecvStatus::Message) {
        waiting.push_back(std::move(*next));
        // Moving out of the optional leaves it engaged with a moved-from value, so it is cleared
        // before the next receive.
        next.reset();
    }
    for (auto& asked : waiting) {
        // A reply whose caller stopped waiting goes nowhere.
        (void)asked.reply.send(answer_request(app, std::move(asked.request)));
    }
}

// Lets go of the jog when a hold has lasted longer than SCRATCH_HOLD, for instance because the
// phone lost its connection before sending the release. A hold of exactly that length is still
// kept.
void release_remote_scratch(App& app) {
    auto& held = app.remote->scratch_held_since;
    if (!held || app.clock->now() - *held <= remote::SCRATCH_HOLD) return;
    // Cleared even when there is no engine, so the same hold is not released again on the next
    // call.
    held.reset();
    if (app.engine) app.engine->shared()->jog.push_touch(false);
}

}  // namespace kestruneplayer::app
