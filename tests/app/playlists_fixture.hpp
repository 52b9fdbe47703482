/*
 * Builds a complete Playlists object on fakes, so that a test can call it and then compare what it
 * asked for as plain text. PlaylistWorld owns the parts and hands them to Playlists;
 * PlaylistFixture makes a new world for each test. Requests to the engine, the row store and the
 * neighbours are appended to lists and mostly have no further effect, so a test sets up the
 * resulting state itself. Background imports wait in a list until the test calls answer_pastes,
 * and time moves only when the test moves it.
 */
#pragma once
// The playlist side without a window: an in-memory library, a track map,
// settings, and recording stand-ins for the engine, the notices, the
// persistence writer, the clocks and the neighbouring subsystems.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/playback/pasted_paths.hpp"
#include "app/playback/playlists.hpp"
#include "core/analysis.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine.hpp"
#include "fake_writer.hpp"
#include "library/db/add_paths.hpp"
#include "library/db/db.hpp"

namespace ks_test::playlists {

using kestruneplayer::playback::Notice;
using kestruneplayer::playback::Playlists;
using kestruneplayer::playback::RowRef;
using ks_engine::engine::EngineCommand;
using ks_library::EntryData;
using ks_library::Track;

// Every command as a short line: "Play 1 0.000 /m/a.mp3 #7", "Next /m/b.mp3 #8",
// "Gain -6.00 #7", "StopAtEnd 1", "Seek 0.000", "SeekBy 35.000"...
inline std::string describe(const EngineCommand& c) {
    using E = EngineCommand;
    // The return type is spelled out because std::visit needs the same one for every alternative,
    // and some branches return a literal while others return a formatted string.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // With if constexpr a branch is compiled only for its own command, so it may read
            // fields the others lack. Numbers are rounded to fixed places: two seeks less than a
            // millisecond apart can give the same line. Some lines leave values out, as "Output"
            // does, and a kind without a branch becomes "other", so a test that must tell it apart
            // needs a new branch here.
            if constexpr (std::is_same_v<T, E::Play>)
                return fmt::format("Play {} {:.3f} {} #{}", v.play, v.start, v.path.string(), v.id);
            else if constexpr (std::is_same_v<T, E::Next>)
                return fmt::format("Next {} #{}", v.path ? v.path->string() : "-", v.id);
            else if constexpr (std::is_same_v<T, E::SourceGain>)
                return fmt::format("Gain {:.2f} #{}", v.db, v.id);
            else if constexpr (std::is_same_v<T, E::StopAtEnd>)
                return fmt::format("StopAtEnd {}", v.flag);
            else if constexpr (std::is_same_v<T, E::TogglePlay>)
                return "Toggle";
            else if constexpr (std::is_same_v<T, E::Seek>)
                return fmt::format("Seek {:.3f}", v.seconds);
            else if constexpr (std::is_same_v<T, E::SeekBy>)
                return fmt::format("SeekBy {:.3f}", v.seconds);
            else if constexpr (std::is_same_v<T, E::MasterVolume>)
                return fmt::format("MasterVolume {:.1f}", v.db);
            else if constexpr (std::is_same_v<T, E::PreviewStop>)
                return "PreviewStop";
            else if constexpr (std::is_same_v<T, E::Filter>)
                return fmt::format("Filter on={} kind={} steep={}", v.on, static_cast<int>(v.kind),
                                   v.steep);
            else if constexpr (std::is_same_v<T, E::Equalizer>)
                return fmt::format("Equalizer on={}", v.on);
            else if constexpr (std::is_same_v<T, E::Dynamics>)
                return fmt::format("Dynamics comp={} {:.1f} dB {:.1f}:1 +{:.1f} dB attack {:.1f} "
                                   "limit={} {:.1f} dB",
                                   v.comp_on, v.threshold_db, v.ratio, v.makeup_db, v.attack_ms,
                                   v.limit_on, v.ceiling_db);
            else if constexpr (std::is_same_v<T, E::Output>)
                return "Output";
            else if constexpr (std::is_same_v<T, E::MoveLoop>)
                return fmt::format("MoveLoop {:.3f}", v.delta);
            else if constexpr (std::is_same_v<T, E::SetLoop>)
                return fmt::format("SetLoop {:.3f} {:.3f}", v.start, v.end);
            else if constexpr (std::is_same_v<T, E::LoopFromPlayhead>)
                return fmt::format("LoopFromPlayhead {:.3f}", v.length);
            else if constexpr (std::is_same_v<T, E::RadioVolume>)
                return fmt::format("RadioVolume {:.1f}", v.db);
            else if constexpr (std::is_same_v<T, E::Level>)
                return fmt::format("Level {:.1f}", v.db);
            else if constexpr (std::is_same_v<T, E::Headphones>)
                return fmt::format("Headphones {:.1f} {:.2f}", v.db, v.cue_mix);
            else if constexpr (std::is_same_v<T, E::Pause>)
                return "Pause";
            else if constexpr (std::is_same_v<T, E::Resume>)
                return "Resume";
            else
                return "other";
        },
        c.value);
}

