// Fuzz target: Traktor mapping files. The first byte picks the layer fed:
// the whole XML document, the decoded chunk tree, a control name, or the
// document inside elements nested as deep as the next two bytes say (up to
// a million, as deep as a hostile file of a few megabytes goes). Every read
// ends in devices or an error text, and every device's mappings name
// controls the name reader accepts or refuses without a crash.
// KS_FUZZ_LINK: ks_control ks_core

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "control/tsi/tsi.hpp"

namespace tsi = ks_control::tsi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    std::expected<std::vector<tsi::TsiDevice>, std::string> got;
    switch (data[0] % 4) {
        case 0:
            got = tsi::import_tsi(text);
            break;
        case 1:
            got = tsi::read_mapping_data(rest);
            break;
        case 2:
            (void)tsi::parse_control_name(text);
            return 0;
        default: {
            if (rest.size() < 2) return 0;
            const std::size_t depth = (std::size_t{rest[0]} << 8 | rest[1]) * 16;
            std::string nested = "<NIXML>";
            nested.reserve(7 * depth + rest.size() + 16);
            for (std::size_t i = 0; i < depth; ++i) nested += "<a>";
            nested += text.substr(2);
            for (std::size_t i = 0; i < depth; ++i) nested += "</a>";
            nested += "</NIXML>";
            got = tsi::import_tsi(nested);
            break;
        }
    }
    if (!got) {
        if (got.error().empty()) __builtin_trap();
        return 0;
    }
    for (const auto& device : *got)
        for (const auto& m : device.mappings) (void)tsi::parse_control_name(m.control);
    return 0;
}
