#pragma once
// The order of the people in the chat roster.

#include <cstdint>

#include "core/sort_orders.hpp"

namespace kestruneplayer::chat {

// The chat id of the station's bot.
inline constexpr std::uint64_t BOT_CHAT_ID = 0x7FFFFFFE;

// 0 for the person with id 0, 1 for the bot, 2 for the person whose id is
// `given`, 3 for everyone else.
constexpr std::uint32_t roster_class(std::uint64_t id, std::uint64_t given) {
    if (id == 0) return 0;
    if (id == BOT_CHAT_ID) return 1;
    return id == given ? 2 : 3;
}

// By class, then by nick without regard to case. `Person` has a 64-bit `id`
// and a text `nick`.
template <class Person>
bool cmp_roster_lt(std::uint64_t given, const Person& a, const Person& b) {
    const std::uint32_t ca = roster_class(a.id, given);
    const std::uint32_t cb = roster_class(b.id, given);
    if (ca != cb) return ca < cb;
    return ks_core::cmp_lowercase_lt(a.nick, b.nick);
}

}  // namespace kestruneplayer::chat
