// The `midi` section and the MIDI input of machines and lanes: reading on
// both routes with exact messages and key paths, the written layout, and
// round trips through our reader and Python's tomllib.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "common/test_env.hpp"
#include "core/settings/away_midi.hpp"
#include "core/settings/midi_random.hpp"
#include "core/settings/read_text.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/tomllib.hpp"

namespace ks = ks_core::settings;
using ks::Route;

namespace {

// The two ways a settings text can be read. The table tests below run their rows through both in
// turn and compare against the same expected value or message, so a row without an `On` marker
// also states that the routes agree. Reading tests go from a TOML text to a settings value or an
// error, writing tests go the other way through `midi_text`, and the round trips join the two.
const Route ROUTES[] = {Route::Value, Route::Document};
using ks_test::route_name;

using ks_test::read_settings;

// The [midi] table as the settings writer lays it out.
std::string midi_text(const ks::MidiSettings& s) {
    ks::TomlDocument doc;
    // The expected texts below depend on this: a non-empty array prints one element per line with
    // a four-space indent, while an empty one stays `[]` on the line of its key.
    doc.multi_line_arrays = true;
    auto res = ks::Codec<ks::MidiSettings>::write(doc, ks::TomlDocument::ROOT, "midi", s);
    // A failed write is recorded here but does not stop the function, so the caller still gets
    // whatever the document holds and its own comparison fails as well.
    EXPECT_TRUE(res);
    return doc.print();
}

// Reads the text as a whole settings file and hands on just the `midi` part. Texts therefore need
// their `[midi]` or `[[midi...]]` header, and an error anywhere in the file is passed through
// unchanged, with its path counted from the root.
std::expected<ks::MidiSettings, ks::ReadError> read_midi(Route r, const std::string& text) {
    auto s = read_settings(r, text);
    if (!s) return std::unexpected(s.error());
    return s->midi;
}

// A mapping table's five required keys.
const std::string MAPPING =
    "port = \"p\"\nchannel = 0\ncontrol = { cc = 1 }\ntarget = \"cue\"\nmode = \"button\"\n";
// The four required keys of an output table. Like MAPPING it ends with a line break, so a row can
// append further keys such as `hi = 256`, or a new table header, directly after it.
const std::string OUT = "port = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = \"beat\"\n";

// Names the routes a table row holds for. Rows with Value or Document mark input that the two
// routes treat differently, and such an input often has a partner row for the other route.
enum class On { Both, Value, Document };

// One text that must be refused, with the exact message and the key path of the error. The path
// holds key names without list positions: a bad number in the third pad page is still
// `midi.pad.controls.number`.
struct ErrorRow {
    std::string toml;
    std::string message;
    std::string path;  // dotted
    On on = On::Both;
};

// For a row limited to one route, compares "the row wants Value" with "this is Value".
// On::Document with Route::Document gives false == false and runs; On::Value with Route::Document
// gives true == false and is skipped. This works because there are two routes: a third one would
// be treated like Document.
bool applies(On on, Route r) {
    return on == On::Both || (on == On::Value) == (r == Route::Value);
}

}  // namespace

