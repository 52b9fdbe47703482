/*
 * Draws a conversation as a scrolling list of notices, text messages and pictures, and raises
 * requests from a row's context menu. Text rows are measured once and their heights kept in
 * MessageListState under a hash of what shapes them, so rows outside the view cost little more
 * than a lookup. Measuring and painting share RowLook and wrap, which keeps a cached height true
 * to what is drawn. Picture rows are laid out afresh each frame. The menu remembers its row by
 * that same hash and is drawn after the loop, once the matching entry has been found.
 */
#include "app/ui/chat/message_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/chat/roster_order.hpp"
#include "app/ui/avatar.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// These fonts serve both for measuring and for painting; using another one in either place would
// make the cached heights wrong.
constexpr gui::FontId TIME_FONT{gui::MONOSPACE, 11.0f};
constexpr gui::FontId NAME_FONT{gui::SEMIBOLD, 13.5f};
constexpr gui::FontId BOT_FONT{gui::MONOSPACE, 9.5f};
constexpr gui::FontId TEXT_FONT{gui::PROPORTIONAL, 13.5f};
constexpr gui::FontId NOTICE_FONT{gui::PROPORTIONAL, 12.5f};
constexpr float GAP = 6.0f;  // between the items of a message row
constexpr float AVATAR = 16.0f;
constexpr float ROW_SPACING = 1.0f;

// One run of the 64-bit FNV-1a hash. It takes the hash so far, so several fields can be chained
// into one key.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// What makes a row's height and place: its sender, time, text and kind,
// and whether its time label is the short one of today (the label before
// the text widens once the day has passed).
std::uint64_t row_key(const ChatEntry& e, const LocalClock& clock) {
    // The avatar, the id and the picture are left out, so a change to them alone keeps the row's
    // cached height.
    std::uint64_t h = 14695981039346656037ull;
    if (!same_local_day(e.at, clock)) h ^= 0x5bd1e995;
    // The kind and the four flags are folded in from bit 56 upwards, above the bits that a time in
    // milliseconds reaches.
    const std::uint64_t flags = e.at ^ (static_cast<std::uint64_t>(e.kind) << 56) ^
                                (static_cast<std::uint64_t>(e.notice) << 60) ^ (static_cast<std::uint64_t>(e.mine) << 61) ^
                                (static_cast<std::uint64_t>(e.bot) << 62) ^ (static_cast<std::uint64_t>(e.host) << 63);
    h = fnv(h, {reinterpret_cast<const char*>(&flags), sizeof flags});
    h = fnv(h, e.nick);
    // The separator keeps the fields apart: without it, nick "ab" with text "c" would hash like
    // nick "a" with text "bc".
    h = fnv(h, "\x1f");
    return fnv(h, e.text);
}

