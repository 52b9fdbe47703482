#pragma once
// The texts of a station profile: its links and its genres.

#include <string>
#include <string_view>
#include <vector>

namespace kestruneplayer::radio {

struct StationLink {
    std::string label;  // may be empty
    std::string address;

    bool operator==(const StationLink&) const = default;
};

// One link per line that holds "https://": the address runs from there to
// the next white space; the label is the text before it, trimmed, without a
// trailing run of "-", ":" and "|", trimmed again.
std::vector<StationLink> parse_profile_links(std::string_view text);

// The pieces between "," and ";", trimmed, empty ones passed over.
std::vector<std::string> parse_genres(std::string_view text);

}  // namespace kestruneplayer::radio
