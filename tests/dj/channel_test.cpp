// The channel strip: its gain and band curves, the flat sum of the three
// bands, the filter, beat repeat and gate, compressor, limiter, fader and
// crossfader.

#include "dj_fixture.hpp"

#include "core/fft_planner.hpp"
#include "dj/channel/channel.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace {

using namespace ks_dj_test;
using ks_dj::channel::ChannelStrip;

// Kept as a double so phase and frequency arithmetic stays exact; it is cast to float only for the
// strip. At 120 BPM one beat is 48000 x 60 / 120 = 24000 frames, the number behind the beat tests
// below.
constexpr double SR = 48000.0;

// Runs `in` through the strip's first half in blocks of 256.
std::vector<float> process(ChannelStrip& strip, ChannelControls& controls,
                           const std::vector<float>& in, deck::BlockReport report = {}) {
    // The strip works in place on the spans, so both channels are copies of the input. Only the
    // left is returned, which means a fault in the right channel alone does not show here.
    std::vector<float> l = in, r = in;
    for (std::size_t off = 0; off < in.size(); off += 256) {
        // The last block may be shorter than 256, so inputs of any length are used up without
        // reading past their end.
        const std::size_t n = std::min<std::size_t>(256, in.size() - off);
        strip.process(controls, report, {l.data() + off, n}, {r.data() + off, n});
        // Moves the beat on by the block just played, so the strip sees one continuous beat across
        // blocks. The report is a copy: a caller that runs the strip twice must advance its own,
        // as the late-buffer test does.
        if (report.beats_per_frame > 0.0)
            report.beat += static_cast<double>(n) * report.beats_per_frame;
    }
    return l;
}

// Runs the strip's second half, the limiter and faders, in place over blocks of 256 with the
// crossfader held at `xf` throughout. Level changes inside the strip carry over from block to
// block.
std::vector<float> output(ChannelStrip& strip, ChannelControls& controls, float xf,
                          const std::vector<float>& in) {
    std::vector<float> l = in, r = in;
    for (std::size_t off = 0; off < in.size(); off += 256) {
        const std::size_t n = std::min<std::size_t>(256, in.size() - off);
        strip.output(controls, xf, {l.data() + off, n}, {r.data() + off, n});
    }
    return l;
}

// The phase is worked out afresh from the frame index rather than summed up, so long tones gather
// no rounding drift. Each call starts at phase zero.
std::vector<float> tone(double freq, std::size_t n, double amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / SR));
    return x;
}

// Gives the strip its beat-repeat buffer, as the DJ engine sends it.
void give_repeat_buffer(ChannelStrip& strip) {
    // The size has to be exactly twice repeat_frames at the strip's own sample rate, otherwise the
    // strip leaves the buffer with the caller.
    auto buffer = std::make_unique<std::vector<float>>(
        2 * ks_dj::channel::repeat_frames(static_cast<float>(SR)), 0.0f);
    strip.take_repeat_buffer(buffer);
    // An accepted buffer is moved out of the caller's pointer, so a null pointer here is the sign
    // that the strip took ownership.
    ASSERT_FALSE(buffer);
    ASSERT_TRUE(strip.has_repeat_buffer());
}

