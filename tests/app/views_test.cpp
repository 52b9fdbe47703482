// The UI's views are its own record: the application object holds it
// without knowing its type, so code that sees App sees no view state.

#include "app/app/app.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kestruneplayer::ui {
struct PlayerViewState;
namespace eq {
struct EqEditor;
}
namespace frame {
struct FrameState;
}
namespace playlist {
struct TableState;
}
}  // namespace kestruneplayer::ui

namespace {

template <class T>
concept complete = requires { sizeof(T); };

// Had App kept a view's state as a member of its own, its header would
// have made that type whole here.
static_assert(!complete<kestruneplayer::ui::Views>);
static_assert(!complete<kestruneplayer::ui::PlayerViewState>);
static_assert(!complete<kestruneplayer::ui::eq::EqEditor>);
static_assert(!complete<kestruneplayer::ui::frame::FrameState>);
static_assert(!complete<kestruneplayer::ui::playlist::TableState>);

TEST(Views, EveryApplicationHoldsOneRecordOfItsViews) {
    kestruneplayer::App a(ks_core::AppDirs("/nonexistent"));
    kestruneplayer::App b(ks_core::AppDirs("/nonexistent"));
    ASSERT_TRUE(a.ui_views);
    ASSERT_TRUE(b.ui_views);
    EXPECT_NE(a.ui_views.get(), b.ui_views.get());
}

}  // namespace
