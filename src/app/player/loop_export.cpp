/*
 * Cuts a loop out of a track's audio file and writes it as a WAV file in the background.
 * loop_export_job gathers a job from the player state, and chosen_loop_file may redirect it.
 * LoopExports::spawn gives the job a thread, where run_loop_export calls the blocking writer and
 * hands the sink a path or an error text. The writer puts down a header with zero sizes, streams
 * blocks behind it, fills in the sizes and only then commits. The thread list has no lock, so
 * calls on one LoopExports must not overlap.
 */
#include "app/player/loop_export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/analysis.hpp"
#include "core/decode.hpp"
#include "core/file_io.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "library/db/track.hpp"
#include "library/files/compile.hpp"

namespace kestruneplayer {

namespace {

namespace fs = std::filesystem;
namespace fio = ks_core::file_io;
using ks_core::text::tr;

// The audio starts at this offset: 12 bytes of RIFF and WAVE, 48 of the fmt chunk with its header,
// and 8 of the data chunk's header.
constexpr std::size_t HEADER_BYTES = 68;
// Two channels of 3 bytes. The even size keeps the data chunk's length even, so it needs no RIFF
// pad byte.
constexpr std::size_t FRAME_BYTES = 6;
// Frames decoded and written at a time.
constexpr std::size_t BLOCK_FRAMES = 4096;
// Room left in a file name for " (k).wav.tmp".
constexpr std::size_t NAME_BYTES = NAME_MAX - 24;
// The longest suffix, " (10000).wav.tmp", takes 16 bytes and so fits the 24 kept free.
constexpr unsigned NAME_TRIES = 10000;

LoopExportError error(std::string text) {
    return {std::move(text)};
}

LoopExportError file_error(const fs::path& path, std::error_code ec) {
    return error(
        tr("cannot write {path}: {why}", {{"path", path.string()}, {"why", ec.message()}}));
}

// A time in seconds as a frame number at `rate`: the nearest (halves away
// from zero), never below 0.
std::uint64_t frame_at(double seconds, std::uint32_t rate) {
    const double frame = std::round(seconds * rate);
    // The negated test also turns NaN into 0.
    if (!(frame > 0.0)) return 0;
    // The cap keeps the conversion to an integer defined for huge or infinite times.
    return static_cast<std::uint64_t>(std::min(frame, 0x1p62));
}

// RIFF numbers are little-endian whatever the host's byte order: 0x1234 is stored as 34 12.
void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The WAVE_FORMAT_EXTENSIBLE header of 24-bit stereo PCM; the sizes are
// filled in once the data is written.
std::array<std::uint8_t, HEADER_BYTES> wav_header(std::uint32_t rate) {
    std::array<std::uint8_t, HEADER_BYTES> h{};
    std::uint8_t* p = h.data();
    std::copy_n("RIFF", 4, p);
    std::copy_n("WAVE", 4, p + 8);
    std::copy_n("fmt ", 4, p + 12);
    // The size of the chunk's body: 16 bytes of basic format, 2 for the extension's length and 22
    // of extension.
    put_u32(p + 16, 40);
    put_u16(p + 20, 0xFFFE);
    put_u16(p + 22, 2);
    put_u32(p + 24, rate);
    // Bytes per second: 264600 at 44100 Hz.
    put_u32(p + 28, rate * static_cast<std::uint32_t>(FRAME_BYTES));
    put_u16(p + 32, static_cast<std::uint16_t>(FRAME_BYTES));
    put_u16(p + 34, 24);
    put_u16(p + 36, 22);
    put_u16(p + 38, 24);
    put_u32(p + 40, 3);  // front left, front right
    // The PCM sub-format GUID 00000001-0000-0010-8000-00AA00389B71.
    constexpr std::uint8_t PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::copy_n(PCM, 16, p + 44);
    std::copy_n("data", 4, p + 60);
    return h;
}

// A sample as a signed 24-bit value: clipped to -1 ... +1 and scaled by
// 2^23 - 1, so that -1 gives -8388607.
std::int32_t pcm24(float x) {
    // NaN would pass through the clamp, and lround has no defined result for it.
    if (std::isnan(x)) return 0;
    return static_cast<std::int32_t>(
        std::lround(std::clamp(static_cast<double>(x), -1.0, 1.0) * 8388607.0));
}

// Continues after short writes and signals. On false, errno holds the reason, which the caller
// puts in its message.
bool pwrite_all(int fd, const std::uint8_t* bytes, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, n, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller.
            if (done == 0) errno = EIO;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
        at += done;
    }
    return true;
}

// `name` cut to at most `bytes` bytes at a character boundary.
std::string_view cut_name(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    // A UTF-8 continuation byte has the top bits 10. While the first byte to be dropped is one,
    // the cut would split a character, so it moves back: "abé" cut to 3 bytes gives "ab".
    std::size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
    return name.substr(0, at);
}

// The unfinished file of the first free name: "<name>.wav" unless that name
// exists or another writer holds "<name>.wav.tmp", else "<name> (2).wav"...
std::expected<fio::PendingFile, LoopExportError> create_free(const fs::path& folder,
                                                             std::string_view name) {
    for (unsigned k = 1; k <= NAME_TRIES; ++k) {
        const std::string base = k == 1 ? std::string(name) : fmt::format("{} ({})", name, k);
        const fs::path target = folder / (base + ".wav");
        fio::ReplaceOptions options;
        options.temp_name = base + ".wav.tmp";
        options.temp_must_be_free = true;
        options.keep_existing = true;
        auto file = fio::PendingFile::create(target, std::move(options));
        if (!file) {
            // Only a taken temporary name is worth another number; any other failure ends the
            // search.
            if (file.error() == std::errc::file_exists) continue;
            return std::unexpected(file_error(target, file.error()));
        }
        // Holding the temporary name first and then finding the name free
        // is enough between exports: one that finished in between has
        // already put its file in place.
        struct stat st {};
        // lstat does not follow links, so a symbolic link whose target is gone still counts as a
        // taken name.
        if (::lstat(target.c_str(), &st) == 0) continue;  // abandons the temporary
        return std::move(*file);
    }
    return std::unexpected(file_error(folder / (std::string(name) + ".wav"),
                                      std::make_error_code(std::errc::file_exists)));
}

// The unfinished file that replaces "<name>.wav" once complete, under a
// temporary name of its own: what a crashed export left, or another export
// of the same file, never stands in its way (the last one put in place
// stays).
std::expected<fio::PendingFile, LoopExportError> create_exact(const fs::path& folder, std::string_view name) {
    const fs::path target = folder / (std::string(name) + ".wav");
    auto file = fio::PendingFile::create(target);
    if (!file) return std::unexpected(file_error(target, file.error()));
    return std::move(*file);
}

// The longest loop a WAV file holds at `rate`, as hours and minutes.
std::string longest_wav(std::uint32_t rate) {
    // At 44100 Hz the limit is 715827872 frames, or 16231 whole seconds, shown as "4 h 30 min".
    const auto minutes = MAX_WAV_FRAMES / rate / 60;
    return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
}

}  // namespace

