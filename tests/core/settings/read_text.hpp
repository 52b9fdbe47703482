#pragma once
// Reads settings text the way a test needs it: parsed, then read on the
// chosen route (the user's file as a value tree, or defaults.toml as a document).

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks_test {

inline std::expected<ks_core::settings::Settings, ks_core::settings::ReadError> read_settings(
    ks_core::settings::Route route, const std::string& text) {
    namespace ks = ks_core::settings;
    auto parsed = ks::toml::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) return std::unexpected(ks::ReadError{"parse", {}, {}});
    return route == ks::Route::Value ? ks::deserialize_value(*parsed) : ks::deserialize_document(*parsed);
}

// The route's name in a test's trace.
inline const char* route_name(ks_core::settings::Route r) {
    return r == ks_core::settings::Route::Value ? "value" : "document";
}

}  // namespace ks_test
