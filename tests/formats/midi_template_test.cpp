// MIDI template files: the exact written text, what the reader takes and
// refuses, the keys left out and their defaults, and the file operations
// around the codec (empty templates, sends held back on import, writing,
// listing a folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/midi_templates/template_file.hpp"
#include "common/test_env.hpp"

namespace ks = ks_core::settings;
namespace mt = ks_formats::midi_templates;
namespace fs = std::filesystem;
using mt::MidiTemplate;
using ::testing::HasSubstr;

namespace {

// Compared byte for byte with the writer's output, so indentation, key order and the missing line
// break after the last brace all count. It must change together with pad(), which is the same
// template as a value. Keys at their defaults are absent: the first mapping has no comment,
// enabled or lsb_first, while lo, hi and on_open are written even at 0, 127 and false.
const char* const PAD_TEXT = R"({
  "name": "Pad",
  "device": "Pad MK2",
  "mappings": [
    {
      "channel": 0,
      "control": {
        "cc": 7
      },
      "target": "cutoff",
      "mode": "absolute"
    },
    {
      "channel": 15,
      "control": {
        "cc14": 7
      },
      "target": {
        "dj_deck": [
          1,
          "play"
        ]
      },
      "mode": "relative_twos",
      "comment": "fine",
      "enabled": false,
      "lsb_first": true
    },
    {
      "channel": 2,
      "control": "pitch_bend",
      "target": {
        "param": [
          {
            "dj_unit": 1
          },
          4,
          16383
        ]
      },
      "mode": "button"
    }
  ],
  "outs": [
    {
      "port": "Pad Out",
      "channel": 1,
      "message": {
        "note": 36
      },
      "source": {
        "target": "play_pause"
      },
      "lo": 0,
      "hi": 127
    },
    {
      "port": "Pad Out",
      "channel": 0,
      "message": {
        "sys_ex": "F0 {text} F7"
      },
      "source": {
        "text": {
          "dj_title": 2
        }
      },
      "lo": 5,
      "hi": 100,
      "invert": true,
      "comment": "screen",
      "enabled": false
    },
    {
      "port": "Pad Out",
      "channel": 3,
      "message": "pitch_bend",
      "source": "end_warning",
      "lo": 0,
      "hi": 127
    }
  ],
  "sends": [
    {
      "name": "Hello",
      "port": "Pad Out",
      "hex": "F0 00 F7",
      "on_open": false
    },
    {
      "name": "Lights",
      "port": "Pad Out",
      "hex": "B0 10 {value}",
      "on_open": true
    }
  ]
})";

