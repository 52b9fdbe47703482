// The engine on the null output: a file played through the whole chain and
// rendered offline, the events of a track's life, the reasons a track cannot
// play, track-slot choices, the load ids that keep an old track's end from
// stopping a newer one, and a renderer failure that starts the output over.

#include "engine/engine.hpp"

#include "common/test_env.hpp"
#include "core/logging.hpp"
#include "engine/parts/parts.hpp"
#include "engine/render/render.hpp"
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <limits>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ks_test::engine_run;
using ks_engine::EngineHandle;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineCommand;
using ks_engine::engine::EngineEvent;
namespace fs = std::filesystem;

// Whatever filter type the settings hold, the filter knob starts at rest and
// leaves the player's sound untouched.
class EngineFilterAtRest : public ::testing::TestWithParam<ks_core::settings::FilterType> {};

INSTANTIATE_TEST_SUITE_P(Types, EngineFilterAtRest,
                         ::testing::Values(ks_core::settings::FilterType::HighPass,
                                           ks_core::settings::FilterType::LowPass,
                                           ks_core::settings::FilterType::Dj));

TEST_P(EngineFilterAtRest, APlayedFileRendersOfflineAtItsFrequencyAndLevel) {
    ks_test::TempDir dir("ks-engine");
    const fs::path file = tone(dir, "tone.wav", 2.0);
    std::mutex mutex;
    std::vector<float> left;
    ks_core::settings::PlaybackSettings playback;
    playback.filter_type = GetParam();
    EngineHandle engine = Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL_UNPACED, {}, playback, [] {}, nullptr,
        [&](const ks_engine::render::OutputView& view) {
            std::lock_guard lock(mutex);
            const auto master = view.pair(0, 0);
            const bool sound = std::any_of(master.begin(), master.end(),
                                           [](float x) { return std::abs(x) > 1e-4f; });
            if ((sound || !left.empty()) && left.size() < 48000 * 3) {
                left.insert(left.end(), master.begin(), master.end());
            }
        });
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    const auto events =
        collect(engine, [](const auto& all) { return !only<EngineEvent::Ended>(all).empty(); });
    const auto started = only<EngineEvent::Started>(events);
    const auto ended = only<EngineEvent::Ended>(events);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(started[0]->id, 7u);
    EXPECT_EQ(ended[0]->id, 7u);

    std::lock_guard lock(mutex);
    std::size_t first = 0;
    while (first < left.size() && std::abs(left[first]) < 1e-3f) ++first;
    first += 4800;                // past the fade-in
    const std::size_t n = 48000;  // 440 whole cycles
    ASSERT_GE(left.size(), first + n);
    const double level = level_at(left, first, n, 440.0);
    EXPECT_NEAR(level, 0.5, 0.01);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) power += double(left[first + i]) * left[first + i];
    // All the power is at 440 Hz: a pure sine of that level.
    EXPECT_NEAR(std::sqrt(power / n), level / std::numbers::sqrt2, 0.005);
    EXPECT_LT(level_at(left, first, n, 400.0), 0.01);
}

// A track that played to its end plays again from its start when play is
// pressed, by the play button and by a resume alike; it does not end again
// at once with nothing heard.
TEST(Engine, PlayAfterTheTrackEndedStartsItAgainFromTheTop) {
    ks_test::TempDir dir("ks-engine");
    const fs::path file = tone(dir, "tone.wav", 0.5);
    for (const bool toggle : {true, false}) {
        SCOPED_TRACE(toggle ? "toggle" : "resume");
        std::atomic<bool> pressed{false};
        std::atomic<std::size_t> heard_after{0};
        EngineHandle engine = Engine::start_observed(
            ks_engine::engine::OUTPUT_NULL_UNPACED, {}, {}, [] {}, nullptr,
            [&](const ks_engine::render::OutputView& view) {
                if (!pressed.load()) return;
                const auto master = view.pair(0, 0);
                if (std::any_of(master.begin(), master.end(), [](float x) { return std::abs(x) > 1e-3f; }))
                    heard_after += master.size();
            });
        engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
        const auto first =
            collect(engine, [](const auto& all) { return !only<EngineEvent::Ended>(all).empty(); });
        ASSERT_EQ(only<EngineEvent::Ended>(first).size(), 1u);
        pressed = true;
        if (toggle)
            engine.send(EngineCommand::TogglePlay{});
        else
            engine.send(EngineCommand::Resume{});
        const auto again =
            collect(engine, [](const auto& all) { return !only<EngineEvent::Ended>(all).empty(); });
        EXPECT_EQ(only<EngineEvent::Ended>(again).size(), 1u) << "the track did not play to its end again";
        // Nearly the whole half second sounds again (blocks with sound are
        // counted whole).
        EXPECT_GT(heard_after.load(), 48000u * 4 / 10);
    }
}

