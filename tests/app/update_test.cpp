// The update check end to end against an HTTPS server on 127.0.0.1 with a
// certificate of the test's own: a signed manifest of a newer build is
// found, the build downloaded, checked and put in place of the program, and
// the program then starts as the new build; a wrong digest, a short
// download, a server that stops mid-way and a file that is not a program
// leave the old program in place with their notice. The schedule, the
// versions and the age texts are checked without a network.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <optional>
#include <sstream>

#include "app/update/check.hpp"
#include "app/update/handle.hpp"
#include "app/update/install.hpp"
#include "common/https_test_server.hpp"
#include "formats/update/signature.hpp"

namespace fs = std::filesystem;
namespace upd = kestruneplayer::update;
namespace fmt_up = ks_formats::update;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A file that can't be opened gives an empty string, not an error: nothing is inserted into the
// stream. requests_for relies on this, as the request log doesn't exist until the first request.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folders are made first because an ofstream doesn't create them. The temporary stream closes
// at the end of its statement, so the bytes are written out before the caller goes on to serve the
// file or to run it; a program still open for writing can't be started.
void write_all(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The digest as 64 lower case hex characters, the form that publish puts into a manifest.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        // Two digits per byte, with the leading zero kept: 0x0a gives "0a". Without the "02" it
        // would give "a" and the text would come out shorter than 64. The third char of `two`
        // holds the terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A fresh P-256 key as PEM text. The null cipher leaves it unencrypted, so it can be read back
// without a passphrase.
std::string new_private_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator and goes away with
    // BIO_free. So the text is copied by its length before anything is freed.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// The exit code of a shell command, or -1 when it didn't exit by itself, for example after a
// signal. A program that the shell can't find gives 127, so it can't be mistaken for the 0 or 1 of
// the two builds.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Port 0 lets the system choose a free port, which the script prints as its first line. Each GET
// is logged and the log closed before the answer goes out, so once an updater call has returned,
// its requests are in the log. A path ending in "/midway" promises 100000 bytes, sends 4 + 1000 =
// 1004 and closes the connection. Other paths are plain files below root.
const char* SERVER = R"(import http.server, ssl, sys
root, cert, key, log = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        with open(log, 'a') as f:
            f.write(self.path + '\n')
        if self.path.endswith('/midway'):
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            self.wfile.write(b'\x7fELF' + b'\0' * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Gives each test its own folder, server and signing key. A test publishes a site, installs a
// program, hands the result of setup to an Updater, and then reads the slot, the program file and
// the request log. The Updater runs on the test's thread, so its work is done when command or
// on_due returns.
class UpdateEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side apart. What an earlier process
        // with the same id left behind is removed, since an old request log would spoil the
        // counts.
        dir_ = fs::temp_directory_path() / ("ks-update-e2e-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "site");
        server_.emplace(dir_);
        // The arguments come in the order in which the script unpacks them: root, cert, key, log.
        // If the server doesn't start, the ASSERT ends SetUp and the test body isn't run.
        ASSERT_TRUE(server_->start(SERVER, {(dir_ / "site").string(), server_->cert().string(),
                                            server_->key().string(), (dir_ / "requests.log").string()}))
            << "the test server did not start";
        base_ = server_->base();
        // The server's certificate is made for the test, so the client has to be told to accept
        // it. CheckRefusals shows what happens with Options that lack this line.
        web_.ca_file = server_->cert().string();
        web_.timeouts.stall = std::chrono::milliseconds(5000);

        signing_key_ = new_private_key();
        // The public half is taken from the private key and written as hex into key_text_, so what
        // publish signs is checked by the updater against the matching key.
        const auto point = *fmt_up::public_key_of(signing_key_);
        for (std::uint8_t b : point) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            key_text_ += two;
        }
        // Two real programs of this computer play the builds. They can be told apart by running
        // them: the old one exits with 1, the new one with 0.
        old_build_ = read_all("/bin/false");
        new_build_ = read_all("/bin/true");
    }
    void TearDown() override {
        // The server is stopped before its folder is removed, because it serves from that folder
        // and writes its log there.
        server_.reset();
        fs::remove_all(dir_);
    }

    // A site folder with a signed update.json for `build` as served, and
    // the manifest's own size and digest (those of `described`).
    // `digest` stands for the digest's text when given.
    void publish(const std::string& site, const std::string& version, const std::string& served,
                 const std::string& described, const std::string& url = "kp-build",
                 const std::optional<std::string>& digest = std::nullopt) {
        // The manifest is pasted together without escaping, so version, url and digest must
        // already be valid inside a JSON string. Size and digest come from `described`, not from
        // `served`; a test makes a download that doesn't match by passing two different texts.
        const std::string manifest = R"({"version": ")" + version + R"(", "url": ")" + url +
                                     R"(", "size": )" + std::to_string(described.size()) +
                                     R"(, "sha256": ")" + digest.value_or(sha256_hex(described)) +
                                     R"(", "notes": "faster"})";
        // The signature covers the exact characters of the manifest, and the same string goes into
        // the envelope. Changing the text between the two uses would make the signature wrong.
        write_all(dir_ / "site" / site / "update.json",
                  fmt_up::envelope_json(manifest, *fmt_up::sign_text(manifest, signing_key_)));
        // A build file is written just for the default url. With any other url `served` isn't
        // used: "midway" is answered by the server's own branch, and a full address leads
        // elsewhere.
        if (url == "kp-build") write_all(dir_ / "site" / site / "kp-build", served);
    }

    // Each name has its own folder, so a replaced program or a leftover ".new" file from one case
    // can't be seen by another.
    fs::path install_program(const std::string& name) {
        const fs::path program = dir_ / name / "kestruneplayer";
        write_all(program, old_build_);
        // A file written by an ofstream isn't executable, so without this run would fail. The
        // tests also compare with this mode afterwards, to see that an install or a failed one
        // leaves it at 0755.
        fs::permissions(program, fs::perms(0755));
        return program;
    }

    // The source ends with a slash, and the updater's requests show up in the log as
    // "/ok/update.json" for the site "ok". Published versions are compared with 1.15.2. The
    // comment line and line break around the key are part of the test: the key has to be found
    // between them.
    upd::UpdaterSetup setup(const std::string& site, const fs::path& program, bool install) {
        upd::UpdaterSetup s;
        s.settings.check = true;
        s.settings.install = install;
        s.settings.source = base_ + "/" + site + "/";
        s.program = program;
        s.running_version = "1.15.2";
        s.key_text = "# test key\n" + key_text_ + "\n";
        // This is a pointer, not a copy: the Options must live as long as the updater that uses
        // it.
        s.web = &web_;
        return s;
    }

    // Counts the log lines equal to the whole path, so "/ok/kp-build" doesn't count
    // "/ok/update.json". The comparison binds tighter than +=, so each line adds 0 or 1.
    int requests_for(const std::string& path) {
        std::istringstream lines(read_all(dir_ / "requests.log"));
        int n = 0;
        for (std::string line; std::getline(lines, line);) n += line == path;
        return n;
    }

    fs::path dir_;
    // Optional, because it can be built only once dir_ is known, and TearDown has to end it before
    // the folder goes.
    std::optional<ks_test::HttpsTestServer> server_;
    std::string base_;
    ks_core::web::Options web_;
    // The private half as PEM: publish signs with it. key_text_ is the public half as hex, which
    // setup hands to the updater.
    std::string signing_key_;
    std::string key_text_;
    std::string old_build_;
    std::string new_build_;
};

}  // namespace

