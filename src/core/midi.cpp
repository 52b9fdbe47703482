/*
 * Turns Standard MIDI File bytes into parts of timed note events and back, and pairs those events
 * into notes with a start and an end. Reading gathers raw ticks chunk by chunk, then builds one
 * clock from the tempo changes of every track, so no part can be made before the last chunk is
 * read. Writing rounds seconds to ticks on a beat grid that has to agree with the tempo track
 * placed ahead of the parts. A velocity of 0 marks a note-off throughout, and at equal times
 * note-offs sort first. Damage inside a track shortens that track, while a bad header fails the
 * whole file.
 */
#include "core/midi.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <new>
#include <optional>

#include "core/file_read.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_core::midi {

// The 16 MB is fixed text, not derived from MAX_FILE_BYTES, which read_midi_bytes passes as the
// limit, so the two have to be changed together.
std::string MidiFileError::display() const {
    switch (kind) {
        case Kind::NotMidi:
            return text::tr("not a MIDI file");
        case Kind::NotAFile:
            return text::tr("it is not a regular file");
        case Kind::TooLarge:
            return text::tr("it is larger than {size}", {{"size", "16 MB"}});
        case Kind::Damaged:
            break;
    }
    return text::tr("the MIDI file is damaged");
}

namespace {

// Ticks per quarter in written files, and also the length in ticks of the pickup quarter. At 120
// bpm one tick lasts about 1.04 ms.
constexpr std::uint16_t WRITE_PPQ = 480;
// The largest value a four-byte variable-length quantity holds.
constexpr std::uint32_t VLQ_MAX = 0x0FFF'FFFF;

// A key whose unsigned order is the IEEE total order of the doubles.
std::uint64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Among negative doubles a larger bit pattern is a smaller number, so flipping every bit
    // reverses their order and clears the top bit; setting the top bit of the others puts them
    // above. -0.0 lands directly below +0.0.
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Unlike <, this stays a strict weak ordering when a time is not-a-number, which the standard
// sorts require of their comparison.
bool total_less(double a, double b) {
    return total_order_key(a) < total_order_key(b);
}

// A key struck again at the very time it is released must close its old note before opening the
// new one, hence note-offs first. The sort is stable, so events that tie on both counts keep their
// order.
void sort_events(std::vector<FileEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const FileEvent& a, const FileEvent& b) {
        if (total_less(a.time, b.time)) return true;
        if (total_less(b.time, a.time)) return false;
        return a.velocity == 0 && b.velocity != 0;
    });
}

// ---------------------------------------------------------------- reading

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    // Reads without a bounds check: the caller makes sure that at + 4 is within the data. The
    // bytes are widened before the shift because a byte of 0x80 or more shifted by 24 does not fit
    // a signed int.
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
           (std::uint32_t{d[at + 2]} << 8) | std::uint32_t{d[at + 3]};
}

std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// UTF-8 when the bytes are valid UTF-8, else each byte as its Latin-1
// character; trimmed of white space.
std::string name_text(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string text = valid_utf8(raw) ? std::string(raw) : latin1_to_utf8(raw);
    return std::string(trim_white_space(text));
}

// One note-on or note-off, its tick counted from the start of the track. Both a note-off message
// and a note-on with velocity 0 end up here with velocity 0.
struct TrackNote {
    std::uint64_t tick;
    std::uint8_t channel;
    std::uint8_t key;
    std::uint8_t velocity;
};

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t usec_per_quarter;
};

// Notes and tempo changes are in file order. Since deltas are unsigned, their ticks never
// decrease.
struct Track {
    std::vector<TrackNote> notes;
    std::vector<TempoChange> tempos;
    std::string name;
    std::string instrument;
};

// Reads one "MTrk" chunk's data. Damage ends the track silently, keeping
// what was read before it.
class TrackReader {
  public:
    // Keeps only a view, so the bytes must outlive the reader. The position never moves back, so
    // one reader serves one read().
    explicit TrackReader(std::span<const std::uint8_t> data) : data_(data) {}

