/*
 * Turns the app's state into a short list of entries and draws a button for each, handing the work
 * to the parts and piano roll functions. Must run inside an open popup, since a used button closes
 * the current one.
 */
#include "app/ui/parts/parts_menu.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/roll_app.hpp"
#include "app/ui/hover_text.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::parts {

using ks_core::text::translate;

// An empty list without a current track also protects parts_menu, which dereferences current_track
// for AddFile.
std::vector<PartsEntry> parts_menu_entries(const App& app) {
    if (!app.player.current_track) return {};
    std::vector<PartsEntry> out{PartsEntry::NewPart, PartsEntry::AddFile};
    if (kestruneplayer::parts::parts_are_current(app) && !kestruneplayer::parts::store(app).list.empty())
        out.push_back(PartsEntry::Export);
    return out;
}

bool parts_menu(App& app) {
    bool used = false;
    // The entries are worked out once before the loop, so a button that changes the app does not
    // alter the list being walked.
    for (const PartsEntry entry : parts_menu_entries(app)) {
        switch (entry) {
            case PartsEntry::NewPart:
                if (ImGui::Button(std::string(translate("New empty part")).c_str())) {
                    piano_roll::new_part(app);
                    used = true;
                }
                if (ImGui::IsItemHovered())
                    show_hover_text(std::string(translate("Draw its notes in the piano roll")));
                break;
            case PartsEntry::AddFile:
                if (ImGui::Button(std::string(translate("Add a MIDI file\u2026")).c_str())) {
                    kestruneplayer::parts::choose_midi_file(app, *app.player.current_track);
                    used = true;
                }
                break;
            case PartsEntry::Export:
                if (ImGui::Button(std::string(translate("Export MIDI\u2026")).c_str())) {
                    kestruneplayer::parts::export_parts_dialog(app);
                    used = true;
                }
                break;
        }
    }
    // Closing waits until the loop is done, so the remaining buttons are still drawn in the frame
    // of the click.
    if (used) ImGui::CloseCurrentPopup();
    return used;
}

}  // namespace kestruneplayer::ui::parts
