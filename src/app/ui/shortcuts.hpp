#pragma once
// The keyboard shortcuts: one table that both binds the keys and fills the
// shortcuts window, the digit keys handled before it, and the matching of a
// frame's key presses to player actions. Matching is a plain function of the
// presses and the focus state, so it is tested without a window.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/playback/actions.hpp"

namespace kestruneplayer::ui {

// The keys the shortcuts use. Digits are listed in order so that a digit's
// value is its distance from Num0.
enum class Key : std::uint8_t {
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
    Space, Enter, Escape, PageUp, PageDown, Home, End, Delete,
    C, E, F, I, L, O, S, T, V, W, X, Z,
    Plus, Equals, Minus, OpenBracket, CloseBracket, Comma,
    F1, F2, F11,
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool operator==(const Modifiers&) const = default;
};

// One key press of the frame: the key as the layout gives it, the key at
// that place on the keyboard when the toolkit knows it, and the modifiers
// held.
struct KeyPress {
    Key key = Key::Space;
    std::optional<Key> physical;
    Modifiers modifiers;
    bool operator==(const KeyPress&) const = default;
};

struct ShortcutEntry {
    std::string_view keys;         // as written in the list (English)
    std::string_view description;  // English
    playback::PlayerAction action;
    Key key;
    Modifiers modifiers;
};

// A row of the list that no table entry binds (handled before the table or
// by the clipboard).
struct HelpRow {
    std::string_view keys;
    std::string_view description;
};

extern const std::array<ShortcutEntry, 38> SHORTCUTS;
extern const std::array<HelpRow, 5> SHORTCUT_HELP_ROWS;

// Whether `entry` takes `press`: the same key, Ctrl exactly as the entry
// has it, and Alt and Shift held where the entry names them (held or not
// where it does not).
bool entry_matches(const ShortcutEntry& entry, const KeyPress& press);

// The digit-key action of a press (beat loops, time loops and ratings), or
// none. The physical key decides when there is one.
std::optional<playback::PlayerAction> digit_action(const KeyPress& press);

// What the frame's focus allows.
struct FocusState {
    bool learning = false;      // a MIDI learn waits for a control
    bool text_focus = false;    // a text field takes the keyboard
    bool dialog_open = false;   // a dialog window is open
};

enum class ClipboardEvent : std::uint8_t { Copy, Cut, Paste };

struct ShortcutResult {
    // Escape ends the MIDI learn in progress.
    bool cancel_learn = false;
    // The actions of this frame, in the order to apply them.
    std::vector<playback::PlayerAction> actions;
    // The frame's copy, cut and paste presses (Ctrl+C, X, V), in order.
    std::vector<ClipboardEvent> clipboard;
};

// Matches the frame's key presses. The presses a shortcut takes are removed
// from `presses` (widgets must not see them); the others keep their order.
ShortcutResult match_shortcuts(std::vector<KeyPress>& presses, const FocusState& focus);

// The actions of the main player (play, next, jumps, filter, volume, its
// loops, export, tap), which the keys leave alone in DJ mode.
bool main_player_action(const playback::PlayerAction& action);

}  // namespace kestruneplayer::ui
