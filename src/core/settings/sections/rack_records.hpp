/*
 * Declares the record_desc specialisations for records nested in the rack and the lanes, so that a
 * descriptor can refer to another wherever it is defined. LaneSettings is defined in parts.cpp and
 * the others in rack.cpp. An explicit specialisation must be declared before its first use in each
 * source file, so a new nested record needs its line here too.
 */
#pragma once
// The descriptors of the records inside the `rack` and `parts` sections.
#include "core/settings/midi_codec.hpp"
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<DrumChannelSettings>& record_desc<DrumChannelSettings>();
template <>
const RecordDesc<PatternSettings>& record_desc<PatternSettings>();
template <>
const RecordDesc<DrumPreset>& record_desc<DrumPreset>();
template <>
const RecordDesc<DrumSettings>& record_desc<DrumSettings>();
template <>
const RecordDesc<LoopSlotSettings>& record_desc<LoopSlotSettings>();
template <>
const RecordDesc<LoopPreset>& record_desc<LoopPreset>();
template <>
const RecordDesc<LooperSettings>& record_desc<LooperSettings>();
template <>
const RecordDesc<NoteStepSettings>& record_desc<NoteStepSettings>();
template <>
const RecordDesc<PolyNoteSettings>& record_desc<PolyNoteSettings>();
template <>
const RecordDesc<NotePatternSettings>& record_desc<NotePatternSettings>();
template <>
const RecordDesc<SoundMeta>& record_desc<SoundMeta>();
template <>
const RecordDesc<NoteMachineSettings>& record_desc<NoteMachineSettings>();
template <>
const RecordDesc<LaneSettings>& record_desc<LaneSettings>();

}  // namespace ks_core::settings
