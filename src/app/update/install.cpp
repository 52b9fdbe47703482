/*
 * Streams a build into a new file beside the program, hashing it on the way, and renames it over
 * the program once it passes the checks. download_and_install owns the new file and removes it on
 * failure; check_and_place compares size and digest, reads the file's head back, sets the mode and
 * renames. The rename is the last step that can fail, so an error means the old program is still
 * in place.
 */
#include "app/update/install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/update/update_paths.hpp"
#include "core/text.hpp"

namespace kestruneplayer::update {

namespace {

using ks_core::text::tr;

// ENOENT, for example, reads "No such file or directory (os error 2)".
std::string os_words(std::error_code error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Call it straight after the failing call, before another one can overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

struct HashFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Ignores white space around the signed digest and the case of its letters. `ours` must already be
// lower-case hex, since only the signed side is converted.
bool same_digest(std::string_view signed_digest, std::string_view ours) {
    while (!signed_digest.empty() && is_space(signed_digest.front()))
        signed_digest.remove_prefix(1);
    while (!signed_digest.empty() && is_space(signed_digest.back())) signed_digest.remove_suffix(1);
    if (signed_digest.size() != ours.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        char c = signed_digest[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ours[i]) return false;
    }
    return true;
}

// Closes the file on every path.
struct File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    // fd is cleared first so the destructor can't close the same number again, which might by then
    // belong to another file. Unlike the destructor it reports the error, because a failed write
    // may only show up at close.
    std::error_code close() {
        const int was = fd;
        fd = -1;
        return ::close(was) == 0 ? std::error_code() : last_error();
    }
};

std::expected<void, std::string> check_and_place(std::uint64_t received, const std::string& digest,
                                                 const ks_formats::update::Manifest& manifest,
                                                 const std::filesystem::path& fresh,
                                                 const std::filesystem::path& program) {
    // The cheapest test comes first, and nothing about the program is touched until size, digest
    // and file head have all passed.
    if (received != manifest.size)
        return std::unexpected(tr("The download has {got} bytes, the update source says {size}.",
                                  {{"got", received}, {"size", manifest.size}}));
    if (!same_digest(manifest.sha256, digest))
        return std::unexpected(
            tr("The download isn't the file the update source describes (its SHA-256 differs)."));
    File file;
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link.
    file.fd = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0) return std::unexpected(save_error(last_error()));
    // Holds the 16 identification bytes of an ELF header, then two bytes of type and two of
    // machine: 20 in all.
    char head[EI_NIDENT + 4] = {};
    std::size_t have = 0;
    // read may return fewer bytes than asked for, so it repeats until the buffer is full or the
    // file ends.
    while (have < sizeof head) {
        const ssize_t n = ::read(file.fd, head + have, sizeof head - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(save_error(last_error()));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have < sizeof head)
        return std::unexpected(tr("Couldn't save the update next to the app: {error}",
                                  {{"error", "failed to fill whole buffer"}}));
    if (!is_program_for_this_computer(std::string_view(head, have)))
        return std::unexpected(tr("The download isn't a program for this computer."));
    // The new program keeps the running one's permissions, so it can start.
    struct stat own {};
    if (::stat(program.c_str(), &own) != 0)
        return std::unexpected(put_in_place_error(last_error()));
    // The file was created with mode 0600. A program with 0755 gives 0755, and one with 0644 gives
    // 0744, as the owner's execute bit is always added. It happens before the rename, so the
    // program's name never leads to a file that can't be started.
    if (::fchmod(file.fd, (own.st_mode & 07777) | S_IXUSR) != 0)
        return std::unexpected(save_error(last_error()));
    if (auto e = file.close()) return std::unexpected(save_error(e));
    // One rename: the program's name always names a whole program.
    if (::rename(fresh.c_str(), program.c_str()) != 0)
        return std::unexpected(put_in_place_error(last_error()));
    File folder;
    folder.fd = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the rename itself last through a power cut. Its result is ignored because the new
    // program is already in place by now.
    if (folder.fd >= 0) ::fsync(folder.fd);
    return {};
}

}  // namespace

std::string save_error(std::error_code error) {
    return tr("Couldn't save the update next to the app: {error}", {{"error", os_words(error)}});
}

std::string put_in_place_error(std::error_code error) {
    return tr("Couldn't put the update in place: {error}", {{"error", os_words(error)}});
}

bool is_program_for_this_computer(std::string_view head) {
    if (head.size() < EI_NIDENT + 4) return false;
    // Unsigned bytes matter here: EM_AARCH64 is 183, which a signed char would hold as a negative
    // number.
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    if (b[EI_MAG0] != ELFMAG0 || b[EI_MAG1] != ELFMAG1 || b[EI_MAG2] != ELFMAG2 ||
        b[EI_MAG3] != ELFMAG3)
        return false;
#if defined(__x86_64__)
    constexpr unsigned MACHINE = EM_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned MACHINE = EM_AARCH64;
#else
#error "the processor of this build is not known to the update check"
#endif
    // Must come before the fields below, which are put together low byte first.
    if (b[EI_CLASS] != ELFCLASS64 || b[EI_DATA] != ELFDATA2LSB) return false;
    const unsigned type = b[16] | (b[17] << 8);
    const unsigned machine = b[18] | (b[19] << 8);
    // Position-independent executables carry ET_DYN, so both types are accepted. On x86-64 the
    // machine bytes 3E 00 give 62, which is EM_X86_64.
    return (type == ET_EXEC || type == ET_DYN) && machine == MACHINE;
}

std::expected<void, std::string> download_and_install(const ks_formats::update::Manifest& manifest,
                                                      std::string_view manifest_address,
                                                      const std::filesystem::path& program,
                                                      const DownloadProgress& progress,
                                                      const ks_core::web::Options* web) {
    const std::string address = ks_core::web::join_address(manifest_address, manifest.url);
    const std::filesystem::path fresh = update_paths(program).download;
    File file;
    // O_TRUNC drops what an interrupted download left behind. If the open fails, the function
    // returns before `fail` exists, so whatever has that name is not removed.
    file.fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0) return std::unexpected(save_error(last_error()));
    // Used for every failure after the open. The file may already be closed; closing it again then
    // only returns an error, which is ignored.
    auto fail = [&](std::string sentence) -> std::expected<void, std::string> {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return std::unexpected(std::move(sentence));
    };
    std::unique_ptr<EVP_MD_CTX, HashFree> hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return fail(tr("This computer couldn't check the download (SHA-256)."));

