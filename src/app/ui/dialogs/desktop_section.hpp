#pragma once
// The settings' Desktop integration section: the program in the file
// manager's menus and its "Open with" list (added for this user, pointed
// at this copy, or taken out again), what happens to files sent while the
// player runs, and minimizing to the notification area. The desktop files
// are read and written off the UI thread; the section shows what was last
// read.

#include <filesystem>
#include <optional>
#include <string>

#include "app/desktop/registration.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

enum class RegistrationAction : std::uint8_t { None, Add, Remove };

// The status row's text (English, {path} filled) and whether it shows in
// the ok colour, the accent colour or the default text colour.
enum class StatusColour : std::uint8_t { Text, Ok, Accent };
struct RegistrationStatus {
    std::string text;
    StatusColour colour = StatusColour::Text;
};
RegistrationStatus registration_status(const shell::RegistrationState& state);

// "Open from the file manager": the status and the two buttons.
RegistrationAction file_manager_group(const shell::RegistrationState& state, bool program_known);

// "Double-click": a button per file type, usable once this copy is added;
// the type clicked, if any.
const shell::DoubleClickType* double_click_group(bool this_program);

void show_desktop_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
