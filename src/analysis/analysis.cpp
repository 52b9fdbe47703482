/*
 * Reduces interleaved stereo float audio to one Analysis: tempo, beat grid, key, loudness, true
 * peak, waveform and duration. analyze opens a decoder and passes its read to analyze_stream,
 * which pushes block after block into an Analyzer and, at the end of the audio, hands it to
 * finish. The loudness meter takes the stereo samples, while the onset, key and waveform stages
 * share one mono mix. Tempo waits for finish because its estimate takes the onsets, the duration
 * and the chroma frames together. band_energy_file runs a similar loop for the waveform alone.
 */
#include "analysis/analysis.hpp"

#include "core/logging.hpp"
#include "core/text.hpp"

#include <fmt/core.h>

namespace ks_analysis {

namespace {

// Both channels to one: (L + R) / 2 in single precision.
void mix_to_mono(std::span<const float> interleaved, std::vector<float>& mono) {
    // Integer division drops a trailing half frame: 5 samples give 2 frames, so the loop stays
    // inside the span.
    const std::size_t frames = interleaved.size() / 2;
    mono.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        mono[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
}

}  // namespace

AnalysisError AnalysisError::decode(ks_core::decode::DecodeError why) {
    return AnalysisError(Kind::Decode, 0.0, std::move(why));
}
AnalysisError AnalysisError::cancelled() { return AnalysisError(Kind::Cancelled, 0.0, {}); }
AnalysisError AnalysisError::decoding_stopped(double secs, ks_core::decode::DecodeError why) {
    return AnalysisError(Kind::DecodingStopped, secs, std::move(why));
}

std::string AnalysisError::display() const {
    switch (kind_) {
        case Kind::Decode:
            return why_ ? why_->display() : std::string();
        case Kind::Cancelled:
            return "cancelled";
        case Kind::DecodingStopped:
            return ks_core::text::tr("decoding stopped at {secs} s: {why}",
                                     {{"secs", fmt::format("{:.1f}", secs_)},
                                      {"why", why_ ? why_->display() : std::string()}});
    }
    // Reached only if kind_ holds none of the values above.
    return {};
}

// meter_ can end up empty; push and finish test it, and the other stages run without it.
Analyzer::Analyzer(std::uint32_t sample_rate)
    : meter_(LoudnessMeter::create(sample_rate)),
      onsets_(sample_rate),
      key_(sample_rate),
      waveform_(sample_rate),
      rate_(sample_rate) {
    mono_.reserve(BLOCK_FRAMES);
}

// The mix has to come first: the frame count and the three mono stages all read mono_, which the
// next block overwrites.
void Analyzer::push(std::span<const float> interleaved) {
    if (meter_) meter_->push(interleaved);
    mix_to_mono(interleaved, mono_);
    frames_ += mono_.size();
    onsets_.push(mono_);
    key_.push(mono_);
    waveform_.push(mono_);
}

// Takes the analyzer by value because finishing moves the onset and waveform stages out of it; a
// caller moves its own in and is done with it.
Analysis finish(Analyzer analyzer, double lo, double hi) {
    Analysis out;
    // A zero rate counts as 1 to avoid dividing by zero. At 44100, 441000 frames give 10.0 s.
    const double rate = analyzer.rate_ == 0 ? 1.0 : static_cast<double>(analyzer.rate_);
    out.duration = static_cast<double>(analyzer.frames_) / rate;
    const Onsets onsets = std::move(analyzer.onsets_).finish();
    const ChromaFrames chroma{analyzer.key_.frames(), analyzer.key_.frame_step()};
    TempoEstimate tempo = estimate_tempo(onsets, out.duration, lo, hi, chroma);
    out.values.bpm = tempo.bpm;
    out.values.grid = tempo.grid;
    out.tempo_map = std::move(tempo.tempo_map);
    out.values.key = decide_key(analyzer.key_.chroma());
    // Without a meter, loudness and true peak keep the values a new Analysis starts with.
    if (analyzer.meter_) {
        out.values.loudness = analyzer.meter_->loudness();
        out.values.true_peak = analyzer.meter_->true_peak();
    }
    out.waveform = std::move(analyzer.waveform_).finish();
    return out;
}

std::expected<Analysis, AnalysisError> analyze_stream(std::uint32_t sample_rate,
                                                      const ReadBlock& read,
                                                      const std::atomic<bool>& cancel, double lo,
                                                      double hi) {
    Analyzer analyzer(sample_rate);
    std::vector<float> block;
    block.reserve(2 * BLOCK_FRAMES);
    for (;;) {
        // Looked at once per block, so a read already under way finishes first. Relaxed order is
        // enough, as only the flag's own value matters here.
        if (cancel.load(std::memory_order_relaxed)) return std::unexpected(AnalysisError::cancelled());
        block.clear();
        auto got = read(block, BLOCK_FRAMES);
        if (!got) {
            const double rate = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
            // The time is that of the frames pushed so far: 88200 at 44100 gives 2.0 s. Their
            // partial results are dropped.
            return std::unexpected(AnalysisError::decoding_stopped(
                static_cast<double>(analyzer.frames()) / rate, std::move(got.error())));
        }
        if (*got == 0) break;
        // got counts frames and the block holds floats, hence the doubling; the smaller figure
        // keeps the span within what was really delivered.
        analyzer.push(std::span<const float>(block.data(), std::min(block.size(), 2 * *got)));
    }
    return finish(std::move(analyzer), lo, hi);
}

std::expected<Analysis, AnalysisError> analyze(const std::filesystem::path& path,
                                               const std::atomic<bool>& cancel, double lo,
                                               double hi) {
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) return std::unexpected(AnalysisError::decode(std::move(decoder.error())));
    auto result = analyze_stream(
        decoder->sample_rate(),
        [&](std::vector<float>& out, std::size_t frames) { return decoder->read(out, frames); },
        cancel, lo, hi);
    // Only a stop partway through is logged here; a failed open or a cancel just returns its
    // error.
    if (!result && result.error().kind() == AnalysisError::Kind::DecodingStopped)
        ks_core::logging::module<"ks_analysis">().warn("analysis of {}: {}", path.string(),
                                                        result.error().display());
    if (result && decoder->frames()) {
        const double declared =
            static_cast<double>(*decoder->frames()) / static_cast<double>(decoder->sample_rate());
        // The difference is signed, so only missing audio counts: 200 s declared and 180 s decoded
        // gives 20, the reverse -20. The analysis still succeeds, with the declared length beside
        // the decoded one.
        if (declared - result->duration > STOPPED_EARLY) {
            result->declared_duration = declared;
            ks_core::logging::module<"ks_analysis">().warn(
                "analysis of {}: the audio ends at {:.1f} s of the {:.1f} s the file declares",
                path.string(), result->duration, declared);
        }
    }
    return result;
}

std::expected<Waveform, AnalysisError> band_energy_file(const std::filesystem::path& path,
                                                        const std::atomic<bool>& cancel) {
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) return std::unexpected(AnalysisError::decode(std::move(decoder.error())));
    WaveformBuilder builder(decoder->sample_rate());
    std::vector<float> block;
    block.reserve(2 * BLOCK_FRAMES);
    std::vector<float> mono;
    mono.reserve(BLOCK_FRAMES);
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) return std::unexpected(AnalysisError::cancelled());
        block.clear();
        auto got = decoder->read(block, BLOCK_FRAMES);
        // Unlike analyze_stream, a failure partway is reported as a plain decode error, without
        // the time reached.
        if (!got) return std::unexpected(AnalysisError::decode(std::move(got.error())));
        if (*got == 0) break;
        mix_to_mono(std::span<const float>(block.data(), std::min(block.size(), 2 * *got)), mono);
        builder.push(mono);
    }
    return std::move(builder).finish();
}

}  // namespace ks_analysis
