// The machines rack rendered block by block as the engine renders it:
// drum steps at their sample positions, the transport's cells, commands
// (loop-slot limits, out-of-range patterns, auditions), the order of the
// block's notes, commands waiting while the way back is full, and the note
// machines' own rules (bass stack, accent and slide; arpeggiator latch).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/rack.hpp"

namespace {

using namespace ks_engine::machines;

constexpr std::uint32_t RATE = 48000;
constexpr double BPF = 2.0 / RATE;

struct Rig {
    ks_control::midi::NoteFeed feed;
    Machines m;
    std::vector<float> left, right;
    MachinesShared& s;
    explicit Rig(std::uint32_t rate = RATE, bool delay_rings = true)
        : m(Machines::create(RackInputs{&feed, nullptr, false, delay_rings})), s(*m.shared) {
        m.rack->prepare(rate);
    }
    void push(MachinesCommand c) { ASSERT_TRUE(m.handle.push(std::move(c)).has_value()); }
    // Renders `frames` frames in blocks of `block`, keeping the output.
    void render(std::size_t frames, std::size_t block = 512, MachinesRack::Player player = {}) {
        std::vector<float> out(2 * block);
        for (std::size_t done = 0; done < frames; done += block) {
            std::fill(out.begin(), out.end(), 0.0f);
            m.rack->render(out.data(), block, player);
            left.insert(left.end(), out.begin(), out.begin() + block);
            right.insert(right.end(), out.begin() + block, out.end());
        }
    }
    void run_own_clock(float tempo = 120.0f) {
        s.set_f32(cell::INTERNAL, 1.0f);
        s.set_f32(cell::RUN, 1.0f);
        s.set_f32(cell::TEMPO, tempo);
    }
};

SharedSample click(std::size_t frames = 100) {
    auto sample = std::make_shared<sample::Sample>();
    sample->rate = RATE;
    sample->samples.assign(2 * frames, 0.0f);
    sample->samples[0] = sample->samples[1] = 1.0f;
    return sample;
}

// The drum machine ready with a step on every sixteenth, switched off.
void ready_drums(Rig& rig) {
    rig.s.set_f32(cell::DRUM_LEVEL, 1.0f);
    rig.s.set_f32(cell::DRUMS + cell::CH_LEVEL, 1.0f);
    auto pattern = std::make_unique<DrumPattern>();
    for (std::size_t k = 0; k < 16; ++k) pattern->rows[0][k] = 3;
    rig.push(command::SetDrumSound{0, click()});
    rig.push(command::SetDrumPattern{std::move(pattern), 0});
}

TEST(MachinesRack, DrumStepsLandOnTheirSamplePositions) {
    Rig rig;
    rig.run_own_clock();
    rig.s.set_f32(cell::DRUM_ON, 1.0f);
    ready_drums(rig);
    rig.render(96000 - 512);  // almost four beats at 120 BPM
    std::vector<std::size_t> onsets;
    for (std::size_t i = 0; i < rig.left.size(); ++i)
        if (rig.left[i] > 0.5f) onsets.push_back(i);
    ASSERT_EQ(onsets.size(), 16u);
    for (std::size_t k = 0; k < onsets.size(); ++k) EXPECT_EQ(onsets[k], 6000 * k);  // 1/16 = 6000 frames
    EXPECT_EQ(rig.s.u32(cell::DRUMS + cell::CH_HITS), 16u);
    EXPECT_EQ(rig.left, rig.right);
}

TEST(MachinesRack, PublishesTheTransport) {
    Rig rig;
    rig.run_own_clock();
    rig.s.set_f32(cell::TIME_SIG, 608.0f);
    rig.render(512);
    EXPECT_EQ(rig.s.f32(cell::RUNNING), 1.0f);
    EXPECT_EQ(rig.s.f32(cell::TEMPO_USED), 120.0f);
    // The position is the beat at the block's end, as the player's.
    EXPECT_NEAR(rig.s.f32(cell::POSITION), 0.021333f, 1e-5f);
    EXPECT_EQ(rig.s.f32(cell::TIME_SIG_USED), 608.0f);
    rig.render(512);
    EXPECT_NEAR(rig.s.f32(cell::POSITION), 0.042667f, 1e-5f);
    // Following the player.
    rig.s.set_f32(cell::INTERNAL, 0.0f);
    rig.render(512, 512, {128.0, 33.0, 3, 4, true});
    EXPECT_EQ(rig.s.f32(cell::TEMPO_USED), 128.0f);
    EXPECT_NEAR(rig.s.f32(cell::POSITION), 33.0 + 512.0 * 128.0 / 60.0 / 48000.0, 1e-5);
    EXPECT_EQ(rig.s.f32(cell::TIME_SIG_USED), 304.0f);
}

TEST(MachinesRack, AnUnpreparedRackTakesCommandsButAddsNothing) {
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    ASSERT_TRUE(m.handle.push(command::TriggerDrum{0, 3}).has_value());
    std::vector<float> out(1024, 0.0f);
    m.rack->render(out.data(), 512, {});
    EXPECT_EQ(m.rack->sample_rate(), 0u);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(MachinesRack, LoopSlotValuesAreKeptWithinTheirLimits) {
    Rig rig;
    struct Case {
        double beats, offset;
        float gain;
        double want_beats, want_offset;
        float want_gain;
    };
    const Case cases[] = {{0.1, 0.5, 2.0f, 0.25, 0.5, 2.0f},
                          {1000.0, NAN, NAN, 256.0, 0.0, 1.0f},
                          {NAN, INFINITY, -3.0f, 4.0, 0.0, 0.0f}};
    for (const auto& c : cases) {
        rig.push(command::SetLoopSlot{5, click(), c.beats, c.offset, c.gain, true, false});
        rig.render(64, 64);
        const auto& clip = rig.m.rack->looper().clip(5);
        EXPECT_EQ(clip.beats, c.want_beats);
        EXPECT_EQ(clip.offset, c.want_offset);
        EXPECT_EQ(clip.gain, c.want_gain);
        EXPECT_TRUE(clip.reverse);
    }
    rig.push(command::SetLoopSlotParams{5, 8.0, 1.0, 0.5f, false, true});
    rig.push(command::SetLoopSlot{32, click(), 4.0, 0.0, 1.0f, false, false});  // no such slot
    rig.render(64, 64);
    EXPECT_EQ(rig.m.rack->looper().clip(5).beats, 8.0);
    EXPECT_TRUE(rig.m.rack->looper().clip(5).audio);
    EXPECT_TRUE(rig.m.rack->looper().clip(5).one_shot);
    rig.m.handle.collect_garbage();
    EXPECT_EQ(rig.m.handle.kept_samples(), 1u);  // only the one slot 5 holds
}

TEST(MachinesRack, APatternForSlot45ChangesNothingAndComesBackToBeFreed) {
    Rig rig;
    struct Watched : DrumPattern {};
    auto p = std::make_unique<DrumPattern>();
    p->rows[0][0] = 3;
    rig.push(command::SetDrumPattern{std::move(p), 45});
    rig.push(command::StopColumn{3});  // nothing plays there: no change
    rig.render(512);
    EXPECT_EQ(rig.s.i32(cell::LOOP_PENDING + 3), -1);
    EXPECT_EQ(rig.s.i32(cell::DRUM_PLAYING), 0);
    rig.m.handle.collect_garbage();  // frees the pattern on this thread
}

void write_sound(MachinesShared& s, std::size_t machine) {
    const auto values = sound::layout::default_params(machine == 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        s.set_f32(cell::note_block(machine) + i, values[i]);
}

TEST(MachinesRack, SynthAuditionChordsAreClampedAndEndAfterAThird) {
    Rig rig;
    write_sound(rig.s, 1);
    rig.push(command::Audition{1, 60, 20});  // 20 counts as MIN9
    rig.render(512);
    std::vector<std::uint8_t> notes;
    for (const auto& e : rig.m.rack->synth().last_events()) notes.push_back(e.note);
    EXPECT_EQ(notes, (std::vector<std::uint8_t>{60, 63, 70, 74}));
    EXPECT_EQ(rig.m.rack->synth().synth().sounding(), 4u);
    rig.push(command::Audition{1, 120, 12});  // ADD9 at 120: the top stays at 127
    rig.render(512);
    notes.clear();
    for (const auto& e : rig.m.rack->synth().last_events())
        if (e.kind == synth::EventKind::Timed) notes.push_back(e.note);
    EXPECT_EQ(notes, (std::vector<std::uint8_t>{120, 124, 127, 127}));
    rig.render(48000 / 3);
    bool ended = false;
    for (std::size_t i = 0; i < 8; ++i) ended = ended || !rig.m.rack->synth().synth().voice(i).held();
    EXPECT_TRUE(ended);
}

// A rack made without the delay rings has none until they are sent
// (SetDelayRing, before the sound that switches the delay on); then it plays
// as a rack that had them from the start, sample for sample. A second ring
// for a machine that has one goes back, to be freed by the handle.
TEST(MachinesRack, ADelayRingSentBeforeTheDelayIsOnPlaysAsOneMadeWithTheRack) {
    std::vector<std::vector<float>> out;
    for (const bool with_rack : {true, false}) {
        Rig rig(RATE, with_rack);
        const auto& effects = rig.m.rack->synth().synth().core().effects();
        EXPECT_EQ(effects.has_delay_ring(), with_rack);
        write_sound(rig.s, 1);
        rig.push(command::Audition{1, 60, 0});
        rig.render(8192);  // no delay yet
        if (!with_rack) {
            rig.push(command::SetDelayRing{effects::make_delay_ring(), 1});
            rig.push(command::SetDelayRing{effects::make_delay_ring(), 1});
        }
        const std::size_t sound = cell::note_block(1) + cell::SOUND;
        rig.s.set_f32(sound + 165, 1.0f);  // DELAY
        rig.s.set_f32(sound + 166, 1.0f);  // DLY MIX
        rig.s.set_f32(sound + 167, 0.0f);  // a sixteenth
        rig.s.set_f32(sound + 168, 0.6f);  // DLY FDBK
        rig.push(command::Audition{1, 67, 0});
        rig.render(48000);
        EXPECT_TRUE(effects.has_delay_ring());
        out.push_back(rig.left);
        out.push_back(rig.right);
    }
    // The echoes are there: half a second after the note ended the output
    // still sounds.
    float tail = 0.0f;
    for (std::size_t i = 8192 + 36000; i < out[0].size(); ++i)
        tail = std::max(tail, std::fabs(out[0][i]));
    EXPECT_GT(tail, 1e-3f);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(out[3], out[1]);
}

TEST(MachinesRack, PortNotesComeBeforeTheSequencersInTheBlock) {
    Rig rig;
    rig.run_own_clock();
    rig.s.set_f32(cell::SEQ + cell::ON, 1.0f);
    rig.s.set_f32(cell::SEQ + 0, 0.5f);
    rig.s.set_f32(cell::SEQ + 2, 1.0f);
    auto p = std::make_unique<NotePattern>();
    p->steps[1].on = 1;  // at 0.25 beats: frame 6000
    p->steps[1].note = 50;
    rig.push(command::SetNotePattern{std::move(p), 0, 2});
    rig.render(5900, 100);  // up to frame 5900
    rig.feed.push(3, 0, 64, 100);
    rig.render(200, 200);  // the step falls at offset 100 of this block
    const auto events = rig.m.rack->block_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source, 3);
    EXPECT_EQ(events[1].source, SEQUENCER_SOURCE);
    EXPECT_EQ(events[1].note, 50);
    EXPECT_EQ(events[0].offset, 0u);
    EXPECT_EQ(events[1].offset, 100u);
    // The sequencer's note went onto the live bus too; the rack skips it there.
    EXPECT_EQ(rig.feed.write_count.load(), 2u);
    rig.render(100, 100);
    for (const auto& e : rig.m.rack->block_events()) EXPECT_NE(e.note, 50);
}

TEST(MachinesRack, PatternCommandsWaitWhileTheWayBackIsFull) {
    Rig rig;
    // Each pattern into slot 0 hands the one before back (the first finds
    // the slot empty): 64 fit the return ring and 64 the overflow list, so
    // of 140 the last 11 wait in the command ring.
    for (int i = 0; i < 140; ++i)
        rig.push(command::SetDrumPattern{std::make_unique<DrumPattern>(), 0});
    rig.render(64, 64);
    for (int i = 0; i < 245; ++i)
        ASSERT_TRUE(rig.m.handle.push(command::StopColumn{0}).has_value()) << i;
    EXPECT_FALSE(rig.m.handle.push(command::StopColumn{0}).has_value());
    // Once the handle has freed what came back, the rest follow in order.
    rig.m.handle.collect_garbage();
    rig.render(64, 64);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(rig.m.handle.push(command::StopColumn{0}).has_value()) << i;
}

TEST(MachinesRack, TheBassKeepsEightKeysAndAccentsFrom100) {
    Rig rig;
    write_sound(rig.s, 0);
    rig.s.set_f32(cell::BASS + cell::INPUT, 254.0f);
    for (std::uint8_t n = 40; n < 49; ++n) rig.feed.push(1, 0, n, 90);  // nine keys
    rig.render(512);
    const auto& bass = rig.m.rack->bass().synth();
    EXPECT_EQ(bass.bass_stack(), 8u);
    EXPECT_EQ(bass.voice(0).note_number(), 48);
    // Letting go of all but the first never brings the first back.
    for (std::uint8_t n = 48; n > 40; --n) rig.feed.push(1, 0, n, 0);
    rig.render(512);
    EXPECT_FALSE(bass.bass_sounding());
    // Accent from velocity 100: the voice's velocity is 1, below it 0.75.
    rig.feed.push(1, 0, 50, 99);
    rig.render(64, 64);
    EXPECT_FLOAT_EQ(bass.voice(0).velocity(), 0.75f);
    rig.feed.push(1, 0, 50, 0);
    rig.feed.push(1, 0, 52, 100);
    rig.render(64, 64);
    EXPECT_FLOAT_EQ(bass.voice(0).velocity(), 1.0f);
    // Changing the input while a key is held silences the voice.
    rig.s.set_f32(cell::BASS + cell::INPUT_CHANNEL, 3.0f);
    rig.render(64, 64);
    EXPECT_FALSE(bass.bass_sounding());
}

TEST(MachinesRack, ABassSlideGlidesIntoTheNextStep) {
    Rig rig;
    rig.run_own_clock();
    rig.s.set_f32(cell::BASS + cell::ON, 1.0f);
    auto p = std::make_unique<NotePattern>();
    p->steps[0] = {1, 0, 1, 40, 0, 1, 100};  // slides into step 1
    p->steps[1] = {1, 1, 0, 47, 0, 1, 100};
    rig.push(command::SetNotePattern{std::move(p), 0, 0});
    std::vector<synth::NoteEvent> seen;
    for (int b = 0; b < 30; ++b) {
        rig.render(512, 512);
        for (const auto& e : rig.m.rack->bass().last_events()) seen.push_back(e);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, synth::EventKind::BassStep);
    EXPECT_EQ(seen[0].note, 40);
    EXPECT_EQ(seen[1].kind, synth::EventKind::BassGlide);  // no new attack
    EXPECT_EQ(seen[1].note, 47);
    EXPECT_EQ(seen[2].kind, synth::EventKind::BassRelease);
}

TEST(MachinesRack, ASlidingBassStepLasts102Steps) {
    // A step that slides into an off step is let go by that step, at once.
    const auto first_release = [](Rig& rig, int blocks) {
        std::size_t frame = 0;
        for (int b = 0; b < blocks; ++b) {
            rig.render(512, 512);
            for (const auto& e : rig.m.rack->bass().last_events())
                if (e.kind == synth::EventKind::BassRelease) return frame + e.offset;
            frame += 512;
            if (b == 0) rig.s.set_f32(cell::BASS + cell::PATTERN, 1.0f);  // (second case)
        }
        return std::size_t{0};
    };
    Rig off_step;
    off_step.run_own_clock();
    off_step.s.set_f32(cell::BASS + cell::ON, 1.0f);
    auto p = std::make_unique<NotePattern>();
    p->length = 4;
    p->steps[0] = {1, 0, 1, 40, 0, 1, 100};
    off_step.push(command::SetNotePattern{std::move(p), 0, 0});
    auto same = std::make_unique<NotePattern>();
    *same = NotePattern{};
    same->length = 4;
    same->steps[0] = {1, 0, 1, 40, 0, 1, 100};
    off_step.push(command::SetNotePattern{std::move(same), 1, 0});  // the same again as pattern 1
    EXPECT_EQ(first_release(off_step, 20), 6000u);  // step 1's start, not 1.02 steps (6120)

    // With nothing after it (the pattern moves on to an empty slot), the
    // sliding note ends by itself 1.02 steps after it began.
    Rig alone;
    alone.run_own_clock();
    alone.s.set_f32(cell::BASS + cell::ON, 1.0f);
    auto q = std::make_unique<NotePattern>();
    q->length = 1;
    q->per_beat = 1;
    q->steps[0] = {1, 0, 1, 40, 0, 1, 100};
    alone.push(command::SetNotePattern{std::move(q), 0, 0});
    // (Asked for after the first pass had begun: the step at beat 1 still
    // plays, and its note ends at beat 2.02, 24000 frames a beat.)
    EXPECT_EQ(first_release(alone, 120), 48480u);
}

TEST(MachinesRack, ASequencerAuditionPlaysAQuarterSecondOnItsChannel) {
    Rig rig;
    rig.s.set_f32(cell::SEQ + 2, 5.0f);  // OUT CH 5
    rig.push(command::Audition{2, 62, 0});
    rig.render(512);
    auto events = rig.m.rack->block_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].note, 62);
    EXPECT_EQ(events[0].velocity, 100);
    EXPECT_EQ(events[0].channel, 4);
    EXPECT_EQ(events[0].offset, 0u);
    std::size_t frame = 512, ended = 0;
    for (int b = 0; b < 30 && ended == 0; ++b) {
        rig.render(512);
        for (const auto& e : rig.m.rack->block_events())
            if (e.velocity == 0) ended = frame + e.offset;
        frame += 512;
    }
    // The last block of the quarter second (12000 frames) ends it at its last frame.
    EXPECT_EQ(ended, 12288u - 1u);
}

