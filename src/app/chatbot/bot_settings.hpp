#pragma once
// The rules of the bot's settings cards: the usual address of each kind of
// service and how the address follows a change of kind, the model hints,
// a pasted API key, the system text that is never left blank, the ready-made
// system texts and the number boxes' steps.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::chatbot {

inline constexpr std::string_view OPEN_AI_ADDRESS = "https://api.openai.com/v1/chat/completions";
inline constexpr std::string_view ANTHROPIC_ADDRESS = "https://api.anthropic.com/v1/messages";
inline constexpr std::size_t BOT_NAME_CHARS = 24;

// The kind's usual address; empty for a custom service.
std::string_view usual_endpoint(ks_core::settings::BotApi api);
// Another kind chosen: the address becomes the new kind's usual one when it
// was blank or the usual one of a built-in kind; a typed address stays.
void choose_api(ks_core::settings::BotSettings& bot, ks_core::settings::BotApi api);
// Whether "The usual one" is offered: a built-in kind whose address (trimmed)
// is not its usual one.
bool offers_usual_endpoint(const ks_core::settings::BotSettings& bot);
// The model field's hint; empty for a custom service.
std::string_view model_hint(ks_core::settings::BotApi api);

// A key written into the key box: stored trimmed; false (and nothing
// stored) when only white space was written.
bool take_key(ks_core::settings::BotSettings& bot, std::string_view written);
// A blank system text becomes the Club host text; true when it did.
bool fill_blank_prompt(ks_core::settings::BotSettings& bot);
// The bot as the settings file keeps it: the Club host text, which a blank
// system text stands for, kept as a blank (the default, left out of the
// file), so that an unchanged text is not written out whole.
void prompt_for_file(ks_core::settings::BotSettings& bot);

struct PromptTemplate {
    std::string_view name;  // English, looked up when shown
    std::string_view text;  // English, looked up when shown and used
};
std::array<PromptTemplate, 3> prompt_templates();

// The system text as the language shows it and the bot uses it: a
// template's English text (what picking it, or a blank, stores; a settings
// file written before holds it too) is a text the person has not changed
// and reads in the language shown; a blank is the Club host text; any
// other text stays theirs, as it stands.
std::string shown_prompt(std::string_view stored);
// What to keep for a text edited as shown: a template's text in the
// language shown (or in English) is kept as its English, so that it goes
// on following the language; any other text as it stands.
std::string stored_prompt(std::string_view shown);

// A number box's value after `steps` notches of the wheel, within lo..hi.
std::uint32_t step_within(std::uint32_t value, int steps, std::uint32_t lo, std::uint32_t hi);

}  // namespace kestruneplayer::chatbot
