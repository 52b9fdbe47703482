#include "app/playback/texts.hpp"

#include <vector>

namespace kestruneplayer::playback {

std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural,
                       std::initializer_list<ks_core::text::FillArg> more) {
    const std::string_view text = ks_core::text::translate(n == 1 ? singular : plural);
    std::vector<ks_core::text::FillArg> args;
    args.reserve(more.size() + 1);
    args.emplace_back("n", n);
    args.insert(args.end(), more.begin(), more.end());
    return ks_core::text::fill(text, args);
}

}  // namespace kestruneplayer::playback
