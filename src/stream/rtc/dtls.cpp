/*
 * Runs DTLS 1.2 over datagrams that the owner carries, with OpenSSL doing the protocol and no
 * socket here. A DtlsIdentity holds the certificate and settings that sessions share; each
 * DtlsSession reads from a memory BIO and writes through a custom BIO into a queue. Incoming
 * datagrams go to handle_datagram, which advances the handshake or decrypts data, and the owner
 * then empties the outgoing and application queues by polling. Until the handshake ends, the owner
 * must also serve the retransmission timer. After it, peer_matches compares the peer's certificate
 * with a fingerprint and srtp_keys derives the media keys.
 */
#include "stream/rtc/dtls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

namespace ks_stream::rtc {

namespace {

// These suites authenticate with ECDSA, which fits the P-256 key that make_certificate creates.
constexpr const char* CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
// Listed in order of preference; srtp_keys must know the salt length of each profile named here.
constexpr const char* SRTP_PROFILES = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr const char* EXPORTER_LABEL = "EXTRACTOR-dtls_srtp";
// The first retransmission comes after 400 ms (not OpenSSL's 1 s), then the
// wait doubles up to a minute.
constexpr unsigned FIRST_RETRANSMIT_US = 400000;
constexpr unsigned MOST_RETRANSMIT_US = 60000000;

// Takes the oldest error in the thread's OpenSSL queue and discards the rest, so that old entries
// do not colour a later SSL_get_error. With an empty queue the caller's words stand alone.
std::string openssl_error(std::string_view what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return std::string(what);
    char text[256] = {};
    ERR_error_string_n(e, text, sizeof text);
    return fmt::format("{}: {}", what, text);
}

// Self-signed certificates have no chain to check, so the handshake accepts whichever one is
// shown. The comparison with an expected fingerprint happens only in peer_matches.
int accept_any_certificate(int, X509_STORE_CTX*) {
    return 1;
}

unsigned retransmit_timer(SSL*, unsigned previous_us) {
    // OpenSSL passes 0 for the first wait. The waits then run 0.4 s, 0.8 s, 1.6 s and so on to
    // 51.2 s, after which the cap holds them at 60 s.
    if (previous_us == 0) return FIRST_RETRANSMIT_US;
    return std::min(previous_us * 2, MOST_RETRANSMIT_US);
}

// The write BIO: one write is one datagram, handed to its session.
int bio_write(BIO* bio, const char* data, int size) {
    auto* session = static_cast<DtlsSession*>(BIO_get_data(bio));
    if (session == nullptr || size < 0) return -1;
    session->push_datagram(reinterpret_cast<const std::uint8_t*>(data),
                           static_cast<std::size_t>(size));
    return size;
}

long bio_ctrl(BIO*, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            // OpenSSL flushes after a flight of messages and takes a result of 0 or less as a
            // failure; nothing is buffered here, so success is the plain answer.
            return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
            return DTLS_MTU;
        case BIO_CTRL_WPENDING:
        case BIO_CTRL_PENDING:
            return 0;
        default:
            return 0;
    }
}

int bio_create(BIO* bio) {
    // OpenSSL refuses to write to a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* datagram_method() {
    // Made once and kept for the life of the program, since every session's write BIO refers to
    // it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), "ks datagram");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// Names must match exactly, in lower case; any other yields null, which peer_matches turns into a
// mismatch.
const EVP_MD* digest_of(std::string_view algorithm) {
    if (algorithm == "sha-256") return EVP_sha256();
    if (algorithm == "sha-384") return EVP_sha384();
    if (algorithm == "sha-512") return EVP_sha512();
    return nullptr;
}

}  // namespace

// Makes a self-signed P-256 certificate and returns it and its key as DER. Each step runs only if
// those before it succeeded, so one exit at the end frees everything and reports the error.
std::expected<Certificate, std::string> make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) return std::unexpected(openssl_error("making the key"));
    X509* x = X509_new();
    Certificate out;
    bool ok = x != nullptr;
    if (ok) {
        std::uint8_t serial[8];
        random_bytes(serial);
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
        BN_free(bn);
    }
    // X.509 versions count from zero, so 2 means version 3.
    ok = ok && X509_set_version(x, 2) == 1;
    // Starting a day in the past lets a peer whose clock runs behind accept the certificate; it
    // ends 30 days from now.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600) != nullptr;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(x);
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("KestrunePlayer"),
                                        -1, -1, 0) == 1 &&
             X509_set_issuer_name(x, name) == 1;
    }
    // Signing comes last because the signature covers every field set above.
    ok = ok && X509_set_pubkey(x, key) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
    if (ok) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        if (n > 0) out.certificate_der.assign(der, der + n);
        OPENSSL_free(der);
        // Given a non-null pointer, i2d_PrivateKey would write into that buffer, which has just
        // been freed; null makes it allocate a new one.
        der = nullptr;
        const int k = i2d_PrivateKey(key, &der);
        if (k > 0) out.key_der.assign(der, der + k);
        OPENSSL_free(der);
        ok = n > 0 && k > 0;
    }
    std::string error = ok ? std::string() : openssl_error("making the certificate");
    X509_free(x);
    EVP_PKEY_free(key);
    if (!ok) return std::unexpected(error);
    return out;
}

