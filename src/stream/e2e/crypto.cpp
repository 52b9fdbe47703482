/*
 * Makes or imports P-256 key pairs, turns a pair and a peer's public key into a message key, and
 * encrypts or decrypts with that kind of key through OpenSSL. An agreement runs from the peer's
 * point through ECDH to a raw secret, then through HKDF to 32 bytes, the key size the AES-256-GCM
 * routine demands. Two further functions hash public keys into short hex fingerprints. Failures
 * that depend on input come back as error strings, while a failing hash, key derivation or random
 * generator aborts the process, since those functions return plain values.
 */
#include "stream/e2e/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "stream/e2e/labels.hpp"

namespace ks_stream::e2e {

namespace {

// "{step} failed (0x{error})", the error being OpenSSL's first queued one.
std::string failed(std::string_view step) {
    // ERR_get_error takes the oldest queued error; clearing the rest keeps them out of the next
    // failure's text. With an empty queue the code reads 0x00000000.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return fmt::format("{} failed (0x{:08x})", step, static_cast<std::uint32_t>(error));
}

[[noreturn]] void stop(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

// These deleters let the early returns below release OpenSSL objects without cleanup code of their
// own.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Reads the point in its uncompressed form, marked by a leading 0x04. A compressed point or one of
// another length gives nullopt, so a KeyPair handed out holds the same form that shared_secret()
// accepts from a peer.
std::optional<PublicKey> public_of(EVP_PKEY* key) {
    PublicKey out{};
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &length) != 1 ||
        length != out.size() || out[0] != 0x04)
        return std::nullopt;
    return out;
}

// Shows the first 8 bytes only, as four groups of four digits: 01 ab 23 cd ... starts "01ab 23cd".
// The digest must have at least 8 bytes; this isn't checked.
std::string hex_groups(std::span<const std::uint8_t> digest) {
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0) out += ' ';
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

// Hashes `a` directly followed by `b`, with no separator or length between them, so the order of
// the arguments matters but the point where they split doesn't show in the digest.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b) {
    std::array<std::uint8_t, 32> out{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
        stop("SHA-256 failed");
    return out;
}

}  // namespace

void KeyPair::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

std::expected<KeyPair, std::string> KeyPair::generate() {
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (made == nullptr) return std::unexpected(failed("making a key pair"));
    KeyPair pair;
    // The pair owns the key from here on, so the return below frees it if the public point can't
    // be read.
    pair.key_.reset(made);
    const auto pub = public_of(made);
    if (!pub) return std::unexpected(failed("reading the public key"));
    pair.public_ = *pub;
    return pair;
}

std::expected<KeyPair, std::string> KeyPair::from_private_key(
    std::span<const std::uint8_t> scalar) {
    // The DER lengths below are fixed, so only 32 bytes fit: 0x31 is 49, made of 3 bytes for the
    // version, 2 + 32 for the scalar and 12 for the curve.
    if (scalar.size() != 32) return std::unexpected(std::string("not a P-256 private key"));
    // SEC 1 ECPrivateKey { version 1, the scalar, [0] prime256v1 }; the
    // reader works out the public point.
    std::vector<std::uint8_t> der = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
    der.insert(der.end(), scalar.begin(), scalar.end());
    const std::uint8_t curve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86,
                                  0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    der.insert(der.end(), std::begin(curve), std::end(curve));
    const unsigned char* p = der.data();
    EVP_PKEY* made = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
    if (made == nullptr) return std::unexpected(failed("importing a key"));
    KeyPair pair;
    pair.key_.reset(made);
    const auto pub = public_of(made);
    if (!pub) return std::unexpected(failed("reading the public key"));
    pair.public_ = *pub;
    return pair;
}

