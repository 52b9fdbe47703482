// The loudness-normalisation gain: measured loudness, replay gain or the
// fallback, the true-peak limit for analysed tracks, and the clamp.

#include "app/playback/normalization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "library/db/track.hpp"

namespace {

using kestruneplayer::playback::normalization_gain;

// Checks the gain in decibels that brings a track to a target loudness, first from a table of
// tracks at a target of -14, then through the overload that takes the playback settings and a
// track pointer. Each row is turned into a library track and carries the gain expected for it.
struct Row {
    const char* what;
    bool analysed;
    std::optional<float> loudness;
    std::optional<float> true_peak;
    std::optional<float> replay_gain;
    float gain;
};

ks_library::Track track_of(const Row& row) {
    ks_library::Track t;
    t.id = 1;
    t.meta.replaygain_db = row.replay_gain;
    // A row that is not analysed gets no analysis at all, which is a different case from an
    // analysis whose loudness is empty: there the true peak still limits the gain.
    if (row.analysed) {
        t.analysis.emplace();
        t.analysis->loudness = row.loudness;
        t.analysis->true_peak = row.true_peak;
    }
    return t;
}

}  // namespace

TEST(NormalizationGain, FollowsLoudnessReplayGainOrFallbackWithThePeakLimitAndClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The loudness gain is target minus loudness, and a peak caps it at -1 minus the peak. The
    // second row wants -14 + 20 = 6, but its peak allows -1 + 3 = 2. Results stay within -24 and
    // 12: a loudness of -40 asks for 26 and gets 12. At this target a replay gain counts 4 higher
    // than its tag, so -5 gives -1.
    const Row rows[] = {
        {"loud track held by the loudness", true, -8.0f, -0.5f, {}, -6.0f},
        {"quiet track held by its peak", true, -20.0f, -3.0f, {}, 2.0f},
        {"peak limit below the loudness gain", true, -20.0f, -2.0f, {}, 1.0f},
        {"very quiet track without peak", true, -40.0f, {}, {}, 12.0f},
        {"very quiet track with peak", true, -40.0f, -20.0f, {}, 12.0f},
        {"very loud track", true, 20.0f, {}, {}, -24.0f},
        {"unanalysed, replay gain -5", false, {}, {}, -5.0f, -1.0f},
        {"unanalysed, replay gain +6", false, {}, {}, 6.0f, 10.0f},
        {"unanalysed, nothing known", false, {}, {}, {}, -5.0f},
        {"analysed without loudness uses the replay gain and the peak",
         true,
         {},
         -3.0f,
         -6.0f,
         -2.0f},
        {"analysed without loudness, peak limits", true, {}, 0.0f, 6.0f, -1.0f},
        {"a loudness that is not a number counts as unknown", true, nan, {}, {}, -5.0f},
        {"a peak that is not a number does not limit", true, -20.0f, nan, {}, 6.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FLOAT_EQ(normalization_gain(track_of(row), -14.0f), row.gain);
    }
}

TEST(NormalizationGain, IsZeroWhenSwitchedOffOrWithoutATrack) {
    ks_core::settings::PlaybackSettings playback;
    playback.normalize = true;
    playback.target_lufs = -14.0f;
    const ks_library::Track t = track_of({"", true, -20.0f, {}, {}, 0.0f});
    // The 6 shows that this track does get a gain, so the zeros below come from the missing track
    // and from the switch.
    EXPECT_FLOAT_EQ(normalization_gain(playback, &t), 6.0f);
    EXPECT_FLOAT_EQ(normalization_gain(playback, nullptr), 0.0f);
    playback.normalize = false;
    EXPECT_FLOAT_EQ(normalization_gain(playback, &t), 0.0f);
}
