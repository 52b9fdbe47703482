#pragma once
// Which thread is the UI thread, and the checks that keep work on the right
// side of it: the UI thread never writes to the library or adds files (the
// library's writer and the background jobs do), and the UI thread's own
// library connection is used on no other thread.
//
// A check that fails is logged as an error. Under strict checks it is also
// refused (the caller fails the operation): they are on in debug builds,
// when KS_STRICT_THREADS=1 is set (the test command sets it, so every test
// and every program a test starts runs with them), or when a test turns
// them on.

#include <string_view>
#include <thread>

namespace ks_core::ui_thread {

// Marks the calling thread as the UI thread while it lives; the mark it
// replaced comes back when it goes. The application holds one from start-up
// to its end.
class Mark {
  public:
    Mark();
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

    // The calling thread is marked in place of the one that made the mark:
    // an application made on a start-up thread is then run on the UI
    // thread (the start-up thread's id, once it ends, may be given to any
    // thread started later).
    void move_here();

  private:
    std::thread::id previous_;
};

// Whether the calling thread is the marked UI thread (false when none is).
bool is_ui_thread();

// Whether failed checks are refused.
bool strict();
// Turns strict checks on or off for the process (tests).
void set_strict(bool on);

// A check that failed: logs `what` as an error and gives whether the caller
// must refuse the operation (strict checks).
bool refuse(std::string_view what);

}  // namespace ks_core::ui_thread
