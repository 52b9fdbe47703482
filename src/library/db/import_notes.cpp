/*
 * Builds and reads the app-state rows that record an import: a time-ordered key and a one-line
 * text value. import_note_text and parse_import_note are two halves of one format, so a change to
 * either needs the same change in the other. The label is written last because it may hold spaces,
 * which separate the other fields.
 */
#include "library/db/import_notes.hpp"

#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/text_helpers.hpp"

namespace ks_library {

namespace {

// The text up to the next space, taken off `rest`.
std::string_view word(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    const std::string_view out = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return out;
}

}  // namespace

std::string import_note_key() {
    static std::mutex lock;
    static std::int64_t last = 0;
    std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    {
        // Two notes of one run never share a key, even within a clock tick.
        std::lock_guard guard(lock);
        if (now <= last) now = last + 1;
        last = now;
    }
    // The zero padding gives every key the same length, so text order is number order: unpadded,
    // 10 would sort before 9.
    return fmt::format("{}{:020}", IMPORT_NOTE_PREFIX, now);
}

std::string import_note_text(const ImportNote& note) {
    std::string out = fmt::format("{} ", note.playlist_id);
    out += note.position ? std::to_string(*note.position) : std::string("end");
    out += ' ';
    for (std::size_t i = 0; i < note.track_ids.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(note.track_ids[i]);
    }
    // With no track ids two spaces meet here, and word() reads the gap between them back as an
    // empty id list.
    out += ' ';
    out += note.group_label;
    return out;
}

std::optional<ImportNote> parse_import_note(std::string_view text) {
    ImportNote note;
    std::string_view rest = text;
    const auto playlist = ks_core::parse_whole<std::int64_t>(word(rest));
    if (!playlist) return std::nullopt;
    note.playlist_id = *playlist;
    const std::string_view at = word(rest);
    if (at != "end") {
        const auto position = ks_core::parse_whole<std::size_t>(at);
        if (!position) return std::nullopt;
        note.position = *position;
    }
    std::string_view ids = word(rest);
    while (!ids.empty()) {
        const std::size_t comma = ids.find(',');
        const auto id = ks_core::parse_whole<std::int64_t>(ids.substr(0, comma));
        if (!id) return std::nullopt;
        note.track_ids.push_back(*id);
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    // Whatever is left, spaces included: "5 end 12,13 My mix" gives the label "My mix".
    note.group_label = std::string(rest);
    return note;
}

}  // namespace ks_library
