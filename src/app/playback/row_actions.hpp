#pragma once
// What the playlist table's rows, row menu and rest-of-list area ask for
// while they draw (a list of RowAction), applied after drawing in the order
// pushed; and the commit of an edited tag field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "app/playback/playlists.hpp"
#include "library/tags/track_meta.hpp"

namespace kestruneplayer::playback {

struct RowAction {
    struct DropRows {
        std::optional<std::size_t> index;  // none: append
        std::int64_t source_playlist = 0;
        std::uint64_t dragged = 0;
        bool move = false;
    };
    // The copied text reaches the system clipboard through the application.
    struct CopyRows {};
    struct CutRows {};
    struct PasteRows {};
    struct WriteTags {
        std::uint64_t row = 0;
    };
    struct KeepFileTags {
        std::uint64_t row = 0;
    };
    // An unreadable track's file is read again.
    struct ReadAgain {
        std::uint64_t row = 0;
    };
    struct Click {
        std::uint64_t row = 0;
        bool ctrl = false;
        bool shift = false;
    };
    struct Activate {
        std::uint64_t row = 0;
    };
    struct RemoveRows {
        std::uint64_t row = 0;
    };
    struct ShowInExplorer {
        std::uint64_t row = 0;
    };
    struct MoveRows {
        std::uint64_t dragged = 0;
        std::optional<std::size_t> index;  // none: the end
    };
    struct RefreshStemTools {
        std::uint64_t row = 0;
    };
    struct RecheckStemTools {
        std::uint64_t row = 0;
    };
    struct AddMidiFile {
        std::uint64_t row = 0;
    };
    struct OpenStems {
        std::uint64_t row = 0;
    };
    struct QueueStems {
        std::uint64_t row = 0;
    };
    // The stems the row's tracks already have, turned into MIDI.
    struct StemsToMidi {
        std::uint64_t row = 0;
    };
    // The row's track, already made current, plays as its stems.
    struct PlayStems {
        std::uint64_t row = 0;
    };
    struct SetRating {
        std::uint64_t row = 0;
        std::optional<std::uint8_t> stars;  // none clears
        bool to_selection = false;
    };
    struct SetIntensity {
        std::uint64_t row = 0;
        std::optional<std::int8_t> level;  // none clears
        bool to_selection = false;
    };
    struct LoadIntoDeck {
        std::uint64_t row = 0;
        std::size_t deck = 0;
    };
    struct CueOnHeadphones {
        std::uint64_t row = 0;
    };
    struct ShareWithListeners {
        std::uint64_t row = 0;
        bool share = false;
    };

    using Value =
        std::variant<DropRows, CopyRows, CutRows, PasteRows, WriteTags, KeepFileTags, ReadAgain, Click,
                     Activate, RemoveRows, ShowInExplorer, MoveRows, RefreshStemTools,
                     RecheckStemTools, AddMidiFile, OpenStems, QueueStems, StemsToMidi, PlayStems, SetRating, SetIntensity,
                     LoadIntoDeck, CueOnHeadphones, ShareWithListeners>;
    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> RowAction(T&& action)
        : value(std::forward<T>(action)) {}  // NOLINT: implicit on purpose
};

// Applies the actions in order against the tab that was active when the
// frame began; consumes the list.
void apply_row_actions(Playlists& playlists, std::size_t active, std::vector<RowAction>& actions);

// Commits an edited tag field of a track row: stored in the library first;
// only then taken into the track map and written into the file. A refused
// number or a failed library write is reported and changes nothing.
void apply_field_edit(Playlists& playlists, std::size_t active, std::uint64_t row,
                      ks_library::meta::TagField field, std::string_view text);

}  // namespace kestruneplayer::playback
