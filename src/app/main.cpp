// KestrunePlayer's entry point: the arguments after the program's name go to
// the start-up sequence, whose result is the exit code.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/entry.hpp"
#include "platform/memory/heap.hpp"
#include "platform/threads/thread_set.hpp"
#include "platform/window/window.hpp"

namespace {

// How long the end waits for threads whose owners stopped waiting for them.
constexpr std::chrono::milliseconds LEFT_RUNNING_WAIT{1000};

}  // namespace

int main(int argc, char** argv) {
    ks_platform::memory::keep_heap_lean();
    ks_platform::window::prefer_few_rasterizer_threads();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int code = kestruneplayer::shell::run_entry(args, kestruneplayer::shell::program_hooks());
    // A thread still running now (a dialog the desktop keeps open, a read
    // on a dead network share) would run into the static destructors: the
    // program ends without them.
    if (!ks_platform::threads::wait_left_running(LEFT_RUNNING_WAIT)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
