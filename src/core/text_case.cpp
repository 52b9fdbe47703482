/*
 * Maps the case of UTF-8 text and builds comparison keys. lower_case and upper_case handle pure
 * ASCII byte by byte and send other text to mapped, which runs an ICU function over it. name_key
 * repairs the text, then folds it through ICU, and falls back to lower_case when that cannot be
 * done.
 */
#include "core/text_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

#include "core/utf8.hpp"

namespace ks_core {

namespace {

bool all_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_mapped(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out)
        if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
    return out;
}

using CaseMapping = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&,
                             icu::Edits*, UErrorCode&);

// ICU measures text in 32-bit lengths: longer text is mapped piece by piece,
// each cut before a byte that starts a character. A piece ICU cannot map
// (it runs out of memory) stays as it is.
std::string mapped(std::string_view text, CaseMapping map) {
    // Below the signed 32-bit maximum, so the cast of n further down cannot overflow.
    constexpr std::size_t PIECE = std::size_t{1} << 30;
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), PIECE);
        // Steps back while the cut would fall before a continuation byte (10xxxxxx), so no valid
        // character is split. n stays at least 1, so each pass consumes something and the loop
        // ends even on a long run of continuation bytes.
        while (n > 1 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        // A fresh string for each piece: if the mapping fails midway, its partial output is
        // dropped and the source bytes are copied instead.
        std::string piece;
        icu::StringByteSink<std::string> sink(&piece);
        UErrorCode error = U_ZERO_ERROR;
        // "" is the root locale: no language-specific rules.
        map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(n)), sink, nullptr,
            error);
        if (U_SUCCESS(error))
            out += piece;
        else
            out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace

std::string lower_case(std::string_view text) {
    if (all_ascii(text)) return ascii_mapped(text, 'A', 'a');
    return mapped(text, &icu::CaseMap::utf8ToLower);
}

std::string upper_case(std::string_view text) {
    if (all_ascii(text)) return ascii_mapped(text, 'a', 'A');
    return mapped(text, &icu::CaseMap::utf8ToUpper);
}

std::string name_key(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(error);
    // The size bound protects the 32-bit cast below. A key made by this fallback is only
    // lower-cased, without the compatibility mapping.
    if (U_FAILURE(error) || fold == nullptr || valid.size() > std::size_t{1} << 30)
        return lower_case(valid);
    const icu::UnicodeString folded =
        fold->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                            valid.data(), static_cast<std::int32_t>(valid.size()))),
                        error);
    if (U_FAILURE(error)) return lower_case(valid);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
    // Folding an ASCII letter never changes the length, so texts of different sizes cannot be
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace ks_core
