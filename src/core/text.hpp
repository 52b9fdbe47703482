#pragma once
// User-visible texts: the translation hook and {name} placeholder filling.
//
// A text shown to the user is written in English, passed through
// translate() and then through fill() with its named values.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ks_core::text {

// The hook maps an English text to the text to show. It must return either
// its argument or text that it never frees, and be safe to call from any
// thread.
using Translator = std::string_view (*)(std::string_view english);

// Installs the hook once; later calls keep the first hook.
void set_translator(Translator hook);

// The hook's text for `english`, or `english` itself while no hook is set.
std::string_view translate(std::string_view english);

// A short English text that serves in two senses ("Show": the radio show,
// or to show something) is looked up under a source text of its own: the
// English, a space and its sense between "‹" and "›" ("Show ‹the radio
// show›"), which the translation files give an entry of its own. Gives the
// language's entry for that source text, or, where it has none (English),
// the English before the sense.
inline constexpr std::string_view SENSE_OPEN = " ‹";
std::string_view translate_sense(std::string_view english_with_sense);
// The English of a source text with a sense ("Show" of "Show ‹the radio
// show›"); any other text as it is.
std::string_view without_sense(std::string_view text);

// One named value for fill(). Numbers render in plain decimal, texts as they are.
struct FillArg {
    std::string_view name;
    std::string value;

    FillArg(std::string_view n, std::string_view v) : name(n), value(v) {}
    FillArg(std::string_view n, const std::string& v) : name(n), value(v) {}
    FillArg(std::string_view n, const char* v) : name(n), value(v) {}
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
    FillArg(std::string_view n, T v) : name(n), value(render_number(v)) {}
    FillArg(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}

private:
    static std::string render_number(long long v);
    static std::string render_number(unsigned long long v);
    static std::string render_number(double v);
    template <typename T>
    static std::string render_number(T v) {
        if constexpr (std::is_floating_point_v<T>)
            return render_number(static_cast<double>(v));
        else if constexpr (std::is_signed_v<T>)
            return render_number(static_cast<long long>(v));
        else
            return render_number(static_cast<unsigned long long>(v));
    }
};

// Replaces each {name} of `templ` by the first argument of that name.
// Unknown names, a "{" without a closing "}" and doubled braces are
// copied as they stand.
std::string fill(std::string_view templ, std::span<const FillArg> args);
std::string fill(std::string_view templ, std::initializer_list<FillArg> args);

// translate() then fill(): the usual way to build a user-visible text.
std::string tr(std::string_view english, std::initializer_list<FillArg> args = {});

// A sentence made once (on a worker, say) and shown later, each time in the
// language shown then, such as the reason an update check failed. It keeps
// the sentence in English with the lookups and fills it was made of, and
// makes it again from them: the fill that gave the whole text, its template
// looked up anew and its values made again the same way, or the text
// looked up whole. A part it was not made through (joined by hand) stays
// in English.
class Sentence {
  public:
    struct Filled {
        std::string templ;
        std::vector<std::pair<std::string, std::string>> args;
        std::string result;
        bool operator==(const Filled&) const = default;
    };
    Sentence() = default;
    // A text made without a capture, nothing known of how: shown as it stands.
    static Sentence as_written(std::string english);
    const std::string& english() const { return english_; }
    std::string shown() const;
    bool operator==(const Sentence&) const = default;

  private:
    friend class SentenceCapture;
    std::string made_again(const std::string& text, int depth) const;
    std::string english_;
    std::vector<std::string> looked_up_;
    std::vector<Filled> filled_;
};

// While one lives, this thread's lookups give the English and its fills are
// noted (the translations are left to Sentence::shown). Captures nest.
class SentenceCapture {
  public:
    SentenceCapture();
    ~SentenceCapture();
    SentenceCapture(const SentenceCapture&) = delete;
    SentenceCapture& operator=(const SentenceCapture&) = delete;
    // `english`, a text made while this capture lived, as a Sentence.
    Sentence sentence(std::string english) const;

  private:
    void* outer_;
    std::shared_ptr<void> noted_;
};

}  // namespace ks_core::text
