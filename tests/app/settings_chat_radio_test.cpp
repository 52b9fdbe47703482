// The settings' Chat and Radio sections driven headless with the pointer
// and the keyboard over an application object: the bot's cards greyed
// while switched off, the service's kind moving the address, a pasted key
// stored and removed, the wheel over a number box at its end, a cleared
// system text refilled, the picture chooser, the Test's failure shown; the
// guest join refused with the text kept; the station's pictures counted;
// a guest chat joined and left; the Radio section's order and the
// station's slow mode; and the guest status texts as a pure rule.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/chat/host_chat.hpp"
#include "app/chatbot/bot.hpp"
#include "app/chatbot/bot_settings.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/dialogs/chat_section.hpp"
#include "app/ui/dialogs/radio_section.hpp"
#include "app/ui/views.hpp"
#include "common/test_env.hpp"
#include "core/settings/records/value_labels.hpp"
#include "platform/window/window.hpp"
#include "settings_frames.hpp"
#include "stream/radio/radio.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace dlg = kestruneplayer::ui::dialogs;
namespace bot = kestruneplayer::chatbot;
namespace listener_state = ks_stream::listener::state;
using dlg::SettingsSection;
using ks_core::settings::BotApi;
using ks_test::settings_frames::SettingsFrames;

// Both inputs have to agree before the text says "In": tuning in with the flag set still reads as
// joining, and so does listening with the flag unset.
TEST(ChatSectionRules, TheGuestStatusSaysJoiningUntilTheChatIsConnected) {
    EXPECT_EQ(dlg::chat::guest_status_text(listener_state::TuningIn{}, true, "G3F8X-1IA8G"),
              "Joining G3F8X-1IA8G's chat…");
    EXPECT_EQ(dlg::chat::guest_status_text(listener_state::Listening{}, false, "G3F8X-1IA8G"),
              "Joining G3F8X-1IA8G's chat…");
    EXPECT_EQ(dlg::chat::guest_status_text(listener_state::Listening{}, true, "G3F8X-1IA8G"),
              "In G3F8X-1IA8G's chat: it's in the chat panel.");
}

TEST(RadioSectionRules, WithoutAServerItsGroupComesFirst) {
    using dlg::radio::RadioGroup;
    const std::array<RadioGroup, 3> server_first{RadioGroup::Server, RadioGroup::Station,
                                                 RadioGroup::Listen};
    const std::array<RadioGroup, 3> station_first{RadioGroup::Station, RadioGroup::Listen,
                                                  RadioGroup::Server};
    EXPECT_EQ(dlg::radio::group_order(""), server_first);
    // A tab, a no-break space and an ideographic space count as blank too, so a server setting of
    // nothing but these is treated as no server. Blanks around a real address, as in the last
    // check, don't matter.
    EXPECT_EQ(dlg::radio::group_order(" \t\u00a0\u3000"), server_first)
        << "Unicode white space only";
    EXPECT_EQ(dlg::radio::group_order(" https://radio.example.org "), station_first);
}

class ChatRadioFrames : public SettingsFrames {
  protected:
    // A reference into the live settings: tests set values through it before opening the page and
    // read back through it what the page wrote.
    ks_core::settings::BotSettings& bot() { return app().settings.chat.bot; }
    const gui::WidgetInfo* edit(std::string_view label) {
        return find_kind(gui::WidgetKind::TextEdit, label);
    }
    void click_at(const gui::WidgetInfo& w) {
        ui_.click(centre(w), [&](gui::Ui&) { draw(); });
    }
    // Scrolls until a widget of this kind and label is well inside the page.
    const gui::WidgetInfo* scroll_to_kind(gui::WidgetKind kind, std::string_view label) {
        // Tries offsets 0, 80 and so on up to 3920, with two frames drawn at each before looking.
        // A widget is accepted when its middle lies between 230 and 690, clear of the page's
        // edges, so that a click at its centre can reach it: one from 300 to 330 has its middle at
        // 315 and passes. The band is 460 high, far more than one step, so a widget isn't jumped
        // over. Null means it was not found at any offset, and callers assert on that.
        for (float offset = 0.0f; offset < 4000.0f; offset += 80.0f) {
            window()->scroll_to = offset;
            frame();
            frame();
            const gui::WidgetInfo* w = find_kind(kind, label);
            if (!w) continue;
            const float y = (w->rect.min.y + w->rect.max.y) / 2;
            if (y > 230.0f && y < 690.0f) return w;
        }
        return nullptr;
    }
    // Where the field of a group stands.
    float top_of(std::string_view field) {
        const gui::WidgetInfo* w = edit(field);
        // -1 stands for a missing field. It lies above any visible position, so callers that
        // compare positions first check that the value is greater than 0.
        return w ? w->rect.min.y : -1.0f;
    }
};

