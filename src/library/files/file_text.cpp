#include "library/files/file_text.hpp"

#include "core/text_case.hpp"

namespace ks_library::file_text {

std::string to_lower(std::string_view text) { return ks_core::lower_case(text); }

std::string blank_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const ks_core::Utf8Char d = ks_core::decode_utf8(text, i);
        const std::size_t len = d.length == 0 ? 1 : d.length;
        if (d.length != 0 && (d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F)))
            out.push_back(' ');
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace ks_library::file_text
