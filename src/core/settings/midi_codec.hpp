#pragma once
// Readers and writers of the tagged MIDI values of the settings: MIDI-learn
// targets and their nested controls, the messages a mapping listens to or
// sends, output sources and the MIDI input of a machine or lane.
//
// A value without data is the string of its name. A value with data is a
// table of exactly one entry, its name, whose value is the data: a number, a
// string, a nested value, or a pair or triple as an array. Two written forms:
//   - the one-line form, for a value inside an array or an inline table:
//     "play_pause", { time_loop = 500 }, { dj_deck = [1, "play"] };
//   - the table form, for a value under a key of a table the writer lays
//     out itself (the `target` of a mapping): a plain value is the line
//     target = "play_pause"; a value with data becomes the sub-table
//     [..target] holding the line `name = data`, and a nested value that
//     has data of its own becomes a further sub-table ([..target.rack]).
// Both forms read back alike: after parsing, a sub-table and an inline
// table are the same value.

#include <string>
#include <string_view>

#include "core/settings/codec.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_core::settings {

#define KS_SETTINGS_TAGGED_CODEC(T)                                                      \
    template <>                                                                          \
    struct Codec<T> {                                                                    \
        static constexpr bool plain = false;                                             \
        static ReadResult read(const toml::Value& v, Route r, T& out);                   \
        /* The table form under `key` of `table`. */                                     \
        static WriteResult write(TomlDocument& doc, TableId table, std::string_view key, \
                                 const T& v);                                            \
        /* The one-line form; none when the value's kind is out of range. */             \
        static std::optional<std::string> inline_text(const T& v, bool multi_line);      \
    }

KS_SETTINGS_TAGGED_CODEC(DeckCtl);
KS_SETTINGS_TAGGED_CODEC(ChannelCtl);
KS_SETTINGS_TAGGED_CODEC(FxCtl);
KS_SETTINGS_TAGGED_CODEC(StripCtl);
KS_SETTINGS_TAGGED_CODEC(LanePart);
KS_SETTINGS_TAGGED_CODEC(RollCtl);
KS_SETTINGS_TAGGED_CODEC(NoteCtl);
KS_SETTINGS_TAGGED_CODEC(RackCtl);
KS_SETTINGS_TAGGED_CODEC(MidiTarget);
KS_SETTINGS_TAGGED_CODEC(MidiControl);
KS_SETTINGS_TAGGED_CODEC(OutMessage);
KS_SETTINGS_TAGGED_CODEC(OutText);
KS_SETTINGS_TAGGED_CODEC(OutSource);
KS_SETTINGS_TAGGED_CODEC(MidiInputSource);

#undef KS_SETTINGS_TAGGED_CODEC

// The records of the `midi` section (sections/midi.cpp) and the MIDI input
// of a machine or lane (sections/midi_input.cpp).
template <>
const RecordDesc<MidiMapping>& record_desc<MidiMapping>();
template <>
const RecordDesc<MidiOutMapping>& record_desc<MidiOutMapping>();
template <>
const RecordDesc<MidiSend>& record_desc<MidiSend>();
template <>
const RecordDesc<PadControl>& record_desc<PadControl>();
template <>
const RecordDesc<PadPage>& record_desc<PadPage>();
template <>
const RecordDesc<MidiInput>& record_desc<MidiInput>();

}  // namespace ks_core::settings