std::string safe_file_name(std::string_view text) {
    return ks_library::compile::safe_name(text);
}

std::expected<fs::path, LoopExportError> export_loop(const fs::path& track, double start,
                                                     double end, const fs::path& folder,
                                                     std::string_view name, std::stop_token stop,
                                                     LoopFileName naming) {
    auto decoder = ks_core::decode::Decoder::open(track);
    if (!decoder) return std::unexpected(error(decoder.error().display()));
    const std::uint32_t rate = decoder->sample_rate();
    const std::uint64_t first = frame_at(start, rate);
    // The length is rounded by itself, not as the difference of two rounded ends, so a 0.5 s loop
    // at 44100 Hz has 22050 frames wherever it starts.
    std::uint64_t count = frame_at(end - start, rate);
    if (count > MAX_WAV_FRAMES)
        return std::unexpected(
            error(tr("the loop is too long for a WAV file, which holds at most "
                     "{length} at {rate} Hz",
                     {{"length", longest_wav(rate)}, {"rate", rate}})));
    // The comparison keeps the unsigned subtraction from wrapping when the loop starts past the
    // end. Without a known frame count, the read loop finds the end.
    if (const auto frames = decoder->frames())
        count = std::min(count, *frames > first ? *frames - first : 0);
    if (auto sought = decoder->seek(first); !sought)
        return std::unexpected(error(sought.error().display()));

    // The folder is created only after the track has opened, the length has passed and the seek
    // has worked, so those failures leave no empty folder behind.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(error(tr("cannot create the folder {path}: {why}",
                                        {{"path", folder.string()}, {"why", ec.message()}})));
    // The name is cut before any number or extension is added, so a long title cannot push those
    // off.
    auto file = naming == LoopFileName::Exactly ? create_exact(folder, cut_name(name, NAME_BYTES))
                                                : create_free(folder, cut_name(name, NAME_BYTES));
    if (!file) return std::unexpected(file.error());
    const fs::path target = file->target();
    auto header = wav_header(rate);
    // The header goes first with both sizes still 0, as the number of frames is known only after
    // decoding.
    if (auto written = file->write({reinterpret_cast<const char*>(header.data()), header.size()});
        !written)
        return std::unexpected(file_error(target, written.error()));

    std::vector<float> samples(BLOCK_FRAMES * 2);
    std::vector<char> bytes(BLOCK_FRAMES * FRAME_BYTES);
    std::uint64_t done = 0;
    while (done < count) {
        // Checked once a block, so a cancelled export stops within 4096 frames, about 93 ms of
        // audio at 44100 Hz. The early return drops the uncommitted file.
        if (stop.stop_requested()) return std::unexpected(error(tr("cancelled")));
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_FRAMES, count - done));
        // The buffer holds interleaved stereo, two floats a frame, while the count that comes back
        // is in frames.
        auto got = decoder->read_into(std::span<float>(samples.data(), want * 2));
        if (!got) return std::unexpected(error(got.error().display()));
        if (*got == 0) break;  // the track ends inside the loop
        for (std::size_t i = 0; i < *got * 2; ++i) {
            // The unsigned copy keeps the two's complement bits, whose low three bytes are the
            // sample: -8388607 is stored as 01 00 80.
            const auto v = static_cast<std::uint32_t>(pcm24(samples[i]));
            bytes[i * 3] = static_cast<char>(v & 0xFF);
            bytes[i * 3 + 1] = static_cast<char>((v >> 8) & 0xFF);
            bytes[i * 3 + 2] = static_cast<char>((v >> 16) & 0xFF);
        }
        if (auto written = file->write({bytes.data(), *got * FRAME_BYTES}); !written)
            return std::unexpected(file_error(target, written.error()));
        done += *got;
    }

    // Sized from the frames really written, which may be fewer than count. The MAX_WAV_FRAMES
    // check above makes this fit 32 bits, even with the 60 added below.
    const auto data = static_cast<std::uint32_t>(done * FRAME_BYTES);
    std::uint8_t size[4];
    // The RIFF size leaves out its own first 8 bytes, so 60 of the 68 header bytes count: 22050
    // frames give 132300 bytes of data and a RIFF size of 132360.
    put_u32(size, data + 60);
    if (!pwrite_all(file->fd(), size, 4, 4))
        return std::unexpected(file_error(target, {errno, std::generic_category()}));
    put_u32(size, data);
    if (!pwrite_all(file->fd(), size, 4, 64))
        return std::unexpected(file_error(target, {errno, std::generic_category()}));
    // The sizes must be in place before this, since the commit gives the file its final name.
    if (auto committed = file->commit(); !committed)
        return std::unexpected(file_error(target, committed.error()));
    return target;
}

}  // namespace kestruneplayer

