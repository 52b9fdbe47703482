#pragma once
// The plug-in host program's body: one plugin per process, requests read
// from the request pipe by the thread "plughost-control" and served on the
// main thread, which owns the plugin; audio blocks served from the shared
// block by the thread "plughost-audio".
//
// Command line: "bridge" followed by five descriptor numbers: the shared
// memory, event A (block ready), event B (block done), the request pipe's
// read end and the answer pipe's write end; "quiet" may stand anywhere.
// Exit codes: 0 after Shutdown or the end of the request pipe; 2 for a bad
// command line; 3 when the shared memory cannot be mapped; 4 when it is not
// a bridge block of this version.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "plugins/bridge/shared_block.hpp"
#include "plugins/bridge/wire.hpp"
#include "plugins/instance.hpp"

namespace ks_plugins::bridge::server {

struct Args {
    int memory = -1;
    int event_a = -1;
    int event_b = -1;
    int requests = -1;
    int answers = -1;
    bool quiet = false;
};
// The whole command line (the program's path first); none means exit code 2.
std::optional<Args> parse_args(std::span<const std::string> args);

// Requests on their way from the reader thread to the main thread.
struct RequestQueue {
    std::mutex mutex;
    std::deque<std::pair<uint32_t, Request>> items;
    Event wake;
    void push(uint32_t id, Request request);
    std::optional<std::pair<uint32_t, Request>> pop();
};

// The processor the audio thread runs, swapped by the main thread.
struct AudioSlot {
    std::mutex mutex;
    std::unique_ptr<Processor> processor;
};

// The body of "plughost-control": reads and decodes requests until
// Shutdown or the end of the pipe, which it queues as a Shutdown.
void read_requests(int fd, RequestQueue& queue);

// The body of "plughost-audio": serves blocks until `stop` is set and
// event A signalled. A block is waiting whenever the request counter
// differs from the done counter, also one written before the host started.
void audio_loop(SharedBlock& block, AudioSlot& slot, const std::atomic<bool>& stop);

// The host's state, owned by the main thread.
class Host {
  public:
    Host(std::shared_ptr<SharedBlock> block, std::shared_ptr<AudioSlot> slot, int answers_fd);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Serves every queued request in order; true once Shutdown was met.
    bool dispatch(RequestQueue& queue);
    // Serves one request (Shutdown aside).
    void serve(uint32_t id, const Request& request);
    // Per-turn upkeep: the plugin's tick, and EditorClosed when its editor went.
    void editor_watch();

  private:
    void send_reply(uint32_t id, const Reply& reply);
    void send_event(const HostEvent& event);
    bool changed();

    std::shared_ptr<SharedBlock> block_;
    std::shared_ptr<AudioSlot> slot_;
    int answers_fd_;
    std::unique_ptr<Instance> plugin_;
    bool editor_open_ = false;
    bool produces_events_ = false;
    bool changed_mark_ = false;
};

// The longest the main loop sleeps between two turns.
inline constexpr int MAIN_LOOP_WAIT_MS = 50;

// One turn of the main loop: the queued requests, the editors (their X
// events, timers and descriptors), the editor watch, then a sleep until a
// request or an editor needs the thread, MAIN_LOOP_WAIT_MS at most. True
// once Shutdown or the end of the request pipe was met.
bool main_loop_turn(Host& host, RequestQueue& queue);

// The whole program; `args` is the whole command line.
int run(std::span<const std::string> args);

}  // namespace ks_plugins::bridge::server
