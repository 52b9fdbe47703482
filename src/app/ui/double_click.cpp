#include "app/ui/double_click.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

bool in_double_click(gui::Ui& ui, const gui::Response& response) {
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id key = gui::id_with(response.id, "double-click");
    if (response.double_clicked) {
        memory.set_float(key, 1.0f);
        return true;
    }
    if (!memory.get_float(key)) return false;
    // The release frame (its click included) still belongs to the double click.
    if (!response.dragged) memory.remove(key);
    return true;
}

}  // namespace kestruneplayer::ui
