/*
 * Turns a track handed over by the engine into a voice the renderer can play, and swaps it in for
 * the voice now heard, with fades that depend on the output level.
 */
#include "engine/render/voice.hpp"

namespace ks_engine::render::detail {

Voice voice_of(engine::TrackVoice&& tv, std::uint32_t output_rate) {
    Voice v;
    v.sv.table = std::move(tv.table);
    v.sv.scratch_bank = std::move(tv.scratch_bank);
    // An out-of-range pool number falls back to 0, so known_end() can index the track pools by it
    // unchecked.
    v.sv.source.slot = tv.stream < pool::TRACK_POOLS ? tv.stream : 0;
    v.sv.source.stream = tv.generation;
    v.sv.source.stem_count = std::min<std::uint8_t>(tv.stem_count, MAX_STEMS);
    v.sv.source.stems = tv.stem_generations;
    v.id = tv.id;
    v.source_id = tv.source_id;
    v.source_rate = tv.source_rate == 0 ? output_rate : tv.source_rate;
    // NaN and infinite gains become silence, as do negative ones.
    v.gain = std::isfinite(tv.gain) ? std::max(tv.gain, 0.0f) : 0.0f;
    // Source frames per output frame: 44100 Hz into 48000 Hz gives 0.91875.
    v.sv.step = static_cast<double>(v.source_rate) / static_cast<double>(output_rate);
    return v;
}

std::optional<double> known_end(const pool::PoolSet& pools, const Voice& v) {
    const pool::StreamEnd end = pools.tracks[v.sv.source.slot]->end_of(v.sv.source.stream);
    if (!end.set) return std::nullopt;
    return static_cast<double>(end.frame);
}

void hand_over(std::optional<Voice>& current, std::optional<Voice>& fade_out, Voice&& v,
               double position, double step, float level) {
    v.sv.position = position;
    v.sv.step = step;
    v.sv.waiting = false;
    v.sv.fade_count = 0;
    if (level > 0.0f && current && !current->sv.ended()) {
        current->sv.fade = Fade::FadingOut;
        current->sv.fade_count = 0;
        // Must come before `current` is overwritten below; it replaces whatever voice was still
        // fading out.
        fade_out = std::move(current);
        v.sv.fade = Fade::FadingIn;
    } else {
        v.sv.fade = level > 0.0f ? Fade::FadingIn : Fade::Steady;
    }
    current = std::move(v);
}

}  // namespace ks_engine::render::detail
