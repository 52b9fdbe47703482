/*
 * Turns the pending audio settings and what is known of the device into ImGui controls, drawn anew
 * each frame. The small functions hold the arithmetic and the texts, and the two groups at the end
 * draw with them. A picked driver counts further down in the same frame; a changed device calls
 * for fresh details, which decide the sample rates, the buffer range and the channel pairs
 * offered. Channel places are stored as the zero-based offset of a pair's first channel and shown
 * counted from one.
 */
#include "app/ui/dialogs/audio_section.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dialogs::audio {

namespace settings = ks_core::settings;
using settings::AudioBackend;
using settings::multi_channel;
using ks_core::text::tr;

// The backend is checked along with the details, so those of the other family are not used: a JACK
// backend with only the desktop's details gives 2 channels, not known. outputs_group needs `known`
// to tell a real count from this fallback before it changes a stored pair.
Channels channels(const SettingsWindow& window) {
    const auto& audio = window.pending.audio;
    if (multi_channel(audio.backend) && window.device.asio_info)
        return {window.device.asio_info->outputs, true};
    if (audio.backend == AudioBackend::Pulse && window.device.wasapi_info_known)
        return {window.device.wasapi_channels, true};
    return {2, false};
}

// Whole division drops an odd last channel: 5 channels make 2 pairs. A count of 0 or 1 still gives
// 1, which master_on relies on when it works out 2 * pairs - 2.
std::uint16_t pairs(std::uint16_t channels) {
    return std::max<std::uint16_t>(1, channels / 2);
}

std::string pair_text(std::uint16_t first) {
    return std::to_string(first + 1) + "-" + std::to_string(first + 2);
}

// 3 pairs start at 0, 2 and 4, so a stored 6 becomes 4 and a stored 2 stays. `pairs` must be at
// least 1.
std::uint16_t master_on(std::uint16_t offset, std::uint16_t pairs) {
    const auto last = static_cast<std::uint16_t>(2 * pairs - 2);
    return std::min(offset, last);
}

// The count decides before the backend: a desktop device with 8 outputs gets the first text, and
// the advice to choose JACK or ALSA is left for one with two or fewer.
std::string outputs_hint(AudioBackend backend, std::uint16_t channels) {
    if (channels > 2)
        return tr("This device has {n} outputs. The headphones play the preview (C on a track) and "
                  "the DJ channels' CUE, mixed with the master as the Outputs window says. The "
                  "player or a deck on outputs of its own leaves the master: for an outside mixer.",
                  {{"n", channels}});
    if (backend == AudioBackend::Pulse)
        return tx("The desktop's sound server offers this device as two channels: the master plays "
                  "there. A sound interface usually has more outputs: choose JACK or ALSA above, "
                  "with its device, to get every one of them (the headphones, the player and the "
                  "decks on outputs of their own).");
    return tx("This device has two outputs: the master plays there. With a sound interface of 4 "
              "outputs or more, the headphones (the cue and the preview) get outputs of their own.");
}

// A stored identifier with no known backend, or with one that is not multi-channel, ends at JACK
// just as an empty choice does.
AudioBackend many_outputs_backend(const settings::AudioSettings& audio) {
    if (audio.asio_driver)
        if (const auto api = settings::backend_of_device(*audio.asio_driver);
            api && settings::multi_channel(*api))
            return *api;
    return AudioBackend::Jack;
}

// backend_of_device gives an optional, and an empty one differs from Alsa, so an identifier
// without a known backend is offered too.
bool desktop_output(std::string_view id) {
    return settings::backend_of_device(id) != AudioBackend::Alsa;
}

std::string device_label(std::string_view id, std::string_view name) {
    const std::string device(name);
    switch (settings::backend_of_device(id).value_or(AudioBackend::Pulse)) {
        case AudioBackend::Jack: return tr("{device} (JACK)", {{"device", device}});
        case AudioBackend::Alsa: return tr("{device} (ALSA)", {{"device", device}});
        default: return device;
    }
}

// A smallest buffer of 32 gives 64, one of 256 gives 256. The device's largest is not looked at
// here; the buffer row clamps to the full range in the same frame.
std::uint32_t custom_buffer_start(std::uint32_t smallest) {
    return smallest > 64 ? smallest : 64;
}

namespace {

// A combo over a pair: `none` (when given) first, then every pair.
void channel_pair_combo(const char* id, std::optional<std::uint16_t>& value,
                        std::optional<std::string_view> none, std::uint16_t pairs) {
    // The text comes from the stored offset and not from the rows offered, so a pair beyond the
    // device's count still shows: offset 6 reads "7-8" even when `pairs` is 1.
    const std::string shown = value ? pair_text(*value) : std::string(none.value_or(""));
    combo(id, shown, 200.0f, [&] {
        if (none && choice(*none, !value, "none")) value.reset();
        for (std::uint16_t i = 0; i < pairs; ++i) {
            const auto first = static_cast<std::uint16_t>(2 * i);
            if (choice(pair_text(first), value == first)) value = first;
        }
    });
}

}  // namespace

