// One voice: note starts on silent and sounding voices, pitch, table
// levels, grains, the sub's edges, routing, and the first envelope sample.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/sound/layout.hpp"
#include "engine/machines/sound/plan.hpp"
#include "engine/machines/sound/voice.hpp"
#include "engine/machines/wavetable.hpp"
#include "spectrum.hpp"

namespace {

using namespace ks_engine::machines;
using namespace ks_engine::machines::sound;
using layout::param;

struct Rig {
    std::vector<float> values = layout::default_params(false);
    SoundPlan plan;
    PerformanceContext ctx;
    SoundAssets assets;
    std::array<modulation::Lfo, 4> machine_lfos{};
    std::unique_ptr<voice::Voice> voice = std::make_unique<voice::Voice>(1);
    float rate = 48000.0f;

    Rig() {
        assets.bank = wavetable::bank();
        // A plain sound: no routings, no filters, one unison voice.
        std::fill(values.begin() + 188, values.begin() + 268, 0.0f);
        values[param("F1")] = 0;
        values[param("A UNI")] = 1;
        values[param("B LEVEL")] = 0;
    }
    void build() {
        std::array<float, MOD_SOURCE_COUNT> src{};
        std::array<float, 16> out{};
        plan::build_sound_plan(plan, values, rate, false, src, out);
    }
    void start(float note, float velocity = 1.0f) {
        build();
        voice->start(plan, machine_lfos, assets, note, false, note, 1.0f, velocity, 0.0f, 0);
    }
    std::vector<float> render(std::size_t n, bool left = true) {
        std::vector<float> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto s = voice->render(plan, ctx, 0.0, assets);
            out[i] = left ? s.left : s.right;
        }
        return out;
    }
};

TEST(Voice, AnA440FromBasicFrameZeroIs440Hertz) {
    Rig r;
    r.values[param("A POS")] = 0;  // the sine
    r.values[param("E1 ATTACK")] = 0;
    r.values[param("E1 SUSTAIN")] = 1;
    r.start(69.0f);
    const auto out = r.render(4 * 48000);
    EXPECT_NEAR(ks_test::peak_frequency(out, 48000.0, 100.0, 2000.0), 440.0, 0.1);
}

TEST(Voice, ASilentVoiceStartsItsUnisonPhasesAtPhasePlusRandom) {
    Rig r;
    r.values[param("A UNI")] = 7;
    r.values[param("A PHASE")] = 0.25f;
    r.values[param("A RAND")] = 0;
    r.start(60.0f);
    for (const float p : r.voice->phases(0)) EXPECT_EQ(p, 0.25f);
    auto other = std::make_unique<voice::Voice>(2);
    r.values[param("A RAND")] = 1;
    r.build();
    other->start(r.plan, r.machine_lfos, r.assets, 60.0f, false, 60.0f, 1.0f, 1.0f, 0.0f, 0);
    const auto ph = other->phases(0);
    std::vector<float> v(ph.begin(), ph.end());
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::unique(v.begin(), v.end()), v.end());
}

TEST(Voice, AVoiceTakenOverWhileSoundingKeepsItsPhasesAndRampsFromItsLevel) {
    Rig r;
    r.values[param("A UNI")] = 3;
    r.values[param("A RAND")] = 1;
    r.values[param("E1 ATTACK")] = 0.5f;
    r.start(60.0f);
    r.render(2000);
    const auto before = r.voice->phases(0);
    const std::vector<float> kept(before.begin(), before.end());
    const float level = r.voice->envelopes()[0].level;
    ASSERT_GT(level, 0.01f);
    r.voice->start(r.plan, r.machine_lfos, r.assets, 67.0f, false, 60.0f, 1.0f, 1.0f, 0.0f, 0);
    const auto after = r.voice->phases(0);
    EXPECT_EQ(std::vector<float>(after.begin(), after.end()), kept);
    EXPECT_EQ(r.voice->envelopes()[0].start, level);
    EXPECT_EQ(r.voice->envelopes()[0].stage, 1);
    EXPECT_EQ(r.voice->note_number(), 67);
    // The attack ramps on from the present level, not from 0.
    r.render(1);
    EXPECT_GT(r.voice->envelopes()[0].level, level);
}

