/*
 * Lays out the chat panel for one frame by cutting strips off the free area and drawing a
 * callback's content in each. `panel_step` decides first whether the panel is empty, an age check,
 * a name step or the full chat. Callbacks can end or swap the chat, so the code reads
 * `app.chat->shown` again after such calls instead of keeping the old pointer. The composer and
 * the private strip take the height their content had in the frame before, kept in the gui memory.
 */
#include "app/ui/chat/chat_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/ui/avatar.hpp"
#include "app/ui/chat/age_check.hpp"
#include "app/ui/chat/centre_view.hpp"
#include "app/ui/chat/identity_dialog.hpp"
#include "app/ui/chat/title_bar.hpp"
#include "app/ui/frame/panels.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
using ks_core::text::translate;

namespace {

constexpr float PEOPLE_WIDTH = 180.0f;
constexpr float COMPOSE_START_HEIGHT = 44.0f;
constexpr float PRIVATE_START_HEIGHT = 60.0f;

// A part of the panel: a child area over `rect` less its margins; `draw`
// gets its Ui. Returns the height its content took.
template <typename F>
float region(const char* id, gui::Rect rect, frame::Margin m, F&& draw, int flags = 0) {
    const gui::Rect inner{{rect.min.x + m.left, rect.min.y + m.top}, {rect.max.x - m.right, rect.max.y - m.bottom}};
    // The child is placed by absolute screen position, so regions don't depend on the order or
    // size of what ImGui drew before.
    ImGui::SetCursorScreenPos({inner.min.x, inner.min.y});
    ImGui::BeginChild(id, {std::max(inner.width(), 1.0f), std::max(inner.height(), 1.0f)}, false,
                      ImGuiWindowFlags_NoBackground | flags);
    gui::Ui ui;
    draw(ui);
    // ImGui moves the cursor on by the item spacing after each item, so the spacing below the last
    // one is taken off; otherwise a strip sized from this would be too tall by that much.
    const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    return used;
}

// A strip whose height follows its content of the frame before.
struct Strip {
    gui::Id key;
    float start;
    float height() const {
        // Nothing is stored until the first measurement, so the first frame uses the start height.
        return gui::Context::current().memory().get_float(key).value_or(start);
    }
    void measured(float content, frame::Margin m) const {
        // Content of 30 with margins that add up to 14 gives 44; content of 400 stops at 320, so a
        // long draft can't push everything else out of the panel.
        const float h = std::clamp(content + m.top + m.bottom, 24.0f, 320.0f);
        // Stores and asks for another frame only on a change. The new height shows in that next
        // frame, and once the content settles no more repaints are requested.
        if (h != height()) {
            gui::Context::current().memory().set_float(key, h);
            gui::Context::current().request_repaint_after(0.0);
        }
    }
};

// Avatars may draw the station's pictures: a listener's as the station
// sent them, the host's own while it shares them.
void hand_pictures_to_avatars(App& app, const logic::Chat& chat) {
    // Stays empty for a host who doesn't share avatars; storing the empty list then replaces the
    // pictures handed over earlier.
    std::vector<logic::pictures::PictureHandle> handles;
    if (chat.listener) {
        handles = chat.station_pictures;
    } else if (app.settings.chat.share_avatars) {
        auto ports = app::chat_ports(app);
        handles = logic::station_pictures(ports).shown;
    }
    store_avatar_pictures(app, handles);
}

}  // namespace

void store_avatar_pictures(App& app, const std::vector<logic::pictures::PictureHandle>& handles) {
    const TextureMaker& maker = views(app).player_view.pictures.textures;
    avatar::Pictures pictures;
    pictures.reserve(handles.size());
    for (const auto& h : handles) {
        std::optional<logic::pictures::ChatPicture::TextureId> texture;
        if (h && maker.make)
            texture = h->texture(
                [&maker](std::uint32_t w, std::uint32_t ht, const std::uint8_t* rgba) {
                    return maker.make(w, ht, std::span<const std::uint8_t>(rgba, std::size_t{w} * ht * 4));
                },
                maker.free);
        // A picture without a handle or texture still takes its place as a null entry, so the ones
        // after it keep their index.
        pictures.push_back(texture ? std::make_shared<const avatar::Picture>(avatar::Picture{*texture})
                                   : nullptr);
    }
    // Replaces the whole set in one step, after all textures have been asked for.
    avatar::store_picture(std::move(pictures));
}

