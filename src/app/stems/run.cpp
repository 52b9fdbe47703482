/*
 * Runs one stem job from start to end: the track is decoded to a temporary stereo WAV, a child
 * process works on it, and its two output pipes are read line by line until both close. LineReader
 * cuts the bytes into lines, and LineHandler turns stdout events into job events and collects the
 * output files and error text. run_job needs both a zero exit status and the runner's Done event
 * before it hands out the output. The cancel flag is polled in each phase, and job_thread turns
 * the final result into the one event that ends the job.
 */
#include "app/stems/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/decode.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "formats/stems/runner_event.hpp"
#include "library/stems/stem_set.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::stems {

namespace fs = std::filesystem;
namespace ev = ks_formats::stems::run;
using ks_core::text::fill;
using ks_core::text::translate;
using Clock = std::chrono::steady_clock;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::stems">(); }

std::string tr(std::string_view english) { return std::string(translate(english)); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

// The work WAV: 32-bit float stereo, its sizes written at the end.
class WorkWav {
  public:
    // Closes the file on the early error paths. finish() sets file_ to null first, so a finished
    // file is not closed twice.
    ~WorkWav() {
        if (file_) std::fclose(file_);
    }
    // Writes a first header with a data size of 0, which reserves the 44 bytes that finish() later
    // overwrites. Call open() once before write() or finish(), since neither checks file_ for
    // null.
    std::expected<void, std::string> open(const fs::path& path, std::uint32_t rate) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return std::unexpected(error_text({errno, std::generic_category()}));
        // stdio keeps using this buffer until fclose, so it must live as long as the file. As a
        // member it does, because the destructor body closes the file before the members go.
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        rate_ = rate;
        return header();
    }
    std::expected<void, std::string> write(const std::vector<float>& samples) {
        const std::uint64_t bytes = samples.size() * sizeof(float);
        // RIFF sizes are 32-bit and the header stores 36 + data_, so data_ may reach at most
        // 4294967295 - 36 = 4294967259 bytes. The test comes before the write, so a block that
        // would pass the limit is not written at all.
        if (data_ + bytes > std::numeric_limits<std::uint32_t>::max() - 36)
            return std::unexpected(tr("the track is too long for a work file"));
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), file_) != samples.size())
            return std::unexpected(error_text({errno, std::generic_category()}));
        data_ += bytes;
        return {};
    }
    std::expected<void, std::string> finish() {
        // Goes back to the start and writes the header again, now that data_ holds the real byte
        // count.
        if (std::fseek(file_, 0, SEEK_SET) != 0) return std::unexpected(error_text({errno, std::generic_category()}));
        if (auto h = header(); !h) return h;
        // fclose flushes what is still buffered, so a full disk may only show up here and its
        // result has to be checked. The exchange clears file_ even when closing fails.
        const int closed = std::fclose(std::exchange(file_, nullptr));
        if (closed != 0) return std::unexpected(error_text({errno, std::generic_category()}));
        return {};
    }

  private:
    std::expected<void, std::string> header() {
        std::array<unsigned char, 44> h{};
        // Stores the low bytes of v in little-endian order, as WAV needs, whatever the byte order
        // of the machine: put(20, 3, 2) gives the bytes 3 and 0.
        auto put = [&h](std::size_t at, std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        };
        std::memcpy(h.data(), "RIFF", 4);
        put(4, static_cast<std::uint32_t>(36 + data_), 4);
        std::memcpy(h.data() + 8, "WAVEfmt ", 8);
        put(16, 16, 4);
        put(20, 3, 2);  // IEEE float
        put(22, 2, 2);
        put(24, rate_, 4);
        // Bytes per second: two channels of 4-byte floats make 8 bytes a frame, so a rate of 44100
        // gives 352800.
        put(28, rate_ * 8, 4);
        put(32, 8, 2);
        put(34, 32, 2);
        std::memcpy(h.data() + 36, "data", 4);
        put(40, static_cast<std::uint32_t>(data_), 4);
        if (std::fwrite(h.data(), 1, h.size(), file_) != h.size())
            return std::unexpected(error_text({errno, std::generic_category()}));
        return {};
    }

    std::FILE* file_ = nullptr;
    std::array<char, 8192> buffer_{};
    std::uint32_t rate_ = 0;
    std::uint64_t data_ = 0;
};

