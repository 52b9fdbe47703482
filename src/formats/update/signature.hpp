#pragma once
// The signature of update.json and the trust it gives: the public update
// key, the ECDSA P-256 check over the exact signed text, and the manifest
// read only once that check has passed. The signing half (used by the
// publishing tool and by tests with a key of their own) takes the private
// key as PEM text from its caller; no private key lives in this program.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/update/manifest.hpp"

namespace ks_formats::update {

// The 65-byte uncompressed point (0x04, X, Y) of a P-256 public key.
using UpdateKey = std::array<std::uint8_t, 65>;

// The key this program trusts: comment lines, then the point as 130
// hexadecimal digits.
std::string_view built_in_update_key();

// Bytes of a hexadecimal text (either case); none for an odd length or a
// pair that is not two hexadecimal digits. An empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// The key of a key text: lines trimmed, empty and "#" lines skipped, the
// rest joined and decoded; it must be 65 bytes with 0x04 first.
std::optional<UpdateKey> read_update_key(std::string_view key_text);

// True when `signature` (r then s, 32 bytes each, big-endian) is a valid
// ECDSA P-256 signature of SHA-256(`text`) under `key`.
bool signature_holds(std::string_view text, std::span<const std::uint8_t> signature,
                     const UpdateKey& key);

// update.json read and trusted: the envelope, its signature checked with
// `key`, and only then the manifest inside. The error is the user's
// sentence.
std::expected<Manifest, std::string> read_manifest(std::string_view text, const UpdateKey& key);

// The address of update.json for a source: trimmed; a source ending in
// ".json" (any case) as it stands, else without trailing "/" plus
// "/update.json".
std::string manifest_address(std::string_view source);

// Signing, for the publishing tool and tests: the signature of `text` under
// the P-256 private key in `private_key_pem`, as 128 lower-case hexadecimal
// digits, or what went wrong.
std::expected<std::string, std::string> sign_text(std::string_view text,
                                                  std::string_view private_key_pem);

// The public point of a P-256 private key in PEM, or none.
std::optional<UpdateKey> public_key_of(std::string_view private_key_pem);

// update.json for a manifest text and its signature.
std::string envelope_json(std::string_view signed_text, std::string_view signature_hex);

}  // namespace ks_formats::update
