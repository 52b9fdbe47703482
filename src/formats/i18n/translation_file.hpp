#pragma once
// Translation files: a TOML document with a `language` table naming the
// language and a `text` table mapping English UI texts to their
// translations. The readers here are pure functions of the file's text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ks_formats::i18n {

// The `language` table of a file.
struct Head {
    std::string code;                 // "es", "pt-BR", "zh-CN"
    std::string name;                 // written in the language itself
    std::optional<std::string> font;  // "ja", "zh" or "ko": the CJK fallback font
    friend bool operator==(const Head&, const Head&) = default;
};

// A singular and a plural form.
struct Plural {
    std::string one;
    std::string other;
    friend bool operator==(const Plural&, const Plural&) = default;
};

// One entry: a text for every count, or a singular and a plural form.
using Translation = std::variant<std::string, Plural>;

// The `text` table of a file: English UI text and its translation.
using Translations = std::vector<std::pair<std::string, Translation>>;

// The text after the byte-order marks at its start.
std::string_view skip_byte_order_marks(std::string_view text);

// The file's head, read from `text` (a whole file, or its part before the
// `text` table), or the TOML reader's error as text (naming the offending
// key where it can).
std::expected<Head, std::string> parse_translation_file(std::string_view text);

// The head of a whole file, reading only the part before its "[text]" line
// when that part holds it; otherwise the whole text (after the byte-order
// marks). The error is the one of reading the whole text.
std::expected<Head, std::string> read_header(std::string_view text);

// Every entry of the file's `text` table (none without the table), or the
// error of the first entry that breaks the table's form: the file is then
// not used at all.
std::expected<Translations, std::string> read_text_table(std::string_view text);

}  // namespace ks_formats::i18n
