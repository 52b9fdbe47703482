/*
 * Defines the FFmpeg functions themselves as thin forwarders that jump through a table of
 * addresses filled at run time. One macro list, KS_FFMPEG_FUNCTIONS, is expanded three times, into
 * the index of each function, the table of names to look up and the forwarding definitions, so the
 * three stay in step. The first forwarded call, or load(), runs load_once() under a once_flag: it
 * groups the names by library, has resolve() open the libraries and look the names up, and stores
 * the addresses and the outcome in one shared Loaded object. Later calls read that object without
 * a lock.
 */
#include "core/ffmpeg_library.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/logging.hpp"

// The forwarding definitions below stay inside the program (they take the
// visibility of these declarations): a library loaded into the process
// never binds to them instead of FFmpeg's own.
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavformat/avformat.h>
#include <libavformat/version_major.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
}
#pragma GCC visibility pop

namespace {

using ReadWrite = int (*)(void*, std::uint8_t*, int);
using Seek = std::int64_t (*)(void*, std::int64_t, int);
using LogCallback = void (*)(void*, int, const char*, va_list);

}  // namespace

// Every FFmpeg function the program calls: its library, name, result,
// parameters and the arguments that forward them.
#define KS_FFMPEG_FUNCTIONS(X)                                                                 \
    X(UTIL, av_frame_alloc, AVFrame*, (void), ())                                              \
    X(UTIL, av_frame_free, void, (AVFrame * *frame), (frame))                                  \
    X(UTIL, av_frame_unref, void, (AVFrame * frame), (frame))                                  \
    X(UTIL, av_free, void, (void* ptr), (ptr))                                                 \
    X(UTIL, av_freep, void, (void* ptr), (ptr))                                                \
    X(UTIL, av_malloc, void*, (size_t size), (size))                                           \
    X(UTIL, av_max_alloc, void, (size_t max), (max))                                           \
    X(UTIL, av_get_packed_sample_fmt, AVSampleFormat, (AVSampleFormat sample_fmt), (sample_fmt)) \
    X(UTIL, av_sample_fmt_is_planar, int, (AVSampleFormat sample_fmt), (sample_fmt))           \
    X(UTIL, av_strerror, int, (int errnum, char* errbuf, size_t errbuf_size),                  \
      (errnum, errbuf, errbuf_size))                                                           \
    X(UTIL, av_log_set_callback, void, (LogCallback callback), (callback))                     \
    X(UTIL, av_log_format_line2, int,                                                          \
      (void* ptr, int level, const char* fmt, va_list vl, char* line, int line_size,           \
       int* print_prefix),                                                                     \
      (ptr, level, fmt, vl, line, line_size, print_prefix))                                    \
    X(CODEC, av_get_bits_per_sample, int, (AVCodecID codec_id), (codec_id))                    \
    X(CODEC, av_packet_alloc, AVPacket*, (void), ())                                           \
    X(CODEC, av_packet_free, void, (AVPacket * *pkt), (pkt))                                   \
    X(CODEC, av_packet_move_ref, void, (AVPacket * dst, AVPacket* src), (dst, src))            \
    X(CODEC, av_packet_unref, void, (AVPacket * pkt), (pkt))                                   \
    X(CODEC, avcodec_alloc_context3, AVCodecContext*, (const AVCodec* codec), (codec))         \
    X(CODEC, avcodec_descriptor_get, const AVCodecDescriptor*, (AVCodecID id), (id))           \
    X(CODEC, avcodec_find_decoder, const AVCodec*, (AVCodecID id), (id))                       \
    X(CODEC, avcodec_flush_buffers, void, (AVCodecContext * avctx), (avctx))                   \
    X(CODEC, avcodec_free_context, void, (AVCodecContext * *avctx), (avctx))                   \
    X(CODEC, avcodec_open2, int,                                                               \
      (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),                  \
      (avctx, codec, options))                                                                 \
    X(CODEC, avcodec_parameters_to_context, int,                                               \
      (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))                    \
    X(CODEC, avcodec_receive_frame, int, (AVCodecContext * avctx, AVFrame* frame),             \
      (avctx, frame))                                                                          \
    X(CODEC, avcodec_send_packet, int, (AVCodecContext * avctx, const AVPacket* avpkt),        \
      (avctx, avpkt))                                                                          \
    X(FORMAT, av_find_best_stream, int,                                                        \
      (AVFormatContext * ic, AVMediaType type, int wanted_stream_nb, int related_stream,       \
       const AVCodec** decoder_ret, int flags),                                                \
      (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))                        \
    X(FORMAT, av_read_frame, int, (AVFormatContext * s, AVPacket* pkt), (s, pkt))              \
    X(FORMAT, avformat_alloc_context, AVFormatContext*, (void), ())                            \
    X(FORMAT, avformat_close_input, void, (AVFormatContext * *s), (s))                         \
    X(FORMAT, avformat_find_stream_info, int, (AVFormatContext * ic, AVDictionary** options),  \
      (ic, options))                                                                           \
    X(FORMAT, avformat_index_get_entries_count, int, (const AVStream* st), (st))               \
    X(FORMAT, avformat_index_get_entry, const AVIndexEntry*, (AVStream * st, int idx),         \
      (st, idx))                                                                               \
    X(FORMAT, avformat_open_input, int,                                                        \
      (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,                      \
       AVDictionary** options),                                                                \
      (ps, url, fmt, options))                                                                 \
    X(FORMAT, avformat_seek_file, int,                                                         \
      (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts,      \
       int flags),                                                                             \
      (s, stream_index, min_ts, ts, max_ts, flags))                                            \
    X(FORMAT, avio_alloc_context, AVIOContext*,                                                \
      (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,                   \
       ReadWrite read_packet, ReadWrite write_packet, Seek seek),                              \
      (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))              \
    X(FORMAT, avio_context_free, void, (AVIOContext * *s), (s))                                \
    X(FORMAT, avio_feof, int, (AVIOContext * s), (s))