TEST(MachinesRack, TheSynthArpeggiatorLatchesAndStopsWithTheSwitch) {
    Rig rig;
    write_sound(rig.s, 1);
    rig.run_own_clock();
    rig.s.set_f32(cell::SYNTH + cell::INPUT, 254.0f);
    rig.s.set_f32(cell::SYNTH + sound::layout::param("ARP"), 1.0f);
    rig.s.set_f32(cell::SYNTH + sound::layout::param("ARP LATCH"), 1.0f);
    rig.s.set_f32(cell::SYNTH + sound::layout::param("ARP RATE"), 3.0f);  // 1/16
    rig.s.set_f32(cell::SYNTH + sound::layout::param("ARP GATE"), 0.5f);
    rig.feed.push(1, 0, 60, 100);
    rig.feed.push(1, 0, 64, 100);
    rig.render(512);
    rig.feed.push(1, 0, 60, 0);
    rig.feed.push(1, 0, 64, 0);
    std::vector<std::uint8_t> ons;
    for (int b = 0; b < 47; ++b) {
        rig.render(512);
        for (const auto& e : rig.m.rack->synth().last_events())
            if (e.velocity > 0) ons.push_back(e.note);
    }
    EXPECT_GE(ons.size(), 3u);  // still playing with every key up
    for (auto n : ons) EXPECT_TRUE(n == 60 || n == 64);
    rig.s.set_f32(cell::SYNTH + sound::layout::param("ARP"), 0.0f);
    rig.render(512);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FALSE(rig.m.rack->synth().synth().voice(i).held());
    rig.render(24000);
    for (const auto& e : rig.m.rack->synth().last_events()) EXPECT_EQ(e.velocity, 0);
}

