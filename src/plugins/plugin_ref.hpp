#pragma once
// What can sit in an effect slot, named by one small value: a VST3 plugin
// (with the class chosen inside it), a VST2 plugin, or one of the program's
// own devices, which are offered exactly like plugins.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks_plugins {

// In the settings: "vst3", "vst2", "native".
enum class PluginFormat : uint8_t { Vst3 = 0, Vst2 = 1, Native = 2 };

std::string_view format_text(PluginFormat format) noexcept;

using ClassId = std::array<uint8_t, 16>;

struct PluginRef {
    std::filesystem::path path;       // the file or bundle; for Native the device id
    std::optional<ClassId> class_id;  // VST3 only; none = the first suitable class
    PluginFormat format = PluginFormat::Vst2;
};

// One audio class of a plugin file.
struct PluginClass {
    std::string name;
    std::string vendor;
    std::string categories;  // sub-categories joined by '|'; VST2: "Fx" or "Instrument"
    ClassId class_id{};      // all zero for VST2
};

// The four own devices, in their fixed order, with their display names.
std::vector<std::pair<PluginRef, std::string>> own_devices();

// Vst3 for a last path component whose extension is "vst3" in any case,
// Native for exactly one of the own-device ids, Vst2 otherwise.
PluginFormat guess_format(const std::filesystem::path& path);

// 32 upper-case hexadecimal digits, byte 0 first; none without a class.
std::optional<std::string> class_id_hex(const PluginRef& ref);
std::string class_id_text(const ClassId& id);
// The inverse: exactly 32 hexadecimal digits of either case, else none.
std::optional<ClassId> class_id_from_hex(std::string_view text);

namespace vst3 {
// The first element of the categories is "Instrument", ignoring ASCII case.
bool is_instrument_category(const PluginClass& cls);
}  // namespace vst3

}  // namespace ks_plugins
