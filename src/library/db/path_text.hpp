#pragma once
// A track's file path as the library keeps it: the path's text alone. A
// std::filesystem::path also keeps a list of its parts, about 200 bytes more
// a path, which with 100,000 tracks in memory came to some 25 MB; a path
// object is made only where a path operation needs one.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace ks_library {

class PathText {
  public:
    PathText() = default;
    PathText(std::string text) : text_(std::move(text)) {}
    PathText(const char* text) : text_(text) {}
    PathText(const std::filesystem::path& path) : text_(path.native()) {}

    // The path object, made now.
    std::filesystem::path path() const { return text_; }
    operator std::filesystem::path() const { return text_; }

    const std::string& native() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    const std::string& string() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    std::filesystem::path filename() const { return path().filename(); }
    std::filesystem::path stem() const { return path().stem(); }
    std::filesystem::path extension() const { return path().extension(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }
    bool has_filename() const { return path().has_filename(); }
    std::filesystem::path lexically_normal() const { return path().lexically_normal(); }

    friend bool operator==(const PathText& a, const PathText& b) = default;
    // Compared as paths are: part by part.
    friend bool operator==(const PathText& a, const std::filesystem::path& b) {
        return a.path() == b;
    }

  private:
    std::string text_;
};

}  // namespace ks_library

template <>
struct std::hash<ks_library::PathText> {
    std::size_t operator()(const ks_library::PathText& p) const noexcept {
        return std::hash<std::string>{}(p.native());
    }
};
