/*
 * Compares the map that channel_map builds from audio settings and a device's output count with
 * the expected slots and the names of the pairs that do not fit. The same map then goes to
 * routing_of and describe, so the tests follow one placement into render switches and into a line
 * of display text. The last two tests stand apart: they check the error texts and when settings
 * count as neutral. No state is shared between tests.
 */
#include "engine/output/map.hpp"

#include <gtest/gtest.h>

using namespace ks_engine::output;
using ks_core::settings::AudioSettings;

namespace {
struct MapCase {
    const char* name;
    AudioSettings settings;
    unsigned outputs;
    // Order: master, monitor, player, decks 1 to 4. A value is the pair's first output, counted
    // from 0; empty means not set or not fitting.
    std::array<std::optional<unsigned>, 7> slots;
    std::vector<std::string> unfit;
};

// A deck value of -1 means no pair, like an empty optional for the monitor or the player.
AudioSettings with(std::uint16_t offset, std::optional<std::uint16_t> monitor = {},
                   std::optional<std::uint16_t> player = {},
                   std::array<std::int32_t, 4> decks = {-1, -1, -1, -1}) {
    AudioSettings s;
    s.channel_offset = offset;
    s.monitor_pair = monitor;
    s.player_pair = player;
    s.deck_pairs = decks;
    return s;
}
}  // namespace

TEST(ChannelMap, PlacesPairsOrNamesTheUnfitOnes) {
    // A pair at n needs outputs n and n + 1: with 6 outputs the player at 4 fits and deck 4 at 5
    // does not. The master falls back to output 0 instead of going empty, as offset 4 on stereo
    // shows.
    const std::vector<MapCase> cases{
        {"stereo, no pairs", with(0), 2, {0u, {}, {}, {}, {}, {}, {}}, {}},
        {"8 ch, monitor 2, deck 1 at 6", with(0, 2, {}, {6, -1, -1, -1}), 8,
         {0u, 2u, {}, 6u, {}, {}, {}}, {}},
        {"stereo, monitor at 2", with(0, 2), 2, {0u, {}, {}, {}, {}, {}, {}}, {"the monitor"}},
        {"offset 4 on stereo", with(4), 2, {0u, {}, {}, {}, {}, {}, {}},
         {"the master's outputs 5-6"}},
        {"mono device", with(0, 0, 0, {0, 0, -1, -1}), 1, {0u, {}, {}, {}, {}, {}, {}},
         {"the monitor", "the player", "deck 1", "deck 2"}},
        {"last pair fits exactly", with(0, {}, 4, {-1, -1, -1, 5}), 6,
         {0u, {}, 4u, {}, {}, {}, {}}, {"deck 4"}},
        {"overlapping pairs stay", with(0, 0, 1), 2, {0u, 0u, {}, {}, {}, {}, {}},
         {"the player"}},
        {"deck value above 65535 is not set", with(0, {}, {}, {70000, -1, -1, -1}), 8,
         {0u, {}, {}, {}, {}, {}, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelMap map = channel_map(c.settings, c.outputs);
        EXPECT_EQ(map.slots, c.slots);
        EXPECT_EQ(map.unfit, c.unfit);
    }
}

TEST(ChannelMap, RoutingSwitchesFollowTheSlots) {
    const ChannelMap map = channel_map(with(0, 2, {}, {6, -1, 4, -1}), 8);
    // The switches leave out the master: monitor, player, then the four decks, with 1 where the
    // slot is filled.
    EXPECT_EQ(routing_of(map), (ks_engine::render::Routing{1, 0, 1, 0, 1, 0}));
}

TEST(OutputDescription, RoutingPartOnlyWhenItSaysSomething) {
    struct Case {
        AudioSettings settings;
        unsigned channels;
        std::uint32_t rate;
        std::string text;
    };
    // The text counts outputs from 1, so offset 2 reads "out 3-4". A master at 0 with no other
    // pair placed adds no routing part.
    const std::vector<Case> cases{
        {with(0), 2, 48000, "JACK · Card · 48.0 kHz"},
        {with(0, 2, {}, {6, -1, -1, -1}), 8, 44100, "JACK · Card · 44.1 kHz · out 1-2 · monitor 3-4"},
        {with(2), 4, 96000, "JACK · Card · 96.0 kHz · out 3-4"},
        {with(0, 2), 2, 48000, "JACK · Card · 48.0 kHz (not enough outputs for the monitor)"},
        {with(4, 2), 2, 48000,
         "JACK · Card · 48.0 kHz (not enough outputs for the master's outputs 5-6, the monitor)"},
    };
    for (const auto& c : cases) {
        const ChannelMap map = channel_map(c.settings, c.channels);
        EXPECT_EQ(describe("JACK", "Card", c.rate, map, c.channels), c.text);
    }
}

TEST(OutputError, DisplayTexts) {
    EXPECT_EQ(OutputError::not_found("usb").display(), "audio device not found: usb");
    EXPECT_EQ(OutputError::in_use("Card").display(), "Card is in use by another app");
    EXPECT_EQ(OutputError::message("m").display(), "m");
    EXPECT_EQ(OutputError::device("layer text").display(), "layer text");
}

TEST(NeutralSettings, DefaultDeviceWithoutPairs) {
    EXPECT_TRUE(is_neutral(neutral_settings()));
    AudioSettings s = neutral_settings();
    s.monitor_pair = 2;
    EXPECT_FALSE(is_neutral(s));
}