TEST_F(UpdateEndToEnd, ANewerBuildIsFoundInstalledAndStartsNextTime) {
    publish("ok", "1.16.0", new_build_, new_build_);
    const fs::path program = install_program("app");
    upd::StatusSlot slot;
    // The updater is told the time with each call, so the test can move six hours on without
    // waiting.
    const auto t0 = std::chrono::steady_clock::now();
    upd::Updater updater(setup("ok", program, false), slot, t0);

    updater.command(upd::CheckNow{}, t0);
    EXPECT_EQ(slot.read(), upd::UpdateStatus(upd::Available{"1.16.0", "faster"}));
    // With install off, a check reports the version but leaves the program alone: the old bytes
    // are there and it still exits with 1.
    EXPECT_EQ(read_all(program), old_build_);
    EXPECT_EQ(run(program.string()), 1);

    // Install uses the version found: update.json is not fetched again.
    updater.command(upd::Install{}, t0);
    // On a mismatch the message adds the reason held by a Failed status, which the comparison
    // alone might not show.
    ASSERT_EQ(slot.read(), upd::UpdateStatus(upd::Installed{"1.16.0", "faster"}))
        << (std::holds_alternative<upd::Failed>(slot.read())
                ? std::get<upd::Failed>(slot.read()).error.english()
                : "");
    EXPECT_EQ(requests_for("/ok/update.json"), 1);
    EXPECT_EQ(requests_for("/ok/kp-build"), 1);
    EXPECT_EQ(read_all(program), new_build_);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
    // A ".new" file next to the program would be a remnant of the install.
    EXPECT_FALSE(fs::exists(program.string() + ".new"));
    // The next start runs the new build.
    EXPECT_EQ(run(program.string()), 0);

    // The scheduled check six hours on finds the same version and does not
    // fetch it again; nor does a second Install.
    updater.on_due(t0 + upd::Updater::PERIOD);
    EXPECT_EQ(slot.read(), upd::UpdateStatus(upd::Installed{"1.16.0", "faster"}));
    updater.command(upd::Install{}, t0 + upd::Updater::PERIOD);
    // Two fetches of update.json: one by CheckNow and one by the scheduled check. Neither Install
    // added to them, and the build was still downloaded just once.
    EXPECT_EQ(requests_for("/ok/update.json"), 2);
    EXPECT_EQ(requests_for("/ok/kp-build"), 1);
}

