#pragma once
// The metadata loader ("ks-meta"): reads the tags and audio properties of the
// library's tracks in the background, stores them in the tracks' rows and
// hands them back to the application.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/worker.hpp"
#include "library/db/db.hpp"
#include "library/tags/tag_error.hpp"
#include "library/tags/track_meta.hpp"

namespace ks_library::meta {

struct MetaRequest {
    bool recheck = false;  // the tracks were missing and are looked for again
    std::vector<db::TrackPath> tracks;
    // The person asks for the tracks again: files left out by the read
    // journal are read once more.
    bool read_left_out = false;
};

struct MetaResult {
    struct Tags {
        TrackMeta meta;
    };
    struct State {
        std::uint8_t meta_state = 0;
    };
    struct Found {
        TrackMeta meta;
    };
    // The file is there but neither its tags nor its audio could be read.
    struct Unreadable {
        std::string why;
    };
    std::int64_t track_id = 0;
    std::variant<Tags, State, Found, Unreadable> value;
};

// The tag set of a file, or why it could not be read.
std::expected<TrackMeta, tags::TagError> read_tags(const std::filesystem::path& path);
// read_tags, or (after a logged failure) a tag set with every field absent.
TrackMeta read_meta(const std::filesystem::path& path);

class MetaLoader {
public:
    using ResultSink = std::function<void(MetaResult)>;
    using Repaint = std::function<void()>;

    // Starts "ks-meta". Without a database path nothing is stored.
    static std::expected<MetaLoader, std::system_error> spawn(std::optional<std::filesystem::path> library,
                                                              ResultSink results, Repaint repaint);

    MetaLoader(MetaLoader&&) noexcept;
    MetaLoader& operator=(MetaLoader&&) noexcept;
    // Stops the thread after the track in progress and joins it.
    ~MetaLoader();

    // Queues a request; never blocks.
    void send(MetaRequest request);
    // Stops the thread after the track in progress and joins it; later
    // requests are dropped.
    void stop();
    // What ended the thread early (an error escaping the loading), or none;
    // later requests are dropped.
    std::optional<std::string> failure() const;

private:
    MetaLoader() = default;
    ks_core::Worker<MetaRequest> worker_;
};

}  // namespace ks_library::meta
