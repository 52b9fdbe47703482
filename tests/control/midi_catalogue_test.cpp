// The catalogue of learnable actions and the input ports' labels.
#include <gtest/gtest.h>

#include <set>

#include "control/midi/catalogue.hpp"
#include "control/midi/targets.hpp"

using namespace ks_control::midi;
using namespace ks_core::settings;

// Group sizes are compared by position, so an action added to the catalogue needs its group's
// entry changed here as well as the total of 608.
TEST(LearnCatalogue, NineteenGroupsOf608TargetsInTheirOrder) {
    const auto groups = learn_target_catalogue();
    // Stops the test before the loop, which indexes the 19 entries of `sizes` by group number and
    // would read past them with a twentieth group.
    ASSERT_EQ(groups.size(), 19u);
    const std::size_t sizes[] = {5, 3, 4, 29, 4, 17, 5, 9, 14, 17, 3, 160, 98, 8, 68, 88, 24, 32, 20};
    std::size_t total = 0;
    std::set<std::string> names;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].targets.size(), sizes[i]) << groups[i].name;
        total += groups[i].targets.size();
        names.insert(groups[i].name);
        for (const MidiTarget& t : groups[i].targets) {
            // These three kinds must stay out of every group.
            EXPECT_NE(t.kind, MidiTargetKind::Param);
            EXPECT_NE(t.kind, MidiTargetKind::Send);
            EXPECT_NE(t.kind, MidiTargetKind::Rack);
        }
    }
    EXPECT_EQ(total, 608u);
    // The set drops repeats, so 19 entries mean that no two groups share a name.
    EXPECT_EQ(names.size(), 19u);
    const auto& decks = groups[11].targets;
    EXPECT_EQ(decks.front(), MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0}));
    EXPECT_EQ(decks.back(), MidiTarget::dj_deck(3, {DeckCtlKind::StemVolume, 3}));
    const auto& mixer = groups[12].targets;
    EXPECT_EQ(mixer[mixer.size() - 2], MidiTarget::of(MidiTargetKind::DjCrossfader));
    EXPECT_EQ(mixer.back(), MidiTarget::of(MidiTargetKind::DjMasterLevel));
    EXPECT_EQ(groups[3].targets[1], MidiTarget::beat_loop(1));
    EXPECT_EQ(groups[10].targets[1], MidiTarget::of(MidiTargetKind::PlayerJogTurn));
    // No target twice.
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t a = 0; a < groups[i].targets.size(); ++a)
            for (std::size_t b = a + 1; b < groups[i].targets.size(); ++b)
                EXPECT_FALSE(groups[i].targets[a] == groups[i].targets[b]) << groups[i].name << " " << a;
}

// The list of names matters only for a port that is not open: Keys is closed and listed, so it
// reads off, while Old is listed but open and keeps its plain name. A closed port outside the list
// reads busy, unless its third flag marks it cut off.
TEST(LearnCatalogue, PortLabelsSayWhichPortsAreOffBusyOrCutOff) {
    const std::vector<InputPort> ports{{"Pad", true}, {"Keys", false}, {"Box", false}, {"Old", true},
                                       {"Deck", false, true}};
    EXPECT_EQ(port_labels(ports, {"Keys", "Old"}), "Pad, Keys (off), Box (busy), Old, Deck (cut off)");
    EXPECT_EQ(port_labels({}, {}), "");
}