// The value form of PAD_TEXT. Fields not set here rest on the structs' defaults: mapping a sets no
// mode, yet the text says absolute, and out_device stays empty, which keeps its key out of the
// text. Changing a default therefore changes the expected text as well.
MidiTemplate pad() {
    MidiTemplate t;
    t.name = "Pad";
    t.device = "Pad MK2";
    mt::TemplateMapping a;
    a.channel = 0;
    a.control = {ks::MidiControlKind::Cc, 7};
    a.target = ks::MidiTarget::of(ks::MidiTargetKind::Cutoff);
    mt::TemplateMapping b;
    b.channel = 15;
    b.control = {ks::MidiControlKind::Cc14, 7};
    // The 0 beside Play has no place in the text, which holds only the deck and the control name:
    // [1, "play"].
    b.target = ks::MidiTarget::dj_deck(1, {ks::DeckCtlKind::Play, 0});
    b.mode = ks::ControlMode::RelativeTwos;
    b.comment = "fine";
    b.enabled = false;
    b.lsb_first = true;
    mt::TemplateMapping c;
    c.channel = 2;
    // Pitch bend carries no number in the text, where it is a bare string instead of an object.
    // The 0 is what the reader has to give back for the comparison with pad() to hold.
    c.control = {ks::MidiControlKind::PitchBend, 0};
    // 16383 is 2^14 - 1 and does not fit in one byte, so a parameter number cut to 8 bits would
    // show up in the round trip.
    c.target = ks::MidiTarget::param({ks::LanePartKind::DjUnit, 1}, 4, 16383);
    c.mode = ks::ControlMode::Button;
    t.mappings = {a, b, c};

    ks::MidiOutMapping o1;
    o1.port = "Pad Out";
    o1.channel = 1;
    // The third member is the SysEx text. It stays empty for a note, just as o2 gives 0 for the
    // number that a SysEx message does not write.
    o1.message = {ks::OutMessageKind::Note, 36, {}};
    o1.source.kind = ks::OutSourceKind::Target;
    o1.source.target = ks::MidiTarget::of(ks::MidiTargetKind::PlayPause);
    ks::MidiOutMapping o2;
    o2.port = "Pad Out";
    o2.channel = 0;
    o2.message = {ks::OutMessageKind::SysEx, 0, "F0 {text} F7"};
    o2.source.kind = ks::OutSourceKind::Text;
    o2.source.text = {ks::OutTextKind::DjTitle, 2};
    // This output moves every optional key off its default, so invert, comment and enabled all
    // appear in the text. o1 and o3 leave them alone and show the keys absent.
    o2.lo = 5;
    o2.hi = 100;
    o2.invert = true;
    o2.comment = "screen";
    o2.enabled = false;
    ks::MidiOutMapping o3;
    o3.port = "Pad Out";
    o3.channel = 3;
    o3.message.kind = ks::OutMessageKind::PitchBend;
    o3.source.kind = ks::OutSourceKind::EndWarning;
    t.outs = {o1, o2, o3};
    // The members are name, port, hex and on_open. Exactly one send has on_open set, and the
    // import test below counts on that.
    t.sends = {{"Hello", "Pad Out", "F0 00 F7", false},
               {"Lights", "Pad Out", "B0 10 {value}", true}};
    return t;
}

// One input mapping with the given JSON as the whole record.
std::string with_mapping(const std::string& record) {
    // The record must bring its own braces, because only the list and the outer object are closed
    // here. Passing an array instead tests the positional form of a mapping.
    return R"({"name": "T", "mappings": [)" + record + "]}";
}

// Left without its closing brace on purpose, so that a case can end it with "}" or first append
// another key, such as a second channel.
const std::string MAPPING =
    R"({"channel": 0, "control": {"cc": 1}, "target": "cutoff", "mode": "absolute")";

// Folds success and failure into one string, which lets a table hold either outcome in a single
// column: "read", or words from the error.
std::string read_error(std::string_view text) {
    auto t = mt::read_template(text);
    return t ? "read" : t.error().display();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it. Binary mode keeps the bytes as given.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

// Checks each direction against the fixed text, then writes what was read once more. A fault
// shared by reader and writer would survive a plain round trip but not the comparison with
// PAD_TEXT.
TEST(MidiTemplate, WrittenTextIsExact) {
    EXPECT_EQ(mt::template_text(pad()), PAD_TEXT);
    auto back = mt::read_template(PAD_TEXT);
    // Stops the test before the result is dereferenced. The streamed message is evaluated only on
    // failure, when there is an error to show.
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, pad());
    EXPECT_EQ(mt::template_text(*back), PAD_TEXT);
    // A second, independent parser confirms that the text is valid JSON. It checks syntax only,
    // not the template's rules.
    EXPECT_TRUE(nlohmann::json::accept(PAD_TEXT));
}

