// Copied MIDI mappings: the list's text, the order a copy takes, and what a
// paste adds, including its fallback to the editor's own copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/midi_templates/mapping_clip.hpp"

namespace ks = ks_core::settings;
namespace mt = ks_formats::midi_templates;
using ks::MidiMapping;
using ks::MidiOutMapping;
using mt::MappingClip;
using ::testing::HasSubstr;

namespace {

// The mode stays at its default, which TextOfACopy expects to see written as "absolute".
MidiMapping input(const char* port, std::uint8_t cc) {
    MidiMapping m;
    m.port = port;
    m.channel = 1;
    m.control = {ks::MidiControlKind::Cc, cc};
    m.target = ks::MidiTarget::of(ks::MidiTargetKind::Volume);
    return m;
}

// Channel, lo and hi keep their defaults and show up in the text as 0, 0 and 127. The index is the
// data of DjBeat, so the source is written as {"dj_beat": 2}.
MidiOutMapping output(const char* port, std::uint8_t note) {
    MidiOutMapping o;
    o.port = port;
    o.message = {ks::OutMessageKind::Note, note, {}};
    o.source.kind = ks::OutSourceKind::DjBeat;
    o.source.index = 2;
    return o;
}

}  // namespace

// The text is compared byte for byte, so key order, the two-space indent and the missing final
// newline are all part of the format.
TEST(MappingClip, TextOfACopy) {
    const std::vector<MappingClip> items = {input("Pad In", 7), output("Pad Out", 36)};
    EXPECT_EQ(mt::clip_text(items),
              "[\n"
              "  {\n"
              "    \"in\": {\n"
              "      \"port\": \"Pad In\",\n"
              "      \"channel\": 1,\n"
              "      \"control\": {\n"
              "        \"cc\": 7\n"
              "      },\n"
              "      \"target\": \"volume\",\n"
              "      \"mode\": \"absolute\"\n"
              "    }\n"
              "  },\n"
              "  {\n"
              "    \"out\": {\n"
              "      \"port\": \"Pad Out\",\n"
              "      \"channel\": 0,\n"
              "      \"message\": {\n"
              "        \"note\": 36\n"
              "      },\n"
              "      \"source\": {\n"
              "        \"dj_beat\": 2\n"
              "      },\n"
              "      \"lo\": 0,\n"
              "      \"hi\": 127\n"
              "    }\n"
              "  }\n"
              "]");
    // Whole records are compared, so fields that were left out of the text have to come back with
    // the defaults they had before.
    auto back = mt::read_clip(mt::clip_text(items));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, items);
    EXPECT_EQ(mt::clip_text({}), "[]");
}

// The order of selection does not matter, only the order of the lists: {2, 0, 9} gives rows 0 and
// 2, which are "a" and "c".
TEST(MappingClip, CopyListsInputsFirstInListOrder) {
    const std::vector<MidiMapping> ins = {input("a", 1), input("b", 2), input("c", 3)};
    const std::vector<MidiOutMapping> outs = {output("x", 1), output("y", 2)};
    const std::size_t sel_in[] = {2, 0, 9};  // 9 no longer exists
    // Row 1 is selected twice but copied once, so the total is two inputs and two outputs.
    const std::size_t sel_out[] = {1, 0, 1};
    const auto items = mt::copied_items(ins, sel_in, outs, sel_out);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::get<MidiMapping>(items[0]).port, "a");
    EXPECT_EQ(std::get<MidiMapping>(items[1]).port, "c");
    EXPECT_EQ(std::get<MidiOutMapping>(items[2]).port, "x");
    EXPECT_EQ(std::get<MidiOutMapping>(items[3]).port, "y");

    // A selection made up only of rows that no longer exist gives the same empty result as no
    // selection.
    const std::size_t gone[] = {5};
    EXPECT_TRUE(mt::copied_items(ins, gone, outs, {}).empty());
    EXPECT_TRUE(mt::copied_items(ins, {}, outs, {}).empty());
}

// A mapping has eight fields, as the reader's length error in ReaderNamesItsRecords shows. The
// other three are left out while they hold their defaults.
TEST(MappingClip, OneInputRowHasExactlyItsFiveKeys) {
    const std::vector<MappingClip> one = {input("Pad", 1)};
    const std::string text = mt::clip_text(one);
    for (const char* key : {"\"port\"", "\"channel\"", "\"control\"", "\"target\"", "\"mode\""})
        EXPECT_THAT(text, HasSubstr(key));
    for (const char* key : {"\"comment\"", "\"enabled\"", "\"lsb_first\""})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST(MappingClip, Paste) {
    // No valid text below contains this row, so a result equal to it shows that the fallback was
    // used.
    const std::vector<MappingClip> own = {input("own", 5)};
    struct Case {
        std::string text;
        std::vector<MappingClip> added;
    };
    const auto copy_text = mt::clip_text(std::vector<MappingClip>{input("p", 1), output("q", 2)});
    // An empty list is still a valid list: it adds nothing and does not fall back. The fallback
    // also covers a record with both "in" and "out", and one that lacks its port.
    const Case cases[] = {
        {copy_text, {input("p", 1), output("q", 2)}},
        {"  " + copy_text + "\n", {input("p", 1), output("q", 2)}},
        {"[]", {}},
        {" [ ] ", {}},
        // Not such a list: the editor's own copy.
        {"", own},
        {"plain text", own},
        {copy_text + " x", own},
        {R"([{"in": {"port": "p", "channel": 1, "control": "pitch_bend", "target": "cutoff",
              "mode": "button"}, "out": {}}])",
         own},
        {R"(["out"])", own},
        {R"([{"in": {"channel": 1, "control": "pitch_bend", "target": "cutoff", "mode": "button"}}])",
         own},
        {R"({"in": []})", own},
    };
    for (const Case& c : cases) EXPECT_EQ(mt::pasted_items(c.text, own), c.added) << c.text;
    // When the editor has no copy of its own either, the fallback adds nothing.
    EXPECT_TRUE(mt::pasted_items("garbage", {}).empty());

    // An out record without lo and hi gets 0 and 127.
    auto out = mt::pasted_items(
        R"([{"out": {"port": "q", "channel": 2, "message": {"cc": 3}, "source": "level"}}])", own);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<MidiOutMapping>(out[0]).lo, 0);
    EXPECT_EQ(std::get<MidiOutMapping>(out[0]).hi, 127);
}

TEST(MappingClip, ReaderNamesItsRecords) {
    // A record may be given as an array of its fields in order, so this one fails on its length, 2
    // instead of 8, and not on its type.
    auto e = mt::read_clip(R"([{"in": ["p", 1]}])");
    ASSERT_FALSE(e);
    EXPECT_THAT(e.error().display(),
                HasSubstr("invalid length 2, expected struct MidiMapping with 8 elements"));
    auto s = mt::read_clip(R"([{"in": "x"}])");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().display(), HasSubstr("expected struct MidiMapping"));
    // The bare name "in" is a known variant but carries no mapping, so the complaint is about the
    // missing data and not about the name.
    auto bare = mt::read_clip(R"(["in"])");
    ASSERT_FALSE(bare);
    EXPECT_THAT(bare.error().display(), HasSubstr("invalid type: unit variant"));
    auto other = mt::read_clip(R"([{"both": 1}])");
    ASSERT_FALSE(other);
    EXPECT_THAT(other.error().display(),
                HasSubstr("unknown variant `both`, expected `in` or `out`"));
}
