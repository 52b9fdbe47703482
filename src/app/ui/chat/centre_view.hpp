#pragma once
// The centre of the chat panel: the station's shared files, the people
// list when the panel is too narrow for its side, or the messages of the
// conversation on screen; what their rows ask for is carried out here.

#include "app/ui/chat/panel_parts.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

// `people`: the people flag in use (the side panel's when wide, the
// chat's own when narrow).
void centre_view(App& app, ks_platform::gui::Ui& ui, bool listener, bool people, bool wide,
                 const PanelParts& parts);

}  // namespace kestruneplayer::ui::chat
