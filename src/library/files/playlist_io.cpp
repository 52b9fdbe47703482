#include "library/files/playlist_io.hpp"

#include <pugixml.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "library/files/file_text.hpp"
#include "library/utf8.hpp"

namespace ks_library::playlist_io {

namespace fs = std::filesystem;
namespace ft = ks_library::file_text;

std::string ImportError::display() const {
    if (kind == Kind::Io) return ks_core::text::tr("file error: {why}", {{"why", io.text}});
    return ks_core::text::tr("not a playlist this app can read: {why}", {{"why", why}});
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_foreign(std::string_view text) { return ft::is_foreign_path(text); }

// The Windows form of a path that names a place on another system.
fs::path foreign_path(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return fs::path(std::move(text));
}

// A local path with both separators read as "/".
fs::path local_path(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return fs::path(std::move(text));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// An open descriptor, closed when it goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

IoError not_regular() {
    return IoError{std::make_error_code(std::errc::invalid_argument),
                   ks_core::text::tr("not a regular file")};
}

IoError too_large() {
    return IoError{std::make_error_code(std::errc::file_too_large),
                   ks_core::text::tr("the file is larger than {size} MiB",
                                     {{"size", MAX_FILE_BYTES >> 20}})};
}

// Opens the playlist file for reading: only a regular file of at most
// MAX_FILE_BYTES. The kind and size are checked before opening, so that a
// device or a named pipe is never opened, and again on the open file.
std::expected<Fd, IoError> open_playlist_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
    if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) return std::unexpected(too_large());
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(opened.st_mode)) return std::unexpected(not_regular());
    if (static_cast<std::uint64_t>(opened.st_size) > MAX_FILE_BYTES) return std::unexpected(too_large());
    return fd;
}