// Decodes block by block, so the whole track is never held in memory. An error or a cancel leaves
// a partial WAV behind, which job_thread removes.
std::expected<void, std::string> decode_to_wav(const JobSpec& job, const std::atomic<bool>& cancel) {
    // FFmpeg reads the whole track here: under the read journal's note.
    const ks_core::read_journal::Note note(job.track);
    if (note.refused()) return std::unexpected(ks_core::text::tr(std::string(ks_core::read_journal::LEFT_OUT)));
    auto decoder = ks_core::decode::Decoder::open(job.track);
    if (!decoder) return std::unexpected(decoder.error().display());
    WorkWav wav;
    if (auto opened = wav.open(job.work_wav, decoder->sample_rate()); !opened) return opened;
    std::vector<float> block;
    block.reserve(DECODE_BLOCK * 2);
    for (;;) {
        if (cancel.load()) return std::unexpected(std::string("cancelled"));
        // clear() keeps the reserved capacity, so the same storage serves each block.
        block.clear();
        auto read = decoder->read(block, DECODE_BLOCK);
        if (!read) return std::unexpected(read.error().display());
        if (*read == 0) break;
        if (auto w = wav.write(block); !w) return w;
    }
    return wav.finish();
}

// A path the runner reported is taken only when it names a file directly
// in the job's own folder.
bool inside_folder(const fs::path& path, const fs::path& folder) {
    // An empty folder would otherwise become the parent of a bare file name, so it accepts
    // nothing.
    if (folder.empty()) return false;
    const fs::path normal = path.lexically_normal();
    fs::path own = folder.lexically_normal();
    // A folder written with a trailing slash has no file name after normalising: "/s/x/" becomes
    // "/s/x" here, so that it can equal the parent_path of a file in it.
    if (!own.has_filename()) own = own.parent_path();
    if (!normal.has_filename() || normal.filename() == "." || normal.filename() == "..") return false;
    if (normal.parent_path() != own) return false;
    std::error_code ec;
    // symlink_status does not follow links, so a link in the folder is refused even when it points
    // to a regular file. A missing file is refused too, so the runner must have created a file
    // before it reports it.
    return fs::symlink_status(normal, ec).type() == fs::file_type::regular;
}

// The pipes of one runner, read as lines.
struct LineReader {
    int fd = -1;
    bool from_stderr = false;
    std::string partial;

    // Reads what is there; false at the end of the stream or an error.
    bool read(const std::function<void(std::string_view, bool)>& line) {
        std::array<char, 8192> buffer{};
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read or an empty non-blocking pipe is not the end; the reader stays open
        // and is polled again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            // The last line may lack its newline, and it is often the one that tells why the
            // runner stopped.
            flush(line);
            return false;
        }
        partial.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t end;
        // Only complete lines leave the buffer. A line, or a multi-byte character, that is split
        // between two reads is joined before it is converted to text.
        while ((end = partial.find('\n')) != std::string::npos) {
            emit(std::string_view(partial).substr(0, end), line);
            partial.erase(0, end + 1);
        }
        return true;
    }
    void flush(const std::function<void(std::string_view, bool)>& line) {
        if (!partial.empty()) emit(partial, line);
        partial.clear();
    }
    void emit(std::string_view bytes, const std::function<void(std::string_view, bool)>& line) const {
        const std::string text = ks_core::lossy_utf8(bytes);
        std::size_t start = 0;
        // Progress bars rewrite their line with a carriage return, so one line can hold several:
        // "10%\r20%" is passed on as "10%" and "20%". After the last piece start is text.size() +
        // 1, which ends the loop.
        while (start <= text.size()) {
            std::size_t stop = text.find_first_of("\r\n", start);
            if (stop == std::string::npos) stop = text.size();
            const std::string_view piece = std::string_view(text).substr(start, stop - start);
            if (!ks_core::trim_white_space(piece).empty()) line(piece, from_stderr);
            start = stop + 1;
        }
    }
};

// Owns both ends of a pipe and closes them on every return path; -1 marks an end that is not open.
// LineReader only borrows the read end.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

}  // namespace

std::string out_name(const fs::path& track, StemJobKind kind) {
    std::string name = track.has_filename() ? ks_core::lossy_utf8(track.stem().native()) : std::string();
    if (kind == StemJobKind::ToLyrics && name.ends_with(')')) {
        // Cuts at the last " (" only: "Song (Live) (Vocals).wav" gives "Song (Live)" for a
        // ToLyrics job.
        const std::size_t open = name.rfind(" (");
        if (open != std::string::npos) name.resize(open);
    }
    return ks_library::stems::file_name_from_title(name);
}

