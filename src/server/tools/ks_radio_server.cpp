// ks-radio-server: the radio server as a console program. It introduces
// listeners to stations, lists the public stations, passes offers and
// answers and hands out ICE servers; no audio passes through it.
//
//   ks-radio-server [--listen HOST:PORT] [--stun HOST:PORT]...
//                   [--turn HOST:PORT --turn-user NAME --turn-password WORD]
//                   [--ice-file FILE] [--max-stations N]
//                   [--requests-per-minute N] [--joins-per-minute N] [--ban CODE]...
//                   [--claims-per-address N] [--claims FILE] [--max-connections N]
//                   [--connections-per-address N] [--request-seconds N]
//                   [--reading-bytes N]
//
// It prints the address it listens on and serves until SIGINT or SIGTERM.
// The codes claimed, each with a hash of its secret, are kept in the claims
// file (by default ks-radio-server/claims.json in $XDG_STATE_HOME or
// ~/.local/state; --claims "" keeps none) so that a restart doesn't free
// them for strangers.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/file_read.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/tool_text.hpp"
#include "server/radio/claims_file.hpp"
#include "server/radio/directory.hpp"
#include "server/radio/http_front.hpp"

namespace {

// A list of a few ICE servers; far more than any needs.
constexpr std::size_t MAX_ICE_FILE_BYTES = 1u << 20;

constexpr ks_core::tool_text::ToolText TOOL{
    "ks-radio-server",
    "The radio server: introduces listeners to KestrunePlayer stations, lists the public "
    "stations, passes offers and answers and hands out ICE servers (no audio passes through "
    "it), and serves the listen page at /radio/. It prints the address it listens on and "
    "serves until SIGINT or SIGTERM.",
    "usage: ks-radio-server [--listen HOST:PORT] [--stun HOST:PORT]...\n"
    "                       [--turn HOST:PORT --turn-user NAME --turn-password WORD]\n"
    "                       [--ice-file FILE] [--max-stations N] [--requests-per-minute N]\n"
    "                       [--joins-per-minute N] [--ban CODE]... [--claims-per-address N]\n"
    "                       [--claims FILE] [--max-connections N] [--connections-per-address N]\n"
    "                       [--request-seconds N] [--reading-bytes N]",
    "  --listen HOST:PORT            where to listen (127.0.0.1:8080)\n"
    "  --stun HOST:PORT              a STUN server to hand out (again for more)\n"
    "  --turn HOST:PORT, --turn-user NAME, --turn-password WORD\n"
    "                                a TURN relay to hand out, with its login\n"
    "  --ice-file FILE               a JSON list of ICE servers to hand out instead\n"
    "  --max-stations N              stations on the air at once (1000)\n"
    "  --requests-per-minute N       requests one address may make a minute (600)\n"
    "  --joins-per-minute N          joins one address may make a minute (30)\n"
    "  --ban CODE                    a station code that may not go on the air (again for more)\n"
    "  --claims-per-address N        station codes one address may hold (8)\n"
    "  --claims FILE                 where the codes claimed are kept "
    "(ks-radio-server/claims.json\n"
    "                                in $XDG_STATE_HOME or ~/.local/state; \"\" keeps none)\n"
    "  --max-connections N           connections open at once, 1 to 65536 (256)\n"
    "  --connections-per-address N   connections one address may hold open, 1 to 65536 (16)\n"
    "  --request-seconds N           how long a request may take to arrive, 1 to 3600 (10)\n"
    "  --reading-bytes N             bytes of long bodies read at once, from 1048576 (33554432)\n"
    "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when it could not start, 2 for a wrong\n"
    "command line.",
};

// The result is main's exit status; main returns it at once, before a thread or the server is
// started.
int usage(const std::string& why) {
    return ks_core::tool_text::refuse(TOOL, why);
}

// The options; each takes a value.
constexpr std::string_view OPTIONS[] = {
    "--listen",
    "--stun",
    "--turn",
    "--turn-user",
    "--turn-password",
    "--ice-file",
    "--max-stations",
    "--requests-per-minute",
    "--joins-per-minute",
    "--ban",
    "--claims-per-address",
    "--claims",
    "--max-connections",
    "--connections-per-address",
    "--request-seconds",
    "--reading-bytes",
};

// Reads a whole decimal number. strtoull stops at the first character it can't use, so end must
// have reached the terminator: "80" passes, "80x" stops at the x and fails. An empty text is
// tested apart, since its end is the terminator at once. A minus in front is refused because
// strtoull would wrap "-1" to 18446744073709551615. out is written even when the result is false.
bool number(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end && *end == '\0' && *text != '\0' && *text != '-';
}

// The claims are written when they change, at most once a second, and every
// few minutes for the times of the last announces.
constexpr auto SAVE_EVERY = std::chrono::seconds(1);
constexpr auto REFRESH_EVERY = std::chrono::minutes(5);

// Only an absolute path is taken from the environment, so a relative XDG_STATE_HOME is passed over
// for HOME. With neither, the path is empty, which main and ClaimSaver take as keeping no claims.
std::filesystem::path default_claims_file() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::filesystem::path(state) / "ks-radio-server/claims.json";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::filesystem::path(home) / ".local/state/ks-radio-server/claims.json";
    return {};
}

