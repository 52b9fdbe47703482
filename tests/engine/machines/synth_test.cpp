// The note machine as the rack drives it: voice choice in POLY, MONO and
// LEGATO, glide, notes at their frames, and blocks of sound out.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/sound/layout.hpp"
#include "engine/machines/synth.hpp"
#include "spectrum.hpp"

namespace {

using namespace ks_engine::machines;
using sound::layout::param;

struct Machine {
    std::unique_ptr<synth::Synth> synth;
    std::vector<float> values;
    sound::PerformanceContext ctx;

    explicit Machine(bool bass = false) : synth(std::make_unique<synth::Synth>(bass)) {
        values = sound::layout::default_params(bass);
        ctx.beats_per_frame = 120.0 / 60.0 / 48000.0;
        ctx.running = true;
    }
    void set(std::size_t index, float v) { values[index] = v; }
    // One block of n frames with the given events; the output.
    std::vector<float> block(std::size_t n, std::vector<synth::NoteEvent> events = {}) {
        synth->set_sound(values);
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        synth->render(ctx, events, 1.0f, l, r);
        ctx.beat += static_cast<double>(n) * ctx.beats_per_frame;
        return l;
    }
    void note(std::uint8_t n, std::uint8_t velocity) { block(1, {{0, n, velocity, 0}}); }
};

TEST(SynthMachine, APolyNinthNoteTakesTheVoiceWhoseNoteStartedFirst) {
    Machine m;
    m.block(16);
    for (std::uint8_t n = 60; n < 68; ++n) {
        m.note(n, 100);
        m.block(32);
    }
    ASSERT_EQ(m.synth->sounding(), 8u);
    for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(m.synth->voice(v).note_number(), 60 + v);
    m.note(72, 100);
    EXPECT_EQ(m.synth->voice(0).note_number(), 72);
    EXPECT_EQ(m.synth->voice(1).note_number(), 61);
    // The stolen voice ramps from where it was.
    EXPECT_GT(m.synth->voice(0).envelopes()[0].start, 0.0f);
    // Fewer voices: only the first VOICES are used.
    Machine few;
    few.set(param("VOICES"), 2);
    few.block(16);
    few.note(60, 100);
    few.note(62, 100);
    few.note(64, 100);
    EXPECT_EQ(few.synth->voice(0).note_number(), 64);
    EXPECT_EQ(few.synth->voice(1).note_number(), 62);
    EXPECT_FALSE(few.synth->voice(2).active());
}

TEST(SynthMachine, MonoReturnsToTheHeldKeyAndReleasesWithTheLast) {
    Machine m;
    m.set(param("VOICING"), 1);
    m.block(16);
    m.note(60, 100);  // C
    m.block(100);
    m.note(64, 40);  // E
    EXPECT_EQ(m.synth->voice(0).note_number(), 64);
    const float velocity = m.synth->voice(0).velocity();
    m.note(64, 0);  // E up: back to C, at the sounding note's velocity
    EXPECT_EQ(m.synth->voice(0).note_number(), 60);
    EXPECT_EQ(m.synth->voice(0).velocity(), velocity);
    EXPECT_TRUE(m.synth->voice(0).held());
    m.note(60, 0);  // C up: released
    EXPECT_FALSE(m.synth->voice(0).held());
    EXPECT_FALSE(m.synth->voice(1).active());
}

TEST(SynthMachine, LegatoChangesOnlyThePitchAndGlides) {
    Machine m;
    m.set(param("VOICING"), 2);
    m.set(param("GLIDE"), 0.5f);
    m.block(16);
    m.note(60, 100);
    m.block(2000);
    const auto stage = m.synth->voice(0).envelopes()[0].stage;
    m.note(67, 100);
    EXPECT_EQ(m.synth->voice(0).envelopes()[0].stage, stage);  // not restarted
    EXPECT_EQ(m.synth->voice(0).target_pitch(), 67.0f);
    EXPECT_LT(m.synth->voice(0).pitch(), 67.0f);  // still gliding
    m.block(48000);
    EXPECT_EQ(m.synth->voice(0).pitch(), 67.0f);  // the glide ends on its target
}

TEST(SynthMachine, AutoGlideStartsAfterReleasedKeysAtTheNotesOwnPitchAndAlwaysGlides) {
    for (const bool always : {false, true}) {
        Machine m;
        m.set(param("VOICING"), 1);
        m.set(param("GLIDE"), 0.6f);
        m.set(param("GLIDE MODE"), always ? 1.0f : 0.0f);
        m.block(16);
        m.note(48, 100);
        m.block(1000);
        m.note(48, 0);
        m.block(1000);
        m.note(72, 100);
        // One frame into the note: from the last note's pitch, or its own.
        if (always)
            EXPECT_LT(m.synth->voice(0).pitch(), 48.1f);
        else
            EXPECT_EQ(m.synth->voice(0).pitch(), 72.0f);
    }
}

TEST(SynthMachine, EventsPlayAtTheirFramesAndTheBlockCarriesTheSound) {
    Machine m;
    m.set(param("A POS"), 0);
    m.set(param("E1 ATTACK"), 0);
    m.set(param("CHORUS"), 0);
    m.set(param("REVERB"), 0);
    const auto out = m.block(4800, {{1000, 69, 127, 0}});
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[1001], 0.0f);
    const auto more = m.block(4 * 48000);
    EXPECT_NEAR(ks_test::peak_frequency(more, 48000.0, 100.0, 2000.0), 440.0, 0.1);
    for (const float v : more) ASSERT_LE(std::fabs(v), 1.0f);
}