namespace kestruneplayer::playback {

namespace {

// The loop's length as its name states it.
std::string length_text(LoopSpan loop, std::optional<LoopKind> kind, double size,
                        const std::optional<TrackGrid>& grid) {
    // Checks the stored kind and size against the actual span, because the loop may no longer
    // match them. A beat loop whose end is 2 ms or more off its beats is named by its seconds,
    // such as "1.875 s".
    const double length = loop.end - loop.start;
    if (kind == LoopKind::Beats && grid &&
        std::abs(grid->beats_after(loop.start, size) - loop.end) < 0.002)
        return ui::beats_label(size) + " beats";
    if (kind == LoopKind::Millis && std::abs(length * 1000.0 - size) < 1.0)
        return fmt::format("{:.0f} ms", size);
    return fmt::format("{:.3f} s", length);
}

}  // namespace

std::string loop_export_name(const ks_library::Track& track, LoopSpan loop,
                             std::optional<LoopKind> kind, double size,
                             const std::optional<TrackGrid>& grid,
                             ks_core::settings::KeyNotation notation) {
    std::string name = track.display_title();
    if (const auto& artist = track.meta.artist; artist && !artist->empty())
        name = *artist + " - " + name;
    if (const auto& analysis = track.analysis) {
        std::vector<std::string> tags;
        const double length = loop.end - loop.start;
        // On a tempo map the tempo is the average over the loop: 8 beats in 4 s give 120.00 BPM. A
        // fixed grid uses the analysed tempo instead.
        if (grid && !grid->is_fixed() && length > 0.0) {
            const double beats = grid->beat_at(loop.end) - grid->beat_at(loop.start);
            tags.push_back(fmt::format("{:.2f} BPM", beats * 60.0 / length));
        } else if (analysis->bpm) {
            tags.push_back(fmt::format("{:.2f} BPM", *analysis->bpm));
        }
        if (analysis->key) tags.emplace_back(ks_core::analysis::key_name(*analysis->key, notation));
        if (!tags.empty()) name += fmt::format(" [{}]", fmt::join(tags, " "));
    }
    const double start = loop.start;
    // A start of 65.25 s splits into 1 minute and 5.25 seconds, written "01m05.250s"; the zero
    // padding keeps the width steady.
    const double minutes = std::floor(start / 60.0);
    const double seconds = start - minutes * 60.0;
    return fmt::format("{} {} @ {:02.0f}m{:06.3f}s", name, length_text(loop, kind, size, grid),
                       minutes, seconds);
}

std::optional<LoopExportJob> loop_export_job(PlayerContext& p,
                                             const std::filesystem::path& folder) {
    const PlayerState& s = p.state;
    const auto loop = s.running_loop ? s.running_loop : s.remembered_loop;
    if (!loop) {
        p.notify({ks_core::text::tr("Set a loop first, then export it."), false});
        return std::nullopt;
    }
    const ks_library::Track* track = p.current();
    if (track == nullptr) return std::nullopt;
    // The job holds its own values, so the export thread never reads the player state, which may
    // change meanwhile.
    return LoopExportJob{track->path, loop->start, loop->end, folder,
                         loop_export_name(*track, *loop, s.loop_kind, s.loop_size, p.grid(),
                                          p.settings.ui.key_notation)};
}

std::string proposed_file_name(const LoopExportJob& job) {
    return safe_file_name(job.name) + ".wav";
}

std::optional<LoopExportJob> chosen_loop_file(LoopExportJob job, const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return std::nullopt;
    // If several paths come back, the last one counts.
    const fs::path& path = chosen.back();
    if (path.has_parent_path()) job.folder = path.parent_path();
    // The extension is dropped because the writer adds ".wav" itself: "Take.wav" becomes "Take"
    // and is written as "Take.wav".
    if (path.has_filename()) job.name = ks_core::path_text(path.stem());
    job.exact = true;
    return job;
}

bool joins_loop_folders(const fs::path& folder, const fs::path& loops, std::span<const std::string> folders) {
    if (ks_core::same_path(folder, loops)) return false;
    return std::none_of(folders.begin(), folders.end(),
                        [&](const std::string& f) { return ks_core::same_path(folder, f); });
}

// Runs on the export's thread, and so do the sink and repaint it calls. The name is made safe
// here, which covers both descriptive and chosen names.
void run_loop_export(const LoopExportJob& job, const LoopExportSink& sink,
                     const std::function<void()>& repaint, std::stop_token stop) {
    auto written = kestruneplayer::export_loop(job.track, job.start, job.end, job.folder,
                                               safe_file_name(job.name), std::move(stop),
                                               job.exact ? LoopFileName::Exactly : LoopFileName::FirstFree);
    if (written)
        sink(std::move(*written));
    else
        sink(std::unexpected(std::move(written.error().text)));
    // Comes after the sink, so the redraw can already show the result. An empty function is
    // allowed.
    if (repaint) repaint();
}

// The name shown is that of the written file, with any " (2)" it was given. stem drops only the
// last extension, so the ".250s" of a start time stays.
LoopExportNotice loop_export_notice(const LoopExportResult& result) {
    if (result)
        return {
            {ks_core::text::tr("Loop saved: {name}", {{"name", result->stem().string()}}), false},
            *result};
    return {{ks_core::text::tr("Could not export the loop: {error}", {{"error", result.error()}}),
             true},
            std::nullopt};
}

LoopExports::~LoopExports() {
    // All threads are told to stop before the first join, so they wind down together. Clearing
    // alone would stop and join them one after another.
    for (auto& r : threads_) r.thread.request_stop();
    threads_.clear();  // joins
}

void LoopExports::spawn(LoopExportJob job, LoopExportSink sink, std::function<void()> repaint) {
    // Finished threads are removed here, not when they end. Their flag is set as the last step, so
    // the join in the jthread's destructor hardly waits.
    std::erase_if(threads_,
                  [](const Running& r) { return r.done->load(std::memory_order_acquire); });
    // Shared by the thread and its list entry, so the flag stays valid while the vector moves its
    // entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // sink and repaint are copied, not moved, so the handler below can still report through
        // sink when the thread fails to start.
        std::jthread thread([job = std::move(job), sink, repaint, done](std::stop_token stop) {
            // Whatever escapes the export (any exception at all) is its
            // failure; the thread always ends counted as done.
            std::optional<std::string> escaped;
            try {
                run_loop_export(job, sink, repaint, std::move(stop));
            } catch (const std::exception& e) {
                escaped = e.what();
            } catch (...) {
                escaped = ks_core::text::tr("an unknown error");
            }
            if (escaped) {
                // An exception leaving a thread's function would end the program, so one thrown by
                // the sink itself is swallowed.
                try {
                    sink(std::unexpected(std::move(*escaped)));
                } catch (...) {
                }
            }
            done->store(true, std::memory_order_release);
        });
        threads_.push_back({std::move(done), std::move(thread)});
    } catch (const std::system_error& e) {
        // Here the sink runs on the caller's thread, before spawn returns, unlike the results of a
        // started export.
        sink(std::unexpected(
            ks_core::text::tr("cannot start the export: {why}", {{"why", e.what()}})));
    }
}

// Counts unset flags, not entries, because finished threads stay listed until the next spawn.
std::size_t LoopExports::running() const {
    return static_cast<std::size_t>(
        std::count_if(threads_.begin(), threads_.end(),
                      [](const Running& r) { return !r.done->load(std::memory_order_acquire); }));
}

// Returns without waiting for the export. With no loop or no current track nothing starts, and
// neither sink nor repaint is called.
void export_loop(PlayerContext& player, LoopExports& exports, const std::filesystem::path& folder,
                 LoopExportSink sink, std::function<void()> repaint) {
    if (auto job = loop_export_job(player, folder))
        exports.spawn(std::move(*job), std::move(sink), std::move(repaint));
}

}  // namespace kestruneplayer::playback
