#include "server/radio/http_front.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "server/radio/listen_page.hpp"
#include "stream/net/address.hpp"

namespace ks_server::radio {

// The connections open now with the time each must have its request in by,
// and the budget of bodies being read. A thread cuts the connections past
// their time (shutting their socket down, which the library then closes).
struct HttpFront::Inner {
    struct Watched {
        int fd = -1;
        Clock::time_point deadline;
        bool cut = false;
    };
    HttpFront* front = nullptr;
    FrontConfig config;
    std::size_t longest = 0;  // the longest body of any operation

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<MHD_Connection*, Watched> open;
    std::size_t reading = 0;  // bytes of the budget held
    std::thread watchdog;

    void watch() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(200));
            const auto now = Clock::now();
            for (auto& [connection, w] : open) {
                if (w.cut || now < w.deadline || w.fd < 0) continue;
                w.cut = true;
                ::shutdown(w.fd, SHUT_RDWR);
            }
        }
    }
    void restart_clock(MHD_Connection* connection) {
        std::lock_guard lock(mutex);
        const auto found = open.find(connection);
        if (found != open.end()) found->second.deadline = Clock::now() + config.request_time;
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
    void take(std::string_view data, const DirectoryConfig& config) {
        if (too_long || busy) return;
        if (!limit) {
            // The op comes first: its name is in the first few bytes.
            const std::size_t head = std::min(data.size(), std::size_t{64} - std::min<std::size_t>(body.size(), 64));
            body.append(data.substr(0, head));
            data.remove_prefix(head);
            if (body.size() < 64 && data.empty()) return;
            const auto op = leading_op(body);
            limit = op ? longest_body(*op, config) : SHORT_BODY;
            if (declared && *declared > *limit) return refuse_size();
        }
        if (body.size() + data.size() > *limit) return refuse_size();
        const std::size_t size = body.size() + data.size();
        if (size > FREE_BODY && reserved == 0) {
            const std::size_t want = declared ? std::min(*declared, *limit) : *limit;
            if (!inner->reserve(want)) {
                busy = true;
                body = std::string();
                return;
            }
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

// A directory's answer, shared with the library until it is sent.
MHD_Result reply_answer(MHD_Connection* connection, const Answer& answer) {
    auto* held = new Answer(answer);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        answer->size(), const_cast<char*>(answer->data()),
        [](void* cls) { delete static_cast<Answer*>(cls); }, held);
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

std::string client_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "?";
    const sockaddr* a = info->client_addr;
    const auto parsed = ks_stream::net::SocketAddress::from_sockaddr(
        a, a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    return parsed ? parsed->ip_text() : "?";
}

MHD_Result serve_request(HttpFront::Inner& c, MHD_Connection* connection, const char* url,
                         const char* method, const char* upload_data, size_t* upload_size,
                         void** state) {
    const std::string_view path(url);
    if (const auto file = listen_page_file(path)) {
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
            return reply(connection, 405, "method\n", "text/plain");
        return reply_page(connection, *file);
    }
    if (path != "/radio.php") return reply(connection, 404, "not found\n", "text/plain");

    if (std::strcmp(method, "GET") == 0) {
        const char* code = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "cover");
        const char* id = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "v");
        if (!code || !id) return reply(connection, 404, "not found\n", "text/plain");
        const auto cover = c.front->directory().cover(code, id);
        if (!cover) return reply(connection, 404, "not found\n", "text/plain");
        return reply(connection, 200, cover->bytes, cover->type.c_str());
    }
    if (std::strcmp(method, "POST") != 0)
        return reply(connection, 405, R"({"error":"method"})", "application/json");

    auto* upload = static_cast<Upload*>(*state);
    if (!upload) {
        // A body said to be longer than any operation's is refused before
        // it comes.
        std::optional<std::size_t> declared;
        if (const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (end && *end == '\0') declared = static_cast<std::size_t>(n);
        }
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
    if (upload->busy) return reply(connection, 503, R"({"error":"busy"})", "application/json");
    const Answer answer =
        c.front->directory().answer(upload->body, client_address(connection), Clock::now());
    return reply_answer(connection, answer);
}

MHD_Result serve(void* context, MHD_Connection* connection, const char* url, const char* method,
                 const char*, const char* upload_data, size_t* upload_size, void** state) {
    auto& c = *static_cast<HttpFront::Inner*>(context);
    const bool whole = *state != nullptr && *upload_size == 0;
    const bool first = *state == nullptr;
    const MHD_Result r = serve_request(c, connection, url, method, upload_data, upload_size, state);
    // Answered: the connection's time runs anew for its next request.
    if (whole || (first && *state == nullptr)) c.restart_clock(connection);
    return r;
}

void finished(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Upload*>(*state);
    *state = nullptr;
}

void connection_event(void* context, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
    auto& inner = *static_cast<HttpFront::Inner*>(context);
    std::lock_guard lock(inner.mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        inner.open[connection] = {info ? info->connect_fd : -1,
                                  Clock::now() + inner.config.request_time, false};
    } else {
        inner.open.erase(connection);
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
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                     MHD_USE_POLL | MHD_USE_ERROR_LOG;
    if (!address->is_v4()) flags |= MHD_USE_IPv6;
    const auto seconds = static_cast<unsigned>(config.request_time.count());
    front->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &serve, &inner, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_NOTIFY_COMPLETED, &finished, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, &connection_event, &inner, MHD_OPTION_CONNECTION_TIMEOUT,
        std::max(seconds, 1u), MHD_OPTION_CONNECTION_LIMIT, config.max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, config.connections_per_address, MHD_OPTION_END);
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