// One line of wrapped text: [begin, end) of the text, and where it starts.
struct Line {
    // The pointers lead into the text given to wrap, so that text must outlive the lines.
    const char* begin;
    const char* end;
    float x;  // offset from the block's left
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The text broken into lines: the first starts `first_x` into a block
// `width` wide (or on the next line when its first word doesn't fit there),
// the others at the block's left.
std::vector<Line> wrap(const gui::FontChoice& f, std::string_view text, float first_x, float width) {
    std::vector<Line> lines;
    // Without a font there are no lines at all, which callers must allow for.
    if (!f.font) return lines;
    // ImGui measures at the font's built size, so a 13.5 text in a font built at 18 has a scale of
    // 0.75.
    const float scale = f.size / f.font->FontSize;
    const char* s = text.data();
    const char* end = s + text.size();
    float x = first_x;
    width = std::max(width, 8.0f);
    while (s < end) {
        const float room = width - x;
        // The first line has only the room left beside the name: with a width of 200 and first_x
        // of 60 that is 140, and later lines get the full 200.
        const char* cut = room > 1.0f ? f.font->CalcWordWrapPositionA(scale, s, end, room) : s;
        // True when the break falls inside a word, which happens when the word is longer than the
        // room: "hello" cut after "hel".
        const bool mid_word = cut > s && cut < end && !is_blank(cut[-1]) && !is_blank(*cut) && *cut != '\n';
        // x is above zero only for the first line. Setting it to zero before trying again keeps
        // the loop from coming back here, and a word still too long for the full width is then
        // split.
        if (x > 0.0f && (cut == s || (mid_word && lines.empty()))) {
            // The first word doesn't fit beside the name: it starts the next line.
            lines.push_back({s, s, x});
            x = 0.0f;
            continue;
        }
        // Guarantees progress in a very narrow block. The loop takes in UTF-8 continuation bytes
        // (10xxxxxx), so a character is never cut in half.
        if (cut == s) {  // not even one character fits: take one anyway
            cut = s + 1;
            while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
        }
        // Blanks at the break belong to neither line: they are trimmed from the end of this one
        // and skipped before the next.
        const char* line_end = cut;
        while (line_end > s && (is_blank(line_end[-1]) || line_end[-1] == '\n')) --line_end;
        lines.push_back({s, line_end, x});
        s = cut;
        while (s < end && (is_blank(*s) || *s == '\n')) ++s;
        x = 0.0f;
    }
    // Empty text still yields one empty line, so the row keeps its height.
    if (lines.empty()) lines.push_back({s, s, first_x});
    return lines;
}

// Everything about a row that depends on its entry, the palette, the clock and the width. Offsets
// are relative, so one look serves for measuring before the row's position matters.
struct RowLook {
    std::string time;
    std::string prefix;  // notices: the arrow
    std::string name;
    std::string marker;  // the bot's
    Colour name_colour;
    Colour text_colour;
    float text_x = 0.0f;       // where the text's first line starts in the block
    float block_x = 0.0f;      // the block's left, from the row's inner left
    float block_width = 0.0f;
};

// Works out the texts, colours and offsets of a row. A notice returns early with its name empty,
// while a message goes on to place its text after the name.
RowLook look_of(const ChatEntry& e, const theme::Palette& pal, const LocalClock& clock, float inner_width) {
    RowLook l;
    l.time = short_time(e.at, clock);
    const float time_w = gui::Painter::text_size(TIME_FONT, l.time).x;
    if (e.notice) {
        switch (e.kind) {
            case kc::NoteKind::Joined:
                l.prefix = "→ ";
                l.text_colour = pal.ok;
                break;
            case kc::NoteKind::Left:
                l.prefix = "← ";
                l.text_colour = pal.text_dim;
                break;
            default:
                l.text_colour = pal.text_dim;
                break;
        }
        // A notice's block spans the whole row and only its first line is pushed past the time, so
        // later lines run on below the time.
        l.block_x = 0.0f;
        l.block_width = inner_width;
        l.text_x = time_w + 9.0f;
        return l;
    }
    // Host is tested before bot, so an entry that is both appears as "@nick" without the bot
    // marker.
    if (e.host) {
        l.name = "@" + e.nick;
        l.name_colour = pal.accent;
    } else if (e.bot) {
        l.name = e.nick;
        l.name_colour = BOT_NAME_COLOUR;
        l.marker = ks_core::upper_case(translate("bot"));
    } else {
        l.name = e.nick;
        l.name_colour = name_colour(e.nick, pal.dark);
    }
    l.text_colour = pal.text;
    // A message's later lines hang under the name. With a time 35 wide the block starts at 35 + 6
    // + 16 + 6 = 63, and an inner width of 400 leaves it 337.
    l.block_x = time_w + GAP + AVATAR + GAP;
    l.block_width = std::max(inner_width - l.block_x, 8.0f);
    // The text begins after the name and marker: a name 50 wide and a marker 15 wide give 50 + 5 +
    // 15 + 8 = 78.
    float x = gui::Painter::text_size(NAME_FONT, l.name).x;
    if (!l.marker.empty()) x += 5.0f + gui::Painter::text_size(BOT_FONT, l.marker).x;
    l.text_x = x + 8.0f;
    return l;
}

// Lines are stepped by the font's size alone, in measuring and in painting, with no extra leading.
float line_height(gui::FontId font) {
    return gui::Context::current().font(font).size;
}

// The height of a row without a picture (margins included).
float text_row_height(const ChatEntry& e, const RowLook& l) {
    // Font, prefix and padding must match draw_text_row, or the painted text would not fit the
    // row.
    const gui::FontId font = e.notice ? NOTICE_FONT : TEXT_FONT;
    const gui::FontChoice f = gui::Context::current().font(font);
    const std::string text = l.prefix + e.text;
    const auto lines = wrap(f, text, l.text_x, l.block_width);
    const float pad = e.notice ? 1.0f : 2.0f;
    // Counts at least one line, since wrap returns none without a font. Two lines of 13.5 beside a
    // 16 avatar give 4 + max(27, 16) = 31.
    const float block = static_cast<float>(std::max<std::size_t>(lines.size(), 1)) * line_height(font);
    const float first = e.notice ? line_height(TIME_FONT) : std::max(AVATAR, line_height(NAME_FONT));
    return 2.0f * pad + std::max(block, first);
}

// `italic`: the glyphs slanted (the program has no italic face).
void paint_text(const gui::Painter& p, gui::FontId font, std::string_view text, Pos2 block, const RowLook& l,
                bool italic = false) {
    const gui::FontChoice f = gui::Context::current().font(font);
    if (!f.font) return;
    const float lh = line_height(font);
    float y = block.y;
    const ImU32 colour = gui::to_imgui_colour(l.text_colour);
    ImDrawList* list = p.draw_list();
    // Wraps again with the same look and width, so the breaks are those that the height was
    // measured from.
    for (const Line& line : wrap(f, text, l.text_x, l.block_width)) {
        if (line.end > line.begin) {
            // Noted before AddText so that only this line's vertices are slanted. Each moves right
            // by a fifth of its distance above the line's bottom: with a height of 12.5, the top
            // shifts by 2.5 and the bottom stays.
            const int first = list->VtxBuffer.Size;
            list->AddText(f.font, f.size, {block.x + line.x, y}, colour, line.begin, line.end);
            if (italic)
                for (int i = first; i < list->VtxBuffer.Size; ++i)
                    list->VtxBuffer[i].pos.x += (y + lh - list->VtxBuffer[i].pos.y) * 0.2f;
        }
        y += lh;
    }
}

// Draws a row without a picture whose frame is `row`; the time's rectangle.
Rect draw_text_row(const gui::Painter& p, const ChatEntry& e, const RowLook& l, Rect row, const theme::Palette& pal) {
    const float pad_y = e.notice ? 1.0f : 2.0f;
    const Pos2 inner{row.min.x + 4.0f, row.min.y + pad_y};
    // Painted first so that the tint lies beneath the time, avatar and text.
    if (e.mine && !e.notice) p.rect_filled(row, 4.0f, theme::fade(pal.accent, 0.1f));
    const Rect time = p.text(inner, gui::Align2::left_top(), l.time, TIME_FONT, theme::muted_text(pal));
    // Only Plain notices are slanted; the other kinds stay upright.
    if (e.notice) {
        paint_text(p, NOTICE_FONT, l.prefix + e.text, inner, l, e.kind == kc::NoteKind::Plain);
        return time;
    }
    avatar::draw_avatar(p, {inner.x + time.width() + GAP + AVATAR / 2.0f, inner.y + AVATAR / 2.0f}, AVATAR, e.avatar);
    const Pos2 block{inner.x + l.block_x, inner.y};
    const Rect name = p.text(block, gui::Align2::left_top(), l.name, NAME_FONT, l.name_colour);
    if (!l.marker.empty())
        p.text({name.max.x + 5.0f, name.center().y}, gui::Align2::left_center(), l.marker, BOT_FONT, pal.text_dim);
    paint_text(p, TEXT_FONT, e.text, block, l);
    return time;
}

}  // namespace

