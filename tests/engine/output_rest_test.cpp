// A device output rests while nothing can sound: once the mix has rested
// for the rest time with nothing playing, pending or listened to, the
// stream stops calling back; the first wake starts it again, and the block
// the device asks for next carries what woke it. Shown block by block on
// the fake device, with the renderer behind it.

#include "core/audio_wake.hpp"
#include "core/sample_ring.hpp"
#include "engine/output/device.hpp"
#include "engine/output/rest.hpp"
#include "control/note_feed.hpp"
#include "core/clock_in.hpp"
#include "engine/inputs/source.hpp"
#include "engine/machines/commands.hpp"
#include "engine/parts/parts.hpp"
#include "platform/fake_audio_host.hpp"
#include "render_fixture.hpp"
#include "common/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Named, so that its names stay its own where test files compile in batches.
namespace output_rest_test {

using namespace ks_test;
using namespace std::chrono_literals;
namespace audio = ks_platform::audio;
namespace output = ks_engine::output;
using ks_engine::render::OutputView;
using ks_engine::render::RenderError;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 512;
// The mix rests after 2 s of silence, and may sleep 1 s after that.
constexpr std::size_t REST_FRAMES = 3 * RATE;

// The harness's renderer as the device's source (the harness keeps it).
class Borrowed final : public output::BlockSource {
  public:
    explicit Borrowed(ks_engine::render::Renderer& renderer) : renderer_(renderer) {}
    std::expected<OutputView, RenderError> render(std::size_t frames) noexcept override {
        return renderer_.render_block(frames);
    }
    std::uint64_t extra_latency_frames() const noexcept override {
        return renderer_.player_chain_latency();
    }

  private:
    ks_engine::render::Renderer& renderer_;
};

// An echo: what goes in comes out again, half as loud every 100 ms, for
// as long as it is seated (an effect with a tail of seconds).
class Echo final : public ks_plugins::Processor {
  public:
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float in = left[i];
            const float out = in + 0.5f * line_[pos_];
            line_[pos_] = out;
            pos_ = (pos_ + 1) % line_.size();
            left[i] = out;
            right[i] = out;
        }
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::array<float, RATE / 10> line_{};
    std::size_t pos_ = 0;
};

// The fake device with the harness's renderer behind it.
struct Device {
    audio::FakeHost host;
    Harness h{RATE};
    std::optional<output::DeviceOutput> out;
    std::shared_ptr<output::FaultQueue> faults = std::make_shared<output::FaultQueue>();
    std::size_t frames = 0;  // called back so far

    explicit Device(bool pausable = true) {
        host.allow_pause(pausable);
        host.add_device("Card", 2, RATE);
        host.set_default("Card");
        auto opened = output::open_device_output(
            {host, host}, ks_core::settings::AudioSettings{},
            [&](std::uint32_t, const ks_engine::render::Routing&) {
                return std::make_unique<Borrowed>(*h.renderer);
            },
            faults);
        EXPECT_TRUE(opened.has_value());
        if (opened) out.emplace(std::move(*opened));
    }
    ~Device() { out.reset(); }  // the rest's thread stops before the host goes

    const audio::FakeHost::Pausing& pausing() const { return *host.opened().back().pausing; }

    // One callback of the device: its left channel; empty while it is paused.
    std::vector<float> pump() {
        std::vector<float> buffer(2 * BLOCK);
        if (!host.pump(buffer.data(), BLOCK)) return {};
        frames += BLOCK;
        std::vector<float> left(BLOCK);
        for (std::size_t f = 0; f < BLOCK; ++f) left[f] = buffer[2 * f];
        return left;
    }

    // Calls back through `count` frames: the loudest sample heard, or none
    // when the device paused before the end.
    std::optional<float> run(std::size_t count) {
        float most = 0.0f;
        for (std::size_t done = 0; done < count; done += BLOCK) {
            const auto left = pump();
            if (left.empty()) return std::nullopt;
            for (float x : left) most = std::max(most, std::fabs(x));
        }
        return most;
    }

    // Calls back until just before the rest time ends (the stream must
    // still run), then past it (the block that ends it asks for the pause,
    // and the next may already find the device paused), and waits for the
    // pause.
    void rest() {
        ASSERT_LE(frames + BLOCK, REST_FRAMES);
        ASSERT_TRUE(run(REST_FRAMES - frames - BLOCK).has_value());
        EXPECT_EQ(pausing().pauses.load(), 0u) << "paused before the rest time";
        ASSERT_FALSE(pump().empty());
        pump();
        ASSERT_TRUE(ks_test::wait_until([&] { return pausing().paused.load(); }))
            << "the stream never paused";
        EXPECT_TRUE(pump().empty()) << "a paused device calls back no more";
    }