void output_device_group(App& app, SettingsWindow& window) {
    auto& audio = window.pending.audio;
    row(tx("Driver"), [&] {
        if (choice(tx("Desktop sound"), audio.backend == AudioBackend::Pulse, "wasapi"))
            audio.backend = AudioBackend::Pulse;
        ImGui::SameLine();
        if (choice(tx("JACK or ALSA, many outputs"), multi_channel(audio.backend), "asio"))
            audio.backend = many_outputs_backend(audio);
    });
    const theme::Palette pal = theme::active_palette();
    if (multi_channel(audio.backend)) {
        // Compared after the row is drawn, so that the device is asked again when the choice
        // changes and not on every frame.
        const std::optional<std::string> before = audio.asio_driver;
        row(tx("Device"), [&] {
            // The settings keep the device's identifier without the prefix.
            const auto settings_id = [](const std::string& id) {
                return id.starts_with(ks_engine::output::DRIVER_PREFIX)
                           ? id.substr(ks_engine::output::DRIVER_PREFIX.size())
                           : id;
            };
            std::string shown = tx("Choose a device");
            if (audio.asio_driver) {
                // A device that is not listed now goes by the name in its identifier.
                const std::string& id = *audio.asio_driver;
                // Only the first colon parts the backend from the name, so "alsa:hw:0" gives
                // "hw:0".
                const auto colon = id.find(':');
                shown = device_label(id, colon == std::string::npos ? id : id.substr(colon + 1));
                for (const auto& d : window.asio_drivers)
                    if (settings_id(d.id) == id) shown = device_label(id, d.name);
            }
            combo("asio", shown, 360.0f, [&] {
                for (std::size_t i = 0; i < window.asio_drivers.size(); ++i) {
                    const auto& d = window.asio_drivers[i];
                    const std::string name = settings_id(d.id);
                    if (choice(device_label(name, d.name), audio.asio_driver == name,
                               "driver" + std::to_string(i))) {
                        // The device is stored first because many_outputs_backend reads it:
                        // picking an ALSA device while JACK was set switches the backend along
                        // with it.
                        audio.asio_driver = name;
                        audio.backend = many_outputs_backend(audio);
                    }
                }
            });
        });
        if (audio.asio_driver != before) refresh_output_device_info(app, window);
        if (const auto& info = window.device.asio_info) {
            row(tx("Sample rate"), [&] {
                const auto rate_text = [](std::uint32_t r) { return std::to_string(r) + " Hz"; };
                const std::string shown =
                    audio.asio_sample_rate ? rate_text(*audio.asio_sample_rate) : tx("Device default");
                combo("rate", shown, 160.0f, [&] {
                    if (choice(tx("Device default"), !audio.asio_sample_rate, "default"))
                        audio.asio_sample_rate.reset();
                    for (const std::uint32_t r : info->sample_rates)
                        if (choice(rate_text(r), audio.asio_sample_rate == r)) audio.asio_sample_rate = r;
                });
            });
            row(tx("Buffer size"), [&] {
                // No flag of its own is stored: an empty asio_buffer_frames means the device's
                // default, and ticking the box fills in a number.
                bool custom = audio.asio_buffer_frames.has_value();
                const std::string label = tx("Custom");
                if (ImGui::Checkbox(label.c_str(), &custom)) {
                    if (custom) audio.asio_buffer_frames = custom_buffer_start(info->buffer_min);
                    else audio.asio_buffer_frames.reset();
                }
                describe_last(ks_platform::gui::WidgetKind::Checkbox, label, true, custom);
                ImGui::SameLine();
                if (audio.asio_buffer_frames) {
                    const std::uint32_t lo = info->buffer_min;
                    // std::clamp needs an upper bound no lower than the lower one. A device that
                    // reports a smallest buffer of 64 and a largest of 0 gets the range 64 to 64.
                    const std::uint32_t hi = std::max(info->buffer_max, info->buffer_min);
                    std::uint32_t frames = std::clamp(*audio.asio_buffer_frames, lo, hi);
                    const std::string format = "%u" + tx(" samples");
                    ImGui::SetNextItemWidth(140.0f);
                    ImGui::DragScalar("##buffer", ImGuiDataType_U32, &frames, 1.0f, &lo, &hi,
                                      format.c_str(), ImGuiSliderFlags_AlwaysClamp);
                    describe_last(ks_platform::gui::WidgetKind::Slider, tx("Buffer size"));
                    const int steps = item_wheel_steps();
                    // The sum is signed and 64 bits wide: 32 frames and -40 steps make -8, which
                    // clamps to the smallest buffer. Unsigned, it would wrap to a huge number and
                    // land on the largest.
                    const std::int64_t moved = static_cast<std::int64_t>(frames) + steps;
                    frames = static_cast<std::uint32_t>(
                        std::clamp<std::int64_t>(moved, lo, hi));
                    // Written back whenever the row is drawn, not just on a change, so a stored
                    // 4096 becomes 2048 once a device with that maximum has answered.
                    audio.asio_buffer_frames = frames;
                } else {
                    coloured_text(tx("device default"), pal.text_dim);
                }
            });
        } else if (window.device_asks.listing || window.device_asks.asking) {
            // Reached only without device details. A listing or question still under way comes
            // first, so the message that the device did not answer waits until both have ended.
            coloured_text(tx("Looking for devices…"), pal.text_dim);
        } else if (audio.asio_driver) {
            coloured_text(tx("This device did not answer (unplugged, or in use by another program?)."),
                          pal.accent);
        }
        space(2.0f);
        hint(tx("Only one program can hold an ALSA device at a time; a JACK server is shared by "
                "every program that plays through it."));
    } else {
        const std::optional<std::string> before = audio.wasapi_device;
        row(tx("Device"), [&] {
            std::string shown = tx("Default device");
            if (audio.wasapi_device)
                for (const auto& d : window.wasapi_outputs)
                    if (d.id == *audio.wasapi_device) shown = d.name;
            combo("wasapi", shown, 360.0f, [&] {
                if (choice(tx("Default device (follows the desktop)"), !audio.wasapi_device, "default"))
                    audio.wasapi_device.reset();
                for (std::size_t i = 0; i < window.wasapi_outputs.size(); ++i) {
                    const auto& d = window.wasapi_outputs[i];
                    // ALSA's devices are offered with JACK's, as devices of their own.
                    if (!desktop_output(d.id)) continue;
                    if (choice(d.name, audio.wasapi_device == d.id, "device" + std::to_string(i)))
                        audio.wasapi_device = d.id;
                }
            });
        });
        if (audio.wasapi_device != before) refresh_output_device_info(app, window);
        if (window.device_asks.listing || window.device_asks.asking)
            coloured_text(tx("Looking for devices…"), pal.text_dim);
        else if (window.device.shared_silent)
            coloured_text(tx("The sound server did not answer: its devices and their outputs are not "
                             "known (press Rescan devices to ask again)."),
                          pal.accent);
        space(2.0f);
        hint(tx("Shared: other programs keep playing. The default device follows the desktop's "
                "choice when it changes."));
    }
    space(6.0f);
    row("", [&] {
        if (button(tx("Rescan devices"))) rescan_output_devices(app, window);
    });
}

