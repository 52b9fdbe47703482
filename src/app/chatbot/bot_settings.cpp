#include "app/chatbot/bot_settings.hpp"

#include <algorithm>
#include <string>

#include "app/chatbot/bot.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::chatbot {

using ks_core::settings::BotApi;
using ks_core::settings::BotSettings;

std::string_view usual_endpoint(BotApi api) {
    switch (api) {
        case BotApi::OpenAi:
            return OPEN_AI_ADDRESS;
        case BotApi::Anthropic:
            return ANTHROPIC_ADDRESS;
        case BotApi::Custom:
            break;
    }
    return {};
}

void choose_api(BotSettings& bot, BotApi api) {
    const std::string_view typed = ks_core::trim_white_space(bot.endpoint);
    if (typed.empty() || typed == OPEN_AI_ADDRESS || typed == ANTHROPIC_ADDRESS)
        bot.endpoint = std::string(usual_endpoint(api));
    bot.api = api;
}

bool offers_usual_endpoint(const BotSettings& bot) {
    return bot.api != BotApi::Custom &&
           ks_core::trim_white_space(bot.endpoint) != usual_endpoint(bot.api);
}

std::string_view model_hint(BotApi api) {
    switch (api) {
        case BotApi::OpenAi:
            return "gpt-4o-mini";
        case BotApi::Anthropic:
            return "claude-haiku-4-5";
        case BotApi::Custom:
            break;
    }
    return {};
}

bool take_key(BotSettings& bot, std::string_view written) {
    const std::string_view key = ks_core::trim_white_space(written);
    if (key.empty()) return false;
    bot.key = ks_core::settings::SecretString(std::string(key));
    return true;
}

bool fill_blank_prompt(BotSettings& bot) {
    if (!ks_core::trim_white_space(bot.system_prompt).empty()) return false;
    bot.system_prompt = std::string(CLUB_HOST);
    return true;
}

void prompt_for_file(BotSettings& bot) {
    if (bot.system_prompt == CLUB_HOST) bot.system_prompt.clear();
}

std::array<PromptTemplate, 3> prompt_templates() {
    return {{{"Club host", CLUB_HOST},
             {"Music nerd", MUSIC_NERD},
             {"Short and sweet", SHORT_AND_SWEET}}};
}

std::uint32_t step_within(std::uint32_t value, int steps, std::uint32_t lo, std::uint32_t hi) {
    const std::int64_t next = static_cast<std::int64_t>(value) + steps;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, lo, hi));
}

}  // namespace kestruneplayer::chatbot
