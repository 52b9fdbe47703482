/*
 * Runs one plugin in a process of its own and answers the application over two pipes and a block
 * of shared memory. A control request goes from the reader thread through RequestQueue to the main
 * thread, where Host::serve acts on the plugin and writes the reply. Audio takes another path:
 * audio_loop compares two counters in the shared block, runs the processor on the samples in place
 * and reports the block done. The two paths meet in AudioSlot, whose mutex guards the processor
 * while the main thread swaps it. On the way out the audio thread is joined first, then the plugin
 * is destroyed, then the reader is joined.
 */
#include "plugins/bridge/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "plugins/editor.hpp"

namespace ks_plugins::bridge::server {

namespace {

// Takes plain decimal digits with at most one leading plus, which from_chars itself would refuse.
// "+7" gives 7; "-7", "7a", "++7" and an empty string give none, and so does a number too large
// for 64 bits.
std::optional<uint64_t> unsigned_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

using ks_core::Overloaded;

// An odd time signature falls back as a whole, not by halves: 7/8 passes, while 17/8 and 5/3 both
// become 4/4. Either number alone could otherwise pair with a default into a signature nobody set.
Transport transport_of(const BlockLayout& b) {
    Transport t;
    t.sample_rate = b.sample_rate;
    t.tempo = b.tempo;
    t.beat = b.beat;
    t.position = b.sample_position;
    // Undoes the cast made when the block was written, so the unsigned counter comes back with the
    // same bits.
    t.frame_counter = static_cast<uint64_t>(b.running_samples);
    t.playing = b.playing != 0;
    const unsigned num = std::min<unsigned>(b.numerator, 255);
    const unsigned den = std::min<unsigned>(b.denominator, 255);
    const bool valid = num >= 1 && num <= 16 && (den == 2 || den == 4 || den == 8 || den == 16);
    t.beats_per_bar = static_cast<uint8_t>(valid ? num : 4);
    t.note_value = static_cast<uint8_t>(valid ? den : 4);
    return t;
}

}  // namespace

std::optional<Args> parse_args(std::span<const std::string> args) {
    auto bridge = std::find(args.begin(), args.end(), "bridge");
    if (bridge == args.end() || bridge + 1 == args.end()) return std::nullopt;
    std::vector<int> fds;
    // Words that are no numbers are passed over, so "bridge 3 quiet 4 5 6 7" still gives memory 3,
    // events 4 and 5, requests 6 and answers 7. The order of the numbers alone decides their
    // meaning, and what follows the fifth is not read here.
    for (auto it = bridge + 1; it != args.end() && fds.size() < 5; ++it) {
        auto n = unsigned_number(*it);
        if (!n) continue;
        if (*n > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;  // no such descriptor
        fds.push_back(static_cast<int>(*n));
    }
    if (fds.size() < 5) return std::nullopt;
    Args a;
    a.memory = fds[0];
    a.event_a = fds[1];
    a.event_b = fds[2];
    a.requests = fds[3];
    a.answers = fds[4];
    a.quiet = std::find(args.begin(), args.end(), "quiet") != args.end();
    return a;
}

// The item is in the queue before the wake-up is sent, so a main thread that wakes finds it. The
// signal comes after the lock is released, which spares the woken thread a wait for the mutex.
void RequestQueue::push(uint32_t id, Request request) {
    {
        std::lock_guard lock(mutex);
        items.emplace_back(id, std::move(request));
    }
    wake.signal();
}

// Moves the oldest item out under the lock, so the caller can serve it for as long as it takes
// while the reader keeps pushing.
std::optional<std::pair<uint32_t, Request>> RequestQueue::pop() {
    std::lock_guard lock(mutex);
    if (items.empty()) return std::nullopt;
    auto item = std::move(items.front());
    items.pop_front();
    return item;
}

void read_requests(int fd, RequestQueue& queue) {
    std::vector<uint8_t> payload;
    for (;;) {
        const auto status = wire::read_frame(fd, payload);
        if (status == wire::FrameStatus::End) break;
        // An empty frame and a payload that does not decode are both skipped without a reply;
        // reading goes on with the next frame.
        if (status == wire::FrameStatus::Empty) continue;
        auto request = decode_request(payload);
        if (!request) continue;
        // Looked up before the push, because the request is moved away there.
        const bool shutdown = std::holds_alternative<req::Shutdown>(request->second);
        queue.push(request->first, std::move(request->second));
        if (shutdown) return;
    }
    // The id 0 stands for no request of the application's; dispatch() ends on a Shutdown without
    // looking at its id or replying.
    queue.push(0, req::Shutdown{});
}

// The channels in the block are input and output at once. With no processor in the slot they go
// back as they came, marked as having no event list, and the block still counts as done, so the
// application does not run into its timeout between a Load and a Start.
void audio_loop(SharedBlock& block, AudioSlot& slot, const std::atomic<bool>& stop) {
    std::array<NoteEvent, BLOCK_EVENTS> events{};
    // Only this host writes the done counter: what it holds was served
    // before, and a request counter that differs from it is a block that
    // waits, written while this host started perhaps (the program's audio
    // goes on through a restart) and its "ready" long taken or reset.
    uint32_t last = block.done_counter().load(std::memory_order_acquire);
    while (!stop.load(std::memory_order_acquire)) {
        // The acquire pairs with the release store in BridgeProcessor::process: once the new
        // number is seen, the samples and events written before it are visible too.
        const uint32_t request = block.request_counter().load(std::memory_order_acquire);
        // The counter decides, not the signal: a wake-up without a new number leads back to the
        // wait, after another look at `stop`. Only a failed descriptor ends the thread here.
        if (request == last) {
            if (!block.ready().wait_forever()) return;
            continue;
        }
        BlockLayout& b = block.bytes();
        // Both counts come from memory another process writes, so they are cut to the capacities
        // before they size a span or a loop.
        const uint32_t frames = std::min<uint32_t>(b.frames, BLOCK_FRAMES);
        const uint32_t count = std::min<uint32_t>(b.in_event_count, BLOCK_EVENTS);
        for (uint32_t i = 0; i < count; ++i) {
            const BlockEvent& e = b.in_events[i];
            events[i] = NoteEvent{e.frame, e.channel, e.note, e.velocity};
        }
        last = request;
        const Transport t = transport_of(b);
        uint32_t out_count = NO_EVENT_LIST;
        {
            // Held for the whole block: a main thread that wants to swap the processor waits until
            // process() has returned, and what it takes out is then no longer in use.
            std::lock_guard lock(slot.mutex);
            if (slot.processor) {
                slot.processor->queue_midi(std::span(events.data(), count));
                slot.processor->process(std::span(b.left, frames), std::span(b.right, frames), t);
                // No list and an empty list are different answers: without a list out_count keeps
                // NO_EVENT_LIST, with an empty one it becomes 0.
                if (auto out = slot.processor->out_events()) {
                    out_count = static_cast<uint32_t>(std::min(out->size(), BLOCK_EVENTS));
                    for (uint32_t i = 0; i < out_count; ++i) {
                        const NoteEvent& e = (*out)[i];
                        b.out_events[i] = BlockEvent{e.frame, e.channel, e.note, e.velocity, 0};
                    }
                }
            }
        }
        // Results first, then the counter, then the signal. The other side checks the counter
        // after waking; a signal sent ahead of the store could be used up on the old number, and
        // the wait would then run to its timeout.
        b.out_event_count = out_count;
        block.done_counter().store(request, std::memory_order_release);
        block.done().signal();
    }
}

Host::Host(std::shared_ptr<SharedBlock> block, std::shared_ptr<AudioSlot> slot, int answers_fd)
    : block_(std::move(block)), slot_(std::move(slot)), answers_fd_(answers_fd) {}

// The processor is moved out under the lock but destroyed after it, so the mutex is not held while
// plugin code runs. An open editor is closed while its plugin still exists.
Host::~Host() {
    // The processor goes before the plugin it came from.
    std::unique_ptr<Processor> processor;
    {
        std::lock_guard lock(slot_->mutex);
        processor = std::move(slot_->processor);
    }
    processor.reset();
    if (plugin_ && plugin_->editor_open()) plugin_->close_editor();
    plugin_.reset();
}

// Replies and events share one pipe and take no lock here, so both senders belong to the main
// thread. The id carries the request's number back to the caller.
void Host::send_reply(uint32_t id, const Reply& reply) {
    std::vector<uint8_t> payload;
    encode_reply(payload, id, reply);
    wire::write_frame(answers_fd_, payload);
}

void Host::send_event(const HostEvent& event) {
    std::vector<uint8_t> payload;
    encode_host_event(payload, event);
    wire::write_frame(answers_fd_, payload);
}

// The mark keeps a change alive across PeekState, which saves the state without counting as the
// application's save. GetState and Load clear it.
bool Host::changed() {
    return changed_mark_ || (plugin_ && plugin_->state_changed());
}

// Stops at the first Shutdown; requests queued behind it are not served.
bool Host::dispatch(RequestQueue& queue) {
    while (auto item = queue.pop()) {
        if (std::holds_alternative<req::Shutdown>(item->second)) return true;
        serve(item->first, item->second);
    }
    return false;
}

// SetParam, SetParamAutomated and SetEditorSize send no answer, and Ping is answered by an event
// without an id. `p` is the plugin as it was on entry: once Load has replaced plugin_, it must not
// be used any more.
void Host::serve(uint32_t id, const Request& request) {
    Instance* p = plugin_.get();
    const auto no_plugin = [&] { send_reply(id, rep::Error{"no plugin"}); };
    std::visit(
        Overloaded{
            [&](const req::Load& r) {
                PluginRef ref{r.path, r.class_id, r.format};
                // The new plugin is opened before the old one is touched, so a failed Load leaves
                // the old plugin and its processor running.
                auto opened = open_in_process(ref, r.sample_rate, r.instrument);
                if (!opened) return send_reply(id, rep::Error{opened.error().display()});
                // A processor of the old plugin goes first.
                {
                    std::unique_ptr<Processor> old;
                    {
                        // The inner scope ends the lock before `old` is destroyed, so the audio
                        // thread waits for a pointer move at most.
                        std::lock_guard lock(slot_->mutex);
                        old = std::move(slot_->processor);
                    }
                }
                plugin_ = std::move(*opened);
                // These flags described the old plugin. The slot stays empty until a Start.
                changed_mark_ = false;
                editor_open_ = false;
                const auto& info = plugin_->info();
                send_reply(id, rep::Loaded{info.name, info.vendor, info.instrument, info.ref.class_id,
                                           plugin_->backend().has_editor(),
                                           plugin_->backend().current_latency()});
            },
            [&](const req::SetRate& r) {
                if (!p) return no_plugin();
                auto done = p->set_rate(r.sample_rate);
                if (!done) return send_reply(id, rep::Error{done.error().display()});
                send_reply(id, rep::Done{});
            },
            [&](const req::Start&) {
                {
                    // The old processor is gone before the plugin makes another, so the two never
                    // exist side by side. If making the new one fails, the slot stays empty.
                    std::unique_ptr<Processor> old;
                    {
                        std::lock_guard lock(slot_->mutex);
                        old = std::move(slot_->processor);
                    }
                }
                auto processor = p ? p->make_processor() : nullptr;
                if (!processor) return send_reply(id, rep::Error{"the plugin could not start"});
                const int32_t latency = p->backend().current_latency();
                // Asked while the processor is still in hand; after the exchange below it belongs
                // to the slot and the audio thread.
                produces_events_ = processor->out_events().has_value();
                block_->bytes().latency = latency;
                {
                    // Declared before the lock, hence destroyed after it: whatever the exchange
                    // brings out is destroyed with the mutex already free.
                    std::unique_ptr<Processor> meanwhile;
                    std::lock_guard lock(slot_->mutex);
                    meanwhile = std::exchange(slot_->processor, std::move(processor));
                }
                send_reply(id, rep::Started{latency, produces_events_});
            },
            [&](const req::ParamList&) {
                rep::Params out;
                // Without a plugin the queries answer with an empty or zero value, not an error.
                if (p)
                    for (auto& [name, number] : p->params()) out.params.emplace_back(number, name);
                send_reply(id, out);
            },
            [&](const req::ParamName& r) {
                send_reply(id, rep::Text{p ? p->param_name(r.number) : std::string()});
            },
            [&](const req::ParamValue& r) {
                send_reply(id, rep::Value{p ? p->backend().param_value(r.number) : 0.0f});
            },
            [&](const req::ParamText& r) {
                send_reply(id, rep::Text{p ? p->param_text(r.number) : std::string()});
            },
            [&](const req::SetParam& r) {
                if (p) p->set_param(r.number, r.value);
            },
            [&](const req::SetParamAutomated& r) {
                if (p) p->set_param_automated(r.number, r.value);
            },
            [&](const req::TakeParamChanges&) {
                rep::ParamChanges out;
                if (p) out.changes = p->take_param_changes();
                send_reply(id, out);
            },
            [&](const req::GetState&) {
                changed_mark_ = false;
                send_reply(id, rep::State{p ? p->save_state() : std::vector<uint8_t>{}});
            },
            [&](const req::PeekState&) {
                if (!p) return send_reply(id, rep::State{});
                // Taken before the save, so a change seen up to now is still reported by the next
                // GetStatus or Ping.
                changed_mark_ = changed();
                send_reply(id, rep::State{p->save_state()});
            },
            [&](const req::SetState& r) {
                if (!p) return no_plugin();
                auto done = p->load_state(r.blob);
                if (!done) return send_reply(id, rep::Error{done.error().display()});
                send_reply(id, rep::Done{});
            },
            [&](const req::GetStatus&) {
                if (!p) return send_reply(id, rep::Status{false, 0, editor_open_, 0});
                // The tick comes first, so the status describes the plugin after its upkeep.
                p->tick();
                send_reply(id, rep::Status{changed(), p->backend().failed_blocks(), editor_open_,
                                           p->backend().current_latency()});
            },
            [&](const req::OpenEditor& r) {
                if (!p) return no_plugin();
                if (p->info().ref.format == PluginFormat::Native)
                    return send_reply(id, rep::Error{ks_core::text::tr(
                                              "{plugin} has no editor", {{"plugin", p->name()}})});
                // The editor opens in a window of the host's own, over the
                // application's window when one is given.
                const uint64_t over = r.owner != 0 ? r.owner : r.parent;
                auto size = p->open_editor(static_cast<unsigned long>(over));
                if (!size) return send_reply(id, rep::Error{size.error().display()});
                // Sizes the plugin asks for reach the application.
                if (win::EditorWindow* window = p->editor_window())
                    window->set_on_size_changed([this](int width, int height) {
                        send_event(ev::EditorResized{width, height});
                    });
                // Set only after a successful open; from here on editor_watch() can notice the
                // window going away.
                editor_open_ = true;
                send_reply(id, rep::EditorOpened{false, size->width, size->height, size->resizable});
            },
            [&](const req::SetEditorSize& r) {
                // A size for an editor that has closed in the meantime is dropped without an
                // error.
                if (!p || !p->editor_open()) return;
                if (win::EditorWindow* window = p->editor_window())
                    window->set_client_size(r.width, r.height);
            },
            [&](const req::CloseEditor&) {
                if (p && p->editor_open()) p->close_editor();
                // Cleared here so that editor_watch() sees no change from open to closed: a close
                // the application asked for gets Done, not an EditorClosed as well.
                editor_open_ = false;
                send_reply(id, rep::Done{});
            },
            [&](const req::Shutdown&) {},
            [&](const req::Ping&) {
                if (!p) return send_event(ev::Pong{false, 0, 0});
                p->tick();
                send_event(ev::Pong{changed(), p->backend().failed_blocks(),
                                    p->backend().current_latency()});
            },
        },
        request);
}

// Sends EditorClosed once, on the turn where the flag goes from true to false. The old value is
// read before it is overwritten, and the next turn starts from false.
void Host::editor_watch() {
    if (!plugin_) return;
    const bool was_open = editor_open_;
    plugin_->tick();
    editor_open_ = plugin_->editor_open();
    if (was_open && !editor_open_) send_event(ev::EditorClosed{});
}

// No wake-up is lost between the steps. A request pushed after dispatch() leaves the event
// signalled, so poll returns at once; the reset comes before the next dispatch(), and a push after
// the reset signals anew.
bool main_loop_turn(Host& host, RequestQueue& queue) {
    if (host.dispatch(queue)) return true;
    // The editors' X events, their idle timers and the run loop's timers
    // and descriptors: an editor draws, closes and resizes from here.
    win::service_editors();
    host.editor_watch();
    // Until a request comes, an editor's X event or descriptor is ready, or
    // its next timer is due: 50 ms at most.
    const win::EditorWake wake = win::editor_wake(MAIN_LOOP_WAIT_MS);
    std::vector<pollfd> fds;
    // Kept at the front, where the test after poll looks for it. The editors' descriptors only end
    // the sleep; they are served at the start of the next turn.
    fds.push_back(pollfd{queue.wake.fd(), POLLIN, 0});
    for (const int fd : wake.fds) fds.push_back(pollfd{fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), wake.timeout_ms) > 0 && (fds.front().revents & POLLIN) != 0)
        queue.wake.reset();
    return false;
}

int run(std::span<const std::string> args) {
    auto parsed = parse_args(args);
    if (!parsed) return 2;
    const Args a = *parsed;
    // Programs a plugin starts get none of these.
    for (int fd : {a.memory, a.event_a, a.event_b, a.requests, a.answers})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Writing an answer after the application has gone would otherwise kill this process; with the
    // signal ignored the write fails instead, and the end of the request pipe ends the main loop.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    // adopt() takes over the memory and event descriptors even when it fails, so only the two pipe
    // ends are left to close below.
    auto block = SharedBlock::adopt(a.memory, a.event_a, a.event_b);
    if (!block) {
        ::close(a.requests);
        ::close(a.answers);
        return block.error().foreign ? 4 : 3;
    }
    auto queue = std::make_shared<RequestQueue>();
    auto wake = Event::make();
    if (!wake) return 3;
    queue->wake = std::move(*wake);
    auto slot = std::make_shared<AudioSlot>();
    std::atomic<bool> stop{false};

    std::thread audio;
    try {
        // The thread holds references to this function's locals, so it has to be joined before
        // they go.
        audio = std::thread([&] {
            pthread_setname_np(pthread_self(), "plughost-audio");
            audio_loop(**block, *slot, stop);
        });
    } catch (...) {
        // Left out: the application's blocks then time out.
    }
    std::thread reader;
    try {
        reader = std::thread([fd = a.requests, queue] {
            pthread_setname_np(pthread_self(), "plughost-control");
            read_requests(fd, *queue);
        });
    } catch (...) {
    }

    {
        Host host(*block, slot, a.answers);
        while (!main_loop_turn(host, *queue)) {
        }
        // The flag is set before the signal: the thread wakes, finds no new block and reads `stop`
        // again. The other way round it could go back to sleep with the signal already spent.
        stop = true;
        (*block)->ready().signal();
        if (audio.joinable()) audio.join();
        // The plugin is closed with the host state.
    }
    // Does not wait long: the main loop ends only on a Shutdown, and read_requests() returns right
    // after queueing one.
    if (reader.joinable()) reader.join();
    ::close(a.requests);
    ::close(a.answers);
    return 0;
}

}  // namespace ks_plugins::bridge::server