class FakeEngine final : public kestruneplayer::playback::EnginePort {
  public:
    // The command is turned into text at once and then dropped, so what the text leaves out cannot
    // be checked later.
    void send(EngineCommand command) override { sent.push_back(describe(command)); }
    // The commands sent since the last call.
    std::vector<std::string> take() { return std::exchange(sent, {}); }
    // Reading this directly leaves the lines in place for the next check, while take() empties it.
    std::vector<std::string> sent;
};

class FakeRowStore final : public kestruneplayer::playback::RowStore {
  public:
    // Each call adds an entry, so a playlist stored twice is listed twice, the newest last. The
    // notes of all calls go into one list and are not tied to a playlist id.
    void store_rows(std::int64_t id, std::vector<EntryData> rows_of,
                    std::vector<std::string> done_notes) override {
        rows.emplace_back(id, std::move(rows_of));
        notes.insert(notes.end(), done_notes.begin(), done_notes.end());
    }
    // A key stored again is added again rather than replaced; the last pair with that key is the
    // current value.
    void store_value(std::string key, std::string value) override {
        values.emplace_back(key, value);
    }
    std::vector<std::pair<std::int64_t, std::vector<EntryData>>> rows;
    std::vector<std::string> notes;  // the import notes the rows finished
    std::vector<std::pair<std::string, std::string>> values;
};

// Time stands still between calls. The two clocks are separate fields, so a test that moves one on
// and needs the other to agree must move both.
class FakeClock final : public kestruneplayer::playback::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return at; }
    std::int64_t wall_nanos() override { return wall; }
    // Starts an hour after the clock's zero point, so it differs from a default time_point and
    // leaves room to step back.
    std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
    std::int64_t wall = 1'700'000'000'000'000'000;
};

