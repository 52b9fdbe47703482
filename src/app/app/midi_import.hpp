#pragma once
// Importing a Traktor mapping file (.tsi) into the MIDI settings: the file
// is read off the UI thread; its devices' mappings come in translated, with
// Traktor's port names matched to this computer's ports, as one step; every
// output mapping sends again; the report of what came in and what did not
// stays until it is dismissed or the next import replaces it.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "control/tsi/tsi.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Opens the file dialog "Import a Traktor mapping" and imports the chosen file.
void choose_traktor_file(App& app);

// Imports the last of `paths` (none: nothing happens). The file is read and
// parsed on a thread of the application's task set (a regular file of at
// most 32 MB); the rest runs on the UI thread once it is read.
void import_traktor_file(App& app, const std::vector<std::filesystem::path>& paths);

// The UI thread's part, once the file's devices (or the error of reading
// it) are there.
using TsiDevices = std::expected<std::vector<ks_control::tsi::TsiDevice>, std::string>;
void apply_traktor_devices(App& app, const std::filesystem::path& path, const TsiDevices& devices);
void traktor_file_unreadable(App& app, const std::filesystem::path& path, const std::string& why);

}  // namespace kestruneplayer::app
