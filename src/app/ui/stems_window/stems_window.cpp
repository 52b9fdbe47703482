/*
 * Draws the Stems window once a frame and carries out what was clicked in it. show_stems_window
 * wraps the app's stem state in a StemsWindowView, and stems_window_body passes that view through
 * the tools card and the jobs card. Neither card changes the app: each writes the wishes of the
 * frame into one StemsWindowRequests. Only after ImGui::End are these turned into calls on the
 * app, so the job list is not altered while its rows are being drawn. The text and size helpers
 * work from their arguments, apart from the translated texts.
 */
#include "app/ui/stems_window/stems_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app/app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wrap_text.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::stems_window {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace st = kestruneplayer::stems;
using dialogs::tx;
using ks_core::text::fill;

namespace {

// ImGui builds the window's identity from the part after "###" alone, so a translated title in
// front of it does not make it another window.
constexpr const char* WINDOW_ID = "###stems-window";
constexpr gui::Vec2 FIRST_SIZE{660.0f, 600.0f};
// Serves twice: as the floor in first_window_rect and as the limit ImGui enforces while the user
// resizes.
constexpr gui::Vec2 LEAST_SIZE{420.0f, 300.0f};
constexpr float BAR_WIDTH = 4.0f;
constexpr float GAP = 10.0f;

gui::Colour tone_colour(JobTone tone, const theme::Palette& pal) {
    switch (tone) {
        case JobTone::Waiting: return pal.text_dim;
        case JobTone::Running: return pal.accent;
        case JobTone::Done: return pal.ok;
        case JobTone::Failed: return pal.danger;
    }
    // Reached only by a value outside the enum.
    return pal.text_dim;
}

// A line to copy: read-only, selectable, in the monospace face.
void copyable_line(const std::string& id, const std::string& line) {
    gui::FontScope font({gui::MONOSPACE, 12.5f});
    // ImGui::InputText takes a writable, zero-terminated buffer, hence the copy; the size passed
    // below counts the terminator too.
    std::string shown = line;
    // Keeps the field at least 40 points wide even when the card has less room left.
    ImGui::SetNextItemWidth(std::max(dialogs::card_room(), 40.0f));
    ImGui::InputText(id.c_str(), shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
    dialogs::describe_last(gui::WidgetKind::TextEdit, line);
}

// Each step gets an explanation and a field of its own. The running number goes into the field's
// id ("##set-up-0", "##set-up-1"), because fields sharing an id would share ImGui's focus and
// selection state.
void set_up_text(const fs::path& tool) {
    dialogs::hint(tx("Separation runs Demucs in a Python environment of its own, in the demucs folder next to the "
                     "app. KestrunePlayer downloads nothing for it: set it up in a terminal, then press Check again."));
    int n = 0;
    for (const SetUpStep& step : set_up_steps(tool)) {
        dialogs::space(4.0f);
        dialogs::hint(step.text);
        copyable_line("##set-up-" + std::to_string(n++), step.line);
    }
}

void tools_group(const StemsWindowView& view, StemsWindowRequests& req) {
    const theme::Palette pal = theme::active_palette();
    const st::StemToolState& tools = view.side.tool;
    // Three cases follow from the tool state: ready offers Uninstall and the steps folded away,
    // failed offers Uninstall with the steps open, and the others show just the open steps.
    const bool ready = std::holds_alternative<st::ToolReady>(tools);
    // "Demucs" is a name; it is not looked up.
    dialogs::group_card("Demucs", [&] {
        std::string status = st::tool_status_text(tools);
        gui::Colour colour = pal.text;
        if (ready)
            colour = pal.ok;
        else if (std::holds_alternative<st::ToolInstalling>(tools))
            colour = pal.accent;
        else if (std::holds_alternative<st::ToolFailed>(tools))
            colour = pal.danger;
        if (status.empty()) status = tx("Not installed");
        ImGui::AlignTextToFramePadding();
        dialogs::coloured_text(status, colour);
        ImGui::SameLine();
        if (dialogs::button(tx("Check again"), !view.side.refreshing)) req.check_again = true;
        // What is in the tool folder goes, after a question; not while a
        // job runs in it.
        if (ready || std::holds_alternative<st::ToolFailed>(tools)) {
            ImGui::SameLine();
            if (dialogs::button(tx("Uninstall…"), !view.side.running_id && !view.side.refreshing))
                ImGui::OpenPopup("##uninstall");
            // Has to be called on each frame and at the same id level as OpenPopup above; it
            // returns true only while the popup is open, and EndPopup belongs to that case alone.
            if (ImGui::BeginPopup("##uninstall")) {
                dialogs::coloured_text(tx("Remove Demucs and its models?"), pal.text);
                dialogs::space(6.0f);
                if (dialogs::button(tx("Remove"))) {
                    req.uninstall = true;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SameLine();
                if (dialogs::button(tx("Cancel"))) ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        if (!ready) {
            dialogs::space(6.0f);
            set_up_text(view.tool);
            // Leaves the lambda only, so group_card still gets to finish the card.
            return;
        }
        const std::string how = tx("How to set them up");
        // The "###set-up" id keeps the fold's open state apart from the translated label. With
        // NoTreePushOnOpen no TreePop is needed, whether it is open or not.
        const bool open = ImGui::TreeNodeEx((how + "###set-up").c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen);
        dialogs::describe_last(gui::WidgetKind::Button, how);
        if (open) set_up_text(view.tool);
    });
}

// The text column is laid out first, then the buttons at the right end, and last the coloured bar,
// whose height depends on both. All positions are taken from `top`, the row's upper left corner on
// the screen.
void job_row(const st::StemJob& job, const StemsWindowView& view, StemsWindowRequests& req) {
    const theme::Palette pal = theme::active_palette();
    const JobTone tone = job_tone(job);
    // The same button labels return in row after row; the job's id on the stack keeps their ImGui
    // ids apart.
    ImGui::PushID(static_cast<int>(job.id));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float room = dialogs::card_room();
    ImGui::SetCursorScreenPos({top.x + BAR_WIDTH + GAP, top.y});
    // Grouping title, state and progress bar makes them one item, so GetItemRectMax after EndGroup
    // gives the bottom of the whole column.
    ImGui::BeginGroup();
    {
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        kestruneplayer::ui::text_unformatted(job.title);
        dialogs::describe_last(gui::WidgetKind::Label, job.title);
    }
    const std::string state = job_state_text(job);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(tone_colour(tone, pal)));
    // The wrap position is counted from the window's content, not the screen, so the window's x is
    // subtracted and the scroll added. 150 points stay free for the buttons: with top.x 120, room
    // 600, window x 100 and no scroll, the text wraps at 470.
    ImGui::PushTextWrapPos(top.x + room - 150.0f - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    kestruneplayer::ui::text_unformatted(state);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    dialogs::describe_last(gui::WidgetKind::Label, state);
    if (const auto* running = std::get_if<st::job_state::Running>(&job.state); running && running->has_progress) {
        // Clamped so that bar and percentage stay within 0 to 100: 0.426 reads "43%", 1.2 reads
        // "100%".
        const float fraction = std::clamp(running->progress, 0.0f, 1.0f);
        const std::string percent = std::to_string(static_cast<int>(std::lround(fraction * 100.0f))) + "%";
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, gui::to_imgui_colour(pal.accent));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, gui::to_imgui_colour(pal.panel_hi));
        ImGui::ProgressBar(fraction, {std::max(room - BAR_WIDTH - GAP - 150.0f, 60.0f), 14.0f}, percent.c_str());
        ImGui::PopStyleColor(2);
        dialogs::describe_last(gui::WidgetKind::Label, percent);
    }
    ImGui::EndGroup();
    const float text_bottom = ImGui::GetItemRectMax().y;

    // The row's buttons at its right end, on its first line.
    std::vector<std::string> labels;
    const bool running = std::holds_alternative<st::job_state::Running>(job.state);
    // A job waiting for its turn, or for tools still missing, can be
    // stopped as a running one can, and taken out of the list.
    const bool waiting = std::holds_alternative<st::job_state::Queued>(job.state);
    const auto* done = std::get_if<st::job_state::Done>(&job.state);
    if (running || waiting) labels.push_back(tx("Stop"));
    if (waiting) labels.push_back(tx("Remove"));
    if (done && job.kind == st::StemJobKind::Separate) labels.push_back(tx("Play stems"));
    if (done) labels.push_back(tx("Show in the file manager"));
    float width = 0.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Adds one item spacing for each label, which is one more than there are gaps; the start
    // position below gives it back. Buttons of 60 and 80 points with a spacing of 8 sum to 156,
    // start 148 before the right end and finish exactly on it.
    for (const std::string& label : labels)
        width += ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x;
    float bottom = text_bottom;
    if (!labels.empty()) {
        ImGui::SetCursorScreenPos({top.x + room - width + style.ItemSpacing.x, top.y});
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const std::string& label = labels[i];
            // A running job has Stop alone, while a waiting one has Stop at 0 and Remove at 1. For
            // a finished separation index 0 is Play stems; what remains is the folder button.
            if (running || (waiting && i == 0)) {
                if (dialogs::button(label)) req.stop = job.id;
            } else if (waiting) {
                if (dialogs::button(label)) req.remove = job.id;
            } else if (job.kind == st::StemJobKind::Separate && i == 0) {
                // Playing needs the main player in use and a job that is tied to a track.
                if (dialogs::button(label, view.player && job.track_id.has_value())) req.play = job.id;
            } else if (dialogs::button(label)) {
                req.show = job.id;
            }
        }
        // The row ends at the lower of text and buttons, so neither reaches into the next row.
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    draw->AddRectFilled(top, {top.x + BAR_WIDTH, bottom}, gui::to_imgui_colour(tone_colour(tone, pal)), 2.0f);
    // The cursor was moved about by hand, so it goes back to the top and one Dummy of the full row
    // size claims the space. Without it the next row could start at the wrong height.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy({room, bottom - top.y});
    ImGui::PopID();
}

void jobs_group(const StemsWindowView& view, StemsWindowRequests& req) {
    dialogs::group_card(tx("Jobs"), [&] {
        // The view is read-only here, so the toggle works on a copy; the setting itself changes in
        // show_stems_window.
        bool midi = view.convert_to_midi;
        if (dialogs::toggle(midi, tx("Also convert the stems to MIDI"))) req.convert_to_midi = midi;
        dialogs::space(6.0f);
        if (view.side.jobs.empty()) {
            dialogs::coloured_text(tx("Nothing to separate yet"), theme::active_palette().text);
            dialogs::hint(tx("Select tracks in the playlist first, or right-click a track → Separate stems."));
            return;
        }
        for (std::size_t i = 0; i < view.side.jobs.size(); ++i) {
            // Separators stand between rows only, with none above the first.
            if (i > 0) {
                dialogs::space(4.0f);
                dialogs::card_separator();
                dialogs::space(4.0f);
            }
            job_row(view.side.jobs[i], view, req);
        }
    });
}

}  // namespace

// Inside single quotes a POSIX shell treats no character but the quote itself as special, so that
// is the only one replaced: it's becomes 'it'\''s', and an empty text becomes ''.
std::string shell_word(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Only the first line contains the folder, quoted as a shell word; the later commands use relative
// paths and depend on that cd. The last line is the content of a file, not a command.
std::vector<SetUpStep> set_up_steps(const fs::path& tool) {
    return {
        {tx("In that folder:"), "cd " + shell_word(ks_core::path_text(tool))},
        {tx("1. A private Python (on Debian, the package python3-venv gives Python its venv):"),
         "python3 -m venv python"},
        {tx("2. Demucs into it, with Basic Pitch and Whisper for MIDI and lyrics, from requirements.txt: your own "
            "list of the versions to install, each with its hash (pip hash prints a downloaded file's):"),
         "python/bin/pip install --require-hashes -r requirements.txt"},
        {tx("3. The record of what it holds, from the runner's check:"),
         "python/bin/python3 runner.py --check | head -n 1 > installed.json"},
        {tx("4. pins.json beside it, each separation model's HTTPS address with its SHA-256: a model file is code, "
            "so only a pinned one is loaded."),
         R"({"https://…/model.th": "<sha256>"})"},
    };
}

JobTone job_tone(const st::StemJob& job) {
    if (std::holds_alternative<st::job_state::Running>(job.state)) return JobTone::Running;
    if (std::holds_alternative<st::job_state::Done>(job.state)) return JobTone::Done;
    if (std::holds_alternative<st::job_state::Failed>(job.state)) return JobTone::Failed;
    // Queued jobs end here, and cancelled ones too, as they have no tone of their own.
    return JobTone::Waiting;
}

std::string elapsed_text(float seconds) {
    // NaN, infinite, zero and negative times count as 0 and read "0:00". Rounding comes before the
    // split, so 59.6 gives "1:00" and not "0:60"; 3723.4 gives 3723, which is "1:02:03".
    const long total = std::isfinite(seconds) && seconds > 0.0f ? std::lround(seconds) : 0;
    const long h = total / 3600;
    const long m = (total / 60) % 60;
    const long s = total % 60;
    const auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
    return std::to_string(m) + ":" + two(s);
}

// The branches are chosen at compile time for each state type, because a member such as `detail`
// or `output` exists only in some of them.
std::string job_state_text(const st::StemJob& job) {
    return std::visit(
        [&](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, st::job_state::Queued>) {
                return tx("Waiting…");
            } else if constexpr (std::is_same_v<T, st::job_state::Running>) {
                std::string text = s.text;
                if (!s.detail.empty()) text += " · " + s.detail;
                return text;
            } else if constexpr (std::is_same_v<T, st::job_state::Done>) {
                // The result is worded by the kind of job: a separation that made 4 stems in 65
                // seconds reads "4 stems in 1:05" in English, while the other kinds name the
                // title.
                switch (job.kind) {
                    case st::StemJobKind::Separate:
                        return i18n::translate_plural(s.output.stems.size(), "{n} stem in {time}", "{n} stems in {time}",
                                                      {{"time", elapsed_text(job.seconds)}});
                    case st::StemJobKind::ToMidi: return fill(tx("MIDI ready: {title}"), {{"title", job.title}});
                    case st::StemJobKind::ToLyrics: return fill(tx("Lyrics ready: {title}"), {{"title", job.title}});
                }
                return {};
            } else if constexpr (std::is_same_v<T, st::job_state::Failed>) {
                return s.text;
            } else {
                return tx("Cancelled");
            }
        },
        job.state);
}

StemsWindowRequests stems_window_body(const StemsWindowView& view) {
    // Starts empty on each call, so a click is reported for one frame only.
    StemsWindowRequests req;
    tools_group(view, req);
    dialogs::space(GAP);
    jobs_group(view, req);
    return req;
}

// An area of 1000 × 500 gives a window of 660 × 420, set 170 from the left and 40 from the top. In
// an area of 300 × 200 the least size wins; the offsets are then held at 0, so the window starts
// at the area's corner and reaches past its far edges.
gui::Rect first_window_rect(gui::Pos2 area_min, gui::Vec2 area_size) {
    const gui::Vec2 size{std::min(FIRST_SIZE.x, std::max(LEAST_SIZE.x, area_size.x - 40.0f)),
                         std::min(FIRST_SIZE.y, std::max(LEAST_SIZE.y, area_size.y - 80.0f))};
    const gui::Pos2 min{area_min.x + std::max(0.0f, (area_size.x - size.x) / 2.0f),
                        area_min.y + std::max(0.0f, (area_size.y - size.y) / 2.0f)};
    return {min, {min.x + size.x, min.y + size.y}};
}

void show_stems_window(App& app, gui::Context& ctx) {
    (void)ctx;
    st::StemsSide& side = *app.stems;
    if (!side.window_open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const gui::Rect first = first_window_rect({vp->WorkPos.x, vp->WorkPos.y}, {vp->WorkSize.x, vp->WorkSize.y});
    // Size and position are set only when the window appears, so it opens centred each time but
    // can be moved and resized while it stays open.
    ImGui::SetNextWindowSize({first.width(), first.height()}, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos({first.min.x, first.min.y}, ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints({LEAST_SIZE.x, LEAST_SIZE.y}, {FLT_MAX, FLT_MAX});
    const std::string title = tx("Stems") + WINDOW_ID;
    bool open = true;
    StemsWindowRequests req;
    // Begin returns false when nothing of the window is visible; the requests then stay empty. End
    // is due in either case.
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        gui::FontScope font({gui::PROPORTIONAL, 13.0f});
        req = stems_window_body(
            {side, st::tool_folder(app.dirs.root()), !app.settings.dj.on, app.settings.stems.midi});
    }
    ImGui::End();
    // `open` turns false when the title bar's close button is used. The requests of that frame are
    // still carried out below.
    if (!open) side.window_open = false;
    // What the controls asked for, now that the window is drawn.
    if (req.check_again) app::refresh_stem_tools(app);
    if (req.uninstall) app::uninstall_stem_tools(app);
    if (req.stop) st::cancel_job(side, *req.stop);
    if (req.remove) st::remove_job(side, *req.remove);
    if (req.play) app::play_job_stems(app, *req.play);
    if (req.show) app::show_job_folder(app, *req.show);
    // Compared with the setting once more, so that settings_changed is raised only for a real
    // change.
    if (req.convert_to_midi && *req.convert_to_midi != app.settings.stems.midi) {
        app.settings.stems.midi = *req.convert_to_midi;
        app.settings_changed = true;
    }
}

}  // namespace kestruneplayer::ui::stems_window
