/*
 * Loads and saves radio station claims as JSON. Reading goes from bounded file text through the
 * parser to a vector, skipping entries with missing or wrongly typed required fields, while
 * writing builds the entire text in memory before it replaces the file. Both report failures as
 * text that begins with the path.
 */
#include "server/radio/claims_file.hpp"

#include <cerrno>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"

namespace ks_server::radio {

namespace {

using ks_core::json::Kind;
using ks_core::json::member;
using ks_core::json::Value;

std::string why(const std::filesystem::path& path, const std::error_code& e) {
    return path.string() + ": " + e.message();
}

}  // namespace

std::expected<std::vector<Claim>, std::string> read_claims(const std::filesystem::path& path) {
    const auto text = ks_core::file_io::read_regular_file(path, LARGEST_CLAIMS_FILE);
    if (!text) {
        // A first run has no file yet, so absence is an empty list; any other read error is passed
        // on.
        if (text.error() == std::errc::no_such_file_or_directory) return std::vector<Claim>{};
        return std::unexpected(why(path, text.error()));
    }
    const auto parsed = ks_core::json::parse(*text);
    // A parse failure, a top level that isn't an object and a missing "claims" all end as null
    // here and share one error below.
    const Value* list = parsed && parsed->is_object() ? member(*parsed, "claims") : nullptr;
    if (!list || !list->is_array())
        return std::unexpected(path.string() + ": not a file of radio station claims");
    std::vector<Claim> out;
    for (const Value& entry : list->items) {
        const Value* code = member(entry, "code");
        const Value* hash = member(entry, "hash");
        const Value* last = member(entry, "last");
        // Files of earlier runs said "came_back" for a code kept a day.
        const Value* settled = member(entry, "settled");
        // The older key is consulted only when "settled" is absent, so the newer one wins if both
        // exist.
        if (!settled) settled = member(entry, "came_back");
        if (!code || !code->is_string() || !hash || !hash->is_string() || !last ||
            last->kind != Kind::Unsigned)
            continue;
        Claim c;
        c.code = code->text;
        c.secret_hash = hash->text;
        c.last = WallClock::time_point(std::chrono::seconds(
            std::min<std::uint64_t>(last->unsigned_number, std::uint64_t{1} << 40)));
        // This field is optional: when missing or not a boolean it counts as false, and the claim
        // is still kept.
        c.settled = settled && settled->kind == Kind::Boolean && settled->boolean;
        out.push_back(std::move(c));
    }
    return out;
}

std::expected<void, std::string> write_claims(const std::filesystem::path& path,
                                              const std::vector<Claim>& claims) {
    ks_core::json::Writer w(ks_core::json::Writer::Layout::Compact);
    w.begin_object();
    w.key("claims");
    w.begin_array();
    for (const Claim& c : claims) {
        const auto last =
            std::chrono::duration_cast<std::chrono::seconds>(c.last.time_since_epoch()).count();
        w.begin_object();
        w.key("code");
        w.string(c.code);
        w.key("hash");
        w.string(c.secret_hash);
        w.key("last");
        // A time before the epoch is written as 0, because a negative number cast to unsigned
        // would become huge.
        w.unsigned_number(last > 0 ? static_cast<std::uint64_t>(last) : 0);
        w.key("settled");
        w.boolean(c.settled);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    // The result in made isn't examined; a directory that could not be created shows up as the
    // error of replace_file. The overload with an error code keeps create_directories from
    // throwing on a file system error.
    std::error_code made;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), made);
    ks_core::file_io::ReplaceOptions options;
    options.mode = 0600;
    const auto done = ks_core::file_io::replace_file(path, w.text() + "\n", options);
    if (!done) return std::unexpected(why(path, done.error()));
    return {};
}

}  // namespace ks_server::radio
