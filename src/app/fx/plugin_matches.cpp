/*
 * Keeps an entry when its name or vendor contains the search text, which is compared as given and
 * so must already be lower-case.
 */
#include "app/fx/plugin_matches.hpp"

#include "core/text_case.hpp"

namespace kestruneplayer::fx {

bool plugin_matches_entry(std::string_view name, std::string_view vendor, std::string_view search) {
    if (search.empty()) return true;
    return ks_core::lower_case(name).find(search) != std::string::npos ||
           ks_core::lower_case(vendor).find(search) != std::string::npos;
}

}  // namespace kestruneplayer::fx