TEST_F(ChatRadioFrames, WithTheBotOffItsControlsShowGreyedAndSwitchingOnEnablesThem) {
    open(SettingsSection::Chat);
    ASSERT_FALSE(bot().on);
    const gui::WidgetInfo* name = scroll_to_kind(gui::WidgetKind::TextEdit, "Name");
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->enabled);
    const gui::WidgetInfo* welcome =
        find_kind(gui::WidgetKind::Checkbox, "Welcome everyone who joins");
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(welcome->enabled);
    const gui::WidgetInfo* address = scroll_to_kind(gui::WidgetKind::TextEdit, "Address");
    ASSERT_TRUE(address);
    EXPECT_FALSE(address->enabled) << "the AI card is greyed while its switch is off";

    click_below("A bot in your station's chat");
    EXPECT_TRUE(bot().on);
    EXPECT_TRUE(app().settings_changed);
    // Looked up again, since the earlier description was taken while the bot was off and the page
    // has been scrolled and drawn since.
    name = scroll_to_kind(gui::WidgetKind::TextEdit, "Name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->enabled);

    // A name longer than 24 characters can't be typed.
    click_at(*name);
    // End puts the caret after the existing name, so the typed letters are added to it. The key
    // goes down in one frame and up after it, so the interface sees a full press.
    ui_.key(ImGuiKey_End, true);
    frame();
    ui_.key(ImGuiKey_End, false);
    ui_.type("abcdefghijklmnopqrstuvwxyz");
    frame();
    frame();
    // The name was "KestruneBot", 11 characters, so 13 of the 26 typed letters fit: a to m. size()
    // counts bytes, which equals characters here because the text is plain ASCII.
    EXPECT_EQ(bot().name.size(), 24u);
    EXPECT_EQ(bot().name, "KestruneBotabcdefghijklm");
}

TEST_F(ChatRadioFrames, ThePictureChooserOffersTheBuiltInPicturesAndSetsTheOneClicked) {
    bot().on = true;
    app().settings.chat.share_avatars = false;
    open(SettingsSection::Chat);
    const gui::WidgetInfo* picture =
        scroll_to_kind(gui::WidgetKind::Button, "Its picture: click to choose");
    ASSERT_TRUE(picture);
    click_at(*picture);
    frame();
    EXPECT_FALSE(find("picture 48")) << "no station pictures while they aren't shared";
    const gui::WidgetInfo* five = find("picture 5");
    ASSERT_TRUE(five);
    // The optional has to hold false: a widget that reports no selected state at all would be
    // empty and fail here.
    EXPECT_EQ(five->selected, std::optional<bool>(false));
    click_at(*five);
    EXPECT_EQ(bot().avatar, 5);
    EXPECT_TRUE(app().settings_changed);
    frame();
    EXPECT_FALSE(find("picture 5")) << "the chooser closes";
}

