/*
 * Looks up one JSON member as a double, giving nullopt on a mismatch instead of throwing.
 */
#include "app/remote/json_number.hpp"

#include <nlohmann/json.hpp>

namespace kestruneplayer {

std::optional<double> json_object_get(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    // Integers beyond 2^53 may be rounded.
    return it->get<double>();
}

}  // namespace kestruneplayer
