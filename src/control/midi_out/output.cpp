/*
 * Runs a worker thread that alone touches the output connections, fed by other threads through two
 * queues under queue_mutex_. Each turn of run() sleeps until work or a scan is due, takes at most
 * one port set or one command, handles it with the lock released, and then scans if the period has
 * passed. A scan compares the held connections with the ports listed now, closes and opens to
 * match, and publishes the list. Results go back through ports_ and opened_, each under its own
 * mutex, and the repaint callback runs on the worker thread with those mutexes released.
 */
#include "control/midi_out/output.hpp"

#include <pthread.h>

#include <algorithm>

#include "control/midi/input.hpp"
#include "control/midi_out/feedback.hpp"
#include "core/logging.hpp"

namespace ks_control::midi_out {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_control::midi_out">();
}

}  // namespace

MidiOut::MidiOut(Options options) : options_(std::move(options)) {}

std::expected<std::unique_ptr<MidiOut>, std::string> MidiOut::start(Options options) {
    std::unique_ptr<MidiOut> out(new MidiOut(std::move(options)));
    // A last scan placed a minute back makes the first turn of the loop scan at once, as long as
    // the period is no longer than that minute. It is written before the thread exists, so it
    // needs no lock.
    out->last_scan_at_ = out->now() - std::chrono::seconds(60);
    try {
        out->thread_ = std::thread([o = out.get()] { o->run(); });
    } catch (const std::system_error&) {
        // `out` is destroyed on this return; its thread_ was never started, so the destructor
        // finds nothing to join.
        return std::unexpected(std::string("spawn the MIDI out thread"));
    }
    return out;
}

