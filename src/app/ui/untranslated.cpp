/*
 * Sets or clears the place hook, the drawn-text hook and the recording together, so that they
 * change as one.
 */
#include "app/ui/untranslated.hpp"

#include "app/i18n/i18n.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui {

void watch_untranslated(bool on) {
    i18n::set_place_hook(on ? &ks_platform::gui::current_window_name : nullptr);
    ks_platform::gui::set_text_drawn_hook(on ? &i18n::note_drawn_text : nullptr);
    i18n::record_untranslated(on);
}

}  // namespace kestruneplayer::ui
