// The sounds browser: the sound's name and category with SAVE FILE and
// OPEN…, the factory categories, the bank of 40 slots and the saved files.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/machines/rack_state.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/machines/sounds.hpp"
#include "app/sounds/browser.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/sound_editor/widgets.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::sound_editor {

namespace st = ks_core::settings;
using ks_core::text::translate;

namespace {

// Starts a save and returns; while one is still running a further call does nothing. A false
// result here means only that the work could not be started. How the writing itself went arrives
// later in `sound_files.saved`, which take_save_outcome reads.
void save(Ed& e, bool replace) {
    if (e.rack.state.sound_files.saving) return;
    if (!sounds::save_sound(e.rack, e.m, e.app.dirs.sounds_dir(), e.st.name_text,
                            e.st.category_text, replace))
        push_error_toast(
            e.app,
            ks_core::text::tr("Could not save the sound: {error}",
                              {{"error", std::string(translate("no thread could be started"))}}));
}

// What the last save came to, once the loader has written it.
void take_save_outcome(Ed& e) {
    // The exchange takes the outcome out of the shared state, so one save gives one toast or one
    // question, not one in each frame.
    const auto out = std::exchange(e.rack.state.sound_files.saved, nullptr);
    if (!out) return;
    switch (out->kind) {
        case sounds::SaveOutcome::Kind::Saved:
            push_toast(e.app, out->text);
            break;
        case sounds::SaveOutcome::Kind::Failed:
            push_error_toast(e.app, out->text);
            break;
        case sounds::SaveOutcome::Kind::AsksFirst:
            // The text is kept because the popup is drawn over many frames while `out` ends with
            // this call. OpenPopup and the BeginPopup in replace_question must run in the same
            // window with the same name, or the question would not appear.
            e.st.replace_asked = out->text;
            ImGui::OpenPopup("replace-sound");
            break;
    }
}

void open_dialog(Ed& e) {
    file_dialogs::DialogRequest req;
    req.title = std::string(translate("Open a sound"));
    req.filter(std::string(translate("KestrunePlayer sound")), {"kssound"});
    req.directory = e.app.dirs.sounds_dir();
    // The callback captures the machine key alone. `e` is a local of the function drawing the
    // frame and full of references, so it must not be kept for later; the app comes in as an
    // argument and the rack through with_rack.
    file_dialogs::open_file_dialog(e.app, std::move(req), file_dialogs::DialogKind::OpenFile,
                                   [m = e.m](App& app, file_dialogs::DialogPaths paths) {
                                       app::with_rack(app, [&](machines::RackContext& ctx) {
                                           sounds::open_sound_file(ctx, m, paths);
                                       });
                                   });
}

// Draws the question for as long as the popup is open. A click outside closes it without a save
// and leaves `replace_asked` set, which does no harm here: it is read only while the popup is
// open, and the next question overwrites it.
void replace_question(Ed& e) {
    if (!ImGui::BeginPopup("replace-sound")) return;
    const std::string other = e.st.replace_asked.value_or(std::string());
    ImGui::TextUnformatted(
        ks_core::text::tr("The file of that name holds the sound \u201c{name}\u201d. Replace it?", {{"name", other}})
            .c_str());
    if (ImGui::Button(std::string(translate("Replace")).c_str())) {
        e.st.replace_asked.reset();
        // Saves again from the name and category fields, this time with leave to replace.
        save(e, true);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("Keep it")).c_str())) {
        e.st.replace_asked.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void factory_grid(Ed& e, gui::Rect area, const std::string& category) {
    const std::string current = note_machines::current_sound_name(e.rack, e.m);
    const auto& list = machines::factory_sounds(e.m);
    // Pills are 162 wide with gaps of 8, so the last column needs no gap: a width of 520 gives 528
    // / 170, which is 3 columns. The least of 1 keeps the `%` and `/` below from dividing by zero
    // in a very narrow area.
    const std::size_t cols = std::max<std::size_t>(1, static_cast<std::size_t>((area.width() + 8.0f) / 170.0f));
    const ks_engine::machines::factory::FactorySound* clicked = nullptr;
    std::size_t i = 0;
    for (const auto& s : list) {
        if (s.category != category) continue;
        const float x = area.min.x + 170.0f * static_cast<float>(i % cols);
        const float y = area.min.y + 24.0f * static_cast<float>(i / cols);
        ++i;
        if (y + 20.0f > area.max.y) continue;
        if (fixed_pill(e, gui::Rect::from_min_size({x, y}, {162.0f, 20.0f}), s.name, s.name == current, e.accent,
                       "Load this sound")
                .clicked)
            clicked = &s;
    }
    // Loading waits until the loop is over, so that every pill of this frame is compared with the
    // same current name.
    if (clicked) machines::load_sound_preset(e.rack, e.m, *clicked);
}

// Lays the 40 slots out as 5 rows of 8. A click is noted in the loop and acted on after it, so the
// whole grid shows one state of the rack.
void bank(Ed& e, gui::Rect area) {
    const auto& settings = note_machines::machine_settings(e.rack.settings.rack, e.m);
    const auto& ms = e.rack.state.notes[static_cast<std::size_t>(e.m)];
    // Rounded down to whole points: a width of 528 gives a pitch of 67, pills 61 wide and 55 for
    // their text.
    const float pitch = std::floor((area.width() + 8.0f) / 8.0f);
    std::optional<std::size_t> clicked;
    for (std::size_t slot = 0; slot < 40; ++slot) {
        const std::string label = machines::preset_slot_name(slot);
        const bool filled = note_machines::preset_slot_filled(e.rack, e.m, slot);
        std::string text = label;
        if (filled) {
            const auto it = settings.preset_meta.find(label);
            // A filled slot without a name gets a dot after its label, which tells it from an
            // empty one, where the label stands alone.
            text += " " + (it != settings.preset_meta.end() && !it->second.name.empty() ? it->second.name
                                                                                        : std::string("\u00b7"));
        }
        text = elide_text(e.ui.ctx(), text, {gui::SEMIBOLD, 10.5f}, pitch - 12.0f);
        const gui::Rect r = gui::Rect::from_min_size(
            {area.min.x + pitch * static_cast<float>(slot % 8), area.min.y + 28.0f * static_cast<float>(slot / 8)},
            {pitch - 6.0f, 24.0f});
        const gui::Response resp = fixed_pill(e, r, text, ms.preset_slot == slot, filled ? e.accent : GREY,
                                              "Choose this slot (its sound comes in; STORE keeps the sound now in it)");
        learn_note_control(e, resp, st::NoteCtlKind::Preset, slot);
        if (resp.clicked) clicked = slot;
    }
    if (clicked) {
        // A bank is one row of the grid: slot 19 is in bank 2, at column 3.
        e.rack.state.notes[static_cast<std::size_t>(e.m)].preset_bank = static_cast<std::uint8_t>(*clicked / 8);
        note_machines::load_preset_slot(e.rack, e.m, *clicked);
    }
}

void file_list(Ed& e, gui::Rect area) {
    // Asked for in each frame the list is shown; until the entries are there the area stays blank.
    sounds::want_sound_files(e.rack, e.app.dirs.sounds_dir());
    const auto& files = e.rack.state.sound_files;
    if (!files.entries) return;  // read for the first time
    const auto mine = sounds::entries_for(*files.entries, e.m);
    if (mine.empty()) {
        e.painter().text(area.center(), gui::Align2::center_center(),
                         translate("No sound files yet: SAVE FILE keeps one"), {gui::SEMIBOLD, 10.0f}, DIM);
        return;
    }
    std::string current = note_machines::current_sound_name(e.rack, e.m);
    // A trailing " *" is cut before comparing, so "Pluck *" still lights the file named "Pluck".
    // The match is by name alone, so two files holding the same name both light up.
    if (current.ends_with(" *")) current.resize(current.size() - 2);
    std::optional<std::filesystem::path> clicked;
    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    ImGui::BeginChild("sound-files", {area.width(), area.height()}, false);
    {
        gui::Ui inner(e.ui.ctx());
        // A second Ed around the child window's Ui: the pills then belong to the scrolling child,
        // while rack, accent and editor state stay the ones of `e`.
        Ed in{e.app, inner, e.rack, e.m, e.accent, e.st};
        // Leaves 14 points at the right for the child's scroll bar.
        const float w = area.width() - 14.0f;
        for (const auto& entry : mine) {
            const gui::Pos2 at = inner.cursor();
            // The clicked path is copied, so it does not depend on the list staying as it is until
            // the file is opened after the child has ended.
            if (fixed_pill(in, gui::Rect::from_min_size(at, {w, 20.0f}), sounds::entry_text(entry),
                           entry.name == current, e.accent)
                    .clicked)
                clicked = entry.path;
            // Puts the next row 24 below the start of this one, wherever fixed_pill has left the
            // cursor.
            ImGui::SetCursorScreenPos({at.x, at.y + 24.0f});
        }
        // Moving the cursor does not by itself add to a window's content in ImGui; an item placed
        // at the end does, and makes the last row count for scrolling.
        ImGui::Dummy({1.0f, 1.0f});
    }
    // EndChild must follow BeginChild whatever that returned, which is why the result is not
    // looked at.
    ImGui::EndChild();
    if (clicked) sounds::open_sound_file(e.rack, e.m, {*clicked});
}

}  // namespace