TEST(SynthMachine, TheBassIsOneVoiceAndARateChangeForgetsEveryNote) {
    Machine b(true);
    EXPECT_EQ(b.synth->voice_count(), 1u);
    b.block(16);
    b.note(40, 100);
    b.note(43, 100);
    EXPECT_EQ(b.synth->voice(0).note_number(), 43);
    b.block(100);
    b.synth->set_sample_rate(44100);
    EXPECT_EQ(b.synth->sample_rate(), 44100u);
    EXPECT_FALSE(b.synth->voice(0).active());
    b.note(43, 0);  // the stack was emptied: nothing to go back to
    EXPECT_FALSE(b.synth->voice(0).active());
    const auto silent = b.block(4410);
    for (const float v : silent) ASSERT_EQ(v, 0.0f);
}

// Letting go of the key on top brings back the one held under it: in MONO
// as a new, unaccented start; in LEGATO as a glide with the envelopes
// running on.
TEST(SynthMachine, TheBassGoesBackToTheKeyStillHeld) {
    for (const float voicing : {0.0f, 1.0f}) {  // the bass's MONO and LEGATO
        const bool legato = voicing == 1.0f;
        SCOPED_TRACE(legato ? "LEGATO" : "MONO");
        Machine b(true);
        b.synth->set_bass_keys(true);
        b.set(param("VOICING"), voicing);
        b.set(param("GLIDE"), 0.5f);
        b.block(16);
        b.note(40, 127);  // C, accented
        b.block(4000);
        b.note(44, 90);  // E over it
        b.block(4000);
        const auto before = b.synth->voice(0).envelopes()[0].stage;
        ASSERT_GE(before, 3u) << "past the attack";
        b.note(44, 0);  // E up
        EXPECT_EQ(b.synth->voice(0).note_number(), 40);
        EXPECT_TRUE(b.synth->bass_sounding());
        EXPECT_EQ(b.synth->bass_stack(), 1u);
        if (legato) {
            EXPECT_EQ(b.synth->voice(0).envelopes()[0].stage, before) << "no new attack";
            EXPECT_EQ(b.synth->voice(0).target_pitch(), 40.0f);
            EXPECT_GT(b.synth->voice(0).pitch(), 40.0f) << "gliding down";
        } else {
            EXPECT_LE(b.synth->voice(0).envelopes()[0].stage, 2u) << "started again";
            EXPECT_FLOAT_EQ(b.synth->voice(0).velocity(), 0.75f) << "without the accent";
        }
        b.note(40, 0);
        EXPECT_FALSE(b.synth->bass_sounding());
    }
}

}  // namespace
