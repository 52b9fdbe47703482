/*
 * Routes log events from many threads to one writer thread. An event goes from a target's spdlog
 * logger to the shared QueueSink, which formats it and pushes it into the current Pipeline; the
 * writer collects the lines in batches and hands them to the daily file. A process-wide Registry
 * holds the targets, the filter and the sink, and outlives each single log. init opens the file,
 * starts the writer and only then connects the sink, while the LogGuard's destructor undoes this
 * in the opposite direction. Between logs, handles stay usable and their events are dropped.
 */
#include "core/logging.hpp"

#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "core/log_writer.hpp"
#include "platform/threads/thread_set.hpp"
#include "core/logging_state.hpp"

namespace ks_core::logging {

namespace detail {

// Null stands for the system clock. init sets it before it first asks for the time, and the end of
// the log clears it.
std::atomic<Clock> g_clock{nullptr};
// Kept up to date by DailyLogFile, also across rotation; -1 while no log file is open.
std::atomic<int> g_crash_fd{-1};
// These two totals run on from one log to the next, unlike the counts inside a Pipeline, which
// start at 0.
std::atomic<std::uint64_t> g_pushed{0};
std::atomic<std::uint64_t> g_written{0};
// Set by the writer as it starts and 0 again once it has ended.
std::atomic<pid_t> g_writer_tid{0};
std::atomic<bool> g_writer_active{false};

// One target's record; records are never freed, so Logger handles stay
// valid for the life of the process.
struct Target {
    std::string name;
    // Atomic because enabled reads it on logging threads without the registry lock while
    // apply_filter may be changing it.
    std::atomic<Level> level{Level::off};
    std::shared_ptr<spdlog::logger> backend;
};

bool enabled(const Target& target, Level level) noexcept {
    // Relaxed order is enough: the level protects no other data, and a thread may notice a filter
    // change slightly late.
    return level != Level::off && level >= target.level.load(std::memory_order_relaxed);
}

std::string_view name_of(const Target& target) noexcept {
    return target.name;
}

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
        case Level::off:
            break;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        // Takes in spdlog's critical level too, which has no counterpart here and is written as an
        // error.
        default:
            return Level::error;
    }
}

std::int64_t micros_since_epoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point now() {
    const Clock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : std::chrono::system_clock::now();
}

}  // namespace

// The queue, the file and the writer thread of one running log.
struct Pipeline {
    // Guards the queue, both flags and both counts. The file is not covered: once the writer runs,
    // only that thread uses it.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable progress;
    LineQueue queue{QUEUE_CAPACITY};
    bool stopping = false;
    bool finished = false;
    std::uint64_t pushed = 0;
    std::uint64_t written = 0;
    DailyLogFile file;

    explicit Pipeline(DailyLogFile f) : file(std::move(f)) {}

    void push(std::string line, std::int64_t day) {
        std::lock_guard lock(mutex);
        // After shutdown has begun nothing more is accepted, so the writer is sure to reach an
        // empty queue and end.
        if (stopping) return;
        // A full queue drops this (the newest) line; the caller never waits.
        if (!queue.push({std::move(line), day})) return;
        // Dropped lines are not counted; otherwise flush would wait for a line that never gets
        // written.
        ++pushed;
        g_pushed.fetch_add(1, std::memory_order_release);
        work.notify_one();
    }

    void run() {
        g_writer_tid.store(::gettid(), std::memory_order_release);
        // Both buffers live outside the loop so that their memory is reused from batch to batch.
        std::vector<QueuedLine> batch;
        std::string buffer;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !queue.empty(); });
            // Stopping alone does not end the loop. Lines still queued are written first, and only
            // a wake-up with an empty queue leaves.
            if (queue.empty()) break;  // stopping with nothing left
            queue.take_all(batch);
            // The lock is released during disk writes, so logging threads can go on queueing
            // however slow the disk is.
            lock.unlock();
            // One write per run of lines of the same day.
            std::size_t i = 0;
            while (i < batch.size()) {
                const std::int64_t day = batch[i].day;
                buffer.clear();
                // Lines of days 10, 10, 11 make two writes, one for each day, so a batch that
                // spans midnight is split between the files.
                for (; i < batch.size() && batch[i].day == day; ++i) buffer += batch[i].text;
                file.write(buffer, day);
            }
            lock.lock();
            // Counted only after the write returns, so flush cannot end while lines are still in
            // the buffer. Lines lost to a write error count as well, which keeps a failing disk
            // from blocking flush until its limit.
            written += batch.size();
            g_written.fetch_add(batch.size(), std::memory_order_release);
            progress.notify_all();
        }
        // Set with the lock held again, so a thread waiting in flush or shutdown cannot miss the
        // change between its check and its sleep.
        finished = true;
        g_writer_tid.store(0, std::memory_order_release);
        g_writer_active.store(false, std::memory_order_release);
        progress.notify_all();
    }

    // Waits until everything pushed so far is written, at most `limit`.
    void flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // A snapshot, so lines pushed later do not prolong the wait: with 12 pushed and 9 written
        // it returns once written reaches 12, even if other threads have pushed more. It also
        // returns when the writer has ended.
        const std::uint64_t target = pushed;
        progress.wait_for(lock, limit, [&] { return written >= target || finished; });
    }

    // Asks the writer to write what is queued and end; true once it has,
    // within `limit`.
    bool shutdown(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        stopping = true;
        work.notify_one();
        return progress.wait_for(lock, limit, [&] { return finished; });
    }
};

