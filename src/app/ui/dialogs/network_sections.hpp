#pragma once
// The settings' Remote control section: the phone remote's switch, port,
// reach, address with its QR code and key.

#include <optional>
#include <string>

#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

// The state word beside the remote's switch.
enum class RemoteState : std::uint8_t { On, NotRunning, Off };
RemoteState remote_state(bool has_address, bool has_message);

// The note under the port field for a port below 1024 (one set by hand in
// the file): why it may not open; none from 1024 up.
std::optional<std::string> low_port_note(std::uint16_t port);

// "Phone and tablet" over the working copy; `address` and `message` are the
// running server's address and its problem, if any. While there is an
// address it is shown with its QR code and "New key", which puts a new key
// in the copy.
void remote_group(ks_core::settings::RemoteSettings& remote, const std::optional<std::string>& address,
                  const std::optional<std::string>& message);
// The body's step after the group: a key made when the remote is switched
// on without one; true when the copy differs from what is stored.
bool remote_follow_up(ks_core::settings::RemoteSettings& work,
                      const ks_core::settings::RemoteSettings& stored);

void show_remote_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
