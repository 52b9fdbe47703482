// libFuzzer target: any bytes as settings.toml or defaults.toml.
//
// Checks that parsing (of any bytes, UTF-8 or not), the reading around
// syntax errors, both reading routes and the cut of a damaged table never
// crash, and that whatever reads writes back to a text that reads to the
// same settings and writes the same text again. The look at a text's depth
// before parsing never counts a parsed document deeper than its tree is (it
// would refuse a document it should read).
// The seeds in fuzz/seeds/settings hold every section of the file. The TOML
// parser is the system's compiled toml++, as in the program: compiled from its
// headers here, its debug assertions and unreachable-code markers would stop
// on text that the library itself reports as an error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/toml/toml_depth.hpp"
#include "core/settings/toml/toml_recover.hpp"
#include "run_folder.hpp"

namespace ks = ks_core::settings;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Secrets seal under a throw-away key, never the user's.
    static const ks_fuzz::RunFolder dir("ks-settings-fuzz-");
    ks::secret::set_key_file(dir.path() / "secret.key");
    return 0;
}

// How deep the tree goes below `v` (the root counts 0).
static std::size_t depth_below(const ks::toml::Value& v) {
    std::size_t deepest = 0;
    if (const auto* t = v.table())
        for (const auto& [k, child] : *t) deepest = std::max(deepest, 1 + depth_below(child));
    if (const auto* a = v.array())
        for (const auto& child : *a) deepest = std::max(deepest, 1 + depth_below(child));
    return deepest;
}

static void check_round_trip(const ks::Settings& s) {
    auto text = ks::serialize_settings(s);
    if (!text) std::abort();
    auto parsed = ks::toml::parse(*text);
    if (!parsed) std::abort();
    auto back = ks::deserialize_value(*parsed);
    if (!back) std::abort();
    auto again = ks::serialize_settings(*back);
    if (!again || *again != *text) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!ks::is_utf8(text)) {
        // Bytes that are not UTF-8 never reach the TOML parser: its own error.
        auto raw = ks::toml::parse(text);
        if (raw) std::abort();
        (void)raw.error().display(text);
        text = ks::lossy_utf8(text);  // as the loader reads such a file
    }
    auto parsed = ks::toml::parse(text);
    if (parsed) {
        if (ks::toml::first_too_deep(text, depth_below(*parsed))) std::abort();
    } else {
        // What the loader reads of a file with syntax errors: the tables the
        // parser stops in are left out (each try parses the text again).
        if (size > 4096) return 0;
        auto around = ks::toml::parse_around_errors(text);
        if (!around) std::abort();  // a text that does not parse has a fault
        if (around->first.where.line > static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1)
            std::abort();  // the fault named is a line of the text
        if (!around->root) return 0;
        parsed = std::move(*around->root);
    }
    auto doc = ks::deserialize_document(*parsed);
    if (doc) check_round_trip(*doc);
    else (void)doc.error().display_in(text);
    auto value = ks::deserialize_value(*parsed);
    if (value) {
        check_round_trip(*value);
    } else {
        (void)value.error().display();
        if (size <= 2048) {
            auto kept = ks::cut_readable(*parsed);
            if (kept && !ks::deserialize_value(*kept)) std::abort();
        }
    }
    return 0;
}
