#pragma once
// FFmpeg's libraries, opened the first time the decoder needs them.
//
// The program does not link FFmpeg: libavformat and libavcodec bring some
// 120 codec libraries with them, and binding all of them before main ran
// was most of what the dynamic loader did at every start, the window's
// included. Instead ffmpeg_library.cpp defines each FFmpeg function the
// decoder calls, with the headers' own signature; the first call of any of
// them opens libavutil, libavcodec and libavformat by the sonames of the
// headers this program was built with, resolves every function at once and
// forwards to it from then on. Threads that call meanwhile wait for that
// one load. Where a library or a function is missing, every forwarded call
// fails as FFmpeg fails (an error code, a null pointer) and load() says why;
// the decoder asks load() first, so the person sees the reason.

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ks_core::ffmpeg {

// Opens FFmpeg's libraries and resolves every function the decoder uses,
// once for the process; later calls give the first call's outcome. The
// error is an English sentence naming the library or function missing.
std::expected<void, std::string> load();

// One shared library and the functions wanted of it.
struct Wanted {
    std::string soname;
    std::vector<std::string> functions;
};

// Opens each library (in order, each kept open) and looks up its functions:
// their addresses in the order asked, library by library. A library that
// does not open or a function it lacks gives the loader's reason; the
// libraries opened so far are closed again. load() is this over FFmpeg's
// libraries; tests give it names that do not exist.
std::expected<std::vector<void*>, std::string> resolve(std::span<const Wanted> wanted);

// The sonames load() opens, in its order (libavutil first).
std::vector<std::string> library_names();

// Tests: the sonames the process's first load() opens instead (one per
// library, in library_names()'s order). No effect once load() has run.
void use_library_names_for_tests(std::vector<std::string> sonames);

}  // namespace ks_core::ffmpeg
