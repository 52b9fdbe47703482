// The Traktor mapping reader, on sound files and on damaged ones.
#include <gtest/gtest.h>

#include <random>

#include "control/tsi/tsi.hpp"
#include "tsi_fixture.hpp"

using namespace ks_control::tsi;
using namespace tsi_fixture;

namespace {

// Two devices: one with three mappings, the last of them an output with the limits 5 and 200 and a
// binding that no control has, and one with just a name. Its bytes are the starting point for most
// tests below, including the damaged ones.
Bytes sample(bool inc) {
    std::vector<ControlSpec> controls{{1, u"Ch01.Note.C3", 0, 0}, {2, u"Ch02.CC.007", 4, 1}};
    std::vector<MappingSpec> maps{
        {1, false, 100, 1, 0, 0, u"play", 0, 0},
        {2, false, 102, 3, 1, 0, u"", 2548, 0},
        {9, true, 2690, 1, 2, 0, u"", 0, 0, 5, 200, 1},
    };
    return diom({device(u"Pad", u"Pad MIDI 1", u"Pad MIDI 1 out", controls, maps, inc),
                 chunk("DEVI", text(u"Bare"), inc)},
                inc);
}

}  // namespace

TEST(TsiReader, ReadsDevicesMappingsAndLinksControls) {
    const auto devices = import_tsi(tsi_file(base64(sample(false))));
    ASSERT_TRUE(devices.has_value()) << devices.error();
    ASSERT_EQ(devices->size(), 2u);
    const TsiDevice& pad = (*devices)[0];
    EXPECT_EQ(pad.name, "Pad");
    EXPECT_EQ(pad.comment, "a comment");
    EXPECT_EQ(pad.in_port, "Pad MIDI 1");
    EXPECT_EQ(pad.out_port, "Pad MIDI 1 out");
    ASSERT_EQ(pad.mappings.size(), 3u);
    EXPECT_EQ(pad.mappings[0].control, "Ch01.Note.C3");
    EXPECT_EQ(pad.mappings[0].command, 100u);
    EXPECT_EQ(pad.mappings[0].comment, "play");
    EXPECT_FALSE(pad.mappings[0].is_output);
    EXPECT_EQ(pad.mappings[1].control, "Ch02.CC.007");
    // Type and encoder mode aren't stored with the mapping. They come from the control's
    // definition, found through binding 2 and the name "Ch02.CC.007".
    EXPECT_EQ(pad.mappings[1].control_type, 4u);
    EXPECT_EQ(pad.mappings[1].encoder_mode, 1u);
    EXPECT_EQ(pad.mappings[1].condition1, 2548u);
    EXPECT_EQ(pad.mappings[1].interaction, 3u);
    EXPECT_EQ(pad.mappings[1].assignment, 1);
    const TsiMapping& out = pad.mappings[2];
    EXPECT_TRUE(out.is_output);
    EXPECT_EQ(out.control, "");  // binding 9 names no control
    EXPECT_EQ(out.out_low, 5u);
    // The reader passes the limit on as stored; cutting it to 127 is left to the translation.
    EXPECT_EQ(out.out_high, 200u);
    EXPECT_TRUE(out.invert);
    EXPECT_EQ((*devices)[1].name, "Bare");
    // A device without a data chunk is no error, it just has no mappings.
    EXPECT_TRUE((*devices)[1].mappings.empty());
}

TEST(TsiReader, BothSizeConventionsAndBothAlphabetsReadAlike) {
    // The same tree twice, once with chunk sizes that count only the body and once with sizes that
    // include the 8 header bytes.
    const auto body = import_tsi(tsi_file(base64(sample(false))));
    const auto whole = import_tsi(tsi_file(base64(sample(true))));
    ASSERT_TRUE(body && whole);
    ASSERT_EQ(whole->size(), body->size());
    EXPECT_EQ((*whole)[0].mappings.size(), 3u);
    EXPECT_EQ((*whole)[0].mappings[1].control, (*body)[0].mappings[1].control);

    std::string b64 = base64(sample(false));
    std::string safe;
    for (std::size_t i = 0; i < b64.size(); ++i) {
        // Rewrites the text in the URL-safe alphabet, with a line break and a space after every 60
        // characters, which the decoder has to pass over.
        char c = b64[i] == '+' ? '-' : b64[i] == '/' ? '_' : b64[i];
        safe += c;
        if (i % 60 == 59) safe += "\r\n ";
    }
    // The padding marks the end of the data. Without it the text added below would be read as
    // base64 and refused for its foreign characters.
    if (safe.find('=') == std::string::npos) safe += "=";
    safe += "!!! ignored after the padding";
    const auto wrapped = import_tsi(tsi_file(safe));
    ASSERT_TRUE(wrapped.has_value()) << wrapped.error();
    EXPECT_EQ((*wrapped)[0].mappings.size(), 3u);
}