// Pins the wording and the path of read errors, since both are compared as whole strings. The path
// stops at the key that holds an enum value: `control = { cc = 256 }` is reported at
// `midi.mappings.control`, without `cc`, while `channel = 256` is reported at its own key.
TEST(MidiSection, ErrorsCarryExactMessagesAndKeyPaths) {
    // Variant names are matched with their case, so `Absolute` is unknown although `absolute`
    // exists. The message lists the names in a fixed order, and adding or moving a mode changes
    // this text.
    const std::string unknown_mode =
        "unknown variant `Absolute`, expected one of `absolute`, `relative_twos`, "
        "`relative_offset`, `button`, `relative_signed`";
    // A table may also be given as an array of its fields in order. The number in a "too short"
    // message is the position of the first required field that is lacking, not the array's size:
    // `["pad", ""]` and `["pad"]` both report 3, because label and channel have defaults and
    // `number` sits at position 3, whereas `[]` reports 0 for `kind`. Surplus elements are refused
    // on the Value route, and the matching Document rows are in the test of accepted forms. With
    // several required keys missing, the first in field order is named.
    const ErrorRow rows[] = {
        // the section and its plain keys
        {"midi = 5", "invalid type: integer `5`, expected struct MidiSettings", "midi"},
        {"midi = \"x\"", "invalid type: string \"x\", expected struct MidiSettings", "midi"},
        {"[midi]\nclock_port = 5", "invalid type: integer `5`, expected a string",
         "midi.clock_port"},
        {"[midi]\ndisabled_ports = \"a\"", "invalid type: string \"a\", expected a sequence",
         "midi.disabled_ports"},
        {"[midi]\ndisabled_ports = [\"a\", 1]", "invalid type: integer `1`, expected a string",
         "midi.disabled_ports"},
        {"[midi]\nmappings = {}", "invalid type: map, expected a sequence", "midi.mappings"},
        {"[midi]\npad = 1\nclock_port = 2", "invalid type: integer `2`, expected a string",
         "midi.clock_port"},
        {"[midi]\npad = {}", "invalid type: map, expected a sequence", "midi.pad"},
        {"midi = [[], [], [], [], [], \"c\", 1]",
         "invalid length 7, expected fewer elements in array", "midi", On::Value},
        {"[midi]\ndisabled_ports = [1979-05-27]", "invalid type: map, expected a string",
         "midi.disabled_ports", On::Document},
        // input mappings
        {"[midi]\nmappings = [\"x\"]", "invalid type: string \"x\", expected struct MidiMapping",
         "midi.mappings"},
        {"[[midi.mappings]]\nchannel = 0\ncontrol = { cc = 1 }\ntarget = \"cue\"\nmode = "
         "\"button\"",
         "missing field `port`", "midi.mappings"},
        {"[[midi.mappings]]\nPort = \"p\"\nchannel = 0\ncontrol = { cc = 1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "missing field `port`", "midi.mappings"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ntarget = \"cue\"",
         "missing field `control`", "midi.mappings"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 256\ncontrol = { cc = 1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid value: integer `256`, expected u8", "midi.mappings.channel"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = -1\ncontrol = { cc = 1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid value: integer `-1`, expected u8", "midi.mappings.channel"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 1.0\ncontrol = { cc = 1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid type: floating point `1.0`, expected u8", "midi.mappings.channel"},
        {"[[midi.mappings]]\n" + MAPPING + "enabled = 1",
         "invalid type: integer `1`, expected a boolean", "midi.mappings.enabled"},
        {"[[midi.mappings]]\n" + MAPPING + "comment = 2",
         "invalid type: integer `2`, expected a string", "midi.mappings.comment"},
        {"[midi]\nmappings = [[\"p\", 0, { cc = 1 }, \"cue\"]]",
         "invalid length 4, expected struct MidiMapping with 8 elements", "midi.mappings"},
        {"[midi]\nmappings = [[\"p\", 0, { cc = 1 }, \"cue\", \"button\", \"\", true, false, 9]]",
         "invalid length 9, expected fewer elements in array", "midi.mappings", On::Value},
        {"[midi]\nmappings = [{ " + std::string("port = \"p\", channel = 0, control = { cc = 1 }, "
                                                "target = \"cue\", mode = \"button\" }, 5]"),
         "invalid type: integer `5`, expected struct MidiMapping", "midi.mappings"},
        // the values of a mapping
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc = 256 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid value: integer `256`, expected u8", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc = -1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid value: integer `-1`, expected u8", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { nrpn = 65536 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid value: integer `65536`, expected u16", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = \"cc\"\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "invalid type: unit variant, expected newtype variant", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { pitch_bend = 1 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "expected table, found integer", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = {}\ntarget = "
         "\"cue\"\nmode = \"button\"",
         "wanted exactly 1 element, found 0 elements", "midi.mappings.control"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = 5\ntarget = \"cue\"\nmode = "
         "\"button\"",
         "invalid type: unit variant, expected string only", "midi.mappings.control", On::Value},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = 5\ntarget = \"cue\"\nmode = "
         "\"button\"",
         "wanted string or table", "midi.mappings.control", On::Document},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc = 1 }\ntarget = "
         "\"cue\"\nmode = \"Absolute\"",
         unknown_mode, "midi.mappings.mode"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc = 1 }\ntarget = "
         "\"dj_deck\"\nmode = \"button\"",
         "invalid type: unit variant, expected tuple variant", "midi.mappings.target"},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc = 1 }\nmode = "
         "\"button\"\n[midi.mappings.target]\ndj_deck = [0]",
         "expected tuple with length 2", "midi.mappings.target"},
        // output mappings
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0", "missing field `message`", "midi.outs"},
        {"[[midi.outs]]\n" + OUT + "hi = 256", "invalid value: integer `256`, expected u8",
         "midi.outs.hi"},
        {"[[midi.outs]]\n" + OUT + "invert = \"yes\"",
         "invalid type: string \"yes\", expected a boolean", "midi.outs.invert"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"cc\"\nsource = \"beat\"",
         "invalid type: unit variant, expected newtype variant", "midi.outs.message"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = { sys_ex = 5 }\nsource = \"beat\"",
         "invalid type: integer `5`, expected a string", "midi.outs.message"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = "
         "\"dj_beat\"",
         "invalid type: unit variant, expected newtype variant", "midi.outs.source"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = "
         "\"dj_level\"",
         "invalid type: unit variant, expected newtype variant", "midi.outs.source"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { "
         "drum_step = 256 }",
         "invalid value: integer `256`, expected u8", "midi.outs.source"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { text = "
         "\"dj_bpm\" }",
         "invalid type: unit variant, expected newtype variant", "midi.outs.source"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { any = "
         "1 }",
         "unknown variant `any`, expected one of `target`, `beat`, `downbeat`, `end_warning`, "
         "`level`, `dj_beat`, `dj_end_warning`, `dj_level`, `dj_loaded`, `drum_step`, `text`",
         "midi.outs.source"},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { beat = "
         "1 }",
         "expected table, found integer", "midi.outs.source"},
        {"[midi]\nouts = [[\"p\", 0, \"pitch_bend\"]]",
         "invalid length 3, expected struct MidiOutMapping with 9 elements", "midi.outs"},
        {"[midi]\nouts = [[\"p\", 0, \"pitch_bend\", \"beat\", 0, 127, false, \"\", true, 1]]",
         "invalid length 10, expected fewer elements in array", "midi.outs", On::Value},
        {"[midi]\nouts = [true]", "invalid type: boolean `true`, expected struct MidiOutMapping",
         "midi.outs"},
        // sends
        {"[[midi.sends]]\nname = \"a\"\nhex = \"F0\"", "missing field `port`", "midi.sends"},
        {"[[midi.sends]]\nhex = \"F0\"", "missing field `name`", "midi.sends"},
        {"[[midi.sends]]\nname = \"a\"\nport = \"p\"\nhex = \"F0\"\non_open = 1",
         "invalid type: integer `1`, expected a boolean", "midi.sends.on_open"},
        {"[midi]\nsends = [[\"a\", \"b\"]]",
         "invalid length 2, expected struct MidiSend with 4 elements", "midi.sends"},
        {"[midi]\nsends = [[\"a\", \"b\", \"c\", true, 5]]",
         "invalid length 5, expected fewer elements in array", "midi.sends", On::Value},
        {"[midi]\nsends = [\"a\"]", "invalid type: string \"a\", expected struct MidiSend",
         "midi.sends"},
        // pad pages and controls
        {"[[midi.pad]]\nname = \"a\"\ncontrols = []", "missing field `cols`", "midi.pad"},
        {"[[midi.pad]]\ncontrols = []", "missing field `name`", "midi.pad"},
        {"[midi]\npad = [\"Drums\"]", "invalid type: string \"Drums\", expected struct PadPage",
         "midi.pad"},
        {"[midi]\npad = [[\"Drums\", 4]]",
         "invalid length 2, expected struct PadPage with 3 elements", "midi.pad"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"pad\", channel = 256, "
         "number = 1 }]",
         "invalid value: integer `256`, expected u8", "midi.pad.controls.channel"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"pad\", number = -1 }]",
         "invalid value: integer `-1`, expected u8", "midi.pad.controls.number"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"pad\", number = 36.0 }]",
         "invalid type: floating point `36.0`, expected u8", "midi.pad.controls.number"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"Pad\", number = 36 }]",
         "unknown variant `Pad`, expected one of `pad`, `fader`, `knob`, `encoder`",
         "midi.pad.controls.kind"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"wheel\", number = 36 }]",
         "unknown variant `wheel`, expected one of `pad`, `fader`, `knob`, `encoder`",
         "midi.pad.controls.kind"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [{ kind = \"pad\" }]",
         "missing field `number`", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[\"pad\", \"\"]]",
         "invalid length 3, expected struct PadControl with 4 elements", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[\"pad\"]]",
         "invalid length 3, expected struct PadControl with 4 elements", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[]]",
         "invalid length 0, expected struct PadControl with 4 elements", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[\"pad\", \"\", 0, 36, 1]]",
         "invalid length 5, expected fewer elements in array", "midi.pad.controls", On::Value},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = {}",
         "invalid type: map, expected a sequence", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [1]",
         "invalid type: integer `1`, expected struct PadControl", "midi.pad.controls"},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = []\n[[midi.pad]]\nname = \"b\"\ncols = "
         "1\ncontrols = []\n[[midi.pad]]\nname = \"c\"\ncols = 1\ncontrols = [{ kind = \"pad\", "
         "number = 300 }]",
         "invalid value: integer `300`, expected u8", "midi.pad.controls.number"},
    };
    // Each row is a settings text of its own, read from scratch for each route, so no row can
    // influence another.
    for (const auto& row : rows) {
        for (Route r : ROUTES) {
            if (!applies(row.on, r)) continue;
            auto got = read_settings(r, row.toml);
            // This has to stop the test when a text is accepted by mistake, because the lines
            // after it read the error, which exists just for a failed read. The two comparisons
            // use EXPECT so that a wrong message does not hide a wrong path or the rows that
            // follow.
            ASSERT_FALSE(got) << row.toml << " (" << route_name(r) << ")";
            EXPECT_EQ(got.error().message, row.message) << row.toml << " (" << route_name(r) << ")";
            EXPECT_EQ(got.error().dotted_path(), row.path)
                << row.toml << " (" << route_name(r) << ")";
        }
    }
}

namespace {

// One text that must be read, with a function that inspects the resulting section. A function
// rather than an expected value lets a row look at a single field or at something computed from
// the section.
struct ReadRow {
    std::string toml;
    // Returns nothing, which the ASSERT macros need. A failing ASSERT inside it leaves that
    // function alone; the loop then goes on with the next route or row.
    std::function<void(const ks::MidiSettings&)> check;
    On on = On::Both;
};

// The value that reading MAPPING must give, so the two have to be changed together. Channel 0 is
// not set here and comes from the struct's default, as do the comment and the two flags.
ks::MidiMapping base_mapping() {
    ks::MidiMapping m;
    m.port = "p";
    m.control = {ks::MidiControlKind::Cc, 1};
    m.target = ks::MidiTarget::of(ks::MidiTargetKind::Cue);
    m.mode = ks::ControlMode::Button;
    return m;
}

// The value that reading OUT must give. Channel, range, flags and comment are left at the struct's
// defaults, so a comparison with it also shows that the reader fills absent keys with those same
// defaults.
ks::MidiOutMapping base_out() {
    ks::MidiOutMapping o;
    o.port = "p";
    o.message = {ks::OutMessageKind::PitchBend, 0, {}};
    o.source.kind = ks::OutSourceKind::Beat;
    return o;
}

}  // namespace

// The counterpart of the error table: unknown keys, absent optional keys, arrays in place of
// tables and the several spellings of enum values. The routes part ways on dates. `1979-05-27`
// becomes a string on the Value route, while the Document route sees a map there: it refuses the
// date as a port name but takes it as an empty `midi` section.
TEST(MidiSection, ReadsEveryAcceptedForm) {
    using M = ks::MidiSettings;
    // The rows marked On::Document with one element too many show that this route drops the
    // surplus, where the Value route reports an invalid length for the same kind of input.
    const ReadRow rows[] = {
        {"", [](const M& m) { EXPECT_EQ(m, M{}); }},
        {"[midi]", [](const M& m) { EXPECT_EQ(m, M{}); }},
        {"[midi]\nfuture = { a = [1, {}] }\nclock_port = \"c\"",
         [](const M& m) { EXPECT_EQ(m.clock_port, "c"); }},
        {"[midi]\nclock_port = \"\"",
         [](const M& m) {
             // A port name that is present but empty is not the same as no port name: the optional
             // is set and holds an empty string. The writer keeps the difference too, by printing
             // `clock_port = ""`.
             ASSERT_TRUE(m.clock_port);
             EXPECT_EQ(*m.clock_port, "");
         }},
        {"[midi]\npad = []",
         [](const M& m) {
             // The stored list stays empty, so nothing is invented while reading; `pad_pages()` is
             // what falls back to the default pages when asked.
             EXPECT_TRUE(m.pad.empty());
             EXPECT_EQ(m.pad_pages(), ks::default_pad_pages());
         }},
        {"midi = [[], [\"Thru\"]]",
         [](const M& m) {
             // Positions count in field order: the first element is the mappings, the second the
             // disabled ports. The fields past the end of the array keep their defaults.
             M want;
             want.disabled_ports = {"Thru"};
             EXPECT_EQ(m, want);
         }},
        {"midi = []", [](const M& m) { EXPECT_EQ(m, M{}); }},
        {"midi = [[], [], [], [], [], \"c\", 1]", [](const M& m) { EXPECT_EQ(m.clock_port, "c"); },
         On::Document},
        {"[midi]\ndisabled_ports = [1979-05-27]",
         [](const M& m) { EXPECT_EQ(m.disabled_ports, std::vector<std::string>{"1979-05-27"}); },
         On::Value},
        {"midi = 1979-05-27", [](const M& m) { EXPECT_EQ(m, M{}); }, On::Document},
        // input mappings
        {"[midi]\nmappings = []", [](const M& m) { EXPECT_TRUE(m.mappings.empty()); }},
        {"[[midi.mappings]]\n" + MAPPING,
         [](const M& m) {
             ASSERT_EQ(m.mappings.size(), 1u);
             EXPECT_EQ(m.mappings[0], base_mapping());
             // The defaults are checked by name as well. `base_mapping()` takes them from the
             // struct, so the comparison above would still pass if the struct's own defaults were
             // changed.
             EXPECT_TRUE(m.mappings[0].enabled);
             EXPECT_FALSE(m.mappings[0].lsb_first);
             EXPECT_EQ(m.mappings[0].comment, "");
         }},
        {"[[midi.mappings]]\n" + MAPPING + "extra = { a = [1, 2] }\nmore = [[1], {}]",
         [](const M& m) { EXPECT_EQ(m.mappings.at(0), base_mapping()); }},
        {"[[midi.mappings]]\n" + MAPPING + "enabled = false",
         [](const M& m) { EXPECT_FALSE(m.mappings.at(0).enabled); }},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 255\ncontrol = { cc = 128 }\ntarget = "
         "\"cue\"\nmode = \"button\"",
         [](const M& m) {
             // The reader's limit is the width of the number, not what MIDI allows. Channel 255
             // and controller 128 are past the 16 channels and the 7-bit controllers of the
             // protocol and are still read as given; 256 is refused.
             EXPECT_EQ(m.mappings.at(0).channel, 255);
             EXPECT_EQ(m.mappings.at(0).control, (ks::MidiControl{ks::MidiControlKind::Cc, 128}));
         }},
        {"[midi]\nmappings = [[\"p\", 0, { cc = 1 }, \"cue\", \"button\"]]",
         [](const M& m) { EXPECT_EQ(m.mappings.at(0), base_mapping()); }},
        {"[midi]\nmappings = [[\"p\", 0, { cc = 1 }, \"cue\", \"button\", \"c\", false, true, "
         "9]]",
         [](const M& m) {
             // The sixth to eighth positions are comment, enabled and lsb_first, all set away from
             // their defaults here so that a swapped or dropped position would show. The ninth
             // element is ignored.
             ks::MidiMapping want = base_mapping();
             want.comment = "c";
             want.enabled = false;
             want.lsb_first = true;
             EXPECT_EQ(m.mappings.at(0), want);
         },
         On::Document},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = \"pitch_bend\"\ntarget = "
         "\"cue\"\nmode = \"button\"\n[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { "
         "pitch_bend = {} }\ntarget = \"cue\"\nmode = \"button\"\n[[midi.mappings]]\nport = "
         "\"p\"\nchannel = 0\ncontrol = { pitch_bend = [] }\ntarget = \"cue\"\nmode = \"button\"",
         [](const M& m) {
             // A variant without a payload can be written as a plain string, as a table with an
             // empty table inside or as one with an empty array inside. All three must give the
             // same value, with the number at 0.
             ASSERT_EQ(m.mappings.size(), 3u);
             for (const auto& x : m.mappings)
                 EXPECT_EQ(x.control, (ks::MidiControl{ks::MidiControlKind::PitchBend, 0}));
         }},
        {"[[midi.mappings]]\nport = \"p\"\nchannel = 0\ncontrol = { cc14 = 7 }\nmode = "
         "\"button\"\n[midi.mappings.target]\nrack = { notes = [\"synth\", { "
         "knob = 3 }] }",
         [](const M& m) {
             EXPECT_EQ(m.mappings.at(0).control, (ks::MidiControl{ks::MidiControlKind::Cc14, 7}));
             // Nested enums: `rack` holds `notes`, which holds a pair of a machine and one of its
             // controls. The two numbers between the kind and the machine have no counterpart in
             // the text and stay 0.
             EXPECT_EQ(m.mappings.at(0).target, ks::MidiTarget::rack({ks::RackCtlKind::Notes,
                                                                      0,
                                                                      0,
                                                                      ks::NoteMachineKey::Synth,
                                                                      {ks::NoteCtlKind::Knob, 3}}));
         }},
        // output mappings
        {"[[midi.outs]]\n" + OUT,
         [](const M& m) {
             ASSERT_EQ(m.outs.size(), 1u);
             EXPECT_EQ(m.outs[0], base_out());
             // Same reason as for the mappings: `base_out()` leaves the range and the flag to the
             // struct, so the literal values are stated here once.
             EXPECT_EQ(m.outs[0].lo, 0);
             EXPECT_EQ(m.outs[0].hi, 127);
             EXPECT_TRUE(m.outs[0].enabled);
         }},
        {"[[midi.outs]]\n" + OUT + "hi = 255\nlo = 200",
         [](const M& m) {
             // Keys are found by name, so `hi` may come before `lo`. Both take the full 8-bit
             // range, past the usual upper end of 127.
             EXPECT_EQ(m.outs.at(0).hi, 255);
             EXPECT_EQ(m.outs.at(0).lo, 200);
         }},
        {"[midi]\nouts = [[\"p\", 0, \"pitch_bend\", \"beat\"]]",
         [](const M& m) { EXPECT_EQ(m.outs.at(0), base_out()); }},
        {"[midi]\nouts = [[\"p\", 0, \"pitch_bend\", \"beat\", 1, 2, true, \"c\", false, 9]]",
         [](const M& m) {
             // After the four required positions come lo, hi, invert, comment and enabled, so `hi`
             // is the sixth element and `enabled` the ninth. The tenth is dropped.
             EXPECT_EQ(m.outs.at(0).hi, 2);
             EXPECT_FALSE(m.outs.at(0).enabled);
         },
         On::Document},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = { sys_ex = \"F0 {text} F7\" "
         "}\nsource = { dj_level = 1 }",
         [](const M& m) {
             // The payload of this kind is text and the number stays 0. Reading leaves `{text}` as
             // it stands; no replacement takes place at this point.
             EXPECT_EQ(m.outs.at(0).message,
                       (ks::OutMessage{ks::OutMessageKind::SysEx, 0, "F0 {text} F7"}));
             EXPECT_EQ(m.outs.at(0).source.kind, ks::OutSourceKind::DjLevel);
             EXPECT_EQ(m.outs.at(0).source.index, 1);
         }},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = { sys_ex = 1979-05-27 }\nsource = "
         "\"beat\"",
         [](const M& m) { EXPECT_EQ(m.outs.at(0).message.sysex, "1979-05-27"); }, On::Value},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { dj_beat "
         "= 0 }",
         [](const M& m) {
             // The kind is checked together with the index because index 0 equals the value of an
             // untouched field and would prove little alone.
             EXPECT_EQ(m.outs.at(0).source.kind, ks::OutSourceKind::DjBeat);
             EXPECT_EQ(m.outs.at(0).source.index, 0);
         }},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { text = "
         "{ dj_bpm = 3 } }",
         [](const M& m) {
             // Two levels of payload: the source is a text, and the text is one that belongs to a
             // deck, so the number 3 lands in the inner value and not in `source.index`.
             EXPECT_EQ(m.outs.at(0).source.kind, ks::OutSourceKind::Text);
             EXPECT_EQ(m.outs.at(0).source.text, (ks::OutText{ks::OutTextKind::DjBpm, 3}));
         }},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { text = "
         "\"bpm\" }",
         [](const M& m) {
             // A text kind without a deck is a plain string and leaves the deck at 0. The error
             // table holds the reverse case, where `dj_bpm` is given without its number and
             // refused.
             EXPECT_EQ(m.outs.at(0).source.text, (ks::OutText{ks::OutTextKind::Bpm, 0}));
         }},
        {"[[midi.outs]]\nport = \"p\"\nchannel = 0\nmessage = \"pitch_bend\"\nsource = { target "
         "= \"play_pause\" }",
         [](const M& m) {
             EXPECT_EQ(m.outs.at(0).source.kind, ks::OutSourceKind::Target);
             EXPECT_EQ(m.outs.at(0).source.target,
                       ks::MidiTarget::of(ks::MidiTargetKind::PlayPause));
         }},
        // sends
        {"[[midi.sends]]\nname = \"a\"\nport = \"p\"\nhex = \"\"",
         [](const M& m) {
             // `hex` has to be present but may be empty, and an absent `on_open` means false. The
             // next row shows that the digits are not checked while reading: `zz` is kept as it
             // is.
             EXPECT_EQ(m.sends.at(0), (ks::MidiSend{"a", "p", "", false}));
         }},
        {"[[midi.sends]]\nname = \"a\"\nport = \"p\"\nhex = \"zz\"\nother = [1]",
         [](const M& m) { EXPECT_EQ(m.sends.at(0).hex, "zz"); }},
        {"[midi]\nsends = [[\"a\", \"p\", \"F0\"]]",
         [](const M& m) {
             EXPECT_EQ(m.sends.at(0), (ks::MidiSend{"a", "p", "F0", false}));
         }},
        {"[midi]\nsends = [[\"a\", \"p\", \"F0\", true, 5]]",
         [](const M& m) {
             EXPECT_EQ(m.sends.at(0), (ks::MidiSend{"a", "p", "F0", true}));
         },
         On::Document},
        // pad pages
        {"[[midi.pad]]\nname = \"Drums\"\ncols = 4\ncontrols = []",
         [](const M& m) {
             EXPECT_EQ(m.pad, (std::vector{ks::PadPage{"Drums", 4, {}}}));
         }},
        {"[midi]\npad = [[\"Drums\", 4, []]]",
         [](const M& m) {
             EXPECT_EQ(m.pad, (std::vector{ks::PadPage{"Drums", 4, {}}}));
         }},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\nx = {}\n[[midi.pad.controls]]\nkind = "
         "\"knob\"\nnumber = 7\nwhat = \"ever\"\n[[midi.pad.controls]]\nkind = { encoder = {} "
         "}\nchannel = 200\nnumber = 1\n",
         [](const M& m) {
             // Unknown keys are skipped in the page as well as in a control. A
             // `[[midi.pad.controls]]` header adds to the page opened last, so both controls end
             // up in the one page; the absent label and channel become empty and 0.
             ASSERT_EQ(m.pad.size(), 1u);
             EXPECT_EQ(m.pad[0].controls,
                       (std::vector<ks::PadControl>{{ks::PadKind::Knob, "", 0, 7},
                                                    {ks::PadKind::Encoder, "", 200, 1}}));
         }},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[\"pad\", \"\", 9, 36]]",
         [](const M& m) {
             // The order in an array is kind, label, channel, number. Channel 9 and number 36
             // differ, so swapping the two would be noticed.
             EXPECT_EQ(m.pad.at(0).controls.at(0), (ks::PadControl{ks::PadKind::Pad, "", 9, 36}));
         }},
        {"[[midi.pad]]\nname = \"a\"\ncols = 1\ncontrols = [[\"pad\", \"\", 0, 36, 1]]",
         [](const M& m) {
             EXPECT_EQ(m.pad.at(0).controls.at(0), (ks::PadControl{ks::PadKind::Pad, "", 0, 36}));
         },
         On::Document},
    };
    for (const auto& row : rows)
        for (Route r : ROUTES) {
            if (!applies(row.on, r)) continue;
            auto got = read_midi(r, row.toml);
            // The text after `<<` is evaluated just when the assertion fails, so the error is not
            // touched for a successful read.
            ASSERT_TRUE(got) << row.toml << " (" << route_name(r) << "): " << got.error().message;
            // A failure inside `check` would point at the line of its function without saying
            // which route was running; the trace adds the row's text and the route to each such
            // message.
            SCOPED_TRACE(row.toml + " (" + route_name(r) + ")");
            row.check(*got);
        }
}

