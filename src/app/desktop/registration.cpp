#include "app/desktop/registration.hpp"

#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/process/spawn.hpp"

namespace kestruneplayer::shell {
// The tables below are keys and values of desktop files, never shown.
// i18n: no texts in tables

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::pair<std::string_view, std::string>>;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::shell">();
}

// The audio types the program opens: mp3, flac, wav, aif/aiff, m4a, mp4,
// ogg/oga, with the names the shared MIME database gives them.
constexpr std::array<std::string_view, 9> AUDIO_TYPES = {
    "audio/mpeg",  "audio/flac", "audio/x-wav", "audio/x-aiff",       "audio/mp4",
    "audio/x-m4a", "video/mp4",  "audio/ogg",   "audio/x-vorbis+ogg",
};
constexpr std::string_view FOLDER_TYPE = "inode/directory";

constexpr std::string_view DESKTOP_ENTRY = "applications/kestruneplayer.desktop";
constexpr std::string_view ACTIONS_FOLDER = "file-manager/actions";
constexpr std::string_view SERVICE_MENUS_FOLDER = "kio/servicemenus";

// How long the MIME cache may take to rebuild.
constexpr std::chrono::milliseconds UPDATE_WAIT{10000};

std::string tr(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

std::string type_list(std::span<const std::string_view> types) {
    std::string out;
    for (const std::string_view t : types) {
        out += t;
        out += ';';
    }
    return out;
}

// A string value of a desktop file: backslash, line breaks, tabs and a
// leading space written as escapes.
std::string desktop_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The program as the first word of a command: in double quotes with
// " ` $ \ escaped (paths with "%" are not written at all). The value's own
// string escapes are added when it is written.
std::string quoted_program(const fs::path& exe) {
    std::string out = "\"";
    for (const char c : exe.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A path a desktop file can hold: absolute, UTF-8, no control characters,
// and no "%": written as "%%" it is valid desktop-entry syntax, but GLib
// looks for the program before it reads the field codes and so finds none.
bool writable_in_entry(const fs::path& exe) {
    const std::string& text = exe.native();
    if (!exe.is_absolute() || !ks_core::valid_utf8(text)) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') return false;
    }
    return true;
}

std::string group(std::string_view name, const Keys& keys) {
    std::string out = fmt::format("[{}]\n", name);
    for (const auto& [key, value] : keys) out += fmt::format("{}={}\n", key, desktop_string(value));
    return out;
}

struct Verb {
    std::string id;       // the action's id (file name without ".desktop" for the actions)
    std::string name;     // the menu text
    std::string command;  // the whole command
};

struct Menus {
    std::vector<Verb> files;    // play, enqueue
    std::vector<Verb> folders;  // play folder, enqueue folder
    std::vector<Verb> dj;       // deck 1 to 4, preview
};

Menus menus(const fs::path& exe) {
    const std::string program = quoted_program(exe);
    Menus m;
    m.files = {{"play", tr("Play with KestrunePlayer"), program + " %F"},
               {"enqueue", tr("Add to KestrunePlayer"), program + " --enqueue %F"}};
    m.folders = {{"play", tr("Play folder with KestrunePlayer"), program + " %F"},
                 {"enqueue", tr("Add folder to KestrunePlayer"), program + " --enqueue %F"}};
    for (int deck = 1; deck <= 4; ++deck) {
        m.dj.push_back(
            {fmt::format("deck{}", deck),
             ks_core::text::fill(ks_core::text::translate("Load into deck {n}"), {{"n", deck}}),
             fmt::format("{} --deck {} %f", program, deck)});
    }
    m.dj.push_back({"preview", tr("Cue on the headphones"), program + " --cue %f"});
    return m;
}

// The desktop entry: the program under "Open with" for the audio types,
// with the add action beside the plain start.
std::string desktop_entry(const fs::path& exe, const Menus& m) {
    const std::string program = quoted_program(exe);
    return group("Desktop Entry", {{"Type", "Application"},
                                   {"Name", "KestrunePlayer"},
                                   {"Exec", program + " %F"},
                                   {"Terminal", "false"},
                                   {"Categories", "AudioVideo;Audio;Player;"},
                                   {"MimeType", type_list(AUDIO_TYPES)},
                                   {"Actions", "enqueue;"}}) +
           "\n" +
           group("Desktop Action enqueue",
                 {{"Name", m.files[1].name}, {"Exec", m.files[1].command}});
}

// One FileManager-Actions action.
std::string fm_action(const Verb& verb, std::string_view types, bool single) {
    Keys profile = {{"MimeTypes", std::string(types)}, {"Exec", verb.command}};
    if (single) profile.emplace_back("SelectionCount", "=1");
    return group("Desktop Entry", {{"Type", "Action"},
                                   {"Name", verb.name},
                                   {"Tooltip", verb.name},
                                   {"Profiles", "main;"}}) +
           "\n" + group("X-Action-Profile main", profile);
}

// One Dolphin service menu with its actions, optionally in a submenu.
std::string service_menu(std::span<const Verb> verbs, std::string_view types,
                         std::string_view submenu, bool single) {
    std::string actions;
    for (const Verb& v : verbs) {
        // A separator before the preview, as in the DJ submenu elsewhere.
        if (v.id == "preview") actions += "_SEPARATOR_;";
        actions += v.id + ";";
    }
    Keys head = {{"Type", "Service"},
                 {"X-KDE-ServiceTypes", "KonqPopupMenu/Plugin"},
                 {"MimeType", std::string(types)},
                 {"Actions", actions}};
    if (!submenu.empty()) head.emplace_back("X-KDE-Submenu", std::string(submenu));
    if (single) head.emplace_back("X-KDE-RequiredNumberOfUrls", "1");
    std::string out = group("Desktop Entry", head);
    for (const Verb& v : verbs)
        out += "\n" + group(fmt::format("Desktop Action {}", v.id),
                            {{"Name", v.name}, {"Exec", v.command}});
    return out;
}

// Every file, with its content when `exe` is given (the paths alone
// otherwise, for removing).
std::vector<WriteFile> files(const fs::path& data_home, const fs::path* exe) {
    const Menus m = exe ? menus(*exe) : Menus{};
    const std::string audio = type_list(AUDIO_TYPES);
    const std::string folder = std::string(FOLDER_TYPE) + ";";
    const fs::path actions = data_home / ACTIONS_FOLDER;
    const fs::path services = data_home / SERVICE_MENUS_FOLDER;
    std::vector<WriteFile> out;
    auto add = [&](fs::path path, auto make, mode_t mode = 0644) {
        out.push_back({std::move(path), exe ? make() : std::string{}, mode});
    };

    add(data_home / DESKTOP_ENTRY, [&] { return desktop_entry(*exe, m); });

    // FileManager-Actions: one file per action, the DJ items in a menu.
    const std::array<std::string_view, 2> verb_ids = {"play", "enqueue"};
    for (std::size_t i = 0; i < verb_ids.size(); ++i) {
        add(actions / fmt::format("kestruneplayer-{}.desktop", verb_ids[i]),
            [&] { return fm_action(m.files[i], audio, false); });
        add(actions / fmt::format("kestruneplayer-{}-folder.desktop", verb_ids[i]),
            [&] { return fm_action(m.folders[i], folder, false); });
    }
    const std::array<std::string_view, 5> dj_ids = {"deck1", "deck2", "deck3", "deck4", "preview"};
    for (std::size_t i = 0; i < dj_ids.size(); ++i)
        add(actions / fmt::format("kestruneplayer-{}.desktop", dj_ids[i]),
            [&] { return fm_action(m.dj[i], audio, true); });
    add(actions / "kestruneplayer-dj.desktop", [&] {
        return group("Desktop Entry",
                     {{"Type", "Menu"},
                      {"Name", "KestrunePlayer DJ"},
                      {"ItemsList",
                       "kestruneplayer-deck1;kestruneplayer-deck2;kestruneplayer-deck3;"
                       "kestruneplayer-deck4;SEPARATOR;kestruneplayer-preview;"}});
    });

    // Dolphin reads service menus from the user's folder only when they
    // may be run.
    add(
        services / "kestruneplayer.desktop",
        [&] { return service_menu(m.files, audio, "", false); }, 0755);
    add(
        services / "kestruneplayer-folder.desktop",
        [&] { return service_menu(m.folders, folder, "", false); }, 0755);
    add(
        services / "kestruneplayer-dj.desktop",
        [&] { return service_menu(m.dj, audio, "KestrunePlayer DJ", true); }, 0755);
    return out;
}

std::expected<void, std::error_code> write_file(const WriteFile& f) {
    std::error_code ec;
    fs::create_directories(f.path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    ks_core::file_io::ReplaceOptions options;
    options.mode = f.mode;  // set exactly, whatever the umask
    return ks_core::file_io::replace_file(f.path, f.content, options);
}

// Reads a desktop string value back (the escapes desktop_string writes).
std::string unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += value[i];
        }
    }
    return out;
}

