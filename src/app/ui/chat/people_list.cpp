/*
 * Draws the roster from a snapshot of people and turns clicks into requests, changing nothing
 * itself. `people_list` walks the people in the order given and draws one row for each; a row
 * works out its colour, tag, badge and allowed actions from the person and the shared input, and
 * may open that person's menu. The menu writes into the same requests, so whoever called the list
 * reads a single structure after the frame.
 */
#include "app/ui/chat/people_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/chat/roster_order.hpp"
#include "app/ui/avatar.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// The name's left inset in `person_row` is also 24 but is written there separately, so a new
// height doesn't move the text sideways.
constexpr float ROW_HEIGHT = 24.0f;
constexpr gui::FontId NAME_FONT{gui::SEMIBOLD, 13.0f};
constexpr gui::FontId TAG_FONT{gui::MONOSPACE, 10.0f};
constexpr gui::FontId HEADER_FONT{gui::MONOSPACE, 10.5f};

// A missing set counts as nobody muted.
bool is_muted(const RosterInput& in, std::uint64_t id) {
    return in.muted && in.muted->contains(id);
}

// The whole row is one hit area. A person's own row senses hovering only, so it neither lights up
// nor takes a click.
void person_row(gui::Ui& ui, const Person& person, const RosterInput& in, RosterRequests& requests) {
    const theme::Palette pal = theme::active_palette();
    const float width = std::max(ui.available_size().x, 1.0f);
    const bool own = own_row(person.id, in.my_id, in.listener);
    const bool bot = person.id == kestruneplayer::chat::BOT_CHAT_ID;
    gui::Response r = ui.allocate_exact_size({width, ROW_HEIGHT}, own ? gui::Sense::hover() : gui::Sense::click_only());
    const Rect row = r.rect;
    ui.ctx().describe({r.id, gui::WidgetKind::Button, person.nick, true, {}, {}, row});
    const gui::Painter p = ui.painter();
    if (!own && r.hovered) p.rect_filled(row, 5.0f, theme::hover_fill(pal));
    const float mid = row.center().y;
    avatar::draw_avatar(p, {row.min.x + 12.0f, mid}, 16.0f, person.avatar);

    const std::string name = person.id == 0 ? "@" + person.nick : person.nick;
    // The first match wins: a muted person is greyed even if another colour would apply, then come
    // id 0, the bot, and last a colour worked out from the name.
    Colour colour;
    if (is_muted(in, person.id))
        colour = theme::muted_text(pal);
    else if (person.id == 0)
        colour = pal.accent;
    else if (bot)
        colour = BOT_NAME_COLOUR;
    else
        colour = name_colour(person.nick, pal.dark);

    // The tag is drawn first because its width decides where the name must stop. In a row from 0
    // to 200 with a tag 30 wide, `right` becomes 200 - 4 - 36 = 160, and the name is clipped to 24
    // through 160.
    float right = row.max.x - 4.0f;
    if (const auto tag = role_tag(person, in.my_id, in.listener, in.guest_slots)) {
        const std::string text(translate(*tag));
        const Rect at = p.text({row.max.x - 4.0f, mid}, gui::Align2::right_center(), text, TAG_FONT,
                               *tag == "on air" ? pal.danger : pal.text_dim);
        right = row.max.x - 4.0f - (at.width() + 6.0f);
    }
    // In a very narrow row the right edge is held at the left one, giving an empty box instead of
    // a reversed one.
    const Rect name_box = Rect::from_min_max({row.min.x + 24.0f, row.min.y}, {std::max(right, row.min.x + 24.0f), row.max.y});
    p.with_clip_rect(name_box).text({name_box.min.x, mid}, gui::Align2::left_center(), name, NAME_FONT, colour);

    // The badge marks someone invited or already speaking; speaking decides the colour when both
    // hold. The disc in the panel's colour sets the icon off from the picture beneath it.
    const bool asked = invited(person.id, in.guest_slots);
    if (asked || person.voice) {
        const Pos2 badge{row.min.x + 19.0f, row.max.y - 6.0f};
        p.circle_filled(badge, 5.5f, pal.panel);
        draw_icon(p, badge, person.voice ? pal.danger : pal.text_dim);
    }

    if (own) return;
    // The bot gets a hint but leaves before the click is read, so it can't be written to privately
    // or given a menu.
    if (bot) {
        r.on_hover_text(translate("The station's bot: call it by its name and it answers"));
        return;
    }
    r.on_hover_text(tr("Write to {nick} privately", {{"nick", person.nick}}));
    if (r.clicked) requests.write_to = person.id;
    // Made from the row's own id, so each person's menu is a separate popup. It exists only on the
    // host's side and not for id 0.
    const gui::Id popup = gui::id_with(r.id, "person-menu");
    if (!in.listener && person.id != 0) {
        if (r.secondary_clicked) ImGui::OpenPopupEx(popup);
        // Asked every frame, not just on the right-click, because an open ImGui popup has to be
        // drawn again each frame to stay open.
        if (ImGui::BeginPopupEx(popup, chat_popup_flags())) {
            // `person_menu` takes the set by reference, so an empty one stands in when none was
            // given.
            static const std::set<std::uint64_t> NONE;
            person_menu(person, in_guest_slot(person.id, in.guest_slots), in.strip_free,
                        in.muted ? *in.muted : NONE, requests);
            ImGui::EndPopup();
        }
    }
}

}  // namespace