// ------------------------------------------------------------ the MIDI input

namespace {

// Reads a single value written in TOML. A bare value is not a TOML document, so it is put under a
// key, parsed, and taken out again before reading. Error paths therefore start inside the value:
// `channel`, or an empty path when the value itself is wrong.
std::expected<ks::MidiInput, ks::ReadError> read_input(Route r, const std::string& value) {
    auto parsed = ks::toml::parse("input = " + value);
    EXPECT_TRUE(parsed) << value;
    // Without a parsed table there is nothing to look up, so the function leaves here with an
    // error of its own. Its message matches no row, which makes a row with broken TOML fail in the
    // test of refused values as well.
    if (!parsed) return std::unexpected(ks::ReadError{"parse", {}, {}});
    return ks::deserialize<ks::MidiInput>(parsed->table()->at("input"), r);
}

// Builds an expected value. For kinds other than Port the callers pass an empty port name, which
// is what the reader leaves there.
ks::MidiInput input(ks::MidiInputSourceKind kind, std::string port, std::uint8_t channel) {
    return ks::MidiInput{{kind, std::move(port)}, channel};
}

}  // namespace

// Absent parts fall back to no source and channel 0, so `{}` and `[]` give the same value. Channel
// 200 is kept as written: as with the mappings, the number's width is what limits it.
TEST(MidiInput, ReadsSourcesAndChannels) {
    using S = ks::MidiInputSourceKind;
    struct Row {
        const char* value;
        ks::MidiInput want;
        On on = On::Both;
    };
    // In array form the source comes first and the channel second, and either may be left off at
    // the end. A third element is dropped on the Document route; the next test has the same text
    // refused on the Value route.
    const Row rows[] = {
        {"{}", input(S::None, "", 0)},
        {"{ channel = 16 }", input(S::None, "", 16)},
        {"{ channel = 200 }", input(S::None, "", 200)},
        {"{ source = { port = \"Keys 1\" }, channel = 1 }", input(S::Port, "Keys 1", 1)},
        {"{ source = { any = {} } }", input(S::Any, "", 0)},
        {"{ source = \"any\" }", input(S::Any, "", 0)},
        {"[\"sequencer\", 2]", input(S::Sequencer, "", 2)},
        {"[\"any\"]", input(S::Any, "", 0)},
        {"[]", input(S::None, "", 0)},
        {"[\"any\", 3, 9]", input(S::Any, "", 3), On::Document},
    };
    for (const auto& row : rows)
        for (Route r : ROUTES) {
            if (!applies(row.on, r)) continue;
            auto got = read_input(r, row.value);
            ASSERT_TRUE(got) << row.value << ": " << got.error().message;
            EXPECT_EQ(*got, row.want) << row.value;
        }
}