std::vector<std::string> runner_arguments(const JobSpec& job) {
    using namespace ks_core::settings;
    const StemSettings& s = job.settings;
    std::vector<std::string> args = {"--input", job.work_wav.string(), "--out-base",
                                     (job.folder / job.out_name).string()};
    // The return after the switch covers a value outside the enum; without it the lambda could run
    // off its end.
    auto lyrics_model = [&] {
        switch (s.lyrics_model) {
            case LyricsModel::Turbo: return "turbo";
            case LyricsModel::Large: return "large-v3";
            case LyricsModel::Small: return "small";
            case LyricsModel::Base: return "base";
        }
        return "turbo";
    };
    // Shared by ToLyrics jobs and by Separate jobs with lyrics on. An empty language adds no
    // option, so the runner gets no language from here.
    auto lyrics = [&] {
        args.insert(args.end(), {"--lyrics-model", lyrics_model()});
        if (!s.language.empty()) args.insert(args.end(), {"--language", s.language});
    };
    switch (job.kind) {
        case StemJobKind::ToLyrics:
            args.emplace_back("--to-lyrics");
            lyrics();
            break;
        case StemJobKind::ToMidi: args.emplace_back("--to-midi"); break;
        case StemJobKind::Separate: {
            // In these chains the last branch takes all remaining values. High quality gives 2
            // shifts with overlap 0.25, Maximum gives 5 with 0.5.
            const char* model = s.model == StemModel::Fast       ? "htdemucs"
                                : s.model == StemModel::SixStems ? "htdemucs_6s"
                                                                 : "htdemucs_ft";
            const char* format = s.format == StemFormat::Flac24  ? "flac24"
                                 : s.format == StemFormat::Wav32 ? "wav32"
                                                                 : "wav24";
            const char* shifts = s.quality == StemQuality::Normal ? "1" : s.quality == StemQuality::High ? "2" : "5";
            const char* overlap = s.quality == StemQuality::Maximum ? "0.5" : "0.25";
            args.insert(args.end(), {"--model", model, "--format", format, "--shifts", shifts, "--overlap", overlap});
            if (s.split == StemSplit::VocalsInstrumental) args.insert(args.end(), {"--two-stems", "vocals"});
            if (s.midi) args.emplace_back("--midi");
            if (s.lyrics) {
                args.emplace_back("--lyrics");
                lyrics();
            }
            break;
        }
    }
    return args;
}

// Examples: 137 gives "signal: 9", 193 lies above the signal range and gives "exit code: 193", and
// -1 gives "exit code: 0xffffffff".
std::string stopped_text(int status) {
    std::string how;
    if (status < 0)
        how = fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(status));
    else if (status > 128 && status <= 128 + 64)
        how = fmt::format("signal: {}", status - 128);
    else
        how = fmt::format("exit code: {}", status);
    return fill(translate("Demucs stopped ({status})"), {{"status", how}});
}

// Known texts are translated whole, and a model name is cut out and put into the translated
// sentence. Any other text is passed through as it came.
std::string stage_text(std::string_view text) {
    static constexpr std::array<std::string_view, 5> KNOWN = {
        "Reading the track", "Writing the stems", "Converting to MIDI", "Writing down the lyrics",
        "The graphics card ran out of memory. Close other GPU programs and try again."};
    for (std::string_view k : KNOWN)
        if (text == k) return tr(k);
    constexpr std::string_view HEAD = "Loading the ";
    constexpr std::string_view TAIL = " model";
    // The size test keeps head and tail from sharing a space. "Loading the model" has 17
    // characters, matches both ends and is still refused, because head and tail need 12 + 6 = 18.
    if (text.size() >= HEAD.size() + TAIL.size() && text.starts_with(HEAD) && text.ends_with(TAIL))
        return fill(translate("Loading the {model} model"),
                    {{"model", text.substr(HEAD.size(), text.size() - HEAD.size() - TAIL.size())}});
    return std::string(text);
}

