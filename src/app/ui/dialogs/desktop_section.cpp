/*
 * Shows how the program is registered with the desktop and carries out the user's changes to it on
 * background tasks. One DesktopState, kept in the app's views, links the passes of the section
 * with those tasks: a task works on its own copies, and the step it returns stores the result and
 * clears `busy`. While `busy` is set no second task of this kind starts; an action clicked
 * meanwhile waits in `queued`. The group functions only draw and report what was clicked, and
 * show_desktop_section decides what to run.
 */
#include "app/ui/dialogs/desktop_section.hpp"

#include <imgui.h>

#include <chrono>
#include <memory>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dialogs {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_core::text::tr;

// Tells three cases apart in order: no entry at all, an entry for this program, and an entry for
// another copy, whose path is shown. `this_program` is looked at only once an entry is known to
// exist.
RegistrationStatus registration_status(const shell::RegistrationState& state) {
    if (!state.registered) return {tx("Not added"), StatusColour::Text};
    if (state.this_program) return {tx("Added"), StatusColour::Ok};
    return {tr("Added for another copy: {path}", {{"path", state.registered->string()}}),
            StatusColour::Accent};
}

// Returns the button pressed in this pass, or None; it changes nothing itself. `program_known` is
// false when the running program's path can't be found, and Add is then disabled.
RegistrationAction file_manager_group(const shell::RegistrationState& state, bool program_known) {
    const theme::Palette pal = theme::active_palette();
    RegistrationAction action = RegistrationAction::None;
    const RegistrationStatus status = registration_status(state);
    row(tx("Status"), [&] {
        const gui::Colour c = status.colour == StatusColour::Ok       ? pal.ok
                              : status.colour == StatusColour::Accent ? pal.accent
                                                                      : pal.text;
        coloured_text(status.text, c);
    });
    row("", [&] {
        const bool other = state.registered && !state.this_program;
        // With an entry for another copy, both buttons work and this one offers to take the entry
        // over. With this copy added, only Remove works; with no entry, only Add does.
        if (button(tx(other ? "Point to this copy" : "Add to the desktop"),
                   program_known && !state.this_program))
            action = RegistrationAction::Add;
        ImGui::SameLine();
        if (button(tx("Remove from the desktop"), state.registered.has_value()))
            action = RegistrationAction::Remove;
    });
    space(4.0f);
    hint(tx("Adds Play with / Add to KestrunePlayer to the right-click menu of audio files and "
            "folders in the file manager, and lists the app under Open with. Writes only to your own "
            "folders (no administrator); Remove takes all of it out."));
    hint(tx("On an audio file, the KestrunePlayer DJ submenu loads it into a deck or cues it on the "
            "headphones. Added before this version? Add it again to get it."));
    hint(tx("The menus keep the language they were added in: remove and add them again after "
            "changing the language."));
    return action;
}

// The result points into the list that double_click_types() gives, so it can be used only as long
// as that list lives.
const shell::DoubleClickType* double_click_group(bool this_program) {
    hint(tx("Choose what a double-click on an audio file opens: pick a file type, and KestrunePlayer "
            "opens files of that type from then on."));
    space(6.0f);
    const shell::DoubleClickType* clicked = nullptr;
    // Right edge of the free space, measured once before the first button moves the cursor.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    for (const shell::DoubleClickType& type : shell::double_click_types()) {
        const std::string label(type.extension);
        if (!first) {
            ImGui::SameLine();
            // The 56 points are the button's width below. With 200 points free and a spacing of 8,
            // buttons start at 0, 64 and 128; a fourth at 192 would end at 248, so it goes to a
            // new row.
            if (ImGui::GetCursorScreenPos().x + 56.0f > right) ImGui::NewLine();
        }
        first = false;
        // Begin and End must be paired on the same condition, which is why both test
        // `this_program`.
        if (!this_program) ImGui::BeginDisabled();
        const bool pressed = ImGui::Button(label.c_str(), {56.0f, 26.0f});
        if (!this_program) ImGui::EndDisabled();
        describe_last(gui::WidgetKind::Button, label, this_program);
        if (pressed && this_program) clicked = &type;
    }
    if (!this_program) hint(tx("Add to the desktop first, so that KestrunePlayer can open them."));
    return clicked;
}

