/*
 * Checks the sinc resampling tables from their design numbers up to a whole resampled sine. A bank
 * design gives a tap count and cutoff, a table holds one row of coefficients for each 1/512 of a
 * sample plus a closing row, and interpolate() blends two neighbouring rows over a stereo window.
 * Steps that repeat after a few phases can use rows blended in advance, which must match
 * interpolate() to the last bit. Random signals come from fixed seeds, so a failing run can be
 * repeated. The closing tests read a sine the way a voice does and measure what comes out.
 */
#include "engine/player/interp.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace ks_engine::interp;

TEST(SincBank, TableDesignsForKnownRatePairs) {
    // Taps grow as the cutoff falls: 64 x 0.4545 and 90 x 0.3240 both come to about 29.1. The last
    // case would need thousands of taps by that measure (29.1 / 0.00332 is about 8770), so it
    // shows the cap of 512 instead.
    const struct {
        std::uint32_t source, output;
        std::size_t k;
        std::uint64_t taps;
        double cutoff;
    } cases[] = {
        {48000, 48000, 0, 70, 0.4214},
        {44100, 48000, 0, 64, 0.4545},
        {44100, 48000, 1, 90, 0.3240},
        {192000, 44100, 8, 512, 0.00332},
    };
    for (const auto& c : cases) {
        const auto d = SincBank::design(c.k, c.source, c.output);
        EXPECT_EQ(d.taps, c.taps) << c.source << "->" << c.output << " table " << c.k;
        // The larger cutoffs are listed to four places, so 5e-5 is half a unit in their last
        // digit.
        EXPECT_NEAR(d.cutoff, c.cutoff, 5e-5) << c.source << "->" << c.output << " table " << c.k;
    }
    // Every table the engine builds has an even number of taps, 512 at most.
    for (std::size_t k = 0; k < SincBank::COUNT; ++k) {
        // The pairs cover a large step up, a common one and a large step down. The output rate of
        // 0 must still give a finite cutoff and a tap count within the cap.
        for (auto [s, o] :
             {std::pair{8000u, 192000u}, {44100u, 48000u}, {192000u, 8000u}, {48000u, 0u}}) {
            const auto d = SincBank::design(k, s, o);
            EXPECT_EQ(d.taps % 2, 0u);
            EXPECT_LE(d.taps, 512u);
            EXPECT_TRUE(std::isfinite(d.cutoff));
        }
    }
}

// A row's sum is its gain for a constant signal, so a sum of one at every fraction keeps the level
// from rippling as the read position moves.
TEST(SincTable, EveryRowSumsToOne) {
    for (auto [s, o] : {std::pair{44100u, 48000u}, {48000u, 48000u}, {192000u, 44100u}}) {
        const auto bank = shared_sinc_bank(s, o);
        for (std::size_t k = 0; k < SincBank::COUNT; ++k) {
            const SincTable& t = bank->table(k);
            // The bound is inclusive: blending starts from row 511 at the latest and also reads
            // the row after it, so a table holds 513 rows.
            for (std::uint64_t m = 0; m <= SincTable::PHASES; ++m) {
                double sum = 0.0;
                for (float c : t.row(m)) sum += c;
                ASSERT_NEAR(sum, 1.0, 1e-5) << s << "->" << o << " table " << k << " row " << m;
            }
        }
    }
}

TEST(SincTable, FractionZeroIsExactOnlyForExactTables) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> left(64), right(64);
    for (auto& v : left) v = dist(rng);
    for (auto& v : right) v = dist(rng);
    const SincTable exact(64, 0.45, true);
    // Both tables have the same size and cutoff and differ only in the exact flag, so that flag
    // alone explains the different results at fraction 0.
    const SincTable filtered(64, 0.45, false);
    const auto e = exact.interpolate(0.0, left, right);
    // The sample at the read position sits at index taps / 2 - 1 of the window, here 64 / 2 - 1 =
    // 31. Whoever cuts a window has to line it up that way.
    EXPECT_EQ(e.left, left[31]);
    EXPECT_EQ(e.right, right[31]);
    const auto f = filtered.interpolate(0.0, left, right);
    EXPECT_NE(f.left, left[31]);
    // The bound is loose because the noise holds content above the cutoff, which the filtered
    // table removes even at a whole position.
    EXPECT_NEAR(f.left, left[31], 0.5);
}

