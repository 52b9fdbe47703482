/*
 * Cuts a quoted literal off the front of a text; both results are views into the caller's text,
 * which must outlive them.
 */
#include "app/remote/quoted.hpp"

namespace kestruneplayer::remote {

std::optional<Quoted> read_quoted(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Quoted{text.substr(1, close - 1), text.substr(close + 1)};
}

}  // namespace kestruneplayer::remote