TEST(Engine, StartedAdvancedAndEndedArriveInOrder) {
    ks_test::TempDir dir("ks-engine");
    // The first track is long enough for the second to be decoded before it
    // ends, even on a busy machine.
    const fs::path a = tone(dir, "a.wav", 1.5);
    const fs::path b = tone(dir, "b.wav", 0.3, 44100, 660.0);
    // The output renders nothing until the engine thread has taken both
    // commands (its answer to a query sent after them says so), so the
    // second track is staged however slowly that thread runs.
    auto go = std::make_shared<std::atomic<bool>>(false);
    Engine::Options options;
    options.before_block = [go](ks_engine::render::Renderer&) { go->wait(false); };
    EngineHandle engine =
        Engine::start_with(ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, std::move(options));
    engine.send(EngineCommand::Play{1, 0.0, a, {}, 1});
    engine.send(EngineCommand::Next{b, {}, 2});
    const bool answered = answer(engine, "none").has_value();
    go->store(true);
    go->notify_all();
    ASSERT_TRUE(answered);
    const auto events =
        collect(engine, [](const auto& all) { return !only<EngineEvent::Ended>(all).empty(); });
    std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
    for (const auto& e : events) {
        if (auto* s = std::get_if<EngineEvent::Started>(&e.value)) seen.emplace_back(0, s->id);
        if (auto* s = std::get_if<EngineEvent::Advanced>(&e.value)) seen.emplace_back(1, s->id);
        if (auto* s = std::get_if<EngineEvent::Ended>(&e.value)) seen.emplace_back(2, s->id);
    }
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> want{{0, 1}, {1, 2}, {2, 2}};
    EXPECT_EQ(seen, want);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<EngineEvent::OutputOpened>(events.front().value));
}

// The null output renders one block for each permit a test gives, and keeps
// the player's state as the renderer had it after the last block.
struct BlockGate {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t permits = 0;
    std::uint64_t blocks = 0;
    ks_engine::render::PlayerView view;

    void before(ks_engine::render::Renderer& r) {
        std::unique_lock lock(m);
        view = r.player_view();
        ++blocks;
        cv.notify_all();
        cv.wait(lock, [&] { return permits > 0; });
        --permits;
    }
    // Lets `n` blocks render and gives the state after them.
    ks_engine::render::PlayerView run(std::uint64_t n) {
        std::unique_lock lock(m);
        const std::uint64_t until = blocks + n;
        permits += n;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return blocks >= until; });
        return view;
    }
    void open() {
        std::lock_guard lock(m);
        permits = std::numeric_limits<std::uint64_t>::max() / 2;
        cv.notify_all();
    }
};

// A loop is kept inside the track: an end beyond it becomes the last frame
// (so the loop plays instead of the track ending), and one that is left
// empty by that is never sent.
TEST(Engine, ALoopIsKeptInsideTheTrack) {
    ks_test::TempDir dir("ks-engine");
    const fs::path a = tone(dir, "a.wav", 2.0);  // 96000 frames
    auto gate = std::make_shared<BlockGate>();
    Engine::Options options;
    options.before_block = [gate](ks_engine::render::Renderer& r) { gate->before(r); };
    EngineHandle engine =
        Engine::start_with(ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, std::move(options));
    engine.send(EngineCommand::Play{1, 0.0, a, {}, 1});
    ASSERT_TRUE(answer(engine, "none").has_value());
    const auto limit = std::chrono::steady_clock::now() + 20s;
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < limit) {
        gate->run(1);
        for (const auto& e : engine.drain_events())
            started = started || std::holds_alternative<EngineEvent::Started>(e.value);
    }
    ASSERT_TRUE(started);

    engine.send(EngineCommand::SetLoop{0.5, 100.0});
    ASSERT_TRUE(answer(engine, "none").has_value());
    auto view = gate->run(2);
    EXPECT_TRUE(view.loop_on);
    EXPECT_DOUBLE_EQ(view.loop_start, 24000.0);
    EXPECT_GE(view.loop_end, 95999.0);  // on the last frame or at the track's length
    EXPECT_LE(view.loop_end, 96000.0);

    engine.send(EngineCommand::ExitLoop{});
    engine.send(EngineCommand::SetLoop{1.9999999, 50.0});  // nothing left once the end is cut
    engine.send(EngineCommand::SetLoop{1.0, 0.5});
    ASSERT_TRUE(answer(engine, "none").has_value());
    view = gate->run(2);
    EXPECT_FALSE(view.loop_on);
    gate->open();
}

TEST(Engine, TracksThatCannotPlaySayWhy) {
    ks_test::TempDir dir("ks-engine");
    const fs::path good = tone(dir, "good.wav", 0.5);
    const fs::path other_rate = tone(dir, "stem44.wav", 0.5, 44100);
    const fs::path junk = dir.path() / "junk.wav";
    std::ofstream(junk) << "this is not audio, only some words in a file";
    const fs::path video = made_file(
        dir, "video.mkv", "ffmpeg -nostdin -y -f lavfi -i color=c=black:s=16x16:d=0.2 -c:v mpeg4 {out}");
    const fs::path empty = made_file(dir, "empty.wav", "sox -n -r 48000 -c 2 -b 16 {out} trim 0 0");

    struct Case {
        std::uint64_t id;
        EngineCommand::Play play;
        std::string reason;
        bool prefix;  // the reason only starts with the text
        bool missing;  // the engine says the file is not there
    };
    const fs::path missing = dir.path() / "missing.wav";
    std::vector<Case> cases;
    cases.push_back({1, {1, 0.0, missing, {}, 1},
                     "cannot open the file: No such file or directory", false, true});
    cases.push_back({2, {1, 0.0, junk, {}, 2}, "unsupported or corrupt audio: ", true, false});
    cases.push_back({3, {1, 0.0, video, {}, 3},
                     "unsupported or corrupt audio: no audio track", false, false});
    cases.push_back({4, {1, 0.0, empty, {}, 4}, "no playable audio in this file", false, false});
    // Stems that cannot play leave the track's own file to play: that one
    // failing is the track's failure.
    cases.push_back({5, {1, 0.0, missing, {good, junk}, 5},
                     "cannot open the file: No such file or directory", false, true});
    // A file where a folder of the path should be: not there either.
    cases.push_back({7, {1, 0.0, junk / "x.wav", {}, 7}, "cannot open the file: ", true, true});

    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL_UNPACED, [] {});
    for (auto& c : cases) engine.send(std::move(c.play));
    const auto events = collect(engine, [&](const auto& all) {
        return only<EngineEvent::CannotPlay>(all).size() >= cases.size();
    });
    const auto cannot = only<EngineEvent::CannotPlay>(events);
    ASSERT_EQ(cannot.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const EngineEvent::CannotPlay* found = nullptr;
        for (const auto* e : cannot)
            if (e->id == c.id) found = e;
        ASSERT_NE(found, nullptr);
        if (c.prefix) {
            EXPECT_EQ(found->reason.rfind(c.reason, 0), 0u) << found->reason;
        } else {
            EXPECT_EQ(found->reason, c.reason);
        }
        EXPECT_EQ(found->missing, c.missing);
    }
}

