#pragma once
// The GL context the window's own thread makes textures in while the
// drawing thread holds the window's context: it shares the window's
// objects and is made current without a window of its own (an OpenGL 3
// context needs none; where the driver wants one anyway, a pbuffer of one
// pixel stands in). Made straight from GLX with the window's framebuffer
// configuration, it costs a few milliseconds where a second hidden GLFW
// window costs tens (GLFW walks every configuration the X server offers
// again, and makes and maps an X window).

#include <memory>

struct _XDisplay;

namespace ks_platform::window {

class SharedContext {
public:
    // A context sharing `share` (a GLXContext, current on no thread or on
    // this one) on `display`, already tried current once; null when the
    // driver makes none (the caller then makes one its own way). The X
    // errors of a refusal are kept from Xlib's handler, which would end
    // the program.
    static std::unique_ptr<SharedContext> make(_XDisplay* display, void* share);
    ~SharedContext();
    SharedContext(const SharedContext&) = delete;
    SharedContext& operator=(const SharedContext&) = delete;

    // Current on the calling thread; false if the driver refused.
    bool make_current() const;
    // No context current on the calling thread.
    void release() const;

private:
    SharedContext() = default;
    _XDisplay* display_ = nullptr;
    void* context_ = nullptr;        // GLXContext
    unsigned long drawable_ = 0;     // the pbuffer, if the driver needs one
};

}  // namespace ks_platform::window
