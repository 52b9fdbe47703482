/*
 * Keeps the interface's languages and answers a lookup with the active one's translation, or with
 * the English text when it has no entry. Loading reads the heads of the built-in files and the
 * whole of the user's, hands the languages to a store that never frees them and puts their
 * pointers into one registry; a language's table is built at its first use. init() fills the
 * registry and picks the language, and a lookup that comes earlier loads the built-in ones itself.
 * While recording is on, lookups and drawn texts are also compared with the tables to find those
 * left in English.
 */
#include "app/i18n/i18n.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_set>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <system_error>

#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/folder_walk.hpp"

namespace kestruneplayer::i18n {

using ks_formats::i18n::Head;
using ks_formats::i18n::read_header;
using ks_formats::i18n::read_text_table;

namespace fs = std::filesystem;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::i18n">(); }

// Translation files are a few hundred kilobytes; anything far larger is not one.
constexpr std::size_t MAX_FILE_BYTES = 16u << 20;

// The list and the active language. Never destroyed: a thread may still
// look up a text while the program ends.
struct Registry {
    // Shared for reading the list, exclusive for replacing it or the active language. Loading is
    // done before it is taken, so reading files does not hold up other threads.
    std::shared_mutex lock;
    LanguageList list;
    // Written under the lock; a lookup reads it without taking the lock
    // (languages are never destroyed).
    std::atomic<const Language*> active{nullptr};
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Every language ever loaded, kept for the life of the program.
const Language* keep(std::unique_ptr<Language> language) {
    // A lock of its own, because languages are loaded without the registry's lock and two threads
    // may load at once. The vector may move its unique_ptrs as it grows, but the languages
    // themselves stay where they are, so the returned pointers hold.
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<Language>>;
    std::lock_guard guard(lock);
    kept->push_back(std::move(language));
    return kept->back().get();
}

// Set while this thread loads languages or builds a table: a text that the
// readers translate for their own errors is then taken as written, instead
// of asking for the very languages being made.
thread_local bool busy = false;

class BusyScope {
  public:
    // Remembers the earlier value rather than clearing the flag at the end, so an inner scope that
    // closes does not end the outer one: a table built while a drawn text is checked leaves the
    // thread busy.
    BusyScope() : was_(busy) { busy = true; }
    ~BusyScope() { busy = was_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool was_;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_case_ignored(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_translation_file_name(std::string_view name) {
    constexpr std::string_view EXTENSION = ".toml";
    // Compares the last five characters without regard to case, so "de.toml" and "DE.TOML" both
    // count.
    return name.size() >= EXTENSION.size() &&
           same_ascii_case_ignored(name.substr(name.size() - EXTENSION.size()), EXTENSION);
}

// "pt-BR" gives "pt"; a code without a hyphen comes back whole, since find() then gives npos. The
// result is a view into the code passed in.
std::string_view primary_subtag(std::string_view code) { return code.substr(0, code.find('-')); }

// Reads one user file; its head and table, or why it cannot be used.
struct UserFile {
    Head head;
    Translations table;
};
std::expected<UserFile, std::string> read_user_file(const fs::path& path) {
    auto text = ks_core::file_io::read_regular_file(path, MAX_FILE_BYTES);
    if (!text) return std::unexpected(ks_core::file_io::refusal_text(text.error(), MAX_FILE_BYTES));
    auto head = read_header(*text);
    if (!head) return std::unexpected(head.error());
    auto table = read_text_table(*text);
    if (!table) return std::unexpected(table.error());
    return UserFile{std::move(*head), std::move(*table)};
}

// Adds the folder's files to the languages already there. A file whose code is known, whatever its
// case, becomes a further source of that language; another one makes a new language. A file that
// cannot be used is logged and skipped, and the callback returns true so that the walk goes on.
void add_user_files(std::vector<std::unique_ptr<Language>>& languages, const fs::path& folder) {
    // A listing that fails part-way keeps the files read before.
    (void)ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        if (!is_translation_file_name(path.filename().native())) return true;
        auto file = read_user_file(path);
        if (!file) {
            log().warn("language file {} skipped: {}", path.string(), file.error());
            return true;
        }
        const auto same = std::find_if(languages.begin(), languages.end(), [&](const auto& l) {
            return same_ascii_case_ignored(l->code, file->head.code);
        });
        if (same != languages.end()) {
            Language& language = **same;
            // Sources are merged in order and a later entry replaces an earlier one, so the user's
            // file wins over the built-in text for the entries it has and leaves the others alone.
            // The language keeps its name; its font changes only if the file gives one.
            language.sources.emplace_back(std::move(file->table));
            if (file->head.font) language.font = std::move(file->head.font);
            log().info("language file {} adds to {}", path.string(), language.code);
        } else {
            auto language = std::make_unique<Language>(std::move(file->head.code),
                                                       std::move(file->head.name),
                                                       std::move(file->head.font));
            language->sources.emplace_back(std::move(file->table));
            log().info("language file {} adds {}", path.string(), language->code);
            languages.push_back(std::move(language));
        }
        return true;
    });
}

bool folder_has_translation_file(const fs::path& folder) {
    bool found = false;
    (void)ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& e) {
        found = is_translation_file_name(e.path().filename().native());
        // Returning false ends the walk at the first match, so found cannot be overwritten by a
        // later entry.
        return !found;
    });
    return found;
}

// The locale name's language and territory: "de_AT" of "de_AT.UTF-8@euro".
std::string language_of_locale(std::string_view locale) {
    // The encoding and modifier are cut off before the test, so "C.UTF-8" counts as "C" and gives
    // "en" too.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
    std::string code(locale);
    std::replace(code.begin(), code.end(), '_', '-');
    return code;
}

// --- texts left untranslated ---

std::atomic<bool> recording{false};

// Texts that read the same in a language as in English and so need no entry
// of its file: names and abbreviations the glossaries keep as they stand.
// Each entry was looked at; a language code of "*" stands for every one.
struct SameText {
    std::string_view code;
    std::string_view english;
};
constexpr SameText SAME_TEXTS[] = {
    {"*", "OK"},
    // Key caps that read the same on every keyboard (the shortcuts list).
    {"*", "C"},  {"*", "E"},  {"*", "F"},   {"*", "I"},
    {"*", "L"},  {"*", "O"},  {"*", "T"},   {"*", "F1"},
    {"*", "F2"}, {"*", "F11"},
};

// Names drawn as they stand that share their English text with a text the
// languages translate: the theme list shows the themes by their names
// ("Vinyl", "Mono"), while the jog wheel's Vinyl mode and mono sound are
// words of each language. Only a drawn text is let pass here; a lookup of
// the same English text still needs its entry.
constexpr SameText NAMES_DRAWN_AS_THEY_STAND[] = {
    {"*", "Vinyl"},
    {"*", "Mono"},
};

bool drawn_as_a_name(std::string_view code, std::string_view text) {
    return std::any_of(std::begin(NAMES_DRAWN_AS_THEY_STAND), std::end(NAMES_DRAWN_AS_THEY_STAND),
                       [&](const SameText& name) {
                           return (name.code == "*" || name.code == code) && name.english == text;
                       });
}

// Tells texts with something to translate from mere numbers and signs: "{n} %" has no letter
// outside the braces and gives false, "{n} dB" gives true at the d. Only ASCII letters count,
// which is enough for English texts.
bool has_letter_outside_placeholders(std::string_view text) {
    bool inside = false;
    for (const char c : text) {
        if (c == '{') inside = true;
        else if (c == '}') inside = false;
        else if (!inside && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return true;
    }
    return false;
}

// The log line separates its fields with tabs, so a tab or line break within a text is written as
// two characters to keep one record on one line.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out.push_back(c);
    }
    return out;
}