    // Waits for the stream to run again after a wake.
    bool resumed() {
        return ks_test::wait_until([&] { return !pausing().paused.load(); });
    }
};

TEST(OutputRest, AResumedStreamsFirstBlockCarriesWhatWokeIt) {
    // Each way something reaches a resting mix: a source handed over (the
    // DJ mixer, the rack, the inputs come so), a track played by the engine.
    struct Case {
        const char* what;
        std::function<void(Device&)> wake;
        float level;  // what the first block must reach
    };
    const Audio tone = sine(440.0, 4 * RATE, RATE, 0.5);
    const Case cases[] = {
        {"a source handed over",
         [](Device& d) { d.h.shared->dj_source.publish(std::make_unique<Hum>(0.25f)); }, 0.2f},
        {"a track played (the engine wakes the output after its commands)",
         [&](Device& d) {
             d.h.send(RtCommand::Track{0.0, d.h.load(tone, 0, 1)});
             d.h.send(RtCommand::Play{});
             ks_core::audio_wake::wake();
         },
         0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        d.rest();
        c.wake(d);
        ASSERT_TRUE(d.resumed());
        const auto first = d.pump();
        ASSERT_FALSE(first.empty());
        float most = 0.0f;
        for (float x : first) most = std::max(most, std::fabs(x));
        EXPECT_GT(most, c.level) << "the first block after the wake is silent";
        // The stream goes on while it sounds, far past the rest time.
        const auto heard = d.run(2 * REST_FRAMES / 3);
        ASSERT_TRUE(heard.has_value()) << "paused while sounding";
        EXPECT_GT(*heard, c.level);
        EXPECT_EQ(d.pausing().pauses.load(), 1u);
    }
}

TEST(OutputRest, AWakeWithNothingToSoundPausesTheStreamAgainAfterOneBlock) {
    Device d;
    d.rest();
    ks_core::audio_wake::wake();
    ASSERT_TRUE(d.resumed());
    ASSERT_FALSE(d.pump().empty());
    // The block after the wake finds the mix still at rest and asks again.
    EXPECT_TRUE(ks_test::wait_until([&] {
        d.pump();
        return d.pausing().pauses.load() == 2u && d.pausing().paused.load();
    }));
}

TEST(OutputRest, AnEffectsTailIsHeardToItsEndAndNoPauseCutsIt) {
    Device d;
    const Audio tone = sine(440.0, RATE / 10, RATE, 0.5);  // 100 ms, then the echo
    d.h.send(RtCommand::ChainSlot{0, std::make_unique<Echo>()});
    d.h.send(RtCommand::Track{0.0, d.h.load(tone, 0, 1)});
    d.h.send(RtCommand::Play{});
    ASSERT_TRUE(d.run(RATE / 5).has_value());
    // The track has ended; its echo halves every 100 ms, and is heard all
    // the way down (2 s in it is still there, at about 2^-20).
    std::vector<float> tail;
    for (std::size_t done = 0; done < 2 * RATE; done += BLOCK) {
        const auto left = d.pump();
        ASSERT_FALSE(left.empty()) << "paused in the tail, " << done << " frames in";
        tail.insert(tail.end(), left.begin(), left.end());
    }
    float end = 0.0f;
    for (std::size_t i = tail.size() - RATE / 10; i < tail.size(); ++i)
        end = std::max(end, std::fabs(tail[i]));
    EXPECT_GT(end, 0.0f) << "the tail was cut";
    // A seated effect keeps the mix awake: the stream never pauses.
    ASSERT_TRUE(d.run(2 * REST_FRAMES).has_value());
    EXPECT_EQ(d.pausing().pauses.load(), 0u);
}

// An instrument that sounds once `played` is set, without a note from the
// host: one played from its own editor.
class PlayedFromItsEditor final : public ks_plugins::Processor {
  public:
    explicit PlayedFromItsEditor(const std::atomic<bool>& played) : played_(played) {}
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        const float level = played_.load() ? 0.25f : 0.0f;
        std::fill(left.begin(), left.end(), level);
        std::fill(right.begin(), right.end(), level);
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    const std::atomic<bool>& played_;
};

TEST(OutputRest, AnInstrumentOnAPartLaneKeepsTheStreamRunningForItsOwnEditor) {
    Device d;
    ks_control::midi::NoteFeed feed;
    auto [parts, player] = ks_engine::parts::make_parts(feed);
    std::atomic<bool> played{false};
    player->install(RATE);
    ASSERT_TRUE(parts.push(ks_engine::parts::SetSlot{0, 0, std::make_unique<PlayedFromItsEditor>(played)}));
    d.h.shared->parts_source.publish(player);
    // Silent long past the rest time, and never paused.
    const auto quiet = d.run(2 * REST_FRAMES);
    ASSERT_TRUE(quiet.has_value()) << "paused with an instrument on a lane";
    EXPECT_EQ(*quiet, 0.0f);
    EXPECT_EQ(d.pausing().pauses.load(), 0u);
    // Played from its editor, it is heard in the next blocks.
    played = true;
    const auto heard = d.run(4 * BLOCK);
    ASSERT_TRUE(heard.has_value());
    EXPECT_GT(*heard, 0.1f);
}

TEST(OutputRest, AStationListenedToKeepsTheStreamRunningThroughSilence) {
    Device d;
    auto [producer, consumer] = ks_core::sample_ring_new(RATE);
    d.h.shared->listen_source.publish(std::optional<ks_engine::shared::TapConsumer>(std::move(consumer)));
    // Nothing arrives from the station (the network stalls): its samples
    // come without a command, so the stream keeps asking for them.
    ASSERT_TRUE(d.run(2 * REST_FRAMES).has_value());
    EXPECT_EQ(d.pausing().pauses.load(), 0u);
}

TEST(OutputRest, AStreamThatCannotPauseKeepsCallingBack) {
    Device d(false);
    ASSERT_TRUE(d.run(2 * REST_FRAMES).has_value());
    EXPECT_EQ(d.pausing().pauses.load(), 0u);
}

// Every way something that can sound reaches the audio side without the
// engine's commands wakes a resting output once it is handed over (the
// engine's own commands wake it as they enter the renderer's ring, above).
TEST(OutputRest, EveryWayToTheAudioSideWakesARestingOutput) {
    struct Case {
        const char* what;
        std::function<void()> hand_over;
    };
    auto [machine_ring, machine_commands] =
        ks_engine::SpscRing<ks_engine::machines::MachinesCommand>::create(8);
    ks_engine::machines::MachinesHandle machines(std::move(machine_ring), {}, {});
    ks_control::midi::NoteFeed feed;
    auto [parts, parts_player] = ks_engine::parts::make_parts(feed);
    auto [inputs, inputs_source] = ks_engine::inputs::Inputs::create();
    ks_core::clock_in::ClockIn clock;
    auto shared = ks_engine::shared::Shared::create();
    const std::uint8_t note_on[] = {0x90, 60, 100};
    const std::uint8_t start[] = {0xFA};
    const Case cases[] = {
        {"a machines command (a drum hit, an audition, the rack's notes, a slot launched)",
         [&] { ASSERT_TRUE(machines.push(ks_engine::machines::command::StopAll{})); }},
        {"a note from a MIDI port", [&] { ks_control::midi::feed_message(feed, 1, note_on); }},
        {"a MIDI clock started", [&] { clock.on_message(7, start, 1); }},
        {"a MIDI parts command", [&] { ASSERT_TRUE(parts.push(std::monostate{})); }},
        {"an inputs command (a strip's source, its effects)",
         [&] { inputs.push(ks_engine::inputs::InputsCommand{
                   ks_engine::inputs::InputsCommand::ChainBypass{1, 0, 0}}); }},
        {"a jog or scratch move", [&] { shared->jog.push_move(0.25); }},
        {"a source, a radio tap or a station handed over",
         [&] { shared->dj_source.publish(std::make_unique<Hum>(0.1f)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t before = ks_core::audio_wake::count();
        c.hand_over();
        EXPECT_NE(ks_core::audio_wake::count(), before);
    }
    // A message that changes nothing that sounds leaves a resting output be.
    const std::uint8_t tick[] = {0xF8};
    const std::uint32_t before = ks_core::audio_wake::count();
    const std::uint8_t controller[] = {0xB0, 7, 64};
    ks_control::midi::feed_message(feed, 1, controller);  // not a note: for the mapped controls
    clock.on_message(7, tick, 2);
    EXPECT_EQ(ks_core::audio_wake::count(), before);
}

}  // namespace output_rest_test