// Being in a guest slot comes first: such a person is offered only the way back, whatever `mic`
// says. Otherwise a microphone and a free strip are both needed to enable the invitation, and the
// hover text says which one is lacking.
void person_menu(const Person& person, bool in_slot, bool strip_free, const std::set<std::uint64_t>& muted,
                 RosterRequests& requests) {
    bool chosen = false;
    if (in_slot) {
        if (chat_menu_item(translate("Take the voice back (off the air)"))) {
            requests.take_back = person.id;
            chosen = true;
        }
    } else if (person.mic) {
        // i18n: "They are asked first; once they say yes, their microphone joins the broadcast on a strip of the mixer (gain, EQ, plugins, fader). They hear everything but their own voice."
        // i18n: "Every voice strip is taken: take a voice back first"
        const std::string_view hover =
            strip_free ? "They are asked first; once they say yes, their microphone joins the broadcast on a strip "
                         "of the mixer (gain, EQ, plugins, fader). They hear everything but their own voice."
                       : "Every voice strip is taken: take a voice back first";
        if (chat_menu_item(translate("Put on the air (give a voice)…"), strip_free, translate(hover))) {
            // The whole person is stored, not just the id, so the request doesn't depend on the
            // list it came from.
            requests.put_on_air = person;
            chosen = true;
        }
    } else {
        // The result is ignored because the item is drawn disabled, only to explain why.
        chat_menu_item(translate("Put on the air (give a voice)…"), false,
                       translate("Their page or app can't send a voice"));
    }
    ImGui::Separator();
    const bool is_muted = muted.contains(person.id);
    if (chat_menu_item(translate(is_muted ? "Unmute" : "Mute (their messages reach nobody)"))) {
        // The flag is the state wanted, not the present one: for someone muted the request carries
        // false, which unmutes.
        requests.mute.emplace(person.id, !is_muted);
        chosen = true;
    }
    if (chat_menu_item(translate("Remove from the station"))) {
        requests.remove = person.id;
        chosen = true;
    }
    if (chosen) ImGui::CloseCurrentPopup();
}

void people_list(gui::Ui& ui, const RosterInput& in, RosterRequests& requests) {
    // Rows touch each other, leaving no dead strip between two hit areas; the spacing is restored
    // before the hints.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
    for (const Person& person : in.people) {
        // ImGui takes an int here, so the upper half of the id is folded into the lower: 5 and
        // 0x100000005 share their lower half but become 5 and 4.
        ImGui::PushID(static_cast<int>(person.id ^ (person.id >> 32)));
        person_row(ui, person, in, requests);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    dialogs::space(6.0f);
    const bool someone_else =
        std::any_of(in.people.begin(), in.people.end(), [&](const Person& p) { return !own_row(p.id, in.my_id, in.listener); });
    if (someone_else) dialogs::hint(translate("Click someone's name to write to them privately."));
    if (!in.listener)
        dialogs::hint(translate("Right-click someone to put them on the air, mute or remove them, or a message to "
                                "erase it for everyone."));
}

// Caption and number share one strip across the full width, drawn from opposite ends. The strip is
// described by the number alone, so a count of 12 is found as "12".
void roster_header(gui::Ui& ui, std::size_t count) {
    const theme::Palette pal = theme::active_palette();
    const std::string caption = ks_core::upper_case(translate("Who's here"));
    const std::string number = std::to_string(count);
    const float height = gui::Painter::text_size(HEADER_FONT, caption).y;
    const gui::Response r = ui.allocate_exact_size({std::max(ui.available_size().x, 1.0f), height}, gui::Sense::hover());
    const gui::Painter p = ui.painter();
    p.text(r.rect.left_top(), gui::Align2::left_top(), caption, HEADER_FONT, pal.text_dim);
    p.text({r.rect.max.x, r.rect.min.y}, gui::Align2::right_top(), number, HEADER_FONT, pal.text);
    ui.ctx().describe({r.id, gui::WidgetKind::Label, number, true, {}, {}, r.rect});
}

}  // namespace kestruneplayer::ui::chat
