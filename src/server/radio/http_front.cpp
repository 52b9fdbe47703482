#include "server/radio/http_front.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <linux/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/net/crowd.hpp"
#include "core/net/framing.hpp"
#include "server/radio/listen_page.hpp"
#include "stream/net/address.hpp"

namespace ks_server::radio {

namespace {

// Bytes the kernel has taken from the peer on this connection.
std::uint64_t bytes_received(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return info.tcpi_bytes_received;
}

}  // namespace

// The connections open now, each with where it comes from, the time its
// request must be in by and what it has sent since its request began; and
// the budget of bodies being read. A thread cuts the connections past their
// time, and a connection that finds every place taken cuts those that have
// sent the least for the longest (shutting their socket down, which the
// library then closes).
struct HttpFront::Inner {
    struct Watched {
        int fd = -1;
        std::string address;
        std::string network;
        Instant began;  // of its request (or of the wait for the next one)
        Instant deadline;
        std::uint64_t bytes_before = 0;  // bytes_received when it began
        bool answering = false;          // its request came whole; not yet answered
        bool answered = false;           // one of its requests was answered
        bool counted = false;            // in the counts of its address and network
        bool cut = false;
    };
    HttpFront* front = nullptr;
    FrontConfig config;
    std::size_t longest = 0;  // the longest body of any operation

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<MHD_Connection*, Watched> open;
    std::map<std::string, unsigned> by_address, by_network;
    // Of those of each network, the connections being answered: a network
    // holds them for a moment only, and they are never cut.
    std::map<std::string, unsigned> answering_by_network;
    std::size_t live = 0;     // open, counted and not cut
    std::size_t reading = 0;  // bytes of the budget held
    ks_core::net::Cuts cuts;  // the connections closed lately, by network
    std::thread watchdog;

    Instant now() const { return config.now ? config.now() : Clock::now(); }

    void uncount(Watched& w) {
        if (!w.counted) return;
        w.counted = false;
        --live;
        set_answering(w, false);
        if (--by_address[w.address] == 0) by_address.erase(w.address);
        if (--by_network[w.network] == 0) by_network.erase(w.network);
    }
    // Counting a connection in may want memory; the flag follows the count,
    // so that a count that could not be taken is never given back.
    void set_answering(Watched& w, bool now_answering) {
        if (w.answering == now_answering) return;
        if (!w.network.empty()) {
            if (now_answering) {
                ++answering_by_network[w.network];
            } else if (const auto found = answering_by_network.find(w.network);
                       found != answering_by_network.end() && --found->second == 0) {
                answering_by_network.erase(found);
            }
        }
        w.answering = now_answering;
    }
    void cut(Watched& w, Instant at) {
        if (w.cut) return;
        w.cut = true;
        // A connection kept open after its answer was served, not a
        // stranger's that comes back.
        const bool stranger = w.counted && !w.answered;
        uncount(w);
        if (w.fd >= 0) ::shutdown(w.fd, SHUT_RDWR);
        // The record of the cut wants memory; short of it, the cut still
        // holds and only its network's tally is missing.
        if (!stranger) return;
        try {
            cuts.cut(w.network, at);
        } catch (const std::bad_alloc&) {
        }
    }

