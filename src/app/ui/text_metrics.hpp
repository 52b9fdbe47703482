#pragma once
// The width of a text laid out on one line in a font, measured without
// drawing anything or taking room in the layout.

#include <string_view>

#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// 0 for an empty text.
float text_width(const ks_platform::gui::Ui& ui, std::string_view text, ks_platform::gui::FontId font);

}  // namespace kestruneplayer::ui
