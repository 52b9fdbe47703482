#pragma once
// Texts with a count: the English singular or plural text chosen for n,
// looked up in the active language and filled ({n} and the other values).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace kestruneplayer::playback {

// The form the active language takes for n (English: the singular only for
// 1), filled with n first.
std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural,
                       std::initializer_list<ks_core::text::FillArg> more = {});

}  // namespace kestruneplayer::playback
