/*
 * Asks the desktop portal for a file dialog over a bus connection of its own and blocks the caller
 * until the user has answered. choose_files works out the request's path, subscribes there, makes
 * the call and then runs the connection's event loop until a signal handler has stored an outcome.
 * The handlers run inside that loop on the calling thread, so the locals they share with it need
 * no lock. Both subscriptions are in place before the call, so neither a quick answer nor the
 * portal's exit goes unheard.
 */
#include "platform/dbus/file_chooser.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>

namespace ks_platform::dbus {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";

using FilterRule = sdbus::Struct<std::uint32_t, std::string>;  // 0: a shell pattern
using Filter = sdbus::Struct<std::string, std::vector<FilterRule>>;
using Options = std::map<std::string, sdbus::Variant>;

// The path the portal gives the request, so that its answer can be heard
// before the call returns: the caller's unique name without its ':' and
// with '_' for '.', then the caller's token.
std::string request_path(const std::string& unique_name, const std::string& token) {
    // For the unique name ":1.42" and the token "kestruneplayer1" the path ends in
    // "/request/1_42/kestruneplayer1".
    std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
    for (char& c : sender)
        if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

std::string next_token() {
    // Atomic, so dialogs opened from several threads at once get different tokens. fetch_add
    // returns the value before the addition, hence the + 1: the first token ends in 1.
    static std::atomic<unsigned> counter{0};
    return "kestruneplayer" + std::to_string(counter.fetch_add(1) + 1);
}

Options options_of(const ChooserRequest& request, const std::string& token) {
    Options options;
    options["handle_token"] = sdbus::Variant(token);
    options["modal"] = sdbus::Variant(true);
    // These two keys belong to OpenFile; a save request goes out without them whatever its flags
    // say.
    if (!request.save) {
        options["multiple"] = sdbus::Variant(request.multiple);
        if (request.directory) options["directory"] = sdbus::Variant(true);
    }
    if (!request.directory && !request.filters.empty()) {
        std::vector<Filter> filters;
        for (const ChooserFilter& f : request.filters) {
            std::vector<FilterRule> rules;
            for (const std::string& p : f.patterns) rules.emplace_back(0u, p);
            filters.emplace_back(f.name, std::move(rules));
        }
        options["filters"] = sdbus::Variant(filters);
    }
    // Sent as bytes because a D-Bus string must be valid UTF-8, which a Linux path need not be.
    if (request.current_folder) {
        // A byte string with its terminating zero.
        std::vector<std::uint8_t> bytes(request.current_folder->begin(), request.current_folder->end());
        bytes.push_back(0);
        options["current_folder"] = sdbus::Variant(bytes);
    }
    if (request.save && request.current_name)
        options["current_name"] = sdbus::Variant(*request.current_name);
    return options;
}

}  // namespace

std::expected<std::vector<std::string>, DbusError> choose_files(const ChooserRequest& request) {
    // sdbus-c++ reports every failure by throwing; nothing leaves here but
    // the error value.
    try {
        auto connection = sdbus::createSessionBusConnection();
        const std::string token = next_token();
        const std::string path = request_path(connection->getUniqueName(), token);

        // Empty until the portal answers, which keeps "no answer yet" apart from the answer 0,
        // success.
        std::optional<std::uint32_t> response;
        std::vector<std::string> uris;
        bool portal_left = false;

        // The subscription lasts as long as the returned proxy, so the caller has to keep it. The
        // handler writes to the locals above by reference; they and the connection are declared
        // before the proxies and so outlive them.
        const auto listen = [&](const std::string& at) {
            auto proxy = sdbus::createProxy(*connection, PORTAL, at);
            proxy->uponSignal("Response").onInterface(REQUEST).call(
                [&](std::uint32_t code, const Options& results) {
                    response = code;
                    // A missing entry, or one of another type, leaves the list empty; reading the
                    // wrong type from the variant would throw.
                    const auto found = results.find("uris");
                    if (found != results.end() &&
                        found->second.containsValueOfType<std::vector<std::string>>())
                        uris = found->second.get<std::vector<std::string>>();
                    connection->leaveEventLoop();
                });
            proxy->finishRegistration();
            return proxy;
        };
        auto answer = listen(path);

        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        // An empty new owner means the name was given up. Without this watch a portal that crashed
        // with its dialog open would leave the loop below waiting for good.
        bus->uponSignal("NameOwnerChanged").onInterface("org.freedesktop.DBus").call(
            [&](const std::string& name, const std::string&, const std::string& new_owner) {
                if (name != PORTAL || !new_owner.empty()) return;
                portal_left = true;
                connection->leaveEventLoop();
            });
        bus->finishRegistration();

        auto portal = sdbus::createProxy(*connection, PORTAL, PORTAL_PATH);
        sdbus::ObjectPath handle;
        // This returns as soon as the portal has accepted the request, with only the request's
        // handle; the user's choice comes later as the Response signal.
        portal->callMethod(request.save ? "SaveFile" : "OpenFile")
            .onInterface(CHOOSER)
            .withArguments(std::string{}, request.title, options_of(request, token))
            .storeResultsTo(handle);
        // An older portal picks a path of its own: listen there instead.
        // (The user's answer takes far longer than this; portals since
        // version 0.9 use the path asked for.)
        if (std::string(handle) != path) answer = listen(handle);
        while (!response && !portal_left) connection->enterEventLoop();
        // The answer is tested, not portal_left: a portal that answered and then left still counts
        // as having answered.
        if (!response)
            return std::unexpected(DbusError{"org.freedesktop.DBus.Error.NoReply",
                                             "the portal left the bus before it answered"});
        // Both codes end as an empty list and not as an error, so the caller can't tell a
        // cancelled dialog from a failed one.
        if (*response != 0) uris.clear();  // 1: cancelled, 2: the dialog failed
        return uris;
    } catch (const sdbus::Error& e) {
        return std::unexpected(DbusError{e.getName(), e.getMessage()});
    } catch (const std::exception& e) {
        // Failures from outside the bus have no D-Bus error name, so the name stays empty and only
        // the message tells what happened.
        return std::unexpected(DbusError{"", e.what()});
    }
}

}  // namespace ks_platform::dbus