// A text file read a line at a time in bounded memory. A file that begins
// with a UTF-16 byte-order mark is UTF-16 in that byte order. Any other file
// is decoded line by line: a line that is valid UTF-8 is taken as it is, any
// other line is read as Windows-1252 (a UTF-8 byte-order mark at the start is
// dropped). Lines end at line feeds; a carriage return right before one is
// dropped. At most MAX_FILE_BYTES are read, even when the file grows.
class LineReader {
  public:
    LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line), buf_(CHUNK) {}

    // The next line into `line`, or false at the end of the file. A line of
    // more than `max_line` bytes gives `too_long` and no text.
    std::expected<bool, IoError> next(std::string& line, bool& too_long) {
        if (enc_ == Enc::Unknown)
            if (auto r = start(); !r) return std::unexpected(std::move(r.error()));
        raw_.clear();
        over_ = false;
        bool any = false;
        bool ended = false;  // by a line feed
        for (;;) {
            if (pos_ == end_) {
                auto more = fill();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
            }
            any = true;
            if (enc_ == Enc::Bytes ? scan_bytes() : scan_utf16()) {
                ended = true;
                break;
            }
        }
        if (!ended && enc_ != Enc::Bytes) {
            // A lone byte or a high surrogate at the very end.
            if (odd_ >= 0 || high_ != 0) put(0xFFFD);
            odd_ = -1;
            high_ = 0;
        }
        if (!any) return false;
        ended_ = ended;
        too_long = over_;
        line.clear();
        if (over_) return true;
        if (ended && !raw_.empty() && raw_.back() == '\r') raw_.pop_back();
        if (enc_ != Enc::Bytes || valid_utf8(raw_))
            line.swap(raw_);
        else
            line = ft::windows1252_to_utf8(raw_);
        return true;
    }

    // Whether the line last read ended with a line feed (else the file ended).
    bool ended_by_line_feed() const { return ended_; }

  private:
    enum class Enc { Unknown, Bytes, Utf16Le, Utf16Be };
    static constexpr std::size_t CHUNK = 64 * 1024;

    // Reads more of the file into the buffer; false at its end.
    std::expected<bool, IoError> fill() {
        pos_ = end_ = 0;
        if (total_ >= MAX_FILE_BYTES) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), MAX_FILE_BYTES - total_));
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.data(), want);
            if (n > 0) {
                end_ = static_cast<std::size_t>(n);
                total_ += static_cast<std::uint64_t>(n);
                return true;
            }
            if (n == 0 || errno == EAGAIN) return false;
            if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
        }
    }

    // Chooses the encoding by the byte-order mark.
    std::expected<void, IoError> start() {
        while (end_ < 3) {
            const std::size_t had = end_;
            const ssize_t n = ::read(fd_, buf_.data() + had, 3 - had);
            if (n > 0) {
                end_ += static_cast<std::size_t>(n);
                total_ += static_cast<std::uint64_t>(n);
            } else if (n == 0 || errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                return std::unexpected(IoError::from_errno(errno));
            }
        }
        const std::string_view head(buf_.data(), end_);
        enc_ = Enc::Bytes;
        if (head.starts_with("\xEF\xBB\xBF")) {
            pos_ = 3;
        } else if (head.starts_with("\xFF\xFE")) {
            enc_ = Enc::Utf16Le;
            pos_ = 2;
        } else if (head.starts_with("\xFE\xFF")) {
            enc_ = Enc::Utf16Be;
            pos_ = 2;
        }
        return {};
    }

    void keep(const char* data, std::size_t n) {
        if (over_) return;
        if (raw_.size() + n > max_line_) {
            over_ = true;
            std::string().swap(raw_);
            return;
        }
        raw_.append(data, n);
    }

    void put(char32_t cp) {
        std::string bytes;  // at most four bytes: never allocates
        ks_core::append_utf8(bytes, cp);
        keep(bytes.data(), bytes.size());
    }

    // Takes bytes up to the next line feed; true when one ended the line.
    bool scan_bytes() {
        const char* data = buf_.data() + pos_;
        const std::size_t n = end_ - pos_;
        const void* lf = std::memchr(data, '\n', n);
        const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
        keep(data, take);
        pos_ += take;
        if (!lf) return false;
        ++pos_;
        return true;
    }

    // Decodes UTF-16 code units up to the next line feed; true when one ended the line.
    bool scan_utf16() {
        while (pos_ < end_) {
            const auto b = static_cast<unsigned char>(buf_[pos_++]);
            if (odd_ < 0) {
                odd_ = b;
                continue;
            }
            const auto first = static_cast<unsigned>(odd_);
            odd_ = -1;
            const char16_t unit = enc_ == Enc::Utf16Le ? static_cast<char16_t>(first | (b << 8))
                                                       : static_cast<char16_t>((first << 8) | b);
            if (high_ != 0) {
                const char16_t high = std::exchange(high_, 0);
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
                    continue;
                }
                put(0xFFFD);
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                high_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                put(0xFFFD);
            } else if (unit == u'\n') {
                return true;
            } else {
                put(unit);
            }
        }
        return false;
    }

    int fd_;
    std::size_t max_line_;
    Enc enc_ = Enc::Unknown;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t total_ = 0;
    std::string raw_;
    bool over_ = false;
    bool ended_ = false;
    int odd_ = -1;        // UTF-16: the first byte of a unit read so far
    char16_t high_ = 0;  // UTF-16: a high surrogate waiting for its pair
};

// Whether a line holds a control character other than tab: no file name in a
// playlist does, and binary junk nearly always does.
bool holds_control(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7F;
    });
}

// The extension of a file name as the format choice sees it, or nothing.
std::optional<std::string> extension_of(const fs::path& path) {
    if (!path.has_filename()) return std::nullopt;
    const std::string name = path.filename().native();
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return std::nullopt;
    return ft::ascii_lower(ext);
}

