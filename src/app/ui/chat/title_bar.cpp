/*
 * Lays out the chat panel's top bar and applies its clicks straight to the chat state and the
 * settings. title_bar takes the strip off the panel and opens two nested child windows; title_row
 * fills the inner one from the left, then hands what remains to side_controls, which works from
 * the right and leaves the middle to tab_strip. Both chats, shown and parked, live in `app.chat`,
 * and clicks can swap, end or switch them in the middle of a frame. Code that runs after such a
 * click therefore reads the chat again instead of keeping an earlier pointer.
 */
#include "app/ui/chat/title_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/chat/more_menu.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

constexpr gui::FontId BADGE_FONT{gui::MONOSPACE, 10.5f};
constexpr gui::FontId GUEST_FONT{gui::MONOSPACE, 9.5f};
constexpr float TOOL_HEIGHT = 26.0f;

// The "Chat" badge: the text on the accent, 6 points in and 4 down,
// centred across the row.
void badge(gui::Ui& ui, gui::Row& row, float height) {
    // The translated text sets the width, so a longer word widens the badge and pushes the rest of
    // the row along: text of 28 by 12 gives a badge of 40 by 20.
    const std::string text(translate("Chat"));
    const gui::Vec2 size = gui::Painter::text_size(BADGE_FONT, text);
    const gui::Rect slot = row.place({size.x + 12.0f, height});
    const gui::Rect rect = gui::Rect::from_center_size(slot.center(), {size.x + 12.0f, size.y + 8.0f});
    const gui::Response r = ui.interact(rect, ui.make_id("chat-badge"), gui::Sense::hover());
    ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, {}, {}, rect});
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    p.rect_filled(rect, 3.0f, pal.accent);
    p.text({rect.min.x + 6.0f, rect.min.y + 4.0f}, gui::Align2::left_top(), text, BADGE_FONT,
           dialogs::text_on_accent(pal.accent));
}

// The conversation tabs in a strip that scrolls across.
void tab_strip(App& app, gui::Ui& ui, gui::Rect area, const std::string& title) {
    logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    // ImGui reads a child size of zero as "use the remaining space" and a negative one as an
    // offset from the far edge, so a strip squeezed to nothing has to be left out, not opened.
    if (!chat || area.width() < 1.0f) return;
    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    // HorizontalScrollbar is what allows sideways scrolling; NoScrollbar then hides the bar
    // itself, which would take height from the tabs.
    ImGui::BeginChild("chat-tabs", {area.width(), area.height()}, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground |
                          ImGuiWindowFlags_NoScrollbar);
    gui::Ui strip(ui.ctx());
    ImGui::SetCursorPosY(std::max(0.0f, (area.height() - TOOL_HEIGHT) * 0.5f));
    // A conversation is itself optional, with the empty one standing for everyone. So the outer
    // optional says whether a tab was clicked and the inner one which: clicking the first tab
    // gives a set `go_to` that holds an empty conversation. Both clicks are only noted here and
    // carried out after the loop, so the chat doesn't change while its tabs are being drawn.
    std::optional<logic::Conversation> go_to;
    std::optional<std::uint64_t> close;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 0.0f});
    const auto everyone = chat_tab(strip, !chat->view, chat->unread.contains(std::nullopt), true, title,
                                   tr("Everyone listening to {name}", {{"name", title}}));
    if (everyone.clicked) go_to = logic::Conversation{};
    const theme::Palette pal = theme::active_palette();
    for (const logic::PrivateTab& tab : logic::private_tabs(*chat)) {
        // The mask keeps the low 31 bits, so the 64-bit id fits a non-negative int. The pushed id
        // also separates the "close" ids below, which are the same text for each tab.
        ImGui::PushID(static_cast<int>(tab.id & 0x7FFFFFFF));
        ImGui::SameLine(0.0f, 4.0f);
        const logic::Conversation c(tab.id);
        if (chat_tab(strip, chat->view == c, chat->unread.contains(c), false, tab.label,
                     tr("A private conversation with {nick}", {{"nick", tab.label}}))
                .clicked)
            go_to = c;
        ImGui::SameLine(0.0f, 2.0f);
        // The cross is a control of its own beside the tab, not on it, so closing a conversation
        // doesn't also open it.
        const gui::Rect x = gui::Rect::from_min_size(strip.cursor(), {14.0f, TOOL_HEIGHT});
        const gui::Response r = strip.interact(x, strip.make_id("close"), gui::Sense::click_only());
        strip.advance_cursor_after_rect(x);
        strip.ctx().describe({r.id, gui::WidgetKind::Button, "\u00d7 " + tab.label, true, {}, {}, x});
        strip.painter().text(x.center(), gui::Align2::center_center(), "\u00d7", {gui::PROPORTIONAL, 13.0f},
                             r.hovered ? pal.text : pal.text_dim);
        if (r.hovered) show_hover_text(std::string(translate("Close this conversation")));
        if (r.clicked) close = tab.id;
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    // EndChild has to follow BeginChild whatever that returned, and the style variable is popped
    // first, inside the window where it was pushed.
    ImGui::EndChild();
    // Done once the strip is closed; a switch comes before a close, so a close has the last word
    // on the chat's state.
    if (go_to) chat->switch_conversation(*go_to);
    if (close) logic::close_tab(*chat, *close);
}