struct Recorder {
    std::mutex lock;
    std::atomic<PlaceHook> place{nullptr};
    std::thread::id place_thread;
    // (code, english) already recorded.
    std::set<std::pair<std::string, std::string>, std::less<>> seen;
    // Holds what has not been fetched yet, while seen also keeps what was fetched: emptying this
    // list does not make a text count as new.
    std::vector<Untranslated> found;
    // Every English text of the program known so far: the entries of every
    // loaded language and the texts asked for; built at the first drawn text.
    bool catalogue_built = false;
    // Tells the program's own texts from drawn data such as a file name, which may look like
    // English but has no translation to miss.
    std::unordered_set<std::string, Language::Hash, std::equal_to<>> catalogue;
    // Per language, the texts its entries give (a drawn one is translated).
    std::unordered_map<const Language*, std::unordered_set<std::string, Language::Hash, std::equal_to<>>> given;
};

Recorder& recorder() {
    static auto* r = new Recorder;
    return *r;
}

const Language* active_or_none() {
    return registry().active.load(std::memory_order_acquire);
}

std::string place_now() {
    Recorder& rec = recorder();
    const PlaceHook hook = rec.place.load(std::memory_order_acquire);
    if (hook == nullptr) return {};
    {
        std::lock_guard guard(rec.lock);
        // Only the thread that draws may ask where the drawing is: the
        // one that set the hook, or that last drew a text.
        if (rec.place_thread != std::this_thread::get_id()) return "(another thread)";
    }
    // The hook is called after the lock is released, so it may take its time or come back to the
    // recorder without blocking on the same mutex.
    return std::string(hook());
}

