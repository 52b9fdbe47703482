/*
 * Encodes a text as a grid of modules with qrcodegen and works out how large to draw each module.
 */
#include "app/remote/qr.hpp"

#include <qrcodegen.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace kestruneplayer::remote {

std::optional<QrModules> encode_qr(std::string_view text) {
    try {
        const auto code = qrcodegen::QrCode::encodeText(std::string(text).c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        QrModules out;
        out.size = code.getSize();
        out.dark.resize(std::size_t(out.size) * std::size_t(out.size));
        // getModule takes the column first, while the grid is stored row by row.
        for (int r = 0; r < out.size; ++r)
            for (int c = 0; c < out.size; ++c) out.dark[std::size_t(r) * std::size_t(out.size) + std::size_t(c)] = code.getModule(c, r);
        return out;
    } catch (const std::exception&) {
        // qrcodegen::data_too_long: more than version 40 holds.
        return std::nullopt;
    }
}

float qr_module_size(int size, float width) {
    const int total = size + 2 * QR_MARGIN;
    // Size 25 in 200 points: 200 / 31 is 6.45, so 6. In 50 points the minimum of 2 applies and the
    // code takes 62, more than the width.
    return std::max(2.0f, std::floor(width / float(total)));
}

}  // namespace kestruneplayer::remote
