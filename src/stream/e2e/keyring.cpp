/*
 * Seals and opens private texts and pictures and keeps the per-person state this needs. Sealing
 * and opening both take their message key from person_key, which also records first-seen keys, so
 * a key change surfaces as a side effect of either. Both ids are authenticated with the
 * ciphertext, so the keyring's own id has to be the one the other side uses before anything is
 * sealed or opened. A text reaches the clock and replay checks only once it has decrypted, and its
 * guard changes only when it is accepted.
 */
#include "stream/e2e/keyring.hpp"

#include <algorithm>
#include <limits>

#include "core/logging.hpp"
#include "stream/base64.hpp"

namespace ks_stream::e2e {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::chat">();
}

// The order is sender, then recipient: sealing passes the own id first, opening passes it second,
// so a text from 5 to 9 gives "5>9" on both sides.
std::string associated(std::uint64_t from, std::uint64_t to, bool picture) {
    return (picture ? "img:" : "") + std::to_string(from) + ">" + std::to_string(to);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<KeyPair> make_key_pair() {
    auto made = KeyPair::generate();
    if (!made) {
        log().warn("chat: no private messages: {}", made.error());
        return std::nullopt;
    }
    return std::move(*made);
}

// The size must be checked before the copy, because a longer decoded text would run past the end
// of the array.
std::optional<Nonce> read_nonce(std::string_view iv) {
    const auto bytes = base64_decode(iv);
    if (!bytes || bytes->size() != 12) return std::nullopt;
    Nonce nonce{};
    std::copy(bytes->begin(), bytes->end(), nonce.begin());
    return nonce;
}

std::optional<std::vector<std::uint8_t>> seal(const MessageKey& key, const Nonce& nonce,
                                              const std::string& aad,
                                              std::span<const std::uint8_t> plain) {
    auto sealed = aes_gcm(key, nonce, bytes_of(aad), plain, nullptr);
    if (!sealed || !sealed->tag) return std::nullopt;
    // The tag travels behind the ciphertext, where unseal looks for it: 100 plain bytes become
    // 116.
    sealed->bytes.insert(sealed->bytes.end(), sealed->tag->begin(), sealed->tag->end());
    return std::move(sealed->bytes);
}

std::optional<std::vector<std::uint8_t>> unseal(const MessageKey& key, const Nonce& nonce,
                                                const std::string& aad,
                                                std::span<const std::uint8_t> sealed) {
    // A shorter input would make the size arithmetic below wrap around; exactly 16 bytes is a bare
    // tag over an empty plaintext.
    if (sealed.size() < 16) return std::nullopt;
    Tag tag{};
    std::copy(sealed.end() - 16, sealed.end(), tag.begin());
    auto opened = aes_gcm(key, nonce, bytes_of(aad), sealed.first(sealed.size() - 16), &tag);
    if (!opened) return std::nullopt;
    return std::move(opened->bytes);
}

}  // namespace

Keyring::Keyring(std::uint64_t own_id) : key_pair_(make_key_pair()), own_id_(own_id) {}

Keyring::Keyring(std::optional<KeyPair> key_pair, std::uint64_t own_id)
    : key_pair_(std::move(key_pair)), own_id_(own_id) {}

std::string Keyring::public_key_text() const {
    if (!key_pair_) return {};
    return base64_encode(key_pair_->public_key());
}

std::string Keyring::own_fingerprint() const {
    if (!key_pair_) return {};
    return key_fingerprint(key_pair_->public_key());
}

// Compares decoded bytes, so a respelled key is no change. If an id shows keys A, B, A, C, B in
// turn, A becomes the first key and B and C are reported once each.
void Keyring::note_key(std::uint64_t id, std::span<const std::uint8_t> key_bytes) {
    const KeyBytes key(key_bytes.begin(), key_bytes.end());
    auto [it, fresh] = first_keys_.try_emplace(id);
    FirstKey& first = it->second;
    if (fresh) {
        first.key = key;
        first.fingerprint = key_fingerprint(key_bytes);
        return;
    }
    if (first.key == key) return;
    if (std::find(first.reported.begin(), first.reported.end(), key) != first.reported.end())
        return;
    first.reported.push_back(key);
    // The comparison is with the first key, not the previous one: A, B, C yields A to B and A to
    // C.
    changes_.push_back({id, first.fingerprint, key_fingerprint(key_bytes)});
}

// Creates the guard on first use. Texts that don't decode share the guard of the empty key. The
// reference stays valid while other guards are added, since map nodes don't move.
ReplayGuard& Keyring::guard_of(std::string_view key_text) {
    auto bytes = base64_decode(key_text);
    return guards_[bytes ? std::move(*bytes) : KeyBytes{}];
}

std::optional<MessageKey> Keyring::person_key(const chat::Person& person) {
    if (person.key.empty()) return std::nullopt;
    const auto cached = keys_.find(person.id);
    // The cache holds one key per id and compares the text, so a new or respelled key misses it
    // and is agreed again.
    if (cached != keys_.end() && cached->second.key_text == person.key) return cached->second.key;
    const auto bytes = base64_decode(person.key);
    if (!bytes || !key_pair_) return std::nullopt;
    auto key = key_pair_->agree(*bytes);
    if (!key) return std::nullopt;
    // Noted only after the agreement succeeded, so a malformed key can't become the first key of
    // an id or be reported as a change.
    note_key(person.id, *bytes);
    keys_[person.id] = SharedKey{person.key, *key};
    return *key;
}