// The digest of the update source may be written in capitals, with white
// space around it.
TEST_F(UpdateEndToEnd, ADigestInCapitalsWithSpacesAroundItIsTheSameDigest) {
    std::string capitals = sha256_hex(new_build_);
    // toupper is defined for values of unsigned char, so a char that may be negative is converted
    // first.
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The doubled backslashes put the JSON escapes for a line break and a tab into the manifest,
    // and reading the JSON turns them into the characters. Raw control characters wouldn't be
    // valid inside a JSON string.
    publish("capitals", "1.16.0", new_build_, new_build_, "kp-build", " " + capitals + "\\n\\t");
    const fs::path program = install_program("app");
    upd::StatusSlot slot;
    const auto t0 = std::chrono::steady_clock::now();
    upd::Updater updater(setup("capitals", program, true), slot, t0);
    updater.command(upd::CheckNow{}, t0);
    ASSERT_EQ(slot.read(), upd::UpdateStatus(upd::Installed{"1.16.0", "faster"}))
        << (std::holds_alternative<upd::Failed>(slot.read())
                ? std::get<upd::Failed>(slot.read()).error.english()
                : "");
    EXPECT_EQ(read_all(program), new_build_);
}

TEST_F(UpdateEndToEnd, InstallOnInstallsAtTheFirstCheckAndReportsProgress) {
    // The leading "v" doesn't stop 1.15.3 from counting as newer than 1.15.2, and the status shows
    // the version as published, with the "v".
    publish("auto", "v1.15.3", new_build_, new_build_);
    const fs::path program = install_program("app");
    std::vector<upd::UpdateStatus> seen;
    // The callback has to read the slot it belongs to, which doesn't exist yet when the callback
    // is made. The pointer is filled in right after; a status published before that would
    // dereference null.
    upd::StatusSlot* slot_ptr = nullptr;
    upd::StatusSlot slot([&] { seen.push_back(slot_ptr->read()); });
    slot_ptr = &slot;
    const auto t0 = std::chrono::steady_clock::now();
    upd::Updater updater(setup("auto", program, true), slot, t0);
    ASSERT_EQ(updater.due(), t0 + upd::Updater::FIRST_CHECK);
    updater.on_due(t0 + upd::Updater::FIRST_CHECK);
    EXPECT_EQ(slot.read(), upd::UpdateStatus(upd::Installed{"v1.15.3", "faster"}));
    // The next check is counted from the time handed to on_due: t0 plus the first delay plus one
    // period.
    EXPECT_EQ(updater.due(), t0 + upd::Updater::FIRST_CHECK + upd::Updater::PERIOD);
    // Three is the least a successful run can show: Checking, one Downloading and Installed.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), upd::UpdateStatus(upd::Checking{}));
    // The last progress report has every byte.
    const auto last_progress = std::find_if(
        seen.rbegin(), seen.rend(),
        [](const upd::UpdateStatus& s) { return std::holds_alternative<upd::Downloading>(s); });
    ASSERT_NE(last_progress, seen.rend());
    EXPECT_EQ(std::get<upd::Downloading>(*last_progress).received, new_build_.size());
    EXPECT_EQ(std::get<upd::Downloading>(*last_progress).total, new_build_.size());
    EXPECT_EQ(run(program.string()), 0);
}

