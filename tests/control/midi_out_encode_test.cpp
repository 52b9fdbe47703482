// SysEx templates and the bytes of controller feedback.
#include <gtest/gtest.h>

#include "control/midi_out/feedback.hpp"
#include "control/midi_out/sysex_template.hpp"

using namespace ks_control::midi_out;
using namespace ks_core::settings;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The value range is left at its default, which spans 0 to 127 as the note checks below show, and
// invert is left off.
MidiOutMapping out(OutMessageKind kind, std::uint16_t number, std::uint8_t ch = 0) {
    MidiOutMapping m;
    m.channel = ch;
    m.message.kind = kind;
    m.message.number = number;
    return m;
}

}  // namespace

TEST(SysexTemplate, FillsBytesValuesAndTexts) {
    struct Case {
        const char* tmpl;
        std::uint8_t v;
        const char* text;
        Bytes want;
    };
    // Text is padded with spaces or cut to its length, counted in characters: the two bytes of
    // \xC3\xA9 become one '?'. A value above 127 loses its top bit, as SysEx data bytes must stay
    // below 0x80: 200 becomes 72, or 0x48. Hex bytes may be run together or carry 0x, and a
    // Unicode space separates like a plain one.
    const Case cases[] = {
        {"F0 7D 01 {text:8} F7", 0, "Hello",
         {0xF0, 0x7D, 0x01, 'H', 'e', 'l', 'l', 'o', ' ', ' ', ' ', 0xF7}},
        {"0xF0 0x7E", 0, "", {0xF0, 0x7E}},
        {"F07E", 0, "", {0xF0, 0x7E}},
        {"F0{v}F7", 200, "", {0xF0, 0x48, 0xF7}},
        {"{text: 4 }", 0, "abcdef", {'a', 'b', 'c', 'd'}},
        {"{text:+2}", 0, "\xC3\xA9t\xC3\xA9", {'?', 't'}},
        {"  \xE2\x80\x83 90 {v}\t", 5, "", {0x90, 0x05}},
    };
    for (const Case& c : cases) {
        const auto got = parse_sysex_template(c.tmpl, c.v, c.text);
        ASSERT_TRUE(got.has_value()) << c.tmpl << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.tmpl;
    }
    // With no length given the text field is 16 characters wide, so an empty text still yields 16
    // spaces.
    EXPECT_EQ(parse_sysex_template("{text}", 0, "")->size(), 16u);
    EXPECT_EQ(parse_sysex_template("{textual}", 0, "")->size(), 16u);
}

TEST(SysexTemplate, RefusesWhatIsNotHexBytes) {
    struct Case {
        const char* tmpl;
        const char* why;
    };
    // The reasons are compared word for word. A plus sign is accepted before digits but not alone.
    // A length of 0 is valid by itself, yet it leaves the message empty and so ends in the same
    // error as a blank template.
    const Case cases[] = {
        {"F0 {text:4", "an unclosed {text}"},
        {"{text:1025}", "{text:1025}: at most 1024 characters"},
        {"{text:abc}", "{text:abc}: not a length"},
        {"{text:-1}", "{text:-1}: not a length"},
        {"{text:+}", "{text:+}: not a length"},
        {"0x", "\"0x\" isn't hex bytes"},
        {"F", "\"F\" isn't hex bytes"},
        {"F0,7E", "\"F0,7E\" isn't hex bytes"},
        {"{x}", "\"\" isn't hex bytes"},
        {"{text:0}", "no bytes"},
        {"", "no bytes"},
        {" \t ", "no bytes"},
    };
    for (const Case& c : cases) {
        const auto got = parse_sysex_template(c.tmpl, 0, "");
        ASSERT_FALSE(got.has_value()) << c.tmpl;
        EXPECT_EQ(got.error(), c.why) << c.tmpl;
    }
}

