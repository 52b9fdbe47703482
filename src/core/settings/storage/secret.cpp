/*
 * Turns secret settings into their stored form and back. Reading goes from from_file through open,
 * which decodes the Base64, fetches the key and has gcm check and decrypt the blob; writing goes
 * from to_file to seal, which runs the same steps the other way. Both directions share a
 * mutex-guarded cache of keys by file path. Only sealing may create a key file; opening just fails
 * without one.
 */
#include "core/settings/storage/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/file_io.hpp"
#include "core/logging.hpp"
#include "core/settings/toml/toml_writer.hpp"
#include "core/text.hpp"

namespace ks_core::settings::secret {

namespace {

constexpr auto log = logging::module<"ks_core::settings::secret">;

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A sealed blob: a format byte, the 12-byte nonce, the cipher text and the
// 16-byte tag of AES-256-GCM.
constexpr std::uint8_t BLOB_FORMAT = 1;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t KEY_SIZE = 32;
// 1 + 12 + 16 = 29 bytes, the size of a sealed empty text.
constexpr std::size_t MIN_BLOB = 1 + NONCE_SIZE + TAG_SIZE;
// Authenticated with each blob but not stored in it. Changing one character makes every value
// sealed before fail its tag check.
constexpr std::string_view AAD = "kestruneplayer settings secret";

using Key = std::array<std::uint8_t, KEY_SIZE>;

// Guards the override and the key cache. It isn't recursive, so user_key works out the path itself
// instead of calling key_file, which would lock again.
std::mutex g_mutex;
std::filesystem::path g_key_override;
std::map<std::filesystem::path, Key> g_keys;  // loaded keys by file

// A relative or empty XDG_DATA_HOME is passed over for HOME. With neither usable the path is
// empty, which user_key reports as an error.
std::filesystem::path default_key_file() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "kestruneplayer" / "secret.key";
}

// A single read may return fewer bytes than asked for, so this loops until n have arrived; end of
// file before that is a failure.
bool read_all(int fd, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<Key> read_key(const std::filesystem::path& file) {
    // The checks below use the open descriptor, so the file examined is the one read. O_NOFOLLOW
    // makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    Key key{};
    std::uint8_t extra = 0;
    // The order matters: st holds nothing useful until fstat succeeds. The final one-byte read
    // must hit end of file, which catches a file that grew after its size was taken.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    static_cast<std::size_t>(st.st_size) == KEY_SIZE &&
                    read_all(fd, key.data(), key.size()) && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return key;
}

std::string cannot_create(const std::filesystem::path& file, const std::string& why) {
    return text::tr("the key file {file} for secret settings could not be created ({why})",
                    {{"file", file.string()}, {"why", why}});
}

// Creates the key file: a new random key (mode 0600) put in place only where
// no key file exists, so a reader never sees half a key and two processes
// never both create one.
std::expected<Key, std::string> create_key(const std::filesystem::path& file) {
    std::error_code ec;
    const auto dir = file.parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(cannot_create(file, ec.message()));
    ::chmod(dir.c_str(), 0700);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::unexpected(cannot_create(file, "no random numbers"));
    file_io::ReplaceOptions options;
    options.mode = 0600;
    options.keep_existing = true;
    const auto placed = file_io::replace_file(
        file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), options);
    if (!placed) {
        // The key on disk wins over ours: text sealed under a key that was never stored could not
        // be opened after a restart.
        if (placed.error() == std::errc::file_exists)  // another process was first
            if (auto theirs = read_key(file)) return *theirs;
        return std::unexpected(cannot_create(file, placed.error().message()));
    }
    return key;
}

// The user's key; created only when `create` (sealing), never for opening.
std::expected<Key, std::string> user_key(bool create) {
    // Held while the file is read or created, so threads of this process can't race to load or
    // create the key.
    std::lock_guard lock(g_mutex);
    const auto file = g_key_override.empty() ? default_key_file() : g_key_override;
    if (file.empty())
        return std::unexpected(text::tr("there is no folder for the key file of secret settings"));
    if (auto it = g_keys.find(file); it != g_keys.end()) return it->second;
    std::error_code ec;
    std::expected<Key, std::string> key;
    if (auto read = read_key(file)) {
        key = *read;
    } else if (create && !std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        key = create_key(file);
    } else {
        key = std::unexpected(text::tr("the key file {file} for secret settings can't be read",
                                       {{"file", file.string()}}));
    }
    // Failures aren't cached, so the next call tries the file again.
    if (key) g_keys[file] = *key;
    return key;
}

// Runs both directions: `tag` is written when encrypting and read when decrypting. Any failed
// step, a tag mismatch included, gives nothing.
std::optional<std::vector<std::uint8_t>> gcm(bool encrypt, const Key& key,
                                             const std::uint8_t* nonce, const std::uint8_t* in,
                                             std::size_t n, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::vector<std::uint8_t> out(n + 16);
    int len = 0;
    int total = 0;
    // The cipher is chosen first without a key, because the nonce length must be set before the
    // nonce is passed. The additional data goes in with a null output, ahead of the text.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AAD.data()),
                               static_cast<int>(AAD.size())) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, in, static_cast<int>(n)) == 1;
    total = len;
    // Decryption needs the expected tag before the final call, which compares it; encryption has a
    // tag to fetch only after that call.
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) == 1;
    if (ok) ok = EVP_CipherFinal_ex(ctx, out.data() + total, &len) == 1;
    total += len;
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace

bool looks_sealed(std::string_view stored) { return stored.substr(0, PREFIX.size()) == PREFIX; }

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Bytes 77, 97, 110 split into the 6-bit values 19, 22, 5, 46, giving "TWFu".
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A lone byte 77 gives 19 and 16, the second padded with four zero bits: "TQ==".
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto pos = ALPHABET.find(c);
        if (pos == std::string_view::npos) return std::nullopt;
        // Old bits may run off the top of acc: at most 6 are still waiting here. For "TQ==", 19
        // and 16 make 12 bits; the top 8 give 77 and the last 4 are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

void set_key_file(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    g_key_override = path;
    g_keys.clear();  // read the key file again, as a new start would
}

std::filesystem::path key_file() {
    std::lock_guard lock(g_mutex);
    return g_key_override.empty() ? default_key_file() : g_key_override;
}

std::optional<std::string> open(std::string_view stored) {
    if (stored.size() < PREFIX.size() || stored.substr(0, PREFIX.size()) != PREFIX)
        return std::nullopt;
    auto blob = decode(stored.substr(PREFIX.size()));
    if (!blob || blob->size() >= (std::uint64_t{1} << 32)) return std::nullopt;
    // The size test comes first, so an empty blob is never indexed and the subtraction of MIN_BLOB
    // below can't wrap.
    if (blob->size() < MIN_BLOB || (*blob)[0] != BLOB_FORMAT) return std::nullopt;
    // No key is created here: a new random one could not open a value sealed earlier.
    auto key = user_key(false);
    if (!key) return std::nullopt;
    std::uint8_t* nonce = blob->data() + 1;
    std::uint8_t* tag = blob->data() + blob->size() - TAG_SIZE;
    // A 40-byte blob holds 40 - 29 = 11 bytes of cipher text at offset 13, with the tag at offset
    // 24.
    const std::size_t n = blob->size() - MIN_BLOB;
    auto plain = gcm(false, *key, nonce, blob->data() + 1 + NONCE_SIZE, n, tag);
    if (!plain) return std::nullopt;
    std::string text(plain->begin(), plain->end());
    if (!is_utf8(text)) {
        log().warn("a secret in the settings can't be opened for this user; it is kept as it is");
        return std::nullopt;
    }
    return text;
}

std::expected<std::string, std::string> seal(std::string_view plain) {
    const std::string failed = text::tr("the cipher failed");
    if (plain.size() >= (std::uint64_t{1} << 32)) return std::unexpected(failed);
    auto key = user_key(true);
    if (!key) return std::unexpected(std::move(key.error()));
    std::vector<std::uint8_t> blob(1 + NONCE_SIZE);
    blob[0] = BLOB_FORMAT;
    // A fresh nonce for each sealing, since GCM must not repeat one under the same key. Sealing
    // the same text twice therefore gives different stored forms.
    if (RAND_bytes(blob.data() + 1, NONCE_SIZE) != 1) return std::unexpected(failed);
    std::array<std::uint8_t, TAG_SIZE> tag{};
    auto cipher = gcm(true, *key, blob.data() + 1,
                      reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), tag.data());
    if (!cipher) return std::unexpected(failed);
    // The cipher text goes before the tag, where open looks for them.
    blob.insert(blob.end(), cipher->begin(), cipher->end());
    blob.insert(blob.end(), tag.begin(), tag.end());
    return std::string(PREFIX) + encode(blob);
}

SecretString from_file(std::string_view stored) {
    if (auto plain = open(stored)) {
        SecretString s(std::move(*plain));
        s.sealed = std::string(stored);
        return s;
    }
    // Text typed in clear ends up with `sealed` empty and `unopened` false, so to_file seals it at
    // the next save.
    SecretString s{std::string(stored)};
    s.unopened = looks_sealed(stored);
    return s;
}

std::expected<std::string, std::string> to_file(const SecretString& secret) {
    // An empty secret returns before any key is needed, so saving one never creates a key file.
    if (secret.text.empty()) return std::string();
    // Kept as it was read; a value that is not in the sealed form is never
    // marked unopened by the reader, and is not written if it somehow is.
    if (secret.unopened) return looks_sealed(secret.text) ? secret.text : std::string();
    // The old form is opened again to prove it still matches. If the text was edited or the key no
    // longer opens it, the text is sealed anew under the current key.
    if (!secret.sealed.empty())
        if (auto plain = open(secret.sealed); plain && *plain == secret.text) return secret.sealed;
    auto sealed = seal(secret.text);
    if (!sealed) log().warn("a secret setting could not be sealed: {}", sealed.error());
    return sealed;
}

}  // namespace ks_core::settings::secret
