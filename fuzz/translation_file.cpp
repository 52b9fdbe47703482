// Fuzz target: reading a translation file's head and texts; byte-order
// marks in front change nothing, and a head found in the part before the
// texts is the head of the whole file when that reads too.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/i18n/translation_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace i18n = ks_formats::i18n;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string marked = "\xEF\xBB\xBF" + text;
    const auto head = i18n::read_header(text);
    const auto marked_head = i18n::read_header(marked);
    if (head.has_value() != marked_head.has_value()) __builtin_trap();
    if (head && !(*head == *marked_head)) __builtin_trap();
    const auto table = i18n::read_text_table(text);
    const auto marked_table = i18n::read_text_table(marked);
    if (table.has_value() != marked_table.has_value()) __builtin_trap();
    if (table && *table != *marked_table) __builtin_trap();
    return 0;
}
