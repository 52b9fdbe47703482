#pragma once
// The chat's "More" menu and its boxes: the name and picture, the host's
// switches (chat on, slow mode, clearing the public chat for everyone,
// lifting bans), joining or leaving another station's chat as a guest, and
// erasing what this computer keeps. Each item acts at once and closes the
// menu where it says so.

#include <cstdint>
#include <string_view>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

// The menu's items; `listener`: the chat on screen is another station's,
// so the host's switches are left out.
void more_menu(App& app, bool listener);

// "Slow mode" and its drop-down (`id`, 80 points wide) over `value`; sets
// `changed` when a pick changed it.
void slow_mode_row(std::uint32_t& value, bool& changed, std::string_view id = "chat-slow");
// The drop-down's list: off, 5 s, 10 s, 30 s, 60 s.
void slow_mode_choices(std::uint32_t& value, bool& changed);

// The box of "Join another station's chat…": a code or link and its button.
void guest_join_dialog(App& app);
// The box of "Clear for everyone…": the question and its button.
void clear_chat_confirm(App& app);

}  // namespace kestruneplayer::ui::chat