TEST(FeedbackEncoding, EachMessageKindEncodesTheValue) {
    auto note = out(OutMessageKind::Note, 36, 2);
    EXPECT_EQ(*encode_feedback(note, 0.0, ""), (Bytes{0x92, 36, 0}));  // note-on with velocity 0
    EXPECT_EQ(*encode_feedback(note, 1.0, ""), (Bytes{0x92, 36, 127}));
    // A controller number keeps its low seven bits: 200 becomes 72.
    auto cc = out(OutMessageKind::Cc, 200);
    cc.lo = 127;
    cc.hi = 0;
    auto inv = out(OutMessageKind::Cc, 200);
    inv.invert = true;
    // Swapping lo and hi has to give the same bytes as the invert flag, at both ends and in
    // between.
    for (double v : {0.0, 0.3, 1.0}) EXPECT_EQ(*encode_feedback(cc, v, ""), *encode_feedback(inv, v, ""));
    EXPECT_EQ(*encode_feedback(cc, 0.0, ""), (Bytes{0xB0, 72, 127}));
    // Pitch bend ignores lo and hi: with 10 and 20 set, full value still sends 16383, both data
    // bytes 0x7F.
    auto bend = out(OutMessageKind::PitchBend, 0, 1);
    bend.lo = 10;
    bend.hi = 20;
    EXPECT_EQ(*encode_feedback(bend, 1.0, ""), (Bytes{0xE1, 0x7F, 0x7F}));
    EXPECT_EQ(*encode_feedback(bend, 7.0, ""), (Bytes{0xE1, 0x7F, 0x7F}));  // clamped
    // Out-of-range numbers are clamped here, not masked as for a plain controller: 40 becomes 31,
    // the last high-half controller, paired with 31 + 32 = 63. NRPN 40000 becomes 16383, sent as
    // 0x7F and 0x7F.
    EXPECT_EQ(*encode_feedback(out(OutMessageKind::Cc14, 40), 1.0, ""),
              (Bytes{0xB0, 31, 0x7F, 0xB0, 63, 0x7F}));
    EXPECT_EQ(*encode_feedback(out(OutMessageKind::Nrpn, 40000), 0.0, ""),
              (Bytes{0xB0, 99, 0x7F, 0xB0, 98, 0x7F, 0xB0, 6, 0, 0xB0, 38, 0}));
    auto sysex = out(OutMessageKind::SysEx, 0);
    sysex.message.sysex = "F0 {v} {text:3} F7";
    EXPECT_EQ(*encode_feedback(sysex, 1.0, "ABCD"), (Bytes{0xF0, 127, 'A', 'B', 'C', 0xF7}));
    sysex.message.sysex = "F0 {x}";
    // An error in the template comes back as an error of the encoder, with no partial message.
    EXPECT_FALSE(encode_feedback(sysex, 1.0, "").has_value());
    EXPECT_EQ(seven_bit_value(0, 127, 0.5), 64);  // halves away from zero
}

TEST(FeedbackEncoding, RunsOfChannelMessagesSplitAndTheLayerRefusesOddOnes) {
    const Bytes run{0xB0, 99, 1, 0xB0, 98, 2};
    EXPECT_EQ(split_commands(run).size(), 2u);
    // Six bytes like the run above, but a SysEx message must stay whole whatever its length.
    const Bytes sx{0xF0, 1, 2, 3, 4, 0xF7};
    EXPECT_EQ(split_commands(sx).size(), 1u);
    // Five bytes don't divide into three-byte messages, so they are passed on in one piece.
    const Bytes five{0x90, 1, 2, 3, 4};
    EXPECT_EQ(split_commands(five).size(), 1u);
    // Empty messages are refused, and so are more than three bytes unless they start with 0xF0.
    EXPECT_TRUE(refused_message(Bytes{}));
    EXPECT_TRUE(refused_message(Bytes{0x90, 1, 2, 3}));
    EXPECT_FALSE(refused_message(Bytes{0xF0, 1, 2, 3}));
    EXPECT_FALSE(refused_message(Bytes{0xC0, 1}));
}

