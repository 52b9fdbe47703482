#pragma once
// The settings window: a modal over the main window with the list of its
// fourteen sections beside the chosen section's page (its title, its
// description, the section in a scroll area) and a footer with "Apply" and
// "Close".
//
// Most sections edit the settings in place and are saved half a second
// later. The audio output, loudness normalisation, the filter slope,
// stopping after each track, the time signature, the tempo range of the
// analysis and the key notations wait in the window's pending copies until
// Apply hands them over together. Apply writes only what was changed in the
// window, so a value changed elsewhere meanwhile (the filter slope on the
// transport, stop-after on a playlist) is never set back.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/time_sig.hpp"
#include "engine/output/device.hpp"

namespace ks_core::settings {
struct Settings;
}

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::playback {
class EnginePort;
}

namespace kestruneplayer::ui::dialogs::radio {
struct CoverPicker;
}

namespace kestruneplayer::ui::dialogs {

// The sections in list order; the number is the page the status items and
// the other openers name.
enum class SettingsSection : std::uint8_t {
    AudioOutput = 0,
    Midi = 1,
    Dynamics = 2,
    Playback = 3,
    KeysTags = 4,
    Appearance = 5,
    Language = 6,
    Stems = 7,
    Plugins = 8,
    Remote = 9,
    Radio = 10,
    Chat = 11,
    Desktop = 12,
    Updates = 13,
};
inline constexpr std::size_t SECTION_COUNT = 14;

// The English title and description of a section.
std::string_view section_title_text(SettingsSection section);
std::string_view section_description_text(SettingsSection section);
// The section numbered `n`, none past the last.
std::optional<SettingsSection> section_number(std::size_t n);

// The first section, in list order, whose lower-cased English title begins
// with the lower-cased text (full Unicode lower-casing); an empty text
// matches the first. None when no title matches.
std::optional<SettingsSection> section_by_prefix(std::string_view text);

// The argument of the start-up word "settings": a section prefix, then
// optionally "@" and a number of points to scroll the page down.
struct SettingsArgument {
    std::optional<SettingsSection> section;  // none: no title begins so
    std::optional<float> scroll;
};
SettingsArgument parse_settings_argument(std::string_view argument);

// Where the window and its section list lie in a main window `height`
// points high: the panel's top and height (620, or less on a lower window,
// keeping 8 points above and below), and the rows of the list (34 points
// high, less when the panel is lower, 6 apart) below the heading.
struct SettingsLayout {
    float top = 0.0f;
    float height = 0.0f;
    float rows_top = 0.0f;
    float row_height = 34.0f;
    float row_step = 40.0f;
};
SettingsLayout settings_layout(float window_height, float heading_height = 17.0f);

// The values that wait for Apply, as the window shows and edits them.
struct PendingValues {
    ks_core::settings::AudioSettings audio;
    float target_lufs = -14.0f;
    bool normalize = true;
    ks_core::TimeSig time_sig{};
    bool stop_after_each = false;
    ks_core::settings::FilterSlope filter_slope = ks_core::settings::FilterSlope::Db24;
    bool tag_write = true;
    ks_core::settings::KeyNotation tag_notation = ks_core::settings::KeyNotation::Musical;
    ks_core::settings::KeyNotation key_notation = ks_core::settings::KeyNotation::Camelot;
    std::uint8_t bpm_range = 0;

