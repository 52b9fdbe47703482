// MIDI-learn targets in JSON: every target and every nested control written
// and read back unchanged, the exact layout, the forms the reader takes and
// refuses with the program's words, and the "learn:" developer switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "formats/midi_templates/target_json.hpp"

namespace ks = ks_core::settings;
namespace json = ks_core::json;
namespace mt = ks_formats::midi_templates;
using ks::MidiTarget;
using K = ks::MidiTargetKind;
using ::testing::HasSubstr;

namespace {

// The target is the top-level value here, so its text starts at indent 0. LayoutAtEveryLevel
// covers a target nested under a key.
std::string text_of(const MidiTarget& t) {
    json::Writer w;
    mt::serialize_json(w, t);
    return w.take();
}

// Reading a target stops at the end of its value, so finish() is needed to refuse what follows, as
// in `"cutoff" x`. It runs only after a successful read, which keeps the first error as the one
// reported.
std::expected<MidiTarget, json::Error> read_text(std::string_view text) {
    json::Parser p(text);
    auto t = mt::deserialize_json(p);
    if (t) {
        if (auto end = p.finish(); !end) return std::unexpected(end.error());
    }
    return t;
}

// Text that is accepted by mistake gives "read", which contains none of the expected messages, so
// the comparison fails and shows why.
std::string error_of(std::string_view text) {
    auto t = read_text(text);
    return t ? "read" : t.error().display();
}

// Casts 0 to n - 1, so the enum has to be numbered from 0 without gaps and n has to be its number
// of values. The callers pass n as a plain number: a control added at the end of an enum is not
// tried until that number is raised.
template <class E>
std::vector<E> all_of(std::size_t n) {
    std::vector<E> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<E>(i));
    return out;
}

