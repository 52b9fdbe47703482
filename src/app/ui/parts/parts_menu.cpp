#include "app/ui/parts/parts_menu.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/roll_app.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::parts {

using ks_core::text::translate;

bool parts_menu(App& app) {
    const auto track = app.player.current_track;
    if (!track) return false;
    bool used = false;
    if (ImGui::Button(std::string(translate("New empty part")).c_str())) {
        piano_roll::new_part(app);
        used = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", std::string(translate("Draw its notes in the piano roll")).c_str());
    if (ImGui::Button(std::string(translate("Add a MIDI file\u2026")).c_str())) {
        kestruneplayer::parts::choose_midi_file(app, *track);
        used = true;
    }
    if (kestruneplayer::parts::parts_are_current(app) && !kestruneplayer::parts::store(app).list.empty() &&
        ImGui::Button(std::string(translate("Export MIDI\u2026")).c_str())) {
        kestruneplayer::parts::export_parts_dialog(app);
        used = true;
    }
    if (used) ImGui::CloseCurrentPopup();
    return used;
}

}  // namespace kestruneplayer::ui::parts
