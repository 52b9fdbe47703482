#pragma once
// The session kept in the library's app_state between runs: the active tab
// (its playlist id), the current row ("playlist id:row index:track id") and
// the playhead position in seconds, all stored as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

inline constexpr std::string_view SESSION_ACTIVE_TAB = "session.active_tab";
inline constexpr std::string_view SESSION_CURRENT = "session.current";
inline constexpr std::string_view SESSION_POSITION = "session.position";

// A whole text that is a 64-bit integer (a leading "+" or "-" allowed).
std::optional<std::int64_t> parse_integer(std::string_view text);

// The three integers of "session.current": its pieces split at ":", those
// that are not integers (an empty one too) skipped; none unless exactly
// three remain.
std::optional<std::array<std::int64_t, 3>> parse_current(std::string_view text);

// "session.position" in seconds: 0 when absent or not a finite number of
// seconds at or after the start.
double parse_position(std::optional<std::string_view> text);

// Restores the active tab and the current row from the library. Values that
// are missing, unreadable or stale (a deleted playlist, a shorter one, a
// different track at that row) restore nothing and report nothing. Gives the
// start position of the restored row.
std::optional<double> restore_session(App& app);

}  // namespace kestruneplayer::app
