#pragma once
// Secret settings: texts that are plain in memory and sealed in the file.
//
// In settings.toml a secret is stored as "dpapi:" followed by the standard
// Base64 of a sealed blob (the prefix keeps the file format of the Windows
// build). On Linux a blob is AES-256-GCM under a random per-user key kept in
// a file of mode 0600 under $XDG_DATA_HOME/kestruneplayer/, never in the
// application folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::settings {

// A settings text that must never reach the file in clear: plain in memory,
// sealed when saved.
struct SecretString {
    std::string text;
    // Set by the reader when the file held a value in the sealed form (it
    // begins with "dpapi:") that does not open for this user: sealed
    // elsewhere, damaged, or never sealed at all. `text` is then the stored
    // form. It is written back unchanged and never sealed, so it stays
    // unopened at every load: a value that looks sealed but does not open is
    // never a credential.
    bool unopened = false;
    // The sealed form a value was opened from. While `text` is what it opens
    // to, the writer stores it again instead of sealing anew, so an unchanged
    // secret keeps its bytes in the file.
    std::string sealed;

    SecretString() = default;
    SecretString(std::string t) : text(std::move(t)) {}
    SecretString(const char* t) : text(t) {}

    bool empty() const { return text.empty(); }
    // The text to use as a credential: empty for a value that did not open.
    std::string_view usable() const { return unopened ? std::string_view{} : text; }
    // Two secrets are equal when their values are, however they were stored.
    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.text == b.text && a.unopened == b.unopened;
    }
};

}  // namespace ks_core::settings

namespace ks_core::settings::secret {

inline constexpr std::string_view PREFIX = "dpapi:";

// Standard Base64 (A-Z a-z 0-9 + /), padded with "=".
std::string encode(std::span<const std::uint8_t> bytes);

// Decodes the Base64 text of a sealed value: the first "=" ends the data,
// left-over bits are dropped, any character outside the alphabet gives nothing.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// The plain text of a stored "dpapi:" value, or nothing when the text has no
// prefix, is not Base64, does not open under this user's key or is not UTF-8.
std::optional<std::string> open(std::string_view stored);

// "dpapi:" and the Base64 of `plain` sealed under this user's key, created
// when there is none yet; or why sealing failed (the key file could not be
// created or read), as a user text.
std::expected<std::string, std::string> seal(std::string_view plain);

// Where the per-user key lives. By default
// $XDG_DATA_HOME/kestruneplayer/secret.key (~/.local/share when unset).
// Tests point it elsewhere; an empty path restores the default. Keys read
// so far are forgotten.
void set_key_file(const std::filesystem::path& path);
std::filesystem::path key_file();

// Reads a stored secret: a value that opens gives its plain text; a value
// that begins with "dpapi:" and does not open is kept as stored and marked
// `unopened`; any other value is plain text typed into the file.
SecretString from_file(std::string_view stored);

// The stored form of a secret: the empty text stays empty; a value kept
// unopened is written back as stored; an opened value whose text is
// unchanged gives the form it was opened from; any other text is sealed. A
// text that can't be sealed gives the reason instead, so a secret is never
// stored in clear and never replaced by nothing.
std::expected<std::string, std::string> to_file(const SecretString& secret);

// Whether a stored text has the sealed form (begins with "dpapi:").
bool looks_sealed(std::string_view stored);

}  // namespace ks_core::settings::secret
