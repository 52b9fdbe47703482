#pragma once
// The pump's step for second starts of the program: a file manager often
// starts the program once per selected file, so their messages are
// gathered into one batch and applied together once no further message
// has come for IPC_QUIET, the paths of several messages in natural order.
// The paths of a batch's first message are made ready (looked at, scanned,
// added to the library, their tags read) while the batch waits, so that a
// batch of that one message places its rows at once when it is due.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/drops/outside.hpp"
#include "app/ports/frame.hpp"
#include "app/ipc/ipc_message.hpp"
#include "core/channel.hpp"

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

// The work on the paths of a batch's first message, done on a task while
// the batch waits. Its result is used when the batch stays that one message
// and its paths hold a folder: the folder's tab is then filled from it when
// the batch is due, or as soon as the result comes when the work is still
// running then (it then stops reading tags; the tracks left unread are read
// by the metadata loader). Otherwise the batch goes the usual way, which
// finds the files added and their tags stored by the work.
struct IpcPrepare {
    struct Done {
        std::uint64_t work = 0;
        std::optional<drops::PreparedDrop> prepared;  // none: the library could not be opened
    };
    std::uint64_t work = 0;  // the number of the work last started
    bool in_flight = false;  // that work has not answered yet
    bool wanted = false;     // its result places the current or the held batch
    std::shared_ptr<std::atomic<bool>> stop_reading;
    std::optional<Done> done;     // its answer, while wanted
    std::optional<IpcBatch> held; // a due batch that waits for the answer
    std::optional<ks_core::Receiver<Done>> answers;
    std::optional<ks_core::Sender<Done>> answer_to;

    IpcPrepare() = default;
    IpcPrepare(const IpcPrepare&) = delete;
    IpcPrepare& operator=(const IpcPrepare&) = delete;
    // The work still running reads no further tags.
    ~IpcPrepare() {
        if (stop_reading) stop_reading->store(true);
    }
};

// How many threads read the tags of a batch's paths.
inline constexpr unsigned IPC_TAG_READERS = 4;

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

// Step 7: every waiting message into the batch (the first one's paths made
// ready on a task), then the batch applied when it is due, or, when it waits
// for the work on its paths, once that has answered.
void take_ipc_messages(App& app, Frame& frame);

}  // namespace kestruneplayer::app
