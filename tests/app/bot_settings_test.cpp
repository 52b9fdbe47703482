// The rules of the bot's settings cards: the address that follows a change
// of the service's kind, "The usual one", the model hints, a written key,
// the system text never left blank, the ready-made texts and the number
// boxes' steps; and the Test started from the settings.

#include "app/chatbot/bot_settings.hpp"

#include <gtest/gtest.h>

#include "app/chatbot/bot.hpp"
#include "app/i18n/i18n.hpp"
#include "app/radio/radio_side.hpp"
#include "chat_rig.hpp"
#include "library/tags/marks.hpp"

namespace {

namespace bot = kestruneplayer::chatbot;
using ks_core::settings::BotApi;
using ks_core::settings::BotSettings;

TEST(BotSettingsRules, TheApiSwitchUpdatesTheEndpoint) {
    struct Case {
        const char* what;
        BotApi from;
        std::string endpoint;
        BotApi to;
        std::string want;
    };
    const std::string openai(bot::OPEN_AI_ADDRESS);
    const std::string anthropic(bot::ANTHROPIC_ADDRESS);
    const Case cases[] = {
        {"the usual OpenAI address becomes the usual Anthropic one", BotApi::OpenAi, openai,
         BotApi::Anthropic, anthropic},
        {"and back", BotApi::Anthropic, anthropic, BotApi::OpenAi, openai},
        {"a blank address takes the new kind's", BotApi::Custom, "  ", BotApi::OpenAi, openai},
        {"the usual address with spaces around counts as usual", BotApi::OpenAi, " " + openai + " ",
         BotApi::Anthropic, anthropic},
        {"a typed local address stays", BotApi::OpenAi,
         "http://127.0.0.1:11434/v1/chat/completions", BotApi::Anthropic,
         "http://127.0.0.1:11434/v1/chat/completions"},
        {"to custom, a usual address is emptied", BotApi::OpenAi, openai, BotApi::Custom, ""},
        {"to custom, a typed one stays", BotApi::Anthropic, "https://ai.example/ask",
         BotApi::Custom, "https://ai.example/ask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BotSettings s;
        s.api = c.from;
        s.endpoint = c.endpoint;
        bot::choose_api(s, c.to);
        EXPECT_EQ(s.api, c.to);
        EXPECT_EQ(s.endpoint, c.want);
    }
}

TEST(BotSettingsRules, TheUsualAddressIsOfferedOnlyWhenItDiffersAndNeverForCustom) {
    BotSettings s;
    s.endpoint = "";
    EXPECT_TRUE(bot::offers_usual_endpoint(s));
    s.endpoint = std::string(bot::OPEN_AI_ADDRESS) + " ";
    EXPECT_FALSE(bot::offers_usual_endpoint(s));
    s.api = BotApi::Anthropic;
    EXPECT_TRUE(bot::offers_usual_endpoint(s));
    s.api = BotApi::Custom;
    s.endpoint = "";
    EXPECT_FALSE(bot::offers_usual_endpoint(s));
    EXPECT_EQ(bot::usual_endpoint(BotApi::Custom), "");
    EXPECT_TRUE(bot::usual_endpoint(BotApi::OpenAi).starts_with("https://"));
    EXPECT_TRUE(bot::usual_endpoint(BotApi::OpenAi).ends_with("/v1/chat/completions"));
    EXPECT_TRUE(bot::usual_endpoint(BotApi::Anthropic).ends_with("/v1/messages"));
    EXPECT_EQ(bot::model_hint(BotApi::OpenAi), "gpt-4o-mini");
    EXPECT_EQ(bot::model_hint(BotApi::Anthropic), "claude-haiku-4-5");
    EXPECT_EQ(bot::model_hint(BotApi::Custom), "");
}

TEST(BotSettingsRules, AWrittenKeyIsStoredTrimmedAndBlankStoresNothing) {
    BotSettings s;
    EXPECT_FALSE(bot::take_key(s, " \t "));
    EXPECT_TRUE(s.key.empty());
    EXPECT_TRUE(bot::take_key(s, "  sk-123 \n"));
    EXPECT_EQ(s.key.text, "sk-123");
}

TEST(BotSettingsRules, ABlankSystemTextBecomesTheClubHostAndTheTemplatesAreTheBots) {
    BotSettings s;
    s.system_prompt = " \n ";
    EXPECT_TRUE(bot::fill_blank_prompt(s));
    EXPECT_EQ(s.system_prompt, bot::CLUB_HOST);
    EXPECT_FALSE(bot::fill_blank_prompt(s));
    const auto templates = bot::prompt_templates();
    EXPECT_EQ(templates[0].name, "Club host");
    EXPECT_EQ(templates[0].text, bot::CLUB_HOST);
    EXPECT_EQ(templates[1].text, bot::MUSIC_NERD);
    EXPECT_EQ(templates[2].text, bot::SHORT_AND_SWEET);
}

// Defaults the person has not changed follow the language shown, what they
// changed stays theirs: the bot's system text (a template's English, as a
// pick or a settings file written before stores it), the intensity steps'
// names and the host's own name in the chat.
TEST(BotSettingsRules, DefaultsFollowTheLanguageShownAndWhatThePersonChangedStaysTheirs) {
    namespace i18n = kestruneplayer::i18n;
    namespace marks = ks_library::marks;
    ks_core::text::set_translator(&i18n::translate);
    const i18n::Language* kept = &i18n::active_language();
    for (const char* code : {"de", "ja"}) {
        SCOPED_TRACE(code);
        const i18n::Language* language = i18n::resolve_setting(code);
        ASSERT_NE(language, nullptr);
        i18n::set_active_language(language);
        const std::string club(i18n::translate_in(*language, bot::CLUB_HOST));
        const std::string nerd(i18n::translate_in(*language, bot::MUSIC_NERD));
        ASSERT_NE(club, bot::CLUB_HOST) << "the Club host text has its translation";
        struct Case {
            std::string stored;
            std::string shown;
        };
        const Case prompts[] = {
            {std::string(bot::CLUB_HOST), club},
            {"", club},
            {std::string(bot::MUSIC_NERD), nerd},
            {"You are {bot}. Be brief.", "You are {bot}. Be brief."},
            {std::string(bot::CLUB_HOST) + " ", std::string(bot::CLUB_HOST) + " "},
        };
        for (const Case& c : prompts) {
            EXPECT_EQ(bot::shown_prompt(c.stored), c.shown) << c.stored;
            // Kept as it was, edited or not, while the text shown is the same.
            if (!c.stored.empty()) {
                EXPECT_EQ(bot::stored_prompt(bot::shown_prompt(c.stored)), c.stored);
            }
        }
        // A template's text in the language, typed or pasted, is the template.
        EXPECT_EQ(bot::stored_prompt(nerd), bot::MUSIC_NERD);

        // Steps: a built-in name shows in the language and is kept in English;
        // the file's label keeps the table's name.
        marks::set_intensity_levels(std::nullopt);
        const std::string hard = marks::shown_intensity_name("Hard");
        EXPECT_NE(hard, "Hard");
        EXPECT_EQ(marks::stored_intensity_name(hard), "Hard");
        EXPECT_EQ(marks::stored_intensity_name("Hard"), "Hard");
        EXPECT_EQ(marks::shown_intensity_name("Harder"), "Harder");
        EXPECT_EQ(marks::shown_intensity_label(10), "(10) " + hard);
        EXPECT_EQ(marks::intensity_label(10), "(10) Hard");
        EXPECT_EQ(marks::parse_intensity(hard), 10) << "a tag written by hand in the language reads";
        EXPECT_EQ(marks::parse_intensity("Hard"), 10);

        // The host's name: none given, or "Host" as a file written before
        // holds it, is the language's word; a name given stays.
        const std::string host = kestruneplayer::radio::default_host_nick();
        EXPECT_EQ(host, i18n::translate_in(*language, "Host ‹your name in the chat›"));
        if (std::string_view(code) == "ja") {
            EXPECT_EQ(host, "ホスト");
        }
        EXPECT_TRUE(kestruneplayer::radio::is_default_host_nick(""));
        EXPECT_TRUE(kestruneplayer::radio::is_default_host_nick(" Host "));
        EXPECT_FALSE(kestruneplayer::radio::is_default_host_nick("Hostess"));
    }
    i18n::set_active_language(kept);
    EXPECT_EQ(bot::shown_prompt(""), std::string(i18n::translate(bot::CLUB_HOST)));
}

TEST(BotSettingsRules, WheelStepsStayInTheirRange) {
    EXPECT_EQ(bot::step_within(2000, 1, 32, 2000), 2000u);
    EXPECT_EQ(bot::step_within(2000, -1, 32, 2000), 1999u);
    EXPECT_EQ(bot::step_within(0, -3, 0, 600), 0u);
    EXPECT_EQ(bot::step_within(40, -20, 32, 2000), 32u);
    EXPECT_EQ(bot::step_within(12, 2, 1, 50), 14u);
}

// Pressed twice quickly, only the second Test's outcome is shown; one that
// can't be asked says why at once.
TEST(BotSettingsTest, OnlyTheNewestTestIsAnsweredAndAFailureShowsAtOnce) {
    ks_test::ChatProgram program;
    std::vector<ks_core::Sender<bot::BotResult>> senders;
    std::vector<bot::AiRequest> asked;
    const auto ports = [&] {
        auto p = program.ports();
        p.spawn_bot_request = [&](bot::AiRequest r) {
            asked.push_back(std::move(r));
            auto [tx, rx] = ks_core::make_channel<bot::BotResult>();
            senders.push_back(std::move(tx));
            return std::move(rx);
        };
        return p;
    };
    auto& state = program.chats.bot;

    auto p = ports();
    kestruneplayer::chat::start_bot_test(p, "Say hello to the chat in one short sentence.");
    ASSERT_FALSE(state.test_in_flight.has_value());
    ASSERT_TRUE(state.test_result.has_value());
    EXPECT_EQ(state.test_result->error(), "Write the AI service's address first.");

    program.chat_settings.bot.endpoint = std::string(bot::OPEN_AI_ADDRESS);
    kestruneplayer::chat::start_bot_test(p, "Say hello to the chat in one short sentence.");
    EXPECT_FALSE(state.test_result.has_value()) << "forgotten at the press";
    kestruneplayer::chat::start_bot_test(p, "Say hello to the chat in one short sentence.");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].body.find("Say hello to the chat in one short sentence."),
              std::string::npos);

    senders[0].send(bot::BotResult("from the first"));
    senders[1].send(bot::BotResult("Hello, chat!"));
    auto again = ports();
    kestruneplayer::chat::pump(again);
    ASSERT_TRUE(state.test_result.has_value());
    EXPECT_EQ(state.test_result->value(), "Hello, chat!");
    EXPECT_FALSE(state.test_in_flight.has_value());
}

}  // namespace
