// The strict JSON reader: what it takes (numbers kept exactly in the form they
// were written, escapes, UTF-8), what it refuses with which message and place,
// and reading one value out of a longer text.
#include <gtest/gtest.h>

#include <string>

#include "core/json/parser.hpp"

namespace json = ks_core::json;
using json::Kind;

namespace {

// Gives the message and place as one string. Accepted text gives the word "read", so a row that
// should be refused but parses fails on a plain string comparison, and error() is only reached
// when there is an error.
std::string error_of(std::string_view text) {
    auto v = json::parse(text);
    if (v) return "read";
    return v.error().display();
}

}  // namespace

TEST(JsonReader, NumbersKeepTheirForm) {
    struct Case {
        const char* text;
        Kind kind;
        std::uint64_t u;
        std::int64_t i;
        double f;
    };
    // The sign picks the kind, not the value: "0" is Unsigned and "-0" is Negative although both
    // hold 0. The loop compares all three number fields, so the two that do not belong to the kind
    // have to stay zero.
    const Case cases[] = {
        {"0", Kind::Unsigned, 0, 0, 0},
        {"255", Kind::Unsigned, 255, 0, 0},
        {"18446744073709551615", Kind::Unsigned, 18446744073709551615ull, 0, 0},
        {"-0", Kind::Negative, 0, 0, 0},
        {"-1", Kind::Negative, 0, -1, 0},
        {"-9223372036854775808", Kind::Negative, 0, INT64_MIN, 0},
        // Beyond the 64-bit integers: a floating-point number.
        {"18446744073709551616", Kind::Float, 0, 0, 18446744073709551616.0},
        {"-9223372036854775809", Kind::Float, 0, 0, -9223372036854775809.0},
        {"1.0", Kind::Float, 0, 0, 1.0},
        {"1e3", Kind::Float, 0, 0, 1000.0},
        {"-2.5E-1", Kind::Float, 0, 0, -0.25},
        // Too small to represent: zero, as other readers give.
        {"1e-400", Kind::Float, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().display();
        EXPECT_EQ(v->kind, c.kind) << c.text;
        EXPECT_EQ(v->unsigned_number, c.u) << c.text;
        EXPECT_EQ(v->negative_number, c.i) << c.text;
        EXPECT_EQ(v->float_number, c.f) << c.text;
    }
    // Below the smallest double, also without an exponent: zero.
    auto tiny = json::parse("0." + std::string(400, '0') + "1");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->kind, Kind::Float);
    EXPECT_EQ(tiny->float_number, 0.0);
    // The text is one digit, 400 zeros and ".5", 403 characters, and the error stands at the last
    // of them. Too large a number is refused, whereas too small a one becomes zero.
    EXPECT_EQ(error_of("1" + std::string(400, '0') + ".5"),
              "number out of range at line 1 column 403");
}

TEST(JsonReader, StringsAreDecoded) {
    struct Case {
        const char* text;
        std::string want;
    };
    // Raw literals hand the backslashes to the reader untouched. The surrogate pair combines as
    // 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, which is F0 9F 8E B5 in UTF-8. The wanted NUL is
    // built with a length, because a plain literal would end before it and give an empty string.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
        {R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},
        {"\"\xE2\x99\xAA raw\"", "\xE2\x99\xAA raw"},
        {R"("\u0000")", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().display();
        EXPECT_EQ(v->kind, Kind::String);
        EXPECT_EQ(v->text, c.want) << c.text;
    }
}

TEST(JsonReader, ObjectsKeepEveryMemberInOrder) {
    auto v = json::parse("{\"b\": 1, \"a\": [true, false, null], \"b\": {}}");
    ASSERT_TRUE(v);
    // Stops the test here if a member was merged or dropped, since the lines below index up to
    // members[2].
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[1].key, "a");
    EXPECT_EQ(v->members[2].key, "b");  // the record readers decide about repeats
    EXPECT_EQ(v->members[1].value.items.size(), 3u);
    EXPECT_EQ(v->members[1].value.items[2].kind, Kind::Null);
    EXPECT_EQ(v->members[2].value.kind, Kind::Object);
    // Lines and columns count from 1, and key_end is the closing quote of the key: the second key
    // opens at column 10, its letter is at 11 and the quote at 12.
    EXPECT_EQ(v->members[1].key_end, (json::Position{1, 12}));
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"// note\n{}", "expected value at line 1 column 1"},
        {"{\n  \"a\": [\n    1,\n    x\n  ]\n}", "expected value at line 4 column 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingIsLimited) {
    // The limit is inclusive: 128 open arrays are read, and the 129th bracket is refused at its
    // own column, before the reader looks for anything inside it.
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(json::parse(deep_ok));
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_EQ(error_of(too_deep), "recursion limit exceeded at line 1 column 129");
    // Far deeper input fails the same way without exhausting the stack.
    EXPECT_EQ(error_of(std::string(1'000'000, '[')),
              "recursion limit exceeded at line 1 column 129");
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    // Each level adds the five characters {"a": to the text, so 128 levels fill 640 columns and
    // the brace of level 129 stands at 641. The objects are left unclosed on purpose of the check:
    // the limit is met before the end of the text is.
    EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonReader, ReadsOneValueAndLeavesThePositionAfterIt) {
    json::Parser p("  {\"a\": [1, 2]}  , \"rest\"");
    auto v = p.value();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, Kind::Object);
    // Two blanks and the 13 characters of the object make 15. value() skips blanks before the
    // value but leaves those after it unread, so a caller can carry on from exactly this place.
    EXPECT_EQ(p.offset(), 15u);
    EXPECT_FALSE(p.at_end());
    auto end = p.finish();
    ASSERT_FALSE(end);
    // finish() passes over the two blanks at offsets 15 and 16 and is stopped by the comma at
    // offset 17, which is column 18.
    EXPECT_EQ(end.error().display(), "trailing characters at line 1 column 18");

    json::Parser q("\"x\" \r\n\t ");
    ASSERT_TRUE(q.value());
    // Blanks of all four JSON kinds (space, CR, LF, tab) may follow the value without counting as
    // trailing characters.
    EXPECT_TRUE(q.finish());
}
