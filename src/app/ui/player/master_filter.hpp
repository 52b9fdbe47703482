#pragma once
// The master filter's block of the player's bottom band: the kind chip with
// its menu of kinds and slopes, the ON chip, the Cutoff knob and the
// Reso / Width knob. The block edits a copy of the live filter and applies
// it after its last control: a changed filter is kept, sent whole to the
// engine, and its kind and slope go into the settings.

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/records/audio_settings.hpp"
#include "engine/dsp/player_settings.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::playback {
class Playlists;
struct MasterControls;
}  // namespace kestruneplayer::playback

namespace kestruneplayer::ui::learn {
class Learning;
}

namespace kestruneplayer::ui {

using ks_engine::render::FilterKind;
using ks_engine::render::FilterSetting;

// --- texts -------------------------------------------------------------------

// "HPF", "LPF", "BPF", "NOTCH", "DJ".
std::string_view filter_chip_label(FilterKind kind);
// "High-pass, 24 dB/oct — click to change", in the active language.
std::string filter_chip_tooltip(FilterKind kind, bool steep);
// The frequency of a knob position on the 0 to 1 sweep: 20 Hz to 15 kHz.
double filter_frequency(float x);
// The Cutoff knob's value text: "off" where the filter leaves the sound
// alone (the engine's own rule), else the frequency ("440 Hz", "1.2 kHz"),
// on the DJ knob with its side ("LP 548 Hz", "HP 548 Hz").
std::string filter_cutoff_text(FilterKind kind, float cutoff);
// The second knob's value text: "35%".
std::string filter_resonance_text(float resonance);
// "LP · HP" for the DJ knob, else "Cutoff".
std::string_view filter_cutoff_label(FilterKind kind);
// "Width" for band-pass and notch, else "Reso".
std::string_view filter_resonance_label(FilterKind kind);

// --- applying the copy ---------------------------------------------------------

// What to keep and send after the block's controls edited `copy` of `live`:
// a new kind brings the cutoff to the kind's neutral position (dropping a
// cutoff change of the same frame); none when nothing differs.
std::optional<FilterSetting> filter_change(const FilterSetting& live, FilterSetting copy);

// --- the block -----------------------------------------------------------------

// The kind menu's content: the five kinds by their full names (the current
// one selected), then the slope row.
void filter_kind_menu(ks_platform::gui::Ui& ui, FilterKind& kind, bool& steep);

// Draws the block (172 x 64) with its top-left corner at `corner`, editing
// `copy`.
// With `learn`, each control learns its MIDI control from its right-click
// menu.
void filter_block(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 corner, FilterSetting& copy,
                  learn::Learning* learn = nullptr);

// The block on the application's live filter: copies it, draws, applies.
void show_filter_block(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 corner,
                       playback::Playlists& playlists, playback::MasterControls& master,
                       learn::Learning* learn = nullptr);

}  // namespace kestruneplayer::ui
