#pragma once
// "Who are you in the chat?": the name and the picture under which the
// chat knows this user. The joining form must be completed ("Enter the
// chat"); the editing form has "Save" and "Cancel" and Escape cancels. The
// dialog only reports the decision; the panel stores it.

#include <cstdint>
#include <string>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

enum class IdentityOutcome : std::uint8_t { Cancelled = 0, Confirmed = 1, Open = 2 };

struct IdentityEdit {
    std::string name;
    std::uint8_t picture = 0;
    bool name_required = false;  // a listener's or guest's: an empty name is refused
    bool joining = false;
    IdentityOutcome outcome = IdentityOutcome::Open;  // set Open before each frame
};

// `station_pictures`: how many the station's picture list holds.
void identity_dialog(ks_platform::gui::Ui& ui, IdentityEdit& edit, std::size_t station_pictures);

// What the panel keeps of a confirmed edit: the cleaned name (at most 24
// characters), or none while the dialog stays open (still open, or an empty
// name where one is required) or was cancelled.
enum class IdentityStep : std::uint8_t { KeepOpen, Close, Store };
IdentityStep identity_step(const IdentityEdit& edit, std::string& cleaned_name);

}  // namespace kestruneplayer::ui::chat