void LineHandler::on_runner_line(std::string_view line, bool from_stderr) {
    auto keep = [this, line] {
        kept_.emplace_back(line);
        if (kept_.size() > KEPT_LINES) kept_.pop_front();
    };
    // Stderr is never parsed for events, so text there cannot report a file or mark the run as
    // done.
    if (from_stderr) return keep();
    auto event = ev::parse_runner_event(ks_core::trim_white_space(line));
    if (!event) return keep();
    // A refused path is only logged; the job goes on and may still succeed without that file.
    auto take_path = [this](const fs::path& path, std::vector<fs::path>& list) {
        if (inside_folder(path, folder_))
            list.push_back(path.lexically_normal());
        else
            log().warn("the runner reported a file outside the job's folder: {}", path.string());
    };
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::Stage>) {
                sink_(job_event::Stage{stage_text(e.text)});
            } else if constexpr (std::is_same_v<T, ev::Download>) {
                // An unknown total is skipped, which also avoids a division by zero. 50 of 200
                // shows as 25%.
                if (e.total != 0)
                    sink_(job_event::Stage{fill(translate("Downloading the model · {percent}%"),
                                                {{"percent", e.done * 100 / e.total}})});
            } else if constexpr (std::is_same_v<T, ev::Start>) {
                // At least one run, because Progress divides by this count. Until a Start event
                // arrives it is 0 and progress stays at 0.
                runs_ = std::max<std::uint32_t>(e.runs, 1);
                sink_(job_event::Device{e.device});
                sink_(job_event::Stage{tr("Separating")});
                sink_(job_event::Progress{0.0f});
            } else if constexpr (std::is_same_v<T, ev::Progress>) {
                // Spreads the bar over all runs: run 2 of 4 at 50 of 100 gives (1 + 0.5) / 4 =
                // 0.375. Run numbers count from 1, and min() holds the bar at 1 if the runner
                // reports more.
                float fraction = 0.0f;
                if (e.total != 0 && runs_ != 0)
                    fraction = std::min(1.0f, (static_cast<float>(std::max<std::uint32_t>(e.run, 1) - 1) +
                                               static_cast<float>(e.done) / static_cast<float>(e.total)) /
                                                  static_cast<float>(runs_));
                sink_(job_event::Progress{fraction});
            } else if constexpr (std::is_same_v<T, ev::File>) {
                take_path(e.path, output_.stems);
            } else if constexpr (std::is_same_v<T, ev::Midi>) {
                take_path(e.path, output_.midi);
            } else if constexpr (std::is_same_v<T, ev::Lyrics>) {
                take_path(e.path, output_.lyrics);
            } else if constexpr (std::is_same_v<T, ev::Error>) {
                // Only remembered, with a later error replacing an earlier one. It becomes the
                // job's text if the run fails.
                last_error_ = e.text;
            } else if constexpr (std::is_same_v<T, ev::Done>) {
                // Does not end the job by itself; run_job still waits for the exit status.
                done_ = true;
            }
        },
        *event);
}

std::string LineHandler::failure_text(int status) const {
    if (!last_error_.empty()) return last_error_;
    // Goes from the newest line back, since a Python traceback ends with the error itself.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        if (!ks_core::trim_white_space(*it).empty()) return *it;
    return stopped_text(status);
}

