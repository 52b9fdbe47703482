// MIDI learn from the controls on headless frames: a transport button's
// right-click menu offers "MIDI learn", and "Forget MIDI mapping" once the
// button is mapped; the jog wheel's menu names its three targets; the
// marker's pulse follows the UI clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "app/ui/learn/learnable.hpp"
#include "app/ui/player/transport.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using namespace ks_core::settings;
using gui::Pos2;

// Searches the widgets the context has described, so a frame must be drawn first. An entry with no
// width is passed over, the first match wins, and a label not found gives nullopt, which is how
// the tests check that a menu entry is absent.
std::optional<Pos2> centre_of(gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label && w.rect.width() > 0.0f) return w.rect.center();
    return std::nullopt;
}

// Move, press and release each get a frame of their own, so the widgets meet them one after the
// other. Button 1 is the right click that opens a menu.
template <typename F>
void click(ks_test::UiFixture& f, Pos2 p, F&& draw, int button = 0) {
    f.move_to(p);
    f.frame(draw);
    f.press(button);
    f.frame(draw);
    f.release(button);
    f.frame(draw);
}

// Tied to the block's origin {20, 20} in the test below: move one and the other must follow.
constexpr Pos2 PLAY{98, 38};

TEST(LearnMenus, ATransportButtonLearnsAndForgetsItsTarget) {
    ks_test::UiFixture f{{600, 300}};
    ui::TransportView view;
    std::optional<std::pair<MidiTarget, int>> asked;
    std::function<void(gui::Ui&)> draw = [&](gui::Ui& u) {
        const auto got = ui::transport_block(u, {20, 20}, view);
        // Kept across frames: a later frame without an answer does not clear it.
        if (got.learn) asked = got.learn;
    };
    click(f, PLAY, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "MIDI learn"));
    EXPECT_FALSE(centre_of(f.ctx(), "Forget MIDI mapping"));
    click(f, *centre_of(f.ctx(), "MIDI learn"), draw);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->first, MidiTarget::of(MidiTargetKind::PlayPause));
    // The second value tells the two entries apart: 0 for learn, 1 for forget.
    EXPECT_EQ(asked->second, 0);
    f.frame(draw);
    EXPECT_FALSE(centre_of(f.ctx(), "MIDI learn"));  // the menu closed

    // Cleared so that the first answer cannot pass for the second.
    asked.reset();
    view.mapped = {MidiTarget::of(MidiTargetKind::PlayPause)};
    click(f, PLAY, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "Forget MIDI mapping"));
    click(f, *centre_of(f.ctx(), "Forget MIDI mapping"), draw);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->second, 1);
}

TEST(LearnMenus, TheJogMenuNamesTheDecksOrThePlayersWheel) {
    ks_test::UiFixture f{{600, 300}};
    std::optional<std::uint8_t> deck = 2;
    std::optional<MidiTarget> picked;
    std::function<void(gui::Ui&)> draw = [&](gui::Ui& u) {
        const gui::Rect area{{10, 10}, {300, 200}};
        const auto r = u.interact(area, u.make_id("platter"), gui::Sense::click_only());
        if (auto t = ui::learn::jog_learn_menu(u, r, deck)) picked = t;
    };
    click(f, {100, 100}, draw, 1);
    const MidiTarget turn = MidiTarget::dj_deck(2, {DeckCtlKind::JogTurn, 0});
    const auto item = centre_of(f.ctx(), "MIDI learn · " + turn.label());
    ASSERT_TRUE(item);
    click(f, *item, draw);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, turn);
    // With no deck the same area offers the player's wheel instead.
    deck.reset();
    click(f, {100, 100}, draw, 1);
    EXPECT_TRUE(centre_of(f.ctx(), "MIDI learn · " + MidiTarget::of(MidiTargetKind::PlayerJogBend).label()));
}

TEST(LearnMenus, TheMarkerPulsesWithTheClock) {
    // The three values fit 128 + 127·sin(6t): at π/12 the sine is 1, giving 255, and at π/4 it is
    // -1, giving 1.
    EXPECT_EQ(ui::learn::pulse(0.0), 128);
    EXPECT_EQ(ui::learn::pulse(std::numbers::pi / 12.0), 255);
    EXPECT_EQ(ui::learn::pulse(std::numbers::pi / 4.0), 1);
}

}  // namespace