// The empty paths belong to errors about the value as a whole, such as a string where the table
// should be or an array that is too long. The other rows name the key at which reading stopped.
TEST(MidiInput, RefusesBadValues) {
    struct Row {
        const char* value;
        const char* message;
        const char* path;
        On on = On::Both;
    };
    const Row rows[] = {
        {"{ channel = 300 }", "invalid value: integer `300`, expected u8", "channel"},
        {"{ source = \"port\" }", "invalid type: unit variant, expected newtype variant", "source"},
        {"{ source = { any = 1 } }", "expected table, found integer", "source"},
        {"{ source = \"Any\" }",
         "unknown variant `Any`, expected one of `none`, `any`, `port`, `sequencer`", "source"},
        {"{ source = { port = 5 } }", "invalid type: integer `5`, expected a string", "source"},
        {"[\"any\", 3, 9]", "invalid length 3, expected fewer elements in array", "", On::Value},
        {"\"any\"", "invalid type: string \"any\", expected struct MidiInput", ""},
    };
    for (const auto& row : rows)
        for (Route r : ROUTES) {
            if (!applies(row.on, r)) continue;
            auto got = read_input(r, row.value);
            ASSERT_FALSE(got) << row.value;
            EXPECT_EQ(got.error().message, row.message) << row.value;
            EXPECT_EQ(got.error().dotted_path(), row.path) << row.value;
        }
}