std::string Keyring::pair_fingerprint(const chat::Person& person) const {
    if (!key_pair_ || person.key.empty()) return {};
    const auto bytes = base64_decode(person.key);
    if (!bytes) return {};
    // The namespace is needed: inside the class the member of the same name hides the free
    // function.
    return e2e::pair_fingerprint(key_pair_->public_key(), *bytes);
}

std::string Keyring::first_fingerprint(std::uint64_t id) const {
    const auto it = first_keys_.find(id);
    return it == first_keys_.end() ? std::string() : it->second.fingerprint;
}

std::vector<KeyChange> Keyring::take_key_changes() {
    return std::exchange(changes_, {});
}

std::optional<SealedText> seal_private(Keyring& keyring, const chat::Person& to,
                                       std::string_view text, std::uint64_t at) {
    const auto key = keyring.person_key(to);
    if (!key) return std::nullopt;
    // Each message needs a fresh nonce, because AES-GCM loses its protection when one repeats
    // under the same key.
    const Nonce nonce = random_nonce();
    // The time is sealed together with the text, so it can't be altered on the way and the checks
    // in open_private can rely on it.
    const std::string plain = chat::encode_private({chat::clean_line(text, 500), at});
    const auto sealed =
        seal(*key, nonce, associated(keyring.own_id(), to.id, false), bytes_of(plain));
    if (!sealed) return std::nullopt;
    return SealedText{base64_encode(nonce), base64_encode(*sealed)};
}

std::optional<OpenedText> open_private(Keyring& keyring, const chat::Person& from,
                                       std::string_view iv, std::string_view data,
                                       std::uint64_t now) {
    const auto key = keyring.person_key(from);
    if (!key) return std::nullopt;
    const auto nonce = read_nonce(iv);
    if (!nonce) return std::nullopt;
    const auto sealed = base64_decode(data);
    if (!sealed) return std::nullopt;
    const auto plain = unseal(*key, *nonce, associated(from.id, keyring.own_id(), false), *sealed);
    if (!plain) return std::nullopt;
    const auto message = chat::decode_private(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!message) return std::nullopt;
    // The smaller time is taken from the larger because an unsigned difference would wrap for a
    // message dated ahead of our clock.
    const std::uint64_t gap = now > message->at ? now - message->at : message->at - now;
    if (gap > MAX_CLOCK_GAP_MS) {
        log().debug("chat: a private message from {} has a time far from ours: dropped", from.id);
        return std::nullopt;
    }
    ReplayGuard& guard = keyring.guard_of(from.key);
    // Adding to the message's time rather than subtracting from latest_at avoids a wrap below zero
    // while latest_at is still small; the sum saturates at the top of the range.
    const std::uint64_t limit =
        message->at > std::numeric_limits<std::uint64_t>::max() - MAX_REORDER_MS
            ? std::numeric_limits<std::uint64_t>::max()
            : message->at + MAX_REORDER_MS;
    // With latest_at at 1,000,000, a message from 400,000 has the limit 1,000,000 and passes,
    // while one from 399,999 is dropped.
    if (std::find(guard.seen.begin(), guard.seen.end(), *nonce) != guard.seen.end() ||
        limit < guard.latest_at) {
        log().debug("chat: a private message from {} came again: dropped", from.id);
        return std::nullopt;
    }
    if (guard.seen.size() >= REMEMBERED_NONCES) guard.seen.pop_front();
    guard.seen.push_back(*nonce);
    // A late message that is still accepted must not move the newest time back, as that would
    // widen the window for older ones.
    guard.latest_at = std::max(guard.latest_at, message->at);
    // Cleaned again on this side, since the sender may not have done it.
    return OpenedText{chat::clean_line(message->text, 500), message->at};
}

std::optional<SealedPicture> seal_picture(Keyring& keyring, const chat::Person& to,
                                          std::span<const std::uint8_t> bytes) {
    const auto key = keyring.person_key(to);
    if (!key) return std::nullopt;
    const Nonce nonce = random_nonce();
    auto sealed = seal(*key, nonce, associated(keyring.own_id(), to.id, true), bytes);
    if (!sealed) return std::nullopt;
    return SealedPicture{base64_encode(nonce), std::move(*sealed)};
}

std::optional<std::vector<std::uint8_t>> open_picture(Keyring& keyring, const chat::Person& from,
                                                      std::string_view iv,
                                                      std::span<const std::uint8_t> sealed) {
    const auto key = keyring.person_key(from);
    if (!key) return std::nullopt;
    const auto nonce = read_nonce(iv);
    if (!nonce) return std::nullopt;
    return unseal(*key, *nonce, associated(from.id, keyring.own_id(), true), sealed);
}

}  // namespace ks_stream::e2e
