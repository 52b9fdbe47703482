/*
 * Checks how one frame's key presses become player actions, clipboard events and the end of a
 * learn, all through match_shortcuts. That function removes the presses it uses from the list it
 * is given, so the tests look both at its result and at what stays behind. Actions are compared as
 * short texts, which also makes a failure readable. The last test walks the shortcut table itself,
 * so new entries are covered without a case of their own.
 */
#include "app/ui/shortcuts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using kestruneplayer::playback::PlayerAction;
using kestruneplayer::ui::ClipboardEvent;
using kestruneplayer::ui::FocusState;
using kestruneplayer::ui::Key;
using kestruneplayer::ui::KeyPress;
using kestruneplayer::ui::match_shortcuts;
using kestruneplayer::ui::Modifiers;
using kestruneplayer::ui::SHORTCUT_HELP_ROWS;
using kestruneplayer::ui::SHORTCUTS;
using A = PlayerAction;

constexpr Modifiers NONE{};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};
constexpr Modifiers ALT_SHIFT{.alt = true, .shift = true};

// An action as "tag" or "tag:value" for comparing.
std::string describe(const PlayerAction& action) {
    return std::visit(
        [&](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            // The numbers in the expected texts below are these tags, so renumbering the actions
            // means changing those texts too.
            const std::string tag = std::to_string(action.tag());
            // The value is part of the text because the tag alone could not tell a jump of 8 bars
            // from a jump of 1, or forward from back.
            if constexpr (std::is_same_v<T, A::Jump>) return tag + ":" + std::to_string(a.bars);
            if constexpr (std::is_same_v<T, A::MoveSelection>)
                return tag + ":" + std::to_string(a.rows);
            if constexpr (std::is_same_v<T, A::MoveLoop>)
                return tag + ":" + std::to_string(a.lengths);
            // The cast drops any fraction, so steps that differ by less than a whole number can
            // compare as equal.
            if constexpr (std::is_same_v<T, A::VolumeStep>)
                return tag + ":" + std::to_string(static_cast<int>(a.db));
            // Scaled by 1000 before the cast so that fractions of a beat survive: 0.125 becomes
            // 125 and 16 becomes 16000.
            if constexpr (std::is_same_v<T, A::BeatLoop>)
                return tag + ":" + std::to_string(static_cast<int>(a.beats * 1000));
            if constexpr (std::is_same_v<T, A::TimeLoop>)
                return tag + ":" + std::to_string(static_cast<int>(a.milliseconds));
            if constexpr (std::is_same_v<T, A::Rate>) return tag + ":" + std::to_string(a.stars);
            return tag;
        },
        action.value);
}

// Takes the presses by value: match_shortcuts removes used ones from this copy, and the caller's
// list stays whole.
std::vector<std::string> run(std::vector<KeyPress> presses, FocusState focus = {}) {
    std::vector<std::string> out;
    for (const auto& a : match_shortcuts(presses, focus).actions) out.push_back(describe(a));
    return out;
}

struct Case {
    const char* name;
    std::vector<KeyPress> presses;
    // In the order match_shortcuts returns them, which need not be the order of the presses.
    std::vector<std::string> actions;
};

