/*
 * Turns formats and class ids into text, reads class ids back, and classifies paths and categories
 * by their text alone, without touching the file system. One table of own devices feeds both the
 * offered list and the format guess, so the two agree. Case is folded for ASCII letters only,
 * whatever the locale.
 */
#include "plugins/plugin_ref.hpp"

#include <fmt/core.h>

namespace ks_plugins {

namespace {
// guess_format compares these ids byte for byte, so a reference holding an id that is no longer
// listed is guessed as Vst2.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> OWN_DEVICES = {{
    {"kestrune:distortion", "KestruneDistortion"},
    {"kestrune:gate", "KestruneGate"},
    {"kestrune:repeat", "KestruneRepeat"},
    {"kestrune:voice", "KestruneVoice"},
}};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The -1 for a character that is no digit is what class_id_from_hex tests to refuse a text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string_view format_text(PluginFormat format) noexcept {
    switch (format) {
        case PluginFormat::Vst3:
            return "vst3";
        case PluginFormat::Vst2:
            return "vst2";
        case PluginFormat::Native:
            return "native";
    }
    // Reached only by a value outside the enumerators.
    return "vst2";
}

std::vector<std::pair<PluginRef, std::string>> own_devices() {
    std::vector<std::pair<PluginRef, std::string>> out;
    for (const auto& [id, name] : OWN_DEVICES)
        out.emplace_back(
            PluginRef{std::filesystem::path(std::string(id)), std::nullopt, PluginFormat::Native},
            std::string(name));
    return out;
}

// For "/a/Foo.VST3/" the slash is dropped, the last component is "Foo.VST3" with its dot at 3, and
// 8 - 3 - 1 = 4 characters follow, so it is Vst3. A bare ".vst3" has its dot at 0, which counts as
// a name without an extension, and gives Vst2.
PluginFormat guess_format(const std::filesystem::path& path) {
    const std::string text = path.native();
    for (const auto& [id, name] : OWN_DEVICES)
        if (text == id) return PluginFormat::Native;
    // The last component: the text after the last '/', trailing slashes dropped.
    std::string_view rest = text;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == "..") return PluginFormat::Vst2;
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || last.size() - dot - 1 != 4)
        return PluginFormat::Vst2;
    return equal_ignoring_case(last.substr(dot + 1), "vst3") ? PluginFormat::Vst3
                                                             : PluginFormat::Vst2;
}

std::string class_id_text(const ClassId& id) {
    std::string out;
    out.reserve(32);
    // The fixed width keeps leading zeros: byte 10 gives "0A", so the text has the 32 digits
    // class_id_from_hex demands.
    for (uint8_t b : id) out += fmt::format("{:02X}", b);
    return out;
}

std::optional<std::string> class_id_hex(const PluginRef& ref) {
    if (!ref.class_id) return std::nullopt;
    return class_id_text(*ref.class_id);
}

std::optional<ClassId> class_id_from_hex(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    ClassId id{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "7F" gives 7 * 16 + 15 = 127.
        id[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return id;
}

namespace vst3 {
// "Instrument|Synth" is cut to "Instrument" and matches; "Fx|Instrument" is cut to "Fx" and does
// not.
bool is_instrument_category(const PluginClass& cls) {
    std::string_view cats = cls.categories;
    const auto bar = cats.find('|');
    if (bar != std::string_view::npos) cats = cats.substr(0, bar);
    return equal_ignoring_case(cats, "Instrument");
}
}  // namespace vst3

}  // namespace ks_plugins
