#pragma once
// The station's shared files, a row each: the name, the size and at the
// right what can be done — "Stop sharing" on the host's side; "Download",
// "Asked…" or the download's progress on a listener's.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "app/chat/chat.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

struct ShareTransfers {
    const std::map<std::uint32_t, kestruneplayer::chat::Download>* downloads = nullptr;
    const std::set<std::uint32_t>* asked = nullptr;
    // Downloaded here, with the name each was saved under.
    const std::map<std::uint32_t, std::string>* fetched = nullptr;
};

struct ShareRequests {
    std::optional<std::uint32_t> stop_sharing;
    std::optional<std::uint32_t> download;
};

// `transfers`: none when there is no chat state.
void shares_list(ks_platform::gui::Ui& ui, std::span<const ks_stream::chat::Share> shares, bool listener,
                 std::optional<ShareTransfers> transfers, ShareRequests& requests);

}  // namespace kestruneplayer::ui::chat
