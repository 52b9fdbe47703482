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

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_read.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "server/radio/claims_file.hpp"
#include "server/radio/directory.hpp"
#include "server/radio/http_front.hpp"

namespace {

// A list of a few ICE servers; far more than any needs.
constexpr std::size_t MAX_ICE_FILE_BYTES = 1u << 20;

int usage(const char* why) {
    std::fprintf(stderr,
                 "ks-radio-server: %s\n"
                 "usage: ks-radio-server [--listen HOST:PORT] [--stun HOST:PORT]... [--turn "
                 "HOST:PORT --turn-user NAME --turn-password WORD] [--ice-file FILE] "
                 "[--max-stations N] [--requests-per-minute N] [--joins-per-minute N] "
                 "[--ban CODE]... [--claims-per-address N] [--claims FILE] [--max-connections N] "
                 "[--connections-per-address N] [--request-seconds N] [--reading-bytes N]\n",
                 why);
    return 2;
}

bool number(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end && *end == '\0' && *text != '\0' && *text != '-';
}

// The claims are written when they change, at most once a second, and every
// few minutes for the times of the last announces.
constexpr auto SAVE_EVERY = std::chrono::seconds(1);
constexpr auto REFRESH_EVERY = std::chrono::minutes(5);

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
    ClaimSaver(ks_server::radio::Directory& directory, std::filesystem::path path)
        : directory_(directory), path_(std::move(path)) {
        if (path_.empty()) return;
        saved_ = directory_.claims_changed();
        thread_ = std::thread([this] { run(); });
    }
    ~ClaimSaver() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        save();
    }

  private:
    void run() {
        pthread_setname_np(pthread_self(), "ks-radio-claims");
        auto refreshed = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, SAVE_EVERY);
            if (stopping_) break;
            const auto now = std::chrono::steady_clock::now();
            if (directory_.claims_changed() == saved_ && now - refreshed < REFRESH_EVERY) continue;
            refreshed = now;
            lock.unlock();
            save();
            lock.lock();
        }
    }
    void save() {
        const auto changed = directory_.claims_changed();
        const auto written = ks_server::radio::write_claims(
            path_, directory_.claims(ks_server::radio::Clock::now(),
                                     ks_server::radio::WallClock::now()));
        if (!written) {
            std::fprintf(stderr, "ks-radio-server: can't keep the claims: %s\n",
                         written.error().c_str());
            return;
        }
        saved_ = changed;
    }

    ks_server::radio::Directory& directory_;
    std::filesystem::path path_;
    std::uint64_t saved_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    ks_server::radio::DirectoryConfig config;
    ks_server::radio::FrontConfig front_config;
    std::filesystem::path claims_file = default_claims_file();
    std::string listen = "127.0.0.1:8080";
    std::vector<std::string> stun;
    std::string turn, turn_user, turn_password, ice_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage(("missing a value after " + a).c_str());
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
            config.requests_per_minute = static_cast<std::uint32_t>(n);
        } else if (a == "--joins-per-minute" && number(v, n) && n <= 1000000) {
            config.joins_per_minute = static_cast<std::uint32_t>(n);
        } else if (a == "--claims-per-address" && number(v, n) && n >= 1) {
            config.claims_per_address = n;
        } else if (a == "--claims") {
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
            return usage(("can't use " + a + " " + v).c_str());
        }
    }

    if (!ice_file.empty()) {
        // A regular file of a list's size only: a pipe named here is not
        // waited on.
        const auto text = ks_core::file_io::read_regular_file(ice_file, MAX_ICE_FILE_BYTES);
        const bool list = text && [&] {
            const auto parsed = ks_core::json::parse(*text);
            return parsed && parsed->is_array();
        }();
        if (!list) return usage("the ICE file must hold one JSON list of ICE servers");
        config.ice_servers = *text;
    } else {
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
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ks_server::radio::Directory directory(config);
    if (!claims_file.empty()) {
        const auto claims = ks_server::radio::read_claims(claims_file);
        if (!claims) {
            // Not overwritten: the operator may want what is in it.
            std::fprintf(stderr, "ks-radio-server: %s\n", claims.error().c_str());
            return 1;
        }
        directory.restore(*claims, ks_server::radio::Clock::now(),
                          ks_server::radio::WallClock::now());
    }
    ClaimSaver saver(directory, claims_file);
    auto front = ks_server::radio::HttpFront::start(
        directory, host, static_cast<std::uint16_t>(port), front_config);
    if (!front) {
        std::fprintf(stderr, "ks-radio-server: %s\n", front.error().c_str());
        return 1;
    }
    const bool v6 = host.find(':') != std::string::npos;
    std::printf("ks-radio-server: listening on http://%s%s%s:%u\n", v6 ? "[" : "", host.c_str(),
                v6 ? "]" : "", (*front)->port());
    std::fflush(stdout);
    int got = 0;
    sigwait(&stop_signals, &got);
    front->reset();
    std::printf("ks-radio-server: stopped\n");
    return 0;
}
