#pragma once
// STUN and TURN messages over UDP (RFC 5389, RFC 5766): the subset the
// public-address discovery and the TURN client write and read. One message is
// one datagram. The reader is strict about the header and about every length
// it is given (nothing is read past the declared length, and the declared
// length never past the datagram) and lenient about what it doesn't know:
// unknown attributes are listed and skipped.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/net/address.hpp"

namespace ks_stream::turn::wire {

inline constexpr std::uint32_t MAGIC_COOKIE = 0x2112A442;
inline constexpr std::size_t HEADER_BYTES = 20;

// Message types.
inline constexpr std::uint16_t BINDING_REQUEST = 0x0001;
inline constexpr std::uint16_t BINDING_SUCCESS = 0x0101;
inline constexpr std::uint16_t BINDING_ERROR = 0x0111;
inline constexpr std::uint16_t BINDING_INDICATION = 0x0011;
inline constexpr std::uint16_t ALLOCATE = 0x0003;
inline constexpr std::uint16_t REFRESH = 0x0004;
inline constexpr std::uint16_t CREATE_PERMISSION = 0x0008;
inline constexpr std::uint16_t SEND_INDICATION = 0x0016;
inline constexpr std::uint16_t DATA_INDICATION = 0x0017;
// The class bits of a type, and the classes.
inline constexpr std::uint16_t CLASS_MASK = 0x0110;
inline constexpr std::uint16_t CLASS_REQUEST = 0x0000;
inline constexpr std::uint16_t CLASS_INDICATION = 0x0010;
inline constexpr std::uint16_t CLASS_SUCCESS = 0x0100;
inline constexpr std::uint16_t CLASS_ERROR = 0x0110;

// Attribute types.
inline constexpr std::uint16_t MAPPED_ADDRESS = 0x0001;
inline constexpr std::uint16_t USERNAME = 0x0006;
inline constexpr std::uint16_t MESSAGE_INTEGRITY = 0x0008;
inline constexpr std::uint16_t ERROR_CODE = 0x0009;
inline constexpr std::uint16_t LIFETIME = 0x000D;
inline constexpr std::uint16_t XOR_PEER_ADDRESS = 0x0012;
inline constexpr std::uint16_t DATA = 0x0013;
inline constexpr std::uint16_t REALM = 0x0014;
inline constexpr std::uint16_t NONCE = 0x0015;
inline constexpr std::uint16_t XOR_RELAYED_ADDRESS = 0x0016;
inline constexpr std::uint16_t REQUESTED_TRANSPORT = 0x0019;
inline constexpr std::uint16_t XOR_MAPPED_ADDRESS = 0x0020;
inline constexpr std::uint16_t FINGERPRINT = 0x8028;
// ICE (RFC 8445).
inline constexpr std::uint16_t PRIORITY = 0x0024;
inline constexpr std::uint16_t USE_CANDIDATE = 0x0025;
inline constexpr std::uint16_t ICE_CONTROLLED = 0x8029;
inline constexpr std::uint16_t ICE_CONTROLLING = 0x802A;

using TransactionId = std::array<std::uint8_t, 12>;
using Bytes = std::vector<std::uint8_t>;

struct StunAttribute {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> value;  // borrowed from the datagram, without padding
    std::size_t offset = 0;               // of the attribute's header in the message
};

struct StunMessage {
    std::uint16_t type = 0;
    TransactionId transaction_id{};
    std::vector<StunAttribute> attributes;

    // The first attribute of that type, or null.
    const StunAttribute* find(std::uint16_t attribute_type) const;
    std::uint16_t message_class() const { return type & CLASS_MASK; }
};

// The message in a datagram, or none: shorter than 20 bytes, a first byte
// above 63, a wrong cookie, a length that isn't a multiple of 4 or runs past
// the datagram, or an attribute whose value runs past the declared length.
// Bytes after the declared length are ignored.
std::optional<StunMessage> parse(std::span<const std::uint8_t> datagram);

// HMAC-SHA1 and MD5; on a failure of the crypto library a warning and all
// zero bytes (an integrity check then fails).
std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> bytes);

// The long-term credential key: MD5 of "username:realm:password", the bytes
// as given and received.
std::array<std::uint8_t, 16> long_term_key(std::string_view username,
                                           std::span<const std::uint8_t> realm,
                                           std::string_view password);

// True when the datagram parses, its first MESSAGE-INTEGRITY has a 20-byte
// value and that value is the HMAC-SHA1 with `key` of the bytes before it
// (the length field taken as ending just after it). Anything after it, a
// FINGERPRINT say, is outside the check.
bool check_integrity(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key);

// The FINGERPRINT value of the bytes before it: CRC-32 XOR 0x5354554E.
std::uint32_t fingerprint(std::span<const std::uint8_t> bytes);
// True when the message's last attribute is a FINGERPRINT that matches.
bool check_fingerprint(std::span<const std::uint8_t> datagram);

// The 16-byte mask of the XOR addresses: the cookie, then the transaction id.
std::array<std::uint8_t, 16> xor_mask(const TransactionId& id);

// An address attribute's value: family 1 needs 8 bytes, family 2 needs 20;
// anything shorter, under 4 bytes or of another family gives none. With a
// mask the port and the address are XOR-ed with it.
std::optional<net::SocketAddress> read_address(std::span<const std::uint8_t> value,
                                               const std::array<std::uint8_t, 16>* mask);
// The XOR-ed address value (8 or 20 bytes).
Bytes write_xor_address(const net::SocketAddress& address, const TransactionId& id);

// Appends type, length, value and zero padding to a multiple of 4.
void push_attribute(Bytes& message, std::uint16_t type, std::span<const std::uint8_t> value);
void push_attribute(Bytes& message, std::uint16_t type, std::string_view value);
void push_u32_attribute(Bytes& message, std::uint16_t type, std::uint32_t value);

// A header with length 0.
Bytes start_message(std::uint16_t type, const TransactionId& id);
// Writes the final length (total bytes minus 20).
void finish_message(Bytes& message);
// Appends MESSAGE-INTEGRITY with `key` (the last attribute) and the length.
void push_integrity(Bytes& message, std::span<const std::uint8_t> key);
// Appends FINGERPRINT (the last attribute of all) and the length.
void push_fingerprint(Bytes& message);
// ERROR-CODE's value for a code and its reason.
Bytes error_code_value(unsigned code, std::string_view reason);

// ERROR-CODE: class × 100 + number and the reason (invalid UTF-8 replaced);
// code 0 and no reason when it is missing or under 4 bytes.
struct ErrorCode {
    unsigned code = 0;
    std::string reason;
};
ErrorCode read_error_code(const StunMessage& message);

// The first LIFETIME of at least 4 bytes, in seconds; 600 without one.
std::uint32_t read_lifetime(const StunMessage& message);

}  // namespace ks_stream::turn::wire
