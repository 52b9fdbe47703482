#pragma once
// The dock layer around the central view: the side panels at the right edge
// (chat, lyrics, devices) with their resize grips, the mixer panel along the
// bottom, the central area (the playlist, or the main views when the devices
// panel sits there), panel places and the docking targets drawn while a
// panel is dragged.
//
// A panel is shown only when its subsystem supplies its content; the frame
// hands the contents that exist in DockContents.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/ui/dock/dock_layout.hpp"
#include "app/ui/frame/panels.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dock {

using PanelContent = std::function<void(App&, ks_platform::gui::Ui&)>;

using MachineContent = std::function<void(App&, ks_platform::gui::Ui&, ks_core::settings::PanelKey)>;

struct DockContents {
    PanelContent chat;     // shown while a chat exists
    PanelContent lyrics;
    PanelContent devices;
    PanelContent mixer;    // the live input console
    PanelContent playlist;  // the playlist view with its tab bar
    PanelContent rack;      // the machines rack with the panels placed in it
    MachineContent machine;  // one machine's panel in the playlist's place
};

// The views placed in the playlist's place this frame: their tabs in order
// (rack, the machines, devices), whether the playlist's tab comes first,
// and the tab shown.
struct MainViews {
    std::vector<std::uint8_t> tabs;
    bool playlist = true;
    std::uint8_t current = 255;
};
MainViews main_views(const App& app, const DockContents& contents);

// Whether each panel is shown this frame (its content exists and its
// switch is on).
bool chat_shown(const App& app, const DockContents& contents);
bool lyrics_shown(const App& app, const DockContents& contents);
bool devices_at_side(const App& app, const DockContents& contents);
bool mixer_shown(const App& app, const DockContents& contents);

// The side panels and the mixer panel, taken off `area`.
void show_docked_panels(App& app, frame::PanelArea& area, const DockContents& contents);
// The central area: the rest of `area`.
void show_central(App& app, frame::PanelArea& area, const DockContents& contents);

// Moves a panel and remembers its place in the settings.
void set_panel_place(App& app, DockPanel panel, DockPlace place);

// The window layer's dock chores, in order: the pending move, the rack's
// rectangle, then the docking targets while a panel is dragged. True when a
// frame must follow at once.
bool dock_window_pass(App& app, ks_platform::gui::Context& ctx);

// The five block switches of the player view.
void blocks_menu(App& app, bool in_a_row = false);

}  // namespace kestruneplayer::ui::dock