    void watch() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(200));
            const auto at = now();
            for (auto& [connection, w] : open)
                if (!w.cut && at >= w.deadline) cut(w, at);
        }
    }

    // Whether a connection from `address` may come in: within the bounds
    // of its address and network and, when every place is taken, with one
    // that may make room for it. Asked before the library takes anything
    // for the connection, so that turning strangers away costs little.
    bool admits(const std::string& address) {
        const std::string network = ks_core::net::network_of(address);
        std::lock_guard lock(mutex);
        if (held(by_address, address) >= config.connections_per_address ||
            held(by_network, network) >=
                config.connections_per_address * ks_core::net::NETWORK_SHARE)
            return false;
        if (live < config.max_connections) return true;
        // The newcomer counted with its network, for its own and the others'.
        const unsigned own = waiting_held(network, nullptr) + 1;
        const auto at = now();
        for (const auto& [connection, w] : open) {
            if (w.cut || w.answering) continue;
            auto waiting = waiting_of(w, at, 0);
            if (w.network == network) ++waiting.network_held;
            // One that may close, or one of another network that holds as
            // many (the newest stranger's goes then).
            if (ks_core::net::may_close(waiting, own, config.fresh_for) ||
                (w.network != network && waiting.network_held >= own))
                return true;
        }
        return false;
    }
    static unsigned held(const std::map<std::string, unsigned>& counts, const std::string& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0u : found->second;
    }
    // The connections of `network` (but `except`) that wait for a request
    // that hasn't been answered: for a newcomer of the network, its
    // connections being answered or kept open after an answer count as
    // none (those kept open make room for it first; those being answered
    // are done in a moment).
    unsigned waiting_held(const std::string& network, MHD_Connection* except) const {
        unsigned n = 0;
        for (const auto& [connection, w] : open)
            if (connection != except && w.counted && !w.cut && w.network == network &&
                !w.answering && !(w.answered && bytes_received(w.fd) == w.bytes_before))
                ++n;
        return n;
    }
    ks_core::net::Waiting waiting_of(const Watched& w, Instant at, std::uint64_t sent) const {
        // A connection kept open after its answer that has sent nothing
        // since is idle, not a request on its way, however young.
        auto age = at - w.began;
        if (w.answered && sent == 0) age = std::max<Clock::duration>(age, config.fresh_for);
        return {age, sent, held(by_network, w.network) - held(answering_by_network, w.network),
                held(by_address, w.address), cuts.recent(w.network, at)};
    }

    // A new connection: within the bounds of its address and network, and
    // room made for it when every place is taken.
    void started(MHD_Connection* connection, int fd, std::string address) {
        std::lock_guard lock(mutex);
        std::string network = ks_core::net::network_of(address);
        const auto at = now();
        Watched& w = open[connection];
        w.fd = fd;
        w.began = at;
        w.deadline = at + config.request_time;
        if (held(by_address, address) >= config.connections_per_address ||
            held(by_network, network) >=
                config.connections_per_address * ks_core::net::NETWORK_SHARE) {
            cut(w, at);
            return;
        }
        unsigned& of_address = by_address[address];
        unsigned& of_network = by_network[network];
        w.address = std::move(address);
        w.network = std::move(network);
        ++of_address;
        ++of_network;
        w.counted = true;
        ++live;
        if (live > config.max_connections) make_room(connection, at);
    }

    // Cuts the connections that matter least (core/net/crowd.hpp): a few
    // more than the one needed, so that a crowd of them isn't looked
    // through at every new connection. Those few are never a network's
    // last connection: a client whose connection kept open after an
    // answer is still being closed, and whose next request is on its way,
    // loses the kept one, not both.
    void make_room(MHD_Connection* newcomer, Instant at) {
        const unsigned own = waiting_held(open[newcomer].network, newcomer) + 1;
        std::vector<Watched*> open_now;
        std::vector<ks_core::net::Waiting> waiting;
        open_now.reserve(open.size());
        waiting.reserve(open.size());
        for (auto& [connection, w] : open) {
            if (connection == newcomer || w.cut || w.answering) continue;
            const std::uint64_t got = bytes_received(w.fd);
            open_now.push_back(&w);
            waiting.push_back(waiting_of(w, at, got - std::min(got, w.bytes_before)));
        }
        const std::size_t needed = live - config.max_connections;
        const auto going = ks_core::net::to_close(waiting, needed + config.max_connections / 32,
                                                  config.fresh_for, own);
        std::map<std::string_view, std::size_t> cut_here;  // by network
        for (std::size_t k = 0; k < going.size(); ++k) {
            Watched& w = *open_now[going[k]];
            std::size_t& of_network = cut_here[w.network];
            if (k >= needed && waiting[going[k]].network_held <= of_network + 1) continue;
            ++of_network;
            cut(w, at);
        }
        // Every place young: the newest stranger's goes, never one of the
        // newcomer's own network (it would only take its place).
        if (going.empty()) {
            for (std::size_t i = 0; i < waiting.size(); ++i)
                if (open_now[i]->network == open[newcomer].network) waiting[i].network_held = 0;
            if (const auto i = ks_core::net::newest_stranger(waiting, own)) cut(*open_now[*i], at);
        }
        // None may go: the newcomer goes itself.
        if (live > config.max_connections) cut(open[newcomer], at);
    }

    // Its request came whole: not cut to make room while it is answered.
    void answering(MHD_Connection* connection) {
        std::lock_guard lock(mutex);
        const auto found = open.find(connection);
        if (found == open.end()) return;
        if (found->second.counted) set_answering(found->second, true);
        found->second.deadline = now() + config.request_time;
    }

    // Answered: the connection's time runs anew for its next request.
    void restart_clock(MHD_Connection* connection) {
        std::lock_guard lock(mutex);
        const auto found = open.find(connection);
        if (found == open.end()) return;
        Watched& w = found->second;
        set_answering(w, false);
        w.answered = true;
        w.began = now();
        w.deadline = w.began + config.request_time;
        w.bytes_before = bytes_received(w.fd);
    }

    void closed(MHD_Connection* connection) {
        std::lock_guard lock(mutex);
        const auto found = open.find(connection);
        if (found == open.end()) return;
        uncount(found->second);
        open.erase(found);
    }

    bool reserve(std::size_t bytes) {
        std::lock_guard lock(mutex);
        if (reading + bytes > config.reading_bytes) return false;
        reading += bytes;
        return true;
    }
    void release(std::size_t bytes) {
        std::lock_guard lock(mutex);
        reading -= bytes;
    }
};

