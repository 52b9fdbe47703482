#include "core/settings/storage/storage.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/kept_copy.hpp"
#include "core/settings/storage/notice_words.hpp"
#include "core/settings/toml/toml_recover.hpp"
#include "core/text.hpp"

namespace ks_core::settings {

namespace fs = std::filesystem;

namespace {

constexpr auto log = logging::module<"ks_core::settings::storage">;

// Settings files are kilobytes; a file past this is not one.
constexpr std::size_t MAX_FILE_BYTES = 16u << 20;

// Settings files that exist but could neither be read nor kept aside:
// save() does not write over them while they exist.
std::mutex g_protected_mutex;
std::vector<fs::path> g_protected;

bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

void protect(const fs::path& path) {
    std::lock_guard lock(g_protected_mutex);
    g_protected.push_back(path);
}

struct ReadOutcome {
    std::string bytes;
    int error = 0;  // errno when the read failed
};

// Only a regular file of at most MAX_FILE_BYTES is read: a pipe or a device
// in the settings file's place is refused (EINVAL) without waiting on it, and
// a file far larger than any settings (EFBIG) is not read into memory.
ReadOutcome read_file(const fs::path& path) {
    ReadOutcome out;
    auto bytes = file_io::read_regular_file(path, MAX_FILE_BYTES);
    if (bytes)
        out.bytes = std::move(*bytes);
    else
        out.error = bytes.error().value();
    return out;
}

// The key paths of the secret settings, found once by reading a document
// that holds them all (the built-in settings as written).
const std::vector<KeyPath>& secret_key_paths() {
    static const std::vector<KeyPath> paths = [] {
        std::vector<KeyPath> found;
        const WritingDefaults every_key;
        auto text = serialize_settings(Settings{});  // empty secrets: nothing is sealed
        if (!text) return found;
        auto root = toml::parse(*text);
        if (!root) return found;
        std::vector<toml::Position> places;
        detail::secret_places = &places;
        (void)deserialize_value(*root);
        detail::secret_places = nullptr;
        KeyPath path;
        const std::function<void(const toml::Value&)> walk = [&](const toml::Value& v) {
            const toml::Table* t = v.table();
            if (!t) return;
            for (const auto& [key, entry] : *t) {
                path.push_back(key);
                const auto& at = entry.position();
                if (at && std::any_of(places.begin(), places.end(), [&](const toml::Position& p) {
                        return p.line == at->line && p.column == at->column;
                    }))
                    found.push_back(path);
                walk(entry);
                path.pop_back();
            }
        };
        walk(*root);
        return found;
    }();
    return paths;
}

// Writes a kept copy of a settings file to the new file `to` (mode 0600),
// never over an existing file: the bytes as they were, with every secret
// that stands there in clear sealed.
bool write_kept_copy(std::string_view bytes, const fs::path& to) {
    file_io::ReplaceOptions options;
    options.mode = 0600;
    options.keep_existing = true;
    return file_io::replace_file(to, seal_secrets_in(bytes, secret_key_paths()), options).has_value();
}

// Copies `from` to the new file `to` as a kept copy.
bool copy_new_file(const fs::path& from, const fs::path& to) {
    ReadOutcome in = read_file(from);
    if (in.error) return false;
    return write_kept_copy(in.bytes, to);
}

// Removes a settings file whose bytes are kept in a copy. A symbolic link
// stays: the next save writes over the file it leads to.
void remove_kept_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

std::string dotted(const KeyPath& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty() && part.front() != '[') out += '.';
        out += part;
    }
    return out;
}

