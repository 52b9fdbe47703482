/*
 * Reads a JSON list of ICE servers into two lists of unique STUN and TURN servers. Each URL is
 * split by hand into scheme, host and query; the host goes through net::normalize_server and the
 * scheme picks the list. The URLs of one entry share its username and credential. Whatever doesn't
 * fit is skipped by itself, so one bad URL doesn't lose its neighbours.
 */
#include "stream/radio/ice_servers.hpp"

#include <algorithm>

#include "core/text_case.hpp"
#include "core/white_space.hpp"
#include "stream/net/server_entry.hpp"

namespace ks_stream::radio {

namespace {

using ks_core::json::Value;
using ks_core::json::member;
using ks_core::json::string_member;

using ks_core::equal_ascii_case;

// The transport a TURN URL's query asks for is UDP (none given counts as UDP).
bool udp_transport(std::string_view query) {
    // The first "transport" pair decides: "a=1&transport=tcp" passes over the first piece and
    // gives false on the second. An empty query is one empty piece and ends in the true below.
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        if (eq != std::string_view::npos && equal_ascii_case(piece.substr(0, eq), "transport"))
            return equal_ascii_case(piece.substr(eq + 1), "udp");
        if (amp == std::string_view::npos) return true;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

IceConfig read_ice_servers(const Value& value) {
    IceConfig out;
    if (!value.is_array()) return out;
    for (const Value& entry : value.items) {
        if (!entry.is_object()) continue;
        std::vector<std::string> urls;
        if (const Value* u = member(entry, "urls")) {
            if (u->is_string()) {
                urls.push_back(u->text);
            } else if (u->is_array()) {
                for (const Value& item : u->items)
                    if (item.is_string()) urls.push_back(item.text);
            }
        }
        const std::string username = string_member(entry, "username");
        const std::string credential = string_member(entry, "credential");
        for (const std::string& url_text : urls) {
            const std::string_view url = ks_core::trim_white_space(url_text);
            const auto colon = url.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view scheme = url.substr(0, colon);
            const std::string_view rest = url.substr(colon + 1);
            const auto question = rest.find('?');
            const std::string_view host = rest.substr(0, question);
            // Without a "?" the + 1 would wrap npos round to 0 and make the whole host the query,
            // hence the separate case.
            const std::string_view query =
                question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
            const auto normalized = net::normalize_server(host);
            if (!normalized) continue;
            // The scheme must match as a whole, so "stuns" and "turns" take neither branch.
            if (equal_ascii_case(scheme, "stun")) {
                // Compared after normalizing, so spellings that normalize alike are kept once.
                if (std::find(out.stun.begin(), out.stun.end(), *normalized) == out.stun.end())
                    out.stun.push_back(*normalized);
            } else if (equal_ascii_case(scheme, "turn") && !username.empty()) {
                if (!udp_transport(query)) continue;
                turn::TurnServer server{*normalized, username, credential};
                if (std::find(out.turn.begin(), out.turn.end(), server) == out.turn.end())
                    out.turn.push_back(std::move(server));
            }
        }
    }
    return out;
}

}  // namespace ks_stream::radio