namespace {

// Least time between the starts of two readings while the section is shown.
constexpr std::chrono::seconds READ_PAUSE{2};

// Makes the program open `type` on a double-click, on a task; its notice
// when done.
void run_double_click_task(App& app, const shell::DoubleClickType& type) {
    (void)app::run_in_background(app::task_port(app), "ks-desktop", [&app, &type]() -> app::UiStep {
        // Runs on the task, while the toasts are left to the returned step. `app` and `type` are
        // captured by reference and must outlive both.
        shell::RegistrationNotice told = shell::open_on_double_click(type);
        return [told = std::move(told), &app]() mutable {
            if (told.error)
                push_error_toast(app, std::move(told.text));
            else
                push_toast(app, std::move(told.text));
        };
    });
}

// Held by shared pointer, so a task that is still running keeps it alive even if the view's slot
// is dropped.
struct DesktopState {
    // Empty until the first reading has finished; the section then draws as if nothing were
    // registered.
    std::optional<shell::RegistrationState> state;
    // When the last task was started, not when it ended.
    std::optional<std::chrono::steady_clock::time_point> read_at;
    bool busy = false;
    // An action asked for while the entry was being read; it runs next.
    RegistrationAction queued = RegistrationAction::None;
};

// Creates the state on first use. The cast back from the slot is unchecked, so nothing but a
// DesktopState may be stored there.
std::shared_ptr<DesktopState> state_of(App& app) {
    auto& slot = views(app).desktop_state;
    if (!slot) slot = std::make_shared<DesktopState>();
    return std::static_pointer_cast<DesktopState>(slot);
}

// Reads what the desktop entry says, or carries out an action and then
// reads it, on a task; the notice of an action is shown when it is done.
void run_desktop_task(App& app, RegistrationAction action) {
    const std::shared_ptr<DesktopState> s = state_of(app);
    const auto home = shell::xdg_data_home();
    const auto exe = shell::running_executable();
    // Without a data folder there is nothing to read or write. `read_at` stays unset then, so the
    // section simply asks again on its next pass.
    if (s->busy || !home) return;
    // Only Add needs the program's path; reading and Remove work without it.
    if (action == RegistrationAction::Add && !exe) return;
    // Set before the task starts, so that the next pass can't start a second one.
    s->busy = true;
    s->read_at = std::chrono::steady_clock::now();
    // The paths and the action are copied into the task, so it depends on no local of this
    // function.
    const bool started = app::run_in_background(
        app::task_port(app), "ks-desktop", [s, home = *home, exe, action, &app]() -> app::UiStep {
            std::optional<shell::RegistrationNotice> told;
            if (action == RegistrationAction::Add) {
                // No operations come back when the program's path can't be written in an entry;
                // that becomes an error notice and no file is touched.
                if (auto ops = shell::register_ops(home, *exe))
                    told = shell::add_notice(shell::apply_desktop_ops(*ops, home));
                else
                    told = shell::RegistrationNotice{
                        tr("Could not add to the desktop: {error}",
                           {{"error", tr("the program's path cannot be written in a desktop entry")}}),
                        true};
            } else if (action == RegistrationAction::Remove) {
                told = shell::remove_notice(shell::apply_desktop_ops(shell::remove_ops(home), home));
            }
            // Read after the action, so the status shown is what the files really say, also when
            // the action failed.
            shell::RegistrationState state = shell::registration_state(home, exe);
            return [s, state = std::move(state), told = std::move(told), &app]() mutable {
                // The shared state is written here and not in the task's body, so drawing never
                // meets a half-written value.
                s->state = std::move(state);
                s->busy = false;
                // A plain reading has no notice; otherwise a toast would appear every 2 seconds.
                if (!told) return;
                if (told->error)
                    push_error_toast(app, std::move(told->text));
                else
                    push_toast(app, std::move(told->text));
            };
        });
    // A task that didn't start never returns its step, so `busy` has to be cleared here or the
    // section would stay blocked.
    if (!started) s->busy = false;
}

}  // namespace

void show_desktop_section(App& app) {
    const std::shared_ptr<DesktopState> s = state_of(app);
    // Read again every 2 seconds while shown, so that a change made outside
    // the program shows.
    if (!s->busy && s->queued != RegistrationAction::None)
        run_desktop_task(app, std::exchange(s->queued, RegistrationAction::None));
    // Comes after the queued action on purpose: that action sets `busy` and reads the state
    // itself, so no separate reading is started in the same pass.
    if (!s->busy && (!s->read_at || std::chrono::steady_clock::now() - *s->read_at >= READ_PAUSE))
        run_desktop_task(app, RegistrationAction::None);
    // A copy, so both groups of this pass draw from the same values.
    const shell::RegistrationState state = s->state.value_or(shell::RegistrationState{});
    RegistrationAction action = RegistrationAction::None;
    group_card(tx("Open from the file manager"), [&] {
        action = file_manager_group(state, shell::running_executable().has_value());
    });
    space(GROUP_GAP);
    const shell::DoubleClickType* double_click = nullptr;
    group_card(tx("Double-click"), [&] { double_click = double_click_group(state.this_program); });
    if (double_click) run_double_click_task(app, *double_click);
    space(GROUP_GAP);
    group_card(tx("While the player is open"), [&] {
        hint(tx("Files opened from the file manager go to the running player: Play adds them after the "
                "current track and plays the first; Add to KestrunePlayer only queues them."));
        hint(tx("Load into deck opens the DJ mixer and loads the file there, paused at its first beat."));
    });
    space(GROUP_GAP);
    group_card(tx("Notification area"), [&] {
        const std::string label = tx("Minimize to the notification area");
        if (ImGui::Checkbox(label.c_str(), &app.settings.ui.minimize_to_tray)) app.settings_changed = true;
        describe_last(gui::WidgetKind::Checkbox, label, true, app.settings.ui.minimize_to_tray);
        hint(tx("Minimized, the player leaves the taskbar for an icon next to the clock, and the music "
                "goes on. Click the icon to bring the window back; right-click it to play, pause, skip or "
                "quit."));
    });
    // The queue holds one action and the latest click wins: Add followed by Remove during a single
    // reading runs only Remove.
    if (action != RegistrationAction::None) {
        if (s->busy)
            s->queued = action;
        else
            run_desktop_task(app, action);
    }
    // Asks for another pass in a tenth of a second, so the result shows up without the user moving
    // the mouse.
    if (s->busy) gui::Context::current().request_repaint_after(0.1);
}

}  // namespace kestruneplayer::ui::dialogs