// A processor that reports a latency and passes its input on unchanged.
class Late final : public ks_plugins::Processor {
  public:
    explicit Late(std::uint32_t frames) : frames_(frames) {}
    void process(std::span<float>, std::span<float>, const ks_plugins::Transport&) noexcept override {}
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return frames_; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::uint32_t frames_;
};

// The first frame at which the drum click sounds after `from`.
std::size_t first_click(const std::vector<float>& x, std::size_t from) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (x[i] > 0.5f) return i;
    return x.size();
}

TEST(MachinesRack, AMachineInTheRackRunsAheadByTheRacksChainLatency) {
    for (const bool in_rack : {true, false}) {
        Rig rig;
        rig.run_own_clock();
        rig.s.set_f32(cell::DRUM_ON, 1.0f);
        rig.s.set_f32(cell::DRUM_LEVEL, 1.0f);
        rig.s.set_f32(cell::DRUMS + cell::CH_LEVEL, 1.0f);
        rig.s.set_f32(cell::IN_RACK + 0, in_rack ? 1.0f : 0.0f);
        auto pattern = std::make_unique<DrumPattern>();
        for (auto& step : pattern->rows[0]) step = 3;
        rig.push(command::SetDrumSound{0, click()});
        rig.push(command::SetDrumPattern{std::move(pattern), 0});
        rig.push(command::SetChainSlot{0, ks_engine::fxchain::with_delay_lines(std::make_unique<Late>(256)), 2});
        rig.render(48000);
        // Its clock marks the jump once and then runs 256 frames of beats
        // ahead, so that the chain's delay lands its steps on time; the
        // processor here delays nothing, so the clicks come that much early.
        const std::size_t at = first_click(rig.left, 21000);
        EXPECT_EQ(at, in_rack ? 24000u - 256u : 24000u) << in_rack;
    }
}

