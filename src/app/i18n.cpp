#include "app/i18n.hpp"

#include "core/text.hpp"

namespace kestruneplayer::i18n {

std::string_view translate(std::string_view english) {
    // Only the built-in English language exists so far, and its table is
    // empty: every text is shown as written.
    return english;
}

void install() { ks_core::text::set_translator(&translate); }

}  // namespace kestruneplayer::i18n
