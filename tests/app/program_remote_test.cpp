// The real program with its phone remote switched on, under a private X
// server on the null output: the server answers on loopback, a phone's
// commands play the track and move the volume, the pages come from it, and
// the QR code the settings window draws, cut from a screenshot, reads back
// (zbarimg) as the address with the key; a click on "New key" while a page
// is open changes the key the code reads back as.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/fixture_cache.hpp"
#include "common/loopback.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;

constexpr const char* KEY = "k3ytestab9";

std::string http(std::uint16_t port, const std::string& request) { return ks_test::exchange(port, request); }

// The Host a browser on this computer names the remote by.
std::string host(std::uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

nlohmann::json api(std::uint16_t port, const std::string& method, const std::string& path,
                   const std::string& body = {}, const std::string& key = KEY) {
    const std::string reply = http(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(port) + "\r\nX-Key: " + key +
                                             "\r\nContent-Length: " + std::to_string(body.size()) +
                                             "\r\n\r\n" + body);
    const auto at = reply.find("\r\n\r\n");
    if (at == std::string::npos || !reply.starts_with("HTTP/1.1 200")) return nullptr;
    return nlohmann::json::parse(reply.substr(at + 4), nullptr, false);
}

// The box around the pure white pixels of the picture (the QR code's card).
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box white_box(const Image& image) {
    Box b;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[0] != 255 || p[1] != 255 || p[2] != 255) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

// The settings window's QR code cut from `shot` at `box` and read back by
// zbarimg; the picture is kept under `name`.
std::string read_code(const Image& shot, const Box& box, const std::string& name) {
    Image code;
    code.width = box.x1 - box.x0 + 1 + 40;
    code.height = box.y1 - box.y0 + 1 + 40;
    code.rgba.assign(std::size_t(code.width) * std::size_t(code.height) * 4, 255);
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x0 = box.x0; x0 <= box.x1; ++x0) {
            const std::uint8_t* p = shot.pixel(x0, y);
            std::uint8_t* q = code.rgba.data() + (std::size_t(y - box.y0 + 20) * std::size_t(code.width) +
                                                   std::size_t(x0 - box.x0 + 20)) * 4;
            std::copy(p, p + 3, q);
        }
    const fs::path png = ks_test::binary_dir() / name;
    if (!ks_platform::window::write_png(code, png)) return {};
    const auto read = ks_test::run_command("zbarimg --raw -q '" + png.string() + "' 2>/dev/null");
    return read.output.substr(0, read.output.find('\n'));
}

