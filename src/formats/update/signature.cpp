/*
 * Decides whether an update.json may be believed, and makes signed ones. On the reading side,
 * read_manifest opens the envelope, decodes the signature, checks it with signature_holds and
 * parses the inner manifest after that. On the signing side, sign_text makes the hexadecimal
 * signature and envelope_json wraps it up with the text. Both sides meet in one format, r and s as
 * 32 big-endian bytes each, and convert to or from the DER form that OpenSSL works with.
 */
#include "formats/update/signature.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <memory>

#include "core/json/writer.hpp"
#include "core/text.hpp"

namespace ks_formats::update {

namespace {

// The public half of the key that signs this program's update.json; the
// private half stays with the publishing tools.
constexpr std::string_view BUILT_IN_KEY =
    "# KestrunePlayer update key: the public half of the ECDSA P-256 key pair\n"
    "# that signs update.json, as an uncompressed point (04, X, Y) in hex.\n"
    "# Made with openssl ecparam -name prime256v1 -genkey; the private half\n"
    "# signs update.json with ks-sign-update and is kept with the publisher.\n"
    "04467d4aad01055334929903ec08bbac53679ec007a86b69a6f343ddcd1eec18a1"
    "2e8267f3b23bc1e6429949bc89254e3135566e558c10280cc5b206b49c22fce9\n";

// These deleters let unique_ptr own the OpenSSL objects, so the many early returns below release
// what was made up to that point.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Spelled out instead of calling std::isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; hex_decode relies on the
// negative value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds an OpenSSL key from the curve's name and the raw point. Null means that OpenSSL refused a
// step, and signature_holds then answers false.
Pkey public_key(const UpdateKey& key) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    // The builder stores pointers to what is pushed, so `group` and `key` must stay alive until
    // OSSL_PARAM_BLD_to_param copies them. The length 0 in the next call tells OpenSSL to measure
    // the string itself.
    static char group[] = "prime256v1";
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, key.data(),
                                         key.size()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
    return Pkey(made);
}

// Accepts an EC key on P-256 and nothing else. The curve matters because a P-384 key, for example,
// would give r and s of up to 48 bytes, which the 64-byte signature form can't hold.
Pkey private_key(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return nullptr;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length) != 1 ||
        std::string_view(group, length) != "prime256v1")
        return nullptr;
    return key;
}

std::string untrusted_signature() {
    return ks_core::text::tr(
        "The update source's update.json doesn't carry KestrunePlayer's signature, so it isn't "
        "trusted.");
}

std::string unreadable(const ks_core::json::Error& e) {
    return ks_core::text::tr("The update source's update.json can't be read: {error}",
                             {{"error", e.display()}});
}

}  // namespace

std::string_view built_in_update_key() {
    return BUILT_IN_KEY;
}

// Two digits make a byte: "4f" gives 4 * 16 + 15 = 79. The test for an odd length also keeps
// text[i + 1] inside the text.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Lines are joined before decoding, so the 130 digits may be split anywhere, even within a byte.
// Trimming each line also removes the "\r" of Windows line ends.
std::optional<UpdateKey> read_update_key(std::string_view key_text) {
    std::string digits;
    while (!key_text.empty()) {
        const std::size_t end = key_text.find('\n');
        std::string_view line = trim(key_text.substr(0, end));
        // A last line without "\n" leaves an empty view, which ends the loop.
        key_text = end == std::string_view::npos ? std::string_view() : key_text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        digits += line;
    }
    const auto bytes = hex_decode(digits);
    // The size is tested before the first byte is looked at, and it also guarantees that the copy
    // below fills the key exactly.
    if (!bytes || bytes->size() != 65 || (*bytes)[0] != 0x04) return std::nullopt;
    UpdateKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool signature_holds(std::string_view text, std::span<const std::uint8_t> signature,
                     const UpdateKey& key) {
    // The two reads of 32 bytes below rely on this length.
    if (signature.size() != 64) return false;
    const Pkey pkey = public_key(key);
    if (!pkey) return false;
    // OpenSSL checks the DER form of (r, s).
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    if (!sig) return false;
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // On success the signature object owns r and s and frees them. On failure they still belong to
    // this function, hence the two BN_free calls, which accept null.
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, so it has to go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_length <= 0) return false;
    std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> der_owner(
        der);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so it
    // must be compared with 1 and not merely tested for being non-zero.
    return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_length),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// The order of the steps is the point of this function: the manifest's fields, its download