TEST(SincTable, FractionJustBelowOneUsesTheLastTwoPhases) {
    // The fraction times 512 lies a hair under 512, so the row is 511 and the blend rounds to
    // about 1. Row 512 is then read as the upper neighbour, never as the starting row.
    const auto p = SincTable::phase_of(std::nextafter(1.0, 0.0));
    EXPECT_EQ(p.row, 511u);
    EXPECT_NEAR(p.blend, 1.0f, 1e-6f);
    // Negative and NaN fractions fall back to row 0, so neither can index outside the table.
    EXPECT_EQ(SincTable::phase_of(-0.25).row, 0u);
    EXPECT_EQ(SincTable::phase_of(std::nan("")).row, 0u);
    // Row 512 is a whole sample step: reading just below 1 matches reading
    // at 0 one sample further on.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> signal(65);
    for (auto& v : signal) v = dist(rng);
    const SincTable t(64, 0.45, false);
    // Two windows of 64 over 65 samples, one sample apart: fraction 1 in the first is fraction 0
    // in the second.
    const std::span<const float> at0(signal.data(), 64), at1(signal.data() + 1, 64);
    const auto a = t.interpolate(std::nextafter(1.0, 0.0), at0, at0);
    const auto b = t.interpolate(0.0, at1, at1);
    EXPECT_NEAR(a.left, b.left, 1e-5f);
}

TEST(SincTable, TheUnitPhaseIsThePhaseForEveryFractionFromZeroToBelowOne) {
    std::vector<double> fractions = {0.0, std::nextafter(1.0, 0.0), 0.5, 1.0 / 3.0};
    // The row changes at multiples of 1/512, which a double holds exactly. Taking each chosen
    // multiple with its nearest neighbours on both sides catches a row picked one too high or too
    // low.
    for (int m = 1; m < 512; m += 17) {
        const double at = m / 512.0;
        fractions.insert(fractions.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 1.0)});
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    for (int k = 0; k < 10000; ++k) fractions.push_back(dist(rng));
    for (const double f : fractions) {
        const auto want = SincTable::phase_of(f);
        const auto got = SincTable::unit_phase(f);
        // The blend is compared as bits, so a difference in the last place fails too, as would a
        // zero of the other sign.
        ASSERT_EQ(got.row, want.row) << f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.blend), std::bit_cast<std::uint32_t>(want.blend))
            << f;
    }
}

