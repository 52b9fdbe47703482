/*
 * Draws the chat's age gate and the row of day, month and year drop-downs it uses. The choices and
 * any error live in the app's age form, so they last from one frame to the next, while the verdict
 * is read from the radio settings. Each frame draws the fields first, then the button and the
 * error, and only then acts on a click or a changed field.
 */
#include "app/ui/chat/age_check.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
using ks_core::text::translate;

namespace {

// Both ends are included: 1 to 12 gives twelve entries. `to` must stay below the type's largest
// value, or the loop could not end.
std::vector<std::uint32_t> numbers(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = from; n <= to; ++n) out.push_back(n);
    return out;
}

}  // namespace

// `changed` is only ever set to true here, so the caller must start it at false.
void birth_date_fields(std::optional<std::uint32_t>& day, std::optional<std::uint32_t>& month,
                       std::optional<std::uint32_t>& year, int newest, bool& changed) {
    static const std::vector<std::uint32_t> days = numbers(1, 31);
    static const std::vector<std::uint32_t> months = numbers(1, 12);
    // Built anew on each call because it depends on `newest`; the day and month lists are fixed
    // and built once.
    const std::vector<std::uint32_t> years = logic::birth_years(newest);
    // The three side by side, their labels on one line.
    // (a new line for each, put back beside the last: SameLine would lower
    // the next label to the drop-down's text).
    const float top = ImGui::GetCursorScreenPos().y;
    float bottom = top;
    // Reads the rectangle of the last drawn item, so it must directly follow a picker.
    const auto next = [top, &bottom] {
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
        ImGui::SetCursorScreenPos({ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x, top});
    };
    if (number_picker("chat-birth-day", translate("Day"), day, days, 56.0f)) changed = true;
    next();
    if (number_picker("chat-birth-month", translate("Month"), month, months, 56.0f)) changed = true;
    next();
    if (number_picker("chat-birth-year", translate("Year"), year, years, 76.0f)) changed = true;
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    // Back to the left margin, below the lowest of the three pickers.
    ImGui::SetCursorScreenPos({ImGui::GetWindowPos().x + ImGui::GetCursorStartPos().x, bottom});
    // An empty item makes ImGui count the moved cursor in the window's content size.
    ImGui::Dummy({0.0f, 0.0f});
}

void age_check(App& app, gui::Ui& ui, bool listener) {
    (void)ui;
    auto& settings = app.settings.radio;
    logic::BirthForm& form = app.chat->age_form;
    const theme::Palette pal = theme::active_palette();
    ImGui::Dummy({0.0f, 6.0f});
    {
        gui::FontScope heading({gui::SEMIBOLD, 16.0f});
        ImGui::TextUnformatted(std::string(translate("The chat is for adults (18+)")).c_str());
    }
    ImGui::Dummy({0.0f, 4.0f});
    // A stored Minor answer ends the drawing here, so the date fields are not offered again.
    if (settings.chat_age == ks_core::settings::ChatAge::Minor) {
        dialogs::hint(translate("The chat is for people 18 and older."));
        return;
    }
    dialogs::hint(translate("Enter your date of birth to join the chat. This computer keeps only whether "
                            "you're 18 or older, never the date."));
    if (!listener)
        dialogs::hint(translate("Your listeners confirm their age too. Until you confirm yours, the chat "
                                "stays off."));
    ImGui::Dummy({0.0f, 8.0f});
    const logic::LocalDate today = logic::local_today();
    bool changed = false;
    birth_date_fields(form.day, form.month, form.year, today.year, changed);
    ImGui::Dummy({0.0f, 8.0f});
    const bool activated = chat_text(translate("Continue"), {120.0f, 32.0f});
    // Left out in the frame of a click or a change, when the old message no longer fits the input.
    if (form.error && !activated && !changed) {
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.danger));
        ImGui::TextUnformatted(std::string(translate(*form.error)).c_str());
        ImGui::PopStyleColor();
    }
    if (activated) {
        // The date is checked on every click; the push follows only if that succeeds and the chat
        // shown is not a listener's.
        if (logic::confirm_age(form, today, settings, app.settings_changed) && app.chat->shown &&
            !app.chat->shown->listener) {
            auto ports = app::chat_ports(app);
            logic::push_host_chat(ports);
        }
    } else if (changed) {
        form.error.reset();
    }
}

}  // namespace kestruneplayer::ui::chat