// Notes a text once per language: seen holds the pair of code and English text, and a second
// emplace of the same pair ends here. Callers must not hold the recorder's lock, which is taken
// here. The log is written after it is released.
void record(const Language& language, std::string_view english, std::string where, bool looked_up) {
    if (language.code == "en" || !has_letter_outside_placeholders(english) ||
        stays_as_written(language.code, english))
        return;
    if (where.empty()) where = "(outside any window)";
    Recorder& rec = recorder();
    {
        std::lock_guard guard(rec.lock);
        if (!rec.seen.emplace(language.code, std::string(english)).second) return;
        rec.found.push_back({language.code, std::string(english), where, looked_up});
    }
    log().warn("untranslated text: {}\t{}\t{}{}", language.code, escaped(english),
               looked_up ? "" : "drawn without a lookup in ", escaped(where));
}

void note_lookup(const Language& language, std::string_view english, bool found) {
    // Only lookups in the active language count; one made in another language, or while this
    // thread is busy, says nothing about what the user sees.
    if (busy || &language != active_or_none()) return;
    Recorder& rec = recorder();
    {
        std::lock_guard guard(rec.lock);
        // Before the catalogue exists there is no need to add to it: building it takes in the
        // languages' entries and the missing texts in seen.
        if (rec.catalogue_built && !rec.catalogue.contains(english)) rec.catalogue.emplace(english);
    }
    if (found) return;
    // The place hook and the log may look up texts themselves; on this thread those are now taken
    // as written and do not lead back into the recorder.
    BusyScope scope;
    record(language, english, place_now(), true);
}

}  // namespace

void record_untranslated(bool on) { recording.store(on, std::memory_order_relaxed); }

bool recording_untranslated() { return recording.load(std::memory_order_relaxed); }

// Hands over what was found since the last call and leaves the list empty. The texts stay in seen,
// so they are not reported again until forget_untranslated().
std::vector<Untranslated> take_untranslated() {
    Recorder& rec = recorder();
    std::lock_guard guard(rec.lock);
    return std::exchange(rec.found, {});
}

void forget_untranslated() {
    Recorder& rec = recorder();
    std::lock_guard guard(rec.lock);
    rec.found.clear();
    rec.seen.clear();
}

std::string untranslated_summary() {
    Recorder& rec = recorder();
    std::vector<std::pair<std::string, std::size_t>> counts;
    {
        std::lock_guard guard(rec.lock);
        // Counts from seen rather than found, so texts already fetched are still in the totals.
        // Two German and one French text give "texts left untranslated: de 2, fr 1".
        for (const auto& [code, english] : rec.seen) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == code; });
            if (it == counts.end()) counts.emplace_back(code, 1);
            else ++it->second;
        }
    }
    std::string line = counts.empty() ? "no text left untranslated" : "texts left untranslated:";
    for (std::size_t i = 0; i < counts.size(); ++i)
        line += (i == 0 ? " " : ", ") + counts[i].first + " " + std::to_string(counts[i].second);
    if (counts.empty())
        log().info("{}", line);
    else
        log().warn("{} (each logged above as \"untranslated text:\")", line);
    return line;
}

void set_place_hook(PlaceHook hook) {
    Recorder& rec = recorder();
    {
        std::lock_guard guard(rec.lock);
        rec.place_thread = std::this_thread::get_id();
    }
    // The thread is stored before the hook: a reader that sees the new hook also finds the thread
    // that set it, and the hook is not called from the one registered before.
    rec.place.store(hook, std::memory_order_release);
}

