// The playing cycle against the real engine on the null output: the next
// row's track is handed over with its gain as soon as the engine reports the
// start, the engine goes on into it without a gap, and with stop-after the
// next row waits loaded and paused.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/playback/playlists.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ks_engine::EngineHandle;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineEvent;

// Forwards to the running engine and keeps a line for each command.
class RecordingPort final : public kestruneplayer::playback::EnginePort {
  public:
    explicit RecordingPort(EngineHandle& engine) : port_(engine) {}
    void send(ks_engine::engine::EngineCommand c) override {
        sent.push_back(describe(c));
        port_.send(std::move(c));
    }
    std::vector<std::string> sent;

  private:
    kestruneplayer::playback::EngineHandlePort port_;
};

struct EngineCycle : ::testing::Test {
    ks_test::TempDir dir{"ks-playlist-engine"};
    ks_library::db::Library library = memory_library();
    ks_library::TrackMap tracks;
    kestruneplayer::playback::TempoRanges tempo_ranges;
    ks_core::settings::Settings settings;
    bool settings_changed = false;
    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    RecordingPort port{engine};
    kestruneplayer::playback::NoticeList notices;
    FakeRowStore store;
    FakeClock clock;
    FakeNeighbours neighbours;
    kestruneplayer::PlayerState player;
    ks_test::FakeWriter writer{library};
    kestruneplayer::writes::TrackWrites track_writes;
    Playlists p{{library, tracks, tempo_ranges, settings, settings_changed, port, notices, store,
                 clock, neighbours, player, writer, track_writes}};
    std::vector<std::string> events;  // "Started 1", "Advanced 2", "Ended 2"

    void add(std::int64_t id, const fs::path& path, std::optional<float> loudness) {
        Track t;
        t.id = id;
        t.path = path;
        t.meta_state = 1;
        if (loudness) {
            t.analysis = ks_library::TrackAnalysis{};
            t.analysis->loudness = loudness;
        }
        tracks.insert(t);
    }
    // Hands every engine event to the playlists, as the application's pump
    // does, until `done` holds (or 20 s pass).
    template <typename Done>
    bool pump_until(Done done) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            for (const auto& e : engine.drain_events()) {
                if (const auto* v = std::get_if<EngineEvent::Started>(&e.value))
                    events.push_back(fmt::format("Started {}", v->id));
                if (const auto* v = std::get_if<EngineEvent::Advanced>(&e.value))
                    events.push_back(fmt::format("Advanced {}", v->id));
                if (const auto* v = std::get_if<EngineEvent::Ended>(&e.value))
                    events.push_back(fmt::format("Ended {}", v->id));
                if (const auto* v = std::get_if<EngineEvent::CannotPlay>(&e.value))
                    events.push_back("CannotPlay " + v->reason);
                p.handle_engine_event(e);
            }
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

TEST_F(EngineCycle, TheNextTrackIsQueuedWithItsGainAndFollowsWithoutAGap) {
    // The first track is long enough for the second to be read before it ends.
    add(1, ks_test::tone(dir, "a.wav", 1.5), std::nullopt);
    add(2, ks_test::tone(dir, "b.wav", 0.3), -20.0f);
    const auto t = p.new_tab("Mix").value();
    p.tabs[t].playlist.insert_entries(0, {EntryData::track(1), EntryData::track(2)});
    const auto rows = p.tabs[t].playlist.entries;
    const auto pl = p.tabs[t].playlist.id;

    p.play_row(t, rows[0].row_id, true, 0.0);
    ASSERT_TRUE(pump_until([&] { return saw("Started 1"); }))
        << fmt::format("{}", fmt::join(events, ", "));
    EXPECT_EQ(port.sent, (std::vector<std::string>{
                             fmt::format("Play 1 0.000 {} #1", (dir / "a.wav").string()),
                             "Gain -5.00 #1", "StopAtEnd 0",
                             fmt::format("Next {} #2", (dir / "b.wav").string()), "Gain 6.00 #2"}));
    EXPECT_EQ(p.queued, (RowRef{pl, rows[1].row_id, 2}));

    ASSERT_TRUE(pump_until([&] { return saw("Ended 2"); }))
        << fmt::format("{}", fmt::join(events, ", "));
    EXPECT_EQ(events, (std::vector<std::string>{"Started 1", "Advanced 2", "Ended 2"}))
        << "the engine went on into the queued track";
    EXPECT_EQ(p.current, (RowRef{pl, rows[1].row_id, 2}));
    EXPECT_FALSE(p.queued);
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(EngineCycle, WithStopAfterTheNextRowWaitsLoadedAndPaused) {
    add(1, ks_test::tone(dir, "a.wav", 0.4), std::nullopt);
    add(2, ks_test::tone(dir, "b.wav", 0.4), std::nullopt);
    const auto t = p.new_tab("Mix").value();
    p.tabs[t].playlist.insert_entries(0, {EntryData::track(1), EntryData::track(2)});
    const auto rows = p.tabs[t].playlist.entries;
    p.toggle_play_mode(p.tabs[t].playlist.id, kestruneplayer::playback::PlaySwitch::StopAfter);

    p.play_row(t, rows[0].row_id, true, 0.0);
    ASSERT_TRUE(pump_until([&] { return saw("Started 2"); }))
        << fmt::format("{}", fmt::join(events, ", "));
    EXPECT_EQ(events, (std::vector<std::string>{"Started 1", "Ended 1", "Started 2"}));
    EXPECT_EQ(p.current->row_id, rows[1].row_id);
    EXPECT_NE(std::find(port.sent.begin(), port.sent.end(),
                        fmt::format("Play 0 0.000 {} #2", (dir / "b.wav").string())),
              port.sent.end())
        << "loaded with autoplay off";
    // The renderer holds track 2 at its start without playing it (track 1
    // ended at its last frame); play goes on from there.
    const auto& shared = *engine.shared();
    ASSERT_TRUE(
        pump_until([&] { return shared.play_position.load() < 1.0 && !shared.playing.load(); }));
    EXPECT_FALSE(saw("Ended 2"));
    port.send(ks_engine::engine::EngineCommand::TogglePlay{});
    ASSERT_TRUE(pump_until([&] { return saw("Ended 2"); }))
        << fmt::format("{}", fmt::join(events, ", "));
}

}  // namespace
