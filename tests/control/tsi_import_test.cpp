// A Traktor mapping file made for the test comes in as the expected
// mappings; the translation's edge cases.
#include <gtest/gtest.h>

#include <bit>

#include "control/tsi/import.hpp"
#include "tsi_fixture.hpp"

using namespace ks_control::tsi;
using namespace ks_core::settings;
using namespace tsi_fixture;

namespace {

// The value is laid out as in the file, highest byte first, so -1 becomes FF FF FF FF. The control
// is left empty for one_device to fill in.
TsiMapping raw(std::uint32_t command, std::int32_t assignment = 0, std::int32_t value = 0,
               std::uint32_t interaction = 1) {
    TsiMapping m;
    m.command = command;
    m.assignment = assignment;
    const auto w = static_cast<std::uint32_t>(value);
    m.value = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
               static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
    m.interaction = interaction;
    return m;
}

TsiDevice one_device(std::vector<TsiMapping> maps, std::string in = "Pad MIDI 1") {
    TsiDevice d;
    d.name = "Pad";
    d.in_port = std::move(in);
    d.out_port = "Pad MIDI 1";
    // Mappings without a control all get the same readable one, so a test about commands isn't
    // skipped for its control. The duplicate check for the jog wheel relies on their sharing it.
    for (auto& m : maps)
        if (m.control.empty()) m.control = "Ch01.CC.010";
    d.mappings = std::move(maps);
    return d;
}

}  // namespace

TEST(TraktorImport, AFileMadeForTheTestComesInAsTheExpectedMappings) {
    std::vector<ControlSpec> controls{{1, u"Ch01.Note.C3", 0, 0},
                                      {2, u"Ch02.CC.007", 4, 1},
                                      {3, u"Ch01.Note.D3", 0, 0},
                                      {4, u"Ch01.CC.020", 0, 0}};
    // Five mappings that should end as three inputs, one output and one skipped command. Two of
    // them share binding 4, once as output and once as input.
    std::vector<MappingSpec> maps{
        {1, false, 100, 1, 0, 0, u""},               // play, deck A
        {2, false, 102, 3, 1, 0, u"fader"},          // volume deck B, relative encoder
        {3, false, 100, 1, 0, 0, u"", 2548, 0},      // play under a modifier
        {4, true, 2591, 1, 2, 0, u""},               // deck C loaded lamp
        {4, false, 9999, 1, 0, 0, u""},              // no such function
    };
    const std::string file =
        tsi_file(base64(diom({device(u"Pad", u"PAD midi", u"all ports", controls, maps, false)}, false)));
    const auto devices = import_tsi(file);
    ASSERT_TRUE(devices.has_value()) << devices.error();
    const Translated t = translate_devices(*devices, {"Pad MIDI 1"}, {"Lights"});

    ASSERT_EQ(t.mappings.size(), 3u);
    const MidiMapping& play = t.mappings[0];
    EXPECT_EQ(play.port, "Pad MIDI 1");  // "PAD midi" is contained in it
    // C3 is 48 because octave -1 starts at note 0: (3 + 1) * 12.
    EXPECT_EQ(play.control, (MidiControl{MidiControlKind::Note, 48}));
    EXPECT_EQ(play.target, MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0}));
    EXPECT_EQ(play.mode, ControlMode::Button);
    EXPECT_TRUE(play.enabled);
    const MidiMapping& volume = t.mappings[1];
    // Channels count from 0 here, so "Ch02" is 1.
    EXPECT_EQ(volume.channel, 1);
    EXPECT_EQ(volume.control, (MidiControl{MidiControlKind::Cc, 7}));
    EXPECT_EQ(volume.target, MidiTarget::dj_channel(1, {ChannelCtlKind::Volume, 0}));
    EXPECT_EQ(volume.mode, ControlMode::RelativeTwos);
    EXPECT_EQ(volume.comment, "fader");
    const MidiMapping& shifted = t.mappings[2];
    // A mapping that depends on a modifier still comes in, but switched off and with the condition
    // in its comment, since it would otherwise act without its modifier.
    EXPECT_FALSE(shifted.enabled);
    EXPECT_EQ(shifted.comment, "Traktor: only when Modifier #1");
    EXPECT_EQ(t.conditional, 1u);

    ASSERT_EQ(t.outs.size(), 1u);
    EXPECT_EQ(t.outs[0].port, "");  // "all ports": the user picks the device
    EXPECT_EQ(t.outs[0].source.kind, OutSourceKind::DjLoaded);
    EXPECT_EQ(t.outs[0].source.index, 2);
    EXPECT_EQ(t.outs[0].message.kind, OutMessageKind::Cc);
    EXPECT_EQ(t.outs[0].message.number, 20);

    ASSERT_EQ(t.skipped.size(), 1u);
    // Skipped entries are keyed by command name and reason. A command without a known name is
    // shown as its number.
    EXPECT_EQ(t.skipped.begin()->first.first, "#9999");
    EXPECT_EQ(t.skipped.begin()->first.second, SkipReason::UntranslatedCommand);
}

