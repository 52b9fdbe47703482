/*
 * Checks the end-to-end encryption layer from the primitives up. The first tests compare key
 * agreement, key derivation, AES-GCM sealing and fingerprints with published vectors or with
 * digests computed here directly through OpenSSL. The later ones pass texts and pictures between
 * keyrings: one side seals for a person, the other opens as if from a person, and time, ids, key
 * or data are varied to see what is refused. Opening changes the reader's keyring, which remembers
 * nonces and the newest time for a sender's key, so the order of calls within a test matters and
 * tests build fresh keyrings.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/captured_log.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/crypto.hpp"
#include "stream/e2e/keyring.hpp"
#include "stream/e2e/labels.hpp"

namespace {

using namespace ks_stream::e2e;
using ks_stream::base64_decode;
using ks_stream::base64_encode;
using ks_stream::chat::Person;
using Bytes = std::vector<std::uint8_t>;

// Pairs up hex digits of either case and skips every other character, so vectors can keep their
// spacing. The pending high digit survives a skipped character: "C 8" still gives 12 * 16 + 8 =
// 200. A last digit without a partner is dropped silently.
Bytes e2e_hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Only a view of the caller's characters, with no copy, so the string must outlive the span.
// Callers here pass named strings.
std::span<const std::uint8_t> e2e_bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(E2eCrypto, AgreesTheRfc5903Secret) {
    // RFC 5903 section 8.1: the initiator's private key i and the
    // responder's public point gr give the shared X coordinate gir.
    const auto i = KeyPair::from_private_key(
        e2e_hex("C88F01F5 10D9AC3F 70A292DA A2316DE5 44E9AAB8 AFE84049 C62A9C57 862D1433"));
    ASSERT_TRUE(i) << i.error();
    // An uncompressed point: the byte 04, then 32 bytes of X and 32 of Y, 65 in all.
    EXPECT_EQ(Bytes(i->public_key().begin(), i->public_key().end()),
              e2e_hex("04 DAD0B653 94221CF9 B051E1FE CA5787D0 98DFE637 FC90B9EF 945D0C37 72581180"
                      "5271A046 1CDB8252 D61F1C45 6FA3E59A B1F45B33 ACCF5F58 389E0577 B8990BB3"));
    const Bytes gr = e2e_hex(
        "04 D12DFB52 89C8D4F8 1208B702 70398C34 2296970A 0BCCB74C 736FC755 4494BF63"
        "56FBF3CA 366CC23E 8157854C 13C58D6A AC23F046 ADA30F83 53E74F33 039872AB");
    const auto z = i->shared_secret(gr);
    ASSERT_TRUE(z) << z.error();
    EXPECT_EQ(Bytes(z->begin(), z->end()),
              e2e_hex("D6840F6B 42F6EDAF D13116E0 E1256520 2FEF8E9E CE7DCE03 812464D0 4B9442DE"));
    // The responder reaches the same secret from the other side.
    const auto r = KeyPair::from_private_key(
        e2e_hex("C6EF9C5D 78AE012A 011164AC B397CE20 88685D8F 06BF9BE0 B283AB46 476BEE53"));
    ASSERT_TRUE(r);
    EXPECT_EQ(Bytes(r->public_key().begin(), r->public_key().end()), gr);
    // Compares the whole results, and z is already known to hold a value, so this also proves that
    // the responder's call succeeded.
    EXPECT_EQ(r->shared_secret(i->public_key()), z);
    // agree() is a separate call from shared_secret(), so its symmetry between the two sides is
    // checked on its own.
    EXPECT_EQ(r->agree(i->public_key()), i->agree(gr));
}

TEST(E2eCrypto, RefusesKeysThatAreNotP256Points) {
    const auto pair = KeyPair::generate();
    ASSERT_TRUE(pair);
    Bytes good(pair->public_key().begin(), pair->public_key().end());
    Bytes wrong_first = good;
    // 0x02 starts a compressed point in the standard encoding. The length stays 65, so only the
    // first byte can be the reason for the refusal.
    wrong_first[0] = 0x02;
    Bytes off_curve = good;
    // Byte 64 is the last byte of Y. With X unchanged the new Y no longer fits the curve, while
    // length and first byte still look right.
    off_curve[64] ^= 1;
    EXPECT_EQ(pair->agree(Bytes(good.begin(), good.end() - 1)).error(), "not a P-256 public key");
    EXPECT_EQ(pair->agree(wrong_first).error(), "not a P-256 public key");
    // This key passes the check of its form and fails only when it is imported, hence the other
    // message. The test compares just the start because an error code follows.
    const auto refused = pair->agree(off_curve);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("importing a key failed (0x")) << refused.error();
}

TEST(E2eCrypto, DerivesTheRfc5869Case3Key) {
    // Test case 3: SHA-256, 22 bytes of 0x0b, no salt, no info.
    const Bytes ikm(22, 0x0b);
    // 42 bytes are more than one SHA-256 output, so the expansion needs a second round: 32 bytes
    // from the first and 10 from the second.
    const auto okm = hkdf_sha256(ikm, {}, {}, 42);
    EXPECT_EQ(okm, e2e_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                           "9d201395faa4b61a96c8"));
    // An absent salt is 32 zero bytes, as the message key takes it.
    EXPECT_EQ(hkdf_sha256(ikm, Bytes(32, 0), {}, 42), okm);
}

TEST(E2eCrypto, SealsWithAesGcmAndRefusesAnyChange) {
    const Bytes key(32, 1), nonce(12, 2), aad = {'a', '>', 'b'};
    const std::string plain = "private words";
    // The last argument chooses the direction: a null tag seals and returns a new tag, a pointer
    // to a tag opens and checks against it.
    const auto sealed = aes_gcm(key, nonce, aad, e2e_bytes_of(plain), nullptr);
    ASSERT_TRUE(sealed && sealed->tag);
    EXPECT_EQ(sealed->bytes.size(), plain.size());
    const auto opened = aes_gcm(key, nonce, aad, sealed->bytes, &*sealed->tag);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->bytes.begin(), opened->bytes.end()), plain);
    // Works on a copy, because the checks further down still need the true tag.
    Tag bad_tag = *sealed->tag;
    bad_tag[0] ^= 1;
    const auto wrong = aes_gcm(key, nonce, aad, sealed->bytes, &bad_tag);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("decrypting failed (0x")) << wrong.error();
    // From here one input at a time differs: the associated data with its ends swapped, then the
    // nonce, then the key. The tag covers them all, so each change alone must make opening fail.
    EXPECT_FALSE(aes_gcm(key, nonce, Bytes{'b', '>', 'a'}, sealed->bytes, &*sealed->tag));
    EXPECT_FALSE(aes_gcm(key, Bytes(12, 3), aad, sealed->bytes, &*sealed->tag));
    EXPECT_FALSE(aes_gcm(Bytes(32, 9), nonce, aad, sealed->bytes, &*sealed->tag));
}

// Computes the digest without the code under test, so the expected fingerprints don't depend on
// it. The buffer gets its 32 bytes first because EVP_Digest writes through the pointer and doesn't
// grow the vector.
Bytes sha256_of(std::string_view s) {
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(s.data(), s.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

// Shows the first 8 bytes as hex with a space before bytes 2, 4 and 6: 16 digits and 3 spaces, 19
// characters. The digest must hold at least 8 bytes.
std::string display(const Bytes& digest) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0) out += ' ';
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

TEST(E2eCrypto, FingerprintsAreFourGroupsAndThePairIsSymmetric) {
    const Bytes a = {1, 2, 3};
    // Equal to a but for one more byte, a zero. This tests the order of strings where one is the
    // start of the other, and that the extra zero changes the fingerprint.
    const Bytes b = {1, 2, 3, 0};
    const std::string fp = key_fingerprint(a);
    ASSERT_EQ(fp.size(), 19u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef "), std::string::npos);
    EXPECT_EQ(fp[4], ' ');
    EXPECT_EQ(fp[9], ' ');
    EXPECT_EQ(fp[14], ' ');
    EXPECT_NE(key_fingerprint(b), fp);
    EXPECT_EQ(pair_fingerprint(a, b), pair_fingerprint(b, a));
    EXPECT_EQ(pair_fingerprint(a, b).size(), 19u);
    // The definitions: SHA-256 over the label and the key; over the smaller
    // string then the larger (a shorter one with an equal start is smaller).
    EXPECT_EQ(fp, display(sha256_of(std::string(FINGERPRINT_LABEL) + "\x01\x02\x03")));
    // The length 7 is given because the data ends in a zero byte, which a plain C string would
    // lose. a is the smaller string, so its 3 bytes come before the 4 of b even though b is passed
    // first.
    EXPECT_EQ(pair_fingerprint(b, a),
              display(sha256_of(std::string("\x01\x02\x03\x01\x02\x03\x00", 7))));
    EXPECT_EQ(FINGERPRINT_LABEL.size(), 16u);
    EXPECT_EQ(KEY_LABEL.size(), 17u);
}

// ---- the keyring ----

struct Two {
    Keyring alice{KeyPair::generate().value(), 5};
    Keyring bob{KeyPair::generate().value(), 9};
    Person alice_person() const { return {5, "alice", 0, alice.public_key_text(), false, false}; }
    Person bob_person() const { return {9, "bob", 0, bob.public_key_text(), false, false}; }
};

// A fixed time in milliseconds, handed in as both the sealing and the reading time, so results
// don't depend on the real clock.
constexpr std::uint64_t NOW = 1'700'000'000'000ull;

TEST(E2eKeyring, SealsAndOpensTextsBetweenTwoPeople) {
    Two t;
    // 65 key bytes are 21 full groups of 3 and 2 bytes over, so Base64 takes 22 * 4 = 88
    // characters, the last one padding.
    EXPECT_EQ(t.alice.public_key_text().size(), 88u);
    const auto sealed = seal_private(t.alice, t.bob_person(), "  hi\tBob \x01 ", NOW);
    ASSERT_TRUE(sealed);
    // The 12 bytes of the nonce give 16 Base64 characters without padding.
    EXPECT_EQ(sealed->iv.size(), 16u);
    EXPECT_TRUE(ks_stream::chat::is_sealed(sealed->iv, sealed->data));
    const auto opened = open_private(t.bob, t.alice_person(), sealed->iv, sealed->data, NOW + 5);
    // The text comes out tidied: outer spaces and the control character are gone and the tab is a
    // space. The time is the one sealed in, NOW, not the reader's NOW + 5.
    EXPECT_EQ(opened, (OpenedText{"hi Bob", NOW}));
    // Both see the same pair fingerprint.
    EXPECT_EQ(t.alice.pair_fingerprint(t.bob_person()), t.bob.pair_fingerprint(t.alice_person()));
    EXPECT_EQ(t.alice.pair_fingerprint(t.bob_person()).size(), 19u);
}

TEST(E2eKeyring, RefusesSwappedEndsAndATextOpenedAsAPicture) {
    Two t;
    Keyring carol{KeyPair::generate().value(), 11};
    const auto sealed = seal_private(t.alice, t.bob_person(), "for bob", NOW);
    ASSERT_TRUE(sealed);
    // Opened by Bob as if it came from someone else with Alice's key, or by
    // Alice as though Bob had sent it to her: the ids in the associated data differ.
    Person impostor = t.alice_person();
    impostor.id = 11;
    // The impostor carries Alice's own key, so this attempt falls under the same replay guard as
    // her real messages. A failed opening must not record the nonce, or the genuine opening at the
    // end would be dropped as a repeat.
    EXPECT_FALSE(open_private(t.bob, impostor, sealed->iv, sealed->data, NOW));
    EXPECT_FALSE(open_private(t.alice, t.bob_person(), sealed->iv, sealed->data, NOW));
    // Relayed to Carol.
    EXPECT_FALSE(open_private(carol, t.alice_person(), sealed->iv, sealed->data, NOW));
    // As a picture.
    const auto bytes = base64_decode(sealed->data);
    // open_picture takes raw bytes where open_private takes Base64, so the data is decoded first.
    // Key, nonce and ids are right here; only the kind of content differs.
    EXPECT_FALSE(open_picture(t.bob, t.alice_person(), sealed->iv, *bytes));
    // And still opens for the right reader.
    EXPECT_TRUE(open_private(t.bob, t.alice_person(), sealed->iv, sealed->data, NOW));
}

TEST(E2eKeyring, RefusesBadIvsAndShortData) {
    Two t;
    const auto sealed = seal_private(t.alice, t.bob_person(), "x", NOW);
    ASSERT_TRUE(sealed);
    // 11 and 13 bytes are one off the nonce's 12 on either side.
    EXPECT_FALSE(
        open_private(t.bob, t.alice_person(), base64_encode(Bytes(11, 0)), sealed->data, NOW));
    EXPECT_FALSE(
        open_private(t.bob, t.alice_person(), base64_encode(Bytes(13, 0)), sealed->data, NOW));
    // 15 bytes can't even hold the 16-byte tag.
    EXPECT_FALSE(
        open_private(t.bob, t.alice_person(), sealed->iv, base64_encode(Bytes(15, 0)), NOW));
    EXPECT_FALSE(open_private(t.bob, t.alice_person(), sealed->iv, "not base64!", NOW));
    EXPECT_FALSE(open_picture(t.bob, t.alice_person(), sealed->iv, Bytes(15, 0)));
}

TEST(E2eKeyring, KeepsOpeningWithinADayAndDropsBeyond) {
    // Each offset is the reader's clock minus the sealing time. A day is 86'400'000 ms, and the
    // limit itself still opens in both directions, so a sender's clock may run ahead as well as
    // behind.
    const std::pair<std::int64_t, bool> cases[] = {
        {86'400'000, true}, {-86'400'000, true}, {86'400'001, false}, {-86'400'001, false}};
    for (const auto& [offset, opens] : cases) {
        Two t;
        const auto sealed = seal_private(t.alice, t.bob_person(), "x", NOW);
        ASSERT_TRUE(sealed);
        // Added as signed numbers because the offset can be negative.
        const std::uint64_t now =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(NOW) + offset);
        EXPECT_EQ(open_private(t.bob, t.alice_person(), sealed->iv, sealed->data, now).has_value(),
                  opens)
            << offset;
    }
}

TEST(E2eKeyring, DropsARepeatAndWhatIsTooMuchOlderThanTheNewest) {
    ks_test::CapturedLog log;
    Two t;
    const auto first = seal_private(t.alice, t.bob_person(), "one", NOW);
    ASSERT_TRUE(open_private(t.bob, t.alice_person(), first->iv, first->data, NOW));
    EXPECT_FALSE(open_private(t.bob, t.alice_person(), first->iv, first->data, NOW));
    // Exactly ten minutes before the newest accepted: taken; one ms more: dropped.
    const auto newest = seal_private(t.alice, t.bob_person(), "newest", NOW + 700'000);
    // The message is dated 700 seconds ahead of the reader's clock, which the one-day limit
    // allows. Accepting it moves the newest time for this sender to NOW + 700'000.
    ASSERT_TRUE(open_private(t.bob, t.alice_person(), newest->iv, newest->data, NOW));
    // 700'000 - 100'000 = 600'000 ms, exactly ten minutes. The reader's clock stays at NOW
    // throughout, so only the distance from the newest decides here.
    const auto edge = seal_private(t.alice, t.bob_person(), "edge", NOW + 100'000);
    EXPECT_TRUE(open_private(t.bob, t.alice_person(), edge->iv, edge->data, NOW));
    const auto late = seal_private(t.alice, t.bob_person(), "late", NOW + 99'999);
    EXPECT_FALSE(open_private(t.bob, t.alice_person(), late->iv, late->data, NOW));
}

TEST(E2eKeyring, ARepeatUnderARespelledKeyIsStillARepeat) {
    // A relay that passes a message on again under another spelling of its
    // sender's key in Base64 (padding left out or doubled, the last
    // character's unused bits set) gets nothing opened twice, and no key
    // change is reported for it.
    Two t;
    const auto sealed = seal_private(t.alice, t.bob_person(), "once", NOW);
    ASSERT_TRUE(sealed);
    const Person alice = t.alice_person();
    ASSERT_TRUE(open_private(t.bob, alice, sealed->iv, sealed->data, NOW));
    std::string unpadded = alice.key;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // 65 bytes: the last character holds 4 bits of the key and 2 unused.
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose_bits = unpadded;
    // The encoder leaves the 2 unused bits at zero, so the character's index is a multiple of 4
    // and setting both bits always gives another character: E, index 4, becomes H, index 7.
    loose_bits.back() = ALPHABET[ALPHABET.find(loose_bits.back()) | 3];
    for (const std::string& respelled : {unpadded, alice.key + "==", loose_bits}) {
        ASSERT_NE(respelled, alice.key);
        // Makes sure each spelling still decodes to the same key. Otherwise the refusal below
        // could come from a bad key and would prove nothing about repeats.
        ASSERT_EQ(base64_decode(respelled), base64_decode(alice.key)) << respelled;
        const Person same{alice.id, alice.nick, 0, respelled, false, false};
        EXPECT_FALSE(open_private(t.bob, same, sealed->iv, sealed->data, NOW)) << respelled;
    }
    EXPECT_TRUE(t.bob.take_key_changes().empty());
    // Looked up under another spelling than the one first used, the guard still holds the single
    // nonce: all spellings share one guard.
    EXPECT_EQ(t.bob.guard_of(unpadded).seen.size(), 1u);
}

TEST(E2eKeyring, RemembersTheLast256NoncesOfASenderKey) {
    Two t;
    const auto first = seal_private(t.alice, t.bob_person(), "first", NOW);
    ASSERT_TRUE(open_private(t.bob, t.alice_person(), first->iv, first->data, NOW));
    // With the first message this makes 256. They are dated 1 ms later, so the first stays well
    // inside the ten minutes and only the count of nonces can matter.
    for (int i = 0; i < 255; ++i) {
        const auto next = seal_private(t.alice, t.bob_person(), "m", NOW + 1);
        ASSERT_TRUE(open_private(t.bob, t.alice_person(), next->iv, next->data, NOW));
    }
    // 256 remembered: the first is still among them.
    EXPECT_FALSE(open_private(t.bob, t.alice_person(), first->iv, first->data, NOW));
    // The 257th nonce pushes out the oldest. That is still the first one, so the refused repeat
    // above must not have renewed its place.
    const auto one_more = seal_private(t.alice, t.bob_person(), "m", NOW + 1);
    ASSERT_TRUE(open_private(t.bob, t.alice_person(), one_more->iv, one_more->data, NOW));
    // Now it has left the guard, and its time is within ten minutes: it opens again.
    EXPECT_TRUE(open_private(t.bob, t.alice_person(), first->iv, first->data, NOW));
    // Opening the first again added its nonce once more and another had to leave, so the size
    // stays at the limit.
    EXPECT_EQ(t.bob.guard_of(t.alice_person().key).seen.size(), 256u);
}

TEST(E2eKeyring, CutsTextsTo500CharactersBothWays) {
    Two t;
    const auto sealed = seal_private(t.alice, t.bob_person(), std::string(600, 'x'), NOW);
    const auto opened = open_private(t.bob, t.alice_person(), sealed->iv, sealed->data, NOW);
    ASSERT_TRUE(opened);
    // seal_private accepts a text that is too long and shortens it instead of failing.
    EXPECT_EQ(opened->text.size(), 500u);
    // A peer that seals 600 characters itself: cut after opening.
    const auto key = t.alice.person_key(t.bob_person());
    const Nonce nonce = random_nonce();
    // Built by hand because seal_private would cut the text before sealing. The unknown field
    // "extra" must be ignored, and the control character after the 600 letters must not spoil the
    // result.
    const std::string plain = R"({"at":)" + std::to_string(NOW) + R"(,"extra":1,"text":")" +
                              std::string(600, 'y') + "\x7f\"}";
    // Sender's id, then reader's id: Alice is 5 and Bob is 9. Any other text here would make the
    // tag check fail on opening.
    const std::string aad = "5>9";
    auto raw = aes_gcm(*key, nonce, e2e_bytes_of(aad), e2e_bytes_of(plain), nullptr);
    // The sealed form is one run of bytes, the encrypted text followed by its 16-byte tag, so the
    // separate tag has to be appended before encoding.
    raw->bytes.insert(raw->bytes.end(), raw->tag->begin(), raw->tag->end());
    const auto cut =
        open_private(t.bob, t.alice_person(), base64_encode(nonce), base64_encode(raw->bytes), NOW);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text, std::string(500, 'y'));
}

TEST(E2eKeyring, SealsPicturesAndEmptyBytes) {
    Two t;
    const Bytes picture = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
    const auto sealed = seal_picture(t.alice, t.bob_person(), picture);
    ASSERT_TRUE(sealed);
    // Encryption keeps the length, and the tag adds 16 bytes.
    EXPECT_EQ(sealed->sealed.size(), picture.size() + 16);
    EXPECT_EQ(open_picture(t.bob, t.alice_person(), sealed->iv, sealed->sealed), picture);
    const auto empty = seal_picture(t.alice, t.bob_person(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sealed.size(), 16u);
    // An empty picture is a valid result with no bytes in it, distinct from a failed opening.
    EXPECT_EQ(open_picture(t.bob, t.alice_person(), empty->iv, empty->sealed), Bytes{});
}

TEST(E2eKeyring, GivesNoKeyForUnusableKeyTexts) {
    Two t;
    // One byte short of a key, though each byte is 4. The next one has the right length but starts
    // with 3 instead of 4, so the two fail for different reasons.
    Bytes wrong_size(64, 4);
    Bytes wrong_first(65, 3);
    const std::pair<std::string, bool> cases[] = {
        {"", false},  // no key: no pair fingerprint
        {"not base64!", false},
        {base64_encode(wrong_size), true},  // decodes: a pair fingerprint, but no key
        {base64_encode(wrong_first), true},
    };
    for (const auto& [key_text, has_pair_fingerprint] : cases) {
        const Person p{3, "p", 0, key_text, false, false};
        EXPECT_FALSE(seal_private(t.alice, p, "x", NOW)) << key_text;
        // A pair fingerprint only hashes the decoded bytes, so it exists even for bytes that are
        // no usable key. An empty string means there is none.
        EXPECT_EQ(!t.alice.pair_fingerprint(p).empty(), has_pair_fingerprint) << key_text;
    }
    // Without a key pair nothing is sealed and the own key text is empty.
    Keyring none(std::nullopt, 1);
    EXPECT_EQ(none.public_key_text(), "");
    EXPECT_FALSE(seal_private(none, t.bob_person(), "x", NOW));
    EXPECT_EQ(none.pair_fingerprint(t.bob_person()), "");
}

TEST(E2eKeyring, ReportsAKeyThatChangesUnderTheSamePersonId) {
    Two t;
    // Has Bob's id with a different key, as if someone had taken his place.
    Keyring mallory{KeyPair::generate().value(), 9};
    const auto first_sealed = seal_private(t.alice, t.bob_person(), "x", NOW);
    ASSERT_TRUE(first_sealed);
    // The first key seen for an id is remembered and doesn't count as a change.
    EXPECT_TRUE(t.alice.take_key_changes().empty());
    // The same person id now carries another key.
    const Person swapped{9, "bob", 0, mallory.public_key_text(), false, false};
    // Sealing goes on under the new key: a change is reported, not blocked.
    const auto second = seal_private(t.alice, swapped, "y", NOW);
    ASSERT_TRUE(second);
    // Taking the changes also empties the list, which the later check for no further report relies
    // on.
    const auto changes = t.alice.take_key_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].person_id, 9u);
    EXPECT_EQ(changes[0].first_fingerprint,
              ks_stream::e2e::key_fingerprint(*base64_decode(t.bob_person().key)));
    EXPECT_EQ(changes[0].new_fingerprint, mallory.own_fingerprint());
    // Reported once, also when the key goes back and forth; the new key opens
    // nothing sealed for the old one.
    ASSERT_TRUE(seal_private(t.alice, t.bob_person(), "z", NOW));
    ASSERT_TRUE(seal_private(t.alice, swapped, "z", NOW));
    EXPECT_TRUE(t.alice.take_key_changes().empty());
    // The ids agree, since both readers have id 9, so it is the key alone that stops this.
    EXPECT_FALSE(
        open_private(mallory, t.alice_person(), first_sealed->iv, first_sealed->data, NOW));
    // A new key starts a new replay guard.
    const auto from_mallory = seal_private(mallory, t.alice_person(), "hi", NOW);
    EXPECT_TRUE(open_private(t.alice, swapped, from_mallory->iv, from_mallory->data, NOW));
    EXPECT_EQ(t.alice.guard_of(swapped.key).seen.size(), 1u);
    // Alice has sealed for Bob several times but opened nothing from him. Sealing leaves no nonce
    // in the guard.
    EXPECT_EQ(t.alice.guard_of(t.bob_person().key).seen.size(), 0u);
}

// The vector the web listen page's tests share (tests/data/listen_page/),
// sealed by an implementation of neither side: the host opens what the
// page sealed, the page what the host sealed, and both show the same
// fingerprints.
TEST(E2eKeyring, OpensWhatTheWebPageSealsAsTheVectorHasIt) {
    const auto v = nlohmann::json::parse(
        ks_test::read_file(ks_test::source_dir() / "data" / "listen_page" / "sealed.json"));
    const auto pair_of = [&](const char* scalar) {
        const Bytes bytes = e2e_hex(v[scalar].get<std::string>());
        return KeyPair::from_private_key(bytes).value();
    };
    Keyring host(pair_of("host_scalar"), 0);
    Keyring page(pair_of("page_scalar"), 5);
    // Stops early if the private keys don't yield the stored public keys, since nothing after this
    // could then open.
    ASSERT_EQ(host.public_key_text(), v["host_public"]);
    ASSERT_EQ(page.public_key_text(), v["page_public"]);
    const Person page_person{5, "Web Ann", 0, v["page_public"], true, false};
    const Person host_person{0, "Night Owl", 0, v["host_public"], false, false};

    const auto& up = v["page_to_host"];
    // Read 10 ms after sealing, yet the result must carry the sealing time from the vector.
    const auto opened = open_private(host, page_person, up["iv"].get<std::string>(),
                                     up["data"].get<std::string>(), up["at"].get<std::uint64_t>() + 10);
    EXPECT_EQ(opened, (OpenedText{up["text"], up["at"]}));
    const auto& down = v["host_to_page"];
    EXPECT_EQ(open_private(page, host_person, down["iv"].get<std::string>(), down["data"].get<std::string>(),
                           down["at"].get<std::uint64_t>()),
              (OpenedText{down["text"], down["at"]}));
    const auto& picture = v["picture_to_page"];
    // The vector keeps the picture as Base64 text, while open_picture wants the raw bytes.
    const auto sealed = base64_decode(picture["data"].get<std::string>());
    ASSERT_TRUE(sealed);
    const auto shown = open_picture(page, host_person, picture["iv"].get<std::string>(), *sealed);
    ASSERT_TRUE(shown);
    // The first four bytes of every PNG file, enough to show that the picture came out readable.
    EXPECT_EQ(std::string(shown->begin(), shown->begin() + 4), "\x89PNG");

    EXPECT_EQ(host.own_fingerprint(), v["host_fingerprint"]);
    EXPECT_EQ(page.own_fingerprint(), v["page_fingerprint"]);
    // Each side combines its own key with the other's, and both must arrive at the one stored
    // value.
    EXPECT_EQ(host.pair_fingerprint(page_person), v["pair_fingerprint"]);
    EXPECT_EQ(page.pair_fingerprint(host_person), v["pair_fingerprint"]);
}

}  // namespace