TEST(Engine, StemsThatCannotPlayAreTheSetsFailureAndTheTracksOwnFilePlays) {
    ks_test::TempDir dir("ks-engine");
    const fs::path track = tone(dir, "track.wav", 0.5);
    const fs::path good = tone(dir, "good.wav", 0.5);
    const fs::path other_rate = tone(dir, "stem44.wav", 0.5, 44100);
    const fs::path junk = dir.path() / "junk.wav";
    std::ofstream(junk) << "this is not audio, only some words in a file";
    const fs::path empty = made_file(dir, "empty.wav", "sox -n -r 48000 -c 2 -b 16 {out} trim 0 0");
    const fs::path missing = dir.path() / "missing.wav";

    struct Case {
        std::uint64_t id;
        std::vector<fs::path> stems;
        std::string reason;
        bool prefix;   // the reason only starts with the text
        bool missing;  // a stem's file is not there
    };
    const std::vector<Case> cases = {
        {1, {junk, good}, junk.string() + ": unsupported or corrupt audio", true, false},
        {2, {good, junk}, junk.string() + ": unsupported or corrupt audio", true, false},
        {3, {good, missing}, missing.string() + ": cannot open the file: No such file or directory", false, true},
        {4, {good, other_rate}, "the stems do not share one sample rate", false, false},
        {5, {empty, good}, empty.string() + ": no playable audio in this file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL_UNPACED, [] {});
        engine.send(EngineCommand::Play{1, 0.0, track, c.stems, c.id});
        // The track plays to its end: its own file, as the stems failed.
        const auto events =
            collect(engine, [](const auto& all) { return !only<EngineEvent::Ended>(all).empty(); });
        const auto stems = only<EngineEvent::StemsCannotPlay>(events);
        ASSERT_EQ(stems.size(), 1u);
        EXPECT_EQ(stems[0]->id, c.id);
        if (c.prefix)
            EXPECT_EQ(stems[0]->reason.rfind(c.reason, 0), 0u) << stems[0]->reason;
        else
            EXPECT_EQ(stems[0]->reason, c.reason);
        EXPECT_EQ(stems[0]->missing, c.missing);
        EXPECT_TRUE(only<EngineEvent::CannotPlay>(events).empty()) << "the track itself is not at fault";
        const auto started = only<EngineEvent::Started>(events);
        ASSERT_FALSE(started.empty());
        EXPECT_EQ(started.back()->id, c.id);
        EXPECT_EQ(only<EngineEvent::Ended>(events).front()->id, c.id);
    }
}

TEST(Engine, ARendererFailureStartsTheOutputOver) {
    ks_test::TempDir dir("ks-engine");
    std::optional<ks_core::logging::LogGuard> log;
    {
        auto guard = ks_core::logging::init(dir.path());
        ASSERT_TRUE(guard.has_value());
        log.emplace(std::move(*guard));
    }
    std::atomic<int> blocks{0};
    {
        // The renderer's own state goes wrong in the 20th block.
        Engine::Options options;
        options.before_block = [&](ks_engine::render::Renderer& renderer) {
            if (++blocks == 20) renderer.break_next_block();
        };
        EngineHandle engine = Engine::start_with(ks_engine::engine::OUTPUT_NULL_UNPACED, {}, {},
                                                 [] {}, std::move(options));
        const auto events = collect(engine, [](const auto& all) {
            return only<EngineEvent::OutputOpened>(all).size() >= 2;
        });
        const auto opened = only<EngineEvent::OutputOpened>(events);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[1]->description, "No audio device (test output)");
        EXPECT_EQ(opened[1]->sample_rate, 48000u);
        const int before = blocks.load();
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (blocks.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        EXPECT_GT(blocks.load(), before);  // the new output renders
    }
    log.reset();
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::ifstream in(entry.path());
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find("the audio renderer panicked; the output starts over"), std::string::npos);
    EXPECT_NE(text.find("audio output lost (Panicked); reopening"), std::string::npos);
}

