#pragma once
// The failure of a tag read or write.

#include <cstdint>
#include <string>
#include <system_error>

namespace ks_library::tags {

struct TagError {
    // Unread: a tag that was not read whole, so a write would lose what it holds.
    enum class Kind : std::uint8_t { File, Tag, Verify, Unread };
    Kind kind = Kind::Tag;
    std::error_code os_error;  // File only
    std::string why;

    static TagError file(std::error_code ec);
    static TagError file_errno(int err);
    static TagError tag(std::string why);
    static TagError verify(std::string why);

    // "file error: {why}", "tag error: {why}", "verification failed: {why}" or
    // (Unread) the reason alone.
    std::string display() const;
    bool operator==(const TagError&) const = default;
};

}  // namespace ks_library::tags
