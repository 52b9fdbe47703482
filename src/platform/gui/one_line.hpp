#pragma once
// Texts drawn on one line (a playlist row, a header, a deck, the status bar,
// a notice, a window's title, a media-control field): a line break or any
// other control character in them (a title tagged with a line break) is
// drawn as a space, so that it neither breaks the line nor shows as a box.

#include <string>
#include <string_view>

namespace ks_platform::gui {

// Whether `text` holds a character that one_line() turns into a space: the
// C0 and C1 controls (U+0000-U+001F, U+007F-U+009F, line breaks and tabs
// among them) and the Unicode line and paragraph separators (U+2028, U+2029).
bool needs_one_line(std::string_view text);

// `text` with each such character a space (bytes that are not UTF-8 stay as
// they are). Gives `text` itself when it holds none, else `scratch` filled.
std::string_view one_line(std::string_view text, std::string& scratch);
std::string one_line(std::string_view text);

}  // namespace ks_platform::gui
