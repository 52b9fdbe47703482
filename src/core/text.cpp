#include "core/text.hpp"
#include "core/text_direction.hpp"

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
            if (has_right_to_left(found->value))
                out.append(isolate_value(found->value));
            else
                out.append(found->value);
            rest.remove_prefix(close + 1);
        } else {
            out.push_back('{');
        }
    }
}

}  // namespace

namespace {

// The next code point of `s` from `i` (moved past it); -1 for a byte that
// does not start a valid sequence (`i` moved past that byte).
long next_code_point(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int extra = 0;
    long c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        return -1;
    }
    if (s.size() - i < static_cast<std::size_t>(extra)) return -1;
    for (int k = 0; k < extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return -1;
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

bool right_to_left_char(long c) noexcept {
    return (c >= 0x0590 && c <= 0x08FF) ||    // Hebrew, Arabic, Syriac, Thaana, N'Ko, ...
           c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067 ||  // RLM, RLE, RLO, RLI
           (c >= 0xFB1D && c <= 0xFDFF) ||    // Hebrew and Arabic presentation forms
           (c >= 0xFE70 && c <= 0xFEFE) ||    // Arabic presentation forms B
           (c >= 0x10800 && c <= 0x10FFF) ||  // the old right-to-left scripts
           (c >= 0x1E800 && c <= 0x1EFFF);    // Mende Kikakui, Adlam, Arabic mathematical
}

// Whether `value` is one isolate already: an isolate initiator first and
// its PDI last, with no other isolate closed before the end.
bool isolated_whole(std::string_view value) {
    constexpr std::string_view LRI = "\u2066", RLI = "\u2067";
    if (!(value.starts_with(FSI) || value.starts_with(LRI) || value.starts_with(RLI)) ||
        !value.ends_with(PDI) || value.size() < FSI.size() + PDI.size())
        return false;
    int depth = 0;
    for (std::size_t i = 0; i < value.size();) {
        const long c = next_code_point(value, i);
        if (c == 0x2066 || c == 0x2067 || c == 0x2068) ++depth;
        if (c == 0x2069 && --depth == 0) return i == value.size();
    }
    return false;
}

}  // namespace

bool has_right_to_left(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        // Bytes below 0xD6 lead nothing past U+05BF: pass over them.
        if (static_cast<unsigned char>(text[i]) < 0xD6) {
            ++i;
            continue;
        }
        if (right_to_left_char(next_code_point(text, i))) return true;
    }
    return false;
}

std::string isolate_value(std::string_view value) {
    if (!has_right_to_left(value) || isolated_whole(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + FSI.size() + PDI.size());
    out.append(FSI).append(value).append(PDI);
    return out;
}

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
