/*
 * Builds errors whose text is taken at once from the code's own message; from_errno goes through
 * from_code.
 */
#include "library/io_error.hpp"

#include <cerrno>

namespace ks_library {

IoError IoError::from_errno(int err) { return from_code(std::error_code(err, std::generic_category())); }

IoError IoError::from_code(std::error_code ec) { return IoError{ec, ec.message()}; }

IoError IoError::cancelled() { return IoError{std::make_error_code(std::errc::interrupted), "cancelled"}; }

}  // namespace ks_library
