#pragma once
// User-visible texts: the translation hook and {name} placeholder filling.
//
// A text shown to the user is written in English, passed through
// translate() and then through fill() with its named values.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace ks_core::text {

// The hook maps an English text to the text to show. It must return either
// its argument or text that it never frees, and be safe to call from any
// thread.
using Translator = std::string_view (*)(std::string_view english);

// Installs the hook once; later calls keep the first hook.
void set_translator(Translator hook);

// The hook's text for `english`, or `english` itself while no hook is set.
std::string_view translate(std::string_view english);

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

}  // namespace ks_core::text
