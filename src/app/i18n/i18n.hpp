#pragma once
// The UI languages: the loaded list with the active one, and the lookup of
// an English UI text (single or with a count) in the active language.
//
// Every user-visible text is written in English and looked up here. A
// translation comes from a file (outside input): it is only ever filled
// through ks_core::text::fill, never used as a format string.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "formats/i18n/translation_file.hpp"
#include "core/text.hpp"

namespace kestruneplayer::i18n {

// What the translation files hold (src/formats reads them).
using ks_formats::i18n::Plural;
using ks_formats::i18n::Translation;
using ks_formats::i18n::Translations;

// Where a language's texts come from: a built-in file's whole text, read
// when the language is first used, or a user file's table read at load.
using LanguageSource = std::variant<std::string_view, Translations>;

// One loaded UI language. Languages are never destroyed once loaded, so the
// texts they hand out stay valid for the whole program.
class Language {
  public:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Table = std::unordered_map<std::string, Translation, Hash, std::equal_to<>>;

    Language(std::string code, std::string name, std::optional<std::string> font)
        : code(std::move(code)), name(std::move(name)), font(std::move(font)) {}
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    std::string code;
    std::string name;
    std::optional<std::string> font;
    std::vector<LanguageSource> sources;  // lowest precedence first

    // The table of every source's entries, a later source's entry replacing
    // an earlier one; built once, at the first call from any thread.
    const Table& table() const;

  private:
    mutable std::once_flag built_;
    // Set once the table is built: later calls skip the once-flag.
    mutable std::atomic<bool> ready_{false};
    mutable Table table_;
};

// The loaded languages in order, English first.
using LanguageList = std::vector<const Language*>;

// (code, name, font) of a loaded language.
struct LanguageInfo {
    std::string code;
    std::string name;
    std::optional<std::string> font;
};

// The program's built-in translation files (whole texts), in list order.
std::span<const std::string_view> built_in_files();

// A new list: English, the built-in files whose head reads, then the
// ".toml" files of `folder` (a missing folder has none); a user file whose
// code is a listed language's adds to that language, any other adds a
// language. Broken files are logged and left out.
LanguageList load_languages(std::span<const std::string_view> built_ins,
                            const std::optional<std::filesystem::path>& folder);
LanguageList load_languages(const std::optional<std::filesystem::path>& folder);

// The desktop's UI language from LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES or LANG, the first set: "de-AT" for "de_AT.UTF-8@euro"; "en"
// when none is set or the locale is "C" or "POSIX".
std::string system_ui_language();

// The language of `list` that `setting` names ("auto", in any case, or
// empty: the desktop's language): the whole code, else its primary subtag,
// else a language with the same primary subtag; English when none.
const Language* resolve_language(const LanguageList& list, std::string_view setting);

// Loads or reloads the languages (when `folder` holds a ".toml" file or
// nothing is loaded yet) and activates the one `setting` names. The first
// call installs translate() as the core library's translation hook.
void init(const std::optional<std::filesystem::path>& folder, std::string_view setting);

// Makes `language` the active one (nothing while no list is loaded).
void set_active_language(const Language* language);

// The active language; loads the built-in languages when nothing is loaded.
const Language& active_language();

// The loaded languages in list order.
std::vector<LanguageInfo> list_languages();

// The loaded language `setting` names, as resolve_language finds it (the
// built-in languages are loaded first when nothing is loaded yet).
const Language* resolve_setting(std::string_view setting);

// The active language's text for `english`: a single text, the singular of
// a plural entry, or `english` itself when there is no entry.
std::string_view translate(std::string_view english);

// `language`'s translation of `english` (as translate() for the active one).
std::string_view translate_in(const Language& language, std::string_view english);

// The form `language` uses for `count`: its own singular or plural, or the
// English `one` for 1 and `other` for any other count when it has no entry.
std::string_view plural_form(const Language& language, std::uint64_t count, std::string_view one,
                             std::string_view other);

// The active language's form for `count`, filled with n = count first and
// then `args`.
std::string translate_plural(std::uint64_t count, std::string_view one, std::string_view other,
                             std::initializer_list<ks_core::text::FillArg> args = {});

// --- texts left untranslated --------------------------------------------------
// For tests and the developer switch "untranslated": while recording, every
// English text the active language is asked for (translate, translate_in
// and plural_form with it) and lacks, and every text drawn as it stands
// that is an English text of the program the active language shows
// otherwise or lacks (note_drawn_text, the drawing layer's hook), is
// recorded once a language, with where it was looked up or drawn, and
// logged as "untranslated text: <code>\t<english>\t<where>" (a tab and a
// line break in the text written as \t and \n). English records nothing;
// nor do texts without a letter outside their {placeholders}, nor the
// few texts that stay as they stand in a language (stays_as_written).
struct Untranslated {
    std::string language;
    std::string english;
    std::string where;
    // False for a text drawn as it stands, without a lookup.
    bool looked_up = true;
    bool operator==(const Untranslated&) const = default;
};
void record_untranslated(bool on);
bool recording_untranslated();
// The records since the last call, in the order found.
std::vector<Untranslated> take_untranslated();
// Forgets what was recorded (each text is then recorded again).
void forget_untranslated();
// What was recorded since the recording began (or was last forgotten), a
// line: "texts left untranslated: de 3, fr 1" (by language code), or "no
// text left untranslated"; logged as well.
std::string untranslated_summary();
// Where the lookup or drawing happens (the drawing layer's window), or none.
using PlaceHook = std::string_view (*)();
void set_place_hook(PlaceHook hook);
// A text drawn in `where`, as the drawing layer's hook hands it on.
void note_drawn_text(std::string_view text, std::string_view where);
// The texts that read the same in `code` as in English and need no entry.
bool stays_as_written(std::string_view code, std::string_view english);
// While one lives, texts drawn on its thread are printed labels kept in
// English on purpose (a panel's pills, knob names and choice labels, as the
// instrument prints them) and are not taken for texts left untranslated;
// lookups made meanwhile are still looked at.
class PrintedAsTheyStand {
  public:
    PrintedAsTheyStand();
    ~PrintedAsTheyStand();
    PrintedAsTheyStand(const PrintedAsTheyStand&) = delete;
    PrintedAsTheyStand& operator=(const PrintedAsTheyStand&) = delete;
};

}  // namespace kestruneplayer::i18n
