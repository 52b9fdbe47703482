#pragma once
// A station chat's history file: one compact JSON array of the saved log
// entries, oldest first. Each object holds "id" (only when the entry has
// one), "at", "nick", "avatar", "text", "host", "mine", "with" (null for the
// public chat, else [person id, nick]), "notice" and "bot" (only when true),
// in that order. The reader is strict: anything but one such array (a
// missing "at", "nick", "avatar" or "text", a key given twice, a value of
// the wrong type, more than white space after the array) refuses the whole
// file; unknown keys are skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks_formats::chat_history {

// The largest history file read.
inline constexpr std::size_t MAX_FILE_BYTES = 64u << 20;

struct Entry {
    std::optional<std::uint64_t> id;
    std::uint64_t at = 0;  // Unix milliseconds
    std::string nick;
    std::uint8_t avatar = 0;
    std::string text;
    bool host = false;
    bool mine = false;
    // The private conversation holding the entry: the other person's id
    // and nick; none for the public chat.
    std::optional<std::pair<std::uint64_t, std::string>> with;
    bool notice = false;
    bool bot = false;

    bool operator==(const Entry&) const = default;
};

std::string write_history(std::span<const Entry> entries);
// The entries, or why the text isn't a history.
std::expected<std::vector<Entry>, std::string> read_history(std::string_view text);

// The file of a chat known by `key` (its listen link): the 64-bit FNV-1a
// hash of the key's bytes as 16 lower-case hexadecimal digits, then ".json".
std::string file_name(std::string_view key);

}  // namespace ks_formats::chat_history
