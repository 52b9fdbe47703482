#pragma once
// The interface's language for a test: the program's translator installed
// and the language set, the one before put back when the test ends.

#include <string_view>

#include "app/i18n/i18n.hpp"
#include "core/text.hpp"

namespace ks_test {

class ActiveLanguage {
  public:
    explicit ActiveLanguage(std::string_view code) {
        ks_core::text::set_translator(&kestruneplayer::i18n::translate);
        set(code);
    }
    ~ActiveLanguage() { kestruneplayer::i18n::set_active_language(before_); }
    ActiveLanguage(const ActiveLanguage&) = delete;
    ActiveLanguage& operator=(const ActiveLanguage&) = delete;

    void set(std::string_view code) {
        kestruneplayer::i18n::set_active_language(kestruneplayer::i18n::resolve_setting(code));
    }

  private:
    const kestruneplayer::i18n::Language* before_ = &kestruneplayer::i18n::active_language();
};

}  // namespace ks_test