TEST(Voice, WithoutADelayTheFirstSampleCarriesAttackProgress) {
    Rig r;
    r.values[param("E1 ATTACK")] = 0.5f;
    r.values[layout::ENV_CURVES] = 0;  // straight attack
    r.start(60.0f);
    r.render(1);
    const float attack = r.plan.voice.env[0].attack;
    EXPECT_NEAR(r.voice->envelopes()[0].level, 1.0f / (attack * 48000.0f), 1e-7f);
    EXPECT_EQ(r.voice->envelopes()[0].stage, 2);
}

TEST(Voice, IncrementIsHeldAtZeroPointFourFiveAndLowNotesReadTheRichestLevel) {
    Rig r;
    r.rate = 8000.0f;
    r.values[param("A OCT")] = 3;
    r.start(127.0f);
    r.render(1);
    EXPECT_EQ(r.voice->increment(0), 0.45f);
    EXPECT_EQ(r.voice->level(0), 9u);
    for (const float s : r.render(800)) ASSERT_TRUE(std::isfinite(s));
    Rig low;
    low.values[param("A OCT")] = -3;
    low.start(0.0f);
    low.render(1);
    EXPECT_EQ(low.voice->level(0), 0u);
    // A 440 Hz note at 48 kHz reads level 3 (64 harmonics).
    Rig mid;
    mid.start(69.0f);
    mid.render(1);
    EXPECT_EQ(mid.voice->level(0), 3u);
}

TEST(Voice, GrainsNeverExceedSixteen) {
    Rig r;
    sample::Sample s;
    s.rate = 48000;
    for (int i = 0; i < 48000; ++i) {
        const float v = std::sin(0.05f * static_cast<float>(i));
        s.samples.push_back(v);
        s.samples.push_back(v);
    }
    r.assets.sample = &s;
    r.values[param("C MODE")] = 2;
    r.values[param("C SIZE")] = 1;     // 0.5 s grains
    r.values[param("C DENSITY")] = 1;  // 120 a second
    r.values[param("C LEVEL")] = 1;
    r.start(60.0f);
    std::size_t most = 0;
    for (int i = 0; i < 48000; ++i) {
        const auto out = r.voice->render(r.plan, r.ctx, 0.0, r.assets);
        ASSERT_TRUE(std::isfinite(out.left));
        most = std::max(most, r.voice->busy_grains());
    }
    EXPECT_EQ(most, 16u);
}

