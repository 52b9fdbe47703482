/*
 * Looks a stem name up in a fixed table, ignoring ASCII case, and translates the label found; an
 * unknown name just gets a capital. So "VOCALS" gives the translation of "Vocals", and "synth",
 * not in the table, gives "Synth".
 */
#include "app/stems/stem_label.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/text_helpers.hpp"

namespace kestruneplayer::stems {

std::string stem_label(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> KNOWN{{
        {"vocals", "Vocals"},
        {"drums", "Drums"},
        {"bass", "Bass"},
        {"other", "Other"},
        {"guitar", "Guitar"},
        {"piano", "Piano"},
        {"instrumental", "Instrumental"},
    }};
    for (const auto& [key, label] : KNOWN)
        if (ks_core::equal_ascii_case(name, key)) return std::string(ks_core::text::translate(label));
    // Any other name with its first letter a capital, whatever its script.
    return ks_core::capitalize_first(name);
}

}  // namespace kestruneplayer::stems
