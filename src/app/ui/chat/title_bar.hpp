#pragma once
// The chat panel's title bar ("chat-bar"): the "Chat" badge, the button
// that brings the other chat forward and the "guest" mark; while the chat
// is live the conversation tabs and, from the right, the hide button, the
// "More" menu, the shares and the people buttons; otherwise the station's
// title and the hide button.

#include <optional>
#include <string>

#include "app/chat/chat.hpp"
#include "app/ui/frame/panels.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

inline constexpr float TITLE_BAR_HEIGHT = 38.0f;

// The live layout: none during the age check and the name step.
enum class WidthClass : std::uint8_t { Wide, Narrow };

// The name shown for a chat's station: the tuned station's, the own show's
// while on the air, else "Station".
std::string station_title(const App& app, const kestruneplayer::chat::Chat& chat);

// The bar along the top of `area`.
void title_bar(App& app, frame::PanelArea& area, bool listener, std::optional<WidthClass> width);
// The bar's contents in one row.
void title_row(App& app, ks_platform::gui::Ui& ui, const std::string& title, bool listener,
               std::optional<WidthClass> width);

// "×": hides the chat panel (Chat in the Radio menu shows it again).
void hide_button(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect);

}  // namespace kestruneplayer::ui::chat
