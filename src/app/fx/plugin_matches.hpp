#pragma once
// The plugin browser's search.

#include <string_view>
#include <vector>

namespace kestruneplayer::fx {

// Whether an entry with this name and vendor passes the lower-cased search
// text: an empty search keeps everything; otherwise the name, lower-cased,
// must contain it, or else the vendor, lower-cased.
bool plugin_matches_entry(std::string_view name, std::string_view vendor, std::string_view search);

// The entries that pass, in list order. `Entry` has the texts `name` and
// `vendor`.
template <class Entry>
std::vector<const Entry*> plugin_matches(const std::vector<Entry>& entries,
                                         std::string_view search) {
    std::vector<const Entry*> out;
    for (const Entry& entry : entries)
        if (plugin_matches_entry(entry.name, entry.vendor, search)) out.push_back(&entry);
    return out;
}

}  // namespace kestruneplayer::fx