TEST(Voice, SampleModePlaysTheSampleAtTheNotesPitch) {
    Rig r;
    sample::Sample s;
    s.rate = 44100;
    // A 441 Hz tone at 44.1 kHz: played at C KEY 1 on note 60 it stays 441 Hz
    // at any output rate.
    for (int i = 0; i < 44100 * 2; ++i) {
        const float v =
            std::sin(2.0f * std::numbers::pi_v<float> * 441.0f * static_cast<float>(i) / 44100.0f);
        s.samples.push_back(v);
        s.samples.push_back(v);
    }
    r.assets.sample = &s;
    r.values[param("A LEVEL")] = 0;
    r.values[param("C MODE")] = 1;
    r.values[param("C LOOP")] = 0;
    r.values[param("E1 SUSTAIN")] = 1;
    r.start(72.0f);  // an octave up: 882 Hz
    const auto out = r.render(48000);
    EXPECT_NEAR(ks_test::peak_frequency(out, 48000.0, 100.0, 4000.0), 882.0, 0.5);
    // Without looping it falls silent after the sample's end.
    const auto tail = r.render(1000);
    for (std::size_t i = 4; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
}

TEST(Voice, GrainsReadTheSampleAtTheNotesPitchAndWrapAroundItsEnd) {
    // A tone of exactly ten 441 Hz cycles at 44.1 kHz (or a whole second of
    // it), read by half-second grains two a second at C KEY 1: on note 60
    // the first grain plays 441 Hz, on note 72 882 Hz, whatever the output
    // rate and though it runs past the sample's end many times.
    struct Case {
        int frames;
        float note;
        float rate;
        double hz;
    };
    for (const Case c : {Case{44100, 60.0f, 48000.0f, 441.0}, Case{1000, 60.0f, 48000.0f, 441.0},
                         Case{1000, 72.0f, 96000.0f, 882.0}, Case{1000, 67.0f, 44100.0f,
                                                                  441.0 * std::exp2(7.0 / 12.0)}}) {
        Rig r;
        r.rate = c.rate;
        sample::Sample s;
        s.rate = 44100;
        for (int i = 0; i < c.frames; ++i) {
            const float v = std::sin(2.0f * std::numbers::pi_v<float> * 441.0f *
                                     static_cast<float>(i) / 44100.0f);
            s.samples.push_back(v);
            s.samples.push_back(-v);
        }
        r.assets.sample = &s;
        r.values[param("A LEVEL")] = 0;
        r.values[param("C MODE")] = 2;
        r.values[param("C LEVEL")] = 1;
        r.values[param("C SIZE")] = 1.0f;     // 0.5 s grains
        r.values[param("C DENSITY")] = 0.0f;  // 2 a second
        r.values[param("C START")] = 0.3f;
        r.values[param("E1 SUSTAIN")] = 1;
        r.start(c.note);
        const auto grain = static_cast<std::size_t>(c.rate / 2.0f);
        const auto left = r.render(grain);
        EXPECT_NEAR(ks_test::peak_frequency(left, c.rate, 100.0, 4000.0), c.hz, 0.2)
            << c.frames << " " << c.note;
        r.start(c.note);
        const auto right = r.render(grain, false);
        EXPECT_NEAR(ks_test::peak_frequency(right, c.rate, 100.0, 4000.0), c.hz, 0.2)
            << c.frames << " " << c.note;
    }
}

TEST(Voice, ARunGivesTheSamplesOneByOneGiveAndStopsWhereTheVoiceFallsSilent) {
    // Two ladders in series under a routed envelope, so that each control
    // step changes the filters; a short release ends the note within the
    // runs.
    Rig one, run;
    for (Rig* r : {&one, &run}) {
        r->values[param("F1")] = 1;
        r->values[param("F1 TYPE")] = 6;
        r->values[param("F2")] = 1;
        r->values[param("F2 TYPE")] = 6;
        r->values[param("E1 RELEASE")] = 0.05f;
        r->values[188] = 2;  // ENV 2
        r->values[189] = static_cast<float>(param("F1 CUT"));
        r->values[190] = 0.5f;
        r->start(57.0f);
    }
    std::vector<float> want;
    for (int i = 0; i < 3000; ++i) {
        const auto y = one.voice->render(one.plan, one.ctx, 0.0, one.assets);
        want.push_back(y.left);
        want.push_back(y.right);
    }
    one.voice->release();
    while (one.voice->active()) {
        const auto y = one.voice->render(one.plan, one.ctx, 0.0, one.assets);
        want.push_back(y.left);
        want.push_back(y.right);
    }
    std::vector<float> got(want.size() + 2 * 64, 0.0f);
    const std::vector<double> beats(13, 0.0);
    std::size_t done = 0;
    while (done < 3000) {
        const std::size_t n = std::min<std::size_t>(13, 3000 - done);
        done += run.voice->render_run(run.plan, run.ctx, std::span(beats).first(n), run.assets,
                                      &got[2 * done]);
    }
    run.voice->release();
    for (std::size_t n = 1; run.voice->active(); n = n % 13 + 1)
        done += run.voice->render_run(run.plan, run.ctx, std::span(beats).first(n), run.assets,
                                      &got[2 * done]);
    EXPECT_EQ(2 * done, want.size());
    EXPECT_EQ(run.voice->render_run(run.plan, run.ctx, beats, run.assets, &got[2 * done]), 0u);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
}

TEST(Voice, VoicesTakenTogetherAddUpAsOneAfterTheOtherWould) {
    // Five voices through two ladders in series under a routed envelope:
    // all start together (their control steps fall together), one falls
    // silent within a run, one starts again between control steps, then all
    // start anew through other filters. Taken together (two pairs of ladders
    // and one left over where the processor has AVX2), they add the very
    // samples that each voice's runs add in turn.
    Rig one, together;
    constexpr std::size_t VOICES = 5;
    std::vector<std::unique_ptr<voice::Voice>> alone_voices, together_voices;
    for (std::size_t k = 0; k < VOICES; ++k) {
        alone_voices.push_back(std::make_unique<voice::Voice>(static_cast<std::uint32_t>(k + 1)));
        together_voices.push_back(
            std::make_unique<voice::Voice>(static_cast<std::uint32_t>(k + 1)));
    }
    const auto shape = [&](int f2_type) {
        for (Rig* r : {&one, &together}) {
            r->values[param("F1")] = 1;
            r->values[param("F1 TYPE")] = 6;
            r->values[param("F2")] = 1;
            r->values[param("F2 TYPE")] = static_cast<float>(f2_type);
            r->values[param("A UNI")] = 5;
            r->values[param("E1 RELEASE")] = 0.05f;
            r->values[188] = 2;  // ENV 2
            r->values[189] = static_cast<float>(param("F1 CUT"));
            r->values[190] = 0.5f;
            r->build();
        }
    };
    const auto start = [&](std::size_t k, float note) {
        alone_voices[k]->start(one.plan, one.machine_lfos, one.assets, note, false, note, 1.0f,
                               1.0f, 0.0f, 0);
        together_voices[k]->start(together.plan, together.machine_lfos, together.assets, note,
                                  false, note, 1.0f, 1.0f, 0.0f, 0);
    };
    std::vector<float> want(2 * 4000, 0.0f), got(2 * 4000, 0.0f);
    const std::vector<double> beats(13, 0.0);
    std::size_t at = 0;
    const auto play = [&](std::size_t frames) {
        for (std::size_t n = 1; frames > 0; n = n % 13 + 1) {
            const auto run = std::span(beats).first(std::min(n, frames));
            for (auto& v : alone_voices)
                v->render_run(one.plan, one.ctx, run, one.assets, &want[2 * at]);
            std::vector<voice::Voice*> all;
            for (auto& v : together_voices) all.push_back(v.get());
            voice::Voice::render_runs(all, together.plan, together.ctx, run, together.assets,
                                      &got[2 * at]);
            at += run.size();
            frames -= run.size();
        }
    };
    shape(6);
    for (std::size_t k = 0; k < VOICES; ++k) start(k, 50.0f + 4.0f * static_cast<float>(k));
    play(300);
    alone_voices[1]->release();
    together_voices[1]->release();
    play(1000);
    ASSERT_FALSE(together_voices[1]->active());
    start(1, 62.0f);
    play(701);
    shape(1);
    for (std::size_t k = 0; k < VOICES; ++k) start(k, 55.0f + 3.0f * static_cast<float>(k));
    play(1000);
    ASSERT_EQ(at, 3001u);
    bool sounded = false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << i;
        sounded = sounded || want[i] != 0.0f;
    }
    EXPECT_TRUE(sounded);
}

