// The `ui` section: the window's look and layout. The playlist's column list
// is read leniently (names this version does not know are dropped); the
// column widths are keyed by column name, strictly.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

namespace {

// `columns`: an array of column names. A string that names no column (a
// newer or misspelt one) is dropped without an error; order and repeats stay.
struct ColumnsCodec {
    static constexpr bool plain = false;
    static ReadResult read(const toml::Value& v, Route r, std::vector<PlaylistColumn>& out) {
        const toml::Array* a = v.array();
        if (!a)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), "a sequence"), v, r));
        std::vector<PlaylistColumn> list;
        list.reserve(a->size());
        for (const auto& e : *a) {
            std::string name;
            auto res = detail::read_string(e, r, name, "a string");
            if (!res) return res;
            if (auto column = from_key<PlaylistColumn>(name)) list.push_back(*column);
        }
        out = std::move(list);
        return {};
    }
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key,
                             const std::vector<PlaylistColumn>& columns) {
        std::vector<std::string> names;
        names.reserve(columns.size());
        for (PlaylistColumn c : columns) names.push_back(toml_text::string(key_of(c)));
        doc.key_line(table, key, toml_text::array(names, doc.multi_line_arrays));
        return {};
    }
};

// `column_widths`: a table from column name to width. An unknown name fails
// the read; the entries are kept, and written, in column order.
struct ColumnWidthsCodec {
    using Widths = std::map<PlaylistColumn, float>;
    static constexpr bool plain = false;
    static ReadResult read(const toml::Value& v, Route r, Widths& out) {
        const toml::Table* t = v.table();
        if (!t)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), "a map"), v, r));
        Widths widths;
        for (const auto& [key, val] : *t) {
            auto column = variant_visit_str<PlaylistColumn>(key);
            if (!column)
                return std::unexpected(detail::with_key(std::move(column.error()), key, val, r));
            float width = 0;
            auto res = Codec<float>::read(val, r, width);
            if (!res) return std::unexpected(detail::with_key(std::move(res.error()), key, val, r));
            widths[*column] = width;
        }
        out = std::move(widths);
        return {};
    }
    // The table is written even when empty, so the header stands alone.
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key,
                             const Widths& widths) {
        const TableId t = doc.open_table(table, key);
        for (const auto& [column, width] : widths)
            doc.key_line(t, key_of(column), toml_text::f32(width));
        return {};
    }
};

}  // namespace

template <>
const RecordDesc<UiSettings>& record_desc<UiSettings>() {
    using U = UiSettings;
    static const RecordDesc<U> d{"UiSettings",
                                 {
                                     field("key_notation", &U::key_notation),
                                     field("snap", &U::snap),
                                     field("zoom_secs", &U::zoom_secs),
                                     field("theme", &U::theme),
                                     field("jump_beats", &U::jump_beats),
                                     field<ColumnsCodec>("columns", &U::columns),
                                     field("language", &U::language),
                                     field<ColumnWidthsCodec>("column_widths", &U::column_widths),
                                     field("blocks", &U::blocks),
                                     field("chat_panel", &U::chat_panel),
                                     field("chat_width", &U::chat_width),
                                     field("chat_people", &U::chat_people),
                                     field("lyrics_panel", &U::lyrics_panel),
                                     field("lyrics_width", &U::lyrics_width),
                                     field("rack_dock", &U::rack_dock),
                                     field("devices_dock", &U::devices_dock),
                                     field("rack_width", &U::rack_width),
                                     field("devices_width", &U::devices_width),
                                     field("main_view", &U::main_view),
                                     field("lyrics_look", &U::lyrics_look),
                                     field("lyrics_look_open", &U::lyrics_look_open),
                                     field("minimize_to_tray", &U::minimize_to_tray),
                                     field("mono", &U::mono),
                                 }};
    return d;
}

}  // namespace ks_core::settings