// Each site breaks one thing, so each case stops at a different check. Install is on in all of
// them: a check that let its case through would replace the program, and the comparisons at the
// end of the loop would show it.
TEST_F(UpdateEndToEnd, FailuresLeaveTheProgramInPlace) {
    std::string wrong = new_build_;
    // Flipping one bit keeps the size as described, so just the digest can tell the difference.
    wrong[wrong.size() / 2] ^= 1;
    const std::string text = "#!/bin/sh\nexit 0\n" + std::string(2000, '#');
    publish("digest", "1.16.0", wrong, new_build_);
    publish("short", "1.16.0", new_build_.substr(0, new_build_.size() - 10), new_build_);
    publish("long", "1.16.0", new_build_ + "extra", new_build_);
    // Size and digest are true here, so the download passes both checks and is refused for its
    // content alone. "tiny" is described truly as well, but its single byte ends before a program
    // header could be read.
    publish("script", "1.16.0", text, text);
    publish("tiny", "1.16.0", "\x7f", "\x7f");
    // The manifest's 100000 agrees with the Content-Length that the server sends, so the failure
    // comes from the connection ending after 1004 bytes and not from a wrong size.
    publish("midway", "1.16.0", "", std::string(100000, 'x'), "midway");
    publish("plain", "1.16.0", new_build_, new_build_, "http://127.0.0.1:1/kp-build");
    // An empty `described` gives size 0, so the first byte that arrives is already more than
    // expected.
    publish("zero", "1.16.0", new_build_, "");
    // The notice is compared with the start of the error, since some errors go on with the
    // system's own words.
    struct Case {
        const char* site;
        std::string notice;
    };
    const Case cases[] = {
        {"digest",
         "The download isn't the file the update source describes (its SHA-256 differs)."},
        {"short", "The download has " + std::to_string(new_build_.size() - 10) +
                      " bytes, the update source says " + std::to_string(new_build_.size()) + "."},
        {"long", "More came from " + base_ +
                     "/long/kp-build than expected: that isn't the file described."},
        {"script", "The download isn't a program for this computer."},
        {"tiny", "Couldn't save the update next to the app: failed to fill whole buffer"},
        {"zero", "More came from " + base_ + "/zero/kp-build than expected: that isn't the file described."},
        {"midway", "Couldn't reach the update source (read: "},
        {"plain", "Updates come only over https: “http://127.0.0.1:1/kp-build” isn't"},
    };
    // The "plain" case: a build on another port of this computer may come
    // over http; on a remote host it would be refused. Here nothing listens.
    for (const Case& c : cases) {
        const fs::path program = install_program(std::string("app-") + c.site);
        upd::StatusSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        upd::Updater updater(setup(c.site, program, true), slot, t0);
        updater.command(upd::CheckNow{}, t0);
        const auto status = slot.read();
        ASSERT_TRUE(std::holds_alternative<upd::Failed>(status)) << c.site;
        const std::string& error = std::get<upd::Failed>(status).error.english();
        if (std::string_view(c.site) == "plain")
            EXPECT_THAT(error, StartsWith("Couldn't reach the update source (connect: ")) << c.site;
        else
            EXPECT_THAT(error, StartsWith(c.notice)) << c.site;
        // What a failed update must leave behind: the same bytes, the same mode, no ".new" file,
        // and a program that still runs as the old build.
        EXPECT_EQ(read_all(program), old_build_) << c.site;
        EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755)) << c.site;
        EXPECT_FALSE(fs::exists(program.string() + ".new")) << c.site;
        EXPECT_EQ(run(program.string()), 1) << c.site;
    }
}