    static PendingValues of(const ks_core::settings::Settings& settings);
    bool operator==(const PendingValues&) const = default;
};

// Calls `f` with the same field of three audio settings, for each of the
// nine fields of the audio output.
template <typename A, typename B, typename C, typename F>
void each_audio_field(A& a, B& b, C& c, F&& f) {
    f(a.backend, b.backend, c.backend);
    f(a.wasapi_device, b.wasapi_device, c.wasapi_device);
    f(a.asio_driver, b.asio_driver, c.asio_driver);
    f(a.asio_sample_rate, b.asio_sample_rate, c.asio_sample_rate);
    f(a.asio_buffer_frames, b.asio_buffer_frames, c.asio_buffer_frames);
    f(a.channel_offset, b.channel_offset, c.channel_offset);
    f(a.monitor_pair, b.monitor_pair, c.monitor_pair);
    f(a.player_pair, b.player_pair, c.player_pair);
    f(a.deck_pairs, b.deck_pairs, c.deck_pairs);
}

// A value of the window's pending copies: the one the window started from
// (the live setting when it opened, or when the value was last applied) and
// the one being edited. Unedited values follow the live settings, so the
// window never shows, nor applies, a stale one.
void follow_live_values(PendingValues& opened, PendingValues& pending,
                        const PendingValues& live);

// What the audio section learned about the chosen device: the multi-channel
// driver's details (none when no driver is chosen or it did not answer in
// time), the shared output's channel count, and whether the shared host
// left its devices or that count untold within its time.
struct DeviceAnswers {
    std::optional<ks_engine::output::DriverDetails> asio_info;
    bool wasapi_info_known = false;
    std::uint16_t wasapi_channels = 2;
    bool shared_silent = false;
};

// The looks at the devices asked for: the newest of each kind (an older
// answer is dropped), and whether the lists, or the chosen device's
// details, are still awaited.
struct DeviceAsks {
    std::uint64_t list = 0;
    std::uint64_t info = 0;
    bool listing = false;
    bool asking = false;
};

// The window's state while it is open. Nothing in it is saved. Tasks that
// answer the window hold it weakly.
struct SettingsWindow : std::enable_shared_from_this<SettingsWindow> {
    SettingsSection section = SettingsSection::AudioOutput;
    // Set once, then cleared: the page's scroll offset in points.
    std::optional<float> scroll_to;
    int scroll_frames = 0;
    PendingValues opened;
    PendingValues pending;
    // False with the null engine: no device is listed or asked about.
    bool live_engine = false;
    std::vector<ks_engine::output::OutputDeviceInfo> wasapi_outputs;
    std::vector<ks_engine::output::OutputDeviceInfo> asio_drivers;
    DeviceAnswers device;
    DeviceAsks device_asks;
    // The theme list and the text of the "Theme name" field.
    std::vector<theme::Theme> themes;
    std::string theme_name;
    // The automatic theme copy's writes off the window's thread (the
    // Appearance section's own record).
    std::shared_ptr<void> theme_writes;
    // The window asked to close from inside a section (for the mapping
    // editor, which would open behind it).
    bool close_request = false;
    // A list or menu of the window was open in the last frame.
    bool list_open = false;
    // The page drawn the frame before, and the radio server's address when
    // the Radio page opened: its groups keep their order while it is open.
    std::optional<SettingsSection> drawn;
    std::string radio_server_at_open;
    // The show's cover picker, while the Radio page is shown.
    std::shared_ptr<radio::CoverPicker> cover_picker;
};

// The settings window in the application's dialog slot, if it is open.
SettingsWindow* open_settings_window(App& app);

// Opens the window on Audio output from the live settings (dropping any
// dialog that was open, an earlier settings window included) and returns
// it, so that the caller can choose the section.
SettingsWindow& open_settings(App& app);
// The same, on `section`.
SettingsWindow& open_settings_at(App& app, SettingsSection section);

// Asks the device layer and the engine about the chosen output device or
// driver on a background task (each query waits at most 4 s; one that does
// not answer counts as not known); the answer reaches the window through
// the pump. Until then nothing is known about the device.
void refresh_output_device_info(App& app, SettingsWindow& window);
// Lists the outputs and drivers again, then the device info, the same way;
// the audio section says "Looking for devices…" meanwhile.
void rescan_output_devices(App& app, SettingsWindow& window);

// Once a frame while the window is open: draws it, applies when Apply was
// pressed and closes it when asked.
void settings_window(App& app, ks_platform::gui::Context& ctx);

// What the footer's Apply button does; its engine commands go to `engine`
// (the application's engine by default).
void apply_settings(App& app, SettingsWindow& window);
void apply_settings(App& app, SettingsWindow& window, kestruneplayer::playback::EnginePort& engine);
// The audio settings Apply stores: the live ones, with every field the
// window changed (opened against pending) taken from the window.
ks_core::settings::AudioSettings audio_after_apply(const ks_core::settings::AudioSettings& live,
                                                   const ks_core::settings::AudioSettings& opened,
                                                   const ks_core::settings::AudioSettings& pending);

}  // namespace kestruneplayer::ui::dialogs