TEST(ProgramRemote, APhoneDrivesThePlayerAndTheQrCodeReadsBack) {
    if (std::system("command -v zbarimg > /dev/null") != 0) GTEST_SKIP() << "zbarimg is not installed";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    // A title that would run script if a page took it as HTML.
    const std::string title = "<img src=x onerror=document.title='ran'>";
    const fs::path song = f.dir.path() / "music" / (title + ".wav");
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 60 sine 440 vol 0.5", song));
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}, "0.000"));
    // A port free now (the settings window's port field keeps it within
    // 1024..65535, so the program is given one rather than 0).
    const std::uint16_t free_port = ks_test::free_loopback_port();
    ASSERT_NE(free_port, 0);
    // The remote on, and a mapping learnt on the phone's device: the first
    // pad (note 36) switches the master filter.
    std::ofstream(f.data() / "settings.toml")
        << "[remote]\nenabled = true\nport = " << free_port << "\nkey = \"" << KEY
        << "\"\nloopback_only = false\n\n[[midi.mappings]]\nport = \"KestrunePlayer Phone\"\nchannel = 0\n"
           "control = { note = 36 }\ntarget = \"filter_on\"\nmode = \"button\"\n";
    ks_test::EnvVar loopback("KS_REMOTE_LOOPBACK", "1");
    ks_test::EnvVar open("KS_DEV_OPEN", "settings:remote");

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    std::uint16_t port = 0;  // as the log names it
    const std::regex listening("remote control listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            std::smatch m;
            const std::string log = f.log_text();
            if (!std::regex_search(log, m, listening)) return false;
            port = static_cast<std::uint16_t>(std::stoi(m[1]));
            return true;
        },
        PATIENCE))
        << f.log_text();
    EXPECT_EQ(port, free_port);
    // Nothing of a request is logged, the key least of all.
    EXPECT_EQ(f.log_text().find(KEY), std::string::npos);

    const std::string page = http(port, std::string("GET /?k=") + KEY + " HTTP/1.1\r\n" + host(port) + "\r\n");
    EXPECT_NE(page.find("<title data-t>KestrunePlayer remote</title>"), std::string::npos);
    EXPECT_TRUE(http(port, "GET /api/state HTTP/1.1\r\n" + host(port) + "\r\n").starts_with("HTTP/1.1 401 Unauthorized"));
    // Asked for by another name (a page of another site whose name was made
    // to lead here), even with the key: refused.
    EXPECT_TRUE(http(port, std::string("GET /api/state?k=") + KEY + " HTTP/1.1\r\nHost: evil.example:" +
                               std::to_string(port) + "\r\n\r\n")
                    .starts_with("HTTP/1.1 421 Misdirected Request"));

    // The settings window shows the address and its code.
    Image shot;
    Box box;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            box = white_box(shot);
            return box.x1 - box.x0 > 100 && box.y1 - box.y0 > 100;
        },
        PATIENCE));
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_remote_settings.png");
    const std::string text = read_code(shot, box, "program_remote_qr.png");
    const std::regex address("http://[0-9a-z.]+:" + std::to_string(port) + "/\\?k=([a-z0-9]+)");
    std::smatch read;
    ASSERT_TRUE(std::regex_match(text, read, address)) << text;
    EXPECT_EQ(read[1], KEY);
    // The "New key" button, in the row below the code.
    const int new_key_x = box.x0 + 24, new_key_y = box.y1 + 17;
    std::string key = KEY;

    nlohmann::json state = api(port, "GET", "/api/state");
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["track"]["title"], title);
    EXPECT_EQ(state["playing"], false);
    // A browser opens the page as a phone does, with a wrong key first
    // (the page says it is not right) and then the right one typed; its
    // transport icons are drawn by the page, none a character from a font
    // (this machine has no font with ⏮ or ⏸); Play, the volume slider,
    // Listen, and a pad learnt on "KestrunePlayer Phone"; the title shows as
    // text and nothing of it runs; a command from a page of another site is
    // refused; a new key made in the program while the page is open: the
    // page says the key was changed.
    bool seen_key_change = false;
    if (std::system("command -v chromium > /dev/null") == 0 && ::geteuid() == 0) {
        seen_key_change = true;
        const fs::path driver = ks_test::source_dir() / "remote_pages" / "drive_pages.py";
        const auto driven = ks_test::run_command(
            "timeout 240 python3 '" + driver.string() + "' http://127.0.0.1:" + std::to_string(port) + " " + KEY +
            " '" + (f.dir.path() / "chromium" / "profile").string() + "' '" + ks_test::binary_dir().string() +
            "' " + std::to_string(run.w) + " " + std::to_string(new_key_x) + " " + std::to_string(new_key_y));
        const nlohmann::json seen = nlohmann::json::parse(driven.output, nullptr, false);
        ASSERT_TRUE(seen.is_object()) << driven.output;
        EXPECT_FALSE(seen.contains("error")) << seen.dump();
        EXPECT_EQ(seen["wrong_key_line"],
                  "That key is not right: check it in the app (Settings → Remote control) and type it again.")
            << seen.dump();
        EXPECT_EQ(seen["live"], true) << seen.dump();
        EXPECT_EQ(seen["symbol_buttons"], nlohmann::json::array()) << seen.dump();
        for (const char* id : {"prev", "play", "next"}) {
            EXPECT_GE(seen["icon_sizes"][id][0].get<double>(), 16.0) << id << seen.dump();
            EXPECT_GT(seen["icon_ink"][id].get<double>(), 5000.0) << id << " is drawn" << seen.dump();
        }
        EXPECT_LT(seen["prev_next_mirrored"].get<double>(), 0.15) << seen.dump();
        EXPECT_GT(seen["prev_self_mirrored"].get<double>(), 0.15) << "not an empty box" << seen.dump();
        EXPECT_EQ(seen["play_icon_playing"], "#i-pause") << seen.dump();
        EXPECT_EQ(seen["back_live"], true) << seen.dump();
        EXPECT_EQ(seen["changed_key_line"],
                  "The key was changed in the app: scan its new code (Settings → Remote control) or type the new "
                  "key.")
            << seen.dump();
        EXPECT_EQ(seen["pad_changed_key_line"], seen["changed_key_line"]) << seen.dump();
        EXPECT_EQ(seen["title_text"], title);
        EXPECT_EQ(seen["document_title"], "KestrunePlayer remote");
        EXPECT_EQ(seen["x_pictures"], 0);
        EXPECT_EQ(seen["key_left_in_address"], "");
        EXPECT_EQ(seen["playing_before"], false);
        EXPECT_EQ(seen["playing_after"], true);
        EXPECT_EQ(seen["volume_db"], -20.0);
        EXPECT_GT(seen.value("audio_level", 0.0), 0.0) << seen.dump();
        EXPECT_EQ(seen["foreign_sent"], "sent") << seen.dump();
        EXPECT_EQ(seen["foreign_left_playing"], true) << seen.dump();
        EXPECT_EQ(seen["pad_live"], true);
        EXPECT_EQ(seen["filter_flipped"], true) << seen.dump();
    } else {
        ASSERT_TRUE(api(port, "POST", "/api/cmd", R"({"cmd":"toggle_play"})").is_object());
        EXPECT_TRUE(ks_test::wait_until([&] { return api(port, "GET", "/api/state")["playing"] == true; }, PATIENCE));
    }
    if (seen_key_change) {
        // The code reads back as the new key, which the server takes; the
        // old one it refuses.
        std::string changed;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                box = white_box(shot);
                if (box.x1 - box.x0 <= 100) return false;
                changed = read_code(shot, box, "program_remote_qr_new.png");
                return std::regex_match(changed, read, address) && read[1] != KEY;
            },
            PATIENCE))
            << changed;
        key = read[1];
        EXPECT_FALSE(api(port, "GET", "/api/state").is_object());
    }
    state = api(port, "POST", "/api/cmd", R"({"cmd":"volume","db":-12})", key);
    EXPECT_EQ(state["volume_db"], -12.0);
    EXPECT_EQ(api(port, "GET", "/api/tabs", {}, key)[0]["name"], "Playlist 1");

    EXPECT_TRUE(run.close());
}

}  // namespace
