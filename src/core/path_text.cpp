/*
 * Works on a path's native bytes, not on std::filesystem's own split into names. The stem and the
 * extension both start from file_name_of, so they agree on which component counts and are none
 * when it is. The views returned point into the caller's path and last only as long as it is alive
 * and unchanged.
 */
#include "core/path_text.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace ks_core {

namespace {

// Folds A to Z only, whatever the locale; the four-iterator std::equal also makes differing
// lengths unequal.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto fold = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return fold(x) == fold(y);
    });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    return ks_core::lossy_utf8(path.native());
}

std::optional<std::string_view> file_name_of(const std::filesystem::path& path) {
    std::string_view rest = path.native();
    while (!rest.empty()) {
        const std::size_t slash = rest.find_last_of('/');
        const std::string_view last =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        // For "a/b/." the "." is passed over, rest becomes "a/b" and "b" is returned. For "/" the
        // last part is empty, rest becomes empty and the loop ends with none.
        if (!last.empty() && last != ".") return last == ".." ? std::nullopt : std::optional(last);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(0, slash);
    }
    return std::nullopt;
}

std::optional<std::string_view> file_stem_of(const std::filesystem::path& path) {
    const std::optional<std::string_view> name = file_name_of(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::optional<std::string_view> extension_of(const std::filesystem::path& path) {
    const std::optional<std::string_view> name = file_name_of(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // "a.tar.gz" gives "gz"; "name." gives an empty extension, which is not the same as none.
    return name->substr(dot + 1);
}

bool has_extension(const std::filesystem::path& path,
                   std::initializer_list<std::string_view> wanted) {
    const std::optional<std::string_view> ext = extension_of(path);
    return ext && std::any_of(wanted.begin(), wanted.end(), [&](std::string_view w) {
               return ascii_equal_ignoring_case(*ext, w);
           });
}

std::string path_file_stem_text(const std::filesystem::path& path) {
    const std::optional<std::string_view> stem = file_stem_of(path);
    return stem ? ks_core::lossy_utf8(*stem) : std::string();
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto plain = [](const std::filesystem::path& p) {
        std::filesystem::path n = p.lexically_normal();
        // Normalizing keeps a closing separator as an empty file name, so "/a/b/" is cut to
        // "/a/b". The root has no relative part and stays whole.
        if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
        return n;
    };
    return plain(a).compare(plain(b)) == 0;
}

}  // namespace ks_core
