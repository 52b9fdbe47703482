#include "app/pump/ipc_batch.hpp"

#include <iterator>
#include <memory>
#include <utility>
#include <type_traits>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ports/tasks.hpp"
#include "app/workers/take_waiting.hpp"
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
        drops::handle_dropped_paths(app, drops::DropPlacement::PlayNow, 0, std::move(batch.play),
                                    drops::KnownTracks::BringForward);
    if (!batch.enqueue.empty())
        drops::handle_dropped_paths(app, drops::DropPlacement::Append, 0, std::move(batch.enqueue),
                                    drops::KnownTracks::BringForward);
    for (const auto& [deck, path] : batch.decks) open_in_deck(app, deck, path);
    if (batch.cue) open_and_cue(app, *batch.cue);
    // Out of the notification area too, when the window hid there.
    if (to_front) tray::remove_icon(tray_ports(app), toolkit);
}

namespace {

namespace fs = std::filesystem;

// The library file the background jobs add files to; none when they do not run.
std::optional<fs::path> library_file(const App& app) {
    if (!app.import_workers.add_files.thread.running()) return std::nullopt;
    if (app.app_folder_writable) return app.dirs.library_db();
    if (app.run_library_folder) return *app.run_library_folder / "library.db";
    return std::nullopt;
}

// The paths a message adds to the tabs, if any.
const std::vector<fs::path>* paths_to_add(const IpcMessage& message) {
    const std::vector<fs::path>* paths = nullptr;
    if (const auto* play = std::get_if<IpcMessage::Play>(&message.value)) paths = &play->paths;
    if (const auto* enqueue = std::get_if<IpcMessage::Enqueue>(&message.value)) paths = &enqueue->paths;
    return paths && !paths->empty() ? paths : nullptr;
}

void start_preparing(App& app, std::vector<fs::path> paths) {
    auto& prep = app.ipc_prepare;
    const auto library = library_file(app);
    if (!library) return;
    if (!prep.answers) {
        auto [sender, receiver] = ks_core::make_channel<IpcPrepare::Done>();
        prep.answer_to = std::move(sender);
        prep.answers = std::move(receiver);
    }
    const std::uint64_t work = prep.work + 1;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const bool started = spawn_task(
        task_port(app), "ks-drop",
        [library = *library, paths = std::move(paths), stop, work, answer = *prep.answer_to,
         wake = app.repaint]() mutable {
            // The batch waits for this answer: it is sent whatever happens.
            std::optional<drops::PreparedDrop> prepared;
            try {
                prepared = drops::prepare_dropped(library, std::move(paths), *stop, IPC_TAG_READERS);
            } catch (...) {
                prepared.reset();
            }
            answer.send({work, std::move(prepared)});
            if (wake) wake();
        });
    // Without the task the batch goes the usual way.
    if (!started) return;
    prep.work = work;
    prep.in_flight = true;
    prep.wanted = true;
    prep.stop_reading = std::move(stop);
    prep.done.reset();
}

// The work's result is not used: it stops reading tags; what it added stays.
void give_up(IpcPrepare& prep) {
    prep.wanted = false;
    prep.done.reset();
    if (prep.stop_reading) prep.stop_reading->store(true);
}

void take_answers(IpcPrepare& prep) {
    if (!prep.answers) return;
    for (auto& done : take_waiting(*prep.answers)) {
        // The answer of a work given up before the latest one started.
        if (done.work != prep.work) continue;
        prep.in_flight = false;
        if (prep.wanted) prep.done = std::move(done);
    }
}

// A batch of one message with paths to add, which the work may have made ready.
bool may_be_prepared(const IpcBatch& batch) {
    return batch.count == 1 && batch.play.empty() != batch.enqueue.empty();
}

// The work made the batch's folder ready.
bool prepared_for(const IpcBatch& batch, const std::optional<IpcPrepare::Done>& done) {
    if (!may_be_prepared(batch) || !done || !done->prepared || !done->prepared->folder) return false;
    return done->prepared->paths == (batch.play.empty() ? batch.enqueue : batch.play);
}

// Applies a due batch: from the work's result when it made the batch ready.
void apply_batch(App& app, Toolkit& toolkit, IpcBatch batch, std::optional<IpcPrepare::Done> done) {
    if (!prepared_for(batch, done)) {
        apply_ipc_batch(app, toolkit, std::move(batch));
        return;
    }
    const bool to_front = brings_to_front(batch);
    drops::place_prepared_folder(drop_ports(app),
                                 batch.play.empty() ? drops::DropPlacement::Append
                                                    : drops::DropPlacement::PlayNow,
                                 std::move(*done->prepared));
    if (to_front) tray::remove_icon(tray_ports(app), toolkit);
}

}  // namespace

void take_ipc_messages(App& app, Frame& frame) {
    const MonoTime now = frame.now();
    auto& prep = app.ipc_prepare;
    take_answers(prep);
    // A closed channel ends the drain like an empty one; the batch is still applied.
    if (app.ipc_messages)
        for (auto& message : take_waiting(app.ipc_messages->messages)) {
            if (!prep.held) {
                if (app.ipc_batch.count == 0) {
                    if (const auto* paths = paths_to_add(message)) start_preparing(app, *paths);
                } else if (prep.wanted) {
                    // A batch of several messages goes the usual way.
                    give_up(prep);
                }
            }
            add_to_batch(app.ipc_batch, std::move(message), now);
        }
    // A due batch that waited for the work on its paths, once that has answered.
    if (prep.held) {
        if (prep.in_flight) return;
        IpcBatch held = std::move(*prep.held);
        prep.held.reset();
        prep.wanted = false;
        apply_batch(app, frame.toolkit(), std::move(held), std::exchange(prep.done, std::nullopt));
    }
    auto due = take_due_batch(app.ipc_batch, now);
    if (!due) return;
    if (prep.wanted && may_be_prepared(*due) && prep.in_flight) {
        // The work still runs: it reads no further tags, and the batch is
        // placed with what it has made ready once it answers.
        if (prep.stop_reading) prep.stop_reading->store(true);
        prep.held = std::move(due);
        return;
    }
    std::optional<IpcPrepare::Done> done;
    if (prep.wanted) done = std::exchange(prep.done, std::nullopt);
    give_up(prep);
    apply_batch(app, frame.toolkit(), std::move(*due), std::move(done));
}

}  // namespace kestruneplayer::app
