// Typed reading of JSON values: number widths, strings, booleans, lists,
// optional values, and records with their rules for unknown, repeated and
// missing keys and their array form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace json = ks_core::json;

namespace {

// Parses and then reads into `out`, giving "ok" or the error text, so that one string comparison
// covers both outcomes. The "parse: " prefix keeps a parser error from passing for an expected
// codec error.
template <class T>
std::string read_as(std::string_view text, T& out) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().display();
    auto r = json::Codec<T>::read(*v, out);
    return r ? "ok" : r.error().display();
}

// For cases where the message matters and the value does not: it reads into a value-initialised T
// and drops it.
template <class T>
std::string check(std::string_view text) {
    T out{};
    return read_as(text, out);
}

// One member for each kind of value under test. The 7 in `size` is not zero, so a test can tell a
// default that was left alone from a value that was reset.
struct Rec {
    std::string name;
    std::uint16_t size = 7;
    std::vector<bool> flags;
    std::optional<std::string> note;
};

// The flag marks a field that must be present. The order matters as well: in the array form the
// first element goes to `name`, the second to `size`, and so on.
constexpr json::Field<Rec> REC_FIELDS[] = {
    json::field<Rec, &Rec::name>("name", true),
    json::field<Rec, &Rec::size>("size", false),
    json::field<Rec, &Rec::flags>("flags", false),
    json::field<Rec, &Rec::note>("note", false),
};

// Like read_as, but through read_record. With `array_form` false a JSON array is refused and the
// object form remains.
std::string read_rec(std::string_view text, Rec& out, bool array_form = true) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().display();
    auto r = json::read_record(*v, json::RecordShape{"struct Rec", array_form}, REC_FIELDS, out);
    return r ? "ok" : r.error().display();
}

}  // namespace