TEST(TsiReader, ACmaiWithoutMappingDataKeepsTheDefaults) {
    // A chunk does follow the three words, but it isn't CMAD, so it is passed over. With no chunk
    // at all the data counts as cut short, as a case in the next test shows.
    const Bytes item = chunk("CMAI", cat({word(1), word(0), word(206), chunk("XXXX", word(7))}));
    const Bytes devi = chunk(
        "DEVI",
        cat({text(u"D"), chunk("DDAT", chunk("DDCB", chunk("CMAS", cat({word(0), item}))))}));
    const auto devices = read_mapping_data(diom({devi}, false));
    ASSERT_TRUE(devices.has_value()) << devices.error();
    const TsiMapping& m = (*devices)[0].mappings.at(0);
    EXPECT_EQ(m.command, 206u);
    // These are the values a mapping has before any CMAD is read. The assignment is -1 and not 0,
    // so it differs from a stored first deck.
    EXPECT_EQ(m.assignment, -1);
    EXPECT_EQ(m.interaction, 0u);
    EXPECT_EQ(m.out_high, 127u);
}

TEST(TsiReader, DamagedFilesGiveTheirReasons) {
    struct Case {
        const char* name;
        std::string file;
        std::string why;
    };
    const std::string no_entry = "<NIXML><Entry Name=\"Other\" Value=\"x\"/></NIXML>";
    // The cases follow the reader's path: finding the entry in the XML, decoding its value,
    // checking the outer tag, then walking the chunks. In "chunk past its body" the size says 100
    // while only 4 bytes follow.
    const Case cases[] = {
        {"no controller entry", no_entry,
         "no controller mappings in this file (it isn't a Traktor .tsi, or holds only settings)"},
        {"broken XML", "<NIXML><Entry Name=\"Other\" <<", "not readable XML: "},
        {"no value", "<NIXML><Entry Name=\"DeviceIO.Config.Controller\"/></NIXML>",
         "the controller entry has no value"},
        {"not base64", tsi_file("AAAA*AAA"), "the controller entry isn't base64"},
        {"not DIOM", tsi_file(base64(chunk("DIOX", word(0)))),
         "the controller entry isn't Traktor's mapping data"},
        {"short", tsi_file(base64(Bytes{'D', 'I', 'O', 'M'})),
         "the controller entry isn't Traktor's mapping data"},
        {"chunk past its body", tsi_file(base64(cat({Bytes{'D', 'I', 'O', 'M'}, word(100), word(1)}))),
         "the mapping data ends too soon"},
        {"CMAI without a chunk",
         tsi_file(base64(diom({chunk("DEVI", cat({text(u"D"), chunk("DDAT", chunk("DDCB",
              chunk("CMAS", cat({word(0), chunk("CMAI", cat({word(1), word(0), word(5)}))}))))}))},
                              false))),
         "the mapping data ends too soon"},
    };
    for (const Case& c : cases) {
        const auto got = import_tsi(c.file);
        ASSERT_FALSE(got.has_value()) << c.name;
        // Only the start is compared, because the XML message ends in the parser's own details.
        EXPECT_TRUE(got.error().starts_with(c.why)) << c.name << ": " << got.error();
    }
    // A sound outer chunk without a device list gives an empty result and not an error.
    const auto empty = import_tsi(tsi_file(base64(chunk("DIOM", chunk("DIOI", word(1))))));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(TsiReader, XmlBrokenAfterTheEntryStillReadsAndEntitiesStayUnexpanded) {
    const std::string good = tsi_file(base64(sample(false)));
    // Keeps everything up to the end of the entries, then breaks off inside a tag. The entry lies
    // before the damage, so it must still be used; in "broken XML" above nothing usable comes
    // first.
    const std::string cut = good.substr(0, good.find("</TraktorSettings>")) + "<broken";
    const auto got = import_tsi(cut);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->size(), 2u);
    // A document type with an external entity: the entity is never read.
    const std::string ext =
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<NIXML><Entry Name=\"DeviceIO.Config.Controller\" Value=\"&e;\"/></NIXML>";
    const auto refused = import_tsi(ext);
    ASSERT_FALSE(refused.has_value());
    // The value stays the literal text "&e;", and "&" is no base64 character, hence this error.
    EXPECT_EQ(refused.error(), "the controller entry isn't base64");
}