TEST(ShortcutMatching, PressesGiveTheTableAndDigitActions) {
    // A press is the key, the physical key (empty where it plays no part) and the modifiers. The
    // plain digits tried here fit a doubling from key to key: 1 gives 0.125 beats, 2 gives 0.25, 4
    // gives 1 and 8 gives 16. In the case with Space and 2, the digit's action comes first
    // although Space was pressed first, because digits are matched before the table.
    const std::vector<Case> cases = {
        {"shift right jumps 8 bars", {{Key::ArrowRight, {}, SHIFT}}, {"4:8"}},
        {"shift left jumps back 8 bars", {{Key::ArrowLeft, {}, SHIFT}}, {"4:-8"}},
        {"plain right jumps 1 bar", {{Key::ArrowRight, {}, NONE}}, {"4:1"}},
        {"alt shift right moves the loop", {{Key::ArrowRight, {}, ALT_SHIFT}}, {"23:1"}},
        {"ctrl shift right is the next track", {{Key::ArrowRight, {}, CTRL_SHIFT}}, {"2"}},
        {"ctrl left is the previous track", {{Key::ArrowLeft, {}, CTRL}}, {"3"}},
        {"t taps the tempo", {{Key::T, {}, NONE}}, {"28"}},
        {"ctrl t opens a tab", {{Key::T, {}, CTRL}}, {"11"}},
        {"ctrl f searches, f filters", {{Key::F, {}, CTRL}, {Key::F, {}, NONE}}, {"10", "8"}},
        {"plus and equals raise the volume", {{Key::Plus, {}, NONE}, {Key::Equals, {}, NONE}},
         {"9:1", "9:1"}},
        {"shift equals (a plus on many layouts) raises it too", {{Key::Equals, {}, SHIFT}},
         {"9:1"}},
        {"minus lowers the volume", {{Key::Minus, {}, NONE}}, {"9:-1"}},
        {"f1 shows the list", {{Key::F1, {}, NONE}}, {"17"}},
        {"ctrl comma opens the settings", {{Key::Comma, {}, CTRL}}, {"16"}},
        {"8 sets a 16-beat loop", {{Key::Num8, {}, NONE}}, {"18:16000"}},
        {"1 sets an eighth-beat loop", {{Key::Num1, {}, NONE}}, {"18:125"}},
        {"shift 7 sets an 8 s loop", {{Key::Num7, {}, SHIFT}}, {"19:8000"}},
        {"shift 8 does nothing", {{Key::Num8, {}, SHIFT}}, {}},
        {"ctrl 0 clears the rating", {{Key::Num0, {}, CTRL}}, {"29:0"}},
        {"ctrl 5 rates 5", {{Key::Num5, {}, CTRL}}, {"29:5"}},
        {"ctrl 6 does nothing", {{Key::Num6, {}, CTRL}}, {}},
        {"alt 3 does nothing", {{Key::Num3, {}, ALT}}, {}},
        // A layout where the digit row gives other characters: the physical
        // key decides.
        {"the physical digit key wins", {{Key::Comma, Key::Num4, NONE}}, {"18:1000"}},
        {"each entry takes one press a frame",
         {{Key::ArrowRight, {}, NONE}, {Key::ArrowRight, {}, NONE}},
         {"4:1"}},
        {"digits before the table", {{Key::Space, {}, NONE}, {Key::Num2, {}, NONE}},
         {"18:250", "0"}},
        {"ctrl c is no shortcut", {{Key::C, {}, CTRL}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.presses), c.actions) << c.name;
}

TEST(ShortcutMatching, FocusBlocksShortcutsButEscapeStillEndsALearn) {
    // A text field has the keyboard: typing t adds the letter, no tempo tap,
    // and the press stays for the field.
    std::vector<KeyPress> typed{{Key::T, {}, NONE}};
    auto r = match_shortcuts(typed, {.text_focus = true});
    EXPECT_TRUE(r.actions.empty());
    // An emptied list would mean the letter never reaches the text field.
    EXPECT_EQ(typed.size(), 1u);

    // Ctrl+, types nothing: it opens the settings from a field too (the
    // search field of a tool window, say), and only it.
    std::vector<KeyPress> chords{{Key::Z, {}, CTRL}, {Key::Comma, {}, CTRL}, {Key::Comma, {}, NONE}, {Key::F1, {}, NONE}};
    r = match_shortcuts(chords, {.text_focus = true});
    // An ASSERT, since the next line reads the first action and must not run on an empty list.
    ASSERT_EQ(r.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<kestruneplayer::playback::PlayerAction::OpenSettings>(r.actions[0].value));
    EXPECT_EQ(chords, (std::vector<KeyPress>{{Key::Z, {}, CTRL}, {Key::Comma, {}, NONE}, {Key::F1, {}, NONE}}))
        << "the rest stay for the field";

    std::vector<KeyPress> in_dialog{{Key::Space, {}, NONE}, {Key::F1, {}, NONE}, {Key::Comma, {}, CTRL}};
    // An open dialog is stricter than a text field: here even Ctrl+comma gives no action.
    EXPECT_TRUE(match_shortcuts(in_dialog, {.dialog_open = true}).actions.empty());

    std::vector<KeyPress> escape{{Key::Escape, {}, NONE}};
    // Escape gets through although a text field has the keyboard, so a learn can be ended from
    // there.
    EXPECT_TRUE(match_shortcuts(escape, {.learning = true, .text_focus = true}).cancel_learn);
    EXPECT_FALSE(match_shortcuts(escape, {.learning = false}).cancel_learn);
    std::vector<KeyPress> other{{Key::T, {}, NONE}};
    // Only Escape ends a learn; another key leaves it running.
    EXPECT_FALSE(match_shortcuts(other, {.learning = true}).cancel_learn);
}

TEST(ShortcutMatching, TakenPressesLeaveTheListAndTheRestKeepTheirOrder) {
    std::vector<KeyPress> presses{
        {Key::C, {}, CTRL}, {Key::Space, {}, NONE}, {Key::V, {}, CTRL}, {Key::X, {}, CTRL}};
    // Space is the one press here that a shortcut takes, from the middle of the list, so a removal
    // that disturbed the order would show.
    const auto r = match_shortcuts(presses, {});
    const std::vector<KeyPress> left{{Key::C, {}, CTRL}, {Key::V, {}, CTRL}, {Key::X, {}, CTRL}};
    EXPECT_EQ(presses, left);
    // Copy, paste and cut are reported in press order, yet their presses stay in the list: they
    // are announced, not taken.
    EXPECT_EQ(r.clipboard, (std::vector{ClipboardEvent::Copy, ClipboardEvent::Paste,
                                        ClipboardEvent::Cut}));
}

TEST(ShortcutTable, EveryEntryIsReachableAndTheListIsComplete) {
    // Each entry, pressed with exactly its own modifiers, gives its own
    // action: no earlier entry takes its press.
    for (const auto& entry : SHORTCUTS) {
        // The physical key stays empty, so the entry is matched by its key and modifiers alone.
        std::vector<KeyPress> presses{{entry.key, {}, entry.modifiers}};
        const auto r = match_shortcuts(presses, {});
        // Exactly one action: none would mean the entry cannot be reached, two that its press sets
        // off something else as well.
        ASSERT_EQ(r.actions.size(), 1u) << entry.keys;
        EXPECT_EQ(describe(r.actions[0]), describe(entry.action)) << entry.keys;
    }
    // Ties this entry to its position, so inserting one before it means changing the index. The
    // label is the minus sign U+2212, not the hyphen.
    EXPECT_EQ(SHORTCUTS[21].keys, "\u2212");
    EXPECT_EQ(SHORTCUTS.back().keys, "F1");
    // Counts both tables together; adding or removing a row in either one means changing this
    // number.
    EXPECT_EQ(SHORTCUTS.size() + SHORTCUT_HELP_ROWS.size(), 43u);
    std::set<std::string_view> descriptions;
    for (const auto& row : SHORTCUT_HELP_ROWS) descriptions.insert(row.description);
    // The set drops repeats, so this counts different descriptions, not rows.
    EXPECT_EQ(descriptions.size(), 5u);
    EXPECT_EQ(SHORTCUT_HELP_ROWS.back().keys, "Alt+click") << "tag editing is named in the list";
}

}  // namespace