// Empty outs and sends disappear from the text together with their keys, while device and mappings
// are written even when empty. Reading must turn an absent list back into an empty one.
TEST(MidiTemplate, KeysLeftOutAndTheirDefaults) {
    MidiTemplate t;
    t.name = "Only";
    // Only the control is set. Channel 0, target cutoff and mode absolute in the expected text all
    // come from the defaults of TemplateMapping.
    mt::TemplateMapping m;
    m.control = {ks::MidiControlKind::Note, 60};
    t.mappings = {m};
    const std::string text = mt::template_text(t);
    EXPECT_EQ(text,
              "{\n"
              "  \"name\": \"Only\",\n"
              "  \"device\": \"\",\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"channel\": 0,\n"
              "      \"control\": {\n"
              "        \"note\": 60\n"
              "      },\n"
              "      \"target\": \"cutoff\",\n"
              "      \"mode\": \"absolute\"\n"
              "    }\n"
              "  ]\n"
              "}");
    auto back = mt::read_template(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->outs.empty());
    EXPECT_TRUE(back->sends.empty());

    // No mappings but one send: the empty list must stay on one line as [], and the comma after it
    // shows that another key follows.
    MidiTemplate none;
    none.name = "N";
    none.sends = {{"S", "P", "F8", false}};
    EXPECT_THAT(mt::template_text(none), HasSubstr("\"mappings\": [],"));
    EXPECT_THAT(mt::template_text(none), HasSubstr("\"on_open\": false"));

    // Gives an output only the four keys it cannot do without, so lo, hi, enabled and invert below
    // come from the reader's defaults.
    auto out = mt::read_template(R"({"name": "T", "mappings": [], "outs": [{"port": "p",
        "channel": 1, "message": {"cc": 2}, "source": "beat"}]})");
    // The at(0) calls below need a successful read, and the message names the error if there is
    // none.
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->outs.at(0).lo, 0);
    EXPECT_EQ(out->outs.at(0).hi, 127);
    EXPECT_TRUE(out->outs.at(0).enabled);
    EXPECT_FALSE(out->outs.at(0).invert);
    EXPECT_EQ(out->device, "");
}

// On JACK a controller's output port has a name of its own: it is kept
// beside the input's, right after it, and a template without one reads as
// one whose output has the input's name.
TEST(MidiTemplate, AnOutputPortOfAnotherNameIsKept) {
    MidiTemplate t = pad();
    t.device = "a2j:Pad MK2 [20] (capture): Pad MK2 MIDI 1";
    t.out_device = "a2j:Pad MK2 [20] (playback): Pad MK2 MIDI 1";
    const std::string text = mt::template_text(t);
    // The expected piece spans three lines, so it pins the place of out_device between device and
    // mappings as well as its value.
    EXPECT_THAT(text, HasSubstr("  \"device\": \"a2j:Pad MK2 [20] (capture): Pad MK2 MIDI 1\",\n"
                                "  \"out_device\": \"a2j:Pad MK2 [20] (playback): Pad MK2 MIDI 1\",\n"
                                "  \"mappings\": ["));
    auto back = mt::read_template(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, t);
    EXPECT_EQ(mt::template_text(*back), text);

    // PAD_TEXT has no out_device key, so this is the reading side of leaving an empty one out.
    auto old = mt::read_template(PAD_TEXT);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->out_device, "");
    // An optional key may be absent, but if present it must have the right type. The number 5 is
    // refused, not turned into text or ignored.
    auto wrong = mt::read_template(R"({"name": "T", "mappings": [], "out_device": 5})");
    EXPECT_FALSE(wrong);
}

