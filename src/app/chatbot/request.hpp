#pragma once
// One request to the AI chat service the bot answers through: prepared on
// the UI thread from the bot's settings, its key, the system text and the
// recent turns of the chat; run on "ks-chat-bot" through the program's web
// client; one answer or one sentence saying why there is none.
//
// The key travels only over https (plain http only to this computer), with
// no redirects, and never with a line break that could start a header of
// its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ports/tasks.hpp"
#include "core/channel.hpp"
#include "core/json/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_core::web {
struct Options;
}

namespace kestruneplayer::chatbot {

inline constexpr std::uint64_t MAX_REPLY_BYTES = 2'097'152;
// A request that has not been answered whole by then ends (an answer
// trickling in a byte at a time never stalls).
inline constexpr std::chrono::seconds REQUEST_DEADLINE{90};
// The body of a custom service's request when none is written.
inline constexpr std::string_view SUGGESTED_BODY =
    R"({"model": {model}, "messages": {messages}, "system": {system}, "max_tokens": {max_tokens}, "temperature": {temperature}})";

// A person's turn (their nick and text) or the bot's own (its text).
struct Turn {
    std::string nick;  // empty for the bot's own turn
    std::string text;
    bool bot = false;
};

struct AiRequest {
    std::string address;
    std::string headers;  // lines "Name: value", separated by line feeds
    std::string body;
    std::string answer_path;
    bool credentials = false;  // a key rides in the headers
};

// The answer, or why there is none.
using BotResult = std::expected<std::string, std::string>;

// Each "{name}" of the pairs replaced by its value in one pass over the
// template: a value is never looked into again, so text that holds a
// placeholder stays text.
std::string fill_placeholders(std::string_view templ,
                              const std::vector<std::pair<std::string, std::string>>& pairs);

std::expected<AiRequest, std::string> prepare_request(const ks_core::settings::BotSettings& bot,
                                                      std::string_view key,
                                                      std::string_view system_text,
                                                      const std::vector<Turn>& turns);

// The value at a dotted path ("choices.0.message.content"): numbers index
// arrays, names pick members; null (none) where nothing is.
const ks_core::json::Value* follow_path(const ks_core::json::Value& root, std::string_view path);
// The compact JSON text of a value, members in the order they came.
std::string compact_json(const ks_core::json::Value& value);

// What a reply of `status` says: the answer, or the failure sentence.
BotResult read_reply(std::uint32_t status, std::string_view body, std::string_view path);

// Runs the request (blocking; the worker's body). `options` may be null.
BotResult run_request(const AiRequest& request, const ks_core::web::Options* options);

// Starts "ks-chat-bot" with the request; its one result arrives on the
// channel, then `wake` is called. A thread that can't start delivers its
// failure at once.
ks_core::Receiver<BotResult> spawn_request(AiRequest request, const app::TaskPort& tasks,
                                           std::function<void()> wake,
                                           std::shared_ptr<const ks_core::web::Options> options = {});

}  // namespace kestruneplayer::chatbot
