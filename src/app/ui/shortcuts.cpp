/*
 * Turns one frame's key presses into player actions and clipboard events. The focus state is
 * consulted first and can end the matching early; then digit keys, the table and the clipboard
 * chords each look at what the step before left over. A press that yields an action is removed
 * from the caller's list, so one press never triggers two actions. No state is carried from frame
 * to frame.
 */
#include "app/ui/shortcuts.hpp"

#include <algorithm>

namespace kestruneplayer::ui {

namespace {

using A = playback::PlayerAction;

// In a table entry a false ctrl means Ctrl must be up, while a false alt or shift means that key
// is not looked at.
constexpr Modifiers NONE{};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};

// Indexed by digit minus one: 1 gives 0.125, 4 gives 1 and 9 gives 32. The help rows below spell
// out both lists as text, so a changed value has to be changed there too.
constexpr std::array<double, 9> BEAT_LOOPS{0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
constexpr std::array<double, 7> TIME_LOOPS_MS{125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};

// Relies on Num0 to Num9 being consecutive in the enum: Num3 lies three past Num0 and gives 3. Any
// other key gives none.
std::optional<int> digit_of(Key key) {
    const auto k = static_cast<int>(key);
    const auto zero = static_cast<int>(Key::Num0);
    if (k < zero || k > static_cast<int>(Key::Num9)) return std::nullopt;
    return k - zero;
}

}  // namespace

// The keys and descriptions are looked up where the shortcuts window draws
// them (i18n: texts in tables); the key names the German keyboard writes
// otherwise are looked up too:
// i18n: "Alt+→" "Alt+←" "Ctrl+→" "Ctrl+←" "Shift+→" "Shift+←" "→" "←" "Space" "Enter"
// i18n: "C" "↑" "↓" "PgUp" "PgDn" "Home" "End" "Ctrl+F" "F" "+" "=" "−" "Ctrl+T" "Ctrl+W"
// i18n: "F2" "Delete" "Ctrl+Z" "L" "[" "]" "I" "O" "S" "E" "T" "Ctrl+," "F11" "F1"
// i18n: "1 … 9" "Shift+1 … 7" "Ctrl+1 … 5" "Ctrl+C, X, V" "Alt+click"
// Each arrow's Alt and Shift entries come before its bare entry: a bare
// entry tried first would take the Alt and Shift presses too.
const std::array<ShortcutEntry, 38> SHORTCUTS{{
    {"Alt+→", "Move the loop forward by its length", A::MoveLoop{1}, Key::ArrowRight, ALT},
    {"Alt+←", "Move the loop back by its length", A::MoveLoop{-1}, Key::ArrowLeft, ALT},
    {"Ctrl+→", "Next track", A::NextTrack{}, Key::ArrowRight, CTRL},
    {"Ctrl+←", "Previous track (restart if past 3 s)", A::PreviousTrack{}, Key::ArrowLeft, CTRL},
    {"Shift+→", "Jump forward 8 bars (30 s without a grid)", A::Jump{8}, Key::ArrowRight, SHIFT},
    {"Shift+←", "Jump back 8 bars (30 s without a grid)", A::Jump{-8}, Key::ArrowLeft, SHIFT},
    {"→", "Jump forward 1 bar (5 s without a grid)", A::Jump{1}, Key::ArrowRight, NONE},
    {"←", "Jump back 1 bar (5 s without a grid)", A::Jump{-1}, Key::ArrowLeft, NONE},
    {"Space", "Play / pause", A::PlayPause{}, Key::Space, NONE},
    {"Enter", "Play the selected track", A::PlaySelected{}, Key::Enter, NONE},
    {"C", "Cue the selected track on the headphones (again: stop)", A::CueSelected{}, Key::C,
     NONE},
    {"↑", "Select the previous row", A::MoveSelection{-1}, Key::ArrowUp, NONE},
    {"↓", "Select the next row", A::MoveSelection{1}, Key::ArrowDown, NONE},
    {"PgUp", "Select 20 rows up", A::MoveSelection{-20}, Key::PageUp, NONE},
    {"PgDn", "Select 20 rows down", A::MoveSelection{20}, Key::PageDown, NONE},
    {"Home", "Select the first row", A::SelectFirst{}, Key::Home, NONE},
    {"End", "Select the last row", A::SelectLast{}, Key::End, NONE},
    {"Ctrl+F", "Search this tab", A::FocusSearch{}, Key::F, CTRL},
    {"F", "Filter on / off", A::ToggleFilter{}, Key::F, NONE},
    {"+", "Volume up 1 dB", A::VolumeStep{1.0f}, Key::Plus, NONE},
    {"=", "Volume up 1 dB", A::VolumeStep{1.0f}, Key::Equals, NONE},
    {"−", "Volume down 1 dB", A::VolumeStep{-1.0f}, Key::Minus, NONE},
    {"Ctrl+T", "New tab", A::NewTab{}, Key::T, CTRL},
    {"Ctrl+W", "Close tab", A::CloseTab{}, Key::W, CTRL},
    {"F2", "Rename tab", A::RenameTab{}, Key::F2, NONE},
    {"Delete", "Remove the selected rows (files stay on disk)", A::RemoveRows{}, Key::Delete,
     NONE},
    {"Ctrl+Z", "Undo", A::Undo{}, Key::Z, CTRL},
    {"L", "Loop on / off (re-engages the last loop)", A::ToggleLoop{}, Key::L, NONE},
    {"[", "Halve the loop", A::HalveLoop{}, Key::OpenBracket, NONE},
    {"]", "Double the loop", A::DoubleLoop{}, Key::CloseBracket, NONE},
    {"I", "Loop in", A::LoopIn{}, Key::I, NONE},
    {"O", "Loop out", A::LoopOut{}, Key::O, NONE},
    {"S", "Snap loops to the beat grid on / off", A::ToggleSnap{}, Key::S, NONE},
    {"E", "Export the loop as a WAV file", A::ExportLoop{}, Key::E, NONE},
    {"T", "Tap the tempo (the analysis then looks for the beat near it)", A::TapTempo{}, Key::T,
     NONE},
    {"Ctrl+,", "Settings", A::OpenSettings{}, Key::Comma, CTRL},
    {"F11", "Full screen on / off", A::ToggleFullScreen{}, Key::F11, NONE},
    {"F1", "Show this list", A::ShowHelp{}, Key::F1, NONE},
}};

// Display text only; the behaviour it describes lives in digit_action and in the clipboard step of
// match_shortcuts, and the two must be kept in line by hand.
const std::array<HelpRow, 5> SHORTCUT_HELP_ROWS{{
    {"1 … 9", "Beat loop 1/8, 1/4, 1/2, 1, 2, 4, 8, 16, 32"},
    {"Shift+1 … 7", "Loop 125 ms, 250 ms, 500 ms, 1 s, 2 s, 4 s, 8 s"},
    {"Ctrl+1 … 5", "Rate the selected tracks, or the playing one (Ctrl+0 clears)"},
    {"Ctrl+C, X, V", "Copy, cut and paste the selected rows (into another playlist too)"},
    {"Alt+click", "Edit a track's tag in its cell (title, artist, album, genre, year …)"},
}};

namespace {

// Ctrl+, in the table.
const ShortcutEntry& settings_entry() {
    // Searched once, on the first call, and kept as a reference into the constant table. The
    // result is dereferenced unchecked, so the table must keep an OpenSettings entry.
    static const ShortcutEntry& entry = *std::ranges::find_if(SHORTCUTS, [](const ShortcutEntry& e) {
        return std::holds_alternative<A::OpenSettings>(e.action.value);
    });
    return entry;
}

}  // namespace

// Ctrl is compared both ways so that F and Ctrl+F stay separate. Alt and Shift are only required,
// never forbidden, which lets "+" match on layouts where it is typed with Shift.
bool entry_matches(const ShortcutEntry& entry, const KeyPress& press) {
    if (press.key != entry.key) return false;
    if (press.modifiers.ctrl != entry.modifiers.ctrl) return false;
    if (entry.modifiers.alt && !press.modifiers.alt) return false;
    if (entry.modifiers.shift && !press.modifiers.shift) return false;
    return true;
}

// Shift changes what a digit key types, so on a US layout Shift+1 may arrive as another key; the
// physical key still identifies it as 1.
std::optional<playback::PlayerAction> digit_action(const KeyPress& press) {
    const auto digit = digit_of(press.physical.value_or(press.key));
    if (!digit) return std::nullopt;
    const Modifiers m = press.modifiers;
    if (m.ctrl && !m.alt && !m.shift) {
        if (*digit <= 5) return A::Rate{static_cast<std::uint8_t>(*digit)};
        return std::nullopt;
    }
    // Returning none leaves the press in the list for the table. A layout that types "=" with
    // Shift+0 thus still reaches the volume entry.
    if (m.ctrl || m.alt || *digit == 0) return std::nullopt;
    // Zero has been ruled out above, so the subtraction cannot wrap. Shift+3 gives index 2, a loop
    // of 500 ms; Shift+8 gives index 7, past the seven time loops, and so no action.
    const auto index = static_cast<std::size_t>(*digit - 1);
    if (!m.shift) return A::BeatLoop{BEAT_LOOPS[index]};
    if (index < TIME_LOOPS_MS.size()) return A::TimeLoop{TIME_LOOPS_MS[index]};
    return std::nullopt;
}

ShortcutResult match_shortcuts(std::vector<KeyPress>& presses, const FocusState& focus) {
    ShortcutResult result;
    // Checked before the dialog and text field tests, so Escape ends a learn even while one of
    // those has the focus. The Escape press itself stays in the list.
    if (focus.learning)
        result.cancel_learn = std::ranges::any_of(
            presses, [](const KeyPress& p) { return p.key == Key::Escape; });
    // An open dialog blocks every shortcut, and all presses are left for its widgets.
    if (focus.dialog_open) return result;
    // A text field takes the keys, except the chord that opens the
    // settings, which no field types.
    if (focus.text_focus) {
        const auto settings = std::ranges::find_if(presses, [](const KeyPress& p) {
            return entry_matches(settings_entry(), p);
        });
        if (settings != presses.end()) {
            presses.erase(settings);
            result.actions.push_back(settings_entry().action);
        }
        // Returning here also leaves the clipboard list empty, so Ctrl+C in a text field does not
        // copy rows as well.
        return result;
    }

    // Digit keys first, in the order pressed.
    std::erase_if(presses, [&](const KeyPress& press) {
        auto action = digit_action(press);
        if (!action) return false;
        result.actions.push_back(std::move(*action));
        return true;
    });

    // The table, in its order; each entry takes at most one press a frame.
    for (const ShortcutEntry& entry : SHORTCUTS) {
        // Two presses of the bare right arrow in one frame give one jump of 1 bar, and the second
        // press stays in the list. Actions come out in table order, not press order: Space
        // followed by Ctrl+→ in the same frame yields the next track first, then play or pause.
        const auto it = std::ranges::find_if(
            presses, [&](const KeyPress& p) { return entry_matches(entry, p); });
        if (it == presses.end()) continue;
        presses.erase(it);
        result.actions.push_back(entry.action);
    }

    for (const KeyPress& press : presses) {
        const Modifiers m = press.modifiers;
        // Alt is excluded because AltGr can be reported as Ctrl+Alt, and such a press types a
        // character. These presses are only read, not removed, so the caller still sees them.
        if (!m.ctrl || m.alt) continue;
        if (press.key == Key::C) result.clipboard.push_back(ClipboardEvent::Copy);
        if (press.key == Key::X) result.clipboard.push_back(ClipboardEvent::Cut);
        if (press.key == Key::V) result.clipboard.push_back(ClipboardEvent::Paste);
    }
    return result;
}

bool main_player_action(const playback::PlayerAction& action) {
    // The numbers are the values tag() returns for the kinds of action, so renumbering those kinds
    // means updating this list. A kind not listed counts as not belonging to the main player.
    switch (action.tag()) {
        case 0: case 2: case 3: case 4: case 8: case 9: case 18: case 19: case 20:
        case 21: case 22: case 23: case 24: case 25: case 27: case 28:
            return true;
        default:
            return false;
    }
}

}  // namespace kestruneplayer::ui