// Every target: each kind with its data at both ends of their ranges, and
// every variant of every nested control.
std::vector<MidiTarget> every_target() {
    std::vector<MidiTarget> out;
    const std::uint8_t u8s[] = {0, 255};
    // Runs over the kinds by number, so a new kind is picked up without a change here. If it
    // carries data it also needs its own case, since the default case makes it without any.
    for (std::size_t i = 0; i < ks::MIDI_TARGET_COUNT; ++i) {
        const auto k = static_cast<K>(i);
        switch (k) {
            case K::StemVolume:
            case K::FxSlot:
            case K::Tab:
            case K::StemMute:
            case K::StemSolo:
            case K::Send:
                for (auto n : u8s) out.push_back(MidiTarget::of(k, n));
                break;
            // Loop lengths are 16 bits wide, so the upper end is 65535 and not 255.
            case K::BeatLoop:
                out.push_back(MidiTarget::beat_loop(0));
                out.push_back(MidiTarget::beat_loop(65535));
                break;
            case K::TimeLoop:
                out.push_back(MidiTarget::time_loop(0));
                out.push_back(MidiTarget::time_loop(65535));
                break;
            // Directions are signed bytes, hence -128 and 127.
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                out.push_back(MidiTarget::with_direction(k, -128));
                out.push_back(MidiTarget::with_direction(k, 127));
                break;
            // The two values are paired low with low and high with high, so two targets reach all
            // four ends.
            case K::LoopNudge:
                out.push_back(MidiTarget::loop_nudge(0, -128));
                out.push_back(MidiTarget::loop_nudge(255, 127));
                break;
            // The same n serves as deck number and as the control's own data. Controls without
            // data, such as Play, therefore also get 255, which must not reach the text. That
            // makes 31 * 2 = 62 targets.
            case K::DjDeck:
                for (auto c : all_of<ks::DeckCtlKind>(31))
                    for (auto n : u8s) out.push_back(MidiTarget::dj_deck(n, {c, n}));
                break;
            case K::DjChannel:
                for (auto c : all_of<ks::ChannelCtlKind>(16))
                    for (auto n : u8s) out.push_back(MidiTarget::dj_channel(n, {c, n}));
                break;
            case K::DjFx:
                for (auto c : all_of<ks::FxCtlKind>(6))
                    for (auto n : u8s) out.push_back(MidiTarget::dj_fx(n, {c, n}));
                break;
            // Clock controls carry no data and belong to no numbered unit, so one target for each
            // is enough.
            case K::DjClock:
                for (auto c : all_of<ks::ClockCtl>(8)) out.push_back(MidiTarget::dj_clock(c));
                break;
            case K::Strip:
                for (auto c : all_of<ks::StripCtlKind>(9))
                    for (auto n : u8s) out.push_back(MidiTarget::strip(n, {c, n}));
                break;
            // A lane control has no data of its own; n is only the lane number.
            case K::Lane:
                for (auto c : all_of<ks::LaneCtl>(3))
                    for (auto n : u8s) out.push_back(MidiTarget::lane(n, c));
                break;
            case K::Rack:
                for (auto c : all_of<ks::RackCtlKind>(64)) {
                    // Notes carries a machine and a note control in place of a value, so it takes
                    // all 3 * 22 pairs, each at both ends: 132 targets.
                    if (c == ks::RackCtlKind::Notes) {
                        for (auto m : all_of<ks::NoteMachineKey>(3))
                            for (auto n : all_of<ks::NoteCtlKind>(22))
                                for (auto v : u8s) {
                                    ks::RackCtl r;
                                    r.kind = c;
                                    r.machine = m;
                                    r.note = {n, v};
                                    out.push_back(MidiTarget::rack(r));
                                }
                        // Without this, Notes would be added again below with a value it does not
                        // carry and a machine that was never chosen.
                        continue;
                    }
                    for (auto v : u8s) {
                        ks::RackCtl r;
                        r.kind = c;
                        r.value = v;
                        // Step is the one rack control here with a second number. For the others
                        // it stays 0, as the reader leaves it.
                        r.step = c == ks::RackCtlKind::Step ? v : 0;
                        out.push_back(MidiTarget::rack(r));
                    }
                }
                break;
            case K::EqBand:
                for (auto c : all_of<ks::EqBandCtl>(4))
                    for (auto n : u8s) out.push_back(MidiTarget::eq_band(n, c));
                break;
            // Here n is both the data of the lane part and the slot. Parts such as Master carry no
            // data, so for them only the slot is written.
            case K::FxBypass:
                for (auto p : all_of<ks::LanePartKind>(9))
                    for (auto n : u8s) out.push_back(MidiTarget::fx_bypass({p, n}, n));
                break;
            case K::Param:
            case K::ParamPress:
                for (auto p : all_of<ks::LanePartKind>(9)) {
                    // Both factories take the same arguments, so a pointer to the right one lets
                    // the two kinds share the loop.
                    const auto make = k == K::Param ? &MidiTarget::param : &MidiTarget::param_press;
                    out.push_back(make({p, 0}, 0, 0));
                    // The last number is 16 bits wide while the part's data and the slot are
                    // bytes, hence 65535 next to 255.
                    out.push_back(make({p, 255}, 255, 65535));
                }
                break;
            case K::Roll:
                for (auto c : all_of<ks::RollCtlKind>(14))
                    for (auto n : u8s) out.push_back(MidiTarget::roll({c, n}));
                break;
            default:
                out.push_back(MidiTarget::of(k));
        }
    }
    return out;
}

// `t` with the data its kinds do not carry set to 0, as a reader gives it.
MidiTarget as_read(std::string_view text) {
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed read is recorded
    // here, and the caller then goes on with a default target.
    auto t = read_text(text);
    EXPECT_TRUE(t) << text << ": " << (t ? "" : t.error().display());
    return t.value_or(MidiTarget{});
}

}  // namespace

TEST(MidiTargetJson, EveryTargetReadsBackAndWritesTheSameText) {
    const auto targets = every_target();
    // Collects the kinds that were really tried, for the count after the loop.
    std::set<K> kinds;
    for (const MidiTarget& t : targets) {
        kinds.insert(t.kind);
        const std::string text = text_of(t);
        const MidiTarget back = as_read(text);
        // The texts are compared and not the targets: Play with data 255 is written like Play with
        // data 0 and reads back with 0, so the targets would differ although nothing was lost.
        EXPECT_EQ(text_of(back), text);
        // Data a variant does not carry is never written, so what reads back
        // is the target itself once that data is dropped.
        EXPECT_EQ(text_of(as_read(text_of(back))), text);
        // A variant without data is never written as an object.
        EXPECT_EQ(text.find("null"), std::string::npos) << text;
        // A second, independent parser checks the text, so a mistake shared by this writer and
        // reader does not pass unnoticed.
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    }
    // Fails if some kind is missing from every_target(), for instance when its case adds nothing.
    EXPECT_EQ(kinds.size(), ks::MIDI_TARGET_COUNT);
    // A loose floor. The cases with data give 510 targets by their loops, of which Rack makes 63 *
    // 2 + 132 = 258, and the default case adds one for each remaining kind.
    EXPECT_GT(targets.size(), 400u);
}

