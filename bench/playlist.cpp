// Playlist speed over 100,000 tracks: the search filter with a two-word
// search and a sort by artist (goal under 20 ms), the sort alone, and the
// play order of a shuffled tab (goal under 10 ms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/playback/playlists.hpp"
#include "app/tabs/sort.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine.hpp"
#include "library/db/db.hpp"

namespace {

using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;
using kestruneplayer::tabs::ViewSpec;
using ks_library::EntryData;

// Track ids run from 1 to N in row order, so the row at position 0 holds track 1 and the last row
// holds track 100,000.
constexpr int N = 100'000;

// "Deep House" must stay in this list: the searches for "deep house" find those words in no other
// generated text, neither in WORDS nor in the paths or the comment field.
const char* const GENRES[] = {"Deep House", "Techno", "Drum and Bass", "Ambient", "Disco",
                              "Hip Hop",    "Jazz",   "Soul",          "Trance",  "Breaks"};
// Each word has to start with a lowercase ASCII letter, since cap() shifts the first character by
// plain arithmetic.
const char* const WORDS[] = {"night", "river",  "blue", "light", "summer", "dance", "heart",
                             "city",  "dream",  "fire", "rain",  "gold",   "wave",  "star",
                             "moon",  "shadow", "echo", "road",  "sky",    "storm"};

// One library for all the benchmarks here: a track map and a playlist with one row per track, the
// rows naming the tracks by id.
struct Library100k {
    ks_library::TrackMap tracks;
    ks_library::playlist::Playlist playlist;

    Library100k() {
        // The fixed seed gives the same tracks on every run of a build, which keeps timings
        // comparable. All fields draw from this one generator in turn, so adding, removing or
        // moving a draw changes every track after it.
        std::mt19937 rng(1234);
        auto word = [&] { return std::string(WORDS[rng() % std::size(WORDS)]); };
        // Takes its string by value and needs at least one character: for "night", 'n' - 'a' + 'A'
        // gives 'N'.
        auto cap = [](std::string s) {
            s[0] = static_cast<char>(s[0] - 'a' + 'A');
            return s;
        };
        tracks.reserve(N);
        std::vector<EntryData> rows;
        rows.reserve(N);
        for (int i = 0; i < N; ++i) {
            ks_library::Track t;
            t.id = i + 1;
            // There are 20 × 20 × 100 = 40,000 possible names for 100,000 tracks, so many tracks
            // share an artist and the sort by artist has to deal with equal keys.
            const std::string artist =
                cap(word()) + " " + cap(word()) + " " + std::to_string(rng() % 100);
            const std::string album = cap(word()) + " " + cap(word());
            const std::string title = cap(word()) + " " + word() + " " + word();
            t.meta.artist = artist;
            t.meta.album = album;
            t.meta.title = title;
            // Ten genres drawn evenly put about 10,000 tracks in each, which is roughly how many
            // carry the searched genre.
            t.meta.genre = GENRES[rng() % std::size(GENRES)];
            // Years run from 1970 to 2019.
            t.meta.year = static_cast<std::uint16_t>(1970 + rng() % 50);
            t.meta.comment = "ripped from CD";
            // The file number cycles from 1 to 20: i = 0 gives 1, i = 19 gives 20 and i = 20 gives
            // 1 again.
            t.path = "/music/" + artist + "/" + album + "/" + std::to_string(i % 20 + 1) + " " +
                     title + ".mp3";
            t.meta_state = 1;
            // The track is moved away here, so the row below takes its id from i and not from t.
            tracks.insert(std::move(t));
            rows.push_back(EntryData::track(i + 1));
        }
        // All rows go in with one call at position 0 of the still empty playlist, so they keep the
        // order of their ids.
        playlist.insert_entries(0, std::move(rows));
    }
};

// Built on the first call and then shared. The benchmark library may call a function several times
// to settle its iteration count, and this way the tracks are generated just once. Each benchmark
// fetches it before its timed loop and must leave it unchanged, or the later ones would measure
// other data.
Library100k& library() {
    static Library100k lib;
    return lib;
}

// What a tab does while the user types in its search field: the rows and
// the tracks have not changed, so their search texts are at hand.
void BM_FilterAndSortTwoWordsByArtist(benchmark::State& state) {
    auto& lib = library();
    const ViewSpec spec{"deep house", SortKey::Artist, SortDirection::Ascending};
    // Built before the loop so that its cost stays out of this result; BM_BuildSearchIndex
    // measures it separately. It describes these rows and tracks, so it has to come from the same
    // library that is searched below.
    const auto index = kestruneplayer::tabs::build_search_index(lib.playlist, lib.tracks);
    std::size_t shown = 0;
    for (auto _ : state) {
        auto rows =
            kestruneplayer::tabs::filter_and_sort(lib.playlist.entries, spec, lib.tracks, &index);
        shown = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    // Reported beside the time as a check on the search: a count far from a tenth of the tracks
    // means that the timing covers a different amount of sorting than intended.
    state.counters["rows_shown"] = static_cast<double>(shown);
}
// Shown in milliseconds to compare directly with the goals, which are set in milliseconds.
BENCHMARK(BM_FilterAndSortTwoWordsByArtist)->Unit(benchmark::kMillisecond);

// The first search after the tracks changed: every track's texts are read.
void BM_FilterAndSortTwoWordsByArtistCold(benchmark::State& state) {
    auto& lib = library();
    const ViewSpec spec{"deep house", SortKey::Artist, SortDirection::Ascending};
    // No index is passed, which is the one difference from the benchmark above; the gap between
    // the two results is what the ready index saves.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kestruneplayer::tabs::filter_and_sort(lib.playlist.entries, spec, lib.tracks));
}
BENCHMARK(BM_FilterAndSortTwoWordsByArtistCold)->Unit(benchmark::kMillisecond);

// The step that the first search benchmark keeps outside its loop, timed over the same rows and
// tracks.
void BM_BuildSearchIndex(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kestruneplayer::tabs::build_search_index(lib.playlist, lib.tracks));
}
BENCHMARK(BM_BuildSearchIndex)->Unit(benchmark::kMillisecond);

// Passes no index, like the cold search, and differs from it in the search text alone.
void BM_SortAllByArtist(benchmark::State& state) {
    auto& lib = library();
    const ViewSpec spec{"", SortKey::Artist, SortDirection::Ascending};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kestruneplayer::tabs::filter_and_sort(lib.playlist.entries, spec, lib.tracks));
}
BENCHMARK(BM_SortAllByArtist)->Unit(benchmark::kMillisecond);

