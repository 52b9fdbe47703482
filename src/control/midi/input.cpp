/*
 * Keeps the open MIDI inputs in step with the ports the layer lists, and turns the messages they
 * deliver into events for the UI thread. One thread runs `pass` repeatedly, and `pass` closes,
 * opens and publishes ports. Each input has its own InputContext, with which its callback enters
 * `handle_input`. Requests from other threads are left in flags or mutex-guarded fields that the
 * thread picks up on its next pass; results come back through the event channel, the port list,
 * the list of lost names and repaint calls.
 */
#include "control/midi/input.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "control/note_feed.hpp"
#include "core/clock_in.hpp"
#include "core/live.hpp"
#include "core/logging.hpp"

namespace ks_control::midi {

// Counted in units of 100 ms: 20 means a pass every 2 seconds. The value is read before every
// wait, and 0 is treated as 1.
std::atomic<std::uint32_t> midi_scan_period{20};

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"ks_control::midi">(); }

// Guards the clock port, which the callbacks of all inputs read. With no port set, system messages
// of every input reach the clock.
std::mutex clock_port_mutex;
std::optional<std::string> clock_port;

}  // namespace

void set_clock_port(std::optional<std::string> port) {
    std::lock_guard lock(clock_port_mutex);
    clock_port = std::move(port);
}

void handle_input(InputContext& ctx, std::uint64_t stamp_us, std::span<const std::uint8_t> bytes) {
    const std::uint64_t now = ctx.now ? ctx.now() : ks_core::clock_in::now_ns();
    std::uint64_t time = now;
    // A stamp of 0 counts as no stamp, and the message gets the arrival time.
    if (stamp_us != 0) {
        // 128 bits, because the difference to `now` can be negative and the multiplication could
        // exceed 64 bits.
        const __int128 t_ns = static_cast<__int128>(stamp_us) * 1000;
        const __int128 candidate = static_cast<__int128>(now) - t_ns;
        if (ctx.anchored) {
            // A late delivery only makes the candidate larger, so the smallest one is the best
            // estimate of the offset between the two clocks. It may grow by 1/10000 of the elapsed
            // time, to follow clocks that drift apart. With an offset of 1.0 ms and a candidate of
            // 5.0 ms one second later, the offset becomes 1.1 ms and the message is dated 3.9 ms
            // before `now`.
            const __int128 elapsed = now > ctx.previous ? now - ctx.previous : 0;
            ctx.offset = std::min(candidate, ctx.offset + elapsed / 10000);
        } else {
            ctx.offset = candidate;
            ctx.anchored = true;
        }
        ctx.previous = now;
        __int128 t = t_ns + ctx.offset;
        if (t < 0) t = 0;
        if (t > static_cast<__int128>(now)) t = now;
        time = static_cast<std::uint64_t>(t);
    }
    if (bytes.empty()) return;
    const std::uint8_t status = bytes[0];
    // System messages, 0xF0 and up, go to the clock alone: they reach neither the hook nor the
    // events.
    if (status >= 0xF0) {
        {
            std::lock_guard lock(clock_port_mutex);
            if (clock_port && *clock_port != ctx.port) return;
        }
        auto* clock = ctx.clock ? ctx.clock : &ks_core::clock_in::ClockIn::instance();
        clock->on_message(ctx.clock_source, bytes, time);
        return;
    }
    if (ctx.feed_live) {
        const std::uint8_t kind = status & 0xF0;
        if (bytes.size() == 3 && (kind == 0x80 || kind == 0x90))
            on_input(ctx.live_port, bytes);
        else
            ks_core::live::record_controller(bytes, ctx.live_port);
    }
    // An event needs a status and at least one data byte. A two-byte message, such as a program
    // change, leaves the third byte 0.
    if (bytes.size() < 2) return;
    MidiEvent event;
    event.port = ctx.port;
    event.time = time;
    for (std::size_t i = 0; i < 3 && i < bytes.size(); ++i) event.bytes[i] = bytes[i];
    std::shared_ptr<Hook> hook;
    {
        // The lock covers only the copy of the pointer. `set_hook` need not wait for a running
        // hook, and the copy keeps the old function alive until the call returns.
        std::lock_guard lock(*ctx.hook_mutex);
        hook = ctx.hook;
    }
    if (hook && *hook) event.consumed = (*hook)(event);
    // A consumed event is sent as well, only marked, since step recording and mappings still look
    // at it.
    ctx.events.send(std::move(event));
    if (ctx.repaint) ctx.repaint();
}