TEST_F(ChatRadioFrames, TheFormatMovesTheUsualAddressAndTheUsualOneComesBack) {
    bot().ai = true;
    // The test starts on the usual address of the OpenAI format, which is why the button that
    // brings the usual one back isn't offered yet.
    bot().endpoint = std::string(bot::OPEN_AI_ADDRESS);
    open(SettingsSection::Chat);
    EXPECT_FALSE(find("The usual one"));
    const gui::WidgetInfo* format =
        scroll_to_kind(gui::WidgetKind::Button, ks_core::settings::label(BotApi::OpenAi));
    ASSERT_TRUE(format);
    click_at(*format);
    frame();
    const gui::WidgetInfo* anthropic = find(ks_core::settings::label(BotApi::Anthropic));
    ASSERT_TRUE(anthropic);
    click_at(*anthropic);
    EXPECT_EQ(bot().api, BotApi::Anthropic);
    // The address was the old format's usual one, so it moves to the new format's usual one
    // together with the choice.
    EXPECT_EQ(bot().endpoint, bot::ANTHROPIC_ADDRESS);

    // An address of the user's own makes the button appear. It must bring back the address of the
    // format chosen now, Anthropic, not the one the test began with, and then disappear again.
    bot().endpoint = "http://127.0.0.1:8080/v1/messages";
    const gui::WidgetInfo* usual = scroll_to_kind(gui::WidgetKind::Button, "The usual one");
    ASSERT_TRUE(usual);
    click_at(*usual);
    EXPECT_EQ(bot().endpoint, bot::ANTHROPIC_ADDRESS);
    frame();
    EXPECT_FALSE(find("The usual one"));
}

TEST_F(ChatRadioFrames, APastedKeyIsStoredTrimmedNeverShownAndRemoved) {
    bot().ai = true;
    open(SettingsSection::Chat);
    const gui::WidgetInfo* box = scroll_to_kind(gui::WidgetKind::TextEdit, "API key");
    ASSERT_TRUE(box);
    click_at(*box);
    ui_.type("  sk-test-123  ");  // arrives in one frame, as a paste does
    frame();
    frame();
    // The blanks around the pasted text are gone from what is stored, and no Enter was needed:
    // text that arrives whole in one frame is taken at once.
    EXPECT_EQ(bot().key.text, "sk-test-123");
    EXPECT_TRUE(app().settings_changed);
    EXPECT_FALSE(edit("API key")) << "no box while a key is stored";
    ASSERT_TRUE(find("Saved, sealed for this user account"));
    // Goes through the label of every widget described for the page. The search is for the start
    // of the key, so a shortened form such as "sk-test…" would fail as well.
    for (const auto& w : ui_.ctx().described())
        EXPECT_EQ(w.label.find("sk-test"), std::string::npos) << w.label;

    const gui::WidgetInfo* remove = find("Remove");
    ASSERT_TRUE(remove);
    click_at(*remove);
    EXPECT_TRUE(bot().key.empty());
    frame();
    EXPECT_TRUE(edit("API key"));
}

TEST_F(ChatRadioFrames, AKeyTypedByHandIsTakenWhenEnterIsPressed) {
    bot().ai = true;
    open(SettingsSection::Chat);
    const gui::WidgetInfo* box = scroll_to_kind(gui::WidgetKind::TextEdit, "API key");
    ASSERT_TRUE(box);
    click_at(*box);
    // One letter per frame, as a person types, in contrast to the paste that arrives in a single
    // frame. If the first letter were stored as the key, the box would disappear, since it isn't
    // shown while a key is stored, and the rest could not be typed.
    for (const char* c : {"a", "b", "c"}) {
        ui_.type(c);
        frame();
    }
    EXPECT_TRUE(bot().key.empty()) << "nothing is taken before the key is whole";
    ui_.key(ImGuiKey_Enter, true);
    frame();
    ui_.key(ImGuiKey_Enter, false);
    frame();
    EXPECT_EQ(bot().key.text, "abc");
}

TEST_F(ChatRadioFrames, TheWheelOverANumberBoxStopsAtItsEnds) {
    bot().ai = true;
    bot().max_tokens = 2000;
    bot().cooldown = 0;
    open(SettingsSection::Chat);
    // The rows run in order on the same settings. 2000 is the top, so a turn up leaves it and a
    // turn down gives 1999; 0 is the bottom, so a turn down leaves it and a turn up gives 1. The
    // values are unsigned: a step below 0 that wrapped round would show as 4294967295.
    for (auto [label, up, want] :
         {std::tuple{"Answers up to", 1.0f, 2000u}, std::tuple{"Answers up to", -1.0f, 1999u},
          std::tuple{"Same person again after", -1.0f, 0u},
          std::tuple{"Same person again after", 1.0f, 1u}}) {
        const gui::WidgetInfo* box = scroll_to_kind(gui::WidgetKind::Slider, label);
        ASSERT_TRUE(box) << label;
        // The pointer is moved and a frame drawn before the wheel turns, so that the box is
        // already the hovered widget when the turn arrives.
        ui_.move_to(centre(*box));
        frame();
        ui_.wheel(up);
        frame();
        frame();
        const std::uint32_t value =
            std::string_view(label) == "Answers up to" ? bot().max_tokens : bot().cooldown;
        EXPECT_EQ(value, want) << label << " " << up;
    }
}

