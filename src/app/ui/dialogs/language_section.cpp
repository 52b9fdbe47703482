/*
 * Draws the language choice of the settings and applies a click within the same call.
 * show_language_section hands the stored setting to show_language_group, which builds its rows
 * through language_entries and returns the code clicked, if any. Only a code that differs from the
 * setting is stored, made the active language and has its font passed to the views.
 */
#include "app/ui/dialogs/language_section.hpp"

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/views.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dialogs {

std::vector<LanguageEntry> language_entries(
    std::string_view setting, std::string_view automatic,
    const std::vector<std::pair<std::string, std::string>>& languages) {
    std::vector<LanguageEntry> out;
    out.push_back({"auto",
                   ks_core::text::tr("Automatic: {language}, like the desktop", {{"language", automatic}}),
                   setting == "auto"});
    // Codes are compared exactly, so a stored code that no loaded language has leaves every row
    // unmarked.
    for (const auto& [code, name] : languages) out.push_back({code, name, setting == code});
    return out;
}

std::optional<std::string> show_language_group(std::string_view setting) {
    std::vector<std::pair<std::string, std::string>> languages;
    for (const auto& l : i18n::list_languages()) languages.emplace_back(l.code, l.name);
    const i18n::Language* automatic = i18n::resolve_setting("auto");
    // A null language here names the automatic entry "English".
    const auto entries = language_entries(setting, automatic ? automatic->name : "English", languages);
    std::optional<std::string> clicked;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Sets the automatic entry, index 0, apart from the languages below it.
        if (i == 1) space(4.0f);
        if (choice(entries[i].shown, entries[i].chosen, entries[i].code)) clicked = entries[i].code;
    }
    return clicked;
}

void show_language_section(App& app) {
    const std::string setting = app.settings.ui.language;
    std::optional<std::string> chosen;
    group_card(tx("Language"), [&] { chosen = show_language_group(setting); });
    space(6.0f);
    hint(tx("Another language, or better words: put a translation file in the lang folder inside "
            "data, next to the app (see docs/guide.md)."));
    // A click on the entry already chosen ends here, so the settings aren't marked as changed for
    // nothing.
    if (!chosen || *chosen == setting) return;
    app.settings.ui.language = *chosen;
    app.settings_changed = true;
    const i18n::Language* language = i18n::resolve_setting(*chosen);
    i18n::set_active_language(language);
    views(app).language_fonts = language ? language->font : std::nullopt;
}

}  // namespace kestruneplayer::ui::dialogs