// The quoted first word of a command, unquoted; none when the command does
// not start with a double quote or the quote is not closed.
std::optional<std::string> first_quoted_word(std::string_view command) {
    // "%%" stands for "%" before the words are split.
    std::string text;
    for (std::size_t i = 0; i < command.size(); ++i) {
        text += command[i];
        if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') ++i;
    }
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string word;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return word;
        if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            continue;
        }
        word += c;
    }
    return std::nullopt;
}

}  // namespace

std::string DesktopError::display() const {
    return fmt::format("{}: {}", ks_core::lossy_utf8(path.native()), error.message());
}

std::optional<fs::path> xdg_data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return fs::path(data);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::vector<DesktopOp>> register_ops(const fs::path& data_home, const fs::path& exe) {
    if (!writable_in_entry(exe)) return std::nullopt;
    std::vector<DesktopOp> ops;
    for (WriteFile& f : files(data_home, &exe)) ops.emplace_back(std::move(f));
    return ops;
}

std::vector<DesktopOp> remove_ops(const fs::path& data_home) {
    std::vector<DesktopOp> ops;
    for (WriteFile& f : files(data_home, nullptr)) ops.emplace_back(RemoveFile{std::move(f.path)});
    return ops;
}

std::expected<void, DesktopError> apply_desktop_ops(std::span<const DesktopOp> ops,
                                                    const fs::path& data_home) {
    for (const DesktopOp& op : ops) {
        if (const auto* w = std::get_if<WriteFile>(&op)) {
            if (auto done = write_file(*w); !done)
                return std::unexpected(DesktopError{w->path, done.error()});
        } else {
            const fs::path& path = std::get<RemoveFile>(op).path;
            std::error_code ec;
            fs::remove(path, ec);  // a missing file is no error
            if (ec) return std::unexpected(DesktopError{path, ec});
        }
    }
    // The desktop's MIME cache, so that "Open with" lists the program at
    // once (or no longer does).
    const std::array<std::string, 3> argv = {"update-desktop-database", "-q",
                                             (data_home / "applications").native()};
    const auto updated = ks_platform::process::run(argv, UPDATE_WAIT);
    if (!updated && updated.error() != std::errc::no_such_file_or_directory)
        log().warn("update-desktop-database did not run: {}", updated.error().message());
    else if (updated && *updated != 0)
        log().warn("update-desktop-database ended with status {}", *updated);
    return {};
}

