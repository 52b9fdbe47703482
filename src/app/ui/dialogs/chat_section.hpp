#pragma once
// The settings' Chat section: another station's chat joined as a guest,
// the station's own pictures offered as avatars, then the bot's two cards,
// and what follows a change (the settings saved, the station's chat
// settings sent to a running stream host, the bot's Test started).

#include <cstddef>
#include <string>
#include <string_view>

#include "stream/listener/listener.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs::chat {

// The guest chat's status line for the connection's state, whether its chat
// is connected and the code it was joined with (translated).
std::string guest_status_text(const ks_stream::listener::ListenerState& state, bool chat_connected,
                              std::string_view code);

// "Another station's chat": the join row, or the status row while joined.
void guest_chat_group(App& app);
void guest_join_row(App& app);
void guest_status_row(App& app);

// "Your station's pictures"; true when the switch changed.
bool station_pictures_group(App& app, std::size_t ready);
// The first min(n, 64) station pictures as avatars, 32 points each.
void station_picture_strip(std::size_t n);

// The whole section and its follow-up steps.
void show_section(App& app);

}  // namespace kestruneplayer::ui::dialogs::chat

namespace kestruneplayer::ui::dialogs {
void show_chat_section(App& app);
}