// `from` skips the start, where filters and envelopes are still settling. A start at or past the
// end gives 0.
float peak_of(const std::vector<float>& x, std::size_t from) {
    float p = 0.0f;
    for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

TEST(ChannelStrip, GainAndBandKnobsFollowTheirCurves) {
    struct Case {
        float knob;
        double gain_db;
    };
    // Below the middle the gain knob covers 24 dB in half a turn, above it only 12 dB: 0.25 gives
    // -12 dB, while 1.0 gives +12 dB.
    for (const Case c :
         {Case{0.0f, -24.0}, Case{0.25f, -12.0}, Case{0.5f, 0.0}, Case{1.0f, 12.0}}) {
        EXPECT_NEAR(20.0 * std::log10(ks_dj::channel::input_gain(c.knob)), c.gain_db, 1e-4);
    }
    // Fully down must be a true zero and not merely a small gain, hence the exact comparison.
    EXPECT_EQ(ks_dj::channel::band_gain(0.0f, false), 0.0f);
    // The lower half follows (2 x knob) to the power 1.6: a quarter turn gives 0.5^1.6, about
    // 0.33.
    EXPECT_NEAR(ks_dj::channel::band_gain(0.25f, false), std::pow(0.5f, 1.6f), 1e-6);
    EXPECT_NEAR(ks_dj::channel::band_gain(0.5f, false), 1.0f, 1e-6);
    EXPECT_NEAR(20.0 * std::log10(ks_dj::channel::band_gain(1.0f, false)), 6.0, 1e-4);
    // The second argument is the kill switch, which wins even over a knob turned fully up.
    EXPECT_EQ(ks_dj::channel::band_gain(1.0f, true), 0.0f);
}

TEST(ChannelStrip, TheThreeBandsAtUnitySumToAFlatResponse) {
    ChannelStrip strip(static_cast<float>(SR));
    ChannelControls controls;
    const std::size_t n = 16384;
    std::vector<float> impulse(n, 0.0f);
    // The transform of a unit impulse's output is the frequency response itself, so a magnitude of
    // 1 (0 dB) in a bin means that frequency passes unchanged. FFTW's forward transform is
    // unscaled, so nothing needs dividing out.
    impulse[0] = 1.0f;
    std::vector<float> h = process(strip, controls, impulse);
    const std::size_t bins = n / 2 + 1;
    fftwf_complex* spectrum = fftwf_alloc_complex(bins);
    fftwf_plan plan = nullptr;
    {
        // FFTW's planner is not thread-safe, so making and destroying plans both happen under the
        // shared lock; executing a plan needs no lock.
        std::lock_guard guard(ks_core::fft_planner_lock());
        // FFTW_ESTIMATE plans without touching the arrays. A measuring plan would overwrite `h`,
        // which already holds the response.
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), h.data(), spectrum, FFTW_ESTIMATE);
    }
    fftwf_execute(plan);
    double worst = 0.0;
    for (std::size_t k = 1; k < bins; ++k) {
        const double f = static_cast<double>(k) * SR / static_cast<double>(n);
        // Bins are 48000 / 16384 = 2.93 Hz apart, so the audible range checked here runs from bin
        // 7 to bin 6826.
        if (f < 20.0 || f > 20000.0) continue;
        // Magnitude only: the crossovers may turn the phase, as long as the bands still add up to
        // the same level.
        const double db = 20.0 * std::log10(std::hypot(spectrum[k][0], spectrum[k][1]));
        worst = std::max(worst, std::fabs(db));
    }
    {
        std::lock_guard guard(ks_core::fft_planner_lock());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(spectrum);
    EXPECT_LT(worst, 0.05);

    // A killed band takes its part away: the low band at 60 Hz.
    ChannelStrip killed(static_cast<float>(SR));
    // The kill is set on shared controls, but a fresh strip is used so that no filter state from
    // the impulse is left in it.
    controls.kill[0].store(1.0f);
    const std::vector<float> low = process(killed, controls, tone(60.0, 48000, 0.5));
    // 0.02 out of 0.5 is about 28 dB down, measured after half a second of settling.
    EXPECT_LT(peak_of(low, 24000), 0.02f);
}

TEST(ChannelStrip, TheFilterKnobRunsFromALowPassAt20HzToAHighPassAt15kHz) {
    using ks_dj::channel::high_cutoff;
    using ks_dj::channel::low_cutoff;
    EXPECT_NEAR(low_cutoff(0.0), 20.0, 1e-9);
    // The low-pass cutoff rises exponentially, 20 x 750^(2 x knob), so 0.47 gives an exponent of
    // 0.94 and about 10.1 kHz.
    EXPECT_NEAR(low_cutoff(0.47), 20.0 * std::pow(750.0, 0.94), 1e-6);
    EXPECT_NEAR(low_cutoff(0.47), 10100.0, 60.0);
    EXPECT_NEAR(high_cutoff(1.0), 15000.0, 1e-6);
    EXPECT_NEAR(high_cutoff(0.5), 20.0, 1e-9);

    struct Case {
        float knob;
        float most;  // peak of a 1 kHz tone of 0.5 after the filter settled
        float least;
    };
    // The middle leaves the tone alone and both ends remove it. The last two cases pin the
    // high-pass side in between: at 0.9 the tone is already gone, at 0.7 it is nearly whole.
    for (const Case c : {Case{0.5f, 0.51f, 0.49f}, Case{0.0f, 0.01f, 0.0f}, Case{1.0f, 0.01f, 0.0f},
                         Case{0.9f, 0.02f, 0.0f}, Case{0.7f, 0.51f, 0.45f}}) {
        ChannelStrip strip(static_cast<float>(SR));
        ChannelControls controls;
        controls.filter.store(c.knob);
        const std::vector<float> y = process(strip, controls, tone(1000.0, 48000, 0.5));
        const float p = peak_of(y, 24000);
        EXPECT_LE(p, c.most) << c.knob;
        EXPECT_GE(p, c.least) << c.knob;
    }
}