// Records what the playlist side asks of the other subsystems.
class FakeNeighbours final : public kestruneplayer::playback::Neighbours {
  public:
    bool listening_to_radio() const override { return radio; }
    // Clears the flag as well, so listening_to_radio answers false from then on. The call is
    // recorded even if the radio was already off.
    void stop_radio() override {
        radio = false;
        calls.push_back("stop_radio");
    }
    void forget_cue_point() override { calls.push_back("forget_cue"); }
    void set_rating(const std::vector<std::int64_t>& tracks,
                    std::optional<std::uint8_t> stars) override {
        // std::to_string prints the small integer as a number, not as a character: tracks 1 and 2
        // with 5 stars give "rating 1,2 5", and no stars give "rating 1,2 none". The track map is
        // not touched, so the tracks keep their old rating.
        calls.push_back(fmt::format("rating {} {}", fmt::join(tracks, ","),
                                    stars ? std::to_string(*stars) : "none"));
    }
    void set_intensity(const std::vector<std::int64_t>& tracks,
                       std::optional<std::int8_t> level) override {
        calls.push_back(fmt::format("intensity {} {}", fmt::join(tracks, ","),
                                    level ? std::to_string(*level) : "none"));
    }
    void cue_on_headphones(std::int64_t track) override {
        calls.push_back(fmt::format("cue {}", track));
    }
    // Holds just the latest text and leaves no line in calls.
    void set_clipboard(const std::string& text) override { clipboard = text; }
    void read_tags(
        const std::vector<std::pair<std::int64_t, std::filesystem::path>>& tracks) override {
        // One line for each track, without its path, so an empty list leaves no trace. analyse
        // differs: it writes a single line for the whole list, even an empty one.
        for (const auto& [id, path] : tracks) calls.push_back(fmt::format("read_tags {}", id));
    }
    void read_again(std::int64_t track, const std::filesystem::path&) override {
        calls.push_back(fmt::format("read_again {}", track));
    }
    void analyse(const std::vector<std::int64_t>& tracks) override {
        calls.push_back(fmt::format("analyse {}", fmt::join(tracks, ",")));
    }
    // Jobs are kept whole instead of as text, so a test can check them field by field.
    void write_tag_field(kestruneplayer::playback::TagFieldJob job) override {
        tag_jobs.push_back(std::move(job));
    }
    void beat_loop(double beats) override { calls.push_back(fmt::format("beat_loop {}", beats)); }
    void time_loop(double ms) override { calls.push_back(fmt::format("time_loop {}", ms)); }
    void toggle_loop() override { calls.push_back("toggle_loop"); }
    void resize_loop(double factor) override {
        calls.push_back(fmt::format("resize_loop {}", factor));
    }
    void loop_in() override { calls.push_back("loop_in"); }
    void loop_out() override { calls.push_back("loop_out"); }
    void export_loop() override { calls.push_back("export_loop"); }
    void remember_loop(double start, double end) override {
        calls.push_back(fmt::format("remember_loop {} {}", start, end));
    }
    void tap_tempo() override { calls.push_back("tap"); }
    void share_file(const std::filesystem::path& path, bool share) override {
        calls.push_back(fmt::format("{} {}", share ? "share" : "unshare", path.string()));
    }
    void open_settings() override { calls.push_back("settings"); }
    void show_help() override { calls.push_back("help"); }
    bool dj_mode() const override { return dj; }
    // The answer stays 2 whatever has been loaded, so a load into the first free deck is recorded
    // as "deck 2" and the track id.
    std::optional<std::size_t> first_free_deck() override { return std::size_t{2}; }
    void load_into_deck(std::size_t deck, std::int64_t track) override {
        calls.push_back(fmt::format("deck {} {}", deck, track));
    }
    // The same map is given for every track, or null while none is set. The pointer leads into the
    // member below, so it must not be used after a test resets that member.
    const ks_core::analysis::TempoMap* player_tempo_map(std::int64_t) const override {
        return tempo_map ? &*tempo_map : nullptr;
    }
    // Nothing is imported here. The batches wait in the list, in the order they came, until
    // answer_pastes takes them.
    void add_files(std::vector<kestruneplayer::jobs::AddFilesJob> batches) override {
        for (auto& batch : batches) added.push_back(std::move(batch));
    }
    // Leaves no record, so a test cannot tell from this class whether it was called.
    void drop_player_stems() override {}
    void refresh_stem_tools() override { later_calls.push_back("refresh_stem_tools"); }
    void open_stems_window() override { later_calls.push_back("stems_window"); }
    void queue_stem_jobs(const std::vector<std::int64_t>& tracks) override {
        later_calls.push_back(fmt::format("stem_jobs {}", fmt::join(tracks, ",")));
    }
    void convert_stems_to_midi(const std::vector<std::int64_t>& tracks) override {
        later_calls.push_back(fmt::format("stems_to_midi {}", fmt::join(tracks, ",")));
    }
    void play_current_stems() override { later_calls.push_back("play_stems"); }
    void queue_tag_write(std::int64_t track, bool forced) override {
        later_calls.push_back(fmt::format("tag_write {} {}", track, forced));
    }
    void reveal_in_file_manager(const std::filesystem::path& path) override {
        later_calls.push_back(fmt::format("reveal {}", path.string()));
    }
    // The decks stay empty even after load_into_deck, which only writes its line.
    std::array<std::optional<std::int64_t>, 4> deck_tracks() const override { return {}; }
    void set_deck_gain(std::size_t deck, float factor) override {
        later_calls.push_back(fmt::format("deck_gain {} {}", deck, factor));
    }
    void choose_midi_file(std::int64_t track) override {
        later_calls.push_back(fmt::format("midi_file {}", track));
    }

    bool radio = false;
    bool dj = false;
    std::optional<ks_core::analysis::TempoMap> tempo_map;
    std::string clipboard;
    std::vector<std::string> calls;
    // What the stem, tag-writing, file-manager, deck-gain and MIDI-file
    // hooks were asked, apart from the calls above.
    std::vector<std::string> later_calls;
    std::vector<kestruneplayer::playback::TagFieldJob> tag_jobs;
    // The batches handed to the background jobs.
    std::vector<kestruneplayer::jobs::AddFilesJob> added;
};

// Throws rather than using ASSERT, which works only in functions that return void. It runs while
// the fixture is being built, and googletest reports the exception as a failure of that test.
inline ks_library::db::Library memory_library() {
    auto lib = ks_library::db::Library::open_in_memory();
    if (!lib) throw std::runtime_error(lib.error().display());
    // The library is part of the result object, not a local of its own, so it would be copied
    // without the explicit move.
    return std::move(*lib);
}