Midi::Midi(Options options) : options_(std::move(options)), disabled_(options_.disabled) {}

std::expected<std::unique_ptr<Midi>, std::string> Midi::start(Options options) {
    std::unique_ptr<Midi> midi(new Midi(std::move(options)));
    try {
        midi->thread_ = std::thread([m = midi.get()] { m->run(); });
    } catch (const std::system_error&) {
        return std::unexpected(std::string("spawn the MIDI thread"));
    }
    return midi;
}

Midi::~Midi() {
    stop_.store(true);
    wake_.notify_all();
    // The thread works on a raw pointer to this object, so it must have ended before the members
    // go. It is not joinable when `start` failed to spawn it.
    if (thread_.joinable()) thread_.join();
}

std::vector<InputPort> Midi::ports() const {
    std::lock_guard lock(ports_mutex_);
    return ports_;
}

void Midi::set_hook(Hook hook) {
    auto cell = std::make_shared<Hook>(std::move(hook));
    std::lock_guard lock(*hook_mutex_);
    hook_ = std::move(cell);
}

void Midi::set_disabled_ports(std::set<std::string> names) {
    {
        std::lock_guard lock(disabled_mutex_);
        disabled_ = std::move(names);
    }
    rescan();
}

std::uint64_t Midi::reopen_all() {
    // Read before the request is made: a fast thread could otherwise have counted up already, and
    // the caller would wait for a change that had happened. A higher number later shows that a
    // reopening pass has finished.
    const std::uint64_t g = generation_.load();
    reopen_.store(true);
    rescan();
    return g;
}

std::vector<std::string> Midi::take_lost() {
    std::lock_guard lock(lost_mutex_);
    return std::exchange(lost_, {});
}

void Midi::rescan() {
    {
        // The flag is set under the mutex of the wait, so it cannot fall between the thread's
        // check and its sleep and go unnoticed.
        std::lock_guard lock(wake_mutex_);
        rescan_.store(true);
    }
    wake_.notify_all();
}

void Midi::run() {
    pthread_setname_np(pthread_self(), "ks-midi");
    // These three belong to the thread alone and need no lock. `open` maps a port name to its
    // device identity and connection, `busy` holds names whose failure has been logged, and
    // `cut_off` holds names the system dropped that are still waited for.
    std::map<std::string, std::pair<std::string, std::unique_ptr<InputConnection>>> open;
    std::set<std::string> busy;
    std::set<std::string> cut_off;
    while (!stop_.load()) {
        pass(open, busy, cut_off);
        // One wait for the whole period: a rescan or the stop ends it early.
        std::unique_lock lock(wake_mutex_);
        const auto period =
            std::chrono::milliseconds(100) * std::max<std::uint32_t>(1, midi_scan_period.load());
        // A rescan requested during the pass has left its flag set, so the wait returns at once
        // and another pass follows.
        wake_.wait_for(lock, period, [&] { return stop_.load() || rescan_.load(); });
        rescan_.store(false);
    }
    open.clear();  // closes every input
}