TEST(Engine, PlayerSettingsTheChannelWouldRefuseAreToldAndNotSent) {
    ks_engine::render::FilterSetting good_filter;
    good_filter.value = 0.4f;
    ks_engine::render::FilterSetting no_value = good_filter;
    no_value.value = std::numeric_limits<float>::quiet_NaN();
    ks_engine::render::FilterSetting no_kind = good_filter;
    no_kind.kind = static_cast<ks_engine::render::FilterKind>(9);
    ks_engine::render::Dynamics no_threshold;
    no_threshold.threshold_db = std::numeric_limits<float>::infinity();
    ks_engine::render::Dynamics good_dynamics;
    good_dynamics.comp_on = true;
    ks_core::settings::EqSettings no_q;
    no_q.bands[3].q = 0.0f;
    ks_core::settings::EqSettings good_eq;
    good_eq.on = true;

    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL_UNPACED, [] {});
    engine.send(EngineCommand::Filter{good_filter});
    engine.send(EngineCommand::Filter{no_value});
    engine.send(EngineCommand::Dynamics{good_dynamics});
    engine.send(EngineCommand::Filter{no_kind});
    engine.send(EngineCommand::Dynamics{no_threshold});
    engine.send(EngineCommand::Equalizer{good_eq});
    engine.send(EngineCommand::Equalizer{no_q});
    const auto events = collect(
        engine, [](const auto& all) { return only<EngineEvent::SettingRefused>(all).size() >= 4; });
    std::vector<std::string> texts;
    for (const auto* refused : only<EngineEvent::SettingRefused>(events))
        texts.push_back(refused->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Filter cutoff is not a usable number.",
                                               "Filter type is not a usable number.",
                                               "Compressor threshold is not a usable number.",
                                               "Equalizer Q is not a usable number."}));
}

// A failure that leaves the engine's loop is caught at the thread's entry:
// told to the application, and the engine still shuts down cleanly.
TEST(Engine, AFailureInTheEngineLoopIsToldAndEndsOnlyTheEngine) {
    Engine::Options options;
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The first read of the clock is made while the engine is built; the
    // loop's first look at it fails.
    options.now = [reads] {
        if (reads->fetch_add(1) >= 1) throw std::runtime_error("the clock broke");
        return std::chrono::steady_clock::now();
    };
    EngineHandle engine = Engine::start_with(
        ks_engine::engine::OUTPUT_NULL_UNPACED, {}, {}, [] {}, std::move(options));
    const auto events = collect(
        engine, [](const auto& all) { return !only<EngineEvent::ThreadStopped>(all).empty(); });
    const auto stopped = only<EngineEvent::ThreadStopped>(events);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]->thread, "ks-engine");
    EXPECT_EQ(stopped[0]->reason, "the clock broke");
}

TEST(EngineHandle, DrainsNothingWithoutBlockingAndAnswersDriverQueriesWithNone) {
    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    const auto reply = answer(engine, "Some Driver");
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->details.has_value());
    EXPECT_FALSE(reply->count.has_value());
    auto status = engine.player_position();
    EXPECT_FALSE(status.loaded);
    EXPECT_FALSE(status.length.has_value());
    EXPECT_EQ(status.position, 0.0);
    EXPECT_FALSE(status.playing);
}

TEST(EngineHandle, AGuestTapAboveThreeIsReleasedAndTheOthersStay) {
    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    auto [p0, c0] = ks_core::sample_ring_new(16);
    engine.set_guest_tap(0, std::move(p0));
    auto [p4, c4] = ks_core::sample_ring_new(16);
    engine.set_guest_tap(4, std::move(p4));
    // The refused ring's producer is gone: its consumer is the last end.
    EXPECT_FALSE(c4.pop().has_value());
    EXPECT_TRUE(engine.shared()->guest_taps[0].holds());
    EXPECT_FALSE(engine.shared()->guest_taps[1].holds());
}

// The engine thread's state driven by hand, without an output: the
// renderer's reports are handed in directly.
class EngineStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a_ = tone(dir_, "a.wav", 0.3);
        b_ = tone(dir_, "b.wav", 0.3);
        c_ = tone(dir_, "c.wav", 0.3);
        auto [rs, rr] = ks_engine::make_channel<ks_engine::reader::ReaderRequest>();
        auto [ps, pr] = ks_engine::make_channel<ks_engine::reader::ReaderRequest>();
        auto [es, er] = ks_engine::make_channel<EngineEvent>();
        requests_ = std::move(rr);
        preview_requests_ = std::move(pr);
        events_ = std::move(er);
        ks_engine::engine::EngineState::Setup setup;
        setup.shared = ks_engine::shared::Shared::create();
        setup.pools = ks_engine::pool::PoolSet::create();
        setup.reader = std::move(rs);
        setup.preview_set = ks_engine::reader::ReaderSet::create();
        setup.preview_reader = std::move(ps);
        setup.events = std::move(es);
        shared_ = setup.shared;
        state_ = std::make_unique<ks_engine::engine::EngineState>(std::move(setup));
    }
    void report(ks_engine::engine::RenderEventKind kind, std::uint64_t load_id) {
        state_->handle_render_events({{kind, load_id}});
    }
    std::vector<std::uint8_t> opened_slots() {
        std::vector<std::uint8_t> out;
        std::optional<ks_engine::reader::ReaderRequest> r;
        while (requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
            if (auto* open = std::get_if<ks_engine::reader::Open>(&*r)) out.push_back(open->slot);
            r.reset();
        }
        return out;
    }
    std::vector<EngineEvent> events() {
        std::vector<EngineEvent> out;
        std::optional<EngineEvent> e;
        while (events_.try_recv(e) == ks_engine::RecvStatus::Message) {
            out.push_back(std::move(*e));
            e.reset();
        }
        return out;
    }

    ks_test::TempDir dir_{"ks-engine"};
    fs::path a_, b_, c_;
    ks_engine::Receiver<ks_engine::reader::ReaderRequest> requests_, preview_requests_;
    ks_engine::Receiver<EngineEvent> events_;
    std::shared_ptr<ks_engine::shared::Shared> shared_;
    std::unique_ptr<ks_engine::engine::EngineState> state_;
};

using Kind = ks_engine::engine::RenderEventKind;