// Drops every command, so a Playlists object can be built without a running engine.
class NoEngine final : public kestruneplayer::playback::EnginePort {
  public:
    void send(ks_engine::engine::EngineCommand) override {}
};
// The other subsystems, none of which the benchmark reaches.
class NoNeighbours final : public kestruneplayer::playback::Neighbours {
  public:
    // The queries below give the emptiest answer their type allows: false, a null tempo map, no
    // free deck and four decks without a track. The actions do nothing.
    bool listening_to_radio() const override { return false; }
    void stop_radio() override {}
    void drop_player_stems() override {}
    void refresh_stem_tools() override {}
    void open_stems_window() override {}
    void queue_stem_jobs(const std::vector<std::int64_t>&) override {}
    void convert_stems_to_midi(const std::vector<std::int64_t>&) override {}
    void play_current_stems() override {}
    void forget_cue_point() override {}
    void beat_loop(double) override {}
    void time_loop(double) override {}
    void toggle_loop() override {}
    void resize_loop(double) override {}
    void loop_in() override {}
    void loop_out() override {}
    void export_loop() override {}
    void remember_loop(double, double) override {}
    void cue_on_headphones(std::int64_t) override {}
    const ks_core::analysis::TempoMap* player_tempo_map(std::int64_t) const override { return nullptr; }
    void add_files(std::vector<kestruneplayer::jobs::AddFilesJob>) override {}
    void tap_tempo() override {}
    void analyse(const std::vector<std::int64_t>&) override {}
    void read_tags(const std::vector<std::pair<std::int64_t, std::filesystem::path>>&) override {}
    void read_again(std::int64_t, const std::filesystem::path&) override {}
    void set_rating(const std::vector<std::int64_t>&, std::optional<std::uint8_t>) override {}
    void set_intensity(const std::vector<std::int64_t>&, std::optional<std::int8_t>) override {}
    void queue_tag_write(std::int64_t, bool) override {}
    void write_tag_field(kestruneplayer::playback::TagFieldJob) override {}
    void open_settings() override {}
    void show_help() override {}
    void reveal_in_file_manager(const std::filesystem::path&) override {}
    void set_clipboard(const std::string&) override {}
    bool dj_mode() const override { return false; }
    std::optional<std::size_t> first_free_deck() override { return {}; }
    void load_into_deck(std::size_t, std::int64_t) override {}
    std::array<std::optional<std::int64_t>, 4> deck_tracks() const override { return {}; }
    void set_deck_gain(std::size_t, float) override {}
    void share_file(const std::filesystem::path&, bool) override {}
    void choose_midi_file(std::int64_t) override {}
};

class NoRows final : public kestruneplayer::playback::RowStore {
  public:
    // Rows and values arrive by value and are discarded, so nothing is stored.
    void store_rows(std::int64_t, std::vector<EntryData>, std::vector<std::string>) override {}
    void store_value(std::string, std::string) override {}
};
class NoWrites final : public kestruneplayer::writes::LibraryWriter {
  public:
    // Returns false each time and uses neither argument.
    bool write(kestruneplayer::writes::WriteFn, kestruneplayer::writes::Settle) override { return false; }
};

void BM_PlayOrderShuffle(benchmark::State& state) {
    auto& lib = library();
    auto db = ks_library::db::Library::open_in_memory();
    if (!db) {
        // The function has to return after reporting the error, before it reaches the timed loop.
        state.SkipWithError("no library");
        return;
    }
    // These objects are declared before p and so are destroyed after it, which keeps whatever p
    // refers to alive for its whole life. Keep p last.
    kestruneplayer::playback::TempoRanges ranges;
    ks_core::settings::Settings settings;
    bool changed = false;
    NoEngine engine;
    kestruneplayer::playback::NoticeList notices;
    NoRows rows;
    kestruneplayer::playback::SystemClock clock;
    NoNeighbours neighbours;
    kestruneplayer::PlayerState player;
    NoWrites writer;
    kestruneplayer::writes::TrackWrites track_writes;
    // The values are matched by position, so their order must follow the declaration of the type
    // they fill.
    kestruneplayer::playback::Playlists p{{*db, lib.tracks, ranges, settings, changed, engine,
                                           notices, rows, clock, neighbours, player, writer,
                                           track_writes}};
    p.tabs.push_back(kestruneplayer::tabs::new_playlist_tab(lib.playlist));
    // Set once before the loop, so each iteration asks for the play order of the same tab under
    // the same mode.
    settings.playback.modes["0"] = {false, false, true, 0x5eed};
    for (auto _ : state) benchmark::DoNotOptimize(p.play_order(p.tabs[0]));
}
BENCHMARK(BM_PlayOrderShuffle)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), which must stand outside the unnamed namespace.
BENCHMARK_MAIN();
