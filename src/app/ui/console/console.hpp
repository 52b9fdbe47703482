#pragma once
// The live input console: the input strips (a microphone's or line input's,
// or a radio guest's voice) with their header, source section, plugin
// rows, knobs, fader and switches; the console's small widgets; the
// recording-device chooser; and the output section, where the mixer's
// strips scroll beside the cards of what leaves the mixer (the DJ mixer's
// master, MASTER, RADIO and HEADPHONES).
//
// All of it runs on the UI thread while the console is drawn; it edits the
// settings in place and marks them changed; the pump hands the strips'
// values to the inputs every frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/console/console_rules.hpp"
#include "core/settings/records/midi_target.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::console {

// --- widgets -------------------------------------------------------------------

// The card behind a strip or section: the panel with its outline, and the
// band of `colour` along its top.
void paint_strip_card(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect rect,
                      ks_platform::gui::Colour colour);
// A round on/off button of 22 points centred on `centre` (M, C).
ks_platform::gui::Response round_toggle(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 centre,
                                        std::string_view label, bool on,
                                        ks_platform::gui::Colour colour, std::string_view hover);
// A pill button in the palette's colours, described to the accessibility
// layer as a button of its label.
ks_platform::gui::Response console_pill(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                        std::string_view label, bool lit,
                                        ks_platform::gui::Colour colour, std::string_view hover);
// `text` wrapped to `wrap` points, its top-left corner at `pos`, clipped to
// `clip`; the height it takes.
float paint_wrapped(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 pos, std::string_view text,
                    ks_platform::gui::FontId font, ks_platform::gui::Colour colour, float wrap,
                    ks_platform::gui::Rect clip);
// The boxed level under a fader ("+0.0 dB", "−∞ dB").
void level_readout(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect rect, float db);
// A section's card with its title; the area for its content.
ks_platform::gui::Rect section_card(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                    std::string_view title, ks_platform::gui::Colour colour);
// An output's level fader over −60 dB .. `top` with its readout below; the
// new level when the user moved it this frame.
struct OutputMeter {
    float left = 0.0f;
    float right = 0.0f;
};
std::optional<float> output_fader(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                  float level, float top, std::optional<OutputMeter> meter,
                                  const ks_core::settings::MidiTarget& target,
                                  std::string_view hover);

// --- strips --------------------------------------------------------------------

// The capture line of strip 0 to 7 as the console shows it.
StatusLine capture_status(const App& app, std::size_t strip);

// The strip's header: capture switch (own inputs) or microphone glyph
// (guests), and its name, which opens the strip's menu. True when it
// changed the capture switch or the name.
bool show_strip_header(App& app, ks_platform::gui::Ui& ui, std::size_t strip,
                       ks_platform::gui::Rect rect);

// Whether voice strip 4 to 7 holds a guest who is on the air.
bool guest_on_air(const App& app, std::size_t strip);
// Takes the voice of strip 4 to 7's guest back (off the air, the guest is
// told) and frees its slot; nothing when the slot is empty.
void take_back_voice(App& app, std::size_t strip);

// The recording-device and channel choosers of own input 0 to 3, both
// `width` wide. True when the choice changed.
bool device_chooser(App& app, ks_platform::gui::Ui& ui, std::size_t strip, float width);
// The recording devices are listed again (and the output's multi-channel
// device asked again) the next time a chooser is drawn.
void forget_recording_devices(App& app);

// The strip's plugin rows in `rect`, `rows` of them (1 to 4).
void strip_plugins(App& app, ks_platform::gui::Ui& ui, std::size_t strip,
                   ks_platform::gui::Rect rect, std::size_t rows);

// One strip of the console in `rect`.
void show_console_strips(App& app, ks_platform::gui::Ui& ui, std::size_t strip,
                         ks_platform::gui::Rect rect);

// --- the mixer's strips and the output section ------------------------------------

// The player's strip while the DJ mixer is off, then one per stem of the
// stem set loaded for the player's track (at most six).
std::vector<MixerStrip> mixer_strips(const App& app);

// The mixer's row: the leading strips, the console's strips in use, and
// the tile that adds an input.
void show_mixer(App& app, ks_platform::gui::Ui& ui, const std::vector<MixerStrip>& strips,
                ks_platform::gui::Rect row, const std::vector<std::size_t>& inputs);
// Own input 0 to 3 taken into use with its built-in settings; the lowest
// free one, none when all four are used.
std::optional<std::size_t> add_input(ks_core::settings::InputsSettings& inputs);

// The console's body: the strips area and the column of output cards.
void show_output(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::console