namespace {

// The sink of every spdlog logger of ours and of spdlog's default logger:
// formats on the raising thread and queues the line for the writer.
class QueueSink final : public spdlog::sinks::sink {
  public:
    void log(const spdlog::details::log_msg& msg) override {
        // This copy keeps the pipeline alive for the rest of the call, even if the log is being
        // ended on another thread at that moment.
        const std::shared_ptr<Pipeline> pipeline = current.load(std::memory_order_acquire);
        if (!pipeline) return;
        // Stamped here rather than by spdlog so that one clock serves every event.
        const std::int64_t micros = micros_since_epoch(now());
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        const std::string_view text(msg.payload.data(), msg.payload.size());
        // The stamp and the day come from the same instant, so a line raised just before midnight
        // carries the old day even when it is written after it.
        pipeline->push(format_line(micros, from_spdlog(msg.level), target, text), day_of(micros));
    }
    // These overrides do nothing on purpose: the writer thread does the writing, and format_line
    // fixes the layout, so a pattern set through spdlog has no effect.
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    std::atomic<std::shared_ptr<Pipeline>> current;
};

struct Registry {
    // Guards the targets, the filter and the running flag. The sink's current pipeline is atomic
    // and is read without it.
    std::mutex mutex;
    // The transparent comparison lets logger look up a string_view without building a string
    // first.
    std::map<std::string, std::unique_ptr<Target>, std::less<>> targets;
    Filter filter = Filter::off();
    std::shared_ptr<QueueSink> sink = std::make_shared<QueueSink>();
    bool running = false;
    // The writer thread of the running log. It holds its own reference to
    // its pipeline, so one that outlives the wait at the end is left running
    // with what it uses.
    ks_platform::threads::ThreadSet writer;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: handles outlive static destruction
    return *r;
}

// The caller must hold the registry mutex. Existing targets are updated here; ones created later
// take their level from the stored filter in logger.
void apply_filter(Registry& r, Filter filter) {
    r.filter = std::move(filter);
    for (auto& [name, target] : r.targets)
        target->level.store(r.filter.level_for(name), std::memory_order_relaxed);
}

// The target name that spdlog's default logger reports under.
constexpr std::string_view LIBRARY_TARGET = "spdlog";

}  // namespace

namespace {

// A control character starts at `text[i]`: C0 and DEL, or a C1 code (U+0080
// to U+009F, written C2 80 to C2 9F).
bool control_at(std::string_view text, std::size_t i) noexcept {
    // The index must lie inside the text. A C2 at the very end, or one followed by a byte outside
    // 80 to 9F, is not a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c != 0xC2 || i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F;
}

}  // namespace

bool has_control_characters(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_at(text, i)) return true;
    return false;
}

