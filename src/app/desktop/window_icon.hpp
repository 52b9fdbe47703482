#pragma once
// The program's window icon, drawn in code: a rounded square in deep blue
// with a light record ring and a warm play triangle, smoothed at the edges.

#include "platform/window/window.hpp"

namespace kestruneplayer::desktop {

// The icon as a square RGBA image of `size` pixels a side (at least 16).
ks_platform::window::Image window_icon(int size = 256);

}  // namespace kestruneplayer::desktop