TEST(MidiInput, WrittenLayout) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    using S = ks::MidiInputSourceKind;
    // Places the input inside `[rack.drum]`, where it is a nested table, and adds one plain key
    // before it. That shows the header written with its full path and the blank line that
    // separates it from the parent's own keys.
    auto text = [](const ks::MidiInput& in) {
        ks::TomlDocument doc;
        const auto rack = doc.open_table(ks::TomlDocument::ROOT, "rack");
        const auto drum = doc.open_table(rack, "drum");
        doc.key_line(drum, "on", "false");
        EXPECT_TRUE(ks::Codec<ks::MidiInput>::write(doc, drum, "input", in));
        return doc.print();
    };
    // A port source carries a name, so it becomes a sub-table and has to follow `channel`: a plain
    // key after the `[rack.drum.input.source]` header would belong to the source. The quotes
    // inside the name come out escaped.
    EXPECT_EQ(text(input(S::Port, "Keys \"1\"", 1)),
              "[rack.drum]\non = false\n\n[rack.drum.input]\nchannel = 1\n\n"
              "[rack.drum.input.source]\nport = \"Keys \\\"1\\\"\"\n");
    // A source without a payload is a plain string and can stay in its field position, ahead of
    // `channel`.
    EXPECT_EQ(text(input(S::Any, "", 0)),
              "[rack.drum]\non = false\n\n[rack.drum.input]\nsource = \"any\"\nchannel = 0\n");
    // Reads the written text back on both routes, once with a payload and twice without, and with
    // channel 255 as the upper limit.
    for (const auto& in :
         {input(S::Port, "Keys", 16), input(S::Sequencer, "", 0), input(S::None, "", 255)})
        for (Route r : ROUTES) {
            auto parsed = ks::toml::parse(text(in));
            ASSERT_TRUE(parsed);
            // Walks down the same tables that `text` opened and reads just the innermost one, as
            // the reader of a whole drum machine would have to reach it.
            auto back = ks::deserialize<ks::MidiInput>(
                parsed->table()->at("rack").table()->at("drum").table()->at("input"), r);
            ASSERT_TRUE(back) << back.error().message;
            EXPECT_EQ(*back, in);
        }
}