TEST(MachinesRack, TheSynthPublishesItsEnvelopesAndLfos) {
    Rig rig;
    write_sound(rig.s, 1);
    rig.push(command::LiveNote{1, 60, 100});
    rig.render(512);
    const float env1 = rig.s.f32(cell::SYNTH + cell::ENV_STAGES);
    EXPECT_GE(env1, 1.0f);  // delay, attack ... sustain
    EXPECT_LT(env1, 6.0f);
    for (std::size_t k = 0; k < 4; ++k) {
        const float phase = rig.s.f32(cell::SYNTH + cell::LFO_PHASES + k);
        EXPECT_TRUE(phase >= 0.0f && phase < 1.0f) << k;
    }
    EXPECT_GE(rig.s.u32(cell::SYNTH + cell::HITS), 1u);
    rig.push(command::LiveNote{1, 60, 0});
    rig.render(512);
    EXPECT_GE(rig.s.f32(cell::SYNTH + cell::ENV_STAGES), 6.0f);  // releasing
    rig.render(48000 * 4);
    EXPECT_EQ(rig.s.f32(cell::SYNTH + cell::ENV_STAGES), 0.0f);  // no voice sounds
}

// Two routing slots fed by the machine's own mod wheel at 0.5: slot 0
// moves a voice parameter, slot 1 an effect parameter. The display shows a
// voice-parameter slot as the shown voice has it (0 with no voice sounding)
// and an effect-parameter slot as the machine level has it, each once.
TEST(MachinesRack, TheSynthShowsEachRoutingFromWhereItActs) {
    const std::size_t voice_dest = 52;  // filter 1
    const std::size_t effect_dest = sound::layout::FIRST_EFFECT_PARAM;
    struct Case {
        bool voice;
        float voice_slot, effect_slot;
    };
    for (const Case c : {Case{true, 0.5f, 0.5f}, Case{false, 0.0f, 0.5f}}) {
        Rig rig;
        write_sound(rig.s, 1);
        const std::size_t sound = cell::SYNTH + sound::layout::ROUTINGS;
        for (std::size_t k = 0; k < 2; ++k) {
            rig.s.set_f32(sound + 5 * k + 0, 10.0f);  // MOD WHL
            rig.s.set_f32(sound + 5 * k + 1, static_cast<float>(k == 0 ? voice_dest : effect_dest));
            rig.s.set_f32(sound + 5 * k + 2, 1.0f);
            rig.s.set_f32(sound + 5 * k + 3, 0.0f);
            rig.s.set_f32(sound + 5 * k + 4, 0.0f);
        }
        rig.s.set_f32(cell::SYNTH + cell::MOD_WHEEL, 0.5f);
        if (c.voice) rig.push(command::LiveNote{1, 60, 100});
        rig.render(2048);
        ASSERT_EQ(rig.m.rack->synth().synth().sounding(), c.voice ? 1u : 0u);
        EXPECT_FLOAT_EQ(rig.s.f32(cell::SYNTH + cell::ROUTE_LEVELS + 0), c.voice_slot) << c.voice;
        EXPECT_FLOAT_EQ(rig.s.f32(cell::SYNTH + cell::ROUTE_LEVELS + 1), c.effect_slot) << c.voice;
        for (std::size_t k = 2; k < sound::layout::ROUTING_SLOTS; ++k)
            EXPECT_EQ(rig.s.f32(cell::SYNTH + cell::ROUTE_LEVELS + k), 0.0f) << k;
    }
}

