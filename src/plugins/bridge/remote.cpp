/*
 * Runs a plugin in a child process and talks to it over two pipes and a shared memory block.
 * start() spawns the child and two threads: a reader that turns the answer pipe into a channel of
 * answers and a list of events, and a watcher that marks the block dead when the child ends.
 * request() sends a numbered frame and waits for the answer with that number, while ask() leaves
 * its answer to be collected later. watchdog() applies events, sends pings and kills a child that
 * hangs. last_state_ outlives a connection, so launch() can give it to the next child.
 */
#include "plugins/bridge/remote.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "core/text.hpp"
#include "platform/process/children.hpp"
#include "plugins/library.hpp"

namespace ks_plugins::bridge {

namespace {

std::string crashed() { return ks_core::text::tr("the plugin has crashed"); }
std::string not_responding() { return ks_core::text::tr("the plugin host is not responding"); }

// Whether `bytes` go into the pipe at once. A frame larger than the whole
// pipe is written as the host reads it (it waits); any other waits for
// nothing: it goes now, or not while the pipe lacks its room.
bool room_for(int fd, std::size_t bytes) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    int waiting = 0;
    // When the pipe's size or fill cannot be read, the frame also counts as fitting and the write
    // itself decides.
    if (size <= 0 || bytes > static_cast<std::size_t>(size) || ::ioctl(fd, FIONREAD, &waiting) != 0)
        return true;
    // With a 65536-byte pipe holding 60000 bytes, 5536 are left: a frame of 5000 goes, one of 6000
    // does not.
    return bytes <= static_cast<std::size_t>(size) - static_cast<std::size_t>(std::max(waiting, 0));
}

// The descriptors the host finds its block, events and pipes at.
constexpr int HOST_FDS[5] = {3, 4, 5, 6, 7};

// Waits for the host process to end and collects it; a shutdown (`stop`)
// gives it 2 s before it is killed. A host of an earlier launch that ends
// after a restart marks nothing dead.
void watch_host(pid_t pid, int stop_fd, std::shared_ptr<SharedBlock> block, uint32_t generation) {
    auto& children = ks_platform::process::program_children();
    // A pidfd becomes readable when its process ends, so one poll can wait for both the host's end
    // and the stop event.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            break;
        }
        // The host's end did not wake the poll, so this is the stop event: the grace period starts
        // now. A poll that times out or fails leads to the kill.
        if ((fds[0].revents & POLLIN) == 0) {
            pollfd end{pidfd, POLLIN, 0};
            if (::poll(&end, 1, 2000) <= 0) children.kill(pid);
        }
        ::close(pidfd);
    }
    (void)children.wait(pid);
    if (block->launch_generation.load() == generation) block->mark_dead();
}

}  // namespace

// What belongs to one launch of the host. Destroying it ends that host and joins both threads, so
// it can block for the watcher's grace period.
struct RemotePlugin::Connection {
    pid_t pid = 0;
    int request_fd = -1;
    ks_core::Receiver<Answer> answers;
    std::thread reader;
    std::thread watcher;
    Event stop_watch;
    std::atomic<uint32_t> next_id{1};

    // The order matters: closing the request pipe gives the host end of input, the stop event
    // starts the watcher's grace period, and joining the watcher waits until the process is
    // collected. Only then can the reader be joined without waiting on a live host.
    ~Connection() {
        if (request_fd >= 0) ::close(request_fd);
        stop_watch.signal();
        if (watcher.joinable()) watcher.join();
        // The host has ended: its answer pipe is at its end.
        answers = ks_core::Receiver<Answer>();
        if (reader.joinable()) reader.join();
    }
};

// Prepares the shared block and the settings only; no process runs until launch() or start().
std::expected<std::unique_ptr<RemotePlugin>, std::string> RemotePlugin::make(
    std::filesystem::path host_path, PluginRef ref, double sample_rate, bool instruments_allowed) {
    auto block = SharedBlock::make();
    if (!block) return std::unexpected(block.error());
    std::unique_ptr<RemotePlugin> p(new RemotePlugin());
    p->block_ = std::move(*block);
    p->host_path_ = std::move(host_path);
    // The host starts in a folder of its own choosing: it gets the path whole.
    p->plugin_path_ = ref.format == PluginFormat::Native ? ref.path : absolute_plugin_path(ref.path);
    p->format_ = ref.format;
    p->class_id_ = ref.class_id;
    // The file's stem serves as the name until a Loaded answer brings the plugin's own.
    p->name_ = ks_core::lossy_utf8(std::string(ks_core::file_stem_of(ref.path).value_or("")));
    p->rate_ = sample_rate;
    p->instruments_allowed_ = instruments_allowed;
    return p;
}

