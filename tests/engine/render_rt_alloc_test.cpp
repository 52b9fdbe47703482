// The audio path neither allocates nor frees: the renderer plays a track
// key-locked through an effect chain, with the preview on the headphones
// and a live input in the inputs slot, while the test counts every
// allocation and free on the thread that renders. Steady rendering and each
// event that changes what plays (a track loaded, a seek, a loop on and off,
// key lock off and on, an effect replaced, a preview started, an input
// source changed) must count none. Once through the renderer alone, once
// through a running engine on the null output.

#include "engine/engine.hpp"
#include "engine/inputs/source.hpp"
#include "engine/render_fixture.hpp"
#include "engine_fixture.hpp"
#include "rt_alloc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ks_test;
using ks_engine::inputs::Inputs;
using ks_engine::inputs::InputsCommand;
using ks_engine::inputs::InputsHandle;
using ks_test::rt_alloc::Counts;

constexpr std::size_t BLOCK = 256;

std::atomic<int> g_gains{0};

// An effect that scales its input; allocation-free like every real one.
class Gain final : public ks_plugins::Processor {
  public:
    explicit Gain(float gain) : gain_(gain) { g_gains.fetch_add(1); }
    ~Gain() override { g_gains.fetch_sub(1); }
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        for (float& x : left) x *= gain_;
        for (float& x : right) x *= gain_;
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    float gain_;
};

// An engine source that adds nothing.
class Silence final : public ks_engine::EngineSource {
  public:
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock&) noexcept override {}
};

// The renderer with everything the test plays, rendered block by block on
// the test thread marked as the audio thread; between blocks the test does
// what the engine, the reader and the capture callback would do elsewhere.
class RenderRig {
  public:
    RenderRig() : h(48000, {1, 0, 0, 0, 0, 0}, true) {
        auto [handle, source] = Inputs::create();
        inputs = std::move(handle);
        source->prepare(48000);
        h.shared->inputs_source.publish(std::move(source));
        auto& strip = inputs.status()->strips[0];
        strip.on = 1.0f;
        strip.block_frames = 480;
        feed_input();
    }

    // Strip 0 plays from a new capture ring (its old one goes back).
    void feed_input() {
        auto [producer, consumer] = SampleRing::create(2 * 48000);
        capture = std::move(producer);
        inputs.push(InputsCommand::Source{0, std::move(consumer), 48000});
    }

    // A voice for `audio` in track pool `slot` (or the preview's); the
    // shared parts are kept here, as the engine keeps its own.
    TrackVoice voice(const Audio& audio, std::uint8_t slot, std::uint64_t id, bool preview) {
        TrackVoice v = h.load(audio, slot, id, std::nullopt, preview);
        kept.push_back(v.table);
        kept.push_back(v.scratch_bank);
        return v;
    }

    void render(int blocks) {
        for (int b = 0; b < blocks; ++b) render_one();
    }
    // Blocks until `done` (at most `limit` of them); whether it came.
    bool render_until(const std::function<bool()>& done, int limit = 2000) {
        for (int b = 0; b < limit; ++b) {
            if (done()) return true;
            render_one();
        }
        return done();
    }

    Harness h;
    InputsHandle inputs;
    ks_engine::shared::SampleProducer capture;
    std::vector<std::shared_ptr<const void>> kept;

  private:
    void render_one() {
        std::vector<float> samples(2 * BLOCK, 0.1f);
        if (capture.free_slots() >= samples.size())
            (void)capture.write_run(samples.data(), samples.size());
        {
            rt_alloc::AudioThread audio;
            (void)h.renderer->render_block(BLOCK);
        }
        h.renderer->refresh_stretchers();
        GarbageRing::drain(h.returns);
        h.shared->collect_returns();
        inputs.collect_garbage();
        (void)h.take_events();
    }
};

// Each phase of a run, with what the audio thread allocated and freed in it.
struct Phase {
    std::string name;
    Counts counts;
};

class Phases {
  public:
    void begin(std::string name) {
        name_ = std::move(name);
        before_ = rt_alloc::counts();
    }
    void end() { seen_.push_back({name_, rt_alloc::counts() - before_}); }
    void expect_none() const {
        for (const Phase& p : seen_) {
            EXPECT_EQ(p.counts.allocations, 0u) << p.name;
            EXPECT_EQ(p.counts.frees, 0u) << p.name;
        }
    }

