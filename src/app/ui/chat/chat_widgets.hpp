#pragma once
// The chat panel's small widgets: the colour of a person's name, the six
// line icons, the square tool buttons with an optional count, the
// conversation tabs, the accent button and a labelled number drop-down.
// Each reads the palette in force when it draws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::theme {
struct Palette;
}

namespace kestruneplayer::ui {

enum class ChatIcon : std::uint8_t { People = 0, More = 1, Lock = 2, Picture = 3, Chat = 4, Shares = 5 };

// The station's bot's name colour, whatever the theme.
inline constexpr ks_platform::gui::Colour BOT_NAME_COLOUR = ks_platform::gui::Colour::hex(0x4FD1D9);

// One of ten colours picked by a hash of the name (the same name always
// gets the same one); on a light theme each channel × 0.55. Opaque.
ks_platform::gui::Colour name_colour(std::string_view name, bool dark_theme);
ks_platform::gui::Colour name_colour(std::string_view name);

// Paints icon `kind` centred on `centre`.
void paint_chat_icon(const ks_platform::gui::Painter& painter, ChatIcon kind,
                     ks_platform::gui::Pos2 centre, ks_platform::gui::Colour colour);

// The width of a tool button: 28 points, with a count the count's width in
// monospace 11.5 + 4 more.
float chat_tool_button_width(std::optional<std::uint64_t> count);
// A 26-point-high tool button at the layout's cursor, `active` drawn as
// selected; the hover text is attached. Disabled: drawn dim, no clicks.
ks_platform::gui::Response chat_tool_button(ks_platform::gui::Ui& ui, ChatIcon kind,
                                            std::optional<std::uint64_t> count, bool active,
                                            std::string_view hover_text, bool enabled = true);
// The same in a rectangle of the caller's (a right-to-left row's place()).
ks_platform::gui::Response chat_tool_button_in(ks_platform::gui::Ui& ui,
                                               ks_platform::gui::Rect rect, ChatIcon kind,
                                               std::optional<std::uint64_t> count, bool active,
                                               std::string_view hover_text, bool enabled = true);

// The size of a conversation tab for its label.
ks_platform::gui::Vec2 chat_tab_size(bool prefix, bool unread, std::string_view label);
// One conversation tab at the layout's cursor: "# " in the accent with
// `prefix`, the label semibold while unread, an underline while selected
// and a dot while unread.
ks_platform::gui::Response chat_tab(ks_platform::gui::Ui& ui, bool selected, bool unread,
                                    bool prefix, std::string_view label,
                                    std::string_view hover_text);
ks_platform::gui::Response chat_tab_in(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                       bool selected, bool unread, bool prefix,
                                       std::string_view label, std::string_view hover_text);

// The colour of a text on the accent: white below a luma (299 R + 587 G +
// 114 B) of 141,000, else #111111.
ks_platform::gui::Colour chat_text_colour(ks_platform::gui::Colour accent);
// The accent button: filled with the accent, corner radius 6, at least 30
// points high and `min` large, in semibold 13; true when clicked. Not
// enabled: drawn faded, no clicks.
bool chat_text(std::string_view label, ks_platform::gui::Vec2 min = {0.0f, 30.0f},
               bool enabled = true, std::string_view hover_text = {});

// The label, then a combo box `width` points wide under `id` whose face
// shows the selected number ("—" with none) and whose list offers
// `choices`; true when a pick changed the selection.
bool number_picker(std::string_view id, std::string_view label,
                   std::optional<std::uint32_t>& selection, std::span<const std::uint32_t> choices,
                   float width);

// An entry of a chat menu, found by its label in the frame's record of
// widgets; disabled: greyed out, its hover text still shown. True when
// chosen.
bool chat_menu_item(std::string_view label, bool enabled = true, std::string_view hover_text = {});
// A label's text drawn as it stands (a peer's text is never a format).
void chat_label(std::string_view text, ks_platform::gui::Colour colour);
// The same, wrapped at the available width.
void chat_wrapped(std::string_view text, ks_platform::gui::Colour colour);
// A one-line text field of the chat: at most `max_chars` characters
// (typed or pasted), 8 × 6 points of margin, `hint` while empty.
struct ChatField {
    bool changed = false;
    bool enter = false;    // it lost the focus in a frame in which Enter was pressed
    bool focused = false;  // it holds the keyboard focus
    ks_platform::gui::Rect rect;
};
ChatField chat_text_field(std::string_view id, std::string& text, std::size_t max_chars, std::string_view hint,
                          float width, bool enabled = true);
// The text cut to at most `max_chars` characters (whole UTF-8 sequences).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The flags of the chat's popup menus.
int chat_popup_flags();

}  // namespace kestruneplayer::ui