RemotePlugin::~RemotePlugin() {
    // A dead host could not answer, so the request is skipped. Otherwise this waits at most the
    // close time-out before the host is shut down.
    if (editor_open_ && !dead()) {
        (void)request(req::CloseEditor{});
        poll_events();
    }
    editor_open_ = false;
    shutdown();
}

pid_t RemotePlugin::host_pid() const noexcept {
    return connection_ ? connection_->pid : 0;
}

// Brings up a host with nothing loaded in it. Pipes and stop event are made before the spawn, so a
// failure there has only descriptors to close and no child to end.
std::expected<void, std::string> RemotePlugin::start() {
    const auto failed = [](std::string reason) {
        return std::unexpected("the plugin host could not start: " + reason);
    };
    int requests[2];
    int answers[2];
    if (::pipe2(requests, O_CLOEXEC) != 0) return failed("a pipe could not be made");
    if (::pipe2(answers, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        return failed("a pipe could not be made");
    }
    auto stop = Event::make();
    if (!stop) {
        for (int fd : {requests[0], requests[1], answers[0], answers[1]}) ::close(fd);
        return failed(stop.error());
    }
    // Drop an older connection first: its watcher must not see the new generation.
    connection_.reset();
    block_->reset_for_launch();
    // Cleared only after the old connection is gone, because its watcher marks the block dead as
    // the old host ends.
    block_->dead.store(false);

    // Exactly these five descriptors reach the host; everything else of this
    // program is close-on-exec.
    ks_platform::process::ChildSpec spec;
    // The resulting command line is the host path followed by: bridge 3 4 5 6 7.
    spec.argv = {host_path_.string(), "bridge"};
    for (int fd : HOST_FDS) spec.argv.push_back(std::to_string(fd));
    // The order must match HOST_FDS: memory at 3, the ready event at 4, the done event at 5, the
    // request pipe's read end at 6 and the answer pipe's write end at 7.
    const int given[5] = {block_->memory_fd(), block_->ready().fd(), block_->done().fd(),
                          requests[0], answers[1]};
    for (int i = 0; i < 5; ++i) spec.fds.push_back({given[i], HOST_FDS[i]});
    auto pid = ks_platform::process::program_children().spawn(spec);
    ::close(requests[0]);
    ::close(answers[1]);
    // The host's pipe ends are closed on this side by now, whether or not the spawn worked. The
    // host thus holds the only other ends, and its exit shows as EPIPE or end of input here.
    if (!pid) {
        ::close(requests[1]);
        ::close(answers[0]);
        // The flag was cleared above; without a host it has to read dead again.
        block_->dead.store(true);
        return failed("the program could not run (" + pid.error().message() + ")");
    }

    auto c = std::make_unique<Connection>();
    c->pid = *pid;
    c->request_fd = requests[1];
    c->stop_watch = std::move(*stop);
    auto [sender, receiver] = ks_core::make_channel<Answer>();
    c->answers = std::move(receiver);
    // Events left by the previous host are dropped before the new reader can add any.
    events_->drain();
    try {
        c->reader = std::thread([fd = answers[0], tx = std::move(sender), events = events_]() mutable {
            pthread_setname_np(pthread_self(), "plughost-reader");
            wire::read_host_messages(fd, std::move(tx), std::move(events));
        });
        // The watcher gets its own reference to the block and the generation of this launch by
        // value, so it never touches the RemotePlugin object.
        c->watcher = std::thread([pid = *pid, stop_fd = c->stop_watch.fd(), block = block_,
                                  generation = block_->launch_generation.load()] {
            pthread_setname_np(pthread_self(), "plughost-watch");
            watch_host(pid, stop_fd, block, generation);
        });
    } catch (const std::system_error& e) {
        // std::thread throws when no thread can be made. The child already runs by then, so it is
        // killed, and shutdown() joins whichever thread did start.
        ks_platform::process::program_children().kill(*pid);
        // With no reader thread to take it, the descriptor is still owned here.
        if (!c->reader.joinable()) ::close(answers[0]);
        connection_ = std::move(c);
        shutdown();
        return failed(e.what());
    }
    connection_ = std::move(c);
    // These belong to a single host: a ping time kept from the old one would count its silence
    // against the new one.
    ping_time_.reset();
    silent_ = false;
    reported_changed_ = false;
    ended_hung_ = false;
    hang_watch_.reset();
    editor_open_ = false;
    // Numbers begin at 1 again with each Connection, so a leftover 5 from the old host would claim
    // the new host's answer 5.
    asked_.clear();
    answered_.clear();
    return {};
}

// Needs a connection. Callers read errno after a false result, to tell a host that is gone from
// one that is not reading.
bool RemotePlugin::send_frame(const std::vector<uint8_t>& payload) {
    if (!room_for(connection_->request_fd, payload.size() + 4)) {
        // Set by hand, since no write took place: a stale EPIPE in errno would make the caller
        // kill a living host.
        errno = EAGAIN;
        return false;
    }
    return wire::write_frame(connection_->request_fd, payload);
}

// Sends one request and blocks until its answer, the end of the answer channel or the time limit.
// The last two kill the host, so later calls fail at once.
std::expected<Reply, std::string> RemotePlugin::request(const Request& request) {
    if (!connection_ || dead()) return std::unexpected(crashed());
    Connection& c = *connection_;
    const uint32_t id = c.next_id.fetch_add(1);
    std::vector<uint8_t> payload;
    encode_wire_message(payload, id, request);
    if (!send_frame(payload)) {
        // Only the host holds the pipe's other end: when it is gone, so is the host.
        if (errno == EPIPE) {
            kill();
            return std::unexpected(crashed());
        }
        // A full pipe fails only this request; whether the host hangs is left to watchdog().
        return std::unexpected(not_responding());
    }
    // Done here means only that the frame was written, not that the host has acted on it.
    if (!expects_answer(request)) return Reply{rep::Done{}};

    const auto tag = request.index();
    // These numbers are positions in the Request variant: reordering or inserting alternatives
    // there changes which requests get the longer or shorter wait.
    const Millis limit = tag == 0 || tag == 12 || tag == 14 ? timeouts_.long_wait
                         : tag == 16                        ? timeouts_.close
                                                            : timeouts_.normal;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::optional<Answer> answer;
        // Waiting in 5 ms slices lets the deadline be checked whenever no answer is queued.
        switch (c.answers.recv_for(answer, Millis(5))) {
        case ks_core::RecvStatus::Message:
            if (answer->id == id) return std::move(answer->reply);
            take_late(std::move(*answer));  // a late answer to an earlier request
            break;
        // The channel's sending side is gone, so no answer can follow.
        case ks_core::RecvStatus::Closed:
            kill();
            return std::unexpected(crashed());
        case ks_core::RecvStatus::Empty:
            if (Clock::now() >= deadline) {
                kill();
                return std::unexpected(not_responding());
            }
            break;
        }
    }
}