TEST_F(EngineStateTest, AnOldTracksEndDoesNotStopTheNewerOne) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 10});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Play{1, 0.0, b_, {}, 11});
    ASSERT_EQ(state_->pending(), 2u);
    report(Kind::Ended, 1);  // the old track's end arrives after the new Play
    EXPECT_TRUE(state_->playing());
    state_->apply(EngineCommand::TogglePlay{});  // so the toggle pauses
    EXPECT_FALSE(state_->playing());
    state_->apply(EngineCommand::Resume{});
    report(Kind::Started, 2);
    report(Kind::Ended, 2);  // the playing track's own end stops the player
    EXPECT_FALSE(state_->playing());
    std::vector<std::uint64_t> ended;
    for (const auto& e : events())
        if (auto* v = std::get_if<EngineEvent::Ended>(&e.value)) ended.push_back(v->id);
    EXPECT_EQ(ended, (std::vector<std::uint64_t>{10, 11}));
}

// Two starts reported in one turn are both told, in the order the renderer
// gave them, and the later one is the current track; an end reported for a
// load that holds no slot stops the player without telling anyone.
TEST_F(EngineStateTest, TwoStartsInOneTurnAreToldInOrderAndTheLaterIsCurrent) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 10});
    state_->apply(EngineCommand::Next{b_, {}, 11});
    ASSERT_EQ(state_->pending(), 1u);
    ASSERT_EQ(state_->next(), 2u);
    events();
    state_->handle_render_events({{Kind::Started, 1}, {Kind::Started, 2}});
    std::vector<std::uint64_t> started;
    for (const auto& e : events())
        if (auto* v = std::get_if<EngineEvent::Started>(&e.value)) started.push_back(v->id);
    EXPECT_EQ(started, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(state_->current(), 2u);
    EXPECT_FALSE(state_->pending());
    EXPECT_EQ(shared_->track_id.load(), 11u);

    // The first track's slot is free again once the renderer lets go of it.
    EXPECT_FALSE(state_->slots()[0].has_value());
    EXPECT_TRUE(state_->slots()[1].has_value());
    ASSERT_TRUE(state_->playing());
    state_->handle_render_events({{Kind::Ended, 7}});  // no slot holds load 7
    EXPECT_TRUE(state_->playing()) << "only the current track's end stops the player";
    EXPECT_TRUE(events().empty());
}

// With nothing loaded there is nothing to play: neither a resume nor the
// play/pause toggle leaves the player thinking it plays.
TEST_F(EngineStateTest, ResumeAndToggleWithNoTrackChangeNothing) {
    state_->apply(EngineCommand::Resume{});
    EXPECT_FALSE(state_->playing());
    state_->apply(EngineCommand::TogglePlay{});
    EXPECT_FALSE(state_->playing());
    state_->apply(EngineCommand::TogglePlay{});
    EXPECT_FALSE(state_->playing());
    // Once a track is given, the toggle plays it and then pauses it.
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    state_->apply(EngineCommand::Pause{});
    state_->apply(EngineCommand::TogglePlay{});
    EXPECT_TRUE(state_->playing());
    state_->apply(EngineCommand::TogglePlay{});
    EXPECT_FALSE(state_->playing());
}

// A track with stems plays from its stems: the first is the main stream, the
// others go to the stem pools in order, and the track's own file is not read.
// The player has room for six; a seventh is never opened.
TEST_F(EngineStateTest, StemsAreTheMainStreamAndThePoolsInOrder) {
    std::vector<fs::path> stems;
    for (int k = 0; k < 6; ++k)
        stems.push_back(tone(dir_, "stem" + std::to_string(k) + ".wav", 0.1 + 0.05 * k));
    stems.push_back(tone(dir_, "stem6.wav", 0.5, 44100));  // would refuse the set if opened
    struct Case {
        std::size_t count;
        std::vector<std::uint8_t> pools;
    };
    std::uint64_t id = 1;
    for (const Case& c : {Case{3, {0, 1}}, Case{7, {0, 1, 2, 3, 4}}}) {
        SCOPED_TRACE(c.count);
        const std::vector<fs::path> given(stems.begin(), stems.begin() + c.count);
        state_->apply(EngineCommand::Play{1, 0.0, dir_.path() / "not-there.wav", given, id});
        EXPECT_TRUE(events().empty());  // neither the track nor its stems failed
        std::optional<ks_engine::reader::ReaderRequest> r;
        std::optional<ks_engine::reader::Open> open;
        while (requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
            if (auto* o = std::get_if<ks_engine::reader::Open>(&*r)) open.emplace(std::move(*o));
            r.reset();
        }
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ(open->decoder.frames(), std::optional<std::uint64_t>(4800));  // the first stem
        std::vector<std::uint8_t> pools;
        for (std::size_t k = 0; k < open->stems.size(); ++k) {
            pools.push_back(open->stems[k].pool);
            EXPECT_EQ(open->stems[k].decoder.frames(),
                      std::optional<std::uint64_t>(4800 + 2400 * (k + 1)));
        }
        EXPECT_EQ(pools, c.pools);
        const auto& slot = state_->slots()[open->slot];
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(slot->stem_count, c.pools.size());
        ++id;
    }
}

// A start past the end of a file of known length (a restored position of a
// file that has since been cut, say) starts on its last frame; one before
// the beginning starts at the beginning.
TEST_F(EngineStateTest, AStartOutsideTheTrackIsBroughtInside) {
    struct Case {
        double seconds;
        std::uint64_t frame;
    };
    std::uint64_t id = 1;
    for (const Case c : {Case{10.0, 14399}, Case{-2.0, 0}, Case{0.1, 4800}, Case{std::nan(""), 0}}) {
        SCOPED_TRACE(c.seconds);
        state_->apply(EngineCommand::Play{1, c.seconds, a_, {}, id++});
        std::optional<ks_engine::reader::ReaderRequest> r;
        std::optional<std::uint64_t> start;
        while (requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
            if (auto* o = std::get_if<ks_engine::reader::Open>(&*r)) start = o->start;
            r.reset();
        }
        EXPECT_EQ(start, std::optional<std::uint64_t>(c.frame));
    }
}

