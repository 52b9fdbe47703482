#pragma once
// The chat's private messages, end to end: one keyring per chat holds this
// participant's key pair, the message key agreed with each person and a
// replay guard per sender key (its bytes: two spellings of one key in
// Base64 share a guard, so a relay can't pass a message off again under a
// respelled key). Texts and pictures are sealed with AES-256-GCM
// under the message key; the associated data binds sender and recipient
// ("5>9", "img:5>9"), so a sealed message relayed to someone else, passed off
// as someone else's, or a picture taken for a text, doesn't open.
//
// A person whose key changes under the same id is reported: the keyring
// keeps the first key fingerprint it saw per id, and every other key seen
// under that id becomes a KeyChange the chat shows before anything is sealed
// with the new key.
//
// Used by one thread at a time (the chat's owner); nothing is logged but the
// two drops of opening (a far time, a repeat), never what is sealed.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/chat/messages.hpp"
#include "stream/e2e/crypto.hpp"

namespace ks_stream::e2e {

// How far a private message's time may lie from ours, and how much older than
// the newest accepted from its key it may be.
inline constexpr std::uint64_t MAX_CLOCK_GAP_MS = 86'400'000;
inline constexpr std::uint64_t MAX_REORDER_MS = 600'000;
inline constexpr std::size_t REMEMBERED_NONCES = 256;

struct KeyChange {
    std::uint64_t person_id = 0;
    std::string first_fingerprint;  // the key first seen under this id
    std::string new_fingerprint;
    bool operator==(const KeyChange&) const = default;
};

struct ReplayGuard {
    std::uint64_t latest_at = 0;
    std::deque<Nonce> seen;  // the most recent accepted, oldest first
};

class Keyring {
  public:
    // A fresh key pair; without one (a warning is logged) the chat works but
    // nothing private can be sealed or opened.
    explicit Keyring(std::uint64_t own_id);
    Keyring(std::optional<KeyPair> key_pair, std::uint64_t own_id);

    std::uint64_t own_id() const { return own_id_; }
    // A listener learns its id from the station's welcome.
    void set_own_id(std::uint64_t id) { own_id_ = id; }

    bool has_key_pair() const { return key_pair_.has_value(); }
    // The Base64 text of the public key for "hello" and the roster; empty
    // without a key pair.
    std::string public_key_text() const;
    std::string own_fingerprint() const;

    // The message key for a person: none without a key pair, for an empty or
    // undecodable key text, or when the agreement fails.
    std::optional<MessageKey> person_key(const chat::Person& person);
    // The pair fingerprint of the own key and the person's; empty without a
    // key pair or when the key text is empty or undecodable.
    std::string pair_fingerprint(const chat::Person& person) const;

    // The fingerprint of the key first seen under a person's id (by
    // person_key); empty when none was.
    std::string first_fingerprint(std::uint64_t id) const;

    // The key changes seen since the last call, each once.
    std::vector<KeyChange> take_key_changes();

    // The replay guard of a sender key (for opening), by the key's bytes;
    // every spelling of the key in Base64 gives the same one.
    ReplayGuard& guard_of(std::string_view key_text);

  private:
    struct SharedKey {
        std::string key_text;
        MessageKey key{};
    };
    using KeyBytes = std::vector<std::uint8_t>;
    struct FirstKey {
        KeyBytes key;
        std::string fingerprint;
        std::vector<KeyBytes> reported;  // other keys already reported
    };
    void note_key(std::uint64_t id, std::span<const std::uint8_t> key_bytes);

    std::optional<KeyPair> key_pair_;
    std::uint64_t own_id_ = 0;
    std::map<std::uint64_t, SharedKey> keys_;
    std::map<KeyBytes, ReplayGuard> guards_;
    std::map<std::uint64_t, FirstKey> first_keys_;
    std::vector<KeyChange> changes_;
};

struct SealedText {
    std::string iv;    // Base64 of the nonce
    std::string data;  // Base64 of the ciphertext and its tag
};
struct OpenedText {
    std::string text;
    std::uint64_t at = 0;
    bool operator==(const OpenedText&) const = default;
};
struct SealedPicture {
    std::string iv;
    std::vector<std::uint8_t> sealed;  // ciphertext and tag, raw
};

// Seals a private text (made one line of at most 500 characters) written at
// `at` (Unix milliseconds) for `to`; none when no key can be agreed.
std::optional<SealedText> seal_private(Keyring& keyring, const chat::Person& to,
                                       std::string_view text, std::uint64_t at);
// Opens a private text from `from`: none when it doesn't open or read, lies
// more than a day from `now`, or repeats (a nonce seen among the last 256 of
// that key, or a time more than 10 minutes older than the newest accepted).
std::optional<OpenedText> open_private(Keyring& keyring, const chat::Person& from,
                                       std::string_view iv, std::string_view data,
                                       std::uint64_t now);
// Seals a picture's bytes once for `to`.
std::optional<SealedPicture> seal_picture(Keyring& keyring, const chat::Person& to,
                                          std::span<const std::uint8_t> bytes);
// Opens a picture joined from its parts and Base64-decoded; no clock or
// replay check.
std::optional<std::vector<std::uint8_t>> open_picture(Keyring& keyring, const chat::Person& from,
                                                      std::string_view iv,
                                                      std::span<const std::uint8_t> sealed);

}  // namespace ks_stream::e2e