bool stays_as_written(std::string_view code, std::string_view english) {
    return std::any_of(std::begin(SAME_TEXTS), std::end(SAME_TEXTS), [&](const SameText& same) {
        return (same.code == "*" || same.code == code) && same.english == english;
    });
}

namespace {
// A counter rather than a flag, so that scopes can nest: checking resumes when the outermost one
// ends. It is per thread and affects drawn texts only, not lookups.
thread_local int printed_as_they_stand = 0;
}  // namespace

PrintedAsTheyStand::PrintedAsTheyStand() { ++printed_as_they_stand; }
PrintedAsTheyStand::~PrintedAsTheyStand() { --printed_as_they_stand; }

// Finds texts drawn in English past the lookup. A text is reported when it is a known English text
// of the program and none of the active language's translations reads the same. The cheap tests
// come first: with recording off, a drawn text costs one atomic read.
void note_drawn_text(std::string_view text, std::string_view where) {
    if (!recording.load(std::memory_order_relaxed) || busy || printed_as_they_stand > 0 || text.empty()) return;
    const Language* language = active_or_none();
    if (language == nullptr || language->code == "en" || drawn_as_a_name(language->code, text)) return;
    BusyScope scope;
    Recorder& rec = recorder();
    LanguageList list;
    {
        // The list is copied so that the registry's lock is released before the recorder's is
        // taken; the pointers in the copy stay good because languages are never destroyed.
        std::shared_lock read(registry().lock);
        list = registry().list;
    }
    {
        std::lock_guard guard(rec.lock);
        rec.place_thread = std::this_thread::get_id();
        if (!rec.catalogue_built) {
            rec.catalogue_built = true;
            for (const Language* l : list)
                for (const auto& entry : l->table()) rec.catalogue.insert(entry.first);
            for (const auto& [code, english] : rec.seen) rec.catalogue.insert(english);
        }
        if (!rec.catalogue.contains(text)) return;
        // The set of translations is built once per language and kept under its pointer, which no
        // later language can reuse. A plural entry contributes both its forms, as either may be
        // drawn.
        auto given = rec.given.find(language);
        if (given == rec.given.end()) {
            given = rec.given.emplace(language, decltype(given->second){}).first;
            for (const auto& [english, translation] : language->table()) {
                if (const auto* single = std::get_if<std::string>(&translation)) {
                    given->second.insert(*single);
                } else {
                    given->second.insert(std::get<Plural>(translation).one);
                    given->second.insert(std::get<Plural>(translation).other);
                }
            }
        }
        // A translation that happens to read as an English text is no fault.
        if (given->second.contains(text)) return;
    }
    const Language::Table& table = language->table();
    const bool has_entry = table.contains(text);
    // An entry that exists means the text was drawn without being looked up; without one it is
    // reported as a plain missing translation. If "Play" has an entry but "Play" itself is drawn,
    // the flag passed is false.
    record(*language, text, std::string(where), has_entry ? false : true);
}

// Builds the table at the first call. The acquire read pairs with the release store at the end of
// the build, so a thread that sees ready_ set sees the finished table and skips call_once; threads
// that come during the build wait in it.
const Language::Table& Language::table() const {
    if (ready_.load(std::memory_order_acquire)) return table_;
    std::call_once(built_, [this] {
        // An error text the reader translates would otherwise come back to this table and enter
        // the same call_once again, which would never return.
        BusyScope scope;
        for (const LanguageSource& source : sources) {
            if (const auto* text = std::get_if<std::string_view>(&source)) {
                auto entries = read_text_table(*text);
                if (!entries) {
                    log().error("the built-in {} texts are broken: {}", code, entries.error());
                    // A broken source is left out and the remaining ones still count; the table is
                    // marked ready all the same, so the build is not tried again.
                    continue;
                }
                for (auto& [english, translation] : *entries)
                    table_.insert_or_assign(std::move(english), std::move(translation));
            } else {
                for (const auto& [english, translation] : std::get<Translations>(source))
                    table_.insert_or_assign(english, translation);
            }
        }
        ready_.store(true, std::memory_order_release);
    });
    return table_;
}

namespace files {
// The files' texts, built into the program (empty for a file not written).
std::string_view lang_es();
std::string_view lang_pt_BR();
std::string_view lang_fr();
std::string_view lang_de();
std::string_view lang_it();
std::string_view lang_ja();
std::string_view lang_zh_CN();
std::string_view lang_ko();
}  // namespace files