TEST_F(ChatRadioFrames, AClearedSystemTextIsRefilledAndTheTestSaysWhatIsMissing) {
    bot().ai = true;
    // Blanks alone count as cleared. Opening the page is enough to put the standard text back, and
    // that counts as a change to the settings.
    bot().system_prompt = "   ";
    open(SettingsSection::Chat);
    EXPECT_EQ(bot().system_prompt, bot::CLUB_HOST);
    EXPECT_TRUE(app().settings_changed);

    // No address: the Test can't ask and says so in the card.
    const gui::WidgetInfo* test = scroll_to_kind(gui::WidgetKind::Button, "Test");
    ASSERT_TRUE(test);
    click_at(*test);
    frame();
    frame();
    EXPECT_TRUE(find("Write the AI service's address first."))
        << (app().chat->bot.test_result ? "a result" : "no result");
    // The missing address is found before any request goes out, so no test may be left marked as
    // running.
    EXPECT_FALSE(app().chat->bot.test_in_flight.has_value());
}

TEST_F(ChatRadioFrames, ARefusedGuestJoinSaysWhyAndKeepsTheText) {
    open(SettingsSection::Chat);
    const gui::WidgetInfo* field = edit("Station code or listen link");
    ASSERT_TRUE(field);
    click_at(*field);
    ui_.type("not a code");
    frame();
    ui_.key(ImGuiKey_Enter, true);
    frame();
    ui_.key(ImGuiKey_Enter, false);
    frame();
    // back() on an empty list is undefined, so the test stops here if no message was shown.
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_TRUE(app().toast_list.back().error);
    EXPECT_EQ(app().toast_list.back().text,
              "That isn't a station code: it looks like G3F8X-1IA8G.");
    // The text stays in the field so that it can be corrected, and no guest session is created.
    EXPECT_EQ(app().chat->guest_code, "not a code");
    EXPECT_FALSE(app().chat->guest.has_value());
}

TEST_F(ChatRadioFrames, AJoinedGuestChatShowsItsStatusUntilLeft) {
    // A station's listen link on a server here that nobody answers at.
    ks_test::EnvVar loopback("KS_REMOTE_LOOPBACK", "1");
    const std::string code = kestruneplayer::radio::new_station_code();
    app().chat->guest_code = ks_stream::radio::listen_link("http://127.0.0.1:9", code);
    // Switched off beforehand, so that finding it on afterwards proves that the join did it.
    app().settings.ui.chat_panel = false;
    open(SettingsSection::Chat);
    const gui::WidgetInfo* join = find("Join as a guest");
    ASSERT_TRUE(join);
    click_at(*join);
    ASSERT_TRUE(app().chat->guest.has_value());
    EXPECT_EQ(app().chat->guest->code, code);
    // A join that goes ahead empties the field, unlike a refused one, which keeps the text.
    EXPECT_TRUE(app().chat->guest_code.empty());
    EXPECT_TRUE(app().settings.ui.chat_panel) << "the guest chat shows in the chat panel";
    EXPECT_TRUE(app().settings_changed);
    frame();
    // Nobody answers at that address, so the chat isn't connected and the status stays at joining.
    EXPECT_TRUE(find("Joining " + code + "'s chat…"));
    EXPECT_FALSE(edit("Station code or listen link"));

    const gui::WidgetInfo* leave = find("Leave");
    ASSERT_TRUE(leave);
    click_at(*leave);
    EXPECT_FALSE(app().chat->guest.has_value());
    // Lets the work left over from the guest chat finish before the page is drawn without it.
    world_.finish_tasks();
    frame();
    EXPECT_TRUE(edit("Station code or listen link")) << "the join row is back";
    EXPECT_TRUE(app().chat->guest_code.empty());
}

