#pragma once
// The warning shown while the program has no window (no application
// folder, the running copy did not answer, the window could not open): a
// desktop dialog through zenity, else kdialog, each started with an argument
// list; without a display or either program, the text goes to standard
// error.

#include <cstdio>
#include <string_view>

namespace kestruneplayer::shell {

enum class WarningShownBy { Zenity, Kdialog, StandardError };

// Shows `text` titled "KestrunePlayer" and returns once the user has closed
// it. `has_display`: an X11 or Wayland display is there to show a dialog
// on; `fallback` receives the text (and a line end) when no dialog could be
// shown.
WarningShownBy show_warning(std::string_view text, bool has_display, std::FILE* fallback);

// show_warning with the display from DISPLAY or WAYLAND_DISPLAY and standard
// error as the fallback.
void warning_box(std::string_view text);

}  // namespace kestruneplayer::shell
