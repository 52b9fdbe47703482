/*
 * Draws the update status, the automatic update switches and the source field, then acts on what
 * was pressed. show_updates_section reads the worker's status once, and the status group takes its
 * line, buttons and notes from that one value. The groups edit the settings in place and raise
 * flags; update_section_follow_up turns the flags into commands, which are sent after the drawing.
 * A restart is handled last, and the application is asked to close only if the new version could
 * be started.
 */
#include "app/ui/dialogs/updates_section.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "app/app/app.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/update/update_paths.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

#ifndef KS_VERSION
// Stands in when the build defines no version; the title of the first group shows it.
#define KS_VERSION "0.0.0"
#endif

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
using ks_core::text::tr;

namespace {

constexpr float SOURCE_FIELD_WIDTH = 360.0f;

// Looks the palette up on each call, so a change of theme shows in the next frame drawn.
gui::Colour tone_colour(StatusTone tone) {
    const theme::Palette pal = theme::active_palette();
    switch (tone) {
        case StatusTone::Text: return pal.text;
        case StatusTone::Dim: return pal.text_dim;
        case StatusTone::Accent: return pal.accent;
        case StatusTone::Ok: return pal.ok;
        case StatusTone::Danger: return pal.danger;
    }
    return pal.text;
}

// The pushed colour must be popped before returning, or it would tint the text drawn afterwards.
// describe_last has to follow the text directly, before another item is drawn.
void coloured_label(const std::string& text, gui::Colour c) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(c));
    kestruneplayer::ui::text_wrapped(text);
    ImGui::PopStyleColor();
    describe_last(gui::WidgetKind::Label, text);
}

// Begin and end of the disabled state must stay paired on every path, hence the single return at
// the end. A disabled button is still drawn and described, but reports no click.
bool button(const std::string& label, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label.c_str());
    describe_last(gui::WidgetKind::Button, label, enabled);
    ImGui::EndDisabled();
    return clicked && enabled;
}

}  // namespace

// Whole percent, rounded down: 199 of 200 bytes gives 99, so 100 appears only when everything has
// been received. A total of 0 gives 0 and keeps the divisions below from dividing by zero.
unsigned download_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    // received × 100 without overflow for any size.
    const std::uint64_t whole = received / total;
    // Caps the result: 250 received of 200 would otherwise come out as 125.
    if (whole >= 1) return 100;
    return static_cast<unsigned>(
        static_cast<unsigned __int128>(received) * 100 / total);
}

// Gives the one line of text and its tone for a status; an absent status means there is no update
// worker. The caller passes in the current time, so the ages in the text depend only on the
// arguments.
UpdateStatusLine update_status_line(const std::optional<update::UpdateStatus>& status,
                                    update::WallTime now) {
    if (!status) return {tx("Updates are off in this build."), StatusTone::Dim};
    return std::visit(
        [&](const auto& s) -> UpdateStatusLine {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, update::NotChecked>) {
                return {tx("Not looked for updates yet."), StatusTone::Dim};
            } else if constexpr (std::is_same_v<T, update::Checking>) {
                return {tx("Looking for updates…"), StatusTone::Dim};
            } else if constexpr (std::is_same_v<T, update::UpToDate>) {
                return {tr("Up to date · {when}",
                           {{"when", update::checked_ago_text(s.checked_at, now)}}),
                        StatusTone::Ok};
            } else if constexpr (std::is_same_v<T, update::Available>) {
                return {tr("KestrunePlayer {version} is available.", {{"version", s.version}}),
                        StatusTone::Accent};
            } else if constexpr (std::is_same_v<T, update::Downloading>) {
                return {tr("Downloading KestrunePlayer {version}… {percent} %",
                           {{"version", s.version},
                            {"percent", download_percent(s.received, s.total)}}),
                        StatusTone::Text};
            } else if constexpr (std::is_same_v<T, update::Installed>) {
                return {tr("KestrunePlayer {version} is installed: it starts the next time you "
                           "open the app.",
                           {{"version", s.version}}),
                        StatusTone::Ok};
            } else {
                // Stops the build when the variant gains a state without a branch above, instead
                // of letting it be shown as a failure.
                static_assert(std::is_same_v<T, update::Failed>);
                return {tr("Couldn't update ({when}): {error}",
                           {{"when", update::checked_ago_text(s.at, now)}, {"error", s.error.shown()}}),
                        StatusTone::Danger};
            }
        },
        *status);
}