std::expected<std::shared_ptr<const DtlsIdentity>, std::string> DtlsIdentity::make(
    const Certificate& certificate) {
    ERR_clear_error();
    // d2i_X509 advances the pointer it is given, so a copy is passed rather than the vector's own.
    const unsigned char* p = certificate.certificate_der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate.certificate_der.size()));
    p = certificate.key_der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(certificate.key_der.size()));
    SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
    bool ok = x != nullptr && key != nullptr && ctx != nullptr;
    ok = ok && SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1;
    // The context takes its own references to the certificate and key, which is why both are freed
    // below even on success. The last check rejects a key that does not belong to the certificate.
    ok = ok && SSL_CTX_use_certificate(ctx, x) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
    ok = ok && SSL_CTX_set_cipher_list(ctx, CIPHERS) == 1;
    ok = ok && SSL_CTX_set1_groups_list(ctx, "P-256:X25519:P-384") == 1;
    // Unlike nearly every other call, 0 is success here.
    ok = ok && SSL_CTX_set_tlsext_use_srtp(ctx, SRTP_PROFILES) == 0;
    std::shared_ptr<DtlsIdentity> identity(new DtlsIdentity);
    if (ok) {
        // As a server, the session must ask for the client's certificate too; without one
        // peer_matches would have nothing to compare.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           accept_any_certificate);
        // With MTU queries off, OpenSSL uses the size each session sets.
        SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ok = X509_digest(x, EVP_sha256(), digest, &n) == 1;
        identity->fingerprint_ = Fingerprint{"sha-256", Bytes(digest, digest + n)};
    }
    std::string error = ok ? std::string() : openssl_error("preparing DTLS");
    X509_free(x);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        return std::unexpected(error);
    }
    // From here the identity owns the context and its destructor frees it; on the failure path
    // above it is freed by hand.
    identity->context_ = ctx;
    return std::shared_ptr<const DtlsIdentity>(std::move(identity));
}

