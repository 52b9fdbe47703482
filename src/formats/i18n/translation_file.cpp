/*
 * Reads the two parts of a TOML translation file: the "language" entry becomes a Head, the "text"
 * table a list of Translations. The helpers pass failures up as ReadError with a position and a
 * key path, and the public functions turn them into messages using the very text that was parsed,
 * since the positions refer to it. read_header and read_text_table strip byte order marks
 * themselves; parse_translation_file takes its text as it stands.
 */
#include "formats/i18n/translation_file.hpp"

#include "core/settings/read_error.hpp"
#include "core/settings/toml/toml_value.hpp"

namespace ks_formats::i18n {

namespace toml = ks_core::settings::toml;
using ks_core::settings::ReadError;
using ks_core::settings::Route;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string found(const toml::Value& v) { return ks_core::settings::found_text(v, Route::Value); }

// Adds the place of v only when the error has none yet, so a more exact position set earlier
// survives. The path is replaced in any case.
ReadError at(ReadError e, const toml::Value& v, std::vector<std::string> path) {
    if (!e.where) e.where = v.position();
    e.path = std::move(path);
    return e;
}

std::expected<std::string, ReadError> read_string(const toml::Value& v, std::string_view key) {
    if (const std::string* s = v.string()) return *s;
    return std::unexpected(
        at(ReadError::invalid_type(found(v), "a string"), v, {"language", std::string(key)}));
}

// Accepts the keys in any order and skips unknown ones. Only font may be missing; if code and name
// are both absent, code is the one reported. A missing key has no position of its own, so the
// error points at the table.
std::expected<Head, ReadError> read_head_table(const toml::Value& value, const toml::Table& table) {
    std::optional<std::string> code;
    std::optional<std::string> name;
    std::optional<std::string> font;
    for (const auto& [key, v] : table) {
        std::optional<std::string>* field = key == "code"   ? &code
                                            : key == "name" ? &name
                                            : key == "font" ? &font
                                                            : nullptr;
        if (field == nullptr) continue;
        auto text = read_string(v, key);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    if (!code) return std::unexpected(at(ReadError::missing_field("code"), value, {"language"}));
    if (!name) return std::unexpected(at(ReadError::missing_field("name"), value, {"language"}));
    return Head{std::move(*code), std::move(*name), std::move(font)};
}

// The short form: code, name and font as an array of three strings.
std::expected<Head, ReadError> read_head_array(const toml::Value& value, const toml::Array& array) {
    // The array form has no way to leave out the font: with two strings it is refused, where the
    // table form would accept code and name alone.
    if (array.size() != 3)
        return std::unexpected(at(ReadError::invalid_length(array.size(), "struct Head with 3 elements"),
                                  value, {"language"}));
    std::string fields[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string* s = array[i].string();
        if (s == nullptr)
            return std::unexpected(
                at(ReadError::invalid_type(found(array[i]), "a string"), array[i], {"language"}));
        fields[i] = *s;
    }
    return Head{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

std::expected<Head, ReadError> read_head(const toml::Value& document) {
    std::optional<Head> head;
    // The root of a TOML document is a table, so the pointer is used without a test. Other root
    // keys, "text" among them, are passed over.
    for (const auto& [key, value] : *document.table()) {
        if (key != "language") continue;
        std::expected<Head, ReadError> read;
        if (const toml::Table* t = value.table())
            read = read_head_table(value, *t);
        else if (const toml::Array* a = value.array())
            read = read_head_array(value, *a);
        else
            read = std::unexpected(
                at(ReadError::invalid_type(found(value), "struct Head"), value, {"language"}));
        if (!read) return std::unexpected(read.error());
        head = std::move(*read);
    }
    if (!head) return std::unexpected(ReadError::missing_field("language"));
    return std::move(*head);
}

// The two ways an entry breaks the table's form. The key goes in as it
// stands: it is the file's own text.
std::string neither_text_nor_plural(std::string_view key) {
    return "\"" + std::string(key) + "\" is neither text nor { one, other }";
}
// Used both when `other` is absent and when it is not a string.
std::string needs_other(std::string_view key) {
    return "\"" + std::string(key) + "\" needs `other` (and `one` where the language counts)";
}

}  // namespace

// Removes every mark at the front, not just the first. The result is a view into the caller's text
// and lives no longer than that.
std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

std::expected<Head, std::string> parse_translation_file(std::string_view text) {
    auto document = toml::parse(text);
    if (!document) return std::unexpected(document.error().display(text));
    auto head = read_head(*document);
    if (!head) return std::unexpected(head.error().display_in(text));
    return std::move(*head);
}

std::expected<Head, std::string> read_header(std::string_view text) {
    const std::string_view whole = skip_byte_order_marks(text);
    // Tries the part before the [text] line first, so a header can be read without parsing all the
    // entries. An error further down in the file then goes unnoticed here and shows up in
    // read_text_table.
    const std::size_t cut = whole.find("\n[text]");
    if (cut != std::string_view::npos) {
        if (auto head = parse_translation_file(whole.substr(0, cut))) return head;
    }
    // Reached when there is no such line or the first part alone didn't give a header, for
    // instance because [language] comes after [text]. Any error reported is thus the one for the
    // whole file.
    return parse_translation_file(whole);
}

std::expected<Translations, std::string> read_text_table(std::string_view text) {
    const std::string_view whole = skip_byte_order_marks(text);
    auto document = toml::parse(whole);
    if (!document) return std::unexpected(document.error().display(whole));
    const toml::Table& root = *document->table();
    const auto table = root.find("text");
    // A file without a "text" table is valid and simply has no translations.
    if (table == root.end()) return Translations{};
    const toml::Table* entries = table->second.table();
    if (entries == nullptr)
        return std::unexpected(at(ReadError::invalid_type(found(table->second), "a table"),
                                  table->second, {"text"})
                                   .display_in(whole));
    Translations out;
    out.reserve(entries->size());
    for (const auto& [key, value] : *entries) {
        if (const std::string* s = value.string()) {
            out.emplace_back(key, *s);
            continue;
        }
        const toml::Table* forms = value.table();
        if (forms == nullptr) return std::unexpected(neither_text_nor_plural(key));
        // Gives null both for a missing form and for one that isn't a string, so the checks below
        // treat the two alike.
        const auto form = [&](std::string_view name) -> const std::string* {
            const auto it = forms->find(name);
            return it == forms->end() ? nullptr : it->second.string();
        };
        const std::string* one = form("one");
        const std::string* other = form("other");
        if (other == nullptr) return std::unexpected(needs_other(key));
        // With `other` alone the entry is stored as plain text: { other = "Files" } gives the same
        // result as "Files". A Plural is made only when both forms are strings.
        if (one == nullptr)
            out.emplace_back(key, *other);
        else
            out.emplace_back(key, Plural{*one, *other});
    }
    return out;
}

}  // namespace ks_formats::i18n
