/*
 * Turns received STUN and TURN datagrams into lists of attributes, and builds outgoing messages in
 * a growing byte vector. Reading goes through parse, whose attribute values are spans into the
 * caller's datagram, so that buffer must outlive the StunMessage. Writing begins with
 * start_message, appends attributes, then optionally the integrity attribute and after it the
 * fingerprint; finish_message, or either of those two, fills in the header's length. Integrity and
 * fingerprint hash the bytes before their attribute with a length that already counts it, so the
 * length is written before hashing. What lives on between calls is an HMAC context per thread and
 * a CRC table.
 */
#include "stream/turn/wire.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/logging.hpp"
#include "core/utf8.hpp"

namespace ks_stream::turn::wire {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::turn::wire">();
}

// Network byte order: the bytes 0x21 0x12 read as 0x2112. Neither reader checks bounds, so callers
// test the size first.
std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}

std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void write_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void write_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One HMAC-SHA1 context per thread, fetched once and keyed per call: the
// integrity check runs for every answer of a relay.
struct HmacContext {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    // A step that fails leaves ctx null, which hmac_sha1 takes as its failure case. Setup runs
    // once per thread and isn't tried again.
    HmacContext() {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) return;
        ctx = EVP_MAC_CTX_new(mac);
        if (ctx == nullptr) return;
        // OpenSSL's parameter constructor takes a non-const char pointer, hence the local array;
        // size 0 tells it to measure the string itself.
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    // Both functions accept null, so a context that was only half set up is released the same way.
    ~HmacContext() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
    // A copy would free the same two OpenSSL objects a second time.
    HmacContext(const HmacContext&) = delete;
    HmacContext& operator=(const HmacContext&) = delete;
};

// The reflected CRC-32 as zip uses it, one byte per step: the low byte of the running value,
// XOR-ed with the input, picks the table entry. The table is built on the first call, which C++
// guarantees to happen once even with several threads.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Entry 128, for example, is shifted right seven times down to 1, and the eighth round
            // turns that into 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

// Duplicates are legal input; the earliest wins. The pointer is into the attributes vector and
// dies with it or when it grows.
const StunAttribute* StunMessage::find(std::uint16_t attribute_type) const {
    for (const auto& a : attributes)
        if (a.type == attribute_type) return &a;
    return nullptr;
}

std::optional<StunMessage> parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < HEADER_BYTES) return std::nullopt;
    const std::uint8_t* p = datagram.data();
    // A STUN type begins with two zero bits. RTP, whose version bits make the first byte at least
    // 128, is turned away here; what remains must still match the cookie.
    if (p[0] > 63) return std::nullopt;
    if (read_u32(p + 4) != MAGIC_COOKIE) return std::nullopt;
    const std::size_t length = read_u16(p + 2);
    if (length % 4 != 0) return std::nullopt;
    if (datagram.size() < HEADER_BYTES + length) return std::nullopt;
    StunMessage message;
    message.type = read_u16(p);
    std::memcpy(message.transaction_id.data(), p + 8, 12);
    // The end comes from the declared length, not the datagram's size, so trailing bytes never
    // become attributes.
    const std::size_t end = HEADER_BYTES + length;
    std::size_t at = HEADER_BYTES;
    while (at + 4 <= end) {
        const std::uint16_t type = read_u16(p + at);
        const std::size_t value_length = read_u16(p + at + 2);
        // The loop condition keeps at + 4 within end, so this subtraction can't wrap. With end 32
        // and an attribute at 20, a value of 8 bytes fits and one of 9 rejects the whole message.
        if (value_length > end - (at + 4)) return std::nullopt;
        message.attributes.push_back({type, datagram.subspan(at + 4, value_length), at});
        // The padding may be cut off by the end of the message.
        const std::size_t padded = (value_length + 3) & ~std::size_t{3};
        at += 4 + padded;
    }
    return message;
}

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 20> out{};
    // Built on the thread's first call and kept until the thread ends; as no other thread sees it,
    // no lock is needed.
    thread_local HmacContext context;
    std::size_t written = 0;
    if (context.ctx == nullptr || EVP_MAC_init(context.ctx, key.data(), key.size(), nullptr) != 1 ||
        EVP_MAC_update(context.ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_MAC_final(context.ctx, out.data(), &written, out.size()) != 1 ||
        written != out.size()) {
        // ERR_get_error takes the oldest entry off this thread's OpenSSL error queue, and shows
        // 0x0 if the queue is empty.
        log().warn("HMAC-SHA1 failed: error 0x{:x}", ERR_get_error());
        out.fill(0);
    }
    return out;
}

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 16> out{};
    unsigned int written = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &written, EVP_md5(), nullptr) != 1 ||
        written != out.size()) {
        log().warn("MD5 failed: error 0x{:x}", ERR_get_error());
        out.fill(0);
    }
    return out;
}

