// The JSON writer: the exact pretty and compact layouts, string escapes and
// number texts; what it writes reads back to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"

namespace json = ks_core::json;

namespace {

// Both layout tests write this one sample, so their expected texts must hold the same data. The
// calls carry no commas, colons or indents: the writer adds those from the nesting. Each begin
// needs its matching end, and inside an object a key comes before each value.
void write_sample(json::Writer& w) {
    w.begin_object();
    w.key("name");
    w.string("Pad");
    w.key("list");
    w.begin_array();
    w.unsigned_number(0);
    w.begin_object();
    w.key("deep");
    w.begin_array();
    w.signed_number(-128);
    w.boolean(true);
    w.end_array();
    w.end_object();
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("none");
    w.begin_object();
    w.end_object();
    w.key("null");
    w.null();
    w.end_object();
}

}  // namespace

TEST(JsonWriter, PrettyLayout) {
    json::Writer w;
    write_sample(w);
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"name\": \"Pad\",\n"
              "  \"list\": [\n"
              "    0,\n"
              "    {\n"
              "      \"deep\": [\n"
              "        -128,\n"
              "        true\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {},\n"
              "  \"null\": null\n"
              "}");
    // Back at zero once each container opened has been closed; a missing end call in the sample
    // would show here.
    EXPECT_EQ(w.level(), 0u);
    EXPECT_TRUE(json::parse(w.text()));
}

TEST(JsonWriter, CompactLayout) {
    json::Writer w(json::Writer::Layout::Compact);
    write_sample(w);
    EXPECT_EQ(w.text(),
              R"({"name":"Pad","list":[0,{"deep":[-128,true]}],"empty":[],"none":{},"null":null})");
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The literals around \xFF are split because a hex escape takes as many hex digits as follow,
    // and the letter b would be read as one of them. The slash and 0x7F go out unescaped.
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"\xC3\xA9\xF0\x9F\x8E\xB5", "\"\xC3\xA9\xF0\x9F\x8E\xB5\""},
        // Bytes that are not UTF-8 cannot be carried: U+FFFD stands for each.
        {"a\xFF"
         "b\xC3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.out);
        auto back = json::parse(out);
        ASSERT_TRUE(back) << out;
        // The row with \xFF cannot come back equal, since its bad bytes were replaced by U+FFFD.
        // For that row it is enough that the output parses.
        if (c.in.find('\xFF') == std::string::npos) {
            EXPECT_EQ(back->text, c.in);
        }
    }
}

TEST(JsonWriter, FloatTextsAreShortestAndReadBack) {
    struct Case {
        float v;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "0.0"},    {1.0f, "1.0"},        {-3.0f, "-3.0"},
        {0.1f, "0.1"},    {0.5f, "0.5"},        {123.25f, "123.25"},
        {1e20f, "1e+20"}, {1.5e-7f, "1.5e-07"}, {16777216.0f, "16777216.0"},
        {-0.0f, "-0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::f32_text(c.v), c.text);
        auto back = json::parse(c.text);
        ASSERT_TRUE(back) << c.text;
        // A text that reads back as an integer kind gives 0.0 here and so fails for the nonzero
        // rows. For -0.0 the sign is checked by the text alone, because -0.0 and 0.0 compare
        // equal.
        const double d = back->kind == json::Kind::Float ? back->float_number : 0.0;
        EXPECT_EQ(static_cast<float>(d), c.v) << c.text;
    }
    // Values at the edges of float: their text is read as a double and then narrowed, and must
    // land on the very same float, neither rounding up to infinity nor falling to zero.
    const float odd[] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::denorm_min(), 3.14159274f, 2.0f / 3.0f};
    for (float f : odd) {
        auto back = json::parse(json::f32_text(f));
        ASSERT_TRUE(back) << json::f32_text(f);
        EXPECT_EQ(static_cast<float>(back->float_number), f) << json::f32_text(f);
    }
    json::Writer w;
    w.begin_array();
    w.f32(std::nanf(""));
    w.f32(std::numeric_limits<float>::infinity());
    w.end_array();
    // JSON has no form for NaN or infinity, so null takes their place and still counts as an
    // element, with its comma and line.
    EXPECT_EQ(w.text(), "[\n  null,\n  null\n]");
}