// A limit on the memory that the paths of one read take: a path costs its
// text twice over (the whole and its parts) and a little per part.
class PathBudget {
  public:
    bool charge(const fs::path& p) {
        const std::string& text = p.native();
        held_ += 2 * text.size() + 64 * (2 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '/')));
        return held_ <= MAX_HELD_BYTES;
    }

  private:
    static constexpr std::uint64_t MAX_HELD_BYTES = 256ull << 20;
    std::uint64_t held_ = 0;
};

ImportError too_many_paths() {
    ImportError e;
    e.io = IoError{std::make_error_code(std::errc::file_too_large),
                   ks_core::text::tr("the playlist lists more paths than can be read at once")};
    return e;
}

// The paths of a text playlist, within the budget.
class PathList {
  public:
    std::expected<void, ImportError> add(fs::path p) {
        if (!budget_.charge(p)) return std::unexpected(too_many_paths());
        paths_.push_back(std::move(p));
        return {};
    }
    std::vector<fs::path> take() && { return std::move(paths_); }

  private:
    PathBudget budget_;
    std::vector<fs::path> paths_;
};

ImportError io_error(IoError io) {
    ImportError e;
    e.io = std::move(io);
    return e;
}

// Calls `f` for each line that can name a file: lines that are too long or
// hold control characters are skipped.
template <typename F>
std::expected<void, ImportError> for_each_line(LineReader& lines, F&& f) {
    std::string line;
    for (;;) {
        bool too_long = false;
        auto got = lines.next(line, too_long);
        if (!got) return std::unexpected(io_error(std::move(got.error())));
        if (!*got) return {};
        if (too_long || holds_control(line)) continue;
        if (auto r = f(std::string_view(line)); !r) return r;
    }
}

