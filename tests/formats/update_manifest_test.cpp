// The records of update.json: the envelope and the manifest it carries, read
// strictly with their defaults; sizes beyond 32 bits kept exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "formats/update/manifest.hpp"

namespace up = ks_formats::update;
using ::testing::HasSubstr;

namespace {

// Feeds JSON texts to the two from_json readers and checks either the fields they give or the
// words of the error they display. A manifest under test is mostly built by manifest_text, which
// supplies the required members and lets a case add its own. The refusal tables hold a fragment of
// the error wording next to each text, so changing the reader's messages means changing these
// tables too.
const std::string SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The extra text lands between the last member and the closing brace, so it is either empty or
// starts with a comma: `, "size": 5` gives an object that names size twice.
std::string manifest_text(const std::string& extra) {
    return R"({"version": "1.16.0", "size": 123, "sha256": ")" + SHA + "\"" + extra + "}";
}

}  // namespace

TEST(UpdateEnvelope, Forms) {
    const std::string signed_text = manifest_text("");
    std::string escaped;
    // Quotes and backslashes are escaped so that the manifest fits inside a JSON string; the
    // reader has to undo this and return signed_text byte for byte.
    for (char c : signed_text) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    struct Case {
        std::string text;
        std::optional<std::string> signed_text;
        std::optional<std::string> signature;
    };
    const Case cases[] = {
        {R"({"signed": ")" + escaped + R"(", "signature": "ab"})", signed_text, "ab"},
        {R"({"signature": "AB", "signed": "x"})", "x", "AB"},
        {R"({"signed": "x", "signature": null})", "x", std::nullopt},
        {R"({"signed": null})", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
        // A bare manifest reads as an envelope with neither key.
        {signed_text, std::nullopt, std::nullopt},
        {R"({"signed": "x", "extra": {"a": [1, 2], "a": 3}})", "x", std::nullopt},
        {"\n {\"signed\": \"\\u00e9\"} \r\n", "\xC3\xA9", std::nullopt},
    };
    for (const Case& c : cases) {
        auto e = up::Envelope::from_json(c.text);
        // The message after << is built only on failure, so error() isn't asked of a good result.
        ASSERT_TRUE(e) << c.text << ": " << e.error().display();
        EXPECT_EQ(e->signed_text, c.signed_text) << c.text;
        EXPECT_EQ(e->signature, c.signature) << c.text;
    }
}

TEST(UpdateEnvelope, Refusals) {
    struct Case {
        std::string text;
        const char* words;
    };
    // Unlike the repeat inside an ignored value, a repeated key of the envelope itself is refused,
    // and so is anything but white space after its closing brace.
    const Case cases[] = {
        {R"({"signed": {"version": "1"}})", "invalid type: map, expected a string"},
        {R"({"signed": "x", "signed": "y"})", "duplicate field `signed`"},
        {R"({"signature": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"signed": "x"} {})", "trailing characters"},
        {R"(["x", "y"])", "invalid type: sequence, expected struct Envelope"},
        {"<html>", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value"},
    };
    for (const Case& c : cases) {
        auto e = up::Envelope::from_json(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_THAT(e.error().display(), HasSubstr(c.words)) << c.text;
    }
}

TEST(UpdateManifest, Fields) {
    auto m = up::Manifest::from_json(manifest_text(""));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, "1.16.0");
    // A missing url reads as an empty string, while missing notes and date read as no value.
    EXPECT_EQ(m->url, "");
    EXPECT_EQ(m->size, 123u);
    EXPECT_EQ(m->sha256, SHA);
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->date);

    auto full = up::Manifest::from_json(manifest_text(
        R"(, "url": "https://example.org/k.exe", "notes": "Fixes", "date": null, "channel": "beta")"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->url, "https://example.org/k.exe");
    EXPECT_EQ(full->notes, "Fixes");
    EXPECT_FALSE(full->date);

    // More than 4 GiB, and the largest size there is.
    auto big = up::Manifest::from_json(R"({"version": "2", "size": 5000000000, "sha256": ")" + SHA +
                                       "\"}");
    ASSERT_TRUE(big);
    // Cut to 32 bits this would be 705032704.
    EXPECT_EQ(big->size, 5000000000u);
    // This is 2^64 - 1; read by way of a double it would round up to 2^64.
    auto max = up::Manifest::from_json(
        R"({"version": "2", "size": 18446744073709551615, "sha256": ")" + SHA + "\"}");
    ASSERT_TRUE(max);
    EXPECT_EQ(max->size, 18446744073709551615ull);

    EXPECT_TRUE(up::Manifest::from_json(manifest_text("") + "\n"));
}

TEST(UpdateManifest, Refusals) {
    struct Case {
        std::string text;
        const char* words;
    };
    // An unknown member is allowed once but not twice. A url may be left out yet not be null. One
    // past the largest size no longer fits u64 and is read as a floating point number, which is
    // why that error speaks of one.
    const Case cases[] = {
        {R"({"size": 1, "sha256": "00"})", "missing field `version`"},
        {R"({"version": "1", "sha256": "00"})", "missing field `size`"},
        {R"({"version": "1", "size": 1})", "missing field `sha256`"},
        {manifest_text(R"(, "size": 5)"), "duplicate field `size`"},
        {manifest_text(R"(, "x": 1, "x": 1)"), "duplicate field `x`"},
        {R"({"version": "1", "size": 1.5, "sha256": "00"})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"version": "1", "size": -1, "sha256": "00"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"version": "1", "size": "1", "sha256": "00"})",
         "invalid type: string \"1\", expected u64"},
        {R"({"version": "1", "size": 18446744073709551616, "sha256": "00"})",
         "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {R"({"version": 1, "size": 1, "sha256": "00"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"version": "1", "size": 1, "sha256": "00", "url": null})",
         "invalid type: unit value, expected a string"},
        {R"({"version": "1", "size": 1, "sha256": "00", "notes": 3})",
         "invalid type: integer `3`, expected a string"},
        {manifest_text("") + "{}", "trailing characters"},
        {manifest_text("") + "\n" + manifest_text(""), "trailing characters"},
    };
    for (const Case& c : cases) {
        auto m = up::Manifest::from_json(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_THAT(m.error().display(), HasSubstr(c.words)) << c.text;
    }
    // The missing member is noticed at the closing brace, the first character of the fourth line.
    // Here the whole message is compared, position included.
    auto placed = up::Manifest::from_json("{\n  \"version\": \"1\",\n  \"size\": 1\n}");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), "missing field `sha256` at line 4 column 1");
}
