#pragma once
// The application's chats and what the chat logic reaches of the rest of
// the program: the two chat places (the shown chat and the parked one), the
// guest link of a chat joined without the station's sound, the station's
// pictures, the bot's state, and the ports through which the logic reads the
// radio and the settings and sends what leaves.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/chat/chat_files.hpp"
#include "app/chatbot/bot.hpp"
#include "app/ports/tasks.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "stream/listener/listener.hpp"
#include "stream/radio/radio.hpp"

namespace kestruneplayer::radio {
struct RadioSide;
}

namespace kestruneplayer::chat {

// The station's own pictures, as last read from the avatars folder.
struct StationPictures {
    std::vector<AvatarFile> listing;
    std::vector<std::string> encoded;  // Base64, each at most 12,000 characters
    std::vector<pictures::PictureHandle> shown;  // fitted into 96 × 96
    std::optional<std::chrono::steady_clock::time_point> last_scan;
    bool changed = false;
    bool scanning = false;  // a scan runs in the background
};

// A chat joined as a guest: the station and the listener that carries the
// chat alone.
struct GuestLink {
    std::string code;
    std::string server;
    std::optional<ks_stream::listener::Listener> listener;
};

// The chat panel's age check: the date is forgotten once it has been
// judged; a failure stays until a choice changes.
struct BirthForm {
    std::optional<std::uint32_t> day;
    std::optional<std::uint32_t> month;
    std::optional<std::uint32_t> year;
    std::optional<std::string> error;  // the English text
};

struct ChatSide {
    std::optional<Chat> shown;
    std::optional<Chat> parked;
    bool show_guest_request = false;
    bool resend_request = false;
    std::optional<GuestLink> guest;
    StationPictures pictures;
    chatbot::ChatBotState bot;
    // The chat panel's: the age form and the guest join box's text. They
    // outlive the chats.
    BirthForm age_form;
    std::string guest_code;
};

// What the chat logic reaches of the program.
struct ChatPorts {
    ChatSide& side;
    radio::RadioSide& radio;
    ks_core::settings::RadioSettings& radio_settings;
    ks_core::settings::ChatSettings& chat_settings;
    bool& settings_changed;
    std::function<void(std::string)> error_notice;
    app::TaskPort tasks;
    std::function<void()> repaint;
    std::filesystem::path data_dir;
    std::filesystem::path app_dir;
    bool allowed = false;  // the data folder may be written
    std::shared_ptr<const ChatClock> clock = ChatClock::system();
    // Takes the guest with this peer id off the air: the host lets go of
    // its voice and its slot and console strip are freed.
    std::function<void(std::uint64_t peer)> drop_guest{};
    // Where downloads go; empty: the Downloads folder.
    std::function<std::filesystem::path()> downloads{};
    bool loopback = false;  // KS_REMOTE_LOOPBACK
    ks_stream::radio::Http http{};
    // What the bot reads of the player and the library.
    std::optional<std::int64_t> current_track{};
    std::function<std::optional<chatbot::TrackFacts>(std::int64_t id)> track{};
    std::function<std::string(std::uint8_t key)> key_name{};
    std::function<std::int64_t()> wall_ns{};
    std::function<std::int64_t()> local_offset_s{};
    // Starts a bot request (tests give their own); empty: a "ks-chat-bot" thread.
    std::function<ks_core::Receiver<chatbot::BotResult>(chatbot::AiRequest)> spawn_bot_request{};
};

}  // namespace kestruneplayer::chat