    // Stops a server from sending more than the manifest states: a size of 5,000,000 allows that
    // many bytes, one of 300,000,000 is cut to BUILD_LIMIT, and 0 still gives a limit of 1.
    const std::uint64_t limit =
        std::min<std::uint64_t>(manifest.size == 0 ? 1 : manifest.size, BUILD_LIMIT);
    std::uint64_t received = 0;
    // One second in the past, so the first piece is reported at once.
    auto last_report = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const ks_core::web::Sink sink = [&](std::string_view piece,
                                        std::uint64_t announced) -> std::optional<std::string> {
        if (EVP_DigestUpdate(hash.get(), piece.data(), piece.size()) != 1)
            return tr("This computer couldn't check the download (SHA-256).");
        received += piece.size();
        // write may take only part of the piece, so the rest is offered again until none is left.
        while (!piece.empty()) {
            const ssize_t n = ::write(file.fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return save_error(last_error());
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        const auto now = std::chrono::steady_clock::now();
        // The second condition lets the final count through even when the last report was under
        // 250 ms ago, so the display can reach its end.
        if (progress &&
            (now - last_report >= std::chrono::milliseconds(250) || received == announced)) {
            last_report = now;
            progress(received, announced);
        }
        return std::nullopt;
    };
    auto fetched = ks_core::web::fetch(address, limit, &sink, web);
    if (!fetched) return fail(fetched.error());
    // The data must be on disk before the rename; otherwise a power cut could leave the program's
    // name on an incomplete file.
    if (::fsync(file.fd) != 0) return fail(save_error(last_error()));
    if (auto e = file.close()) return fail(save_error(e));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &digest_length) != 1)
        return fail(tr("This computer couldn't check the download (SHA-256)."));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high half first: 0xAF becomes "af". The 32 bytes of SHA-256 make
    // 64 lower-case characters, the form same_digest expects.
    for (unsigned int i = 0; i < digest_length; ++i) {
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 15];
    }
    if (auto placed = check_and_place(received, hex, manifest, fresh, program); !placed)
        return fail(placed.error());
    return {};
}

}  // namespace kestruneplayer::update