MidiOut::~MidiOut() {
    {
        // The flag is set under the queue mutex so that it can't fall between the worker's check
        // of its wait condition and its going to sleep. The notification would then be missed and
        // the join would last until the wait timed out.
        std::lock_guard lock(queue_mutex_);
        stop_.store(true);
    }
    queue_ready_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Yes means only that the message was queued. A later failure to open the port or to send shows up
// in the log at most, not to the caller.
MidiOut::Queued MidiOut::send(const std::string& port, std::span<const std::uint8_t> bytes) {
    if (refused_message(bytes)) {
        log().warn("MIDI out {}: a message of {} bytes that isn't a SysEx was not sent", port,
                   bytes.size());
        return Queued::Refused;
    }
    {
        std::lock_guard lock(queue_mutex_);
        // The size check and the push share one lock, so several senders at once can't take the
        // queue past its limit.
        if (commands_.size() >= COMMAND_QUEUE_MAX) {
            log().warn("MIDI out {}: {} messages are waiting; this one was dropped", port,
                       commands_.size());
            return Queued::Full;
        }
        // The bytes are copied because the worker reads them after this call has returned, when
        // the caller's span may be gone.
        commands_.push_back({port, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
    queue_ready_.notify_one();
    return Queued::Yes;
}

void MidiOut::set_ports(std::set<std::string> wanted) {
    {
        std::lock_guard lock(queue_mutex_);
        sets_.push_back(std::move(wanted));
    }
    queue_ready_.notify_one();
}

std::vector<OutPort> MidiOut::ports() const {
    std::lock_guard lock(ports_mutex_);
    return ports_;
}

std::vector<std::string> MidiOut::take_opened() {
    std::lock_guard lock(opened_mutex_);
    // The exchange leaves an empty list behind, so each opening is handed out once.
    return std::exchange(opened_, {});
}

void MidiOut::run() {
    pthread_setname_np(pthread_self(), "ks-midi-out");
    while (true) {
        std::optional<Command> command;
        std::optional<std::set<std::string>> set;
        {
            // With the steady clock the thread sleeps until the next scan is
            // due (a send or a new set wakes it); a given clock is looked at
            // every 100 ms.
            std::chrono::steady_clock::duration wait = std::chrono::milliseconds(100);
            if (!options_.clock) {
                // With a period of 5 the scan is due 500 ms after the last one; if that was 200 ms
                // ago, the wait is 300 ms. The minimum of 1 keeps a period of 0 from giving a zero
                // wait on every turn, which would spin.
                const Instant due = last_scan_at_ + std::chrono::milliseconds(100) *
                                                        std::max<std::uint32_t>(
                                                            1, midi::midi_scan_period.load());
                const Instant t = now();
                wait = due > t ? due - t : std::chrono::steady_clock::duration::zero();
            }
            std::unique_lock lock(queue_mutex_);
            // The condition is tested before sleeping, so a backlog is worked off without pauses
            // and a spurious wake-up goes back to waiting.
            queue_ready_.wait_for(lock, wait, [&] {
                return stop_.load() || !commands_.empty() || !sets_.empty();
            });
            // Stopping comes before queued work: commands still waiting at shutdown are not sent.
            if (stop_.load()) break;
            // Sets go first, so a command queued before a set is handled after it. Taking a single
            // item per turn lets a due scan run between the commands of a long backlog.
            if (!sets_.empty()) {
                set = std::move(sets_.front());
                sets_.pop_front();
            } else if (!commands_.empty()) {
                command = std::move(commands_.front());
                commands_.pop_front();
            }
        }
        // Both calls may open or close devices, so they run after the lock's scope has ended and
        // senders aren't held up by them.
        if (command) send_path(*command);
        if (set) new_set(std::move(*set));
        const auto period = std::chrono::milliseconds(100) * midi::midi_scan_period.load();
        const Instant t = now();
        // The clock and the period are read again, since handling the item may have taken time and
        // new_set() moves last_scan_at_ back. If a given clock steps backwards, no scan runs until
        // it has passed the last scan again.
        if (t >= last_scan_at_ && t - last_scan_at_ >= period) scan();
    }
    connections_.clear();  // resets and closes every port
}

// Sends one command, opening its port first when it isn't held. The port needn't be in wanted_;
// once open it stays so until a new set leaves it out, a scan drops it or a send fails.
void MidiOut::send_path(const Command& c) {
    if (!connections_.contains(c.port)) {
        const Instant t = now();
        auto attempt = open_attempts_.find(c.port);
        // Commands cause at most one opening attempt per port and second, and those that come in
        // between are dropped. After an attempt at 10.0 s, a command at 10.4 s is dropped and one
        // at 11.0 s tries again. Attempts made by scan() count too.
        if (attempt != open_attempts_.end() &&
            (t < attempt->second || t - attempt->second < std::chrono::seconds(1)))
            return;
        open_attempts_[c.port] = t;
        open_output(c.port, last_scan_);
        if (!connections_.contains(c.port)) return;
    }
    auto it = connections_.find(c.port);
    // The failed message isn't repeated. Noting the time keeps the next commands from reopening
    // the port for a second, while a scan may reopen it sooner if it is wanted.
    if (auto sent = it->second.port->send(c.bytes); !sent) {
        log().warn("MIDI out {}: a send failed; it opens again when it comes back", c.port);
        connections_.erase(it);
        open_attempts_[c.port] = now();
    }
}

// Closes the ports the new set leaves out and keeps the others connected without a break.
// Forgetting the attempt times of the dropped ports lets a later command for one of them try at
// once.
void MidiOut::new_set(std::set<std::string> s) {
    std::erase_if(connections_, [&](const auto& kv) { return !s.contains(kv.first); });
    std::erase_if(open_attempts_, [&](const auto& kv) { return !s.contains(kv.first); });
    wanted_ = std::move(s);
    // Makes the scan due, so the check at the end of the same loop turn normally opens the newly
    // wanted ports right away.
    last_scan_at_ = now() - std::chrono::seconds(60);
}

void MidiOut::scan() {
    last_scan_at_ = now();
    std::vector<midi::PortInfo> listed = options_.layer->outputs();
    // A connection survives only if it isn't lost and a listed port has both its name and its
    // identity. A device that came back under the same name with another identity is therefore
    // closed here and opened afresh below.
    std::erase_if(connections_, [&](const auto& kv) {
        if (kv.second.port->lost()) {
            log().warn("MIDI output {} was cut off by the system: opening it again", kv.first);
            return true;
        }
        for (const auto& p : listed)
            if (p.name == kv.first && p.identity == kv.second.identity) return false;
        return true;
    });
    // Wanted ports are tried on every scan, without the one-second limit of send_path(). The
    // attempt is still recorded, so commands hold off after a failure here.
    for (const std::string& name : wanted_) {
        if (connections_.contains(name)) continue;
        bool present = false;
        for (const auto& p : listed) present |= p.name == name;
        if (!present) continue;
        open_attempts_[name] = now();
        open_output(name, listed);
    }
    // Built after the closing and opening above, so the open flags are current.
    std::vector<OutPort> list;
    for (const auto& p : listed) list.push_back({p.name, connections_.contains(p.name)});
    bool changed = false;
    {
        std::lock_guard lock(ports_mutex_);
        if (list != ports_) {
            ports_ = std::move(list);
            changed = true;
        }
    }
    // Called with ports_mutex_ released, so the callback can call ports() without a deadlock.
    if (changed && options_.repaint) options_.repaint();
    // Kept until the next scan for send_path(), which passes it on so that open_output() can
    // decide whether a failure deserves a warning.
    last_scan_ = std::move(listed);
}

void MidiOut::open_output(const std::string& name, const std::vector<midi::PortInfo>& scan_list) {
    std::optional<midi::PortInfo> found;
    // The ports are listed afresh, because the list of the last scan may be a whole period old and
    // the port gone since. Of several ports with the same name the first is taken.
    for (const auto& p : options_.layer->outputs())
        if (p.name == name) {
            found = p;
            break;
        }
    if (!found) return;
    auto opened = options_.layer->open_output(*found);
    if (!opened) {
        // A failure is logged only for a port that the given scan also listed; one that appeared
        // after that scan fails quietly.
        bool listed = false;
        for (const auto& p : scan_list) listed |= p.name == name;
        if (listed) log().warn("MIDI output {} could not be opened: {}", name, opened.error());
        return;
    }
    log().info("MIDI output open: {}", name);
    connections_[name] = Connection{found->identity, std::move(*opened)};
    {
        std::lock_guard lock(opened_mutex_);
        opened_.push_back(name);
    }
    if (options_.repaint) options_.repaint();
}

std::vector<std::string> output_port_names(midi::PortLayer& layer) {
    std::vector<std::string> names;
    for (const auto& p : layer.outputs()) names.push_back(p.name);
    return names;
}

}  // namespace ks_control::midi_out
