/*
 * Reads a session description into plain structs, writes single candidate and fingerprint values,
 * and edits an answer's text to ask for stereo Opus. parse_sdp walks the lines once: attributes
 * after an m= line go to the section it opened, earlier ones to the session level, and the
 * accessors then prefer the first section's value. A malformed credential, fingerprint, setup, mid
 * or m= line fails the whole text, while an unusable rtpmap, fmtp or candidate is just left out.
 * stereo_answer works on raw text, apart from the parser. No state is kept between calls.
 */
#include "stream/rtc/sdp.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/core.h>

#include "core/text_case.hpp"

namespace ks_stream::rtc {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which a byte over 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The space-separated words of a line, at most `most` of them (the last
// takes the rest).
std::vector<std::string_view> words(std::string_view text, std::size_t most = 64) {
    // The words are views into `text`, which must outlive them. With most = 3, "a b c d" gives
    // "a", "b" and "c d", so a caller that accepts n words asks for n + 1 and sees from the count
    // that there were too many.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < most) {
        while (i < text.size() && text[i] == ' ') ++i;
        // Only spaces were left; they make no empty word.
        if (i >= text.size()) break;
        std::size_t j = text.find(' ', i);
        if (j == std::string_view::npos || out.size() + 1 == most) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole text must be one decimal number that fits T. For the unsigned types used here
// from_chars takes no sign and no leading space, and overflow is an error: "65536" as a uint16_t
// gives none, as does "12x", where `end` stops before the x. 20 characters are enough for the
// largest uint64_t.
template <typename T>
std::optional<T> number(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ICE ufrag and pwd characters (RFC 8839: ALPHA / DIGIT / "+" / "/").
bool ice_chars(std::string_view text, std::size_t least, std::size_t most) {
    if (text.size() < least || text.size() > most) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

// Matches the exact lower-case words only; parse_sdp turns none into an error for the whole
// description.
std::optional<Setup> parse_setup(std::string_view v) {
    if (v == "actpass") return Setup::ActPass;
    if (v == "active") return Setup::Active;
    if (v == "passive") return Setup::Passive;
    return std::nullopt;
}

// The value of one hex digit in either case, or -1, which callers must test before they combine
// two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Direction reverse(Direction d) {
    switch (d) {
        case Direction::SendOnly:
            return Direction::RecvOnly;
        case Direction::RecvOnly:
            return Direction::SendOnly;
        // SendRecv and Inactive are their own reverse.
        default:
            return d;
    }
}

bool sends(Direction d) {
    return d == Direction::SendRecv || d == Direction::SendOnly;
}
bool receives(Direction d) {
    return d == Direction::SendRecv || d == Direction::RecvOnly;
}

std::string_view direction_text(Direction d) {
    switch (d) {
        case Direction::SendRecv:
            return "sendrecv";
        case Direction::SendOnly:
            return "sendonly";
        case Direction::RecvOnly:
            return "recvonly";
        case Direction::Inactive:
            return "inactive";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a new one left out.
    return "inactive";
}

std::string_view candidate_kind_text(CandidateKind kind) {
    switch (kind) {
        case CandidateKind::Host:
            return "host";
        case CandidateKind::ServerReflexive:
            return "srflx";
        case CandidateKind::PeerReflexive:
            return "prflx";
        case CandidateKind::Relay:
            return "relay";
    }
    return "host";
}

// The first match in the order of the rtpmap lines wins. The channel count must have been written
// out: "opus/48000" keeps RtpMap's default of 1 channel and doesn't match, "opus/48000/2" does.
std::optional<std::uint8_t> MediaSection::opus_payload_type() const {
    for (const RtpMap& m : rtpmaps)
        if (ks_core::equal_ascii_case(m.codec, "opus") && m.clock_rate == 48000 && m.channels == 2)
            return m.payload_type;
    return std::nullopt;
}

// Each of these four accessors falls back on its own, so the ufrag may come from the first section
// and the fingerprint from the session level. Sections after the first are never looked at.
std::optional<std::string> SessionDescription::ufrag() const {
    if (!media.empty() && media.front().ice_ufrag) return media.front().ice_ufrag;
    return ice_ufrag;
}
std::optional<std::string> SessionDescription::pwd() const {
    if (!media.empty() && media.front().ice_pwd) return media.front().ice_pwd;
    return ice_pwd;
}
std::optional<Fingerprint> SessionDescription::remote_fingerprint() const {
    if (!media.empty() && media.front().fingerprint) return media.front().fingerprint;
    return fingerprint;
}
std::optional<Setup> SessionDescription::remote_setup() const {
    if (!media.empty() && media.front().setup) return media.front().setup;
    return setup;
}

// Keeps the order of the sections and of the candidates in them; whatever comes after the cap is
// dropped silently.
std::vector<Candidate> SessionDescription::all_candidates() const {
    std::vector<Candidate> out;
    for (const MediaSection& m : media)
        for (const Candidate& c : m.candidates)
            if (out.size() < MAX_CANDIDATES) out.push_back(c);
    return out;
}

// The words stand at fixed places: 0 foundation, 1 component, 2 transport, 3 priority, 4 address,
// 5 port, 6 "typ", 7 the kind, then pairs of a name and a value. A failure in the first eight
// gives none, and parse_sdp then skips the candidate without failing the description.
std::optional<Candidate> parse_candidate(std::string_view value) {
    if (value.starts_with("candidate:")) value.remove_prefix(10);
    const auto w = words(value, 32);
    if (w.size() < 8 || w[6] != "typ") return std::nullopt;
    Candidate c;
    if (w[0].empty() || w[0].size() > 32) return std::nullopt;
    c.foundation = std::string(w[0]);
    const auto component = number<std::uint32_t>(w[1]);
    const auto priority = number<std::uint32_t>(w[3]);
    const auto port = number<std::uint16_t>(w[5]);
    if (!component || !priority || !port || *component != 1 || !ks_core::equal_ascii_case(w[2], "udp"))
        return std::nullopt;
    c.component = *component;
    c.priority = *priority;
    // Only a literal IP address is taken, so no name is ever looked up here.
    const auto address = net::SocketAddress::parse_ip(w[4], *port);
    if (!address) return std::nullopt;  // an mDNS name or another host name
    c.address = *address;
    if (w[7] == "host") {
        c.kind = CandidateKind::Host;
    } else if (w[7] == "srflx") {
        c.kind = CandidateKind::ServerReflexive;
    } else if (w[7] == "prflx") {
        c.kind = CandidateKind::PeerReflexive;
    } else if (w[7] == "relay") {
        c.kind = CandidateKind::Relay;
    } else {
        return std::nullopt;
    }
    std::optional<std::string_view> raddr;
    std::optional<std::uint16_t> rport;
    // The steps of two keep names and values apart, so an unknown pair is passed over and its
    // value can't be mistaken for a name. A last name with no value is ignored. In a 12-word line
    // raddr may stand at 8 with its value at 9, and rport at 10 with its value at 11.
    for (std::size_t i = 8; i + 1 < w.size(); i += 2) {
        if (w[i] == "raddr") raddr = w[i + 1];
        if (w[i] == "rport") rport = number<std::uint16_t>(w[i + 1]);
    }
    // The related address needs both halves. If one is missing or unreadable the candidate is
    // still returned, without it.
    if (raddr && rport) c.related = net::SocketAddress::parse_ip(*raddr, *rport);
    return c;
}

// Writes the word order that parse_candidate reads, with the "candidate:" prefix but without "a="
// or a line end, which are left to the caller.
std::string candidate_line(const Candidate& c) {
    std::string line =
        fmt::format("candidate:{} {} udp {} {} {} typ {}", c.foundation, c.component, c.priority,
                    c.address.ip_text(), c.address.port, candidate_kind_text(c.kind));
    if (c.related) line += fmt::format(" raddr {} rport {}", c.related->ip_text(), c.related->port);
    return line;
}

// Two upper-case digits a byte, padded with a zero: the bytes 0xAB and 0x05 give "AB:05".
// parse_fingerprint reads the result back.
std::string fingerprint_text(const Fingerprint& f) {
    std::string out = f.algorithm + " ";
    for (std::size_t i = 0; i < f.digest.size(); ++i) {
        if (i > 0) out += ':';
        out += fmt::format("{:02X}", f.digest[i]);
    }
    return out;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view value) {
    // Asking for three words makes trailing text show up as a third one, which is refused.
    const auto w = words(value, 3);
    if (w.size() != 2) return std::nullopt;
    Fingerprint f;
    f.algorithm = lower(w[0]);
    const std::string_view hex = w[1];
    // n bytes take 3n - 1 characters, as the last has no colon, so a valid length leaves 2 when
    // divided by 3: "AB:CD" has 5. The cap lets through 191 characters at most, which is 64 bytes.
    if (hex.size() > 64 * 3 || hex.size() % 3 != 2) return std::nullopt;
    for (std::size_t i = 0; i < hex.size(); i += 3) {
        if (i + 2 > hex.size()) return std::nullopt;
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // A byte that isn't the last must be followed by a colon; other separators are refused.
        if (i + 2 < hex.size() && hex[i + 2] != ':') return std::nullopt;
        f.digest.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (f.digest.empty()) return std::nullopt;
    return f;
}

std::expected<SessionDescription, std::string> parse_sdp(std::string_view text) {
    if (text.size() > MAX_SDP_BYTES)
        return std::unexpected(fmt::format("it is over {} bytes long", MAX_SDP_BYTES));
    SessionDescription sd;
    // The section that attributes now belong to, or null while still at the session level. It
    // points into sd.media, so it has to be set again after every push_back, which may move the
    // elements.
    MediaSection* m = nullptr;
    std::size_t line_number = 0;
    std::size_t candidates = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without a final line feed, end is text.size() and start goes one past it, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Counted before blank lines are skipped, so they use up the line limit too and the
        // numbers in the errors match the text.
        ++line_number;
        if (line_number > MAX_SDP_LINES)
            return std::unexpected(fmt::format("it has more than {} lines", MAX_SDP_LINES));
        if (line.empty()) continue;
        if (line.size() > MAX_SDP_LINE_BYTES)
            return std::unexpected(fmt::format("line {} is too long", line_number));
        if (line_number == 1 && line != "v=0")
            return std::unexpected(std::string("it doesn't begin with v=0"));
        if (line.size() < 2 || line[1] != '=' || !std::islower(static_cast<unsigned char>(line[0])))
            return std::unexpected(fmt::format("line {} can't be read", line_number));
        const char type = line[0];
        const std::string_view value = line.substr(2);
        // Only the second word of the o= line is used. If it isn't a number, session_id stays as
        // it was and reading goes on.
        if (type == 'o') {
            const auto w = words(value, 7);
            if (w.size() >= 2)
                if (auto id = number<std::uint64_t>(w[1])) sd.session_id = *id;
            continue;
        }
        if (type == 'm') {
            if (sd.media.size() >= MAX_MEDIA_SECTIONS)
                return std::unexpected(
                    fmt::format("it has more than {} media sections", MAX_MEDIA_SECTIONS));
            // One word more than the most allowed, here 3 + 64 + 1 = 68: a line with too many
            // formats yields 68 words and is refused instead of being cut short. At least one
            // format is required.
            const auto w = words(value, 3 + MAX_FORMATS + 1);
            if (w.size() < 4 || w.size() > 3 + MAX_FORMATS)
                return std::unexpected(fmt::format("the m= line {} can't be read", line_number));
            MediaSection section;
            section.kind = std::string(w[0]);
            // The port may carry a count, as in "9/2"; only the part before the slash is read.
            // Without a slash find gives npos and substr keeps the whole word.
            const std::string_view port = w[1].substr(0, w[1].find('/'));
            const auto p = number<std::uint16_t>(port);
            if (!p)
                return std::unexpected(fmt::format("the m= line {} can't be read", line_number));
            section.port = *p;
            section.protocol = std::string(w[2]);
            for (std::size_t i = 3; i < w.size(); ++i) section.formats.emplace_back(w[i]);
            sd.media.push_back(std::move(section));
            m = &sd.media.back();
            continue;
        }
        // Other line types (s=, t=, c= and so on) are passed over, though they had to have the
        // form of a letter and "=".
        if (type != 'a') continue;
        // A flag such as a=rtcp-mux has no colon: name is then the whole value and arg is empty.
        const std::size_t colon = value.find(':');
        const std::string_view name = value.substr(0, colon);
        const std::string_view arg =
            colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        // These first branches are valid at both levels and pick their target by whether m is set.
        // The shortest lengths are 4 for the ufrag and 22 for the pwd. The error names the
        // attribute but not its value, which keeps a password out of it.
        if (name == "ice-ufrag" || name == "ice-pwd") {
            const bool ufrag = name == "ice-ufrag";
            if (!ice_chars(arg, ufrag ? 4 : 22, 256))
                return std::unexpected(fmt::format("its a={} can't be used", name));
            auto& slot =
                m ? (ufrag ? m->ice_ufrag : m->ice_pwd) : (ufrag ? sd.ice_ufrag : sd.ice_pwd);
            // A repeated attribute at the same level replaces the earlier one.
            slot = std::string(arg);
        } else if (name == "fingerprint") {
            auto f = parse_fingerprint(arg);
            if (!f) return std::unexpected(std::string("its a=fingerprint can't be read"));
            (m ? m->fingerprint : sd.fingerprint) = std::move(*f);
        } else if (name == "setup") {
            auto s = parse_setup(arg);
            if (!s) return std::unexpected(std::string("its a=setup can't be read"));
            (m ? m->setup : sd.setup) = *s;
        } else if (name == "ice-lite") {
            // Always a property of the session, even if the line stands inside a media section.
            sd.ice_lite = true;
        } else if (name == "group") {
            // Other kinds of group are ignored; the mids of several BUNDLE lines are gathered in
            // one list.
            const auto w = words(arg, MAX_MEDIA_SECTIONS + 2);
            if (!w.empty() && w[0] == "BUNDLE")
                for (std::size_t i = 1; i < w.size(); ++i) sd.bundle.emplace_back(w[i]);
        } else if (m == nullptr) {
            // All branches below dereference m, so at the session level their attributes are
            // dropped here. A new attribute that is valid at both levels must be handled above
            // this point.
            continue;
        } else if (name == "mid") {
            if (arg.empty() || arg.size() > 32)
                return std::unexpected(
                    fmt::format("its a=mid on line {} can't be used", line_number));
            m->mid = std::string(arg);
        } else if (name == "sendrecv") {
            m->direction = Direction::SendRecv;
        } else if (name == "sendonly") {
            m->direction = Direction::SendOnly;
        } else if (name == "recvonly") {
            m->direction = Direction::RecvOnly;
        } else if (name == "inactive") {
            m->direction = Direction::Inactive;
        } else if (name == "rtcp-mux") {
            m->rtcp_mux = true;
        } else if (name == "bundle-only") {
            m->bundle_only = true;
        } else if (name == "rtpmap") {
            // Past the cap further rtpmaps are ignored, not an error. The `continue`s below
            // likewise drop just this line, and nothing is stored until all of it has been read.
            if (m->rtpmaps.size() >= MAX_FORMATS) continue;
            const auto w = words(arg, 3);
            if (w.size() != 2) continue;
            const auto pt = number<std::uint8_t>(w[0]);
            // RTP payload types have 7 bits.
            if (!pt || *pt > 127) continue;
            const std::string_view codec = w[1];
            RtpMap map;
            map.payload_type = *pt;
            // For "111 opus/48000/2", codec is "opus/48000/2": s1 splits off "opus", rest is
            // "48000/2", and s2 splits that into the rate 48000 and 2 channels. With no second
            // slash the channels stay 1.
            const std::size_t s1 = codec.find('/');
            if (s1 == std::string_view::npos) continue;
            map.codec = std::string(codec.substr(0, s1));
            std::string_view rest = codec.substr(s1 + 1);
            const std::size_t s2 = rest.find('/');
            const auto rate = number<std::uint32_t>(rest.substr(0, s2));
            if (!rate) continue;
            map.clock_rate = *rate;
            if (s2 != std::string_view::npos) {
                const auto channels = number<std::uint32_t>(rest.substr(s2 + 1));
                if (!channels) continue;
                map.channels = *channels;
            }
            m->rtpmaps.push_back(std::move(map));
        } else if (name == "fmtp") {
            if (m->fmtps.size() >= MAX_FORMATS) continue;
            // Only the first space splits, so the parameters keep any spaces of their own; a line
            // with just the payload type is stored with empty parameters.
            const std::size_t space = arg.find(' ');
            const auto pt = number<std::uint8_t>(arg.substr(0, space));
            if (!pt) continue;
            m->fmtps.emplace_back(*pt, space == std::string_view::npos
                                           ? std::string()
                                           : std::string(arg.substr(space + 1)));
        } else if (name == "candidate") {
            // Counts over all sections and before parsing, so candidates that are then left out
            // use up the limit too.
            if (++candidates > MAX_CANDIDATES)
                return std::unexpected(
                    fmt::format("it has more than {} candidates", MAX_CANDIDATES));
            if (auto c = parse_candidate(arg)) m->candidates.push_back(std::move(*c));
        } else if (name == "sctp-port") {
            // An unreadable number leaves the field empty, also when an earlier line had set it;
            // the same goes for max-message-size.
            m->sctp_port = number<std::uint16_t>(arg);
        } else if (name == "max-message-size") {
            m->max_message_size = number<std::uint32_t>(arg);
        }
    }
    if (line_number == 0) return std::unexpected(std::string("it is empty"));
    return sd;
}

std::string stereo_answer(std::string_view sdp) {
    // A single CRLF anywhere makes every line end in the result a CRLF.
    const bool crlf = sdp.find("\r\n") != std::string_view::npos;
    const std::string_view eol = crlf ? "\r\n" : "\n";
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    // The Opus payload types, and where each one's rtpmap line is.
    std::vector<std::pair<std::string, std::size_t>> opus;
    // First pass: find the Opus payload types. In "a=rtpmap:111 opus/48000/2" the prefix takes 9
    // characters and the space is at 12, so substr(9, 3) is "111". The codec name is compared
    // without regard to case.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (!l.starts_with("a=rtpmap:")) continue;
        const std::size_t space = l.find(' ');
        if (space == std::string_view::npos) continue;
        if (lower(l.substr(space + 1)).starts_with("opus/"))
            opus.emplace_back(std::string(l.substr(9, space - 9)), i);
    }
    // New lines are gathered here and put in later: inserting now would shift the line numbers
    // stored in `opus`.
    std::vector<std::pair<std::size_t, std::string>> inserts;
    for (const auto& [pt, rtpmap_line] : opus) {
        // The space at the end keeps payload type 11 from matching a line for 111. A line without
        // parameters lacks that space, hence the second comparison below.
        const std::string prefix = "a=fmtp:" + pt + " ";
        bool found = false;
        for (std::string& l : lines) {
            if (!l.starts_with(prefix) && l != "a=fmtp:" + pt) continue;
            found = true;
            std::string params = l.size() > prefix.size() ? l.substr(prefix.size()) : "";
            // The names of the parameters already there, in lower case and without their values.
            std::vector<std::string> have;
            std::size_t s = 0;
            while (s <= params.size()) {
                std::size_t e = params.find(';', s);
                if (e == std::string::npos) e = params.size();
                std::string p = params.substr(s, e - s);
                const auto b = p.find_first_not_of(' ');
                // Without a "=", find gives npos and the length runs past the end, so substr takes
                // the rest: the whole text is then the name.
                if (b != std::string::npos) have.push_back(lower(p.substr(b, p.find('=') - b)));
                s = e + 1;
            }
            // Whole names are compared, so "sprop-stereo" doesn't count as "stereo". A parameter
            // already there keeps its value, and a second run adds nothing. "minptime=10" becomes
            // "minptime=10;stereo=1;sprop-stereo=1".
            for (const char* wanted : {"stereo", "sprop-stereo"}) {
                if (std::find(have.begin(), have.end(), wanted) != have.end()) continue;
                if (!params.empty() && params.back() != ';') params += ';';
                params += std::string(wanted) + "=1";
            }
            l = prefix + params;
        }
        // No fmtp line for this payload type: one goes right after its rtpmap line, which keeps it
        // in the same media section.
        if (!found) inserts.emplace_back(rtpmap_line + 1, prefix + "stereo=1;sprop-stereo=1");
    }
    std::sort(inserts.begin(), inserts.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, line] : inserts)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // The last line gets a line end only if the text had one.
        if (i + 1 < lines.size() || sdp.ends_with('\n')) out += eol;
    }
    return out;
}

}  // namespace ks_stream::rtc