TEST(SincTable, RowsReadFromTheirMirrorsBelowTheMiddleAreTheRowsBitForBit) {
    // Every table of the banks is mirrored; a table of an odd tap count is
    // not (its taps do not lie evenly about a middle). Rows above the middle
    // read back to front from below it give the frame the rows themselves
    // give, for every tap count the kernel splits differently.
    for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u},
                                   std::pair{96000u, 44100u}}) {
        const auto bank = shared_sinc_bank(from, to);
        for (std::size_t k = 0; k < SincBank::COUNT; ++k) EXPECT_TRUE(bank->table(k).mirrored());
    }
    EXPECT_FALSE(SincTable(63, 0.45, false).mirrored());
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::uniform_real_distribution<float> blend(0.0f, 1.0f);
    // The counts split differently into runs of sixteen, eight and single taps: 72 is 4 x 16 + 8,
    // 70 is 4 x 16 + 6, and 2 has single taps only.
    for (const std::uint64_t taps : {64u, 72u, 70u, 130u, 8u, 2u}) {
        SCOPED_TRACE(taps);
        const SincTable t(taps, 0.42, false);
        ASSERT_TRUE(t.mirrored());
        std::vector<float> l(taps), r(taps);
        for (std::uint64_t m = 0; m <= SincTable::PHASES; ++m) {
            const auto row = t.row(m);
            // Row m read backwards is row 512 - m, so row 0 pairs with row 512 and row 256 is its
            // own mirror.
            const auto mirror = t.row(SincTable::PHASES - m);
            for (std::uint64_t k = 0; k < taps; ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(row[k]),
                          std::bit_cast<std::uint32_t>(mirror[taps - 1 - k]));
        }
        // The loop stops before the last row because each pass also reads row m + 1.
        for (std::uint64_t m = SincTable::PHASES / 2; m < SincTable::PHASES; ++m) {
            for (auto& v : l) v = dist(rng);
            for (auto& v : r) v = dist(rng);
            const float b = blend(rng);
            const auto want = ks_engine::interp::detail::blend_taps(
                t.row(m).data(), t.row(m + 1).data(), b, l.data(), r.data(), taps);
            // Both rows are swapped for their mirrors while the blend stays the same. For m = 300
            // the direct call blends rows 300 and 301, and this one blends rows 212 and 211 read
            // back to front. The order of the two rows matters, since the blend weighs the second.
            const auto got = ks_engine::interp::detail::blend_taps<true>(
                t.row(SincTable::PHASES - m).data(), t.row(SincTable::PHASES - 1 - m).data(), b,
                l.data(), r.data(), taps);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.left), std::bit_cast<std::uint32_t>(want.left))
                << m;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.right),
                      std::bit_cast<std::uint32_t>(want.right))
                << m;
        }
    }
}

TEST(SincTable, InterpolatesAsTheBlendedRowsDotTheSamplesForEveryTapCount) {
    // Tap counts that end on each stretch of the summation: whole runs of
    // sixteen, a last run of eight, and single taps after either.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // For example 26 is one run of sixteen, one of eight and two single taps, while 6 never
    // reaches a run.
    for (const std::uint64_t taps : {2u, 6u, 8u, 10u, 16u, 24u, 26u, 64u, 90u, 250u, 512u}) {
        const SincTable t(taps, 0.4, false);
        std::vector<float> left(taps), right(taps);
        for (auto& v : left) v = dist(rng);
        for (auto& v : right) v = dist(rng);
        for (const double fraction : {0.0, 0.3, 0.999}) {
            const auto phase = SincTable::phase_of(fraction);
            const auto a = t.row(phase.row);
            const auto b = t.row(phase.row + 1);
            double want_left = 0.0, want_right = 0.0, scale = 0.0;
            for (std::uint64_t k = 0; k < taps; ++k) {
                // The reference blends and sums in double, one tap at a time, so its own rounding
                // is negligible beside that of the float result.
                const double c = a[k] + (double(b[k]) - a[k]) * phase.blend;
                want_left += c * left[k];
                want_right += c * right[k];
                // The samples lie within -1 to 1, so the sum of absolute coefficients bounds the
                // output. Scaling the tolerance by it keeps the check equally strict for short and
                // long tables.
                scale += std::abs(c);
            }
            const auto got = t.interpolate(fraction, left, right);
            EXPECT_NEAR(got.left, want_left, 1e-6 * scale) << taps << " taps at " << fraction;
            EXPECT_NEAR(got.right, want_right, 1e-6 * scale) << taps << " taps at " << fraction;
        }
    }
}