// A long pattern note and a shorter one of the same pitch from another
// source (a later pattern note, or an audition) sound together; the shorter
// one's end lets go of its own voice only.
TEST(MachinesRack, ASynthNoteEndingLeavesAnotherOfTheSamePitchSounding) {
    for (const bool audition : {false, true}) {
        Rig rig;
        write_sound(rig.s, 1);
        rig.run_own_clock();
        rig.s.set_f32(cell::SYNTH + cell::ON, 1.0f);
        auto p = std::make_unique<NotePattern>();
        p->poly[0] = {0, 60, 8, 100};  // beats 0 to 1.92
        p->poly_count = 1;
        if (!audition) {
            p->poly[1] = {2, 60, 1, 100};  // beats 0.5 to 0.74
            p->poly_count = 2;
        }
        rig.push(command::SetNotePattern{std::move(p), 0, 1});
        if (audition) rig.push(command::Audition{1, 60, 0});  // a third of a second
        rig.render(24000);  // one beat: the short note has ended
        const auto& synth = rig.m.rack->synth().synth();
        std::size_t held = 0;
        for (std::size_t i = 0; i < synth.voice_count(); ++i)
            if (synth.voice(i).held() && synth.voice(i).note_number() == 60) ++held;
        EXPECT_EQ(held, 1u) << audition;
        rig.render(24000);  // two beats: the long one has ended too
        held = 0;
        for (std::size_t i = 0; i < synth.voice_count(); ++i) held += synth.voice(i).held() ? 1 : 0;
        EXPECT_EQ(held, 0u) << audition;
    }
}