// Logs, once per key, what the file holds that the next save leaves out:
// keys and sections this version does not know (a newer version's, or
// misspelt ones). `read` is the table the settings were read from.
void log_left_out(const toml::Value& read, const Settings& settings) {
    // Every key, those at their default too: a key the file holds at its
    // default value is known.
    std::optional<std::string> text;
    {
        const WritingDefaults every_key;
        detail::secrets_left_blank = true;
        auto written = serialize_settings(settings);
        detail::secrets_left_blank = false;
        if (written) text = std::move(*written);
    }
    if (!text) return;
    auto written = toml::parse(*text);
    if (!written) return;
    KeyPath path;
    const std::function<void(const toml::Value&, const toml::Value&)> walk = [&](const toml::Value& in,
                                                                                const toml::Value& out) {
        if (const toml::Table* a = in.table(); a && out.table()) {
            const toml::Table& b = *out.table();
            for (const auto& [key, entry] : *a) {
                path.push_back(key);
                if (auto it = b.find(key); it == b.end())
                    log().warn("the setting `{}` is not known to this version and is left out when the "
                               "settings are saved",
                               dotted(path));
                else
                    walk(entry, it->second);
                path.pop_back();
            }
        } else if (const toml::Array* x = in.array(); x && out.array()) {
            const toml::Array& y = *out.array();
            for (std::size_t i = 0; i < x->size() && i < y.size(); ++i) {
                path.push_back(fmt::format("[{}]", i));
                walk((*x)[i], y[i]);
                path.pop_back();
            }
        }
    };
    walk(read, *written);
}

using Test = std::function<bool(const toml::Value&)>;

std::optional<toml::Value> cut(const toml::Value& v, const Test& test) {
    if (test(v)) return v;
    if (const toml::Table* t = v.table()) {
        toml::Table kept;
        for (const auto& [key, entry] : *t) {
            const std::string& k = key;
            auto sub = cut(entry, [&](const toml::Value& c) {
                toml::Table one;
                one.emplace(k, c);
                return test(toml::Value(std::move(one)));
            });
            if (sub) kept.emplace(key, std::move(*sub));
        }
        toml::Value result(std::move(kept));
        if (test(result)) return result;
        return std::nullopt;
    }
    if (const toml::Array* a = v.array()) {
        toml::Array built;
        if (test(toml::Value(toml::Array{}))) {
            for (const auto& e : *a) {
                auto sub = cut(e, [&](const toml::Value& c) { return test(toml::Value(toml::Array{c})); });
                if (sub) built.push_back(std::move(*sub));
            }
        } else {
            const std::size_t n = a->size();
            for (std::size_t i = 0; i < n; ++i) {
                const Test at_i = [&, i](const toml::Value& c) {
                    toml::Array arr(n, toml::Value(toml::Table{}));
                    arr[i] = c;
                    return test(toml::Value(std::move(arr)));
                };
                auto sub = cut((*a)[i], at_i);
                if (sub) {
                    built.push_back(std::move(*sub));
                } else if (at_i(toml::Value(toml::Table{}))) {
                    built.emplace_back(toml::Table{});
                } else {
                    return std::nullopt;
                }
            }
        }
        toml::Value result(std::move(built));
        if (test(result)) return result;
        return std::nullopt;
    }
    return std::nullopt;
}

// A table left out reads as the built-in section does, not as a table whose
// keys are missing (which a section may read otherwise: a playback table
// without its filter and key lock keys): its keys take the built-in values,
// and the tables kept inside it stay as they were read.
void give_left_out_tables_their_defaults(toml::Value& root, const std::vector<toml::LeftOut>& left_out) {
    std::optional<toml::Value> built_in;
    for (const toml::LeftOut& lost : left_out) {
        if (lost.element || lost.path.empty()) continue;
        if (!built_in) {
            const WritingDefaults every_key;
            const auto text = serialize(Settings{});
            if (!text) return;
            auto parsed = toml::parse(*text);
            if (!parsed) return;
            built_in = std::move(*parsed);
        }
        const toml::Value* from = &*built_in;
        toml::Value* to = &root;
        for (const std::string& key : lost.path) {
            const toml::Table* from_table = from->table();
            toml::Table* to_table = to->table();
            if (!from_table || !to_table) break;
            const auto f = from_table->find(key);
            if (f == from_table->end()) {
                from = nullptr;
                break;
            }
            auto t = to_table->find(key);
            if (t == to_table->end()) t = to_table->emplace(key, toml::Value(toml::Table{})).first;
            from = &f->second;
            to = &t->second;
        }
        if (!from || !from->table() || !to->table()) continue;
        for (const auto& [key, value] : *from->table()) to->table()->emplace(key, value);
    }
}