TEST(PhaseRows, FindsTheStepsOfAFewPhases) {
    // A step is split into whole + part / phases in lowest terms: 48000 / 44100 = 160 / 147 = 1 +
    // 13 / 147. The phase count is how many frames pass before the same fractions return. At speed
    // 1.0123 the step is 1488081 / 1600000, far too many phases to keep rows for.
    const struct {
        double step;
        std::uint64_t taps;
        std::uint64_t phases, whole, part;  // phases 0: none
    } cases[] = {
        {44100.0 / 48000.0, 64, 160, 0, 147},
        {48000.0 / 44100.0, 76, 147, 1, 13},
        {22050.0 / 48000.0, 64, 320, 0, 147},
        {88200.0 / 48000.0, 128, 80, 1, 67},
        {1.0, 64, 1, 1, 0},
        {2.0, 140, 1, 2, 0},
        {32000.0 / 48000.0, 64, 3, 0, 2},
        // A speed a little off 1, as a tempo slider leaves it.
        {44100.0 / 48000.0 * 1.0123, 64, 0, 0, 0},
        // 640 phases of 64 taps are more rows than are kept.
        {11025.0 / 48000.0, 64, 0, 0, 0},
        {0.0, 64, 0, 0, 0},
        {-1.0, 64, 0, 0, 0},
        {std::nan(""), 64, 0, 0, 0},
        {HUGE_VAL, 64, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto got = PhaseRows::ratio_of(c.step, c.taps);
        // A refused step yields an empty optional, which covers zero, negative, NaN and infinite
        // steps as well as those with too many phases.
        ASSERT_EQ(got.has_value(), c.phases != 0) << c.step;
        if (!got) continue;
        EXPECT_EQ(got->phases, c.phases) << c.step;
        EXPECT_EQ(got->whole, c.whole) << c.step;
        EXPECT_EQ(got->part, c.part) << c.step;
    }
}

TEST(PhaseRows, EachRowIsTheTablesInterpolationAtItsFractionBitForBit) {
    // Every phase's row applied to the samples gives what interpolate()
    // gives at that phase's fraction, for a mirrored table and one that is
    // not (an odd tap count), from several starting fractions.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const std::uint64_t taps : {64u, 90u, 27u}) {
        const SincTable table(taps, 0.4545, false);
        std::vector<float> left(taps), right(taps);
        for (auto& v : left) v = dist(rng);
        for (auto& v : right) v = dist(rng);
        for (const double start : {1000.0, 1000.25, 1234.56789, 7.999999999}) {
            PhaseRows rows;
            // The rows start from the fraction of the given position. For 1000.25 that is 0.25 x
            // 160 = phase 40 with no offset, while 1234.56789 falls between phases 90 and 91, so
            // all rows shift by the remainder.
            ASSERT_TRUE(rows.prepare(table, 44100.0 / 48000.0, start));
            ASSERT_EQ(rows.ratio().phases, 160u);
            const double at = static_cast<double>(rows.whole()) + rows.fraction(rows.phase());
            // The tolerance leaves room for a start a billionth below 8 to be placed on 8 itself.
            EXPECT_NEAR(at, start, 1e-8) << start;
            for (std::uint64_t j = 0; j < 160; ++j) {
                const double fraction = rows.fraction(j);
                ASSERT_GE(fraction, 0.0);
                ASSERT_LT(fraction, 1.0);
                // Neighbouring rows are 1/160 apart and all stay below 1, so the fraction of row 0
                // is an offset smaller than 1/160.
                if (j > 0) {
                    EXPECT_NEAR(fraction - rows.fraction(j - 1), 1.0 / 160.0, 1e-12);
                }
                // The wanted value blends two table rows while it runs, the other applies one row
                // blended beforehand. Equal bits mean a voice can switch between the two paths
                // without a step in the sound.
                const StereoFrame want = table.interpolate(fraction, left, right);
                const StereoFrame got =
                    detail::apply_taps(rows.row(j), left.data(), right.data(), taps);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.left),
                          std::bit_cast<std::uint32_t>(want.left))
                    << taps << " taps, phase " << j;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.right),
                          std::bit_cast<std::uint32_t>(want.right))
                    << taps << " taps, phase " << j;
            }
        }
    }
}

