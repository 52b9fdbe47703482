/*
 * Collects the translatable texts of a page template, looks them up in a language and writes the
 * resulting JSON table and the language code over two placeholders. The scans are plain text
 * searches, not a parse of the HTML or script, so a text is found only when it stands as a literal
 * in the expected form. A single text always gets a table entry; a plural the language lacks gets
 * none.
 */
#include "app/remote/page.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/remote/http.hpp"
#include "app/remote/quoted.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::remote {

namespace {

struct Plural {
    std::string one;
    std::string other;
};

// Whether the character that ends at `pos` (exclusive) belongs to a name.
bool name_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return false;
    const char last = text[pos - 1];
    if (last == '_' || last == '$') return true;
    std::int32_t i = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    // Steps back over one whole UTF-8 character; ill-formed bytes give a negative c, which counts
    // as no name.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
    return c >= 0 && u_isalnum(c);
}

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

void after_each(std::string_view page, std::string_view mark,
                const std::function<void(std::size_t)>& found) {
    // Searching again from at + 1 moves past the match just reported, so the loop ends.
    for (std::size_t at = page.find(mark); at != std::string_view::npos; at = page.find(mark, at + 1))
        found(at);
}

void replace_first(std::string& text, std::string_view what, std::string_view with) {
    const std::size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string render_page(std::string_view page, const i18n::Language& language) {
    std::vector<std::string> singles;
    std::vector<Plural> plurals;
    after_each(page, "data-t>", [&](std::size_t at) {
        // 7 is the length of the mark; the text runs up to the next tag.
        const std::string_view rest = page.substr(at + 7);
        singles.emplace_back(ks_core::trim_white_space(rest.substr(0, rest.find('<'))));
    });
    after_each(page, "data-t-label=\"", [&](std::size_t at) {
        const std::string_view rest = page.substr(at + 14);
        singles.emplace_back(ks_core::trim_white_space(rest.substr(0, rest.find('"'))));
    });
    after_each(page, "T(\"", [&](std::size_t at) {
        // Passes over longer names that end in T, such as GET("...").
        if (name_before(page, at)) return;
        // Skips only "T(", because read_quoted needs the opening quote.
        if (const auto q = read_quoted(page.substr(at + 2))) singles.emplace_back(q->text);
    });
    after_each(page, "TN(", [&](std::size_t at) {
        std::string_view rest = page.substr(at + 3);
        // The count argument is skipped up to the first comma, so in TN(n, "song", "songs") the
        // two literals remain. A count with a comma of its own finds no quote after it and the
        // call is passed over.
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return;
        const auto one = read_quoted(skip_space(rest.substr(comma + 1)));
        if (!one) return;
        rest = skip_space(one->rest);
        if (rest.empty() || rest.front() != ',') return;
        const auto other = read_quoted(skip_space(rest.substr(1)));
        if (!other) return;
        plurals.push_back({std::string(one->text), std::string(other->text)});
    });

    nlohmann::json table = nlohmann::json::object();
    for (const std::string& text : singles) table[text] = std::string(i18n::translate_in(language, text));
    const auto& translations = language.table();
    for (const Plural& p : plurals) {
        // Plurals are looked up by their singular form, which is also their key in the page's
        // table.
        const auto it = translations.find(p.one);
        if (it == translations.end()) continue;
        nlohmann::json forms = nlohmann::json::object();
        if (const auto* pair = std::get_if<i18n::Plural>(&it->second)) {
            forms["one"] = pair->one;
            forms["other"] = pair->other;
        } else {
            // A translation with a single form serves for both counts.
            forms["one"] = std::get<std::string>(it->second);
            forms["other"] = std::get<std::string>(it->second);
        }
        // Runs after the singles, so a plural replaces a single entry with the same key.
        table[p.one] = std::move(forms);
    }
    std::string text_table;
    for (const char c : http::compact_json(table)) {
        // Keeps a "</script>" in a translation from ending the script element; within a JSON
        // string the escape reads back as "<".
        if (c == '<')
            text_table += "\\u003c";
        else
            text_table += c;
    }

    std::string out(page);
    replace_first(out, "/*KS_TEXT*/{}", text_table);
    replace_first(out, "/*KS_LANG*/\"en\"", http::compact_json(language.code));
    return out;
}

std::string render_page(std::string_view page) {
    return render_page(page, i18n::active_language());
}

}  // namespace kestruneplayer::remote
