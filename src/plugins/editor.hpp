#pragma once
// Plugin editor windows on X11: a top-level window of the program's own
// (class "KsPluginEditor") that a plugin's editor is embedded in, sized for
// the editor, with the idle timer of VST2 editors and the run loop that
// VST3 views on Linux ask their frame for. All of it lives on the thread
// that opens editors (the UI thread), which calls service_editors() once a
// frame; nothing here ever waits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/library.hpp"

namespace ks_plugins::win {

inline constexpr int MIN_WIDTH = 80;
inline constexpr int MIN_HEIGHT = 40;
inline constexpr int DEFAULT_WIDTH = 640;
inline constexpr int DEFAULT_HEIGHT = 400;

class EditorWindow {
  public:
    // A new top-level window (not yet shown) whose client area is
    // max(width, 80) x max(height, 40), transient for `owner` when it is not
    // 0. "could not create the editor window" without an X display.
    static std::expected<std::shared_ptr<EditorWindow>, PluginError> create(
        const std::string& title, unsigned long owner, int width, int height, bool resizable,
        std::function<void()> on_close, std::filesystem::path plugin_folder);

    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The X11 window id the plugin embeds its editor in.
    unsigned long handle() const noexcept { return window_; }
    // Sets the client area to the size (at least 80 x 40), then tells the
    // size-changed callback the requested size.
    void resize_client(int width, int height);
    // Sets the client area to a size the program that shows the editor
    // asked for (at least 80 x 40): neither busy nor told to the size-changed
    // callback, so the editor follows it as it follows a size the user
    // dragged.
    void set_client_size(int width, int height);
    void set_resizable(bool on);
    // Maps the window and raises it (a closed window shows again).
    void show();
    std::pair<int, int> client_size() const;
    // True when the window holds a child window (an embedded editor).
    bool has_child() const;
    bool resizable() const noexcept { return resizable_; }

    // The user closed the window: it is hidden and this stays true until cleared.
    bool closed() const noexcept { return closed_; }
    void clear_closed() noexcept { closed_ = false; }

    // Runs `tick` every `interval_ms` from service_editors().
    void set_on_timer(std::function<void()> tick, int interval_ms);
    // Sizes the user dragged.
    void set_on_user_resize(std::function<void(int, int)> resized);
    void set_on_size_changed(std::function<void(int, int)> changed);

    // Handles one X event addressed to this window (service_editors).
    void handle_event(const void* xevent);
    void run_timer(uint64_t now_ms);
    // When the timer is next due (steady milliseconds), or none.
    std::optional<uint64_t> timer_due() const;

  private:
    EditorWindow() = default;
    unsigned long window_ = 0;
    bool resizable_ = false;
    bool closed_ = false;
    bool busy_ = false;
    int width_ = 0;
    int height_ = 0;
    std::filesystem::path folder_;
    std::function<void()> on_close_;
    std::function<void()> on_timer_;
    bool in_timer_ = false;
    int timer_ms_ = 0;
    uint64_t next_timer_ms_ = 0;
    std::function<void(int, int)> on_user_resize_;
    bool in_user_resize_ = false;
    std::function<void(int, int)> on_size_changed_;
    bool in_size_changed_ = false;
};

// The X display the editor windows live on (opened on first use), or null.
void* display();

// The desktop's scale for editors: its "Xft.dpi" resource / 96, or 1 when
// the resource is missing or not a positive number.
float content_scale();
// The same read from a resource database's text (for tests).
float content_scale_of(const char* resources);

// Once a frame on the UI thread (and between frames while editors are
// open): hands every waiting X event to its window and runs the timers and
// descriptor handlers that are due. True when the user closed an editor's
// window meanwhile (what the program shows of it changes).
bool service_editors();
// An editor window or a run-loop watch exists: the thread has editors to serve.
bool editors_open();

// What the editors wait for between two services: the descriptors to watch
// for reading (the editors' X connection and the run loop's descriptors)
// and the milliseconds until the next timer is due, at most `limit_ms`.
struct EditorWake {
    std::vector<int> fds;
    int timeout_ms = 0;
};
EditorWake editor_wake(int limit_ms);

// Timers and descriptor watches that VST3 views register through the run
// loop; `owner` groups them so that a closed view drops its own.
using RunLoopCallback = std::function<void()>;
uint64_t add_timer(uint64_t interval_ms, RunLoopCallback tick);
uint64_t add_fd_watch(int fd, RunLoopCallback ready);
void remove_watch(uint64_t id);

}  // namespace ks_plugins::win
