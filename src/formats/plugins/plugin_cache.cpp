/*
 * Turns plug-in descriptions and the scan cache into JSON and back. Reading goes through the field
 * tables, while writing calls the Writer by hand, so a key changed in a table must change in its
 * write function too. Both forms share CLASS_FIELDS and write_class for a class. The Codec
 * specialisations at the end let lists of Class and Entry nest inside the outer records. Loading
 * and saving wrap read_plugin_cache and plugin_cache_text around the file plugins.json.
 */
#include "formats/plugins/plugin_cache.hpp"

#include <algorithm>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_formats::plugins {

namespace {

using ks_core::json::Codec;
using ks_core::json::Error;
using ks_core::json::Field;
using ks_core::json::field;
using ks_core::json::RecordShape;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

// plugins.json holds one entry per plug-in file; a few thousand entries
// stay far below this.
constexpr std::size_t MAX_CACHE_BYTES = 64u << 20;

constexpr Field<Class> CLASS_FIELDS[] = {
    field<Class, &Class::name>("name", true),
    field<Class, &Class::vendor>("vendor", true),
    field<Class, &Class::cid>("cid", false),
    field<Class, &Class::categories>("categories", false),
};

constexpr Field<Described> DESCRIBED_FIELDS[] = {
    field<Described, &Described::classes>("classes", false),
    field<Described, &Described::error>("error", false),
};

// Reads the path as a string and builds it from those bytes, the reverse of the native() text that
// plugin_cache_text writes. A value the string codec refuses leaves `out.path` as it was.
Status read_path(const Value& v, Entry& out) {
    std::string text;
    if (auto r = Codec<std::string>::read(v, text); !r) return r;
    out.path = std::filesystem::path(std::move(text));
    return {};
}

constexpr Field<Entry> ENTRY_FIELDS[] = {
    Field<Entry>{"path", true, &read_path},
    field<Entry, &Entry::modified>("modified", true),
    field<Entry, &Entry::classes>("classes", true),
    field<Entry, &Entry::error>("error", false),
};

// The outer record of plugins.json, needed only so that read_document can reach the list under its
// key; read_plugin_cache moves the list out of it.
struct Saved {
    std::vector<Entry> plugins;
};

constexpr Field<Saved> SAVED_FIELDS[] = {
    field<Saved, &Saved::plugins>("plugins", true),
};

void write_class(Writer& w, const Class& c) {
    w.begin_object();
    w.key("name");
    w.string(c.name);
    w.key("vendor");
    w.string(c.vendor);
    w.key("cid");
    w.string(c.cid);
    w.key("categories");
    w.string(c.categories);
    w.end_object();
}

// No text becomes null rather than an empty string, so an error that is present but empty stays
// distinct from none.
void write_optional_text(Writer& w, const std::optional<std::string>& s) {
    if (s)
        w.string(*s);
    else
        w.null();
}

}  // namespace

// Both keys are written in every case. A file that was listed but holds nothing gives
// "classes":[], while a failed listing gives "classes":null, and entry_from_description treats the
// two differently.
std::string write_description(const Described& d) {
    Writer w(Writer::Layout::Compact);
    w.begin_object();
    w.key("classes");
    if (d.classes) {
        w.begin_array();
        for (const Class& c : *d.classes) write_class(w, c);
        w.end_array();
    } else {
        w.null();
    }
    w.key("error");
    write_optional_text(w, d.error);
    w.end_object();
    return w.take();
}

std::expected<Described, Error> read_description(std::string_view output) {
    // ASCII white space only: the JSON text itself allows no other.
    const auto first = output.find_first_not_of(" \t\r\n");
    // For the output " {}\n" the first kept index is 1 and the last is 2, so the length is 2 - 1 +
    // 1 = 2. Output of white space alone has no first index, and substr would throw on npos, hence
    // the separate empty view.
    const std::string_view trimmed =
        first == std::string_view::npos
            ? std::string_view{}
            : output.substr(first, output.find_last_not_of(" \t\r\n") - first + 1);
    return ks_core::json::read_document(trimmed, RecordShape{"struct Described", false},
                                        DESCRIBED_FIELDS);
}

std::string plugin_cache_text(std::span<const Entry> entries,
                              std::vector<std::filesystem::path>* skipped) {
    // Sorting pointers leaves the caller's entries in their own order and copies none of them.
    std::vector<const Entry*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& e : entries) {
        if (!ks_core::valid_utf8(e.path.native())) {
            if (skipped) skipped->push_back(e.path);
            continue;
        }
        sorted.push_back(&e);
    }
    // Paths compare by component, so "/a/b" comes before "/a-b", unlike plain string order.
    // Entries with equal paths keep the caller's order, which matters because PluginCatalog::load
    // lets the later one win.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry* a, const Entry* b) { return a->path < b->path; });
    Writer w;
    w.begin_object();
    w.key("plugins");
    w.begin_array();
    for (const Entry* e : sorted) {
        w.begin_object();
        w.key("path");
        w.string(e->path.native());
        w.key("modified");
        w.unsigned_number(e->modified);
        w.key("classes");
        w.begin_array();
        for (const Class& c : e->classes) write_class(w, c);
        w.end_array();
        w.key("error");
        write_optional_text(w, e->error);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// The document is the object {"plugins": [...]}, or the same record in its
// array form, [[...]], which holds the list as its one element; the entries
// and their classes are objects only.
std::expected<std::vector<Entry>, Error> read_plugin_cache(std::string_view text) {
    auto saved = ks_core::json::read_document(text, RecordShape{"struct Saved", true}, SAVED_FIELDS);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::move(saved->plugins);
}

std::filesystem::path plugin_cache_path(const std::filesystem::path& data_dir) {
    return data_dir / "plugins.json";
}

std::vector<Entry> load_plugin_cache(const std::filesystem::path& data_dir) {
    auto bytes = ks_core::file_io::read_regular_file(plugin_cache_path(data_dir), MAX_CACHE_BYTES);
    if (!bytes) return {};
    auto entries = read_plugin_cache(*bytes);
    if (!entries) return {};
    return std::move(*entries);
}

std::vector<std::filesystem::path> save_plugin_cache(const std::filesystem::path& data_dir,
                                                     std::span<const Entry> entries) {
    // Filled while the text is built, before the write, so the caller gets the left-out paths
    // whether or not the write succeeds.
    std::vector<std::filesystem::path> skipped;
    const std::string text = plugin_cache_text(entries, &skipped);
    ks_core::file_io::ReplaceOptions options;
    options.temp_name = "plugins.json.tmp";
    (void)ks_core::file_io::replace_file(plugin_cache_path(data_dir), text, options);
    return skipped;
}

}  // namespace ks_formats::plugins

namespace ks_core::json {

// The record is read into a local and moved out only on success, so a failed read never leaves
// `out` half filled. The Entry codec below keeps the same rule.
Status Codec<ks_formats::plugins::Class>::read(const Value& v, ks_formats::plugins::Class& out) {
    ks_formats::plugins::Class c;
    auto r =
        read_record(v, RecordShape{"struct Class", false}, ks_formats::plugins::CLASS_FIELDS, c);
    if (r) out = std::move(c);
    return r;
}

Status Codec<ks_formats::plugins::Entry>::read(const Value& v, ks_formats::plugins::Entry& out) {
    ks_formats::plugins::Entry e;
    auto r =
        read_record(v, RecordShape{"struct Entry", false}, ks_formats::plugins::ENTRY_FIELDS, e);
    if (r) out = std::move(e);
    return r;
}

}  // namespace ks_core::json
