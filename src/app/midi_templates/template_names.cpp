/*
 * Turns a template's display name into a file name, one code point at a time, and then trims the
 * ends.
 */
#include "app/midi_templates/template_names.hpp"

#include "core/text_helpers.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer {

namespace {

// The two ranges are the control characters: up to 0x1f, and 0x7f to 0x9f.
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
        // A reported length of 0 counts as one byte, or the loop would never advance.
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
    // " .. mix. " ends as " mix.ksmidi", and "..." as "template.ksmidi". Different names can meet
    // in one file: "a/b" and "a:b" both give "a_b.ksmidi".
    std::string out = trimmed.empty() ? std::string("template") : std::string(trimmed);
    out += ".ksmidi";
    return out;
}

}  // namespace kestruneplayer
