/*
 * Builds an AI service's JSON request by hand from settings and chat turns, posts it, and digs the
 * answer out of the reply. prepare_request fixes both the body and answer_path, the path that
 * read_reply later follows, so the two must match the same service. spawn_request runs run_request
 * on a worker thread, and run_request ends in read_reply. Failures come back as translated
 * sentences or the web client's own error. The functions share no state: what the worker needs is
 * moved into its task.
 */
#include "app/chatbot/request.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/web/web.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::chatbot {

namespace {

namespace json = ks_core::json;
using ks_core::settings::BotApi;
using ks_core::text::tr;

constexpr std::string_view OPEN_AI_PATH = "choices.0.message.content";

// The result carries its own quotes, so callers join it straight into a body and templates write
// {model} without quotes around it.
std::string json_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

struct RoleEntry {
    std::string role;
    std::string content;
};

// Neighbouring turns of one role become one entry, so roles alternate in the result. Ann's "hi"
// followed by Bob's "yo" gives a single user entry "Ann: hi\nBob: yo"; the nick prefix is what
// still tells the speakers apart.
std::vector<RoleEntry> merged_entries(const std::vector<Turn>& turns) {
    std::vector<RoleEntry> out;
    for (const Turn& t : turns) {
        RoleEntry e{t.bot ? "assistant" : "user", t.bot ? t.text : t.nick + ": " + t.text};
        if (!out.empty() && out.back().role == e.role)
            out.back().content += "\n" + e.content;
        else
            out.push_back(std::move(e));
    }
    return out;
}

// Members in ascending order of their names: "content", then "role".
std::string entry_json(const RoleEntry& e) {
    return "{\"content\":" + json_text(e.content) + ",\"role\":" + json_text(e.role) + "}";
}

// With `system` given, it becomes the first entry of the list; null leaves it out, for services
// that take the system text elsewhere. No entries and no system text give "[]".
std::string messages_json(const std::vector<RoleEntry>& entries, const std::string* system) {
    std::string out = "[";
    bool first = true;
    if (system) {
        out += entry_json({"system", *system});
        first = false;
    }
    for (const RoleEntry& e : entries) {
        if (!first) out += ",";
        out += entry_json(e);
        first = false;
    }
    return out + "]";
}

// fmt writes the shortest digits that read back as the same double, with a point whatever the
// locale, as JSON needs.
std::string number_text(double v) { return fmt::format("{}", v); }

// Line breaks in a key would start header lines of their own.
std::string one_line_key(std::string_view key) {
    std::string out;
    for (char c : key)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

// Counts characters, not bytes, so the cut never splits a UTF-8 sequence.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(text, at);
        // A length of 0 marks bytes that don't decode; stepping over one byte keeps the loop
        // moving.
        at += c.length == 0 ? 1 : c.length;
    }
    return std::string(text.substr(0, at));
}

// Reads a path piece as an array index, with one leading "+" allowed. `out` is written only on
// success.
bool digits_only(std::string_view piece, std::uint64_t& out) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return false;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so a number past 64 bits is refused instead of wrapping round
        // to a small index.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Appends to `out` and calls itself for nested values, so one string collects the whole tree.
void write_compact(const json::Value& v, std::string& out) {
    switch (v.kind) {
        case json::Kind::Null: out += "null"; break;
        case json::Kind::Boolean: out += v.boolean ? "true" : "false"; break;
        case json::Kind::Unsigned: out += std::to_string(v.unsigned_number); break;
        case json::Kind::Negative: out += std::to_string(v.negative_number); break;
        case json::Kind::Float: out += number_text(v.float_number); break;
        case json::Kind::String: json::append_string(out, v.text); break;
        case json::Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                write_compact(v.items[i], out);
            }
            out += ']';
            break;
        case json::Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                json::append_string(out, v.members[i].key);
                out += ':';
                write_compact(v.members[i].value, out);
            }
            out += '}';
            break;
    }
}

using json::member;

}  // namespace

