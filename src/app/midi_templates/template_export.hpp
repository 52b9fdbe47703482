#pragma once
// Exporting a MIDI template: a byte-for-byte copy of its file where the
// user chooses in a save dialog. The copy is written under a temporary name
// beside the destination, flushed and then renamed over it, so a copy that
// fails leaves a file already there as it was.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "app/file_dialogs/file_dialog.hpp"

namespace kestruneplayer::midi_templates {

// What an export uses of the rest of the program.
struct ExportPorts {
    file_dialogs::OpenDialog open_dialog;
    std::function<void(std::string)> error_notice;
};

// Asks for the save dialog "Export the template" (filter "MIDI templates",
// *.ksmidi, the template's own file name proposed) with the export as its
// answer's handler; dropped while another file dialog is open.
void request_template_export(const ExportPorts& ports, const std::filesystem::path& template_file);

// The save dialog's answer: copies the template to the last chosen path, as
// it is (no extension added). Nothing for a cancelled dialog; a failure is
// one error notice with the system's own description of it.
void export_template_file(const ExportPorts& ports, const std::filesystem::path& template_file,
                          const file_dialogs::DialogPaths& chosen);

// The copy itself: `from` whole into `to` (a link there is followed and
// kept), replacing it only once the copy is complete.
std::expected<void, std::error_code> copy_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// "No such file or directory (os error 2)": the system's message, then the code.
std::string os_error_text(const std::error_code& error);

}  // namespace kestruneplayer::midi_templates
