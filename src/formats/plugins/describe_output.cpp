/*
 * Runs a describe callback while descriptor 1 points at standard error, then writes its result to
 * a saved copy of the original standard output.
 */
#include "formats/plugins/describe_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "core/file_io.hpp"

namespace ks_formats::plugins {

int print_description(const std::function<Described()>& describe) {
    // Text still buffered here belongs to the original output, so it must leave before descriptor
    // 1 changes.
    std::fflush(stdout);
    std::cout.flush();
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return 1;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(saved);
        return 1;
    }
    const Described d = describe();
    // What the plug-in buffered goes to standard error with the rest.
    std::fflush(stdout);
    std::cout.flush();
    const bool written = ks_core::file_io::write_all(saved, write_description(d) + "\n");
    ::close(saved);
    return written ? 0 : 1;
}

}  // namespace ks_formats::plugins