namespace {

// One request body as it comes.
struct Upload {
    HttpFront::Inner* inner = nullptr;
    std::string body;
    std::optional<std::size_t> declared;  // its Content-Length
    std::optional<std::size_t> limit;     // once its op is known
    std::size_t reserved = 0;
    bool too_long = false;
    bool busy = false;
    ~Upload() {
        if (reserved) inner->release(reserved);
    }
    void refuse_size() {
        too_long = true;
        body = std::string();
    }
    void drop_busy() {
        busy = true;
        body = std::string();
    }
    void take(std::string_view data, const DirectoryConfig& config) {
        if (too_long || busy) return;
        if (!limit) {
            // The op comes first: its name is in the first few bytes.
            const std::size_t head =
                std::min(data.size(), std::size_t{64} - std::min<std::size_t>(body.size(), 64));
            body.append(data.substr(0, head));
            data.remove_prefix(head);
            if (body.size() < 64 && data.empty()) return;
            const auto op = leading_op(body);
            limit = op ? longest_body(*op, config) : SHORT_BODY;
            if (declared && *declared > *limit) return refuse_size();
        }
        if (body.size() + data.size() > *limit) return refuse_size();
        const std::size_t size = body.size() + data.size();
        if (declared && size > *declared) return refuse_size();
        if (size > FREE_BODY && reserved == 0) {
            // The whole body held from the budget: as declared, or at the
            // longest its operation takes when it isn't.
            const std::size_t want = declared ? std::min(*declared, *limit) : *limit;
            if (!inner->reserve(want)) return drop_busy();
            reserved = want;
            body.reserve(want);
        }
        if (reserved && size > reserved) return refuse_size();
        body.append(data);
    }
};

MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& text,
                 const char* type) {
    MHD_Response* response = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const MHD_Result r = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return r;
}

// The answer when memory can't be had: from static text, so that it needs
// as little as can be.
constexpr std::string_view BUSY = R"({"error":"busy"})";
MHD_Result reply_busy(MHD_Connection* connection) {
    MHD_Response* response = MHD_create_response_from_buffer(
        BUSY.size(), const_cast<char*>(BUSY.data()), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const MHD_Result r = MHD_queue_response(connection, 503, response);
    MHD_destroy_response(response);
    return r;
}

// A directory's answer, its pieces sent as they lie (a page of the list
// shares the text of every page), held until it is sent.
MHD_Result reply_answer(MHD_Connection* connection, const Answer& answer) {
    auto* held = new Answer(answer);
    std::array<MHD_IoVec, 3> pieces{};
    unsigned count = 0;
    for (const auto piece : held->pieces())
        if (!piece.empty()) pieces[count++] = MHD_IoVec{piece.data(), piece.size()};
    MHD_Response* response = MHD_create_response_from_iovec(
        pieces.data(), count, [](void* cls) { delete static_cast<Answer*>(cls); }, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return r;
}

// One file of the listen page.
MHD_Result reply_page(MHD_Connection* connection, const PageFile& file) {
    MHD_Response* response = MHD_create_response_from_buffer(
        file.bytes.size(), const_cast<char*>(file.bytes.data()), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    const std::string type(file.type);
    const std::string policy(PAGE_POLICY);
    MHD_add_response_header(response, "Content-Type", type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    MHD_add_response_header(response, "Content-Security-Policy", policy.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return r;
}

// Percent-encoded but for letters, digits and "-._~".
std::string query_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", u);
    }
    return out;
}

// "/" and "/radio" lead to the listen page (which says what a listen link
// looks like when it is opened without a station's code); "/radio" keeps
// its station code.
MHD_Result reply_moved(MHD_Connection* connection, std::string_view path) {
    std::string to = "/radio/";
    if (path == "/radio")
        if (const char* code = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "c"))
            to += "?c=" + query_value(code);
    const std::string text = "The listen page is at " + to + "\n";
    MHD_Response* response = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    MHD_add_response_header(response, "Location", to.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    const MHD_Result r = MHD_queue_response(
        connection, path == "/radio" ? MHD_HTTP_MOVED_PERMANENTLY : MHD_HTTP_FOUND, response);
    MHD_destroy_response(response);
    return r;
}

std::string client_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "?";
    const sockaddr* a = info->client_addr;
    const auto parsed = ks_stream::net::SocketAddress::from_sockaddr(
        a, a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    return parsed ? parsed->ip_text() : "?";
}

// The library's own complaints (a connection cut as it was read, one past
// its bound), on the standard error, a few a minute: strangers cause them
// by the thousand.
void library_log(void*, const char* format, va_list arguments) {
    static std::mutex mutex;
    static Clock::time_point minute{};
    static int lines = 0;
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        if (now - minute > std::chrono::minutes(1)) {
            minute = now;
            lines = 0;
        }
        if (++lines > 10) return;
    }
    std::fputs("ks-radio-server: ", stderr);
    std::vfprintf(stderr, format, arguments);
}

// A request framed two ways or a way not understood: 400, and the
// connection closed, so that nothing after its head is read as a request.
MHD_Result reply_unframed(MHD_Connection* connection) {
    constexpr std::string_view text = R"({"error":"request"})";
    MHD_Response* response = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_BAD_REQUEST, response);
    MHD_destroy_response(response);
    return r;
}

std::expected<ks_core::net::Framing, std::string_view> framing_of(MHD_Connection* connection) {
    std::vector<std::pair<std::string, std::string>> headers;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
                key ? key : "", value ? value : "");
            return MHD_YES;
        },
        &headers);
    return ks_core::net::framing_of(headers);
}