// i18n: "No copy of the file could be kept, so nothing is saved over it until KestrunePlayer starts again."
// i18n: "The settings were written by a newer version of KestrunePlayer: what this version doesn't know is left out when it saves."
// The first fault of a text that does not parse, in the program's words,
// with its line and column.
std::string fault_reason(const toml::Fault& fault, std::string_view text) {
    const std::string message = fault.unclosed() ? std::string(text::translate("a value that is never closed"))
                                                 : parser_fault_words(fault.message, text, fault.where);
    return at_place(message, fault.where);
}

// What a syntax error cost: where the first fault is and which tables went
// ("… at line 12 column 9; left out: [export], [[midi.mappings]] at line 40").
std::string syntax_reason(const toml::Recovered& recovered, std::string_view text) {
    std::string reason = fault_reason(recovered.first, text);
    if (recovered.left_out.empty()) return reason;
    // A file of many damaged tables names the first few.
    constexpr std::size_t NAMED = 10;
    std::string tables;
    for (std::size_t i = 0; i < recovered.left_out.size() && i < NAMED; ++i) {
        const toml::LeftOut& table = recovered.left_out[i];
        if (i > 0) tables += ", ";
        if (table.header.empty())
            tables += text::translate("the lines before the first table");
        else if (table.element)
            tables += text::tr("{table} at line {line}", {{"table", table.header}, {"line", table.line}});
        else
            tables += table.header;
    }
    if (recovered.left_out.size() > NAMED) tables += ", \u2026";
    return reason + "; " + text::tr("left out: {tables}", {{"tables", tables}});
}

constexpr std::string_view NO_COPY_TAIL =
    "No copy of the file could be kept, so nothing is saved over it until KestrunePlayer "
    "starts again.";

}  // namespace

std::string SettingsError::display() const {
    switch (kind_) {
        case Kind::Write: return text::tr("could not write settings: {why}", {{"why", why_}});
        case Kind::Encode: return text::tr("could not encode settings: {why}", {{"why", why_}});
        case Kind::Locked:
            return text::tr(
                "the settings file {why} could not be read when KestrunePlayer started, so it is "
                "not written over",
                {{"why", why_}});
    }
    return why_;
}

std::expected<Settings, ReadError> deserialize_value(const toml::Value& table) {
    return deserialize<Settings>(table, Route::Value);
}

std::expected<Settings, ReadError> deserialize_document(const toml::Value& root) {
    return deserialize<Settings>(root, Route::Document);
}

std::expected<std::string, WriteError> serialize_settings(const Settings& settings) {
    return serialize(settings);
}

std::string short_reason(const ReadError& error) {
    std::string reason = short_reason(error.message);
    if (!error.path.empty()) reason += " " + text::tr("in `{path}`", {{"path", error.dotted_path()}});
    return reason;
}

std::optional<toml::Value> cut_readable(const toml::Value& root) {
    return cut(root, [](const toml::Value& c) { return deserialize_value(c).has_value(); });
}

fs::path keep_broken_copy(const fs::path& path, std::string_view tag) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::string name = path.filename().empty() ? std::string("settings.toml") : path.filename().string();
    const std::string base = fmt::format("{}.{}-{}", name, tag, secs);
    fs::path candidate = path.parent_path() / base;
    std::error_code ec;
    for (unsigned counter = 1; fs::exists(fs::symlink_status(candidate, ec)); ++counter)
        candidate = path.parent_path() / fmt::format("{}-{}", base, counter);
    return candidate;
}

std::string short_reason(std::string_view display_text) {
    std::string_view s = display_text;
    if (const auto cut_at = s.find(", expected"); cut_at != std::string_view::npos)
        s = s.substr(0, cut_at);
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    // At most 200 characters (code points), then an ellipsis.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == 200) return std::string(s.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(s);
}

std::optional<std::string> language_in(const fs::path& path) {
    ReadOutcome in = read_file(path);
    if (in.error) return std::nullopt;
    const std::string text = is_utf8(in.bytes) ? std::move(in.bytes) : lossy_utf8(in.bytes);
    // A syntax error elsewhere leaves the tables around it, as load reads them.
    std::optional<toml::Value> root;
    if (auto parsed = toml::parse(text)) {
        root = std::move(*parsed);
    } else if (auto around = toml::parse_around_errors(text)) {
        root = std::move(around->root);
    }
    if (!root || !root->table()) return std::nullopt;
    const auto ui = root->table()->find("ui");
    if (ui == root->table()->end() || !ui->second.table()) return std::nullopt;
    const auto language = ui->second.table()->find("language");
    if (language == ui->second.table()->end() || !language->second.string()) return std::nullopt;
    return *language->second.string();
}