std::expected<std::array<std::uint8_t, 32>, std::string> KeyPair::shared_secret(
    std::span<const std::uint8_t> peer) const {
    // An uncompressed point is 1 + 32 + 32 = 65 bytes: the 0x04 mark, X and Y.
    if (peer.size() != 65 || peer[0] != 0x04)
        return std::unexpected(std::string("not a P-256 public key"));
    // The peer's point as a public key on the curve (refused when it isn't on it).
    PkeyCtx import(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // A writable array because the parameter builder takes a non-const char pointer; the size 0
    // passed with it makes OpenSSL measure the string itself.
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(peer.data()), peer.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* imported = nullptr;
    if (!import || EVP_PKEY_fromdata_init(import.get()) != 1 ||
        EVP_PKEY_fromdata(import.get(), &imported, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return std::unexpected(failed("importing a key"));
    Pkey peer_key(imported);
    PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    // The last argument, 1, has OpenSSL validate the peer's key before it is used.
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(derive.get(), peer_key.get(), 1) != 1)
        return std::unexpected(failed("agreeing on a secret"));
    // OpenSSL gives Z, the X coordinate, big-endian already.
    std::array<std::uint8_t, 32> z{};
    // Holds the buffer's capacity going in and the bytes written coming out; anything but 32 is an
    // error.
    std::size_t length = z.size();
    if (EVP_PKEY_derive(derive.get(), z.data(), &length) != 1 || length != z.size())
        return std::unexpected(failed("reading the secret"));
    return z;
}

// The key depends only on the two key pairs, the fixed salt and KEY_LABEL. ECDH gives both ends
// the same secret, so they reach the same key only while they use the same salt and label; the
// same two pairs give the same key each time.
std::expected<MessageKey, std::string> KeyPair::agree(std::span<const std::uint8_t> peer) const {
    const auto z = shared_secret(peer);
    if (!z) return std::unexpected(z.error());
    const std::array<std::uint8_t, 32> salt{};
    const auto okm = hkdf_sha256(
        *z, salt,
        std::span(reinterpret_cast<const std::uint8_t*>(KEY_LABEL.data()), KEY_LABEL.size()), 32);
    MessageKey key{};
    std::copy(okm.begin(), okm.end(), key.begin());
    return key;
}

// Runs extract and expand in one call. HKDF yields at most 255 blocks of 32 bytes, so a `length`
// above 8,160 makes the derivation fail and the process abort.
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                      std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> info, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    char digest[] = "SHA256";
    // OpenSSL wants a non-null pointer even for empty strings.
    static const std::uint8_t none = 0;
    auto ptr = [](std::span<const std::uint8_t> s) {
        return const_cast<std::uint8_t*>(s.empty() ? &none : s.data());
    };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
        OSSL_PARAM_construct_end()};
    const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    // Both free functions accept null, so they can run before the result is checked, whichever
    // step failed.
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok) stop("HMAC-SHA256 failed");
    return out;
}

// A null `tag` means encrypt, a given one decrypt and verify. The output is as long as the input,
// since GCM doesn't pad.
std::expected<Sealed, std::string> aes_gcm(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> associated,
                                           std::span<const std::uint8_t> input, const Tag* tag) {
    const bool decrypt = tag != nullptr;
    const char* step = decrypt ? "decrypting" : "encrypting";
    // No OpenSSL call has run yet, so the text is written out by hand in the shape failed() gives
    // for an empty error queue.
    if (key.size() != 32 || nonce.size() != 12)
        return std::unexpected(std::string("preparing the cipher failed (0x00000000)"));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // The cipher comes first, then the nonce length, and only then the key and nonce, because the
    // length must be set before a nonce is loaded. The -1 keeps the direction chosen in the first
    // call.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          decrypt ? 0 : 1) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1)
        return std::unexpected(failed("preparing the cipher"));
    Sealed out;
    out.bytes.resize(input.size());
    int length = 0;
    // A null output pointer marks these bytes as associated data: authenticated but not encrypted.
    // They must go in before the input.
    if (!associated.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &length, associated.data(),
                                                static_cast<int>(associated.size())) != 1)
        return std::unexpected(failed(step));
    if (!input.empty() && EVP_CipherUpdate(ctx.get(), out.bytes.data(), &length, input.data(),
                                           static_cast<int>(input.size())) != 1)
        return std::unexpected(failed(step));
    // The expected tag must be in place before the final call, which compares it.
    if (decrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                                       const_cast<std::uint8_t*>(tag->data())) != 1)
        return std::unexpected(failed(step));
    int last = 0;
    std::uint8_t scratch[16];
    // GCM writes no bytes here, so `scratch` stays unused. When decrypting, a wrong key, nonce,
    // tag, associated data or ciphertext fails at this call, and the bytes already decrypted are
    // dropped with `out` instead of being returned.
    if (EVP_CipherFinal_ex(ctx.get(), scratch, &last) != 1) return std::unexpected(failed(step));
    // The tag exists only after the final call. When decrypting, `out.tag` isn't set.
    if (!decrypt) {
        Tag made{};
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, made.data()) != 1)
            return std::unexpected(failed(step));
        out.tag = made;
    }
    return out;
}

// Aborts rather than hand back the zero-filled array: a nonce repeated under one key breaks GCM's
// secrecy and its authentication.
Nonce random_nonce() {
    Nonce out{};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        stop("the system's random generator failed");
    return out;
}

// The label is hashed ahead of the key, so changing it changes each fingerprint that people may
// have compared.
std::string key_fingerprint(std::span<const std::uint8_t> key) {
    const auto digest =
        sha256(std::span(reinterpret_cast<const std::uint8_t*>(FINGERPRINT_LABEL.data()),
                         FINGERPRINT_LABEL.size()),
               key);
    return hex_groups(digest);
}

std::string pair_fingerprint(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The smaller key in byte order goes first, so both sides get the same text whichever key they
    // pass as `a`. With a = 04 20 ... and b = 04 10 ..., b is smaller and is hashed first; equal
    // keys give the same digest either way.
    const bool a_first = !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    const auto digest = a_first ? sha256(a, b) : sha256(b, a);
    return hex_groups(digest);
}

}  // namespace ks_stream::e2e
