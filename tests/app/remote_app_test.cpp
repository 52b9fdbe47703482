// The phone remote inside the application: every command with a good and a
// refused case, the state, tabs, rows and pad bodies, the tab-list hash, the
// scratch hold, pad events into the MIDI dispatch, the server kept in line
// with its settings, the address, and QR codes read back with zbarimg.

#include "app/app/remote_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/midi/midi_side.hpp"
#include "app/remote/qr.hpp"
#include "app/remote/scratch.hpp"
#include "app/remote/server.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/sets.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/test_paths.hpp"
#include "control/midi_out/feedback.hpp"

namespace {

namespace remote = kestruneplayer::remote;
using kestruneplayer::app::answer_request;
using nlohmann::json;
using namespace std::chrono_literals;

// The small library that the command, state and pad tests start from: three tracks on tab 0 with a
// label row put in after the first, so the rows run a, label, b, c. cmd() sends a body through
// answer_request and checks which kind of reply comes back. Tests then look at the returned JSON,
// the model and the app's settings, which all belong to this one world and carry over from one
// command to the next.
struct RemoteWorld : ks_test::app::AppWorld {
    std::int64_t a = 0, b = 0, c = 0;
    std::uint64_t label_row = 0;
    std::vector<std::uint64_t> rows;

    RemoteWorld() {
        ks_library::TrackAnalysis grid;
        grid.bpm = 120.0;
        // A beat at 120 BPM lasts 60 / 120 = 0.5 s, so the grid and the tempo above agree.
        grid.grid = std::make_pair(0.0, 0.5);
        grid.key = 21;  // A minor
        a = add_track(dir.path() / "a.mp3", "Alpha", grid);
        // No title on purpose: the row body has to fall back to the file name, "b".
        b = add_track(dir.path() / "b.mp3", "", std::nullopt);
        // The markup in the title must come out of the row body exactly as it went in;
        // GoldenBodies compares it character for character.
        c = add_track(dir.path() / "c.mp3", "Gamma <img src=x onerror=alert(1)>", std::nullopt);
        rows = model().insert_tracks(0, 0, {a, b, c});
        // The label sits at position 1, so a track's position in the tab and its running number
        // differ: b is at position 2 and is also number 2, because the label is not counted.
        label_row = model().insert_entries_selected(0, 1, {ks_library::EntryData::label("Side B")}).front();
    }