bool is(const char* method, const char* name) {
    return std::strcmp(method, name) == 0;
}

MHD_Result serve_request(HttpFront::Inner& c, MHD_Connection* connection, const char* url,
                         const char* method, const char* upload_data, size_t* upload_size,
                         void** state) {
    if (*state == nullptr && !framing_of(connection)) return reply_unframed(connection);
    const std::string_view path(url);
    if (const auto file = listen_page_file(path)) {
        if (!is(method, "GET") && !is(method, "HEAD"))
            return reply(connection, 405, "method\n", "text/plain");
        return reply_page(connection, *file);
    }
    if (path == "/" || path == "/radio") {
        if (!is(method, "GET") && !is(method, "HEAD"))
            return reply(connection, 405, "method\n", "text/plain");
        return reply_moved(connection, path);
    }
    if (path != "/radio.php") return reply(connection, 404, "not found\n", "text/plain");

    if (is(method, "GET")) {
        const char* code = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "cover");
        const char* id = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "v");
        if (!code || !id) return reply(connection, 404, "not found\n", "text/plain");
        const auto cover = c.front->directory().cover(code, id);
        if (!cover) return reply(connection, 404, "not found\n", "text/plain");
        return reply(connection, 200, cover->bytes, cover->type.c_str());
    }
    if (!is(method, "POST"))
        return reply(connection, 405, R"({"error":"method"})", "application/json");

    auto* upload = static_cast<Upload*>(*state);
    if (!upload) {
        // A body said to be longer than any operation's is refused before
        // it comes.
        // (A chunked body has none: it is reserved at its longest.)
        std::optional<std::size_t> declared;
        if (const auto framing = framing_of(connection); framing && framing->length)
            declared = static_cast<std::size_t>(
                std::min<std::uint64_t>(*framing->length, std::uint64_t{1} << 40));
        if (declared && *declared > c.longest)
            return reply(connection, 413, R"({"error":"size"})", "application/json");
        upload = new Upload;
        upload->inner = &c;
        upload->declared = declared;
        *state = upload;
        return MHD_YES;
    }
    const DirectoryConfig& config = c.front->directory().config();
    if (*upload_size != 0) {
        upload->take(std::string_view(upload_data, *upload_size), config);
        *upload_size = 0;
        return MHD_YES;
    }
    if (upload->too_long) return reply(connection, 413, R"({"error":"size"})", "application/json");
    if (upload->busy) return reply_busy(connection);
    const Answer answer =
        c.front->directory().answer(upload->body, client_address(connection), Clock::now());
    return reply_answer(connection, answer);
}