LoadResult load(const fs::path& path) {
    // Linux has no sharing violations to wait out: one read.
    ReadOutcome in = read_file(path);
    if (in.error == ENOENT) return {Settings{}, std::nullopt};
    if (in.error) {
        const std::string why =
            file_io::refusal_text(std::error_code(in.error, std::generic_category()), MAX_FILE_BYTES);
        const fs::path copy = keep_broken_copy(path, "broken");
        if (copy_new_file(path, copy))
            return {Settings{},
                    text::tr("Could not read the settings ({why}); a copy is kept as {file} and "
                             "defaults are used.",
                             {{"why", why}, {"file", copy.string()}})};
        protect(path);
        return {Settings{},
                text::tr("Could not read the settings ({why}). Defaults are used, and nothing is "
                         "saved over the file until KestrunePlayer starts again.",
                         {{"why", why}})};
    }

    const std::string bytes = std::move(in.bytes);
    std::string text = bytes;
    std::optional<fs::path> text_copy;  // the kept copy of a file that isn't UTF-8
    bool text_copy_failed = false;
    if (!is_utf8(text)) {
        const fs::path copy = keep_broken_copy(path, "broken");
        if (write_kept_copy(bytes, copy))
            text_copy = copy;
        else
            text_copy_failed = true;
        text = lossy_utf8(text);
    }

    auto invalid = [&](const std::string& why) -> LoadResult {
        if (text_copy) {
            // The bytes are already kept in the copy.
            remove_kept_file(path);
            return {Settings{},
                    text::tr("The settings file was invalid ({why}). It was kept as {file} and "
                             "defaults are used.",
                             {{"why", why}, {"file", text_copy->string()}})};
        }
        const fs::path copy = keep_broken_copy(path, "broken");
        if (write_kept_copy(bytes, copy)) {
            remove_kept_file(path);
            return {Settings{},
                    text::tr("The settings file was invalid ({why}). It was kept as {file} and "
                             "defaults are used.",
                             {{"why", why}, {"file", copy.string()}})};
        }
        protect(path);
        return {Settings{},
                text::tr("The settings file was invalid ({why}). Defaults are used, and nothing is "
                         "saved over the file until KestrunePlayer starts again.",
                         {{"why", why}})};
    };

    // A syntax error costs the tables it stands in: the rest is read as from
    // a file whose damage is a value of the wrong type.
    std::optional<std::string> first_error;
    auto parsed = toml::parse(text);
    if (!parsed) {
        auto around = toml::parse_around_errors(text);
        if (!around) return invalid(fault_reason(toml::Fault{parsed.error().message, parsed.error().where}, text));
        const toml::Fault& fault = around->first;
        if (!around->root) return invalid(fault_reason(fault, text));
        first_error = syntax_reason(*around, text);
        log().warn("settings.toml line {}: {}; {} tables left out", fault.where.line,
                   fault.unclosed() ? std::string_view("a value that is never closed") : std::string_view(fault.message),
                   around->left_out.size());
        parsed = std::move(*around->root);
        give_left_out_tables_their_defaults(*parsed, around->left_out);
    }

    Settings result;
    if (auto r = deserialize_value(*parsed)) {
        result = std::move(*r);
        log_left_out(*parsed, result);
    } else {
        if (!first_error) first_error = read_error_words(r.error());
        auto kept = cut_readable(*parsed);
        std::optional<Settings> from_cut;
        if (kept)
            if (auto r2 = deserialize_value(*kept)) from_cut = std::move(*r2);
        if (!from_cut) return invalid(*first_error);
        result = std::move(*from_cut);
        log_left_out(*kept, result);
    }

    std::vector<std::string> messages;
    std::optional<fs::path> kept_copy = text_copy;
    if (first_error) {
        std::optional<fs::path> file = text_copy;
        if (!file) {
            const fs::path copy = keep_broken_copy(path, "broken");
            if (write_kept_copy(bytes, copy)) file = copy;
        }
        if (file) {
            kept_copy = file;
            messages.push_back(text::tr(
                "Some settings could not be read ({why}) and are back to their defaults; the "
                "others were kept. The file as it was is kept as {file}.",
                {{"why", *first_error}, {"file", file->string()}}));
        } else {
            protect(path);
            messages.push_back(
                text::tr("Some settings could not be read ({why}) and are back to their defaults; "
                         "the others were kept.",
                         {{"why", *first_error}}) +
                " " + std::string(text::translate(NO_COPY_TAIL)));
        }
    }
    if (text_copy) {
        messages.push_back(text::tr(
            "The settings file had bytes that aren't text; it was read as well as it could be, "
            "and the file as it was is kept as {file}.",
            {{"file", text_copy->string()}}));
    } else if (text_copy_failed) {
        if (kept_copy) {
            messages.push_back(text::tr(
                "The settings file had bytes that aren't text; it was read as well as it could "
                "be, and the file as it was is kept as {file}.",
                {{"file", kept_copy->string()}}));
        } else {
            protect(path);
            messages.push_back(
                text::tr("The settings file had bytes that aren't text; it was read as well as it "
                         "could be.") +
                " " + std::string(text::translate(NO_COPY_TAIL)));
        }
    } else if (result.version > SETTINGS_VERSION && messages.empty()) {
        const fs::path copy = keep_broken_copy(path, fmt::format("v{}", result.version));
        const std::string_view newer =
            "The settings were written by a newer version of KestrunePlayer: what this version "
            "doesn't know is left out when it saves.";
        if (write_kept_copy(bytes, copy)) {
            messages.push_back(text::tr(
                "The settings were written by a newer version of KestrunePlayer: what this "
                "version doesn't know is left out when it saves. The file as it was is kept as "
                "{file}.",
                {{"file", copy.string()}}));
        } else {
            protect(path);
            messages.push_back(text::tr(newer) + " " + std::string(text::translate(NO_COPY_TAIL)));
        }
    }

    result.version = SETTINGS_VERSION;
    sanitize(result);
    std::optional<std::string> message;
    for (const auto& m : messages) {
        if (message)
            *message += "\n" + m;
        else
            message = m;
    }
    return {std::move(result), std::move(message)};
}