// -------------------------------------------------------------- the writer

TEST(MidiSection, EmptySectionWritesTheFourListsOnly) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // Empty lists are written out here, with two exceptions: an empty `pad` and an unset
    // `clock_port` leave no line behind, even when defaults are being written.
    EXPECT_EQ(midi_text({}), "[midi]\nmappings = []\ndisabled_ports = []\nouts = []\nsends = []\n");
}

// Shows which keys are dropped at their usual value: comment, enabled and lsb_first appear when
// they differ from it, while port, channel and mode are written in both entries, even `absolute`,
// which the first mapping never sets.
TEST(MidiSection, MappingLeavesOutUsualValuesAndOrdersSubTables) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::MidiSettings s;
    ks::MidiMapping m;
    m.port = "Deck";
    m.control = {ks::MidiControlKind::Cc, 7};
    // Deck 1 with a control that needs no number, written as the pair `1, "tempo"`. The 0 has no
    // place in the text.
    m.target = ks::MidiTarget::dj_deck(1, {ks::DeckCtlKind::Tempo, 0});
    m.enabled = false;
    s.mappings.push_back(m);
    ks::MidiMapping plain;
    plain.port = "Pads";
    plain.control = {ks::MidiControlKind::PitchBend, 0};
    plain.target = ks::MidiTarget::of(ks::MidiTargetKind::PlayPause);
    plain.mode = ks::ControlMode::Button;
    s.mappings.push_back(plain);
    // Plain keys come before sub-tables at each level, because in TOML a key belongs to the header
    // above it. This is why the empty lists precede the mappings and `enabled` precedes `control`,
    // and why `control = "pitch_bend"` keeps its field position while `cc = 7` needs a table of
    // its own.
    EXPECT_EQ(midi_text(s),
              "[midi]\n"
              "disabled_ports = []\n"
              "outs = []\n"
              "sends = []\n"
              "\n"
              "[[midi.mappings]]\n"
              "port = \"Deck\"\n"
              "channel = 0\n"
              "mode = \"absolute\"\n"
              "enabled = false\n"
              "\n"
              "[midi.mappings.control]\n"
              "cc = 7\n"
              "\n"
              "[midi.mappings.target]\n"
              "dj_deck = [\n"
              "    1,\n"
              "    \"tempo\",\n"
              "]\n"
              "\n"
              "[[midi.mappings]]\n"
              "port = \"Pads\"\n"
              "channel = 0\n"
              "control = \"pitch_bend\"\n"
              "target = \"play_pause\"\n"
              "mode = \"button\"\n");
}