// Each text goes through read_error and is checked for success or for words of its error. Most
// error cases leave the position out, and the check after the loop pins how it is given.
TEST(MidiTemplate, ReadingRules) {
    struct Case {
        std::string text;
        const char* result;  // "read" or words of the error
    };
    // Unknown keys are skipped but still count as duplicates when repeated, and key names are
    // case-sensitive. Each record may also be an array in field order. For the template that is
    // name, device, mappings, outs, sends, out_device, so out_device comes last there although it
    // is written right after device. Trailing array elements with defaults may be missing: three
    // are enough for a template, four for a mapping. The channel is checked only as a u8, so 16
    // reads and 256 does not. An explicit null does not stand for an absent key.
    const Case cases[] = {
        {PAD_TEXT + std::string(" \n\r\t "), "read"},
        {PAD_TEXT + std::string(" x"), "trailing characters"},
        {PAD_TEXT + std::string("\n{}"), "trailing characters"},
        {R"({"mappings": [], "name": "T"})", "read"},
        {R"({"name": "T", "outs": [], "sends": []})", "missing field `mappings`"},
        {R"({"device": "x", "mappings": []})", "missing field `name`"},
        {R"({"name": "T", "name": "U", "mappings": []})", "duplicate field `name`"},
        {R"({"name": "T", "mappings": [], "later": {"a": [1, 2, {"b": null}]}})", "read"},
        {R"({"name": "T", "mappings": [], "x": 1, "x": 2})", "duplicate field `x`"},
        {R"({"name": null, "mappings": []})", "invalid type: unit value, expected a string"},
        {R"({"name": "T", "device": null, "mappings": []})",
         "invalid type: unit value, expected a string"},
        {R"({"name": "T", "mappings": null})", "invalid type: unit value, expected a sequence"},
        {R"({"Name": "T", "mappings": []})", "missing field `name`"},
        {R"(["T", "dev", []])", "read"},
        {R"(["T"])", "invalid length 1, expected struct MidiTemplate with 6 elements"},
        {R"(["T", "dev", [], [], [], "dev out"])", "read"},
        {R"(["T", "dev", [], [], [], 1])", "invalid type: integer `1`, expected a string"},
        {R"(["T", "dev", [], [], [], "", 1])", "invalid length 7, expected fewer elements in array"},
        {R"("T")", "invalid type: string \"T\", expected struct MidiTemplate"},
        {with_mapping(MAPPING + "}"), "read"},
        {with_mapping(MAPPING + R"(, "channel": 1})"), "duplicate field `channel`"},
        {with_mapping(
             R"({"channel": 16, "control": "pitch_bend", "target": "cutoff", "mode": "button"})"),
         "read"},
        {with_mapping(
             R"({"channel": 256, "control": "pitch_bend", "target": "cutoff", "mode": "button"})"),
         "invalid value: integer `256`, expected u8"},
        {with_mapping(
             R"({"channel": -1, "control": "pitch_bend", "target": "cutoff", "mode": "button"})"),
         "invalid value: integer `-1`, expected u8"},
        {with_mapping(
             R"({"channel": 1.0, "control": "pitch_bend", "target": "cutoff", "mode": "button"})"),
         "invalid type: floating point `1.0`, expected u8"},
        {with_mapping(
             R"({"channel": 0, "control": {"pitch_bend": null}, "target": "cutoff", "mode": "button"})"),
         "read"},
        {with_mapping(R"({"channel": 0, "control": "cc", "target": "cutoff", "mode": "button"})"),
         "invalid type: unit variant, expected newtype variant"},
        {with_mapping(
             R"({"channel": 0, "control": {"nrpn": 16383}, "target": "cutoff", "mode": "button"})"),
         "read"},
        {with_mapping(
             R"({"channel": 0, "control": {"cc": 256}, "target": "cutoff", "mode": "button"})"),
         "invalid value: integer `256`, expected u8"},
        {with_mapping(
             R"({"channel": 0, "control": {"cc": 1, "note": 2}, "target": "cutoff", "mode": "button"})"),
         "wanted exactly 1 element, more than 1 element"},
        {with_mapping(
             R"({"channel": 0, "control": "pitch_bend", "target": "cutoff", "mode": "Button"})"),
         "unknown variant `Button`, expected one of `absolute`, `relative_twos`, "
         "`relative_offset`, `button`, `relative_signed`"},
        {with_mapping(R"({"channel": 0, "control": "pitch_bend", "target": "cutoff"})"),
         "missing field `mode`"},
        {with_mapping(R"({"channel": 0, "control": "pitch_bend", "mode": "button"})"),
         "missing field `target`"},
        {with_mapping(R"([0, "pitch_bend", "cutoff", "button"])"), "read"},
        {with_mapping(R"([0, "pitch_bend", "cutoff"])"),
         "invalid length 3, expected struct TemplateMapping with 7 elements"},
        {with_mapping(R"([0, "pitch_bend", "cutoff", "button", "", true, false, 1])"),
         "invalid length 8, expected fewer elements in array"},
        {R"({"name": "T", "mappings": [], "outs": [{"channel": 1, "message": "pitch_bend", "source": "beat"}]})",
         "missing field `port`"},
        {R"({"name": "T", "mappings": [], "outs": [["p", 1, "pitch_bend"]]})",
         "invalid length 3, expected struct MidiOutMapping with 9 elements"},
        {R"({"name": "T", "mappings": [], "outs": [["p", 1, "pitch_bend", "beat"]]})", "read"},
        {R"({"name": "T", "mappings": [], "outs": [{"port": "p", "channel": 1, "message": "pitch_bend", "source": "target"}]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"name": "T", "mappings": [], "outs": [{"port": "p", "channel": 1, "message": {"sys_ex": 5}, "source": "beat"}]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"name": "T", "mappings": [], "outs": [{"port": "p", "channel": 1, "message": "cc", "source": "beat"}]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"name": "T", "mappings": [], "outs": [{"port": "p", "channel": 1, "message": "pitch_bend", "source": {"text": "dj_bpm"}}]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"name": "T", "mappings": [], "sends": [{"name": "a", "port": "p"}]})",
         "missing field `hex`"},
        {R"({"name": "T", "mappings": [], "sends": [["a", "p"]]})",
         "invalid length 2, expected struct MidiSend with 4 elements"},
        {R"({"name": "T", "mappings": [], "sends": [["a", "p", "F8"]]})", "read"},
        {R"({"name": "T", "mappings": [], "sends": [{"name": "a", "port": "p", "hex": "F8", "on_open": 1}]})",
         "invalid type: integer `1`, expected a boolean"},
        {"\xEF\xBB\xBF{\"name\": \"T\", \"mappings\": []}", "expected value"},
        {"{\"name\": \"T\xFF\", \"mappings\": []}", "invalid unicode code point"},
        {"", "EOF while parsing a value"},
    };
    for (const Case& c : cases) {
        const std::string result = read_error(c.text);
        // The string_view makes this a comparison of characters. Comparing the const char* with
        // the literal directly would compare addresses.
        if (std::string_view(c.result) == "read")
            EXPECT_EQ(result, "read") << c.text;
        else
            EXPECT_THAT(result, HasSubstr(c.result)) << c.text;
    }
    // Lines and columns count from 1. On the second line the repeated key "name" fills columns 18
    // to 23, so the position is its closing quote and the error comes before the value 1 is looked
    // at.
    EXPECT_EQ(read_error("{\"name\": \"T\",\n \"mappings\": [], \"name\": 1}"),
              "duplicate field `name` at line 2 column 23");
}