// A rack with the drums and the synth ready to sound, rendered until it
// rests: nothing has sounded for longer than its hold.
struct RestingRig : Rig {
    RestingRig() {
        s.set_f32(cell::DRUM_ON, 1.0f);
        s.set_f32(cell::DRUM_LEVEL, 1.0f);
        s.set_f32(cell::DRUMS + cell::CH_LEVEL, 1.0f);
        write_sound(s, 1);
        s.set_f32(cell::SYNTH + cell::INPUT, 254.0f);
        push(command::SetDrumSound{0, click()});
        render(m.rack->quiet_hold() + 1024);
    }
    // One block of 512 frames on a bus whose channels hold `fill`.
    std::vector<float> block(float fill = 0.25f) {
        std::vector<float> out(1024, fill);
        m.rack->render(out.data(), 512, {});
        return out;
    }
};

TEST(MachinesRack, ARackNothingCanSoundRestsAndLeavesTheBusAsItWas) {
    RestingRig rig;
    EXPECT_TRUE(rig.m.rack->resting());
    for (float v : rig.block()) ASSERT_EQ(v, 0.25f);
    EXPECT_TRUE(rig.m.rack->resting());
    // Through the engine's source block: it says it added nothing.
    std::vector<float> bus(ks_engine::BUS_CHANNELS * 512, 0.0f);
    ks_engine::SourceBlock b;
    b.bus = bus;
    b.frames = 512;
    b.sample_rate = RATE;
    rig.m.rack->render(b);
    EXPECT_TRUE(b.added_nothing);
    // A rack that has sounded nothing holds nothing in its effects: it
    // rests once its settings have settled, long before the tails' hold.
    Rig fresh;
    ASSERT_LT(fresh.m.rack->settle_hold() + 1024, fresh.m.rack->quiet_hold());
    fresh.render(fresh.m.rack->settle_hold() - 512);
    EXPECT_FALSE(fresh.m.rack->resting());
    fresh.render(1024);
    EXPECT_TRUE(fresh.m.rack->resting());
    // Once it has sounded, not before the tails' hold is over; a command
    // that only sets something keeps the short hold.
    RestingRig sounded;
    sounded.push(command::TriggerDrum{0, 3});
    sounded.render(sounded.m.rack->settle_hold() + 1024);
    EXPECT_FALSE(sounded.m.rack->resting());
    sounded.render(sounded.m.rack->quiet_hold());
    EXPECT_TRUE(sounded.m.rack->resting());
    RestingRig set;
    set.push(command::StopAll{});
    set.render(set.m.rack->settle_hold() + 1024);
    EXPECT_TRUE(set.m.rack->resting());
}

