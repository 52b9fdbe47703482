#pragma once
// The rules the live input console is drawn by, without a window: its dB
// texts and fader law, the strips in use and their order, a strip's capture
// line, how a strip of a given height lays out its source section, its
// plugin rows and their colours, the knobs' steps and hover texts, the
// recording-device chooser's texts and channel count, and the output
// column's width.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/inputs/capture.hpp"
#include "app/ui/console/strip_lists.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::console {

inline constexpr std::size_t STRIPS = 8;
inline constexpr std::size_t SLOT_STRIPS = 4;  // 0-3 own inputs, 4-7 guest voices
inline constexpr float STRIP_WIDTH = 112.0f;
inline constexpr float STRIP_GAP = 6.0f;

// "−∞" at or below −59.9 dB (and for −∞ or NaN), else the level with its
// sign and one decimal: "+3.5", "-12.0", "+0.0".
std::string db_text(float db);
// The level readout's text: db_text with " dB" after it ("−∞ dB").
std::string readout_text(float db);

// The fader law: position 0.8 is 0 dB, the gain is (position / 0.8)³.
// The level of a position: 60 · log10(p / 0.8), −∞ at 0.001 and below.
float fader_db(float position);
// The position of a level: 0.8 · 10^(dB / 60) within 0..1, 0 at −60 dB and
// below.
float fader_position_of_db(float db);

// A stem's fader: its volume is heard squared, so its level is
// 40 · log10(volume), never below −60 dB (−60 at 0.001 and below); a level
// gives the volume 10^(dB / 40) within 0..1, exactly 0 at −60 dB and below.
float stem_level_db(float volume);
float stem_volume_of_db(float db);

// A leading strip of the mixer's row: the player (kind 0) or a stem of its
// track (kind 1, slot 0 to 5).
struct MixerStrip {
    std::uint8_t kind = 0;
    std::uint8_t slot = 0;
    bool operator==(const MixerStrip&) const = default;
};
inline constexpr std::size_t MIXER_STEMS = 6;
// The player's strip while the DJ mixer is off, then one per stem of the
// player's stem set (`stems` of them, at most six).
std::vector<MixerStrip> mixer_strips(bool dj_on, std::size_t stems);

// Strips 0 to 3 are the `slots`, 4 to 7 the `voices`.
ks_core::settings::InputSettings& strip_settings(ks_core::settings::InputsSettings& inputs,
                                                 std::size_t strip);
const ks_core::settings::InputSettings& strip_settings(
    const ks_core::settings::InputsSettings& inputs, std::size_t strip);
// The strips in use in the console's order: slots first, then voices,
// ascending.
std::vector<std::size_t> used_strips(const ks_core::settings::InputsSettings& inputs);

// The capture line of a strip and its colour.
struct StatusLine {
    std::string text;
    ks_platform::gui::Colour colour;
    bool operator==(const StatusLine&) const = default;
};
// "Off" while the strip does not capture; else from its capture status:
// "{device} · {rate} kHz" (with " · {n} dropouts" after gaps), "Starting…"
// or "Not capturing: {why}".
StatusLine capture_status(const ks_core::settings::InputSettings& strip,
                          const inputs::CaptureStatus& status, std::uint32_t gaps,
                          const theme::Palette& pal);

// How a strip `height` points tall lays out below its LC button.
struct StripLayout {
    bool tall = false;              // the source box and the plugin rows (from 410)
    std::uint32_t plugin_rows = 0;  // tall only: 1 to 4
    bool eq_row = false;            // the EQ and PAN knobs (from 300)
    // Where the EQ row (or the fader when there is none) starts, from the
    // strip's top.
    float after_source = 95.0f;
};
StripLayout strip_layout(float height);

// The plugin rows of a strip: how many plugins show, and how many are
// folded into "+{n} more…".
struct PluginRows {
    std::size_t shown = 0;
    std::size_t hidden = 0;
};
PluginRows plugin_rows(std::size_t plugins, std::size_t rows);
// A plugin's colour by its name (FNV-1a over its UTF-8 bytes into a table
// of eight).
ks_platform::gui::Colour plugin_colour(std::string_view name);
// Each 8-bit component times `factor`, rounded half up.
ks_platform::gui::Colour scaled_colour(ks_platform::gui::Colour colour, float factor);

// The knobs' steps: GAIN in half dB over −24..+24, EQ in half dB over
// −15..+15, PAN over −1..+1.
float gain_of_knob(float position);
float eq_of_knob(float position);
float pan_of_knob(float position);
// "Pan: centre (double-click)" or "Pan: left 35 % (double-click: centre)".
std::string pan_hover(float pan);

// The recording-device chooser's closed text and the channel count it
// offers for the stored `device`.
struct DeviceChoice {
    std::string text;
    std::uint16_t channels = 2;
};
DeviceChoice device_choice(const std::optional<std::string>& device,
                           std::span<const RecordingDevice> devices,
                           const std::optional<AsioInputs>& asio);
// "{n} mono" or "{a}-{b} stereo" for the stored channel.
std::string channel_text(std::uint16_t channel, bool stereo);

// The output column: 538 points with the DJ card, else 420.
float output_column_width(bool dj_on);

}  // namespace kestruneplayer::ui::console
