#include "library/files/playlist_io.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive-letter path ("C:", "C:\x", "C:x") or a UNC path ("\\server\share").
bool is_foreign(std::string_view text) {
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return true;
    return text.size() >= 2 && is_sep(text[0]) && is_sep(text[1]);
}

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

// The file's text: without a UTF-8 byte-order mark, and read as ISO-8859-1 when it is not UTF-8.
std::string decode_text(std::string bytes) {
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (valid_utf8(bytes)) return bytes;
    return ft::latin1_to_utf8(bytes);
}

// The whole file. Opened without blocking, so that a named pipe reads as empty
// instead of waiting for a writer.
std::expected<std::string, IoError> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat st {};
    std::size_t capacity = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string bytes;
    int err = 0;
    for (bool done = false; !done;) {
        const std::size_t used = bytes.size();
        const std::size_t room = std::max(capacity, used + used / 2) - used;
        // Reads straight into the string's new tail, which is not zero-filled first.
        bytes.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
            std::size_t got = used;
            while (got < used + room) {
                const ssize_t n = ::read(fd, data + got, used + room - got);
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                } else if (n == 0 || errno == EAGAIN) {
                    done = true;
                    break;
                } else if (errno != EINTR) {
                    err = errno;
                    done = true;
                    break;
                }
            }
            return got;
        });
    }
    if (err != 0) {
        ::close(fd);
        return std::unexpected(IoError::from_errno(err));
    }
    ::close(fd);
    return bytes;
}

// Splits at line feeds, dropping a carriage return right before each.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!(last && line.empty())) f(line);
        if (last) break;
        start = end + 1;
    }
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

ImportedPlaylist read_text_playlist(std::string_view text, const fs::path& path, const fs::path& base) {
    ImportedPlaylist list{name_from_file(path), {}};
    for_each_line(text, [&](std::string_view line) {
        const std::string_view rest = ft::trim_start(line);
        if (!rest.empty() && rest.front() == '#') return;
        if (auto p = entry_path(line, base)) list.paths.push_back(std::move(*p));
    });
    return list;
}

ImportedPlaylist read_pls(std::string_view text, const fs::path& path, const fs::path& base) {
    std::vector<std::pair<std::uint32_t, fs::path>> pairs;
    for_each_line(text, [&](std::string_view line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = ft::trim(line.substr(0, eq));
        if (!(starts_with(key, "File") || starts_with(key, "file")) || key.size() <= 4) return;
        key.remove_prefix(4);
        if (key.front() == '+') key.remove_prefix(1);
        if (key.empty()) return;
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) return;
        if (auto p = entry_path(line.substr(eq + 1), base)) pairs.emplace_back(number, std::move(*p));
    });
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ImportedPlaylist list{name_from_file(path), {}};
    list.paths.reserve(pairs.size());
    for (auto& [n, p] : pairs) list.paths.push_back(std::move(p));
    return list;
}

// The value of an attribute with its entity and character references resolved;
// nothing when it is missing or a reference cannot be resolved. Tabs and line
// breaks written as such were already turned into blanks by the parser.
std::optional<std::string> attribute(const pugi::xml_node& node, const char* name) {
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
            if (!allowed) return std::nullopt;
            std::string utf8;
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8 += static_cast<char>(0xC0 | (cp >> 6));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8 += static_cast<char>(0xE0 | (cp >> 12));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | (cp >> 18));
                utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
            out += utf8;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Whether an element without children was written as an empty-element tag ("<X/>").
bool written_self_closed(const pugi::xml_node& node, std::string_view source) {
    const std::ptrdiff_t at = node.offset_debug();
    if (at < 0 || static_cast<std::size_t>(at) >= source.size()) return false;
    char quote = 0;
    for (std::size_t i = static_cast<std::size_t>(at); i < source.size(); ++i) {
        const char c = source[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i > 0 && source[i - 1] == '/';
        }
    }
    return false;
}

struct NmlReader {
    std::string_view source;
    std::optional<std::string> pending;
    std::optional<ImportedPlaylist> current;
    std::vector<ImportedPlaylist> finished;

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
                if (auto key = attribute(node, "KEY")) current->paths.push_back(nml_key_to_path(*key));
            }
        }
    }

    void end_playlist() {
        if (current && current->name != "_RECORDINGS" && current->name != "_LOOPS")
            finished.push_back(std::move(*current));
        current.reset();
    }

    // Document order without recursion: a deep document cannot exhaust the stack.
    void walk(const pugi::xml_node& root) {
        pugi::xml_node node = root.first_child();
        while (node) {
            if (node.type() == pugi::node_element) start(node);
            if (node.type() == pugi::node_element && node.first_child()) {
                node = node.first_child();
                continue;
            }
            // Leaving `node` and every ancestor that has no next sibling.
            for (;;) {
                if (node.type() == pugi::node_element && std::string_view(node.name()) == "PLAYLIST" &&
                    (node.first_child() || !written_self_closed(node, source)))
                    end_playlist();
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

std::expected<std::vector<ImportedPlaylist>, ImportError> read_nml(const std::string& text) {
    pugi::xml_document doc;
    const unsigned options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_wconv_attribute;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) {
        ImportError e;
        e.kind = ImportError::Kind::NotPlaylist;
        e.why = std::string(result.description()) + " at byte " + std::to_string(result.offset);
        return std::unexpected(std::move(e));
    }
    NmlReader reader{text, {}, {}, {}};
    reader.walk(doc);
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

fs::path nml_key_to_path(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '/' && i + 1 < key.size() && key[i + 1] == ':') {
            out.push_back('\\');
            ++i;
        } else {
            out.push_back(key[i]);
        }
    }
    // A key without a volume ("/:home/:me/:a.mp3") is a path of this system;
    // one with a volume (a drive or another computer's disk) is left as it is.
    if (!out.empty() && out.front() == '\\' && !is_foreign(out)) return local_path(std::move(out));
    return fs::path(std::move(out));
}

std::expected<std::vector<ImportedPlaylist>, ImportError> read_playlists(const fs::path& path) {
    const std::optional<std::string> ext = extension_of(path);
    const bool text_list = ext && (*ext == "m3u" || *ext == "m3u8");
    const bool pls = ext && *ext == "pls";
    const bool nml = ext && *ext == "nml";

    auto bytes = read_whole_file(path);
    if (!bytes) {
        ImportError e;
        e.io = std::move(bytes.error());
        return std::unexpected(std::move(e));
    }
    std::string text = decode_text(std::move(*bytes));
    fs::path base = path.parent_path();
    if (!path.has_relative_path()) base = ".";

    if (text_list) return std::vector<ImportedPlaylist>{read_text_playlist(text, path, base)};
    if (pls) return std::vector<ImportedPlaylist>{read_pls(text, path, base)};
    if (nml) return read_nml(text);
    ImportError e;
    e.kind = ImportError::Kind::NotPlaylist;
    e.why = "." + ext.value_or("");
    return std::unexpected(std::move(e));
}

}  // namespace ks_library::playlist_io