    // Every way out of the loop returns what has been gathered, be it the End of Track event, the
    // end of the data or damage. The reservation is capped at 2^20 notes, so a huge chunk holding
    // few notes does not claim memory for its full size.
    Track read() {
        Track track;
        // A note event takes three bytes or more (four without running status).
        track.notes.reserve(std::min<std::size_t>(data_.size() / 4, std::size_t{1} << 20));
        std::uint64_t tick = 0;
        std::uint8_t running = 0;  // 0: no running status allowed
        while (pos_ < data_.size()) {
            std::uint32_t delta = 0;
            if (!vlq(delta)) break;
            // Events that are skipped or ignored still move time on, so the delta counts before
            // the kind of event is known.
            tick += delta;
            std::uint8_t status = 0;
            if (!byte(status)) break;
            std::optional<std::uint8_t> first_data;
            // A byte below 0x80 is no status but the first data byte of a message that reuses the
            // previous channel status. After 90 3C 40, the bytes 00 3C 00 mean delta 0 and status
            // 0x90 again, with key 60 and velocity 0: a note-off.
            if (status < 0x80) {
                if (running == 0) break;
                first_data = status;
                status = running;
            }
            if (status == 0xF0 || status == 0xF7) {
                // System exclusive and meta events cancel running status, so a data byte straight
                // after one of them ends the track.
                running = 0;
                std::uint32_t len = 0;
                if (!vlq(len) || !skip(len)) break;
            } else if (status == 0xFF) {
                running = 0;
                std::uint8_t type = 0;
                std::uint32_t len = 0;
                if (!byte(type) || !vlq(len)) break;
                std::span<const std::uint8_t> body;
                // The body is consumed before the type is looked at, which leaves the position
                // right for types that are not handled.
                if (!take(len, body)) break;
                // End of Track. Whatever follows it in the chunk is ignored; parse_bytes finds the
                // next chunk by the chunk length, not by where reading stopped.
                if (type == 0x2F) break;
                // The first name that is not blank wins: name_text trims, so a name of white space
                // leaves the field empty for a later event.
                if (type == 0x03 && track.name.empty()) {
                    track.name = name_text(body);
                } else if (type == 0x04 && track.instrument.empty()) {
                    track.instrument = name_text(body);
                } else if (type == 0x51 && len == 3) {
                    // Microseconds per quarter in three bytes: 07 A1 20 is 500000, or 120 bpm. The
                    // length test above keeps body[0] to body[2] in range; a tempo event of
                    // another length is ignored.
                    const std::uint32_t usec =
                        (std::uint32_t{body[0]} << 16) | (std::uint32_t{body[1]} << 8) | body[2];
                    track.tempos.push_back({tick, usec});
                }
            } else if (status >= 0x80 && status <= 0xEF) {
                running = status;
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two. A wrong count here would make the next delta start in the
                // wrong place.
                const int count = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
                std::uint8_t d[2] = {0, 0};
                int have = 0;
                if (first_data) d[have++] = *first_data;
                // The break below leaves only the inner loop, so this flag carries the early end
                // of the data to the outer one.
                bool complete = true;
                while (have < count) {
                    if (!byte(d[have])) {
                        complete = false;
                        break;
                    }
                    ++have;
                }
                if (!complete) break;
                const std::uint8_t kind = status & 0xF0;
                const std::uint8_t channel = status & 0x0F;
                // Only note messages are stored; the others have been read just to get past them.
                // The release velocity is dropped, and the masks keep key and velocity within 0 to
                // 127 even when a data byte has its high bit set.
                if (kind == 0x80) {
                    track.notes.push_back(
                        {tick, channel, static_cast<std::uint8_t>(d[0] & 0x7F), 0});
                } else if (kind == 0x90) {
                    track.notes.push_back({tick, channel, static_cast<std::uint8_t>(d[0] & 0x7F),
                                           static_cast<std::uint8_t>(d[1] & 0x7F)});
                }
            } else {
                break;  // 0xF1-0xFE other than meta: not allowed in a track
            }
        }
        return track;
    }

  private:
    bool byte(std::uint8_t& out) {
        if (pos_ >= data_.size()) return false;
        out = data_[pos_++];
        return true;
    }

