#pragma once
// The one modal dialog the main window shows at a time. Opening a dialog is
// assigning a new value (the old one is dropped with whatever it held);
// closing is assigning Dialog::None.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/playlist_files/export_with_music.hpp"

namespace kestruneplayer::ui {

namespace dialogs {
// The settings window's state (ui/dialogs/settings_window.hpp).
struct SettingsWindow;
}  // namespace dialogs

struct Dialog {
    struct None {};
    // The keyboard shortcuts list (modal id "help").
    struct Shortcuts {};
    // The About window (modal id "about").
    struct About {};
    // A window with one message (modal id "notice").
    struct Notice {
        std::string text;
    };
    // The export of a tab with its music (modal id "export").
    struct Export {
        playlist_files::ExportWithMusicState state;
    };
    // The settings window (modal id "settings") with its state.
    struct Settings {
        std::shared_ptr<dialogs::SettingsWindow> window;
    };

    using Value = std::variant<None, Shortcuts, About, Notice, Export, Settings>;
    Value value;

    Dialog() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T&&> Dialog(T&& dialog)  // NOLINT: implicit on purpose
        : value(std::forward<T>(dialog)) {}

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool open() const { return !is<None>(); }
};

// What the open modal's frame produced: the close signal (its content asked
// to close, the backdrop was clicked, or Escape was pressed while it is the
// topmost window) and the About window's request for the shortcuts list.
struct DialogFrame {
    bool close = false;
    bool show_shortcuts = false;
};

// The slot after a frame of the Shortcuts, About or Notice window: the
// About window's shortcuts request wins over its close signal; otherwise the
// close signal empties the slot.
void settle_dialog(Dialog& slot, const DialogFrame& frame);

}  // namespace kestruneplayer::ui