TEST_F(EngineStateTest, APlayBeforeTheLastOneStartedTakesItsSlot) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    state_->apply(EngineCommand::Play{1, 0.0, b_, {}, 2});
    EXPECT_EQ(opened_slots(), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(state_->pending(), 2u);
    ASSERT_TRUE(state_->slots()[0].has_value());
    EXPECT_EQ(state_->slots()[0]->source_id, 2u);
}

TEST_F(EngineStateTest, APlayWithNoFreeSlotCancelsTheStagedNext) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Next{b_, {}, 2});
    shared_->busy_streams = 0b100;
    state_->apply(EngineCommand::Play{1, 0.0, c_, {}, 3});
    EXPECT_EQ(opened_slots(), (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_FALSE(state_->next().has_value());
    EXPECT_EQ(state_->slots()[1]->source_id, 3u);
}

TEST_F(EngineStateTest, ANextWithoutAFreeSlotWaitsUntilOneIsReleased) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Play{1, 0.0, b_, {}, 2});  // pending in slot 1
    shared_->busy_streams = 0b101;
    state_->apply(EngineCommand::Next{c_, {}, 3});
    EXPECT_EQ(opened_slots(), (std::vector<std::uint8_t>{0, 1}));
    state_->poll();  // slot 2 still busy
    EXPECT_TRUE(opened_slots().empty());
    shared_->busy_streams = 0b001;
    state_->poll();
    EXPECT_EQ(opened_slots(), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(state_->next(), 3u);
}

TEST_F(EngineStateTest, TheSameNextTwiceLoadsOnce) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Next{b_, {}, 2});
    state_->apply(EngineCommand::Next{dir_.path() / "." / "b.wav", {}, 2});
    EXPECT_EQ(opened_slots(), (std::vector<std::uint8_t>{0, 1}));
}

TEST_F(EngineStateTest, ReleasedSlotsAreClosedOnceTheRendererLetsGo) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Play{1, 0.0, b_, {}, 2});
    shared_->busy_streams = 0b001;  // the old track still fades out
    report(Kind::Started, 2);
    state_->poll();
    EXPECT_TRUE(state_->slots()[0].has_value());
    shared_->busy_streams = 0;
    state_->poll();
    EXPECT_FALSE(state_->slots()[0].has_value());
    EXPECT_TRUE(state_->slots()[1].has_value());
}

}  // namespace

namespace {

TEST_F(EngineStateTest, SeeksStayInsideTheTrack) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 1});  // 0.3 s at 48 kHz: 14400 frames
    report(Kind::Started, 1);
    struct Case {
        double seconds;
        double frame;
    };
    for (const Case c : {Case{0.1, 4800.0}, Case{-3.0, 0.0}, Case{10.0, 14399.0}}) {
        state_->apply(EngineCommand::Seek{c.seconds});
        EXPECT_EQ(shared_->seek_target.load(), c.frame) << c.seconds;
    }
    // The renderer made the last seek: a step starts from where it plays.
    shared_->seek_target = ks_engine::NONE_F64;
    shared_->play_position = 4800.0;
    state_->apply(EngineCommand::SeekBy{0.05});
    EXPECT_EQ(shared_->seek_target.load(), 7200.0);
    // A step taken before the renderer made the one before adds to it.
    state_->apply(EngineCommand::SeekBy{0.05});
    EXPECT_EQ(shared_->seek_target.load(), 9600.0);
}

// A seek asked for while the track the player was given is still loading
// (the restored track at start-up, a track just double-clicked) is shown at
// once and made when the renderer starts the track, not lost.
TEST_F(EngineStateTest, ASeekWhileTheTrackLoadsIsMadeOnceItStarts) {
    state_->apply(EngineCommand::Play{1, 0.1, a_, {}, 1});  // starts at 4800
    state_->apply(EngineCommand::SeekBy{0.05});
    EXPECT_EQ(shared_->seek_target.load(), 7200.0);
    state_->apply(EngineCommand::SeekBy{0.05});
    EXPECT_EQ(shared_->seek_target.load(), 9600.0);
    state_->apply(EngineCommand::Seek{10.0});
    EXPECT_EQ(shared_->seek_target.load(), 14399.0);  // inside the track
    state_->apply(EngineCommand::Seek{0.05});
    // The renderer starts the track where it was loaded, forgetting targets.
    shared_->seek_target = ks_engine::NONE_F64;
    report(Kind::Started, 1);
    EXPECT_EQ(shared_->seek_target.load(), 2400.0);

    // A newer track forgets a seek meant for the one it replaces; a stop
    // while loading sends the new one to its beginning.
    state_->apply(EngineCommand::Play{1, 0.0, b_, {}, 2});
    state_->apply(EngineCommand::Seek{0.2});
    state_->apply(EngineCommand::Play{1, 0.1, c_, {}, 3});
    shared_->seek_target = ks_engine::NONE_F64;
    report(Kind::Started, 3);
    EXPECT_TRUE(ks_engine::is_none(shared_->seek_target.load()));
    state_->apply(EngineCommand::Play{1, 0.1, a_, {}, 4});
    state_->apply(EngineCommand::Stop{});
    EXPECT_EQ(shared_->seek_target.load(), 0.0);
    shared_->seek_target = ks_engine::NONE_F64;
    report(Kind::Started, 4);
    EXPECT_EQ(shared_->seek_target.load(), 0.0);
}

