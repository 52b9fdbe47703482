#pragma once
// The chat bot's two cards of the Chat section: "The station's bot" (who it
// is and when it talks) and "Answers, through an AI service" (the service,
// its request and the bot's personality, with a Test). Both edit the bot's
// settings in place and say what changed; the section carries out the rest.

#include <cstddef>
#include <optional>

#include "app/chatbot/request.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::ui::dialogs::bot {

// The content of "The station's bot"; `station_pictures`: how many pictures
// the station offers (0 while it doesn't share them). True when a value
// changed.
bool bot_card(ks_core::settings::BotSettings& bot, std::size_t station_pictures);

struct AiCardResult {
    bool changed = false;
    bool test = false;  // "Test" was pressed
};
// The content of "Answers, through an AI service".
AiCardResult ai_card(ks_core::settings::BotSettings& bot, bool test_running,
                     const std::optional<chatbot::BotResult>& test_result);

}  // namespace kestruneplayer::ui::dialogs::bot
