/*
 * Makes a second GLX context that shares objects with an existing one, and tries it current before
 * handing it out. The factory finds the existing context's framebuffer configuration, creates the
 * new context from it, and tries it first with no drawable, then with a tiny pbuffer. The new
 * object takes each handle as soon as it exists, so an early return leaves the freeing to its
 * destructor. The display and the shared context are only borrowed.
 */
#include "platform/window/shared_context.hpp"

#include <GL/glx.h>

namespace ks_platform::window {

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Xlib's error handler, set aside while GLX may refuse: a refusal is an X
// error, which the default handler answers by ending the process.
class XErrorsKept {
public:
    explicit XErrorsKept(Display* display) : display_(display) {
        // Errors of requests sent earlier still reach the handler that was in place for them.
        XSync(display_, False);
        // Xlib has one handler for the whole process, so errors on other connections are ignored
        // too until the destructor runs.
        previous_ = XSetErrorHandler(ignore_x_error);
    }
    ~XErrorsKept() {
        // X errors arrive late: without this round trip, a refusal still on its way would reach
        // the restored handler.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XErrorsKept(const XErrorsKept&) = delete;
    XErrorsKept& operator=(const XErrorsKept&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

std::unique_ptr<SharedContext> SharedContext::make(_XDisplay* display, void* share) {
    if (display == nullptr || share == nullptr) return nullptr;
    auto* const create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create == nullptr) return nullptr;
    auto* const window_context = static_cast<GLXContext>(share);
    std::unique_ptr<SharedContext> made(new SharedContext);
    made->display_ = display;
    XErrorsKept kept(display);
    // The window's own configuration, found by its id alone (one pass over
    // the list, where a choice by attributes compares them all).
    int id = 0;
    int screen = 0;
    if (glXQueryContext(display, window_context, GLX_FBCONFIG_ID, &id) != Success ||
        glXQueryContext(display, window_context, GLX_SCREEN, &screen) != Success)
        return nullptr;
    const int wanted[] = {GLX_FBCONFIG_ID, id, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    if (configs == nullptr) return nullptr;
    // An empty but non-null list gives a null config, which skips the creation below and still
    // reaches an XFree.
    const GLXFBConfig config = count > 0 ? configs[0] : nullptr;
    // As the window's: OpenGL 3.3, the core profile, forward compatible.
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                              3,
                              GLX_CONTEXT_MINOR_VERSION_ARB,
                              3,
                              GLX_CONTEXT_PROFILE_MASK_ARB,
                              GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                              GLX_CONTEXT_FLAGS_ARB,
                              GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                              None};
    GLXContext context = config != nullptr ? create(display, config, window_context, True, attributes) : nullptr;
    if (context == nullptr) {
        XFree(configs);
        return nullptr;
    }
    // Stored before the trial, so that a failed trial leaves the context to the destructor.
    made->context_ = context;
    if (glXMakeContextCurrent(display, None, None, context) != True) {
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        made->drawable_ = glXCreatePbuffer(display, config, size);
        // Has the server deal with the pbuffer request before the pbuffer is tried.
        XSync(display, False);
        if (made->drawable_ == 0 ||
            glXMakeContextCurrent(display, made->drawable_, made->drawable_, context) != True) {
            XFree(configs);
            return nullptr;  // the destructor frees what was made
        }
    }
    XFree(configs);
    // A context can be current on one thread only, so the trial is undone. A context the caller
    // had current before is not put back.
    glXMakeContextCurrent(display, None, None, nullptr);
    return made;
}

SharedContext::~SharedContext() {
    if (display_ == nullptr) return;
    // GLX puts off destroying a context while it is current, so this thread lets go of it first.
    if (glXGetCurrentContext() == static_cast<GLXContext>(context_))
        glXMakeContextCurrent(display_, None, None, nullptr);
    if (drawable_ != 0) glXDestroyPbuffer(display_, drawable_);
    if (context_ != nullptr) glXDestroyContext(display_, static_cast<GLXContext>(context_));
}

bool SharedContext::make_current() const {
    // Without a pbuffer drawable_ is 0, which is None, so one call serves both kinds.
    return glXMakeContextCurrent(display_, drawable_, drawable_, static_cast<GLXContext>(context_)) == True;
}

// Releases whichever context the calling thread has current, not just this one.
void SharedContext::release() const { glXMakeContextCurrent(display_, None, None, nullptr); }

}  // namespace ks_platform::window
