#pragma once
// The I/O error of the library's file writers and readers: an error code and
// the sentence shown for it.

#include <string>
#include <string_view>
#include <system_error>

namespace ks_library {

struct IoError {
    std::error_code code;
    std::string text;

    static IoError from_errno(int err);
    static IoError from_code(std::error_code ec);
    // An error of the kind "interrupted" whose text is "cancelled".
    static IoError cancelled();
    bool is_cancelled() const { return code == std::errc::interrupted; }

    const std::string& display() const { return text; }
};

}  // namespace ks_library