void Midi::pass(std::map<std::string, std::pair<std::string, std::unique_ptr<InputConnection>>>& open,
                std::set<std::string>& busy, std::set<std::string>& cut_off) {
    // Taken and cleared in one step, so a request that arrives during this pass is kept for the
    // next.
    const bool reopen = reopen_.exchange(false);
    if (reopen) {
        if (!open.empty()) log().info("{}", "MIDI: closing every input to open them again");
        open.clear();
        busy.clear();
        // A fresh look: what is not found now is no longer waited for.
        cut_off.clear();
    }
    const std::vector<PortInfo> listed = options_.layer->inputs();
    // Tells an empty list from no answer at all: a port missing from an answered list was simply
    // removed and is not reported as cut off.
    const bool answered = options_.layer->inputs_answered();
    std::set<std::string> disabled;
    {
        std::lock_guard lock(disabled_mutex_);
        disabled = disabled_;
    }
    for (auto it = open.begin(); it != open.end();) {
        const std::string& name = it->first;
        bool listed_now = false;
        for (const PortInfo& p : listed) listed_now |= p.name == name;
        // Dropped by the system under a port that may still be listed (a
        // JACK server that timed the program's client out, or ended), or
        // gone with a server that no longer answers: said once, closed, and
        // opened again below as soon as it is listed.
        if (it->second.second->lost() || (!answered && !listed_now)) {
            log().warn("MIDI input {} was cut off by the system: it opens again when it is there",
                       name);
            {
                std::lock_guard lock(lost_mutex_);
                lost_.push_back(name);
            }
            cut_off.insert(name);
            if (options_.repaint) options_.repaint();
            it = open.erase(it);
            continue;
        }
        // A name can come back with another device behind it, so the identity decides whether the
        // connection still fits.
        bool same = false, other = false;
        for (const PortInfo& p : listed) {
            if (p.name != name) continue;
            if (p.identity == it->second.first) same = true;
            else other = true;
        }
        const bool off = disabled.contains(name);
        if (same && !off) {
            ++it;
            continue;
        }
        if (!off && !same && other)
            log().info("MIDI input {} came back as another device: opening it again", name);
        // Reached by ports that are switched off, gone or replaced. Erasing closes the input, and
        // a replaced one is opened again further down in this same pass.
        it = open.erase(it);
    }
    // A port that vanished is forgotten, so a new failure after its return is logged again.
    std::erase_if(busy, [&](const std::string& name) {
        for (const PortInfo& p : listed)
            if (p.name == name) return false;
        return true;
    });
    for (const PortInfo& p : listed) {
        if (open.contains(p.name) || disabled.contains(p.name)) continue;
        auto ctx = std::make_shared<InputContext>();
        ctx->events = options_.events;
        ctx->repaint = options_.repaint;
        ctx->port = p.name;
        ctx->hook_mutex = hook_mutex_;
        ctx->clock_source = ks_core::live::port_key(p.name);
        ctx->live_port = options_.feed_live ? ks_core::live::input_port_id(p.name) : 0;
        ctx->clock = options_.clock;
        ctx->feed_live = options_.feed_live;
        ctx->now = options_.now;
        Midi* self = this;
        auto opened = options_.layer->open_input(
            p, [ctx, self](std::uint64_t stamp, std::span<const std::uint8_t> bytes) {
                {
                    // The current hook is fetched for every message, so one set after the port was
                    // opened takes effect too. The lock has to be released before `handle_input`,
                    // which takes the same mutex.
                    std::lock_guard lock(*ctx->hook_mutex);
                    ctx->hook = self->hook_;
                }
                handle_input(*ctx, stamp, bytes);
            });
        if (opened) {
            if (cut_off.erase(p.name) != 0)
                log().info("MIDI input {} is open again after it was cut off", p.name);
            else
                log().info("MIDI input open: {}", p.name);
            busy.erase(p.name);
            open.emplace(p.name, std::make_pair(p.identity, std::move(*opened)));
        } else if (busy.insert(p.name).second) {
            // `insert` succeeds only the first time, so the warning appears once while opening is
            // tried again on every pass.
            log().warn("MIDI input {} could not be opened (in use by another app?)", p.name);
        }
    }
    // A port the user switched off is no longer waited for.
    std::erase_if(cut_off, [&](const std::string& name) { return disabled.contains(name); });
    std::vector<InputPort> list;
    for (const PortInfo& p : listed)
        list.push_back({p.name, open.contains(p.name), cut_off.contains(p.name)});
    // Cut off with the server that listed them: still waited for.
    for (const std::string& name : cut_off) {
        const bool seen = std::any_of(listed.begin(), listed.end(),
                                      [&](const PortInfo& p) { return p.name == name; });
        if (!seen) list.push_back({name, false, true});
    }
    bool changed = false;
    {
        std::lock_guard lock(ports_mutex_);
        if (list != ports_) {
            ports_ = std::move(list);
            changed = true;
        }
    }
    // Called after the lock is released, so a repaint that reads `ports()` is not held up by it.
    if (changed && options_.repaint) options_.repaint();
    if (reopen) {
        // Raised only after the new list is published, so whoever sees the higher number also
        // finds the reopened ports in it.
        generation_.fetch_add(1);
        if (options_.repaint) options_.repaint();
    }
}

}  // namespace ks_control::midi