std::string RemotePlugin::unexpected_answer() const {
    return "the plugin host gave an unexpected answer for " + name_;
}

// Starts a host, loads the plugin, restores its state and resumes processing, in that order. When
// loading fails, the connection stays up until shutdown() or the next start.
std::expected<void, std::string> RemotePlugin::launch() {
    if (auto started = start(); !started) return started;
    auto r = request(req::Load{plugin_path_.string(), format_, class_id_, rate_, instruments_allowed_});
    if (!r) return std::unexpected(r.error());
    if (auto* e = std::get_if<rep::Error>(&*r)) return std::unexpected(e->message);
    auto* loaded = std::get_if<rep::Loaded>(&*r);
    if (!loaded) return std::unexpected(unexpected_answer());
    name_ = loaded->name;
    vendor_ = loaded->vendor;
    has_editor_ = loaded->has_editor;
    instrument_ = loaded->instrument;
    // An answer without a class id keeps the one that was asked for.
    if (loaded->class_id) class_id_ = loaded->class_id;
    // The result is ignored: a state the plugin refuses does not fail the launch, and last_state_
    // is kept.
    if (!last_state_.empty()) (void)request(req::SetState{last_state_});
    // A processor made before the restart still exists, so the new host must start processing for
    // it. A failed Start only leaves the old latency and event values.
    if (processor_exists()) {
        auto s = request(req::Start{});
        if (s) {
            if (auto* started = std::get_if<rep::Started>(&*s)) {
                latency_ = started->latency;
                produces_events_ = started->produces_events;
            }
        }
    }
    return {};
}

std::expected<void, std::string> RemotePlugin::restart() {
    shutdown();
    return launch();
}

std::string RemotePlugin::param_name(uint32_t number) {
    auto r = request(req::ParamName{number});
    if (r)
        if (auto* t = std::get_if<rep::Text>(&*r)) return t->text;
    // Without a text answer, parameter 12 is shown as "#12".
    return "#" + std::to_string(number);
}

