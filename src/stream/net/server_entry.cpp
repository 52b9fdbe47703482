#include "stream/net/server_entry.hpp"

#include "core/white_space.hpp"

namespace ks_stream::net {

namespace {

bool valid_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Five digits give at most 99999, so `value` can't overflow before the range check.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

std::optional<std::string> normalize_server(std::string_view entry) {
    std::string_view text = ks_core::trim_white_space(entry);
    if (text.size() >= 5 && text.starts_with("stun:")) text.remove_prefix(5);
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The last colon counts: in "[2001:db8::1]" it is followed by "1]", which is no port, so
    // ":3478" is added.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos && valid_port(text.substr(colon + 1)))
        return std::string(text);
    return std::string(text) + ":3478";
}

}  // namespace ks_stream::net