std::expected<StemJobOutput, std::string> run_job(const JobSpec& job, const std::atomic<bool>& cancel,
                                                  const EventSink& sink, ks_platform::process::Children& children) {
    // Decoding comes first, so a track that cannot be read starts no process and creates no stems
    // folder.
    if (auto decoded = decode_to_wav(job, cancel); !decoded) return std::unexpected(decoded.error());
    std::error_code ec;
    fs::create_directories(job.folder, ec);
    if (ec)
        return std::unexpected(
            fill(translate("could not create {folder}: {error}"), {{"folder", job.folder.string()}, {"error", ec.message()}}));

    Pipe out;
    Pipe err;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_text({errno, std::generic_category()}));
    // Each pair goes to its Pipe at once, so the first pipe is closed if creating the second
    // fails.
    out.read = fds[0];
    out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_text({errno, std::generic_category()}));
    err.read = fds[0];
    err.write = fds[1];
    ks_platform::process::ChildSpec spec;
    spec.argv = {job.command.program.string(), job.command.script.string()};
    for (std::string& a : runner_arguments(job)) spec.argv.push_back(std::move(a));
    // The write ends become the child's stdout and stderr. After the spawn this process closes its
    // own copies, because the readers would otherwise never see the end of the streams.
    spec.fds = {{out.write, 1}, {err.write, 2}};
    spec.folder = job.command.folder;
    spec.env = job.command.env;
    auto pid = children.spawn(spec);
    if (!pid)
        return std::unexpected(fill(translate("could not start {program}: {error}"),
                                    {{"program", job.command.program.string()}, {"error", pid.error().message()}}));
    ::close(std::exchange(out.write, -1));
    ::close(std::exchange(err.write, -1));
    // Non-blocking, so that a read after poll can't hang the loop and delay the cancel check.
    for (int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    LineHandler handler(sink, job.folder);
    std::array<LineReader, 2> readers{LineReader{out.read, false, {}}, LineReader{err.read, true, {}}};
    std::array<bool, 2> open{true, true};
    const auto on_line = [&handler](std::string_view line, bool from_stderr) {
        handler.on_runner_line(line, from_stderr);
    };
    bool killed = false;
    Clock::time_point killed_at{};
    // Kills once and notes the time. Both loops below measure KILL_WAIT from that moment, so they
    // share the five seconds instead of waiting that long twice.
    auto kill_when_cancelled = [&] {
        if (!killed && cancel.load()) {
            children.kill(*pid);
            killed = true;
            killed_at = Clock::now();
        }
    };
    while (open[0] || open[1]) {
        std::array<pollfd, 2> wanted{};
        nfds_t count = 0;
        // Maps a poll slot back to its reader. Once stdout has closed, slot 0 holds stderr and
        // which[0] is 1.
        std::array<std::size_t, 2> which{};
        for (std::size_t i = 0; i < 2; ++i)
            if (open[i]) {
                wanted[count] = {readers[i].fd, POLLIN, 0};
                which[count++] = i;
            }
        // The timeout lets the loop see a cancel within about 50 ms even when the runner prints
        // nothing.
        const int ready = ::poll(wanted.data(), count, static_cast<int>(CANCEL_CHECK.count()));
        if (ready > 0)
            for (nfds_t k = 0; k < count; ++k)
                if (wanted[k].revents != 0) open[which[k]] = readers[which[k]].read(on_line);
        kill_when_cancelled();
        // Children of the runner that left its group may hold the pipes.
        if (killed && Clock::now() - killed_at >= KILL_WAIT) break;
    }

    std::optional<int> status;
    // Closed pipes don't mean that the process has ended, so its status is waited for separately
    // and a cancel still works here.
    while (!status) {
        kill_when_cancelled();
        // After a kill only the rest of KILL_WAIT is left: 2 seconds after the kill this waits up
        // to 3 more. Otherwise it waits in CANCEL_CHECK steps.
        const auto limit = killed ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::max(Clock::duration::zero(), killed_at + KILL_WAIT - Clock::now()))
                                  : CANCEL_CHECK;
        auto waited = children.wait_for(*pid, limit);
        if (!waited) return std::unexpected(waited.error().message());
        status = *waited;
        if (!status && killed && Clock::now() - killed_at >= KILL_WAIT) break;
    }
    // Must come before *status is read: status can be empty here only after a kill. A cancel also
    // wins over a run that has just finished. The word stays untranslated because job_thread
    // compares it.
    if (killed || cancel.load()) return std::unexpected(std::string("cancelled"));
    // An exit status of 0 without a Done event counts as a failure.
    if (*status == 0 && handler.done()) return handler.take_output();
    return std::unexpected(handler.failure_text(*status));
}

void job_thread(const JobSpec& job, const std::shared_ptr<std::atomic<bool>>& cancel, const EventSink& sink,
                ks_platform::process::Children& children) {
    sink(job_event::Stage{tr("Reading the track")});
    std::error_code ec;
    // The error is not looked at here; if the folder is missing, opening the work WAV fails and
    // gives the job its text.
    fs::create_directories(job.work_wav.parent_path(), ec);
    auto result = run_job(job, *cancel, sink, children);
    // Runs after success, failure and cancel alike, and before the last event is sent. The error
    // code overload doesn't throw, so a failed removal can't keep that event from going out.
    fs::remove(job.work_wav, ec);
    if (result)
        sink(job_event::Done{std::move(*result)});
    else if (result.error() == "cancelled")
        sink(job_event::Cancelled{});
    else
        sink(job_event::Failed{std::move(result.error())});
}

}  // namespace kestruneplayer::stems