TEST_F(ChatRadioFrames, TheStationsPicturesAreCountedAndDrawn) {
    const fs::path folder = app().dirs.root() / "avatars";
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) {
        ks_platform::window::Image image;
        image.width = image.height = 20;
        // Fills 20 × 20 × 4 = 1600 bytes with 0, 60 or 120, so that the three files differ in
        // content.
        image.rgba.assign(20 * 20 * 4, static_cast<std::uint8_t>(60 * i));
        ASSERT_TRUE(
            ks_platform::window::write_png(image, folder / ("p" + std::to_string(i) + ".png")));
    }
    open(SettingsSection::Chat);
    // The folder is read in the background, so each round lets tasks finish and then draws what
    // they brought. The loop ends as soon as the count shows, after five rounds at most; the check
    // below decides.
    for (int i = 0; i < 5 && !find("3 pictures ready"); ++i) {
        world_.finish_tasks();
        frame();
    }
    EXPECT_TRUE(find("3 pictures ready"));
    EXPECT_FALSE(find("No pictures there yet."));
}

TEST_F(ChatRadioFrames, TheRadioSectionBeginsWithTheServerUntilOneIsNamed) {
    app().settings.radio.server = "  ";
    open(SettingsSection::Radio);
    // The field of each group: the server's, the station's name, the code
    // to listen to.
    const auto order = [&] {
        return std::array{top_of("Radio server"), top_of("Station name"),
                          top_of("Station code or listen link")};
    };
    auto [server, station, listen] = order();
    // Rules out the -1 of a missing field, which would otherwise pass as standing above the
    // station. A missing station or listen field fails the next two checks by itself.
    ASSERT_GT(server, 0.0f);
    EXPECT_LT(server, station);
    EXPECT_LT(station, listen);
    // An address typed while the page is open moves nothing under the
    // pointer; the page opened again puts the station first.
    const gui::WidgetInfo* field = edit("Radio server");
    ASSERT_TRUE(field);
    click_at(*field);
    ui_.type("https://radio.example.org");
    frame();
    frame();
    // Searched for rather than compared whole, because the field began with two blanks that may
    // still stand around the typed text.
    EXPECT_NE(app().settings.radio.server.find("https://radio.example.org"), std::string::npos)
        << app().settings.radio.server;
    // Exact equality is meant: the server is named by now, yet no field may have moved at all
    // while the page stays open.
    EXPECT_EQ(order(), (std::array{server, station, listen}));
    open(SettingsSection::Chat);
    open(SettingsSection::Radio);
    // The names from the structured binding can't be bound a second time, so tie assigns to them.
    // order() only looks widgets up and draws nothing, so its three calls describe the same frame.
    std::tie(server, station, listen) = std::tuple(order()[0], order()[1], order()[2]);
    EXPECT_LT(station, listen);
    EXPECT_LT(listen, server);
}

TEST_F(ChatRadioFrames, TheServersFieldSaysWhatIsWrongWithItAsItIsTyped) {
    app().settings.radio.server = "  ";
    open(SettingsSection::Radio);
    const gui::WidgetInfo* field = edit("Radio server");
    ASSERT_TRUE(field);
    click_at(*field);
    ui_.type("ftp://radio.example.org");
    frame();
    frame();
    const std::string wrong = "“ftp://” isn't what a radio server speaks: write http:// or https://.";
    EXPECT_TRUE(find(wrong)) << "said by the field";
    // Written as a host and its port, it can be used: nothing to say.
    open(SettingsSection::Chat);
    // Set while another page is open, so the Radio page meets it as a stored value and not as
    // typed text. Neither the complaint about the scheme nor one about the port may show: 8080 is
    // within 1 to 65535.
    app().settings.radio.server = "radio.example.org:8080";
    open(SettingsSection::Radio);
    EXPECT_FALSE(find(wrong));
    EXPECT_FALSE(find("“8080” isn't a port: write a number from 1 to 65535 after the “:”."));
}

