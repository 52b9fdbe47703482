#pragma once
// The clock of the media controls' timeline, kept in the application object.

#include "app/ports/frame.hpp"

namespace kestruneplayer::media {

// When the timeline goes to the controls: the previous frame's instant and
// position, and the last time it went.
struct TimelineClock {
    app::MonoTime timeline_at{};
    app::MonoTime last_frame_at{};
    double last_position = 0.0;
};

struct TimelineDue {
    bool send = false;
    bool jumped = false;  // the position moved more than a second from where playing took it
};

}  // namespace kestruneplayer::media
