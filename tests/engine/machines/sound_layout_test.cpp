// The sound layout (546 values, the bass and the synth apart, upgrades) and
// the factory sounds built on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"

namespace {

using namespace ks_engine::machines;
using sound::layout::param;

TEST(SoundLayout, BothDefaultSoundsHave546ValuesAndTheirLayoutsName188Parameters) {
    // The 546 values are 188 named parameters, 80 for routings from 188, four tables of 16 steps
    // from 268, four blocks of 49 from 332, three groups of three from 528 and nine order values
    // from 537.
    EXPECT_EQ(sound::layout::default_params(true).size(), 546u);
    EXPECT_EQ(sound::layout::default_params(false).size(), 546u);
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Bass).size(), 188u);
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Synth).size(), 188u);
    const auto synth = sound::layout::entries(NoteMachineKey::Synth);
    EXPECT_EQ(synth[0].name, "A WT");
    EXPECT_EQ(synth[187].name, "VOLUME");
    EXPECT_EQ(synth[param("F1 CUT")].name, "F1 CUT");
    // The place of a parameter is part of the stored data: routings name their destination by this
    // number, so moving F1 CUT from 54 would send them to another parameter.
    EXPECT_EQ(param("F1 CUT"), 54u);
    EXPECT_EQ(param("DIST"), 140u);
    // Every choice parameter runs from 0 to its last label.
    for (const auto key : {NoteMachineKey::Bass, NoteMachineKey::Synth})
        for (const auto& e : sound::layout::entries(key))
            if (!e.choices.empty()) {
                EXPECT_EQ(e.min, 0.0f) << e.name;
                // The value is an index into the labels, so three labels give a maximum of 2, and
                // a single label leaves 0 as the only value.
                EXPECT_EQ(e.max, static_cast<float>(e.choices.size() - 1)) << e.name;
                EXPECT_GE(e.def, e.min) << e.name;
                EXPECT_LE(e.def, e.max) << e.name;
            }
}

TEST(SoundLayout, BassAndSynthDifferExactlyWhereTheLayoutGivesTwoDefaults) {
    const auto bass = sound::layout::default_params(true);
    const auto synth = sound::layout::default_params(false);
    // The rows with two defaults, VOICING, VOICES and index 74 ("VELO" /
    // "ACCENT").
    const std::set<std::string> expected = {
        "A UNI",     "A DET",      "A WIDTH",    "A RAND",   "B RAND", "B LEVEL",
        "SUB",       "F1 CUT",     "F1 RES",     "F1 DRIVE", "F1 KEY", "GLIDE",
        "E1 ATTACK", "E1 SUSTAIN", "E1 RELEASE", "E2 DECAY", "DIST",   "DIST DRIVE",
        "CHORUS",    "REVERB",     "VOICING",    "VOICES",   "VELO"};
    // Names come from the shared PARAM_NAMES, where index 74 is VELO for both machines; that is
    // why ACCENT is not in the expected set.
    std::set<std::string> differing;
    for (std::size_t i = 0; i < 188; ++i)
        if (bass[i] != synth[i]) differing.insert(std::string(sound::layout::PARAM_NAMES[i]));
    // Comparing whole sets catches both a difference that has disappeared and one that was added
    // by accident.
    EXPECT_EQ(differing, expected);
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Bass)[74].name, "ACCENT");
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Synth)[74].name, "VELO");
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Bass)[70].choices.size(), 1u);
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Bass)[69].choices.size(), 2u);
    EXPECT_EQ(sound::layout::entries(NoteMachineKey::Synth)[69].choices.size(), 3u);
    // Past the named parameters only the default routings differ.
    std::vector<std::size_t> beyond;
    for (std::size_t i = 188; i < 546; ++i)
        if (bass[i] != synth[i]) beyond.push_back(i);
    // The limit of 15 is three routings of five values. The bass defaults fill three slots and the
    // synth's two, so every difference past the named parameters has to lie there.
    for (const std::size_t i : beyond) EXPECT_LT(i, 188u + 15u) << i;
    EXPECT_FALSE(beyond.empty());
}

