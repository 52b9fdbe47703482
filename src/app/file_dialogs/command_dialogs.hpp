#pragma once
// File dialogs shown by a helper program of the desktop (zenity, kdialog),
// started with an argument list (never through a shell); the chosen paths
// come back on its standard output, one a line.

#include <string>
#include <string_view>
#include <vector>

#include "app/file_dialogs/file_dialog.hpp"

namespace kestruneplayer::file_dialogs {

enum class DialogProgram { Zenity, Kdialog };

// A file-name pattern for an extension that matches it in any letter case,
// as the desktop's own dialogs do: "*.[mM][pP]3" for "mp3".
std::string extension_pattern(std::string_view extension);

// The programs' command lines for a request.
std::vector<std::string> zenity_argv(const DialogRequest& request, DialogKind kind);
std::vector<std::string> kdialog_argv(const DialogRequest& request, DialogKind kind);

// The paths in a program's answer: one a line, empty lines left out.
DialogPaths paths_of_output(std::string_view output);

class CommandDialog final : public DialogBackend {
  public:
    explicit CommandDialog(DialogProgram program) : program_(program) {}
    // Not available when the program is not installed; a program that ends
    // with a failure (also a cancel) chose nothing.
    std::optional<DialogPaths> show(const DialogRequest& request, DialogKind kind) const override;

  private:
    DialogProgram program_;
};

}  // namespace kestruneplayer::file_dialogs
