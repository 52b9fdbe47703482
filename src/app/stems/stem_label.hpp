#pragma once
// What a stem is called on screen: the known stems by their translated
// names, any other name with its first letter in capitals.

#include <string>
#include <string_view>

namespace kestruneplayer::stems {

std::string stem_label(std::string_view name);

}  // namespace kestruneplayer::stems