DtlsIdentity::~DtlsIdentity() {
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

DtlsSession::DtlsSession(std::shared_ptr<const DtlsIdentity> identity, bool client)
    : identity_(std::move(identity)), client_(client) {
    ERR_clear_error();
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(identity_->context()));
    BIO* read = BIO_new(BIO_s_mem());
    BIO* write = BIO_new(datagram_method());
    // If any part is missing, all three are released (null is accepted) and the constructor leaves
    // before ssl_ is assigned, so the failure is found in failure_.
    if (ssl == nullptr || read == nullptr || write == nullptr) {
        SSL_free(ssl);
        BIO_free(read);
        BIO_free(write);
        failure_ = openssl_error("starting DTLS");
        return;
    }
    // An empty memory BIO would otherwise report the end of the stream; −1 makes OpenSSL ask for
    // more input, which drive treats as waiting for the next datagram.
    BIO_set_mem_eof_return(read, -1);
    // The BIO keeps a bare pointer to this session, so the object must stay at the same address
    // while its SSL lives.
    BIO_set_data(write, this);
    // The SSL now owns both BIOs and frees them with itself; read_ is only borrowed.
    SSL_set_bio(ssl, read, write);
    SSL_set_mtu(ssl, DTLS_MTU);
    DTLS_set_timer_cb(ssl, retransmit_timer);
    if (client_) {
        SSL_set_connect_state(ssl);
    } else {
        SSL_set_accept_state(ssl);
    }
    ssl_ = ssl;
    read_ = read;
}

DtlsSession::~DtlsSession() {
    SSL_free(static_cast<SSL*>(ssl_));
}

void DtlsSession::push_datagram(const std::uint8_t* data, std::size_t size) {
    out_.emplace_back(data, data + size);
}

void DtlsSession::fail(std::string_view what) {
    // The first failure is kept, as later ones are usually its consequences.
    if (!failure_) failure_ = openssl_error(what);
}

// For a client this sends the first handshake message. Further calls do nothing.
void DtlsSession::start() {
    if (ssl_ == nullptr || started_) return;
    started_ = true;
    drive();
}

// Moves the session as far as the input at hand allows. Once the handshake completes it goes
// straight on to reading, because application data may already be waiting.
void DtlsSession::drive() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (ssl == nullptr || failure_) return;
    ERR_clear_error();
    if (!handshake_done_) {
        const int r = SSL_do_handshake(ssl);
        if (r == 1) {
            handshake_done_ = true;
        } else {
            const int e = SSL_get_error(ssl, r);
            // Wanting to read or write only means that the next datagram is needed; any other
            // result ends the session.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                fail("the DTLS handshake failed");
                return;
            }
            return;
        }
    }
    // A DTLS record carries at most 16384 bytes of plaintext, so one read can take a whole record.
    std::uint8_t buffer[16384];
    for (;;) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) {
            application_.emplace_back(buffer, buffer + n);
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        // The peer's orderly close is noted apart from failures, and failure_ stays unset.
        if (e == SSL_ERROR_ZERO_RETURN) {
            closed_by_peer_ = true;
        } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            fail("a DTLS record failed");
        }
        return;
    }
}

void DtlsSession::handle_datagram(std::span<const std::uint8_t> datagram) {
    if (ssl_ == nullptr || failure_ || datagram.empty()) return;
    // A server starts with the first datagram it receives, even if start was never called; this
    // also enables its timer.
    if (!client_) started_ = true;
    BIO_write(static_cast<BIO*>(read_), datagram.data(), static_cast<int>(datagram.size()));
    drive();
    // Whatever a bad record left unread must not meet the next one.
    BIO_reset(static_cast<BIO*>(read_));
}

void DtlsSession::handle_timeout() {
    if (ssl_ == nullptr || failure_ || handshake_done_ || !started_) return;
    ERR_clear_error();
    // OpenSSL returns 0 when the timer has not yet run out, so an early call resends nothing and
    // is no failure.
    if (DTLSv1_handle_timeout(static_cast<SSL*>(ssl_)) < 0) fail("DTLS retransmission failed");
}

