// Avatars: disc colours and shapes of the 48 built-in ones, and pictures
// by slot with the fall-back to avatar 0.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>

#include "app/ui/avatar.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace gui = ks_platform::gui;
namespace avatar = kestruneplayer::ui::avatar;
using gui::Colour;

namespace {

// Clears the pictures again when a test ends.
struct PicturesGuard {
    ~PicturesGuard() { avatar::store_picture({}); }
};

}  // namespace

TEST(Avatar, BuiltInColoursAndShapes) {
    struct Case {
        std::uint8_t number;
        std::uint32_t disc;
        int shape;
    };
    const Case cases[] = {
        {0, 0xE03A3E, 0},  {7, 0xE03A3E, 7},  {8, 0xF08C00, 0},   {15, 0xF08C00, 7},
        {21, 0x2F9E44, 5}, {26, 0x1C7ED6, 2}, {36, 0x7048E8, 4},  {47, 0xC2255C, 7},
        // Picture numbers without a picture look like avatar 0.
        {48, 0xE03A3E, 0}, {200, 0xE03A3E, 0}, {255, 0xE03A3E, 0},
    };
    for (const Case& c : cases) {
        const avatar::BuiltIn b = avatar::built_in(c.number);
        EXPECT_EQ(b.disc, Colour::hex(c.disc)) << int(c.number);
        EXPECT_EQ(b.shape, c.shape) << int(c.number);
    }
}

TEST(Avatar, ShapesLieWhereTheyShould) {
    // Size 40 at (100, 100): t = 10. Bounds of the white shape's opaque
    // vertices; anti-aliased edges lie up to half a point inside.
    struct Case {
        int shape;
        gui::Rect bounds;
    };
    const float c30 = std::cos(3.14159265f / 6.0f);
    const Case cases[] = {
        {0, {{90, 90}, {110, 110}}},
        {1, {{92, 92}, {108, 108}}},
        {2, {{100 - 11.5f * c30, 90}, {100 + 11.5f * c30, 101.5f + 5.75f}}},
        {3, {{88.5f, 88.5f}, {111.5f, 111.5f}}},
        {4, {{89.5f, 100 - 10.5f * c30}, {110.5f, 100 + 10.5f * c30}}},
        {5, {{100 - 12 * std::cos(0.31415927f), 88}, {100 + 12 * std::cos(0.31415927f),
                                                     100 + 12 * std::cos(0.62831853f)}}},
        {6, {{88, 88}, {112, 112}}},  // ring of radius 9.5, 5 wide
        {7, {{90, 90}, {110, 110}}},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        ui.frame([&](gui::Ui& u) {
            ks_test::DrawProbe probe;
            avatar::draw_avatar(u.painter(), {100, 100}, 40.0f, static_cast<std::uint8_t>(8 + c.shape));
            EXPECT_TRUE(probe.uses(Colour::hex(0xF08C00)));
            const auto b = probe.bounds(Colour::white());
            ASSERT_TRUE(b) << c.shape;
            EXPECT_NEAR(b->min.x, c.bounds.min.x, 1.0f) << c.shape;
            EXPECT_NEAR(b->min.y, c.bounds.min.y, 1.0f) << c.shape;
            EXPECT_NEAR(b->max.x, c.bounds.max.x, 1.0f) << c.shape;
            EXPECT_NEAR(b->max.y, c.bounds.max.y, 1.0f) << c.shape;
            // The disc is the whole avatar.
            EXPECT_NEAR(probe.bounds(Colour::hex(0xF08C00))->min.x, 80.0f, 1.0f);
        });
    }
}

TEST(Avatar, PicturesBySlotFallBackToAvatarZero) {
    ks_test::UiFixture ui;
    PicturesGuard guard;
    auto texture = reinterpret_cast<gui::TextureId>(std::intptr_t{77});
    EXPECT_FALSE(avatar::picture_texture(48));  // empty at start
    avatar::store_picture({nullptr, std::make_shared<avatar::Picture>(),
                           std::make_shared<avatar::Picture>(avatar::Picture{texture})});
    EXPECT_FALSE(avatar::picture_texture(48));  // empty slot
    EXPECT_FALSE(avatar::picture_texture(49));  // not uploaded yet
    EXPECT_EQ(avatar::picture_texture(50), texture);
    EXPECT_FALSE(avatar::picture_texture(51));  // beyond the list
    EXPECT_FALSE(avatar::picture_texture(2));   // a built-in number

    for (std::uint8_t number : {48, 50, 51}) {
        ui.frame([&](gui::Ui& u) {
            const ImDrawList* list = ImGui::GetWindowDrawList();
            const int commands = list->CmdBuffer.Size;
            ks_test::DrawProbe probe;
            avatar::draw_avatar(u.painter(), {100, 100}, 40.0f, number);
            bool textured = false;
            for (int i = commands - 1; i < list->CmdBuffer.Size; ++i)
                if (i >= 0 && list->CmdBuffer[i].TextureId == texture) textured = true;
            EXPECT_EQ(textured, number == 50) << int(number);
            // Without the picture: a red disc with a white disc.
            EXPECT_EQ(probe.uses(Colour::hex(0xE03A3E)), number != 50) << int(number);
        });
    }
}