// From the right: hide, More, shares, people; then the tabs in what is left.
void side_controls(App& app, gui::Ui& ui, gui::Rect area, bool listener, bool wide,
                   const std::string& title) {
    gui::Row row(ui, gui::Row::Direction::RightToLeft, area, 4.0f);
    const float y = (area.height() - TOOL_HEIGHT) * 0.5f;
    // Takes a full-height slot from the right and returns the 26-point band centred in it. In a
    // row of 30 points `y` is 2, so the band runs from 2 to 28. Each call uses up width, so the
    // order of the calls is the order of the buttons.
    const auto place = [&](float w) {
        gui::Rect r = row.place({w, area.height()});
        return gui::Rect{{r.min.x, r.min.y + y}, {r.max.x, r.min.y + y + TOOL_HEIGHT}};
    };
    hide_button(app, ui, place(22.0f));

    const gui::Id menu = ui.make_id("chat-more");
    // Asked before the button is drawn, so the button can look pressed while its menu is open. The
    // overload taking an id comes from imgui_internal.h.
    const bool menu_open = ImGui::IsPopupOpen(static_cast<ImGuiID>(menu), 0);
    const gui::Response more = chat_tool_button_in(ui, place(chat_tool_button_width(std::nullopt)),
                                                   ChatIcon::More, std::nullopt, menu_open,
                                                   translate("More: your name and picture, the chat's switches, erasing"));
    drop_down_menu(ui, more, menu, false, [&] { more_menu(app, listener); });

    // The menu may have ended the chat.
    logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    // A listener's count comes from what the station has announced in the chat; in the other cases
    // it is the number of files in the own settings, which needs no chat.
    const std::size_t shares = chat && chat->listener ? chat->shares.size() : app.settings.radio.shared.size();
    const bool shares_open = chat && chat->shares_shown;
    // An open list keeps its button even when the last share goes, since the button is also the
    // way back to the conversation. With no shares and the list closed it takes no room.
    if ((chat || !listener) && (shares_open || shares > 0)) {
        const std::string hover = shares_open ? std::string(translate("Back to the conversation"))
                                  : listener  ? std::string(translate("What the station shares: download it"))
                                              : std::string(translate("What you share with your listeners"));
        // The button comes first in the condition so that it is drawn even without a chat; the
        // test of `chat` after it guards the toggle.
        if (chat_tool_button_in(ui, place(chat_tool_button_width(shares)), ChatIcon::Shares, shares,
                                shares_open, hover)
                .clicked &&
            chat)
            chat->shares_shown = !chat->shares_shown;
    }

    // A live chat counts at least one person, even while its list is still empty; without a chat
    // the count is 0.
    const std::uint64_t people = chat ? std::max<std::uint64_t>(chat->people.size(), 1) : 0;
    // The two layouts remember the list separately: the wide one in the settings, which are marked
    // as changed on a click, the narrow one in the chat itself, so that it goes with the chat.
    // Opening the list in one layout leaves the other as it was.
    const bool shown = chat && (wide ? app.settings.ui.chat_people : chat->people_shown);
    if (chat_tool_button_in(ui, place(chat_tool_button_width(people)), ChatIcon::People, people, shown,
                            shown ? translate("Hide who's here") : translate("Show who's here"))
            .clicked) {
        if (wide) {
            app.settings.ui.chat_people = !app.settings.ui.chat_people;
            app.settings_changed = true;
        } else if (chat) {
            chat->people_shown = !chat->people_shown;
        }
    }
    tab_strip(app, ui, row.remaining(), title);
}

}  // namespace

// The guest test comes first, so a guest's chat takes its name from the chat side even if the
// radio is tuned to another station. A listener's chat without a radio listener, or an own station
// that is off the air, leaves the name empty and gets the translated "Station", so the result is
// not an empty string unless that translation is.
std::string station_title(const App& app, const logic::Chat& chat) {
    std::string name;
    if (chat.guest) {
        name = logic::guest_station_name(*app.chat);
    } else if (chat.listener) {
        if (app.radio->listener) name = app.radio->listener->station();
    } else if (kestruneplayer::radio::on_the_air(*app.radio)) {
        // The show's name goes before the station's; an empty show name falls through to the
        // station's.
        name = !app.settings.radio.show_name.empty() ? app.settings.radio.show_name : app.settings.radio.name;
    }
    if (name.empty()) return std::string(translate("Station"));
    return name;
}

