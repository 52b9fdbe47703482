/*
 * Measures a text's width on one unwrapped line, giving 0 for an empty text or when the context
 * returns no font for the id.
 */
#include "app/ui/text_metrics.hpp"

#include <imgui.h>

#include <cfloat>

namespace kestruneplayer::ui {

float text_width(const ks_platform::gui::Ui& ui, std::string_view text, ks_platform::gui::FontId font) {
    if (text.empty()) return 0.0f;
    const ks_platform::gui::FontChoice f = ui.ctx().font(font);
    if (f.font == nullptr) return 0.0f;
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace kestruneplayer::ui