std::optional<uint32_t> RemotePlugin::ask(const Request& request) {
    if (!connection_ || dead()) return std::nullopt;
    Connection& c = *connection_;
    const uint32_t id = c.next_id.fetch_add(1);
    std::vector<uint8_t> payload;
    encode_wire_message(payload, id, request);
    if (!send_frame(payload)) {
        // Only a broken pipe kills the host; when the pipe is merely full the request is dropped
        // and the caller gets no number.
        if (errno == EPIPE) kill();
        return std::nullopt;
    }
    // A request that has no answer is not noted, as its number would never be removed again.
    if (expects_answer(request)) asked_.push_back(id);
    return id;
}

void RemotePlugin::take_late(Answer answer) {
    const auto it = std::find(asked_.begin(), asked_.end(), answer.id);
    if (it == asked_.end()) return;
    // The number is removed on the first match, so a second answer with it would be dropped.
    asked_.erase(it);
    answered_.push_back(std::move(answer));
}

void RemotePlugin::poll_answers() {
    if (!connection_) return;
    std::optional<Answer> answer;
    while (connection_->answers.try_recv(answer) == ks_core::RecvStatus::Message) take_late(std::move(*answer));
}

std::vector<Answer> RemotePlugin::take_asked() { return std::exchange(answered_, {}); }

std::expected<void, std::string> RemotePlugin::set_rate(double rate) {
    if (processor_exists()) return std::unexpected(ks_core::text::tr("the plugin is still running"));
    rate_ = rate;
    // Without a host the stored rate is enough: the next launch() sends it with Load.
    if (!connection_) return {};
    auto r = request(req::SetRate{rate});
    if (!r) return std::unexpected(r.error());
    return {};
}

void RemotePlugin::set_param_automated(uint32_t number, float value) {
    (void)request(req::SetParamAutomated{number, value});
}

void RemotePlugin::set_editor_size(int32_t width, int32_t height) {
    (void)request(req::SetEditorSize{width, height});
}

std::expected<rep::EditorOpened, std::string> RemotePlugin::editor(uint64_t parent, uint64_t owner) {
    if (!has_editor_) return std::unexpected(ks_core::text::tr("this plugin has no editor"));
    auto r = request(req::OpenEditor{parent, owner, name_});
    if (!r) return std::unexpected(r.error());
    // Events still queued from an earlier editor are applied before the new one counts as open.
    // Otherwise an old EditorClosed would mark it closed, and an old size would be taken for its
    // own.
    poll_events();
    editor_size_.reset();
    if (auto* opened = std::get_if<rep::EditorOpened>(&*r)) {
        editor_open_ = true;
        return *opened;
    }
    if (auto* e = std::get_if<rep::Error>(&*r)) return std::unexpected(e->message);
    return std::unexpected(unexpected_answer());
}

// An empty answer (a plugin that could not save) never replaces the last
// good state.
std::vector<uint8_t> RemotePlugin::state() {
    auto r = request(req::GetState{});
    if (r)
        if (auto* s = std::get_if<rep::State>(&*r); s && !s->blob.empty()) last_state_ = s->blob;
    // A failed request, an unexpected answer and an empty state all end here with the last good
    // one, which is empty if there never was any.
    return last_state_;
}

// Updates last_state_ through PeekState and returns nothing; on failure the old state stays.
void RemotePlugin::refresh_state() {
    auto r = request(req::PeekState{});
    if (r)
        if (auto* s = std::get_if<rep::State>(&*r); s && !s->blob.empty()) last_state_ = std::move(s->blob);
}

std::expected<void, std::string> RemotePlugin::set_state(std::span<const uint8_t> blob) {
    std::vector<uint8_t> copy(blob.begin(), blob.end());
    auto r = request(req::SetState{copy});
    if (!r) return std::unexpected(r.error());
    if (std::holds_alternative<rep::Done>(*r)) {
        // Only a state the plugin took is given to a restarted host.
        last_state_ = std::move(copy);
        return {};
    }
    if (auto* e = std::get_if<rep::Error>(&*r)) return std::unexpected(e->message);
    return std::unexpected(unexpected_answer());
}

std::unique_ptr<Processor> RemotePlugin::make_processor() {
    // One processor at a time, since they would share the same block.
    if (processor_exists() || !connection_) return nullptr;
    auto r = request(req::Start{});
    if (!r) return nullptr;
    auto* started = std::get_if<rep::Started>(&*r);
    if (!started) return nullptr;
    latency_ = started->latency;
    produces_events_ = started->produces_events;
    // The processor is handed token_, and a use count above 1 is how processor_exists() sees that
    // it still lives.
    return std::make_unique<BridgeProcessor>(
        BridgeProcessor::Setup{block_, token_, latency_, instrument_, produces_events_});
}