// The full expected text for a section with values away from the defaults in all its fields. Any
// change to key order, blank lines, escapes or omitted keys shows up here, so a deliberate change
// of the layout has to be made in this text too.
TEST(MidiSection, AwaySectionGoldenText) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // In the raw string the backslashes are those of the TOML text itself: `\n` in the comment is
    // an escape the writer produced for a line break in the value. Note also what is kept at its
    // usual value: `lo`, `hi` and `on_open`, and in a pad control the empty label and channel 0. A
    // page without controls ends with `controls = []`.
    EXPECT_EQ(midi_text(ks_test::away_midi_settings()), R"([midi]
disabled_ports = [
    "Thru",
    "Midi Through Port-0",
]
clock_port = ""

[[midi.mappings]]
port = "Deck \"A\" \\ MIDI 1"
channel = 15
mode = "relative_signed"
comment = "left deck, stem 3\nsecond line"
enabled = false
lsb_first = true

[midi.mappings.control]
cc14 = 7

[midi.mappings.target]
dj_deck = [
    1,
    { stem_mute = 2 },
]

[[midi.mappings]]
port = "Pads"
channel = 0
control = "pitch_bend"
target = "play_pause"
mode = "button"

[[midi.mappings]]
port = "Pads"
channel = 9
mode = "button"

[midi.mappings.control]
note = 36

[midi.mappings.target.rack]
step = [
    3,
    14,
]

[[midi.mappings]]
port = "Keys"
channel = 1
mode = "relative_twos"

[midi.mappings.control]
nrpn = 16000

[midi.mappings.target.rack]
notes = [
    "synth",
    { preset = 4 },
]

[[midi.mappings]]
port = "Keys"
channel = 1
mode = "absolute"

[midi.mappings.control]
cc = 21

[midi.mappings.target]
param = [
    { input = 2 },
    0,
    300,
]

[[midi.mappings]]
port = "Keys"
channel = 2
mode = "relative_offset"

[midi.mappings.control]
cc = 22

[midi.mappings.target.roll]
snap = 4

[[midi.mappings]]
port = "Keys"
channel = 2
mode = "relative_twos"

[midi.mappings.control]
cc = 23

[midi.mappings.target]
loop_nudge = [
    0,
    -1,
]

[[midi.outs]]
port = "Lights"
channel = 3
lo = 10
hi = 100
invert = true
comment = "meter"
enabled = false

[midi.outs.message]
nrpn = 300

[midi.outs.source]
dj_level = 1

[[midi.outs]]
port = "Lights"
channel = 3
message = "pitch_bend"
source = "beat"
lo = 0
hi = 127

[[midi.outs]]
port = "Lights"
channel = 3
lo = 0
hi = 127

[midi.outs.message]
note = 60

[midi.outs.source]
target = "play_pause"

[[midi.outs]]
port = "Lights"
channel = 3
lo = 0
hi = 127

[midi.outs.message]
cc = 16

[midi.outs.source.target.rack]
pattern = 2

[[midi.outs]]
port = "Lights"
channel = 3
lo = 0
hi = 127

[midi.outs.message]
sys_ex = "F0 00 20 {text} F7"

[midi.outs.source.text]
dj_bpm = 2

[[midi.outs]]
port = "Lights"
channel = 3
lo = 0
hi = 127

[midi.outs.message]
cc14 = 5

[midi.outs.source]
text = "artist"

[[midi.sends]]
name = "Init"
port = "Lights"
hex = "F0 7E 7F 06 01 F7"
on_open = true

[[midi.sends]]
name = "Hello"
port = "Lights"
hex = "90 3C 7F"
on_open = false

[[midi.pad]]
name = "Drums"
cols = 3

[[midi.pad.controls]]
kind = "pad"
label = "Kick"
channel = 9
number = 36

[[midi.pad.controls]]
kind = "encoder"
label = ""
channel = 0
number = 127

[[midi.pad.controls]]
kind = "fader"
label = "Müller"
channel = 255
number = 7

[[midi.pad]]
name = ""
cols = 0
controls = []
)");
}

TEST(MidiSection, AwaySectionRoundTripsByteIdenticalOnBothRoutes) {
    const ks::MidiSettings away = ks_test::away_midi_settings();
    // These six checks guard the test's own data. If a field held its default, a writer that
    // forgot it and a reader that filled it in would still agree, and the round trip below would
    // prove nothing for that field.
    EXPECT_NE(away.mappings, ks::MidiSettings{}.mappings);
    EXPECT_NE(away.disabled_ports, ks::MidiSettings{}.disabled_ports);
    EXPECT_NE(away.outs, ks::MidiSettings{}.outs);
    EXPECT_NE(away.sends, ks::MidiSettings{}.sends);
    EXPECT_NE(away.pad, ks::MidiSettings{}.pad);
    EXPECT_NE(away.clock_port, ks::MidiSettings{}.clock_port);
    const std::string first = midi_text(away);
    for (Route r : ROUTES) {
        auto back = read_midi(r, first);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, away);
        // Equal values are not enough: writing the value read back must also give the same bytes,
        // so saving a loaded file again leaves this section unchanged.
        EXPECT_EQ(midi_text(*back), first);
    }
    // The same through the whole settings file.
    ks::Settings s;
    // The other sections stay at their defaults. This checks that the section is hooked up in the
    // writer and the reader of the whole settings, beyond its own codec.
    s.midi = away;
    auto whole = ks::serialize_settings(s);
    ASSERT_TRUE(whole);
    auto parsed = ks::toml::parse(*whole);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize_value(*parsed);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->midi, away);
}

namespace {


}  // namespace

// Reading our text with our own reader could hide a mistake shared by both sides. A second,
// independent TOML parser has to accept the text and find the same values in it.
TEST(MidiSection, PythonTomllibReadsTheWrittenSectionToTheSameValues) {
    const std::string text = midi_text(ks_test::away_midi_settings());
    const auto theirs = ks_test::tomllib_json(text);
    ASSERT_TRUE(theirs.ok) << theirs.output;
    // Both sides are turned into JSON before comparing, which gives the two parsers' results a
    // common form.
    EXPECT_EQ(theirs.value, ks_test::our_toml_json(text));
    // Our reader turns that same value tree into the same settings.
    auto back = read_midi(Route::Value, text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ks_test::away_midi_settings());
}

// ------------------------------------------------------ seeded round trip

namespace {

// Picks one piece, without joining several. The pieces are those that tend to break quoting:
// empty, quotes, a backslash, a tab, a line break and letters outside ASCII.
std::string random_text(std::mt19937& rng) {
    static const std::string pieces[] = {"",      "a",   "Port 1", "\"q\"",       "back\\slash",
                                         "tab\t", "ünï", "'",      "line\nbreak", "F0 {text} F7"};
    // The distribution includes its upper bound, hence the size minus one: with ten pieces the
    // index runs from 0 to 9.
    return pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
}

}  // namespace

