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

// Where a paste of the copied picture was asked for: Ctrl+V in the field
// (nothing copied: nothing happens), or the picture menu (which says when
// nothing is copied).
enum class PasteFrom : std::uint8_t { Keys, Menu };

// The clipboard is not read here: its owner may take its time to answer,
// and the panel reads it off the UI thread (paste_picture).
struct ComposerRequests {
    bool open_identity = false;
    bool send = false;
    bool choose_picture = false;
    std::optional<PasteFrom> paste;
};

inline constexpr std::size_t MAX_UNSENT_CHARS = 500;

void composer(ks_platform::gui::Ui& ui, const ComposerInput& input, ComposerRequests& requests);

// The picture menu's body.
void picture_menu(const ClipboardPicture& clipboard, ComposerRequests& requests);

// What a paste brings: the picture shared, or (from the menu) the notice
// that none is copied.
struct PasteOutcome {
    std::optional<std::vector<std::uint8_t>> picture;
    bool nothing_copied = false;
};
PasteOutcome paste_outcome(PasteFrom from, std::optional<std::vector<std::uint8_t>> bytes);

}  // namespace kestruneplayer::ui::chat
