/*
 * Joins the chat code to the application object. Each chat step that has work gets a freshly built
 * set of ports (state, settings, clocks and callbacks), runs the chat's pump on it and then
 * decides whether another frame is needed. At the end the chat histories are saved from the same
 * chat state.
 */
#include "app/app/chat_ports.hpp"

#include <cstdlib>
#include <ctime>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/chat/history.hpp"
#include "app/chat/pump.hpp"
#include "app/radio/radio_side.hpp"
#include "core/analysis.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::chat {

// The application header only declares ChatSide, so the delete has to stand where the full type is
// known; otherwise its destructor would not run.
void ChatSideEnd::operator()(ChatSide* side) const { delete side; }

std::unique_ptr<ChatSide, ChatSideEnd> make_chat_side() {
    return std::unique_ptr<ChatSide, ChatSideEnd>(new ChatSide());
}

}  // namespace kestruneplayer::chat

namespace kestruneplayer::app {

namespace {

// Seconds east of UTC at this moment, daylight saving included: 3600 for a zone one hour ahead. A
// failed conversion gives 0, which reads as UTC.
std::int64_t local_offset_seconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

}  // namespace

// Several callbacks hold `app` by reference, so the ports must not outlive it. Others keep what
// was true when the ports were built, such as the key notation, so build them anew rather than
// storing them.
chat::ChatPorts chat_ports(App& app) {
    chat::ChatPorts ports{*app.chat,
                          *app.radio,
                          app.settings.radio,
                          app.settings.chat,
                          app.settings_changed,
                          [&app](std::string text) { push_error_toast(app, std::move(text)); },
                          task_port(app),
                          app.repaint,
                          app.dirs.data_dir(),
                          app.dirs.root()};
    ports.allowed = app.app_folder_writable;
    ports.clock = std::make_shared<const chat::ChatClock>(chat::ChatClock{
        [clock = app.clock] { return clock->now(); },
        [clock = app.clock] {
            // Nanoseconds become whole milliseconds, rounded down: 1,999,999 ns gives 1. Times at
            // or before the epoch give 0, since a negative value would turn into a huge unsigned
            // one.
            const std::int64_t ns = clock->wall_nanos();
            return ns > 0 ? static_cast<std::uint64_t>(ns / 1'000'000) : std::uint64_t{0};
        }});
    ports.drop_guest = [&app](std::uint64_t peer) {
        // The radio's ports are made when a guest is dropped, not together with the chat's.
        auto radio = radio_ports(app);
        radio::drop_guest(*app.radio, radio, peer, app.settings.inputs);
    };
    ports.loopback = std::getenv("KS_REMOTE_LOOPBACK") != nullptr;
    ports.http = radio::web_http();
    ports.current_track = app.player.current_track;
    ports.track = [&app](std::int64_t id) -> std::optional<chatbot::TrackFacts> {
        const auto* t = app.track_map.get(id);
        // An id that is not in the track map gives no facts at all, while a known track with
        // missing tags gives empty strings and leaves year, BPM and key unset.
        if (!t) return std::nullopt;
        chatbot::TrackFacts f;
        f.title = t->display_title();
        f.artist = t->meta.artist.value_or("");
        f.album = t->meta.album.value_or("");
        f.genre = t->meta.genre.value_or("");
        if (t->meta.year) f.year = *t->meta.year;
        if (t->analysis) {
            f.bpm = t->analysis->bpm;
            f.key = t->analysis->key;
        }
        return f;
    };
    ports.key_name = [notation = app.settings.ui.key_notation](std::uint8_t key) {
        return std::string(ks_core::analysis::key_name(key, notation));
    };
    ports.wall_ns = [clock = app.clock] { return clock->wall_nanos(); };
    ports.local_offset_s = local_offset_seconds;
    return ports;
}

namespace {

// No station on the air or listened to, no guest chat, no chat kept and
// nothing of the bot's under way: the chat's step has nothing to do (its
// ports, with their folders and clocks, are not made for it).
bool chat_idle(const App& app) {
    // A new kind of pending chat work has to join this test, or keep_chat returns before the pump
    // sees it.
    const chat::ChatSide& side = *app.chat;
    const radio::RadioSide& radio = *app.radio;
    const auto& bot = side.bot;
    return !radio.radio && !radio.listener && !side.guest && !side.shown && !side.parked &&
           !side.resend_request && !side.pictures.changed && !bot.in_flight && !bot.test_in_flight &&
           bot.waiting.empty() && !bot.track_seen;
}

}  // namespace

void keep_chat(App& app, Frame& frame) {
    if (chat_idle(app)) return;
    chat::ChatPorts ports = chat_ports(app);
    chat::pump(ports);
    // Read after the pump, so the choice of a next frame follows the state it left behind.
    const chat::ChatSide& side = *app.chat;
    // Pictures being prepared, an answer or a guest link on its way keep
    // the frames coming now and then.
    const bool waiting = (side.shown && !side.shown->picture_shares.empty()) || side.bot.in_flight ||
                         side.bot.test_in_flight || side.guest;
    // A shown chat is enough by itself. A parked one alone gets its pump step but asks for no
    // frame.
    if (waiting || side.shown) frame.repaint_after(std::chrono::seconds(1));
}

// Reads `app.chat` without a null check, so it has to run while that part still exists. The parked
// chat is saved as well as the shown one.
void end_chats(App& app) {
    chat::ChatSide& side = *app.chat;
    const auto folder = chat::chat_folder(app.dirs.data_dir());
    for (std::optional<chat::Chat>* place : {&side.shown, &side.parked})
        if (*place) chat::save_history(folder, app.app_folder_writable, **place, true);
}

}  // namespace kestruneplayer::app
