// The chat panel's pieces drawn in a real window (a private X server, Mesa's
// software OpenGL) with the program's fonts and palette: a conversation
// with notices, a long message, one's own and a picture (a real texture),
// the people at the side, the private rows above and the composer below;
// then the name step and the shares. The screenshots are kept as
// chat_pieces.png and chat_name_step.png in the tests' build folder.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/chat/roster_order.hpp"
#include "app/ui/chat/composer.hpp"
#include "app/ui/chat/identity_dialog.hpp"
#include "app/ui/chat/message_list.hpp"
#include "app/ui/chat/people_list.hpp"
#include "app/ui/chat/private_view.hpp"
#include "app/ui/chat/shares_list.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"
#include "render_window.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace kc = kestruneplayer::chat;
namespace uc = kestruneplayer::ui::chat;
using ks_stream::chat::Person;

// An ordinary message; callers then set host, mine, bot or picture on the result, and what isn't
// set keeps its default.
kc::ChatEntry said(std::string nick, std::string text, std::uint64_t at, std::uint8_t avatar) {
    kc::ChatEntry e;
    e.nick = std::move(nick);
    e.text = std::move(text);
    e.at = at;
    e.avatar = avatar;
    return e;
}

// Runs frames of `draw` in a full-window area and keeps the last one.
template <typename F>
std::optional<win::Image> shoot(win::Window& window, F&& draw) {
    std::optional<win::Image> shot;
    const auto frame = [&](gui::Context&) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        // Without saved settings ImGui neither restores nor stores a place for this window, so an
        // earlier run can't change the picture.
        ImGui::Begin("##chat-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
    };
    // ImGui lays out some things from sizes measured in the frame before, so a few frames pass
    // before the one that is kept.
    for (int i = 0; i < 4; ++i) ks_test::run_drawn(window, frame);
    // The request comes before the frame it should capture. If the callback never runs, shot stays
    // empty and the caller's assertion fails.
    window.request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(window, frame);
    return shot;
}

