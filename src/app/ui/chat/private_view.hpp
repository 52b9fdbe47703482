#pragma once
// The two rows above a private conversation: its state (end-to-end
// encrypted, the partner gone, or the partner unable to get private
// messages) with the shared fingerprint and "Erase for both…", and the key
// check that lets both people compare their keys another way — with a
// warning when the partner's key is not the one first seen under them.

#include <string>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

struct PrivateRowsInput {
    bool partner_present = false;
    std::string nick;
    std::string shared_fingerprint;   // empty when it can't be made
    std::string own_fingerprint;      // empty without a key pair
    std::string partner_fingerprint;  // empty without a usable key
    // The fingerprint first seen under this person when their key has
    // changed since; empty otherwise.
    std::string first_fingerprint;
};

void private_header(ks_platform::gui::Ui& ui, bool partner_present, const std::string& nick,
                    const std::string& shared_fingerprint, bool& erase_requested);
void private_actions(ks_platform::gui::Ui& ui, const std::string& nick, bool& erase_requested,
                     const std::string& shared_fingerprint);
void erase_private_confirm(const std::string& nick, bool& erase_requested);
void key_check_row(ks_platform::gui::Ui& ui, const std::string& own_fingerprint, const std::string& nick,
                   const std::string& partner_fingerprint);
void key_label(ks_platform::gui::Ui& ui, const std::string& text);

// The header, then (with all three fingerprints) the key check row and its
// hint, and the warning of a changed key.
void private_rows(ks_platform::gui::Ui& ui, const PrivateRowsInput& input, bool& erase_requested);

}  // namespace kestruneplayer::ui::chat