TEST(JsonCodec, WholeNumbersWithinTheirWidth) {
    struct Case {
        const char* text;
        // The expected result of reading `text` at each of the four widths.
        std::string u8, u16, i8, u64;
    };
    // The values sit on both sides of the limits, such as 127 and 128 for i8. Errors point at the
    // last character of the value, so 256 gives column 3 and -1 gives column 2. A number with a
    // fraction or exponent counts as floating point even when it is whole: 1e2 is refused as
    // `100.0`. "-0" is accepted by the unsigned types too.
    const Case cases[] = {
        {"0", "ok", "ok", "ok", "ok"},
        {"-0", "ok", "ok", "ok", "ok"},
        {"127", "ok", "ok", "ok", "ok"},
        {"128", "ok", "ok", "invalid value: integer `128`, expected i8 at line 1 column 3", "ok"},
        {"255", "ok", "ok", "invalid value: integer `255`, expected i8 at line 1 column 3", "ok"},
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3", "ok",
         "invalid value: integer `256`, expected i8 at line 1 column 3", "ok"},
        {"65536", "invalid value: integer `65536`, expected u8 at line 1 column 5",
         "invalid value: integer `65536`, expected u16 at line 1 column 5",
         "invalid value: integer `65536`, expected i8 at line 1 column 5", "ok"},
        {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2",
         "invalid value: integer `-1`, expected u16 at line 1 column 2", "ok",
         "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"-128", "invalid value: integer `-128`, expected u8 at line 1 column 4",
         "invalid value: integer `-128`, expected u16 at line 1 column 4", "ok",
         "invalid value: integer `-128`, expected u64 at line 1 column 4"},
        {"-129", "invalid value: integer `-129`, expected u8 at line 1 column 4",
         "invalid value: integer `-129`, expected u16 at line 1 column 4",
         "invalid value: integer `-129`, expected i8 at line 1 column 4",
         "invalid value: integer `-129`, expected u64 at line 1 column 4"},
        {"1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3",
         "invalid type: floating point `1.0`, expected u16 at line 1 column 3",
         "invalid type: floating point `1.0`, expected i8 at line 1 column 3",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        {"1e2", "invalid type: floating point `100.0`, expected u8 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u16 at line 1 column 3",
         "invalid type: floating point `100.0`, expected i8 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
        {"\"5\"", "invalid type: string \"5\", expected u8 at line 1 column 3",
         "invalid type: string \"5\", expected u16 at line 1 column 3",
         "invalid type: string \"5\", expected i8 at line 1 column 3",
         "invalid type: string \"5\", expected u64 at line 1 column 3"},
        {"null", "invalid type: unit value, expected u8 at line 1 column 4",
         "invalid type: unit value, expected u16 at line 1 column 4",
         "invalid type: unit value, expected i8 at line 1 column 4",
         "invalid type: unit value, expected u64 at line 1 column 4"},
        {"18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected u8 at line 1 column 20",
         "invalid value: integer `18446744073709551615`, expected u16 at line 1 column 20",
         "invalid value: integer `18446744073709551615`, expected i8 at line 1 column 20", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check<std::uint8_t>(c.text), c.u8) << c.text;
        EXPECT_EQ(check<std::uint16_t>(c.text), c.u16) << c.text;
        EXPECT_EQ(check<std::int8_t>(c.text), c.i8) << c.text;
        EXPECT_EQ(check<std::uint64_t>(c.text), c.u64) << c.text;
    }
    std::uint64_t big = 0;
    // The largest 64-bit value must arrive exactly. Going through a double would round it up to
    // 2^64, and a signed type cannot hold it.
    EXPECT_EQ(read_as("18446744073709551615", big), "ok");
    EXPECT_EQ(big, 18446744073709551615ull);
    std::int8_t low = 0;
    EXPECT_EQ(read_as("-128", low), "ok");
    EXPECT_EQ(low, -128);
}

TEST(JsonCodec, OtherValues) {
    EXPECT_EQ(check<bool>("true"), "ok");
    EXPECT_EQ(check<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
    EXPECT_EQ(check<std::string>("\"\""), "ok");
    EXPECT_EQ(check<std::string>("null"),
              "invalid type: unit value, expected a string at line 1 column 4");
    // The position is that of the wrong element, the 1 at column 7, and not that of the list
    // around it.
    EXPECT_EQ(check<std::vector<std::string>>("[\"a\", 1]"),
              "invalid type: integer `1`, expected a string at line 1 column 7");
    EXPECT_EQ(check<std::vector<std::string>>("{}"),
              "invalid type: map, expected a sequence at line 1 column 2");
    // null stands for an absent value here, though a plain string refuses it above. Anything else
    // is read as the inner type, which is why the next error asks for a string.
    EXPECT_EQ(check<std::optional<std::string>>("null"), "ok");
    EXPECT_EQ(check<std::optional<std::string>>("[]"),
              "invalid type: sequence, expected a string at line 1 column 2");

    float f = 0;
    EXPECT_EQ(read_as("-3", f), "ok");
    EXPECT_EQ(f, -3.0f);
    // Must give the float nearest to 0.1, the same one the compiler picks for 0.1f.
    EXPECT_EQ(read_as("0.1", f), "ok");
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(read_as("1e300", f), "ok");  // the nearest finite float
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    EXPECT_EQ(check<float>("\"1\""), "invalid type: string \"1\", expected f32 at line 1 column 3");
}

TEST(JsonCodec, Records) {
    struct Case {
        const char* text;
        const char* result;
    };
    // Unknown keys are skipped, but one repeated at the top level is still an error. Inside a
    // skipped value repeats are let through, as with the two "x" keys. Keys are case sensitive, so
    // "Name" is unknown and `name` is missing. An array may stop early once the required fields
    // are filled, so ["a"] is enough, while [] is too short and a fifth element is too many.
    const Case cases[] = {
        {R"({"name": "a"})", "ok"},
        {R"({"size": 1, "name": "a", "other": {"x": [1, {"y": null}], "x": 2}})", "ok"},
        {R"({"size": 1})", "missing field `name` at line 1 column 11"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {R"({"name": "a", "extra": 1, "extra": 2})", "duplicate field `extra` at line 1 column 33"},
        {R"({"Name": "a"})", "missing field `name` at line 1 column 13"},
        {R"({"name": null})", "invalid type: unit value, expected a string at line 1 column 13"},
        {R"({"name": "a", "size": -1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 24"},
        {R"("a")", "invalid type: string \"a\", expected struct Rec at line 1 column 3"},
        {R"(["a"])", "ok"},
        {R"(["a", 3, [true], "n"])", "ok"},
        {R"([])", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
        {R"(["a", 3, [], null, 5])",
         "invalid length 5, expected fewer elements in array at line 1 column 20"},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that fields read by one case cannot affect the next.
        Rec r;
        EXPECT_EQ(read_rec(c.text, r), c.result) << c.text;
    }
    Rec r;
    // Reads all four fields by position and then checks that each element reached its own member.
    ASSERT_EQ(read_rec(R"(["a", 3, [true, false], "n"])", r), "ok");
    EXPECT_EQ(r.name, "a");
    EXPECT_EQ(r.size, 3);
    EXPECT_EQ(r.flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.note, "n");
    Rec d;
    ASSERT_EQ(read_rec(R"({"name": "b"})", d), "ok");
    EXPECT_EQ(d.size, 7);  // the default stays
    EXPECT_FALSE(d.note);
    Rec no_array;
    // The same text is accepted in the table above; the shape alone makes it an error here. The
    // message names the record and the end of the array, column 5.
    EXPECT_EQ(read_rec(R"(["a"])", no_array, false),
              "invalid type: sequence, expected struct Rec at line 1 column 5");
}
