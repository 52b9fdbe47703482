/*
 * Turns a message into the text passed between two starts of the program, and back. Writing puts
 * the command on the first line and one path on each line after it; reading splits at the first
 * line feed, decodes only the command and leaves the rest as raw bytes. The command words stand
 * separately in both directions, so a change to one must be made in the other. The socket name is
 * derived from the folder alone.
 */
#include "app/ipc/ipc_message.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "app/ipc/plain_number.hpp"
#include "core/text_helpers.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::ipc {

namespace {

namespace fs = std::filesystem;

// A path goes as its bytes: Linux allows any in a name, also bytes that
// are not UTF-8, and the running copy must find the same file.
void append_path_line(std::string& out, const fs::path& path) {
    // The line feed goes before the path, so the text never gains one at its end: /a and /b after
    // PLAY give "PLAY\n/a\n/b".
    out += '\n';
    out += path.native();
}

// The lines of the text after the first, trimmed, empty ones left out.
std::vector<fs::path> path_lines(std::string_view rest) {
    std::vector<fs::path> paths;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = ks_core::trim_white_space(line);
        if (!line.empty()) paths.emplace_back(std::string(line));
    }
    return paths;
}

}  // namespace

std::string message_text(const IpcMessage& message) {
    std::string out;
    std::visit(
        [&out](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, IpcMessage::Play>) {
                out = "PLAY";
                for (const fs::path& p : m.paths) append_path_line(out, p);
            } else if constexpr (std::is_same_v<M, IpcMessage::Enqueue>) {
                out = "ENQUEUE";
                for (const fs::path& p : m.paths) append_path_line(out, p);
            } else if constexpr (std::is_same_v<M, IpcMessage::Activate>) {
                out = "ACTIVATE";
            } else if constexpr (std::is_same_v<M, IpcMessage::Deck>) {
                out = fmt::format("DECK {}", m.deck);
                append_path_line(out, m.path);
            } else {
                // Cue is the one alternative left here; a new one without its own branch would
                // also be written as CUE.
                out = "CUE";
                append_path_line(out, m.path);
            }
        },
        message.value);
    return out;
}

std::optional<IpcMessage> parse_message(std::string_view bytes) {
    // The command is text; the paths after it are bytes, kept as they came.
    const std::size_t first_end = bytes.find('\n');
    const std::string first = ks_core::lossy_utf8(bytes.substr(0, first_end));
    // A view into first, which must therefore outlive it.
    std::string_view command = first;
    const std::string_view rest =
        first_end == std::string_view::npos ? std::string_view{} : bytes.substr(first_end + 1);
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    command = ks_core::trim_white_space(command);

    // PLAY and ENQUEUE are accepted with no paths, unlike CUE and DECK.
    if (command == "PLAY") return IpcMessage{IpcMessage::Play{path_lines(rest)}};
    if (command == "ENQUEUE") return IpcMessage{IpcMessage::Enqueue{path_lines(rest)}};
    if (command == "ACTIVATE") return IpcMessage{IpcMessage::Activate{}};
    if (command == "CUE") {
        std::vector<fs::path> paths = path_lines(rest);
        if (paths.empty()) return std::nullopt;
        // Only the first path is used; further ones are dropped.
        return IpcMessage{IpcMessage::Cue{std::move(paths.front())}};
    }
    // Trimming has already cut "DECK " to "DECK", which fails here; "DECK 2" leaves "2" to parse.
    if (command.size() > 5 && command.starts_with("DECK ")) {
        // The limit keeps the later cast to size_t from losing digits.
        const auto deck =
            parse_plain_unsigned(command.substr(5), std::numeric_limits<std::size_t>::max());
        if (!deck) return std::nullopt;
        std::vector<fs::path> paths = path_lines(rest);
        if (paths.empty()) return std::nullopt;
        return IpcMessage{
            IpcMessage::Deck{std::move(paths.front()), static_cast<std::size_t>(*deck)}};
    }
    return std::nullopt;
}

std::string pipe_name(const std::filesystem::path& app_folder) {
    // Zero padding keeps the name at 31 characters whatever the hash.
    return fmt::format("KestrunePlayer.{:016x}", ks_core::fnv1a64(app_folder.native()));
}

}  // namespace kestruneplayer::ipc