    // Sends one command and returns the state on success. Any status but 200 means a refusal is
    // expected, and then both status and message must match exactly. The checks are EXPECT, since
    // ASSERT cannot be used in a function that returns a value; on a mismatch the caller gets a
    // null json, whose members read as null, so the caller's own comparisons fail too.
    json cmd(const json& body, std::uint16_t expect_status = 200, const std::string& error = {}) {
        auto reply = answer_request(*app, remote::request::Command{body});
        if (expect_status == 200) {
            auto* ok = std::get_if<remote::reply::Json>(&reply);
            EXPECT_TRUE(ok) << body.dump();
            return ok ? ok->value : json();
        }
        auto* e = std::get_if<remote::reply::Error>(&reply);
        EXPECT_TRUE(e) << body.dump();
        if (e) {
            EXPECT_EQ(e->status, expect_status) << body.dump();
            EXPECT_EQ(e->message, error) << body.dump();
        }
        return json();
    }
    // Sets only the model's current row. The player's own fields, such as current_track and
    // engine_track, stay as they were, so tests that depend on them fill them in by hand.
    void play_first() {
        model().set_current(kestruneplayer::playback::RowRef{model().tabs[0].playlist.id, rows[0], a});
    }
};

TEST(RemoteCommands, RefusalsLeaveEverythingAsItWas) {
    RemoteWorld w;
    struct Case {
        json body;
        std::uint16_t status;
        std::string error;
    };
    // All cases run against one world in which nothing plays, so the refusals that speak of a
    // missing track depend on no case before them having started one. A label's key and an unknown
    // key both count as no such track, while a key of the wrong type or below 0 is a malformed
    // request.
    const Case cases[] = {
        {json::object(), 400, "unknown command "},
        {json(1), 400, "unknown command "},
        {json{{"cmd", 5}}, 400, "unknown command "},
        {json{{"cmd", ""}}, 400, "unknown command "},
        {json{{"cmd", "dance"}}, 400, "unknown command dance"},
        {json{{"cmd", "seek"}, {"secs", 3}}, 400, "seek needs secs and a track"},  // no track yet
        {json{{"cmd", "jump_size"}, {"beats", 128}}, 400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"},
        {json{{"cmd", "jump_size"}, {"beats", 0}}, 400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"},
        {json{{"cmd", "jump_size"}, {"beats", 3}}, 400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"},
        {json{{"cmd", "jump_size"}, {"beats", -4}}, 400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"},
        {json{{"cmd", "jump_size"}}, 400, "jump sizes are 1, 2, 4, 8, 16, 32 or 64 beats"},
        {json{{"cmd", "loop"}, {"beats", 0.75}}, 400, "unknown loop size"},
        {json{{"cmd", "loop"}, {"beats", 3}}, 400, "unknown loop size"},
        {json{{"cmd", "loop"}}, 400, "unknown loop size"},
        {json{{"cmd", "volume"}, {"db", "-3"}}, 400, "volume needs db"},
        {json{{"cmd", "cutoff"}}, 400, "cutoff needs a value from 0 to 1"},
        {json{{"cmd", "play"}, {"tab", 0}, {"key", 3.0}}, 400, "play needs tab and key"},
        {json{{"cmd", "play"}, {"tab", 0}, {"key", -1}}, 400, "play needs tab and key"},
        {json{{"cmd", "play"}, {"key", 1}}, 400, "play needs tab and key"},
        {json{{"cmd", "play"}, {"tab", 0}, {"key", w.label_row}}, 404, "no such track"},
        {json{{"cmd", "play"}, {"tab", 7}, {"key", w.rows[0]}}, 404, "no such track"},
        {json{{"cmd", "play"}, {"tab", 0}, {"key", 999u}}, 404, "no such track"},
        {json{{"cmd", "show_tab"}, {"tab", 1}}, 404, "no such tab"},
        {json{{"cmd", "show_tab"}}, 404, "no such tab"},
        {json{{"cmd", "bpm"}, {"factor", 2}}, 400, "bpm needs a track and factor 2 or 0.5"},
        {json{{"cmd", "reanalyze"}}, 400, "nothing is playing"},
        {json{{"cmd", "stem"}, {"index", 0}, {"mute", true}}, 400, "no such stem playing"},
        {json{{"cmd", "stems"}, {"on", true}}, 400, "this track has no stems"},
        {json{{"cmd", "scratch"}, {"touch", true}}, 400, "scratch needs a track"},
        {json{{"cmd", "scratch"}, {"by", 1}}, 400, "scratch needs a track"},
    };
    const auto settings = w.app->settings;
    // Cleared after the world is built, so that the flag can only have been set by one of the
    // refused commands.
    w.app->settings_changed = false;
    for (const Case& c : cases) w.cmd(c.body, c.status, c.error);
    EXPECT_EQ(w.app->settings, settings);
    EXPECT_FALSE(w.app->settings_changed);
    // The refused play commands must not have picked a row before they found the tab or key wrong.
    EXPECT_FALSE(w.model().current);
    // A release without a track goes on.
    w.cmd(json{{"cmd", "scratch"}, {"touch", false}});
}

TEST(RemoteCommands, CarriedOutAndAnsweredWithTheState) {
    RemoteWorld w;
    w.play_first();
    // The fraction is cut off before the size is looked up: 2.7 becomes 2, which is an allowed
    // size.
    auto s = w.cmd(json{{"cmd", "jump_size"}, {"beats", 2.7}});
    EXPECT_EQ(w.app->settings.ui.jump_beats, 2u);
    EXPECT_EQ(s["jump_beats"], 2);
    EXPECT_TRUE(w.app->settings_changed);
    w.app->settings_changed = false;
    w.cmd(json{{"cmd", "jump_size"}, {"beats", 2}});
    EXPECT_FALSE(w.app->settings_changed);  // already so

    // Out-of-range numbers are pulled to the nearest limit, not refused: -70 dB becomes -60 and a
    // cutoff of 1.5 becomes 1. Only a missing or wrongly typed value is an error.
    s = w.cmd(json{{"cmd", "volume"}, {"db", -70}});
    EXPECT_EQ(s["volume_db"], -60.0);
    s = w.cmd(json{{"cmd", "cutoff"}, {"value", 1.5}});
    EXPECT_EQ(s["filter"]["cutoff"], 1.0);
    // Read before the toggle, so the test holds whichever way the filter starts out.
    const bool on = w.app->master.filter.on;
    s = w.cmd(json{{"cmd", "filter_toggle"}});
    EXPECT_EQ(s["filter"]["on"], !on);

    // Both a long and a fractional loop size are accepted, unlike the 3 and 0.75 refused above.
    for (const double beats : {32.0, 0.125}) w.cmd(json{{"cmd", "loop"}, {"beats", beats}});
    // A jump needs no direction: a missing one and 0 are both answered with the state, like -1.
    for (const json& jump : {json{{"cmd", "jump"}}, json{{"cmd", "jump"}, {"dir", 0}}, json{{"cmd", "jump"}, {"dir", -1}}})
        w.cmd(jump);
    // With a track current, a time before its start is accepted; the same command without a track
    // is refused.
    w.cmd(json{{"cmd", "seek"}, {"secs", -5}});
    w.cmd(json{{"cmd", "loop_toggle"}});
    w.cmd(json{{"cmd", "stem"}, {"index", 9}}, 400, "no such stem playing");

    w.model().new_tab("Second");
    // Back to the first tab, so that it is the command and not new_tab that makes the second one
    // active. The index 1.9 is cut to 1, as with the jump size.
    w.model().active_tab = 0;
    s = w.cmd(json{{"cmd", "show_tab"}, {"tab", 1.9}});
    EXPECT_EQ(w.model().active_tab, 1u);
    EXPECT_EQ(s["active_tab"], 1);

    // The key names a row by its id, not its position: the label pushes this track to position 3,
    // yet rows[2] still finds it.
    s = w.cmd(json{{"cmd", "play"}, {"tab", 0}, {"key", w.rows[2]}});
    ASSERT_TRUE(w.model().current);
    EXPECT_EQ(w.model().current->track_id, w.c);
    EXPECT_EQ(s["track"]["row"], w.rows[2]);
}

TEST(RemoteCommands, TheStemsOfThePlayingTrack) {
    RemoteWorld w;
    w.play_first();
    // The stems member has three forms, checked in turn here: null when the track has no separated
    // set, an object with "on" false and an empty list when a set exists but is not playing, and
    // the full list once it is switched on.
    EXPECT_EQ(kestruneplayer::app::state_json(*w.app)["stems"], nullptr);
    w.cmd(json{{"cmd", "stems"}, {"on", true}}, 400, "this track has no stems");
    // Four stems of the track, separated before.
    kestruneplayer::stems::StemSet set;
    set.source = w.dir.path() / "a.mp3";
    for (const char* name : {"vocals", "drums", "bass", "other"}) {
        const auto file = w.dir.path() / (std::string("a (") + name + ").wav");
        // The files hold four bytes and no audio; only the names, flags and volumes are checked.
        std::ofstream(file) << "RIFF";
        set.stems.push_back({name, file});
    }
    // The set is filed under the key made from the source path, so this path has to be the one
    // track a was added with.
    w.app->stems->index[kestruneplayer::stems::index_key(set.source)] = set;
    json s = kestruneplayer::app::state_json(*w.app);
    EXPECT_EQ(s["stems"].dump(), json({{"on", false}, {"stems", json::array()}}).dump());
    w.cmd(json{{"cmd", "stem"}, {"index", 0}, {"mute", true}}, 400, "no such stem playing");
    // play_first left the player without a track, so it is told here that a is the one it plays
    // before the stems are switched on.
    w.app->player.current_track = w.a;
    s = w.cmd(json{{"cmd", "stems"}, {"on", true}});
    ASSERT_EQ(s["stems"]["on"], true) << s["stems"].dump();
    ASSERT_EQ(s["stems"]["stems"].size(), 4u);
    EXPECT_EQ(s["stems"]["stems"][0].dump(),
              json({{"kind", "vocals"}, {"mute", false}, {"name", "Vocals"}, {"solo", false}, {"volume", 1.0}}).dump());
    s = w.cmd(json{{"cmd", "stem"}, {"index", 1}, {"mute", true}, {"solo", true}, {"volume", 0.5}});
    EXPECT_EQ(s["stems"]["stems"][1]["mute"], true);
    EXPECT_EQ(s["stems"]["stems"][1]["solo"], true);
    EXPECT_EQ(s["stems"]["stems"][1]["volume"], 0.5);
    // The same flags again change nothing; members of the wrong type are left.
    s = w.cmd(json{{"cmd", "stem"}, {"index", 1.7}, {"mute", true}, {"solo", "yes"}});
    // Index 1.7 is cut to 1. "mute" sets the flag and does not flip it, so a second true leaves it
    // on, and the text "yes" is ignored, which keeps the solo set before.
    EXPECT_EQ(s["stems"]["stems"][1]["mute"], true);
    EXPECT_EQ(s["stems"]["stems"][1]["solo"], true);
    // Four stems have the indexes 0 to 3, so 4 is the first one past the end.
    w.cmd(json{{"cmd", "stem"}, {"index", 4}}, 400, "no such stem playing");
    w.cmd(json{{"cmd", "stem"}}, 400, "no such stem playing");
    s = w.cmd(json{{"cmd", "stems"}, {"on", false}});
    EXPECT_EQ(s["stems"]["on"], false);
}

TEST(RemoteCommands, ScratchHoldAndItsRelease) {
    using Clock = std::chrono::steady_clock;
    // The whole state of a hold: the time of the last sign of life from the finger, or empty when
    // nothing is held. scratch_events changes it in place and returns only what has to be passed
    // on.
    std::optional<Clock::time_point> held;
    const Clock::time_point t0{std::chrono::hours(2)};
    auto e = remote::scratch_events(held, true, 45.0, t0);
    // One message moves at most 30 either way: 45 becomes 30, and -45 below becomes -30.
    EXPECT_EQ(e.move, 30.0);
    EXPECT_EQ(e.touch, true);
    EXPECT_EQ(held, t0);
    e = remote::scratch_events(held, true, 0.0, t0 + 100ms);  // held already: no second touch
    EXPECT_FALSE(e.move);
    EXPECT_FALSE(e.touch);
    e = remote::scratch_events(held, std::nullopt, -45.0, t0 + 600ms);  // a keep-alive renews
    EXPECT_EQ(e.move, -30.0);
    EXPECT_EQ(held, t0 + 600ms);
    // A movement that is not a number is dropped, but the release in the same message still
    // counts.
    e = remote::scratch_events(held, false, std::nan(""), t0 + 700ms);
    EXPECT_EQ(e.touch, false);
    EXPECT_FALSE(e.move);
    EXPECT_FALSE(held);
    e = remote::scratch_events(held, false, std::nullopt, t0 + 800ms);  // nothing held: no release
    EXPECT_FALSE(e.touch);
    // A message with neither touch nor movement does not begin a hold.
    e = remote::scratch_events(held, std::nullopt, std::nullopt, t0);
    EXPECT_FALSE(held);

    // The pump lets a silent hold go after 1.5 s.
    RemoteWorld w;
    w.play_first();
    w.cmd(json{{"cmd", "scratch"}, {"touch", true}});
    ASSERT_TRUE(w.app->remote->scratch_held_since);
    // Exactly 1500 ms of silence still keeps the hold; one millisecond more lets it go. The clock
    // is moved by hand, so the limit is tested without waiting.
    w.clock->at += 1500ms;
    kestruneplayer::app::release_remote_scratch(*w.app);
    EXPECT_TRUE(w.app->remote->scratch_held_since);
    w.clock->at += 1ms;
    kestruneplayer::app::release_remote_scratch(*w.app);
    EXPECT_FALSE(w.app->remote->scratch_held_since);
}

TEST(RemoteState, GoldenBodies) {
    RemoteWorld w;
    // Camelot notation turns the key 21 of track a into the "8A" expected below.
    w.app->settings.ui.key_notation = ks_core::settings::KeyNotation::Camelot;
    json s = kestruneplayer::app::state_json(*w.app);
    EXPECT_EQ(s["track"], nullptr);
    EXPECT_EQ(s["position"], 0.0);
    EXPECT_EQ(s["stems"], nullptr);
    EXPECT_EQ(s["loop"], nullptr);
    w.play_first();
    // The position is reported only while the engine's track is the model's current one, so both
    // have to name a.
    w.app->player.engine_track = w.a;
    w.app->player.position = 12.5;
    w.app->player.duration = 200.0;
    w.app->player.running_loop = kestruneplayer::LoopSpan{10.0, 12.0};
    s = kestruneplayer::app::state_json(*w.app);
    json track = s["track"];
    // The texts are compared, not the values: json treats 120 and 120.0 as equal, but their texts
    // differ. Its objects keep their members sorted by name, so the order written here does not
    // matter.
    EXPECT_EQ(track.dump(), json({{"artist", ""}, {"bpm", 120.0}, {"duration", 200.0}, {"grid", true}, {"id", w.a},
                                  {"key", "8A"}, {"row", w.rows[0]}, {"tab", 0}, {"time_sig", "4/4"},
                                  {"title", "Alpha"}})
                                .dump());
    EXPECT_EQ(s["position"], 12.5);
    EXPECT_EQ(s["loop"], json::array({10.0, 12.0}));
    std::vector<std::string> keys;
    // The full list of names, so that a member added to the state or dropped from it shows up
    // here.
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active_tab", "filter", "jump_beats", "loop", "playing", "position",
                                              "stems", "tabs_rev", "theme", "track", "volume_db"}));
    // The engine's report of another track is not this one's position.
    w.app->player.engine_track = w.b;
    EXPECT_EQ(kestruneplayer::app::state_json(*w.app)["position"], 0.0);

    // The count is 3 although the tab has four rows: the label is left out.
    EXPECT_EQ(kestruneplayer::app::tabs_json(*w.app).dump(),
              json::array({json{{"count", 3}, {"index", 0}, {"name", w.model().tabs[0].playlist.name}}}).dump());
    const json rows = kestruneplayer::app::tab_rows_json(*w.app, 0)["rows"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].dump(), json({{"artist", ""}, {"bpm", 120.0}, {"key", w.rows[0]}, {"key_name", "8A"}, {"n", 1},
                                    {"playable", true}, {"time", nullptr}, {"title", "Alpha"}})
                                  .dump());
    EXPECT_EQ(rows[1].dump(), json({{"divider", "Side B"}, {"key", w.label_row}}).dump());
    EXPECT_EQ(rows[2]["n"], 2);
    EXPECT_EQ(rows[2]["title"], "b");  // the file name without its extension
    EXPECT_EQ(rows[3]["n"], 3);
    EXPECT_EQ(rows[3]["title"], "Gamma <img src=x onerror=alert(1)>");
    EXPECT_EQ(std::get<remote::reply::Error>(answer_request(*w.app, remote::request::Tab{1})).message, "no such tab");
}

TEST(RemoteState, ThemeAndPad) {
    kestruneplayer::ui::theme::Palette p;
    p.dark = false;
    p.bg = ks_platform::gui::Colour::hex(0x101112);
    p.accent = ks_platform::gui::Colour::hex(0xf5a524);
    json t = kestruneplayer::app::theme_json(p);
    // The text colour on the accent follows how bright the accent is: near-black on the light
    // orange, white on the dark blue below.
    EXPECT_EQ(t["on_accent"], "#111111");
    EXPECT_EQ(t["bg"], "#101112");
    EXPECT_EQ(t["dark"], false);
    p.accent = ks_platform::gui::Colour::hex(0x3050c0);
    EXPECT_EQ(kestruneplayer::app::theme_json(p)["on_accent"], "#ffffff");

    RemoteWorld w;
    json pad = kestruneplayer::app::pad_json(*w.app);
    // With no pages in the settings a built-in layout of two pages is sent.
    ASSERT_EQ(pad["layout"].size(), 2u);
    EXPECT_EQ(pad["layout"][0]["name"], "Pads");
    EXPECT_EQ(pad["layout"][0]["controls"][0].dump(),
              json({{"channel", 0}, {"kind", "pad"}, {"label", ""}, {"number", 36}}).dump());
    EXPECT_EQ(pad["layout"][1]["controls"][0]["kind"], "knob");
    EXPECT_EQ(pad["values"], json::array());
    ks_core::settings::PadPage own{"Mine", 2, {{ks_core::settings::PadKind::Encoder, "Jog", 3, 9}}};
    w.app->settings.midi.pad = {own};
    pad = kestruneplayer::app::pad_json(*w.app);
    // Pages from the settings replace the built-in ones; they are not added to them.
    ASSERT_EQ(pad["layout"].size(), 1u);
    EXPECT_EQ(pad["layout"][0].dump(),
              json({{"cols", 2}, {"controls", json::array({json({{"channel", 3}, {"kind", "encoder"}, {"label", "Jog"},
                                                                 {"number", 9}})})},
                    {"name", "Mine"}})
                  .dump());
}

TEST(RemoteState, TabsRevFollowsRenamesAndRows) {
    RemoteWorld w;
    const std::string first = kestruneplayer::app::tabs_rev(*w.app);
    EXPECT_EQ(kestruneplayer::app::tabs_rev(*w.app), first);
    // The name is written straight into the model with no call to announce it, so the hash has to
    // be worked out from the names themselves.
    w.model().tabs[0].playlist.name = "Renamed";
    const std::string renamed = kestruneplayer::app::tabs_rev(*w.app);
    EXPECT_NE(renamed, first);
    // Rows reordered in place through the tab model.
    auto& entries = w.model().tabs[0].playlist.entries;
    // Swaps tracks a and b. The number of rows stays the same, so the hash must depend on their
    // order; rows_changed tells the model about the edit made behind its back.
    std::swap(entries[0], entries[2]);
    w.model().rows_changed(0);
    const std::string moved = kestruneplayer::app::tabs_rev(*w.app);
    EXPECT_NE(moved, renamed);
    w.app->track_map.set_time_sig(w.a, ks_core::TimeSig{3, 4});
    EXPECT_NE(kestruneplayer::app::tabs_rev(*w.app), moved);
    EXPECT_EQ(kestruneplayer::app::state_json(*w.app)["tabs_rev"], kestruneplayer::app::tabs_rev(*w.app));
}

TEST(RemotePads, EventsReachTheDispatchAsThePhone) {
    RemoteWorld w;
    using namespace ks_core::settings;
    // A mapping learnt on the phone's device: CC 1 on channel 2 sets the volume.
    MidiMapping m;
    // A mapping belongs to one device, so the events must arrive under the phone's port name to
    // match it. The channel is counted from 0 here: 1 is channel 2.
    m.port = std::string(ks_control::midi_out::PHONE_PORT);
    m.channel = 1;
    m.control.number = 1;
    m.control.kind = MidiControlKind::Cc;
    m.target.kind = MidiTargetKind::Volume;
    w.app->settings.midi.mappings.push_back(m);
    // 17 & 15 = channel 1, 200 & 127 = 72: the volume at 72/127 of its range.
    auto reply = answer_request(*w.app, remote::request::PadEvents{json::parse(R"({"events":[{"c": 17, "n": 1, "v": 200}]})")});
    ASSERT_TRUE(std::holds_alternative<remote::reply::Json>(reply));
    // 60 * 72 / 127 - 60 is about -25.98 dB.
    EXPECT_NEAR(w.app->master.volume_db, 60.0f * 72.0f / 127.0f - 60.0f, 0.01f);
    // Skipped: a value below 0 or not whole; a note flag that is not a bool
    // makes a control change.
    reply = answer_request(*w.app, remote::request::PadEvents{json::parse(R"({"events":[
        {"c": 1, "n": 1, "v": -1}, {"c": 1, "n": 1, "v": 1.5}, {"c": 1, "n": 1, "note": 1, "v": 127}, "x"]})")});
    // The third event sets this: as a control change with value 127 it gives 60 * 127 / 127 - 60 =
    // 0 dB.
    EXPECT_NEAR(w.app->master.volume_db, 0.0f, 0.01f);
    // Not a list: no events, still the pad object.
    reply = answer_request(*w.app, remote::request::PadEvents{json(5)});
    EXPECT_TRUE(std::get<remote::reply::Json>(reply).value.contains("layout"));
}

TEST(RemoteStart, ABusyPortThenItsRelease) {
    remote::RemoteSide side;
    // Take a free port, and hold it.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the system picks a free one; getsockname then tells which, in
    // network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    socklen_t size = sizeof a;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &size);
    ks_core::settings::RemoteSettings s;
    s.enabled = true;
    s.key = ks_core::settings::SecretString("abc");
    s.port = ntohs(a.sin_port);
    const remote::Clock::time_point t0{std::chrono::hours(5)};
    // The time is passed in, so the waits between attempts are tested without sleeping.
    remote::start_server(side, s, {}, t0, false);
    EXPECT_FALSE(side.server);
    ASSERT_TRUE(side.status);
    EXPECT_EQ(*side.status, "Port " + std::to_string(s.port) +
                                " is in use by another program; trying again. Or choose another port.");
    EXPECT_FALSE(remote::phone_address(side, t0));
    ::close(other);
    // After a failed start the next attempt waits a full 5 s: 4.9 s is too early, exactly 5 s is
    // enough. Success also clears the status text.
    remote::start_server(side, s, {}, t0 + 4900ms, false);  // not yet
    EXPECT_FALSE(side.server);
    remote::start_server(side, s, {}, t0 + 5s, false);
    ASSERT_TRUE(side.server);
    EXPECT_FALSE(side.status);
    EXPECT_EQ(side.bound_port, s.port);
    // Switched off: stopped, and no address.
    s.enabled = false;
    remote::start_server(side, s, {}, t0 + 6s, false);
    EXPECT_FALSE(side.server);
    EXPECT_FALSE(remote::phone_address(side, t0 + 6s));
}

TEST(RemoteStart, PortZeroLoopbackAndTheAddress) {
    remote::RemoteSide side;
    // A fixed answer in place of looking up the machine's own address, so the expected link does
    // not depend on the network the test runs on.
    side.probe = [] { return std::optional<in_addr_t>(inet_addr("192.168.0.5")); };
    ks_core::settings::RemoteSettings s;
    s.enabled = true;
    s.key = ks_core::settings::SecretString("k3y");
    s.port = 0;
    const remote::Clock::time_point t0{std::chrono::hours(5)};
    remote::start_server(side, s, {}, t0, true);  // KS_REMOTE_LOOPBACK
    ASSERT_TRUE(side.server);
    ASSERT_NE(side.bound_port, 0);
    // Port 0 lets the system choose, so the link must carry bound_port and not the port in the
    // settings. The loopback argument limits where the server listens but leaves the address in
    // the link alone; the loopback_only setting further down changes both.
    EXPECT_EQ(remote::phone_address(side, t0), "http://192.168.0.5:" + std::to_string(side.bound_port) + "/?k=k3y");
    // Only loopback answers.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(side.bound_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(probe);
    // The address probe is kept for 10 s.
    int probes = 0;
    side.probe = [&probes] {
        ++probes;
        return std::optional<in_addr_t>();
    };
    // The address found at t0 is still in the cache and would hide the new probe. Finding no
    // address is cached as well: the count stays at 1 after exactly 10 s and rises one millisecond
    // later.
    side.address_cache.reset();
    EXPECT_EQ(remote::phone_address(side, t0), "http://localhost:" + std::to_string(side.bound_port) + "/?k=k3y");
    remote::phone_address(side, t0 + 10s);
    EXPECT_EQ(probes, 1);
    remote::phone_address(side, t0 + 10001ms);
    EXPECT_EQ(probes, 2);
    // "This computer only" restarts at once and names localhost.
    const auto old_port = side.bound_port;
    s.loopback_only = true;
    // Asks for the very port the running server holds, so the restart works only if the old server
    // lets go of it first. The 5 s wait follows failed starts only and does not delay this one.
    s.port = old_port;
    remote::start_server(side, s, {}, t0 + 1s, false);
    ASSERT_TRUE(side.server);
    EXPECT_TRUE(side.server->loopback_only);
    EXPECT_EQ(remote::phone_address(side, t0 + 1s), "http://localhost:" + std::to_string(old_port) + "/?k=k3y");
    // A new key stops the server and starts one with it at once; the same
    // settings again leave the running one alone.
    const auto stop_before = side.server->stop;  // held here: a new server has another
    remote::start_server(side, s, {}, t0 + 2s, false);
    // Each server has its own stop flag, so comparing the pointers tells whether the same server
    // is still running.
    EXPECT_EQ(side.server->stop, stop_before);
    s.key = ks_core::settings::SecretString("n3w");
    remote::start_server(side, s, {}, t0 + 2s, false);
    ASSERT_TRUE(side.server);
    EXPECT_EQ(side.server->key, "n3w");
    EXPECT_NE(side.server->stop, stop_before);
    EXPECT_TRUE(stop_before->load()) << "the old one was told to stop";
    EXPECT_EQ(remote::phone_address(side, t0 + 2s), "http://localhost:" + std::to_string(old_port) + "/?k=n3w");
}

TEST(RemoteStart, AThreadThatCannotStartIsAFailedStart) {
    remote::RemoteSide side;
    // Makes the thread's start fail on demand. The result must look like a busy port: no server, a
    // status text, no address and the same 5 s wait, even once the cause is gone.
    side.refuse_thread = true;
    ks_core::settings::RemoteSettings s;
    s.enabled = true;
    s.key = ks_core::settings::SecretString("k3y");
    s.port = 0;
    const remote::Clock::time_point t0{std::chrono::hours(5)};
    remote::start_server(side, s, {}, t0, true);
    EXPECT_FALSE(side.server);
    EXPECT_TRUE(side.status);
    EXPECT_FALSE(remote::phone_address(side, t0));
    side.refuse_thread = false;
    remote::start_server(side, s, {}, t0 + 1s, true);
    EXPECT_FALSE(side.server);  // tried again only after 5 s
    remote::start_server(side, s, {}, t0 + 5s, true);
    EXPECT_TRUE(side.server);
}

TEST(RemoteQr, ModuleSizes) {
    // The size is rounded down to whole points: 176 / 31 is about 5.7, so 5.
    EXPECT_EQ(remote::qr_module_size(25, 176.0f), 5.0f);  // 31 modules with the margin: a 155-point square
    // 40 / 31 would round down to 1, but 2 is the least, so the square takes 62 points and is
    // larger than the space asked for.
    EXPECT_EQ(remote::qr_module_size(25, 40.0f), 2.0f);
    const auto code = remote::encode_qr("http://192.168.0.5:41414/?k=ABC");
    ASSERT_TRUE(code);
    // A QR code of version v has 17 + 4v modules a side, here 17 + 12 = 29.
    EXPECT_EQ(code->size, 29);  // version 3
    // Even the largest QR code holds fewer than 3000 bytes, so this gives no code.
    EXPECT_FALSE(remote::encode_qr(std::string(8000, 'x')));
}

TEST(RemoteQr, QrRenderReadsBackWithZbarimg) {
    if (std::system("command -v zbarimg > /dev/null") != 0) GTEST_SKIP() << "zbarimg is not installed";
    ks_test::TempDir dir("ks-qr");
    const auto program = ks_test::binary_dir().parent_path() / "qr_render";
    const std::string text = "http://192.168.0.5:41414/?k=ABC";
    const auto png = dir.path() / "out.png";
    const auto out = dir.path() / "read.txt";
    // The single quotes keep the shell from treating the "?" in the link as a file pattern.
    ASSERT_EQ(std::system(("'" + program.string() + "' '" + text + "' '" + png.string() + "'").c_str()), 0);
    // --raw prints the decoded text alone, without the name of the code type in front, so the line
    // can be compared directly.
    ASSERT_EQ(std::system(("zbarimg --raw -q '" + png.string() + "' > '" + out.string() + "' 2>/dev/null").c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, text);
}

}  // namespace
