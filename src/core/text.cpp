#include "core/text.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace ks_core::text {

namespace {
std::atomic<Translator> g_translator{nullptr};

// What a sentence capture on this thread has noted, while one lives.
struct Noted {
    std::vector<std::string> looked_up;
    std::vector<Sentence::Filled> filled;
};
thread_local Noted* g_noted = nullptr;

std::string fill_text(std::string_view templ, std::span<const FillArg> args);
}

void set_translator(Translator hook) {
    if (hook == nullptr) return;
    Translator expected = nullptr;
    g_translator.compare_exchange_strong(expected, hook, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

std::string_view translate(std::string_view english) {
    if (g_noted != nullptr) {
        g_noted->looked_up.emplace_back(english);
        return english;
    }
    Translator hook = g_translator.load(std::memory_order_acquire);
    return hook ? hook(english) : english;
}

std::string_view without_sense(std::string_view text) {
    if (!text.ends_with("›")) return text;
    const std::size_t open = text.rfind(SENSE_OPEN);
    return open == std::string_view::npos ? text : text.substr(0, open);
}

std::string_view translate_sense(std::string_view english_with_sense) {
    const std::string_view shown = translate(english_with_sense);
    // No entry: the lookup gives back the text it was given.
    if (shown.data() == english_with_sense.data() && shown.size() == english_with_sense.size())
        return without_sense(english_with_sense);
    return shown;
}

std::string FillArg::render_number(long long v) { return fmt::format("{}", v); }
std::string FillArg::render_number(unsigned long long v) { return fmt::format("{}", v); }
std::string FillArg::render_number(double v) { return fmt::format("{}", v); }

std::string fill(std::string_view templ, std::span<const FillArg> args) {
    std::string out = fill_text(templ, args);
    if (g_noted != nullptr && !args.empty()) {
        Sentence::Filled noted{std::string(templ), {}, out};
        for (const FillArg& a : args) noted.args.emplace_back(std::string(a.name), a.value);
        g_noted->filled.push_back(std::move(noted));
    }
    return out;
}

namespace {
std::string fill_text(std::string_view templ, std::span<const FillArg> args) {
    if (args.empty()) return std::string(templ);
    std::string out;
    out.reserve(templ.size() + 16);
    std::string_view rest = templ;
    for (;;) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        rest.remove_prefix(open + 1);
        const auto close = rest.find('}');
        if (close == std::string_view::npos) {
            out.push_back('{');
            continue;
        }
        const std::string_view name = rest.substr(0, close);
        const FillArg* found = nullptr;
        for (const FillArg& a : args) {
            if (a.name == name) {
                found = &a;
                break;
            }
        }
        if (found) {
            out.append(found->value);
            rest.remove_prefix(close + 1);
        } else {
            out.push_back('{');
        }
    }
}

}  // namespace

std::string fill(std::string_view templ, std::initializer_list<FillArg> args) {
    return fill(templ, std::span<const FillArg>(args.begin(), args.size()));
}

std::string tr(std::string_view english, std::initializer_list<FillArg> args) {
    return fill(translate(english), args);
}

SentenceCapture::SentenceCapture() : outer_(g_noted), noted_(std::make_shared<Noted>()) {
    g_noted = static_cast<Noted*>(noted_.get());
}

SentenceCapture::~SentenceCapture() { g_noted = static_cast<Noted*>(outer_); }

Sentence SentenceCapture::sentence(std::string english) const {
    const Noted& noted = *static_cast<const Noted*>(noted_.get());
    Sentence s;
    s.english_ = std::move(english);
    s.looked_up_ = noted.looked_up;
    s.filled_ = noted.filled;
    return s;
}

Sentence Sentence::as_written(std::string english) {
    Sentence s;
    s.english_ = std::move(english);
    return s;
}

std::string Sentence::shown() const { return made_again(english_, 0); }

std::string Sentence::made_again(const std::string& text, int depth) const {
    // The last fill that made this text: its template in the language,
    // its values made again the same way.
    if (depth < 8)
        for (auto it = filled_.rbegin(); it != filled_.rend(); ++it) {
            if (it->result != text) continue;
            std::vector<FillArg> args;
            args.reserve(it->args.size());
            for (const auto& [name, value] : it->args) args.emplace_back(name, made_again(value, depth + 1));
            return fill_text(translate(it->templ), args);
        }
    // A text looked up whole; anything else (a number, an address) as it is.
    if (std::find(looked_up_.begin(), looked_up_.end(), text) != looked_up_.end())
        return std::string(translate(text));
    return text;
}

}  // namespace ks_core::text