TEST(FeedbackEncoding, ThePhoneTableStoresNotesAndControllersOnlyOnChange) {
    PhoneValues t;
    EXPECT_FALSE(store_phone_value(t, Bytes{0xE0, 1, 2}));
    EXPECT_FALSE(store_phone_value(t, Bytes{0xF0, 1, 0xF7}));
    EXPECT_TRUE(store_phone_value(t, Bytes{0x80, 0x24, 0x40}));  // a note-off stores 0
    // The key is channel, number and whether it is a note, so note 7 and controller 7 don't
    // collide.
    EXPECT_EQ(t.values.at({0, 36, true}), 0);
    // A note-on with velocity 0 also means 0, which is already stored: no change, and rev stays as
    // it is.
    EXPECT_FALSE(store_phone_value(t, Bytes{0x90, 0x24, 0}));
    EXPECT_TRUE(store_phone_value(t, Bytes{0xB3, 7, 99}));
    EXPECT_EQ(t.values.at({3, 7, false}), 99);
    // Two stores changed something, the note-off and the controller, so the revision is 2.
    EXPECT_EQ(t.rev, 2u);
}

TEST(FeedbackEncoding, LampsAndClockTexts) {
    EXPECT_TRUE(beat_lamp(4.1));
    EXPECT_FALSE(beat_lamp(4.3));
    EXPECT_TRUE(beat_lamp(-0.9));  // 0.1 of a beat past -1
    // Beat 8 is a multiple of 4 and beat 9 is not. Both are 0.2 into the beat, so the bar position
    // alone decides.
    EXPECT_TRUE(downbeat_lamp(8.2, 4));
    EXPECT_FALSE(downbeat_lamp(9.2, 4));
    EXPECT_TRUE(downbeat_lamp(9.2, 0));  // 0 counts as 1
    // The lamp blinks within each second left: dark at 29.7, lit at 29.2. At 30.0 it is still
    // dark, as the warning starts below 30 seconds.
    EXPECT_FALSE(end_warning_lamp(29.7));
    EXPECT_TRUE(end_warning_lamp(29.2));
    EXPECT_FALSE(end_warning_lamp(30.0));
    // Seconds are cut, not rounded: 125.7 is 2 * 60 + 5. Negative times show as zero.
    EXPECT_EQ(clock_text(125.7), "2:05");
    EXPECT_EQ(clock_text(59.9), "0:59");
    EXPECT_EQ(clock_text(-3), "0:00");
}

TEST(FeedbackEncoding, BytesGoToThePhoneOrAsSingleMessagesToThePort) {
    PhoneValues phone;
    std::vector<Bytes> queued;
    auto queue = [&](Bytes b) { queued.push_back(std::move(b)); };
    // Bytes for the phone go into its table and never reach the queue; true reports the stored
    // note.
    EXPECT_TRUE(route_bytes(PHONE_PORT, Bytes{0x90, 36, 127}, phone, queue));
    EXPECT_TRUE(queued.empty());
    // One encoded 14-bit value is two channel messages, and the port gets them one by one in their
    // original order.
    EXPECT_FALSE(route_bytes("Lights", Bytes{0xB0, 31, 1, 0xB0, 63, 2}, phone, queue));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1], (Bytes{0xB0, 63, 2}));
}

TEST(FeedbackEncoding, ANamedMessageFillsWithZeroAndSaysWhyItCantBeSent) {
    MidiSend hello{"hello", "Pad", "F0 {v} {text:2} F7", true};
    EXPECT_EQ(*named_message_bytes(hello), (Bytes{0xF0, 0, ' ', ' ', 0xF7}));
    // The reason from the template parser is put after the message's name, so the user can tell
    // which one failed.
    MidiSend empty{"Mode 2", "Pad", "", false};
    const auto refused = named_message_bytes(empty);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The MIDI message \u201CMode 2\u201D can't be sent: no bytes");
}
