#pragma once
// The application's translation lookup, installed as the text hook.

#include <string_view>

namespace kestruneplayer::i18n {

// The text to show for an English UI text in the active language: its
// translation, or the text itself when the language has none. English has
// no table. Safe from any thread; the result lives for the whole program.
std::string_view translate(std::string_view english);

// Installs translate() as the hook of ks_core::text (once per process).
void install();

}  // namespace kestruneplayer::i18n