std::optional<std::pair<int32_t, int32_t>> RemotePlugin::take_editor_size() {
    return std::exchange(editor_size_, std::nullopt);
}

void RemotePlugin::poll_events() {
    for (const EventRecord& e : events_->drain()) {
        switch (e.kind) {
        // Of several resizes in one batch, the last one wins.
        case EventRecord::Kind::EditorResized: editor_size_ = std::pair{e.a, e.b}; break;
        case EventRecord::Kind::EditorClosed: editor_open_ = false; break;
        case EventRecord::Kind::Pong:
            // At most one ping is in flight, so a Pong belongs to the latest: after the seventh
            // ping, ponged_ becomes 7. A Pong with none in flight leaves the count alone.
            if (ping_time_) ponged_ = pings_sent_;
            ping_time_.reset();
            silent_ = false;
            reported_changed_ = e.flag;
            break;
        }
    }
}

void RemotePlugin::watchdog(Clock::time_point now) {
    if (dead()) {
        editor_open_ = false;
        silent_ = false;
        return;
    }
    // Events come first, so a Pong that has already arrived is counted before silence is measured.
    poll_events();
    // The audio check does not depend on pings: a host that still answers them is killed too when
    // it holds a block too long.
    if (connection_ && hang_watch_.hung(block_->request_counter().load(std::memory_order_acquire),
                                        block_->done_counter().load(std::memory_order_acquire), now,
                                        timeouts_.audio_hang)) {
        kill();
        ended_hung_ = true;
        editor_open_ = false;
        silent_ = false;
        return;
    }
    // The send's result is ignored and the clock starts anyway, so a host that no longer reads its
    // pipe also runs into the time-outs.
    if (!ping_time_) {
        (void)request(req::Ping{});
        ping_time_ = now;
        ++pings_sent_;
        return;
    }
    // With the default time-outs, a ping sent at 0 s makes the host count as silent after 2 s and
    // gets it killed after 20 s; exactly 2 s is not yet silent. A later Pong clears the flag.
    silent_ = now >= *ping_time_ && now - *ping_time_ > timeouts_.not_answering;
    if (now - *ping_time_ > timeouts_.pong) {
        kill();
        ended_hung_ = true;
        editor_open_ = false;
        silent_ = false;
    }
}

void RemotePlugin::keep_state(std::vector<uint8_t> blob) {
    if (!blob.empty()) last_state_ = std::move(blob);
}

// The block is marked dead first, so dead() holds without waiting for the process to end. The
// connection stays, and its watcher collects the process.
void RemotePlugin::kill() {
    block_->mark_dead();
    if (connection_) ks_platform::process::program_children().kill(connection_->pid);
}

// Calling this again, or without a host, does nothing.
void RemotePlugin::shutdown() {
    if (!connection_) return;
    // Taken out of the member first, so host_pid() and running() already report no host while the
    // rest waits.
    std::unique_ptr<Connection> c = std::move(connection_);
    block_->dead.store(true);
    std::vector<uint8_t> payload;
    // Numbers of ordinary requests start at 1; this one uses 0 because nobody waits for its
    // answer.
    encode_wire_message(payload, 0, req::Shutdown{});
    // A host that stopped reading is not waited for here: the connection's
    // end kills it after its grace.
    if (room_for(c->request_fd, payload.size() + 4))
        (void)wire::write_frame(c->request_fd, payload);
    // The connection's end waits up to 2 s for the host, then kills it.
    c.reset();
}

std::expected<void, std::string> RemotePlugin::check_host(const std::filesystem::path& host_path) {
    // The empty path is never loaded, because only start() and GetStatus run here, not launch().
    // The object's destructor ends the host on each way out.
    auto plugin = make(host_path, PluginRef{"", std::nullopt, PluginFormat::Vst3}, 48000.0, false);
    if (!plugin) return std::unexpected(plugin.error());
    if (auto started = (*plugin)->start(); !started) return started;
    auto r = (*plugin)->request(req::GetStatus{});
    if (!r) return std::unexpected(r.error());
    if (std::holds_alternative<rep::Status>(*r)) return {};
    if (auto* e = std::get_if<rep::Error>(&*r)) return std::unexpected(e->message);
    return std::unexpected((*plugin)->unexpected_answer());
}

}  // namespace ks_plugins::bridge