std::expected<ImportedPlaylist, ImportError> read_text_playlist(LineReader& lines, const fs::path& path,
                                                                const fs::path& base) {
    PathList paths;
    auto done = for_each_line(lines, [&](std::string_view line) -> std::expected<void, ImportError> {
        const std::string_view rest = ft::trim_start(line);
        if (!rest.empty() && rest.front() == '#') return {};
        if (auto p = entry_path(line, base)) return paths.add(std::move(*p));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return ImportedPlaylist{name_from_file(path), std::move(paths).take()};
}

std::expected<ImportedPlaylist, ImportError> read_pls(LineReader& lines, const fs::path& path, const fs::path& base) {
    std::vector<std::uint32_t> numbers;
    PathList paths;
    auto done = for_each_line(lines, [&](std::string_view line) -> std::expected<void, ImportError> {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return {};
        std::string_view key = ft::trim(line.substr(0, eq));
        if (!(starts_with(key, "File") || starts_with(key, "file")) || key.size() <= 4) return {};
        key.remove_prefix(4);
        if (key.front() == '+') key.remove_prefix(1);
        if (key.empty()) return {};
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) return {};
        auto p = entry_path(line.substr(eq + 1), base);
        if (!p) return {};
        numbers.push_back(number);
        return paths.add(std::move(*p));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    std::vector<fs::path> found = std::move(paths).take();
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
    ImportedPlaylist list{name_from_file(path), {}};
    list.paths.reserve(found.size());
    for (const std::size_t i : order) list.paths.push_back(std::move(found[i]));
    return list;
}

// The value of an attribute with its entity and character references resolved;
// nothing when it is missing or a reference cannot be resolved. Tabs and line
// breaks written as such were already turned into blanks by the parser.
// For file names (`names`), references to the control characters that XML
// has no room for (U+0001 to U+001F) give those characters, and references
// to U+DC80 to U+DCFF give the single bytes 0x80 to 0xFF of names that are
// not UTF-8: that is how the export writes them.
std::optional<std::string> attribute(const pugi::xml_node& node, const char* name, bool names = false) {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) return std::nullopt;
    const std::string_view raw = attr.value();
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view ref = raw.substr(i + 1, semi - i - 1);
        i = semi;
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "apos") out += '\'';
        else if (ref == "quot") out += '"';
        else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                                 (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
            if (names && cp >= 0xDC80 && cp <= 0xDCFF) {
                out.push_back(static_cast<char>(cp - 0xDC00));
                continue;
            }
            if (!allowed && !(names && cp >= 0x1 && cp < 0x20)) return std::nullopt;
            ks_core::append_utf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

struct NmlReader {
    std::optional<std::string> pending;
    std::optional<ImportedPlaylist> current;
    std::vector<ImportedPlaylist> finished;
    PathBudget budget;
    bool over_budget = false;

    void start(const pugi::xml_node& node) {
        const std::string_view name = node.name();
        if (name == "NODE") {
            if (auto type = attribute(node, "TYPE"); type && *type == "PLAYLIST") pending = attribute(node, "NAME");
        } else if (name == "PLAYLIST") {
            if (pending) {
                current = ImportedPlaylist{std::move(*pending), {}};
                pending.reset();
            }
        } else if (name == "PRIMARYKEY") {
            if (current) {
                if (auto key = attribute(node, "KEY", true)) {
                    fs::path p = nml_key_to_path(*key);
                    if (!budget.charge(p)) over_budget = true;
                    current->paths.push_back(std::move(p));
                }
            }
        }
    }

    void end_playlist() {
        if (current && current->name != "_RECORDINGS" && current->name != "_LOOPS")
            finished.push_back(std::move(*current));
        current.reset();
    }

    // Document order without recursion: a deep document cannot exhaust the
    // stack. Every PLAYLIST element ends where its children end; an empty one
    // written as "<PLAYLIST/>" is a whole, empty playlist.
    void walk(const pugi::xml_node& root) {
        pugi::xml_node node = root.first_child();
        while (node && !over_budget) {
            if (node.type() == pugi::node_element) start(node);
            if (node.type() == pugi::node_element && node.first_child()) {
                node = node.first_child();
                continue;
            }
            // Leaving `node` and every ancestor that has no next sibling.
            for (;;) {
                if (node.type() == pugi::node_element && std::string_view(node.name()) == "PLAYLIST") end_playlist();
                if (node.next_sibling()) {
                    node = node.next_sibling();
                    break;
                }
                node = node.parent();
                if (!node || node == root) return;
            }
        }
    }
};

// Reads the whole file as decoded text, line feeds kept where the file has
// them, into `text` when given; gives the text's size in bytes.
std::expected<std::size_t, IoError> decode_whole(int fd, std::string* text) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(IoError::from_errno(errno));
    LineReader lines(fd, std::numeric_limits<std::size_t>::max());
    std::string line;
    std::size_t size = 0;
    for (;;) {
        bool too_long = false;
        auto got = lines.next(line, too_long);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return size;
        const bool lf = lines.ended_by_line_feed();
        size += line.size() + (lf ? 1 : 0);
        if (text) {
            *text += line;
            if (lf) *text += '\n';
        }
    }
}

// The place of a byte of the decoded text as "line L, column C" (columns
// count characters), found by reading the file again: decoding keeps the
// lines as they are, so the line is the file's own.
std::string place_in_file(int fd, std::size_t offset) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return {};
    LineReader lines(fd, std::numeric_limits<std::size_t>::max());
    std::string line;
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
        bool too_long = false;
        auto got = lines.next(line, too_long);
        if (!got || !*got) break;
        if (offset < start + line.size() || (offset == start + line.size() && lines.ended_by_line_feed())) {
            std::size_t column = 1;
            for (std::size_t i = 0; i < offset - start; ++i)
                if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
            return fmt::format(" at line {}, column {}", number, column);
        }
        start += line.size() + 1;
    }
    return " at the end of the file";
}

