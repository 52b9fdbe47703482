/*
 * Draws the now-playing panel afresh on each call, taking one of three paths: a radio station, a
 * hint when no track record is found, or the current track. On the track path the layout runs from
 * right to left first: the readouts and track tools are placed, and the point where they end
 * limits the title, marks and details. The texts come from a record kept in the player view's
 * state, which is rebuilt when the track or the track map's revision changes. That record is
 * shared with a live area that repaints REMAIN and TIME between full frames, so it is replaced by
 * a new object and not overwritten. The marks row only reports picks, and show_now_playing applies
 * them.
 */
#include "app/ui/player/now_playing.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/playback/normalization.hpp"
#include "app/radio/radio_side.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/pick_rows.hpp"
#include "app/ui/popup_placing.hpp"
#include "app/ui/player/now_playing_readouts.hpp"
#include "app/ui/player/track_tools.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/text_memo.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/text.hpp"
#include "core/text_direction.hpp"
#include "library/db/track.hpp"
#include "platform/gui/popup.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

constexpr float BOX = 52.0f;
// Measured from the panel's left edge, so the text starts 64 - 52 = 12 points right of the picture
// box.
constexpr float TEXT_LEFT = 64.0f;
constexpr float STAR_SIZE = 13.0f;
constexpr gui::FontId TITLE_FONT{gui::SEMIBOLD, 21.0f};
constexpr gui::FontId DETAILS_FONT{gui::PROPORTIONAL, 14.0f};
// The wave mark's share of the box's height.
constexpr float MARK_HEIGHT = 0.56f;
// Picture 0's shape (91 × 121 pixels) for the mark drawn in lines.
constexpr float MARK_ASPECT = 91.0f / 121.0f;

// An empty tag counts as a missing one, so details_line never puts a separator beside an empty
// part.
bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The wave mark in lines, standing in for picture 0 until the program's
// pictures are loaded: a few sharp peaks on a level line.
void paint_line_mark(const gui::Painter& painter, gui::Rect r, gui::Colour tint) {
    // Each x is a share of the rect's width and each y a share of half its height, measured from
    // the middle. Screen y grows downwards, so -1.0 at x 0.48 is the peak that touches the top
    // edge.
    constexpr std::array<std::array<float, 2>, 11> SHAPE{{{0.0f, 0.0f},
                                                          {0.18f, 0.0f},
                                                          {0.28f, -0.45f},
                                                          {0.38f, 0.55f},
                                                          {0.48f, -1.0f},
                                                          {0.57f, 0.85f},
                                                          {0.66f, -0.6f},
                                                          {0.74f, 0.3f},
                                                          {0.82f, 0.0f},
                                                          {1.0f, 0.0f},
                                                          {1.0f, 0.0f}}};
    std::vector<gui::Pos2> points;
    for (const auto& [x, y] : SHAPE)
        points.push_back({r.min.x + x * r.width(), r.center().y + y * r.height() / 2.0f});
    painter.polyline(points, {2.0f, tint});
}

constexpr float STOP_WIDTH = 90.0f;