// Install is on throughout, so a refusal that didn't hold would change the program; the comparison
// with old_build_ after these cases covers them together.
TEST_F(UpdateEndToEnd, CheckRefusals) {
    publish("ok", "1.16.0", new_build_, new_build_);
    publish("same", "1.15.2", new_build_, new_build_);
    publish("rc", "1.15.2-rc1", new_build_, new_build_);
    // An envelope with the signed text but no signature at all, as opposed to one whose signature
    // doesn't match.
    write_all(dir_ / "site" / "unsigned" / "update.json", R"({"signed": "{}"})");
    const fs::path program = install_program("app");
    const auto t0 = std::chrono::steady_clock::now();
    // Runs one check with a slot and updater of its own, so no status carries over. A status other
    // than Failed gives an empty string, which no expected text equals.
    auto failed_with = [&](upd::UpdaterSetup s) {
        upd::StatusSlot slot;
        upd::Updater updater(std::move(s), slot, t0);
        updater.command(upd::CheckNow{}, t0);
        const auto status = slot.read();
        return std::holds_alternative<upd::Failed>(status) ? std::get<upd::Failed>(status).error.english()
                                                           : std::string();
    };
    auto s = setup("ok", program, true);
    s.key_text = "# no key\n";
    EXPECT_EQ(failed_with(s), "This build has no valid update key: it can't check updates.");
    s = setup("ok", program, true);
    // The manifest is signed with the test's key, so checking it against another key must fail
    // even though the signature is well formed.
    s.key_text = fmt_up::built_in_update_key();
    EXPECT_EQ(failed_with(s),
              "The update source's update.json doesn't carry KestrunePlayer's signature, so it "
              "isn't trusted.");
    s = setup("ok", program, true);
    // Spaces alone count as no source.
    s.settings.source = "  ";
    EXPECT_EQ(failed_with(s), "there's no update source: type one under Update source.");
    EXPECT_EQ(failed_with(setup("unsigned", program, true)),
              "The update source's update.json isn't signed, so it isn't trusted.");
    EXPECT_EQ(failed_with(setup("missing", program, true)),
              "The update source answered 404 for " + base_ + "/missing/update.json");
    // A certificate the program does not trust.
    s = setup("ok", program, true);
    // Without ca_file the server's certificate isn't accepted. The TLS handshake is part of
    // connecting, so the error names the step "connect".
    ks_core::web::Options untrusted;
    s.web = &untrusted;
    EXPECT_THAT(failed_with(s), StartsWith("Couldn't reach the update source (connect: "));
    EXPECT_EQ(read_all(program), old_build_);

    // An equal version and a pre-release of the running one both count as up to date.
    for (const char* site : {"same", "rc"}) {
        upd::StatusSlot slot;
        upd::Updater updater(setup(site, program, true), slot, t0);
        updater.command(upd::CheckNow{}, t0);
        EXPECT_TRUE(std::holds_alternative<upd::UpToDate>(slot.read())) << site;
    }
    // Counts can't be negative, so a sum of 0 means that neither build was asked for, although
    // install is on.
    EXPECT_EQ(requests_for("/same/kp-build") + requests_for("/rc/kp-build"), 0);
}

