#pragma once
// The phone pages' templating: the UI language's code and the translation
// of every text a page can show go into the page before it is sent, so the
// page needs no further request for its texts.

#include <string>
#include <string_view>

namespace kestruneplayer::i18n {
class Language;
}

namespace kestruneplayer::remote {

// The template with "/*KS_TEXT*/{}" replaced by the table of its texts in
// `language` (a JSON object whose "<" are written "\u003c") and
// "/*KS_LANG*/"en"" by the language's code as a JSON string.
std::string render_page(std::string_view page, const i18n::Language& language);
// The same in the active UI language.
std::string render_page(std::string_view page);

}  // namespace kestruneplayer::remote
