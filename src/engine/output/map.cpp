/*
 * Works out which device channels each stereo output uses and puts the result, or the reason for a
 * failure, into words for the user. `channel_map` fills the slots and collects the names of pairs
 * that don't fit; `routing_of` and `describe` then read that map. The neutral settings at the end
 * are what the keeper falls back to, and `is_neutral` tells it when that fallback would repeat
 * what already failed.
 */
#include "engine/output/map.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

namespace ks_engine::output {

using ks_core::text::tr;

ChannelMap channel_map(const ks_core::settings::AudioSettings& settings, unsigned outputs) {
    ChannelMap map;
    const unsigned c = settings.channel_offset;
    // On 4 outputs an offset of 2 fits (2 + 2 = 4), while 3 needs 5 channels, so the master moves
    // to the first pair and "4-5" is reported. The master thus keeps a slot in every case.
    if (outputs >= 2 && c + 2 > outputs) {
        map.slots[0] = 0u;
        map.unfit.push_back(tr("the master's outputs {a}-{b}", {{"a", c + 1}, {"b", c + 2}}));
    } else {
        map.slots[0] = c;
    }
    struct Pair {
        std::optional<unsigned> first;
        std::string text;
    };
    // In slot order after the master: entry k belongs to slot k + 1.
    std::array<Pair, 6> pairs;
    if (settings.monitor_pair) pairs[0].first = *settings.monitor_pair;
    pairs[0].text = tr("the monitor");
    if (settings.player_pair) pairs[1].first = *settings.player_pair;
    pairs[1].text = tr("the player");
    for (unsigned d = 0; d < 4; ++d) {
        const std::int32_t v = settings.deck_pairs[d];
        // Values outside 0 to 65535, such as the -1 of the neutral settings, leave the deck
        // without a pair, and it is not reported as unfit.
        if (v >= 0 && v <= 65535) pairs[2 + d].first = static_cast<unsigned>(v);
        pairs[2 + d].text = tr("deck {n}", {{"n", d + 1}});
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (!pairs[k].first) continue;
        const unsigned p = *pairs[k].first;
        // The check for two outputs must come first: `outputs - 2` is unsigned and would wrap to a
        // huge number. On 4 outputs the last first channel that fits is 2.
        if (outputs >= 2 && p <= outputs - 2)
            map.slots[k + 1] = p;
        else
            map.unfit.push_back(pairs[k].text);
    }
    return map;
}

render::Routing routing_of(const ChannelMap& map) {
    render::Routing r{};
    // The master has no switch, so the index is shifted by one.
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = map.slots[k + 1] ? 1 : 0;
    return r;
}

std::string OutputError::display() const {
    switch (kind) {
        case Kind::Device: return text;
        case Kind::NotFound: return tr("audio device not found: {why}", {{"why", text}});
        case Kind::Message: return text;
        case Kind::InUse: return tr("{device} is in use by another app", {{"device", text}});
    }
    return text;
}

namespace {
// Channels count from 0 in the map and from 1 for the user: 2 becomes "3-4".
std::string pair_text(unsigned first) { return fmt::format("{}-{}", first + 1, first + 2); }
}  // namespace

std::string describe(std::string_view backend, std::string_view device, std::uint32_t rate,
                     const ChannelMap& map, unsigned channels) {
    std::string routing;
    const unsigned master = map.slots[0].value_or(0);
    // A stereo device with the master on its first pair needs no routing text. With 8 channels the
    // pair is named even when it is "1-2".
    if (!(channels <= 2 && master == 0)) {
        routing = " · " + tr("out {pair}", {{"pair", pair_text(master)}});
        if (map.slots[1])
            routing += " · " + tr("monitor {pair}", {{"pair", pair_text(*map.slots[1])}});
    }
    if (!map.unfit.empty()) {
        std::string what;
        for (std::size_t k = 0; k < map.unfit.size(); ++k) {
            if (k) what += ", ";
            what += map.unfit[k];
        }
        routing += " " + tr("(not enough outputs for {what})", {{"what", what}});
    }
    return fmt::format("{} · {} · {:.1f} kHz{}", backend, device, rate / 1000.0, routing);
}

ks_core::settings::AudioSettings neutral_settings() {
    ks_core::settings::AudioSettings s;
    // Written out so that the result doesn't rest on the record's own defaults for these fields.
    s.backend = ks_core::settings::AudioBackend::Pulse;
    s.wasapi_device.reset();
    s.asio_driver.reset();
    s.asio_sample_rate.reset();
    s.asio_buffer_frames.reset();
    s.channel_offset = 0;
    s.monitor_pair.reset();
    s.player_pair.reset();
    s.deck_pairs = {-1, -1, -1, -1};
    return s;
}

bool is_neutral(const ks_core::settings::AudioSettings& settings) {
    return settings == neutral_settings();
}

}  // namespace ks_engine::output