TEST(Voice, TheSquareSubIsSmoothedAtBothEdges) {
    Rig r;
    r.values[param("A LEVEL")] = 0;
    r.values[param("SUB")] = 1;
    r.values[param("SUB WAVE")] = 2;
    r.values[param("E1 SUSTAIN")] = 1;
    r.values[param("E1 ATTACK")] = 0;
    r.start(60.0f);
    const auto out = r.render(48000);
    // Between the edges the wave sits at +-0.8 (SUB x 0.8); at the edges the
    // polyBLEP residual gives values in between, never overshooting.
    std::size_t between = 0;
    for (std::size_t i = 100; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i]), 0.8f + 1e-5f) << i;
        if (std::fabs(out[i]) < 0.79f) ++between;
    }
    EXPECT_GT(between, 100u);
}

TEST(Voice, F1PlusF2EntersBothFiltersOnlyWhenTheyRunInParallel) {
    const auto level = [](float routing) {
        Rig r;
        r.values[param("A ROUTE")] = 2;  // F1+F2
        r.values[param("ROUTING")] = routing;
        r.values[param("F1")] = 0;
        r.values[param("F2")] = 0;
        r.values[param("A POS")] = 0;
        r.values[param("E1 SUSTAIN")] = 1;
        r.values[param("E1 ATTACK")] = 0;
        r.start(69.0f);
        float peak = 0.0f;
        for (const float v : r.render(4800)) peak = std::max(peak, std::fabs(v));
        return peak;
    };
    const float serial = level(0.0f), parallel = level(1.0f);
    EXPECT_NEAR(parallel / serial, 2.0f, 1e-3f);
}