void hide_button(App& app, gui::Ui& ui, gui::Rect rect) {
    const gui::Response r = ui.interact(rect, ui.make_id("chat-hide"), gui::Sense::click_only());
    const std::string hover(translate("Hide the chat (Chat in the status bar shows it again)"));
    ui.ctx().describe({r.id, gui::WidgetKind::Button, hover, true, {}, {}, rect});
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    if (r.hovered) p.rect_filled(rect, 6.0f, theme::hover_fill(pal));
    p.text(rect.center(), gui::Align2::center_center(), "\u00d7", {gui::PROPORTIONAL, 16.0f},
           r.hovered ? pal.text : pal.text_dim);
    if (r.hovered) show_hover_text(hover);
    if (r.clicked) {
        // Flips the stored setting instead of clearing it; `settings_changed` marks the settings
        // as altered, as the people button does.
        app.settings.ui.chat_panel = !app.settings.ui.chat_panel;
        app.settings_changed = true;
    }
}

void title_row(App& app, gui::Ui& ui, const std::string& title, bool listener,
               std::optional<WidthClass> width) {
    const gui::Rect area = ui.available_rect();
    // Starts as the whole row and is cut down to what the left-hand items leave. The braces end
    // the left-to-right row before another is laid out from the right over that remainder.
    gui::Rect rest = area;
    {
        gui::Row row(ui, gui::Row::Direction::LeftToRight, area, 6.0f);
        badge(ui, row, area.height());
        logic::ChatSide& side = *app.chat;
        if (side.parked) {
            const std::string other = station_title(app, *side.parked);
            gui::Rect r = row.place({chat_tool_button_width(std::nullopt), area.height()});
            // The slot has the row's full height; the button is cut to the tool height around its
            // centre, to line up with those on the right.
            r = gui::Rect::from_center_size(r.center(), {r.width(), TOOL_HEIGHT});
            if (chat_tool_button_in(ui, r, ChatIcon::Chat, std::nullopt, false,
                                    tr("Show {name}'s chat", {{"name", other}}))
                    .clicked)
                std::swap(side.shown, side.parked);
        }
        // Read after the possible swap above, so the mark goes by the chat that is now in front.
        if (side.shown && side.shown->guest) {
            const std::string guest(translate("guest"));
            const gui::Vec2 size = gui::Painter::text_size(GUEST_FONT, guest);
            const gui::Rect r = row.place({size.x, area.height()});
            const gui::Response h = ui.interact(r, ui.make_id("chat-guest-mark"), gui::Sense::hover());
            ui.painter().text({r.min.x, r.center().y}, gui::Align2::left_center(), guest, GUEST_FONT,
                              theme::active_palette().text_dim);
            if (h.hovered)
                show_hover_text(std::string(translate("You're a guest in this station's chat: its chat alone, "
                                                "without its sound"))
                              );
        }
        rest = row.remaining();
    }
    // Without a width class there are no tabs, menu or counts: the title takes their place, and
    // the hide button stays so the panel can still be put away.
    if (width) {
        side_controls(app, ui, rest, listener, *width == WidthClass::Wide, title);
        return;
    }
    gui::Row row(ui, gui::Row::Direction::RightToLeft, rest, 4.0f);
    gui::Rect x = row.place({22.0f, rest.height()});
    hide_button(app, ui, gui::Rect::from_center_size(x.center(), {22.0f, TOOL_HEIGHT}));
    const gui::Rect left = row.remaining();
    const theme::Palette pal = theme::active_palette();
    // The title keeps 4 points clear on both sides, hence 8 off the width; a longer one is elided.
    paint_elided_text(ui.painter(), {left.min.x + 4.0f, left.center().y - 8.0f}, title,
                      {gui::PROPORTIONAL, 13.0f}, pal.text, left.width() - 8.0f);
}

void title_bar(App& app, frame::PanelArea& area, bool listener, std::optional<WidthClass> width) {
    const gui::Rect rect = area.take_top(TITLE_BAR_HEIGHT);
    const theme::Palette pal = theme::active_palette();
    // Worked out once here, before any click of this frame is handled, and passed down for both
    // the first tab and the plain title.
    const std::string title = app.chat->shown ? station_title(app, *app.chat->shown)
                                              : std::string(translate("Station"));
    ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
    ImGui::BeginChild("chat-bar", {std::max(rect.width(), 1.0f), rect.height()}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    gui::Ui bar;
    // Half a point up from the edge, a line one point thick lies wholly inside the bar and isn't
    // clipped by the child window.
    bar.painter().line_segment({rect.min.x, rect.max.y - 0.5f}, {rect.max.x, rect.max.y - 0.5f},
                               {1.0f, pal.line});
    ImGui::SetCursorScreenPos({rect.min.x + 8.0f, rect.min.y + 4.0f});
    // The inner window is inset by 8 points at the sides and 4 above and below, so a bar of 38
    // leaves a row of 30. Below 17 points of width the subtraction would reach zero or less, which
    // ImGui reads as a request to fill, so 1 is the least.
    ImGui::BeginChild("row", {std::max(rect.width() - 16.0f, 1.0f), rect.height() - 8.0f}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    gui::Ui row;
    title_row(app, row, title, listener, width);
    ImGui::EndChild();
    ImGui::EndChild();
}

}  // namespace kestruneplayer::ui::chat