    // A variable-length quantity of at most four bytes.
    bool vlq(std::uint32_t& out) {
        // Seven bits a byte, highest group first, with the high bit set on all but the last byte:
        // 83 60 gives 3 * 128 + 96 = 480. A fourth byte that still announces another one is a
        // failure.
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = 0;
            if (!byte(b)) return false;
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                out = value;
                return true;
            }
        }
        return false;
    }

    bool take(std::uint64_t len, std::span<const std::uint8_t>& out) {
        // pos_ never exceeds the size, so the subtraction cannot wrap. On failure the position
        // stays where it was.
        if (len > data_.size() - pos_) return false;
        out = data_.subspan(pos_, static_cast<std::size_t>(len));
        pos_ += static_cast<std::size_t>(len);
        return true;
    }

    bool skip(std::uint64_t len) {
        std::span<const std::uint8_t> ignored;
        return take(len, ignored);
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A stretch of constant tempo: the tick and the time it starts at, and its pace, valid until the
// next segment's tick.
struct Segment {
    std::uint64_t tick;
    double seconds;
    double seconds_per_tick;
};

// Converts ticks to seconds in one of two modes. An empty segment list means a fixed SMPTE pace;
// ppq() always leaves at least one segment, so the two cannot be confused.
class TickClock {
  public:
    static TickClock smpte(double seconds_per_tick) {
        TickClock c;
        c.smpte_seconds_per_tick_ = seconds_per_tick;
        return c;
    }

    static TickClock ppq(std::uint16_t ppq, const std::vector<Track>& tracks) {
        std::vector<TempoChange> changes;
        for (const Track& t : tracks)
            changes.insert(changes.end(), t.tempos.begin(), t.tempos.end());
        // Stable, so changes at the same tick stay in track order and the last of them takes
        // effect.
        std::stable_sort(
            changes.begin(), changes.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        TickClock c;
        // MIDI's default tempo, half a second a quarter, holds until the first change. This
        // segment at tick 0 also guarantees that seconds() finds a segment for every tick.
        c.segments_.push_back({0, 0.0, 0.5 / ppq});
        for (const TempoChange& ch : changes) {
            // A copy, because the list is changed below. With 480 ticks a quarter at the default
            // tempo, a change to 250000 at tick 960 starts at 1.0 s, and tick 1440 then falls at
            // 1.25 s.
            const Segment last = c.segments_.back();
            const double start =
                static_cast<double>(ch.tick - last.tick) * last.seconds_per_tick + last.seconds;
            // A change at the tick where the last segment starts replaces it; the start time just
            // computed equals the replaced one's.
            if (ch.tick == last.tick) c.segments_.pop_back();
            // A tempo of 0 would stop time for the rest of the segment, so it counts as one
            // microsecond.
            const double usec = std::max<std::uint32_t>(ch.usec_per_quarter, 1);
            c.segments_.push_back({ch.tick, start, usec / 1'000'000.0 / ppq});
        }
        return c;
    }

    double seconds(std::uint64_t tick) const {
        if (segments_.empty()) return static_cast<double>(tick) * smpte_seconds_per_tick_;
        // The last segment starting at or before the tick; the first starts at 0.
        auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                   [](std::uint64_t t, const Segment& s) { return t < s.tick; });
        const Segment& s = *std::prev(it);
        return static_cast<double>(tick - s.tick) * s.seconds_per_tick + s.seconds;
    }

  private:
    std::vector<Segment> segments_;
    double smpte_seconds_per_tick_ = 0.0;
};

// Ticks already ascend within a track, but a note-on may precede a note-off of the same tick, so
// the events are still sorted. With only_channel set the number of matches is unknown, and nothing
// is reserved.
FilePart make_part(std::string name, const std::vector<TrackNote>& notes, const TickClock& clock,
                   std::optional<std::uint8_t> only_channel) {
    FilePart part;
    part.name = std::move(name);
    part.events.reserve(only_channel ? 0 : notes.size());
    for (const TrackNote& n : notes) {
        if (only_channel && n.channel != *only_channel) continue;
        part.events.push_back({clock.seconds(n.tick), n.channel, n.key, n.velocity});
    }
    sort_events(part.events);
    return part;
}

// Only the header can make this fail. A file cut short later gives the parts read so far, and one
// with no usable track gives an empty list. A failed allocation is left to parse_midi_file.
std::expected<std::vector<FilePart>, MidiFileError> parse_bytes(
    std::span<const std::uint8_t> data) {
    constexpr auto damaged = [] {
        return std::unexpected(MidiFileError{MidiFileError::Kind::Damaged});
    };
    const std::uint64_t size = data.size();
    if (size < 4 || data[0] != 'M' || data[1] != 'T' || data[2] != 'h' || data[3] != 'd')
        return std::unexpected(MidiFileError{MidiFileError::Kind::NotMidi});
    if (size < 8) return damaged();
    // 64-bit: a header length near 2^32 must not wrap around.
    const std::uint64_t header_len = std::max<std::uint64_t>(be32(data, 4), 6);
    const std::uint64_t header_end = 8 + header_len;
    // A stated header length below 6 was raised to 6, so past this check at least 14 bytes exist
    // and the fixed offsets 8 and 12 can be read.
    if (header_end > size) return damaged();
    const std::uint16_t format = be16(data, 8);
    // The track count at offset 10 is not used: the chunks actually present decide.
    const std::uint16_t division = be16(data, 12);

    std::optional<TickClock> smpte;
    // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
    // frame. 0xE728 is 25 frames of 40 ticks, so 1 ms a tick, and tempo events have no effect.
    if (division & 0x8000) {
        const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        const int ticks_per_frame = division & 0xFF;
        if (fps < 1 || ticks_per_frame == 0) return damaged();
        smpte = TickClock::smpte(1.0 / (static_cast<double>(fps) * ticks_per_frame));
    } else if (division == 0) {
        return damaged();
    }

    std::vector<Track> tracks;
    std::uint64_t pos = header_end;
    while (pos < size) {
        if (size - pos < 8) break;
        const bool is_track = data[pos] == 'M' && data[pos + 1] == 'T' && data[pos + 2] == 'r' &&
                              data[pos + 3] == 'k';
        const std::uint64_t len = be32(data, static_cast<std::size_t>(pos + 4));
        const std::uint64_t start = pos + 8;
        // A chunk that claims more than the file holds is read up to the end of the file. The sums
        // are 64-bit, so a length near 2^32 does not wrap.
        const std::uint64_t end = std::min(start + len, size);
        if (is_track) {
            tracks.push_back(TrackReader(data.subspan(static_cast<std::size_t>(start),
                                                      static_cast<std::size_t>(end - start)))
                                 .read());
        }
        if (start + len >= size) break;
        pos = start + len;
    }

    const TickClock clock = smpte ? *smpte : TickClock::ppq(division, tracks);

    std::vector<FilePart> parts;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Track& t = tracks[i];
        const bool has_notes = !t.notes.empty();
        const bool has_name = !t.name.empty();
        // In format 1 a first track with a name but no notes usually holds just the tempo and the
        // song title, so it gives no part. Elsewhere a named track without notes becomes an empty
        // part.
        const bool used =
            format == 1 ? (has_notes || (has_name && i != 0)) : (has_notes || has_name);
        if (!used) continue;
        std::string name = has_name ? std::move(t.name) : std::move(t.instrument);
        std::array<bool, 16> channels{};
        int distinct = 0;
        for (const TrackNote& n : t.notes) {
            if (!channels[n.channel]) ++distinct;
            channels[n.channel] = true;
        }
        // A format 0 file keeps all channels in one track, so it is split by channel. Notes on
        // channels 0 and 9 of a track named Song give parts numbered 1 and 10, joined to the name
        // by a middle dot.
        if (format == 0 && distinct >= 2) {
            for (std::uint8_t ch = 0; ch < 16; ++ch) {
                if (!channels[ch]) continue;
                const std::string number = std::to_string(ch + 1);
                std::string part_name =
                    name.empty() ? "Channel " + number : name + " \xC2\xB7 " + number;
                parts.push_back(make_part(std::move(part_name), t.notes, clock, ch));
            }
        } else {
            parts.push_back(make_part(std::move(name), t.notes, clock, std::nullopt));
        }
    }
    return parts;
}

