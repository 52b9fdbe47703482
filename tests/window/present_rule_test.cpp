// How a drawn frame reaches the window, on a fake clock: parts only while
// the window is quiet after input, for small changes, where the driver can
// copy parts, and the whole picture again at least once a second of parts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window/present_rule.hpp"

namespace win = ks_platform::window;
using win::Delivery;

namespace {

TEST(PresentRuleTest, EachConditionDecidesOnItsOwn) {
    struct Case {
        std::string name;
        std::optional<double> input;  // when input last came
        double now;
        bool whole_frame;
        double changed;
        bool possible;
        Delivery expected;
    };
    const std::vector<Case> cases = {
        {"no input yet, a small change", std::nullopt, 10.0, false, 0.2, true, Delivery::parts},
        {"just after input", 9.9, 10.0, false, 0.2, true, Delivery::whole},
        {"0.49 s after input", 9.51, 10.0, false, 0.2, true, Delivery::whole},
        {"0.5 s after input", 9.5, 10.0, false, 0.2, true, Delivery::parts},
        {"a frame drawn whole", std::nullopt, 10.0, true, 0.2, true, Delivery::whole},
        {"half the window changed", std::nullopt, 10.0, false, 0.5, true, Delivery::parts},
        {"more than half changed", std::nullopt, 10.0, false, 0.51, true, Delivery::whole},
        {"the driver copies no parts", std::nullopt, 10.0, false, 0.2, false, Delivery::whole},
    };
    for (const Case& c : cases) {
        win::PresentRule rule;
        if (c.input) rule.input_at(*c.input);
        EXPECT_EQ(rule.choose(c.now, c.whole_frame, c.changed, c.possible), c.expected) << c.name;
    }
}

TEST(PresentRuleTest, TheWholePictureGoesAgainWithinASecondOfParts) {
    win::PresentRule rule;
    EXPECT_EQ(rule.whole_due(), std::nullopt);
    ASSERT_EQ(rule.choose(5.0, false, 0.1, true), Delivery::parts);
    EXPECT_EQ(rule.whole_due(), 6.0);
    // Parts go on at 25 frames a second; the one a second after the first
    // goes whole, and parts start again after it.
    for (double t = 5.04; t < 5.995; t += 0.04) EXPECT_EQ(rule.choose(t, false, 0.1, true), Delivery::parts) << t;
    EXPECT_EQ(rule.whole_due(), 6.0);
    EXPECT_EQ(rule.choose(6.0, false, 0.1, true), Delivery::whole);
    EXPECT_EQ(rule.whole_due(), std::nullopt);
    EXPECT_EQ(rule.choose(6.04, false, 0.1, true), Delivery::parts);
    EXPECT_EQ(rule.whole_due(), 7.04);
}

TEST(PresentRuleTest, InputSendsTheNextFramesWholeAndEndsTheParts) {
    win::PresentRule rule;
    ASSERT_EQ(rule.choose(1.0, false, 0.1, true), Delivery::parts);
    rule.input_at(1.2);
    EXPECT_EQ(rule.choose(1.2, false, 0.01, true), Delivery::whole);
    EXPECT_EQ(rule.whole_due(), std::nullopt);  // the whole picture just went
    EXPECT_EQ(rule.choose(1.6, false, 0.01, true), Delivery::whole);
    EXPECT_EQ(rule.choose(1.7, false, 0.01, true), Delivery::parts);
}

}  // namespace
