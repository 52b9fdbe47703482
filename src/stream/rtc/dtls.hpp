#pragma once
// DTLS 1.2 (OpenSSL 3) for one peer connection, in memory: received records
// go in, and each datagram the handshake or the application data makes comes
// out whole (a write BIO of our own keeps datagram boundaries, at most 1,172
// bytes each). The other side's certificate is taken as it comes and checked
// afterwards against the fingerprint of its session description: the
// connection is only used once they match. The handshake also agrees the
// SRTP protection profile and yields its keys.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "stream/rtc/io.hpp"
#include "stream/rtc/sdp.hpp"

namespace ks_stream::rtc {

inline constexpr int DTLS_MTU = 1172;

// A self-signed certificate and its private key (DER), as the host makes
// once and gives every peer connection.
struct Certificate {
    Bytes certificate_der;
    Bytes key_der;
};

// A P-256 key and a certificate for it signed with SHA-256.
std::expected<Certificate, std::string> make_certificate();

// The SSL context for a certificate: shared, read-only, by every session.
class DtlsIdentity {
  public:
    static std::expected<std::shared_ptr<const DtlsIdentity>, std::string> make(
        const Certificate& certificate);
    ~DtlsIdentity();
    DtlsIdentity(const DtlsIdentity&) = delete;
    DtlsIdentity& operator=(const DtlsIdentity&) = delete;
    // The certificate's SHA-256 fingerprint, for a=fingerprint.
    const Fingerprint& fingerprint() const { return fingerprint_; }
    void* context() const { return context_; }

  private:
    DtlsIdentity() = default;
    void* context_ = nullptr;  // SSL_CTX
    Fingerprint fingerprint_;
};

// The SRTP profile the handshake agreed and its keys (RFC 5764): what we
// send with and what the other side sends with, each a key then its salt.
struct SrtpKeys {
    int profile = 0;  // 1 AES128_CM_SHA1_80, 7 AEAD_AES_128_GCM
    Bytes local;
    Bytes remote;
};

class DtlsSession {
  public:
    DtlsSession(std::shared_ptr<const DtlsIdentity> identity, bool client);
    ~DtlsSession();
    DtlsSession(const DtlsSession&) = delete;
    DtlsSession& operator=(const DtlsSession&) = delete;

    bool client() const { return client_; }
    // The client's first flight.
    void start();
    bool started() const { return started_; }
    // One received datagram of DTLS records.
    void handle_datagram(std::span<const std::uint8_t> datagram);
    void handle_timeout();
    // The time left until the handshake's retransmission timer runs out.
    std::optional<std::chrono::microseconds> timeout_left() const;

    std::optional<Bytes> poll_datagram();
    // Decrypted application data, a record at a time.
    std::optional<Bytes> poll_application();

    // Application data; false when the session can't take it.
    bool write(std::span<const std::uint8_t> data);
    // Sends close_notify.
    void shutdown();

    bool handshake_done() const { return handshake_done_; }
    bool closed_by_peer() const { return closed_by_peer_; }
    // A fatal error of the handshake or the records, with OpenSSL's text.
    const std::optional<std::string>& failure() const { return failure_; }

    // Whether the other side's certificate has this fingerprint.
    bool peer_matches(const Fingerprint& expected) const;
    std::optional<SrtpKeys> srtp_keys() const;

    // The write BIO's sink (used by its callbacks).
    void push_datagram(const std::uint8_t* data, std::size_t size);

  private:
    void drive();
    void fail(std::string_view what);

    std::shared_ptr<const DtlsIdentity> identity_;
    void* ssl_ = nullptr;   // SSL
    void* read_ = nullptr;  // BIO (memory)
    bool client_ = false;
    bool started_ = false;
    bool handshake_done_ = false;
    bool closed_by_peer_ = false;
    std::optional<std::string> failure_;
    std::deque<Bytes> out_;
    std::deque<Bytes> application_;
};

}  // namespace ks_stream::rtc
