#pragma once
// The log of the conversation on screen: a person's message as a row with
// its time, picture, coloured name and text (or a picture), a notice as one
// dim line, a short text while nothing was said, and a message's menu
// (write to its author privately, copy its text, erase it for everyone).
// Drawing only fills requests; the panel carries them out.
//
// Only the rows in view are drawn; the wrapped height of every other text
// row comes from a cache kept between frames, so scrolling a long log
// wraps nothing again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/picture_view.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

using kestruneplayer::chat::ChatEntry;

struct MessageInput {
    std::span<const ChatEntry* const> entries;  // oldest first
    Conversation conversation;
    std::span<const std::pair<std::uint64_t, std::string>> people;
    std::uint64_t my_id = 0;
    bool host = false;
    PictureHandle* viewer = nullptr;  // where a clicked picture goes
    PictureTextures textures;
    LocalClock clock;  // read once for the frame
};

struct MessageRequests {
    std::optional<std::uint64_t> write_to;
    std::optional<std::uint64_t> erase;
};

// What the list keeps between frames: the wrapped heights of its text
// rows (for one width) and the row whose menu is open.
struct MessageListState {
    float width = 0.0f;
    std::unordered_map<std::uint64_t, float> heights;
    std::optional<std::uint64_t> menu_row;
    // Rows wrapped in the last frame (for tests and the benchmark).
    std::size_t wrapped_last_frame = 0;
};

// The entries of a conversation, oldest first.
std::vector<const ChatEntry*> conversation_entries(const std::vector<ChatEntry>& log,
                                                   const Conversation& conversation);

void message_list(ks_platform::gui::Ui& ui, const MessageInput& input, MessageRequests& requests,
                  MessageListState& state);

// The body of a message's menu.
void message_menu(const ChatEntry& entry, std::optional<std::uint64_t> author, bool host,
                  MessageRequests& requests);

}  // namespace kestruneplayer::ui::chat