// The number is kept as it stands in the file, 7, and not combined with the low controller 39 that
// MIDI pairs with it.
TEST(MidiTemplate, FourteenBitControlIsItsHighNumber) {
    auto t = mt::read_template(with_mapping(
        R"({"channel": 0, "control": {"cc14": 7}, "target": "volume", "mode": "absolute"})"));
    ASSERT_TRUE(t);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(t->mappings.at(0).control, (ks::MidiControl{ks::MidiControlKind::Cc14, 7}));
    // The line break in the pattern makes 7 the whole number, so 70 or 7 followed by a comma would
    // not match.
    EXPECT_THAT(mt::template_text(*t), HasSubstr("\"cc14\": 7\n"));
}

// read_template accepts an empty mappings list, as ReadingRules shows, but parse_template refuses
// it. The rule belongs to loading a file, not to the text format.
TEST(MidiTemplateFile, EmptyTemplatesAndImportRefusals) {
    ks_test::TempDir dir;
    write_file(dir / "empty.ksmidi", R"({"name": "E", "mappings": []})");
    auto empty = mt::parse_template(dir / "empty.ksmidi");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "it holds no mappings");
    EXPECT_EQ(empty.error().import_refusal(),
              "That isn't a template KestrunePlayer can read: it holds no mappings");

    write_file(dir / "bad.ksmidi", "{\"name\": \"E\"}");
    auto bad = mt::parse_template(dir / "bad.ksmidi");
    ASSERT_FALSE(bad);
    // The refusal is a fixed opening followed by the error's own text. Column 13 is the closing
    // brace of the object, the first point where a key is known to be missing.
    EXPECT_EQ(bad.error().import_refusal(),
              "That isn't a template KestrunePlayer can read: missing field `mappings` at line 1 "
              "column 13");

    auto missing = mt::parse_template(dir / "none.ksmidi");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory");

    // A folder, a pipe: refused at once, never waited on.
    auto folder = mt::parse_template(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().display(), "it is a folder");
    // No one opens the pipe for writing, so an ordinary blocking open for reading would hang the
    // test here. Returning at all is half of the check.
    ASSERT_EQ(::mkfifo((dir / "pipe.ksmidi").c_str(), 0600), 0);
    EXPECT_FALSE(mt::parse_template(dir / "pipe.ksmidi"));
}

