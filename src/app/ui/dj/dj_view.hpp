#pragma once
// The DJ view: the central view while the DJ mixer is on. Deck panels in
// two columns with the mixer between them (its header with the master
// clock, a channel strip per deck and the crossfader), the four effect
// units below. Every part is drawn anew each frame from the settings, the
// decks' records and the DJ engine's shared controls, and acts at once
// through the DJ actions or on those controls.

#include <cstdint>

#include "app/ui/learn/learnable.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dj {

// The whole view in `ui`'s area.
void show_dj_view(App& app, ks_platform::gui::Ui& ui);

// The strip across the top of the mixer: DECKS, the clock modes and the
// clock's tempo.
void show_dj_header(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect, bool one_row);
// The DECKS popup's content: deck count, quantize, loudness, then the
// View menu's "DJ view" part.
void dj_settings_menu(App& app, ks_platform::gui::Ui& ui);
// The deck-count buttons 1 to 4; a click writes its number and marks the
// settings changed (also for the current count).
void deck_count_buttons(std::uint8_t& decks, bool& settings_changed);
// The checkboxes of what the channel strips show (the View menu's "DJ
// view" submenu and the end of the DECKS popup).
void show_in_channels_menu(App& app);

// One deck panel in `rect`.
void show_deck(App& app, ks_platform::gui::Ui& ui, std::size_t deck, ks_platform::gui::Rect rect);
// The deck's CUE, PLAY, SYNC, jumps, IN/OUT and beat loops.
void show_transport_row(App& app, ks_platform::gui::Ui& ui, std::size_t deck,
                        ks_platform::gui::Rect rect);
// The deck's key controls and beat-grid controls.
void show_deck_key_row(App& app, ks_platform::gui::Ui& ui, std::size_t deck,
                       ks_platform::gui::Rect rect);

// One channel strip of the mixer.
void show_mixer_channel(App& app, ks_platform::gui::Ui& ui, std::size_t channel,
                        ks_platform::gui::Rect rect);
// The channel's sends, GATE, RPT and CMP from `top` down between `left`
// and `right`; returns the y just below (top + 88).
float show_channel_effects(App& app, ks_platform::gui::Ui& ui, std::size_t channel, float left,
                           float right, float top);
// The bodies of the limiter's and the filter's right-click menus: a knob
// over the value, then the learn items, whose choice goes to `choice`.
void limiter_ceiling_menu(ks_platform::gui::Ui& ui, float& ceiling, bool mapped,
                          learn::LearnChoice& choice);
void filter_resonance_menu(ks_platform::gui::Ui& ui, float& resonance, bool mapped,
                           learn::LearnChoice& choice);
// The compressor's three knobs side by side.
void compressor_knobs(ks_platform::gui::Ui& ui, float& threshold, float& ratio, float& gain);

// Effect unit `unit` (0..3) in `rect`, with `decks` decks shown.
void show_effect_unit(App& app, ks_platform::gui::Ui& ui, std::size_t unit,
                      ks_platform::gui::Rect rect, std::size_t decks);

}  // namespace kestruneplayer::ui::dj
