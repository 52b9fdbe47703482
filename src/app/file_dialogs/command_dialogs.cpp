/*
 * Shows a file dialog by running zenity or kdialog and reading the paths it prints.
 * CommandDialog::show builds the argument list with zenity_argv or kdialog_argv, runs the program
 * and splits its output with paths_of_output. The two builders share the helpers for the start
 * path and the filters, and write them in their own program's syntax. An empty optional tells the
 * caller to try another way; an empty list means that the dialog ran and nothing was chosen.
 */
#include "app/file_dialogs/command_dialogs.hpp"

#include <cctype>

#include "core/logging.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::file_dialogs {

namespace fs = std::filesystem;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::file_dialogs">();
}

// Joined with spaces: "mp3" and "ogg" give "*.[mM][pP]3 *.[oO][gG][gG]".
std::string patterns_of(const DialogFilter& filter) {
    std::string out;
    for (const std::string& extension : filter.extensions) {
        if (!out.empty()) out += ' ';
        out += extension_pattern(extension);
    }
    return out;
}

// A filter's name where the programs' filter syntax gives "|" a meaning.
std::string plain_name(std::string name) {
    // A "|" parts name and patterns for both programs, and a line break parts kdialog's filters,
    // so "A|B" becomes "A B" and stays one name.
    for (char& c : name)
        if (c == '|' || c == '\n') c = ' ';
    return name;
}

// Where the dialog opens, with the proposed file name in it.
std::string start_of(const DialogRequest& request, DialogKind kind) {
    const fs::path* folder = request.start_folder();
    // The proposed name counts for saving only: with "/music" and "a.m3u" a save starts at
    // "/music/a.m3u", an open at "/music/".
    const bool named = kind == DialogKind::SaveFile && request.file_name && !request.file_name->empty();
    if (folder && named) return (*folder / *request.file_name).string();
    if (folder) return (*folder / "").string();  // a trailing "/": the folder itself
    if (named) return *request.file_name;
    return {};
}

// A positional argument that the program must not take for an option.
std::string positional(std::string text) {
    // "-mix.m3u" becomes "./-mix.m3u", which names the same file.
    if (text.starts_with('-')) text.insert(0, "./");
    return text;
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
    std::string out = "*.";
    for (const char c : extension) {
        // std::isalpha is undefined for a negative char, which a byte of a non-ASCII letter can
        // be.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> zenity_argv(const DialogRequest& request, DialogKind kind) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (!request.title.empty()) argv.push_back("--title=" + request.title);
    switch (kind) {
        case DialogKind::OpenFiles:
            argv.push_back("--multiple");
            // zenity's own separator is "|", which a file name may hold; paths_of_output splits at
            // line breaks.
            argv.push_back("--separator=\n");
            break;
        case DialogKind::PickFolder: argv.push_back("--directory"); break;
        case DialogKind::SaveFile:
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
            break;
        case DialogKind::OpenFile: break;
    }
    if (const std::string start = start_of(request, kind); !start.empty())
        argv.push_back("--filename=" + start);
    if (kind != DialogKind::PickFolder)
        for (const DialogFilter& filter : request.filters)
            argv.push_back("--file-filter=" + plain_name(filter.name) + " | " + patterns_of(filter));
    return argv;
}

std::vector<std::string> kdialog_argv(const DialogRequest& request, DialogKind kind) {
    std::vector<std::string> argv = {"kdialog"};
    if (!request.title.empty()) {
        argv.push_back("--title");
        argv.push_back(request.title);
    }
    switch (kind) {
        case DialogKind::OpenFile:
        case DialogKind::OpenFiles: argv.push_back("--getopenfilename"); break;
        case DialogKind::PickFolder: argv.push_back("--getexistingdirectory"); break;
        case DialogKind::SaveFile: argv.push_back("--getsavefilename"); break;
    }
    // Pushed even when empty: kdialog tells the start path and the filter apart by position, so
    // the filter must stay second.
    argv.push_back(positional(start_of(request, kind)));
    if (kind != DialogKind::PickFolder && !request.filters.empty()) {
        std::string filters;
        for (const DialogFilter& filter : request.filters) {
            if (!filters.empty()) filters += '\n';
            filters += patterns_of(filter) + "|" + plain_name(filter.name);
        }
        argv.push_back(positional(filters));
    }
    if (kind == DialogKind::OpenFiles) {
        argv.push_back("--multiple");
        // Makes kdialog print one path a line, as paths_of_output expects.
        argv.push_back("--separate-output");
    }
    return argv;
}

DialogPaths paths_of_output(std::string_view output) {
    DialogPaths paths;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        // Without a line break `end` is npos and the rest is taken, so "/a\n/b" gives two paths.
        const std::string_view line = output.substr(0, end);
        if (!line.empty()) paths.emplace_back(std::string(line));
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return paths;
}

std::optional<DialogPaths> CommandDialog::show(const DialogRequest& request, DialogKind kind) const {
    const auto argv =
        program_ == DialogProgram::Zenity ? zenity_argv(request, kind) : kdialog_argv(request, kind);
    auto output = ks_platform::process::run_capturing(argv);
    if (!output) {
        // A program that is not installed is an ordinary case and goes unlogged; other failures to
        // start leave a warning.
        if (output.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        log().warn("{} could not be started: {}", argv.front(), output.error().message());
        return std::nullopt;
    }
    // An empty list and not an empty optional: after a cancel, FirstAvailable must not bring up
    // the next program's dialog.
    if (output->status != 0) return DialogPaths{};
    return paths_of_output(output->output);
}

}  // namespace kestruneplayer::file_dialogs