std::string escape_control_characters(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // The extra 8 bytes are just room for a few escapes; the string grows when there are more.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!control_at(text, i)) {
            out += text[i];
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[code >> 4];
            out += HEX[code & 0xF];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // The remaining C0 codes and DEL: 1B becomes \x1b.
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

void emit(const Target& target, Level level, std::string_view message) {
    // No level check happens here, and the backend lets everything from trace up pass, so callers
    // are expected to ask enabled first.
    target.backend->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

// True means that a log was running, not that every line got written: the wait may have run into
// the limit. The registry mutex is not taken, so a thread stopped while holding it cannot block
// this call.
bool flush_for_crash(std::chrono::milliseconds limit) {
    const std::shared_ptr<Pipeline> pipeline =
        registry().sink->current.load(std::memory_order_acquire);
    if (!pipeline) return false;
    pipeline->flush(limit);
    return true;
}

}  // namespace detail

Logger logger(std::string_view target) {
    auto& r = detail::registry();
    // Held from the search to the insertion, so two threads asking for the same new name end up
    // with one record.
    std::lock_guard lock(r.mutex);
    auto it = r.targets.find(target);
    if (it == r.targets.end()) {
        auto record = std::make_unique<detail::Target>();
        record->name = std::string(target);
        record->level.store(r.filter.level_for(target), std::memory_order_relaxed);
        record->backend = std::make_shared<spdlog::logger>(record->name, r.sink);
        record->backend->set_level(spdlog::level::trace);  // our own level check comes first
        it = r.targets.emplace(record->name, std::move(record)).first;
    }
    // The map owns the record through a unique_ptr, so its address does not change as more targets
    // are added.
    return Logger(it->second.get());
}

struct InitAccess {
    static LogGuard make(std::shared_ptr<detail::Pipeline> p) { return LogGuard(std::move(p)); }
};

LogGuard::LogGuard(std::shared_ptr<detail::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
// The moved-from guard holds no pipeline, and its destructor then does nothing.
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
    if (this != &other) {
        // The pipeline held so far moves into a local whose destructor ends that log on leaving
        // the block. Without the self-assignment test, assigning a guard to itself would end its
        // own log.
        LogGuard old(std::move(*this));
        pipeline_ = std::move(other.pipeline_);
    }
    return *this;
}

LogGuard::~LogGuard() {
    if (!pipeline_) return;
    auto& r = detail::registry();
    {
        std::lock_guard lock(r.mutex);
        // Levels go off and the sink is disconnected before the writer is told to stop, so new
        // events find no pipeline. The lock is released before the wait, which can take five
        // seconds, so that logger stays usable meanwhile.
        detail::apply_filter(r, detail::Filter::off());
        r.sink->current.store(nullptr, std::memory_order_release);
    }
    // Joining is left for the case where the writer has reported its end and so returns at once; a
    // writer stuck on a slow disk does not hold up the caller beyond the limit.
    if (pipeline_->shutdown(std::chrono::seconds(5)))
        r.writer.join();
    else
        r.writer.close_within(std::chrono::milliseconds(0));
    {
        std::lock_guard lock(r.mutex);
        // Cleared only after the wait, so an init during shutdown is still refused.
        r.running = false;
    }
    detail::g_clock.store(nullptr, std::memory_order_release);
}

std::expected<LogGuard, LogInitError> init(const std::filesystem::path& logs_dir,
                                           InitOptions options) {
    auto& r = detail::registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.running) return std::unexpected(LogInitError{"the log is already running"});
        // Claimed before the slow work, which then runs without the lock; a second init in the
        // meantime fails at the check above.
        r.running = true;
    }
    // Gives the claim back, so that init can be tried again. It locks the registry mutex itself
    // and must not be called with that mutex held.
    auto fail = [&](std::string text) {
        std::lock_guard lock(r.mutex);
        r.running = false;
        return std::unexpected(LogInitError{std::move(text)});
    };

    detail::g_clock.store(options.clock, std::memory_order_release);
    const std::int64_t today = detail::day_of(detail::micros_since_epoch(detail::now()));
    auto file = detail::DailyLogFile::open(logs_dir, today, &detail::g_crash_fd);
    if (!file) {
        detail::g_clock.store(nullptr, std::memory_order_release);
        return fail("cannot open the log file in " + logs_dir.string() + ": " +
                    file.error().message());
    }

    auto pipeline = std::make_shared<detail::Pipeline>(std::move(*file));
    // Set before the thread starts, because the writer clears it when it ends; setting it
    // afterwards could overwrite that.
    detail::g_writer_active.store(true, std::memory_order_release);
    if (auto started = r.writer.spawn("ks-log", [p = pipeline] { p->run(); }); !started) {
        detail::g_writer_active.store(false, std::memory_order_release);
        detail::g_clock.store(nullptr, std::memory_order_release);
        return fail(std::string("cannot start the log writer: ") + started.error().what());
    }

    {
        std::lock_guard lock(r.mutex);
        // The sink gets its pipeline before the filter raises the levels; the other way round, the
        // first events let through would find no pipeline and be lost.
        r.sink->current.store(pipeline, std::memory_order_release);
        detail::apply_filter(r, detail::Filter::from_env());
        // Libraries logging through spdlog's default logger land here too.
        auto library =
            std::make_shared<spdlog::logger>(std::string(detail::LIBRARY_TARGET), r.sink);
        // This logger has no Target record, so its level is fixed here and apply_filter does not
        // reach it. Once the log ends, its events are dropped in QueueSink instead.
        library->set_level(detail::to_spdlog(r.filter.level_for(detail::LIBRARY_TARGET)));
        spdlog::set_default_logger(std::move(library));
    }
    return InitAccess::make(std::move(pipeline));
}

}  // namespace ks_core::logging