TEST(TraktorImport, CommandsTranslateByDeckValueSignAndInteraction) {
    EXPECT_EQ(traktor_command_name(100), "Play/Pause (Deck Common)");
    EXPECT_EQ(traktor_command_name(2548), "Modifier #1");
    EXPECT_EQ(traktor_command_name(8194), "Cruise Mode On");
    EXPECT_EQ(traktor_command_name(99999), "#99999");
    EXPECT_EQ(traktor_command_name(-4), "#-4");

    // An assignment outside the decks still gives one: -1, which the reader leaves when a mapping
    // has no data, gives the first deck, and 7 gives the fourth.
    EXPECT_EQ(traktor_target(raw(100, -1)), MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0}));
    EXPECT_EQ(traktor_target(raw(100, 7)), MidiTarget::dj_deck(3, {DeckCtlKind::Play, 0}));
    // One command covers both directions, and the sign of its value picks the target.
    EXPECT_EQ(traktor_target(raw(403, 0, -1)), MidiTarget::dj_deck(0, {DeckCtlKind::KeyDown, 0}));
    EXPECT_EQ(traktor_target(raw(403, 0, 1)), MidiTarget::dj_deck(0, {DeckCtlKind::KeyUp, 0}));
    TsiMapping as_float = raw(403);
    // The value word may also hold a float: -1.0f is stored as BF 80 00 00 and must step the key
    // down just as the integer -1 does.
    const auto bits = std::bit_cast<std::uint32_t>(-1.0f);
    as_float.value = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                      static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    EXPECT_EQ(traktor_target(as_float), MidiTarget::dj_deck(0, {DeckCtlKind::KeyDown, 0}));
    EXPECT_EQ(traktor_target(raw(303, 1)), MidiTarget::dj_channel(1, {ChannelCtlKind::Eq, 2}));
    // The same command gives different targets by interaction: 6 makes it a single step up, 4 on a
    // control of type 4 makes it a scroll.
    EXPECT_EQ(traktor_target(raw(3200, 0, 0, 6)), MidiTarget::of(MidiTargetKind::ListUp));
    TsiMapping scroll = raw(3200, 0, 0, 4);
    scroll.control_type = 4;
    EXPECT_EQ(traktor_target(scroll), MidiTarget::of(MidiTargetKind::ListScroll));
    // Having a name isn't enough: 513 is known as "Beat Phase Monitor" but has no target.
    EXPECT_FALSE(traktor_target(raw(513)).has_value());

    EXPECT_EQ(traktor_source(raw(2703, 3))->kind, OutSourceKind::Level);
    EXPECT_EQ(traktor_source(raw(2690, 2))->kind, OutSourceKind::DjLevel);
    EXPECT_EQ(traktor_source(raw(2690, 2))->index, 2);
    EXPECT_EQ(traktor_source(raw(203, 1))->target, MidiTarget::dj_deck(1, {DeckCtlKind::Loop, 0}));
    EXPECT_FALSE(traktor_source(raw(9999)).has_value());
}

