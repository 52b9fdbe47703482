#pragma once
// The settings' Radio section: the station ("Your station"), tuning in to
// another ("Listen to a station") and the radio server both go through
// ("Radio server"). Without a server the server's group comes first, since
// nothing else works before it is named.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs::radio {

enum class RadioGroup : std::uint8_t { Station, Listen, Server };
// The groups in the order they are drawn for this server address.
std::array<RadioGroup, 3> group_order(std::string_view server);

void station_section(App& app);
void listen_section(App& app);
void server_section(App& app);

}  // namespace kestruneplayer::ui::dialogs::radio

namespace kestruneplayer::ui::dialogs {
struct SettingsWindow;
// The groups in the order the server address had when the page opened, so
// that typing an address moves nothing under the pointer.
void show_radio_section(App& app, SettingsWindow& window);
}