TEST_F(ChatRadioFrames, TheStationsProfileIsStoredAsTyped) {
    // With a server named, the station's group comes first on the page.
    app().settings.radio.server = "https://radio.example.org";
    open(SettingsSection::Radio);
    for (auto [label, text] :
         {std::pair{"Genres", "house, disco"}, std::pair{"Links", "Mixes https://mixes.example"}}) {
        const gui::WidgetInfo* box = scroll_to_kind(gui::WidgetKind::TextEdit, label);
        ASSERT_TRUE(box) << label;
        click_at(*box);
        ui_.type(text);
        frame();
        frame();
    }
    // The commas and the link are kept as plain text: nothing is split, trimmed or rewritten on
    // the way into the settings.
    EXPECT_EQ(app().settings.radio.profile_genres, "house, disco");
    EXPECT_EQ(app().settings.radio.profile_links, "Mixes https://mixes.example");
    EXPECT_TRUE(app().settings_changed);
}

TEST_F(ChatRadioFrames, TheStationsSlowModeIsChosenFromItsList) {
    app().settings.radio.server = "https://radio.example.org";
    open(SettingsSection::Radio);
    // The list is found by its identifier, as a widget of kind Other, not by a visible text.
    const gui::WidgetInfo* slow = scroll_to_kind(gui::WidgetKind::Other, "radio-chat-slow");
    ASSERT_TRUE(slow);
    click_at(*slow);
    frame();
    // The entries exist once the list is open, which takes the frame drawn after the click.
    const gui::WidgetInfo* ten = find("10 s");
    ASSERT_TRUE(ten);
    click_at(*ten);
    // The entry reads "10 s" and the setting holds the bare number of seconds.
    EXPECT_EQ(app().settings.radio.chat_slow, 10u);
    EXPECT_TRUE(app().settings_changed);
}

}  // namespace

namespace {

// A small flat picture of one grey level.
ks_platform::window::Image flat_picture(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
    ks_platform::window::Image image;
    image.width = width;
    image.height = height;
    // The level goes into all four bytes of a pixel, alpha included. The width is widened first so
    // that the product is computed as size_t: 300 × 200 × 4 gives 240000 bytes.
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, level);
    return image;
}

}  // namespace

class CoverPickerFrames : public ChatRadioFrames {
  protected:
    // Writes the folder before any page is opened, so the first listing already meets every file.
    // EXPECT is used because a gtest ASSERT returns from the function, which a constructor doesn't
    // allow.
    CoverPickerFrames() {
        // The station's card first.
        app().settings.radio.server = "https://radio.example.org";
        const fs::path folder = app().dirs.data_dir() / "covers";
        fs::create_directories(folder);
        // Sorted without regard to case: alpha before Beta.
        EXPECT_TRUE(ks_platform::window::write_png(flat_picture(300, 200, 90), folder / "Beta.PNG"));
        EXPECT_TRUE(ks_platform::window::write_png(flat_picture(40, 40, 200), folder / "alpha.png"));
        // Not a picture; over 20 MiB; a folder with a picture's name.
        std::ofstream(folder / "broken.png") << "not a picture at all";
        std::ofstream(folder / "huge.jpg").put('\xff');
        // 20 MiB is 20,971,520 bytes, so 25,000,000 is over the limit. The stream above is a
        // temporary, closed at the end of its statement, so its byte is on disk before the file is
        // stretched.
        fs::resize_file(folder / "huge.jpg", 25'000'000);
        fs::create_directories(folder / "photos.jpg");
        // The full path as text, the form in which the chosen cover is compared later.
        alpha_ = (folder / "alpha.png").string();
    }
    // Opens the Radio page and lets its listing arrive.
    void open_covers() {
        open(SettingsSection::Radio);
        // The folder is listed by a background task: opening the page asks for it, this lets it
        // finish, and the frames after it show the result.
        world_.finish_tasks();
        frame();
        frame();
    }
    const gui::WidgetInfo* tile(std::string_view name) {
        return scroll_to_kind(gui::WidgetKind::Button, name);
    }
    std::string alpha_;
};