// Members are built in the order they are declared and destroyed in reverse. The library therefore
// has to stand before the writer, and everything passed to p before p.
struct PlaylistWorld {
    ks_library::db::Library library = memory_library();
    ks_library::TrackMap tracks;
    kestruneplayer::playback::TempoRanges tempo_ranges;
    ks_core::settings::Settings settings;
    bool settings_changed = false;
    FakeEngine engine;
    kestruneplayer::playback::NoticeList notices;
    FakeRowStore store;
    FakeClock clock;
    FakeNeighbours neighbours;
    kestruneplayer::PlayerState player;
    ks_test::FakeWriter writer{library};
    kestruneplayer::writes::TrackWrites track_writes;
    // The inner braces make one argument out of all the parts, matched by position, so their order
    // must follow that of the type Playlists takes.
    Playlists p{{library, tracks, tempo_ranges, settings, settings_changed, engine, notices, store,
                 clock, neighbours, player, writer, track_writes}};

    // A loaded track "/m/t{id}.mp3" (readable) with the given title.
    static Track track(std::int64_t id, std::optional<std::string> title = std::nullopt) {
        // Being static, this needs no world: a test can take the track, change its fields and pass
        // it to set_track. Without a title the field stays unset, which is not the same as an
        // empty one.
        Track t;
        t.id = id;
        t.path = fmt::format("/m/t{}.mp3", id);
        t.meta.title = std::move(title);
        t.meta_state = 1;
        return t;
    }
    // The track goes into the map alone and the library gets no row for it, so code that reads the
    // database will not find it.
    void add_track(std::int64_t id, std::optional<std::string> title = std::nullopt) {
        tracks.insert(track(id, std::move(title)));
    }
    void set_track(Track t) { tracks.insert(std::move(t)); }

    // A tab made through new_tab holding these contents; its index.
    std::size_t make_tab(const std::string& name, std::vector<EntryData> rows = {}) {
        const auto index = p.new_tab(name);
        EXPECT_TRUE(index);
        // The rows go straight into the tab's playlist and not through a method of p, so this
        // insert itself stores no rows.
        p.tabs[*index].playlist.insert_entries(0, std::move(rows));
        // A position in p.tabs, not a playlist id: once an earlier tab is closed or moved, it
        // names a different tab.
        return *index;
    }
    // Order and repeats are kept, so {1, 1} gives two rows of the same track.
    static std::vector<EntryData> tracks_of(std::initializer_list<std::int64_t> ids) {
        std::vector<EntryData> out;
        for (auto id : ids) out.push_back(EntryData::track(id));
        return out;
    }
    // Follows the playlist's own order, labels included, not the order the view shows after a
    // search or sort.
    std::vector<std::uint64_t> row_ids(std::size_t tab) const {
        std::vector<std::uint64_t> out;
        for (const auto& e : p.tabs[tab].playlist.entries) out.push_back(e.row_id);
        return out;
    }
    // Answers the pasted files handed to the background jobs as the jobs
    // thread and the application do: the files are added to the library,
    // then pasted where the paste was.
    void answer_pastes() {
        // The batches are taken out before any is answered, so each is answered once and one added
        // meanwhile waits for the next call. A moved-from vector has no promised contents, hence
        // the clear.
        auto batches = std::move(neighbours.added);
        neighbours.added.clear();
        for (auto& batch : batches) {
            EXPECT_EQ(batch.target.use, kestruneplayer::jobs::ImportTarget::Use::Paste);
            kestruneplayer::playback::keep_pasted_files(batch.paths);
            // finish_add_files turns the library's result into the track ids that are pasted
            // below.
            const auto ids = p.finish_add_files(ks_library::add_paths_to_library(library, batch.paths));
            // The tab is looked up by playlist id only now, since it may have moved or closed
            // after the paste was asked for. If it is gone, the files stay in the library and
            // nothing is pasted.
            if (const auto index = p.tab_of(batch.target.playlist_id))
                p.paste_tracks(*index, batch.target.position, ids);
        }
    }
    std::vector<std::string> notice_texts() const {
        std::vector<std::string> out;
        // Errors get a prefix, so a test tells "error: x" from a plain notice "x". The list is not
        // emptied, so a later call returns the earlier notices again.
        for (const auto& n : notices.notices) out.push_back((n.error ? "error: " : "") + n.text);
        return out;
    }
};

// The world is a base class, so a TEST_F body uses its members by their bare names. As a struct of
// its own it can also be built without the fixture.
struct PlaylistFixture : ::testing::Test, PlaylistWorld {};

}  // namespace ks_test::playlists