// NOISE COLOR from 0.5 up high-passes the noise, from a 20 Hz corner at
// exactly 0.5; just below it the noise is low-passed near 20 kHz. Brown
// noise, from the same draws each time, shows the difference in what moves
// slower than 10 Hz: the high-pass takes it away.
TEST(Voice, NoiseColourHalfIsTheHighPassAtTwentyHertz) {
    const auto slow_part = [](float colour) {
        Rig r;
        r.values[param("A LEVEL")] = 0;
        r.values[param("NOISE")] = 1;
        r.values[param("NOISE TYPE")] = 2;  // BROWN
        r.values[param("NOISE COLOR")] = colour;
        r.values[param("E1 SUSTAIN")] = 1;
        r.values[param("E1 ATTACK")] = 0;
        r.start(60.0f);
        r.render(4800);
        const auto out = r.render(30 * 4800);
        // The spread of 0.1 s means, and the level of the whole.
        double means = 0.0, all = 0.0;
        for (std::size_t b = 0; b < 30; ++b) {
            double sum = 0.0;
            for (std::size_t i = 0; i < 4800; ++i) sum += out[b * 4800 + i];
            means += (sum / 4800) * (sum / 4800);
        }
        for (const float v : out) all += static_cast<double>(v) * v;
        return std::pair(means / 30, all / static_cast<double>(out.size()));
    };
    const auto [low_means, low_all] = slow_part(0.4999f);
    const auto [high_means, high_all] = slow_part(0.5f);
    ASSERT_GT(low_all, 0.0);
    EXPECT_GT(low_means / low_all, 0.02) << "low-passed near 20 kHz, the slow part stays";
    EXPECT_LT(high_means / high_all, 0.3 * (low_means / low_all)) << "high-passed at 20 Hz";
    EXPECT_GT(high_all, 0.3 * low_all) << "20 Hz, not higher: most of the noise passes";
}

TEST(Voice, ReleaseEndsTheNoteAndResetGivesBackTheVoiceAsMade) {
    Rig r;
    r.values[param("E1 RELEASE")] = 0;
    r.start(60.0f);
    r.render(100);
    EXPECT_TRUE(r.voice->held());
    r.voice->release();
    EXPECT_FALSE(r.voice->held());
    EXPECT_TRUE(r.voice->active());
    r.render(200);
    EXPECT_FALSE(r.voice->active());
    for (const float v : r.render(10)) EXPECT_EQ(v, 0.0f);
    // Two voices of one number play the same after a reset.
    r.voice->reset();
    auto twin = std::make_unique<voice::Voice>(1);
    r.values[param("A RAND")] = 1;
    r.start(60.0f);
    twin->start(r.plan, r.machine_lfos, r.assets, 60.0f, false, 60.0f, 1.0f, 1.0f, 0.0f, 0);
    for (int i = 0; i < 100; ++i) {
        const auto a = r.voice->render(r.plan, r.ctx, 0.0, r.assets);
        const auto b = twin->render(r.plan, r.ctx, 0.0, r.assets);
        ASSERT_EQ(a.left, b.left);
    }
}

TEST(Voice, RoutingsToVoiceParametersActWithinEightSamples) {
    Rig r;
    r.values[param("A POS")] = 0;
    r.values[param("E1 SUSTAIN")] = 1;
    r.values[param("E1 ATTACK")] = 0;
    // MOD WHL -> A SEMI +1 (24 semitones of range: +12 at full wheel).
    r.values[188] = static_cast<float>(ModSource::ModWheel);
    r.values[189] = static_cast<float>(param("A SEMI"));
    r.values[190] = 0.5f;
    r.ctx.mod_wheel = 1.0f;
    r.start(57.0f);
    r.render(8);
    EXPECT_EQ(r.voice->slot_outputs()[0], 0.5f);
    const auto out = r.render(4 * 48000);
    EXPECT_NEAR(ks_test::peak_frequency(out, 48000.0, 100.0, 2000.0), 440.0, 0.1);
}

}  // namespace
