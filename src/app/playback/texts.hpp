#pragma once
// Texts with a count: the English singular or plural text chosen for n,
// looked up in the active language and filled ({n} and the other values).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace kestruneplayer::playback {

// English chooses the singular only for 1. The lookup of a pair under the
// active language's own plural rule takes this one's place once
// translations of pairs exist.
std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural,
                       std::initializer_list<ks_core::text::FillArg> more = {});

}  // namespace kestruneplayer::playback
