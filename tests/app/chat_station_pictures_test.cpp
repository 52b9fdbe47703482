/*
 * Checks three things on the way from the station's settings to its chat: how picture files are
 * encoded and scanned, which join texts are refused, and how name, avatar and switch reach a
 * running stream host. Test pictures are generated and written to a temporary folder. Work done on
 * a task comes back as a step through a channel, and the test has to take and run that step itself
 * before the results can be seen.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/chat/host_chat.hpp"
#include "app/radio/radio_side.hpp"
#include "core/sample_ring.hpp"
#include "stream/host/host.hpp"
#include "common/test_env.hpp"
#include "stream/base64.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace pictures = kestruneplayer::chat::pictures;
namespace fs = std::filesystem;

// Without noise the red value is the column, so at width 200 pixel 201 gets 1, 254, 90, which
// compresses well. Noise has a fixed seed, so each run gets the same pixels, and it compresses
// badly. With transparency, every second pixel has alpha 0.
pictures::Rgba pattern(std::uint32_t w, std::uint32_t h, bool transparent, bool noisy) {
    pictures::Rgba p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::mt19937 random(11);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        const auto v = static_cast<std::uint8_t>(noisy ? random() : (i / 4) % w);
        p.pixels[i] = v;
        p.pixels[i + 1] = static_cast<std::uint8_t>(255 - v);
        p.pixels[i + 2] = 90;
        p.pixels[i + 3] = transparent ? static_cast<std::uint8_t>((i / 4) % 2 ? 0 : 255) : 255;
    }
    return p;
}

// Looks at the letters in bytes 1 to 3 of the PNG signature; byte 0 is not a letter and is
// skipped. The size is checked first so that short data isn't read past its end. Text that isn't
// base64 counts as no PNG.
bool is_png(const std::string& base64) {
    const auto bytes = ks_stream::base64_decode(base64);
    return bytes && bytes->size() > 4 && (*bytes)[1] == 'P' && (*bytes)[2] == 'N' && (*bytes)[3] == 'G';
}

// Binary mode keeps line-end bytes as they are. The stream is a temporary, so the file is written
// and closed when the statement ends and can be scanned right away.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(StationPictures, ASmallTransparentPngStaysPngElseJpeg) {
    // The 200 × 100 picture is cut to its middle 100 × 100 and then scaled to 96.
    const auto simple = chat::encode_station_picture(*pictures::encode_png(pattern(200, 100, true, false)));
    ASSERT_TRUE(simple);
    EXPECT_TRUE(is_png(simple->first));
    // This limit is in decoded bytes, while the one for the JPEG below is in base64 characters.
    EXPECT_LE(ks_stream::base64_decode(simple->first)->size(), chat::MAX_TRANSPARENT_PNG);
    EXPECT_EQ(simple->second.width, 96u);  // the centred square, 96 pixels
    const auto noisy = chat::encode_station_picture(*pictures::encode_png(pattern(200, 200, true, true)));
    ASSERT_TRUE(noisy);
    EXPECT_FALSE(is_png(noisy->first));  // its PNG is past 8,999 bytes: a JPEG
    EXPECT_LE(noisy->first.size(), chat::MAX_STATION_PICTURE_CHARS);
    // Small enough as a PNG too, but with no transparency to keep it becomes a JPEG.
    const auto opaque = chat::encode_station_picture(*pictures::encode_png(pattern(50, 50, false, false)));
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(is_png(opaque->first));
}

TEST(StationPictures, TheFirst64ByNameAndNoHugeFiles) {
    ks_test::TempDir dir;
    const auto small = *pictures::encode_png(pattern(8, 8, false, false));
    // Written from P69 down to P00, so the expected names can't come from the order in which the
    // files were made.
    for (int i = 0; i < 70; ++i) write_bytes(dir / fmt::format("P{:02}.png", 69 - i), small);
    std::ofstream(dir / "notes.txt") << "not a picture";
    // A photo of 30 MB is never offered, even among the first by name.
    { std::ofstream big(dir / "A-big.jpg"); }
    // Gives the file its size without writing 30 MB of data.
    fs::resize_file(dir / "A-big.jpg", 30'000'000);
    const auto scanned = chat::scan_station_pictures(dir.path(), {});
    ASSERT_TRUE(scanned);
    // A-big.jpg and P00 to P62 make the 64; the text file isn't counted. The big file takes a
    // place in the listing but is not encoded, hence 63 below.
    ASSERT_EQ(scanned->listing.size(), 64u);
    EXPECT_EQ(scanned->listing.front().name, "A-big.jpg");
    EXPECT_EQ(scanned->listing.back().name, "P62.png");
    EXPECT_EQ(scanned->encoded.size(), 63u);
    EXPECT_EQ(scanned->shown.size(), 63u);
    // Given the listing of the last scan, an unchanged folder gives an empty result, so nothing is
    // encoded again.
    EXPECT_FALSE(chat::scan_station_pictures(dir.path(), scanned->listing));  // unchanged
}

class GuestJoin : public ::testing::Test {
  protected:
    GuestJoin() {
        auto [s, r] = ks_core::make_channel<kestruneplayer::app::UiStep>();
        finished_sender = std::move(s);
        finished = std::move(r);
    }
    // Returns the refusal shown to the user. The ports are put together on each call from the
    // fixture's members, so a test changes settings between calls and checks side afterwards.
    std::optional<std::string> join(const std::string& text) {
        chat::ChatPorts p{side,    radio_side, settings, chat_settings, changed, [](std::string) {},
                          kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                          [] {},   "/nonexistent", "/nonexistent"};
        return chat::join_as_guest(p, text);
    }
    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<kestruneplayer::app::UiStep> finished_sender;
    ks_core::Receiver<kestruneplayer::app::UiStep> finished;
    chat::ChatSide side;
    kestruneplayer::radio::RadioSide radio_side;
    ks_core::settings::RadioSettings settings;
    ks_core::settings::ChatSettings chat_settings;
    bool changed = false;
};

TEST_F(GuestJoin, RefusalsChangeNothing) {
    EXPECT_EQ(join("hello there"), "That isn't a station code: it looks like G3F8X-1IA8G.");
    // The same code passes the check of its form here and fails only because no server is named.
    EXPECT_EQ(join("G3F8X-1IA8G"),
              "To find a station by its code, name a radio server (Settings → Radio), or paste the "
              "station's listen link.");
    // The slash and the space at the end are there on purpose: the link below must still be
    // recognised as this server.
    settings.server = "http://radio.example/ ";
    settings.code = "G3F8X-1IA8G";
    EXPECT_EQ(join("G3F8X-1IA8G"), "That's your own station.");
    EXPECT_EQ(join("http://radio.example/radio/?c=G3F8X-1IA8G"), "That's your own station.");
    // No refusal may leave a guest chat or an open request behind.
    EXPECT_FALSE(side.guest);
    EXPECT_FALSE(side.show_guest_request);
}

// The station's chat settings as they go to a running stream host: the
// host's name and picture, the chat switch, and what the host's own chat
// takes of them.
TEST(HostChatSettings, TheHostsNameAvatarAndSwitchFollowTheSettings) {
    ks_test::TempDir dir;
    fs::create_directories(dir / "avatars");
    const auto small = *pictures::encode_png(pattern(8, 8, false, false));
    for (const char* name : {"a.png", "b.png", "c.png"}) write_bytes(dir / "avatars" / name, small);

    auto [producer, consumer] = ks_core::sample_ring_new(9600);
    auto started = ks_stream::host::Host::start(
        {}, std::move(consumer), std::make_shared<std::atomic<std::uint32_t>>(48000), [] {}, true);
    ASSERT_TRUE(started) << started.error();
    ks_platform::threads::ThreadSet threads;
    auto [finished_sender, finished] = ks_core::make_channel<kestruneplayer::app::UiStep>();
    chat::ChatSide side;
    kestruneplayer::radio::RadioSide radio_side;
    radio_side.host = std::make_shared<ks_stream::host::Host>(std::move(*started));
    ks_core::settings::RadioSettings settings;
    ks_core::settings::ChatSettings chat_settings;
    bool changed = false;
    chat::ChatPorts ports{side,     radio_side, settings, chat_settings, changed, [](std::string) {},
                          kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                          [] {},    dir / "data", dir.path()};
    // Own id 0 and not a guest: this is the host's own chat, which push_host_chat updates. The
    // reference below points into this optional and is valid until the reset at the end.
    side.shown.emplace(false, "k", 0, std::vector<chat::ChatEntry>{});
    const chat::Chat& host_chat = *side.shown;

    // No name and a blank station name: "Host" for the listeners, nothing
    // of its own.
    settings.name = "   ";
    settings.chat_nick = "";
    settings.chat_on = true;
    settings.chat_age = ks_core::settings::ChatAge::Unknown;
    // Higher than any avatar available in this test, so the result shows the limit: 50 with the
    // three pictures sent, 47 without them.
    settings.chat_avatar = 60;
    chat_settings.share_avatars = true;
    chat::push_host_chat(ports);  // the pictures are looked for on a task
    std::optional<kestruneplayer::app::UiStep> step;
    // The first push has only started the search. The pictures reach side when the received step
    // is run here, and it takes the second push to hand them to the stream host and clear the
    // changed flag.
    ASSERT_EQ(finished.recv_for(step, std::chrono::seconds(30)), ks_core::RecvStatus::Message);
    (*step)();
    ASSERT_EQ(side.pictures.encoded.size(), 3u);
    EXPECT_TRUE(side.pictures.changed) << "new pictures go to the stream host";
    chat::push_host_chat(ports);
    EXPECT_FALSE(side.pictures.changed);
    // The settings' own name stays empty; the default nick is filled in only for what listeners
    // see.
    EXPECT_EQ(chat::host_identity(ports).first, "");
    EXPECT_EQ(host_chat.host_person.nick, kestruneplayer::radio::default_host_nick());
    EXPECT_FALSE(host_chat.open) << "the chat is on only once the host said they are an adult";
    EXPECT_EQ(host_chat.host_person.avatar, 50) << "47 + the three pictures sent";

    // chat_on has been true from the start, so the age alone opens the chat now.
    settings.chat_age = ks_core::settings::ChatAge::Adult;
    settings.name = "Night Shift";
    chat_settings.share_avatars = false;
    chat::push_host_chat(ports);
    EXPECT_TRUE(host_chat.open);
    EXPECT_EQ(host_chat.host_person.nick, "Night Shift") << "the station's name stands in";
    EXPECT_EQ(host_chat.host_person.avatar, 47) << "no pictures sent: a built-in one";

    // Spaces at both ends are cut and the tab becomes a space. Avatar 12 is within the built-in
    // ones, so it is used although no pictures are shared.
    settings.chat_nick = "  DJ\tAna  ";
    settings.chat_avatar = 12;
    chat::push_host_chat(ports);
    EXPECT_EQ(host_chat.host_person.nick, "DJ Ana");
    EXPECT_EQ(host_chat.host_person.avatar, 12);
    EXPECT_EQ(chat::host_identity(ports), (std::pair<std::string, std::uint8_t>{"DJ Ana", 12}));
    // host_chat refers to nothing from here on and must not be read again.
    side.shown.reset();
    radio_side.host.reset();
}

}  // namespace