// Called without a second argument, parse_template clears on_open on every send but keeps the
// sends themselves, so "Lights" is still there with its bytes. Keep gives the template exactly as
// stored.
TEST(MidiTemplateFile, ImportHoldsBackSendsOnOpenUnlessConfirmed) {
    ks_test::TempDir dir;
    write_file(dir / "pad.ksmidi", PAD_TEXT);
    auto held = mt::parse_template(dir / "pad.ksmidi");
    ASSERT_TRUE(held);
    EXPECT_EQ(mt::count_sends_on_open(*held), 0u);
    EXPECT_EQ(held->sends.size(), 2u);
    EXPECT_EQ(held->sends[1].hex, "B0 10 {value}");

    auto kept = mt::parse_template(dir / "pad.ksmidi", mt::SendsOnOpen::Keep);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, pad());
    EXPECT_EQ(mt::count_sends_on_open(*kept), 1u);
    // Changes the template in place. The comparison after it ties the two ways together: Keep
    // followed by this call gives the same value as the default import.
    mt::hold_sends_on_open(*kept);
    EXPECT_EQ(*kept, *held);
}

// Neither a nor b exists beforehand, so the write has to create both levels of folder.
TEST(MidiTemplateFile, WriteMakesTheFolderAndReplacesTheFile) {
    ks_test::TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "pad.ksmidi";
    ASSERT_TRUE(mt::write_template(file, pad()));
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as the
    // declaration of a function named text.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, PAD_TEXT);  // no line break after the last brace

    MidiTemplate other = pad();
    other.name = "Other";
    ASSERT_TRUE(mt::write_template(file, other));
    auto back = mt::parse_template(file, mt::SendsOnOpen::Keep);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Other");
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);

    // A regular file stands where the folder should be, so creating the folder fails whatever
    // rights the test runs with. Permission bits would not stop root.
    write_file(dir / "plain", "x");
    auto blocked = mt::write_template(dir.path() / "plain" / "t.ksmidi", pad());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, mt::TemplateError::Kind::Io);
    EXPECT_FALSE(blocked.error().display().empty());
}

TEST(MidiTemplateFile, ListingTakesReadableKsmidiFilesOnly) {
    ks_test::TempDir dir;
    write_file(dir / "a.ksmidi", PAD_TEXT);
    // The extension is matched without regard to case, and this file must be listed under its name
    // as spelled.
    write_file(dir / "B.KsMidi", with_mapping(MAPPING + "}"));
    write_file(dir / "c.ksmidi", "{broken");
    write_file(dir / "d.json", PAD_TEXT);
    // Valid JSON but no mappings: the listing leaves it out, as parse_template refuses it.
    write_file(dir / "e.ksmidi", R"({"name": "E", "mappings": []})");
    // For std::filesystem a name that is only a leading dot and letters has no extension, so this
    // file does not count although its content is good.
    write_file(dir / ".ksmidi", PAD_TEXT);
    fs::create_directory(dir / "f.ksmidi");
    auto files = ks_formats::midi_templates::list_template_files(dir.path());
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.path.filename().string());
    // Directory order is unspecified, so the names are sorted first. The order is by byte, which
    // puts the capital B before a.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.KsMidi", "a.ksmidi"}));
    for (const auto& f : files) {
        if (f.path.filename() == "a.ksmidi") {
            // pad() has a send with on_open set, so equality shows that listing does not hold
            // sends back the way the default parse_template does.
            EXPECT_EQ(f.templ, pad());  // sends as stored
        }
    }
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ks_formats::midi_templates::list_template_files(dir / "missing").empty());
}