namespace {

// Two steps are needed because # does not expand its argument: the outer macro first turns
// LIBAVUTIL_VERSION_MAJOR into its number and the inner one quotes it. With one step the soname
// would end in the macro's name.
#define KS_STRINGIFY2(x) #x
#define KS_STRINGIFY(x) KS_STRINGIFY2(x)

// The sonames of the libraries the headers describe, so that a build
// against another FFmpeg opens its own.
enum Library : std::size_t { UTIL, CODEC, FORMAT, LIBRARY_COUNT };
// Indexed by Library, so the entries must stand in that enum's order. A major version of 60 would
// make the first entry "libavutil.so.60".
constexpr std::array<const char*, LIBRARY_COUNT> SONAMES = {
    "libavutil.so." KS_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." KS_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." KS_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// The index of each function in FUNCTIONS and in Loaded::address: FN_av_frame_alloc is 0,
// FN_av_frame_free is 1, and FUNCTION_COUNT, standing after the list, is its length.
enum Function : std::size_t {
// The FN_ prefix keeps the enumerators apart from the FFmpeg functions, whose names the headers
// have already declared.
#define KS_FFMPEG_ENUM(lib, name, ret, params, args) FN_##name,
    KS_FFMPEG_FUNCTIONS(KS_FFMPEG_ENUM)
#undef KS_FFMPEG_ENUM
        FUNCTION_COUNT
};

// What is needed to look one function up: the library to ask and the symbol's exact name, a
// literal made from the list's own spelling.
struct FunctionEntry {
    Library library;
    const char* name;
};
// Built from the same list as the enum, so FUNCTIONS[FN_av_free] describes av_free without any
// order being kept by hand.
constexpr std::array<FunctionEntry, FUNCTION_COUNT> FUNCTIONS = {{
#define KS_FFMPEG_ENTRY(lib, name, ret, params, args) {lib, #name},
    KS_FFMPEG_FUNCTIONS(KS_FFMPEG_ENTRY)
#undef KS_FFMPEG_ENTRY
}};

// The resolved addresses, written once under the load's once_flag and read
// after it: call_once orders the writes before every later caller's reads.
struct Loaded {
    // Shared by load() and address_of(): whichever is called first does the load for both.
    std::once_flag once;
    // Guards sonames alone, which a test may replace while another thread begins the load.
    std::mutex names_lock;
    std::vector<std::string> sonames{SONAMES.begin(), SONAMES.end()};
    // Starts as all null pointers and is filled only after everything was found, so a failed load
    // leaves null in every slot, which the forwarders test for.
    std::array<void*, FUNCTION_COUNT> address{};
    // The text is a placeholder: load_once() replaces it on success and on failure alike.
    std::expected<void, std::string> outcome = std::unexpected(std::string("not loaded yet"));
};

// The state is built at the first call, not at program start, so a forwarded call made while other
// static objects are being initialised still finds it ready.
Loaded& loaded() {
    static Loaded state;
    return state;
}

// Sorts the flat function list into one request per library, indexed by Library. Within a library
// the functions keep their order in FUNCTIONS, and load_once() relies on that to match addresses
// to functions again.
std::vector<ks_core::ffmpeg::Wanted> ffmpeg_wanted(Loaded& state) {
    std::vector<ks_core::ffmpeg::Wanted> wanted(LIBRARY_COUNT);
    {
        // The lock covers only the copying of the names; the libraries are opened later from the
        // copy, with the lock released.
        std::lock_guard lock(state.names_lock);
        for (std::size_t i = 0; i < LIBRARY_COUNT; ++i) wanted[i].soname = state.sonames[i];
    }
    for (const FunctionEntry& f : FUNCTIONS) wanted[f.library].functions.emplace_back(f.name);
    return wanted;
}

// Runs inside call_once, so nothing in here may call load() or a forwarded FFmpeg function: that
// would wait on the same flag from within. A failure is final, because returning normally sets the
// flag and no later call tries again. Only an exception, such as one for lack of memory, leaves
// the flag unset for the next caller.
void load_once(Loaded& state) {
    const auto wanted = ffmpeg_wanted(state);
    auto found = ks_core::ffmpeg::resolve(wanted);
    if (!found) {
        // Logged before the text is moved into the outcome on the next step.
        ks_core::logging::module<"ks_core::ffmpeg">().error("FFmpeg could not be loaded: {}",
                                                             found.error());
        state.outcome = std::unexpected(std::move(found.error()));
        return;
    }
    // resolve() gives the addresses library by library; put each back at
    // its function's place.
    std::array<std::size_t, LIBRARY_COUNT> start{};
    // Running sums of the group sizes: with 12 functions of libavutil and 14 of libavcodec, the
    // groups start at 0, 12 and 26.
    for (std::size_t i = 1; i < LIBRARY_COUNT; ++i)
        start[i] = start[i - 1] + wanted[i - 1].functions.size();
    std::array<std::size_t, LIBRARY_COUNT> next = start;
    // Each library has its own cursor, which moves on by one for every function taken from its
    // group. The first libavcodec function, av_get_bits_per_sample, therefore takes result 12.
    // This holds even if the list were to mix the libraries, as long as ffmpeg_wanted() walks it
    // in the same order.
    for (std::size_t f = 0; f < FUNCTION_COUNT; ++f)
        state.address[f] = (*found)[next[FUNCTIONS[f].library]++];
    // An empty expected<void> means success.
    state.outcome = {};
}

// The address of function `f`, loading FFmpeg first if no one has; null
// where the load failed.
void* address_of(Function f) {
    Loaded& state = loaded();
    std::call_once(state.once, [&] { load_once(state); });
    return state.address[f];
}

// What a forwarded call gives where FFmpeg could not be loaded: the error
// FFmpeg gives for a function it does not have, or nothing.
template <typename R>
R not_loaded() {
    // Only the branch that fits R is compiled, as "return nullptr" would be an error for an int
    // result. AVERROR(ENOSYS) is negative, so a caller that checks for a result below zero takes
    // it as a failure, and avcodec_find_decoder() gives null as it does for an unknown codec.
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, int>)
        return AVERROR(ENOSYS);
    else
        return R{};
}

}  // namespace

