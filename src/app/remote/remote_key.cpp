#include "app/remote/remote_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace kestruneplayer {

namespace {

static_assert(RANDOM_NAME_ALPHABET.size() == 31);

// Fills `bytes` from the kernel's random source. getrandom(2) waits only until
// the source is first seeded; /dev/urandom stands in where the call is
// missing. A key from a weaker source would let anyone on the network drive
// the program, so the process ends instead when neither can be read.
void fill_random(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == bytes.size()) return;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    if (done != bytes.size()) std::abort();
}

}  // namespace

std::string random_name() {
    // A byte below 248 (8 x 31) picks a character without bias; larger
    // bytes are drawn again.
    constexpr unsigned LIMIT = 256 - 256 % RANDOM_NAME_ALPHABET.size();
    std::string out;
    out.reserve(RANDOM_NAME_LENGTH);
    std::array<std::uint8_t, 16> pool{};
    while (out.size() < RANDOM_NAME_LENGTH) {
        fill_random(pool);
        for (const std::uint8_t b : pool) {
            if (b >= LIMIT) continue;
            out.push_back(RANDOM_NAME_ALPHABET[b % RANDOM_NAME_ALPHABET.size()]);
            if (out.size() == RANDOM_NAME_LENGTH) break;
        }
    }
    return out;
}

}  // namespace kestruneplayer