TEST(ChatPiecesRender, AConversationWithItsPeopleAndComposer) {
    // The X server is declared before the context and the window, so it is destroyed after them
    // and they never lose their display while closing.
    ks_test::Xvfb x(1024, 768);
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks chat test", 900, 640);
    ASSERT_TRUE(window) << window.error();
    win::Window* w = window->get();

    // A fixed time in milliseconds; entries are dated back from it, so the time labels are the
    // same on every run. 600'000 is ten minutes earlier.
    constexpr std::uint64_t now = 1'750'000'000'000;
    std::vector<kc::ChatEntry> log;
    kc::ChatEntry joined;
    joined.notice = true;
    joined.kind = kc::NoteKind::Joined;
    joined.text = "ana joined";
    joined.at = now - 600'000;
    log.push_back(joined);
    log.push_back(said("ana", "Hello everyone! What a set tonight.", now - 590'000, 3));
    auto host = said("Night Owl FM", "Welcome, ana: the next one is for you.", now - 580'000, 12);
    host.host = true;
    log.push_back(host);
    log.push_back(said("bo", "A message that goes on and on, long enough to wrap over more than one line of the "
                             "conversation so that its lines start under the name and not under the time.",
                       now - 500'000, 30));
    auto mine = said("me", "and mine, on the accent's tint", now - 400'000, 5);
    mine.mine = true;
    log.push_back(mine);
    auto bot = said("KestruneBot", "Now playing: Blue Hour — Kestrel", now - 300'000, 21);
    bot.bot = true;
    log.push_back(bot);
    kc::pictures::Rgba pixels{320, 200, std::vector<std::uint8_t>(320 * 200 * 4)};
    // Opaque orange (230, 120, 40) in every pixel, the colour that is counted in the screenshot at
    // the end.
    for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) {
        pixels.pixels[i] = 230;
        pixels.pixels[i + 1] = 120;
        pixels.pixels[i + 2] = 40;
        pixels.pixels[i + 3] = 255;
    }
    auto picture = said("ana", "", now - 200'000, 3);
    picture.picture = kc::pictures::ChatPicture::with_pixels(std::move(pixels));
    picture.mine = true;
    log.push_back(picture);
    // This notice leaves kind at its default, unlike the joined and left notices, so the plain
    // form is drawn as well.
    kc::ChatEntry plain;
    plain.notice = true;
    plain.text = "Saved in Downloads: Friday mix.flac";
    plain.at = now - 150'000;
    log.push_back(plain);
    kc::ChatEntry left;
    left.notice = true;
    left.kind = kc::NoteKind::Left;
    left.text = "cy left";
    left.at = now - 100'000;
    log.push_back(left);

    // The host isn't in the list and is passed separately; roster_order puts it first, then the
    // bot, then the others by name: ana, bo, cy.
    const std::vector<Person> people = uc::roster_order(
        {{7, "ana", 3, {}, true, true}, {kc::BOT_CHAT_ID, "KestruneBot", 21, {}, false, false},
         {8, "bo with a very long name indeed", 30, {}, false, false}, {9, "cy", 40, {}, false, false}},
        0, Person{0, "Night Owl FM", 12, {}, false, false});
    // Person 9 is cy, so one row is drawn muted, while ana's slot below is taken and her row shows
    // a guest on the air.
    const std::set<std::uint64_t> muted{9};
    const std::vector<uc::GuestSlotState> slots{{7, true}};
    const std::vector<std::pair<std::uint64_t, std::string>> names{{7, "ana"}, {8, "bo"}};
    uc::MessageListState state;
    // The picture makes its texture in this window and frees it there. The log is declared after
    // the window and so destroyed first, which means the window still exists when the texture is
    // freed.
    uc::PictureTextures textures{
        [w](std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
            return w->make_texture(width, height, std::span<const std::uint8_t>(rgba, std::size_t{width} * height * 4));
        },
        [w](gui::TextureId t) { w->free_texture(t); }};
    std::string draft;
    bool erase = false;

    // The list state, the draft and the erase flag stay outside the lambda so that they last from
    // frame to frame. The request objects are new in each frame and nobody acts on them.
    const auto shot = shoot(*w, [&] {
        gui::Ui ui;
        ImGui::BeginChild("side", {190, 0}, true);
        gui::Ui side;
        uc::roster_header(side, people.size());
        uc::RosterRequests r;
        uc::people_list(side, {people, 0, false, &muted, slots, true}, r);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginGroup();
        gui::Ui main;
        uc::private_rows(main, {true, "ana", "3f2a 9c01 77de 0b4e", "a1b2 c3d4 e5f6 0718", "99aa bbcc ddee ff00",
                                "1234 5678 9abc def0"},
                         erase);
        // A negative height in ImGui is measured from the bottom: the messages take what is left
        // above 50 pixels kept for the composer.
        ImGui::BeginChild("messages", {0, -50}, true);
        gui::Ui list;
        const auto entries = uc::conversation_entries(log, std::nullopt);
        kc::pictures::PictureHandle viewer;
        uc::MessageRequests m;
        // The clock is two hours ahead of UTC. The joined notice, at 14:56 UTC, is therefore
        // labelled 16:56, without a date since it is the same day.
        uc::message_list(list, {entries, std::nullopt, names, 0, true, &viewer, textures, {7200, now}}, m, state);
        ImGui::EndChild();
        uc::ComposerInput in;
        in.unsent = &draft;
        in.can_write = true;
        in.own_name = "Night Owl FM";
        uc::ComposerRequests c;
        gui::Ui bottom;
        uc::composer(bottom, in, c);
        ImGui::EndGroup();
    });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "chat_pieces.png"));
    // The picture's own orange shows in the conversation.
    int orange = 0;
    // Counting starts at x = 200, past the 190-pixel side panel, so the avatars of the people
    // there can't add to it.
    for (int y = 0; y < shot->height; ++y)
        for (int px = 200; px < shot->width; ++px) {
            const std::uint8_t* p = shot->pixel(px, y);
            // A margin of 12 in each channel allows for small differences in drawing and blending.
            if (std::abs(p[0] - 230) < 12 && std::abs(p[1] - 120) < 12 && std::abs(p[2] - 40) < 12) ++orange;
        }
    // A conversation picture is at most 260 wide, so 320 × 200 is scaled by 0.8125 to about 260 ×
    // 162, some 42,000 pixels. The limit of 39,000 leaves room for its edges.
    EXPECT_GT(orange, 260 * 150);
}

TEST(ChatPiecesRender, TheNameStepAndTheShares) {
    ks_test::Xvfb x(1024, 768);
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks chat test", 900, 720);
    ASSERT_TRUE(window) << window.error();
    uc::IdentityEdit edit{"Zoë", 11, true, false, uc::IdentityOutcome::Open};
    // Sizes in different units: 1023 is still shown in bytes, while 5000 is cut to 4 KB. The long
    // name tests how a row copes with too little width.
    const std::vector<ks_stream::chat::Share> shares{{1, "Friday mix.flac", 48'000'000}, {2, "notes.txt", 1023},
                                                     {3, "a very long name of a recording that does not fit.wav", 5000}};
    // Together with the set below this gives three kinds of row: share 1 untouched, share 2 asked
    // for with no download yet, share 3 asked for and under way.
    std::map<std::uint32_t, kc::Download> downloads{{3, {{}, 3, 8}}};
    const std::set<std::uint32_t> asked{2, 3};
    const auto shot = shoot(**window, [&] {
        ImGui::BeginChild("name", {460, 0}, true);
        gui::Ui ui;
        // Set again before each call, so every frame draws the step as still open whatever the
        // dialog left there in the frame before.
        edit.outcome = uc::IdentityOutcome::Open;
        uc::identity_dialog(ui, edit, 3);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("shares", {0, 0}, true);
        gui::Ui s;
        uc::ShareRequests r;
        uc::shares_list(s, shares, true, uc::ShareTransfers{&downloads, &asked}, r);
        ImGui::EndChild();
    });
    ASSERT_TRUE(shot);
    // The image is kept for looking at; the test itself asks only that the frame was captured and
    // written.
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "chat_name_step.png"));
}

}  // namespace
