#pragma once
// The cryptography of private chat messages: ECDH P-256 key pairs, the
// message key two people agree (ECDH, then HKDF-SHA256 with the key label),
// AES-256-GCM, random nonces and the display fingerprints of keys.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace ks_stream::e2e {

using MessageKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
using Tag = std::array<std::uint8_t, 16>;
using PublicKey = std::array<std::uint8_t, 65>;

class KeyPair {
  public:
    // A new key pair, or the failed step ("making a key pair failed (0x...)").
    static std::expected<KeyPair, std::string> generate();
    // The key pair of a known private scalar (32 bytes, big-endian).
    static std::expected<KeyPair, std::string> from_private_key(
        std::span<const std::uint8_t> scalar);

    // The uncompressed public point: 0x04, X, Y.
    const PublicKey& public_key() const { return public_; }

    // The shared X coordinate with the owner of `peer` (65 bytes, 0x04 first).
    std::expected<std::array<std::uint8_t, 32>, std::string> shared_secret(
        std::span<const std::uint8_t> peer) const;
    // The message key shared with the owner of `peer`: HKDF-SHA256 of the
    // shared secret with a zero salt and the key label.
    std::expected<MessageKey, std::string> agree(std::span<const std::uint8_t> peer) const;

  private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key_;
    PublicKey public_{};
};

// HKDF-SHA256 (extract then expand) of `length` bytes.
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                      std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> info, std::size_t length);

struct Sealed {
    std::vector<std::uint8_t> bytes;  // as long as the input
    std::optional<Tag> tag;           // when encrypting
};

// AES-256-GCM over the whole input: encrypts without `tag`, decrypts and
// checks with it. A wrong key, nonce, tag or associated data is the error
// "decrypting failed (0x...)".
std::expected<Sealed, std::string> aes_gcm(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> associated,
                                           std::span<const std::uint8_t> input, const Tag* tag);

// 12 bytes from the system's random generator; the program stops when it fails.
Nonce random_nonce();

// "1a2b 3c4d 5e6f 7a8b": the first 8 bytes of SHA-256 over the fingerprint
// label and the key.
std::string key_fingerprint(std::span<const std::uint8_t> key);
// The same over the smaller of the two byte strings, then the larger: both
// people see the same text.
std::string pair_fingerprint(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ks_stream::e2e