TEST(PhaseRows, AReadingAlongTheRowsFindsThemAgainAndAnotherIsPutOnNewOnes) {
    const SincTable table(64, 0.4545, false);
    const double step = 44100.0 / 48000.0;
    PhaseRows rows;
    ASSERT_TRUE(rows.prepare(table, step, 500.3));
    const double offset = rows.fraction(0);
    // Where the reading stands 1,000,003 frames on: the same rows, and the
    // phase and frame it reached.
    const std::uint64_t n = 1000003;
    // Each output frame adds 147 to the phase, and every 160 carry one into the whole frame. From
    // 500.3, which is phase 48, the total is 48 + 1000003 x 147 = 147000489, so the reading stands
    // 918753 frames further on at phase 9.
    const std::uint64_t moved = rows.phase() + n * 147;
    const auto whole = rows.whole() + static_cast<std::int64_t>(moved / 160);
    const double at = static_cast<double>(whole) + rows.fraction(moved % 160);
    ASSERT_TRUE(rows.prepare(table, step, at));
    // Exact equality is meant: the position carries rounding error by now, and rows rebuilt from
    // it could take on a slightly different offset.
    EXPECT_EQ(rows.fraction(0), offset);
    EXPECT_EQ(rows.whole(), whole);
    EXPECT_EQ(rows.phase(), moved % 160);
    // A frame just below a whole one counts as the next frame's first phase.
    ASSERT_TRUE(rows.prepare(table, step, 700.0));
    // In phases the fraction is just under 160. It has to wrap to phase 0 and carry into the whole
    // frame, because phase 160 does not exist.
    ASSERT_TRUE(rows.prepare(table, step, std::nextafter(701.0, 0.0)));
    EXPECT_EQ(rows.whole(), 701);
    EXPECT_EQ(rows.phase(), 0u);
    // Off the phases: new rows at the new offset.
    ASSERT_TRUE(rows.prepare(table, step, 700.001));
    EXPECT_NEAR(rows.fraction(rows.phase()) + static_cast<double>(rows.whole()), 700.001, 1e-8);
    // What the rows cannot serve.
    EXPECT_FALSE(rows.prepare(SincTable(64, 0.5, true), step, 10.0));
    // The refusals are an exact table, a step of 14847 / 16000 with its 16000 phases, and
    // positions that are negative, NaN or too large for a 64-bit frame number. A caller has to
    // check the result before reading any row.
    EXPECT_FALSE(rows.prepare(table, step * 1.01, 10.0));
    EXPECT_FALSE(rows.prepare(table, step, -1.0));
    EXPECT_FALSE(rows.prepare(table, step, std::nan("")));
    EXPECT_FALSE(rows.prepare(table, step, 1e300));
    // A table made later, even where a freed one lay, gets rows of its own.
    auto first = std::make_unique<SincTable>(64, 0.3, false);
    ASSERT_TRUE(rows.prepare(*first, step, 10.25));
    // The coefficient is copied out, since the next prepare() replaces the rows.
    const float made = rows.row(3)[20];
    // Freeing the first table before making the second lets the allocator hand out the same memory
    // again. Rows matched to a table by address alone could then be taken for the new table's.
    first.reset();
    const SincTable second(64, 0.45, false);
    ASSERT_TRUE(rows.prepare(second, step, 10.25));
    EXPECT_NE(rows.row(3)[20], made);
}

// The order of the rates counts: going down from 48000 to 44100 needs a different filter from
// going up, as the differing tap counts show.
TEST(SincBankCache, SharesBanksPerOrderedRatePair) {
    const auto a = shared_sinc_bank(44100, 48000);
    const auto b = shared_sinc_bank(44100, 48000);
    const auto c = shared_sinc_bank(48000, 44100);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_NE(a->table(1).taps(), c->table(1).taps());
}

