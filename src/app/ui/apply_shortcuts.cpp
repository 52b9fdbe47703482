#include "app/ui/apply_shortcuts.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/piano_roll/piano_roll.hpp"

// Only for the key numbers, which the window layer's key events use.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/dj/actions.hpp"
#include "app/midi/midi_side.hpp"
#include "platform/gui/key_events.hpp"

namespace kestruneplayer::ui {

namespace {

// GLFW's key numbers name the key at a place on the keyboard (as on a US
// layout), so a digit key is the same key whatever the layout prints on it.
constexpr std::array<std::pair<int, Key>, 46> KEY_CODES{{
    {GLFW_KEY_0, Key::Num0},
    {GLFW_KEY_1, Key::Num1},
    {GLFW_KEY_2, Key::Num2},
    {GLFW_KEY_3, Key::Num3},
    {GLFW_KEY_4, Key::Num4},
    {GLFW_KEY_5, Key::Num5},
    {GLFW_KEY_6, Key::Num6},
    {GLFW_KEY_7, Key::Num7},
    {GLFW_KEY_8, Key::Num8},
    {GLFW_KEY_9, Key::Num9},
    {GLFW_KEY_LEFT, Key::ArrowLeft},
    {GLFW_KEY_RIGHT, Key::ArrowRight},
    {GLFW_KEY_UP, Key::ArrowUp},
    {GLFW_KEY_DOWN, Key::ArrowDown},
    {GLFW_KEY_SPACE, Key::Space},
    {GLFW_KEY_ENTER, Key::Enter},
    {GLFW_KEY_KP_ENTER, Key::Enter},
    {GLFW_KEY_ESCAPE, Key::Escape},
    {GLFW_KEY_PAGE_UP, Key::PageUp},
    {GLFW_KEY_PAGE_DOWN, Key::PageDown},
    {GLFW_KEY_HOME, Key::Home},
    {GLFW_KEY_END, Key::End},
    {GLFW_KEY_DELETE, Key::Delete},
    {GLFW_KEY_C, Key::C},
    {GLFW_KEY_E, Key::E},
    {GLFW_KEY_F, Key::F},
    {GLFW_KEY_I, Key::I},
    {GLFW_KEY_L, Key::L},
    {GLFW_KEY_O, Key::O},
    {GLFW_KEY_S, Key::S},
    {GLFW_KEY_T, Key::T},
    {GLFW_KEY_V, Key::V},
    {GLFW_KEY_W, Key::W},
    {GLFW_KEY_X, Key::X},
    {GLFW_KEY_Z, Key::Z},
    {GLFW_KEY_KP_ADD, Key::Plus},
    {GLFW_KEY_EQUAL, Key::Equals},
    {GLFW_KEY_KP_EQUAL, Key::Equals},
    {GLFW_KEY_MINUS, Key::Minus},
    {GLFW_KEY_KP_SUBTRACT, Key::Minus},
    {GLFW_KEY_LEFT_BRACKET, Key::OpenBracket},
    {GLFW_KEY_RIGHT_BRACKET, Key::CloseBracket},
    {GLFW_KEY_COMMA, Key::Comma},
    {GLFW_KEY_F1, Key::F1},
    {GLFW_KEY_F2, Key::F2},
    {GLFW_KEY_F11, Key::F11},
}};

std::optional<Key> key_of(int code) {
    for (const auto& [number, key] : KEY_CODES)
        if (number == code) return key;
    return std::nullopt;
}

}  // namespace

std::vector<KeyPress> frame_key_presses(const ks_platform::gui::Context& ctx) {
    std::vector<KeyPress> presses;
    for (const ks_platform::gui::KeyEvent& event : ks_platform::gui::key_events(ctx)) {
        const std::optional<Key> physical = key_of(event.physical);
        const std::optional<Key> key = key_of(event.key);
        if (!key && !physical) continue;
        presses.push_back({key.value_or(*physical), physical,
                           {.alt = event.alt, .ctrl = event.ctrl, .shift = event.shift}});
    }
    return presses;
}

ShortcutTargets app_shortcut_targets(App& app) {
    if (!app.playlists) return {};
    ShortcutTargets targets;
    targets.action = [&app](const playback::PlayerAction& action) {
        // In DJ mode the keys of the main player rest, and Enter loads the
        // first selected track into the first free deck.
        if (app.settings.dj.on) {
            if (main_player_action(action)) return;
            if (std::holds_alternative<playback::PlayerAction::PlaySelected>(action.value)) {
                const std::vector<std::int64_t> ids = app.playlists->selected_track_ids();
                if (!ids.empty())
                    app::with_dj(app, [id = ids.front()](kestruneplayer::dj::DjContext& c) {
                        kestruneplayer::dj::load_track(c, kestruneplayer::dj::first_free_deck(c), id);
                    });
                return;
            }
        }
        playback::do_action(*app.playlists, app.master, action);
    };
    // The first paste of the frame pastes; a held Ctrl+V repeating within
    // one frame does not paste again.
    targets.clipboard = [&app, pasted = false](ClipboardEvent event) mutable {
        playback::Playlists& p = *app.playlists;
        switch (event) {
            case ClipboardEvent::Copy:
                p.copy_selected_rows();
                break;
            case ClipboardEvent::Cut:
                if (p.copy_selected_rows() > 0) p.remove_selected_rows();
                break;
            case ClipboardEvent::Paste:
                if (std::exchange(pasted, true)) break;
                const char* text = ImGui::GetClipboardText();
                p.paste_rows(text ? std::optional<std::string_view>(text) : std::nullopt);
                break;
        }
    };
    return targets;
}

void apply_shortcuts(App& app, const ks_platform::gui::Context& ctx,
                     const ShortcutTargets& targets) {
    std::vector<KeyPress> presses = frame_key_presses(ctx);
    if (presses.empty()) return;
    // Over the MIDI mappings editor, its editing keys and the clipboard's are its own.
    if (midi_editor::takes_keys(app))
        std::erase_if(presses, [](const KeyPress& p) {
            return p.key == Key::Delete ||
                   (p.modifiers.ctrl &&
                    (p.key == Key::Z || p.key == Key::C || p.key == Key::X || p.key == Key::V));
        });
    // Over the piano roll, Delete and Ctrl+Z edit its notes.
    if (piano_roll::takes_keys(app))
        std::erase_if(presses, [](const KeyPress& p) {
            return p.key == Key::Delete || (p.key == Key::Z && p.modifiers.ctrl);
        });
    // Over the sound editor, Ctrl+Z is the editor's undo.
    if (sound_editor::takes_undo_keys(app))
        std::erase_if(presses, [](const KeyPress& p) { return p.key == Key::Z && p.modifiers.ctrl; });
    const FocusState focus{
        .learning = app.midi->dispatch.learn_target().has_value(),
        .text_focus = ImGui::GetIO().WantTextInput,
        .dialog_open = app.dialog.open() || (app.pending_dialog && app.pending_dialog->in_app),
    };
    const ShortcutResult result = match_shortcuts(presses, focus);
    // Escape ends a MIDI learn without a word.
    if (result.cancel_learn) app.midi->dispatch.cancel_learn();
    for (const ClipboardEvent event : result.clipboard)
        if (targets.clipboard) targets.clipboard(event);
    for (const playback::PlayerAction& action : result.actions) {
        if (std::holds_alternative<playback::PlayerAction::ShowHelp>(action.value)) {
            app.dialog = Dialog::Shortcuts{};
            continue;
        }
        if (targets.action) targets.action(action);
    }
}

}  // namespace kestruneplayer::ui