// The result points into `log`, so it holds only until the log is next changed. Order is
// preserved.
std::vector<const ChatEntry*> conversation_entries(const std::vector<ChatEntry>& log, const Conversation& conversation) {
    std::vector<const ChatEntry*> out;
    for (const ChatEntry& e : log)
        if (e.conversation() == conversation) out.push_back(&e);
    return out;
}

// Each condition stands before its chat_menu_item call, so an item that doesn't apply is not
// drawn. Writing privately needs a known author, copying needs an entry without a picture, and
// erasing needs the host and an entry with an id.
void message_menu(const ChatEntry& entry, std::optional<std::uint64_t> author, bool host, MessageRequests& requests) {
    bool chosen = false;
    if (author && chat_menu_item(tr("Write to {nick} privately", {{"nick", entry.nick}}))) {
        requests.write_to = *author;
        chosen = true;
    }
    if (!entry.picture && chat_menu_item(translate("Copy the text"))) {
        ImGui::SetClipboardText(entry.text.c_str());
        chosen = true;
    }
    if (host && entry.id && chat_menu_item(translate("Erase for everyone"))) {
        requests.erase = *entry.id;
        chosen = true;
    }
    // The popup is closed once, after the items, whichever of them was chosen.
    if (chosen) ImGui::CloseCurrentPopup();
}