TEST(UpdateSchedule, DueTimes) {
    upd::StatusSlot slot;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
    upd::UpdaterSetup s;
    s.settings.check = true;
    s.settings.source = "";
    upd::Updater updater(s, slot, t0);
    // The first check is due 15 s after the start, even with an empty source.
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(15));
    // An empty source: nothing runs, nothing changes, the next due is 6 h on.
    updater.on_due(t0 + std::chrono::seconds(15));
    EXPECT_EQ(slot.read(), upd::UpdateStatus(upd::NotChecked{}));
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(15) + std::chrono::hours(6));
    // Typing a source: a check 2 s later.
    s.settings.source = "https://example.invalid/kp";
    updater.command(upd::NewSettings{s.settings}, t0 + std::chrono::seconds(20));
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(22));
    // Changing only install keeps the due time.
    s.settings.install = false;
    // A delay started anew at 21 s would end at 23 s; the 22 s from before must stand.
    updater.command(upd::NewSettings{s.settings}, t0 + std::chrono::seconds(21));
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(22));
    // Off: nothing due; on again: 2 s later.
    s.settings.check = false;
    updater.command(upd::NewSettings{s.settings}, t0 + std::chrono::seconds(30));
    EXPECT_EQ(updater.due(), std::nullopt);
    s.settings.check = true;
    updater.command(upd::NewSettings{s.settings}, t0 + std::chrono::seconds(40));
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(42));
    // Check now with an empty source fails and moves the schedule.
    s.settings.source = "";
    updater.command(upd::NewSettings{s.settings}, t0 + std::chrono::seconds(50));
    updater.command(upd::CheckNow{}, t0 + std::chrono::seconds(60));
    EXPECT_EQ(updater.due(), t0 + std::chrono::seconds(60) + std::chrono::hours(6));
    // A check asked for by hand reports the empty source, while the scheduled one above left
    // NotChecked as it was.
    ASSERT_TRUE(std::holds_alternative<upd::Failed>(slot.read()));
}

TEST(UpdateSchedule, VersionsAndAges) {
    // Asks whether a is newer than b, both as text.
    auto newer = [](const char* a, const char* b) {
        return upd::is_newer(upd::parse_version(a), upd::parse_version(b));
    };
    EXPECT_FALSE(newer("1.15.2", "1.15.2"));
    EXPECT_FALSE(newer("V1.15.2", "1.15.2"));
    // Parts left out count as 0, so 1.15 and 1.15.0 are equal.
    EXPECT_FALSE(newer("1.15", "1.15.0"));
    // The numbers decide first: 1.16.0-beta beats 1.15.2. With equal numbers, as in the next two
    // lines, the release beats its own pre-release. Text after a "+" has no say.
    EXPECT_TRUE(newer("1.16.0-beta", "1.15.2"));
    EXPECT_TRUE(newer("1.15.2", "1.15.2-rc1"));
    EXPECT_FALSE(newer("1.15.2-rc1", "1.15.2"));
    EXPECT_FALSE(newer("1.15.2+build7", "1.15.2"));
    // Parts are compared as numbers; as text, "10" would come before "9".
    EXPECT_TRUE(newer("1.15.10", "1.15.9"));
    // A part that isn't a number is read as 0, and a dash with nothing after it leaves the flag
    // false.
    EXPECT_EQ(upd::parse_version("2.x"), (upd::Version{{2, 0}, false}));
    EXPECT_EQ(upd::parse_version("1.2.3-"), (upd::Version{{1, 2, 3}, false}));

    const auto at = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    // A negative age, as after the clock was set back, reads as just now. Ages are rounded down,
    // so 119 s is 1 minute and 3599 s is 59, and hours aren't turned into days: 30 hours stay 30.
    const std::pair<int, const char*> ages[] = {
        {-5, "checked just now"},
        {59, "checked just now"},
        {60, "checked 1 minute ago"},
        {119, "checked 1 minute ago"},
        {3599, "checked 59 minutes ago"},
        {3600, "checked 1 hour ago"},
        {30 * 3600, "checked 30 hours ago"},
    };
    for (const auto& [seconds, text] : ages)
        EXPECT_EQ(upd::checked_ago_text(at, at + std::chrono::seconds(seconds)), text) << seconds;
}

