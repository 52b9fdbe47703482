#pragma once
// The pieces the chat panel lays out: the people list, the private
// conversation's rows, the composer, the messages, the share rows, the name
// step's dialog and the enlarged picture. The panel draws each where it
// belongs; what the share rows and the dialog hand back it carries out
// itself. Tests give pieces of their own; a piece the table lacks is left
// out.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/chat/chat.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

// What the share rows asked for (at most one a frame).
struct ShareRowRequests {
    std::optional<std::uint32_t> stop;
    std::optional<std::uint32_t> download;
};

// The name dialog's answer this frame.
enum class NameAnswer : std::uint8_t { Editing, Cancel, Done };

struct PanelParts {
    // The people list; `side`: drawn in the side panel, not the centre.
    std::function<void(App&, ks_platform::gui::Ui&, bool listener, bool side)> roster;
    // The private conversation's strip ("chat-pm") and what it does.
    std::function<void(App&, ks_platform::gui::Ui&)> private_panel;
    // The composer's row and what it asks for.
    std::function<void(App&, ks_platform::gui::Ui&)> composer;
    // The messages of the conversation on screen and what their menu asks.
    std::function<void(App&, ks_platform::gui::Ui&)> conversation;
    std::function<ShareRowRequests(App&, ks_platform::gui::Ui&,
                                   std::span<const ks_stream::chat::Share> shares, bool listener)>
        share_rows;
    // The name and picture being edited, and whether a name is required.
    std::function<NameAnswer(App&, ks_platform::gui::Ui&, std::string& name, std::uint8_t& picture,
                             bool name_required)>
        name_dialog;
    // The enlarged picture over the window while one is open.
    std::function<void(App&)> viewer;
};

// The program's pieces.
const PanelParts& panel_parts();

}  // namespace kestruneplayer::ui::chat
