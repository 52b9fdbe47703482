// MIDI-learn targets in the settings file: every name and shape read on both
// routes, the exact errors, the two written forms, and a seeded round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "core/settings/midi_random.hpp"
#include "core/settings/sections/sections.hpp"

namespace ks = ks_core::settings;
using ks::MidiTarget;
using ks::Route;
using K = ks::MidiTargetKind;

namespace {

const Route ROUTES[] = {Route::Value, Route::Document};
const char* route_name(Route r) {
    return r == Route::Value ? "value" : "document";
}

// Reads the value of `t` in the one-line document "t = <text>".
std::expected<MidiTarget, ks::ReadError> read_target(const std::string& text, Route r) {
    // The text may span lines, as one_line() gives by default: TOML allows line breaks within an
    // array, even inside an inline table.
    auto parsed = ks::toml::parse("t = " + text);
    // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this one
    // has a result. The "parse" error that follows lets the caller fail as well.
    EXPECT_TRUE(parsed) << text;
    if (!parsed) return std::unexpected(ks::ReadError{"parse", {}, {}});
    MidiTarget t;
    // The codec fills `t` in place and returns success or an error, so `t` is handed on only after
    // the check.
    auto res = ks::Codec<MidiTarget>::read(parsed->table()->at("t"), r, t);
    if (!res) return std::unexpected(res.error());
    return t;
}

// The table form of `t` under the key `target` of a [[midi.mappings]] entry.
std::string table_form(const MidiTarget& t) {
    // Builds a small document with the nesting of the settings file. A plain name comes out as
    // `target = "play_pause"` in the entry, while a target with data opens a
    // [midi.mappings.target] header, or one level deeper for a control such as { pattern = 3 }.
    ks::TomlDocument doc;
    const auto midi = doc.open_table(ks::TomlDocument::ROOT, "midi");
    const auto entry = doc.open_array_entry(midi, "mappings");
    auto res = ks::Codec<MidiTarget>::write(doc, entry, "target", t);
    EXPECT_TRUE(res);
    return doc.print();
}

// `multi_line` sets how an array inside the braces is laid out: for dj_deck(1, {}), true puts the
// 1, the "play" and the closing bracket on lines of their own, and false gives `{ dj_deck = [1,
// "play"] }`. A failed write is recorded as a test failure and gives an empty text.
std::string one_line(const MidiTarget& t, bool multi_line = true) {
    auto text = ks::Codec<MidiTarget>::inline_text(t, multi_line);
    EXPECT_TRUE(text);
    return text.value_or("");
}

// Reads the target back from the table form on route `r`.
std::expected<MidiTarget, ks::ReadError> read_table_form(const std::string& text, Route r) {
    auto parsed = ks::toml::parse(text);
    EXPECT_TRUE(parsed) << text;
    if (!parsed) return std::unexpected(ks::ReadError{"parse", {}, {}});
    // Takes the one entry that table_form() writes. `entry` refers into `parsed`, which has to
    // outlive the read.
    const auto& entry = parsed->table()->at("midi").table()->at("mappings").array()->at(0);
    MidiTarget t;
    auto res = ks::Codec<MidiTarget>::read(entry.table()->at("target"), r, t);
    if (!res) return std::unexpected(res.error());
    return t;
}

// One target of each of the 82 kinds, every datum away from zero.
std::vector<MidiTarget> one_of_each() {
    std::vector<MidiTarget> out;
    // Walks the kinds by number, so a target's position in the result equals its kind's number.
    // Several values sit at the limits of their types and the others away from 0, so that a
    // dropped or narrowed number shows up as a difference.
    for (std::size_t i = 0; i < ks::MIDI_TARGET_COUNT; ++i) {
        const auto k = static_cast<K>(i);
        MidiTarget t = MidiTarget::of(k);
        switch (k) {
            case K::StemVolume:
            case K::FxSlot:
            case K::Tab:
            case K::StemMute:
            case K::StemSolo:
            case K::Send:
                // The kind's own number serves as the datum, so it differs between these six
                // kinds.
                t.index = static_cast<std::uint8_t>(i);
                break;
            case K::BeatLoop:
                t = MidiTarget::beat_loop(65535);
                break;
            case K::TimeLoop:
                // 500 does not fit in eight bits: cut to a byte it would come back as 244.
                t = MidiTarget::time_loop(500);
                break;
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                // The lowest int8_t; a mix-up with an unsigned byte would read it as 128.
                t = MidiTarget::with_direction(k, -128);
                break;
            case K::LoopNudge:
                t = MidiTarget::loop_nudge(255, 127);
                break;
            case K::DjDeck:
                t = MidiTarget::dj_deck(3, {ks::DeckCtlKind::StemVolume, 5});
                break;
            case K::DjChannel:
                t = MidiTarget::dj_channel(2, {ks::ChannelCtlKind::Side, 2});
                break;
            case K::DjFx:
                t = MidiTarget::dj_fx(1, {ks::FxCtlKind::Insert, 4});
                break;
            case K::DjClock:
                t = MidiTarget::dj_clock(ks::ClockCtl::BendUp);
                break;
            case K::Strip:
                t = MidiTarget::strip(7, {ks::StripCtlKind::Eq, 2});
                break;
            case K::Lane:
                t = MidiTarget::lane(6, ks::LaneCtl::Solo);
                break;
            case K::Rack:
                // The two zeros are `value` and `step`, unused by Notes; its number sits in the
                // nested note control, here Page with 3.
                t = MidiTarget::rack({ks::RackCtlKind::Notes,
                                      0,
                                      0,
                                      ks::NoteMachineKey::Seq,
                                      {ks::NoteCtlKind::Page, 3}});
                break;
            case K::EqBand:
                t = MidiTarget::eq_band(7, ks::EqBandCtl::Q);
                break;
            case K::FxBypass:
                t = MidiTarget::fx_bypass({ks::LanePartKind::DjUnit, 3}, 9);
                break;
            case K::Param:
                // 300 is beyond a byte, like the 500 above, and 2 and 1 are distinct so that
                // swapped positions show.
                t = MidiTarget::param({ks::LanePartKind::Part, 2}, 1, 300);
                break;
            case K::ParamPress:
                // Looper has no number of its own, so its index stays 0.
                t = MidiTarget::param_press({ks::LanePartKind::Looper, 0}, 4, 65535);
                break;
            case K::Roll:
                t = MidiTarget::roll({ks::RollCtlKind::Snap, 4});
                break;
            // The kinds without data stay as MidiTarget::of() made them.
            default:
                break;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace

// Checks has_data() against the writer: a text that opens with a brace carries data, a quoted name
// does not. The count then guards against both being wrong in the same way for a kind.
TEST(MidiTarget, HasDataHoldsForExactlyTheTwentyFourWithData) {
    std::size_t with_data = 0;
    for (const MidiTarget& t : one_of_each()) {
        const bool data = ks::has_data(t.kind);
        with_data += data;
        // A target with data is never written as a plain name.
        EXPECT_EQ(one_line(t).front() == '{', data) << one_line(t);
    }
    EXPECT_EQ(with_data, 24u);
    // Three kinds pinned by name, since a total of 24 could also come from two errors that cancel
    // out.
    EXPECT_FALSE(ks::has_data(K::DjCrossfader));
    EXPECT_FALSE(ks::has_data(K::DjMasterLevel));
    EXPECT_FALSE(ks::has_data(K::Snap));
}

// Writes a target, reads it back on both routes and compares the records, so the writer and the
// two readers are tested against one another. The exact text is pinned by WrittenTextsAreExact.
TEST(MidiTarget, AllEightyTwoRoundTripThroughBothWrittenForms) {
    for (const MidiTarget& t : one_of_each()) {
        const std::string line = one_line(t);
        for (Route r : ROUTES) {
            auto a = read_target(line, r);
            // gtest evaluates the streamed message on failure alone, which is why error() may
            // stand there.
            ASSERT_TRUE(a) << line << ": " << a.error().message;
            EXPECT_EQ(*a, t) << line;
            // Without data the target is the same quoted string in either form, which the read
            // above has covered. The skip ends this turn of the route loop and not the single-line
            // check after it.
            if (!ks::has_data(t.kind)) continue;
            const std::string table = table_form(t);
            auto b = read_table_form(table, r);
            ASSERT_TRUE(b) << table << ": " << b.error().message;
            EXPECT_EQ(*b, t) << table;
        }
        // Single-line layout reads back the same.
        auto c = read_target(one_line(t, false), Route::Value);
        ASSERT_TRUE(c);
        EXPECT_EQ(*c, t);
    }
}

// Takes the control enums through their whole numeric range with the datum left at 0, so a name
// missing from or misspelt in just the reader or the writer is caught. The bounds are literals: a
// control added to an enum needs its bound raised here and in random_target(), and the sum below
// changed with it.
TEST(MidiTarget, EveryNestedControlNameRoundTrips) {
    std::vector<MidiTarget> targets;
    for (std::uint8_t i = 0; i < 31; ++i)
        targets.push_back(MidiTarget::dj_deck(0, {static_cast<ks::DeckCtlKind>(i), 0}));
    for (std::uint8_t i = 0; i < 16; ++i)
        targets.push_back(MidiTarget::dj_channel(1, {static_cast<ks::ChannelCtlKind>(i), 0}));
    for (std::uint8_t i = 0; i < 6; ++i)
        targets.push_back(MidiTarget::dj_fx(2, {static_cast<ks::FxCtlKind>(i), 0}));
    for (std::uint8_t i = 0; i < 8; ++i)
        targets.push_back(MidiTarget::dj_clock(static_cast<ks::ClockCtl>(i)));
    for (std::uint8_t i = 0; i < 9; ++i)
        targets.push_back(MidiTarget::strip(3, {static_cast<ks::StripCtlKind>(i), 0}));
    for (std::uint8_t i = 0; i < 3; ++i)
        targets.push_back(MidiTarget::lane(4, static_cast<ks::LaneCtl>(i)));
    for (std::uint8_t i = 0; i < 4; ++i)
        targets.push_back(MidiTarget::eq_band(5, static_cast<ks::EqBandCtl>(i)));
    // LanePart is tested through fx_bypass; param and param_press take the same record.
    for (std::uint8_t i = 0; i < 9; ++i)
        targets.push_back(MidiTarget::fx_bypass({static_cast<ks::LanePartKind>(i), 0}, 1));
    for (std::uint8_t i = 0; i < 14; ++i)
        targets.push_back(MidiTarget::roll({static_cast<ks::RollCtlKind>(i), 0}));
    for (std::uint8_t i = 0; i < 64; ++i) {
        // Step and Notes are in this range too, with zeros and the default note control.
        ks::RackCtl c{static_cast<ks::RackCtlKind>(i), 0, 0, ks::NoteMachineKey::Bass, {}};
        targets.push_back(MidiTarget::rack(c));
    }
    // The note controls sit one level deeper and are crossed with the machines: 3 x 22 = 66
    // targets.
    for (std::uint8_t m = 0; m < 3; ++m)
        for (std::uint8_t i = 0; i < 22; ++i)
            targets.push_back(MidiTarget::rack({ks::RackCtlKind::Notes,
                                                0,
                                                0,
                                                static_cast<ks::NoteMachineKey>(m),
                                                {static_cast<ks::NoteCtlKind>(i), 0}}));
    // The terms follow the loops above, 230 in total. A bound changed in one place alone fails
    // here.
    EXPECT_EQ(targets.size(), 31u + 16 + 6 + 8 + 9 + 3 + 4 + 9 + 14 + 64 + 66);
    for (const MidiTarget& t : targets) {
        const std::string line = one_line(t);
        const std::string table = table_form(t);
        for (Route r : ROUTES) {
            auto a = read_target(line, r);
            ASSERT_TRUE(a) << line << ": " << a.error().message;
            EXPECT_EQ(*a, t) << line;
            // No has_data() check is needed before the table form: the ten kinds used here carry
            // data.
            auto b = read_table_form(table, r);
            ASSERT_TRUE(b) << table << ": " << b.error().message;
            EXPECT_EQ(*b, t) << table;
        }
    }
}

// ---------------------------------------------------------------- reading

struct ReadRow {
    const char* text;  // the value of `t`
    MidiTarget want;
};

TEST(MidiTarget, ReadsEveryAcceptedForm) {
    using ks::RackCtlKind;
    // Hand-written texts, some in forms the writer does not produce. A control without a number
    // can be a name, or a table with that name over an empty table or array: "run", { run = {} }
    // and { run = [] } read alike. A tuple may also be a table keyed "0", "1" and so on. Numbers
    // are held to the range of their type and no further, so deck 9 and insert 9 are accepted.
    // Empty braces in an expected value stand for the default control, such as `play` for a deck
    // and `gain` for a channel.
    const ReadRow rows[] = {
        {"\"play_pause\"", MidiTarget::of(K::PlayPause)},
        {"{ loop_in = {} }", MidiTarget::of(K::LoopIn)},
        {"{ loop_in = [] }", MidiTarget::of(K::LoopIn)},
        {"{ beat_loop = 8 }", MidiTarget::beat_loop(8)},
        {"{ beat_loop = 1 }", MidiTarget::beat_loop(1)},
        {"{ time_loop = 500 }", MidiTarget::time_loop(500)},
        {"{ loop_move = -1 }", MidiTarget::with_direction(K::LoopMove, -1)},
        {"{ beat_jump = -1 }", MidiTarget::with_direction(K::BeatJump, -1)},
        {"{ loop_nudge = [1, -128] }", MidiTarget::loop_nudge(1, -128)},
        {"{ loop_nudge = [0, -1] }", MidiTarget::loop_nudge(0, -1)},
        {"{ dj_deck = [0, \"play\"] }", MidiTarget::dj_deck(0, {ks::DeckCtlKind::Play, 0})},
        {"{ dj_deck = [0, { play = {} }] }", MidiTarget::dj_deck(0, {})},
        {"{ dj_deck = [0, { play = [] }] }", MidiTarget::dj_deck(0, {})},
        {"{ dj_deck = { \"0\" = 0, \"1\" = \"play\" } }", MidiTarget::dj_deck(0, {})},
        {"{ dj_deck = [9, \"play\"] }", MidiTarget::dj_deck(9, {})},
        {"{ dj_deck = [1, { stem_mute = 2 }] }",
         MidiTarget::dj_deck(1, {ks::DeckCtlKind::StemMute, 2})},
        {"{ dj_channel = [0, \"gain\"] }", MidiTarget::dj_channel(0, {})},
        {"{ dj_channel = [2, { eq = 0 }] }",
         MidiTarget::dj_channel(2, {ks::ChannelCtlKind::Eq, 0})},
        {"{ dj_channel = [0, { eq = 1 }] }",
         MidiTarget::dj_channel(0, {ks::ChannelCtlKind::Eq, 1})},
        {"{ dj_channel = [255, { send = 255 }] }",
         MidiTarget::dj_channel(255, {ks::ChannelCtlKind::Send, 255})},
        {"{ dj_fx = [1, { knob = 0 }] }", MidiTarget::dj_fx(1, {ks::FxCtlKind::Knob, 0})},
        {"{ dj_fx = [0, { insert = 4 }] }", MidiTarget::dj_fx(0, {ks::FxCtlKind::Insert, 4})},
        {"{ dj_fx = [0, { insert = 9 }] }", MidiTarget::dj_fx(0, {ks::FxCtlKind::Insert, 9})},
        {"{ dj_fx = [0, { insert = 0 }] }", MidiTarget::dj_fx(0, {ks::FxCtlKind::Insert, 0})},
        {"{ dj_fx = [0, \"send\"] }", MidiTarget::dj_fx(0, {ks::FxCtlKind::Send, 0})},
        {"{ strip = [4, \"fader\"] }", MidiTarget::strip(4, {ks::StripCtlKind::Fader, 0})},
        {"{ dj_clock = \"ext\" }", MidiTarget::dj_clock(ks::ClockCtl::Ext)},
        {"{ dj_clock = { ext = {} } }", MidiTarget::dj_clock(ks::ClockCtl::Ext)},
        {"{ lane = [2, \"solo\"] }", MidiTarget::lane(2, ks::LaneCtl::Solo)},
        {"{ eq_band = [7, { q = {} }] }", MidiTarget::eq_band(7, ks::EqBandCtl::Q)},
        {"{ fx_bypass = [\"master\", 3] }", MidiTarget::fx_bypass({}, 3)},
        {"{ fx_bypass = [{ dj_unit = 1 }, 0] }",
         MidiTarget::fx_bypass({ks::LanePartKind::DjUnit, 1}, 0)},
        {"{ param = [{ input = 2 }, 0, 300] }",
         MidiTarget::param({ks::LanePartKind::Input, 2}, 0, 300)},
        {"{ param = [\"rack\", 0, 65535] }",
         MidiTarget::param({ks::LanePartKind::Rack, 0}, 0, 65535)},
        {"{ roll = { snap = 4 } }", MidiTarget::roll({ks::RollCtlKind::Snap, 4})},
        {"{ roll = \"snap_next\" }", MidiTarget::roll({ks::RollCtlKind::SnapNext, 0})},
        {"{ rack = \"run\" }", MidiTarget::rack({RackCtlKind::Run})},
        {"{ rack = { run = {} } }", MidiTarget::rack({RackCtlKind::Run})},
        {"{ rack = { run = [] } }", MidiTarget::rack({RackCtlKind::Run})},
        {"{ rack = { pattern = 255 } }", MidiTarget::rack({RackCtlKind::Pattern, 255})},
        {"{ rack = { launch_on = 7 } }", MidiTarget::rack({RackCtlKind::LaunchOn, 7})},
        {"{ rack = { pad = 200 } }", MidiTarget::rack({RackCtlKind::Pad, 200})},
        {"{ rack = { step = [1, 2] } }", MidiTarget::rack({RackCtlKind::Step, 1, 2})},
        {"{ rack = { step = { \"0\" = 1, \"1\" = 2 } } }",
         MidiTarget::rack({RackCtlKind::Step, 1, 2})},
        {"{ rack = { notes = [\"bass\", \"on\"] } }",
         MidiTarget::rack({RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Bass, {}})},
        {"{ rack = { notes = [{ seq = {} }, { knob = 3 }] } }",
         MidiTarget::rack(
             {RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Seq, {ks::NoteCtlKind::Knob, 3}})},
        {"{ rack = { notes = [\"synth\", { knob = 3 }] } }",
         MidiTarget::rack(
             {RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Synth, {ks::NoteCtlKind::Knob, 3}})},
        {"{ send = 255 }", MidiTarget::of(K::Send, 255)},
    };
    // The accepted forms give the same record on both routes, so one expected value serves.
    for (const auto& row : rows)
        for (Route r : ROUTES) {
            auto got = read_target(row.text, r);
            ASSERT_TRUE(got) << row.text << " (" << route_name(r) << "): " << got.error().message;
            EXPECT_EQ(*got, row.want) << row.text << " (" << route_name(r) << ")";
        }
}

// A row with a null `value_message` is one whose message lists too many names to spell out; the
// test compares its beginning instead.
struct ErrorRow {
    const char* text;
    const char* value_message;     // on the value route
    const char* document_message;  // on the document route; null when the same
};

TEST(MidiTarget, RefusesEveryMalformedFormWithItsMessage) {
    // The messages tell the shape that a name calls for: a bare "beat_loop" lacks its one number
    // (newtype), a bare "dj_deck" its list (tuple). Limits are tried just past the edge, such as
    // 65536 for uint16_t, 256 and -1 for uint8_t and 128 for int8_t. A float is refused even when
    // it is whole, like 1.0. The routes differ in their message for a value that is neither string
    // nor table where a name is wanted.
    const ErrorRow rows[] = {
        // names
        {"\"dj_deck\"", "invalid type: unit variant, expected tuple variant", nullptr},
        {"\"beat_loop\"", "invalid type: unit variant, expected newtype variant", nullptr},
        {"{ play_pause = 1 }", "expected table, found integer", nullptr},
        {"{ loop_in = true }", "expected table, found boolean", nullptr},
        {"{ loop_in = { a = 1 } }", "expected empty table", nullptr},
        {"{ loop_in = [1] }", "expected empty array", nullptr},
        {"{}", "wanted exactly 1 element, found 0 elements", nullptr},
        {"{ cue = {}, loop = {} }", "wanted exactly 1 element, more than 1 element", nullptr},
        {"5", "invalid type: unit variant, expected string only", "wanted string or table"},
        {"[\"cue\"]", "invalid type: unit variant, expected string only", "wanted string or table"},
        // numbers
        {"{ beat_loop = 70000 }", "invalid value: integer `70000`, expected u16", nullptr},
        {"{ beat_jump = 200 }", "invalid value: integer `200`, expected i8", nullptr},
        {"{ beat_jump = 1.5 }", "invalid type: floating point `1.5`, expected i8", nullptr},
        {"{ loop_nudge = [1, 128] }", "invalid value: integer `128`, expected i8", nullptr},
        {"{ param = [\"rack\", 0, 65536] }", "invalid value: integer `65536`, expected u16",
         nullptr},
        {"{ send = \"1\" }", "invalid type: string \"1\", expected u8", nullptr},
        // tuples
        {"{ loop_nudge = [0] }", "expected tuple with length 2", nullptr},
        {"{ dj_deck = [0] }", "expected tuple with length 2", nullptr},
        {"{ dj_deck = [0, \"play\", 1] }", "expected tuple with length 2", nullptr},
        {"{ param = [\"master\", 0] }", "expected tuple with length 3", nullptr},
        {"{ dj_deck = \"sync\" }", "expected table, found string", nullptr},
        {"{ dj_deck = { \"0\" = 0, \"2\" = \"play\" } }", "expected table key `1`, but was `2`",
         nullptr},
        {"{ dj_deck = { \"0\" = 0 } }", "expected tuple with length 2", nullptr},
        {"{ dj_deck = [256, \"play\"] }", "invalid value: integer `256`, expected u8", nullptr},
        {"{ dj_deck = [-1, \"play\"] }", "invalid value: integer `-1`, expected u8", nullptr},
        {"{ dj_deck = [0.0, \"play\"] }", "invalid type: floating point `0.0`, expected u8",
         nullptr},
        // the number is read before the control is looked at
        {"{ dj_channel = [256, \"nothing\"] }", "invalid value: integer `256`, expected u8",
         nullptr},
        // nested controls
        {"{ dj_deck = [0, { play = 1 }] }", "expected table, found integer", nullptr},
        {"{ dj_deck = [1, \"stem_mute\"] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ dj_deck = [1, { stem_mute = 256 }] }", "invalid value: integer `256`, expected u8",
         nullptr},
        {"{ dj_deck = [1, { stem_mute = -1 }] }", "invalid value: integer `-1`, expected u8",
         nullptr},
        {"{ dj_deck = [0, 5] }", "invalid type: unit variant, expected string only",
         "wanted string or table"},
        {"{ dj_deck = [0, {}] }", "wanted exactly 1 element, found 0 elements", nullptr},
        {"{ dj_deck = [0, { play = {}, cue = {} }] }",
         "wanted exactly 1 element, more than 1 element", nullptr},
        {"{ dj_channel = [0, \"eq\"] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ dj_channel = [0, { eq = {}, kill = {} }] }",
         "wanted exactly 1 element, more than 1 element", nullptr},
        {"{ dj_fx = [0, \"knob\"] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ dj_fx = [0, \"insert\"] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ strip = [0, \"eq\"] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ strip = [0, \"kill\"] }",
         "unknown variant `kill`, expected one of `on`, `gain`, `low_cut`, `eq`, `pan`, "
         "`fader`, `mute`, `cue`, `air_only`",
         nullptr},
        {"{ dj_clock = \"EXT\" }",
         "unknown variant `EXT`, expected one of `auto`, `main`, `bpm_down`, `bpm_up`, `bpm`, "
         "`ext`, `bend_down`, `bend_up`",
         nullptr},
        {"{ dj_clock = { ext = 1 } }", "expected table, found integer", nullptr},
        {"{ lane = [0, { solo = 2 }] }", "expected table, found integer", nullptr},
        {"{ lane = [\"master\", \"solo\"] }", "invalid type: string \"master\", expected u8",
         nullptr},
        {"{ fx_bypass = [\"input\", 3] }", "invalid type: unit variant, expected newtype variant",
         nullptr},
        {"{ roll = \"snap\" }", "invalid type: unit variant, expected newtype variant", nullptr},
        // rack controls
        {"{ rack = \"pattern\" }", "invalid type: unit variant, expected newtype variant", nullptr},
        {"{ rack = \"step\" }", "invalid type: unit variant, expected tuple variant", nullptr},
        {"{ rack = \"notes\" }", "invalid type: unit variant, expected tuple variant", nullptr},
        {"{ rack = { run = 1 } }", "expected table, found integer", nullptr},
        {"{ rack = { pattern = 256 } }", "invalid value: integer `256`, expected u8", nullptr},
        {"{ rack = { pattern = -1 } }", "invalid value: integer `-1`, expected u8", nullptr},
        {"{ rack = { pattern = 1.0 } }", "invalid type: floating point `1.0`, expected u8",
         nullptr},
        {"{ rack = { step = [1] } }", "expected tuple with length 2", nullptr},
        {"{ rack = { step = [1, 2, 3] } }", "expected tuple with length 2", nullptr},
        {"{ rack = { notes = [\"bass\", \"knob\"] } }",
         "invalid type: unit variant, expected newtype variant", nullptr},
        {"{ rack = { notes = [\"drum\", \"on\"] } }",
         "unknown variant `drum`, expected one of `bass`, `synth`, `seq`", nullptr},
        {"{ rack = {} }", "wanted exactly 1 element, found 0 elements", nullptr},
        {"{ rack = { run = {}, bpm = {} } }", "wanted exactly 1 element, more than 1 element",
         nullptr},
        {"{ rack = 5 }", "invalid type: unit variant, expected string only",
         "wanted string or table"},
        {"{ rack = { notes = [5, \"on\"] } }", "invalid type: unit variant, expected string only",
         "wanted string or table"},
        // an unknown name is reported before its malformed value
        {"{ rack = { Run = 5 } }", nullptr, nullptr},
    };
    for (const auto& row : rows)
        for (Route r : ROUTES) {
            auto got = read_target(row.text, r);
            // Ends the test if a malformed text is accepted, before error() is called on it.
            ASSERT_FALSE(got) << row.text << " (" << route_name(r) << ")";
            if (!row.value_message) {
                // rfind with position 0 tests for a prefix, so the rest of the long list of rack
                // names is left open.
                EXPECT_EQ(got.error().message.rfind("unknown variant `Run`, expected one of "
                                                    "`internal`, `run`,",
                                                    0),
                          0u)
                    << got.error().message;
                continue;
            }
            // The document route's own message wins where a row has one; otherwise both routes
            // must give the same text.
            const char* want = r == Route::Document && row.document_message ? row.document_message
                                                                            : row.value_message;
            EXPECT_EQ(got.error().message, want) << row.text << " (" << route_name(r) << ")";
        }
}

// Names are matched by exact case, and a failed match lists the accepted ones in full.
TEST(MidiTarget, UnknownOrMiscasedNameListsAllEightyTwoNames) {
    // A bare name, a name over an empty table and a name over a tuple. In the last the control is
    // the number 1, which is malformed as well, but the name is judged first.
    for (const char* text : {"\"Play_Pause\"", "{ Play_Pause = {} }", "{ DJ_DECK = [0, 1] }"}) {
        auto got = read_target(text, Route::Value);
        ASSERT_FALSE(got);
        const std::string& m = got.error().message;
        EXPECT_EQ(m.rfind("unknown variant `", 0), 0u) << m;
        EXPECT_NE(m.find("`, expected one of `cutoff`, `resonance`, `volume`, "), std::string::npos)
            << m;
        EXPECT_TRUE(m.ends_with("`player_jog_turn`, `player_jog_bend`")) << m;
        // A name stands between two backticks: 82 accepted names and the unknown one make 83
        // pairs, 166 marks. A name added or lost without a change to this count fails here.
        EXPECT_EQ(std::count(m.begin(), m.end(), '`'), 2 * 83) << m;
    }
    // The nested list is that of the deck controls alone: 31 names and the unknown one, 64
    // backticks.
    auto deck = read_target("{ dj_deck = [0, \"Play\"] }", Route::Value);
    ASSERT_FALSE(deck);
    EXPECT_EQ(std::count(deck.error().message.begin(), deck.error().message.end(), '`'), 2 * 32);
}

TEST(MidiTarget, DocumentRouteErrorsCarryTheValuesPlace) {
    auto parsed = ks::toml::parse("a = 1\nt = { dj_deck = [0, \"Play\"] }\n");
    ASSERT_TRUE(parsed);
    MidiTarget t;
    auto res = ks::Codec<MidiTarget>::read(parsed->table()->at("t"), Route::Document, t);
    ASSERT_FALSE(res);
    // `where` is tested before it is dereferenced, as an error can be made without a place.
    ASSERT_TRUE(res.error().where);
    EXPECT_EQ(res.error().where->line, 2u);
    // Column 21, counted from 1, is the opening quote of "Play", so the place is that of the
    // nested value and not of the whole target, which starts at column 5.
    EXPECT_EQ(res.error().where->column, 21u);
}

// ---------------------------------------------------------------- writing

struct GoldenRow {
    MidiTarget target;
    const char* table_form;  // under [[midi.mappings]]
    // Null where the one-line text is not checked.
    const char* one_line;
};

TEST(MidiTarget, WrittenTextsAreExact) {
    using ks::RackCtlKind;
    // Pins the text itself, which the round trips leave open. Data that is a name, a number or a
    // list stays a key under [midi.mappings.target]; a control with data of its own, such as {
    // pattern = 3 }, gets a deeper header, [midi.mappings.target.rack]. Inside a list no header
    // can be opened, so { stem_mute = 2 } stays in braces. List items take a line each, indented
    // by four spaces and closed with a comma.
    const GoldenRow rows[] = {
        {MidiTarget::of(K::PlayPause), "[[midi.mappings]]\ntarget = \"play_pause\"\n",
         "\"play_pause\""},
        {MidiTarget::dj_deck(1, {}),
         "[[midi.mappings]]\n\n[midi.mappings.target]\ndj_deck = [\n    1,\n    \"play\",\n]\n",
         "{ dj_deck = [\n    1,\n    \"play\",\n] }"},
        {MidiTarget::dj_deck(0, {ks::DeckCtlKind::StemMute, 2}),
         "[[midi.mappings]]\n\n[midi.mappings.target]\ndj_deck = [\n    0,\n    { stem_mute = 2 "
         "},\n]\n",
         nullptr},
        {MidiTarget::rack({RackCtlKind::Run}),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nrack = \"run\"\n", "{ rack = \"run\" }"},
        {MidiTarget::rack({RackCtlKind::Internal}),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nrack = \"internal\"\n", nullptr},
        {MidiTarget::rack({RackCtlKind::Pattern, 3}),
         "[[midi.mappings]]\n\n[midi.mappings.target.rack]\npattern = 3\n",
         "{ rack = { pattern = 3 } }"},
        {MidiTarget::rack({RackCtlKind::Step, 1, 2}),
         "[[midi.mappings]]\n\n[midi.mappings.target.rack]\nstep = [\n    1,\n    2,\n]\n",
         "{ rack = { step = [\n    1,\n    2,\n] } }"},
        {MidiTarget::rack(
             {RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Synth, {ks::NoteCtlKind::Preset, 4}}),
         "[[midi.mappings]]\n\n[midi.mappings.target.rack]\nnotes = [\n    \"synth\",\n    { "
         "preset = 4 },\n]\n",
         nullptr},
        {MidiTarget::rack({RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Bass, {}}),
         "[[midi.mappings]]\n\n[midi.mappings.target.rack]\nnotes = [\n    \"bass\",\n    "
         "\"on\",\n]\n",
         nullptr},
        {MidiTarget::dj_clock(ks::ClockCtl::Auto),
         "[[midi.mappings]]\n\n[midi.mappings.target]\ndj_clock = \"auto\"\n",
         "{ dj_clock = \"auto\" }"},
        {MidiTarget::roll({ks::RollCtlKind::Keys, 0}),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nroll = \"keys\"\n", nullptr},
        {MidiTarget::roll({ks::RollCtlKind::Snap, 4}),
         "[[midi.mappings]]\n\n[midi.mappings.target.roll]\nsnap = 4\n", "{ roll = { snap = 4 } }"},
        {MidiTarget::loop_nudge(0, -1),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nloop_nudge = [\n    0,\n    -1,\n]\n",
         nullptr},
        {MidiTarget::param({ks::LanePartKind::Part, 2}, 1, 300),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nparam = [\n    { part = 2 },\n    1,\n    "
         "300,\n]\n",
         nullptr},
        {MidiTarget::param({}, 0, 12),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nparam = [\n    \"master\",\n    0,\n    "
         "12,\n]\n",
         nullptr},
        {MidiTarget::time_loop(500),
         "[[midi.mappings]]\n\n[midi.mappings.target]\ntime_loop = 500\n", "{ time_loop = 500 }"},
        {MidiTarget::with_direction(K::LoopMove, -1),
         "[[midi.mappings]]\n\n[midi.mappings.target]\nloop_move = -1\n", "{ loop_move = -1 }"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(table_form(row.target), row.table_form);
        // one_line() is called with its default here, so the arrays in these texts span lines.
        if (row.one_line) {
            EXPECT_EQ(one_line(row.target), row.one_line);
        }
    }
    // The same target as in the second row, laid out without line breaks.
    EXPECT_EQ(one_line(MidiTarget::dj_deck(1, {}), false), "{ dj_deck = [1, \"play\"] }");
}

// An enum can hold a number that no enumerator has, and the writer must return an error for it,
// since there is no name to write.
TEST(MidiTarget, KindOutOfRangeIsAWriteErrorNotACrash) {
    MidiTarget t;
    // 200 lies past the 82 kinds, which are numbered 0 to 81.
    t.kind = static_cast<K>(200);
    ks::TomlDocument doc;
    EXPECT_FALSE(ks::Codec<MidiTarget>::write(doc, ks::TomlDocument::ROOT, "target", t));
    EXPECT_FALSE(ks::Codec<MidiTarget>::inline_text(t, true));
    // Here the kind is valid and the nested control is not: 99 is past the 31 deck controls, and
    // that error must reach the outer call.
    MidiTarget nested = MidiTarget::dj_deck(0, {static_cast<ks::DeckCtlKind>(99), 0});
    EXPECT_FALSE(ks::Codec<MidiTarget>::write(doc, ks::TomlDocument::ROOT, "target", nested));
}

// ------------------------------------------------------- seeded round trip

TEST(MidiTarget, TenThousandSeededTargetsRoundTripThroughBothForms) {
    // A fixed seed makes the engine repeat its sequence, so a failing index leads to the same
    // target on the next run. The standard leaves the distributions' method to the library, so
    // another library may give other targets for this seed.
    std::mt19937 rng(20261216);
    std::vector<MidiTarget> targets;
    for (int i = 0; i < 10000; ++i) targets.push_back(ks_test::random_target(rng));

    // One document: each entry holds the table form under `target` and the
    // one-line form under `line`.
    ks::TomlDocument doc;
    // Opened once: each turn of the loop adds another [[midi.mappings]] entry under it.
    const auto midi = doc.open_table(ks::TomlDocument::ROOT, "midi");
    for (const MidiTarget& t : targets) {
        const auto entry = doc.open_array_entry(midi, "mappings");
        auto line = ks::Codec<MidiTarget>::inline_text(t, true);
        ASSERT_TRUE(line);
        // The codec's text goes in as the value of `line` without further quoting, so the parser
        // reads it as TOML and not as a string. It precedes `target`, which may open a header; in
        // TOML, a key printed below that header would belong to it.
        doc.key_line(entry, "line", *line);
        ASSERT_TRUE(ks::Codec<MidiTarget>::write(doc, entry, "target", t));
    }
    const std::string text = doc.print();
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto& entries = *parsed->table()->at("midi").table()->at("mappings").array();
    // Sizes must agree before the loops pair entries[i] with targets[i].
    ASSERT_EQ(entries.size(), targets.size());
    for (Route r : ROUTES)
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // 10000 targets, two keys and two routes make 40000 reads. ASSERT stops at the first
            // mismatch and so prints one target and not thousands.
            for (const char* key : {"target", "line"}) {
                // A new record for each read, so nothing is left over from the one before.
                MidiTarget got;
                auto res = ks::Codec<MidiTarget>::read(entries[i].table()->at(key), r, got);
                ASSERT_TRUE(res) << i << " " << key << ": " << res.error().message;
                ASSERT_EQ(got, targets[i])
                    << i << " " << key << ": "
                    << *ks::Codec<MidiTarget>::inline_text(targets[i], false);
            }
        }
}