TEST(SoundLayout, DefaultTablesRoutingsCurvesAndOrder) {
    const auto synth = sound::layout::default_params(false);
    const auto bass = sound::layout::default_params(true);
    // Routings: source, destination, amount, curve 0, via 0.
    const std::vector<float> synth_routes = {2, 54, 0.2f, 0, 0, 10, 54, 0.3f, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> bass_routes = {2, 54, 0.4f, 0,  0,    14, 54, 0.15f,
                                            0, 0,  10,   55, 0.3f, 0,  0};
    EXPECT_EQ(std::vector<float>(synth.begin() + 188, synth.begin() + 203), synth_routes);
    EXPECT_EQ(std::vector<float>(bass.begin() + 188, bass.begin() + 203), bass_routes);
    const float steps[16] = {1.0f,  0.5667f,  0.7333f,  0.3f,  0.4667f,  0.0333f,
                             0.2f,  -0.2333f, -0.0667f, -0.5f, -0.3333f, -0.7667f,
                             -0.6f, -1.0f,    -0.8667f, -1.0f};
    // The four tables start at 268, 284, 300 and 316 and hold the same steps. The expected numbers
    // are rounded to four places, hence the tolerance.
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(synth[268 + 16 * t + i], steps[i], 1e-4f);
    for (std::size_t s = 0; s < 4; ++s) {
        // The blocks start at 332, 381, 430 and 479, and the last one ends at 527. Only the first
        // ten of the 49 values are checked.
        const std::size_t b = 332 + 49 * s;
        EXPECT_EQ(synth[b], 3.0f);
        EXPECT_EQ(std::vector<float>(synth.begin() + b + 1, synth.begin() + b + 10),
                  (std::vector<float>{0, -1, 0, 0.25f, 1, -0.5f, 0.6f, 0.2f, 0.5f}));
    }
    for (std::size_t e = 0; e < 3; ++e) {
        EXPECT_EQ(synth[528 + 3 * e], 0.0f);
        EXPECT_EQ(synth[529 + 3 * e], 0.6f);
        EXPECT_EQ(synth[530 + 3 * e], 0.6f);
    }
    // Each order value starts as its own position, 0 to 8, so the default order is the plain one.
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(synth[537 + k], static_cast<float>(k));
    // In the order of the sequencer's cells: GATE, OCTAVE, OUT CH.
    EXPECT_EQ(sound::layout::default_values(NoteMachineKey::Seq),
              (std::vector<float>{0.5f, 0.0f, 1.0f}));
}

// Versions 0 and 2 are refused, version 3 gains one value, and versions 4 and 7 come back
// unchanged. In a version 3 list the new 0 goes to index 187, or to the end when the list is
// shorter: 100 values become 101 with the 0 at index 100.
TEST(SoundLayout, UpgradesAcrossVersions) {
    struct Case {
        std::uint32_t version;
        std::size_t length;
        bool refused;
        std::size_t length_after;
        std::size_t zero_at;  // where the new 0 lands (length when none)
    };
    const Case cases[] = {
        {0, 200, true, 0, 0},      {2, 200, true, 0, 0},      {3, 200, false, 201, 187},
        {3, 100, false, 101, 100}, {3, 187, false, 188, 187}, {4, 200, false, 200, 200},
        {4, 17, false, 17, 17},    {7, 546, false, 546, 546},
    };
    for (const Case& c : cases) {
        std::vector<float> values(c.length);
        // Counting from 1 leaves no 0 in the input, so a 0 in the result can only be the inserted
        // one, and each other value tells where it came from.
        for (std::size_t i = 0; i < c.length; ++i) values[i] = static_cast<float>(i + 1);
        const auto up = sound::layout::upgrade_params(values, c.version);
        ASSERT_EQ(!up.has_value(), c.refused) << c.version << " " << c.length;
        // A refused list has no result to look into, so the checks that dereference it are
        // skipped.
        if (c.refused) continue;
        ASSERT_EQ(up->size(), c.length_after);
        for (std::size_t i = 0; i < up->size(); ++i) {
            // Behind the new 0 each value comes from one place earlier: index 188 holds the old
            // value 187. Where nothing was inserted, zero_at equals the length and the loop does
            // not reach it.
            const float want = i < c.zero_at ? values[i] : (i == c.zero_at ? 0.0f : values[i - 1]);
            ASSERT_EQ((*up)[i], want) << c.version << " " << c.length << " at " << i;
        }
    }
    // The old value 187 of a 200-value list moves to 188.
    std::vector<float> v(200, 5.0f);
    v[187] = -7.0f;
    const auto up = sound::layout::upgrade_params(v, 3);
    // Index 187 is VOLUME in the present layout and 188 the first routing's source. Without the
    // shift the old routings would be read one place off.
    EXPECT_EQ((*up)[187], 0.0f);
    EXPECT_EQ((*up)[188], -7.0f);
}

TEST(FactorySounds, ListsRunFromTheirFirstToTheirLastName) {
    const auto& synth = factory::synth_sounds();
    const auto& bass = factory::bass_sounds();
    ASSERT_EQ(synth.size(), 46u);
    ASSERT_EQ(bass.size(), 40u);
    EXPECT_EQ(synth.front().name, "SUPERSAW");
    EXPECT_EQ(synth.back().name, "PATH WOBBLE");
    EXPECT_EQ(bass.front().name, "ACID LINE");
    EXPECT_EQ(bass.back().name, "TECHNO RUMBLE");
    EXPECT_EQ(factory::categories(false), (std::vector<std::string>{"LEAD", "PAD", "PLUCK", "KEYS",
                                                                    "STAB", "ARP", "BELL", "FX"}));
    EXPECT_EQ(factory::categories(true),
              (std::vector<std::string>{"ACID", "SUB", "REESE", "WOBBLE", "FM", "PLUCK", "DIGITAL",
                                        "SYNTH"}));
    // One set serves both lists, so a name may not be used by a synth sound and a bass sound at
    // once.
    std::set<std::string> names;
    for (const auto* list : {&synth, &bass})
        for (const auto& s : *list) {
            EXPECT_EQ(s.values.size(), 546u) << s.name;
            EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
        }
}

TEST(FactorySounds, RowsStayWithinTheirBounds) {
    for (const auto* rows : {&factory::synth_rows(), &factory::bass_rows()})
        for (const auto& row : *rows) {
            EXPECT_GE(row.overrides.size(), 2u) << row.name;
            EXPECT_LE(row.overrides.size(), 23u) << row.name;
            // Factory rows use at most four routing slots, though the 80 values have room for
            // sixteen.
            EXPECT_LE(row.routings.size(), 4u) << row.name;
            EXPECT_GE(row.volume, -10.5f) << row.name;
            EXPECT_LE(row.volume, 11.5f) << row.name;
            // The bound is the whole list and not the 188 named parameters, because a row may also
            // change values further on, as KALIMBA does at 529.
            for (const auto& o : row.overrides) EXPECT_LT(o.index, 546u) << row.name;
        }
    // Every named value of every sound lies in its layout's range.
    for (const bool is_bass : {false, true}) {
        // Only the first 188 values have a layout entry with a minimum and a maximum, so the
        // values after them are not checked here.
        const auto layout =
            sound::layout::entries(is_bass ? NoteMachineKey::Bass : NoteMachineKey::Synth);
        for (const auto& s : is_bass ? factory::bass_sounds() : factory::synth_sounds())
            for (std::size_t i = 0; i < 188; ++i) {
                EXPECT_GE(s.values[i], layout[i].min) << s.name << " " << layout[i].name;
                EXPECT_LE(s.values[i], layout[i].max) << s.name << " " << layout[i].name;
            }
    }
}

TEST(FactorySounds, PureSubHasNoRoutingsThoughTheBassDefaultsCarryThree) {
    const auto& bass = factory::bass_sounds();
    const auto it =
        std::find_if(bass.begin(), bass.end(), [](const auto& s) { return s.name == "PURE SUB"; });
    ASSERT_NE(it, bass.end());
    EXPECT_EQ(it->category, "SUB");
    // A factory sound's routings replace the default ones and are not added to them: a row without
    // any ends up with all 80 values at 0.
    for (std::size_t i = 188; i < 268; ++i) EXPECT_EQ(it->values[i], 0.0f) << i;
    // Shows that the zeros above mean something: the bass defaults start with source 2 at this
    // index, so a build that kept them would fail.
    EXPECT_NE(sound::layout::default_params(true)[188], 0.0f);
}

TEST(FactorySounds, TheThreeRowsGivenInFullAreBuiltAsGiven) {
    const auto& synth = factory::synth_sounds();
    const auto& supersaw = synth.front();
    EXPECT_EQ(supersaw.category, "LEAD");
    EXPECT_EQ(supersaw.values[param("VOLUME")], -3.0f);
    EXPECT_EQ(supersaw.values[param("A UNI")], 7.0f);
    EXPECT_EQ(supersaw.values[param("B POS")], 0.6666667f);
    EXPECT_EQ(supersaw.values[param("DLY TIME")], 3.0f);
    // MOD WHL -> A DET 0.3; MACRO 1 -> F1 CUT 0.3; VELO -> F1 CUT 0.1.
    const std::vector<float> routes = {10, 8, 0.3f, 0, 0, 15, 54, 0.3f, 0, 0, 8, 54, 0.1f, 0, 0, 0};
    EXPECT_EQ(std::vector<float>(supersaw.values.begin() + 188, supersaw.values.begin() + 204),
              routes);
    // Everything not overridden stays the synth's default.
    const auto defaults = sound::layout::default_params(false);
    EXPECT_EQ(supersaw.values[param("F2 CUT")], defaults[param("F2 CUT")]);
    // Index 300 is the first step of the third table, one of the values that have no name.
    EXPECT_EQ(supersaw.values[300], defaults[300]);

    const auto& kalimba = *std::find_if(synth.begin(), synth.end(),
                                        [](const auto& s) { return s.name == "KALIMBA"; });
    EXPECT_EQ(kalimba.category, "PLUCK");
    // The default at 529 is 0.6, so 0.8 shows that an override reaches past the named parameters.
    EXPECT_EQ(kalimba.values[529], 0.8f);
    EXPECT_EQ(kalimba.values[param("VOLUME")], 7.5f);
    EXPECT_EQ(kalimba.values[188], 2.0f);
    EXPECT_EQ(kalimba.values[189], static_cast<float>(param("B LEVEL")));
    EXPECT_EQ(kalimba.values[190], 0.45f);
    // Index 193 is the source of the second slot, so the routing to B LEVEL is the only one in
    // use.
    EXPECT_EQ(kalimba.values[193], 0.0f);

    const auto& acid = factory::bass_sounds().front();
    EXPECT_EQ(acid.values[param("F1 RES")], 0.64f);
    EXPECT_EQ(acid.values[param("VOLUME")], -9.0f);
    // Slot 3 starts at 203 and slot 4 at 208: the sound fills four slots, the most a row may have,
    // and the fifth is empty.
    EXPECT_EQ(acid.values[188 + 5 * 3], 15.0f);
    EXPECT_EQ(acid.values[188 + 5 * 4], 0.0f);
}

TEST(FactorySounds, DrumSoundNames) {
    const auto& names = factory::sound_names();
    // The names checked below lie at the start, the end and in between, so a name added, dropped
    // or moved shows up as a shift in the ones after it.
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names[0], "KESTRUNE KICK");
    EXPECT_EQ(names[9], "KESTRUNE CYMBAL");
    EXPECT_EQ(names[18], "808 HAT OP");
    EXPECT_EQ(names[20], "909 KICK");
    EXPECT_EQ(names[49], "LO-FI CYMBAL");
}

}  // namespace