namespace {

struct Measured {
    double frequency = 0.0;
    double rms = 0.0;
};

// Frequency from rising zero crossings (linearly placed) and RMS level.
Measured measure(const std::vector<float>& x, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    double sum_sq = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        sum_sq += double(x[i]) * x[i];
        // Strictly below zero on one side and at or above it on the other, so a sample of exactly
        // 0 is counted once.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // The crossing is placed on the line between the two samples: from -0.1 to 0.3 it lies
            // 0.1 / 0.4 = 0.25 past the first.
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings span N - 1 periods, so the signal needs at least two of them. The squares are
    // summed from the second sample on, hence the division by size - 1.
    return {(crossings - 1) * rate / (last - first), std::sqrt(sum_sq / double(x.size() - 1))};
}

// Resamples a sine from `source` Hz to `output` Hz at `speed` with the
// bank's table for that speed, the way a voice reads: step = speed x
// source / output, window of taps samples around the position.
std::vector<float> resample_sine(double freq, std::uint32_t source, std::uint32_t output,
                                 double speed, std::size_t out_frames) {
    const auto bank = shared_sinc_bank(source, output);
    // Picks the first table whose speed limit is not below the speed, or the last table when the
    // speed exceeds all the limits tried.
    std::size_t k = 0;
    while (k + 1 < SincBank::COUNT && SincBank::LIMITS[k] < speed) ++k;
    const SincTable& table = bank->table(k);
    const double step = speed * source / output;
    const std::size_t in_frames = std::size_t(out_frames * step) + table.taps() + 2;
    // The extra taps are half a window of zeros before the sine and half after it, which keeps the
    // windows inside the buffer.
    std::vector<float> in(in_frames + table.taps());
    const std::size_t pad = table.half();
    for (std::size_t i = 0; i < in_frames; ++i) {
        in[pad + i] = float(0.5 * std::sin(2.0 * std::numbers::pi * freq * double(i) / source));
    }
    std::vector<float> out(out_frames);
    double position = double(table.taps());  // clear of the start
    for (auto& v : out) {
        const auto i = std::size_t(std::floor(position));
        // Puts input frame i at index half - 1 of the window, the place interpolate() takes as
        // fraction 0. One sample off here would delay the signal without changing its pitch or
        // level.
        const std::span<const float> window(in.data() + pad + i - table.half() + 1, table.taps());
        v = table.interpolate(position - double(i), window, window).left;
        // At speed 1.5 from 44100 to 48000 the step is 1.5 x 0.91875 = 1.378125 input frames for
        // each output frame.
        position += step;
    }
    return out;
}

}  // namespace

// The five cases run at speeds from 1 to 6, so tables for faster playback are measured too, and
// both rate directions are covered.
TEST(SincResampling, SineKeepsItsFrequencyAndLevel) {
    const struct {
        double freq;
        std::uint32_t source, output;
        double speed;
    } cases[] = {
        {1000.0, 44100, 48000, 1.0}, {1000.0, 48000, 44100, 1.0}, {440.0, 44100, 48000, 1.5},
        {3000.0, 96000, 48000, 2.0}, {250.0, 44100, 48000, 6.0},
    };
    for (const auto& c : cases) {
        const auto out = resample_sine(c.freq, c.source, c.output, c.speed, 24000);
        const Measured m = measure(out, c.output);
        // Playing faster raises the pitch by the same factor: 250 Hz at speed 6 has to come out as
        // 1500 Hz.
        const double want = c.freq * c.speed;
        EXPECT_NEAR(m.frequency / want, 1.0, 1e-4) << c.freq << " Hz at " << c.speed;
        // 0.5 amplitude: RMS 0.3536, within 0.1 dB.
        EXPECT_NEAR(20.0 * std::log10(m.rms / (0.5 / std::sqrt(2.0))), 0.0, 0.1)
            << c.freq << " Hz at " << c.speed;
    }
}
