#include "core/text.hpp"

#include <gtest/gtest.h>

using ks_core::text::FillArg;
using ks_core::text::fill;

struct FillCase {
    const char* templ;
    std::vector<FillArg> args;
    const char* expected;
};

TEST(TextFill, Cases) {
    const std::vector<FillCase> cases = {
        {"cannot open the file: {why}", {{"why", "access denied"}}, "cannot open the file: access denied"},
        {"{a} and {b}", {{"a", 1}}, "1 and {b}"},
        {"{{n}}", {{"n", 5}}, "{5}"},
        {"50% {", {{"x", 1}}, "50% {"},
        {"Mixer strip {n}: {control}", {}, "Mixer strip {n}: {control}"},
        {"{n}{n}", {{"n", 7}}, "77"},
        {"{}", {{"", "empty"}}, "empty"},
        {"{a b}", {{"a b", "spaced"}}, "spaced"},
        {"{N}", {{"n", 1}}, "{N}"},
        {"{x} {x}", {{"x", "first"}, {"x", "second"}}, "first first"},
        {"{a{b}", {{"b", 2}}, "{a2"},
        {"{v}", {{"v", -3}}, "-3"},
        {"{v}", {{"v", 2.5}}, "2.5"},
        {"{v}", {{"v", 18446744073709551615ull}}, "18446744073709551615"},
        {"no placeholders", {{"x", 1}}, "no placeholders"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill(c.templ, std::span<const FillArg>(c.args)), c.expected) << c.templ;
    }
}
