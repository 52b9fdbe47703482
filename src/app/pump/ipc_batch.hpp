#pragma once
// The pump's step for second starts of the program: a file manager often
// starts the program once per selected file, so their messages are
// gathered into one batch and applied together once no further message
// has come for IPC_QUIET, the paths of several messages in natural order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/ports/frame.hpp"
#include "app/ipc/ipc_message.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

inline constexpr std::chrono::milliseconds IPC_QUIET{250};

// The messages received and not yet applied.
struct IpcBatch {
    std::vector<std::filesystem::path> play;     // in arrival order
    std::vector<std::filesystem::path> enqueue;  // in arrival order
    std::vector<std::pair<std::size_t, std::filesystem::path>> decks;  // one per deck
    std::optional<std::filesystem::path> cue;
    std::optional<MonoTime> last_message;
    std::uint64_t count = 0;
    bool activate = false;

    bool operator==(const IpcBatch&) const = default;
};

// One message into the batch: paths join in arrival order, a deck's earlier
// entry gives way to the new one (the others keep their order), a cue path
// replaces the earlier one.
void add_to_batch(IpcBatch& batch, IpcMessage message, MonoTime now);

// The whole batch once IPC_QUIET has passed since its last message (a clock
// that went back counts as no time passed), leaving it empty. A batch of two
// or more messages has its play and its enqueue paths each in natural order
// of their text; one message keeps its own order.
std::optional<IpcBatch> take_due_batch(IpcBatch& batch, MonoTime now);

// Whether applying the batch brings the window to the front: always, except
// for a batch of paths to enqueue alone.
bool brings_to_front(const IpcBatch& batch);

// Applies a due batch: paths to play after the playing row, paths to add at
// the end of the current tab, files for the decks, a file to cue, then the
// window to the front.
void apply_ipc_batch(App& app, Toolkit& toolkit, IpcBatch batch);

// Step 7: every waiting message into the batch, then the batch applied when
// it is due.
void take_ipc_messages(App& app, Frame& frame);

}  // namespace kestruneplayer::app