// A new preview while one plays closes the old one's slot and loads into
// another, so that the fading old preview never reads the new file's blocks.
TEST_F(EngineStateTest, ANewPreviewClosesTheOldOneAndTakesAnotherSlot) {
    state_->apply(EngineCommand::Preview{0.0f, 0.0, a_});
    const std::uint64_t first = state_->preview_shared()->track_id.load();
    // The renderer plays it: its slot is focused and busy.
    state_->preview_shared()->focused_slot = 0;
    state_->preview_shared()->busy_streams = 0b001;
    state_->apply(EngineCommand::Preview{0.0f, 0.0, b_});
    EXPECT_NE(state_->preview_shared()->track_id.load(), first);
    std::optional<ks_engine::reader::ReaderRequest> r;
    std::vector<std::pair<std::size_t, std::uint8_t>> seen;  // request kind, slot
    while (preview_requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
        if (auto* o = std::get_if<ks_engine::reader::Open>(&*r)) seen.emplace_back(0, o->slot);
        if (auto* c = std::get_if<ks_engine::reader::Close>(&*r)) seen.emplace_back(1, c->slot);
        r.reset();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 0u);
    EXPECT_EQ(seen[1], std::make_pair(std::size_t{1}, seen[0].second));  // the old slot closed
    EXPECT_EQ(seen[2].first, 0u);
    EXPECT_NE(seen[2].second, seen[0].second);  // and the new preview elsewhere

    // A third while the second is focused and the first still fades out
    // takes the one slot left.
    state_->preview_shared()->focused_slot = seen[2].second;
    state_->preview_shared()->busy_streams = 0b011;
    state_->apply(EngineCommand::Preview{0.0f, 0.0, c_});
    std::vector<std::uint8_t> opened;
    while (preview_requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
        if (auto* o = std::get_if<ks_engine::reader::Open>(&*r)) opened.push_back(o->slot);
        r.reset();
    }
    EXPECT_EQ(opened, (std::vector<std::uint8_t>{2}));
}

TEST_F(EngineStateTest, APreviewPublishesItselfAndStopForgetsIt) {
    state_->apply(EngineCommand::Preview{60.0f, 0.0, dir_.path() / "missing.wav"});
    const auto notices = events();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(std::get<EngineEvent::Notice>(notices[0].value).text,
              "Couldn't preview the track: cannot open the file: No such file or directory");

    state_->apply(EngineCommand::Preview{60.0f, 0.0, a_});
    auto& preview = *state_->preview_shared();
    EXPECT_EQ(preview.track_id.load(), 1u);
    EXPECT_EQ(preview.track_frames.load(), 14400u);
    EXPECT_EQ(preview.source_rate.load(), 48000u);
    state_->apply(EngineCommand::PreviewStop{});
    EXPECT_EQ(preview.track_id.load(), ks_engine::NONE_U64);
    EXPECT_EQ(preview.track_frames.load(), ks_engine::NONE_U64);
    std::optional<ks_engine::reader::ReaderRequest> r;
    std::vector<std::size_t> kinds;
    while (preview_requests_.try_recv(r) == ks_engine::RecvStatus::Message) {
        kinds.push_back(r->index());
        r.reset();
    }
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1}));  // Open, then Close
}

TEST(Engine, TheDeveloperVariableChoosesTheNullOutput) {
    {
        ks_test::EnvVar set("KS_DEV_NULL_ENGINE", "1");
        EXPECT_EQ(Engine::output_mode_from_environment(), ks_engine::engine::OUTPUT_NULL);
    }
    {
        ks_test::EnvVar unset("KS_DEV_NULL_ENGINE", nullptr);
        EXPECT_EQ(Engine::output_mode_from_environment(), ks_engine::engine::OUTPUT_DEVICES);
    }
}

TEST(Engine, LevelsBecomeLinearGains) {
    EXPECT_EQ(ks_engine::engine::level_gain(-60.0f), 0.0f);
    EXPECT_NEAR(ks_engine::engine::level_gain(-59.9f), 0.00101, 0.00001);
    EXPECT_FLOAT_EQ(ks_engine::engine::level_gain(0.0f), 1.0f);
    EXPECT_EQ(ks_engine::engine::level_gain(std::nanf("")), 0.0f);
}

}  // namespace

namespace {

// An engine source that remembers what it was told.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<char, std::uint32_t>> calls;  // 'p' prepare, 's' setting
};
class RecordingSource final : public ks_engine::EngineSource {
  public:
    explicit RecordingSource(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
    void prepare(std::uint32_t rate) override {
        std::lock_guard lock(r_->mutex);
        r_->calls.emplace_back('p', rate);
    }
    void setting(std::uint32_t value) override {
        std::lock_guard lock(r_->mutex);
        r_->calls.emplace_back('s', value);
    }
    void render(ks_engine::SourceBlock&) noexcept override {}

  private:
    std::shared_ptr<Recorder> r_;
};

TEST(Engine, TheDjSourceIsPreparedWithTheDeckPairsAndAgainForEveryNewOutput) {
    ks_core::settings::AudioSettings audio;
    audio.deck_pairs = {4, -1, 6, 63};  // deck 4's pair does not fit the null output's 64 channels
    EngineHandle engine = Engine::start(ks_engine::engine::OUTPUT_NULL, audio, {}, [] {});
    auto recorder = std::make_shared<Recorder>();
    engine.send(EngineCommand::DjSource{std::make_unique<RecordingSource>(recorder)});
    engine.send(EngineCommand::Output{audio});  // the same settings still reopen
    const auto events = collect(
        engine, [](const auto& all) { return only<EngineEvent::OutputOpened>(all).size() >= 2; });
    EXPECT_EQ(only<EngineEvent::OutputOpened>(events).size(), 2u);
    std::lock_guard lock(recorder->mutex);
    const std::vector<std::pair<char, std::uint32_t>> want{
        {'p', 48000}, {'s', 0x0001'0001}, {'p', 48000}, {'s', 0x0001'0001}};
    EXPECT_EQ(recorder->calls, want);
}

TEST(Engine, APartsPlayerIsInstalledForTheOutputRate) {
    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    collect(engine, [](const auto& all) { return !only<EngineEvent::OutputOpened>(all).empty(); });
    auto [handle, parts] = ks_engine::parts::make_parts();
    engine.set_parts_source(parts);
    EXPECT_EQ(parts->sample_rate(), 48000u);
    engine.set_parts_source(nullptr);
    EXPECT_FALSE(engine.shared()->parts_source.holds());
}

}  // namespace