// A station listened to: the wave mark in the accent, its two lines and
// Stop; nothing else.
void show_station(App& app, gui::Ui& ui, gui::Rect rect, const std::optional<WaveMark>& wave_mark) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter painter = ui.painter();
    const float x0 = rect.min.x;
    const float y0 = rect.min.y;
    // Both app.radio and its listener are dereferenced here without a test, so the caller must
    // have checked them, as show_now_playing does.
    radio::RadioSide& side = *app.radio;
    const RadioLines lines =
        radio_lines(side.listener->status(), side.listener->station(), side.listening_to);

    // The station's picture, as its lookup found it, else the wave mark.
    std::optional<gui::TextureId> picture;
    if (side.tuned_picture) {
        const TextureMaker& maker = views(app).player_view.pictures.textures;
        // Without a make function no texture can be asked for; the picture then stays empty and
        // paint_picture_box falls back to the wave mark.
        if (maker.make)
            picture = side.tuned_picture->texture(
                [make = maker.make](std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) {
                    // Four bytes per pixel. The width is widened to size_t first, so the product
                    // is not computed in 32 bits. The callback holds its own copy of make and does
                    // not rely on the maker reference.
                    return make(w, h, std::span<const std::uint8_t>(rgba, std::size_t{w} * h * 4));
                },
                maker.free);
    }
    paint_picture_box(painter, {{x0, y0}, {x0 + BOX, y0 + BOX}}, picture, wave_mark, pal.accent);
    const gui::Rect stop{{rect.max.x - STOP_WIDTH, y0 + 12.0f}, {rect.max.x, y0 + 40.0f}};
    const std::string back(ks_core::text::translate("Back to your own tracks"));
    // The station's lines were made above and own their strings, so on the frame of the click the
    // text below is still painted as it was before stop_listening ran.
    if (chip_button(ui, stop, ks_core::text::translate("Stop"), false, true, back, -1).clicked) {
        auto ports = app::radio_ports(app);
        radio::stop_listening(side, ports);
    }
    // The text ends 12 points short of the Stop button. In a panel from 0 to 600 the button starts
    // at 510, which leaves 510 - 12 - 64 = 434 points.
    const float width = stop.min.x - 12.0f - (x0 + TEXT_LEFT);
    paint_elided_text(painter, {x0 + TEXT_LEFT, y0 + 2.0f}, lines.title, TITLE_FONT, pal.text,
                      width);
    paint_elided_text(painter, {x0 + TEXT_LEFT, y0 + 31.0f}, lines.second, DETAILS_FONT,
                      pal.text_dim, width);
}

}  // namespace

// A text cut to a width as paint_elided_text cuts it, cut again only when
// the text, the width or the fonts change.
class NowPlayingCut {
  public:
    // Two checks decide whether the kept cut still holds: the text is compared by content with
    // source_, and the key covers what else affects the cut. The colour is in neither, since it
    // does not change where the text is cut.
    void paint(const gui::Painter& painter, gui::Pos2 pos, std::string_view text,
               gui::FontId font, gui::Colour colour, float max_width) {
        // An empty text draws nothing and leaves the kept source and cut as they were.
        if (text.empty()) return;
        const gui::Context& ctx = gui::Context::current();
        const gui::FontChoice f = ctx.font(font);
        // The glyph count is part of the key because a font can gain glyphs while its address and
        // size stay the same, which can change measured widths.
        const Key key{f.font, ctx.fonts_generation(), f.size, max_width,
                      f.font != nullptr ? f.font->Glyphs.Size : 0, 0};
        // The key says nothing about the text, so the memo has to be dropped here; otherwise a new
        // text of the same font and width would be shown with the previous text's cut.
        if (text != source_) {
            source_.assign(text);
            memo_ = {};
        }
        const std::string& cut =
            memo_.get(key, [&] { return elide_text(ctx, text, font, max_width); });
        painter.text(pos, gui::Align2::left_top(), cut, font, colour);
    }

  private:
    std::string source_;  // the text the kept cut was made of
    struct Key {
        const void* font;
        std::uint64_t fonts;
        float size;
        float width;
        std::int32_t glyphs;
        // Set to 0 in paint, so it never makes two keys differ. On a 64-bit build it fills the
        // struct to 32 bytes and leaves no padding at its end.
        std::int32_t unused;
    };
    TextMemo<Key> memo_;
};

// The current track's record as the map held it at its last change, with
// the texts made of it: copied again, and the texts made again, only when
// the track map changes or another track plays.
struct NowPlayingRecord {
    std::int64_t id = 0;
    // The revision belongs to the whole map, so a change to a different track also leads to a new
    // record.
    std::uint64_t revision = 0;
    ks_library::Track track;
    std::string title;
    NowPlayingCut title_cut;
    // What the details line depends on besides the track. The track itself needs no place here,
    // because a changed track brings a new record with an empty memo.
    struct DetailsKey {
        const void* language;
        float target;
        // Holds 0 or 1. Four bytes wide where a bool would do, which leaves no padding in the
        // struct on a 64-bit build.
        std::uint32_t normalize;
    };
    TextMemo<DetailsKey> details;
    NowPlayingCut details_cut;
};

