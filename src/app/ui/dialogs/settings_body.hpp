#pragma once
// The chosen section of the settings window, below its title and
// description: its groups in their cards, 10 points apart, and what the
// body does with what the groups report.

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

struct SettingsWindow;

// The body is exactly this wide.
inline constexpr float BODY_WIDTH = 624.0f;
inline constexpr float GROUP_GAP = 10.0f;

void show_settings_body(SettingsWindow& window, App& app);

}  // namespace kestruneplayer::ui::dialogs
