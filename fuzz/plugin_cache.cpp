// Fuzz target: plugins.json and the describing process's output. What reads
// is written (sorted by path), read back to the same entries and written to
// the same text; a description reads back from its own line.
// KS_FUZZ_LINK: ks_formats

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/plugins/plugin_catalog.hpp"

namespace fx = ks_formats::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto entries = fx::read_plugin_cache(text)) {
        std::vector<std::filesystem::path> skipped;
        const std::string written = fx::plugin_cache_text(*entries, &skipped);
        if (!skipped.empty()) __builtin_trap();  // paths read from JSON are UTF-8
        auto back = fx::read_plugin_cache(written);
        if (!back || fx::plugin_cache_text(*back) != written) __builtin_trap();
        std::stable_sort(entries->begin(), entries->end(),
                         [](const fx::Entry& a, const fx::Entry& b) { return a.path < b.path; });
        if (*back != *entries) __builtin_trap();
    }

    if (auto d = fx::read_description(text)) {
        auto back = fx::read_description(fx::write_description(*d));
        if (!back || *back != *d) __builtin_trap();
    }
    const fx::Entry e = fx::entry_from_description("/p.so", 1, text, size % 2);
    if (e.classes.empty() == false && e.error) __builtin_trap();
    return 0;
}
