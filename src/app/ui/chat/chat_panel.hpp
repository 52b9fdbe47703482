#pragma once
// The chat panel, the body of the docked "chat" tab: nothing without an
// open chat, the age check until the user is known to be an adult, the name
// step while a name is being chosen, else the chat laid out from its
// pieces (title bar, composer along the bottom, people at the side when the
// panel is wide, the private conversation's strip, the centre view).

#include "app/ui/chat/panel_parts.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

void chat_panel(App& app, ks_platform::gui::Ui& ui, const PanelParts& parts = panel_parts());

// The name step's dialog in a scroll area, and its answer applied.
void apply_name_dialog(App& app, ks_platform::gui::Ui& ui, bool listener, bool name_required,
                       const PanelParts& parts);
// The people list in the side panel.
void people_side_panel(App& app, ks_platform::gui::Ui& ui, bool listener, const PanelParts& parts);
// The chat-off line and the composer's row (a listener has none while the
// chat is off).
void compose_bar(App& app, ks_platform::gui::Ui& ui, const PanelParts& parts);

// The station's pictures become the avatars' pictures, as textures of the
// window (none without one).
void store_avatar_pictures(App& app, const std::vector<kestruneplayer::chat::pictures::PictureHandle>& handles);

}  // namespace kestruneplayer::ui::chat