// Without a status the defaults of UpdateButtons stand. Checking is blocked while a check or a
// download runs. Install and restart each belong to a single state, so the two are not offered
// together.
UpdateButtons update_buttons(const std::optional<update::UpdateStatus>& status) {
    UpdateButtons b;
    if (!status) return b;
    b.check_enabled = !std::holds_alternative<update::Checking>(*status) &&
                      !std::holds_alternative<update::Downloading>(*status);
    b.install = std::holds_alternative<update::Available>(*status);
    b.restart = std::holds_alternative<update::Installed>(*status);
    return b;
}

std::optional<std::string> update_notes(const std::optional<update::UpdateStatus>& status) {
    if (!status) return std::nullopt;
    // Points into `status`, so no copy is made until the text is known to be worth showing. It
    // stays null for states other than Available and Installed.
    const std::optional<std::string>* notes = nullptr;
    if (const auto* a = std::get_if<update::Available>(&*status)) notes = &a->notes;
    if (const auto* i = std::get_if<update::Installed>(&*status)) notes = &i->notes;
    // Two different absences: the state has no notes field, or it has one that was left unset.
    if (!notes || !*notes) return std::nullopt;
    const std::string_view trimmed = ks_core::trim_white_space(**notes);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view refers to the caller's status, so the text is copied to outlive it.
    return std::string(trimmed);
}

// Flags are only ever raised here, not cleared, so the caller must pass in a fresh set for each
// frame.
void updates_status_group(const std::optional<update::UpdateStatus>& status, update::WallTime now,
                          UpdateSectionFlags& flags) {
    const UpdateStatusLine line = update_status_line(status, now);
    coloured_label(line.text, tone_colour(line.tone));
    space(6.0f);
    const UpdateButtons buttons = update_buttons(status);
    if (button(tx("Check now"), buttons.check_enabled)) flags.check_now = true;
    if (buttons.install) {
        ImGui::SameLine();
        if (button(tx("Install"))) flags.install = true;
    }
    if (buttons.restart) {
        ImGui::SameLine();
        if (button(tx("Restart now"))) flags.restart = true;
        // Asks about the item drawn last, so it must stay right behind the restart button.
        if (ImGui::IsItemHovered())
            show_hover_text(tx("Closes KestrunePlayer and opens the new version: "
                                               "the music stops")
                                        );
    }
    if (const auto notes = update_notes(status)) {
        space(6.0f);
        coloured_label(*notes, theme::active_palette().text_dim);
    }
}

// `changed` is set but not cleared, since the source group reports through the same flag.
void automatic_updates_group(ks_core::settings::UpdateSettings& settings, bool& changed) {
    if (toggle(settings.check, tx("Look for updates (at start, then every 6 hours)")))
        changed = true;
    space(4.0f);
    if (toggle(settings.install, tx("Install them by themselves: they start the next "
                                            "time you open the app")))
        changed = true;
}

