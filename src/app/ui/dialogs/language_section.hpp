#pragma once
// The settings' Language section: "Automatic" (the desktop's language) or
// one of the loaded languages. A choice takes effect at once: texts are
// looked up in it from the next frame, and its fonts are installed between
// frames.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

// One entry of the list: its code ("auto" for the automatic entry) and the
// text it shows.
struct LanguageEntry {
    std::string code;
    std::string shown;
    bool chosen = false;
    bool operator==(const LanguageEntry&) const = default;
};
// The automatic entry naming `automatic` (the desktop's language, or
// English), then each language by its own name; an entry is chosen when
// `setting` is exactly its code.
std::vector<LanguageEntry> language_entries(std::string_view setting, std::string_view automatic,
                                            const std::vector<std::pair<std::string, std::string>>& languages);

// The card: the entry clicked, if any.
std::optional<std::string> show_language_group(std::string_view setting);

// The section with its follow-up.
void show_language_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