// address and checksum among them, must not be used until the signature over their text has held.
std::expected<Manifest, std::string> read_manifest(std::string_view text, const UpdateKey& key) {
    auto envelope = Envelope::from_json(text);
    if (!envelope) return std::unexpected(unreadable(envelope.error()));
    if (!envelope->signed_text || !envelope->signature)
        return std::unexpected(ks_core::text::tr(
            "The update source's update.json isn't signed, so it isn't trusted."));
    const auto signature = hex_decode(*envelope->signature);
    // Bad digits, a wrong length and a failed check all give the same sentence. The check runs
    // over the string value with its JSON escapes resolved, not over the bytes as they stand in
    // the file.
    if (!signature || signature->size() != 64 ||
        !signature_holds(*envelope->signed_text, *signature, key))
        return std::unexpected(untrusted_signature());
    // Nothing of the signed text is read before this point.
    auto manifest = Manifest::from_json(*envelope->signed_text);
    if (!manifest) return std::unexpected(unreadable(manifest.error()));
    return std::move(*manifest);
}

// "host/updates//" becomes "host/updates/update.json", while "host/New.JSON" is returned with its
// own spelling, as the lower-casing is done on a copy of the last five characters. An empty source
// gives "/update.json".
std::string manifest_address(std::string_view source) {
    std::string_view address = trim(source);
    if (address.size() >= 5) {
        std::string tail(address.substr(address.size() - 5));
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (tail == ".json") return std::string(address);
    }
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return std::string(address) + "/update.json";
}

// Signs with OpenSSL, which yields DER, then takes r and s out again and writes them at fixed
// width, the form signature_holds expects after hex_decode.
std::expected<std::string, std::string> sign_text(std::string_view text,
                                                  std::string_view private_key_pem) {
    const Pkey key = private_key(private_key_pem);
    if (!key) return std::unexpected(std::string("not an ECDSA P-256 private key in PEM form"));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    std::size_t der_length = 0;
    // The first EVP_DigestSign has no output buffer and just reports the largest size the
    // signature may need.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &der_length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return std::unexpected(std::string("signing failed"));
    std::vector<unsigned char> der(der_length);
    // This call sets der_length to the size really used, which can be smaller than the buffer; the
    // parsing below therefore goes by der_length and not by der.size().
    if (EVP_DigestSign(md.get(), der.data(), &der_length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return std::unexpected(std::string("signing failed"));
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length)));
    if (!sig) return std::unexpected(std::string("signing failed"));
    unsigned char raw[64];
    // The padding keeps both numbers in their places: an r that needs 31 bytes gets one leading
    // zero byte, and s still starts at byte 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32)
        return std::unexpected(std::string("signing failed"));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        // High half first: the byte 0xA7 becomes "a7".
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 15];
    }
    return hex;
}

// The result can be passed to signature_holds as it is. A compressed point would be 33 bytes long
// and fails the length test.
std::optional<UpdateKey> public_key_of(std::string_view private_key_pem) {
    const Pkey key = private_key(private_key_pem);
    if (!key) return std::nullopt;
    UpdateKey point;
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size(), &length) != 1 ||
        length != point.size() || point[0] != 0x04)
        return std::nullopt;
    return point;
}

// append_string has to supply the quotes and escapes, as the literals here have none around the
// values. The signature is not checked against the text.
std::string envelope_json(std::string_view signed_text, std::string_view signature_hex) {
    std::string out = "{\"signed\": ";
    ks_core::json::append_string(out, signed_text);
    out += ", \"signature\": ";
    ks_core::json::append_string(out, signature_hex);
    out += "}\n";
    return out;
}

}  // namespace ks_formats::update