// Turning the knob across the middle hands the signal from one path to the
// other over 20 ms: a 19 kHz tone that the low-pass held back comes through
// the high-pass gradually, not at once, and whole once the fade is over.
TEST(ChannelStrip, TheFilterPathsFadeOverTwentyMillisecondsWhenTheKnobCrossesTheMiddle) {
    ChannelStrip strip(static_cast<float>(SR));
    ChannelControls controls;
    controls.filter.store(0.3f);
    // Half a second lets the low path settle before the switch. It also holds exactly 9500 cycles
    // of 19 kHz, so the second tone, starting again at phase zero, joins on without a click.
    const std::vector<float> before = process(strip, controls, tone(19000.0, 24000, 0.5));
    ASSERT_LT(peak_of(before, 12000), 0.05f) << "the low path at 0.3 holds the tone back";
    controls.filter.store(0.7f);
    const std::vector<float> after = process(strip, controls, tone(19000.0, 4800, 0.5));
    // Peak between two times in milliseconds after the knob moved; 1 ms is 48 frames. Even the 2
    // ms windows hold 38 cycles, enough for the peak to show the level.
    const auto window = [&](double from_ms, double to_ms) {
        const auto at = [](double ms) { return static_cast<std::size_t>(ms * SR / 1000.0); };
        return peak_of(std::vector<float>(after.begin() + at(from_ms), after.begin() + at(to_ms)), 0);
    };
    // One window near the start of the fade, one around its halfway point at 10 ms, and one well
    // after its end at 20 ms.
    const float early = window(1.0, 3.0), middle = window(9.0, 11.0), late = window(30.0, 40.0);
    EXPECT_LT(early, 0.25f) << "not at once";
    EXPECT_GT(middle, early);
    EXPECT_LT(middle, late);
    EXPECT_GT(late, 0.45f) << "whole once the 20 ms are over";
}

TEST(ChannelStrip, ARepeatOfOneBeatAt120BpmStartsOnTheNextBeatAndRepeats24000Frames) {
    ChannelStrip strip(static_cast<float>(SR));
    give_repeat_buffer(strip);
    ChannelControls controls;
    controls.repeat.store(1.0f);
    // Starts at beat 0.4 and runs at 24000 frames a beat, which is 120 BPM.
    deck::BlockReport report{0.4, 1.0 / 24000.0, 120.0, true, true};
    // Frame i of the input is i x 1e-6: the value tells the frame.
    std::vector<float> in(48000 * 12);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 1e-6f;
    const std::vector<float> out = process(strip, controls, in, report);
    EXPECT_EQ(strip.repeat_length(), 24000u);
    // Beat 1 comes 0.6 beat (14400 frames) in; until the capture ends 24000
    // frames later the input plays (through the equalizer's phase).
    const std::size_t start = 14400;
    // The ramp climbs by 0.022 over these 22000 frames. A repeat that had already begun would not
    // keep climbing like this.
    EXPECT_GT(out[start + 23000], out[start + 1000] + 0.02f);
    // Held for ten more seconds, the captured beat still repeats unchanged.
    for (const std::size_t k : {100u, 12000u, 23000u}) {
        // The offsets stay clear of the 64-frame edges, where the window changes the level. The
        // rounds check the first repeat, a middle one and a late one for drift.
        for (const std::size_t round : {1u, 5u, 19u}) {
            const std::size_t at = start + round * 24000 + k;
            ASSERT_LT(at, out.size());
            EXPECT_NEAR(out[at], out[start + k], 1e-6) << round << " " << k;
        }
    }
    // The 64-frame window at the segment's edges.
    EXPECT_NEAR(out[start + 24000 + 32], out[start + 32] * 0.5f, 1e-6);
    EXPECT_EQ(out[start + 24000], 0.0f);
}

