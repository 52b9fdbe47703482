#pragma once
// The MIDI part lanes under the player: one row for each part of the
// current track, with its lane's colour, instrument, window, piano roll,
// MIDI input, mute, solo and volume in the head, and the part's notes
// scrolling past the playhead in the wave area.

#include <cstddef>
#include <span>
#include <string>

#include "app/ui/stem_deck/lanes.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "engine/parts/parts.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::stem_deck {

// The colour of part lane `slot` (0-7), opaque.
ks_platform::gui::Colour part_slot_colour(std::size_t slot);

// Some part lane of the current track or some stem of the player's stems
// is soloed.
bool lanes_soloed(const App& app);
// The lane sounds: soloed while something is soloed, else not muted.
bool lane_audible(bool soloed, const ks_core::settings::LaneSettings& lane);
// The lane's colour: its slot's when lit (audible, with an instrument),
// else at 30 %.
ks_platform::gui::Colour part_lane_colour(std::size_t slot, bool lit);

// The MIDI input chip's text: "IN", "ANY", "SEQ" or the port's first four
// letters or digits in capitals, then the channel when one is chosen.
std::string input_chip_label(const ks_core::settings::MidiInput& input);
// The instrument chip's text on the accent: white on a dark accent, else
// nearly black.
ks_platform::gui::Colour text_on_accent(ks_platform::gui::Colour accent);

// The part's notes as bars over the lane's wave area (rows from the part's
// key range, played ones halfway to the background), then the playhead.
void paint_part_notes(ks_platform::gui::Ui& ui, ks_platform::gui::Rect wave, const TimeView& view,
                      std::span<const ks_engine::parts::PartEvent> events, ks_platform::gui::Colour slot_colour,
                      bool lit);

// One part lane: part `index` of the current track; `under_stem` indents it
// under its stem, `last` (the lane list's last part) adds the parts menu's
// "+" chip.
void part_lane(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui, std::size_t index,
               bool under_stem, bool last, ks_platform::gui::Rect head, ks_platform::gui::Rect wave,
               const TimeView& view);

}  // namespace kestruneplayer::ui::stem_deck