// ---------------------------------------------------------------- writing

void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Groups are collected lowest first and written in reverse: 480 gives 60, then 83, and goes
    // out as 83 60. Five bytes hold any 32-bit value, but callers stay within VLQ_MAX because a
    // valid quantity has at most four.
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = value & 0x7F;
    while (value >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(buf[--n]);
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The length precedes the data, so each chunk's content is completed in a buffer of its own first.
// The type must have at least four characters.
void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    out.insert(out.end(), type, type + 4);
    put_be(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
}

// Where the file's beats lie: from time 0 at the tempo, or after a pickup
// quarter of `lead` seconds (the file's own, to the microsecond).
struct FileBeats {
    double bpm = 120.0;
    double lead = 0.0;  // 0: no pickup
    // The same length as lead, in the unit of the tempo event; the two are set together.
    std::uint32_t lead_usec = 0;
};

// Expects a finite bpm above 0. At 120 bpm a first beat at 1.2 s leaves 0.2 s after whole beats of
// 0.5 s, so the pickup lasts 200000 microseconds. A first beat at -0.1 s wraps to 0.4 s.
FileBeats file_beats(double bpm, double first_beat) {
    FileBeats beats{bpm, 0.0, 0};
    const double period = 60.0 / bpm;
    if (!std::isfinite(first_beat)) return beats;
    double lead = std::fmod(first_beat, period);
    if (lead < 0.0) lead += period;
    // A beat less than half a tick from a quarter of the file needs no pickup.
    const double half_tick = period / WRITE_PPQ / 2.0;
    if (!(lead >= half_tick && period - lead >= half_tick)) return beats;
    const double usec = std::nearbyint(lead * 1'000'000.0);
    // A tempo event has 24 bits for the microseconds. A pickup that does not fit is left out, and
    // the beats then start at time 0.
    if (!(usec >= 1.0 && usec <= 16'777'215.0)) return beats;
    beats.lead_usec = static_cast<std::uint32_t>(usec);
    // Taken back from the rounded value, so that tick_of works with exactly the pickup the file
    // states.
    beats.lead = usec / 1'000'000.0;
    return beats;
}

// The file tick of a time. Ticks stop at the largest four-byte
// variable-length quantity, so that every delta stays a valid one.
std::uint32_t tick_of(double time, const FileBeats& beats) {
    double t = time > 0.0 ? time : 0.0;  // also turns not-a-number into 0
    // The pickup takes 480 ticks whatever its length. At 120 bpm with a lead of 0.2 s, time 0.1
    // becomes tick 240, 0.2 becomes 480 and 0.7 becomes 480 + 480 = 960.
    double tick = 0.0;
    if (beats.lead > 0.0 && t < beats.lead)
        tick = std::min(std::nearbyint(t / beats.lead * WRITE_PPQ), double{WRITE_PPQ});
    else if (beats.lead > 0.0)
        tick = WRITE_PPQ + std::nearbyint((t - beats.lead) * beats.bpm / 60.0 * WRITE_PPQ);
    else
        tick = std::nearbyint(t * beats.bpm / 60.0 * WRITE_PPQ);
    if (!(tick >= 0.0)) tick = 0.0;
    // Converting a double beyond the integer's range is undefined, so the limit comes before the
    // cast. An infinite time ends up here too.
    if (tick >= static_cast<double>(VLQ_MAX)) return VLQ_MAX;
    return static_cast<std::uint32_t>(tick);
}

// Writes the event without its delta, which the caller must put first; the same goes for
// put_quarters_a_bar.
void put_tempo(std::vector<std::uint8_t>& out, std::uint32_t usec) {
    out.insert(out.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(usec >> 16),
                           static_cast<std::uint8_t>(usec >> 8), static_cast<std::uint8_t>(usec)});
}