void outputs_group(SettingsWindow& window) {
    auto& audio = window.pending.audio;
    const Channels ch = channels(window);
    const std::uint16_t n = pairs(ch.count);
    // A device known to have fewer outputs moves the master to its last
    // pair; while the count is not known the stored pair stays as it is.
    const std::uint16_t master = master_on(audio.channel_offset, n);
    if (ch.known) audio.channel_offset = master;
    row(tx("Master"), [&] {
        std::optional<std::uint16_t> value = master;
        channel_pair_combo("out-master", value, std::nullopt, n);
        // `value` starts as the clamped pair, so drawing alone writes nothing: with a stored
        // offset of 6 and the count not known, the row shows "1-2" and the 6 stays stored.
        if (value && *value != master) audio.channel_offset = *value;
    });
    row(tx("Headphones"), [&] {
        // The headphones' and the player's pairs are edited in place and keep an offset beyond the
        // device's count until another is picked; only the master is moved.
        channel_pair_combo("out-monitor", audio.monitor_pair, tx("None"), n);
    });
    row(tx("Player"), [&] {
        channel_pair_combo("out-player", audio.player_pair, tx("In the master"), n);
    });
    for (int d = 0; d < 4; ++d) {
        row(tr("Deck {n}", {{"n", d + 1}}), [&] {
            // A deck's pair is a plain number, -1 for the DJ mixer, while the combo works on an
            // optional. It goes through the optional and back on each draw, so another negative
            // number ends up as -1.
            std::int32_t& stored = audio.deck_pairs[static_cast<std::size_t>(d)];
            std::optional<std::uint16_t> value;
            if (stored >= 0) value = static_cast<std::uint16_t>(stored);
            const std::string id = "out-deck" + std::to_string(d);
            channel_pair_combo(id.c_str(), value, tx("In the DJ mixer"), n);
            stored = value ? static_cast<std::int32_t>(*value) : -1;
        });
    }
    space(4.0f);
    hint(outputs_hint(audio.backend, ch.count));
}

}  // namespace kestruneplayer::ui::dialogs::audio