void message_list(gui::Ui& ui, const MessageInput& in, MessageRequests& requests, MessageListState& state) {
    const theme::Palette pal = theme::active_palette();
    state.wrapped_last_frame = 0;
    if (in.entries.empty()) {
        dialogs::space(30.0f);
        const std::string text(translate(in.conversation ? "Only the two of you can read what's written here."
                                                         : "Nothing said yet: say hello. Messages travel straight "
                                                           "between you and the station: no server keeps them."));
        const float width = std::max(ui.available_size().x, 1.0f);
        // Measured with wrapping at the full width, so a short text is centred as one line and a
        // long one fills the width.
        const float text_w = std::min(ImGui::CalcTextSize(text.c_str(), nullptr, false, width).x, width);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - text_w) / 2.0f);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
        chat_wrapped(text, pal.text_dim);
        ImGui::PopTextWrapPos();
        return;
    }

    const float width = std::max(ui.available_size().x, 16.0f);
    const float inner_width = width - 8.0f;
    // Heights hold for one width only. The size limit also drops the keys of rows that have gone
    // or whose time label has changed, which nothing else removes.
    if (state.width != inner_width || state.heights.size() > 4 * kc::MAX_LOG) {
        state.heights.clear();
        state.width = inner_width;
    }
    const Rect clip = ui.clip_rect();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const gui::Id list_id = ui.make_id("message-list");
    const gui::Id menu_popup = gui::id_with(list_id, "message-menu");
    const ChatEntry* menu_entry = nullptr;
    // Vertical spacing is off because every row adds ROW_SPACING itself; otherwise the rows would
    // stand further apart than their heights say.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
    std::uint64_t last_key = 0;
    unsigned repeat = 0;

    for (const ChatEntry* entry_ptr : in.entries) {
        const ChatEntry& e = *entry_ptr;
        const std::uint64_t key = row_key(e, in.clock);
        // Two rows alike (the same text in the same millisecond) keep
        // identities of their own.
        repeat = key == last_key ? repeat + 1 : 0;
        last_key = key;
        // The repeat count separates only the widget ids. The height cache uses the key alone,
        // which suits twins because they are equally tall.
        const std::uint64_t which[2] = {key, repeat};
        const gui::Id row_id = gui::id_with_bytes(list_id, which, sizeof which);
        // The row is found again by key, not by pointer, because the entries may have moved since
        // the menu was opened.
        if (state.menu_row && *state.menu_row == key) menu_entry = &e;
        const Pos2 top = ui.cursor();

        if (e.picture && !e.notice) {
            // A picture row: its name line and the picture, laid out live.
            const RowLook l = look_of(e, pal, in.clock, inner_width);
            // One's own picture sits on the accent's tint, drawn under it
            // once its height is known.
            ImDrawList* draw_list = ImGui::GetWindowDrawList();
            // Channel 1 takes the content and channel 0 the tint. Merging puts channel 0
            // underneath although it is filled last.
            if (e.mine) {
                draw_list->ChannelsSplit(2);
                draw_list->ChannelsSetCurrent(1);
            }
            ImGui::SetCursorScreenPos({top.x + 4.0f, top.y + 2.0f});
            ImGui::BeginGroup();
            const gui::Painter p = ui.painter();
            const Rect time = p.text(ui.cursor(), gui::Align2::left_top(), l.time, TIME_FONT, theme::muted_text(pal));
            avatar::draw_avatar(p, {time.max.x + GAP + AVATAR / 2.0f, time.min.y + AVATAR / 2.0f}, AVATAR, e.avatar);
            const Rect name = p.text({time.min.x + l.block_x, time.min.y}, gui::Align2::left_top(), l.name,
                                     NAME_FONT, l.name_colour);
            if (!l.marker.empty())
                p.text({name.max.x + 5.0f, name.center().y}, gui::Align2::left_center(), l.marker, BOT_FONT,
                       pal.text_dim);
            ImGui::SetCursorScreenPos({time.min.x + l.block_x, time.min.y + std::max(AVATAR, name.height()) + 2.0f});
            // Stands in as an empty handle when there is no viewer.
            PictureHandle none;
            picture_in_conversation(ui, e.picture, in.viewer ? *in.viewer : none, in.textures);
            ImGui::EndGroup();
            // EndGroup makes the whole group the last item, so this is the bottom of the picture.
            // It must be read before another item is added.
            const float bottom = ImGui::GetItemRectMax().y + 2.0f;
            const Rect row = Rect::from_min_max(top, {top.x + width, bottom});
            if (e.mine) {
                draw_list->ChannelsSetCurrent(0);
                ui.painter().rect_filled(row, 4.0f, theme::fade(pal.accent, 0.1f));
                draw_list->ChannelsMerge();
            }
            // The row senses hovering only, so the right button is read from ImGui itself.
            const gui::Response r = ui.interact(row, row_id, gui::Sense::hover());
            if (r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
                state.menu_row = key;
                menu_entry = &e;
                ImGui::OpenPopupEx(menu_popup);
            }
            // Goes back to the top and claims the full row as one item, so that the next row
            // starts below the tint and not merely below the group.
            ImGui::SetCursorScreenPos({top.x, top.y});
            ImGui::ItemSize(ImVec2{width, row.height() + ROW_SPACING});
            continue;
        }

        auto cached = state.heights.find(key);
        float height = 0.0f;
        std::optional<RowLook> look;
        // A known height skips measuring. A new one is counted in wrapped_last_frame, and its look
        // is kept for painting below.
        if (cached != state.heights.end()) {
            height = cached->second;
        } else {
            look = look_of(e, pal, in.clock, inner_width);
            height = text_row_height(e, *look);
            state.heights.emplace(key, height);
            ++state.wrapped_last_frame;
        }
        const Rect row = Rect::from_min_size(top, {width, height});
        // Rows that merely touch the clip edge count as visible: with a clip from 100 to 500, a
        // row ending at 100 is drawn and one ending at 99 is not.
        const bool visible = row.max.y >= clip.min.y && row.min.y <= clip.max.y;
        if (visible) {
            if (!look) look = look_of(e, pal, in.clock, inner_width);
            const gui::Response r = ui.interact(row, row_id, e.notice ? gui::Sense::hover() : gui::Sense::click_only());
            const Rect time = draw_text_row(ui.painter(), e, *look, row, pal);
            // A notice shows its full time when hovered anywhere, a message only when the pointer
            // is over its time label.
            if (r.hovered && (e.notice || time.contains({ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y})))
                show_hover_text(full_time(e.at, in.clock));
            // The entry is set here as well as by the key test above, which has already run for
            // this row, so the menu has its contents in the frame it opens.
            if (!e.notice && r.secondary_clicked) {
                state.menu_row = key;
                menu_entry = &e;
                ImGui::OpenPopupEx(menu_popup);
            }
        }
        // Done for hidden rows too: ItemSize moves the layout on and extends the content, so the
        // scroll range covers the whole conversation.
        window->DC.CursorPos = {top.x, top.y};
        ImGui::ItemSize(ImVec2{width, height + ROW_SPACING});
    }
    ImGui::PopStyleVar();

    if (ImGui::BeginPopupEx(menu_popup, chat_popup_flags())) {
        // No entry means that the menu's row is no longer in the list, or that its key has
        // changed, so the menu closes.
        if (menu_entry) {
            const auto author = message_author(*menu_entry, in.conversation, in.people, in.my_id);
            message_menu(*menu_entry, author, in.host, requests);
        } else {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else {
        // Once the popup is shut the key is forgotten, so later frames don't look for its row.
        state.menu_row.reset();
    }
}

}  // namespace kestruneplayer::ui::chat