TEST(UpdateInstall, ProgramForThisComputer) {
    // The test program's own first 64 bytes, the size of a 64-bit ELF header, serve as the
    // accepted example. Each refusal below starts from them or has a fault of its own.
    std::string own(64, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(own.data(), 64);
    EXPECT_TRUE(upd::is_program_for_this_computer(own.substr(0, 64)));
    std::string other = own.substr(0, 64);
    // Bytes 18 and 19 of an ELF header name the machine, low byte first.
    other[18] = 40;  // ARM
    other[19] = 0;
    EXPECT_FALSE(upd::is_program_for_this_computer(other));
    std::string thirty_two = own.substr(0, 64);
    // Byte 4 is the ELF class, where 1 means 32-bit.
    thirty_two[4] = 1;
    EXPECT_FALSE(upd::is_program_for_this_computer(thirty_two));
    // Padded to 64 bytes, so it is refused for its start and not for its length. The next one has
    // the right start but ends after 4 bytes; its literal is in two pieces because "E" would
    // otherwise be read as a further hex digit of the escape.
    EXPECT_FALSE(upd::is_program_for_this_computer("MZ" + std::string(62, '\0')));
    EXPECT_FALSE(
        upd::is_program_for_this_computer("\x7f"
                                          "ELF"));
}

TEST(UpdateNotices, OnePerVersionAndKind) {
    std::optional<std::string> last;
    // Does what a caller has to do: pass the key of the last notice, and remember the new key once
    // a notice is shown. An empty string means no notice.
    auto shown = [&](const upd::UpdateStatus& status) -> std::string {
        auto notice = upd::update_notice(status, last);
        if (!notice) return "";
        last = notice->key;
        return notice->text;
    };
    EXPECT_EQ(shown(upd::Checking{}), "");
    EXPECT_EQ(shown(upd::Available{"1.16.0", std::nullopt}),
              "KestrunePlayer 1.16.0 is available: Settings → Updates.");
    // Notes aren't part of what makes a notice new: same version, same kind, nothing shown.
    EXPECT_EQ(shown(upd::Available{"1.16.0", "notes"}), "");
    EXPECT_EQ(shown(upd::Downloading{"1.16.0", 5, 10}), "");
    EXPECT_EQ(shown(upd::Installed{"1.16.0", std::nullopt}),
              "KestrunePlayer 1.16.0 is installed: it starts the next time you open the app (or "
              "Settings → Updates → "
              "Restart now).");
    // The key is the version followed by "true" for an installed one, so Available and Installed
    // of one version have different keys.
    EXPECT_EQ(last, "1.16.0true");
    EXPECT_EQ(shown(upd::Installed{"1.16.0", std::nullopt}), "");
    // One key is remembered, not a list. After the Installed notice, Available for the same
    // version differs from the last key and is shown again.
    EXPECT_NE(shown(upd::Available{"1.16.0", std::nullopt}), "");
    EXPECT_NE(shown(upd::Available{"1.17.0", std::nullopt}), "");
}