TEST(MidiTargetJson, ValuesWithDataReadBackEqual) {
    // The factories leave unused data at 0, so these compare whole.
    const MidiTarget cases[] = {
        MidiTarget::of(K::Tab, 255),
        MidiTarget::time_loop(65535),
        MidiTarget::with_direction(K::LoopMove, -128),
        MidiTarget::loop_nudge(1, -1),
        MidiTarget::dj_deck(3, {ks::DeckCtlKind::StemMute, 2}),
        MidiTarget::dj_channel(1, {ks::ChannelCtlKind::Side, 1}),
        MidiTarget::dj_clock(ks::ClockCtl::BendUp),
        MidiTarget::lane(2, ks::LaneCtl::Mute),
        MidiTarget::fx_bypass({ks::LanePartKind::Input, 1}, 3),
        MidiTarget::param({ks::LanePartKind::DjUnit, 2}, 7, 1234),
        MidiTarget::param_press({ks::LanePartKind::Master, 0}, 0, 65535),
        MidiTarget::roll({ks::RollCtlKind::Snap, 2}),
    };
    // Comparing targets finds what the text comparison above cannot: a number dropped by the
    // writer would give the same text twice, but not the same target.
    for (const MidiTarget& t : cases) EXPECT_EQ(as_read(text_of(t)), t) << text_of(t);
}

