// Fuzz target: reading a theme file's text; what reads must write a text
// that reads back to the same theme and writes the same text again.
// KS_FUZZ_LINK: ks_gui ks_library ks_core
// KS_FUZZ_SOURCES: app/ui/theme/theme_file.cpp app/ui/theme/palette.cpp

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ui/theme/theme_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace theme = kestruneplayer::ui::theme;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto doc = ks_core::settings::toml::parse(text);
    if (!doc) return 0;
    const auto read = theme::parse_theme_file(*doc);
    if (!read) {
        (void)read.error().display_in(text);
        return 0;
    }
    const std::string written = theme::theme_file_text(*read);
    const auto again_doc = ks_core::settings::toml::parse(written);
    if (!again_doc) __builtin_trap();
    const auto again = theme::parse_theme_file(*again_doc);
    if (!again || again->name != read->name || !(again->palette == read->palette)) __builtin_trap();
    if (theme::theme_file_text(*again) != written) __builtin_trap();
    (void)theme::theme_file_name(read->name);
    return 0;
}
