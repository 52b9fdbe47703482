#pragma once
// The chat's age check: the heading, what the check keeps, the date of
// birth in three drop-downs and "Continue"; a failure shows under the button
// until a choice changes.

#include <cstdint>
#include <optional>

#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

// Draws the check and applies "Continue"; `listener`: in another station's
// chat (the host also reads that its listeners confirm too).
void age_check(App& app, ks_platform::gui::Ui& ui, bool listener);

// Day, month and year in one row, the years from `newest` down to 1900;
// sets `changed` when a choice changed.
void birth_date_fields(std::optional<std::uint32_t>& day, std::optional<std::uint32_t>& month,
                       std::optional<std::uint32_t>& year, int newest, bool& changed);

}  // namespace kestruneplayer::ui::chat