// Gives the wait until handle_timeout is due, or none when no handshake timer runs. A remaining
// 1.25 s comes back as 1250000 µs.
std::optional<std::chrono::microseconds> DtlsSession::timeout_left() const {
    if (ssl_ == nullptr || failure_ || handshake_done_ || !started_) return std::nullopt;
    timeval tv{};
    if (DTLSv1_get_timeout(static_cast<SSL*>(ssl_), &tv) != 1) return std::nullopt;
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// Starting, handling a datagram or timeout, writing and shutting down can all queue output,
// possibly several datagrams, so poll until empty after each.
std::optional<Bytes> DtlsSession::poll_datagram() {
    return take_front(out_);
}

std::optional<Bytes> DtlsSession::poll_application() {
    return take_front(application_);
}

// Encrypts data into the outgoing queue. It returns false before the handshake ends and for empty
// data; a refused write does not mark the session as failed.
bool DtlsSession::write(std::span<const std::uint8_t> data) {
    if (ssl_ == nullptr || !handshake_done_ || failure_ || data.empty()) return false;
    ERR_clear_error();
    const int n = SSL_write(static_cast<SSL*>(ssl_), data.data(), static_cast<int>(data.size()));
    if (n <= 0) {
        ERR_clear_error();
        return false;
    }
    return true;
}

void DtlsSession::shutdown() {
    if (ssl_ == nullptr || !handshake_done_ || failure_) return;
    ERR_clear_error();
    // Queues the close notice without waiting for the peer's answer; the owner still has to send
    // the datagram.
    SSL_shutdown(static_cast<SSL*>(ssl_));
    ERR_clear_error();
}

bool DtlsSession::peer_matches(const Fingerprint& expected) const {
    if (ssl_ == nullptr || !handshake_done_) return false;
    const EVP_MD* md = digest_of(expected.algorithm);
    if (md == nullptr) return false;
    // This call returns a reference of its own, hence the X509_free below.
    X509* peer = SSL_get1_peer_certificate(static_cast<SSL*>(ssl_));
    if (peer == nullptr) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const bool ok = X509_digest(peer, md, digest, &n) == 1;
    X509_free(peer);
    // Lengths are compared first, so the byte comparison stays within the expected digest.
    return ok && n == expected.digest.size() &&
           CRYPTO_memcmp(digest, expected.digest.data(), n) == 0;
}

// Derives both directions' SRTP keys from the finished handshake, each as key followed by salt.
// None is returned when the handshake is not done or no known profile was agreed.
std::optional<SrtpKeys> DtlsSession::srtp_keys() const {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (ssl == nullptr || !handshake_done_) return std::nullopt;
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl);
    if (profile == nullptr) return std::nullopt;
    std::size_t key = 16;
    std::size_t salt = 0;
    if (profile->id == SRTP_AES128_CM_SHA1_80) {
        salt = 14;
    } else if (profile->id == SRTP_AEAD_AES_128_GCM) {
        salt = 12;
    } else {
        return std::nullopt;
    }
    // Two keys and two salts: 60 bytes with the 14-byte salt, 56 with the 12-byte one.
    Bytes material(2 * (key + salt));
    if (SSL_export_keying_material(ssl, material.data(), material.size(), EXPORTER_LABEL,
                                   std::strlen(EXPORTER_LABEL), nullptr, 0, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Client key, server key, client salt, server salt.
    const auto part = [&](std::size_t from, std::size_t n) {
        return Bytes(material.begin() + static_cast<std::ptrdiff_t>(from),
                     material.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    // With a 14-byte salt the parts begin at 0, 16, 32 and 46, and each direction ends up with 30
    // bytes.
    Bytes client = part(0, key);
    Bytes server = part(key, key);
    const Bytes client_salt = part(2 * key, salt);
    const Bytes server_salt = part(2 * key + salt, salt);
    client.insert(client.end(), client_salt.begin(), client_salt.end());
    server.insert(server.end(), server_salt.begin(), server_salt.end());
    SrtpKeys keys;
    keys.profile = static_cast<int>(profile->id);
    // Each end protects what it sends with its own role's key, so the two sides hold the same pair
    // swapped.
    keys.local = client_ ? client : server;
    keys.remote = client_ ? server : client;
    OPENSSL_cleanse(material.data(), material.size());
    return keys;
}

}  // namespace ks_stream::rtc