MHD_Result serve(void* context, MHD_Connection* connection, const char* url, const char* method,
                 const char*, const char* upload_data, size_t* upload_size, void** state) {
    auto& c = *static_cast<HttpFront::Inner*>(context);
    // A GET is whole at its first call, a POST at its last.
    try {
        if ((*state == nullptr && !is(method, "POST")) || (*state != nullptr && *upload_size == 0))
            c.answering(connection);
        return serve_request(c, connection, url, method, upload_data, upload_size, state);
    } catch (const std::bad_alloc&) {
        // No memory for this request: it is answered "busy" (its body, if
        // it is still coming, is dropped as it comes).
        auto* upload = static_cast<Upload*>(*state);
        if (upload && *upload_size != 0) {
            upload->drop_busy();
            *upload_size = 0;
            return MHD_YES;
        }
        return reply_busy(connection);
    }
}

void finished(void* context, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Upload*>(*state);
    *state = nullptr;
    static_cast<HttpFront::Inner*>(context)->restart_clock(connection);
}

MHD_Result accept_policy(void* context, const sockaddr* address, socklen_t length) {
    try {
        const auto parsed = ks_stream::net::SocketAddress::from_sockaddr(address, length);
        return static_cast<HttpFront::Inner*>(context)->admits(parsed ? parsed->ip_text() : "?")
                   ? MHD_YES
                   : MHD_NO;
    } catch (const std::bad_alloc&) {
        return MHD_NO;
    }
}

void connection_event(void* context, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
    auto& inner = *static_cast<HttpFront::Inner*>(context);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int fd = info ? info->connect_fd : -1;
    if (code != MHD_CONNECTION_NOTIFY_STARTED) return inner.closed(connection);
    try {
        inner.started(connection, fd, client_address(connection));
    } catch (const std::bad_alloc&) {
        // Not watched, so not kept: the library closes it.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

HttpFront::HttpFront(Directory& directory)
    : directory_(directory), inner_(std::make_unique<Inner>()) {}

std::expected<std::unique_ptr<HttpFront>, std::string> HttpFront::start(Directory& directory,
                                                                        const std::string& host,
                                                                        std::uint16_t port,
                                                                        const FrontConfig& config) {
    const auto address = ks_stream::net::SocketAddress::parse_ip(host, port);
    if (!address) return std::unexpected("not an IP address: " + host);
    sockaddr_storage storage{};
    address->to_sockaddr(storage);
    std::unique_ptr<HttpFront> front(new HttpFront(directory));
    Inner& inner = *front->inner_;
    inner.config = config;
    for (const char* op : {"announce", "cover", "join", "answer", "list"})
        inner.longest = std::max(inner.longest, longest_body(op, directory.config()));
    inner.front = front.get();
    // The threads are woken to stop (without it, a thread waits out its
    // connections' time first).
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    // "::" is every address of both kinds: IPv4 comes in as IPv6 mapped.
    if (!address->is_v4()) flags |= address->ip_text() == "::" ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    const auto seconds = static_cast<unsigned>(config.request_time.count());
    // The library's own bound lies well above the server's, so that a new
    // connection reaches the server, which makes room for it, even while
    // those it has cut are still being closed and the threads' shares of
    // the bound (each takes its own part) are uneven.
    const unsigned library_limit = config.max_connections * 2 + 64;
    front->daemon_ = MHD_start_daemon(
        flags, 0, &accept_policy, &inner, &serve, &inner, MHD_OPTION_EXTERNAL_LOGGER, &library_log,
        nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
        MHD_OPTION_THREAD_POOL_SIZE, std::max(config.threads, 1u), MHD_OPTION_NOTIFY_COMPLETED,
        &finished, &inner, MHD_OPTION_NOTIFY_CONNECTION, &connection_event, &inner,
        MHD_OPTION_CONNECTION_TIMEOUT, std::max(seconds, 1u), MHD_OPTION_CONNECTION_LIMIT,
        library_limit, MHD_OPTION_END);
    if (!front->daemon_) return std::unexpected("can't listen on " + address->text());
    const MHD_DaemonInfo* info = MHD_get_daemon_info(front->daemon_, MHD_DAEMON_INFO_BIND_PORT);
    front->port_ = info ? info->port : port;
    inner.watchdog = std::thread([&inner] {
        pthread_setname_np(pthread_self(), "ks-radio-watch");
        inner.watch();
    });
    return front;
}

std::size_t HttpFront::reading() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->reading;
}

std::size_t HttpFront::connections() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->live;
}

HttpFront::~HttpFront() {
    if (inner_->watchdog.joinable()) {
        {
            std::lock_guard lock(inner_->mutex);
            inner_->stopping = true;
        }
        inner_->wake.notify_all();
        inner_->watchdog.join();
    }
    if (daemon_) MHD_stop_daemon(daemon_);
}

}  // namespace ks_server::radio
