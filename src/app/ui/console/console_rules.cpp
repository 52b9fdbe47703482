/*
 * Turns input settings, capture states and control positions into the numbers, texts and colours
 * the console draws. The functions keep nothing between calls. The fader and stem pairs undo each
 * other within their range, and the knob functions undo the position that show_console_strips
 * works out from the stored value. strip_settings holds the mapping from strip index to stored
 * record, and used_strips goes through it.
 */
#include "app/ui/console/console_rules.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/colours.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::settings::InputSettings;
using ks_core::settings::InputsSettings;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// Halves away from zero.
float round_away(float v) {
    return std::round(v);
}

}  // namespace

std::string db_text(float db) {
    if (!std::isfinite(db) || db <= -59.9f) return "\u2212\u221E";
    // One decimal, the sign always; -0.04 reads +0.0, not -0.0.
    const float tenths = std::round(db * 10.0f) / 10.0f;
    return fmt::format("{:+.1f}", tenths == 0.0f ? 0.0f : tenths);
}

std::string readout_text(float db) {
    return db_text(db) + " dB";
}

float fader_db(float position) {
    // The negated test also catches NaN, so the logarithm never sees zero or less. Position 0.4
    // gives 60 · log10(0.5), about -18.1 dB, and 1.0 gives about +5.8 dB.
    if (!(position > 0.001f)) return -INFINITY;
    return 60.0f * std::log10(position / 0.8f);
}

float fader_position_of_db(float db) {
    if (!(db > -60.0f)) return 0.0f;
    // Just above -60 dB this still yields about 0.08, so the position jumps to 0 at the floor.
    // Levels over about +5.8 dB stop at 1.
    return std::clamp(0.8f * std::pow(10.0f, db / 60.0f), 0.0f, 1.0f);
}

float stem_level_db(float volume) {
    if (!(volume > 0.001f)) return -60.0f;
    return std::max(40.0f * std::log10(std::min(volume, 1.0f)), -60.0f);
}

float stem_volume_of_db(float db) {
    if (!(db > -60.0f)) return 0.0f;
    return std::clamp(std::pow(10.0f, db / 40.0f), 0.0f, 1.0f);
}

std::vector<MixerStrip> mixer_strips(bool dj_on, std::size_t stems) {
    std::vector<MixerStrip> out;
    if (!dj_on) out.push_back({0, 0});
    // The cap keeps the slots at 0 to 5: eight stems with the DJ mixer off give seven strips, the
    // player's and six stems.
    for (std::size_t k = 0; k < std::min(stems, MIXER_STEMS); ++k)
        out.push_back({1, static_cast<std::uint8_t>(k)});
    return out;
}

// An index past the end is clamped to the last voice, so 9 yields voices[3]. The reference points
// into `inputs`, so writing through it edits the stored settings.
InputSettings& strip_settings(InputsSettings& inputs, std::size_t strip) {
    return strip < SLOT_STRIPS ? inputs.slots[strip]
                               : inputs.voices[std::min(strip, STRIPS - 1) - SLOT_STRIPS];
}

const InputSettings& strip_settings(const InputsSettings& inputs, std::size_t strip) {
    return strip < SLOT_STRIPS ? inputs.slots[strip]
                               : inputs.voices[std::min(strip, STRIPS - 1) - SLOT_STRIPS];
}

std::vector<std::size_t> used_strips(const InputsSettings& inputs) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < STRIPS; ++i)
        if (strip_settings(inputs, i).used) out.push_back(i);
    return out;
}

StatusLine capture_status(const InputSettings& strip, const inputs::CaptureStatus& status,
                          std::uint32_t gaps, const theme::Palette& pal) {
    // The switch is tested first, so a strip turned off reads "Off" whatever its capture status
    // still holds.
    if (!strip.on) return {std::string(translate("Off")), theme::muted_text(pal)};
    if (const auto* rec = std::get_if<inputs::Recording>(&status)) {
        std::string text =
            tr("{device} \u00B7 {rate} kHz",
               {{"device", rec->label},
                {"rate", fmt::format("{:.1f}", static_cast<double>(rec->sample_rate) / 1000.0)}});
        if (gaps == 0) return {std::move(text), pal.ok};
        text += " \u00B7 " + i18n::translate_plural(gaps, "{n} dropout", "{n} dropouts");
        return {std::move(text), pal.accent};
    }
    // A failure without a message falls through to "Starting…", since there would be no reason to
    // show.
    if (const auto* failed = std::get_if<inputs::Failed>(&status);
        failed && !failed->message.empty())
        return {tr("Not capturing: {why}", {{"why", failed->message}}), pal.danger};
    return {std::string(translate("Starting\u2026")), pal.text_dim};
}

