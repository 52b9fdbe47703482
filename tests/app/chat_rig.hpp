/*
 * Lets a test run one or two whole programs by hand, with no event loop. Work done on other
 * threads comes back as steps through a channel, and nothing happens to them until frame() is
 * called; it runs the steps first and then pumps the chat. ports() gathers the members into what
 * the pump needs, and frames_until() advances two programs in turn until a condition holds.
 */
#pragma once
// A program's radio and chat without a window, for the chat's tests and
// benchmark: the audio engine with its null output, the radio side, the
// chat side and their ports, a data folder and a Downloads folder of its
// own; frame() runs what finished tasks left and the chat's pump.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/chat/pump.hpp"
#include "app/radio/radio_side.hpp"
#include "common/test_env.hpp"
#include "engine/engine.hpp"

namespace ks_test {

// Must stay where it was built: radio_ports keeps the address of engine, and the callbacks capture
// this.
struct ChatProgram {
    ks_engine::EngineHandle engine =
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    ks_core::settings::RadioSettings settings;
    ks_core::settings::ChatSettings chat_settings;
    ks_core::settings::InputsSettings inputs;
    bool changed = false;
    std::vector<std::string> notices;
    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<kestruneplayer::app::UiStep> finished_sender;
    ks_core::Receiver<kestruneplayer::app::UiStep> finished;
    kestruneplayer::radio::RadioSide side;
    kestruneplayer::chat::ChatSide chats;
    std::optional<kestruneplayer::radio::RadioPorts> radio_ports;
    TempDir dir{"ks-chat-live"};

    ChatProgram() {
        auto [s, r] = ks_core::make_channel<kestruneplayer::app::UiStep>();
        // The channel has to exist before the ports are built below, because their TaskPort is
        // given finished_sender.
        finished_sender = std::move(s);
        finished = std::move(r);
        radio_ports.emplace(kestruneplayer::radio::RadioPorts{&engine, settings, changed,
                                              [this](std::string t) { notices.push_back(std::move(t)); },
                                              kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                                              [] {}, true, kestruneplayer::radio::web_http()});
        settings.chat_age = ks_core::settings::ChatAge::Adult;
        std::filesystem::create_directories(dir / "Downloads");
    }
    // The chats go first, while the radio side they work with is still running; the radio is ended
    // after them, with the engine still alive.
    ~ChatProgram() {
        chats.shown.reset();
        chats.parked.reset();
        chats.guest.reset();
        kestruneplayer::radio::end_radio(side, &engine);
    }
    kestruneplayer::chat::ChatPorts ports() {
        kestruneplayer::chat::ChatPorts p{chats,
                          side,
                          settings,
                          chat_settings,
                          changed,
                          [this](std::string t) { notices.push_back(std::move(t)); },
                          kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                          [] {},
                          dir / "data",
                          dir.path()};
        p.allowed = true;
        p.loopback = true;
        p.http = kestruneplayer::radio::web_http();
        // Saved files land in the temporary folder and never in the user's own Downloads.
        p.downloads = [this] { return dir / "Downloads"; };
        return p;
    }
    void frame() {
        std::optional<kestruneplayer::app::UiStep> step;
        while (finished.try_recv(step) == ks_core::RecvStatus::Message) {
            (*step)();
            // Drops the finished step, and whatever it captured, before the next one is received.
            step.reset();
        }
        // Built after the steps have run, so the pump works on what they changed.
        auto p = ports();
        kestruneplayer::chat::pump(p);
    }
    // Null while no chat is shown. The pointer leads into the optional, so fetch it again after a
    // frame, which may replace or end the chat.
    kestruneplayer::chat::Chat* shown() { return chats.shown ? &*chats.shown : nullptr; }
    // Matches the whole text of an entry, notices included, and is false without a chat.
    bool has_text(const std::string& text) {
        if (!shown()) return false;
        for (const auto& e : shown()->log)
            if (e.text == text) return true;
        return false;
    }
    // Call it only once side.listener is set, since it is used directly.
    void send_up(const ks_stream::chat::Up& up) { side.listener->send_chat(ks_stream::chat::encode_up(up)); }
};

// Both programs advance on this one thread, so each gets its turn to answer the other. The
// condition is checked once more after the time limit, which catches a change during the last
// pause.
inline bool frames_until(ChatProgram& a, ChatProgram& b, const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        a.frame();
        b.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace ks_test
