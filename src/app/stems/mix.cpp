/*
 * Turns the stem faders, mutes and solos into gains and passes them to a send callback. The
 * setters change one control and send at once, while keep_stem_gains compares with the last gains
 * sent and is quiet when nothing changed.
 */
#include "app/stems/mix.hpp"

#include <algorithm>
#include <cmath>

namespace kestruneplayer::stems {

StemGainsResult stem_gains(const StemMix& mix, std::size_t count, bool part_soloed) {
    StemGainsResult r;
    const std::size_t n = std::min(count, STEM_SLOTS);
    // A solo anywhere, even on a part outside the stems, silences the stems that are not soloed. A
    // soloed stem plays though it is muted.
    r.solo_mode = part_soloed || std::any_of(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(n),
                                             [](const StemControl& c) { return c.solo; });
    for (std::size_t i = 0; i < n; ++i) {
        const StemControl& c = mix[i];
        const bool plays = r.solo_mode ? c.solo : !c.mute;
        // The fader is squared, so half way up gives a gain of 0.25.
        r.gains[i] = plays ? c.volume * c.volume : 0.0f;
    }
    return r;
}

namespace {

void send_now(PlayerStems& stems, bool part_soloed, const SendGains& send) {
    const Gains gains = stem_gains(stems.mix, stems.count(), part_soloed).gains;
    // Recorded even without a callback, so that keep_stem_gains does not repeat these gains.
    stems.sent = gains;
    if (send) send(gains);
}

}  // namespace

void set_stem_volume(PlayerStems& stems, std::size_t slot, float value, bool part_soloed, const SendGains& send) {
    if (slot >= STEM_SLOTS) return;
    // NaN is no position: it leaves the fader where it was.
    if (!std::isnan(value)) stems.mix[slot].volume = std::clamp(value, 0.0f, 1.0f);
    send_now(stems, part_soloed, send);
}

void toggle_stem_mute(PlayerStems& stems, std::size_t slot, bool part_soloed, const SendGains& send) {
    if (slot >= STEM_SLOTS) return;
    stems.mix[slot].mute = !stems.mix[slot].mute;
    send_now(stems, part_soloed, send);
}

void toggle_stem_solo(PlayerStems& stems, std::size_t slot, bool part_soloed, const SendGains& send) {
    if (slot >= STEM_SLOTS) return;
    stems.mix[slot].solo = !stems.mix[slot].solo;
    send_now(stems, part_soloed, send);
}

void drop_player_set(PlayerStems& stems) {
    stems.set.reset();
    stems.mix = StemMix{};
}

void keep_stem_gains(PlayerStems& stems, std::optional<std::int64_t> current, bool part_soloed,
                     const SendGains& send) {
    // The stale set goes first, so its mix is never sent for another track.
    if (stems.set && !stems.plays(current)) drop_player_set(stems);
    if (!stems.set || stems.set->stems.empty()) return;
    const Gains gains = stem_gains(stems.mix, stems.count(), part_soloed).gains;
    if (stems.sent && *stems.sent == gains) return;
    stems.sent = gains;
    if (send) send(gains);
}

}  // namespace kestruneplayer::stems
