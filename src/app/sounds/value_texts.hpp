#pragma once
// The texts a note machine's knobs show for their values: a cutoff in Hz
// or kHz, a time in ms or s, a fine tune in cents, a gain in dB, a rate in
// Hz, a choice by its label, anything else as a percentage or a whole
// number. Pure functions of the value and the machine's layout.

#include <cstddef>
#include <string>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::sounds {

using ks_core::settings::NoteMachineKey;
using ks_engine::machines::sound::SoundParam;

// Whether a parameter without choices holds whole numbers only: its
// minimum and maximum are whole and at least 4 apart.
bool integral_param(const SoundParam& param);

// Whole: the value rounded, signed when the range goes below 0. Else the
// value from the centre (value / max, signed) when the range goes below 0,
// or as a part of the range, both in whole percent.
std::string format_percent(bool whole, const SoundParam& param, float value);
// "999 Hz", "1.0 kHz".
std::string format_hz(float hz);
// 0.05 × (top / 0.05)^position (position clamped to 0..1), "0.54 Hz".
std::string format_exp_rate(float position, float top);
// "0", "250 ms", "1.00 s".
std::string format_time(float seconds);

// The choice a stored value shows among `count` choices: rounded, a
// negative value the first, one past the end the last.
std::size_t choice_index(float value, std::size_t count);

// What knob `p` of machine m shows for `value`; empty past the layout.
std::string param_text(NoteMachineKey m, std::size_t p, float value);

}  // namespace kestruneplayer::sounds
