#pragma once
// Writes to a pipe or socket whose other end is gone (a reader that ended,
// a sound server that died or dropped this client) must fail with EPIPE
// rather than end the whole program with SIGPIPE.

namespace ks_platform::process {

// Ignores SIGPIPE for the process unless the program set its own handler
// (or already ignores it). Safe to call from any thread, any number of
// times: the first call decides.
void ignore_broken_pipes();

}  // namespace ks_platform::process