  private:
    std::string name_;
    Counts before_;
    std::vector<Phase> seen_;
};

TEST(RealTime, TheRendererNeitherAllocatesNorFreesWhilePlayingOrThroughItsEvents) {
    const Audio a = sine(440.0, 480000, 48000);
    const Audio b = sine(660.0, 480000, 44100);
    const Audio p = sine(1000.0, 200000, 48000);
    RenderRig rig;
    Harness& h = rig.h;
    Phases phases;

    phases.begin("starting a track with an effect, an input and the preview");
    h.send(RtCommand::ChainSlot{0, std::make_unique<Gain>(0.9f)});
    h.send(RtCommand::Track{0.0, rig.voice(a, 0, 1, false)});
    h.send(RtCommand::Play{});
    h.send(RtCommand::Preview{0, 0.0, rig.voice(p, 0, 7, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    EXPECT_TRUE(rig.render_until([&] { return h.view().has_voice && h.view().playing; }));
    rig.render(50);
    EXPECT_TRUE(h.preview.shared->playing.load());
    phases.end();

    phases.begin("steady rendering");
    rig.render(400);
    phases.end();

    phases.begin("key lock on");
    h.send(RtCommand::Rate{1.2});
    h.send(RtCommand::KeyLock{1});
    EXPECT_TRUE(rig.render_until([&] { return h.view().key_lock_primed; }));
    rig.render(100);
    phases.end();

    phases.begin("a seek");
    h.send(RtCommand::Seek{200000.0});
    EXPECT_TRUE(rig.render_until(
        [&] { return h.view().key_lock_primed && h.view().heard_position > 200000.0; }));
    rig.render(50);
    phases.end();

    phases.begin("a loop on, played round several times, and off");
    const double from = h.view().heard_position + 1000.0;
    h.send(RtCommand::SetLoop{1, from, from + 12000.0});
    EXPECT_TRUE(rig.render_until([&] { return h.view().loop_on; }));
    rig.render(400);  // about 2 s: key-locked, every round primes again
    h.send(RtCommand::ExitLoop{});
    EXPECT_TRUE(rig.render_until([&] { return !h.view().loop_on; }));
    rig.render(100);
    phases.end();

    phases.begin("key lock off and on again");
    h.send(RtCommand::KeyLock{0});
    EXPECT_TRUE(rig.render_until([&] { return !h.view().key_lock_active; }));
    rig.render(50);
    h.send(RtCommand::KeyLock{1});
    EXPECT_TRUE(rig.render_until([&] { return h.view().key_lock_primed; }));
    rig.render(50);
    phases.end();

    phases.begin("an effect slot replaced");
    h.send(RtCommand::ChainSlot{0, std::make_unique<Gain>(0.8f)});
    rig.render(100);
    EXPECT_EQ(g_gains.load(), 1);  // the old one came back and was dropped here
    phases.end();

    phases.begin("a preview started");
    h.send(RtCommand::Preview{0, 1000.0, rig.voice(p, 1, 8, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    EXPECT_TRUE(rig.render_until([&] {
        return h.preview.shared->rendering_id.load() == 8 && h.preview.shared->playing.load();
    }));
    rig.render(50);
    phases.end();

    phases.begin("a track loaded");
    h.send(RtCommand::Track{0.0, rig.voice(b, 1, 2, false)});
    EXPECT_TRUE(
        rig.render_until([&] { return h.view().voice_id == 2 && h.view().key_lock_primed; }));
    rig.render(100);
    phases.end();

    phases.begin("a track loaded without its scratch bank, and the bank sent after it");
    {
        TrackVoice bare = rig.voice(a, 2, 3, false);
        auto bank = bare.scratch_bank;
        bare.scratch_bank.reset();
        h.send(RtCommand::Track{0.0, std::move(bare)});
        EXPECT_TRUE(rig.render_until([&] { return h.view().voice_id == 3; }));
        EXPECT_FALSE(h.view().scratch_bank);
        h.send(RtCommand::ScratchBank{3, bank});
        h.send(RtCommand::ScratchBank{99, std::move(bank)});  // no such load
        EXPECT_TRUE(rig.render_until([&] { return h.view().scratch_bank; }));
        rig.render(50);
    }
    phases.end();

    phases.begin("an input's source changed");
    rig.feed_input();
    rig.render(100);
    phases.end();

    phases.begin("taps and a source handed over and replaced");
    for (int round = 0; round < 2; ++round) {
        auto [air, air_out] = ks_core::sample_ring_new(48000);
        auto [guest, guest_out] = ks_core::sample_ring_new(48000);
        h.shared->air_tap.publish(std::move(air));
        h.shared->guest_taps[1].publish(std::move(guest));
        h.shared->dj_source.publish(std::make_unique<Silence>());
        rig.render(20);
    }
    h.shared->air_tap.publish(std::nullopt);
    h.shared->dj_source.publish(nullptr);
    rig.render(20);
    phases.end();

    phases.expect_none();
}

// Rubber Band allocates when it is made (and, beyond the speeds the
// stretcher plays, when its window changes); the calls the audio thread
// makes, at every speed it can be given, allocate and free nothing. Its
// reset does not either in this configuration, but stays off the audio
// thread all the same.
TEST(RealTime, TheStretchersAudioCallsNeitherAllocateNorFreeAtAnySpeed) {
    struct Tone final : ks_engine::keylock::StretchSource {
        double phase = 0.0;
        void pull(float* l, float* r, std::size_t n) noexcept override {
            for (std::size_t i = 0; i < n; ++i) {
                l[i] = r[i] = static_cast<float>(0.3 * std::sin(phase));
                phase += 0.0576;
            }
        }
    } tone;
    const Audio history = sine(440.0, 16384, 48000, 0.3);
    std::vector<float> out(2 * 2048);
    auto stretcher = ks_engine::keylock::make_stretcher(48000);
    ASSERT_NE(stretcher, nullptr);
    for (const double start : {1.0, 0.25, 5.0}) {
        SCOPED_TRACE(start);
        if (!stretcher->fresh()) stretcher->reset();
        const Counts before = rt_alloc::counts();
        {
            rt_alloc::AudioThread audio;
            stretcher->begin_seek(history.frames(), start);
            stretcher->load_history(history.samples.data(), history.frames());
            for (const double speed : {start, 0.25, 0.6, 1.0, 1.2, 2.0, 3.7, 5.0, 9.0, 0.1, 1.0}) {
                stretcher->set_speed(speed);
                for (int b = 0; b < 12; ++b)
                    stretcher->process(tone, out.data(), b % 2 ? 2048 : 64);
            }
        }
        const Counts seen = rt_alloc::counts() - before;
        EXPECT_EQ(seen.allocations, 0u);
        EXPECT_EQ(seen.frees, 0u);
    }
}

// The same through the engine: the engine thread, the readers and the
// hand-over slots do their parts while the null output's thread, counted
// from its first block, renders at its own pace.
class EngineRig {
  public:
    explicit EngineRig(ks_core::settings::AudioSettings audio) {
        ks_engine::engine::Engine::Options options;
        options.before_block = [blocks = blocks_](ks_engine::render::Renderer&) {
            rt_alloc::mark_this_thread();
            blocks->fetch_add(1, std::memory_order_relaxed);
        };
        engine.emplace(ks_engine::engine::Engine::start_with(
            ks_engine::engine::OUTPUT_NULL, std::move(audio), {}, [] {}, std::move(options)));
        auto [handle, source] = Inputs::create();
        inputs = std::move(handle);
        auto& strip = inputs.status()->strips[0];
        strip.on = 1.0f;
        strip.block_frames = 480;
        engine->send(ks_engine::engine::EngineCommand::InputsSource{std::move(source)});
        feed_input();
    }
    ~EngineRig() { engine.reset(); }

    void feed_input() {
        auto [producer, consumer] = SampleRing::create(2 * 48000);
        capture = std::move(producer);
        inputs.push(InputsCommand::Source{0, std::move(consumer), 48000});
    }

    // Waits (20 s at most) until `done`, doing the other threads' parts
    // meanwhile: input samples, collecting, the engine's events.
    bool wait(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            std::vector<float> samples(2 * 480, 0.1f);
            while (capture.free_slots() >= samples.size() && capture.free_slots() > 48000)
                (void)capture.write_run(samples.data(), samples.size());
            inputs.collect_garbage();
            for (auto& e : engine->drain_events()) events.push_back(std::move(e));
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until the output has rendered `n` more blocks.
    bool blocks(std::uint64_t n) {
        const std::uint64_t until = blocks_->load() + n;
        return wait([&] { return blocks_->load() >= until; });
    }
    template <typename T>
    bool event(const std::function<bool(const T&)>& match) {
        return wait([&] {
            for (const auto& e : events)
                if (const T* v = std::get_if<T>(&e.value); v && match(*v)) return true;
            return false;
        });
    }

    std::optional<ks_engine::EngineHandle> engine;
    InputsHandle inputs;
    ks_engine::shared::SampleProducer capture;
    std::vector<ks_engine::engine::EngineEvent> events;

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> blocks_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST(RealTime, TheEnginesOutputThreadNeitherAllocatesNorFreesWhilePlayingOrThroughItsEvents) {
    using ks_engine::engine::EngineCommand;
    using ks_engine::engine::EngineEvent;
    using namespace ks_test::engine_run;
    TempDir dir("ks-rt-alloc");
    const fs::path a = tone(dir, "a.wav", 30.0);
    const fs::path b = tone(dir, "b.wav", 30.0, 44100, 660.0);
    const fs::path p = tone(dir, "p.wav", 10.0, 48000, 1000.0);
    ks_core::settings::AudioSettings audio;
    audio.monitor_pair = 2;  // the preview is heard
    Phases phases;
    phases.begin("opening the output");
    EngineRig rig(audio);
    ks_engine::EngineHandle& engine = *rig.engine;
    const auto& sh = *engine.shared();
    const auto& preview = *engine.preview_set().shared;
    ASSERT_TRUE(rig.event<EngineEvent::OutputOpened>([](const auto&) { return true; }));
    EXPECT_TRUE(rig.blocks(10));
    phases.end();

    phases.begin("starting a track with an effect, an input and the preview");
    engine.send(EngineCommand::ChainSlot{0, std::make_unique<Gain>(0.9f)});
    engine.send(EngineCommand::Play{1, 0.0, a, {}, 1});
    EXPECT_TRUE(rig.event<EngineEvent::Started>([](const auto& e) { return e.id == 1; }));
    engine.send(EngineCommand::Preview{0.0f, 0.0, p});
    engine.send(EngineCommand::PreviewPlay{});
    EXPECT_TRUE(rig.wait([&] { return engine.player_position().playing; }));
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.begin("steady rendering");
    EXPECT_TRUE(rig.blocks(50));
    phases.end();

    phases.begin("key lock on");
    engine.send(EngineCommand::Rate{1.2});
    engine.send(EngineCommand::KeyLock{1});
    EXPECT_TRUE(rig.blocks(50));
    phases.end();

    phases.begin("a seek");
    engine.send(EngineCommand::Seek{10.0});
    EXPECT_TRUE(rig.wait([&] { return sh.play_position.load() > 10.0 * 48000.0; }));
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.begin("a loop on, played round several times, and off");
    const double at = sh.play_position.load() / 48000.0;
    engine.send(EngineCommand::SetLoop{at + 0.1, at + 0.35});
    EXPECT_TRUE(rig.wait([&] { return !ks_engine::is_none(sh.loop_start.load()); }));
    EXPECT_TRUE(rig.blocks(100));
    engine.send(EngineCommand::ExitLoop{});
    EXPECT_TRUE(rig.wait([&] { return ks_engine::is_none(sh.loop_start.load()); }));
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.begin("key lock off and on again");
    engine.send(EngineCommand::KeyLock{0});
    EXPECT_TRUE(rig.blocks(30));
    engine.send(EngineCommand::KeyLock{1});
    EXPECT_TRUE(rig.blocks(30));
    phases.end();

    phases.begin("an effect slot replaced");
    engine.send(EngineCommand::ChainSlot{0, std::make_unique<Gain>(0.8f)});
    EXPECT_TRUE(rig.wait([] { return g_gains.load() == 1; }));
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.begin("a preview started");
    const std::uint64_t first_preview = preview.track_id.load();
    engine.send(EngineCommand::Preview{0.0f, 1.0, p});
    engine.send(EngineCommand::PreviewPlay{});
    EXPECT_TRUE(rig.wait([&] {
        return preview.track_id.load() != first_preview && engine.player_position().playing;
    }));
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.begin("a track loaded");
    engine.send(EngineCommand::Play{1, 0.0, b, {}, 2});
    EXPECT_TRUE(rig.event<EngineEvent::Started>([](const auto& e) { return e.id == 2; }));
    EXPECT_TRUE(rig.blocks(30));
    phases.end();

    phases.begin("an input's source changed");
    rig.feed_input();
    EXPECT_TRUE(rig.blocks(20));
    phases.end();

    phases.expect_none();
}

}  // namespace