namespace {

// The record of the current track, none without one (or without its entry).
const ks_library::Track* current_record(App& app) {
    // Returns early without clearing the kept record, so null from here does not mean that the
    // slot in the view state is empty. Callers must go by the returned pointer before they use the
    // slot.
    if (!app.player.current_track) return nullptr;
    const std::int64_t id = *app.player.current_track;
    const ks_library::Track* live = app.track_map.get(id);
    if (live == nullptr) return nullptr;
    auto& kept = views(app).player_view.now_playing;
    const std::uint64_t revision = app.track_map.revision();
    // Either difference is enough: the same track after an edit has a new revision, and another
    // track in an unchanged map has a new id.
    if (!kept || kept->id != id || kept->revision != revision) {
        // A new object is made instead of refilling the old one, because a live area may still
        // hold the old record through its own shared_ptr. It also starts with empty text memos, so
        // no cut of the former texts survives.
        kept = std::make_shared<NowPlayingRecord>();
        kept->id = id;
        kept->revision = revision;
        kept->track = *live;
        kept->title = kept->track.display_title();
    }
    // Points into the kept record and stays valid only while something shares ownership of it;
    // show_now_playing takes its own shared_ptr for that.
    return &kept->track;
}

}  // namespace

// The state picks the case: tuning in gives one line, listening gives one or two, and the rest ask
// status_line for a sentence. The station name is used in that last case only.
RadioLines radio_lines(const ks_stream::listener::ListenerState& state, std::string_view station,
                       std::string_view code) {
    using ks_core::text::tr;
    namespace ls = ks_stream::listener::state;
    if (std::holds_alternative<ls::TuningIn>(state)) return {tr("Tuning in to {code}…", {{"code", code}}), {}};
    std::string radio = tr("Radio · {code}", {{"code", code}});
    if (const auto* listening = std::get_if<ls::Listening>(&state)) {
        // A stream without a title gives the single line even when it names an artist, as the
        // artist is looked at only after this test.
        if (listening->title.empty()) return {tr("Listening to {code}", {{"code", code}}), {}};
        // The artist is isolated so that a name written right to left does not reorder the words
        // after it. With artist "Ana" and code "K7" the second line reads "Ana · Radio · K7".
        if (!listening->artist.empty())
            radio = ks_core::text::isolate_value(listening->artist) + " \u00b7 " + radio;
        return {listening->title, std::move(radio)};
    }
    // No longer listening: why, as the radio's status says it.
    kestruneplayer::radio::StatusInputs in;
    in.listening = state;
    in.station_name = std::string(station);
    in.code = std::string(code);
    // When status_line has no sentence the title is empty, while the second line still names the
    // station.
    return {kestruneplayer::radio::status_line(in).value_or(std::string()), std::move(radio)};
}

std::string format_part(const ks_library::Track& track) {
    std::string out = track.format_label();
    if (track.meta.sample_rate) {
        if (!out.empty()) out += ' ';
        // Dividing by 1000.0 keeps the fraction: 44100 gives "44.1 kHz", where a whole-number
        // division would give 44.
        out += fmt::format("{:.1f} kHz", *track.meta.sample_rate / 1000.0);
    }
    return out;
}

// Collects the parts that exist and joins them afterwards, so a missing one leaves no stray
// separator. Artist "Ana", no album and FLAC at 44100 Hz give "Ana  ·  FLAC 44.1 kHz".
std::string details_line(const ks_library::Track& track,
                         const ks_core::settings::PlaybackSettings& playback) {
    std::vector<std::string> parts;
    // The artist and album as isolates: written right to left, each reads
    // in its own direction and the line keeps the interface's order.
    if (present(track.meta.artist)) parts.push_back(ks_core::text::isolate_value(*track.meta.artist));
    if (present(track.meta.album)) parts.push_back(ks_core::text::isolate_value(*track.meta.album));
    if (std::string format = format_part(track); !format.empty())
        parts.push_back(std::move(format));
    if (playback.normalize) {
        // The plus in the format writes the sign of positive gains too, so 2.5 reads "+2.5" and is
        // not taken for a level.
        const std::string gain =
            fmt::format("{:+.1f}", playback::normalization_gain(track, playback.target_lufs));
        // An analysis alone is not enough; it must also hold a loudness value, or the gain is
        // labelled as estimated.
        const bool measured = track.analysis && track.analysis->loudness;
        parts.push_back(ks_core::text::tr(
            measured ? "Norm {gain} dB" : "Norm {gain} dB (estimated)", {{"gain", gain}}));
    }
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line += "  \u00b7  ";
        line += part;
    }
    // Empty when the track has no parts to show, in which case NowPlayingCut::paint draws nothing.
    return line;
}

