#pragma once
// The chat's ports over the application, and its per-frame step.

#include "app/chat/chat_side.hpp"
#include "app/ports/frame.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

chat::ChatPorts chat_ports(App& app);
// The pump's chat step (after the radio's).
void keep_chat(App& app, Frame& frame);
// At exit: every open chat's history saved.
void end_chats(App& app);

}  // namespace kestruneplayer::app
