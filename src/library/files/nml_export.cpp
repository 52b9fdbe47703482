// Writing playlists as a Traktor collection file (NML).

#include <sys/statvfs.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/file_io.hpp"
#include "core/utf8.hpp"
#include "core/siphash.hpp"
#include "library/files/file_text.hpp"
#include "library/files/playlist_io.hpp"
#include "library/files/zip.hpp"
#include "library/utf8.hpp"

namespace ks_library::playlist_io {

namespace fs = std::filesystem;

namespace {

// A path cut into its volume (the text before the first separator, when
// there is one) and the non-empty parts after it. A path of another system
// (a drive letter or a UNC path) is cut at both "/" and "\"; a path of this
// system at "/" only, since "\" is an ordinary character of names here. The
// names keep their bytes as they are.
struct PathParts {
    bool has_volume = false;
    std::string_view volume;
    std::vector<std::string_view> pieces;
};

PathParts path_parts(const std::string& text) {
    const bool foreign = file_text::is_foreign_path(text);
    const auto is_sep = [foreign](char c) { return c == '/' || (foreign && c == '\\'); };
    PathParts parts;
    std::string_view rest = text;
    if (const auto sep = std::find_if(text.begin(), text.end(), is_sep); sep != text.end()) {
        const auto at = static_cast<std::size_t>(sep - text.begin());
        parts.has_volume = true;
        parts.volume = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || is_sep(rest[i])) {
            if (i > start) parts.pieces.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The path's parts as compared for identity: doubled separators and "."
// parts make no difference; names compare exactly.
std::string identity_key(const fs::path& path) {
    const PathParts parts = path_parts(path.native());
    std::string key;
    if (parts.has_volume && parts.volume.empty()) key.push_back('\\');  // rooted
    if (!parts.volume.empty() && parts.volume != ".") {
        key.append(parts.volume);
        key.push_back('\0');
    }
    for (const auto piece : parts.pieces) {
        if (piece == ".") continue;
        key.append(piece);
        key.push_back('\0');
    }
    return key;
}

// A file or folder name escaped for an XML attribute so that an NML reader
// gives back the same bytes: the five special characters as entities, tab,
// line feed and carriage return as character references (which a reader does
// not turn into blanks), the other control characters as references to
// themselves and the bytes of a name that is not UTF-8 as references to
// U+DC80 to U+DCFF. Those last two are not characters of XML 1.0: only names
// that no Windows or Mac system could hold use them.
std::string escape_name(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const ks_core::Utf8Char d = ks_core::decode_utf8(bytes, i);
        if (d.length == 0) {
            out += fmt::format("&#x{:X};", 0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        switch (d.code_point) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (d.code_point < 0x20)
                    out += fmt::format("&#{};", static_cast<unsigned>(d.code_point));
                else
                    out.append(bytes.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// The volume id of a volume text: the serial number of the file system at the
// volume's root as eight hex digits; the volume text itself when that fails.
// The volume-less root of this system's paths is "/".
std::string volume_id(const std::string& volume) {
    const std::string root = volume.empty() ? std::string("/") : volume + "\\";
    struct statvfs st {};
    if (::statvfs(root.c_str(), &st) != 0) return volume;
    return fmt::format("{:08x}", static_cast<std::uint32_t>(st.f_fsid & 0xFFFFFFFFu));
}

std::string playlist_uuid(std::string_view name) {
    ks_core::SipHasher13 hasher;
    hasher.write(name);
    hasher.write_u8(0xFF);
    hasher.write_u64(zip::file_time_now());
    const std::uint64_t first = hasher.finish();
    hasher.write_u64(first);
    const std::uint64_t second = hasher.finish();
    return fmt::format("{:016x}{:016x}", first, second);
}

std::string six(double v) { return fmt::format("{:.6f}", v); }

void attr(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void write_entry(std::string& out, const PlaylistFileEntry& e, std::map<std::string, std::string>& volume_ids) {
    const NmlLocation loc = nml_location(e.path);
    auto vid = volume_ids.find(loc.volume);
    if (vid == volume_ids.end()) vid = volume_ids.emplace(loc.volume, volume_id(loc.volume)).first;

    out += "<ENTRY";
    attr(out, "TITLE", xml_escape(e.title));
    attr(out, "ARTIST", xml_escape(e.artist));
    out += "><LOCATION";
    attr(out, "DIR", escape_name(loc.dir));
    attr(out, "FILE", escape_name(loc.file));
    attr(out, "VOLUME", escape_name(loc.volume));
    attr(out, "VOLUMEID", xml_escape(vid->second));
    out += "></LOCATION>";
    if (!e.album.empty()) {
        out += "<ALBUM";
        attr(out, "TITLE", xml_escape(e.album));
        out += "></ALBUM>";
    }
    out += "<MODIFICATION_INFO AUTHOR_TYPE=\"user\"></MODIFICATION_INFO><INFO";
    if (!e.genre.empty()) attr(out, "GENRE", xml_escape(e.genre));
    if (e.duration_secs) {
        const double d = *e.duration_secs;
        attr(out, "PLAYTIME", std::to_string(std::isfinite(d) ? std::llround(d) : 0LL));
        attr(out, "PLAYTIME_FLOAT", six(d));
    }
    if (e.rating) attr(out, "RANKING", std::to_string(std::min<unsigned>(*e.rating, 5) * 51));
    attr(out, "FILESIZE", std::to_string(e.file_size / 1024));
    out += "></INFO>";
    if (e.bpm) {
        out += "<TEMPO";
        attr(out, "BPM", six(*e.bpm));
        out += " BPM_QUALITY=\"100.000000\"></TEMPO>";
    }
    if (e.musical_key) {
        out += "<MUSICAL_KEY";
        attr(out, "VALUE", std::to_string(*e.musical_key));
        out += "></MUSICAL_KEY>";
    }
    if (e.bpm && e.grid_anchor) {
        out += "<CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\"";
        attr(out, "START", six(*e.grid_anchor * 1000.0));
        out += " LEN=\"0.000000\" REPEATS=\"-1\" HOTCUE=\"-1\"></CUE_V2>";
    }
    out += "</ENTRY>\n";
}

std::string track_key(const fs::path& path) {
    const NmlLocation loc = nml_location(path);
    return escape_name(loc.volume + loc.dir + loc.file);
}

std::string build_document(const std::vector<NmlPlaylist>& playlists) {
    // One collection entry per distinct path; a playlist row refers to the key of
    // its path's collection entry, so that "a//b" and "a/./b" rows find the track.
    std::vector<const PlaylistFileEntry*> collection;
    std::unordered_map<std::string, std::string> keys;  // identity -> track key
    for (const auto& list : playlists)
        for (const auto& e : list.entries)
            if (keys.try_emplace(identity_key(e.path), track_key(e.path)).second) collection.push_back(&e);

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";
    out += "<NML VERSION=\"19\"><HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n";
    out += "<MUSICFOLDERS></MUSICFOLDERS>\n";
    out += "<COLLECTION ENTRIES=\"" + std::to_string(collection.size()) + "\">";
    std::map<std::string, std::string> volume_ids;
    for (const auto* e : collection) write_entry(out, *e, volume_ids);
    out += "</COLLECTION>\n";
    out += "<SETS ENTRIES=\"0\"></SETS>\n";
    out += "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"" + std::to_string(playlists.size()) +
           "\">";
    for (const auto& list : playlists) {
        out += "<NODE TYPE=\"PLAYLIST\"";
        attr(out, "NAME", xml_escape(list.name));
        out += "><PLAYLIST";
        attr(out, "ENTRIES", std::to_string(list.entries.size()));
        out += " TYPE=\"LIST\"";
        attr(out, "UUID", playlist_uuid(list.name));
        out += '>';
        for (const auto& e : list.entries) {
            out += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\"";
            attr(out, "KEY", keys.at(identity_key(e.path)));
            out += "></PRIMARYKEY></ENTRY>";
        }
        out += "</PLAYLIST></NODE>\n";
    }
    out += "</SUBNODES></NODE></PLAYLISTS>\n";
    out += "<INDEXING></INDEXING>\n";
    out += "</NML>\n";
    return out;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
        }
    }
    return out;
}

NmlLocation nml_location(const fs::path& path) {
    const PathParts parts = path_parts(path.native());
    NmlLocation loc;
    loc.volume = std::string(parts.volume);
    loc.dir = "/:";
    const std::size_t n = parts.pieces.size();
    if (n > 0) loc.file = std::string(parts.pieces[n - 1]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        loc.dir += parts.pieces[i];
        loc.dir += "/:";
    }
    return loc;
}

std::expected<void, IoError> export_nml(const fs::path& path, const std::vector<NmlPlaylist>& playlists) {
    if (auto r = ks_core::file_io::replace_file(path, build_document(playlists)); !r)
        return std::unexpected(IoError::from_code(r.error()));
    return {};
}

}  // namespace ks_library::playlist_io
