/*
 * Checks four small helpers on plain values: the text line a mapping is searched by, the copy of a
 * mapping shifted by deck and channel, the target list of the DJ effect units, and the plugin
 * search. input() and output() build the mappings the cases start from. Editor holds both mapping
 * lists and calls matching_mappings() with one SearchCursor until it answers None, which gives the
 * hits in order. The cursor keeps the place between those calls, so a search from the start needs
 * a new one.
 */
#include "app/fx/plugin_matches.hpp"
#include "app/learn/dj_unit_targets.hpp"
#include "app/midi_editor/search_lines.hpp"
#include "app/midi_editor/shifted_copies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace s = ks_core::settings;
namespace me = kestruneplayer::midi_editor;

// Channels are stored from 0 and shown from 1. The target keeps its default here; a case that
// needs one sets it afterwards.
s::MidiMapping input(std::string port, s::MidiControlKind kind, std::uint16_t number,
                     std::uint8_t channel, std::string comment = {}) {
    s::MidiMapping m;
    m.port = std::move(port);
    m.control = {kind, number};
    m.channel = channel;
    m.comment = std::move(comment);
    return m;
}

s::MidiOutMapping output(std::string port, s::OutMessage message, std::uint8_t channel = 0) {
    s::MidiOutMapping m;
    m.port = std::move(port);
    m.message = std::move(message);
    m.channel = channel;
    return m;
}

