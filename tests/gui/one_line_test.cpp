// Texts drawn on one line: line breaks and other control characters become
// spaces, everything else stays byte for byte, and a text without any is
// handed back as it is; the painter draws and measures them so.

#include "platform/gui/one_line.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "common/ui_fixture.hpp"
#include "platform/gui/painter.hpp"

namespace gui = ks_platform::gui;

TEST(OneLine, LineBreaksAndControlsBecomeSpaces) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // Replacement is one for one, without merging runs: "\r\n" gives two spaces, while the two
    // bytes C2 85 encode one character and give one. A lead byte cut short, as in "\xC2\n", must
    // not swallow the break after it. A hex escape runs on through any hex digits, so the letters
    // after \x7F and \x85 are y and z, not a to f.
    const Case cases[] = {
        {"plain", "Song title", "Song title"},
        {"a line break", "First line\nsecond", "First line second"},
        {"a Windows line end", "a\r\nb", "a  b"},
        {"a tab and a bell", "\tTab\x07", " Tab "},
        {"delete and a C1 control", "x\x7Fy\xC2\x85z", "x y z"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
        {"other characters stay", "Caf\u00e9 \u00a0\u6f22 \u2027\u202f", "Caf\u00e9 \u00a0\u6f22 \u2027\u202f"},
        {"bytes that are not UTF-8 stay", "\xff\xC2\n\xE2\x80", "\xff\xC2 \xE2\x80"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gui::one_line(c.text), c.want);
        // The predicate has to agree with the conversion in both directions, so the rows that stay
        // as they are, the empty one included, expect false.
        EXPECT_EQ(gui::needs_one_line(c.text), c.text != c.want);
        std::string scratch;
        const std::string_view got = gui::one_line(c.text, scratch);
        // Pointers are compared because an equal copy would pass a comparison of text.
        if (c.text == c.want) {
            EXPECT_EQ(got.data(), c.text.data()) << "handed back without a copy";
        }
    }
}

TEST(OneLine, ThePainterDrawsATitleWithALineBreakOnOneLine) {
    ks_test::UiFixture f;
    const gui::FontId font{gui::PROPORTIONAL, 13.0f};
    // The reference has a space where the other title has its break: equal height means no second
    // line, equal width that the break still takes a space's room.
    const gui::Vec2 one = gui::Painter::text_size(font, "Title with a break");
    EXPECT_EQ(gui::Painter::text_size(font, "Title\nwith a break").y, one.y);
    EXPECT_EQ(gui::Painter::text_size(font, "Title\nwith a break").x, one.x);
    f.frame([&](gui::Ui& u) {
        // The drawn rectangle must match what was measured outside the frame.
        const gui::Rect covered =
            u.painter().text({10, 10}, gui::Align2::left_top(), "Title\nwith a break", font, gui::Colour::white());
        EXPECT_EQ(covered.height(), one.y);
        EXPECT_EQ(covered.width(), one.x);
    });
}
