// update.json is trusted only with a valid signature of its exact signed
// text, checked before anything inside is read; the publishing tool signs
// with a key file. Each test makes a key pair of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/test_paths.hpp"
#include "formats/update/signature.hpp"

namespace up = ks_formats::update;
using ::testing::HasSubstr;

namespace {

// Signs a manifest with freshly made P-256 keys, wraps it in an envelope and checks that
// read_manifest yields its fields only when the signature fits the signed text under the given
// key. Refusals are told apart by three sentences: a part of the envelope is missing, the
// signature doesn't hold, or the JSON can't be read. The remaining tests cover the pieces around
// that path: key texts, hex digits, the manifest's address, and the signing tool, whose output
// goes back through read_manifest.
const std::string SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Tests search this text for "123" and "b/kp" and change the first match, so neither may appear
// earlier in it than in its own field.
const std::string MANIFEST = R"({"version": "1.16.0", "url": "b/kp", "size": 123, "sha256": ")" +
                             SHA + R"(", "notes": "faster"})";
const std::string NOT_SIGNED = "The update source's update.json isn't signed, so it isn't trusted.";
const std::string NOT_OURS =
    "The update source's update.json doesn't carry KestrunePlayer's signature, so it isn't "
    "trusted.";
// Only the start of the sentence: the parser's own words follow, so tests compare it with
// StartsWith.
const std::string UNREADABLE = "The update source's update.json can't be read: ";

std::string new_private_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EXPECT_NE(key, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher given the PEM is written unencrypted, so reading it back needs no passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own buffer, which has no terminating zero and goes
    // with BIO_free; the text is copied by its length before that.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// A key pair with what is needed to sign by it. Members are initialised in the order they are
// declared, so pem must stay above key, which is derived from it.
struct Signer {
    std::string pem = new_private_key();
    up::UpdateKey key = *up::public_key_of(pem);

    std::string signature(const std::string& text) const { return *up::sign_text(text, pem); }
    std::string update_json(const std::string& text) const {
        return up::envelope_json(text, signature(text));
    }
};

}  // namespace

TEST(UpdateSignature, AGoodSignatureGivesTheManifest) {
    const Signer signer;
    auto m = up::read_manifest(signer.update_json(MANIFEST), signer.key);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.16.0");
    EXPECT_EQ(m->url, "b/kp");
    EXPECT_EQ(m->size, 123u);
    EXPECT_EQ(m->sha256, SHA);
    EXPECT_EQ(m->notes, "faster");

    // The digits may be written in capitals.
    std::string upper = signer.signature(MANIFEST);
    // Only the signature's spelling changes; the bytes it stands for are the same. The cast is
    // there because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(up::read_manifest(up::envelope_json(MANIFEST, upper), signer.key));
}

TEST(UpdateSignature, RefusalsBeforeAnyFieldIsUsed) {
    const Signer signer;
    const Signer other;
    const std::string good = signer.signature(MANIFEST);
    std::string flipped = good;
    // Whatever the digit was, it is now another one: '0' becomes '1' and the rest become '0'.
    // Length and digits stay valid, so the refusal comes from the value alone.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // The signed text with one field changed after signing.
    std::string bigger = MANIFEST;
    // The replacement is as long as the original, so nothing but the value gives the change away.
    bigger.replace(bigger.find("123"), 3, "124");
    std::string elsewhere = MANIFEST;
    elsewhere.replace(elsewhere.find("b/kp"), 4, "x/kp");
    const std::string whole = signer.update_json(MANIFEST);
    struct Case {
        const char* what;
        std::string text;
        std::string sentence;  // the whole sentence, or its start for "can't be read"
    };
    // A good signature is 128 digits, 64 bytes. 127 is an odd count, 126 is a whole byte short and
    // 130 a byte over; all of them give the same sentence as a wrong key. A null or absent part
    // counts as not signed, while a repeated member already fails the parse, before any signature
    // is considered.
    const Case cases[] = {
        {"another key's signature", other.update_json(MANIFEST), NOT_OURS},
        {"a changed digit", up::envelope_json(MANIFEST, flipped), NOT_OURS},
        {"size changed after signing", up::envelope_json(bigger, good), NOT_OURS},
        {"url changed after signing", up::envelope_json(elsewhere, good), NOT_OURS},
        {"127 digits", up::envelope_json(MANIFEST, good.substr(0, 127)), NOT_OURS},
        {"126 digits", up::envelope_json(MANIFEST, good.substr(0, 126)), NOT_OURS},
        {"130 digits", up::envelope_json(MANIFEST, good + "00"), NOT_OURS},
        {"a letter that isn't a digit", up::envelope_json(MANIFEST, "g" + good.substr(1)),
         NOT_OURS},
        {"all zero", up::envelope_json(MANIFEST, std::string(128, '0')), NOT_OURS},
        {"empty", up::envelope_json(MANIFEST, ""), NOT_OURS},
        // A text that isn't a manifest at all is refused for its signature:
        // nothing inside is read before the check.
        {"garbage under a wrong signature", up::envelope_json("{\"version\": 7", good), NOT_OURS},
        {"null signature", R"({"signed": "{}", "signature": null})", NOT_SIGNED},
        {"no signed text", R"({"signature": ")" + good + "\"}", NOT_SIGNED},
        {"a bare manifest", MANIFEST, NOT_SIGNED},
        {"cut short", whole.substr(0, whole.size() / 2), UNREADABLE},
        {"nothing", "", UNREADABLE},
        {"a member twice", R"({"signed": "{}", "signed": "{}", "signature": "00"})", UNREADABLE},
    };
    for (const Case& c : cases) {
        auto m = up::read_manifest(c.text, signer.key);
        ASSERT_FALSE(m) << c.what;
        if (c.sentence == UNREADABLE)
            EXPECT_THAT(m.error(), ::testing::StartsWith(UNREADABLE)) << c.what;
        else
            EXPECT_EQ(m.error(), c.sentence) << c.what;
    }
}

