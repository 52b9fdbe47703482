#include "app/pump/ipc_batch.hpp"

#include <iterator>
#include <type_traits>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/drops/dropped_paths.hpp"
#include "app/drops/outside.hpp"
#include "app/pump/pump.hpp"
#include "app/tray/tray.hpp"

namespace kestruneplayer::app {

void add_to_batch(IpcBatch& batch, IpcMessage message, MonoTime now) {
    std::visit(
        [&batch](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, IpcMessage::Play>) {
                std::move(m.paths.begin(), m.paths.end(), std::back_inserter(batch.play));
            } else if constexpr (std::is_same_v<T, IpcMessage::Enqueue>) {
                std::move(m.paths.begin(), m.paths.end(), std::back_inserter(batch.enqueue));
            } else if constexpr (std::is_same_v<T, IpcMessage::Activate>) {
                batch.activate = true;
            } else if constexpr (std::is_same_v<T, IpcMessage::Deck>) {
                std::erase_if(batch.decks, [&m](const auto& entry) { return entry.first == m.deck; });
                batch.decks.emplace_back(m.deck, std::move(m.path));
            } else {
                static_assert(std::is_same_v<T, IpcMessage::Cue>);
                batch.cue = std::move(m.path);
            }
        },
        message.value);
    ++batch.count;
    batch.last_message = now;
}

std::optional<IpcBatch> take_due_batch(IpcBatch& batch, MonoTime now) {
    if (!batch.last_message) return std::nullopt;
    // A clock that went back counts as no time passed.
    if (now < *batch.last_message || now - *batch.last_message < IPC_QUIET) return std::nullopt;
    IpcBatch due = std::exchange(batch, IpcBatch{});
    if (due.count >= 2) {
        drops::sort_natural(due.play);
        drops::sort_natural(due.enqueue);
    }
    return due;
}

bool brings_to_front(const IpcBatch& batch) {
    return batch.activate || !batch.play.empty() || !batch.decks.empty() || batch.cue;
}

void apply_ipc_batch(App& app, Toolkit& toolkit, IpcBatch batch) {
    const bool to_front = brings_to_front(batch);
    if (!batch.play.empty())
        drops::handle_dropped_paths(app, drops::DropPlacement::PlayNow, 0, std::move(batch.play));
    if (!batch.enqueue.empty())
        drops::handle_dropped_paths(app, drops::DropPlacement::Append, 0,
                                    std::move(batch.enqueue));
    for (const auto& [deck, path] : batch.decks) open_in_deck(app, deck, path);
    if (batch.cue) open_and_cue(app, *batch.cue);
    // Out of the notification area too, when the window hid there.
    if (to_front) tray::remove_icon(tray_ports(app), toolkit);
}

void take_ipc_messages(App& app, Frame& frame) {
    const MonoTime now = frame.now();
    // A closed channel ends the drain like an empty one; the batch is still applied.
    if (app.ipc_messages)
        for (auto& message : take_waiting(app.ipc_messages->messages))
            add_to_batch(app.ipc_batch, std::move(message), now);
    if (auto due = take_due_batch(app.ipc_batch, now))
        apply_ipc_batch(app, frame.toolkit(), std::move(*due));
}

}  // namespace kestruneplayer::app
