#pragma once
// The chat's people list: one row a person (picture, name, role tag and a
// microphone badge), then the hints; a click writes to someone privately,
// and on the host's side a right-click opens the person's menu (on the
// air, take the voice back, mute, remove). Drawing only fills requests; the
// roster panel carries them out.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "app/ui/chat/chat_rules.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

inline constexpr std::size_t GUEST_SLOT_COUNT = 4;

struct RosterInput {
    std::span<const Person> people;  // in roster order
    std::uint64_t my_id = 0;
    bool listener = false;
    const std::set<std::uint64_t>* muted = nullptr;
    std::span<const GuestSlotState> guest_slots;
    bool strip_free = false;
};

struct RosterRequests {
    std::optional<std::uint64_t> write_to;
    std::optional<Person> put_on_air;
    std::optional<std::uint64_t> take_back;
    std::optional<std::pair<std::uint64_t, bool>> mute;  // id, true = mute
    std::optional<std::uint64_t> remove;
};

void people_list(ks_platform::gui::Ui& ui, const RosterInput& input, RosterRequests& requests);

// The body of one person's menu (inside its popup).
void person_menu(const Person& person, bool in_slot, bool strip_free,
                 const std::set<std::uint64_t>& muted, RosterRequests& requests);

// "WHO'S HERE" with the head count at the right.
void roster_header(ks_platform::gui::Ui& ui, std::size_t count);

}  // namespace kestruneplayer::ui::chat
