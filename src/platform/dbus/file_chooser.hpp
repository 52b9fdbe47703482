#pragma once
// The desktop portal's file chooser over the session bus
// (org.freedesktop.portal.FileChooser): the portal shows the desktop's own
// open or save dialog and answers with the chosen files' URIs.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/file_manager.hpp"

namespace ks_platform::dbus {

struct ChooserFilter {
    std::string name;
    std::vector<std::string> patterns;  // shell patterns such as "*.mp3"
};

struct ChooserRequest {
    bool save = false;       // SaveFile, else OpenFile
    bool multiple = false;   // several files (open only)
    bool directory = false;  // a folder (open only)
    std::string title;
    std::vector<ChooserFilter> filters;
    std::optional<std::string> current_folder;
    std::optional<std::string> current_name;  // save only
};

// Shows the portal's dialog and waits for the user: the chosen URIs (none
// when the user cancelled or the portal's dialog failed). Fails when there
// is no session bus or no portal answers, or the portal leaves the bus
// before it answers.
std::expected<std::vector<std::string>, DbusError> choose_files(const ChooserRequest& request);

}  // namespace ks_platform::dbus