void update_source_group(ks_core::settings::UpdateSettings& settings, bool& changed) {
    ImGui::SetNextItemWidth(SOURCE_FIELD_WIDTH);
    const std::string hint_text = tx("https://…");
    // White space typed at either end goes in the same frame, in the field's
    // own text too: the field would otherwise write it back every frame.
    const auto trim_edit = [](ImGuiInputTextCallbackData* data) -> int {
        // Both counts are taken before anything is deleted, as deleting shifts the buffer the
        // views look into. For two spaces, "ab" and one space, the length is 5, lead is 2 and
        // trail is 1: the character at 4 goes first, then the two at 0, leaving "ab".
        const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        const std::string_view kept = ks_core::trim_white_space(text);
        const int lead = static_cast<int>(kept.data() - text.data());
        const int trail = data->BufTextLen - lead - static_cast<int>(kept.size());
        if (trail > 0) data->DeleteChars(data->BufTextLen - trail, trail);
        if (lead > 0) data->DeleteChars(0, lead);
        return 0;
    };
    if (ImGui::InputTextWithHint("##update-source", hint_text.c_str(), &settings.source,
                                 ImGuiInputTextFlags_CallbackEdit, trim_edit))
        changed = true;
    describe_last(gui::WidgetKind::TextEdit, tx("Update source"));
    space(4.0f);
    hint(tx("A site with an update.json, or the address of such a file. Only https is "
                    "used; each download is checked against the size and SHA-256 the source "
                    "gives."));
    // Tested after the field, so the hint goes in the same frame as the first character is typed.
    // Trimming makes a stored source of only white space count as none.
    if (ks_core::trim_white_space(settings.source).empty())
        hint(tx("No update source yet: KestrunePlayer doesn't look for updates until "
                        "you name one. The site you downloaded it from tells you its address."));
}

// Decides what follows from the flags without sending anything. With no worker there are no
// commands, yet a changed setting is still marked for saving. The restart flag is left to the
// caller.
UpdateFollowUp update_section_follow_up(ks_core::settings::UpdateSettings& settings,
                                        const UpdateSectionFlags& flags, bool has_worker) {
    UpdateFollowUp out;
    if (flags.changed) {
        // Also reached when only a switch was changed, so a stored source with white space around
        // it is tidied then too. It must happen before the settings go into the command.
        settings.source = std::string(ks_core::trim_white_space(settings.source));
        out.mark_changed = true;
        if (has_worker) out.commands.emplace_back(update::NewSettings{settings});
    }
    // Queued behind the new settings, so that a check pressed in the same frame as an edit is sent
    // after them.
    if (has_worker && flags.check_now) out.commands.emplace_back(update::CheckNow{});
    if (has_worker && flags.install) out.commands.emplace_back(update::Install{});
    return out;
}

void restart_into_new_version(App& app, const update::ProgramStarter& start) {
    // The worker's record of the program's path is preferred; without a worker the path is looked
    // up, and a failed lookup is passed on as an error.
    const auto program =
        app.update ? std::expected<std::filesystem::path, std::error_code>(app.update->program)
                   : update::program_path();
    if (auto restarted =
            update::restart_new_version(program, static_cast<std::uint32_t>(::getpid()), start);
        !restarted) {
        // The application keeps running when the start fails; returning here is what keeps
        // close_requested unset.
        push_error_toast(app, std::move(restarted.error()));
        return;
    }
    app.close_requested = true;
}

void show_updates_section(App& app, const update::ProgramStarter& start) {
    const std::optional<update::UpdateStatus> status =
        app.update ? std::optional(app.update->status()) : std::nullopt;
    const auto now = std::chrono::system_clock::now();
    UpdateSectionFlags flags;
    group_card(tr("KestrunePlayer {version}", {{"version", KS_VERSION}}),
               [&] { updates_status_group(status, now, flags); });
    space(GROUP_GAP);
    group_card(tx("Automatic updates"),
               [&] { automatic_updates_group(app.settings.updates, flags.changed); });
    space(GROUP_GAP);
    group_card(tx("Update source"),
               [&] { update_source_group(app.settings.updates, flags.changed); });

    UpdateFollowUp follow = update_section_follow_up(app.settings.updates, flags, app.update.has_value());
    if (follow.mark_changed) app.settings_changed = true;
    // Without a worker the list is empty, so `app.update` is not dereferenced then.
    for (update::UpdateCommand& command : follow.commands) app.update->send(std::move(command));
    // Comes last, so that edits are marked and commands sent before the application is asked to
    // close.
    if (flags.restart) restart_into_new_version(app, start);
}

}  // namespace kestruneplayer::ui::dialogs
