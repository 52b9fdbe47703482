/*
 * Checks the STUN and TURN message code against fixed bytes, in both directions. For reading,
 * hex() makes the bytes, wire::parse splits them into attributes, and the read_ functions decode
 * single values. For writing, start_message comes first, then the attributes, and last
 * finish_message or push_integrity, which bring the header's length up to date. A parsed message
 * borrows the bytes it was made from, so every buffer here has to outlive what was parsed from it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "stream/turn/wire.hpp"

namespace {

namespace wire = ks_stream::turn::wire;
using ks_stream::net::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

// Reads digits in pairs and skips every other character, so spaces may stand anywhere, even inside
// a pair. `high` keeps the first digit until the second comes, with -1 for none: "96" gives 9 * 16
// + 6 = 150. Capital letters are skipped as well, and an odd last digit is dropped, so the texts
// must be lower case and complete.
Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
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

// A view, not a copy: the text has to outlive the span, as the string literals here do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// RFC 5769: the sample request (short-term credentials), and the IPv4 and
// IPv6 responses.
const Bytes REQUEST =
    hex("00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
        "80220010 5354554e 20746573 7420636c 69656e74"
        "00240004 6e0001ff"
        "80290008 932ff9b1 51263b36"
        "00060009 6576746a 3a683676 59202020"
        "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
        "80280004 e57a3bcf");
// The header's length, 0x3c = 60, counts everything after the 20-byte header: 16 for the software
// text with its padding byte, 12 for the address, 24 for the integrity and 8 for the fingerprint.
const Bytes RESPONSE_V4 =
    hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200008 0001a147 e112a643"
        "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
        "80280004 c07d4c96");
// The IPv6 address takes 12 bytes more than the IPv4 one, which makes the length 72 (0x48).
const Bytes RESPONSE_V6 =
    hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
        "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
        "80280004 c8fb0b4c");
// With short-term credentials the password's own bytes are the key; no hash is made of them as in
// long_term_key.
constexpr std::string_view SHORT_TERM_PASSWORD = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(StunWire, ChecksTheRfc5769IntegrityAndFingerprints) {
    for (const Bytes* message : {&REQUEST, &RESPONSE_V4, &RESPONSE_V6}) {
        EXPECT_TRUE(wire::check_integrity(*message, bytes_of(SHORT_TERM_PASSWORD)));
        EXPECT_TRUE(wire::check_fingerprint(*message));
        // Only the last letter of the password differs.
        EXPECT_FALSE(wire::check_integrity(*message, bytes_of("VOkJxbRl1RmTxUk/WvJxBu")));
        // One bit changed before the integrity attribute breaks both.
        Bytes changed = *message;
        // Byte 30 lies in the text of the first attribute in all three messages (its value starts
        // at 24). No type or length changes, so the checks fail on the contents and not on the
        // structure.
        changed[30] ^= 1;
        EXPECT_FALSE(wire::check_integrity(changed, bytes_of(SHORT_TERM_PASSWORD)));
        EXPECT_FALSE(wire::check_fingerprint(changed));
    }
}

TEST(StunWire, ReadsTheRfc5769MappedAddresses) {
    const auto v4 = wire::parse(RESPONSE_V4);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->type, wire::BINDING_SUCCESS);
    const auto* a4 = v4->find(wire::XOR_MAPPED_ADDRESS);
    ASSERT_NE(a4, nullptr);
    // The mask is the magic cookie followed by the transaction ID. IPv4 needs only the cookie: the
    // port is 0xa147 ^ 0x2112 = 0x8055 = 32853, and the address 0xe112a643 ^ 0x2112a442 =
    // 0xc0000201, which is 192.0.2.1.
    const auto mask4 = wire::xor_mask(v4->transaction_id);
    EXPECT_EQ(wire::read_address(a4->value, &mask4), SocketAddress::v4(192, 0, 2, 1, 32853));

    const auto v6 = wire::parse(RESPONSE_V6);
    ASSERT_TRUE(v6);
    const auto* a6 = v6->find(wire::XOR_MAPPED_ADDRESS);
    ASSERT_NE(a6, nullptr);
    // An IPv6 address uses all 16 bytes of the mask, so this fails if the transaction ID is left
    // out or is another message's.
    const auto mask6 = wire::xor_mask(v6->transaction_id);
    const auto address = wire::read_address(a6->value, &mask6);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->text(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");

    // Written back, the same bytes.
    EXPECT_EQ(wire::write_xor_address(*address, v6->transaction_id),
              Bytes(a6->value.begin(), a6->value.end()));
    EXPECT_EQ(wire::write_xor_address(SocketAddress::v4(192, 0, 2, 1, 32853), v4->transaction_id),
              hex("0001a147 e112a643"));
}

TEST(StunWire, ReadsTheSeparateExampleAddressBytes) {
    // 192.0.2.1 port 32853, XOR-ed with the cookie alone.
    const Bytes value = hex("0001a147 e112a643");
    // Any transaction ID would do here, because an IPv4 address never reaches that part of the
    // mask.
    const auto mask = wire::xor_mask({});
    EXPECT_EQ(wire::read_address(value, &mask), SocketAddress::v4(192, 0, 2, 1, 32853));
    // Without a mask, a plain MAPPED-ADDRESS.
    EXPECT_EQ(wire::read_address(hex("0001 0d96 c0000201"), nullptr),
              SocketAddress::v4(192, 0, 2, 1, 3478));
    // Too short for its family, a short value, another family.
    EXPECT_FALSE(wire::read_address(hex("0001a147 e112a6"), &mask));
    // Family 2 is IPv6 and needs 16 address bytes; only four are there.
    EXPECT_FALSE(wire::read_address(hex("0002a147 e112a643"), &mask));
    EXPECT_FALSE(wire::read_address(hex("0001a1"), &mask));
    EXPECT_FALSE(wire::read_address(hex("0003a147 e112a643"), &mask));
}

TEST(StunWire, BuildsTheExampleRequests) {
    const wire::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes binding = wire::start_message(wire::BINDING_REQUEST, id);
    // There are no attributes, so the length stays 0 and the message is the bare 20-byte header.
    wire::finish_message(binding);
    EXPECT_EQ(binding, hex("0001 0000 2112a442 0102030405060708090a0b0c"));

    Bytes allocate = wire::start_message(wire::ALLOCATE, id);
    wire::push_attribute(allocate, wire::REQUESTED_TRANSPORT, hex("11000000"));
    wire::push_u32_attribute(allocate, wire::LIFETIME, 600);
    // Writes the length: two attributes of 4 + 4 bytes make 16 (0x0010), and with the header 36
    // bytes in all.
    wire::finish_message(allocate);
    EXPECT_EQ(allocate, hex("0003 0010 2112a442 0102030405060708090a0b0c"
                            "0019 0004 11000000 000d 0004 00000258"));
    EXPECT_EQ(allocate.size(), 36u);

    // With credentials: USERNAME, REALM, NONCE, then MESSAGE-INTEGRITY that checks.
    const Bytes realm = {'r'};
    const auto key = wire::long_term_key("u", realm, "p");
    // A finished message can still grow. What the integrity is to cover has to be pushed before
    // push_integrity, which signs the bytes in front of it and sets the length itself, so no
    // finish_message follows.
    wire::push_attribute(allocate, wire::USERNAME, std::string_view("u"));
    wire::push_attribute(allocate, wire::REALM, realm);
    wire::push_attribute(allocate, wire::NONCE, std::string_view("nonce"));
    wire::push_integrity(allocate, key);
    const auto parsed = wire::parse(allocate);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->attributes.back().type, wire::MESSAGE_INTEGRITY);
    // Values are padded to four bytes: "u" and "r" take 4 + 1 + 3 = 8 each, "nonce" 4 + 5 + 3 =
    // 12, and the 20-byte integrity 24.
    EXPECT_EQ(allocate.size(), 36u + 8 + 8 + 12 + 24);
    EXPECT_TRUE(wire::check_integrity(allocate, key));
}

TEST(StunWire, LongTermKeyIsTheMd5OfTheJoinedCredentials) {
    // MD5("user:realm:pass").
    const Bytes realm = {'r', 'e', 'a', 'l', 'm'};
    const auto key = wire::long_term_key("user", realm, "pass");
    EXPECT_EQ(Bytes(key.begin(), key.end()), hex("8493fbc53ba582fb4c044c456bdc40eb"));
}

TEST(StunWire, RefusesMalformedHeadersAndLengths) {
    const Bytes good = hex("0101 0008 2112a442 000000000000000000000000 0020 0004 00010000");
    // The good message has to parse first, or the refusals below would prove nothing.
    ASSERT_TRUE(wire::parse(good));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each case breaks one rule: a whole 20-byte header, the two top bits zero, the cookie, a
    // length that is a multiple of four, and lengths that stay inside what holds them. In "value
    // past the length" the attribute claims 5 bytes where the declared body has 4 left.
    const Case cases[] = {
        {"19 bytes", Bytes(good.begin(), good.begin() + 19)},
        {"first byte 0x40", hex("4101 0000 2112a442 000000000000000000000000")},
        {"wrong cookie", hex("0101 0000 2112a443 000000000000000000000000")},
        {"length 6", hex("0101 0006 2112a442 000000000000000000000000 0000000000000000")},
        {"length past the datagram",
         hex("0101 000c 2112a442 000000000000000000000000 0020 0004 00010000")},
        {"value past the length",
         hex("0101 0008 2112a442 000000000000000000000000 0020 0005 00010000")},
        {"value past the datagram", hex("0101 0004 2112a442 000000000000000000000000 0020 ffff")},
    };
    for (const auto& c : cases) EXPECT_FALSE(wire::parse(c.bytes)) << c.what;
    // Bytes after the declared length are ignored.
    Bytes longer = good;
    // The header still says 8, so the three new bytes aren't read as the start of another
    // attribute.
    longer.insert(longer.end(), {1, 2, 3});
    const auto parsed = wire::parse(longer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->attributes.size(), 1u);
}

TEST(StunWire, ListsUnknownAttributesAndSkipsPadding) {
    const Bytes message =
        hex("0113 0020 2112a442 000000000000000000000000"
            "0014 0005 7265616c6d 000000"  // REALM "realm", three padding bytes
            "7777 0000"                    // unknown, empty
            "0015 0003 6e6f6e 00"          // NONCE "non"
            "0009 0004 00000426");         // ERROR-CODE 438, no reason
    const auto parsed = wire::parse(message);
    ASSERT_TRUE(parsed);
    // The unknown type is kept in the list like the others, and its empty value doesn't stop the
    // parser from reaching what follows.
    ASSERT_EQ(parsed->attributes.size(), 4u);
    EXPECT_EQ(parsed->attributes[0].offset, 20u);
    EXPECT_EQ(parsed->attributes[1].offset, 32u);  // 12 bytes after the first
    EXPECT_EQ(parsed->attributes[1].type, 0x7777);
    ASSERT_NE(parsed->find(wire::NONCE), nullptr);
    EXPECT_EQ(std::string(parsed->find(wire::NONCE)->value.begin(),
                          parsed->find(wire::NONCE)->value.end()),
              "non");
    // The code is the class times 100 plus the number: 4 * 100 + 0x26 (38) = 438.
    EXPECT_EQ(wire::read_error_code(*parsed).code, 438u);
    // Type 0x0113 has both class bits set, 0x0100 and 0x0010, which marks an error response.
    EXPECT_EQ(parsed->message_class(), wire::CLASS_ERROR);
}

TEST(StunWire, ReadsErrorCodesAndLifetimes) {
    // The parsed messages borrow their bytes: keep them for the whole test.
    std::deque<Bytes> kept;
    // Puts one ready-made attribute behind an error header. The bytes go in as they are, so a test
    // can give a value an odd length, but it has to add the padding itself: the result of parse is
    // used unchecked. Parsing comes last, since the insert may move the bytes. Later calls leave
    // the earlier elements of the deque in place.
    auto message_with = [&kept](Bytes attribute) {
        Bytes& m = kept.emplace_back(wire::start_message(0x0113, {}));
        m.insert(m.end(), attribute.begin(), attribute.end());
        wire::finish_message(m);
        return *wire::parse(m);
    };
    // The length 0x0f counts the four bytes of the code and the 11 letters of the reason, not the
    // padding byte.
    const auto stale = message_with(hex("0009 000f 00000426 5374616c65204e6f6e6365 00"));
    EXPECT_EQ(wire::read_error_code(stale).code, 438u);
    EXPECT_EQ(wire::read_error_code(stale).reason, "Stale Nonce");
    // The class comes from the low three bits only.
    EXPECT_EQ(wire::read_error_code(message_with(hex("0009 0004 0000fc01"))).code, 401u);
    // Three bytes, or none at all: code 0.
    EXPECT_EQ(wire::read_error_code(message_with(hex("0009 0003 000004 00"))).code, 0u);
    EXPECT_EQ(wire::read_error_code(message_with(hex("7777 0000"))).code, 0u);
    // Invalid UTF-8 in the reason is replaced.
    EXPECT_EQ(wire::read_error_code(message_with(hex("0009 0005 00000426 ff 000000"))).reason,
              "\xEF\xBF\xBD");

    EXPECT_EQ(wire::read_lifetime(message_with(hex("000d 0004 00000e10"))), 3600u);
    // A lifetime that isn't four bytes long counts as missing, and a missing one is read as 600
    // seconds.
    EXPECT_EQ(wire::read_lifetime(message_with(hex("000d 0002 0e10 0000"))), 600u);
    EXPECT_EQ(wire::read_lifetime(message_with(hex("7777 0000"))), 600u);
}

TEST(StunWire, ChecksOnlyTheFirstIntegrityAndIgnoresWhatFollows) {
    const wire::TransactionId id{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const Bytes key(16, 0x5a);
    Bytes m = wire::start_message(0x0103, id);
    wire::push_u32_attribute(m, wire::LIFETIME, 600);
    wire::push_integrity(m, key);
    ASSERT_TRUE(wire::check_integrity(m, key));
    // A second, wrong MESSAGE-INTEGRITY and a FINGERPRINT after it.
    Bytes after = m;
    // Placed after the first integrity, these two are outside what it covers.
    wire::push_attribute(after, wire::MESSAGE_INTEGRITY, Bytes(20, 0));
    wire::push_attribute(after, wire::FINGERPRINT, Bytes(4, 0));
    // The header's length grows from 32 to 64, though the first integrity was made with 32.
    // check_integrity therefore has to reckon with the length as it was when the message ended at
    // that attribute.
    wire::finish_message(after);
    EXPECT_TRUE(wire::check_integrity(after, key));
    // An integrity value of another length, or none at all, fails.
    Bytes short_mi = wire::start_message(0x0103, id);
    // One byte short of the 20 that an HMAC-SHA1 takes.
    wire::push_attribute(short_mi, wire::MESSAGE_INTEGRITY, Bytes(19, 0));
    wire::finish_message(short_mi);
    EXPECT_FALSE(wire::check_integrity(short_mi, key));
    Bytes none = wire::start_message(0x0103, id);
    wire::finish_message(none);
    // A message without integrity is a failed check, not one with nothing to check.
    EXPECT_FALSE(wire::check_integrity(none, key));
}

}  // namespace