TEST(MachinesRack, ARestingRackWakesInTheBlockSomethingMaySound) {
    struct Case {
        const char* what;
        void (*wake)(RestingRig&);
        bool sounds;  // the block itself carries sound
    };
    const Case cases[] = {
        {"a drum command", [](RestingRig& r) { r.push(command::TriggerDrum{0, 3}); }, true},
        {"a MIDI note", [](RestingRig& r) { r.feed.push(1, 0, 60, 100); }, true},
        {"an audition", [](RestingRig& r) { r.push(command::Audition{1, 60, 0}); }, true},
        {"the rack's clock started", [](RestingRig& r) { r.run_own_clock(); }, false},
        {"any command", [](RestingRig& r) { r.push(command::StopAll{}); }, false},
    };
    for (const auto& c : cases) {
        RestingRig rig;
        ASSERT_TRUE(rig.m.rack->resting()) << c.what;
        c.wake(rig);
        const auto out = rig.block(0.0f);
        EXPECT_FALSE(rig.m.rack->resting()) << c.what;
        bool any = false;
        for (float v : out) any = any || v != 0.0f;
        EXPECT_EQ(any, c.sounds) << c.what;
    }
    // The clock running keeps it awake however long it stays silent.
    RestingRig rig;
    rig.run_own_clock();
    rig.render(rig.m.rack->quiet_hold() + 1024);
    EXPECT_FALSE(rig.m.rack->resting());
    EXPECT_EQ(rig.s.f32(cell::RUNNING), 1.0f);
}

TEST(MachinesRack, WhatARestedRackPlaysIsWhatItWouldHavePlayedAwake) {
    // A hit and a held note after resting, sample for sample as in a rack
    // that rendered as long without resting.
    RestingRig rested;
    Rig awake;
    awake.s.set_f32(cell::DRUM_ON, 1.0f);
    awake.s.set_f32(cell::DRUM_LEVEL, 1.0f);
    awake.s.set_f32(cell::DRUMS + cell::CH_LEVEL, 1.0f);
    write_sound(awake.s, 1);
    awake.s.set_f32(cell::SYNTH + cell::INPUT, 254.0f);
    awake.push(command::SetDrumSound{0, click()});
    // As long as the other, kept awake by a command every block.
    for (std::size_t done = 0; done < rested.left.size(); done += 512) {
        awake.push(command::StopAll{});
        awake.render(512);
        ASSERT_FALSE(awake.m.rack->resting());
    }
    for (Rig* r : {static_cast<Rig*>(&rested), &awake}) {
        r->left.clear();
        r->right.clear();
        r->push(command::TriggerDrum{0, 3});
        r->feed.push(1, 0, 60, 100);
        r->render(24000);
    }
    ASSERT_EQ(rested.left.size(), awake.left.size());
    std::size_t differs = rested.left.size();
    for (std::size_t i = 0; i < rested.left.size() && differs == rested.left.size(); ++i)
        if (rested.left[i] != awake.left[i] || rested.right[i] != awake.right[i]) differs = i;
    EXPECT_EQ(differs, rested.left.size()) << "the first frame that differs";
}

// Renders `frames` frames in blocks of 512 following the main player at
// 120 BPM from `beat`, which moves on with them while it plays.
void follow(Rig& rig, std::size_t frames, double& beat, bool playing = true) {
    std::vector<float> out(1024);
    for (std::size_t done = 0; done < frames; done += 512) {
        std::fill(out.begin(), out.end(), 0.0f);
        rig.m.rack->render(out.data(), 512, {120.0, beat, 4, 4, playing});
        rig.left.insert(rig.left.end(), out.begin(), out.begin() + 512);
        rig.right.insert(rig.right.end(), out.begin() + 512, out.end());
        if (playing) beat += 512 * BPF;
    }
}