std::optional<Settings> load_defaults(const fs::path& path) {
    ReadOutcome in = read_file(path);
    if (in.error || !is_utf8(in.bytes)) return std::nullopt;
    auto parsed = toml::parse(in.bytes);
    if (!parsed) {
        log().warn("{} can't be read: {}", path.string(), parsed.error().display(in.bytes));
        return std::nullopt;
    }
    auto r = deserialize_document(*parsed);
    if (!r) {
        log().warn("{} can't be read: {}", path.string(), r.error().display_in(in.bytes));
        return std::nullopt;
    }
    sanitize(*r);
    return std::move(*r);
}

std::expected<void, SettingsError> save(const Settings& settings, const fs::path& path) {
    {
        std::lock_guard lock(g_protected_mutex);
        const bool listed = std::any_of(g_protected.begin(), g_protected.end(),
                                        [&](const fs::path& p) { return same_path(p, path); });
        if (listed) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(path, ec)))
                return std::unexpected(SettingsError(SettingsError::Kind::Locked, path.string()));
            std::erase_if(g_protected, [&](const fs::path& p) { return same_path(p, path); });
        }
    }
    auto text = serialize_settings(settings);
    if (!text)
        return std::unexpected(SettingsError(SettingsError::Kind::Encode, text.error().display()));

    // A settings file that is a symbolic link stays one: the file it leads
    // to is replaced.
    auto target = file_io::link_target(path);
    if (!target) return std::unexpected(SettingsError(SettingsError::Kind::Write, target.error().message()));
    // The temporary name is fixed ("settings.toml.tmp"). A save that wrote it
    // whole but could not put it in place leaves it where it is (the next
    // save starts it afresh); a failed write (a full disk) removes it.
    fs::path tmp = *target;
    tmp.replace_extension(".toml.tmp");
    file_io::ReplaceOptions options;
    options.temp_name = tmp.filename().native();
    options.mode = 0600;
    options.keep_written_temp = true;
    if (auto r = file_io::replace_file(*target, *text, options); !r)
        return std::unexpected(SettingsError(SettingsError::Kind::Write, r.error().message()));
    return {};
}

}  // namespace ks_core::settings
