#include "app/desktop/links.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include "core/logging.hpp"
#include "core/worker.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/dbus/file_manager.hpp"
#include "platform/process/spawn.hpp"

namespace kestruneplayer {

namespace {

namespace fs = std::filesystem;

// How long the file manager may take to answer (it may be started for the
// call).
constexpr std::chrono::milliseconds SHOW_ITEMS_WAIT{10000};
// How long xdg-open may take to fail; one still running then has started a
// program for the folder.
constexpr std::chrono::milliseconds XDG_OPEN_WAIT{3000};

fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    return ec ? path : out;
}

}  // namespace

RevealRoute reveal_path(const fs::path& path) {
    const fs::path item = absolute_path(path);
    const std::array<std::string, 1> uris{file_uri(item)};
    const auto shown = ks_platform::dbus::show_items(uris, SHOW_ITEMS_WAIT);
    if (shown) return RevealRoute::FileManager;
    // A file manager that did not answer in time may still show it: opening
    // the folder as well would give two windows.
    if (shown.error().name == ks_platform::dbus::NO_REPLY) return RevealRoute::Failed;
    fs::path folder = item.parent_path();
    if (folder.empty()) folder = item;
    const std::array<std::string, 2> argv{"xdg-open", folder.native()};
    // An xdg-open still running after the wait has handed the folder to a
    // program it waits for: it is left to run, never stopped (that would
    // close the window it opened).
    const auto ended = ks_platform::process::launch(argv, XDG_OPEN_WAIT);
    if (!ended) return RevealRoute::Failed;
    return !*ended || **ended == 0 ? RevealRoute::XdgOpen : RevealRoute::Failed;
}

std::string no_file_manager_text(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = path;
    return ks_core::text::tr("No file manager answered. The file is in {folder}",
                             {{"folder", ks_core::lossy_utf8(folder.native())}});
}

namespace {

// The reveals asking the bus; called from the UI thread only.
ks_platform::threads::ThreadSet& reveals() {
    static ks_platform::threads::ThreadSet* threads =
        new ks_platform::threads::ThreadSet(ks_core::logged_thread_set("kestruneplayer::desktop"));
    return *threads;
}

}  // namespace

void reveal_in_explorer(std::string_view path, std::function<void(std::string)> failed) {
    const fs::path item{std::string(path)};
    // No thread: nothing is shown, as when the file manager cannot start.
    const auto started = reveals().spawn("ks-reveal", [item, failed]() {
        if (reveal_path(item) == RevealRoute::Failed && failed) failed(no_file_manager_text(item));
    });
    if (!started && failed) failed(no_file_manager_text(item));
}

bool close_reveals(std::chrono::milliseconds limit) {
    return reveals().close_within(limit);
}

}  // namespace kestruneplayer

namespace kestruneplayer::shell {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::shell">();
}

bool control(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

bool opens_as_link(std::string_view address) {
    if (address.size() <= 7 || !address.starts_with("https://")) return false;
    for (std::size_t at = 0; at < address.size();) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(address, at);
        if (c.length == 0) return false;  // not UTF-8
        if (control(c.code_point) || ks_core::is_white_space(c.code_point)) return false;
        at += c.length;
    }
    return true;
}

void open_link(std::string_view address) {
    if (!opens_as_link(address)) {
        log().warn("not opened, not an https address: {}", ks_core::lossy_utf8(address));
        return;
    }
    // The address is one argument and starts with "https://", so xdg-open
    // cannot take it for an option.
    const std::array<std::string, 2> argv{"xdg-open", std::string(address)};
    if (auto started = ks_platform::process::spawn_detached(argv); !started)
        log().warn("couldn't open {} ({})", address, started.error().message());
}

}  // namespace kestruneplayer::shell
