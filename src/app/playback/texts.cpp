/*
 * Passes both English forms, the count and the further fill values unchanged to
 * i18n::translate_plural, which returns the finished text.
 */
#include "app/playback/texts.hpp"

#include "app/i18n/i18n.hpp"

namespace kestruneplayer::playback {

std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural,
                       std::initializer_list<ks_core::text::FillArg> more) {
    return i18n::translate_plural(n, singular, plural, more);
}

}  // namespace kestruneplayer::playback