TEST_F(CoverPickerFrames, TheCoversFolderIsOfferedByNameAndAClickChoosesTheShowsCover) {
    open_covers();
    const gui::WidgetInfo* alpha = tile("alpha.png");
    ASSERT_TRUE(alpha);
    // Copied, and Beta is then looked up without drawing in between, so both positions belong to
    // the same frame.
    const gui::Rect alpha_at = alpha->rect;
    const gui::WidgetInfo* beta = find_kind(gui::WidgetKind::Button, "Beta.PNG");
    ASSERT_TRUE(beta) << "an upper-case extension is a picture too";
    // The tiles may wrap into rows: "before" means a higher row, or further left in the same row.
    EXPECT_TRUE(alpha_at.min.y < beta->rect.min.y ||
                (alpha_at.min.y == beta->rect.min.y && alpha_at.min.x < beta->rect.min.x))
        << "alpha comes before Beta";
    for (const char* left_out : {"broken.png", "huge.jpg", "photos.jpg"})
        EXPECT_FALSE(find_kind(gui::WidgetKind::Button, left_out)) << left_out;
    EXPECT_EQ(alpha->selected, std::optional<bool>(false));

    // Cleared first, so that a true below comes from the click and not from an earlier step.
    app().settings_changed = false;
    click_at(*alpha);
    ASSERT_TRUE(app().settings.radio.show_cover.has_value());
    EXPECT_EQ(*app().settings.radio.show_cover, alpha_);
    EXPECT_TRUE(app().settings_changed);
    // The mark appears in the frame after the click, so one is drawn and the tile looked up again.
    frame();
    alpha = find_kind(gui::WidgetKind::Button, "alpha.png");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->selected, std::optional<bool>(true)) << "the chosen one is marked";
    EXPECT_EQ(find_kind(gui::WidgetKind::Button, "Beta.PNG")->selected, std::optional<bool>(false));

    app().settings_changed = false;
    const gui::WidgetInfo* none = find_kind(gui::WidgetKind::Button, "No cover");
    ASSERT_TRUE(none);
    click_at(*none);
    // Choosing no cover empties the optional; an empty path stored in it would fail here.
    EXPECT_FALSE(app().settings.radio.show_cover.has_value());
    EXPECT_TRUE(app().settings_changed);
}

TEST_F(CoverPickerFrames, ThePicturesAreListedAgainAndTheirTexturesFreedWhenThePageCloses) {
    // Held by the texture maker too: the application, and the picker with
    // it, outlives the test's body.
    const auto made_ = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    const auto freed_ = std::make_shared<std::vector<std::uintptr_t>>();
    auto& made = *made_;
    auto& freed = *freed_;
    kestruneplayer::ui::views(app()).player_view.pictures.textures = {
        [made_](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t>) {
            made_->emplace_back(w, h);
            return reinterpret_cast<gui::TextureId>(made_->size());
        },
        [freed_](gui::TextureId t) { freed_->push_back(reinterpret_cast<std::uintptr_t>(t)); },
        {}};
    open_covers();
    // Made small to fit 128 × 128, never enlarged.
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // One texture per usable picture, in listing order. alpha.png is 40 × 40 and stays so;
    // Beta.PNG is 300 × 200 and shrinks to 128 wide, 200 × 128 / 300 = 85.3, cut to 85 high.
    EXPECT_EQ(made, (std::vector<Size>{{40, 40}, {128, 85}}));
    EXPECT_TRUE(freed.empty());

    // A picture added while the page is open shows after "Look again",
    // and the old textures go.
    ASSERT_TRUE(ks_platform::window::write_png(flat_picture(16, 16, 30),
                                               app().dirs.data_dir() / "covers" / "Gamma.png"));
    const gui::WidgetInfo* again = scroll_to_kind(gui::WidgetKind::Button, "Look again");
    ASSERT_TRUE(again);
    click_at(*again);
    world_.finish_tasks();
    frame();
    frame();
    EXPECT_TRUE(find_kind(gui::WidgetKind::Button, "Gamma.png"));
    // The new listing makes textures for all three pictures, not just the added one: 2 + 3 = 5.
    // The first two are freed, and the new ones stay in use.
    EXPECT_EQ(made.size(), 5u);
    EXPECT_EQ(freed, (std::vector<std::uintptr_t>{1, 2}));

    // Another page: the textures go with the Radio page.
    window()->section = SettingsSection::Chat;
    frame();
    // Sorted because the order in which the page frees its textures isn't part of what is
    // promised; what counts is that ids 1 to 5 are each freed exactly once.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
    // Back on it, the folder is listed afresh.
    window()->section = SettingsSection::Radio;
    frame();
    world_.finish_tasks();
    frame();
    // Three pictures are made again on top of the five: nothing is kept from the earlier visit.
    EXPECT_EQ(made.size(), 8u);
}
