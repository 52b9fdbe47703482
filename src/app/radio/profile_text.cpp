/*
 * Splits two free-text fields of a station profile into lists and turns a folder of pictures into
 * thumbnails. Both parsers cut at the next separator, trim the piece, drop it from the front and
 * stop after the piece that has no separator behind it; their views point into the caller's text
 * until a result copies them. The thumbnails are sorted before any file is read, so a skipped file
 * leaves the order of the others alone.
 */
#include "app/radio/profile_text.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/file_read.hpp"
#include "core/folder_list.hpp"
#include "core/path_text.hpp"
#include "core/sort_orders.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::radio {

namespace {

// The byte offset of the first white-space character of `text`, or its size.
std::size_t white_space_at(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(text, i);
        if (c.length != 0 && ks_core::is_white_space(c.code_point)) return i;
        // A length of 0 still moves on by one byte, so the loop ends on any input and such a byte
        // stays part of the address.
        i += c.length == 0 ? 1 : c.length;
    }
    return text.size();
}

}  // namespace

std::vector<StationLink> parse_profile_links(std::string_view text) {
    std::vector<StationLink> out;
    for (;;) {
        const std::size_t end = text.find('\n');
        const std::string_view line = ks_core::trim_white_space(text.substr(0, end));
        // The first address of a line is the one taken; a second one after white space is dropped
        // with the rest of the line.
        const std::size_t at = line.find("https://");
        if (at != std::string_view::npos) {
            const std::string_view rest = line.substr(at);
            std::string_view label = ks_core::trim_white_space(line.substr(0, at));
            // The run ends at the first other character, a blank included: "Shop -:" becomes
            // "Shop", but "Shop : -" becomes "Shop :".
            while (!label.empty() &&
                   (label.back() == '-' || label.back() == ':' || label.back() == '|'))
                label.remove_suffix(1);
            out.push_back({std::string(ks_core::trim_white_space(label)),
                           std::string(rest.substr(0, white_space_at(rest)))});
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string> parse_genres(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t end = text.find_first_of(",;");
        const std::string_view piece = ks_core::trim_white_space(text.substr(0, end));
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        // After a separator at the very end the text is empty, and one more round finds nothing
        // and stops: "house;, dub," gives "house" and "dub".
        text.remove_prefix(end + 1);
    }
    return out;
}

std::filesystem::path covers_folder(const ks_core::AppDirs& dirs) {
    return dirs.data_dir() / "covers";
}

std::vector<CoverThumbnail> cover_thumbnails(const std::filesystem::path& folder) {
    struct Listed {
        std::string path;
        std::string name;
    };
    std::vector<Listed> listed;
    for (std::string& path : ks_core::list_picture_files(folder)) {
        // The name is made before the path is moved away, and once for each file rather than in
        // every comparison of the sort.
        std::string name = ks_core::path_text(std::filesystem::path(path).filename());
        listed.push_back({std::move(path), std::move(name)});
    }
    // Names that differ only in letter case compare equal and keep the order of the listing.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return ks_core::cmp_lowercase_lt(a.name, b.name);
    });
    std::vector<CoverThumbnail> out;
    for (Listed& l : listed) {
        // A file grown past the listing's limit since it was listed is left
        // out rather than read.
        const auto bytes = ks_core::file_io::read_regular_file(std::filesystem::path(l.path),
                                                               ks_core::MAX_PICTURE_FILE_BYTES);
        if (!bytes) continue;
        // A view into `bytes`, which has to live until the picture is decoded.
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                 bytes->size());
        auto picture = ks_library::cover::decode_cover_image(data, COVER_THUMBNAIL_SIDE);
        if (!picture) continue;
        out.push_back({std::move(l.path), std::move(l.name), std::move(*picture)});
    }
    return out;
}

}  // namespace kestruneplayer::radio
