#pragma once
// The composer, the writing row at the bottom of the chat: one's own
// picture (which opens the name step), the text field, the picture button
// with its menu (choose a file, paste the copied picture) and "Send". It
// edits the unsent text in place and raises requests; the panel acts on
// them after the row.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/pictures.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

// The picture bytes the clipboard holds (PNG, else BMP), or none.
using ClipboardPicture = std::function<std::optional<std::vector<std::uint8_t>>()>;

struct ComposerInput {
    std::uint8_t own_picture = 0;
    std::string own_name;
    std::optional<std::string> private_person;  // the partner's name while they are there
    bool private_open = false;
    std::string* unsent = nullptr;  // the open conversation's unsent text
    bool can_write = false;
    bool listener = false;
    ClipboardPicture clipboard;
};

struct ComposerRequests {
    bool open_identity = false;
    bool send = false;
    bool choose_picture = false;
    bool nothing_copied = false;
    std::optional<kestruneplayer::chat::pictures::PendingPicture> picture;
};

inline constexpr std::size_t MAX_UNSENT_CHARS = 500;

void composer(ks_platform::gui::Ui& ui, const ComposerInput& input, ComposerRequests& requests);

// The picture menu's body.
void picture_menu(const ClipboardPicture& clipboard, ComposerRequests& requests);

}  // namespace kestruneplayer::ui::chat