// A million nested elements (7 MB): the entry is found in document order
// below them, beside them or not at all, without the stack running out.
TEST(TsiReader, ElementsNestedAMillionDeepAreWalkedWithoutRunningOutOfStack) {
    constexpr std::size_t DEPTH = 1'000'000;
    std::string open;
    std::string close;
    open.reserve(3 * DEPTH);
    close.reserve(4 * DEPTH);
    // A walk that called itself for each level would need a million stack frames here.
    for (std::size_t i = 0; i < DEPTH; ++i) open += "<a>";
    for (std::size_t i = 0; i < DEPTH; ++i) close += "</a>";
    const std::string entry =
        "<Entry Name=\"DeviceIO.Config.Controller\" Value=\"" + base64(sample(false)) + "\"/>";
    const auto inside = import_tsi("<NIXML>" + open + entry + close + "</NIXML>");
    ASSERT_TRUE(inside.has_value()) << inside.error();
    EXPECT_EQ(inside->size(), 2u);
    const auto after = import_tsi("<NIXML>" + open + close + entry + "</NIXML>");
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(after->size(), 2u);
    // With no entry to stop at, the search has to go through the whole tree and find its way back
    // out.
    const auto none = import_tsi("<NIXML>" + open + close + "</NIXML>");
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().starts_with("no controller mappings in this file")) << none.error();
    // Cut inside the nesting: the reader's own error.
    const auto cut = import_tsi("<NIXML>" + open);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().starts_with("not readable XML: ")) << cut.error();
}

TEST(TsiReader, EveryTruncationAndByteFlipIsRefusedOrReadWithoutCrashing) {
    for (bool inc : {false, true}) {
        const Bytes data = sample(inc);
        for (std::size_t n = 0; n < data.size(); ++n) {
            // Every proper prefix must fail: below 8 bytes the outer header is incomplete, and
            // beyond that its size asks for more than is left.
            const auto got = read_mapping_data(std::span(data).first(n));
            EXPECT_FALSE(got.has_value()) << "prefix " << n;
        }
        // The fixed seed gives the same damage on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        // The result isn't checked, since a changed byte in a text or number can leave the data
        // readable, and a flip may even write the value that was there.
        for (int i = 0; i < 3000; ++i) {
            Bytes damaged = data;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f)
                damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
            (void)read_mapping_data(damaged);  // must neither crash nor read out of bounds
        }
    }
}

TEST(TsiReader, ValueWordsReadAsIntegersOrFloats) {
    TsiMapping m;
    m.value = {0xFF, 0xFF, 0xFF, 0xFF};
    // Read as a float this word would be NaN, so it has to be taken as an integer.
    EXPECT_EQ(m.value_number(), -1.0);
    m.value = {0xBF, 0x80, 0x00, 0x00};  // -1.0f
    // The other way round: as an integer this would be -1082130432, so the float reading is the
    // one that makes sense.
    EXPECT_EQ(m.value_number(), -1.0);
    m.value = {0x00, 0x00, 0x00, 0x01};
    // As a float this would be a tiny number near zero, and a step of 1 would be lost.
    EXPECT_EQ(m.value_number(), 1.0);
}

TEST(TsiControlName, ParsesChannelsControllersNotesAndPitchBend) {
    // Names count channels from 1 to 16, the result from 0 to 15. Notes are (octave + 1) * 12 plus
    // the step: C#3 is 48 + 1 = 49 and G9 is 120 + 7 = 127, so G#9 would be 128 and is refused.
    // Note letters must be capitals, and a flat such as "Db3" isn't accepted.
    struct Case {
        const char* name;
        std::optional<TsiControl> want;
    };
    using K = TsiControlKind;
    const Case cases[] = {
        {"Ch01.CC.012", TsiControl{0, K::Cc, 12}},
        {"Shift+Ch16.CC.127", TsiControl{15, K::Cc, 127}},
        {"Ch16.CC.+127", std::nullopt},  // only what follows the last "+" counts
        {"  Ch02.Note.C4 ", TsiControl{1, K::Note, 60}},
        {"Ch02.Note.C-1", TsiControl{1, K::Note, 0}},
        {"Ch02.Note.G9", TsiControl{1, K::Note, 127}},
        {"Ch03.Note.C#3", TsiControl{2, K::Note, 49}},
        {"Ch04.PitchBend", TsiControl{3, K::PitchBend, 0}},
        {"Ch04.PitchBend.1", std::nullopt},
        {"Ch02.Note.G#9", std::nullopt},
        {"Ch02.Note.Db3", std::nullopt},
        {"Ch02.Note.c3", std::nullopt},
        {"Ch00.CC.1", std::nullopt},
        {"Ch17.CC.1", std::nullopt},
        {"Ch01.CC.128", std::nullopt},
        {"Ch01.CC", std::nullopt},
        {"Ch01.Pad.1", std::nullopt},
        {"Chx.CC.1", std::nullopt},
        {"", std::nullopt},
    };
    // The name is printed with a failure, and the loop goes on, so one run shows every row that is
    // wrong.
    for (const Case& c : cases) EXPECT_EQ(parse_control_name(c.name), c.want) << c.name;
}