// Writes a large generated section and reads it back on both routes. The generator must give a
// value just to the fields its kind writes out; a number set on a kind without a payload would be
// lost in the text and the comparison would fail.
TEST(MidiSection, SeededRandomMappingsRoundTrip) {
    // The fixed seed makes a failure repeatable. The standard fixes the numbers of this engine but
    // not how the distributions use them, so the generated values may differ between standard
    // libraries.
    std::mt19937 rng(17);
    auto u8 = [&] {
        // Draws an int and narrows it, because the standard does not allow 8-bit types for this
        // distribution. The bounds keep the cast exact.
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    };
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    ks::MidiSettings s;
    for (int i = 0; i < 300; ++i) {
        ks::MidiMapping m;
        m.port = random_text(rng);
        m.channel = u8();
        // The divisor is the number of kinds, which are assumed to count up from 0. A kind added
        // to the end is not drawn until the divisor grows; the same holds for the other casts from
        // a remainder below.
        m.control.kind = static_cast<ks::MidiControlKind>(u8() % 5);
        // An NRPN number is 16 bits wide, so the factor reaches past one byte: at most 255 * 200 =
        // 51000, still below 65536. Pitch bend has no number in the text, so it keeps 0 to compare
        // equal afterwards.
        if (m.control.kind == ks::MidiControlKind::Nrpn)
            m.control.number = static_cast<std::uint16_t>(u8() * 200);
        else if (m.control.kind != ks::MidiControlKind::PitchBend)
            m.control.number = u8();
        m.target = ks_test::random_target(rng);
        m.mode = static_cast<ks::ControlMode>(u8() % 5);
        m.comment = random_text(rng);
        m.enabled = coin();
        m.lsb_first = coin();
        s.mappings.push_back(m);
    }
    for (int i = 0; i < 200; ++i) {
        ks::MidiOutMapping o;
        o.port = random_text(rng);
        o.channel = u8();
        o.message.kind = static_cast<ks::OutMessageKind>(u8() % 6);
        // Gives each kind the one payload it writes: text for SysEx, a 16-bit number of at most
        // 255 * 250 = 63750 for NRPN, nothing for pitch bend and a byte for the rest.
        if (o.message.kind == ks::OutMessageKind::SysEx)
            o.message.sysex = random_text(rng);
        else if (o.message.kind == ks::OutMessageKind::Nrpn)
            o.message.number = static_cast<std::uint16_t>(u8() * 250);
        else if (o.message.kind != ks::OutMessageKind::PitchBend)
            o.message.number = u8();
        o.source.kind = static_cast<ks::OutSourceKind>(u8() % 11);
        using SK = ks::OutSourceKind;
        // Relies on the order of the enum. The kinds from DjBeat on take an index, but the Text
        // kind is caught by the branch before, as its payload is a text kind instead. Kinds before
        // DjBeat, other than Target, carry nothing and are left alone.
        if (o.source.kind == SK::Target) {
            o.source.target = ks_test::random_target(rng);
        } else if (o.source.kind == SK::Text) {
            o.source.text.kind = static_cast<ks::OutTextKind>(u8() % 9);
            // Again by enum order: the text kinds from DjTitle on belong to a deck and write its
            // number, the earlier ones are plain strings and must keep deck 0.
            if (o.source.text.kind >= ks::OutTextKind::DjTitle) o.source.text.deck = u8();
        } else if (o.source.kind >= SK::DjBeat) {
            o.source.index = u8();
        }
        // The two ends are drawn independently, so `lo` may well be above `hi`. Such a range has
        // to come back as it was, neither swapped nor refused.
        o.lo = u8();
        o.hi = u8();
        o.invert = coin();
        o.comment = random_text(rng);
        o.enabled = coin();
        s.outs.push_back(o);
    }
    for (int i = 0; i < 50; ++i) {
        // The elements of a braced list are evaluated from left to right, so the draws happen in a
        // fixed order and the seed gives the same entry each time.
        s.sends.push_back({random_text(rng), random_text(rng), random_text(rng), coin()});
        ks::PadPage page{random_text(rng), u8(), {}};
        // The count is drawn once, before the loop, and gives 0 to 3 controls. Pages without
        // controls are wanted too, since they are written as `controls = []` instead of as tables.
        for (int c = u8() % 4; c > 0; --c)
            page.controls.push_back(
                {static_cast<ks::PadKind>(u8() % 4), random_text(rng), u8(), u8()});
        s.pad.push_back(page);
        // Fifty draws from ten pieces must repeat some names, so this also checks that the list
        // keeps duplicates and its order.
        s.disabled_ports.push_back(random_text(rng));
    }
    const std::string first = midi_text(s);
    for (Route r : ROUTES) {
        auto back = read_midi(r, first);
        ASSERT_TRUE(back) << back.error().display();
        // The sizes must agree before the loop below indexes both lists with the same counter.
        ASSERT_EQ(back->mappings.size(), s.mappings.size());
        // Compares entry by entry first, so that a failure names the position of the first bad
        // mapping instead of printing two whole sections.
        for (std::size_t i = 0; i < s.mappings.size(); ++i)
            ASSERT_EQ(back->mappings[i], s.mappings[i]) << i;
        for (std::size_t i = 0; i < s.outs.size(); ++i) ASSERT_EQ(back->outs[i], s.outs[i]) << i;
        // Covers what the loops do not look at: the sends, the pad pages and the disabled ports.
        EXPECT_EQ(*back, s);
        EXPECT_EQ(midi_text(*back), first);
    }
}

// ------------------------------------------------------------- in the file

TEST(MidiSection, SaveAndLoadKeepEveryField) {
    // The file lives in a temporary directory made for this test, away from any real settings.
    ks_test::TempDir dir("ks-midi-save");
    ks::Settings s;
    s.midi = ks_test::away_midi_settings();
    const auto file = dir.path() / "settings.toml";
    // Loading makes sense just after a successful save, so a failure ends the test here.
    ASSERT_TRUE(ks::save(s, file));
    const ks::LoadResult r = ks::load(file);
    // A load that went well leaves no message. The message is printed when the check fails, which
    // is when it is set, so it is not read while empty.
    EXPECT_FALSE(r.message) << *r.message;
    EXPECT_EQ(r.settings.midi, s.midi);
}

// Shows how one unreadable entry is handled: the plain read refuses the whole file, and after
// cutting, the rest of it can be used.
TEST(MidiSection, ABadMappingIsCutAndTheOthersAreKept) {
    // The bad entry stands between two good ones, so keeping just the part before the error would
    // not pass. What makes it unreadable is the capital letters in `Play_Pause`; the output
    // mapping comes after it in the file.
    const std::string text = "[[midi.mappings]]\n" + MAPPING +
                             "[[midi.mappings]]\nport = \"bad\"\nchannel = 0\ncontrol = { cc = 1 "
                             "}\ntarget = \"Play_Pause\"\nmode = \"button\"\n"
                             "[[midi.mappings]]\n" +
                             MAPPING + "[[midi.outs]]\n" + OUT;
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed);
    auto whole = ks::deserialize_value(*parsed);
    ASSERT_FALSE(whole);
    // The path names the key but not which entry of the list it is in, so finding the entry to
    // drop takes more than this path.
    EXPECT_EQ(whole.error().dotted_path(), "midi.mappings.target");
    // Works on the parsed tree and returns a tree, not settings, which is why it goes through the
    // normal read once more below.
    auto kept = ks::cut_readable(*parsed);
    ASSERT_TRUE(kept);
    auto back = ks::deserialize_value(*kept);
    ASSERT_TRUE(back) << back.error().message;
    // Just the one entry is gone. Dropping its `target` alone would not have helped, as that key
    // is required, and dropping the whole list would have lost the two good mappings.
    EXPECT_EQ(back->midi.mappings, (std::vector{base_mapping(), base_mapping()}));
    // The list next to the damaged one comes through unchanged.
    EXPECT_EQ(back->midi.outs, std::vector{base_out()});
}