// Draws the marks and reports what was picked without changing the track; applying the picks is
// left to the caller.
MarksRow track_marks_row(gui::Ui& ui, gui::Rect area, const ks_library::Track& track) {
    MarksRow out;
    // The last argument intersects the area with the clip already in force, so the marks cannot
    // draw outside the panel. It is popped before the popup begins.
    ImGui::PushClipRect({area.min.x, area.min.y}, {area.max.x, area.max.y}, true);
    const gui::Rect stars_rect{area.min, {area.min.x + rating_stars_width(STAR_SIZE), area.max.y}};
    out.rating = rating_stars(ui, stars_rect, track.meta.rating, STAR_SIZE);
    const gui::Rect badge_rect{{stars_rect.max.x + 6.0f, area.min.y}, area.max};
    const gui::Response badge = intensity_badge(ui, badge_rect, track.meta.intensity);
    out.x = badge.rect.max.x + 12.0f;
    ImGui::PopClipRect();

    // OpenPopup, place_open_popup and BeginPopup have to be given this same name in the same ID
    // scope, or the click would open a popup that is never drawn.
    const char* popup = "##now-playing-intensity";
    if (badge.clicked) ImGui::OpenPopup(popup);
    place_open_popup(popup, gui::Rect{{badge.rect.min.x, badge.rect.min.y}, {badge.rect.max.x, badge.rect.max.y + 2.0f}}, false);
    // Dear ImGui wants EndPopup only after a BeginPopup that returned true. While the popup is
    // closed the intensity pick stays empty.
    if (ImGui::BeginPopup(popup)) {
        intensity_submenu(out.intensity, track, ui);
        ImGui::EndPopup();
    }
    return out;
}

void paint_picture_box(const gui::Painter& painter, gui::Rect box,
                       std::optional<gui::TextureId> cover,
                       const std::optional<WaveMark>& wave_mark, gui::Colour tint) {
    if (cover) {
        // The white tint leaves the cover's own colours unchanged, so the tint argument has no
        // effect on this path. The full 0 to 1 range shows the whole picture, stretched if it is
        // not square.
        painter.image(*cover, box, {{0.0f, 0.0f}, {1.0f, 1.0f}}, {255, 255, 255, 255}, 4.0f);
        return;
    }
    painter.rect_filled(box, 4.0f, theme::active_palette().panel_hi);
    const float h = MARK_HEIGHT * box.height();
    // The height test guards the division below; a mark without a texture or height falls through
    // to the one drawn in lines.
    if (wave_mark && wave_mark->texture && wave_mark->height > 0.0f) {
        // The width keeps the picture's proportions. In the 52-point box h is 29.12, and a mark of
        // 91 by 121 pixels becomes about 21.9 wide, the same size as the line mark.
        const float w = h * wave_mark->width / wave_mark->height;
        painter.image(wave_mark->texture, gui::Rect::from_center_size(box.center(), {w, h}),
                      {{0.0f, 0.0f}, {1.0f, 1.0f}}, tint);
        return;
    }
    paint_line_mark(painter, gui::Rect::from_center_size(box.center(), {h * MARK_ASPECT, h}), tint);
}

