#pragma once
// The tab strip over the main area: one tab per view placed there (the
// playlist, the rack, the machines' panels, the devices panel), the shown
// one marked; a click on a tab picks its view.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dock {

// The tabs' codes.
inline constexpr std::uint8_t PLAYLIST_TAB = 255;
inline constexpr std::uint8_t RACK_TAB = 0;
inline constexpr std::uint8_t DRUM_TAB = 1;
inline constexpr std::uint8_t LOOPER_TAB = 2;
inline constexpr std::uint8_t BASS_TAB = 3;
inline constexpr std::uint8_t SYNTH_TAB = 4;
inline constexpr std::uint8_t SEQ_TAB = 5;
inline constexpr std::uint8_t DEVICES_TAB = 6;

// The label as written (the machines' names are never translated) and the
// text shown (the others translated).
std::string_view tab_label(std::uint8_t code);
std::string tab_text(std::uint8_t code);
// The view a tab shows, and the tab of a view.
ks_core::settings::PanelKey tab_view(std::uint8_t code);
std::uint8_t view_tab(ks_core::settings::PanelKey view);

// Draws the strip across `bar`: the playlist's tab first when asked, then
// `tabs` in order, the tab `current` marked. Returns the view of the tab
// clicked this frame (the shown one included), for the caller to store.
std::optional<ks_core::settings::PanelKey> main_view_tabs(ks_platform::gui::Ui& ui, ks_platform::gui::Rect bar,
                                                          std::span<const std::uint8_t> tabs, bool playlist_first,
                                                          std::uint8_t current);

}  // namespace kestruneplayer::ui::dock