TEST(MidiSearchLines, MessageTexts) {
    using K = s::MidiControlKind;
    struct Case {
        K kind;
        std::uint16_t number;
        std::string text;
    };
    // A note's name is its number by twelves with the octave one lower: 61 is 5 * 12 + 1, so C# in
    // octave 4, and 0 falls in octave -1. A 14-bit CC names both halves, 7 and 7 + 32 = 39, so a
    // search for either number finds it. An NRPN is written in decimal and in four hex digits.
    const Case cases[] = {
        {K::Cc, 7, "cc 7"},
        {K::Note, 60, "note 60 C4"},
        {K::Note, 0, "note 0 C-1"},
        {K::Note, 61, "note 61 C#4"},
        {K::Note, 127, "note 127 G9"},
        {K::Note, 12, "note 12 C0"},
        {K::Cc14, 7, "cc 7 cc 39 7/39 14-bit"},
        {K::Nrpn, 1234, "nrpn 1234 0x04d2"},
        {K::Nrpn, 65535, "nrpn 65535 0xffff"},
        {K::PitchBend, 0, "pitch bend"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(me::message_text(s::MidiControl{c.kind, c.number}), c.text);

    // For SysEx the template text stands as typed, placeholder included, and the number is left
    // out.
    EXPECT_EQ(me::message_text(s::OutMessage{s::OutMessageKind::SysEx, 0, "F0 {text:16} F7"}),
              "sysex F0 {text:16} F7");
    EXPECT_EQ(me::message_text(s::OutMessage{s::OutMessageKind::Note, 36, {}}), "note 36 C2");
    EXPECT_EQ(me::message_text(s::OutMessage{s::OutMessageKind::Cc14, 1, {}}),
              "cc 1 cc 33 1/33 14-bit");
}

TEST(MidiSearchLines, Lines) {
    // The order is direction, port, function, message, channel, comment, all in lower case.
    // Without a comment the line still ends in the blank after the channel; channel 9 reads ch10.
    const auto in = input("Pad MK2", s::MidiControlKind::Note, 36, 9);
    const std::string line = me::search_line(in, "Deck 1 Play");
    EXPECT_EQ(line, "in pad mk2 deck 1 play note 36 c2 ch10 ");

    // Lower case has to reach beyond ASCII: the capital umlaut comes out as the two UTF-8 bytes of
    // the small one.
    const auto commented = input("X", s::MidiControlKind::Cc, 1, 0, "Filter ÄRGER");
    EXPECT_EQ(me::search_line(commented, "Cutoff"), "in x cutoff cc 1 ch1 filter \xC3\xA4rger");

    const auto out = output("Lights", {s::OutMessageKind::PitchBend, 0, {}}, 15);
    EXPECT_EQ(me::search_line(out, "Beat"), "out lights beat pitch bend ch16 ");
}

struct Editor {
    std::vector<s::MidiMapping> inputs;
    std::vector<s::MidiOutMapping> outputs;
    // All of them must occur in a line for it to count; with no words every line does.
    std::vector<std::string> words;

    // Every search word in the line, any port.
    std::vector<me::SearchHit> all_hits() {
        // A fresh cursor for each call, so changing the words and asking again searches from the
        // first input.
        me::SearchCursor cursor;
        std::vector<me::SearchHit> hits;
        for (;;) {
            // One call gives at most one hit and leaves the cursor behind it. The two label
            // functions return fixed words, so "target" stands in input lines and "source" in
            // output lines.
            const me::SearchHit hit = me::matching_mappings(
                cursor, inputs, outputs, [](const s::MidiTarget&) { return std::string("Target"); },
                [](const s::OutSource&) { return std::string("Source"); },
                [&](std::string_view, std::string_view line) {
                    for (const std::string& w : words)
                        if (line.find(w) == std::string_view::npos) return false;
                    return true;
                });
            // None is the only way out of the loop; a hit carries its list and the row's index in
            // that list.
            if (hit.list == me::MappingList::None) return hits;
            hits.push_back(hit);
        }
    }
};

TEST(MidiSearchLines, FilterSteps) {
    Editor none;
    me::SearchCursor cursor;
    const auto hit = me::matching_mappings(
        cursor, none.inputs, none.outputs, [](const s::MidiTarget&) { return std::string(); },
        [](const s::OutSource&) { return std::string(); },
        [](std::string_view, std::string_view) { return true; });
    // With both lists empty the first call already ends the search, even though the test would
    // accept anything.
    EXPECT_EQ(hit, (me::SearchHit{me::MappingList::None, 0}));

    Editor e;
    e.inputs = {
        input("A", s::MidiControlKind::Note, 61, 0), input("A", s::MidiControlKind::Cc14, 7, 0),
        input("A", s::MidiControlKind::Note, 73, 0), input("A", s::MidiControlKind::Note, 62, 0)};
    e.outputs = {output("B", {s::OutMessageKind::Note, 49, {}}),
                 output("B", {s::OutMessageKind::Cc14, 2, {}})};
    using L = me::MappingList;

    // Notes 61, 73 and 49 are C#4, C#5 and C#3; 62 is D4 and stays out. Inputs come before
    // outputs.
    e.words = {"c#"};
    EXPECT_EQ(e.all_hits(),
              (std::vector<me::SearchHit>{{L::Input, 0}, {L::Input, 2}, {L::Output, 0}}));
    e.words = {"14-bit"};
    EXPECT_EQ(e.all_hits(), (std::vector<me::SearchHit>{{L::Input, 1}, {L::Output, 1}}));
    // "out" is the direction word that opens an output's line, "source" its label; both are
    // needed.
    e.words = {"out", "source"};
    EXPECT_EQ(e.all_hits(), (std::vector<me::SearchHit>{{L::Output, 0}, {L::Output, 1}}));
    e.words = {"nothing like this"};
    EXPECT_TRUE(e.all_hits().empty());

    // The port goes to the test as stored.
    std::vector<std::string> ports;
    me::SearchCursor c2;
    // The test refuses each line, so a single call walks through all six rows before it answers
    // None, and the loop body never runs. The port arrives as "A" although the line itself is in
    // lower case.
    while (me::matching_mappings(
               c2, e.inputs, e.outputs, [](const s::MidiTarget&) { return std::string(); },
               [](const s::OutSource&) { return std::string(); },
               [&](std::string_view port, std::string_view) {
                   ports.emplace_back(port);
                   return false;
               })
               .list != me::MappingList::None) {
    }
    EXPECT_EQ(ports, (std::vector<std::string>{"A", "A", "A", "A", "B", "B"}));
}

TEST(MidiSearchLines, AnInputListThatIsDoneIsNotVisitedAgain) {
    Editor e;
    e.outputs = {output("B", {s::OutMessageKind::Cc, 1, {}})};
    me::SearchCursor cursor;
    auto step = [&] {
        return me::matching_mappings(
            cursor, e.inputs, e.outputs, [](const s::MidiTarget&) { return std::string(); },
            [](const s::OutSource&) { return std::string(); },
            [](std::string_view, std::string_view) { return true; });
    };
    // The empty input list is finished on this first call, and the cursor moves on to the outputs.
    EXPECT_EQ(step(), (me::SearchHit{me::MappingList::Output, 0}));
    e.inputs = {input("A", s::MidiControlKind::Cc, 1, 0)};
    // The input added in between is not picked up: the cursor does not go back to a list it has
    // left.
    EXPECT_EQ(step().list, me::MappingList::None);
}

TEST(MidiShiftedCopies, InputMappings) {
    auto deck = input("A", s::MidiControlKind::Cc, 1, 15);
    deck.target = s::MidiTarget::dj_deck(3, {s::DeckCtlKind::Play});
    // Decks and channels both go round: deck index 3 + 1 gives 0 of four, channel 15 + 1 gives 0
    // of sixteen. The control on the deck and the port are carried over.
    const auto moved = me::shifted_copy(deck, 1, 1);
    EXPECT_EQ(moved.target.index, 0);
    EXPECT_EQ(moved.channel, 0);
    EXPECT_EQ(moved.target.deck_ctl, deck.target.deck_ctl);
    EXPECT_EQ(moved.port, deck.port);

    auto channel = deck;
    channel.target = s::MidiTarget::dj_channel(1, {s::ChannelCtlKind::Eq, 2});
    channel.channel = 3;
    // Mixer channels count by four as well, 1 + 2 = 3. A channel shift of 0 leaves the MIDI
    // channel alone.
    const auto moved_channel = me::shifted_copy(channel, 2, 0);
    EXPECT_EQ(moved_channel.target.index, 3);
    EXPECT_EQ(moved_channel.target.channel_ctl.value, 2);  // the band stays
    EXPECT_EQ(moved_channel.channel, 3);

    auto unit = deck;
    unit.target = s::MidiTarget::dj_fx(2, {s::FxCtlKind::Knob, 5});
    // Effect units go round after four too: 2 + 3 = 5 gives 1.
    EXPECT_EQ(me::shifted_copy(unit, 3, 0).target.index, 1);

    // Other targets keep their numbers.
    auto tab = deck;
    tab.target = s::MidiTarget::of(s::MidiTargetKind::Tab, 3);
    EXPECT_EQ(me::shifted_copy(tab, 1, 0).target, tab.target);
    auto strip = deck;
    strip.target = s::MidiTarget::strip(2, {s::StripCtlKind::Fader});
    EXPECT_EQ(me::shifted_copy(strip, 1, 2).target, strip.target);
}

TEST(MidiShiftedCopies, OutputMappings) {
    auto m = output("B", {s::OutMessageKind::Note, 1, {}}, 14);
    m.source.kind = s::OutSourceKind::Target;
    m.source.target = s::MidiTarget::dj_deck(3, {s::DeckCtlKind::Cue});
    // For an output on a function the deck sits in the source's target. Channel 14 + 3 = 17 goes
    // round to 1.
    auto moved = me::shifted_copy(m, 1, 3);
    EXPECT_EQ(moved.source.target.index, 0);
    EXPECT_EQ(moved.channel, 1);

    // These sources hold their deck in the index of the source itself, so the shift has to act
    // there and not on a target.
    for (const auto kind : {s::OutSourceKind::DjBeat, s::OutSourceKind::DjEndWarning,
                            s::OutSourceKind::DjLevel, s::OutSourceKind::DjLoaded}) {
        // Clears what the case before left in the source, so that only the field under test
        // carries a deck.
        m.source = {};
        m.source.kind = kind;
        m.source.index = 2;
        EXPECT_EQ(me::shifted_copy(m, 1, 0).source.index, 3);
    }
    // The drum step is no deck.
    m.source = {};
    m.source.kind = s::OutSourceKind::DrumStep;
    m.source.index = 2;
    EXPECT_EQ(me::shifted_copy(m, 1, 0).source.index, 2);

    for (const auto kind :
         {s::OutTextKind::DjTitle, s::OutTextKind::DjArtist, s::OutTextKind::DjBpm}) {
        m.source = {};
        m.source.kind = s::OutSourceKind::Text;
        m.source.text = {kind, 3};
        // Deck texts keep the deck in a third place, inside the text: 3 + 2 = 5 gives 1.
        EXPECT_EQ(me::shifted_copy(m, 2, 0).source.text.deck, 1);
    }
    m.source = {};
    m.source.kind = s::OutSourceKind::Text;
    m.source.text = {s::OutTextKind::Title, 0};
    // The plain title belongs to no deck, so its deck field must stay 0 instead of becoming 2.
    EXPECT_EQ(me::shifted_copy(m, 2, 0).source, m.source);
}

TEST(DjUnitTargets, SeventeenPerUnitInOrder) {
    EXPECT_TRUE(kestruneplayer::learn::dj_unit_targets(0).empty());
    const auto targets = kestruneplayer::learn::dj_unit_targets(2);
    ASSERT_EQ(targets.size(), 34u);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].kind, s::MidiTargetKind::DjFx);
        // The units follow one another in blocks: entries 0 to 16 are unit 0, entries 17 to 33
        // unit 1.
        EXPECT_EQ(targets[i].index, i < 17 ? 0 : 1) << i;
    }
    using F = s::FxCtlKind;
    // Four single controls, five inserts and eight knobs make the seventeen. Callers see this
    // order, so a control added or moved changes the places of those after it.
    const std::vector<s::FxCtl> unit = {
        {F::On, 0},     {F::Learn, 0},  {F::Mix, 0},    {F::Send, 0},   {F::Insert, 0},
        {F::Insert, 1}, {F::Insert, 2}, {F::Insert, 3}, {F::Insert, 4}, {F::Knob, 0},
        {F::Knob, 1},   {F::Knob, 2},   {F::Knob, 3},   {F::Knob, 4},   {F::Knob, 5},
        {F::Knob, 6},   {F::Knob, 7}};
    for (std::size_t i = 0; i < unit.size(); ++i) {
        EXPECT_EQ(targets[i], s::MidiTarget::dj_fx(0, unit[i])) << i;
        EXPECT_EQ(targets[17 + i], s::MidiTarget::dj_fx(1, unit[i])) << i;
    }
}