std::array<std::uint8_t, 16> long_term_key(std::string_view username,
                                           std::span<const std::uint8_t> realm,
                                           std::string_view password) {
    // The 2 extra bytes are the colons: user "u", realm "r" and password "p" hash the five bytes
    // "u:r:p".
    Bytes joined;
    joined.reserve(username.size() + realm.size() + password.size() + 2);
    joined.insert(joined.end(), username.begin(), username.end());
    joined.push_back(':');
    joined.insert(joined.end(), realm.begin(), realm.end());
    joined.push_back(':');
    joined.insert(joined.end(), password.begin(), password.end());
    return md5(joined);
}

bool check_integrity(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key) {
    const auto message = parse(datagram);
    if (!message) return false;
    const StunAttribute* mi = message->find(MESSAGE_INTEGRITY);
    // The comparison at the end reads 20 bytes of the value, so any other size has to stop here.
    if (mi == nullptr || mi->value.size() != 20) return false;
    // The bytes before the attribute, with the length field ending just after it.
    std::array<std::uint8_t, 1024> stack_copy;
    Bytes heap_copy;
    std::uint8_t* copy = stack_copy.data();
    // Up to 1024 bytes before the attribute are copied on the stack; only longer messages
    // allocate. The copy is needed because the length field gets changed and the datagram is
    // read-only.
    if (mi->offset > stack_copy.size()) {
        heap_copy.resize(mi->offset);
        copy = heap_copy.data();
    }
    std::memcpy(copy, datagram.data(), mi->offset);
    // 24 is the attribute's 4-byte header plus the 20-byte HMAC. With the attribute at offset 60
    // the field becomes 64, even if a following FINGERPRINT made the received length 72.
    write_u16(copy + 2, static_cast<std::uint16_t>(mi->offset - HEADER_BYTES + 24));
    const auto expected = hmac_sha1(key, std::span<const std::uint8_t>(copy, mi->offset));
    return std::equal(expected.begin(), expected.end(), mi->value.begin());
}

std::uint32_t fingerprint(std::span<const std::uint8_t> bytes) {
    return crc32_of(bytes) ^ 0x5354554Eu;
}

bool check_fingerprint(std::span<const std::uint8_t> datagram) {
    const auto message = parse(datagram);
    if (!message || message->attributes.empty()) return false;
    const StunAttribute& last = message->attributes.back();
    if (last.type != FINGERPRINT || last.value.size() != 4) return false;
    // The CRC covers the bytes before it with the length as it stands (the
    // attribute is the last one).
    return fingerprint(datagram.first(last.offset)) == read_u32(last.value.data());
}

std::array<std::uint8_t, 16> xor_mask(const TransactionId& id) {
    std::array<std::uint8_t, 16> mask{};
    write_u32(mask.data(), MAGIC_COOKIE);
    std::copy(id.begin(), id.end(), mask.begin() + 4);
    return mask;
}

std::optional<net::SocketAddress> read_address(std::span<const std::uint8_t> value,
                                               const std::array<std::uint8_t, 16>* mask) {
    if (value.size() < 4) return std::nullopt;
    const std::uint8_t family = value[1];
    std::size_t n = 0;
    // Byte 1 is the family, bytes 2 and 3 the port, and the address starts at byte 4. Values
    // longer than needed are accepted and their tail ignored.
    if (family == 1 && value.size() >= 8) {
        n = 4;
    } else if (family == 2 && value.size() >= 20) {
        n = 16;
    } else {
        return std::nullopt;
    }
    net::SocketAddress out;
    out.family = n == 4 ? net::SocketAddress::Family::V4 : net::SocketAddress::Family::V6;
    std::uint16_t port = read_u16(value.data() + 2);
    // The port uses the mask's first two bytes, 0x2112: port 3478 (0x0D96) travels as 0x2C84, and
    // the same XOR brings it back.
    if (mask != nullptr) port ^= read_u16(mask->data());
    out.port = port;
    for (std::size_t i = 0; i < n; ++i)
        out.bytes[i] = static_cast<std::uint8_t>(value[4 + i] ^ (mask != nullptr ? (*mask)[i] : 0));
    return out;
}