std::string fill_placeholders(std::string_view templ,
                              const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    out.reserve(templ.size());
    std::size_t i = 0;
    while (i < templ.size()) {
        if (templ[i] == '{') {
            // The nearest "}" may belong to a later placeholder. In {"model": {model}} the first
            // "{" yields the name "model": {model, which matches no pair, so only that brace is
            // copied and the scan reaches the real {model} next. JSON's own braces therefore need
            // no escaping.
            const std::size_t close = templ.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = templ.substr(i + 1, close - i - 1);
                const auto it = std::find_if(pairs.begin(), pairs.end(),
                                             [&](const auto& p) { return p.first == name; });
                if (it != pairs.end()) {
                    // The value goes to `out` and the scan resumes behind the "}" in the template,
                    // so inserted text is never scanned.
                    out += it->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += templ[i++];
    }
    return out;
}

// Only a blank address, or a custom body that isn't JSON once filled in, is refused here. The
// address's form is checked later, in run_request.
std::expected<AiRequest, std::string> prepare_request(const ks_core::settings::BotSettings& bot,
                                                      std::string_view key_text,
                                                      std::string_view system_text,
                                                      const std::vector<Turn>& turns) {
    AiRequest r;
    r.address = std::string(ks_core::trim_white_space(bot.endpoint));
    if (r.address.empty()) return std::unexpected(tr("Write the AI service's address first."));
    const std::string model(ks_core::trim_white_space(bot.model));
    // Out-of-range settings are pulled in rather than refused: 0 becomes 16 and 100000 becomes
    // 4096.
    const std::uint32_t limit = std::clamp<std::uint32_t>(bot.max_tokens, 16, 4096);
    // std::clamp would let a NaN through, hence the test first. An infinite value also becomes 0,
    // not 2.
    const float clamped = std::isfinite(bot.temperature) ? std::clamp(bot.temperature, 0.0f, 2.0f) : 0.0f;
    // Rounded to hundredths as a double, because a float 0.7 widens to about 0.69999999 and would
    // be written with all those digits; this way the body says 0.7.
    const double temperature = std::round(static_cast<double>(clamped) * 100.0) / 100.0;
    const std::string key = one_line_key(key_text);
    r.credentials = !key.empty();
    const std::string system(system_text);
    const std::vector<RoleEntry> entries = merged_entries(turns);

    switch (bot.api) {
        case BotApi::OpenAi:
            r.body = "{\"max_tokens\":" + std::to_string(limit) +
                     ",\"messages\":" + messages_json(entries, &system) +
                     ",\"model\":" + json_text(model) + ",\"temperature\":" + number_text(temperature) + "}";
            if (!key.empty()) r.headers = "Authorization: Bearer " + key;
            r.answer_path = std::string(OPEN_AI_PATH);
            break;
        case BotApi::Anthropic:
            // Here the system text is a member of its own, so messages_json gets null, and a
            // temperature above 1 is sent as 1.
            r.body = "{\"max_tokens\":" + std::to_string(limit) +
                     ",\"messages\":" + messages_json(entries, nullptr) + ",\"model\":" + json_text(model) +
                     ",\"system\":" + json_text(system) +
                     ",\"temperature\":" + number_text(std::min(temperature, 1.0)) + "}";
            r.headers = "x-api-key: " + key + "\nanthropic-version: 2023-06-01";
            r.answer_path = "content.0.text";
            break;
        case BotApi::Custom: {
            const bool blank = ks_core::trim_white_space(bot.body).empty();
            const std::string_view templ = blank ? SUGGESTED_BODY : std::string_view(bot.body);
            // {prompt} stands for the last turn alone, for services that take one text instead of
            // a list; with no turns it is an empty JSON string, so the body still parses.
            std::string prompt = "\"\"";
            if (!turns.empty()) {
                const Turn& last = turns.back();
                prompt = json_text(last.bot ? last.text : last.nick + ": " + last.text);
            }
            r.body = fill_placeholders(templ, {{"model", json_text(model)},
                                               {"system", json_text(system)},
                                               {"messages", messages_json(entries, nullptr)},
                                               {"prompt", prompt},
                                               {"max_tokens", std::to_string(limit)},
                                               {"temperature", number_text(temperature)}});
            // The template is the user's own text, so the filled-in result is parsed once to
            // report a mistake before anything is sent.
            if (auto parsed = json::parse(r.body); !parsed)
                return std::unexpected(tr("The request's body isn't JSON once filled in: {why}",
                                          {{"why", parsed.error().display()}}));
            // The key goes in as plain text, unlike the body's values, since header lines are not
            // JSON.
            r.headers = fill_placeholders(bot.headers, {{"key", key}});
            const std::string_view path = ks_core::trim_white_space(bot.reply_path);
            r.answer_path = path.empty() ? std::string(OPEN_AI_PATH) : std::string(path);
            break;
        }
    }
    return r;
}

// The result points into `root` and lives only as long as it does. An empty path gives `root`
// itself.
const json::Value* follow_path(const json::Value& root, std::string_view path) {
    const json::Value* at = &root;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view piece = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        // Empty pieces are skipped, so "choices..0" leads to the same place as "choices.0".
        if (piece.empty()) continue;
        std::uint64_t index = 0;
        // Digits count as an index only on an array; on an object, "0" is looked up as a member
        // name. A name on an array finds nothing.
        if (at->is_array() && digits_only(piece, index)) {
            if (index >= at->items.size()) return nullptr;
            at = &at->items[static_cast<std::size_t>(index)];
        } else if (at->is_object()) {
            at = member(*at, piece);
            if (!at) return nullptr;
        } else {
            return nullptr;
        }
    }
    return at;
}

std::string compact_json(const json::Value& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

BotResult read_reply(std::uint32_t status, std::string_view body, std::string_view path) {
    // Invalid bytes are replaced first, so both the parser and the error sentence work on valid
    // UTF-8.
    const std::string text = ks_core::lossy_utf8(body);
    auto parsed = json::parse(text);
    // Only 200 counts as success; another 2xx status takes the failure branch below.
    if (status == 200) {
        if (!parsed) return std::unexpected(tr("The AI service's answer isn't JSON."));
        const json::Value* answer = follow_path(*parsed, path);
        if (answer && answer->is_string()) {
            const std::string_view trimmed = ks_core::trim_white_space(answer->text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
        return std::unexpected(tr("No answer at {path} in what the AI service sent.", {{"path", path}}));
    }
    std::optional<std::string> why;
    if (parsed) {
        const json::Value* reason = nullptr;
        // Tries error.message, then `error` itself, then a top-level message. {"error":{"code":5}}
        // has no message, so the reason reads {"code":5}.
        if (const json::Value* error = member(*parsed, "error")) {
            reason = member(*error, "message");
            if (!reason) reason = error;
        }
        if (!reason) reason = member(*parsed, "message");
        if (reason) why = reason->is_string() ? reason->text : compact_json(*reason);
    }
    // With no reason found, such as an HTML error page, the first 200 characters of the reply
    // stand in.
    if (!why) why = first_chars(text, 200);
    return std::unexpected(tr("The AI service answered {status}: {why}", {{"status", status}, {"why", *why}}));
}

BotResult run_request(const AiRequest& request, const ks_core::web::Options* options) {
    // https only, but for this computer; no redirects.
    auto address = ks_core::web::parse_address(request.address, true);
    if (!address) return std::unexpected(address.error());
    const std::string host = ks_core::lower_case(address->host);
    // parse_address was told to accept http, so this test is what limits it to the local names.
    // The host is lowercased first so that "LocalHost" matches too.
    if (!address->secure && host != "localhost" && host != "127.0.0.1" && host != "::1")
        return std::unexpected(tr("The AI service is reached only over https: “{address}” isn't",
                                  {{"address", request.address}}));
    ks_core::web::Request r;
    r.method = "POST";
    r.address = request.address;
    r.allow_http = true;
    r.credentials = request.credentials;
    r.extra_headers = request.headers;
    r.body = request.body;
    r.limit = MAX_REPLY_BYTES;
    // The caller's settings, with the request's deadline unless they set a
    // shorter one.
    ks_core::web::Options bounded = options ? *options : ks_core::web::Options{};
    // A total of zero or less counts as unset. A caller's 20 seconds stay 20, while 120 become 90.
    if (bounded.timeouts.total.count() <= 0 || bounded.timeouts.total > REQUEST_DEADLINE)
        bounded.timeouts.total = REQUEST_DEADLINE;
    // `bounded` is a local that the request points to, so it has to outlive the call below.
    r.options = &bounded;
    auto answer = ks_core::web::request(r);
    if (!answer) return std::unexpected(answer.error());
    return read_reply(answer->status, answer->body, request.answer_path);
}

ks_core::Receiver<BotResult> spawn_request(AiRequest request, const app::TaskPort& tasks,
                                           std::function<void()> wake,
                                           std::shared_ptr<const ks_core::web::Options> options) {
    auto [sender, receiver] = ks_core::make_channel<BotResult>();
    // The task takes `sender` with it, so this copy is what can still report a thread that did not
    // start. `wake` is not called in that case.
    auto kept = sender;
    const bool started = app::spawn_task(
        tasks, "ks-chat-bot",
        [request = std::move(request), sender = std::move(sender), wake = std::move(wake),
         options = std::move(options)]() mutable {
            // The result is sent before `wake`, so whoever is woken finds it waiting. `wake` runs
            // on the worker thread.
            sender.send(run_request(request, options.get()));
            if (wake) wake();
        });
    if (!started) kept.send(std::unexpected(tr("The chat bot's request could not start.")));
    // A structured binding is not moved implicitly on return, so the std::move is needed here.
    return std::move(receiver);
}

}  // namespace kestruneplayer::chatbot