// A time signature of `quarters`/4, 24 clocks a click, 8 32nds a quarter.
void put_quarters_a_bar(std::vector<std::uint8_t>& out, std::uint8_t quarters) {
    // The denominator is stored as a power of two: 0x02 stands for 4.
    out.insert(out.end(), {0xFF, 0x58, 0x04, quarters, 0x02, 0x18, 0x08});
}

}  // namespace

std::expected<std::vector<FilePart>, MidiFileError> parse_midi_file(
    std::span<const std::uint8_t> bytes) {
    try {
        return parse_bytes(bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(MidiFileError{MidiFileError::Kind::Damaged});
    }
}

std::expected<std::vector<std::uint8_t>, MidiFileError> read_midi_bytes(
    const std::filesystem::path& path) {
    // A path that is not a regular file and a file over the limit have kinds of their own; any
    // other read error is reported as Damaged.
    auto read = file_io::read_regular_file(path, MAX_FILE_BYTES);
    if (!read) {
        if (read.error() == std::errc::invalid_argument)
            return std::unexpected(MidiFileError{MidiFileError::Kind::NotAFile});
        if (read.error() == std::errc::file_too_large)
            return std::unexpected(MidiFileError{MidiFileError::Kind::TooLarge});
        return std::unexpected(MidiFileError{MidiFileError::Kind::Damaged});
    }
    try {
        return std::vector<std::uint8_t>(read->begin(), read->end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(MidiFileError{MidiFileError::Kind::Damaged});
    }
}

std::expected<std::vector<FilePart>, MidiFileError> read_midi_file(
    const std::filesystem::path& path) {
    auto bytes = read_midi_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return parse_midi_file(*bytes);
}

// Pairs each note-off with the oldest open note of its channel and key. Two note-ons of one key at
// 0 and 1 s with note-offs at 2 and 3 s give notes 0 to 2 and 1 to 3. Events are taken in the
// order given, without sorting them first.
std::vector<PartNote> notes_from_events(const FilePart& part) {
    struct Open {
        std::size_t order;  // arrival order, for the notes left open at the end
        double start;
        std::uint8_t velocity;
    };
    // Open notes per channel and key, oldest first from each queue's head.
    struct Queue {
        std::size_t slot;
        std::vector<Open> notes;
        std::size_t head = 0;
    };
    if (part.events.empty()) return {};
    std::array<std::uint16_t, 16 * 128> queue_of{};  // 0: none yet, else index + 1
    std::vector<Queue> open;
    std::vector<PartNote> notes;
    std::size_t arrivals = 0;
    for (const FileEvent& e : part.events) {
        // Channel and key in one number, split again below by / 128 and % 128: channel 9, key 36
        // is 1188.
        const std::size_t slot = std::size_t{e.channel & 0x0Fu} * 128 + (e.key & 0x7Fu);
        if (queue_of[slot] == 0) {
            open.push_back({slot, {}, 0});
            queue_of[slot] = static_cast<std::uint16_t>(open.size());
        }
        // Taken only after the push_back above, which may move the queues.
        Queue& q = open[queue_of[slot] - 1];
        if (e.velocity > 0) {
            q.notes.push_back({arrivals++, e.time, e.velocity});
            continue;
        }
        // A note-off with nothing open is dropped.
        if (q.head == q.notes.size()) continue;
        // Copied, since the clear() below may destroy the entry. Moving the head instead of
        // erasing keeps each removal cheap.
        const Open o = q.notes[q.head++];
        if (q.head == q.notes.size()) {
            q.notes.clear();
            q.head = 0;
        }
        // Keeps a note from ending before it starts when the events are out of order.
        const double end = total_less(e.time, o.start) ? o.start : e.time;
        notes.push_back({o.start, end, static_cast<std::uint8_t>(slot / 128),
                         static_cast<std::uint8_t>(slot % 128), o.velocity});
    }
    // Notes never released get a length of 0.25 s. They are gathered queue by queue, so they are
    // put back in arrival order before joining the rest, and the stable sort keeps that order
    // where start and key are equal.
    std::vector<std::pair<std::size_t, PartNote>> left;
    for (const Queue& q : open) {
        for (std::size_t i = q.head; i < q.notes.size(); ++i) {
            const Open& o = q.notes[i];
            left.push_back({o.order,
                            {o.start, o.start + 0.25, static_cast<std::uint8_t>(q.slot / 128),
                             static_cast<std::uint8_t>(q.slot % 128), o.velocity}});
        }
    }
    std::sort(left.begin(), left.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, note] : left) notes.push_back(note);
    std::stable_sort(notes.begin(), notes.end(), [](const PartNote& a, const PartNote& b) {
        if (total_less(a.start, b.start)) return true;
        if (total_less(b.start, a.start)) return false;
        return a.key < b.key;
    });
    return notes;
}

FilePart events_from_notes(std::string_view name, std::span<const PartNote> notes) {
    FilePart part;
    part.name = std::string(name);
    part.events.reserve(notes.size() * 2);
    for (const PartNote& n : notes) {
        // Not-a-number is tested first because std::max would hand it back when it is the first
        // argument.
        const double on = std::isnan(n.start) ? 0.0 : std::max(n.start, 0.0);
        const double off = std::isnan(n.end) ? on : std::max(n.end, on);
        const auto channel = static_cast<std::uint8_t>(n.channel % 16);
        const auto key = static_cast<std::uint8_t>(n.key % 128);
        // A velocity of 0 would turn the note-on into a note-off, so it becomes 1.
        const std::uint8_t velocity = n.velocity == 0 ? 1 : std::min<std::uint8_t>(n.velocity, 127);
        part.events.push_back({on, channel, key, velocity});
        part.events.push_back({off, channel, key, 0});
    }
    sort_events(part.events);
    return part;
}

// Writes a format 1 file: a tempo track, then one track per part, even for a part without events.
// A bpm that is not finite and positive is replaced by 120.
std::vector<std::uint8_t> write_midi_file(std::span<const FilePart> parts, double bpm,
                                          double first_beat) {
    if (!(std::isfinite(bpm) && bpm > 0.0)) bpm = 120.0;
    const FileBeats beats = file_beats(bpm, first_beat);
    const double tempo_exact = std::nearbyint(60'000'000.0 / bpm);
    const auto tempo = static_cast<std::uint32_t>(std::clamp(tempo_exact, 1.0, 16'777'215.0));

    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> header;
    put_be(header, 1, 2);
    // The count includes the tempo track and is capped at what its two bytes can hold.
    put_be(header, static_cast<std::uint32_t>(std::min<std::size_t>(parts.size() + 1, 65535)), 2);
    put_be(header, WRITE_PPQ, 2);
    put_chunk(out, "MThd", header);

    std::vector<std::uint8_t> tempo_track;
    if (beats.lead > 0.0) {
        // The pickup: one bar of 1/4 at its own tempo, then 4/4 at the tempo.
        tempo_track.push_back(0x00);
        put_tempo(tempo_track, beats.lead_usec);
        tempo_track.push_back(0x00);
        put_quarters_a_bar(tempo_track, 1);
    }
    // The main tempo begins right after the pickup quarter, at tick 480, the tick that tick_of
    // gives a time equal to the lead.
    put_vlq(tempo_track, beats.lead > 0.0 ? WRITE_PPQ : 0);
    put_tempo(tempo_track, tempo);
    tempo_track.push_back(0x00);
    put_quarters_a_bar(tempo_track, 4);
    tempo_track.insert(tempo_track.end(), {0x00, 0xFF, 0x2F, 0x00});
    put_chunk(out, "MTrk", tempo_track);

    std::vector<std::uint8_t> track;
    for (const FilePart& part : parts) {
        track.clear();
        const std::size_t name_len = std::min<std::size_t>(part.name.size(), VLQ_MAX);
        track.insert(track.end(), {0x00, 0xFF, 0x03});
        put_vlq(track, static_cast<std::uint32_t>(name_len));
        track.insert(track.end(), part.name.begin(), part.name.begin() + name_len);
        std::uint32_t previous = 0;
        for (const FileEvent& e : part.events) {
            // Never below the previous tick: with events out of order the unsigned difference
            // would wrap to a huge delta.
            const std::uint32_t tick = std::max(tick_of(e.time, beats), previous);
            put_vlq(track, tick - previous);
            previous = tick;
            const std::uint8_t channel = e.channel % 16;
            // Each event gets its full status byte, so nothing here relies on running status.
            track.push_back(static_cast<std::uint8_t>((e.velocity > 0 ? 0x90 : 0x80) + channel));
            // Data bytes must have the high bit clear, or a reader would take them for a status.
            track.push_back(e.key % 128);
            track.push_back(e.velocity % 128);
        }
        track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        put_chunk(out, "MTrk", track);
    }
    return out;
}

}  // namespace ks_core::midi
