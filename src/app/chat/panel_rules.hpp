#pragma once
// The chat panel's rules without a window: which step the panel shows (the
// age check, the name step or the chat), the date-of-birth check, the
// private conversations' tabs, the slow-mode choices, and what leaves the
// chat when a share is asked for or stopped, a message is erased, the
// public chat is cleared for everyone or a guest join is tried. The drawing (ui/chat) fills
// requests; these carry them out.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat_side.hpp"
#include "stream/host/host.hpp"

namespace kestruneplayer::chat {

// A panel at least this wide shows the people at its side.
inline constexpr float WIDE_PANEL = 500.0f;
inline constexpr std::size_t NAME_CHARS = 24;
inline constexpr std::size_t MESSAGE_CHARS = 500;

enum class PanelStep : std::uint8_t { Nothing, AgeCheck, NameStep, Chat };

// The step the panel shows this frame: nothing without a chat, the age
// check until the user is known to be an adult, the name step while the
// name dialog is open (a listener without a usable name gets it opened,
// empty, with the current picture), else the chat.
PanelStep panel_step(Chat* chat, const ks_core::settings::RadioSettings& settings);

constexpr bool wide_panel(float width) { return width >= WIDE_PANEL; }

// The count of new entries the Radio button and the Radio menu's chat item
// show: while a chat is open, has any and the panel is hidden.
std::optional<std::uint64_t> hidden_unread(const ChatSide& side, bool panel_shown);

// --- The age check --------------------------------------------------------

struct LocalDate {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};
// Today in the computer's local time.
LocalDate local_today();

constexpr bool leap_year(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The outcome of a date of birth on `today` (adult or minor), or the
// English failure: "Enter your full date of birth.", "That date doesn't
// exist." or "That date is in the future.".
std::expected<ks_core::settings::ChatAge, std::string> judge_birth_date(const BirthForm& form,
                                                                         LocalDate today);
// The years offered: the current one down to 1900 (only 1900 before 1901).
std::vector<std::uint32_t> birth_years(int current_year);

// Judges the form after "Continue": a judged date sets `chat_age` (and the
// settings-changed mark) and empties the form; a failure stays in the form.
// True when the age was set.
bool confirm_age(BirthForm& form, LocalDate today, ks_core::settings::RadioSettings& settings,
                 bool& settings_changed);

// --- Slow mode ------------------------------------------------------------

inline constexpr std::array<std::uint32_t, 5> SLOW_CHOICES{0, 5, 10, 30, 60};
// "off" (translated) for 0, else "{n} s".
std::string slow_label(std::uint32_t seconds);

// --- The conversation tabs ------------------------------------------------

struct PrivateTab {
    std::uint64_t id = 0;
    std::string label;
    bool operator==(const PrivateTab&) const = default;
};
// The private conversations' tabs: one per partner of the log's private
// entries (notes left out), in the order of their first entry and named as
// that entry names them, skipping closed ones unless shown; then the shown
// private conversation when it has none yet and its person is here.
std::vector<PrivateTab> private_tabs(const Chat& chat);
// A tab's close button: its conversation is closed and read; the view goes
// back to everyone when it was shown.
void close_tab(Chat& chat, std::uint64_t id);

// --- What leaves the chat -------------------------------------------------

// The ways out of the chat: the running stream host's, and the listener's
// and guest link's chat senders. An empty function: that way is absent.
struct ChatSenders {
    std::function<void(std::string text)> host_say;
    std::function<void(std::uint64_t to, std::string iv, std::string data)> host_private;
    std::function<void(ks_stream::host::HostCommand command)> host_command;
    std::function<void(std::string text)> listener;
    std::function<void(std::string text)> guest;

    // The chat sender a listener's chat uses (the guest link's for a guest).
    const std::function<void(std::string)>& chat_sender(const Chat& chat) const {
        return chat.guest ? guest : listener;
    }
};
ChatSenders chat_senders(ChatPorts& ports);

// A listener's "Download" for a share: asked once, then sent through the
// chat's sender (dropped without one).
void request_download(Chat& chat, const ChatSenders& senders, std::uint32_t id);
// The host's "Stop sharing": the first shared path with that id goes.
void stop_sharing(ChatPorts& ports, std::uint32_t id);
// "Erase" of a message: the host's command while it runs, then the local log.
void erase_message(Chat& chat, const ChatSenders& senders, std::uint64_t id);

// "Clear the chat for everyone": the host's command while it runs, and the
// shown chat's public log.
void clear_for_everyone(ChatPorts& ports, const ChatSenders& senders);

// The guest join box's submit: the typed text is taken out and tried; a
// refusal gives the text back and returns its sentence.
std::optional<std::string> submit_guest_code(ChatPorts& ports, std::string& code);
// The share dialog's answer: the last path chosen is shared in the
// conversation on screen; none does nothing.
void share_file_chosen(ChatPorts& ports, std::span<const std::filesystem::path> paths);

// "Leave {name}'s chat": the guest link goes (its end waits for its thread,
// so it ends on a task).
void leave_guest_chat(ChatPorts& ports);
// The name of the station a guest link joined; empty until it said.
std::string guest_station_name(const ChatSide& side);

}  // namespace kestruneplayer::chat