// Collects the texts once and drops empty ones, which have no head to read. The vector is static,
// so the span stays good for the whole program.
std::span<const std::string_view> built_in_files() {
    static const std::vector<std::string_view> texts = [] {
        std::vector<std::string_view> out;
        for (auto* file : {files::lang_es, files::lang_pt_BR, files::lang_fr, files::lang_de, files::lang_it,
                           files::lang_ja, files::lang_zh_CN, files::lang_ko}) {
            if (const std::string_view text = file(); !text.empty()) out.push_back(text);
        }
        return out;
    }();
    return texts;
}

LanguageList load_languages(std::span<const std::string_view> built_ins,
                            const std::optional<fs::path>& folder) {
    BusyScope scope;
    std::vector<std::unique_ptr<Language>> languages;
    // English must come first: the list's front is the fallback when nothing matches and the
    // active language until one is chosen.
    languages.push_back(std::make_unique<Language>("en", "English", std::nullopt));
    for (const std::string_view text : built_ins) {
        auto head = read_header(text);
        if (!head) {
            log().error("a built-in language file is broken: {}", head.error());
            continue;
        }
        auto language = std::make_unique<Language>(std::move(head->code), std::move(head->name),
                                                   std::move(head->font));
        // Only a view is kept, and it is parsed at the language's first use, so the texts passed
        // in must live as long as the program looks texts up.
        language->sources.emplace_back(text);
        languages.push_back(std::move(language));
    }
    if (folder) add_user_files(languages, *folder);
    LanguageList list;
    list.reserve(languages.size());
    for (auto& language : languages) list.push_back(keep(std::move(language)));
    return list;
}

LanguageList load_languages(const std::optional<fs::path>& folder) {
    return load_languages(built_in_files(), folder);
}

// Takes the first variable that is set and not empty, in this order. LANGUAGE may be a list:
// ":de_AT:fr" loses its leading colon, is cut to "de_AT" and gives "de-AT". With nothing but
// colons in it, the next variable is asked.
std::string system_ui_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string_view text = value;
        if (std::string_view(name) == "LANGUAGE") {
            // A list of languages by preference: the first one counts.
            while (text.starts_with(':')) text.remove_prefix(1);
            text = text.substr(0, text.find(':'));
            if (text.empty()) continue;
        }
        return language_of_locale(text);
    }
    return "en";
}

// Goes from the closest match to the loosest: the whole code, then the bare language, then any
// variant of that language, and last the front of the list. With "en", "de" and "pt-BR" loaded,
// "de_AT" finds "de" at the second step and "pt" finds "pt-BR" at the third. Null is returned only
// for an empty list.
const Language* resolve_language(const LanguageList& list, std::string_view setting) {
    if (list.empty()) return nullptr;
    std::string wanted = setting.empty() || same_ascii_case_ignored(setting, "auto")
                             ? system_ui_language()
                             : std::string(setting);
    std::replace(wanted.begin(), wanted.end(), '_', '-');
    const std::string_view primary = primary_subtag(wanted);
    const auto first = [&](auto matches) -> const Language* {
        const auto it = std::find_if(list.begin(), list.end(), matches);
        return it == list.end() ? nullptr : *it;
    };
    if (auto* l = first([&](const Language* l) { return same_ascii_case_ignored(l->code, wanted); }))
        return l;
    if (auto* l = first([&](const Language* l) { return same_ascii_case_ignored(l->code, primary); }))
        return l;
    if (auto* l = first([&](const Language* l) {
            return same_ascii_case_ignored(primary_subtag(l->code), primary);
        }))
        return l;
    return list.front();
}

// May be called again: the languages are loaded anew when the folder has a translation file,
// otherwise a list already loaded is kept. The list and the active pointer change under one lock,
// so the active language is one of the list.
void init(const std::optional<fs::path>& folder, std::string_view setting) {
    const bool has_file = folder && folder_has_translation_file(*folder);
    ks_core::text::set_translator(&translate);
    Registry& r = registry();
    bool loaded = false;
    {
        std::shared_lock read(r.lock);
        loaded = !r.list.empty();
    }
    if (has_file || !loaded) {
        LanguageList list = load_languages(folder);
        std::unique_lock write(r.lock);
        r.list = std::move(list);
        r.active.store(r.list.front(), std::memory_order_release);
    }
    const Language* chosen = nullptr;
    {
        std::shared_lock read(r.lock);
        chosen = resolve_language(r.list, setting);
    }
    // The shared lock has to be released by now, since this call takes the same mutex exclusively.
    set_active_language(chosen);
    if (chosen) log().info("the interface's language: {} ({})", chosen->code, chosen->name);
}

