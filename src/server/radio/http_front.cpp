#include "server/radio/http_front.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

#include "server/radio/listen_page.hpp"
#include "stream/net/address.hpp"

namespace ks_server::radio {

namespace {

struct Upload {
    std::string body;
    bool too_long = false;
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

MHD_Result serve(void* context, MHD_Connection* connection, const char* url, const char* method,
                 const char*, const char* upload_data, size_t* upload_size, void** state) {
    auto* front = static_cast<HttpFront*>(context);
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
        const auto cover = front->directory().cover(code, id);
        if (!cover) return reply(connection, 404, "not found\n", "text/plain");
        return reply(connection, 200, cover->bytes, cover->type.c_str());
    }
    if (std::strcmp(method, "POST") != 0)
        return reply(connection, 405, R"({"error":"method"})", "application/json");

    auto* upload = static_cast<Upload*>(*state);
    if (!upload) {
        *state = new Upload;
        return MHD_YES;
    }
    if (*upload_size != 0) {
        if (upload->body.size() + *upload_size > LONGEST_BODY)
            upload->too_long = true;
        else
            upload->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (upload->too_long) return reply(connection, 413, R"({"error":"size"})", "application/json");
    const std::string answer =
        front->directory().handle(upload->body, client_address(connection), Clock::now());
    return reply(connection, 200, answer, "application/json");
}

void finished(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Upload*>(*state);
    *state = nullptr;
}

}  // namespace

std::expected<std::unique_ptr<HttpFront>, std::string> HttpFront::start(Directory& directory,
                                                                        const std::string& host,
                                                                        std::uint16_t port) {
    const auto address = ks_stream::net::SocketAddress::parse_ip(host, port);
    if (!address) return std::unexpected("not an IP address: " + host);
    sockaddr_storage storage{};
    address->to_sockaddr(storage);
    std::unique_ptr<HttpFront> front(new HttpFront(directory));
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                     MHD_USE_POLL | MHD_USE_ERROR_LOG;
    if (!address->is_v4()) flags |= MHD_USE_IPv6;
    front->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &serve, front.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_NOTIFY_COMPLETED, &finished, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_CONNECTION_LIMIT, 256u, MHD_OPTION_END);
    if (!front->daemon_) return std::unexpected("can't listen on " + address->text());
    const MHD_DaemonInfo* info = MHD_get_daemon_info(front->daemon_, MHD_DAEMON_INFO_BIND_PORT);
    front->port_ = info ? info->port : port;
    return front;
}

HttpFront::~HttpFront() {
    if (daemon_) MHD_stop_daemon(daemon_);
}

}  // namespace ks_server::radio
