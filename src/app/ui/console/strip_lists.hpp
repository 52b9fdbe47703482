#pragma once
// Pieces of the console's input strips: the menu a strip's name opens
// (rename or remove one of the user's own inputs, or take a radio guest's
// voice back), and the entries of its recording-device and channel
// choosers. The choices are written into the strip's settings at once; the
// menu's flags are acted on by the strip's header after the menu is drawn.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::console {

// One recording device as the application lists it: the name a strip
// stores, what the list shows, and its number of channels.
struct RecordingDevice {
    std::string name;
    std::string details;
    std::uint16_t channels = 0;
};

// The output's multi-channel device as the device chooser knows it, while
// the output plays through it and its inputs are known.
struct AsioInputs {
    std::string driver;
    std::uint16_t inputs = 0;
};

// What the strip menu asks of its header.
struct StripMenuChoice {
    bool name_changed = false;
    bool remove = false;
    bool take_back = false;
};

// The longest name a strip takes, in characters.
inline constexpr std::size_t STRIP_NAME_CHARS = 24;

// The menu of a strip's name: for a radio guest's strip the button that
// takes the voice back; for the user's own input its name field and the
// button that removes it with its plugins.
void strip_menu(ks_platform::gui::Ui& ui, bool guest, std::string& name, StripMenuChoice& choice);

// The recording-device chooser's entries: the output's multi-channel
// device (stored as "asio") when its inputs are known, the default
// recording device (none), then every listed device (its name). Choosing
// another entry stores it and sets `changed`.
void device_list(ks_platform::gui::Ui& ui, const std::optional<AsioInputs>& asio,
                 std::optional<std::string>& device, std::span<const RecordingDevice> devices, bool& changed);

// The channel chooser's entries for a device of `channels` channels: each
// channel alone ("1 mono"...), then the pairs 1-2, 3-4... ("1-2 stereo").
void channel_list(ks_platform::gui::Ui& ui, std::uint16_t channels, std::uint16_t& channel, bool& stereo,
                  bool& changed);

// The header's answer to "Remove": input `entry` (0 to 3) loses every
// plugin of its chain and goes back to its built-in settings, free for the
// add tile; the settings are marked.
void remove_own_input(App& app, std::size_t entry);

}  // namespace kestruneplayer::ui::console