TEST(PluginMatches, NameThenVendor) {
    // A local type is enough: the search reads only a name and a vendor, and returns pointers to
    // the entries given.
    struct Entry {
        std::string name, vendor;
    };
    const std::vector<Entry> entries = {{"Dragonfly Hall Reverb", "Michael Willis"},
                                        {"LSP Compressor", "LSP"},
                                        {"Zam EQ2", ""},
                                        {"\xC3\x84quator", "Klang"}};
    auto names = [&](std::string_view search) {
        std::vector<std::string> out;
        for (const Entry* e : kestruneplayer::fx::plugin_matches(entries, search))
            out.push_back(e->name);
        return out;
    };
    EXPECT_EQ(names("").size(), 4u);
    EXPECT_EQ(names("reverb"), std::vector<std::string>{"Dragonfly Hall Reverb"});
    // Name and vendor both match here, yet the entry comes back once.
    EXPECT_EQ(names("lsp"), std::vector<std::string>{"LSP Compressor"});
    EXPECT_EQ(names("willis"), std::vector<std::string>{"Dragonfly Hall Reverb"});
    // The small umlaut finds the capital one, so the comparison folds case beyond ASCII.
    EXPECT_EQ(names("\xC3\xA4qu"), std::vector<std::string>{"\xC3\x84quator"});
    // The results keep the order of the list.
    EXPECT_EQ(names("e"),
              (std::vector<std::string>{"Dragonfly Hall Reverb", "LSP Compressor", "Zam EQ2"}));
    EXPECT_TRUE(names("xyz").empty());
}

}  // namespace