void compose_bar(App& app, gui::Ui& ui, const PanelParts& parts) {
    const logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    if (!chat) return;
    if (!chat->open) {
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
        ImGui::TextUnformatted(std::string(chat->listener
                                               ? translate("The host turned the chat off.")
                                               : translate("The chat is off: listeners can read nothing new "
                                                           "and can't write."))
                                   .c_str());
        ImGui::PopStyleColor();
        // A listener stops at the notice, while the host goes on to the composer below it.
        if (chat->listener) return;
    }
    if (parts.composer) parts.composer(app, ui);
}

void people_side_panel(App& app, gui::Ui& ui, bool listener, const PanelParts& parts) {
    if (parts.roster) parts.roster(app, ui, listener, true);
}

void apply_name_dialog(App& app, gui::Ui& ui, bool listener, bool name_required, const PanelParts& parts) {
    logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    if (!chat || !chat->name_dialog || !parts.name_dialog) return;
    // A copy, so the dialog edits `name` and `picture` without touching the chat; the edit has to
    // be written back below to last beyond this frame.
    auto [name, picture] = *chat->name_dialog;
    const ImVec2 size = ImGui::GetContentRegionAvail();
    ImGui::BeginChild("chat-name", {std::max(size.x, 1.0f), std::max(size.y, 1.0f)}, false);
    gui::Ui body(ui.ctx());
    const NameAnswer answer = parts.name_dialog(app, body, name, picture, name_required);
    ImGui::EndChild();
    // The dialog callback had access to the App, so the chat is looked up again before anything is
    // stored in it.
    chat = app.chat->shown ? &*app.chat->shown : nullptr;
    if (!chat) return;
    // What is kept of the answer: the dialog's own rule.
    IdentityEdit decided{name, picture, name_required, false, IdentityOutcome::Open};
    if (answer == NameAnswer::Cancel) decided.outcome = IdentityOutcome::Cancelled;
    if (answer == NameAnswer::Done) decided.outcome = IdentityOutcome::Confirmed;
    std::string cleaned;
    // `identity_step` judges the answer and fills `cleaned`, the form of the name that is saved;
    // the typed `name` goes back only into a dialog that stays open.
    switch (identity_step(decided, cleaned)) {
        case IdentityStep::Close:
            chat->name_dialog.reset();
            return;
        case IdentityStep::KeepOpen:
            // Carries the edited name and picture over to the next frame's dialog.
            chat->name_dialog.emplace(std::move(name), picture);
            return;
        case IdentityStep::Store:
            break;
    }
    app.settings.radio.chat_nick = cleaned;
    app.settings.radio.chat_avatar = picture;
    chat->name_dialog.reset();
    app.settings_changed = true;
    if (listener) {
        // Clearing the flag makes the hello due again with the new identity. Until it is set
        // again, `writing_possible` answers false for this listener.
        chat->hello_sent = false;
    } else {
        auto ports = app::chat_ports(app);
        logic::push_host_chat(ports);
    }
}

