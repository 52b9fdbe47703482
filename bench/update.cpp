// The update check's costs: trusting update.json (the ECDSA P-256 check of
// its signature, then the manifest read), and downloading a build with its
// checks and the swap beside the program, over http on 127.0.0.1 so that the
// figure is the program's own work (hashing, writing, the checks, the
// rename) rather than a network's. The download reports its speed and the
// growth of the process's peak memory during it: each piece is hashed and
// written as it arrives, so the growth stays flat whatever the build's size.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/update/install.hpp"
#include "formats/update/signature.hpp"

namespace {

namespace fs = std::filesystem;
namespace upd = kestruneplayer::update;
namespace fmt_up = ks_formats::update;

std::string new_private_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 15];
    }
    return hex;
}

// A kilobyte figure of /proc/self/status ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Resets the peak to the present size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Serves one answer to every connection on 127.0.0.1, sent from the one
// copy held here, so that the server adds nothing to the peak the download
// is measured by.
class BuildServer {
  public:
    explicit BuildServer(const std::string& answer) : answer_(answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BuildServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t sent = 0;
            while (sent < answer_.size()) {
                const ssize_t n = ::send(c, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    const std::string& answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::string manifest_text(std::uint64_t size, const std::string& sha256) {
    return R"({"version": "1.16.0", "url": "kp-build", "size": )" + std::to_string(size) +
           R"(, "sha256": ")" + sha256 + R"(", "notes": "faster"})";
}

void BM_TrustUpdateJson(benchmark::State& state) {
    const std::string private_key = new_private_key();
    const fmt_up::UpdateKey key = *fmt_up::public_key_of(private_key);
    const std::string manifest = manifest_text(41'234'567, std::string(64, 'a'));
    const std::string update_json =
        fmt_up::envelope_json(manifest, *fmt_up::sign_text(manifest, private_key));
    for (auto _ : state) {
        auto read = fmt_up::read_manifest(update_json, key);
        if (!read) state.SkipWithError(read.error().c_str());
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_TrustUpdateJson)->Unit(benchmark::kMicrosecond);

// A build of `range(0)` MiB: a program for this computer (this program's
// own header), then filler.
void BM_DownloadAndInstall(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    std::string build(64, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(build.data(), 64);
    build.resize(size, 'k');
    const fmt_up::Manifest manifest = *fmt_up::Manifest::from_json(manifest_text(size, sha256_hex(build)));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                               "\r\nConnection: close\r\n\r\n" + build;
    build = {};
    BuildServer server(answer);
    const fs::path dir = fs::temp_directory_path() / ("ks-bench-update-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path program = dir / "kestruneplayer";
    std::ofstream(program) << "old";
    const std::string address = server.base() + "/update.json";

    long peak_growth_kib = 0;
    std::uint64_t reports = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kib("VmRSS");
        auto done = upd::download_and_install(manifest, address, program,
                                              [&](std::uint64_t, std::uint64_t) { ++reports; });
        if (!done) state.SkipWithError(done.error().c_str());
        peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM") - before);
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
    state.counters["reports_per_s"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownloadAndInstall)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