namespace ks_core::ffmpeg {

// Gives a copy of the stored outcome, so the reason is still available when an earlier forwarded
// call was the one that ran the load and failed.
std::expected<void, std::string> load() {
    Loaded& state = loaded();
    std::call_once(state.once, [&] { load_once(state); });
    return state.outcome;
}

// Reads the built-in table and not the shared state, so names set for tests do not appear here.
std::vector<std::string> library_names() {
    return {SONAMES.begin(), SONAMES.end()};
}

void use_library_names_for_tests(std::vector<std::string> sonames) {
    Loaded& state = loaded();
    // ffmpeg_wanted() indexes the names up to LIBRARY_COUNT, so a list of another length is
    // ignored and the current names stay.
    if (sonames.size() != LIBRARY_COUNT) return;
    std::lock_guard lock(state.names_lock);
    state.sonames = std::move(sonames);
}

// All or nothing: either every address is returned or every library opened here is closed again.
// It works on its arguments alone and does not touch the shared state, and an empty request gives
// an empty list.
std::expected<std::vector<void*>, std::string> resolve(std::span<const Wanted> wanted) {
    std::vector<void*> handles;
    auto close_all = [&] {
        // Closed in reverse, so that a library goes before those that were opened ahead of it.
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) ::dlclose(*it);
    };
    std::vector<void*> out;
    for (const Wanted& lib : wanted) {
        // RTLD_NOW binds the library's own undefined functions at once, so one that cannot be
        // bound fails here and not in the middle of decoding. RTLD_LOCAL keeps its symbols from
        // being used to bind libraries loaded later.
        void* handle = ::dlopen(lib.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // The loader's text goes with the next dlclose: copied first.
            const char* said = ::dlerror();
            // dlerror() may return null, and building a std::string from null is not allowed,
            // hence the substitute text.
            std::string why = said ? std::string(said) : lib.soname + ": cannot be opened";
            close_all();
            return std::unexpected(std::move(why));
        }
        handles.push_back(handle);
        for (const std::string& name : lib.functions) {
            ::dlerror();
            void* address = ::dlsym(handle, name.c_str());
            // A function that exists has no null address, so null is enough to tell that it is
            // missing.
            if (!address) {
                close_all();
                return std::unexpected(lib.soname + " has no function " + name);
            }
            // One flat list without marks between libraries: the caller finds the borders from the
            // number of functions it asked for.
            out.push_back(address);
        }
    }
    // The handles are dropped without dlclose(), which keeps the libraries mapped; the returned
    // addresses point into them and would dangle otherwise.
    return out;
}

}  // namespace ks_core::ffmpeg

// The forwarding definitions. Each has the header's signature: a C function
// declared again with other parameters or another result does not compile.
extern "C" {
// The pointer type is made from the same result and parameters as the definition, so the two
// cannot differ. The arguments carry their own parentheses: "target args" becomes target(ptr) for
// av_free and target() for av_frame_alloc. Returning the call's value also works where the result
// is void, since C++ lets a void function return a void expression.
#define KS_FFMPEG_FORWARD(lib, name, ret, params, args)                        \
    ret name params {                                                          \
        using Target = ret(*) params;                                          \
        auto* target = reinterpret_cast<Target>(address_of(FN_##name));        \
        if (!target) return not_loaded<ret>();                                 \
        return target args;                                                    \
    }
// Expands to one definition per entry; a function added to the list gets its index, table entry
// and forwarder together.
KS_FFMPEG_FUNCTIONS(KS_FFMPEG_FORWARD)
#undef KS_FFMPEG_FORWARD
}