TEST(TraktorImport, InteractionModesControlTypesAndJogDuplicates) {
    // Runs one mapping through the whole translation and returns its mode, or nothing if the
    // mapping was left out. The port lists are empty, as the mode doesn't depend on them here.
    auto mode_of = [](TsiMapping m) -> std::optional<ControlMode> {
        const Translated t = translate_devices({one_device({std::move(m)})}, {}, {});
        if (t.mappings.empty()) return std::nullopt;
        return t.mappings[0].mode;
    };
    // With interaction 3, the control type decides first: type 4 is relative and the encoder mode
    // picks the format, type 0 is absolute, and type 1 drops the mapping.
    TsiMapping volume = raw(102, 0, 0, 3);
    volume.control_type = 4;
    volume.encoder_mode = 1;
    EXPECT_EQ(mode_of(volume), ControlMode::RelativeTwos);
    volume.encoder_mode = 0;
    EXPECT_EQ(mode_of(volume), ControlMode::RelativeOffset);
    volume.control_type = 0;
    EXPECT_EQ(mode_of(volume), ControlMode::Absolute);
    volume.control_type = 1;
    EXPECT_EQ(mode_of(volume), std::nullopt);
    EXPECT_EQ(mode_of(raw(100, 0, 0, 7)), std::nullopt);
    EXPECT_EQ(mode_of(raw(123, 0, 0, 5)), std::nullopt);  // Tempo Adjust as a toggle
    // Interaction 5 is accepted for play, which is a button, though it was refused above for the
    // tempo.
    EXPECT_EQ(mode_of(raw(100, 0, 0, 5)), ControlMode::Button);
    TsiMapping bend = raw(100);
    bend.control = "Ch01.PitchBend";
    EXPECT_EQ(mode_of(bend), std::nullopt);  // a pitch bend for a button

    TsiMapping turn = raw(120, 0, 0, 4);
    TsiMapping scratch = raw(121, 0, 0, 4);
    TsiMapping bad = raw(100);
    // Channels end at 16, so this control can't be read, although its command could be translated.
    bad.control = "Ch99.CC.1";
    TsiMapping beat_in = raw(513);
    TsiMapping beat_in2 = raw(513);
    const Translated t =
        translate_devices({one_device({turn, scratch, bad, beat_in, beat_in2})}, {}, {});
    // Of five mappings one is left: the two jog commands fall together on one target and control,
    // and the other three are skipped.
    ASSERT_EQ(t.mappings.size(), 1u);  // "Jog Turn" and "Scratch (dug)" on one control
    EXPECT_EQ(t.mappings[0].target, MidiTarget::dj_deck(0, {DeckCtlKind::JogTurn, 0}));
    // Skips with the same name and reason are counted together under one key.
    EXPECT_EQ((t.skipped.at({"Beat Phase Monitor", SkipReason::UntranslatedCommand})), 2u);
    EXPECT_EQ((t.skipped.at({"Play/Pause (Deck Common)", SkipReason::UnreadableControl})), 1u);

    TsiMapping out = raw(2690, 1);
    out.is_output = true;
    out.out_high = 200;
    out.comment = "meter";
    // A condition in the second place alone also marks the mapping as conditional. Its text is
    // joined to the existing comment by a middle dot.
    out.condition2 = 2549;
    const Translated o = translate_devices({one_device({out})}, {}, {});
    ASSERT_EQ(o.outs.size(), 1u);
    // The file's upper limit of 200 is cut to 127, the highest MIDI data value.
    EXPECT_EQ(o.outs[0].hi, 127);
    EXPECT_EQ(o.outs[0].comment, "meter \xC2\xB7 Traktor: only when Modifier #2");
    EXPECT_EQ(o.conditional, 1u);
}

TEST(TraktorImport, PortsMatchByCaseThenByContainment) {
    const std::vector<std::string> ports{"Pad MIDI 1", "Keys"};
    EXPECT_EQ(match_traktor_port("ALL PORTS", ports), "");
    EXPECT_EQ(match_traktor_port("None", ports), "");
    // The result has the spelling of the port in the list and not that of the file.
    EXPECT_EQ(match_traktor_port("keys", ports), "Keys");
    // Containment works both ways: here the file's name holds the port's, while "PAD midi" in the
    // import test above is held by "Pad MIDI 1".
    EXPECT_EQ(match_traktor_port("Traktor Keys Input", ports), "Keys");  // holds a port's name
    // A name that matches no port is kept as it is, so the mapping still tells which device it was
    // made for.
    EXPECT_EQ(match_traktor_port("Unknown Box", ports), "Unknown Box");
}