std::expected<std::vector<ImportedPlaylist>, ImportError> read_nml(int fd) {
    // The document as text, decoded line by line like the other formats. The
    // size is found first, so that the text is made once at its full size.
    auto size = decode_whole(fd, nullptr);
    if (!size) return std::unexpected(io_error(std::move(size.error())));
    std::string text;
    text.reserve(*size);
    if (auto again = decode_whole(fd, &text); !again) return std::unexpected(io_error(std::move(again.error())));
    pugi::xml_document doc;
    const unsigned options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_wconv_attribute;
    const pugi::xml_parse_result result =
        doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) {
        ImportError e;
        e.kind = ImportError::Kind::NotPlaylist;
        e.why = std::string(result.description()) +
                place_in_file(fd, static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)));
        return std::unexpected(std::move(e));
    }
    NmlReader reader;
    reader.walk(doc);
    if (reader.over_budget) return std::unexpected(too_many_paths());
    return std::move(reader.finished);
}

}  // namespace

std::optional<fs::path> entry_path(std::string_view entry, const fs::path& base) {
    entry = ft::trim(entry);
    if (entry.empty()) return std::nullopt;
    if (starts_with(entry, "file://")) {
        std::string rest = lossy_utf8(percent_decode(entry.substr(7)));
        if (rest.empty() || !is_sep(rest.front())) return foreign_path("\\\\" + rest);  // file://server/share/...
        std::string_view after_root = std::string_view(rest).substr(1);
        if (is_foreign(after_root)) return foreign_path(std::string(after_root));  // file:///C:/... or file:////server/...
        return local_path(std::move(rest));
    }
    if (entry.find("://") != std::string_view::npos) return std::nullopt;
    if (is_foreign(entry)) return foreign_path(std::string(entry));
    fs::path local = local_path(std::string(entry));
    if (local.is_absolute()) return local;
    return base / local;
}

std::string name_from_file(const fs::path& path) {
    if (!path.has_filename()) return "Playlist";
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(std::string_view(name).substr(0, dot));
}

namespace {

// The key with every "/:" replaced by `sep`.
std::string joined_key(std::string_view key, char sep) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '/' && i + 1 < key.size() && key[i + 1] == ':') {
            out.push_back(sep);
            ++i;
        } else {
            out.push_back(key[i]);
        }
    }
    return out;
}

}  // namespace

fs::path nml_key_to_path(std::string_view key) {
    std::string out = joined_key(key, '\\');
    // A key without a volume ("/:home/:me/:a.mp3") is a path of this system,
    // whose names may hold a backslash: only "/:" separates its parts. One
    // with a volume (a drive or another computer's disk) is left as it is.
    if (!out.empty() && out.front() == '\\' && !is_foreign(out)) return fs::path(joined_key(key, '/'));
    return fs::path(std::move(out));
}

std::expected<std::vector<ImportedPlaylist>, ImportError> read_playlists(const fs::path& path) {
    // The format comes from the name alone: a file of another kind is not opened.
    const std::optional<std::string> ext = extension_of(path);
    const bool text_list = ext && (*ext == "m3u" || *ext == "m3u8");
    const bool pls = ext && *ext == "pls";
    const bool nml = ext && *ext == "nml";
    if (!text_list && !pls && !nml) {
        ImportError e;
        e.kind = ImportError::Kind::NotPlaylist;
        e.why = "." + ext.value_or("");
        return std::unexpected(std::move(e));
    }

    auto fd = open_playlist_file(path);
    if (!fd) return std::unexpected(io_error(std::move(fd.error())));
    if (nml) return read_nml(fd->get());

    fs::path base = path.parent_path();
    if (!path.has_relative_path()) base = ".";
    LineReader lines(fd->get(), MAX_LINE_BYTES);
    auto list = text_list ? read_text_playlist(lines, path, base) : read_pls(lines, path, base);
    if (!list) return std::unexpected(std::move(list.error()));
    return std::vector<ImportedPlaylist>{std::move(*list)};
}

}  // namespace ks_library::playlist_io
