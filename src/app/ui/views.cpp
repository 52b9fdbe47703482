/*
 * Makes, frees and hands out the views; app.ui_views must be filled before views() dereferences
 * it.
 */
#include "app/ui/views.hpp"

#include "app/app/app.hpp"

namespace kestruneplayer::ui {

// Deleting needs the complete Views type, which this file has.
void ViewsEnd::operator()(Views* views) const {
    delete views;
}

std::unique_ptr<Views, ViewsEnd> make_views() {
    return std::unique_ptr<Views, ViewsEnd>(new Views);
}

Views& views(App& app) {
    return *app.ui_views;
}

const Views& views(const App& app) {
    return *app.ui_views;
}

}  // namespace kestruneplayer::ui