TEST(MidiTargetJson, LayoutAtEveryLevel) {
    // Writes the target as a member of an object, which shows that it starts on the line of its
    // key and that its inner lines are indented from the depth of the surrounding object.
    auto under_key = [](const MidiTarget& t) {
        json::Writer w;
        w.begin_object();
        w.key("target");
        mt::serialize_json(w, t);
        w.end_object();
        return w.take();
    };
    // A kind without data is a bare string, and one with a single value an object with one key.
    EXPECT_EQ(under_key(MidiTarget::of(K::Cutoff)), "{\n  \"target\": \"cutoff\"\n}");
    EXPECT_EQ(under_key(MidiTarget::of(K::Tab, 3)),
              "{\n"
              "  \"target\": {\n"
              "    \"tab\": 3\n"
              "  }\n"
              "}");
    // Several values go into an array, one to a line. Play has no data, so it is a bare string
    // there and its 0 does not appear.
    EXPECT_EQ(under_key(MidiTarget::dj_deck(0, {ks::DeckCtlKind::Play, 0})),
              "{\n"
              "  \"target\": {\n"
              "    \"dj_deck\": [\n"
              "      0,\n"
              "      \"play\"\n"
              "    ]\n"
              "  }\n"
              "}");
    // A control with data becomes an object of its own inside the array, one level deeper than the
    // bare "play" above.
    EXPECT_EQ(under_key(MidiTarget::dj_deck(0, {ks::DeckCtlKind::StemMute, 2})),
              "{\n"
              "  \"target\": {\n"
              "    \"dj_deck\": [\n"
              "      0,\n"
              "      {\n"
              "        \"stem_mute\": 2\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
    // For Notes the machine and the note control are written as a pair, and the plain value is
    // not.
    ks::RackCtl notes;
    notes.kind = ks::RackCtlKind::Notes;
    notes.machine = ks::NoteMachineKey::Bass;
    notes.note = {ks::NoteCtlKind::Pattern, 3};
    EXPECT_EQ(text_of(MidiTarget::rack(notes)),
              "{\n"
              "  \"rack\": {\n"
              "    \"notes\": [\n"
              "      \"bass\",\n"
              "      {\n"
              "        \"pattern\": 3\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(text_of(MidiTarget::with_direction(K::BeatJump, -4)), "{\n  \"beat_jump\": -4\n}");
    // Master carries no data, so its 0 is left out and the array holds the part, the slot 1 and
    // the parameter 300.
    EXPECT_EQ(text_of(MidiTarget::param({ks::LanePartKind::Master, 0}, 1, 300)),
              "{\n"
              "  \"param\": [\n"
              "    \"master\",\n"
              "    1,\n"
              "    300\n"
              "  ]\n"
              "}");
}

// The reader takes more than the writer produces: null as the data of a kind that has none, free
// white space, and escapes in names.
TEST(MidiTargetJson, AcceptedForms) {
    struct Case {
        const char* text;
        MidiTarget want;
    };
    ks::RackCtl pad;
    pad.kind = ks::RackCtlKind::Pad;
    pad.value = 5;
    // The value comes first in the text and the step second. The numbers differ, so a reader that
    // swaps them is caught.
    ks::RackCtl step;
    step.kind = ks::RackCtlKind::Step;
    step.value = 1;
    step.step = 15;
    ks::RackCtl seq_random;
    seq_random.kind = ks::RackCtlKind::Notes;
    seq_random.machine = ks::NoteMachineKey::Seq;
    seq_random.note = {ks::NoteCtlKind::Random, 0};
    // Run has no data, so its other fields stay at their defaults, and the reader has to leave
    // them so.
    ks::RackCtl run;
    run.kind = ks::RackCtlKind::Run;
    const Case cases[] = {
        {R"("cutoff")", MidiTarget::of(K::Cutoff)},
        {R"({"cutoff": null})", MidiTarget::of(K::Cutoff)},
        {" \n\t{ \"cutoff\" :\r\nnull } ", MidiTarget::of(K::Cutoff)},
        {R"("\u0063utoff")", MidiTarget::of(K::Cutoff)},
        {R"({"dj_deck": [0, {"stem_mute": 1}]})",
         MidiTarget::dj_deck(0, {ks::DeckCtlKind::StemMute, 1})},
        {R"({"dj_deck": [0, {"play": null}]})", MidiTarget::dj_deck(0, {ks::DeckCtlKind::Play, 0})},
        {R"({"tab": 255})", MidiTarget::of(K::Tab, 255)},
        {R"({"tab": -0})", MidiTarget::of(K::Tab, 0)},
        {R"({"loop_move": -128})", MidiTarget::with_direction(K::LoopMove, -128)},
        {R"({"loop_move": 127})", MidiTarget::with_direction(K::LoopMove, 127)},
        {R"({"time_loop": 65535})", MidiTarget::time_loop(65535)},
        {R"({"lane": [2, "mute"]})", MidiTarget::lane(2, ks::LaneCtl::Mute)},
        {R"({"fx_bypass": [{"input": 1}, 3]})",
         MidiTarget::fx_bypass({ks::LanePartKind::Input, 1}, 3)},
        {R"({"rack": "run"})", MidiTarget::rack(run)},
        {R"({"rack": {"pad": 5}})", MidiTarget::rack(pad)},
        {R"({"rack": {"step": [1, 15]}})", MidiTarget::rack(step)},
        {R"({"rack": {"notes": ["seq", "random"]}})", MidiTarget::rack(seq_random)},
        {R"({"roll": {"snap": 2}})", MidiTarget::roll({ks::RollCtlKind::Snap, 2})},
        {R"("snap")", MidiTarget::of(K::Snap)},
        {R"({"send": 9})", MidiTarget::of(K::Send, 9)},
    };
    // Whole targets are compared, so fields that the text does not mention must match as well.
    for (const Case& c : cases) EXPECT_EQ(as_read(c.text), c.want) << c.text;
}

TEST(MidiTargetJson, RefusedFormsWithTheProgramsWords) {
    struct Case {
        const char* text;
        const char* words;
    };
    // The words tell a wrong type from a wrong range: 256 is an integer but too large for a byte,
    // so its value is invalid, while 1.0 is refused by type although it is whole. A bare name that
    // needs data is reported as a newtype variant for one value and as a tuple variant for
    // several.
    const Case cases[] = {
        {R"({"cutoff": 0})", "invalid type: integer `0`, expected unit"},
        {R"("Cutoff")",
         "unknown variant `Cutoff`, expected one of `cutoff`, `resonance`, "
         "`volume`, `radio_level`,"},
        {R"(" cutoff")", "unknown variant ` cutoff`"},
        {R"("dj_deck")", "invalid type: unit variant, expected tuple variant"},
        {R"("tab")", "invalid type: unit variant, expected newtype variant"},
        {R"({"dj_deck": [0]})",
         "invalid length 1, expected tuple variant MidiTarget::DjDeck with 2 elements"},
        {R"({"dj_deck": [0, "play", 1]})",
         "invalid length 3, expected tuple variant MidiTarget::DjDeck with 2 elements"},
        {R"({"dj_deck": 0})",
         "invalid type: integer `0`, expected tuple variant MidiTarget::DjDeck"},
        {R"({"dj_deck": [0, "stem_mute"]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"tab": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"tab": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"tab": 1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"loop_move": 128})", "invalid value: integer `128`, expected i8"},
        {R"({"time_loop": 65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"cutoff": null, "volume": null})", "wanted exactly 1 element, more than 1 element"},
        {R"({})", "wanted exactly 1 element, found 0 elements"},
        {R"({"lane": ["input", "mute"]})", "invalid type: string \"input\", expected u8"},
        {R"({"fx_bypass": [3, "master"]})", "invalid type: integer `3`, expected enum LanePart"},
        {R"({"rack": {"notes": ["drum", "on"]}})",
         "unknown variant `drum`, expected one of `bass`, `synth`, `seq`"},
        {R"({"roll": "snap"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"loop_nudge": 1})", "expected tuple variant MidiTarget::LoopNudge"},
        {R"({"loop_nudge": [1]})", "expected tuple variant MidiTarget::LoopNudge with 2 elements"},
        {R"({"dj_channel": []})", "expected tuple variant MidiTarget::DjChannel with 2 elements"},
        {R"({"dj_fx": [0]})", "expected tuple variant MidiTarget::DjFx with 2 elements"},
        {R"({"strip": [0]})", "expected tuple variant MidiTarget::Strip with 2 elements"},
        {R"({"lane": [0]})", "expected tuple variant MidiTarget::Lane with 2 elements"},
        {R"({"eq_band": [0]})", "expected tuple variant MidiTarget::EqBand with 2 elements"},
        {R"({"fx_bypass": ["master"]})",
         "expected tuple variant MidiTarget::FxBypass with 2 elements"},
        {R"({"param": ["master", 1]})", "expected tuple variant MidiTarget::Param with 3 elements"},
        {R"({"param_press": "x"})", "expected tuple variant MidiTarget::ParamPress"},
        {R"({"rack": {"step": [1]}})", "expected tuple variant RackCtl::Step with 2 elements"},
        {R"({"rack": {"notes": "bass"}})", "expected tuple variant RackCtl::Notes"},
        {"12", "invalid type: integer `12`, expected enum MidiTarget"},
        {"[\"cutoff\"]", "invalid type: sequence, expected enum MidiTarget"},
        {"null", "invalid type: unit value, expected enum MidiTarget"},
        {R"({"cutoff": null)", "EOF while parsing an object"},
        {R"("cutoff" x)", "trailing characters"},
    };
    // Only a part is compared, since the full message goes on with the remaining names or the
    // position.
    for (const Case& c : cases) EXPECT_THAT(error_of(c.text), HasSubstr(c.words)) << c.text;
    // Every name of the enum is listed, in order, after an unknown one.
    const std::string all = error_of(R"({"dj_fx": [0, "off"]})");
    // The list holds the names of the enum being read, here the effect controls, and not those of
    // the target around it.
    EXPECT_THAT(all, HasSubstr("expected one of `on`, `learn`, `mix`, `knob`, `send`, `insert`"));
    // The place where reading stopped.
    EXPECT_EQ(error_of("{\n  \"tab\": 256\n}"),
              "invalid value: integer `256`, expected u8 at line 2 column 12");
}

// Checked for a name on its own and for one used as a key. The byte FF never occurs in UTF-8, and
// C3 opens a two-byte sequence that 28 cannot continue.
TEST(MidiTargetJson, NamesMustBeUtf8) {
    EXPECT_THAT(error_of("\"cut\xFF"
                         "off\""),
                HasSubstr("invalid unicode code point"));
    EXPECT_THAT(error_of("{\"ta\xC3\x28\": 1}"), HasSubstr("invalid unicode code point"));
}

// The switch takes only names of targets without data, since a name alone cannot supply any. So
// tab and dj_deck give nothing although both are known kinds.
TEST(MidiTargetJson, LearnSwitch) {
    EXPECT_EQ(mt::learn_switch_target("cutoff"), MidiTarget::of(K::Cutoff));
    EXPECT_EQ(mt::learn_switch_target("player_jog_bend"), MidiTarget::of(K::PlayerJogBend));
    EXPECT_EQ(mt::learn_switch_target("snap"), MidiTarget::of(K::Snap));
    // Names that contain a quote must fail even if they are placed between quotes to be read as
    // JSON: such a text begins with a complete "cutoff", and only what follows shows that it is
    // wrong.
    const char* none[] = {"dj_deck",  "Cutoff",       "",          "tab",
                          "cutoff\"", "cutoff\" \"x", "cutoff\",", "cut off"};
    for (const char* name : none) EXPECT_FALSE(mt::learn_switch_target(name)) << name;
}