TEST(MachinesRack, FollowingThePlayingPlayerWithNoMachineOnItRestsAndStillPublishesTheBeat) {
    Rig rig;
    ready_drums(rig);
    double beat = 0.0;
    follow(rig, rig.m.rack->quiet_hold() + 1024, beat);
    EXPECT_TRUE(rig.m.rack->resting());
    EXPECT_EQ(rig.s.f32(cell::RUNNING), 1.0f);
    EXPECT_NEAR(rig.s.f32(cell::POSITION), beat, 1e-3);
    EXPECT_EQ(rig.s.f32(cell::TEMPO_USED), 120.0f);
    // A machine switched on: awake in that block.
    const auto wakes = [](Rig& r, int which) {
        if (which == 0) r.s.set_f32(cell::DRUM_ON, 1.0f);
        if (which == 1) r.s.set_f32(cell::note_block(0) + cell::ON, 1.0f);
        if (which == 2) r.s.set_f32(cell::note_block(1) + cell::ON, 1.0f);
    };
    for (int which = 0; which < 3; ++which) {
        Rig r;
        double b = 0.0;
        follow(r, r.m.rack->quiet_hold() + 1024, b);
        ASSERT_TRUE(r.m.rack->resting()) << which;
        wakes(r, which);
        follow(r, 512, b);
        EXPECT_FALSE(r.m.rack->resting()) << which;
    }
    // However long the song plays, a column that plays keeps it awake.
    Rig looping;
    looping.push(command::SetLoopSlot{0, click(), 4.0, 0.0, 1.0f, false, false});
    looping.push(command::LaunchSlot{0});
    double b = 0.0;
    follow(looping, looping.m.rack->quiet_hold() + 1024, b);
    EXPECT_FALSE(looping.m.rack->resting());
    EXPECT_TRUE(looping.m.rack->looper().column(0).playing);
}

TEST(MachinesRack, DrumsSwitchedOnInARackRestingUnderTheSongPlayAsInOneKeptAwake) {
    Rig rested, awake;
    ready_drums(rested);
    ready_drums(awake);
    double beat_rested = 0.0, beat_awake = 0.0;
    follow(rested, rested.m.rack->quiet_hold() + 1024, beat_rested);
    ASSERT_TRUE(rested.m.rack->resting());
    for (std::size_t done = 0; done < rested.left.size(); done += 512) {
        awake.push(command::StopAll{});
        follow(awake, 512, beat_awake);
        ASSERT_FALSE(awake.m.rack->resting());
    }
    for (Rig* r : {&rested, &awake}) {
        r->left.clear();
        r->right.clear();
        r->s.set_f32(cell::DRUM_ON, 1.0f);
    }
    follow(rested, 48000, beat_rested);
    follow(awake, 48000, beat_awake);
    std::size_t hits = 0;
    for (float v : rested.left) hits += v > 0.5f ? 1 : 0;
    EXPECT_EQ(hits, 8u);  // two beats of sixteenths
    EXPECT_EQ(rested.left, awake.left);
    EXPECT_EQ(rested.right, awake.right);
}

TEST(MachinesRack, AClipLaunchedWhereTheSongStoppedAfterTheRackRestedUnderItStartsThere) {
    // The looper's beat moves on while the rack rests under the song, as it
    // does awake: a launch with the clock standing takes the last grid beat.
    Rig rested, awake;
    for (Rig* r : {&rested, &awake}) r->push(command::SetLoopSlot{0, click(), 4.0, 0.0, 1.0f, false, false});
    double beat_rested = 0.0, beat_awake = 0.0;
    const std::size_t song = rested.m.rack->quiet_hold() + 96000;  // past the hold and a bar on
    follow(rested, song, beat_rested);
    ASSERT_TRUE(rested.m.rack->resting());
    for (std::size_t done = 0; done < song; done += 512) {
        awake.push(command::StopAll{});
        follow(awake, 512, beat_awake);
    }
    ASSERT_EQ(beat_rested, beat_awake);
    for (Rig* r : {&rested, &awake}) {
        double b = r == &rested ? beat_rested : beat_awake;
        follow(*r, 512, b, false);  // the song stops
        r->push(command::LaunchSlot{0});
        follow(*r, 512, b, false);
        ASSERT_TRUE(r->m.rack->looper().column(0).playing);
    }
    EXPECT_EQ(rested.m.rack->looper().column(0).start, awake.m.rack->looper().column(0).start);
    EXPECT_GT(rested.m.rack->looper().column(0).start, 4.0);
}

}  // namespace