void sounds_browser(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "SOUNDS");
    const float x = c.min.x, y = c.min.y;
    const gui::FontId label{gui::SEMIBOLD, 9.0f};
    p.text({x, y + 11.0f}, gui::Align2::left_center(), "NAME", label, GREY);
    line_field({{x + 40.0f, y}, {x + 260.0f, y + 22.0f}}, "##sound-name", e.st.name_text, "Its name");
    p.text({x + 270.0f, y + 11.0f}, gui::Align2::left_center(), "CATEGORY", label, GREY);
    line_field({{x + 330.0f, y}, {x + 480.0f, y + 22.0f}}, "##sound-category", e.st.category_text,
               "Bass, lead, pad\u2026");
    if (fixed_pill(e, {{x + 488.0f, y}, {x + 578.0f, y + 22.0f}}, "SAVE FILE", false, e.accent,
                   "Save the sound as a file in the sounds' folder")
            .clicked)
        save(e, false);
    // Comes before replace_question, so a question that has just been raised is drawn in this same
    // frame.
    take_save_outcome(e);
    if (fixed_pill(e, {{x + 582.0f, y}, {x + 672.0f, y + 22.0f}}, "OPEN\u2026", false, e.accent,
                   "Open a sound file from anywhere")
            .clicked)
        open_dialog(e);
    replace_question(e);
    const auto categories = sounds::factory_categories(e.m);
    const std::size_t k = categories.size();
    // The stored tab is shared by both machines, whose numbers of categories may differ, so the
    // drawing goes by `shown` and not by `e.st.tab`.
    const std::size_t shown = sounds::shown_tab(e.st.tab, k);
    // The categories take tabs 0 to k - 1, BANK is k and FILES k + 1: with 6 categories BANK is
    // tab 6 and FILES tab 7.
    for (std::size_t t = 0; t <= k + 1; ++t) {
        const float ty = y + 34.0f + 24.0f * static_cast<float>(t);
        if (ty + 20.0f > r.max.y) break;
        const std::string text = t < k ? sounds::category_tab_label(categories[t]) : t == k ? "BANK" : "FILES";
        // A click changes the stored tab only; `shown` is already fixed, so the new page appears
        // in the next frame.
        if (fixed_pill(e, {{x, ty}, {x + 130.0f, ty + 20.0f}}, text, t == shown, e.accent).clicked) e.st.tab = t;
    }
    const gui::Rect content{{x + 144.0f, y + 34.0f}, {r.max.x, r.max.y}};  // the panel's right and bottom edges
    if (shown < k)
        factory_grid(e, content, categories[shown].name);
    else if (shown == k)
        bank(e, content);
    else
        file_list(e, {content.min, {content.max.x, content.max.y - 6.0f}});
}

}  // namespace kestruneplayer::ui::sound_editor
