#pragma once
// File dialogs shown by the desktop portal over the session bus.

#include <string_view>

#include "app/file_dialogs/file_dialog.hpp"

namespace kestruneplayer::file_dialogs {

// The path of a file:// URI (percent-escapes decoded), or none for another
// kind of URI.
std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri);

class PortalDialog final : public DialogBackend {
  public:
    // Not available when no portal answers on the session bus.
    std::optional<DialogPaths> show(const DialogRequest& request, DialogKind kind) const override;
};

}  // namespace kestruneplayer::file_dialogs