Bytes write_xor_address(const net::SocketAddress& address, const TransactionId& id) {
    const auto mask = xor_mask(id);
    const std::size_t n = address.is_v4() ? 4 : 16;
    Bytes out(4 + n, 0);
    out[1] = address.is_v4() ? 1 : 2;
    // 0x2112 is the upper half of the cookie, the same two bytes that read_address takes from the
    // mask.
    write_u16(out.data() + 2, static_cast<std::uint16_t>(address.port ^ 0x2112));
    for (std::size_t i = 0; i < n; ++i)
        out[4 + i] = static_cast<std::uint8_t>(address.bytes[i] ^ mask[i]);
    return out;
}

void push_attribute(Bytes& message, std::uint16_t type, std::span<const std::uint8_t> value) {
    const std::size_t at = message.size();
    // A 5-byte value is padded to 8, so the message grows by 12 while the length field says 5. The
    // value must not point into the message itself, as the resize can move its buffer.
    const std::size_t padded = (value.size() + 3) & ~std::size_t{3};
    message.resize(at + 4 + padded, 0);
    write_u16(message.data() + at, type);
    write_u16(message.data() + at + 2, static_cast<std::uint16_t>(value.size()));
    if (!value.empty()) std::memcpy(message.data() + at + 4, value.data(), value.size());
}

void push_attribute(Bytes& message, std::uint16_t type, std::string_view value) {
    push_attribute(message, type,
                   std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

void push_u32_attribute(Bytes& message, std::uint16_t type, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    write_u32(bytes.data(), value);
    push_attribute(message, type, bytes);
}

Bytes start_message(std::uint16_t type, const TransactionId& id) {
    Bytes out(HEADER_BYTES, 0);
    write_u16(out.data(), type);
    write_u32(out.data() + 4, MAGIC_COOKIE);
    std::copy(id.begin(), id.end(), out.begin() + 8);
    return out;
}

void finish_message(Bytes& message) {
    write_u16(message.data() + 2, static_cast<std::uint16_t>(message.size() - HEADER_BYTES));
}

void push_integrity(Bytes& message, std::span<const std::uint8_t> key) {
    // Counts the 24 bytes that aren't there yet. A 56-byte message gets length 60, is hashed, and
    // grows to 80 bytes, for which finish_message writes 60 again.
    write_u16(message.data() + 2, static_cast<std::uint16_t>(message.size() - HEADER_BYTES + 24));
    const auto mac = hmac_sha1(key, message);
    push_attribute(message, MESSAGE_INTEGRITY, mac);
    finish_message(message);
}

void push_fingerprint(Bytes& message) {
    // The same with 8 bytes, header and CRC: an 80-byte message gets length 68 before the CRC is
    // taken. Anything appended later would make the CRC wrong.
    write_u16(message.data() + 2, static_cast<std::uint16_t>(message.size() - HEADER_BYTES + 8));
    push_u32_attribute(message, FINGERPRINT, fingerprint(message));
    finish_message(message);
}

Bytes error_code_value(unsigned code, std::string_view reason) {
    // Code 438 is stored as 4 and 38; read_error_code puts it together again.
    Bytes value = {0, 0, static_cast<std::uint8_t>(code / 100),
                   static_cast<std::uint8_t>(code % 100)};
    value.insert(value.end(), reason.begin(), reason.end());
    return value;
}

ErrorCode read_error_code(const StunMessage& message) {
    ErrorCode out;
    const StunAttribute* a = message.find(ERROR_CODE);
    if (a == nullptr || a->value.size() < 4) return out;
    out.code = (a->value[2] & 7u) * 100u + a->value[3];
    const std::string_view reason(reinterpret_cast<const char*>(a->value.data() + 4),
                                  a->value.size() - 4);
    out.reason = ks_core::lossy_utf8(reason);
    return out;
}

// Walks the list itself since find would stop at a LIFETIME that is too short, while this goes on
// to the next one.
std::uint32_t read_lifetime(const StunMessage& message) {
    for (const auto& a : message.attributes)
        if (a.type == LIFETIME && a.value.size() >= 4) return read_u32(a.value.data());
    return 600;
}

}  // namespace ks_stream::turn::wire
