#pragma once
// The names under which an enumeration's values are stored, in the order of
// the values (the value's number is its index). Each stored enumeration
// specialises EnumKeys next to its declaration.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ks_core::settings {

template <typename E>
struct EnumKeys;  // static constexpr std::array<std::string_view, N> keys;

// Names an earlier version stored, read as the value of the given index and
// never written. Most enumerations have none.
struct OlderKey {
    std::string_view name;
    std::size_t value;
};
template <typename E>
struct EnumOlderKeys {
    static constexpr std::array<OlderKey, 0> keys{};
};

// The stored name of `value`.
template <typename E>
constexpr std::string_view key_of(E value) {
    return EnumKeys<E>::keys[static_cast<std::size_t>(value)];
}

// The value stored under `name`, compared byte for byte; none when unknown.
template <typename E>
constexpr std::optional<E> from_key(std::string_view name) {
    const auto& keys = EnumKeys<E>::keys;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace ks_core::settings

// Declares the key table of enumeration E (inside namespace ks_core::settings).
#define KS_SETTINGS_ENUM_KEYS(E, ...)                                                \
    template <>                                                                      \
    struct EnumKeys<E> {                                                             \
        static constexpr auto keys = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

// Declares the older names of enumeration E (inside namespace ks_core::settings).
#define KS_SETTINGS_ENUM_OLDER_KEYS(E, ...)                                     \
    template <>                                                                 \
    struct EnumOlderKeys<E> {                                                   \
        static constexpr auto keys = std::to_array<OlderKey>({__VA_ARGS__});    \
    }
