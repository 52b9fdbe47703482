#pragma once
// Walking a folder's entries without exceptions. std::filesystem's
// directory_iterator throws from its plain increment (and so from a
// range-for) when the system fails part-way through a listing, even when it
// was made with an error code; every walk of the program goes through here,
// which only ever uses the error-code forms.

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace ks_core::file_io {

// Hands every entry of `folder`, in the order the system gives them, to
// `visit` until it returns false. The system's error when the folder cannot
// be opened or the listing fails part-way (the entries before it were
// visited); none otherwise. Never throws.
std::error_code walk_folder(const std::filesystem::path& folder,
                            const std::function<bool(const std::filesystem::directory_entry&)>& visit);

// The paths of the folder's entries in the order the system gives them, up
// to a failure part-way; the error when the folder cannot be opened.
std::expected<std::vector<std::filesystem::path>, std::error_code> folder_entries(
    const std::filesystem::path& folder);

}  // namespace ks_core::file_io