TEST(ChannelStrip, ARepeatOnAStoppedDeckCapturesAtOnceAt120Bpm) {
    ChannelStrip strip(static_cast<float>(SR));
    give_repeat_buffer(strip);
    ChannelControls controls;
    controls.repeat.store(1.0f);
    controls.repeat_size.store(2.0f);  // half a beat
    std::vector<float> in(48000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 1e-6f;
    // No report is passed, so there is no running beat to wait for: capture starts at frame 0 and
    // the length falls back to 120 BPM, where half a beat is 12000 frames.
    const std::vector<float> out = process(strip, controls, in);
    EXPECT_EQ(strip.repeat_length(), 12000u);
    EXPECT_NEAR(out[12000 + 500], out[500], 1e-7);
    EXPECT_NEAR(out[24000 + 500], out[500], 1e-7);
    // The first pass is still the live ramp, 0.0105 higher at frame 11000 than at 500.
    EXPECT_GT(out[11000], out[500] + 0.005f);
}

// A strip is made without its repeat buffer: until it is given one the
// repeat stays off, and one given its buffer after playing a while repeats,
// sample for sample, as a strip that had it from the start. A buffer of
// another size, or a second one, is left with the sender.
TEST(ChannelStrip, ARepeatBufferGivenLatePlaysAsOneGivenAtTheStart) {
    ChannelStrip at_start(static_cast<float>(SR));
    give_repeat_buffer(at_start);
    ChannelStrip late(static_cast<float>(SR));
    EXPECT_FALSE(late.has_repeat_buffer());
    auto wrong = std::make_unique<std::vector<float>>(2 * 44100 * 4 + 2, 0.0f);
    late.take_repeat_buffer(wrong);
    // The pointer still holds the buffer after the refusal, so the sender keeps ownership and can
    // free it.
    EXPECT_TRUE(wrong);
    EXPECT_FALSE(late.has_repeat_buffer());

    deck::BlockReport report{0.4, 1.0 / 24000.0, 120.0, true, true};
    std::vector<float> in(48000 * 3);
    // The pattern returns every 9000 frames, which does not divide a 24000-frame beat, so a
    // repeated beat cannot pass for the live input.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 9000) * 1e-5f;
    ChannelControls on_start, on_late;
    on_start.repeat.store(0.0f);
    on_late.repeat.store(1.0f);  // asked for before the buffer is there: nothing repeats
    const std::vector<float> first_start = process(at_start, on_start, in, report);
    const std::vector<float> first_late = process(late, on_late, in, report);
    EXPECT_EQ(late.repeat_state(), ChannelStrip::RepeatState::Idle);
    // Exact equality: a strip asked to repeat without a buffer must play just as one whose repeat
    // is off.
    EXPECT_EQ(first_late, first_start);

    give_repeat_buffer(late);
    auto again = std::make_unique<std::vector<float>>(
        2 * ks_dj::channel::repeat_frames(static_cast<float>(SR)), 0.0f);
    late.take_repeat_buffer(again);
    EXPECT_TRUE(again);
    // 144000 frames are 6 beats, so the second run starts at beat 6.4, again 14400 frames before a
    // beat.
    report.beat += static_cast<double>(in.size()) * report.beats_per_frame;
    on_start.repeat.store(1.0f);
    const std::vector<float> second_start = process(at_start, on_start, in, report);
    const std::vector<float> second_late = process(late, on_late, in, report);
    // Without this the comparison below would also hold if neither strip repeated at all.
    EXPECT_NE(at_start.repeat_state(), ChannelStrip::RepeatState::Idle);
    EXPECT_EQ(second_late, second_start);
}

TEST(ChannelStrip, AGateAtFullDepthSilencesTheSecondHalfOfEachPeriod) {
    ChannelStrip strip(static_cast<float>(SR));
    ChannelControls controls;
    controls.gate.store(1.0f);
    controls.gate_rate.store(2.0f);  // a quarter beat: 6000 frames at 120 BPM
    deck::BlockReport report{0.0, 1.0 / 24000.0, 120.0, true, true};
    const std::vector<float> out =
        process(strip, controls, std::vector<float>(48000, 0.5f), report);
    // Later periods are used so that the start of the signal has settled. 1500 and 4500 are the
    // middles of the open and closed halves, far from the edges.
    for (const std::size_t period : {2u, 5u}) {
        const std::size_t base = period * 6000;
        EXPECT_NEAR(out[base + 1500], 0.5f, 1e-4) << period;
        EXPECT_NEAR(out[base + 4500], 0.0f, 1e-4) << period;
        // 1.5 ms edges: 72 frames into the closed half, about 63 % closed.
        EXPECT_NEAR(out[base + 3000 + 72], 0.5f * std::exp(-1.0f), 0.01f) << period;
    }
}

TEST(ChannelStrip, TheCompressorTakesNineDecibelsOffASteadyToneAtMinusSix) {
    ChannelStrip strip(static_cast<float>(SR));
    ChannelControls controls;
    controls.comp.store(1.0f);
    // 0.501187 is 10^(-6/20), a peak of -6 dB. Two seconds give the compressor time to reach a
    // steady reduction, which leaves the peak near 0.178.
    const std::vector<float> y = process(strip, controls, tone(1000.0, 96000, 0.501187));
    EXPECT_NEAR(strip.gain_reduction_db(), -9.0f, 0.15f);
    EXPECT_NEAR(peak_of(y, 72000), 0.501187f * std::pow(10.0f, -9.0f / 20.0f), 0.01f);
}

TEST(ChannelStrip, TheLimiterHoldsItsCeilingAndDelaysTheChannelEitherWay) {
    ChannelControls controls;
    controls.volume.store(1.0f);
    // Side 0 takes the crossfader out of play, so with the volume at full only the limiter shapes
    // the level.
    controls.side.store(0.0f);
    {
        ChannelStrip strip(static_cast<float>(SR));
        controls.limit.store(1.0f);
        const std::vector<float> y = output(strip, controls, 0.5f, tone(200.0, 48000, 1.5));
        // The ceiling is -1 dB, 0.8913. The peak is taken from the first frame on, so an overshoot
        // at the onset counts too.
        EXPECT_LE(peak_of(y, 0), 0.8913f);
        // A lower bound as well, so a limiter that simply turned the channel down too far would
        // not pass.
        EXPECT_GT(peak_of(y, 24000), 0.85f);
    }
    {
        ChannelStrip strip(static_cast<float>(SR));
        controls.limit.store(0.0f);
        std::vector<float> impulse(4800, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> y = output(strip, controls, 0.5f, impulse);
        // The delay of 72 frames (1.5 ms) stays when the limiter is off, so switching it does not
        // shift the channel in time.
        EXPECT_EQ(strip.limiter_delay(), 72u);
        EXPECT_EQ(y[71], 0.0f);
        EXPECT_GT(y[72], 0.0f);
    }
}

TEST(ChannelStrip, FaderAndCrossfaderGains) {
    struct Case {
        float volume, side, xf, gain;
    };
    // The fader is squared, 0.8 giving 0.64. Side 1 stays full up to the centre and is silent at
    // 1; side 2 mirrors it, at half for 0.25 and full from the centre. A side that is not a number
    // counts as no side.
    for (const Case c :
         {Case{0.8f, 0.0f, 0.5f, 0.64f}, Case{1.0f, 1.0f, 0.25f, 1.0f},
          Case{1.0f, 2.0f, 0.25f, 0.5f}, Case{1.0f, 1.0f, 0.5f, 1.0f}, Case{1.0f, 2.0f, 0.5f, 1.0f},
          Case{1.0f, 1.0f, 1.0f, 0.0f}, Case{1.0f, std::nanf(""), 1.0f, 1.0f}}) {
        ChannelStrip strip(static_cast<float>(SR));
        ChannelControls controls;
        controls.volume.store(c.volume);
        controls.side.store(c.side);
        const std::vector<float> y = output(strip, controls, c.xf, std::vector<float>(9600, 0.5f));
        EXPECT_NEAR(y.back(), 0.5f * c.gain, 1e-4) << c.volume << " " << c.side << " " << c.xf;
        if (c.gain > 0.0f) {
            // The meter reads the level after fader and crossfader, 0.32 in the first case.
            EXPECT_NEAR(controls.peak.load(), 0.5f * c.gain, 1e-4);
        }
    }
}

}  // namespace