TEST(UpdateSignature, ASignedButFaultyManifestIsReportedAfterTheCheck) {
    const Signer signer;
    // The signature is good, so this gets past the check and fails only when the manifest is
    // parsed, with the same opening words as a broken envelope.
    const std::string no_size = R"({"version": "1.16.0", "sha256": ")" + SHA + "\"}";
    auto m = up::read_manifest(signer.update_json(no_size), signer.key);
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error(), ::testing::StartsWith(UNREADABLE));
    EXPECT_THAT(m.error(), HasSubstr("missing field `size`"));

    const std::string no_url = R"({"version": "1.16.0", "size": 1, "sha256": ")" + SHA + "\"}";
    auto u = up::read_manifest(signer.update_json(no_url), signer.key);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->url, "");
}

TEST(UpdateSignature, KeyTexts) {
    const Signer signer;
    std::string hex;
    for (std::uint8_t b : signer.key) {
        // Two digits and the terminating zero that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // Comment lines, indented or not, blank lines, CRLF endings and outer spaces are dropped, and
    // digits split over two lines are joined.
    auto read = up::read_update_key("# a comment\r\n\n  # another\n" + hex.substr(0, 60) +
                                    "\r\n  " + hex.substr(60) + "  \n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, signer.key);

    // An uncompressed P-256 point is 65 bytes, 130 digits: the byte 04, then x and y. Refused here
    // are one byte too few, one too many, another leading byte, and no digits at all.
    EXPECT_FALSE(up::read_update_key(hex.substr(0, 128)));
    EXPECT_FALSE(up::read_update_key(hex + "00"));
    EXPECT_FALSE(up::read_update_key("05" + hex.substr(2)));
    EXPECT_FALSE(up::read_update_key("# only a comment\n"));

    // The built-in key reads, and is a point on the curve: a signature made
    // by another key does not hold under it.
    auto built_in = up::read_update_key(up::built_in_update_key());
    ASSERT_TRUE(built_in);
    EXPECT_EQ(up::read_manifest(signer.update_json(MANIFEST), *built_in).error(), NOT_OURS);

    // A point that is not on the curve is no key.
    up::UpdateKey off_curve = signer.key;
    // Flips the lowest bit of y. An x on the curve has at most two values of y, so the changed
    // point is all but surely off it; the outcome is the ordinary signature refusal.
    off_curve[64] ^= 1;
    EXPECT_EQ(up::read_manifest(signer.update_json(MANIFEST), off_curve).error(), NOT_OURS);
}

TEST(UpdateSignature, HexDecode) {
    // No digits decode to no bytes, which is a value and not a refusal.
    EXPECT_EQ(up::hex_decode(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(up::hex_decode("00fFa0"), (std::vector<std::uint8_t>{0, 255, 160}));
    EXPECT_FALSE(up::hex_decode("abc"));
    EXPECT_FALSE(up::hex_decode("0g"));
    EXPECT_FALSE(up::hex_decode(" 00"));
}

TEST(UpdateSignature, ManifestAddress) {
    // Outer spaces and trailing slashes go before update.json is added. An address ending in
    // .json, in either case, stands as it is, but a slash after it makes it a folder, so
    // update.json is added again.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/kp", "https://example.org/kp/update.json"},
        {"  https://example.org/kp///  ", "https://example.org/kp/update.json"},
        {"https://example.org/Feed.JSON", "https://example.org/Feed.JSON"},
        {"https://example.org/kp/update.json/", "https://example.org/kp/update.json/update.json"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/update.json"},
    };
    for (const auto& [source, address] : cases)
        EXPECT_EQ(up::manifest_address(source), address) << source;
}

TEST(UpdateSignature, TheSigningToolSignsWithAKeyFile) {
    const Signer signer;
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("ks-sign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // tool opens it.
    std::ofstream(dir / "key.pem") << signer.pem;
    std::ofstream(dir / "manifest.json", std::ios::binary) << MANIFEST;
    std::ofstream(dir / "broken.json", std::ios::binary) << "{\"version\": \"1\"}";
    const std::string tool = KS_SIGN_UPDATE_TOOL;
    // Appends the tool's standard output to `out` and returns its exit status. Reading goes on to
    // the end of the output before pclose waits, so the tool can't stall on a full pipe.
    auto run = [&](const std::string& args, std::string& out) {
        FILE* pipe = ::popen((tool + " " + args + " 2>/dev/null").c_str(), "r");
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        return WEXITSTATUS(::pclose(pipe));
    };
    std::string out;
    ASSERT_EQ(
        run("--key " + (dir / "key.pem").string() + " " + (dir / "manifest.json").string(), out),
        0);
    // The whole output must be the envelope: any other text around it would make it unreadable.
    auto m = up::read_manifest(out, signer.key);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.16.0");

    // Collects the output of both failing runs, a key file that holds no key and a manifest
    // without size and sha256; it must stay empty, so neither run prints an envelope.
    std::string none;
    EXPECT_NE(
        run("--key " + (dir / "manifest.json").string() + " " + (dir / "manifest.json").string(),
            none),
        0);
    EXPECT_NE(
        run("--key " + (dir / "key.pem").string() + " " + (dir / "broken.json").string(), none), 0);
    EXPECT_EQ(none, "");
    std::filesystem::remove_all(dir);
}
