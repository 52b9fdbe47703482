#include "core/text.hpp"

#include <atomic>

#include <fmt/format.h>

namespace ks_core::text {

namespace {
std::atomic<Translator> g_translator{nullptr};
}

void set_translator(Translator hook) {
    if (hook == nullptr) return;
    Translator expected = nullptr;
    g_translator.compare_exchange_strong(expected, hook, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

std::string_view translate(std::string_view english) {
    Translator hook = g_translator.load(std::memory_order_acquire);
    return hook ? hook(english) : english;
}

std::string FillArg::render_number(long long v) { return fmt::format("{}", v); }
std::string FillArg::render_number(unsigned long long v) { return fmt::format("{}", v); }
std::string FillArg::render_number(double v) { return fmt::format("{}", v); }

std::string fill(std::string_view templ, std::span<const FillArg> args) {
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

std::string fill(std::string_view templ, std::initializer_list<FillArg> args) {
    return fill(templ, std::span<const FillArg>(args.begin(), args.size()));
}

std::string tr(std::string_view english, std::initializer_list<FillArg> args) {
    return fill(translate(english), args);
}

}  // namespace ks_core::text
