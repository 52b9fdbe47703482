#include "app/shell/utilities.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/text_helpers.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer {

namespace {

bool replaced_in_file_names(char32_t c) {
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
    switch (c) {
        case U'\\':
        case U'/':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    const std::string text = ks_core::lossy_utf8(name);
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(text, at);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        if (replaced_in_file_names(c.code_point))
            replaced += '_';
        else
            replaced.append(text, at, length);
        at += length;
    }
    // White space first, then dots: a space that the dots uncover stays.
    std::string_view trimmed = ks_core::trim_white_space(replaced);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    std::string out = trimmed.empty() ? std::string("template") : std::string(trimmed);
    out += ".ksmidi";
    return out;
}

std::string format_duration(double seconds) {
    const double value = std::isnan(seconds) || seconds < 0 ? 0.0 : std::round(seconds);
    // 2^64 as a double: anything from there on saturates.
    constexpr double LIMIT = 18446744073709551616.0;
    const std::uint64_t s = value >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(value);
    if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::filesystem::path hashed_json_path(const std::filesystem::path& folder, std::string_view key) {
    return folder / fmt::format("{:016x}.json", ks_core::fnv1a64(key));
}

std::uint64_t unix_millis() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace kestruneplayer
