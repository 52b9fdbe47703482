#pragma once
// The devices panel's browser column: the heading with the "PLUGIN FILE…"
// pill (a file dialog for a VST3 or VST2 plugin), the plugin list for what
// the panel shows (a DJ effect unit and every chain but a MIDI part's take
// no instruments), the count of plugin files, and the choice among the
// classes of a file that holds several.

#include <filesystem>

#include "app/file_dialogs/file_dialog.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::devices {

void plugin_chooser(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect area);

// The plugin file dialog's completion: the last path chosen goes to
// add_plugin_file with its format (a file inside a VST3 bundle stands for
// the bundle).
void plugin_file_chosen(App& app, file_dialogs::DialogPaths paths);
// The bundle a file inside "<name>.vst3/Contents/..." belongs to, else the
// path itself.
std::filesystem::path plugin_path_of(const std::filesystem::path& chosen);

}  // namespace kestruneplayer::ui::devices