StripLayout strip_layout(float height) {
    StripLayout out;
    out.tall = height >= 410.0f;
    out.eq_row = height >= 300.0f;
    if (out.tall) {
        // 435 points give 36 / 18 = 2 rows and a source section ending at 131 + 54 + 6 = 191. At
        // 410 the division gives 0 and the clamp supplies the one row. show_console_strips repeats
        // this sum for its own drawing, so the two must change together.
        const auto rows = static_cast<std::int64_t>(std::floor((height - 399.0f) / 18.0f));
        out.plugin_rows = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rows, 1, 4));
        const float bottom = 131.0f + 18.0f * static_cast<float>(out.plugin_rows + 1);
        out.after_source = bottom + 2.0f + 4.0f;
    }
    return out;
}

PluginRows plugin_rows(std::size_t plugins, std::size_t rows) {
    PluginRows out;
    // When the plugins don't all fit, one row goes to the "more" line, hence the + 1: 6 plugins in
    // 4 rows show 3 and fold 3. `rows` must be at least 1.
    out.hidden = plugins > rows ? plugins - rows + 1 : 0;
    out.shown = plugins - out.hidden;
    return out;
}

gui::Colour plugin_colour(std::string_view name) {
    static constexpr std::uint32_t TABLE[8] = {0xE06C4A, 0x4FB0E0, 0x9B7BE6, 0x5CC48A,
                                               0xE0B43C, 0xE05C9E, 0x3CC4C0, 0xB4C84A};
    std::uint32_t h = 2166136261u;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return gui::Colour::hex(TABLE[h % 8]);
}

gui::Colour scaled_colour(gui::Colour colour, float factor) {
    const auto scale = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(
            std::clamp(std::floor(static_cast<float>(v) * factor + 0.5f), 0.0f, 255.0f));
    };
    return {scale(colour.r), scale(colour.g), scale(colour.b), scale(colour.a)};
}

float gain_of_knob(float position) {
    // 96 steps of half a dB: position 0.6 gives 57.6, rounded to 58, so +5.0 dB.
    return round_away(std::clamp(position, 0.0f, 1.0f) * 96.0f) * 0.5f - 24.0f;
}

float eq_of_knob(float position) {
    return round_away(std::clamp(position, 0.0f, 1.0f) * 60.0f) * 0.5f - 15.0f;
}

float pan_of_knob(float position) {
    return std::clamp(2.0f * position - 1.0f, -1.0f, 1.0f);
}

std::string pan_hover(float pan) {
    if (std::fabs(pan) < 0.01f) return std::string(translate("Pan: centre (double-click)"));
    const std::string side(translate(pan < 0.0f ? "left" : "right"));
    return tr("Pan: {side} {n} % (double-click: centre)",
              {{"side", side}, {"n", static_cast<long long>(round_away(std::fabs(pan) * 100.0f))}});
}

DeviceChoice device_choice(const std::optional<std::string>& device,
                           std::span<const RecordingDevice> devices,
                           const std::optional<AsioInputs>& asio) {
    DeviceChoice out;
    if (!device) {
        out.text = std::string(translate("System default"));
    } else if (*device == inputs::OUTPUT_DEVICE) {
        if (asio) {
            out.text = asio->driver + " (ASIO)";
            out.channels = asio->inputs;
        } else {
            out.text = std::string(translate("ASIO (choose it in Routing\u2026)"));
        }
    } else {
        const auto it = std::find_if(devices.begin(), devices.end(),
                                     [&](const RecordingDevice& d) { return d.name == *device; });
        if (it != devices.end()) {
            out.text = it->details;
            out.channels = it->channels;
        } else {
            out.text = std::string(translate("A device that isn't there"));
        }
    }
    // A device or driver that reports 0 inputs still offers one channel. The system default and a
    // missing device keep the 2 that DeviceChoice starts with.
    out.channels = std::max<std::uint16_t>(out.channels, 1);
    return out;
}

std::string channel_text(std::uint16_t channel, bool stereo) {
    // The stored channel counts from 0 and the text from 1: channel 2 in stereo reads "3-4
    // stereo".
    if (stereo) return tr("{a}-{b} stereo", {{"a", channel + 1}, {"b", channel + 2}});
    return tr("{n} mono", {{"n", channel + 1}});
}

float output_column_width(bool dj_on) {
    return dj_on ? 538.0f : 420.0f;
}

}  // namespace kestruneplayer::ui::console
