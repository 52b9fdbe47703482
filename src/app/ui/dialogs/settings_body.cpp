/*
 * Draws the chosen section of the settings window: a switch hands control to that section's
 * function, along with the app, the window or its pending values, depending on what it edits.
 * Sections that open something else in place of the settings return true, which becomes
 * window.close_request, so nothing is closed in the middle of drawing. The Radio section also
 * depends on window.drawn from the frame before.
 */
#include "app/ui/dialogs/settings_body.hpp"

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/ui/dialogs/appearance_section.hpp"
#include "app/ui/dialogs/audio_section.hpp"
#include "app/ui/dialogs/chat_section.hpp"
#include "app/ui/dialogs/desktop_section.hpp"
#include "app/ui/dialogs/dynamics_section.hpp"
#include "app/ui/dialogs/language_section.hpp"
#include "app/ui/dialogs/midi_section.hpp"
#include "app/ui/dialogs/network_sections.hpp"
#include "app/ui/dialogs/playback_section.hpp"
#include "app/ui/dialogs/plugins_section.hpp"
#include "app/ui/dialogs/radio_section.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dialogs/stems_section.hpp"
#include "app/ui/dialogs/updates_section.hpp"

namespace kestruneplayer::ui::dialogs {

void show_settings_body(SettingsWindow& window, App& app) {
    // Keeps the ids of one section apart from equal ones in another, so ImGui state is not carried
    // over between them.
    ImGui::PushID(static_cast<int>(window.section));
    ImGui::BeginGroup();
    // An item without height that holds the group at the full body width even where a section's
    // content is narrower.
    ImGui::Dummy({BODY_WIDTH, 0.0f});
    // The cards take the body's width, not the scroll area's.
    const CardWidth width(BODY_WIDTH);
    switch (window.section) {
        case SettingsSection::AudioOutput:
            group_card(tx("Output device"), [&] { audio::output_device_group(app, window); });
            space(GROUP_GAP);
            group_card(tx("Outputs"), [&] { audio::outputs_group(window); });
            break;
        case SettingsSection::Midi:
            // The mapping editor would open behind the settings: they close.
            if (show_midi_section(app)) window.close_request = true;
            break;
        case SettingsSection::Dynamics: show_dynamics_section(app); break;
        case SettingsSection::Playback: playback::show_playback_section(app, window.pending); break;
        case SettingsSection::KeysTags: playback::show_keys_section(app, window.pending); break;
        case SettingsSection::Appearance: appearance::show_appearance_section(app, window); break;
        case SettingsSection::Language: show_language_section(app); break;
        case SettingsSection::Stems:
            // The Stems window opens in the settings' place.
            if (stems::stems_section(app)) window.close_request = true;
            break;
        case SettingsSection::Plugins: plugins_section(app); break;
        case SettingsSection::Remote: show_remote_section(app); break;
        case SettingsSection::Radio:
            show_radio_section(app, window);
            break;
        case SettingsSection::Chat: show_chat_section(app); break;
        case SettingsSection::Desktop: show_desktop_section(app); break;
        case SettingsSection::Updates: show_updates_section(app); break;
    }
    ImGui::EndGroup();
    ImGui::PopID();
    // The cover picker's textures go with the Radio page.
    if (window.section != SettingsSection::Radio) window.cover_picker.reset();
    // Has to come after the switch: set earlier, it would make show_radio_section take its page
    // for one already open, and no picker would be made or covers listed.
    window.drawn = window.section;
}

}  // namespace kestruneplayer::ui::dialogs
