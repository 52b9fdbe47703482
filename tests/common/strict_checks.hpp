#pragma once
// Strict thread checks (core/ui_thread.hpp) on or off for a test, as they
// were afterwards.

#include "core/ui_thread.hpp"

namespace ks_test {

class StrictChecks {
  public:
    explicit StrictChecks(bool on = true) : before_(ks_core::ui_thread::strict()) {
        ks_core::ui_thread::set_strict(on);
    }
    ~StrictChecks() { ks_core::ui_thread::set_strict(before_); }
    StrictChecks(const StrictChecks&) = delete;
    StrictChecks& operator=(const StrictChecks&) = delete;

  private:
    bool before_;
};

}  // namespace ks_test
