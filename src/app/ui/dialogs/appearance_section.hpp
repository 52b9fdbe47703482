#pragma once
// The settings' Appearance section: which parts of the player window show,
// the theme (one swatch per theme), and the colours of the current one:
// the grey "Mono Custom" from a few settings, or any other theme's thirteen
// colours. A colour changed on a preset makes a copy named "Custom" in the
// themes folder; "Save as" keeps it under a name of its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/theme/palette.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {
struct SettingsWindow;
}

namespace kestruneplayer::ui::dialogs::appearance {

// The name the automatic copy is saved under: "Custom" for a built-in
// theme or an empty name, else the current theme's name.
std::string automatic_copy_name(const std::vector<theme::Theme>& themes, std::string_view current);

// The window's theme list after a theme file was written: the user theme
// of that name replaced, or the theme put among the user themes in name
// order (without regard to case, after those of an equal name).
void keep_user_theme(std::vector<theme::Theme>& themes, theme::Theme theme);
// The user theme of that name taken out of the list.
void drop_user_theme(std::vector<theme::Theme>& themes, std::string_view name);
// The files of the themes folder, listed off the UI thread, put into the
// list: each one whose name no entry has yet (one saved meanwhile stays).
void take_listed_themes(std::vector<theme::Theme>& themes, std::vector<theme::Theme> listed);
// Lists the themes folder on a task; the open window's list takes what it
// finds. The list holds the program's own themes until then.
void list_themes_in_background(App& app, std::weak_ptr<SettingsWindow> window);

// The level of column `i` of a swatch's mini waveform (low, mid, high).
std::array<std::uint8_t, 3> swatch_levels(int i);

// The text a colour field stores for a colour: "#" and six upper-case
// hexadecimal digits.
std::string colour_text(theme::Colour colour);

// The labels of the waveform styles, in the order they are offered.
std::string_view wave_style_label(theme::WaveStyle style);

// "Theme": one swatch per theme; the clicked one is returned.
std::optional<theme::Theme> theme_group(const std::vector<theme::Theme>& themes,
                                        std::string_view current);

// The whole section with its follow-ups.
void show_appearance_section(App& app, SettingsWindow& window);

}  // namespace kestruneplayer::ui::dialogs::appearance