// Writes the directory's claims to the file on a thread of its own.
class ClaimSaver {
  public:
    // An empty path starts no thread; the destructor then finds nothing to join and writes
    // nothing.
    ClaimSaver(ks_server::radio::Directory& directory, std::filesystem::path path)
        : directory_(directory), path_(std::move(path)) {
        if (path_.empty()) return;
        // Set before the thread starts, as run() compares with it. What happened to the claims
        // before this, main's restore() included, counts as saved.
        saved_ = directory_.claims_changed();
        thread_ = std::thread([this] { run(); });
    }
    // Stops the thread, then saves once more from here. A change of the last second, which run()
    // may have left unwritten, reaches the file this way.
    ~ClaimSaver() {
        if (!thread_.joinable()) return;
        {
            // Without the lock, the flag and the wake could fall between run()'s test of stopping_
            // and its wait, and the wait would last its full second.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        save();
    }

  private:
    // Looks once a second, or as soon as the destructor wakes it, and saves when the counter
    // differs from saved_ or five minutes have passed since the last attempt. A spurious wake only
    // makes the look come early.
    void run() {
        // Linux takes at most 15 characters for a thread's name and fails on a longer one; this
        // name has exactly 15.
        pthread_setname_np(pthread_self(), "ks-radio-claims");
        auto refreshed = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, SAVE_EVERY);
            if (stopping_) break;
            const auto now = std::chrono::steady_clock::now();
            if (directory_.claims_changed() == saved_ && now - refreshed < REFRESH_EVERY) continue;
            // Set before the attempt, so a refresh that fails is not repeated for five minutes. A
            // failed save of a real change leaves saved_ behind the counter, and the next second
            // tries again.
            refreshed = now;
            // Let go during the write, so that the destructor can set stopping_ meanwhile; the
            // loop then ends at its test.
            lock.unlock();
            save();
            lock.lock();
        }
    }
    // Runs without mutex_ held: on the thread while that lives, and in the destructor after the
    // join, so saved_ has one user at a time.
    void save() {
        // Read before the claims are fetched. A claim made in between is written now and again at
        // the next look; with the counter read afterwards, it could count as saved without being
        // in the file.
        const auto changed = directory_.claims_changed();
        try {
            const auto written = ks_server::radio::write_claims(
                path_, directory_.claims(ks_server::radio::Clock::now(),
                                         ks_server::radio::WallClock::now()));
            if (!written) {
                std::fprintf(stderr, "ks-radio-server: can't keep the claims: %s\n",
                             written.error().c_str());
                return;
            }
        } catch (const std::bad_alloc&) {
            // Tried again at the next change or refresh.
            std::fprintf(stderr, "ks-radio-server: can't keep the claims: out of memory\n");
            return;
        }
        saved_ = changed;
    }

    ks_server::radio::Directory& directory_;
    std::filesystem::path path_;
    // The value of claims_changed() that the last write covers.
    std::uint64_t saved_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_; the other members are not.
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// Reads the options and checks them all before anything is started. After that the order matters:
// signals are blocked, the claims restored, the saver made, and the server started last. directory
// is declared before saver and front, which refer to it, so it is destroyed after them.
int main(int argc, char** argv) {
    ks_server::radio::DirectoryConfig config;
    ks_server::radio::FrontConfig front_config;
    std::filesystem::path claims_file = default_claims_file();
    std::string listen = "127.0.0.1:8080";
    std::vector<std::string> stun;
    std::string turn, turn_user, turn_password, ice_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An error in an earlier option is reported first. Right after an option, as in --listen
        // --help, this word is taken as the value and not seen here.
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(TOOL);
        // Checked before a value is looked for, so a misspelled last option is called unknown
        // rather than short of a value.
        if (std::find(std::begin(OPTIONS), std::end(OPTIONS), a) == std::end(OPTIONS))
            return usage(a.starts_with("-") ? ks_core::tool_text::unknown_option(a)
                                            : "\"" + a + "\" is not an option");
        if (i + 1 >= argc) return usage(ks_core::tool_text::missing_value(a));
        const char* v = argv[++i];
        std::uint64_t n = 0;
        if (a == "--listen") {
            listen = v;
        } else if (a == "--stun") {
            stun.emplace_back(v);
        } else if (a == "--turn") {
            turn = v;
        } else if (a == "--turn-user") {
            turn_user = v;
        } else if (a == "--turn-password") {
            turn_password = v;
        } else if (a == "--ice-file") {
            ice_file = v;
        } else if (a == "--ban") {
            config.banned.emplace_back(v);
        } else if (a == "--max-stations" && number(v, n)) {
            config.max_stations = n;
        } else if (a == "--requests-per-minute" && number(v, n) && n <= 1000000) {
            // The bound of a million keeps the value whole in 32 bits.
            config.requests_per_minute = static_cast<std::uint32_t>(n);
        } else if (a == "--joins-per-minute" && number(v, n) && n <= 1000000) {
            config.joins_per_minute = static_cast<std::uint32_t>(n);
        } else if (a == "--claims-per-address" && number(v, n) && n >= 1) {
            config.claims_per_address = n;
        } else if (a == "--claims") {
            // An empty value clears the default path, which turns off both the reading of the file
            // and the saver.
            claims_file = v;
        } else if (a == "--max-connections" && number(v, n) && n >= 1 && n <= 65536) {
            front_config.max_connections = static_cast<unsigned>(n);
        } else if (a == "--connections-per-address" && number(v, n) && n >= 1 && n <= 65536) {
            front_config.connections_per_address = static_cast<unsigned>(n);
        } else if (a == "--request-seconds" && number(v, n) && n >= 1 && n <= 3600) {
            front_config.request_time = std::chrono::seconds(n);
        } else if (a == "--reading-bytes" && number(v, n) && n >= (1u << 20)) {
            front_config.reading_bytes = n;
        } else {
            // A known option lands here when its value fails: --max-connections 0 makes its own
            // condition false, matches no later one, and is refused.
            return usage("can't use " + a + " " + v);
        }
    }

    // With a file given, the --stun and --turn options have no effect.
    if (!ice_file.empty()) {
        // A regular file of a list's size only: a pipe named here is not
        // waited on.
        const auto text = ks_core::file_io::read_regular_file(ice_file, MAX_ICE_FILE_BYTES);
        // text is tested first, so the lambda reads it only when there is one. An unreadable file,
        // broken JSON and JSON that is no list end in the same message.
        const bool list = text && [&] {
            const auto parsed = ks_core::json::parse(*text);
            return parsed && parsed->is_array();
        }();
        if (!list) return usage("the ICE file must hold one JSON list of ICE servers");
        // Passed on just as the file has it; its entries are not looked at here.
        config.ice_servers = *text;
    } else {
        // Makes the same kind of text that a file would hold: --stun a:1 alone gives
        // [{"urls":"stun:a:1"}], and no server at all gives [].
        ks_core::json::Writer w(ks_core::json::Writer::Layout::Compact);
        w.begin_array();
        for (const auto& s : stun) {
            w.begin_object();
            w.key("urls");
            w.string("stun:" + s);
            w.end_object();
        }
        if (!turn.empty()) {
            w.begin_object();
            w.key("urls");
            w.string("turn:" + turn + "?transport=udp");
            w.key("username");
            w.string(turn_user);
            w.key("credential");
            w.string(turn_password);
            w.end_object();
        }
        w.end_array();
        config.ice_servers = w.take();
    }

    // Split at the last colon, since an IPv6 host has its own: [::1]:8080 gives port 8080 and the
    // host [::1], whose brackets are taken off below.
    const auto colon = listen.rfind(':');
    std::uint64_t port = 0;
    if (colon == std::string::npos || !number(listen.c_str() + colon + 1, port) || port > 65535)
        return usage("--listen takes HOST:PORT");
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    // SIGINT and SIGTERM are waited for below, not delivered.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit the mask, so it is set before the saver and the server start theirs. A
    // thread without it could receive SIGTERM, and the default action would end the process with
    // the last save undone.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a socket whose other end is closed would otherwise end the process; now the write
    // fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);

    ks_server::radio::Directory directory(config);
    if (!claims_file.empty()) {
        const auto claims = ks_server::radio::read_claims(claims_file);
        if (!claims) {
            // Not overwritten: the operator may want what is in it.
            std::fprintf(stderr, "ks-radio-server: %s\n", claims.error().c_str());
            return 1;
        }
        // Done before the saver takes the counter as its starting point, and before the server
        // runs, so that no request meets a directory still lacking the file's codes.
        directory.restore(*claims, ks_server::radio::Clock::now(),
                          ks_server::radio::WallClock::now());
    }
    // From here on, every return from main runs the saver's destructor and its last save.
    ClaimSaver saver(directory, claims_file);
    auto front = ks_server::radio::HttpFront::start(directory, host,
                                                    static_cast<std::uint16_t>(port), front_config);
    if (!front) {
        std::fprintf(stderr, "ks-radio-server: %s\n", front.error().c_str());
        return 1;
    }
    // A URL needs brackets around an IPv6 address, and they were taken off above.
    const bool v6 = host.find(':') != std::string::npos;
    std::printf("ks-radio-server: listening on http://%s%s%s:%u\n", v6 ? "[" : "", host.c_str(),
                v6 ? "]" : "", (*front)->port());
    // Into a pipe or a file, stdout is buffered, and a program waiting for this line would not get
    // it while the server runs.
    std::fflush(stdout);
    int got = 0;
    // A signal that came during the start is still pending and is taken here at once.
    sigwait(&stop_signals, &got);
    // Destroyed before the saver, whose last write at return then comes after the server is gone.
    front->reset();
    std::printf("ks-radio-server: stopped\n");
    return 0;
}
