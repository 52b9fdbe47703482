/*
 * Asks the desktop portal for a file dialog and turns the URIs it answers with into local paths.
 * show() copies the request into the chooser's form, makes the call and passes each URI through
 * path_of_file_uri(). A failed call gives no value, while an answer without a usable path gives an
 * empty list, so a caller can tell the two apart.
 */
#include "app/file_dialogs/portal_dialog.hpp"

#include "app/file_dialogs/command_dialogs.hpp"
#include "core/logging.hpp"
#include "platform/dbus/file_chooser.hpp"

namespace kestruneplayer::file_dialogs {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::file_dialogs">();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (!uri.starts_with(SCHEME)) return std::nullopt;
    uri.remove_prefix(SCHEME.size());
    // "file://localhost/x" and "file:///x" both name /x.
    if (uri.starts_with("localhost/")) uri.remove_prefix(9);
    if (!uri.starts_with('/')) return std::nullopt;
    std::string path;
    path.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // An escape needs two characters after its "%"; a cut-off or non-hex one leaves low at -1,
        // and the "%" is copied as it stands. "%2F" gives high 2 and low 15, so byte 47, a "/".
        const int high = uri[i] == '%' && i + 2 < uri.size() ? hex_digit(uri[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(uri[i + 2]) : -1;
        if (low >= 0) {
            if (high == 0 && low == 0) return std::nullopt;  // no file name holds a zero byte
            path += static_cast<char>(high * 16 + low);
            // Passes the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return std::filesystem::path(path);
}

std::optional<DialogPaths> PortalDialog::show(const DialogRequest& request, DialogKind kind) const {
    ks_platform::dbus::ChooserRequest chooser;
    chooser.save = kind == DialogKind::SaveFile;
    chooser.multiple = kind == DialogKind::OpenFiles;
    chooser.directory = kind == DialogKind::PickFolder;
    chooser.title = request.title;
    for (const DialogFilter& filter : request.filters) {
        ks_platform::dbus::ChooserFilter f{filter.name, {}};
        for (const std::string& extension : filter.extensions)
            f.patterns.push_back(extension_pattern(extension));
        chooser.filters.push_back(std::move(f));
    }
    if (const auto* folder = request.start_folder()) chooser.current_folder = folder->string();
    if (request.file_name) chooser.current_name = *request.file_name;
    auto uris = ks_platform::dbus::choose_files(chooser);
    if (!uris) {
        log().debug("no file dialog from the desktop portal: {} {}", uris.error().name,
                    uris.error().message);
        return std::nullopt;
    }
    DialogPaths paths;
    for (const std::string& uri : *uris) {
        // One URI that gives no path does not spoil the rest: it is logged and left out, so the
        // list can be shorter than the answer.
        if (auto path = path_of_file_uri(uri))
            paths.push_back(std::move(*path));
        else
            log().warn("the desktop portal chose {}, which is not a local file", uri);
    }
    return paths;
}

}  // namespace kestruneplayer::file_dialogs
