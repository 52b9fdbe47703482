#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {
std::string_view shout(std::string_view s) { return s == "Play" ? "SPIELEN" : s; }
std::string_view other(std::string_view) { return "other"; }
}  // namespace

// The hook is process-wide and set once, so one test covers its whole life.
TEST(TextTranslate, UnsetThenSetOnce) {
    EXPECT_EQ(ks_core::text::translate("Play"), "Play");
    ks_core::text::set_translator(&shout);
    EXPECT_EQ(ks_core::text::translate("Play"), "SPIELEN");
    EXPECT_EQ(ks_core::text::translate("Stop"), "Stop");
    ks_core::text::set_translator(&other);
    EXPECT_EQ(ks_core::text::translate("Play"), "SPIELEN");
    EXPECT_EQ(ks_core::text::tr("{x} Play", {{"x", 1}}), "1 Play");
}
