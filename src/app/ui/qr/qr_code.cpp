/*
 * Lays a text's QR code into the layout as one black mesh on a rounded white square. The code's
 * size in modules and the width asked for fix the size of a module, and that fixes the square
 * taken from the layout.
 */
#include "app/ui/qr/qr_code.hpp"

#include "app/remote/qr.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

void qr_code(gui::Ui& ui, std::string_view text, float width) {
    const auto code = remote::encode_qr(text);
    if (!code) return;
    const float module = remote::qr_module_size(code->size, width);
    // The light margin counts twice, once for either side; the modules start QR_MARGIN modules in.
    const float side = float(code->size + 2 * remote::QR_MARGIN) * module;
    const gui::Response r = ui.allocate_exact_size({side, side}, gui::Sense::hover());
    const gui::Painter painter = ui.painter();
    painter.rect_filled(r.rect, 6.0f, gui::Colour::rgb(255, 255, 255));
    gui::Mesh mesh;
    const gui::Pos2 uv = gui::white_uv();
    const gui::Colour black = gui::Colour::rgb(0, 0, 0);
    for (int row = 0; row < code->size; ++row) {
        for (int col = 0; col < code->size; ++col) {
            if (!code->at(row, col)) continue;
            const float x = r.rect.min.x + float(col + remote::QR_MARGIN) * module;
            const float y = r.rect.min.y + float(row + remote::QR_MARGIN) * module;
            // Taken before the corners go in, so the indices name this module's own vertices: the
            // third dark one gets 8, 9, 10 and 8, 10, 11.
            const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
            mesh.vertices.push_back({{x, y}, uv, black});
            mesh.vertices.push_back({{x + module, y}, uv, black});
            mesh.vertices.push_back({{x + module, y + module}, uv, black});
            mesh.vertices.push_back({{x, y + module}, uv, black});
            for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
        }
    }
    painter.mesh(mesh);
}

}  // namespace kestruneplayer::ui
