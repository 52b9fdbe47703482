/*
 * Turns a template into bytes in one pass from left to right, appending to `out` as it goes. Each
 * step skips white space, fills in a placeholder or converts a word of hex digits. The first item
 * that can't be read ends the parse with an error, so a caller gets the whole message or none of
 * it.
 */
#include "control/midi_out/sysex_template.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_control::midi_out {

namespace {

// Sets `len` to at least 1 even for a byte that isn't valid UTF-8, so the loops that add it always
// move on. Such a byte counts as not white, joins a word and is refused there as not hex.
bool white_at(std::string_view s, std::size_t at, std::size_t& len) {
    const auto c = ks_core::decode_utf8(s, at);
    len = c.length == 0 ? 1 : c.length;
    return c.length != 0 && ks_core::is_white_space(c.code_point);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned decimal that may start with "+".
bool read_length(std::string_view s, unsigned long& out) {
    // "+8" reads as 8, while "" and "+" alone are refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    unsigned long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
        // Without the cap a long run of digits would wrap round and could come out as an allowed
        // length. The loop goes on to the end, so a stray letter after many digits is still found.
        if (n > 1'000'000) n = 1'000'000;  // far past the limit; stops growing
    }
    out = n;
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> parse_sysex_template(std::string_view tmpl,
                                                                           std::uint8_t v,
                                                                           std::string_view text) {
    const std::string_view s = ks_core::trim_white_space(tmpl);
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        if (white_at(s, i, len)) {
            i += len;
            continue;
        }
        const std::string_view rest = s.substr(i);
        if (rest.starts_with("{v}")) {
            // Data bytes in a SysEx must have the top bit clear; a v of 200 would go out as 72.
            out.push_back(v & 0x7F);
            i += 3;
            continue;
        }
        if (rest.starts_with("{text")) {
            const std::size_t close = rest.find('}');
            if (close == std::string_view::npos) return std::unexpected(std::string("an unclosed {text}"));
            const std::string_view placeholder = rest.substr(0, close + 1);
            // What stands between "{text" and "}": in "{text:8}" the brace is at 7, so the two
            // characters ":8" are taken.
            const std::string_view modifier = rest.substr(5, close - 5);
            unsigned long n = 16;
            if (!modifier.empty() && modifier.front() == ':') {
                if (!read_length(ks_core::trim_white_space(modifier.substr(1)), n))
                    return std::unexpected(std::string(placeholder) + ": not a length");
                if (n > 1024)
                    return std::unexpected(std::string(placeholder) + ": at most 1024 characters");
            }
            std::size_t taken = 0;
            std::size_t at = 0;
            // Counts characters, not bytes: anything outside printable ASCII, and each invalid
            // byte, becomes one "?". "Café" in {text:6} gives 43 61 66 3F and then two spaces.
            while (taken < n && at < text.size()) {
                const auto c = ks_core::decode_utf8(text, at);
                at += c.length == 0 ? 1 : c.length;
                const bool plain = c.length != 0 && c.code_point >= 32 && c.code_point <= 126;
                out.push_back(plain ? static_cast<std::uint8_t>(c.code_point) : std::uint8_t{'?'});
                ++taken;
            }
            // Padding makes the field exactly n bytes long, so whatever follows it keeps its place
            // in the message whatever the text.
            for (; taken < n; ++taken) out.push_back(' ');
            i += close + 1;
            continue;
        }
        // A word: up to white space, "{" or the end.
        std::size_t end = i;
        // Stopping at "{" lets a placeholder follow hex directly, as in "F0{v}". A "{" that starts
        // no known placeholder leaves the word empty, which is refused below, so the outer loop
        // can't stall on it.
        while (end < s.size() && s[end] != '{') {
            std::size_t l = 0;
            if (white_at(s, end, l)) break;
            end += l;
        }
        const std::string_view word = s.substr(i, end - i);
        std::string_view digits = word;
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.remove_prefix(2);
        // Digits must come in pairs: "F" and a bare "0x" are refused. "F07E" gives 15 * 16 + 0 =
        // 240 and 7 * 16 + 14 = 126.
        bool ok = !digits.empty() && digits.size() % 2 == 0;
        for (std::size_t k = 0; ok && k < digits.size(); ++k) ok = hex_digit(digits[k]) >= 0;
        if (!ok) return std::unexpected("\"" + std::string(word) + "\" isn't hex bytes");
        for (std::size_t k = 0; k < digits.size(); k += 2)
            out.push_back(static_cast<std::uint8_t>(hex_digit(digits[k]) * 16 + hex_digit(digits[k + 1])));
        i = end;
    }
    // Reached with nothing for a blank template, and also for one that holds only {text:0}.
    if (out.empty()) return std::unexpected(std::string("no bytes"));
    return out;
}

}  // namespace ks_control::midi_out
