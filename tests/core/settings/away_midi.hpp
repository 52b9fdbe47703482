/*
 * Builds one complete MIDI settings value in memory and returns it by value. Two small lambdas
 * make the mapping and output records from the parts that vary, and a third starts an output
 * source from its kind; the caller of a lambda then alters the copy it got where more members are
 * wanted. Records are appended one after another, so the order of the statements is the order in
 * the lists.
 */
#pragma once
// A `midi` section with every field away from its default, and every form
// its writer knows: each control and message kind, targets plain, with data
// and with nested data, every output-source form, a page without controls.

#include "core/settings/settings.hpp"

namespace ks_test {

inline ks_core::settings::MidiSettings away_midi_settings() {
    namespace ks = ks_core::settings;
    using T = ks::MidiTarget;
    using K = ks::MidiTargetKind;
    ks::MidiSettings s;

    // Sets five members and leaves comment, enabled and lsb_first at their defaults, so only the
    // first mapping, altered after the call, differs there.
    auto mapping = [](std::string port, std::uint8_t channel, ks::MidiControl control,
                      ks::MidiTarget target, ks::ControlMode mode) {
        ks::MidiMapping m;
        m.port = std::move(port);
        m.channel = channel;
        m.control = control;
        m.target = target;
        m.mode = mode;
        return m;
    };
    // Every key of a mapping away from its default.
    ks::MidiMapping full =
        mapping("Deck \"A\" \\ MIDI 1", 15, {ks::MidiControlKind::Cc14, 7},
                T::dj_deck(1, {ks::DeckCtlKind::StemMute, 2}), ks::ControlMode::RelativeSigned);
    // The line break here, like the quotes and the backslash in the port name, needs escaping in a
    // quoted text form.
    full.comment = "left deck, stem 3\nsecond line";
    full.enabled = false;
    full.lsb_first = true;
    s.mappings.push_back(full);
    s.mappings.push_back(mapping("Pads", 0, {ks::MidiControlKind::PitchBend, 0},
                                 T::of(K::PlayPause), ks::ControlMode::Button));
    s.mappings.push_back(mapping("Pads", 9, {ks::MidiControlKind::Note, 36},
                                 T::rack({ks::RackCtlKind::Step, 3, 14}), ks::ControlMode::Button));
    // Members are filled by position: the two zeros only hold the places before the machine and
    // its nested control.
    ks::RackCtl notes{
        ks::RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Synth, {ks::NoteCtlKind::Preset, 4}};
    // 16000 does not fit one 7-bit MIDI data byte but fits the 14 bits of an NRPN number: 125 ×
    // 128 + 0.
    s.mappings.push_back(mapping("Keys", 1, {ks::MidiControlKind::Nrpn, 16000}, T::rack(notes),
                                 ks::ControlMode::RelativeTwos));
    // 300 is beyond 8 bits; cut down to one byte it would come back as 44.
    s.mappings.push_back(mapping("Keys", 1, {ks::MidiControlKind::Cc, 21},
                                 T::param(ks::LanePart{ks::LanePartKind::Input, 2}, 0, 300),
                                 ks::ControlMode::Absolute));
    s.mappings.push_back(mapping("Keys", 2, {ks::MidiControlKind::Cc, 22},
                                 T::roll({ks::RollCtlKind::Snap, 4}),
                                 ks::ControlMode::RelativeOffset));
    s.mappings.push_back(mapping("Keys", 2, {ks::MidiControlKind::Cc, 23}, T::loop_nudge(0, -1),
                                 ks::ControlMode::RelativeTwos));

    s.disabled_ports = {"Thru", "Midi Through Port-0"};

    auto out = [](ks::OutMessage message, ks::OutSource source) {
        ks::MidiOutMapping o;
        o.port = "Lights";
        o.channel = 3;
        o.message = std::move(message);
        o.source = std::move(source);
        return o;
    };
    // Sets the kind alone; the caller fills the member that goes with it, such as index, target or
    // text.
    auto source = [](ks::OutSourceKind kind) {
        ks::OutSource src;
        src.kind = kind;
        return src;
    };
    // Every key of an output mapping away from its default.
    ks::OutSource deck_level = source(ks::OutSourceKind::DjLevel);
    deck_level.index = 1;
    ks::MidiOutMapping full_out = out({ks::OutMessageKind::Nrpn, 300, {}}, deck_level);
    full_out.lo = 10;
    full_out.hi = 100;
    full_out.invert = true;
    full_out.comment = "meter";
    full_out.enabled = false;
    s.outs.push_back(full_out);
    s.outs.push_back(out({ks::OutMessageKind::PitchBend, 0, {}}, source(ks::OutSourceKind::Beat)));
    ks::OutSource plain_target = source(ks::OutSourceKind::Target);
    plain_target.target = T::of(K::PlayPause);
    s.outs.push_back(out({ks::OutMessageKind::Note, 60, {}}, plain_target));
    ks::OutSource data_target = source(ks::OutSourceKind::Target);
    data_target.target = T::rack({ks::RackCtlKind::Pattern, 2});
    s.outs.push_back(out({ks::OutMessageKind::Cc, 16, {}}, data_target));
    ks::OutSource text = source(ks::OutSourceKind::Text);
    text.text = {ks::OutTextKind::DjBpm, 2};
    // The bytes are given as text here, with {text} between the SysEx start F0 and end F7; the
    // other messages leave this string empty.
    s.outs.push_back(out({ks::OutMessageKind::SysEx, 0, "F0 00 20 {text} F7"}, text));
    ks::OutSource artist = source(ks::OutSourceKind::Text);
    artist.text = {ks::OutTextKind::Artist, 0};
    s.outs.push_back(out({ks::OutMessageKind::Cc14, 5, {}}, artist));

    // The last flag is true in one entry and false in the other, so a reader that ignores it gets
    // one of them wrong.
    s.sends = {{"Init", "Lights", "F0 7E 7F 06 01 F7", true},
               {"Hello", "Lights", "90 3C 7F", false}};

    // The first page mixes an empty label with a non-ASCII one.
    s.pad = {ks::PadPage{"Drums",
                         3,
                         {{ks::PadKind::Pad, "Kick", 9, 36},
                          {ks::PadKind::Encoder, "", 0, 127},
                          {ks::PadKind::Fader, "Müller", 255, 7}}},
             ks::PadPage{"", 0, {}}};
    s.clock_port = "";
    return s;
}

}  // namespace ks_test
