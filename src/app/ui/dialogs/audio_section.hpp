#pragma once
// The settings' Audio output section: the driver family (the desktop's
// sound server, or a multi-channel JACK or ALSA device), the device, the
// multi-channel device's sample rate and buffer, and which channel pair
// carries the master, the headphones, the player and each deck. Every
// control edits the window's pending copy; Apply reopens the output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/records/audio_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {
struct SettingsWindow;
}

namespace kestruneplayer::ui::dialogs::audio {

// The output channels the "Outputs" group offers pairs of: the
// multi-channel device's outputs once it answered, the shared output's
// count once read, else 2; and whether that number came from the device.
struct Channels {
    std::uint16_t count = 2;
    bool known = false;
};
Channels channels(const SettingsWindow& window);
// count ÷ 2, at least 1.
std::uint16_t pairs(std::uint16_t channels);
// "3-4" for the pair starting at channel offset 2.
std::string pair_text(std::uint16_t first);
// The master's pair on a device of `pairs` pairs: the last pair when the
// stored one lies beyond it.
std::uint16_t master_on(std::uint16_t offset, std::uint16_t pairs);
// The paragraph under the outputs (English).
std::string outputs_hint(ks_core::settings::AudioBackend backend, std::uint16_t channels);
// The backend of "JACK or ALSA, many outputs": the chosen device's (JACK
// without one).
ks_core::settings::AudioBackend many_outputs_backend(const ks_core::settings::AudioSettings& audio);
// Whether the desktop's device list offers this device: every one but
// ALSA's, which the list of many outputs offers.
bool desktop_output(std::string_view id);
// How the list of many outputs names a device: its name and the backend it
// plays through ("system (JACK)", "default (ALSA)"); `id` is the settings'
// identifier ("jack:system"). Without a known backend, the name alone.
std::string device_label(std::string_view id, std::string_view name);
// Where the "Custom" buffer field starts: the device's smallest buffer
// when above 64, else 64.
std::uint32_t custom_buffer_start(std::uint32_t smallest);

// The groups (each inside its card).
void output_device_group(App& app, SettingsWindow& window);
void outputs_group(SettingsWindow& window);

}  // namespace kestruneplayer::ui::dialogs::audio
