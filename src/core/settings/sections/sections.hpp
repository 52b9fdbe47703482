#pragma once
// The descriptors of the settings records: one file per section in this
// folder defines its section's descriptor and those of the records only it
// holds. Records shared by several sections are declared here too.

#include "core/settings/codec.hpp"
#include "core/settings/midi_codec.hpp"
#include "core/settings/settings.hpp"

namespace ks_core::settings {

template <> const RecordDesc<Settings>& record_desc<Settings>();

// Sections, in the order of the file.
template <> const RecordDesc<AudioSettings>& record_desc<AudioSettings>();
template <> const RecordDesc<PlaybackSettings>& record_desc<PlaybackSettings>();
template <> const RecordDesc<UiSettings>& record_desc<UiSettings>();
template <> const RecordDesc<MidiSettings>& record_desc<MidiSettings>();
template <> const RecordDesc<TagSettings>& record_desc<TagSettings>();
template <> const RecordDesc<Dynamics>& record_desc<Dynamics>();
template <> const RecordDesc<EqSettings>& record_desc<EqSettings>();
template <> const RecordDesc<FxSettings>& record_desc<FxSettings>();
template <> const RecordDesc<StemSettings>& record_desc<StemSettings>();
template <> const RecordDesc<RemoteSettings>& record_desc<RemoteSettings>();
template <> const RecordDesc<UpdateSettings>& record_desc<UpdateSettings>();
template <> const RecordDesc<ExportSettings>& record_desc<ExportSettings>();
template <> const RecordDesc<RadioSettings>& record_desc<RadioSettings>();
template <> const RecordDesc<DjSettings>& record_desc<DjSettings>();
template <> const RecordDesc<InputsSettings>& record_desc<InputsSettings>();
template <> const RecordDesc<PartsSettings>& record_desc<PartsSettings>();
template <> const RecordDesc<RackSettings>& record_desc<RackSettings>();
template <> const RecordDesc<ChatSettings>& record_desc<ChatSettings>();

// Records held by more than one section.
template <> const RecordDesc<FxSlotSettings>& record_desc<FxSlotSettings>();
template <> const RecordDesc<EqBand>& record_desc<EqBand>();
template <> const RecordDesc<JogSettings>& record_desc<JogSettings>();
template <> const RecordDesc<ScratchSettings>& record_desc<ScratchSettings>();
// MidiInput (drum machine, note machines, lanes): declared with the MIDI codecs
// in midi_codec.hpp, defined in midi_input.cpp.

// Look records (ui_look.cpp): the `ui` section's blocks, lyrics look and grey
// theme, and the rack's machine views.
template <> const RecordDesc<MachineView>& record_desc<MachineView>();
template <> const RecordDesc<Blocks>& record_desc<Blocks>();
template <> const RecordDesc<LyricsLook>& record_desc<LyricsLook>();
template <> const RecordDesc<MonoTheme>& record_desc<MonoTheme>();

}  // namespace ks_core::settings