void set_active_language(const Language* language) {
    Registry& r = registry();
    std::unique_lock write(r.lock);
    // A pointer that is not in the current list, such as null or a language from before a reload,
    // is ignored and the active one stays.
    if (std::find(r.list.begin(), r.list.end(), language) != r.list.end()) {
        r.active.store(language, std::memory_order_release);
    }
}

// After the first load this is a single atomic read. Before it, the built-in languages are loaded
// without a user folder and English, the front of the list, becomes active. Threads that arrive
// together may each load, and the check under the lock lets only the first put its list in.
const Language& active_language() {
    Registry& r = registry();
    if (const Language* now = r.active.load(std::memory_order_acquire)) return *now;
    LanguageList list = load_languages(std::nullopt);
    std::unique_lock write(r.lock);
    // Another thread may have loaded first: its list stays.
    if (!r.active.load()) {
        r.list = std::move(list);
        r.active.store(r.list.front(), std::memory_order_release);
    }
    return *r.active.load();
}

std::vector<LanguageInfo> list_languages() {
    // Called for its effect alone: it makes sure the list is loaded. It must come before the lock,
    // which it may need exclusively.
    active_language();
    Registry& r = registry();
    std::shared_lock read(r.lock);
    std::vector<LanguageInfo> out;
    out.reserve(r.list.size());
    for (const Language* l : r.list) out.push_back({l->code, l->name, l->font});
    return out;
}

const Language* resolve_setting(std::string_view setting) {
    active_language();
    Registry& r = registry();
    std::shared_lock read(r.lock);
    return resolve_language(r.list, setting);
}

// The result is a view into the language's table or, without an entry, the very text passed in,
// which then must outlive the result. A plural entry looked up without a count gives its singular
// form.
std::string_view translate_in(const Language& language, std::string_view english) {
    const Language::Table& table = language.table();
    // English has no entries: no text needs hashing then.
    const auto it = table.empty() ? table.end() : table.find(english);
    if (recording.load(std::memory_order_relaxed)) note_lookup(language, english, it != table.end());
    if (it == table.end()) return english;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::get<Plural>(it->second).one;
}

std::string_view translate(std::string_view english) {
    // Asking for the active language here could start loading the languages from within their own
    // loading.
    if (busy) return english;
    return translate_in(active_language(), english);
}

// The singular English text is the key for both forms. Without an entry the English rule picks
// between the texts passed in, and a plain entry serves for every count.
std::string_view plural_form(const Language& language, std::uint64_t count, std::string_view one,
                             std::string_view other) {
    const Language::Table& table = language.table();
    const auto it = table.find(one);
    if (recording.load(std::memory_order_relaxed)) note_lookup(language, one, it != table.end());
    if (it == table.end()) return count == 1 ? one : other;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    const Plural& forms = std::get<Plural>(it->second);
    const std::string_view primary = primary_subtag(language.code);
    // For 0, French and Portuguese take the singular, other languages the plural; for 1, Japanese,
    // Chinese and Korean still take the plural form, as they use one form throughout.
    bool singular = count == 1;
    if (primary == "fr" || primary == "pt")
        singular = count <= 1;
    else if (primary == "ja" || primary == "zh" || primary == "ko")
        singular = false;
    return singular ? forms.one : forms.other;
}

std::string translate_plural(std::uint64_t count, std::string_view one, std::string_view other,
                             std::initializer_list<ks_core::text::FillArg> args) {
    const std::string_view form =
        busy ? (count == 1 ? one : other) : plural_form(active_language(), count, one, other);
    std::vector<ks_core::text::FillArg> all;
    all.reserve(args.size() + 1);
    // The count goes in under the name "n" ahead of the caller's values, so a form such as "{n}
    // tracks" needs no argument for it.
    all.emplace_back("n", count);
    all.insert(all.end(), args.begin(), args.end());
    return ks_core::text::fill(form, all);
}

}  // namespace kestruneplayer::i18n