namespace {

TEST_F(EngineStateTest, ASourceGainReachesEverySlotOfThatTrackWithoutALowerCutOff) {
    state_->apply(EngineCommand::Play{1, 0.0, a_, {}, 5});
    report(Kind::Started, 1);
    state_->apply(EngineCommand::Next{b_, {}, 5});
    state_->apply(EngineCommand::SourceGain{-70.0f, 5});
    state_->apply(EngineCommand::SourceGain{6.0f, 99});  // no such track: nothing
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(state_->slots()[i].has_value());
        EXPECT_NEAR(state_->slots()[i]->gain, std::pow(10.0, -3.5), 1e-9);
    }
}

}  // namespace

namespace {

TEST(Engine, APlayingPreviewReportsItsPositionAndLength) {
    ks_test::TempDir dir("ks-engine");
    const fs::path file = tone(dir, "preview.wav", 2.0, 44100);
    ks_core::settings::AudioSettings audio;
    audio.monitor_pair = 2;  // the preview is heard on the headphones only
    EngineHandle engine = Engine::start(ks_engine::engine::OUTPUT_NULL, audio, {}, [] {});
    engine.send(EngineCommand::Preview{0.0f, 0.5, file});
    engine.send(EngineCommand::PreviewPlay{});
    ks_engine::engine::PreviewStatus status;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
        status = engine.player_position();
        if (status.playing && status.position > 0.6) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(status.loaded);
    EXPECT_TRUE(status.playing);
    EXPECT_GT(status.position, 0.6);  // started at 0.5 s and moving
    ASSERT_TRUE(status.length.has_value());
    EXPECT_DOUBLE_EQ(*status.length, 2.0);
    engine.send(EngineCommand::PreviewStop{});
    for (int i = 0; i < 400 && engine.player_position().loaded; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(engine.player_position().loaded);
}

}  // namespace

namespace {

// A track at a rate pair whose scratch bank is not built yet goes to the
// audio side at once: the build is handed to the builder (here one that only
// counts, so no bank is built until the test builds it), the track starts
// without one, and the bank reaches its voice once built. A later track at
// the same rates carries it with its load.
TEST(Engine, ATrackStartsWithoutWaitingForItsScratchBank) {
    ks_test::TempDir dir("ks-engine");
    const fs::path first = tone(dir, "first.wav", 2.0, 22050);
    const fs::path second = tone(dir, "second.wav", 2.0, 22050);
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
    std::atomic<std::uint64_t> voice{0};
    std::atomic<bool> bank{false};
    Engine::Options options;
    options.build_scratch_bank = [&](std::uint32_t source, std::uint32_t output) {
        std::lock_guard lock(mutex);
        asked.emplace_back(source, output);
        return true;
    };
    options.before_block = [&](ks_engine::render::Renderer& renderer) {
        const auto view = renderer.player_view();
        bank = view.scratch_bank;
        voice = view.has_voice ? view.voice_id : 0;
    };
    EngineHandle engine = Engine::start_with(
        ks_engine::engine::OUTPUT_NULL_UNPACED, {}, {}, [] {}, std::move(options));
    const auto started = [&](std::uint64_t id) {
        return collect(engine, [&](const auto& all) {
            const auto s = only<EngineEvent::Started>(all);
            return std::any_of(s.begin(), s.end(), [&](const auto* e) { return e->id == id; });
        });
    };
    const auto until = [](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(2ms);
        return done();
    };

    engine.send(EngineCommand::Play{0, 0.0, first, {}, 7});  // loaded paused, so it stays
    ASSERT_FALSE(only<EngineEvent::Started>(started(7)).empty());
    ASSERT_TRUE(until([&] { return voice != 0; }));
    EXPECT_FALSE(bank);
    EXPECT_EQ(ks_engine::interp::built_sinc_bank(22050, 48000), nullptr)
        << "nothing built the bank: the track did not wait for it";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{22050, 48000}}));
    }

    // The builder's work, done here; the engine's next turn hands it on.
    ASSERT_NE(ks_engine::interp::shared_sinc_bank(22050, 48000), nullptr);
    EXPECT_TRUE(until([&] { return bank.load(); }));
    const std::uint64_t first_voice = voice;

    engine.send(EngineCommand::Play{0, 0.0, second, {}, 8});
    ASSERT_FALSE(only<EngineEvent::Started>(started(8)).empty());
    ASSERT_TRUE(until([&] { return voice != 0 && voice != first_voice; }));
    EXPECT_TRUE(bank);
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