RegistrationState registration_state(const fs::path& data_home,
                                     const std::optional<fs::path>& running_exe) {
    RegistrationState state;
    // The entry is small; a huge file, a pipe or a device is not ours to read.
    constexpr std::size_t MAX_ENTRY_BYTES = 64u << 10;
    const auto text =
        ks_core::file_io::read_regular_file(data_home / DESKTOP_ENTRY, MAX_ENTRY_BYTES);
    if (!text) return state;
    std::string_view rest = *text;
    bool in_entry = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || !line.starts_with("Exec=")) continue;
        if (auto word = first_quoted_word(unescape_value(line.substr(5))))
            state.registered = fs::path(std::move(*word));
        break;
    }
    state.this_program = state.registered && running_exe && *state.registered == *running_exe;
    return state;
}

RegistrationNotice add_notice(const std::expected<void, DesktopError>& result) {
    if (result) return {tr("Added to the desktop: right-click an audio file in the file manager to try it."), false};
    return {ks_core::text::fill(ks_core::text::translate("Could not add to the desktop: {error}"),
                                {{"error", result.error().display()}}),
            true};
}

RegistrationNotice remove_notice(const std::expected<void, DesktopError>& result) {
    if (result) return {tr("Removed from the desktop."), false};
    return {ks_core::text::fill(ks_core::text::translate("Could not remove everything: {error}"),
                                {{"error", result.error().display()}}),
            true};
}

std::span<const DoubleClickType> double_click_types() {
    static constexpr std::array<std::string_view, 1> MP3{"audio/mpeg"};
    static constexpr std::array<std::string_view, 1> FLAC{"audio/flac"};
    static constexpr std::array<std::string_view, 1> WAV{"audio/x-wav"};
    static constexpr std::array<std::string_view, 1> AIFF{"audio/x-aiff"};
    static constexpr std::array<std::string_view, 2> M4A{"audio/mp4", "audio/x-m4a"};
    static constexpr std::array<std::string_view, 2> OGG{"audio/ogg", "audio/x-vorbis+ogg"};
    static constexpr std::array<DoubleClickType, 6> TYPES{{
        {".mp3", MP3}, {".flac", FLAC}, {".wav", WAV}, {".aiff", AIFF}, {".m4a", M4A}, {".ogg", OGG}}};
    return TYPES;
}

RegistrationNotice open_on_double_click(const DoubleClickType& type) {
    std::vector<std::string> argv{"xdg-mime", "default", std::string(fs::path(DESKTOP_ENTRY).filename())};
    for (const std::string_view mime : type.mime_types) argv.emplace_back(mime);
    const auto ran = ks_platform::process::run(argv, UPDATE_WAIT);
    std::string error;
    if (!ran && ran.error() == std::errc::no_such_file_or_directory)
        error = tr("xdg-mime is not installed (xdg-utils)");
    else if (!ran)
        error = ran.error().message();
    else if (*ran != 0)
        error = ks_core::text::fill(ks_core::text::translate("xdg-mime ended with status {status}"),
                                    {{"status", *ran}});
    if (error.empty())
        return {ks_core::text::fill(
                    ks_core::text::translate("KestrunePlayer now opens {type} files on a double-click."),
                    {{"type", type.extension}}),
                false};
    log().warn("xdg-mime default for {} did not succeed: {}", type.extension, error);
    return {ks_core::text::fill(ks_core::text::translate("Could not change what opens {type} files: {error}"),
                                {{"type", type.extension}, {"error", error}}),
            true};
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace kestruneplayer::shell
