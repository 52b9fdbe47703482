/*
 * Keeps an executable copy of a source program in a per-user folder and hands out its path once
 * the copy's SHA-256 equals the source's. write_plugin_host tries the given folders in order, has
 * own_folder prepare the candidate, reuses or replaces the copy there and stops at the first
 * success. checked_plugin_host repeats the comparison later for a known copy path. The helpers
 * report failure as text in an optional that is empty on success. Nothing is cached between calls:
 * the source is read again each time.
 */
#include "plugins/bridge/host_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/logging.hpp"
#include "core/text_helpers.hpp"
#include "core/utf8.hpp"

namespace fs = std::filesystem;

namespace ks_plugins::bridge {

namespace {

const ks_core::logging::Logger& hlog() {
    return ks_core::logging::module<"kestruneplayer::plughost_file">();
}

constexpr std::string_view PREFIX = "kestruneplayer-plughost-";

std::optional<std::vector<uint8_t>> read_bytes(const fs::path& path) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link, so a link in the copy's place
    // counts as unreadable and gets replaced instead of followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::vector<uint8_t> bytes;
    // The type is taken from the open descriptor, not the path, so the file that was checked is
    // the file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // End of file: an empty file gives an empty vector, which callers can tell from nullopt,
        // the failure.
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// The folder as this user's own: made when missing, a real folder (not a
// link), owned by this user, mode 0700.
std::optional<std::string> own_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
    if (st.st_uid != ::geteuid()) return std::string("the folder belongs to another user");
    // The mask also covers the setuid, setgid and sticky bits: 02700 is set back to 0700, while an
    // exact 0700 needs no chmod.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

// Writes the bytes to `target` through a new temporary file beside it.
std::optional<std::string> write_copy(const fs::path& target, std::span<const uint8_t> bytes) {
    fs::path temp = target;
    // For process 42 the name is the target's plus ".42.tmp". Being in the same folder, it can be
    // renamed over the target without crossing file systems.
    temp += "." + std::to_string(::getpid()) + ".tmp";
    // O_EXCL makes an existing file of this name an error instead of writing into it; the mode
    // lets the owner execute the result.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t at = 0;
    int error = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so EIO stands for it and the loop cannot spin.
            error = n < 0 ? errno : EIO;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the final name is not given to content still
    // unwritten. Later steps run only while error is 0, except close, and the first error is the
    // one reported.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> plugin_host_folders(const std::optional<fs::path>& data_folder) {
    std::vector<fs::path> out;
    if (data_folder && !data_folder->empty()) out.push_back(*data_folder / "bin");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute path counts. With XDG_DATA_HOME "data" and HOME "/home/u" the folder is
    // under /home/u/.local/share; with neither usable, none is added.
    if (xdg != nullptr && *xdg == '/')
        out.push_back(fs::path(xdg) / "KestrunePlayer" / "bin");
    else if (home != nullptr && *home == '/')
        out.push_back(fs::path(home) / ".local" / "share" / "KestrunePlayer" / "bin");
    return out;
}

std::string plugin_host_file_name(std::string_view version, std::span<const uint8_t> bytes) {
    const uint64_t hash =
        ks_core::fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    char tag[13];
    // Dropping 16 bits leaves 48, exactly 12 padded digits plus the terminator: 0x00ab12cd34ef5678
    // gives "00ab12cd34ef".
    std::snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(hash >> 16));
    return std::string(PREFIX) + std::string(version) + "-" + tag;
}

std::expected<fs::path, std::string> write_plugin_host(const fs::path& source,
                                                      std::span<const fs::path> folders,
                                                      std::string_view version) {
    const auto bytes = read_bytes(source);
    if (!bytes) {
        const std::string why =
            "the plugin host could not be written out: " + source.string() + " cannot be read";
        hlog().warn("{}", why);
        return std::unexpected(why);
    }
    // Name, digest and written copy all come from this one read, so they agree even if the source
    // changes meanwhile.
    const std::string name = plugin_host_file_name(version, *bytes);
    const auto digest = sha256(*bytes);
    std::vector<std::string> notes;
    for (const fs::path& folder : folders) {
        if (auto why = own_folder(folder)) {
            notes.push_back(folder.string() + ": " + *why);
            continue;
        }
        const fs::path target = folder / name;
        const auto present = read_bytes(target);
        if (!present || sha256(*present) != digest) {
            if (auto why = write_copy(target, *bytes)) {
                notes.push_back(folder.string() + ": " + *why);
                continue;
            }
        }
        std::error_code ec;
        // Old copies go only once the new one is in place. Passing ec to the iterator ends the
        // sweep on an error instead of throwing.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = ks_core::lossy_utf8(it->path().filename().string());
            // The prefix also matches temporary files left by an interrupted write_copy; files
            // without it stay.
            if (entry != name && entry.starts_with(PREFIX)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
        hlog().info("plugin host: {}", target.string());
        return target;
    }
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    const std::string why = "the plugin host could not be written out: " +
                            (notes.empty() ? std::string("no folder for it") : joined);
    hlog().warn("{}", why);
    return std::unexpected(why);
}

std::expected<fs::path, std::string> checked_plugin_host(const fs::path& source, const fs::path& copy) {
    const auto bytes = read_bytes(source);
    if (!bytes) return std::unexpected(source.string() + " cannot be read");
    const auto present = read_bytes(copy);
    if (present && sha256(*present) == sha256(*bytes)) return copy;
    // The folder is prepared only when a rewrite is needed; a matching copy returns before this.
    if (auto why = own_folder(copy.parent_path())) return std::unexpected(*why);
    if (auto why = write_copy(copy, *bytes)) return std::unexpected(*why);
    hlog().warn("the plugin host at {} {}; it was written again", copy.string(),
                present ? "had changed" : "was missing");
    return copy;
}

}  // namespace ks_plugins::bridge
