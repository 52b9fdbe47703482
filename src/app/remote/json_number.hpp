#pragma once
// Numbers in the phone remote's JSON commands.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestruneplayer {

// The member `key` of a JSON object as a 64-bit float when it is a number
// (unsigned, signed or floating); none for a missing key, a member of
// another kind, or a value that is not an object.
std::optional<double> json_object_get(const nlohmann::json& value, std::string_view key);

}  // namespace kestruneplayer
