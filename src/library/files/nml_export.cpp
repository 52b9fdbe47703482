// Writing playlists as a Traktor collection file (NML).

#include <sys/statvfs.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/file_io.hpp"
#include "core/siphash.hpp"
#include "library/files/playlist_io.hpp"
#include "library/files/zip.hpp"
#include "library/utf8.hpp"

namespace ks_library::playlist_io {

namespace fs = std::filesystem;

namespace {

std::string backslashed(const fs::path& path) {
    std::string text = lossy_path(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The path's parts as compared for identity: separators of either kind,
// doubled separators and "." parts make no difference; names compare exactly.
std::string identity_key(const fs::path& path) {
    const std::string text = backslashed(path);
    std::string key;
    if (!text.empty() && text.front() == '\\') key.push_back('\\');
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part = std::string_view(text).substr(start, end - start);
        if (!part.empty() && part != ".") {
            key.append(part);
            key.push_back('\0');
        }
        start = end + 1;
    }
    return key;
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
    attr(out, "DIR", xml_escape(loc.dir));
    attr(out, "FILE", xml_escape(loc.file));
    attr(out, "VOLUME", xml_escape(loc.volume));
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
    return xml_escape(loc.volume + loc.dir + loc.file);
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
    const std::string text = backslashed(path);
    NmlLocation loc;
    std::string_view rest = text;
    if (const std::size_t slash = text.find('\\'); slash != std::string::npos) {
        loc.volume = text.substr(0, slash);
        rest = std::string_view(text).substr(slash + 1);
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    loc.dir = "/:";
    if (!pieces.empty()) {
        loc.file = std::string(pieces.back());
        pieces.pop_back();
    }
    for (const auto piece : pieces) {
        loc.dir += piece;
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