void chat_panel(App& app, gui::Ui& ui, const PanelParts& parts) {
    logic::ChatSide& side = *app.chat;
    logic::Chat* chat = side.shown ? &*side.shown : nullptr;
    const logic::PanelStep step = logic::panel_step(chat, app.settings.radio);
    // Beyond this return `chat` is used without a null test, so `panel_step` has to answer Nothing
    // for a null chat.
    if (step == logic::PanelStep::Nothing) return;
    const bool listener = chat->listener;
    // Done before any region is drawn, so rows with avatars in this frame find the current
    // pictures.
    hand_pictures_to_avatars(app, *chat);
    if (parts.viewer) parts.viewer(app);

    frame::PanelArea area(ui.available_rect());
    if (step == logic::PanelStep::AgeCheck) {
        title_bar(app, area, listener, std::nullopt);
        region("chat-age", area.take_all(), frame::Margin::all(12.0f),
               [&](gui::Ui& inner) { age_check(app, inner, listener); });
        return;
    }
    if (step == logic::PanelStep::NameStep) {
        title_bar(app, area, listener, std::nullopt);
        // `listener` is passed twice: the second one is `name_required`, so a listener must have a
        // name here and the host need not.
        region("chat-name-step", area.take_all(), {16.0f, 16.0f, 14.0f, 14.0f},
               [&](gui::Ui& inner) { apply_name_dialog(app, inner, listener, listener, parts); },
               ImGuiWindowFlags_NoScrollbar);
        return;
    }

    // Showing a conversation counts as reading it: its unread entry goes in each frame it is on
    // screen. The empty view has an entry of its own.
    chat->unread.erase(chat->view);
    // Measured before the people column is cut off; measuring afterwards would let the column
    // itself make the panel count as narrow.
    const bool wide = logic::wide_panel(area.rect().width());
    title_bar(app, area, listener, wide ? WidthClass::Wide : WidthClass::Narrow);
    // An item of the title bar's menu may have ended or swapped the chat.
    chat = side.shown ? &*side.shown : nullptr;
    if (!chat) return;
    const theme::Palette pal = theme::active_palette();

    const frame::Margin compose_margin{8.0f, 8.0f, 7.0f, 7.0f};
    const Strip compose{ui.make_id("chat-compose-height"), COMPOSE_START_HEIGHT};
    // The order of the cuts sets the layout: the composer spans the full width, the people column
    // ends above it, the private strip gets the width left beside the people, and the centre takes
    // the remainder.
    const gui::Rect compose_rect = area.take_bottom(compose.height());
    ui.painter().line_segment(compose_rect.min, {compose_rect.max.x, compose_rect.min.y}, {1.0f, pal.line});
    compose.measured(region("chat-compose", compose_rect, compose_margin,
                            [&](gui::Ui& inner) { compose_bar(app, inner, parts); }, ImGuiWindowFlags_NoScrollbar),
                     compose_margin);
    // The composer's callback may have changed what is shown, and `chat->people_shown` and
    // `chat->view` are read next.
    chat = side.shown ? &*side.shown : nullptr;
    if (!chat) return;

    // Wide and narrow panels have separate flags: the wide one is a setting, the narrow one
    // belongs to the chat and goes with it.
    const bool people = wide ? app.settings.ui.chat_people : chat->people_shown;
    if (wide && people) {
        const gui::Rect rect = area.take_right(PEOPLE_WIDTH);
        ui.painter().line_segment(rect.min, {rect.min.x, rect.max.y}, {1.0f, pal.line});
        region("chat-people", rect, frame::Margin::all(8.0f),
               [&](gui::Ui& inner) { people_side_panel(app, inner, listener, parts); },
               ImGuiWindowFlags_NoScrollbar);
    }
    if (chat->view && parts.private_panel) {
        const frame::Margin m{8.0f, 8.0f, 6.0f, 6.0f};
        const Strip strip{ui.make_id("chat-pm-height"), PRIVATE_START_HEIGHT};
        const gui::Rect rect = area.take_top(strip.height());
        ui.painter().line_segment({rect.min.x, rect.max.y}, rect.max, {1.0f, pal.line});
        strip.measured(region("chat-pm", rect, m, [&](gui::Ui& inner) { parts.private_panel(app, inner); },
                              ImGuiWindowFlags_NoScrollbar),
                       m);
    }
    region("chat-centre", area.take_all(), {6.0f, 4.0f, 4.0f, 2.0f},
           [&](gui::Ui& inner) { centre_view(app, inner, listener, people, wide, parts); },
           ImGuiWindowFlags_NoScrollbar);
}

}  // namespace kestruneplayer::ui::chat
