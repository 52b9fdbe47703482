#pragma once
// A Python HTTPS server on 127.0.0.1 for tests of the web client's users: a
// certificate of the test's own for 127.0.0.1 (cert.pem, key.pem in the
// given folder), the test's script run with python3 and its arguments; the
// script prints its port on its first line. Stopped (SIGTERM) at the end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ks_test {

class HttpsTestServer {
  public:
    explicit HttpsTestServer(std::filesystem::path folder) : folder_(std::move(folder)) {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key().string() + " -out " + cert().string() + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        made_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    ~HttpsTestServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::filesystem::path cert() const { return folder_ / "cert.pem"; }
    std::filesystem::path key() const { return folder_ / "key.pem"; }
    // "https://127.0.0.1:PORT"; empty until started.
    const std::string& base() const { return base_; }

    // Runs the script with `args`; false when it didn't come up.
    bool start(const std::string& script, const std::vector<std::string>& args) {
        if (!made_) return false;
        const std::filesystem::path file = folder_ / "server.py";
        std::ofstream(file) << script;
        int out[2];
        if (::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<std::string> argv = {"python3", file.string()};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> c_args;
            for (std::string& a : argv) c_args.push_back(a.data());
            c_args.push_back(nullptr);
            ::execvp("python3", c_args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.empty()) return false;
        base_ = "https://127.0.0.1:" + line;
        return true;
    }

  private:
    std::filesystem::path folder_;
    bool made_ = false;
    pid_t pid_ = -1;
    std::string base_;
};

}  // namespace ks_test
