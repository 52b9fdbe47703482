/*
 * Compares texts by lower-casing both sides anew on each call; the pair and file stem orders both
 * end in cmp_lowercase_lt.
 */
#include "core/sort_orders.hpp"

#include "core/path_text.hpp"
#include "core/text_case.hpp"

namespace ks_core {

bool cmp_lowercase_lt(std::string_view a, std::string_view b) {
    // std::string compares its bytes as unsigned values.
    return ks_core::lower_case(a) < ks_core::lower_case(b);
}

bool cmp_lowercase_pair_lt(const TextKeys& a, const TextKeys& b) {
    const std::string a_first = ks_core::lower_case(a.first);
    const std::string b_first = ks_core::lower_case(b.first);
    // The second keys count only on a tie: ("a", "z") comes before ("B", "a").
    if (a_first != b_first) return a_first < b_first;
    return cmp_lowercase_lt(a.second, b.second);
}

bool cmp_file_stem_lt(const std::filesystem::path& a, const std::filesystem::path& b) {
    return cmp_lowercase_lt(path_file_stem_text(a), path_file_stem_text(b));
}

}  // namespace ks_core