void show_now_playing(App& app, gui::Ui& ui, gui::Rect rect,
                      const std::optional<WaveMark>& wave_mark) {
    const theme::Palette pal = theme::active_palette();
    // Intersected by hand and pushed with false, because the live area below needs this same clip.
    // Each return path has to pop it again.
    const gui::Rect clip = rect.intersect(ui.clip_rect());
    ImGui::PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, false);
    const gui::Painter painter = ui.painter();
    const float x0 = rect.min.x;
    const float y0 = rect.min.y;
    const gui::Rect box{{x0, y0}, {x0 + BOX, y0 + BOX}};
    const float text_left = x0 + TEXT_LEFT;

    // A radio station listened to comes first.
    if (app.radio && app.radio->listener) {
        show_station(app, ui, rect, wave_mark);
        ImGui::PopClipRect();
        return;
    }

    // The current track's record, kept from frame to frame while the map
    // holds it unchanged (a change made during the frame shows from the next).
    const std::shared_ptr<NowPlayingRecord> kept =
        current_record(app) != nullptr ? views(app).player_view.now_playing : nullptr;
    // Points into the record that the local shared_ptr keeps alive, so it stays valid to the end
    // of the function even if a call below replaces the slot in the view state.
    const ks_library::Track* record = kept ? &kept->track : nullptr;
    std::optional<gui::TextureId> cover;
    // The track id is compared so that a cover still held for another track is not shown beside
    // this one's title.
    if (record && app.cover.state == app::CoverSide::State::Texture &&
        app.cover.track == record->id && app.cover.texture)
        cover = app.cover.texture;

    // Reached with no current track, and also when the track map has no entry for the current one.
    if (!record) {
        paint_picture_box(painter, box, std::nullopt, wave_mark, theme::muted_text(pal));
        using ks_core::text::translate;
        painter.text({text_left, y0 + 2.0f}, gui::Align2::left_top(), translate("Nothing playing"),
                     TITLE_FONT, pal.text_dim);
        painter.text({text_left, y0 + 32.0f}, gui::Align2::left_top(),
                     translate("Drop tracks here to play them now"), DETAILS_FONT, pal.text_dim);
        ImGui::PopClipRect();
        return;
    }

    // REMAIN and TIME move while the track plays: the frames only that
    // brings paint them again alone, from the player's state then.
    const float right = rect.max.x;
    // The callback can run after this function has returned, so it holds the record by shared_ptr.
    // The app is held by reference, which lets it read the player's state at the moment it paints;
    // the app has to outlive the live area.
    ui.ctx().live_area(moving_readouts_rect(y0, right).intersect(clip),
                       [&app, kept, y0, right](const gui::Painter& p) {
                           paint_moving_readouts(app, kept->track, p, y0, right);
                       });
    // The final true makes this call leave out REMAIN and TIME, which the live area paints; their
    // space is still counted in readouts.x.
    const ReadoutsResult readouts = now_playing_readouts(app, ui, y0, right, *record, true);
    const float xl = track_tools(app, ui, readouts.x, y0 + 15.0f, record->id, readouts.tapping);
    paint_picture_box(painter, box, cover, wave_mark, theme::muted_text(pal));
    kept->title_cut.paint(painter, {text_left, y0 + 2.0f}, kept->title, TITLE_FONT, pal.text,
                          xl - text_left);

    // In a narrow panel the tools can reach left of the text. With xl at 50 and the text at 64 the
    // difference is -14, and the clamp makes the row empty instead of inverted.
    const float marks_width = std::max(xl - text_left, 0.0f);
    const MarksRow marks = track_marks_row(
        ui, gui::Rect::from_min_size({text_left, y0 + 29.0f}, {marks_width, 22.0f}), *record);
    const std::array<std::int64_t, 1> ids{record->id};
    // Applied after the row is drawn. The record is a copy, so the details line below still
    // describes the track as it was when the frame began.
    if (marks.rating) marks::set_rating(app, ids, marks.rating->stars);
    if (marks.intensity) marks::set_intensity(app, ids, marks.intensity->level);

    const auto& playback = app.settings.playback;
    const std::string& details = kept->details.get(
        {memo_language(), playback.target_lufs, playback.normalize ? 1u : 0u},
        [&] { return details_line(*record, playback); });
    // Starts where the marks end, so the marks row has to be laid out first. The width left
    // shrinks as the marks grow.
    kept->details_cut.paint(painter, {marks.x, y0 + 32.0f}, details, DETAILS_FONT, pal.text_dim,
                            xl - marks.x);
    ImGui::PopClipRect();
}

}  // namespace kestruneplayer::ui
