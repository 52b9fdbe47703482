/*
 * Reads the last session back from the library's stored text and applies it to the open tabs. The
 * parsers turn bad text into none or 0, so restore_session can go on without reporting errors. It
 * searches app.playlist_tabs, so the tabs must be built before it runs. The active tab and the
 * current row are restored independently: failing at one does not undo or prevent the other.
 */
#include "app/app/session.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <variant>

#include "app/app/app.hpp"

namespace kestruneplayer::app {

namespace {

// A session value, or none when it is missing or cannot be read.
std::optional<std::string> read_value(App& app, std::string_view key) {
    if (!app.library_db) return std::nullopt;
    auto value = app.library_db->app_state_value(key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A leading "+" is allowed before a number, but not before a sign.
std::string_view without_plus(std::string_view text) {
    // std::from_chars takes a minus but no plus, so one plus is dropped: "+5" becomes "5". "+-5"
    // stays whole and is then refused, where stripping it would let it pass as -5.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = without_plus(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "12a"; a number too large for 64 bits sets
    // ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::array<std::int64_t, 3>> parse_current(std::string_view text) {
    std::array<std::int64_t, 3> values{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view piece = text.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (auto n = parse_integer(piece)) {
            // A fourth integer refuses the whole text, while other pieces are passed over:
            // "3:x:7:42" gives 3, 7 and 42.
            if (count == values.size()) return std::nullopt;
            values[count++] = *n;
        }
        if (colon == std::string_view::npos) break;
        // After a colon at the very end, start equals the text's size, which find and substr
        // accept, so the last piece is empty and skipped.
        start = colon + 1;
    }
    if (count != values.size()) return std::nullopt;
    return values;
}

double parse_position(std::optional<std::string_view> text) {
    if (!text) return 0.0;
    const std::string_view t = without_plus(*text);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // std::from_chars also reads "inf" and "nan" without an error, so passing here does not yet
    // mean a usable number.
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return 0.0;
    // A position the player cannot seek to starts the row at its beginning.
    if (!std::isfinite(value) || value < 0.0) return 0.0;
    return value;
}

std::optional<double> restore_session(App& app) {
    if (auto text = read_value(app, SESSION_ACTIVE_TAB)) {
        if (auto id = parse_integer(*text)) {
            // When no tab has that playlist, current_tab keeps its value.
            for (std::size_t i = 0; i < app.playlist_tabs.size(); ++i) {
                if (app.playlist_tabs[i].playlist.id == *id) {
                    app.current_tab = i;
                    break;
                }
            }
        }
    }

    const auto current_text = read_value(app, SESSION_CURRENT);
    if (!current_text) return std::nullopt;
    const auto current = parse_current(*current_text);
    if (!current) return std::nullopt;
    const auto [playlist_id, row_index, track_id] = *current;
    for (auto& tab : app.playlist_tabs) {
        if (tab.playlist.id != playlist_id) continue;
        // The first tab of that playlist decides.
        const auto& entries = tab.playlist.entries;
        if (row_index < 0 || static_cast<std::uint64_t>(row_index) >= entries.size())
            return std::nullopt;
        const auto& entry = entries[static_cast<std::size_t>(row_index)];
        // Rows may have moved since the save: "4:2:17" needs track 17 at index 2 of playlist 4,
        // and an entry that is not a library track fails too.
        const auto* track = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value);
        if (!track || track->track_id != track_id) return std::nullopt;
        // Set only after every check has passed, so a stale session leaves the tab's row
        // untouched.
        tab.current_row = entry.row_id;
        const auto position = read_value(app, SESSION_POSITION);
        // A missing position gives 0.0, not none: none tells the caller that no row was restored.
        return parse_position(position ? std::optional<std::string_view>(*position) : std::nullopt);
    }
    return std::nullopt;
}

}  // namespace kestruneplayer::app
